/*
 * Keeps a tree of keys, whose values are texts or 32-bit integers, in one text file. The tree is
 * held as a flat list of full paths, so a key also exists when only a path below it is listed.
 * Opening a key sets the current path and the read-only flag, which later value calls go by.
 * Lookups first refresh from a replaced file; changes go through Modify, which locks, refreshes,
 * applies and saves. Key and value names match ignoring case.
 */
#include "platform/settings/setregistry.h"

#include <algorithm>
#include <cstdlib>

#include "platform/os/ossystem.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/settings/setfile.h"

namespace kvr {

namespace {

// Escapes backslash, quote and line breaks so that a text always fits on one line of the file; a"b
// followed by a line feed becomes "a\"b\n".
void AppendQuoted(std::u16string& Out, std::u16string_view Text) {
  Out += u'"';
  size_t At = 0;
  while (At < Text.size()) {
    // With no special character left, the search gives npos, the largest size_t, and the minimum
    // turns it into the end of the text.
    const size_t Special = std::min(Text.find_first_of(u"\\\"\r\n", At), Text.size());
    Out.append(Text.substr(At, Special - At));
    if (Special == Text.size()) break;
    const char16_t Ch = Text[Special];
    Out += u'\\';
    Out += Ch == u'\r' ? u'r' : Ch == u'\n' ? u'n' : Ch;
    At = Special + 1;
  }
  Out += u'"';
}

// Reads a quoted text at Text[At] (the opening quote); false when it is not closed.
bool ReadQuoted(std::u16string_view Text, size_t& At, std::u16string& Out) {
  Out.clear();
  if (At >= Text.size() || Text[At] != u'"') return false;
  ++At;
  // On success At ends just past the closing quote, where the caller goes on. On failure Out may
  // hold part of the text.
  for (;;) {
    const size_t Special = Text.find_first_of(u"\\\"", At);
    if (Special == std::u16string_view::npos) return false;
    Out.append(Text.substr(At, Special - At));
    At = Special + 1;
    if (Text[Special] == u'"') return true;
    // A backslash as the last character has nothing to escape, so the text counts as not closed.
    if (At == Text.size()) return false;
    const char16_t Ch = Text[At++];
    Out += Ch == u'r' ? u'\r' : Ch == u'n' ? u'\n' : Ch;
  }
}

bool ReadDword(std::u16string_view Text, uint32_t& Value) {
  constexpr std::u16string_view Prefix = u"dword:";
  if (!Text.starts_with(Prefix)) return false;
  Text.remove_prefix(Prefix.size());
  // Eight hex digits fill 32 bits; a ninth would push the first one out of Value.
  if (Text.empty() || Text.size() > 8) return false;
  Value = 0;
  for (char16_t Ch : Text) {
    uint32_t Digit;
    if (Ch >= u'0' && Ch <= u'9') Digit = Ch - u'0';
    else if (Ch >= u'a' && Ch <= u'f') Digit = Ch - u'a' + 10;
    else if (Ch >= u'A' && Ch <= u'F') Digit = Ch - u'A' + 10;
    else return false;
    // Each digit moves the earlier ones up four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
    Value = Value << 4 | Digit;
  }
  return true;
}

// Writes all eight digits, highest first: 31 becomes "dword:0000001f". The 6 prefix characters and
// 8 digits fill the array with no terminator, so the length is passed along.
void AppendDword(std::u16string& Out, uint32_t Value) {
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  char16_t Text[14] = u"dword:";
  for (int I = 0; I < 8; ++I) Text[6 + I] = Digits[(Value >> (28 - 4 * I)) & 0xF];
  Out.append(Text, 14);
}

// Whether Path is Prefix or lies below it.
bool WithinPath(std::u16string_view Path, std::u16string_view Prefix) {
  if (Prefix.empty()) return true;
  if (Path.size() < Prefix.size() || CompareText(Path.substr(0, Prefix.size()), Prefix) != 0) return false;
  // The match must end at a separator, or "Soft\App2" would count as lying below "Soft\App".
  return Path.size() == Prefix.size() || Path[Prefix.size()] == u'\\';
}

std::u16string ValueMessage(const char16_t* Pattern, const std::u16string& Name) {
  return Pattern + (u"'" + Name + u"'");
}

}  // namespace

// The environment's folder counts only as an absolute path; otherwise .config in the home folder
// is used. Trailing slashes go, so "/srv/cfg/" and "/srv/cfg" name the same file.
std::u16string RegistryFileName() {
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  std::u16string Folder = Config && Config[0] == '/' ? Utf8ToUtf16(Config) : OSHomeDirectory() + u"/.config";
  while (Folder.size() > 1 && Folder.back() == u'/') Folder.pop_back();
  return Folder + u"/Quorra/registry.ini";
}

TRegistry::TRegistry() : TRegistry(RegistryFileName()) {}

// Reads nothing yet: the first call that needs the keys refreshes them from the file.
TRegistry::TRegistry(std::u16string FileName) {
  TSettingsFileOptions Options;
  Options.Mode = 0600;
  Options.CreateFolder = true;
  FFile = std::make_unique<TSettingsFile>(std::move(FileName), std::move(Options));
}

TRegistry::~TRegistry() = default;

const std::u16string& TRegistry::FileName() const { return FFile->FileName(); }

// A parse rebuilds FKeys, so pointers to keys or values taken before this call must not be used
// after it.
void TRegistry::Refresh() {
  std::string Bytes;
  if (FFile->Refresh(Bytes)) Parse(Bytes);
}

// Skips lines that do not fit the form instead of raising. They are not held, so the next save
// leaves them out.
void TRegistry::Parse(const std::string& Bytes) {
  FKeys.clear();
  const std::u16string Text = Utf8ToUtf16(Bytes);
  const std::u16string_view View = Text;
  TKey* Current = nullptr;
  size_t At = 0;
  std::u16string Name;
  std::u16string_view Line;
  while (NextSettingsLine(View, At, Line)) {
    if (Line.empty()) continue;
    if (Line.size() >= 2 && Line.front() == u'[' && Line.back() == u']') {
      // The added backslash makes the path absolute, so the key now open has no influence, and
      // Resolve tidies it as it does a caller's path.
      const std::u16string Path = Resolve(u"\\" + std::u16string(Line.substr(1, Line.size() - 2)));
      Current = FindKey(Path);
      if (!Current) Current = &FKeys.emplace_back(TKey{Path, {}, {}});
      continue;
    }
    size_t Pos = 0;
    if (!Current || !ReadQuoted(Line, Pos, Name)) continue;
    const std::u16string_view Rest = Trim(Line.substr(Pos));
    if (Rest.empty() || Rest.front() != u'=') continue;
    const std::u16string_view Data = Trim(Rest.substr(1));
    TValue Value{std::move(Name), false, {}, 0};
    size_t DataPos = 0;
    if (ReadQuoted(Data, DataPos, Value.Text)) {
      // Text after the closing quote, as in "a"="x" y, makes the whole line invalid.
      if (DataPos != Data.size()) continue;
    } else if (ReadDword(Data, Value.Number)) {
      Value.IsInteger = true;
    } else {
      continue;
    }
    // A repeated name keeps its last value, as the writer would have left it.
    Current->Put(std::move(Value));
  }
}

std::string TRegistry::Serialize() const {
  std::u16string Text;
  // A first pass sizes the buffer. A key adds two brackets and two line feeds, 4 in all; an
  // integer value adds 2 quotes, '=', 14 characters and a line feed, 18 in all, within the 20
  // counted. Escapes may exceed this, and the string then grows.
  size_t Size = 0;
  for (const TKey& Key : FKeys) {
    Size += Key.Path.size() + 4;
    for (const TValue& Value : Key.Values) Size += Value.Name.size() + Value.Text.size() + 20;
  }
  Text.reserve(Size);
  // A key without values still gets its header, which is what keeps an empty key in the file.
  for (const TKey& Key : FKeys) {
    Text += u'[';
    Text += Key.Path;
    Text += u"]\n";
    for (const TValue& Value : Key.Values) {
      AppendQuoted(Text, Value.Name);
      Text += u'=';
      if (Value.IsInteger)
        AppendDword(Text, Value.Number);
      else
        AppendQuoted(Text, Value.Text);
      Text += u'\n';
    }
    Text += u'\n';
  }
  return Utf16ToUtf8(Text);
}

// Apply runs on the refreshed keys under the lock and answers whether it changed anything. If not,
// the file is left alone and the result is false.
template <typename Change>
bool TRegistry::Modify(Change&& Apply) {
  const auto Lock = FFile->LockForWriting();
  Refresh();
  try {
    if (!Apply()) return false;
    FFile->Write(Serialize());
  } catch (...) {
    // Memory may hold the change the file refused: the next use reads the file again.
    FFile->Forget();
    throw;
  }
  return true;
}

// A leading backslash starts at the root, anything else at the current path. With "Soft" open,
// "App\Run" gives "Soft\App\Run" and "\App" gives "App". Empty parts vanish, so an empty key means
// the current one.
std::u16string TRegistry::Resolve(const std::u16string& Key) const {
  std::u16string Path = Key.starts_with(u'\\') ? std::u16string() : FCurrentPath;
  size_t At = 0;
  while (At <= Key.size()) {
    size_t End = Key.find(u'\\', At);
    if (End == std::u16string::npos) End = Key.size();
    const std::u16string_view Name = Trim(std::u16string_view(Key).substr(At, End - At));
    if (!Name.empty()) {
      if (!Path.empty()) Path += u'\\';
      Path += Name;
    }
    At = End + 1;
  }
  return Path;
}

TRegistry::TValue* TRegistry::TKey::Find(std::u16string_view Name) {
  const auto It = Index.find(FoldCase(Name));
  return It == Index.end() ? nullptr : &Values[It->second];
}

// Index maps the folded name to a position in Values. A known name keeps its position but takes
// the new value and spelling; a new one gets the position that push_back is about to fill.
void TRegistry::TKey::Put(TValue Value) {
  const auto [It, Added] = Index.try_emplace(FoldCase(Value.Name), Values.size());
  if (Added)
    Values.push_back(std::move(Value));
  else
    Values[It->second] = std::move(Value);
}

bool TRegistry::TKey::Remove(std::u16string_view Name) {
  const auto It = Index.find(FoldCase(Name));
  if (It == Index.end()) return false;
  const size_t At = It->second;
  Values.erase(Values.begin() + static_cast<std::ptrdiff_t>(At));
  Index.erase(It);
  // Erasing moved the later values down by one: with position 1 gone, the value at 2 is now at 1.
  for (auto& Entry : Index)
    if (Entry.second > At) --Entry.second;
  return true;
}

TRegistry::TKey* TRegistry::FindKey(std::u16string_view Path) {
  for (TKey& Key : FKeys)
    if (CompareText(Key.Path, Path) == 0) return &Key;
  return nullptr;
}

// Unlike FindKey, this accepts a key that is only implied: with "Soft\App" listed alone, "Soft"
// exists too. The root always does.
bool TRegistry::PathExists(std::u16string_view Path) const {
  if (Path.empty()) return true;
  return std::any_of(FKeys.begin(), FKeys.end(), [&](const TKey& Key) { return WithinPath(Key.Path, Path); });
}

// The result is null as well when the current key has no entry of its own, and it holds only until
// the next refresh or change.
const TRegistry::TValue* TRegistry::FindValue(const std::u16string& Name) {
  Refresh();
  TKey* Key = FindKey(FCurrentPath);
  return Key ? Key->Find(Name) : nullptr;
}

bool TRegistry::OpenKey(const std::u16string& Key, bool CanCreate) {
  const std::u16string Path = Resolve(Key);
  // A line break would split the key's header in the file.
  if (Path.find_first_of(u"\r\n") != std::u16string::npos)
    throw ERegistryException(u"The key name \"" + Key + u"\" cannot be stored in the registry");
  Refresh();
  if (!PathExists(Path)) {
    if (!CanCreate) return false;
    try {
      Modify([&] {
        // Asked again under the lock, as another process may have created the key meanwhile. Then
        // nothing is written and the opening still succeeds.
        if (PathExists(Path)) return false;
        FKeys.push_back(TKey{Path, {}, {}});
        return true;
      });
    } catch (const EStreamError&) {
      // A key that cannot be created is a refusal to open, as for a missing one.
      return false;
    }
  }
  // Set only once the key is there, so a failed opening leaves the earlier key current.
  FCurrentPath = Path;
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::u16string& Key) {
  const std::u16string Path = Resolve(Key);
  Refresh();
  if (!PathExists(Path)) return false;
  FCurrentPath = Path;
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  FCurrentPath.clear();
  FReadOnly = false;
}

bool TRegistry::KeyExists(const std::u16string& Key) {
  Refresh();
  return PathExists(Resolve(Key));
}

bool TRegistry::ValueExists(const std::u16string& Name) { return FindValue(Name) != nullptr; }

void TRegistry::GetKeyNames(TStrings& Strings) {
  Refresh();
  TStringList Names;
  // Names must be sorted for dupIgnore to take effect; it lists a subkey once however many paths
  // run through it.
  Names.SetSorted(true);
  Names.SetDuplicates(dupIgnore);
  for (const TKey& Key : FKeys) {
    if (!WithinPath(Key.Path, FCurrentPath) || Key.Path.size() == FCurrentPath.size()) continue;
    // Cuts out the part right below the current path: with "Soft" open, "Soft\App\Run" is cut from
    // 5 up to 8, giving "App".
    const size_t Start = FCurrentPath.empty() ? 0 : FCurrentPath.size() + 1;
    const size_t End = Key.Path.find(u'\\', Start);
    Names.Add(Key.Path.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start));
  }
  Strings.Assign(&Names);
}

void TRegistry::GetValueNames(TStrings& Strings) {
  Refresh();
  Strings.BeginUpdate();
  Strings.Clear();
  if (TKey* Key = FindKey(FCurrentPath))
    for (const TValue& Value : Key->Values) Strings.Add(Value.Name);
  Strings.EndUpdate();
}

// A missing value reads as empty text, whereas ReadInteger raises for one; a value of the other
// type raises in both.
std::u16string TRegistry::ReadString(const std::u16string& Name) {
  const TValue* Value = FindValue(Name);
  if (!Value) return {};
  if (Value->IsInteger) throw ERegistryException(ValueMessage(u"Invalid data type for ", Name));
  return Value->Text;
}

int32_t TRegistry::ReadInteger(const std::u16string& Name) {
  const TValue* Value = FindValue(Name);
  if (!Value) throw ERegistryException(ValueMessage(u"Failed to get data for ", Name));
  if (!Value->IsInteger) throw ERegistryException(ValueMessage(u"Invalid data type for ", Name));
  return static_cast<int32_t>(Value->Number);
}

void TRegistry::CheckWritable(const std::u16string& Name) const {
  if (FReadOnly) throw ERegistryException(ValueMessage(u"Failed to set data for ", Name));
}

void TRegistry::SetValue(TValue Value) {
  CheckWritable(Value.Name);
  Modify([&] {
    TKey* Key = FindKey(FCurrentPath);
    // The current key may have no entry: it may be the root, be implied by a subkey, or have been
    // deleted by another process. Writing then adds it.
    if (!Key) Key = &FKeys.emplace_back(TKey{FCurrentPath, {}, {}});
    Key->Put(std::move(Value));
    return true;
  });
}

void TRegistry::WriteString(const std::u16string& Name, const std::u16string& Value) {
  SetValue(TValue{Name, false, Value, 0});
}

void TRegistry::WriteInteger(const std::u16string& Name, int32_t Value) {
  // Negative numbers keep their bits: -1 is stored as ffffffff, and ReadInteger casts it back.
  SetValue(TValue{Name, true, {}, static_cast<uint32_t>(Value)});
}

bool TRegistry::DeleteKey(const std::u16string& Key) {
  const std::u16string Path = Resolve(Key);
  if (FReadOnly) throw ERegistryException(u"Failed to delete the key '" + Key + u"'");
  // Every path lies within the empty one, so without this test deleting the root would erase all
  // keys.
  if (Path.empty()) return false;
  return Modify([&] {
    const size_t Before = FKeys.size();
    std::erase_if(FKeys, [&](const TKey& K) { return WithinPath(K.Path, Path); });
    return FKeys.size() != Before;
  });
}

// False when the value is not there, and then the file is not rewritten.
bool TRegistry::DeleteValue(const std::u16string& Name) {
  CheckWritable(Name);
  return Modify([&] {
    TKey* Key = FindKey(FCurrentPath);
    return Key && Key->Remove(Name);
  });
}

}  // namespace kvr
