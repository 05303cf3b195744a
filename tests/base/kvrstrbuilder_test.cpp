/*
 * Exercises TKVRStringBuilder and checks that its length, capacity and text stay in step while
 * text is appended, inserted, removed and resized. The table-driven tests build a new builder for
 * each row, so no row depends on the state an earlier one left behind. Capacities are compared
 * with exact numbers, so a change in the growth arithmetic fails here even when the text is still
 * right. Positions count from 0.
 */
#include "engine/base/kvrstrbuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

TEST(KVRStringBuilderTest, NewBuilderHoldsItsText) {
  TKVRStringBuilder Empty(u"");
  EXPECT_EQ(Empty.Length(), 0);
  EXPECT_EQ(Empty.Capacity(), 0);
  EXPECT_EQ(Empty.ToString(), u"");
  // An empty start text allocates nothing, so this single character takes the capacity from 0 to a
  // whole block of 32 rather than to 1.
  Empty.Append(u'a');
  EXPECT_EQ(Empty.Capacity(), 32);
  EXPECT_EQ(Empty.ToString(), u"a");

  TKVRStringBuilder Text(u"hello");
  EXPECT_EQ(Text.Length(), 5);
  EXPECT_EQ(Text.Capacity(), 32);
  EXPECT_EQ(Text.ToString(), u"hello");
  EXPECT_EQ(Text.View(), u"hello");
}

// Each step sets Length (or Capacity) from a starting length; the block is max(32, old length / 32).
TEST(KVRStringBuilderTest, CapacityRule) {
  // Capacity becomes the smallest multiple of the block that holds the requested value. From
  // length 1056 the block is 1056 / 32 = 33, and 1057 needs 33 blocks of 33, which is 1089; from
  // 1055 the block is still 32, and 34 blocks give 1088.
  struct Case {
    int32_t StartLength;
    bool ShrinkAllowed;
    bool SetCapacity;  // else set Length
    int32_t Value;
    int32_t Capacity;
    int32_t Length;
  };
  const Case Cases[] = {
      {0, false, false, 40, 64, 40},
      {0, false, false, 32, 32, 32},
      {0, false, false, 33, 64, 33},
      {0, false, true, 2048, 2048, 0},
      {0, false, true, 1, 32, 0},
      {1055, false, false, 1057, 1088, 1057},   // block 32: 1055 div 32 is 32
      {1056, false, false, 1057, 1089, 1057},   // block 33
      {3200, false, false, 3201, 3300, 3201},   // block 100
      {3200, false, true, 3200, 3200, 3200},
      {100, false, false, 10, 128, 10},         // no shrinking unless allowed
      {100, true, false, 10, 32, 10},
      {100, true, true, 10, 32, 10},            // shrinking capacity cuts the length
      {100, true, true, 120, 128, 100},
      {100, false, true, 0, 0, 0},              // capacity 0 releases everything
      {100, true, false, 0, 0, 0},
      {5, false, false, -3, 0, 0},              // a negative value counts as 0
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.StartLength << (C.SetCapacity ? " capacity " : " length ") << C.Value);
    TKVRStringBuilder B;
    B.SetLength(C.StartLength);
    // Set only after the starting length, so the flag acts on the second step alone. A start of
    // 100 has already made the capacity 128, which is what the row without shrinking keeps.
    B.SetShrinkAllowed(C.ShrinkAllowed);
    if (C.SetCapacity)
      B.SetCapacity(C.Value);
    else
      B.SetLength(C.Value);
    EXPECT_EQ(B.Capacity(), C.Capacity);
    EXPECT_EQ(B.Length(), C.Length);
  }
}

TEST(KVRStringBuilderTest, GrowthZeroFillsAndLengtheningShowsLastWrites) {
  TKVRStringBuilder B;
  B.SetLength(40);
  for (int32_t I = 0; I < 40; ++I) ASSERT_EQ(B.GetChar(I), u'\0') << I;
  EXPECT_EQ(B.ToString(), std::u16string(40, u'\0'));
  // Length 0 gives up the buffer even without shrinking allowed, as the row with -3 in
  // CapacityRule shows, so the append begins in a new block of 32.
  B.SetLength(0);
  B.Append(u"abcdef");
  // Cutting to 2 keeps the capacity and leaves "cdef" in the buffer. Going back to 6 fits without
  // growth, so nothing is zero-filled and the old characters reappear.
  B.SetLength(2);
  B.SetLength(6);
  EXPECT_EQ(B.ToString(), u"abcdef");
}

TEST(KVRStringBuilderTest, AppendsManyPiecesInPlace) {
  TKVRStringBuilder B;
  std::u16string Expected;
  // Pieces of 3 and 1 characters add up to 8334, far enough past length 1056 for the block size to
  // rise above 32 along the way.
  for (int I = 0; I < 5000; ++I) {
    const std::u16string Piece = (I % 3 == 0) ? u"xyz" : u"q";
    B.Append(Piece);
    Expected += Piece;
    ASSERT_GE(B.Capacity(), B.Length());
  }
  EXPECT_EQ(B.ToString(), Expected);
  B.Append(u"");
  EXPECT_EQ(B.Length(), static_cast<int32_t>(Expected.size()));
}

TEST(KVRStringBuilderTest, InsertRemoveAndOverwrite) {
  // Count matters only for 'r', and a count of 0 or below removes nothing. Text matters only for
  // the two inserts, and 'c' uses just its first character, so such a row needs a non-empty Text.
  struct Case {
    std::u16string Start;
    char Op;  // 'i' insert text, 'c' insert char, 'r' remove
    int32_t Position;
    std::u16string Text;
    int32_t Count;
    std::u16string Result;
  };
  const Case Cases[] = {
      {u"uv", 'i', 0, u"xy", 0, u"xyuv"},
      {u"uv", 'i', 1, u"xy", 0, u"uxyv"},
      {u"uv", 'i', 2, u"xy", 0, u"uvxy"},
      {u"", 'i', 0, u"xy", 0, u"xy"},
      {u"uv", 'i', 1, u"", 0, u"uv"},
      {u"uv", 'c', 1, u"-", 0, u"u-v"},
      {u"xyuv", 'r', 1, u"", 2, u"xv"},
      {u"xyuv", 'r', 0, u"", 4, u""},
      {u"xyuv", 'r', 2, u"", 2, u"xy"},
      {u"xyuv", 'r', 1, u"", 0, u"xyuv"},
      {u"xyuv", 'r', 1, u"", -1, u"xyuv"},
  };
  for (const Case& C : Cases) {
    TKVRStringBuilder B(C.Start);
    if (C.Op == 'i')
      B.Insert(C.Position, C.Text);
    else if (C.Op == 'c')
      B.Insert(C.Position, C.Text[0]);
    else
      B.Remove(C.Position, C.Count);
    EXPECT_EQ(B.ToString(), C.Result) << C.Op << C.Position;
    EXPECT_EQ(B.Length(), static_cast<int32_t>(C.Result.size()));
  }
}

TEST(KVRStringBuilderTest, InsertAcrossGrowthKeepsTail) {
  // The start text fills its block of 32 exactly. Adding 40 makes 72 characters, which need three
  // blocks, hence the capacity of 96.
  TKVRStringBuilder B(std::u16string(31, u'a') + u"Z");
  B.Insert(1, std::u16string(40, u'b'));  // grows past the first block while moving the tail
  EXPECT_EQ(B.ToString(), u"a" + std::u16string(40, u'b') + std::u16string(30, u'a') + u"Z");
  EXPECT_EQ(B.Capacity(), 96);
}

// A view of the builder's own text stays valid as the text to add, even when adding it moves the buffer.
TEST(KVRStringBuilderTest, AddsViewsOfItsOwnText) {
  struct Case {
    std::u16string Start;
    bool Insert;
    int32_t Position;
    int32_t From;
    int32_t Count;  // -1: to the end
    std::u16string Result;
  };
  const std::u16string Full32 = u"0123456789abcdefghijklmnopqrstuv";
  const Case Cases[] = {
      {Full32, false, 0, 0, -1, Full32 + Full32},  // capacity 32 grows to 64
      {u"abc", false, 0, 1, -1, u"abcbc"},
      {u"xy", true, 0, 0, -1, u"xyxy"},
      {u"abcdef", true, 1, 2, 3, u"acdebcdef"},     // the viewed text lies in the moved tail
      {u"abcdef", true, 4, 0, 2, u"abcdabef"},
      {Full32, true, 31, 0, -1, Full32.substr(0, 31) + Full32 + u"v"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << (C.Insert ? "insert at " : "append ") << C.Position);
    TKVRStringBuilder B(C.Start);
    // The view has to come from the builder and not from C.Start, otherwise source and target
    // would not share a buffer. Inserting "cde" at 1 into "abcdef" moves "bcdef" right by 3, so
    // the viewed characters shift from index 2 to 5 before they can be copied.
    const std::u16string_view Own = B.View().substr(static_cast<size_t>(C.From),
                                                    C.Count < 0 ? std::u16string_view::npos : size_t(C.Count));
    if (C.Insert)
      B.Insert(C.Position, Own);
    else
      B.Append(Own);
    EXPECT_EQ(B.ToString(), C.Result);
  }
}

TEST(KVRStringBuilderTest, CharsReadAndWrite) {
  TKVRStringBuilder B(u"abc");
  B.SetChar(1, u'X');
  B.SetChars(2, u'Y');
  EXPECT_EQ(B.GetChar(0), u'a');
  EXPECT_EQ(B.Chars(1), u'X');
  EXPECT_EQ(B.ToString(), u"aXY");
}

}  // namespace
}  // namespace kvr
