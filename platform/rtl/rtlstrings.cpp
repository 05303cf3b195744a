/*
 * Supplies the storage-independent half of the string lists, a vector-backed list on top of it,
 * and free helpers that fold, split, escape and mark up text. The text forms, name lookups and
 * copying of TStrings reach items through the virtual storage methods, so a derived list decides
 * where items live and which changes it refuses. TStringList alters FItems between Changing and
 * Changed, and FUpdateCount with its two flags folds those calls into one pair of events while an
 * update bracket is open. Sorted lists depend on FItems staying ordered under CompareStrings,
 * because Find searches by halves.
 */
#include "platform/rtl/rtlstrings.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// The next code point of Text from I on (a lone surrogate stands for itself), folded when asked.
char32_t NextCodePoint(std::u16string_view Text, size_t& I, bool Fold) {
  char32_t C = Text[I++];
  // D801 DC00 gives 0x10000 + (1 << 10) + 0 = U+10400, which folding then turns into U+10428.
  if (C >= 0xD800 && C <= 0xDBFF && I < Text.size() && Text[I] >= 0xDC00 && Text[I] <= 0xDFFF)
    C = 0x10000 + ((C - 0xD800) << 10) + (Text[I++] - 0xDC00);
  return Fold ? static_cast<char32_t>(u_foldCase(static_cast<UChar32>(C), U_FOLD_CASE_DEFAULT)) : C;
}

bool IsBlank(char16_t Ch) { return Ch <= u' '; }

// Doubling inner quotes lets ReadQuoted tell them from the closing one: "d" with its quotes is
// written as """d""".
std::u16string QuotedItem(const std::u16string& S, char16_t Quote) {
  std::u16string Out(1, Quote);
  for (char16_t Ch : S) {
    Out.push_back(Ch);
    if (Ch == Quote) Out.push_back(Quote);
  }
  Out.push_back(Quote);
  return Out;
}

// The quoted item that starts at I (on the opening quote); I ends past the closing quote, or at the
// end of an unclosed one.
std::u16string ReadQuoted(std::u16string_view Text, size_t& I, char16_t Quote) {
  std::u16string Item;
  ++I;
  while (I < Text.size()) {
    if (Text[I] == Quote) {
      // The doubled quote is tested before the closing one; otherwise an item would end at the
      // first quote it contains.
      if (I + 1 < Text.size() && Text[I + 1] == Quote) {
        Item.push_back(Quote);
        I += 2;
        continue;
      }
      ++I;
      break;
    }
    Item.push_back(Text[I++]);
  }
  return Item;
}

}  // namespace

// ---- TStrings ----

void TStrings::CheckIndex(int32_t Index, int32_t Limit) const {
  // Limit is exclusive. Insert passes Count() + 1 so that appending is allowed; with Count() as
  // the limit an empty list refuses each index.
  if (Index < 0 || Index >= Limit) throw ERangeError();
}

void TStrings::Changing() {
  if (FUpdateCount == 0 || !FChangingSent) {
    // The flag is set before the handler runs, so a change made by the handler inside a bracket
    // does not raise OnChanging again. Outside a bracket it stays false and the event runs for
    // each change.
    FChangingSent = FUpdateCount > 0;
    if (OnChanging) OnChanging(this);
  }
}

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange(this);
}

void TStrings::BeginUpdate() { ++FUpdateCount; }

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, which keeps the count from going
  // negative.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount > 0) return;
  // The flags are copied and reset before OnChange runs, so a handler that opens its own bracket
  // starts with a fresh state.
  const bool Fire = FChangedInUpdate;
  FChangedInUpdate = false;
  FChangingSent = false;
  if (Fire && OnChange) OnChange(this);
}

int32_t TStrings::Add(const std::u16string& S, TObject* Object) {
  const int32_t Index = Count();
  Insert(Index, S, Object);
  return Index;
}

void TStrings::AddStrings(const TStrings& Strings) {
  BeginUpdate();
  try {
    // Only the pointer is copied, so an owning list that took it would free an object the source
    // still refers to.
    const bool TakeObjects = !OwnsItemObjects();
    for (int32_t I = 0; I < Strings.Count(); ++I) Add(Strings.Strings(I), TakeObjects ? Strings.Objects(I) : nullptr);
  } catch (...) {
    // The bracket has to close on failure too, or OnChange would stay held back for good. Items
    // added before the exception remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  BeginUpdate();
  // Strings returns a reference to the stored item, so the text is copied before Delete removes
  // it.
  const std::u16string S = Strings(CurIndex);
  TObject* Object = Objects(CurIndex);
  Delete(CurIndex);
  // NewIndex counts after the removal: with a b c d, moving 0 to 2 leaves b c d, then gives b c a
  // d.
  Insert(NewIndex, S, Object);
  EndUpdate();
}

void TStrings::Assign(const TPersistent* Source) {
  // A null Source also fails the cast and goes to the base rule.
  const auto* Other = dynamic_cast<const TStrings*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clear would empty the source as well if the list were assigned to itself.
  if (Other == this) return;
  BeginUpdate();
  try {
    Clear();
    // CaseSensitive is not among the copied settings, so this list goes on comparing its own way.
    FDelimiter = Other->FDelimiter;
    FQuoteChar = Other->FQuoteChar;
    FStrictDelimiter = Other->FStrictDelimiter;
    FNameValueSeparator = Other->FNameValueSeparator;
    FLineBreak = Other->FLineBreak;
    AddStrings(*Other);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares texts unit by unit whatever CaseSensitive says, and leaves objects out of account.
bool TStrings::Equals(const TStrings& Other) const {
  if (Count() != Other.Count()) return false;
  for (int32_t I = 0; I < Count(); ++I)
    if (Strings(I) != Other.Strings(I)) return false;
  return true;
}

int32_t TStrings::CompareStrings(std::u16string_view A, std::u16string_view B) const {
  // This order is by UTF-16 unit, while CompareText orders by code point. U+FFFD sorts after
  // U+1F600 here, whose first unit is D83D, but before it in CompareText.
  if (FCaseSensitive) return A < B ? -1 : A == B ? 0 : 1;
  return CompareText(A, B);
}

std::u16string FoldCase(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    const char32_t C = NextCodePoint(Text, I, true);
    if (C >= 0x10000) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(C));
    }
  }
  return Out;
}

// The result is a view into the caller's text, which must outlive it. Blank-only text gives an
// empty view.
std::u16string_view Trim(std::u16string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

// Parts are views into Text, so its storage must outlive them. For "a,,b" Start goes 0, 2, 3,
// giving "a", "" and "b"; empty Text gives one empty part.
std::vector<std::u16string_view> SplitOn(std::u16string_view Text, char16_t Separator) {
  std::vector<std::u16string_view> Parts;
  size_t Start = 0;
  for (size_t At = Text.find(Separator); At != std::u16string_view::npos; At = Text.find(Separator, Start)) {
    Parts.push_back(Text.substr(Start, At - Start));
    Start = At + 1;
  }
  Parts.push_back(Text.substr(Start));
  return Parts;
}

std::u16string JoinWithCommas(const std::vector<std::u16string>& Parts) {
  std::u16string Result;
  for (const std::u16string& Part : Parts) {
    // The test looks at the result, not the position: "", "a", "", "b" gives "a, , b".
    if (!Result.empty()) Result += u", ";
    Result += Part;
  }
  return Result;
}

std::u16string EscapeLineField(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (char16_t C : Text) {
    switch (C) {
      // Escaping the backslash itself keeps a literal backslash followed by t distinct from a tab
      // when read back.
      case u'\\': Out += u"\\\\"; break;
      case u'\t': Out += u"\\t"; break;
      case u'\n': Out += u"\\n"; break;
      case u'\r': Out += u"\\r"; break;
      default: Out += C;
    }
  }
  return Out;
}

bool UnescapeLineField(std::u16string_view Text, std::u16string& Out) {
  // Out is cleared first, so Text must not view it. When the result is false, Out holds what was
  // decoded before the bad escape.
  Out.clear();
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != u'\\') {
      Out += Text[I];
      continue;
    }
    if (++I == Text.size()) return false;
    switch (Text[I]) {
      case u'\\': Out += u'\\'; break;
      case u't': Out += u'\t'; break;
      case u'n': Out += u'\n'; break;
      case u'r': Out += u'\r'; break;
      default: return false;
    }
  }
  return true;
}

std::u16string HtmlEscape(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  // One pass over the input means the '&' of an entity just written is not escaped again.
  for (char16_t C : Text) {
    switch (C) {
      case u'&': Out += u"&amp;"; break;
      case u'<': Out += u"&lt;"; break;
      case u'>': Out += u"&gt;"; break;
      case u'"': Out += u"&quot;"; break;
      case u'\u00A0': Out += u"&nbsp;"; break;
      default: Out += C;
    }
  }
  return Out;
}

namespace {

bool HtmlAsciiAlnum(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9'); }

// The length of a bare formatting tag starting at Text[At] ('<'), or 0.
size_t HtmlFormattingTagLength(std::u16string_view Text, size_t At) {
  static constexpr std::u16string_view Tags[] = {u"b",   u"i",   u"u",   u"em", u"strong", u"small", u"big",
                                                 u"sub", u"sup", u"br",  u"p",  u"hr",     u"h1",    u"h2",
                                                 u"h3",  u"h4",  u"h5",  u"h6"};
  size_t I = At + 1;
  if (I < Text.size() && Text[I] == u'/') ++I;
  const size_t NameStart = I;
  while (I < Text.size() && HtmlAsciiAlnum(Text[I])) ++I;
  // The whole name is read before matching, so <bold> is not mistaken for <b>.
  std::u16string Name(Text.substr(NameStart, I - NameStart));
  for (char16_t& C : Name)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C - u'A' + u'a');
  bool Known = false;
  for (std::u16string_view Tag : Tags) Known = Known || Name == Tag;
  if (!Known) return 0;
  while (I < Text.size() && Text[I] == u' ') ++I;
  if (I < Text.size() && Text[I] == u'/') ++I;
  // After the name only spaces and one slash may precede '>', so a tag with attributes gives 0.
  // "<br />" reaches '>' at offset 5 and gives 6.
  return I < Text.size() && Text[I] == u'>' ? I + 1 - At : 0;
}

// The length of a character entity ("&name;", "&#123;", "&#x1F;") starting at Text[At], or 0.
size_t HtmlEntityLength(std::u16string_view Text, size_t At) {
  size_t I = At + 1;
  if (I < Text.size() && Text[I] == u'#') {
    ++I;
    if (I < Text.size() && (Text[I] == u'x' || Text[I] == u'X')) ++I;
  }
  const size_t Start = I;
  while (I < Text.size() && I - Start < 10 && HtmlAsciiAlnum(Text[I])) ++I;
  // One to ten ASCII letters or digits must be followed by ';': "&amp;" gives 5, "&amp" gives 0.
  return I > Start && I < Text.size() && Text[I] == u';' ? I + 1 - At : 0;
}

}  // namespace

std::u16string HtmlFormattingOnly(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const char16_t C = Text[I];
    size_t Kept = 0;
    if (C == u'<') Kept = HtmlFormattingTagLength(Text, I);
    if (C == u'&') Kept = HtmlEntityLength(Text, I);
    if (Kept > 0) {
      Out.append(Text.substr(I, Kept));
      I += Kept;
      continue;
    }
    // Only this one character is escaped and scanning resumes right after it, so in "1 < 2 <b>"
    // the first '<' becomes an entity and the tag still stands.
    Out += HtmlEscape(Text.substr(I, 1));
    ++I;
  }
  return Out;
}

std::u16string HtmlLineBreaks(std::u16string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\r' || C == u'\n') {
      Out += u"<br>";
      // The line feed of a CR LF pair is skipped, so the pair gives one break; LF followed by CR
      // gives two.
      if (C == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
    } else {
      Out += C;
    }
  }
  return Out;
}

int32_t CompareText(std::u16string_view A, std::u16string_view B) {
  size_t I = 0, J = 0;
  // Both texts advance one code point at a time, since simple folding maps one to one. When one
  // runs out first it is a prefix of the other and sorts before it.
  while (I < A.size() && J < B.size()) {
    const char32_t X = NextCodePoint(A, I, true);
    const char32_t Y = NextCodePoint(B, J, true);
    if (X != Y) return X < Y ? -1 : 1;
  }
  if (I < A.size()) return 1;
  if (J < B.size()) return -1;
  return 0;
}

int32_t TStrings::IndexOf(const std::u16string& S) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (CompareStrings(Strings(I), S) == 0) return I;
  return -1;
}

int32_t TStrings::IndexOfName(const std::u16string& Name) const {
  for (int32_t I = 0; I < Count(); ++I) {
    const std::u16string& S = Strings(I);
    const size_t At = S.find(FNameValueSeparator);
    // Only text before the first separator is compared, so an item without a separator does not
    // match, and "=x" is found under an empty name.
    if (At != std::u16string::npos && CompareStrings(std::u16string_view(S).substr(0, At), Name) == 0) return I;
  }
  return -1;
}

// Compares pointers; a null Object finds the first item that has none.
int32_t TStrings::IndexOfObject(const TObject* Object) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (Objects(I) == Object) return I;
  return -1;
}

std::u16string TStrings::Names(int32_t Index) const {
  const std::u16string& S = Strings(Index);
  const size_t At = S.find(FNameValueSeparator);
  return At == std::u16string::npos ? std::u16string() : S.substr(0, At);
}

std::u16string TStrings::ValueFromIndex(int32_t Index) const {
  const std::u16string& S = Strings(Index);
  const size_t At = S.find(FNameValueSeparator);
  // Later separators belong to the value: "a=b=c" has the name "a" and the value "b=c".
  return At == std::u16string::npos ? std::u16string() : S.substr(At + 1);
}

void TStrings::SetValueFromIndex(int32_t Index, const std::u16string& Value) {
  const std::u16string& S = Strings(Index);
  const size_t At = S.find(FNameValueSeparator);
  // An item without a separator serves as the name: "a" set to "1" becomes "a=1". An empty value
  // leaves "a=" here, whereas SetValues deletes the item.
  const std::u16string Name = At == std::u16string::npos ? S : S.substr(0, At);
  SetStrings(Index, Name + FNameValueSeparator + Value);
}

std::u16string TStrings::Values(const std::u16string& Name) const {
  const int32_t Index = IndexOfName(Name);
  return Index < 0 ? std::u16string() : ValueFromIndex(Index);
}

void TStrings::SetValues(const std::u16string& Name, const std::u16string& Value) {
  // Only the first match is touched. The replacement takes Name as passed, so setting "KEY" to "2"
  // over "Key=1" gives "KEY=2" when case is ignored. On a sorted TStringList replacing raises,
  // because SetStrings does.
  const int32_t Index = IndexOfName(Name);
  if (Value.empty()) {
    if (Index >= 0) Delete(Index);
    return;
  }
  if (Index >= 0)
    SetStrings(Index, Name + FNameValueSeparator + Value);
  else
    Add(Name + FNameValueSeparator + Value);
}

std::u16string TStrings::Text() const {
  std::u16string Out;
  for (int32_t I = 0; I < Count(); ++I) Out.append(Strings(I)).append(FLineBreak);
  return Out;
}

void TStrings::SetText(std::u16string_view Value) {
  BeginUpdate();
  try {
    // Clear runs before Value is read, so Value must not view this list's own items.
    Clear();
    size_t Start = 0;
    for (size_t I = 0; I < Value.size(); ++I) {
      if (Value[I] != u'\r' && Value[I] != u'\n') continue;
      Add(std::u16string(Value.substr(Start, I - Start)));
      // Skipping the second half of a pair avoids an extra empty item: "a", CR LF, LF, "b" gives
      // "a", "" and "b".
      if (Value[I] == u'\r' && I + 1 < Value.size() && Value[I + 1] == u'\n') ++I;
      Start = I + 1;
    }
    if (Start < Value.size()) Add(std::u16string(Value.substr(Start)));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::u16string TStrings::DelimitedWith(char16_t Delim, char16_t Quote, bool Strict) const {
  std::u16string Out;
  for (int32_t I = 0; I < Count(); ++I) {
    const std::u16string& S = Strings(I);
    // Quoting an empty item keeps a list of one empty text distinct from an empty list, which
    // writes nothing.
    bool NeedsQuotes = S.empty();
    for (char16_t Ch : S)
      if (Ch == Quote || Ch == Delim || (!Strict && IsBlank(Ch))) NeedsQuotes = true;
    if (I > 0) Out.push_back(Delim);
    Out.append(NeedsQuotes ? QuotedItem(S, Quote) : S);
  }
  return Out;
}

void TStrings::SetDelimitedWith(std::u16string_view Value, char16_t Delim, char16_t Quote, bool Strict) {
  BeginUpdate();
  try {
    Clear();
    const size_t N = Value.size();
    size_t I = 0;
    auto SkipBlanks = [&] {
      if (!Strict)
        while (I < N && IsBlank(Value[I])) ++I;
    };
    SkipBlanks();
    while (I < N) {
      std::u16string Item;
      if (Value[I] == Quote) {
        Item = ReadQuoted(Value, I, Quote);
      } else {
        const size_t Start = I;
        while (I < N && Value[I] != Delim && (Strict || !IsBlank(Value[I]))) ++I;
        Item.assign(Value.substr(Start, I - Start));
      }
      Add(Item);
      SkipBlanks();
      if (I < N && Value[I] == Delim) {
        ++I;
        // The end is tested before blanks are skipped: "a," gives "a" and an empty item, while "a,
        // " without Strict gives just "a".
        if (I == N) Add(std::u16string());
        SkipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::u16string TStrings::DelimitedText() const { return DelimitedWith(FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStrings::SetDelimitedText(std::u16string_view Value) {
  SetDelimitedWith(Value, FDelimiter, FQuoteChar, FStrictDelimiter);
}

std::u16string TStrings::CommaText() const { return DelimitedWith(u',', u'"', false); }

void TStrings::SetCommaText(std::u16string_view Value) { SetDelimitedWith(Value, u',', u'"', false); }

// ---- TStringList ----

TStringList::~TStringList() {
  if (FOwnsObjects)
    for (TItem& Item : FItems) delete Item.Object;
}

void TStringList::FreeObject(TObject* Object) {
  // Ownership is read at the moment of freeing, so SetOwnsObjects also governs objects already in
  // the list.
  if (FOwnsObjects) delete Object;
}

void TStringList::CheckUnsorted() const {
  // Guards calls that could break the order; Delete and SetObjects skip it because they cannot.
  if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
}

const std::u16string& TStringList::Strings(int32_t Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)].Text;
}

void TStringList::SetStrings(int32_t Index, const std::u16string& S) {
  CheckUnsorted();
  CheckIndex(Index, Count());
  Changing();
  FItems[static_cast<size_t>(Index)].Text = S;
  Changed();
}

TObject* TStringList::Objects(int32_t Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)].Object;
}

void TStringList::SetObjects(int32_t Index, TObject* Object) {
  CheckIndex(Index, Count());
  TObject*& Slot = FItems[static_cast<size_t>(Index)].Object;
  // Without this return an owning list would free the object and then store the dangling pointer.
  if (Slot == Object) return;
  Changing();
  FreeObject(Slot);
  Slot = Object;
  Changed();
}

void TStringList::Insert(int32_t Index, const std::u16string& S, TObject* Object) {
  CheckUnsorted();
  CheckIndex(Index, Count() + 1);
  Changing();
  FItems.insert(FItems.begin() + Index, TItem{S, Object});
  Changed();
}

void TStringList::Delete(int32_t Index) {
  CheckIndex(Index, Count());
  Changing();
  // The pointer is saved because erase destroys the item, and the object is freed once the list no
  // longer refers to it.
  TObject* Object = FItems[static_cast<size_t>(Index)].Object;
  FItems.erase(FItems.begin() + Index);
  FreeObject(Object);
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  std::vector<TItem> Old;
  // After the swap the list is already empty while the objects are being destroyed.
  Old.swap(FItems);
  for (TItem& Item : Old) FreeObject(Item.Object);
  Changed();
}

int32_t TStringList::Add(const std::u16string& S, TObject* Object) {
  // Duplicates is consulted only for sorted lists; an unsorted one appends whatever it is given.
  if (!FSorted) {
    const int32_t Index = Count();
    Insert(Index, S, Object);
    return Index;
  }
  int32_t Index;
  if (Find(S, Index)) {
    if (FDuplicates == dupIgnore) {
      // If the caller passes the very object the item holds, freeing it would leave that item
      // dangling. The stored text stays as it was, even if S differs in case.
      if (Object != FItems[static_cast<size_t>(Index)].Object) FreeObject(Object);
      return Index;
    }
    if (FDuplicates == dupError) throw EStringListError(u"String list does not allow duplicates");
    // Equal texts keep the order they came in.
    while (Index < Count() && CompareStrings(FItems[static_cast<size_t>(Index)].Text, S) == 0) ++Index;
  }
  Changing();
  FItems.insert(FItems.begin() + Index, TItem{S, Object});
  Changed();
  return Index;
}

void TStringList::Move(int32_t CurIndex, int32_t NewIndex) {
  CheckUnsorted();
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  if (CurIndex == NewIndex) return;
  Changing();
  // The item moves as a whole; going through Delete, as the base method does, would free an owned
  // object.
  TItem Item = std::move(FItems[static_cast<size_t>(CurIndex)]);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, std::move(Item));
  Changed();
}

void TStringList::Exchange(int32_t Index1, int32_t Index2) {
  CheckUnsorted();
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  if (Index1 == Index2) return;
  Changing();
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
  Changed();
}

bool TStringList::Find(const std::u16string& S, int32_t& Index) const {
  // Needs FItems ordered under the current CompareStrings. With a, c, c: "c" gives 1 and true, "b"
  // gives 1 and false, "d" gives 3 and false.
  const auto At = std::lower_bound(FItems.begin(), FItems.end(), S, [this](const TItem& Item, const std::u16string& Key) {
    return CompareStrings(Item.Text, Key) < 0;
  });
  Index = static_cast<int32_t>(At - FItems.begin());
  return At != FItems.end() && CompareStrings(At->Text, S) == 0;
}

int32_t TStringList::IndexOf(const std::u16string& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int32_t Index;
  return Find(S, Index) ? Index : -1;
}

void TStringList::Sort() {
  Changing();
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& A, const TItem& B) { return CompareStrings(A.Text, B.Text) < 0; });
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  // Sorting comes before the flag, so the flag is not set if Sort throws. Duplicates already
  // present stay, and switching off keeps the current order.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == CaseSensitive()) return;
  // The new setting must be stored before Sort, which compares by it: a, B becomes B, a when case
  // starts to count, and Find relies on that order.
  TStrings::SetCaseSensitive(Value);
  if (FSorted) Sort();
}

}  // namespace kvr
