// TKVRStringBuilder: a growable buffer of UTF-16 characters in which SQL text, plans, messages and
// converted values are assembled in place and turned into a string once at the end.
// Not thread-safe: a builder belongs to one thread or to an object whose own lock covers it.
// Positions are 0-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRStringBuilder : public TKVRBaseObject {
 public:
  // An empty builder to which Value has been appended (Capacity 0 when Value is empty).
  explicit TKVRStringBuilder(std::u16string_view Value = {});
  TKVRStringBuilder(const TKVRStringBuilder&) = delete;
  TKVRStringBuilder& operator=(const TKVRStringBuilder&) = delete;

  // Adds Value at the end; nothing for an empty text. Value may be a view of this builder's text.
  void Append(std::u16string_view Value);
  void Append(char16_t Value);
  // Puts Value before the character at Position; Position must be at most Length. Value may be a
  // view of this builder's text.
  void Insert(int32_t Position, std::u16string_view Value);
  void Insert(int32_t Position, char16_t Value);
  // Deletes Count characters from Position; nothing when Count is below 1. The caller keeps
  // Position + Count within Length.
  void Remove(int32_t Position, int32_t Count);

  // The first Length characters.
  std::u16string ToString() const { return std::u16string(FMemory.data(), static_cast<size_t>(FLength)); }
  // The same without a copy; valid until the builder changes.
  std::u16string_view View() const { return std::u16string_view(FMemory.data(), static_cast<size_t>(FLength)); }

  // The character at Index; the caller keeps Index below Length.
  char16_t GetChar(int32_t Index) const { return FMemory[static_cast<size_t>(Index)]; }
  void SetChar(int32_t Index, char16_t Value) { FMemory[static_cast<size_t>(Index)] = Value; }
  char16_t Chars(int32_t Index) const { return GetChar(Index); }
  void SetChars(int32_t Index, char16_t Value) { SetChar(Index, Value); }

  int32_t Capacity() const { return FCapacity; }
  // Capacity rule: with Block = max(32, Length div 32), the buffer grows (zero-filled) to Value
  // rounded up to a multiple of Block; it shrinks to that size only while ShrinkAllowed (cutting
  // Length to Value when Value is below it); Value 0 releases it and makes Length 0 as well.
  // A negative Value counts as 0.
  void SetCapacity(int32_t Value);
  bool ShrinkAllowed() const { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) { FShrinkAllowed = Value; }
  int32_t Length() const { return FLength; }
  // Applies the capacity rule to Value, then Length is Value. Characters exposed by lengthening are
  // zero, or whatever was last written there. A negative Value counts as 0.
  void SetLength(int32_t Value);

 private:
  // True when Value points into the buffer.
  bool Overlaps(std::u16string_view Value) const;

  std::vector<char16_t> FMemory;  // size() is the capacity
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  int32_t FLength = 0;
};

}  // namespace kvr
