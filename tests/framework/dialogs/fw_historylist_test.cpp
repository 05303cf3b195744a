// The bounded history of texts: the bound, repeats, navigation and the HTML listing.
#include "framework/dialogs/fwhistorylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Copies the list from oldest to newest, so that a test can compare the whole content and its
// order in one step.
std::vector<std::u16string> Entries(const TfwHistoryList& List) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Strings(I));
  return Result;
}

TEST(HistoryListTest, BoundKeepsTheNewestAndRepeatsAreAddedOnce) {
  struct TCase {
    int32_t Bound;
    std::vector<std::u16string> Added;
    std::vector<std::u16string> Kept;
  };
  // A repeat is dropped only against the newest entry. In the second case the last "a" follows "b"
  // and is kept, although an "a" is already stored. In the first case "a" and "b" make room for
  // "d" and "e".
  const TCase Cases[] = {
      {3, {u"a", u"b", u"c", u"d", u"e"}, {u"c", u"d", u"e"}},
      {3, {u"a", u"a", u"b", u"b", u"a"}, {u"a", u"b", u"a"}},
      {40, {u"x", u"x", u"x"}, {u"x"}},
      // The comparison is exact.
      {5, {u"x", u"X", u"x "}, {u"x", u"X", u"x "}},
      {1, {u"a", u"b"}, {u"b"}},
  };
  for (const TCase& C : Cases) {
    TfwHistoryList List(C.Bound);
    for (const auto& S : C.Added) List.AddToHistory(S);
    EXPECT_EQ(Entries(List), C.Kept);
    // After adding, the index rests at the count, on the newest entry when counted from 1, and the
    // position is back at 0.
    EXPECT_EQ(List.HistoryIndex(), List.Count());
    EXPECT_EQ(List.IndexPosition(), 0);
    EXPECT_EQ(List.MostRecent(), C.Added.back());
  }
}

TEST(HistoryListTest, FortyOneMessagesKeepTheNewestForty) {
  TfwHistoryList List(40);
  // The letter comes round again after 26 messages, but the number of dots equals I, so no two
  // texts are alike and none is dropped as a repeat.
  for (int I = 1; I <= 41; ++I) List.AddToHistory(u"message " + std::u16string(1, char16_t(u'A' + I % 26)) + u"#" +
                                                  std::u16string(static_cast<size_t>(I), u'.'));
  ASSERT_EQ(List.Count(), 40);
  // Message 1 was pushed out, so the oldest is message 2: 'A' + 2 gives 'C', followed by two dots.
  EXPECT_EQ(List.Strings(0), u"message C#..");
  EXPECT_EQ(List.HistoryIndex(), 40);
}

TEST(HistoryListTest, ListingIsNewestFirstWithBreaks) {
  TfwHistoryList Empty(3);
  EXPECT_EQ(Empty.AsHTMLString(), u"<p> <b>Recent Messages (most recent first)</b> </p>");
  TfwHistoryList List(3);
  // Four texts against a bound of 3: "zero" is gone before the listing is made. The numbers count
  // from the oldest kept entry, so "three" is 3, and the carriage return becomes a break.
  for (const char16_t* S : {u"zero", u"one", u"two\rlines", u"three"}) List.AddToHistory(S);
  EXPECT_EQ(List.AsHTMLString(),
            u"<p> <b>Recent Messages (most recent first)</b> </p>"
            u"<hr><p><b>3. </b>three</p> "
            u"<hr><p><b>2. </b>two<br>lines</p> "
            u"<hr><p><b>1. </b>one</p> ");
}

TEST(HistoryListTest, NavigationStepsAndEnabling) {
  TfwHistoryList One(40);
  One.AddToHistory(u"only");
  EXPECT_FALSE(One.BackEnabled());
  EXPECT_EQ(One.BackStr(), u"only");
  // Going back from the sole entry still lowers the index from 1 to 0. The text shown equals the
  // newest one, so it is not appended again.
  EXPECT_EQ(One.HistoryIndex(), 0);
  EXPECT_EQ(Entries(One), std::vector<std::u16string>{u"only"});

  TfwHistoryList Empty(40);
  EXPECT_EQ(Empty.BackStr(), u"");
  EXPECT_EQ(Empty.ForwardStr(), u"");
  EXPECT_EQ(Empty.HistoryIndex(), 0);

  TfwHistoryList List(40);
  for (const char16_t* S : {u"a", u"b", u"c"}) List.AddToHistory(S);
  EXPECT_TRUE(List.BackEnabled());
  EXPECT_FALSE(List.ForwardEnabled());
  // Past the newest: the newest, the index at the count.
  EXPECT_EQ(List.ForwardStr(), u"c");
  EXPECT_EQ(List.HistoryIndex(), 3);
  // Back shows the entry before the one shown and appends it again.
  EXPECT_EQ(List.BackStr(), u"b");
  EXPECT_EQ(List.HistoryIndex(), 2);
  // The position counts the steps away from the newest at the start. It is not index minus count,
  // which would be 2 - 4 = -2 here, since going back has also made the list longer.
  EXPECT_EQ(List.IndexPosition(), -1);
  EXPECT_TRUE(List.ForwardEnabled());
  EXPECT_EQ(Entries(List), (std::vector<std::u16string>{u"a", u"b", u"c", u"b"}));
  EXPECT_EQ(List.BackStr(), u"a");
  EXPECT_EQ(List.HistoryIndex(), 1);
  EXPECT_EQ(List.IndexPosition(), -2);
  EXPECT_FALSE(List.BackEnabled());
  // Forward from index 1 moves to 2, the second entry "b", and appends that text as well.
  EXPECT_EQ(List.ForwardStr(), u"b");
  EXPECT_EQ(List.HistoryIndex(), 2);
  EXPECT_EQ(List.IndexPosition(), -1);
  EXPECT_EQ(Entries(List), (std::vector<std::u16string>{u"a", u"b", u"c", u"b", u"a", u"b"}));
}

TEST(HistoryListTest, NavigationAtTheBoundDropsTheOldestAndLowersTheIndex) {
  TfwHistoryList List(3);
  for (const char16_t* S : {u"a", u"b", u"c"}) List.AddToHistory(S);
  EXPECT_EQ(List.BackStr(), u"b");
  // "a" made room: the index moved down with the entries.
  EXPECT_EQ(Entries(List), (std::vector<std::u16string>{u"b", u"c", u"b"}));
  // Going back moves the index from 3 to 2 to show "b". Appending "b" to the full list removes
  // "a", so the "b" shown is now the first entry and the index follows it down to 1.
  EXPECT_EQ(List.HistoryIndex(), 1);
  EXPECT_EQ(List.IndexPosition(), -1);
}

}  // namespace
}  // namespace kvr
