/*
 * Checks the character sets, the character class functions and the case tables. Sets built at run
 * time are tested for growth, order and removal; the fixed sets are compared with member lists
 * written out here, and then with each other and with the case tables. Codes 128 to 255 are code
 * page 1252 bytes used directly as character codes, so 138 is a letter here although Unicode has a
 * control character there. Codes from 256 on belong to none of the fixed sets and have no case
 * partner.
 */
#include "engine/base/kvrcharset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kvr {
namespace {

// Both ends of a range are included, so {158, 159} gives two characters. The 32-bit counter lets a
// range end at 0xFFFF, where a 16-bit one would wrap to 0 and never stop.
std::u16string Codes(std::initializer_list<TKVRCharRange> Ranges) {
  std::u16string Result;
  for (const TKVRCharRange& R : Ranges)
    for (uint32_t C = R.From; C <= R.To; ++C) Result += static_cast<char16_t>(C);
  return Result;
}

// The letters of code page 1252 outside ASCII. 215 and 247 are left out between the ranges because
// they are the multiplication and division signs.
const std::u16string Letters1252 =
    Codes({{131, 131}, {138, 138}, {140, 140}, {142, 142}, {154, 154}, {156, 156}, {158, 159}, {192, 214},
           {216, 246}, {248, 255}});

TEST(KVRCharSetTest, NewSetIsEmptyAndRangesAddInOrder) {
  TKVRCharSet Set;
  EXPECT_EQ(Set.AsString(), u"");
  for (uint32_t C = 0; C < 300; ++C) EXPECT_FALSE(Set.CharInSet(static_cast<char16_t>(C))) << C;

  Set.AddCharRange(u'a', u'c');
  EXPECT_EQ(Set.AsString(), u"abc");
  // AsString lists members by ascending code, not in the order they were added, so 'A' (65) comes
  // before 'a' (97).
  Set.AddChar(u'A');
  EXPECT_EQ(Set.AsString(), u"Aabc");
  Set.RemoveChar(u'b');
  EXPECT_EQ(Set.AsString(), u"Aac");
  EXPECT_TRUE(Set.CharInSet('a'));
  EXPECT_FALSE(Set.CharInSet('b'));
}

TEST(KVRCharSetTest, ReversedRangeOnlyRaisesTheBitCount) {
  TKVRCharSet Set;
  // A range whose start lies after its end adds no members.
  Set.AddCharRange(u'z', u'a');
  EXPECT_EQ(Set.AsString(), u"");
  Set.AddCharRange(500, 400);
  EXPECT_EQ(Set.AsString(), u"");
  // The bit count now reaches 500, so a member there is kept and found.
  Set.AddChar(450);
  EXPECT_EQ(Set.AsString(), std::u16string(1, char16_t(450)));
}

TEST(KVRCharSetTest, CodesAboveTheBitCountGrowTheSetOrAreNoMembers) {
  TKVRCharSet Set;
  EXPECT_FALSE(Set.CharInSet(char16_t(1000)));
  Set.RemoveChar(1000);  // beyond the bit count: nothing to do
  EXPECT_FALSE(Set.CharInSet(char16_t(1000)));
  Set.AddChar(1000);
  EXPECT_TRUE(Set.CharInSet(char16_t(1000)));
  EXPECT_FALSE(Set.CharInSet(char16_t(999)));
  EXPECT_FALSE(Set.CharInSet(char16_t(1001)));
  Set.AddChar(0xFFFF);
  EXPECT_TRUE(Set.CharInSet(char16_t(0xFFFF)));
  EXPECT_TRUE(Set.CharInSet(char16_t(1000)));
  // The range has 16 codes and 0xFFFF is already a member, so with 1000 the set holds 17.
  Set.AddCharRange(0xFFF0, 0xFFFF);
  EXPECT_EQ(Set.AsString().size(), 17u);
  Set.RemoveChar(1000);
  EXPECT_FALSE(Set.CharInSet(char16_t(1000)));
}

TEST(KVRCharSetTest, AnsiCharactersAreTestedByTheirUnsignedCode) {
  // Where char is signed, E9 is -23, and widening it without going through an unsigned byte would
  // give 0xFFE9. The 69 below is E9 without its top bit, so it would match if that bit were lost.
  TKVRCharSet Set;
  Set.AddChar(0xE9);
  EXPECT_TRUE(Set.CharInSet(static_cast<char>(0xE9)));
  EXPECT_FALSE(Set.CharInSet(static_cast<char>(0x69)));
  EXPECT_TRUE(LetterChars.CharInSet(static_cast<char>(0xE9)));
  EXPECT_FALSE(LetterChars.CharInSet(static_cast<char>(0xD7)));
  EXPECT_TRUE(WordSeparatorChars.CharInSet(static_cast<char>(0xD7)));
}

// Set is a reference to a fixed set. Members may be listed in any order but without repeats, since
// the sorted text is compared with AsString.
struct StandardSetCase {
  const char* Name;
  const TKVRFixedCharSet& Set;
  std::u16string Members;
};

TEST(KVRCharSetTest, StandardSetsHoldExactlyTheirMembers) {
  const std::u16string Digits = u"0123456789";
  const std::u16string Upper = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::u16string Lower = u"abcdefghijklmnopqrstuvwxyz";
  const StandardSetCase Cases[] = {
      {"DateFormatChars", DateFormatChars, u"DMYdmy"},
      {"TimeFormatChars", TimeFormatChars, u"HMNSZhmnsz"},
      {"AmPmChars", AmPmChars, u"AMPamp"},
      {"WhiteSpaceChars", WhiteSpaceChars, Codes({{0, 32}})},
      {"IdentChars", IdentChars, u" #()-" + Digits + Upper + u"_" + Lower + Letters1252},
      {"DottedIdentChars", DottedIdentChars, u" ()-." + Digits + Upper + u"_" + Lower + Letters1252},
      {"IdentStartChars", IdentStartChars, Upper + u"_" + Lower + Letters1252},
      {"LowerCaseChars", LowerCaseChars, Lower + Codes({{224, 246}, {248, 254}})},
      {"UpperCaseChars", UpperCaseChars, Upper + Codes({{192, 214}, {216, 222}})},
      {"AlphaNumericChars", AlphaNumericChars, Digits + Upper + Lower},
      {"DigitChars", DigitChars, Digits},
      {"LetterChars", LetterChars, Upper + Lower + Letters1252},
      {"WordSeparatorChars", WordSeparatorChars,
       Codes({{0, 47}, {58, 64}, {91, 96}, {123, 130}, {132, 137}, {139, 139}, {141, 141}, {143, 153},
              {155, 155}, {157, 157}, {160, 191}, {215, 215}, {247, 247}})},
      {"LineBreakChars", LineBreakChars, u"\n\r"},
      {"ExponentChars", ExponentChars, u"Ee"},
      {"SignChars", SignChars, u"+-"},
      {"FormatSpecChars", FormatSpecChars, u"Ss"},
      {"CommaTextDelimiterChars", CommaTextDelimiterChars, Codes({{0, 32}, {44, 44}})},
  };
  for (const StandardSetCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::u16string Sorted = Case.Members;
    std::sort(Sorted.begin(), Sorted.end());
    EXPECT_EQ(Case.Set.AsString(), Sorted);
    // Membership is also tested code by code, because AsString and CharInSet are separate ways of
    // asking the set.
    for (uint32_t C = 0; C < 256; ++C)
      EXPECT_EQ(Case.Set.CharInSet(char16_t(C)), Sorted.find(char16_t(C)) != std::u16string::npos) << C;
    // No standard set holds a code of 256 or more.
    for (uint32_t C : {256u, 256u + 'A', 0x3B1u, 0xFF10u, 0xFFFFu})
      EXPECT_FALSE(Case.Set.CharInSet(char16_t(C))) << C;
  }
}

TEST(KVRCharSetTest, WordSeparatorsAreExactlyTheNonLettersAndNonDigits) {
  for (uint32_t C = 0; C < 256; ++C) {
    const char16_t Ch = char16_t(C);
    const bool LetterOrDigit = LetterChars.CharInSet(Ch) || DigitChars.CharInSet(Ch);
    // Exactly one of the two must hold, so each code below 256 is either a separator or a letter
    // or digit, never both and never neither.
    EXPECT_NE(WordSeparatorChars.CharInSet(Ch), LetterOrDigit) << C;
  }
  EXPECT_TRUE(WhiteSpaceChars.CharInSet(char16_t(0)));
  EXPECT_TRUE(WordSeparatorChars.CharInSet(char16_t(0)));
  for (char16_t D = u'0'; D <= u'9'; ++D) {
    EXPECT_FALSE(LetterChars.CharInSet(D));
    EXPECT_FALSE(WordSeparatorChars.CharInSet(D));
  }
}

// Builds the identifier start characters from ranges at run time and expects the same answer as
// from the fixed set for all 65536 codes. ASSERT stops at the first difference instead of
// reporting thousands.
TEST(KVRCharSetTest, FixedSetAnswersAsACallerBuiltSetOfTheSameMembers) {
  TKVRCharSet Built;
  Built.AddChar(u'_');
  Built.AddCharRange(u'A', u'Z');
  Built.AddCharRange(u'a', u'z');
  for (const TKVRCharRange& R : Ansi1252Letters) Built.AddCharRange(R.From, R.To);
  EXPECT_EQ(Built.AsString(), IdentStartChars.AsString());
  for (uint32_t C = 0; C < 0x10000; ++C)
    ASSERT_EQ(Built.CharInSet(char16_t(C)), IdentStartChars.CharInSet(char16_t(C))) << C;
}

// Members must be accepted and Others refused by the function in Test.
struct ClassCase {
  const char* Name;
  bool (*Test)(char16_t);
  std::u16string Members;
  std::u16string Others;
};

TEST(KVRCharSetTest, CharacterClassTests) {
  // Others are mostly near misses: '/' and ':' are the neighbours of '0' and '9', and FF10 is a
  // full-width zero. The zero character is appended separately because a literal would end at it.
  const ClassCase Cases[] = {
      {"IsIdentStartChar", IsIdentStartChar, u"_aZ\u00C0\u00FF\u008A",
       u"09 $#\u00D7\u00F7\u0100\u03B1\u4E00"},
      {"IsDigitChar", IsDigitChar, u"0123456789", u"aZ/:\u00B2\u0660\uFF10"},
      {"IsIdentChar", IsIdentChar, u"_aZ09\u00E9", u" -.#$\u00D7\u0100"},
      {"IsWhiteSpaceChar", IsWhiteSpaceChar, std::u16string(u"\t\n\r ") + char16_t(0) + char16_t(1),
       u"!a\u00A0\u2003\uFEFF"},
      {"IsLineBreakChar", IsLineBreakChar, u"\n\r", u" \t\u0085\u2028"},
      {"IsSignChar", IsSignChar, u"+-", u"*/\u2212"},
      {"IsExponentChar", IsExponentChar, u"Ee", u"dDfF\u00C9"},
  };
  for (const ClassCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (char16_t C : Case.Members) EXPECT_TRUE(Case.Test(C)) << int(C);
    for (char16_t C : Case.Others) EXPECT_FALSE(Case.Test(C)) << int(C);
  }
  for (uint32_t C = 0; C < 0x10000; ++C) {
    const char16_t Ch = char16_t(C);
    // IsIdentChar is narrower than the set IdentChars: it takes start characters and digits only,
    // while the set also holds the blank, '#', '-' and parentheses.
    ASSERT_EQ(IsIdentChar(Ch), IdentStartChars.CharInSet(Ch) || DigitChars.CharInSet(Ch)) << C;
  }
}

// Upper and Lower are the expected table entries for Code; a character without a partner has its
// own code in both.
struct CaseMapCase {
  uint32_t Code;
  uint32_t Upper;
  uint32_t Lower;
};

TEST(KVRCharSetTest, CaseTablesFollowCodePage1252) {
  // Case pairs are not always 32 apart: 138 and 154 differ by 16, 159 and 255 by 96. Lower-case
  // letters such as 223 and 131 have no capital in the code page and stay as they are.
  const CaseMapCase Cases[] = {
      {'a', 'A', 'a'},   {'z', 'Z', 'z'},   {'A', 'A', 'a'},   {'0', '0', '0'},   {224, 192, 224},
      {192, 192, 224},   {246, 214, 246},   {214, 214, 246},   {248, 216, 248},   {222, 222, 254},
      {254, 222, 254},   {255, 159, 255},   {159, 159, 255},   {138, 138, 154},   {154, 138, 154},
      {140, 140, 156},   {156, 140, 156},   {142, 142, 158},   {158, 142, 158},   {223, 223, 223},
      {247, 247, 247},   {215, 215, 215},   {181, 181, 181},   {131, 131, 131},   {256, 256, 256},
      {0x3B1, 0x3B1, 0x3B1}, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0},
  };
  for (const CaseMapCase& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    EXPECT_EQ(UpperCaseMap[Case.Code], Case.Upper);
    EXPECT_EQ(LowerCaseMap[Case.Code], Case.Lower);
    // The ANSI tables are indexed by a single byte, so higher codes are skipped. The casts keep
    // entries above 127 from comparing as negative numbers.
    if (Case.Code < 256) {
      EXPECT_EQ(static_cast<uint8_t>(AnsiUpperCaseMap[Case.Code]), Case.Upper);
      EXPECT_EQ(static_cast<uint8_t>(AnsiLowerCaseMap[Case.Code]), Case.Lower);
    }
  }
}

TEST(KVRCharSetTest, CaseTablesAgreeWithTheCaseSetsEverywhere) {
  for (uint32_t C = 0; C < 0x10000; ++C) {
    const char16_t Ch = char16_t(C);
    // Beyond the code page both tables must return the code itself, and the byte tables and letter
    // sets have nothing to add.
    if (C >= 256) {
      ASSERT_EQ(UpperCaseMap[C], Ch) << C;
      ASSERT_EQ(LowerCaseMap[C], Ch) << C;
      continue;
    }
    EXPECT_EQ(static_cast<uint8_t>(AnsiUpperCaseMap[C]), UpperCaseMap[C]) << C;
    EXPECT_EQ(static_cast<uint8_t>(AnsiLowerCaseMap[C]), LowerCaseMap[C]) << C;
    // The members of UpperCaseChars lie 32 below their partners, as 65 and 97 or 222 and 254.
    // Pairs with another distance, such as 138 and 154, are not in this set and are covered by the
    // round trip below.
    if (UpperCaseChars.CharInSet(Ch)) {
      EXPECT_EQ(LowerCaseMap[C], C + 32) << C;
    }
    if (LowerCaseChars.CharInSet(Ch)) {
      EXPECT_EQ(UpperCaseMap[C], C - 32) << C;
    }
    // Every character that changes case comes back to itself.
    if (LowerCaseMap[C] != Ch) {
      EXPECT_EQ(UpperCaseMap[LowerCaseMap[C]], Ch) << C;
    }
    // The same round trip from the other side: 255 goes up to 159, and 159 must come down to 255.
    if (UpperCaseMap[C] != Ch) {
      EXPECT_EQ(LowerCaseMap[UpperCaseMap[C]], Ch) << C;
    }
    // Only letters have a case partner.
    if (!LetterChars.CharInSet(Ch)) {
      EXPECT_EQ(UpperCaseMap[C], Ch) << C;
      EXPECT_EQ(LowerCaseMap[C], Ch) << C;
    }
  }
}

}  // namespace
}  // namespace kvr
