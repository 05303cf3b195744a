/*
 * Keeps sets of character codes and computes the case tables. Code c is held as bit c+1 of the
 * bitmap, so the bit calls add one and AsString takes it off again. The tables come from LowerOf
 * and UpperOf, which shift regular letters by 32 and look up four irregular pairs; the 16-bit and
 * 8-bit tables share these functions and so agree for codes below 256.
 */
#include "engine/base/kvrcharset.h"

namespace kvr {

// ---- TKVRCharSet ----

TKVRCharSet::TKVRCharSet() { FBitmap.SetBitCount(256); }

void TKVRCharSet::AddChar(char16_t Value) {
  const int32_t Code = Value;
  if (FBitmap.BitCount() < Code + 1) FBitmap.SetBitCount(Code + 1);
  FBitmap.SetBit(Code + 1);
}

void TKVRCharSet::AddCharRange(char16_t FromValue, char16_t ToValue) {
  const int32_t To = ToValue;
  if (FBitmap.BitCount() < To + 1) FBitmap.SetBitCount(To + 1);
  // The counter is wider than char16_t: with ToValue 65535 a 16-bit counter would wrap to 0 and
  // the loop would not end.
  for (int32_t Code = FromValue; Code <= To; ++Code) FBitmap.SetBit(Code + 1);
}

void TKVRCharSet::RemoveChar(char16_t Value) {
  if (Value < FBitmap.BitCount()) FBitmap.ClearBit(static_cast<int32_t>(Value) + 1);
}

std::u16string TKVRCharSet::AsString() const {
  std::u16string Result;
  // Bits are numbered from one, so 0 stands before the first of them.
  int32_t Bit = 0;
  while (FBitmap.NextBitSet(Bit)) Result += static_cast<char16_t>(Bit - 1);
  return Result;
}

std::u16string TKVRFixedCharSet::AsString() const {
  std::u16string Result;
  for (char16_t Code = 0; Code < 256; ++Code)
    if (CharInSet(Code)) Result += Code;
  return Result;
}

// ---- Case tables ----

namespace {

// Letters of code page 1252 outside the blocks of the two case sets that still pair up: the S, OE
// and Z with caron or ligature, and Y with diaeresis.
constexpr struct {
  uint8_t Upper, Lower;
} ExtraCasePairs[] = {{138, 154}, {140, 156}, {142, 158}, {159, 255}};

constexpr char16_t LowerOf(char16_t C) {
  if (UpperCaseChars.CharInSet(C)) return static_cast<char16_t>(C + 32);
  for (const auto& P : ExtraCasePairs)
    if (C == P.Upper) return P.Lower;
  return C;
}

constexpr char16_t UpperOf(char16_t C) {
  // Code 255 is outside this set and falls through to the pairs, which give 159; the division
  // sign, 247, is in neither and stays itself.
  if (LowerCaseChars.CharInSet(C)) return static_cast<char16_t>(C - 32);
  for (const auto& P : ExtraCasePairs)
    if (C == P.Lower) return P.Upper;
  return C;
}

template <bool Upper>
constexpr std::array<char16_t, 65536> BuildCaseMap() {
  std::array<char16_t, 65536> Map{};
  for (uint32_t C = 0; C < 65536; ++C) {
    const char16_t Ch = static_cast<char16_t>(C);
    // The pairs and sets describe one-byte codes only, so from 256 on each entry is its own index.
    Map[C] = C < 256 ? (Upper ? UpperOf(Ch) : LowerOf(Ch)) : Ch;
  }
  return Map;
}

template <bool Upper>
constexpr std::array<char, 256> BuildAnsiCaseMap() {
  std::array<char, 256> Map{};
  for (uint32_t C = 0; C < 256; ++C) {
    const char16_t Ch = static_cast<char16_t>(C);
    Map[C] = static_cast<char>(static_cast<uint8_t>(Upper ? UpperOf(Ch) : LowerOf(Ch)));
  }
  return Map;
}

}  // namespace

// Computed by the compiler: the tables hold their values before any code runs.
constinit const std::array<char16_t, 65536> LowerCaseMap = BuildCaseMap<false>();
constinit const std::array<char16_t, 65536> UpperCaseMap = BuildCaseMap<true>();
constinit const std::array<char, 256> AnsiLowerCaseMap = BuildAnsiCaseMap<false>();
constinit const std::array<char, 256> AnsiUpperCaseMap = BuildAnsiCaseMap<true>();

}  // namespace kvr
