// The import reader (forms at the top of kvrcursorimport.h) and the local cursor's import: the
// store's file read into the cursor's table in one batch update.
#include "engine/local/cursor/kvrcursorimport.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrtextfmt.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrtype.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// Reads rows of text out of a stream and inserts them into a local cursor's table, from delimited
// lines or from XML-like tags. Import opens the store's file, ImportFromStream sets up the column
// list and the update, and Run picks the encoding and the parser. The parsers walk one character
// buffer through Have, Peek and Advance, which also keep the line and column used in error
// messages, and pass names and fields to a TKVRImportTarget. The target here converts each field
// into a single reused row, so InitializeRow has to come before a row's fields and InsertRow after
// them. A target may ask to stop through Progress; errors leave as exceptions and abort the
// update.
bool IsLineEnd(char16_t C) { return C == u'\r' || C == u'\n'; }

// Tag names compare ignoring case and trailing blanks.
bool SameName(std::u16string_view A, std::u16string_view B) { return CompareStrBinary(A, B, 0, true) == 0; }

// The message an error carries without its code prefix.
std::u16string MessageOf(const std::exception& E) {
  if (const auto* Engine = dynamic_cast<const EKVRException*>(&E)) return Engine->ErrorMsg();
  if (const auto* Plain = dynamic_cast<const Exception*>(&E)) return Plain->Message();
  return Utf8ToUtf16(E.what());
}

}  // namespace

// ---- Written text ----

void AppendQuoted(std::u16string& Out, std::u16string_view Text, char16_t QuoteChar) {
  // A zero quote character turns quoting off and the text goes out unchanged. Otherwise quotes
  // inside the text are doubled, so a"b becomes "a""b", which ReadField turns back into a"b.
  if (QuoteChar == 0) {
    Out += Text;
    return;
  }
  Out += QuoteChar;
  for (const char16_t C : Text) {
    if (C == QuoteChar) Out += QuoteChar;
    Out += C;
  }
  Out += QuoteChar;
}

// One pass over the source text, so the ampersands it writes are not escaped again: a<b&c gives
// a&lt;b&amp;c.
std::u16string EscapeMarkup(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (const char16_t C : Text) {
    switch (C) {
      case u'&': Out += u"&amp;"; break;
      case u'<': Out += u"&lt;"; break;
      case u'>': Out += u"&gt;"; break;
      case u'"': Out += u"&quot;"; break;
      case u'\'': Out += u"&apos;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::u16string UnescapeMarkup(std::u16string_view Text) {
  static constexpr struct {
    std::u16string_view Escape;
    char16_t Char;
  } Escapes[] = {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
  std::u16string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    bool Replaced = false;
    if (Text[I] == u'&') {
      for (const auto& E : Escapes) {
        // substr stops at the end of the text, so a cut-off "&am" matches nothing and is copied as
        // it stands, like an escape that is not in the table. The scan moves past what it
        // replaced, so "&amp;lt;" becomes "&lt;" and not "<".
        if (Text.substr(I, E.Escape.size()) == E.Escape) {
          Out += E.Char;
          I += E.Escape.size();
          Replaced = true;
          break;
        }
      }
    }
    if (!Replaced) Out += Text[I++];
  }
  return Out;
}

// ---- The reader ----

TKVRImportReader::TKVRImportReader(TKVRStream& Stream, const TKVRTextFileOptions& Options, TKVRImportTarget& Target)
    : FStream(Stream), FOptions(Options), FTarget(Target) {}

// The line is where reading has got to, while the column is the start of the last field or tag
// name ReadField looked for.
void TKVRImportReader::Fail(std::u16string_view Msg) {
  FTarget.RaiseError(Msg, FLine, FFieldColumn);
  // A virtual call is not known to the compiler as never returning; no target returns.
  std::abort();
}

// Leaves the stream on the first byte of text, past a byte order mark where one was recognised.
// Run measures the text from that position, so this has to come first.
void TKVRImportReader::DetectEncoding() {
  uint8_t Mark[2] = {0, 0};
  const int64_t Start = FStream.Position();
  switch (FOptions.Encoding) {
    case -1: {
      const int32_t Got = FStream.Read(Mark, 2);
      const std::span<const uint8_t> Bytes(Mark, static_cast<size_t>(Got < 0 ? 0 : Got));
      int32_t BOMLength = 0;
      FUnicode = DetectTextFileEncoding(Bytes, BOMLength) == tfeUnicode;
      // Two bytes may have been read whatever was found, so the position is set from Start; with a
      // mark length of 0 this goes back to the beginning.
      FStream.SetPosition(Start + BOMLength);
      break;
    }
    case 1: {
      const int32_t Got = FStream.Read(Mark, 2);
      // The caller has already said the text is Unicode, so the mark is optional: when present its
      // two bytes stay consumed, otherwise they are text and are read again.
      if (!HasUnicodeBOM(std::span<const uint8_t>(Mark, static_cast<size_t>(Got < 0 ? 0 : Got))))
        FStream.SetPosition(Start);
      FUnicode = true;
      break;
    }
    default:
      // Other encodings are read as ANSI text.
      FUnicode = false;
  }
}

void TKVRImportReader::ReadBlock() {
  int64_t Count = FTotal - FBytesRead;
  if (Count > KVRImportBlockSize) Count = KVRImportBlockSize;
  // A lone last byte of UTF-16 text is half a character.
  if (FUnicode) Count &= ~int64_t{1};
  // Have calls this only while bytes remain, so a zero count means an odd byte at the end of
  // UTF-16 text. With 5 bytes left, 4 are read first, and the next call rounds 1 down to 0 and
  // fails.
  if (Count <= 0) Fail(SKVRImportTruncated);
  FBytes.resize(static_cast<size_t>(Count));
  if (FStream.Read(FBytes.data(), static_cast<int32_t>(Count)) != Count) Fail(SKVRImportTruncated);
  FBytesRead += Count;
  if (FUnicode) {
    const size_t Old = FChars.size();
    FChars.resize(Old + static_cast<size_t>(Count / 2));
    // The bytes are copied without swapping, so UTF-16 text is taken in the machine's own byte
    // order.
    std::memcpy(FChars.data() + Old, FBytes.data(), static_cast<size_t>(Count));
  } else {
    FChars += AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(FBytes.data()), FBytes.size()),
                            DefaultAnsiCodePage);
  }
}

// Makes sure the character Ahead places past the current one is in the buffer, reading blocks as
// needed; false means the text ends before it. Callers need a true result before they peek or
// advance. Consumed characters are dropped before a block is added, which keeps the buffer small,
// so no index or reference into FChars may be held across a call.
bool TKVRImportReader::Have(size_t Ahead) {
  while (FIndex + Ahead >= FChars.size()) {
    if (FBytesRead >= FTotal) return false;
    FChars.erase(0, FIndex);
    FIndex = 0;
    ReadBlock();
  }
  return true;
}

// Keeps the position counters in step with the text, so characters are to be consumed only through
// here. CR LF counts as one line: for "a\r\nb" the CR moves FLine from 1 to 2, and the LF sees
// FPrevCR and leaves it, but still moves FLineStart so that b is at the start of its line. A lone
// CR or a lone LF counts as a line end too.
void TKVRImportReader::Advance() {
  const char16_t C = FChars[FIndex++];
  ++FCharPos;
  FConsumed += FUnicode ? 2 : 1;
  if (C == u'\n') {
    if (!FPrevCR) ++FLine;
    FLineStart = FCharPos;
    FPrevCR = false;
  } else if (C == u'\r') {
    ++FLine;
    FLineStart = FCharPos;
    FPrevCR = true;
  } else {
    FPrevCR = false;
  }
}

// The caller has already seen a line end at the current character. Have is asked again before
// looking for the LF, since that may lie in the next block.
void TKVRImportReader::SkipLineEnd() {
  const char16_t C = Peek();
  Advance();
  if (C == u'\r' && Have(0) && Peek() == u'\n') Advance();
}

// The answer is kept in FContinue, which the parser loops test before their next step and Run
// returns.
bool TKVRImportReader::CheckProgress() {
  const int32_t Percent = FTotal > 0 ? static_cast<int32_t>(FConsumed * 100 / FTotal) : 100;
  FContinue = FTarget.Progress(Percent);
  return FContinue;
}

void TKVRImportReader::ReadField(std::u16string& Text, bool& Quoted, bool Name) {
  Text.clear();
  Quoted = false;
  const bool Delimited = FOptions.Format == 0;
  const char16_t Delimiter = FOptions.DelimiterChar;
  const char16_t Quote = FOptions.QuoteChar;
  // Where a field or name stops: delimited text at its delimiter and line ends; an XML-like name also
  // at "<", ">" and "/"; XML-like element text only at "<" and line ends.
  auto Stops = [&](char16_t C) {
    if (IsLineEnd(C)) return true;
    if (Delimited) return C == Delimiter;
    return C == u'<' || (Name && (C == u'>' || C == u'/'));
  };
  while (Have(0)) {
    const char16_t C = Peek();
    // Leading blanks and control characters are skipped, but a stop character is not, so a tab or
    // space used as the delimiter still ends an empty field. Blanks after unquoted text stay in
    // the field.
    if (C > 32 || Stops(C)) break;
    Advance();
  }
  // Taken after the blanks, so an error points at the field's first character, or at its opening
  // quote.
  FFieldColumn = CurrentColumn();
  if (!Have(0)) return;
  if (Quote != 0 && Peek() == Quote) {
    Quoted = true;
    Advance();
    while (Have(0)) {
      const char16_t C = Peek();
      Advance();
      if (C == Quote) {
        // A quote followed by another stands for one quote character; a quote followed by anything
        // else closes the field. Delimiters and line ends inside the quotes are plain text.
        if (!Have(0) || Peek() != Quote) return;
        Advance();
      }
      Text += C;
    }
    return;
  }
  while (Have(0) && !Stops(Peek())) {
    Text += Peek();
    Advance();
  }
}

// Called after a row is inserted; true means that row was the last one allowed. With MaxRows 3 the
// third row gives true, and a negative MaxRows sets no limit.
bool TKVRImportReader::CountRow() {
  ++FRowsRead;
  return FOptions.MaxRows >= 0 && FRowsRead >= FOptions.MaxRows;
}

bool TKVRImportReader::EndRow(int32_t RowLine) {
  const bool Fields = FFieldsOnLine;
  FFieldsOnLine = false;
  if (!Fields || (FOptions.Headers && RowLine == 1)) return false;
  FTarget.InsertRow(RowLine);
  return CountRow();
}

void TKVRImportReader::ReadDelimited() {
  const char16_t Delimiter = FOptions.DelimiterChar;
  int32_t J = 0;
  bool Limit = false;
  std::u16string Text;
  while (FContinue && Have(0)) {
    const char16_t C = Peek();
    if (IsLineEnd(C)) {
      // Saved before the line end is consumed, because SkipLineEnd moves FLine on to the next
      // line.
      const int32_t RowLine = FLine;
      SkipLineEnd();
      Limit = EndRow(RowLine);
      if (Limit) break;
      FTarget.InitializeRow();
      J = 0;
    } else if (C == Delimiter) {
      // A delimiter met here stands for an empty field, since the one that ends a field with text
      // is consumed together with that field below. In "1,,3" the 1 takes index 0, the second
      // comma moves J from 1 to 2, and the 3 goes to index 2. SetField is not called for the gap,
      // so that column keeps its initial value.
      Advance();
      FFieldsOnLine = true;
      ++J;
    } else {
      bool Quoted = false;
      const int32_t FieldLine = FLine;
      ReadField(Text, Quoted, false);
      // A field's own line: a quoted one may run over line ends.
      const int32_t Line = Quoted ? FieldLine : FLine;
      if (Quoted || !Text.empty()) FFieldsOnLine = true;
      if (FOptions.Headers && FieldLine == 1) {
        // Unknown names are kept as places in the list, because later lines find their column by
        // position. If the header is "id,x,name" and x is no column, name still has index 2.
        FTarget.AddColumn(Text, true);
      } else {
        FTarget.SetField(J, u"", Text, Quoted, Line, FFieldColumn);
      }
      if (Have(0) && Peek() == Delimiter) {
        Advance();
        FFieldsOnLine = true;
      }
      ++J;
    }
    CheckProgress();
  }
  // A last line without a line end; a stopped import inserts no part of a line.
  if (!Limit && FContinue) EndRow(FLine);
}

void TKVRImportReader::ExpectTagEnd() {
  if (!Have(0) || Peek() != u'>') Fail(SKVRImportBadTagChar);
  Advance();
}

// InSection is true inside a "columns" or "row" element, InHeader tells the first from the second,
// and InColumn is true between a column's start and end tags. For <row><id>5</id></row> the row
// tag resets the row, "id" is kept in ColumnName, the 5 is set under that name, </id> clears the
// name and </row> inserts the row.
void TKVRImportReader::ReadMarkup() {
  bool InTable = false, InSection = false, InHeader = false, InColumn = false, Skip = false;
  std::u16string ColumnName, Text;
  bool Quoted = false;
  while (FContinue && Have(0)) {
    const char16_t C = Peek();
    if (IsLineEnd(C)) {
      SkipLineEnd();
    } else if (C == u'<' && Have(1) && PeekAt(1) == u'/') {
      Advance();
      Advance();
      ReadField(Text, Quoted, true);
      // The end tag that follows an unknown start tag ends the skipping without its name being
      // compared.
      if (Skip) {
        Skip = false;
      } else if (InSection) {
        if (InColumn) {
          if (!SameName(Text, ColumnName)) Fail(SKVRImportBadEndColumnTag);
          ColumnName.clear();
          InColumn = false;
        } else if (SameName(Text, u"columns")) {
          if (!FOptions.Headers) Fail(SKVRImportBadEndHeaderTag);
          InHeader = false;
          InSection = false;
        } else if (SameName(Text, u"row")) {
          // The tag is closed here because the row limit may return just below. The continue then
          // passes over the shared ExpectTagEnd, which would look for a second ">".
          ExpectTagEnd();
          FTarget.InsertRow(FLine > 1 ? FLine - 1 : 1);
          InSection = false;
          if (CountRow()) return;
          CheckProgress();
          continue;
        } else {
          Fail(SKVRImportBadEndRowTag);
        }
      } else if (InTable) {
        if (!SameName(Text, u"table")) Fail(SKVRImportBadEndTableTag);
        InTable = false;
      } else {
        Fail(SKVRImportBadEndRowTag);
      }
      ExpectTagEnd();
    } else if (C == u'<') {
      Advance();
      if (InSection) {
        if (InColumn) Fail(SKVRImportBadStartColumnTag);
        // The name goes into ColumnName rather than Text, as the element's text is read into Text
        // next and needs the name to find its column.
        ReadField(ColumnName, Quoted, true);
        if (InHeader && !SameName(ColumnName, u"column")) Fail(SKVRImportBadStartHeaderColumnTag);
        if (Have(0) && Peek() == u'/') {
          // An empty element: the column keeps its initial value.
          Advance();
          ColumnName.clear();
        } else {
          InColumn = true;
        }
      } else {
        ReadField(Text, Quoted, true);
        if (SameName(Text, u"table")) {
          InTable = true;
        } else if (SameName(Text, u"columns")) {
          if (!FOptions.Headers) Fail(SKVRImportBadStartHeaderTag);
          FTarget.ClearColumns();
          InHeader = true;
          InSection = true;
        } else if (SameName(Text, u"row")) {
          FTarget.InitializeRow();
          InSection = true;
        } else {
          Skip = true;
        }
      }
      ExpectTagEnd();
    } else {
      const int32_t Line = FLine;
      ReadField(Text, Quoted, false);
      if (!Skip) {
        if (InHeader) {
          // Unknown names can be dropped here, since the fields of these rows are found by name
          // and not by position.
          if (!Text.empty()) FTarget.AddColumn(Text, false);
        } else if (!ColumnName.empty()) {
          FTarget.SetField(-1, ColumnName, Text, Quoted, Line, FFieldColumn);
        }
      }
    }
    CheckProgress();
  }
}

bool TKVRImportReader::Run() {
  // A limit of zero rows counts as a finished import, and the stream is not touched. CountRow
  // tests only after an insert, so without this line one row would get in.
  if (FOptions.MaxRows == 0) return true;
  DetectEncoding();
  FTotal = FStream.Size() - FStream.Position();
  if (FTotal <= 0) return true;
  // Prepares the first row. ReadDelimited resets the row only after a line end, so without this
  // the first line's missing fields would have no initial values.
  FTarget.InitializeRow();
  if (FOptions.Format == 0)
    ReadDelimited();
  else if (FOptions.Format == 1)
    ReadMarkup();
  return FContinue;
}

// ---- The cursor's import ----

namespace {

// Fills the cursor's row from the reader's fields and inserts it.
class TCursorImport : public TKVRImportTarget {
 public:
  // Holds references to the cursor, the options and the column list, so all three have to outlive
  // it. One row object serves the whole import. If the database manager is not a
  // TKVRTableDatabase, FProgressSource is null and Progress lets the import run on.
  TCursorImport(TKVRLocalCursor& Cursor, const TKVRTextFileOptions& Options, TKVRMappedCursorColumns& Columns)
      : FCursor(Cursor), FOptions(Options), FColumns(Columns), FRow(Cursor.CreateRow(true)) {
    ParseDateFormat(FDateFormat, Options.DateFormatStr);
    ParseTimeFormat(FTimeFormat, Options.TimeFormatStr, Options.AMStr, Options.PMStr);
    FBatchSize = Cursor.TableManager().BatchSize();
    FProgressSource = dynamic_cast<TKVRTableDatabase*>(&Cursor.DatabaseManager());
  }

  void ClearColumns() override { FColumns.Clear(); }
  void AddColumn(std::u16string_view Name, bool KeepUnknown) override {
    TKVRCursorColumn* Column = FCursor.CursorColumns().FindByName(Name, false);
    // With KeepUnknown a name that is not found is added as a null entry, which SetField passes
    // over.
    if (Column != nullptr || KeepUnknown) FColumns.Add(Column);
  }
  void InitializeRow() override { FCursor.InitializeRow(*FRow); }
  void SetField(int32_t Index, std::u16string_view ColumnName, std::u16string& Text, bool Quoted, int32_t Line,
                int32_t Column) override {
    TKVRCursorColumn* Target = Index >= 0 ? (Index < FColumns.Count() ? FColumns.Items(Index) : nullptr)
                                          : FindColumn(ColumnName);
    // Fields past the end of the list, and those of unknown columns, are ignored. Empty text
    // without quotes leaves the initial value in place, whereas a quoted empty field goes on to
    // the conversion and sets an empty string in a text column.
    if (Target == nullptr || (Text.empty() && !Quoted)) return;
    TKVRValue& Value = *FRow->Values().Items(Target->SourceColumn()->Position());
    // RaiseImportError throws, so the assignments after a failed parse below are not reached.
    auto Refuse = [&](const char16_t* Msg) { FCursor.RaiseImportError(FOptions.FileName, Msg, Line, Column); };
    switch (Value.DataType()) {
      case dtBoolean: {
        bool B = false;
        if (!TryFormattedStrToBoolean(Text, FOptions.TrueStr, FOptions.FalseStr, B))
          Refuse(u"Improperly-formatted boolean value");
        Value.SetAsBoolean(B);
        break;
      }
      case dtFloat: {
        double D = 0;
        if (!TryFormattedStrToDouble(Text, FOptions.DecimalChar, D)) Refuse(u"Improperly-formatted float value");
        Value.SetAsDouble(D);
        break;
      }
      case dtDecimal: {
        Currency C{};
        // Blanks after the number are the field's, not the number's.
        if (!TryFormattedStrToCurrency(std::u16string_view(Text).substr(0, TrimmedLength(Text)), FOptions.DecimalChar,
                                       C))
          Refuse(u"Improperly-formatted decimal value");
        Value.SetAsCurrency(C);
        break;
      }
      case dtDate: {
        int32_t D = 0;
        if (!TryFormattedStrToDate(Text, FDateFormat, D)) Refuse(u"Improperly-formatted date value");
        Value.SetAsDate(D);
        break;
      }
      case dtTime: {
        int32_t T = 0;
        if (!TryFormattedStrToTime(Text, FTimeFormat, T)) Refuse(u"Improperly-formatted time value");
        Value.SetAsTime(T);
        break;
      }
      case dtTimeStamp: {
        int64_t T = 0;
        if (!TryFormattedStrToTimeStamp(Text, FDateFormat, FTimeFormat, T))
          Refuse(u"Improperly-formatted date/time value");
        Value.SetAsTimeStamp(T);
        break;
      }
      default:
        // Types without a case above are handed over as text, and an error from the value is
        // raised again with the field's line and column. Markup escapes are resolved only here;
        // the typed cases parse the text as read.
        try {
          if (FOptions.Format == 1)
            Value.SetAsString(UnescapeMarkup(Text));
          else
            Value.SetAsString(Text);
        } catch (const std::exception& E) {
          FCursor.RaiseImportError(FOptions.FileName, MessageOf(E), Line, Column);
        }
    }
  }
  void InsertRow(int32_t Line) override {
    try {
      FCursor.Insert(*FRow);
    } catch (const std::exception& E) {
      // The column is 0 because the error concerns the row as a whole.
      FCursor.RaiseImportError(FOptions.FileName, MessageOf(E), Line, 0);
    }
    ++FInserted;
    // With a batch size of 100 this flushes after rows 100, 200 and so on; a batch size of zero or
    // less never flushes here.
    if (FBatchSize > 0 && FInserted % FBatchSize == 0) FCursor.FlushUpdate();
  }
  bool Progress(int32_t PercentDone) override {
    return FProgressSource == nullptr || FProgressSource->CheckProgressInterval(PercentDone);
  }
  [[noreturn]] void RaiseError(std::u16string_view Msg, int32_t Line, int32_t Column) override {
    FCursor.RaiseImportError(FOptions.FileName, Msg, Line, Column);
    std::abort();
  }

 private:
  // The entry of the column list of that name (XML-like rows name their columns).
  TKVRCursorColumn* FindColumn(std::u16string_view Name) const {
    if (Name.empty()) return nullptr;
    for (int32_t I = 0; I < FColumns.Count(); ++I) {
      TKVRCursorColumn* Column = FColumns.Items(I);
      if (Column != nullptr && SameName(Column->Name(), Name)) return Column;
    }
    return nullptr;
  }

  TKVRLocalCursor& FCursor;
  const TKVRTextFileOptions& FOptions;
  TKVRMappedCursorColumns& FColumns;
  std::unique_ptr<TKVRCursorRow> FRow;
  TKVRDateFormat FDateFormat;
  TKVRTimeFormat FTimeFormat;
  int32_t FBatchSize = 0;
  int32_t FInserted = 0;
  TKVRTableDatabase* FProgressSource = nullptr;
};

// The named cursor columns, or every one that is not hidden.
std::unique_ptr<TKVRMappedCursorColumns> TransferColumns(TKVRLocalCursor& Cursor, const TKVRStringsArray& Names) {
  if (!Names.empty()) return Cursor.GetColumnsForNames(Names);
  auto Columns = std::make_unique<TKVRMappedCursorColumns>(Cursor);
  TKVRCursorColumns& All = Cursor.CursorColumns();
  for (int32_t I = 0; I < All.Count(); ++I)
    if (!All.Items(I)->Hidden()) Columns->Add(All.Items(I));
  return Columns;
}

}  // namespace

// Replaces and frees the former list. TCursorImport keeps a reference into FImportColumns, so this
// must not be called while an import is running.
void TKVRLocalCursor::SetImportColumns(const TKVRStringsArray& Names) { FImportColumns = TransferColumns(*this, Names); }

void TKVRLocalCursor::SetExportColumns(const TKVRStringsArray& Names) { FExportColumns = TransferColumns(*this, Names); }

void TKVRLocalCursor::RaiseImportError(std::u16string_view FileName, std::u16string_view Msg, int32_t Line,
                                       int32_t Column) {
  // Without a current table the message falls back to the word "table" and the cursor's own name.
  TKVRVirtualTable* Table = GetCurrentTable();
  throw EKVRException(KVR_ERROR_IMPORT,
                      FormatString(SKVRErrorImport, FileName, Table ? Table->TypeName() : std::u16string(u"table"),
                                   Table ? Table->Name() : Name(), Line, Column, Msg));
}

bool TKVRLocalCursor::ImportFromStream(TKVRStream& ImportStream, const TKVRTextFileOptions& Options) {
  CheckOpen();
  // With Headers the list starts empty and the reader fills it from the names in the file, so
  // Options.Columns is not used.
  if (Options.Headers) {
    if (FImportColumns)
      FImportColumns->Clear();
    else
      FImportColumns = std::make_unique<TKVRMappedCursorColumns>(*this);
  } else {
    SetImportColumns(Options.Columns);
  }
  TCursorImport Target(*this, Options, *FImportColumns);
  DatabaseManager().StartProgress();
  // Declared straight after StartProgress so that progress is ended on every way out, including
  // the early return for an empty stream and an exception.
  TFinally EndProgress([this] { Quietly([this] { DatabaseManager().EndProgress(); }); });
  if (ImportStream.Size() == 0) return true;
  BeginUpdate();
  bool Continue = true;
  try {
    TKVRImportReader Reader(ImportStream, Options, Target);
    // A stopped import is no error: Run returns false and the update still goes through EndUpdate,
    // so the rows already inserted are not aborted. An exception from Run or from EndUpdate goes
    // to AbortUpdate and is then thrown on.
    Continue = Reader.Run();
    EndUpdate();
  } catch (...) {
    Quietly([this] { AbortUpdate(); });
    throw;
  }
  return Continue;
}

void TKVRLocalCursor::Import(const TKVRTextFileOptions& Options) {
  auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(&DatabaseManager());
  if (Database == nullptr) RaiseImportError(Options.FileName, u"The cursor belongs to no local database", 0, 0);
  TKVRSessionServices& Session = Database->SessionManager();
  TKVROpenStore Opened(Session, Options.StoreName);
  Opened.CheckRead(FormatString(u"IMPORT TABLE %s", Name()));
  TKVRLocalFileStore& Store = Opened.Store();
  // Stays outside the try block, so a failure to begin reading does not lead to CancelReadFile.
  // Once it has succeeded, the paths below finish with EndReadFile or CancelReadFile.
  Store.BeginReadFile(Options.FileName);
  TKVRVirtualTable* Table = GetCurrentTable();
  bool Started = false;
  try {
    TableManager().CheckReadOnly(FormatString(u"IMPORT TABLE %s", Table->Name()));
    if (!Session.IsSystemUser()) Table->CheckSystemObject();
    Session.ImportStatusMessage(0, *Table);
    // Status 0 is sent before the reading, then 2 after a full import or 1 after a stopped or
    // failed one. Started keeps a failure in the checks above from sending a 1 that no 0 came
    // before.
    Started = true;
    if (ImportFromStream(*Store.FileStream(), Options)) {
      Store.EndReadFile();
      Session.ImportStatusMessage(2, *Table);
    } else {
      Store.CancelReadFile();
      Session.ImportStatusMessage(1, *Table);
    }
  } catch (...) {
    if (Started) Quietly([&] { Session.ImportStatusMessage(1, *Table); });
    Quietly([&] { Store.CancelReadFile(); });
    throw;
  }
}

}  // namespace kvr
