/*
 * Holds text in a vector that may be larger than the text, and edits it in place. Append, Insert
 * and Remove change the length through SetLength, which asks SetCapacity for room; lengthening
 * comes before the characters are moved, shortening after it, so the characters being moved always
 * lie within the buffer. A text that points into the buffer is copied first, since either step
 * could change it.
 */
#include "engine/base/kvrstrbuilder.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace kvr {

TKVRStringBuilder::TKVRStringBuilder(std::u16string_view Value) { Append(Value); }

void TKVRStringBuilder::SetCapacity(int32_t Value) {
  if (Value < 0) Value = 0;
  // Growth in blocks proportional to the current length keeps appends amortised.
  const int64_t Block = std::max<int64_t>(32, FLength / 32);
  // At Length 3200 the block is 100, so Value 3201 gives 3300. The 64-bit sum cannot overflow near
  // the top of the int32_t range.
  const int64_t Allocated = (static_cast<int64_t>(Value) + Block - 1) / Block * Block;
  // Reached only for Value 0, whatever ShrinkAllowed says, so cutting a text to nothing also gives
  // its memory back.
  if (Allocated < 1) {
    FMemory.clear();
    FMemory.shrink_to_fit();
    FCapacity = Value;
    FLength = Value;
  } else if (Allocated > FCapacity) {
    FMemory.resize(static_cast<size_t>(Allocated), u'\0');
    FCapacity = static_cast<int32_t>(std::min<int64_t>(Allocated, INT32_MAX));
  } else if (FShrinkAllowed && Allocated < FCapacity) {
    FMemory.resize(static_cast<size_t>(Allocated));
    FMemory.shrink_to_fit();
    FCapacity = static_cast<int32_t>(Allocated);
    if (Value < FLength) FLength = Value;
  }
}

void TKVRStringBuilder::SetLength(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FLength) return;
  SetCapacity(Value);
  FLength = Value;
}

bool TKVRStringBuilder::Overlaps(std::u16string_view Value) const {
  // std::less orders pointers into unrelated arrays, which a plain < does not guarantee.
  const std::less<const char16_t*> Before;
  return !FMemory.empty() && !Before(Value.data(), FMemory.data()) &&
         Before(Value.data(), FMemory.data() + FMemory.size());
}

void TKVRStringBuilder::Append(std::u16string_view Value) {
  if (Value.empty()) return;
  // Growth may move the buffer a view into it points to: copy such a text first.
  if (Overlaps(Value)) return Append(std::u16string(Value));
  const int32_t OldLength = FLength;
  SetLength(OldLength + static_cast<int32_t>(Value.size()));
  std::copy(Value.begin(), Value.end(), FMemory.begin() + OldLength);
}

void TKVRStringBuilder::Append(char16_t Value) {
  const int32_t OldLength = FLength;
  SetLength(OldLength + 1);
  FMemory[static_cast<size_t>(OldLength)] = Value;
}

void TKVRStringBuilder::Insert(int32_t Position, std::u16string_view Value) {
  if (Value.empty()) return;
  // Growth and the move of the tail would change a text taken from this builder before it is copied.
  if (Overlaps(Value)) return Insert(Position, std::u16string(Value));
  assert(Position >= 0 && Position <= FLength);
  const int32_t OldLength = FLength;
  const int32_t Count = static_cast<int32_t>(Value.size());
  SetLength(OldLength + Count);
  // Copying from the back keeps the overlapping tail intact: XY put into abcd at 1 first moves bcd
  // to 3, giving aXYbcd.
  if (Position < OldLength)
    std::copy_backward(FMemory.begin() + Position, FMemory.begin() + OldLength, FMemory.begin() + OldLength + Count);
  std::copy(Value.begin(), Value.end(), FMemory.begin() + Position);
}

void TKVRStringBuilder::Insert(int32_t Position, char16_t Value) { Insert(Position, std::u16string_view(&Value, 1)); }

void TKVRStringBuilder::Remove(int32_t Position, int32_t Count) {
  if (Count < 1) return;
  assert(Position >= 0 && Position + Count <= FLength);
  std::copy(FMemory.begin() + Position + Count, FMemory.begin() + FLength, FMemory.begin() + Position);
  SetLength(FLength - Count);
}

}  // namespace kvr
