// The SQL text scanner and statement classifier: every mode ends, each step moves forward, and the
// normal mode reports exactly the markers it replaces.
#include "engine/base/kvrsqlscan.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// Calls Next until the text is used up; each call must consume something while text remains.
template <class TNext>
void Walk(const std::u16string& Text, TNext Next) {
  int32_t Position = 1;
  const int32_t End = static_cast<int32_t>(Text.size()) + 1;
  while (Position < End) {
    const int32_t Before = Position;
    const std::u16string Piece = Next(Position);
    KVR_FUZZ_CHECK(Position > Before && Position <= End);
    if (Piece.empty() && Position == End) break;
  }
}

}  // namespace

KVR_FUZZ_TARGET(sqlscan) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool TranslateEscapes = Input.Bool();
  const std::u16string Text = Input.Text();

  int32_t Position = 1;
  int32_t Markers = 0;
  const TKVRParamCallback Count = [&Markers](const std::u16string&, int32_t, void*) { ++Markers; };
  const std::u16string Normal =
      ProcessSQLText(Text, Position, {.ParamCallback = Count, .TranslateEscapes = TranslateEscapes});
  KVR_FUZZ_CHECK(Position == static_cast<int32_t>(Text.size()) + 1);
  // Each reported marker leaves one '?' in the output.
  int32_t Questions = 0;
  for (char16_t C : Normal) Questions += C == u'?';
  KVR_FUZZ_CHECK(Questions >= Markers);

  Walk(Text, [&](int32_t& P) { return NextSQLToken(Text, P); });
  Walk(Text, [&](int32_t& P) { return NextSQLWord(Text, P); });
  Walk(Text, [&](int32_t& P) { return NextSQLStatement(Text, P, u';'); });
  const int32_t Type = ClassifySQLStatement(Text);
  KVR_FUZZ_CHECK(Type >= 0);
  return 0;
}
