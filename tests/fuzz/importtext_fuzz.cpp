// Import files as the cursor's import reads them, delimited or XML-like, ANSI or UTF-16, with the
// options the input chooses. Every read ends, raising only error 904, with fields inside the file's
// lines and columns; the rows read are written again as the export writes fields (quoted, the
// XML-like text escaped) and read back to the same fields.
#include <map>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrcursorimport.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// A row as the reader hands it: the fields by position (delimited) or by element name.
using TFields = std::map<std::u16string, std::u16string>;

class TRecorder : public TKVRImportTarget {
 public:
  std::vector<TFields> Rows;
  std::vector<std::u16string> Columns;
  int32_t Lines = 1;

  void ClearColumns() override { Columns.clear(); }
  void AddColumn(std::u16string_view Name, bool KeepUnknown) override {
    if (KeepUnknown || !Name.empty()) Columns.emplace_back(Name);
  }
  void InitializeRow() override { FRow.clear(); }
  void SetField(int32_t Index, std::u16string_view ColumnName, std::u16string& Text, bool Quoted, int32_t Line,
                int32_t Column) override {
    KVR_FUZZ_CHECK(Line >= 1 && Line <= Lines && Column >= 1);
    // The cursor leaves the column alone; so does the recorder.
    if (!Quoted && Text.empty()) return;
    const std::u16string Key = Index >= 0 ? std::u16string(1, static_cast<char16_t>(u'0' + Index % 64))
                                          : std::u16string(ColumnName);
    FRow[Key] = Text;
  }
  void InsertRow(int32_t Line) override {
    KVR_FUZZ_CHECK(Line >= 1 && Line <= Lines);
    Rows.push_back(FRow);
  }
  bool Progress(int32_t PercentDone) override {
    KVR_FUZZ_CHECK(PercentDone >= 0 && PercentDone <= 100);
    return true;
  }
  [[noreturn]] void RaiseError(std::u16string_view Msg, int32_t Line, int32_t Column) override {
    throw EKVRException(KVR_ERROR_IMPORT, std::u16string(Msg), Line, Column);
  }

 private:
  TFields FRow;
};

// Line ends of the text, as the reader counts them (LF, CR, CR LF), plus one.
int32_t CountLines(const std::vector<uint8_t>& Bytes, bool Unicode) {
  int32_t Lines = 1;
  const size_t Step = Unicode ? 2 : 1;
  bool PrevCR = false;
  for (size_t I = 0; I + Step <= Bytes.size(); I += Step) {
    const unsigned C = Unicode ? Bytes[I] | (Bytes[I + 1] << 8) : Bytes[I];
    if (C == '\r' || (C == '\n' && !PrevCR)) ++Lines;
    PrevCR = C == '\r';
  }
  return Lines;
}

void Read(const std::vector<uint8_t>& Bytes, const TKVRTextFileOptions& Options, TRecorder& Target) {
  TKVRMemoryStream Stream;
  if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  TKVRImportReader Reader(Stream, Options, Target);
  KVR_FUZZ_CHECK(Reader.Run());
}

// The rows written as the export writes them, in UTF-16 without mark, and read back.
void RoundTrip(const std::vector<TFields>& Rows, TKVRTextFileOptions Options) {
  Options.Encoding = 1;
  Options.Headers = false;
  Options.MaxRows = -1;
  if (Options.QuoteChar == 0) Options.QuoteChar = u'"';
  if (Options.QuoteChar == Options.DelimiterChar) return;
  const bool Markup = Options.Format == 1;
  std::u16string Text = Markup ? u"<table>\r\n" : u"";
  std::vector<TFields> Expected;
  for (const TFields& Row : Rows) {
    TFields Written;
    if (Markup) Text += u"<row>\r\n";
    int32_t Index = 0;
    for (const auto& [Key, Value] : Row) {
      const std::u16string Name = u"C" + std::u16string(1, static_cast<char16_t>(u'a' + Index % 26));
      if (Markup) {
        Text += u"<" + Name + u">";
        AppendQuoted(Text, EscapeMarkup(Value), Options.QuoteChar);
        Text += u"</" + Name + u">\r\n";
        Written[Name] = EscapeMarkup(Value);
      } else {
        if (Index > 0) Text += Options.DelimiterChar;
        AppendQuoted(Text, Value, Options.QuoteChar);
        Written[std::u16string(1, static_cast<char16_t>(u'0' + Index % 64))] = Value;
      }
      ++Index;
    }
    // A row without fields writes an empty line, which is no row.
    if (!Markup && Written.empty()) continue;
    Text += Markup ? u"</row>\r\n" : u"\r\n";
    Expected.push_back(Written);
  }
  if (Markup) Text += u"</table>\r\n";
  // Duplicate element names in one row keep the last; positions past 64 wrap: compare what fits.
  std::vector<uint8_t> Bytes(Text.size() * 2);
  for (size_t I = 0; I < Text.size(); ++I) {
    Bytes[2 * I] = static_cast<uint8_t>(Text[I] & 0xFF);
    Bytes[2 * I + 1] = static_cast<uint8_t>(Text[I] >> 8);
  }
  TRecorder Again;
  Again.Lines = CountLines(Bytes, true);
  Read(Bytes, Options, Again);
  KVR_FUZZ_CHECK(Again.Rows == Expected);
}

}  // namespace

KVR_FUZZ_TARGET(importtext) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  TKVRTextFileOptions Options;
  Options.Format = static_cast<int32_t>(Input.Pick(3));
  Options.Encoding = static_cast<int32_t>(Input.Pick(3)) - 1;
  static constexpr char16_t Delimiters[] = {u',', u';', u'\t', u' ', u'"', 0};
  static constexpr char16_t Quotes[] = {u'"', u'\'', 0, u','};
  Options.DelimiterChar = Delimiters[Input.Pick(6)];
  Options.QuoteChar = Quotes[Input.Pick(4)];
  Options.Headers = Input.Bool();
  Options.MaxRows = static_cast<int32_t>(Input.Pick(5)) - 1;
  const std::vector<uint8_t> Bytes = Input.Rest();

  TRecorder Target;
  Target.Lines = CountLines(Bytes, true) > CountLines(Bytes, false) ? CountLines(Bytes, true) : CountLines(Bytes, false);
  try {
    Read(Bytes, Options, Target);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_IMPORT);
    return 0;
  }
  KVR_FUZZ_CHECK(Options.MaxRows < 0 || static_cast<int32_t>(Target.Rows.size()) <= Options.MaxRows);
  // The writer's form needs a delimiter other than the quote and a line end, and a quote.
  if (Options.Format <= 1 && Options.DelimiterChar != Options.QuoteChar && Options.DelimiterChar != 0 &&
      !Target.Rows.empty())
    RoundTrip(Target.Rows, Options);
  return 0;
}
