/*
 * Fixes the behaviour of TStringList and of the free helpers that compare, trim, split, join and
 * escape text. Most tests walk a table of inputs and expected results, often turning the result
 * back again to show that nothing was lost. The list tests go from text forms and name=value items
 * to sorting, change events, index errors and object ownership, and several run as one sequence on
 * a single list, where each step relies on the state the last one left. The last test covers
 * Assign between persistent objects and the errors it raises.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

using TItems = std::vector<std::u16string>;

TItems ItemsOf(const TStrings& L) {
  TItems Items;
  for (int32_t I = 0; I < L.Count(); ++I) Items.push_back(L.Strings(I));
  return Items;
}

// Items go in through Add, so the list's sorting and duplicate settings apply: a sorted list ends
// up in its own order, not in that of Items.
void Fill(TStrings& L, const TItems& Items) {
  L.Clear();
  for (const std::u16string& S : Items) L.Add(S);
}


// Written and read back: every text form of a table of item lists.
TEST(StringList, CommaTextTable) {
  // An item is quoted when it is empty or holds a blank, a tab, a comma or a quote, and inner
  // quotes are doubled, so "d" with its quotes becomes """d""". Quoting the empty item keeps a
  // list of one empty item apart from an empty list, which gives empty text.
  struct TCase {
    TItems Items;
    const char16_t* Text;
  } Cases[] = {
      {{u"a", u"b c", u"\"d\"", u""}, u"a,\"b c\",\"\"\"d\"\"\",\"\""},
      {{}, u""},
      {{u""}, u"\"\""},
      {{u"x,y", u"tab\there"}, u"\"x,y\",\"tab\there\""},
      {{u"\u00e9t\u00e9", u"plain"}, u"\u00e9t\u00e9,plain"},
      {{u" lead", u"trail "}, u"\" lead\",\"trail \""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    TStringList L;
    Fill(L, C.Items);
    EXPECT_EQ(L.CommaText(), C.Text);
    TStringList Back;
    Back.SetCommaText(C.Text);
    EXPECT_EQ(ItemsOf(Back), C.Items);
  }
}

TEST(StringList, ReadingDelimitedTextTable) {
  // Strict means that only the delimiter splits and blanks belong to the item: "x; y;;z" gives "
  // y" when strict and "y" when not. Two delimiters in a row hold an empty item in both modes, but
  // text of blanks alone gives no items when not strict.
  struct TCase {
    const char16_t* Text;
    char16_t Delimiter;
    bool Strict;
    TItems Items;
  } Cases[] = {
      {u"x; y;;z", u';', true, {u"x", u" y", u"", u"z"}},
      {u"x; y;;z", u';', false, {u"x", u"y", u"", u"z"}},
      {u"a b,c", u',', false, {u"a", u"b", u"c"}},  // a blank ends an item when not strict
      {u"a b,c", u',', true, {u"a b", u"c"}},
      {u"  a  ,  b  ", u',', false, {u"a", u"b"}},
      {u"a,", u',', false, {u"a", u""}},            // a trailing delimiter adds an empty item
      {u";", u';', true, {u"", u""}},
      {u"\"a;b\";\"c\"\"d\"", u';', true, {u"a;b", u"c\"d"}},
      {u"\"open", u',', false, {u"open"}},          // an unclosed quote runs to the end
      {u"", u',', true, {}},
      {u"   ", u',', false, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    TStringList L;
    L.SetDelimiter(C.Delimiter);
    L.SetStrictDelimiter(C.Strict);
    L.SetDelimitedText(C.Text);
    EXPECT_EQ(ItemsOf(L), C.Items);
    // What is written reads back to the same items.
    TStringList Back;
    // The text does not carry the settings, so the list that reads it needs the same ones.
    Back.SetDelimiter(C.Delimiter);
    Back.SetStrictDelimiter(C.Strict);
    Back.SetDelimitedText(L.DelimitedText());
    EXPECT_EQ(ItemsOf(Back), C.Items) << Utf16ToUtf8(L.DelimitedText());
  }
}

TEST(StringList, CommaTextIgnoresTheListsDelimiterSettings) {
  TStringList L;
  L.SetDelimiter(u';');
  L.SetQuoteChar(u'\'');
  L.SetStrictDelimiter(true);
  L.SetCommaText(u"a b;c,d");
  // CommaText reads with a comma, a double quote and no strictness, so the blank splits "a b;c"
  // and the semicolon is plain text.
  EXPECT_EQ(ItemsOf(L), (TItems{u"a", u"b;c", u"d"}));
  EXPECT_EQ(L.CommaText(), u"a,b;c,d");
  // The list's own settings are still in force: "b;c" now holds the delimiter and gets the single
  // quotes set above.
  EXPECT_EQ(L.DelimitedText(), u"a;'b;c';d");
}

TEST(StringList, TextTable) {
  // A line break ends an item and does not start another, so "a\r\nb\r\n" has two items and a lone
  // "\r\n" has one empty item. A lone \r, a lone \n and the pair each count as one break.
  struct TCase {
    const char16_t* Text;
    TItems Items;
  } Cases[] = {
      {u"a\r\nb\r\n", {u"a", u"b"}},
      {u"a\nb", {u"a", u"b"}},
      {u"a\rb\n\nc", {u"a", u"b", u"", u"c"}},
      {u"\r\n", {u""}},
      {u"", {}},
  };
  for (const TCase& C : Cases) {
    TStringList L;
    L.SetText(C.Text);
    EXPECT_EQ(ItemsOf(L), C.Items) << Utf16ToUtf8(C.Text);
  }
  TStringList L;
  Fill(L, {u"a", u"b"});
  // The break is written after the last item too, which is what lets a list ending in an empty
  // item read back whole.
  EXPECT_EQ(L.Text(), u"a\r\nb\r\n");
  L.SetLineBreak(u"\n");
  EXPECT_EQ(L.Text(), u"a\nb\n");
}

TEST(StringList, NamesAndValues) {
  TStringList L;
  // The first "=" divides name from value, so "Eq=a=b" has the name "Eq" and the value "a=b".
  Fill(L, {u"Host=db", u"Port=12x", u"Flag", u"Empty=", u"Eq=a=b"});
  EXPECT_EQ(L.Values(u"Port"), u"12x");
  EXPECT_EQ(L.Values(u"Eq"), u"a=b");
  EXPECT_EQ(L.Values(u"Flag"), u"");   // no separator: no name
  EXPECT_EQ(L.Names(2), u"");
  EXPECT_EQ(L.Names(4), u"Eq");
  // Values gives empty text for an empty value as well as for a name that is not there;
  // IndexOfName tells the two apart.
  EXPECT_EQ(L.ValueFromIndex(3), u"");
  struct TCase {
    const char16_t* Name;
    bool CaseSensitive;
    int32_t Index;
  } Cases[] = {{u"Port", false, 1}, {u"PORT", false, 1}, {u"port", true, -1}, {u"Port", true, 1}, {u"Flag", false, -1}};
  for (const TCase& C : Cases) {
    L.SetCaseSensitive(C.CaseSensitive);
    EXPECT_EQ(L.IndexOfName(C.Name), C.Index) << Utf16ToUtf8(C.Name) << " " << C.CaseSensitive;
  }
  L.SetCaseSensitive(false);
  // The name is found without regard to case, but the whole item is rewritten, so "Port=12x" takes
  // the caller's spelling and becomes "port=99".
  L.SetValues(u"port", u"99");
  EXPECT_EQ(L.Strings(1), u"port=99");
  L.SetValues(u"New", u"1");
  EXPECT_EQ(L.Strings(L.Count() - 1), u"New=1");
  // An empty value removes the item. The count goes from 6 back to 5, and "port=99" moves up to
  // index 0, where the last step changes its value.
  L.SetValues(u"Host", u"");
  EXPECT_EQ(L.IndexOfName(u"Host"), -1);
  EXPECT_EQ(L.Count(), 5);
  L.SetValueFromIndex(0, u"x");
  EXPECT_EQ(L.Strings(0), u"port=x");
}

TEST(StringList, CaseFoldingCoversMoreThanAscii) {
  TStringList L;
  // The second item is a Greek word in mixed case, and the search text below has the opposite case
  // in each letter.
  Fill(L, {u"\u00c9T\u00c9", u"\u0394\u03b5\u03bb\u03c4\u03b1"});
  EXPECT_EQ(L.IndexOf(u"\u00e9t\u00e9"), 0);
  EXPECT_EQ(L.IndexOf(u"\u03b4\u0395\u039b\u03a4\u0391"), 1);
  L.SetCaseSensitive(true);
  EXPECT_EQ(L.IndexOf(u"\u00e9t\u00e9"), -1);
}

TEST(CompareText, FoldsCaseBeyondAsciiAndOrdersByCodePoint) {
  // The last row rules out comparing UTF-16 units: U+1F600 is stored as D83D DE00, and D83D is
  // below FFFF although the code point is above it.
  struct TCase {
    const char16_t* A;
    const char16_t* B;
    int Sign;
  } Cases[] = {{u"SOFTWARE\\Quorra", u"software\\QUORRA", 0},
               {u"\u00c9t\u00e9", u"\u00e9T\u00c9", 0},
               {u"abc", u"abd", -1},
               {u"ab", u"abc", -1},
               {u"B", u"a", 1},
               {u"", u"", 0},
               {u"\U0001F600", u"\uFFFF", 1}};  // a code point above the BMP sorts after U+FFFF
  for (const TCase& C : Cases) {
    const int R = CompareText(C.A, C.B);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1. Swapping the arguments
    // must turn it round.
    EXPECT_EQ((R > 0) - (R < 0), C.Sign) << Utf16ToUtf8(C.A) << " / " << Utf16ToUtf8(C.B);
    const int Back = CompareText(C.B, C.A);
    EXPECT_EQ((Back > 0) - (Back < 0), -C.Sign);
  }
  EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
  EXPECT_EQ(Trim(u"  "), u"");
}

TEST(StringHelpers, SplitOnKeepsEveryEmptyPart) {
  // The number of parts is the number of separators plus one: empty text gives one empty part, and
  // "a\t\tb\t" with three tabs gives four.
  struct TCase {
    std::u16string Text;
    std::vector<std::u16string_view> Parts;
  } Cases[] = {{u"", {u""}},
               {u"a", {u"a"}},
               {u"a\tb", {u"a", u"b"}},
               {u"\t", {u"", u""}},
               {u"a\t\tb\t", {u"a", u"", u"b", u""}},
               {u"\tx", {u"", u"x"}}};
  for (const TCase& C : Cases) EXPECT_EQ(SplitOn(C.Text, u'\t'), C.Parts) << Utf16ToUtf8(C.Text);
}

TEST(StringHelpers, JoinWithCommasSeparatesOnlyAfterWrittenText) {
  // A comma is written only once the result holds some text. Leading empty parts vanish, but later
  // ones keep their place, so "x", "" and "y" give "x, , y".
  struct TCase {
    std::vector<std::u16string> Parts;
    std::u16string Joined;
  } Cases[] = {{{}, u""},
               {{u"a"}, u"a"},
               {{u"a", u"b c", u"d"}, u"a, b c, d"},
               {{u"", u"", u"x"}, u"x"},
               {{u"x", u"", u"y"}, u"x, , y"},
               {{u"x", u""}, u"x, "}};
  for (const TCase& C : Cases) EXPECT_EQ(JoinWithCommas(C.Parts), C.Joined) << Utf16ToUtf8(C.Joined);
}

TEST(StringHelpers, LineFieldsRoundTripAndRefuseStrayBackslashes) {
  // The backslash itself has to be escaped, or a text of backslash and "t" would read back as a
  // tab.
  struct TCase {
    std::u16string Text, Escaped;
  } Cases[] = {{u"", u""},
               {u"plain", u"plain"},
               {u"a\tb", u"a\\tb"},
               {u"two\nlines\r", u"two\\nlines\\r"},
               {u"back\\slash", u"back\\\\slash"},
               {u"\\t", u"\\\\t"}};
  for (const TCase& C : Cases) {
    const std::u16string Out = EscapeLineField(C.Text);
    EXPECT_EQ(Out, C.Escaped) << Utf16ToUtf8(C.Text);
    // With no raw tab or line break left, the field can stand in a tab-separated line.
    EXPECT_EQ(Out.find_first_of(u"\t\n\r"), std::u16string::npos);
    std::u16string Back;
    ASSERT_TRUE(UnescapeLineField(Out, Back));
    EXPECT_EQ(Back, C.Text);
  }
  std::u16string Out;
  // Refused are a backslash with nothing after it and one before a letter that is no known escape.
  for (const char16_t* Bad : {u"end\\", u"\\q", u"\\"}) EXPECT_FALSE(UnescapeLineField(Bad, Out)) << Utf16ToUtf8(Bad);
}

TEST(StringHelpers, HtmlEscapeLeavesNoMarkup) {
  // Escaping is not repeatable: "&amp;" comes out as "&amp;amp;", so a text must pass through once
  // only. The apostrophe is left as it is.
  struct TCase {
    std::u16string Text, Escaped;
  } Cases[] = {{u"plain", u"plain"},
               {u"", u""},
               {u"<b>x</b>", u"&lt;b&gt;x&lt;/b&gt;"},
               {u"A&B", u"A&amp;B"},
               {u"&amp;", u"&amp;amp;"},
               {u"say \"hi\"", u"say &quot;hi&quot;"},
               {u"a\u00A0b", u"a&nbsp;b"},
               {u"it's", u"it's"}};
  for (const TCase& C : Cases) {
    const std::u16string Out = HtmlEscape(C.Text);
    EXPECT_EQ(Out, C.Escaped) << Utf16ToUtf8(C.Text);
    // The ampersand is not in this set because the entities written in place of the other
    // characters begin with it.
    EXPECT_EQ(Out.find_first_of(u"<>\""), std::u16string::npos);
  }
}

TEST(StringHelpers, HtmlFormattingOnlyKeepsBareFormattingTagsAndEntities) {
  // A tag stays only if its name is a known formatting tag and it has no attributes; its letter
  // case is kept and pairs are not matched, as "<P>x</p>" shows. An entity needs both a body and
  // the closing semicolon, so "&nbsp" and "&;" have their ampersand escaped.
  struct TCase {
    std::u16string Text, Safe;
  } Cases[] = {{u"plain", u"plain"},
               {u"ID-1 from <b>&nbsp;Farmers&nbsp;</b> was<br/>", u"ID-1 from <b>&nbsp;Farmers&nbsp;</b> was<br/>"},
               {u"<H1>Title</H1><hr /><P>x</p>", u"<H1>Title</H1><hr /><P>x</p>"},
               {u"&#39;&#x27;&amp;", u"&#39;&#x27;&amp;"},
               // Links, pictures, attributes and unknown tags show as text.
               {u"<a href=\"FileName=/bin/sh\">x</a>", u"&lt;a href=&quot;FileName=/bin/sh&quot;&gt;x&lt;/a&gt;"},
               {u"<img src=x>", u"&lt;img src=x&gt;"},
               {u"<b onclick=x>", u"&lt;b onclick=x&gt;"},
               {u"<bold>", u"&lt;bold&gt;"},
               {u"<b", u"&lt;b"},
               {u"a < b & c > d", u"a &lt; b &amp; c &gt; d"},
               {u"&nbsp", u"&amp;nbsp"},
               {u"&;", u"&amp;;"}};
  for (const TCase& C : Cases) EXPECT_EQ(HtmlFormattingOnly(C.Text), C.Safe) << Utf16ToUtf8(C.Text);
}

TEST(StringHelpers, HtmlLineBreaksTurnEachKindOfBreakIntoOne) {
  // Only \r followed by \n is a pair. The other way round they are two breaks, and "\r\r\n" is a
  // lone \r and then a pair.
  struct TCase {
    std::u16string Text, Html;
  } Cases[] = {{u"one", u"one"},
               {u"", u""},
               {u"a\rb", u"a<br>b"},
               {u"a\nb", u"a<br>b"},
               {u"a\r\nb", u"a<br>b"},
               {u"a\n\rb", u"a<br><br>b"},
               {u"a\r\r\nb\r", u"a<br><br>b<br>"},
               {u"\r\n", u"<br>"}};
  for (const TCase& C : Cases) EXPECT_EQ(HtmlLineBreaks(C.Text), C.Html) << Utf16ToUtf8(C.Text);
}

TEST(StringList, SortedListsAndDuplicates) {
  // AddIndex is what Add returns for "b" when "B" is there. Ignoring gives the index of the
  // existing item, 1, and keeps its spelling; accepting puts the new text behind it at 2.
  struct TCase {
    TDuplicates Duplicates;
    TItems After;
    int32_t AddIndex;
  } Cases[] = {
      {dupIgnore, {u"a", u"B", u"c"}, 1},
      {dupAccept, {u"a", u"B", u"b", u"c"}, 2},  // an equal text goes after the ones there
  };
  for (const TCase& C : Cases) {
    TStringList L;
    L.SetSorted(true);
    L.SetDuplicates(C.Duplicates);
    Fill(L, {u"c", u"a", u"B"});
    EXPECT_EQ(L.Add(u"b"), C.AddIndex);
    EXPECT_EQ(ItemsOf(L), C.After);
  }
  TStringList L;
  L.SetSorted(true);
  L.SetDuplicates(dupError);
  Fill(L, {u"b", u"a"});
  try {
    L.Add(u"A");
    FAIL();
  } catch (const EStringListError& E) {
    EXPECT_STREQ(E.what(), "String list does not allow duplicates");
  }
  // The refused Add leaves the list as it was.
  EXPECT_EQ(L.Count(), 2);
  // Case sensitive, "A" is another text and sorts first by code unit.
  L.SetCaseSensitive(true);
  L.Add(u"A");
  EXPECT_EQ(ItemsOf(L), (TItems{u"A", u"a", u"b"}));
  EXPECT_EQ(L.IndexOf(u"b"), 2);
  int32_t Index;
  EXPECT_FALSE(L.Find(u"ab", Index));
  // On a miss Find gives the place where the text would go: "ab" sorts after "A" and "a" and
  // before "b", so 2.
  EXPECT_EQ(Index, 2);
  // A sorted list chooses the positions itself, so calls that would put an item at a given index
  // raise.
  EXPECT_THROW(L.Insert(0, u"z"), EStringListError);
  EXPECT_THROW(L.Move(0, 1), EStringListError);
  EXPECT_THROW(L.SetStrings(0, u"z"), EStringListError);
}

TEST(StringList, UpdateBracketsFireOnChangeOnce) {
  TStringList L;
  int Changes = 0, Changings = 0;
  L.OnChange = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &L);
    ++Changes;
  };
  L.OnChanging = [&](TObject*) { ++Changings; };
  // Brackets nest, and only the EndUpdate that matches the first BeginUpdate reports: ten adds
  // give one OnChanging and one OnChange.
  L.BeginUpdate();
  L.BeginUpdate();
  L.BeginUpdate();
  for (int I = 0; I < 10; ++I) L.Add(u"x");
  L.EndUpdate();
  L.EndUpdate();
  EXPECT_EQ(Changes, 0);
  L.EndUpdate();
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Changings, 1);
  // Outside brackets every change fires; a bracket with no change fires nothing; a stray EndUpdate
  // does not unbalance later brackets.
  L.Delete(0);
  EXPECT_EQ(Changes, 2);
  L.BeginUpdate();
  L.EndUpdate();
  L.EndUpdate();
  EXPECT_EQ(Changes, 2);
  L.BeginUpdate();
  L.SetText(u"a\nb");
  EXPECT_EQ(Changes, 2);
  L.EndUpdate();
  EXPECT_EQ(Changes, 3);
  L.SetCommaText(u"a,b,c");  // a whole-text setter is one change
  EXPECT_EQ(Changes, 4);
}

TEST(StringList, MoveAndIndexErrors) {
  TStringList L;
  Fill(L, {u"a", u"b", u"c", u"d"});
  // The target index counts after the item is taken out: without "a" the list is b, c, d, and
  // index 2 lies before "d".
  L.Move(0, 2);
  EXPECT_EQ(ItemsOf(L), (TItems{u"b", u"c", u"a", u"d"}));
  L.Move(3, 0);
  EXPECT_EQ(ItemsOf(L), (TItems{u"d", u"b", u"c", u"a"}));
  L.Exchange(0, 3);
  EXPECT_EQ(ItemsOf(L), (TItems{u"a", u"b", u"c", u"d"}));
  EXPECT_THROW(L.Strings(4), ERangeError);
  EXPECT_THROW(L.Delete(-1), ERangeError);
  EXPECT_THROW(L.Move(0, 4), ERangeError);
  // Insert takes indexes up to and including Count, so 4 appends to four items and 5 raises. Move
  // needs a place that exists, so there 4 already raises.
  EXPECT_THROW(L.Insert(5, u"x"), ERangeError);
  L.Insert(4, u"e");
  EXPECT_EQ(L.Strings(4), u"e");
}

// An object that counts its own destruction.
struct TTracked : TObject {
  int* Freed;
  explicit TTracked(int* F) : Freed(F) {}
  ~TTracked() override { ++*Freed; }
};

TEST(StringList, OwnedObjectsAreFreedOnce) {
  int Freed = 0;
  {
    TStringList L(true);
    L.Add(u"a", new TTracked(&Freed));
    L.Add(u"b", new TTracked(&Freed));
    L.Add(u"c", new TTracked(&Freed));
    auto* Kept = L.Objects(2);
    L.Move(2, 0);  // moving keeps the object
    EXPECT_EQ(L.Objects(0), Kept);
    EXPECT_EQ(Freed, 0);
    // After the move the order is c, a, b, so this frees the object of "a".
    L.Delete(1);
    EXPECT_EQ(Freed, 1);
    // An owning list frees the object it replaces, here the one of "c".
    L.SetObjects(0, new TTracked(&Freed));
    EXPECT_EQ(Freed, 2);
    // A copy into another owning list takes no objects: each object keeps one owner.
    TStringList Copy(true);
    Copy.Assign(&L);
    EXPECT_EQ(Copy.Objects(0), nullptr);
    // A list that does not own its objects copies the bare pointers, which are valid only while L
    // keeps the objects.
    TStringList View;
    View.Assign(&L);
    EXPECT_EQ(View.Objects(0), L.Objects(0));
  }
  // Three objects came with the items and one with SetObjects. Two were freed above; the list
  // frees the other two as it goes.
  EXPECT_EQ(Freed, 4);
  int NotOwned = 0;
  auto Object = std::make_unique<TTracked>(&NotOwned);
  {
    TStringList L;
    L.Add(u"a", Object.get());
    // Neither Clear nor the end of the list may free the object, because the unique_ptr still owns
    // it.
    L.Clear();
  }
  EXPECT_EQ(NotOwned, 0);
}

TEST(Persistent, AssignTable) {
  TStringList Source;
  Source.SetDelimiter(u';');
  Source.SetStrictDelimiter(true);
  Fill(Source, {u"x", u"y"});
  TStringList Dest;
  Fill(Dest, {u"old"});
  Dest.Assign(&Source);
  EXPECT_EQ(ItemsOf(Dest), (TItems{u"x", u"y"}));
  // Assign takes over the delimiter settings along with the items; a list with the default comma
  // would write "x,y".
  EXPECT_EQ(Dest.DelimitedText(), u"x;y");
  EXPECT_TRUE(Dest.Equals(Source));
  // Only ClassName is overridden, so Assign falls to the base class, which can do no more than
  // name both classes in its error.
  struct TPlain : TPersistent {
    std::u16string ClassName() const override { return u"TPlain"; }
  } Plain;
  struct TCase {
    TPersistent* Dest;
    const TPersistent* Source;
    const char* Message;
  } Cases[] = {
      {&Dest, &Plain, "Cannot assign a TPlain to a TStringList"},
      {&Plain, &Source, "Cannot assign a TStringList to a TPlain"},
      {&Dest, nullptr, "Cannot assign a nil to a TStringList"},
  };
  for (const TCase& C : Cases) {
    try {
      C.Dest->Assign(C.Source);
      ADD_FAILURE() << C.Message;
    } catch (const EConvertError& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  // Each refused Assign must leave the target as it was, the one with a null source included.
  EXPECT_EQ(ItemsOf(Dest), (TItems{u"x", u"y"}));
}

}  // namespace
}  // namespace kvr
