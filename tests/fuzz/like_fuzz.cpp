// LIKE patterns, star masks and prefix patterns over any text and pattern. A pattern without special
// characters matches exactly its own text; a lone multi-character wildcard matches every text.
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrtextfmt.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// Binary, a locale, and a locale ignoring case, accents, kana and width.
constexpr int32_t Collations[] = {0, 1033, 1033 | (1 << 20) | (1 << 21) | (1 << 22) | (1 << 23), 1041};

bool HasAny(std::u16string_view Text, std::u16string_view Chars) {
  return Text.find_first_of(Chars) != std::u16string_view::npos;
}

}  // namespace

KVR_FUZZ_TARGET(like) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t Collation = Collations[Input.Pick(std::size(Collations))];
  const char16_t Escape = Input.Bool() ? u'\\' : 0;
  const bool CaseSensitive = Input.Bool();
  const std::u16string Text = Input.TextUntil(0);
  const std::u16string Pattern = Input.Text();

  const bool Like = MatchesWildcard(Collation, Text, Pattern, Escape, u'_', u'%');
  const bool Mask = MatchesMask(Text, Pattern, Escape, CaseSensitive);
  if (Pattern.empty()) KVR_FUZZ_CHECK(!Like && !Mask);
  if (!Text.empty()) {
    KVR_FUZZ_CHECK(MatchesWildcard(Collation, Text, u"%", Escape, u'_', u'%'));
    KVR_FUZZ_CHECK(MatchesMask(Text, u"*", Escape, CaseSensitive));
    if (!HasAny(Text, u"%_\\")) KVR_FUZZ_CHECK(MatchesWildcard(0, Text, Text, Escape, u'_', u'%'));
    if (!HasAny(Text, u"*\\")) KVR_FUZZ_CHECK(MatchesMask(Text, Text, Escape, true));
  }

  std::u16string Prefix = Pattern;
  if (IsPrefixPattern(Prefix, u'%', Escape)) {
    const int32_t Length = StripTrailingWildcards(Prefix, u'%', Escape);
    KVR_FUZZ_CHECK(Length == static_cast<int32_t>(Prefix.size()));
    KVR_FUZZ_CHECK(Length < static_cast<int32_t>(Pattern.size()));
  }
  return 0;
}
