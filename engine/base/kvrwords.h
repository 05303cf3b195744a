// Words of text indexes and CONTAINS searches: the sorted, duplicate-free word list of a collation,
// the built-in word extractor (letters only, at least 3 of them, no stop words) and the stop-word test.
// A word list is used by one thread at a time; the stop-word table is constant and read by any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"

namespace kvr {

// One word of a word list, with its wildcard flags kept in step with its value.
class TKVRWord : public TKVRBaseObject {
 public:
  TKVRWord() = default;
  explicit TKVRWord(std::u16string_view Value) { SetValue(Value); }
  TKVRWord(const TKVRWord&) = delete;
  TKVRWord& operator=(const TKVRWord&) = delete;

  const std::u16string& Value() const { return FValue; }
  // Afterwards ContainsWildCard() is true when Value holds '*' anywhere but at its end, and
  // ContainsEndingWildCard() when Value ends with '*' (a*b* has both). Changing the value of a word
  // inside a list may break the list's order; TKVRWordList::Sort restores it.
  void SetValue(std::u16string_view Value);
  bool ContainsWildCard() const { return FContainsWildCard; }
  bool ContainsEndingWildCard() const { return FContainsEndingWildCard; }

 private:
  std::u16string FValue;
  bool FContainsWildCard = false;
  bool FContainsEndingWildCard = false;
};

// Words in ascending order under CompareStrCollated of the list's collation, no two comparing equal,
// as long as they enter through Add or ConvertFromString. The list owns its words.
class TKVRWordList : public TKVRBaseObject {
 public:
  // An empty list comparing under CollationToUse (0: the engine's binary order).
  explicit TKVRWordList(int32_t CollationToUse);
  ~TKVRWordList() override;
  TKVRWordList(const TKVRWordList&) = delete;
  TKVRWordList& operator=(const TKVRWordList&) = delete;

  // A new empty list of this list's own kind comparing under CollationToUse. Difference builds its
  // result through it, so a derived list answers lists of its kind.
  virtual std::unique_ptr<TKVRWordList> Create(int32_t CollationToUse) const;

  int32_t Collation() const { return FCollation; }
  int32_t NumWords() const { return FNumWords; }
  // Word Index; the caller keeps 0 <= Index < NumWords().
  TKVRWord* Words(int32_t Index) const { return FWords[static_cast<size_t>(Index)].get(); }

  // Inserts Value at its sorted place unless a word compares equal to it.
  void Add(std::u16string_view Value);
  // Takes out and frees the word comparing equal to Value; nothing when there is none.
  void Remove(std::u16string_view Value);
  // True when a word compares equal to Value; with PartialLength above 0 only the first PartialLength
  // characters of both are compared (a prefix search).
  bool Search(std::u16string_view Value, int32_t PartialLength = 0) const;
  // A new list (made by Create) of this list's collation holding the words of this list that
  // CompareWordList does not contain (found by CompareWordList's own search).
  std::unique_ptr<TKVRWordList> Difference(const TKVRWordList& CompareWordList) const;
  // Puts the words in ascending order under the collation.
  void Sort();
  // The words in list order joined with Separator.
  std::u16string ConvertToString(std::u16string_view Separator) const;
  // Adds every piece of Value cut at each Separator (an empty piece between two separators is added as
  // an empty word; a trailing separator adds nothing).
  void ConvertFromString(std::u16string_view Value, std::u16string_view Separator);
  // True when any word has ContainsWildCard() / ContainsEndingWildCard().
  bool ContainsWildcardWords() const;
  bool ContainsEndingWildcardWords() const;

 private:
  // Binary search: true when found; Index is the word's place, or the insertion place when not found.
  bool Find(std::u16string_view Value, int32_t PartialLength, int32_t& Index) const;

  int32_t FCollation;
  int32_t FNumWords = 0;
  // Allocated slots, always a multiple of 64.
  int32_t FWordsCapacity = 0;
  std::vector<std::unique_ptr<TKVRWord>> FWords;
};

// The 144 stop words, upper case, in ascending order.
std::u16string_view StopWord(int32_t Index);
constexpr int32_t StopWordCount = 144;

// The next indexable word of Text from the 1-based Position, which is advanced past it; empty when the
// text is used up. Letters (of the engine's letter set) make words, word separators end them, and any
// other character (digits, codes of 256 and above) is skipped without ending the word. A word is
// returned when it has at least 3 letters and is no stop word. With SearchWords, '*' belongs to a word
// and a word holding it is returned as it stands.
std::u16string ExtractNextWord(int32_t Collation, std::u16string_view Text, int32_t& Position,
                               bool SearchWords);

// True when Word compares equal under the collation to one of the stop words; with a case-sensitive
// collation only upper-case words match.
bool IsStopWord(int32_t Collation, std::u16string_view Word);

}  // namespace kvr
