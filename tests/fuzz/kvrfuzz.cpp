/*
 * Turns raw input bytes into the values the targets work with, and stops the process when a check
 * fails. The readers share the cursor FPos, so the order of calls decides which bytes each one
 * gets. Rest and Text move it to the end, and a later Int32 then gives 0.
 */
#include "tests/fuzz/kvrfuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/rtlutf.h"

namespace kvr::fuzz {

void Fail(const char* File, int Line, const char* Condition) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", File, Line, Condition);
  std::abort();
}

int32_t TFuzzInput::Int32() {
  uint32_t Value = 0;
  for (int I = 0; I < 4; ++I) Value |= static_cast<uint32_t>(Byte()) << (8 * I);
  return static_cast<int32_t>(Value);
}

std::u16string TFuzzInput::TextUntil(uint8_t Separator) {
  const size_t Start = FPos;
  while (FPos < FSize && FData[FPos] != Separator) ++FPos;
  const size_t End = FPos;
  // Steps over the separator so that the next read starts behind it; at the end there is none to
  // skip.
  if (FPos < FSize) ++FPos;
  return BytesToText(FData + Start, End - Start);
}

std::vector<uint8_t> TFuzzInput::Rest() {
  std::vector<uint8_t> Result(FData + FPos, FData + FSize);
  FPos = FSize;
  return Result;
}

std::u16string TFuzzInput::Text() {
  const std::vector<uint8_t> Bytes = Rest();
  return BytesToText(Bytes.data(), Bytes.size());
}

std::u16string BytesToText(const uint8_t* Data, size_t Size) {
  if (Size >= 2 && Data[0] == 0xFF && Data[1] == 0xFE) {
    // The division drops an odd last byte: FF FE 41 00 42 gives one unit, U+0041.
    std::u16string Text((Size - 2) / 2, u'\0');
    for (size_t I = 0; I < Text.size(); ++I)
      Text[I] = static_cast<char16_t>(Data[2 + 2 * I] | (Data[3 + 2 * I] << 8));
    return Text;
  }
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data), Size));
}

}  // namespace kvr::fuzz
