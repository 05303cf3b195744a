/*
 * Holds an INI text as an ordered list of sections, each with its lines in order, and turns it
 * from and to text through SetText and GetText. The typed reads and writes pass through the
 * virtual ReadString and WriteString, so the object's class decides whether they touch memory or
 * the file. TMemIniFile loads its file once and saves it when UpdateFile is called. TIniFile keeps
 * the same document but refreshes it before a read, and sends a change through Modify, which
 * locks, refreshes, applies and saves in that order.
 */
#include "platform/settings/setinifile.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/settings/setfile.h"

namespace kvr {

namespace {

const TFormatSettings& FixedFormat() {
  // Stored numbers and dates never follow the program's display settings.
  static const TFormatSettings Fixed;
  return Fixed;
}

// A break inside a name or value would end its line at the next load, and the rest would be read
// as a line of its own.
bool HasLineBreak(std::u16string_view Text) {
  return Text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// A ']' inside the name is accepted, as only the last character of a line closes a header: "[a]b]"
// reads back as "a]b".
void CheckSectionName(const std::u16string& Section) {
  if (HasLineBreak(Section))
    throw EIniFileException(u"The section name \"" + Section + u"\" cannot be stored in an INI text");
}

// Refuses what SetText would read back as something else: the name "a=b" with the value "c" would
// return as "a" with "b=c". An '=' in the value is fine, since the first one splits the line.
void CheckValue(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value) {
  CheckSectionName(Section);
  // Loading trims a line before it looks for '[' or ';', so blanks in front must not hide either
  // of them here.
  const std::u16string_view Name = Trim(Ident);
  if (HasLineBreak(Ident) || Ident.find(u'=') != std::u16string::npos ||
      (!Name.empty() && (Name.front() == u'[' || Name.front() == u';')))
    throw EIniFileException(u"The value name \"" + Ident + u"\" cannot be stored in an INI text");
  if (HasLineBreak(Value))
    throw EIniFileException(u"The value of \"" + Ident + u"\" cannot hold a line break in an INI text");
}

}  // namespace

// ---- TCustomIniFile ----

int32_t TCustomIniFile::ReadInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Default) {
  int32_t Value = 0;
  // A missing value comes back as an empty text, which does not convert, so it ends in Default
  // just as unreadable text does.
  return TryStrToInt(ReadString(Section, Ident, {}), Value) ? Value : Default;
}

void TCustomIniFile::WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

bool TCustomIniFile::ReadBool(const std::u16string& Section, const std::u16string& Ident, bool Default) {
  int32_t Value = 0;
  return TryStrToInt(ReadString(Section, Ident, {}), Value) ? Value != 0 : Default;
}

void TCustomIniFile::WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? u"1" : u"0");
}

double TCustomIniFile::ReadFloat(const std::u16string& Section, const std::u16string& Ident, double Default) {
  double Value = 0;
  return TryStrToFloat(ReadString(Section, Ident, {}), Value, FixedFormat()) ? Value : Default;
}

void TCustomIniFile::WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value) {
  WriteString(Section, Ident, FloatToStr(Value, FixedFormat()));
}

double TCustomIniFile::ReadDate(const std::u16string& Section, const std::u16string& Ident, double Default) {
  double Value = 0;
  return TryStrToDate(ReadString(Section, Ident, {}), Value, FixedFormat()) ? Value : Default;
}

void TCustomIniFile::WriteDate(const std::u16string& Section, const std::u16string& Ident, double Value) {
  WriteString(Section, Ident, DateToStr(Value, FixedFormat()));
}

bool TCustomIniFile::ValueExists(const std::u16string& Section, const std::u16string& Ident) {
  TStringList Names;
  ReadSection(Section, Names);
  return Names.IndexOf(Ident) >= 0;
}

// ---- TMemIniFile ----

TMemIniFile::TMemIniFile() : TCustomIniFile(std::u16string()) {}

TMemIniFile::TMemIniFile(std::u16string FileName) : TCustomIniFile(std::move(FileName)) {
  // The argument has been moved into the base class, so the name is read back from there. Without
  // a name FFile stays null and the document lives in memory only.
  if (this->FileName().empty()) return;
  TSettingsFileOptions Options;
  Options.Mode = 0600;
  Options.KeepExistingMode = true;
  // Runs at a save, after construction, so the virtual call reaches a derived class's override.
  // The captured pointer stays good because the object can be neither copied nor moved.
  Options.BeforeRename = [this] { BeforeRename(); };
  FFile = std::make_unique<TSettingsFile>(this->FileName(), std::move(Options));
  std::string Bytes;
  // Nothing has been read yet, so this reads for certain and its answer needs no test; a missing
  // file gives empty bytes and so an empty document.
  FFile->Refresh(Bytes);
  LoadBytes(Bytes);
}

// Defined here, where TSettingsFile is a complete type, as the unique_ptr has to delete it.
TMemIniFile::~TMemIniFile() = default;

// The result points into FSections: it holds only until a section is added or erased or a text is
// loaded.
TMemIniFile::TSection* TMemIniFile::FindSection(std::u16string_view Name) {
  for (TSection& S : FSections)
    if (CompareText(S.Name, Name) == 0) return &S;
  return nullptr;
}

// Passes over names without value. Of several lines with one name the first counts, so "A=1"
// before "A=2" reads as 1.
TMemIniFile::TLine* TMemIniFile::FindLine(TSection& Section, std::u16string_view Ident) {
  for (TLine& L : Section.Lines)
    if (L.HasValue && CompareText(L.Name, Ident) == 0) return &L;
  return nullptr;
}

std::u16string TMemIniFile::ReadString(const std::u16string& Section, const std::u16string& Ident,
                                       const std::u16string& Default) {
  TSection* S = FindSection(Section);
  const TLine* L = S ? FindLine(*S, Ident) : nullptr;
  return L ? L->Value : Default;
}

void TMemIniFile::WriteString(const std::u16string& Section, const std::u16string& Ident,
                              const std::u16string& Value) {
  // Comes first, so that a refused name or value leaves no empty new section behind.
  CheckValue(Section, Ident, Value);
  TSection* S = FindSection(Section);
  if (!S) S = &FSections.emplace_back(TSection{Section, {}});
  if (TLine* L = FindLine(*S, Ident)) {
    L->Value = Value;
    return;
  }
  // A name that stood without value takes the value in its place.
  for (TLine& L : S->Lines)
    if (CompareText(L.Name, Ident) == 0) {
      L.Value = Value;
      L.HasValue = true;
      return;
    }
  S->Lines.push_back(TLine{Ident, Value, true});
}

void TMemIniFile::ReadSection(const std::u16string& Section, TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  if (TSection* S = FindSection(Section))
    for (const TLine& L : S->Lines) Strings.Add(L.Name);
  Strings.EndUpdate();
}

void TMemIniFile::ReadSections(TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  for (const TSection& S : FSections) Strings.Add(S.Name);
  Strings.EndUpdate();
}

void TMemIniFile::ReadSectionValues(const std::u16string& Section, TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  if (TSection* S = FindSection(Section))
    for (const TLine& L : S->Lines) Strings.Add(L.HasValue ? L.Name + u"=" + L.Value : L.Name);
  Strings.EndUpdate();
}

bool TMemIniFile::SectionExists(const std::u16string& Section) { return FindSection(Section) != nullptr; }

bool TMemIniFile::ValueExists(const std::u16string& Section, const std::u16string& Ident) {
  TSection* S = FindSection(Section);
  return S && FindLine(*S, Ident);
}

void TMemIniFile::EraseSection(const std::u16string& Section) {
  for (auto It = FSections.begin(); It != FSections.end(); ++It)
    if (CompareText(It->Name, Section) == 0) {
      FSections.erase(It);
      return;
    }
}

void TMemIniFile::DeleteKey(const std::u16string& Section, const std::u16string& Ident) {
  TSection* S = FindSection(Section);
  if (!S) return;
  // Takes out all lines of the name, valued or not: if only the first of "A=1" and "A=2" went, the
  // second would surface as the value.
  std::erase_if(S->Lines, [&](const TLine& L) { return CompareText(L.Name, Ident) == 0; });
}

// Saves the document as held, without reading the file again, so it also replaces what others
// saved since the load. The lock only makes writers take turns.
void TMemIniFile::UpdateFile() {
  if (!FFile) return;
  const auto Lock = FFile->LockForWriting();
  FFile->Write(Utf16ToUtf8(GetText()));
}

std::u16string TMemIniFile::GetText() const {
  std::u16string Text;
  for (const TSection& S : FSections) {
    Text += u"[";
    Text += S.Name;
    Text += u"]\r\n";
    for (const TLine& L : S.Lines) {
      Text += L.Name;
      if (L.HasValue) {
        Text += u'=';
        Text += L.Value;
      }
      Text += u"\r\n";
    }
    Text += u"\r\n";
  }
  return Text;
}

void TMemIniFile::SetText(std::u16string_view Text) {
  FSections.clear();
  // Stays null until the first header, which is how lines before it come to be dropped.
  TSection* Current = nullptr;
  size_t At = 0;
  std::u16string_view Line;
  while (NextSettingsLine(Text, At, Line)) {
    if (Line.empty() || Line.front() == u';') continue;
    if (Line.size() >= 2 && Line.front() == u'[' && Line.back() == u']') {
      const std::u16string_view Name = Trim(Line.substr(1, Line.size() - 2));
      // Set anew at each header, so an addition to FSections, which may move the sections, never
      // leaves it pointing at an old place.
      Current = FindSection(Name);
      if (!Current) Current = &FSections.emplace_back(TSection{std::u16string(Name), {}});
      continue;
    }
    if (!Current) continue;
    // Only the first '=' splits: "Path = a=b" gives the name "Path" and the value "a=b".
    const size_t Equals = Line.find(u'=');
    if (Equals == std::u16string_view::npos) {
      Current->Lines.push_back(TLine{std::u16string(Line), {}, false});
    } else {
      Current->Lines.push_back(TLine{std::u16string(Trim(Line.substr(0, Equals))),
                                     std::u16string(Trim(Line.substr(Equals + 1))), true});
    }
  }
}

void TMemIniFile::GetStrings(TStrings& Strings) const {
  TStringList Lines;
  Lines.SetText(GetText());
  Strings.Assign(&Lines);
}

void TMemIniFile::SetStrings(const TStrings& Strings) { SetText(Strings.Text()); }

void TMemIniFile::Clear() { FSections.clear(); }

void TMemIniFile::LoadBytes(const std::string& Bytes) {
  std::string_view Text = Bytes;
  // Left in place, the mark would stand before a '[' that opens the text, and that header would
  // not be recognised.
  if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
  SetText(Utf8ToUtf16(Text));
}

// ---- TIniFile ----

TIniFile::TIniFile(std::u16string FileName) : TMemIniFile(std::move(FileName)) {}

void TIniFile::Refresh() {
  if (!File()) return;
  std::string Bytes;
  // Parses only when the file was replaced. Reading takes no lock, as writers replace the file
  // whole.
  if (File()->Refresh(Bytes)) LoadBytes(Bytes);
}

// Locking before refreshing applies the change to the newest file: of two processes that each add
// a value, the second waits, reads the first one's and saves both.
template <typename Change>
void TIniFile::Modify(Change&& Apply) {
  if (!File()) {
    Apply();
    return;
  }
  const auto Lock = File()->LockForWriting();
  Refresh();
  try {
    Apply();
    File()->Write(Utf16ToUtf8(GetText()));
  } catch (...) {
    // The document may hold the change the file refused: the next read takes the file again.
    File()->Forget();
    throw;
  }
}

std::u16string TIniFile::ReadString(const std::u16string& Section, const std::u16string& Ident,
                                    const std::u16string& Default) {
  Refresh();
  return TMemIniFile::ReadString(Section, Ident, Default);
}

void TIniFile::WriteString(const std::u16string& Section, const std::u16string& Ident,
                           const std::u16string& Value) {
  // Checked ahead of Modify, so a refused name neither waits for the lock nor touches the file.
  CheckValue(Section, Ident, Value);
  // The qualified name matters: a plain WriteString would call this override again and ask for the
  // lock already held.
  Modify([&] { TMemIniFile::WriteString(Section, Ident, Value); });
}

void TIniFile::ReadSection(const std::u16string& Section, TStrings& Strings) {
  Refresh();
  TMemIniFile::ReadSection(Section, Strings);
}

void TIniFile::ReadSections(TStrings& Strings) {
  Refresh();
  TMemIniFile::ReadSections(Strings);
}

void TIniFile::ReadSectionValues(const std::u16string& Section, TStrings& Strings) {
  Refresh();
  TMemIniFile::ReadSectionValues(Section, Strings);
}

bool TIniFile::SectionExists(const std::u16string& Section) {
  Refresh();
  return TMemIniFile::SectionExists(Section);
}

bool TIniFile::ValueExists(const std::u16string& Section, const std::u16string& Ident) {
  Refresh();
  return TMemIniFile::ValueExists(Section, Ident);
}

void TIniFile::EraseSection(const std::u16string& Section) {
  Modify([&] { TMemIniFile::EraseSection(Section); });
}

void TIniFile::DeleteKey(const std::u16string& Section, const std::u16string& Ident) {
  Modify([&] { TMemIniFile::DeleteKey(Section, Ident); });
}

}  // namespace kvr
