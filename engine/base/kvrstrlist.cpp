/*
 * Keeps a list of strings in a vector whose size is the capacity, with FCount marking how many
 * leading slots hold items and the slots behind them kept empty. Growth goes through
 * EnsureCapacity, which raises the vector's size and FCapacity together. Single edits end in the
 * virtual Changed, while SetValue and Load alter items without it. Lookups by item or by name scan
 * from the front and leave equality to the virtual CompareStrings, so an override changes them
 * all. The comma text and the stream form are two ways to write the items out and rebuild the
 * list.
 */
#include "engine/base/kvrstrlist.h"

#include <algorithm>
#include <utility>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

constexpr char16_t Quote = u'"';
constexpr char16_t Comma = u',';
constexpr int32_t DefaultGrowBy = 16;
constexpr std::u16string_view StreamWhat = u"strings list";

}  // namespace

void TKVRStringsList::EnsureCapacity(int32_t RequestedCount) {
  // With a block of 16, a request for 17 slots gives 32, and a request for 16 stays at 16.
  const int64_t Wanted = RoundUpToMultiple(RequestedCount, GetGrowBy());
  if (Wanted > FCapacity) {
    FStrings.resize(static_cast<size_t>(Wanted));
    FCapacity = static_cast<int32_t>(Wanted);
  }
}

void TKVRStringsList::AddItem(std::u16string_view Value) {
  EnsureCapacity(FCount + 1);
  FStrings[static_cast<size_t>(FCount)].assign(Value);
  ++FCount;
}

void TKVRStringsList::ClearItems() {
  // Swapping with a temporary frees each item's buffer, which clear() would normally keep. Slots
  // from FCount on are already empty, so the loop stops there.
  for (int32_t I = 0; I < FCount; ++I) std::u16string().swap(FStrings[static_cast<size_t>(I)]);
  FCount = 0;
}

void TKVRStringsList::Add(std::u16string_view Value) {
  AddItem(Value);
  Changed();
}

void TKVRStringsList::Delete(int32_t Index) {
  // Swaps carry the deleted string to the last used slot without copying characters: deleting
  // index 0 of A, B, C gives B, C, A, and then A is freed.
  for (int32_t I = Index; I < FCount - 1; ++I)
    FStrings[static_cast<size_t>(I)].swap(FStrings[static_cast<size_t>(I + 1)]);
  std::u16string().swap(FStrings[static_cast<size_t>(FCount - 1)]);
  --FCount;
  Changed();
}

bool TKVRStringsList::Remove(std::u16string_view Value) {
  const int32_t Index = IndexOf(Value);
  if (Index < 0) return false;
  Delete(Index);
  return true;
}

int32_t TKVRStringsList::IndexOf(std::u16string_view Value) const {
  for (int32_t I = 0; I < FCount; ++I) {
    if (CompareStrings(FStrings[static_cast<size_t>(I)], Value)) return I;
  }
  return -1;
}

void TKVRStringsList::Clear() {
  ClearItems();
  Changed();
}

std::u16string TKVRStringsList::GetName(int32_t Index) const {
  return ExtractName(FStrings[static_cast<size_t>(Index)]);
}

std::u16string TKVRStringsList::GetValueFromIndex(int32_t Index) const {
  return ExtractValue(FStrings[static_cast<size_t>(Index)]);
}

std::u16string TKVRStringsList::GetValue(std::u16string_view Name) const {
  for (int32_t I = 0; I < FCount; ++I) {
    const std::u16string& Item = FStrings[static_cast<size_t>(I)];
    // An item without '=' has an empty name, so it can match only a Name that compares equal to
    // empty text.
    if (CompareStrings(ExtractName(Item), Name)) return ExtractValue(Item);
  }
  return std::u16string();
}

void TKVRStringsList::SetValue(std::u16string_view Name, std::u16string_view Value) {
  for (int32_t I = 0; I < FCount; ++I) {
    std::u16string& Item = FStrings[static_cast<size_t>(I)];
    std::u16string ItemName = ExtractName(Item);
    if (CompareStrings(ItemName, Name)) {
      // The new text is built apart from the item, so Value may be a view into the item being
      // replaced. Setting PATH to b turns "Path=a" into "Path=b".
      ItemName.push_back(u'=');
      ItemName.append(Value);
      Item = std::move(ItemName);
      return;
    }
  }
}

std::u16string TKVRStringsList::CommaText() const {
  std::u16string Result;
  for (int32_t I = 0; I < FCount; ++I) {
    if (I > 0) Result.push_back(Comma);
    // Quoting even plain items keeps an empty one visible: a list with one empty item gives two
    // quotes, whereas an empty list gives no text.
    Result.append(QuoteString(FStrings[static_cast<size_t>(I)], Quote));
  }
  return Result;
}

void TKVRStringsList::SetCommaText(std::u16string_view Value) {
  ClearItems();
  const size_t Length = Value.size();
  size_t P = 0;
  std::u16string Item;
  while (P < Length) {
    Item.clear();
    if (Value[P] == Quote) {
      // A quoted item is read exactly: only the doubled quotes of the quoting itself are undone, so
      // an item that held quote pairs keeps them.
      ++P;
      while (P < Length) {
        if (Value[P] == Quote) {
          // A quote followed by another is content, and a lone one closes the item. Without a
          // closing quote the item runs to the end of Value.
          if (P + 1 < Length && Value[P + 1] == Quote) {
            Item.push_back(Quote);
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item.push_back(Value[P++]);
      }
      if (P < Length && Value[P] == Comma) ++P;
      Add(Item);
    } else {
      // find gives npos when no comma is left, and min turns that into the end of the text.
      const size_t End = std::min(Value.find(Comma, P), Length);
      Add(UndoubleChar(Quote, Value.substr(P, End - P)));
      P = End < Length ? End + 1 : Length;
    }
  }
}

std::u16string TKVRStringsList::Text() const {
  std::u16string Result;
  for (int32_t I = 0; I < FCount; ++I) {
    if (I > 0) Result.append(u"\r\n");
    Result.append(FStrings[static_cast<size_t>(I)]);
  }
  return Result;
}

void TKVRStringsList::Assign(const TKVRStringsList& Source) {
  // Without this test, Clear would empty the source before it was copied.
  if (&Source == this) {
    Changed();
    return;
  }
  Clear();
  EnsureCapacity(Source.FCapacity);
  // Changed runs for every Add too, so assigning three items calls it five times, counting Clear
  // and the final call.
  for (int32_t I = 0; I < Source.FCount; ++I) Add(Source.FStrings[static_cast<size_t>(I)]);
  Changed();
}

void TKVRStringsList::Assign(const std::vector<std::u16string>& Source) {
  Clear();
  EnsureCapacity(static_cast<int32_t>(Source.capacity()));
  for (const std::u16string& Item : Source) Add(Item);
  Changed();
}

void TKVRStringsList::AssignTo(std::vector<std::u16string>& Dest) const {
  Dest.clear();
  Dest.reserve(static_cast<size_t>(FCapacity));
  // The range ends at FCount so that the spare empty slots are not handed over as items.
  Dest.assign(FStrings.begin(), FStrings.begin() + FCount);
}

void TKVRStringsList::Save(TKVRMemoryStream& Stream) const {
  Stream.WriteInteger(FCount);
  for (int32_t I = 0; I < FCount; ++I) Stream.WriteString(FStrings[static_cast<size_t>(I)]);
}

void TKVRStringsList::Load(TKVRMemoryStream& Stream) {
  // Emptied before anything is read, so a failure further down leaves no old items behind.
  ClearItems();
  const int32_t NewCount = Stream.ReadInteger();
  // Each item takes at least its 4-byte length, so a larger count cannot be genuine.
  if (NewCount < 0 || NewCount > Stream.Available() / 4) RaiseStreamCorrupt(StreamWhat);
  const int64_t CharSize = Stream.CharacterSet() == csUnicode ? 2 : 1;
  // Items are collected here first and reach the list only after the last one has been read. The
  // count check above bounds this allocation.
  std::vector<std::u16string> Items(static_cast<size_t>(NewCount));
  for (std::u16string& Item : Items) {
    const int32_t Start = Stream.Position();
    const int32_t Length = Stream.ReadInteger();
    // CharSize is 64-bit, so the product cannot overflow: a length of 2000000000 on a Unicode
    // stream compares as 4000000000 bytes.
    if (Length < 0 || Length * CharSize > Stream.Available()) RaiseStreamCorrupt(StreamWhat);
    // The length was only peeked at; ReadString needs the position back at the start because it
    // reads the length itself.
    Stream.SetPosition(Start);
    Stream.ReadString(Item);
  }
  EnsureCapacity(NewCount);
  for (int32_t I = 0; I < NewCount; ++I)
    FStrings[static_cast<size_t>(I)] = std::move(Items[static_cast<size_t>(I)]);
  FCount = NewCount;
}

int32_t TKVRStringsList::GetGrowBy() const {
  return DefaultGrowBy;
}

bool TKVRStringsList::CompareStrings(std::u16string_view A, std::u16string_view B) const {
  return SameTextNoLocale(A, B);
}

std::u16string TKVRStringsList::QuoteItem(std::u16string_view Item) const {
  bool Marked = false;
  for (char16_t C : Item) {
    if (C == Quote || CommaTextDelimiterChars.CharInSet(C)) {
      Marked = true;
      break;
    }
  }
  return Marked ? QuoteString(Item, Quote) : std::u16string(Item);
}

std::u16string TKVRStringsList::ExtractName(std::u16string_view Item) const {
  // Only the first '=' splits, so "a=b=c" has the name "a" and the value "b=c".
  const size_t At = Item.find(u'=');
  return At == std::u16string_view::npos ? std::u16string() : std::u16string(Item.substr(0, At));
}

std::u16string TKVRStringsList::ExtractValue(std::u16string_view Item) const {
  const size_t At = Item.find(u'=');
  return At == std::u16string_view::npos ? std::u16string() : std::u16string(Item.substr(At + 1));
}

void TKVRStringsList::Changed() {}

}  // namespace kvr
