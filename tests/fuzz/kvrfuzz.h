// Fuzz targets: one entry function per loader of a stored or wire form and per reader of outside
// text. The clang build with KVR_FUZZ makes each target a libFuzzer program; the normal test build
// links every target into one replay driver that runs the saved corpus through the same function.
// A target raises nothing the input may cause on purpose: it catches the errors its unit documents
// and stops the process through KVR_FUZZ_CHECK when a property (a round trip) does not hold.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::fuzz {

using TFuzzEntry = int (*)(const uint8_t* Data, size_t Size);

// Records a target for the replay driver; answers true so it can initialise a static.
bool RegisterTarget(const char* Name, TFuzzEntry Entry);
// Prints the failed condition and aborts, so that libFuzzer and the replay driver both report it.
[[noreturn]] void Fail(const char* File, int Line, const char* Condition);

// Reads an input from the front: small control values first, then the rest as data.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  // The next byte, 0 when the input is used up.
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value from 0 to Count - 1 taken from the next byte.
  uint32_t Pick(uint32_t Count) { return Count == 0 ? 0 : Byte() % Count; }
  // The next 4 bytes, little-endian.
  int32_t Int32();
  // A text taken from the next bytes up to the next Separator byte (or the end); see Text().
  std::u16string TextUntil(uint8_t Separator);
  // Everything that is left.
  std::vector<uint8_t> Rest();
  // What is left as text: UTF-16LE when it starts with FF FE, else UTF-8 (invalid bytes become
  // U+FFFD), so that seeds can be written as plain text files.
  std::u16string Text();

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Bytes as text, the same rule as TFuzzInput::Text.
std::u16string BytesToText(const uint8_t* Data, size_t Size);

// A number read back is the one written: the same bits, any two NaNs, or either zero.
inline bool SameDouble(double A, double B) {
  if (std::isnan(A) || std::isnan(B)) return std::isnan(A) && std::isnan(B);
  return std::memcmp(&A, &B, sizeof A) == 0 || (A == 0 && B == 0);
}

}  // namespace kvr::fuzz

#define KVR_FUZZ_CHECK(Condition) \
  ((Condition) ? static_cast<void>(0) : ::kvr::fuzz::Fail(__FILE__, __LINE__, #Condition))

// Defines the entry function of the target Name; its body follows the macro, with the parameters
// Data and Size, and returns 0.
#ifdef KVR_FUZZ_LIBFUZZER
#define KVR_FUZZ_TARGET(Name)                                               \
  static int KvrFuzz_##Name(const uint8_t* Data, size_t Size);              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { \
    return KvrFuzz_##Name(Data, Size);                                      \
  }                                                                         \
  static int KvrFuzz_##Name(const uint8_t* Data, size_t Size)
#else
#define KVR_FUZZ_TARGET(Name)                                   \
  static int KvrFuzz_##Name(const uint8_t* Data, size_t Size);  \
  [[maybe_unused]] static const bool KvrFuzzRegistered_##Name = \
      ::kvr::fuzz::RegisterTarget(#Name, &KvrFuzz_##Name);      \
  static int KvrFuzz_##Name(const uint8_t* Data, size_t Size)
#endif
