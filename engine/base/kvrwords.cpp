/*
 * Keeps a list of words ordered by a collation, and cuts text into words while leaving out short
 * and common ones. Adding, removing and searching share one binary search, so the list must stay
 * in the order of its own collation. The text scanner works apart from the list: a caller repeats
 * it with the same position variable until it returns an empty string, and each candidate is
 * checked against a fixed table of stop words. List and table are compared through one function,
 * which keeps sorting and searching in agreement.
 */
#include "engine/base/kvrwords.h"

#include <algorithm>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrcollate.h"
#include "engine/base/kvrstredit.h"

namespace kvr {

namespace {

constexpr int32_t WordsGrowBy = 64;

// Must stay in ascending order, because IsStopWord searches it by halves. StopWordCount has to
// match the number of entries: surplus slots would be empty strings at the end and break that
// order. Words shorter than MinWordLength need no entry, as ExtractNextWord drops them by length.
constexpr std::u16string_view StopWords[StopWordCount] = {
    u"ABOUT",    u"ABOVE",   u"AFAIK",    u"ALL",        u"ALONG",   u"ALSO",      u"ALTHOUGH",    u"AND",
    u"ARE",      u"ARENT",   u"BECAUSE",  u"BEEN",       u"BTW",     u"BUT",       u"CAN",         u"CANNOT",
    u"CANT",     u"COULD",   u"COULDNT",  u"DID",        u"DIDNT",   u"DOES",      u"DOESNT",      u"DUH",
    u"EITHER",   u"ETC",     u"EVEN",     u"EVER",       u"FOR",     u"FROM",      u"FURTHERMORE", u"FYI",
    u"GET",      u"GETS",    u"GOT",      u"GOTTEN",     u"HAD",     u"HADNT",     u"HARDLY",      u"HAS",
    u"HASNT",    u"HAVING",  u"HENCE",    u"HER",        u"HERE",    u"HEREBY",    u"HEREIN",      u"HEREOF",
    u"HEREON",   u"HERETO",  u"HEREWITH", u"HERS",       u"HIM",     u"HIS",       u"HOW",         u"HOWEVER",
    u"IMHO",     u"IMO",     u"INTO",     u"ISNT",       u"ITS",     u"LOL",       u"MINE",        u"NOR",
    u"NOT",      u"ONTO",    u"OTHER",    u"OTOH",       u"OUR",     u"OURS",      u"OUT",         u"OVER",
    u"REALLY",   u"ROTFL",   u"SAID",     u"SAME",       u"SHE",     u"SHOULD",    u"SHOULDNT",    u"SINCE",
    u"SOMEWHAT", u"SUCH",    u"THAN",     u"THAT",       u"THATLL",  u"THATS",     u"THE",         u"THEIR",
    u"THEIRS",   u"THEM",    u"THEN",     u"THERE",      u"THEREBY", u"THEREFORE", u"THEREFROM",   u"THEREIN",
    u"THEREOF",  u"THEREON", u"THERETO",  u"THEREWITH",  u"THESE",   u"THEY",      u"THEYLL",      u"THEYRE",
    u"THIS",     u"THOSE",   u"THROUGH",  u"THROUGHOUT", u"THUS",    u"TIA",       u"TOO",         u"UNDER",
    u"UNTIL",    u"UNTO",    u"UPON",     u"VERY",       u"WAS",     u"WASNT",     u"WERE",        u"WERENT",
    u"WHAT",     u"WHEN",    u"WHERE",    u"WHEREBY",    u"WHEREIN", u"WHETHER",   u"WHICH",       u"WHILE",
    u"WHO",      u"WHOM",    u"WHOS",     u"WHOSE",      u"WHY",     u"WITH",      u"WITHIN",      u"WITHOUT",
    u"WONT",     u"WOULD",   u"WOULDNT",  u"YOU",        u"YOULL",   u"YOUR",      u"YOURE",       u"YOURS"};

constexpr int32_t MinWordLength = 3;

inline int32_t Compare(int32_t Collation, std::u16string_view A, std::u16string_view B, int32_t MaxLength) {
  return CompareStrCollated(Collation, A, B, MaxLength, false);
}

}  // namespace

// ---- TKVRWord ----

void TKVRWord::SetValue(std::u16string_view Value) {
  FValue.assign(Value);
  const size_t Star = FValue.find(u'*');
  FContainsEndingWildCard = !FValue.empty() && FValue.back() == u'*';
  // True only when something follows the first star: AB* gives false, A*B gives true, and A*B*
  // sets both flags.
  FContainsWildCard = Star != std::u16string::npos && Star + 1 < FValue.size();
}

// ---- TKVRWordList ----

TKVRWordList::TKVRWordList(int32_t CollationToUse) : FCollation(CollationToUse) {}

TKVRWordList::~TKVRWordList() = default;

std::unique_ptr<TKVRWordList> TKVRWordList::Create(int32_t CollationToUse) const {
  return std::make_unique<TKVRWordList>(CollationToUse);
}

// On a hit Index is the matching word; otherwise it is the place where Value belongs (0 in an
// empty list), which Add uses for inserting. With a PartialLength above 0 several words may match,
// and Index is whichever one the halving meets first.
bool TKVRWordList::Find(std::u16string_view Value, int32_t PartialLength, int32_t& Index) const {
  int32_t Low = 0, High = FNumWords - 1;
  while (Low <= High) {
    const int32_t Middle = Low + (High - Low) / 2;
    const int32_t Order =
        Compare(FCollation, FWords[static_cast<size_t>(Middle)]->Value(), Value, PartialLength);
    if (Order < 0) {
      Low = Middle + 1;
    } else if (Order > 0) {
      High = Middle - 1;
    } else {
      Index = Middle;
      return true;
    }
  }
  Index = Low;
  return false;
}

void TKVRWordList::Add(std::u16string_view Value) {
  int32_t Index;
  // A word that compares equal under the collation counts as present, so the first spelling added
  // is kept.
  if (Find(Value, 0, Index)) return;
  if (FNumWords + 1 > FWordsCapacity) {
    // Room grows in steps of 64: the first word reserves 64 places, the 65th raises that to 128.
    FWordsCapacity = static_cast<int32_t>(RoundUpToMultiple(FNumWords + 1, WordsGrowBy));
    FWords.reserve(static_cast<size_t>(FWordsCapacity));
  }
  FWords.insert(FWords.begin() + Index, std::make_unique<TKVRWord>(Value));
  ++FNumWords;
}

void TKVRWordList::Remove(std::u16string_view Value) {
  int32_t Index;
  if (!Find(Value, 0, Index)) return;
  FWords.erase(FWords.begin() + Index);
  --FNumWords;
}

bool TKVRWordList::Search(std::u16string_view Value, int32_t PartialLength) const {
  int32_t Index;
  return Find(Value, PartialLength > 0 ? PartialLength : 0, Index);
}

// Membership is decided by the other list's collation, while the result is ordered by this one's.
std::unique_ptr<TKVRWordList> TKVRWordList::Difference(const TKVRWordList& CompareWordList) const {
  std::unique_ptr<TKVRWordList> Result = Create(FCollation);
  for (const auto& Word : FWords) {
    if (!CompareWordList.Search(Word->Value())) Result->Add(Word->Value());
  }
  return Result;
}

// Puts the words back into the order that Find depends on.
void TKVRWordList::Sort() {
  std::sort(FWords.begin(), FWords.end(),
            [this](const std::unique_ptr<TKVRWord>& A, const std::unique_ptr<TKVRWord>& B) {
              return Compare(FCollation, A->Value(), B->Value(), 0) < 0;
            });
}

std::u16string TKVRWordList::ConvertToString(std::u16string_view Separator) const {
  std::u16string Result;
  for (int32_t I = 0; I < FNumWords; ++I) {
    if (I > 0) Result.append(Separator);
    Result.append(FWords[static_cast<size_t>(I)]->Value());
  }
  return Result;
}

// Adds to the words already held instead of replacing them. Since each token goes through Add,
// duplicates collapse and the order of the text is lost.
void TKVRWordList::ConvertFromString(std::u16string_view Value, std::u16string_view Separator) {
  std::u16string Rest(Value);
  while (!Rest.empty()) Add(ExtractToken(Rest, Separator));
}

bool TKVRWordList::ContainsWildcardWords() const {
  return std::any_of(FWords.begin(), FWords.end(), [](const auto& W) { return W->ContainsWildCard(); });
}

bool TKVRWordList::ContainsEndingWildcardWords() const {
  return std::any_of(FWords.begin(), FWords.end(), [](const auto& W) { return W->ContainsEndingWildCard(); });
}

// ---- Stop words and extraction ----

std::u16string_view StopWord(int32_t Index) {
  return StopWords[Index];
}

bool IsStopWord(int32_t Collation, std::u16string_view Word) {
  int32_t Low = 0, High = StopWordCount - 1;
  while (Low <= High) {
    const int32_t Middle = Low + (High - Low) / 2;
    const int32_t Order = Compare(Collation, StopWords[Middle], Word, 0);
    if (Order < 0) {
      Low = Middle + 1;
    } else if (Order > 0) {
      High = Middle - 1;
    } else {
      return true;
    }
  }
  return false;
}

// Position is 1-based and moves past the separator that ended the word, so the next call continues
// there. An empty result means the text is used up.
std::u16string ExtractNextWord(int32_t Collation, std::u16string_view Text, int32_t& Position,
                               bool SearchWords) {
  std::u16string Word;
  bool WildCard = false;
  const int64_t Length = static_cast<int64_t>(Text.size());
  if (Position < 1) Position = 1;
  while (Position <= Length) {
    const char16_t C = Text[static_cast<size_t>(Position - 1)];
    ++Position;
    bool WordEnds = false;
    if (SearchWords && C == u'*') {
      Word.push_back(C);
      WildCard = true;
    } else if (WordSeparatorChars.CharInSet(C)) {
      // A character in neither set is skipped without ending the word, so the letters on both
      // sides of it join.
      WordEnds = true;
    } else if (LetterChars.CharInSet(C)) {
      Word.push_back(C);
    }
    // The end of the text closes the last word, which has no separator after it.
    if (Position > Length) WordEnds = true;
    if (!WordEnds) continue;
    // A search word with a star is returned whatever its length, without the stop word test.
    if (SearchWords && WildCard) return Word;
    if (static_cast<int32_t>(Word.size()) >= MinWordLength && !IsStopWord(Collation, Word)) return Word;
    Word.clear();
  }
  return std::u16string();
}

}  // namespace kvr
