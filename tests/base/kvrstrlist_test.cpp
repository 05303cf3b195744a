/*
 * Checks TKVRStringsList, a growing list of UTF-16 texts: its capacity, lookups, name=value items,
 * comma text, change notifications, copying and binary stream form. Small helpers fill a list and
 * read it back as a vector, so that whole lists can be compared at once. Two subclasses override
 * the hooks Changed and GetGrowBy to observe or steer the list. The stream tests write first and
 * then set the position back before loading, because the stream reads and writes at one shared
 * position.
 */
#include "engine/base/kvrstrlist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

using Items = std::vector<std::u16string>;

// Goes through the indexed Strings up to Count. The form without an index gives the whole storage,
// unused slots included.
Items ItemsOf(const TKVRStringsList& List) {
  Items Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Strings(I));
  return Result;
}

void Fill(TKVRStringsList& List, const Items& Values) {
  for (const std::u16string& Value : Values) List.Add(Value);
}

std::vector<uint8_t> StreamBytes(const TKVRMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Counts the notifications of changes.
class TCountingList : public TKVRStringsList {
 public:
  int32_t Changes = 0;
  void Changed() override { ++Changes; }
};

// Makes the storage grow by 5 slots at a time, so six items need two blocks and give a capacity of
// 10.
class TSmallBlockList : public TKVRStringsList {
 public:
  int32_t GetGrowBy() const override { return 5; }
};

TEST(StringsList, AddDeleteRemoveAndCapacity) {
  TKVRStringsList List;
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(List.Capacity(), 0);
  List.Add(u"one");
  EXPECT_EQ(List.Capacity(), 16);
  // One item is already in the list, so these sixteen make 17, one more than the first block of 16
  // holds.
  for (int I = 0; I < 16; ++I) List.Add(u"x");
  EXPECT_EQ(List.Count(), 17);
  EXPECT_EQ(List.Capacity(), 32);
  // The storage is as long as the capacity and not the count. Slots past the count therefore exist
  // and have to be empty texts, as the checks after Clear and Delete require.
  EXPECT_EQ(static_cast<int32_t>(List.Strings().size()), List.Capacity());

  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(List.Capacity(), 32);  // the capacity is kept
  for (const std::u16string& Slot : List.Strings()) EXPECT_TRUE(Slot.empty());

  Fill(List, {u"a", u"b", u"c"});
  List.Delete(0);
  EXPECT_EQ(ItemsOf(List), (Items{u"b", u"c"}));
  EXPECT_TRUE(List.Strings()[2].empty());  // the freed last slot is emptied
  EXPECT_TRUE(List.Remove(u"C  "));
  EXPECT_FALSE(List.Remove(u"zz"));
  EXPECT_EQ(ItemsOf(List), (Items{u"b"}));

  TSmallBlockList Small;
  for (int I = 0; I < 6; ++I) Small.Add(u"s");
  EXPECT_EQ(Small.Capacity(), 10);
}

// The first match wins: XYZ with a trailing blank gives index 1, although the item at index 2 has
// the same capitals. Leading blanks do count, and a mere beginning such as ab is no match.
TEST(StringsList, LookupsIgnoreCaseAndTrailingBlanks) {
  TKVRStringsList List;
  Fill(List, {u"abc", u"xyz", u"XYZ"});
  struct Case {
    std::u16string Value;
    int32_t Index;
  };
  const Case Cases[] = {{u"XYZ ", 1}, {u"xyz", 1}, {u"ABC", 0}, {u" abc", -1}, {u"ab", -1}, {u"", -1}};
  for (const Case& C : Cases) EXPECT_EQ(List.IndexOf(C.Value), C.Index);
}

// An item is split at its first equals sign, so a=b=c has the name a and the value b=c. An item
// without the sign has an empty name and an empty value; its text is not taken as a name.
TEST(StringsList, NamesAndValues) {
  TKVRStringsList List;
  Fill(List, {u"KEY=0", u"a=b=c", u"noequals", u"=empty", u"Path=/x"});
  struct Case {
    int32_t Index;
    std::u16string Name, Value;
  };
  const Case Cases[] = {
      {0, u"KEY", u"0"}, {1, u"a", u"b=c"}, {2, u"", u""}, {3, u"", u"empty"}, {4, u"Path", u"/x"}};
  for (const Case& C : Cases) {
    EXPECT_EQ(List.Names(C.Index), C.Name);
    EXPECT_EQ(List.ValueFromIndex(C.Index), C.Value);
  }
  EXPECT_EQ(List.Values(u"key"), u"0");
  EXPECT_EQ(List.Values(u"path  "), u"/x");
  EXPECT_EQ(List.Values(u"missing"), u"");

  List.SetValue(u"Key", u"1");
  EXPECT_EQ(List.Strings(0), u"KEY=1");  // the name keeps its own spelling
  List.SetValues(u"A", u"z");
  EXPECT_EQ(List.Strings(1), u"a=z");
  const Items Before = ItemsOf(List);
  List.SetValue(u"Missing", u"1");
  EXPECT_EQ(ItemsOf(List), Before);  // nothing is added
}

TEST(StringsList, CommaTextAndText) {
  TKVRStringsList List;
  EXPECT_EQ(List.CommaText(), u"");
  EXPECT_EQ(List.Text(), u"");
  Fill(List, {u"p", u"q r"});
  // CommaText puts quotes even around p, which does not need them, while Text puts a line break
  // between items and none after the last.
  EXPECT_EQ(List.CommaText(), u"\"p\",\"q r\"");
  EXPECT_EQ(List.Text(), u"p\r\nq r");
  List.SetCommaText(List.CommaText());
  EXPECT_EQ(ItemsOf(List), (Items{u"p", u"q r"}));
}

// Quotes inside an item are doubled, so an item of one quote is written as four quote characters.
// Writing an empty item as a pair of quotes is what keeps a list with one empty item apart from an
// empty list, whose comma text is empty.
TEST(StringsList, CommaTextRoundTripKeepsEveryCharacter) {
  const std::vector<Items> Cases = {
      {u"\""},
      {u"\"\""},
      {u"a\"\"\"\"b", u"\"quoted\""},
      {u",", u" ", u"", u"x,y"},
      {u"", u""},
      {u""},
      {u" lead", u"trail ", u"\r\n", u"=", u"\t"},
      {u"He said \"x\", then left", u"\"\",\"\""},
      {u"last empty", u""},
  };
  for (const Items& Values : Cases) {
    TKVRStringsList Source;
    Fill(Source, Values);
    TKVRStringsList Copy;
    Copy.SetCommaText(Source.CommaText());
    EXPECT_EQ(ItemsOf(Copy), Values) << "comma text: " << Utf16ToUtf8(Source.CommaText());
  }
}

// A comma ends an item, and one at the very end does not start another: ,x, gives an empty item
// and x. Blanks outside quotes belong to the item. Text straight after a closing quote becomes an
// item of its own, so "a"b,c gives three items, and a missing closing quote is tolerated.
TEST(StringsList, CommaTextReading) {
  struct Case {
    std::u16string Text;
    Items Expected;
  };
  const Case Cases[] = {
      {u",x,", {u"", u"x"}},
      {u"", {}},
      {u"a,b", {u"a", u"b"}},
      {u" a , b ", {u" a ", u" b "}},
      {u"\"a\"b,c", {u"a", u"b", u"c"}},
      {u"a\"\"b", {u"a\"b"}},  // unquoted items reduce quote pairs
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"\"unterminated", {u"unterminated"}},
      {u"\"a\",\"\"", {u"a", u""}},
      {u"\"a\",", {u"a"}},
      {u"\"a,b\",c", {u"a,b", u"c"}},
      {u",,", {u"", u""}},
  };
  for (const Case& C : Cases) {
    TKVRStringsList List;
    // The old item shows that reading replaces the content, for empty text as well.
    Fill(List, {u"old"});
    List.SetCommaText(C.Text);
    EXPECT_EQ(ItemsOf(List), C.Expected) << Utf16ToUtf8(C.Text);
  }
}

// A blank, comma, quote or tab makes quotes necessary. Unlike in CommaText, an empty item stays
// bare here.
TEST(StringsList, QuoteItemQuotesOnlyWhenNeeded) {
  struct Case {
    std::u16string Item, Expected;
  };
  const Case Cases[] = {
      {u"abc", u"abc"},
      {u"a b", u"\"a b\""},
      {u"a,b", u"\"a,b\""},
      {u"a\"b", u"\"a\"\"b\""},
      {u"", u""},
      {u"\t", u"\"\t\""},
      {u"\u00E9t\u00E9", u"\u00E9t\u00E9"},
  };
  TKVRStringsList List;
  for (const Case& C : Cases) EXPECT_EQ(List.QuoteItem(C.Item), C.Expected);
}

TEST(StringsList, ChangedIsCalledByTheListedOperations) {
  // All steps run in order on this one list, so a row depends on those before it: Delete can use
  // index 1 for b only because Add left one item at index 0. Moving rows changes their results.
  // SetCommaText reports each item it adds but not the dropping of the old ones, and Load reports
  // nothing.
  TCountingList List;
  struct Step {
    const char* Name;
    void (*Run)(TCountingList&);
    int32_t Notifications;
  };
  const Step Steps[] = {
      {"Add", [](TCountingList& L) { L.Add(u"a=1"); }, 1},
      {"Delete",
       [](TCountingList& L) {
         L.Add(u"b");
         L.Delete(1);
       },
       2},
      {"Remove",
       [](TCountingList& L) {
         L.Add(u"c");
         L.Remove(u"c");
       },
       2},
      {"Remove absent", [](TCountingList& L) { L.Remove(u"zz"); }, 0},
      {"SetValue", [](TCountingList& L) { L.SetValue(u"a", u"2"); }, 0},
      {"SetCommaText", [](TCountingList& L) { L.SetCommaText(u"x,y"); }, 2},
      {"Clear", [](TCountingList& L) { L.Clear(); }, 1},
      {"Load",
       [](TCountingList& L) {
         // The stream is built by hand as an item count followed by the text, then set back to its
         // start so that Load reads what was written.
         TKVRMemoryStream Stream(csUnicode);
         Stream.WriteInteger(1);
         Stream.WriteString(u"z");
         Stream.SetPosition(0);
         L.Load(Stream);
       },
       0},
  };
  for (const Step& S : Steps) {
    const int32_t Before = List.Changes;
    S.Run(List);
    EXPECT_EQ(List.Changes - Before, S.Notifications) << S.Name;
  }

  TKVRStringsList Source;
  Fill(Source, {u"p", u"q"});
  // Assign clears the list through Clear, adds each item through Add and then reports itself: one
  // notification for the clearing, one for each item and one for the assignment.
  int32_t Before = List.Changes;
  List.Assign(Source);
  EXPECT_EQ(List.Changes - Before, 4);
  Before = List.Changes;
  // The vector form reports in the same way: 1 for the clearing, 3 for the items and 1 for the
  // assignment.
  List.Assign(std::vector<std::u16string>{u"x", u"y", u"z"});
  EXPECT_EQ(List.Changes - Before, 5);
  Before = List.Changes;
  List.Assign(List);  // nothing to copy: only the assignment is reported
  EXPECT_EQ(List.Changes - Before, 1);
  EXPECT_EQ(ItemsOf(List), (Items{u"x", u"y", u"z"}));
}

TEST(StringsList, AssignCopiesItemsAndCapacity) {
  TKVRStringsList Source;
  for (int I = 0; I < 20; ++I) Source.Add(u"item" + std::u16string(1, static_cast<char16_t>(u'a' + I)));
  TKVRStringsList Copy;
  Fill(Copy, {u"old"});
  Copy.Assign(Source);
  EXPECT_EQ(ItemsOf(Copy), ItemsOf(Source));
  EXPECT_EQ(Copy.Capacity(), Source.Capacity());

  Copy.Assign(Copy);  // assigning a list to itself keeps its items
  EXPECT_EQ(ItemsOf(Copy), ItemsOf(Source));

  std::vector<std::u16string> Plain;
  Plain.reserve(40);
  Plain = {u"x", u"y", u"z"};
  // This second call guarantees room for 40 texts whatever the assignment above did to the
  // storage.
  Plain.reserve(40);
  Copy.Assign(Plain);
  EXPECT_EQ(ItemsOf(Copy), Plain);
  // Reserved room is carried over along with the items, and AssignTo passes it on again. The
  // checks say at least because a vector may reserve more than it was asked for.
  EXPECT_GE(Copy.Capacity(), 40);

  std::vector<std::u16string> Out = {u"stale"};
  Copy.AssignTo(Out);
  EXPECT_EQ(Out, Plain);
  EXPECT_GE(Out.capacity(), static_cast<size_t>(Copy.Capacity()));
}

// The form is a four-byte item count with the lowest byte first, then for each item a four-byte
// length and its characters, without a terminator. The length counts characters and not bytes: AB
// has length 2 in both character sets, though it takes four bytes in Unicode and two in Ansi.
TEST(StringsList, StreamFormByteForByte) {
  TKVRStringsList List;
  Fill(List, {u"AB", u""});
  TKVRMemoryStream Unicode(csUnicode);
  List.Save(Unicode);
  EXPECT_EQ(StreamBytes(Unicode), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41,
                                                        0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}));
  TKVRMemoryStream Ansi(csAnsi);
  List.Save(Ansi);
  EXPECT_EQ(StreamBytes(Ansi), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41,
                                                     0x42, 0x00, 0x00, 0x00, 0x00}));
}

TEST(StringsList, StreamRoundTrip) {
  const Items Values = {u"first", u"", u"with \"quotes\", commas", u"\u00E9t\u00E9", u"last"};
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TKVRStringsList Source;
    Fill(Source, Values);
    TKVRMemoryStream Stream(CharacterSet);
    Stream.WriteInteger(77);  // the list need not start the stream
    Source.Save(Stream);
    Stream.WriteInteger(99);
    // Skips the four bytes of the integer 77, so that loading begins at the item count.
    Stream.SetPosition(4);

    TKVRStringsList Copy;
    Fill(Copy, {u"old", u"items"});
    Copy.Load(Stream);
    EXPECT_EQ(ItemsOf(Copy), Values) << "character set " << CharacterSet;
    EXPECT_EQ(Copy.Count(), 5);
    EXPECT_EQ(Copy.Capacity(), 16);
    EXPECT_EQ(Stream.ReadInteger(), 99);  // the whole list form was consumed
  }

  TKVRMemoryStream Empty(csUnicode);
  TKVRStringsList List;
  Fill(List, {u"x"});
  List.Load(Empty);  // a stream without data reads as an empty list
  EXPECT_EQ(List.Count(), 0);
}

// Counts from the stream must be measured against the data that is left. The counts {3, 0} promise
// three items but leave four bytes, where three lengths alone need twelve; {1, 1000} promises a
// thousand characters and two follow. Taken at its word, 0x7FFFFFFF would ask for more than two
// billion items.
TEST(StringsList, LoadRejectsCountsBeyondTheData) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Integers;  // written in order; strings are added below where needed
    std::u16string TrailingText;
  };
  const Case Cases[] = {
      {"huge item count", {0x7FFFFFFF}, u""},   {"negative item count", {-1}, u""},
      {"more items than bytes", {3, 0}, u""},   {"string longer than the data", {1, 1000}, u"ab"},
      {"negative string length", {1, -5}, u""},
  };
  for (const Case& C : Cases) {
    TKVRMemoryStream Stream(csUnicode);
    for (int32_t Value : C.Integers) Stream.WriteInteger(Value);
    for (char16_t Ch : C.TrailingText) Stream.WriteChar(Ch);
    Stream.SetPosition(0);
    TKVRStringsList List;
    Fill(List, {u"old"});
    // The error is caught by hand because its code has to be checked as well as its type.
    try {
      List.Load(Stream);
      ADD_FAILURE() << C.Name << ": no error raised";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT) << C.Name;
    }
    // A failed load leaves the list empty, with neither the old item nor part of the new ones.
    EXPECT_EQ(List.Count(), 0) << C.Name;
  }
}

}  // namespace
}  // namespace kvr
