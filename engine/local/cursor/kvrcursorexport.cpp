// The local cursor's export: the rows it shows written as delimited or XML-like text (forms at the
// top of kvrcursorimport.h) into a new file of a store.
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrtextfmt.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrcursorimport.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrtype.h"
#include "platform/os/oscodepage.h"

namespace kvr {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

// Collects the text and writes it out in the file's encoding whenever it passes 64 KiB.
class TExportWriter {
 public:
  TExportWriter(TKVRLocalCursor& Cursor, TKVRStream& Stream, const TKVRTextFileOptions& Options, bool Unicode)
      : FCursor(Cursor), FStream(Stream), FOptions(Options), FUnicode(Unicode) {}

  // Callers append straight to this buffer. Flush empties the same string, so a reference taken
  // once stays good for the whole export.
  std::u16string& Text() { return FText; }
  // The UTF-16 little-endian byte order mark. It goes directly to the stream, past the buffer, so
  // it has to be written before the first Flush to stand at the start of the file.
  void WriteMark() {
    static constexpr uint8_t Mark[2] = {0xFF, 0xFE};
    Put(Mark, 2);
  }
  // Writes the text once it holds more than 65,535 bytes in the file's encoding (all with Force).
  void Flush(bool Force) {
    // In Unicode 32,767 characters make 65,534 bytes and stay, one more makes 65,536 and is
    // written. For the other encodings one byte per character is assumed here; the write below
    // uses the converted size.
    const size_t Bytes = FText.size() * (FUnicode ? 2 : 1);
    if (Bytes == 0 || (!Force && Bytes <= 65535)) return;
    if (FUnicode) {
      Put(FText.data(), Bytes);
    } else {
      const std::string Ansi = UnicodeToAnsi(FText, DefaultAnsiCodePage);
      Put(Ansi.data(), Ansi.size());
    }
    FText.clear();
  }

 private:
  void Put(const void* Data, size_t Count) {
    // A short write counts as a failure, the same as none.
    if (FStream.Write(Data, static_cast<int32_t>(Count)) != static_cast<int32_t>(Count))
      FCursor.RaiseExportError(FOptions.FileName, SKVRExportWriteFailed);
  }

  TKVRLocalCursor& FCursor;
  TKVRStream& FStream;
  const TKVRTextFileOptions& FOptions;
  bool FUnicode;
  std::u16string FText;
};

// The text of one value as the column's type writes it; NULL is empty.
void AppendValue(std::u16string& Out, TKVRValue& Value, const TKVRTextFileOptions& Options,
                 const TKVRDateFormat& DateFormat, const TKVRTimeFormat& TimeFormat, std::u16string& Scratch) {
  if (Value.Null()) return;
  switch (Value.DataType()) {
    case dtBoolean: Out += BooleanToFormattedStr(Value.AsBoolean(), Options.TrueStr, Options.FalseStr); return;
    case dtFloat: Out += DoubleToFormattedStr(Value.AsDouble(), Options.DecimalChar); return;
    case dtDecimal: Out += CurrencyToFormattedStr(Value.AsCurrency(), Options.DecimalChar); return;
    case dtDate: Out += DateToFormattedStr(Value.AsDate(), DateFormat); return;
    case dtTime: Out += TimeToFormattedStr(Value.AsTime(), TimeFormat); return;
    case dtTimeStamp: Out += TimeStampToFormattedStr(Value.AsTimeStamp(), DateFormat, TimeFormat); return;
    default: break;
  }
  Value.AsString(Scratch);
  // Markup is escaped before the quotes go on, so the enclosing quote characters are not
  // themselves escaped. Values of the types handled above return before this step.
  if (Options.Format == 1) Scratch = EscapeMarkup(Scratch);
  if (IsTextType(Value.DataType(), Value.SubType()))
    AppendQuoted(Out, Scratch, Options.QuoteChar);
  else
    Out += Scratch;
}

}  // namespace

// Always throws, so callers need no path after it. Without a current table the message falls back
// to the word "table" and the cursor's own name.
void TKVRLocalCursor::RaiseExportError(std::u16string_view FileName, std::u16string_view Msg) {
  TKVRVirtualTable* Table = GetCurrentTable();
  throw EKVRException(KVR_ERROR_EXPORT,
                      FormatString(SKVRErrorExport, Table ? Table->TypeName() : std::u16string(u"table"),
                                   Table ? Table->Name() : Name(), FileName, Msg));
}

// False means only that the progress check stopped the export; reaching MaxRows still returns
// true. A stopped export also gets its closing text and last flush, so the caller must act on the
// result to drop the file.
bool TKVRLocalCursor::ExportToStream(TKVRStream& ExportStream, const TKVRTextFileOptions& Options) {
  CheckOpen();
  SetExportColumns(Options.Columns);
  TKVRDateFormat DateFormat;
  TKVRTimeFormat TimeFormat;
  ParseDateFormat(DateFormat, Options.DateFormatStr);
  ParseTimeFormat(TimeFormat, Options.TimeFormatStr, Options.AMStr, Options.PMStr);
  DatabaseManager().StartProgress();
  TFinally EndProgress([this] { Quietly([this] { DatabaseManager().EndProgress(); }); });
  // Null for a manager of another kind: the export then runs without progress checks and cannot be
  // stopped through them.
  auto* ProgressSource = dynamic_cast<TKVRTableDatabase*>(&DatabaseManager());
  std::unique_ptr<TKVRCursorRow> Row = CreateRow(true);
  // -1 stands for the cursor's own character set.
  const int32_t Encoding = Options.Encoding == -1 ? CharacterSet() : Options.Encoding;
  const bool Unicode = Encoding == csUnicode;
  TExportWriter Writer(*this, ExportStream, Options, Unicode);
  std::u16string& Out = Writer.Text();
  TKVRMappedCursorColumns& Columns = *FExportColumns;
  const bool Markup = Options.Format == 1;
  if (Unicode) Writer.WriteMark();

  if (Markup) Out += std::u16string(u"<table>") + LineEnd;
  if (Options.Headers) {
    if (Markup) Out += std::u16string(u"<columns>") + LineEnd;
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      if (Markup) {
        Out += u"<column>";
        AppendQuoted(Out, Columns.Items(I)->Name(), Options.QuoteChar);
        Out += std::u16string(u"</column>") + LineEnd;
      } else {
        // The delimiter goes before each column but the first, so a line never ends with one.
        if (I > 0) Out += Options.DelimiterChar;
        AppendQuoted(Out, Columns.Items(I)->Name(), Options.QuoteChar);
      }
    }
    Out += Markup ? std::u16string(u"</columns>") + LineEnd : std::u16string(LineEnd);
  }

  bool Continue = true;
  // Only the delimited and XML-like forms have rows.
  if (Options.MaxRows != 0 && (Options.Format == 0 || Markup)) {
    // 0 was excluded above and writes no rows; a negative value sets no limit.
    const int32_t Limit = Options.MaxRows;
    // The total serves the percentage alone. With a limit of 10 and only 4 rows to show, progress
    // ends at 40.
    const int32_t Total = Limit >= 0 ? Limit : RowCount();
    int32_t Written = 0;
    std::u16string Scratch;
    // The walk moves this cursor itself, and its earlier position is not restored here.
    First();
    while (Continue && !EoF()) {
      GetCurrentRow(*Row, false);
      // A row with status 1 adds no text and does not count towards the limit, but the progress
      // check and the move to the next row still happen.
      if (Row->Status() != 1) {
        TKVRCursorRowValues& Values = Row->Values();
        if (Markup) Out += std::u16string(u"<row>") + LineEnd;
        for (int32_t I = 0; I < Columns.Count(); ++I) {
          TKVRCursorColumn* Column = Columns.Items(I);
          // The row's values are found by the source column's position, not by I: the second
          // exported column may be the fifth of the row.
          TKVRValue& Value = *Values.Items(Column->SourceColumn()->Position());
          if (Markup) {
            Out += u'<';
            Out += Column->Name();
            Out += u'>';
          } else if (I > 0) {
            Out += Options.DelimiterChar;
          }
          AppendValue(Out, Value, Options, DateFormat, TimeFormat, Scratch);
          if (Markup) {
            Out += u"</";
            Out += Column->Name();
            Out += u'>';
            Out += LineEnd;
          }
        }
        Out += Markup ? std::u16string(u"</row>") + LineEnd : std::u16string(LineEnd);
        // Flushing between rows keeps the buffer to about the threshold plus one row, and the
        // conversion gets whole rows.
        Writer.Flush(false);
        ++Written;
        // Leaves with Continue still true, so a full quota counts as a complete export.
        if (Limit >= 0 && Written >= Limit) break;
      }
      // 50 rows of 200 give 25. The product is taken in 64 bits because 30,000,000 rows times 100
      // would overflow 32; a total of 0 reports 100 instead of dividing by it.
      const int32_t Percent = Total > 0 ? static_cast<int32_t>(int64_t{Written} * 100 / Total) : 100;
      if (ProgressSource != nullptr) Continue = ProgressSource->CheckProgressInterval(Percent);
      Next();
    }
  }
  if (Markup) Out += std::u16string(u"</table>") + LineEnd;
  // Whatever is still below the threshold goes out here; without this a small export would leave
  // its text unwritten.
  Writer.Flush(true);
  return Continue;
}

void TKVRLocalCursor::Export(const TKVRTextFileOptions& Options) {
  auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(&DatabaseManager());
  if (Database == nullptr) RaiseExportError(Options.FileName, u"The cursor belongs to no local database");
  TKVRSessionServices& Session = Database->SessionManager();
  TKVROpenStore Opened(Session, Options.StoreName);
  // The write check comes before the file is begun, so a refusal leaves nothing to cancel.
  Opened.CheckWrite(Options.FileName, FormatString(u"EXPORT TABLE %s", Name()));
  TKVRLocalFileStore& Store = Opened.Store();
  // Stays outside the try block: cancelling is for a file whose writing has begun.
  Store.BeginWriteFile(Options.FileName);
  TKVRVirtualTable* Table = GetCurrentTable();
  try {
    // Status 0 is sent before any text is written, 2 once the file is completed, and 1 when the
    // export was stopped or failed.
    Session.ExportStatusMessage(0, *Table);
    if (ExportToStream(*Store.FileStream(), Options)) {
      Store.EndWriteFile();
      Session.ExportStatusMessage(2, *Table);
    } else {
      // A stopped export cancels the file instead of ending it, although its text was closed
      // properly.
      Store.CancelWriteFile();
      Session.ExportStatusMessage(1, *Table);
    }
  } catch (...) {
    // Each step is guarded by itself, so a failing message handler neither prevents the cancel nor
    // replaces the error rethrown below.
    Quietly([&] { Session.ExportStatusMessage(1, *Table); });
    Quietly([&] { Store.CancelWriteFile(); });
    throw;
  }
}

}  // namespace kvr
