/*
 * Checks the text FunctionCodeName gives for a numeric code and that FunctionCodeListed agrees
 * with it. One test tries single codes at the edges, one compares both functions across a whole
 * range, and the last swaps the built-in names for a callback. The callback stays installed until
 * it is replaced, so a test that sets one has to remove it before another test asks for a name.
 */
#include "engine/base/kvrfunctioncodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

TEST(FunctionCodes, NamesOfSingleCodes) {
  struct TCase {
    int32_t Code;
    const char16_t* Name;
  };
  // Gaps such as 9 and 302 read "None" just like code 0. From 10000 on the name is built from the
  // number itself, while negative codes fall back to "None".
  const TCase Cases[] = {
      {0, u"None"},
      {1, u"Open Session"},
      {3, u"Login to Session"},
      {8, u"Set Session Row Locking Parameters"},
      {9, u"None"},
      {37, u"None"},
      {80, u"Grant Privilege(s)"},
      {251, u"Execute Statement"},
      {303, u"Get Server Date/Time"},
      {302, u"None"},
      {414, u"Save Stream to File in Store"},
      {800, u"Ping Server"},
      {9000, u"None"},
      {9998, u"Login Callback Response"},
      {9999, u"General Callback Response"},
      {10000, u"User Function [10000]"},
      {12345, u"User Function [12345]"},
      {INT32_MAX, u"User Function [2147483647]"},
      {-5, u"None"},
      {INT32_MIN, u"None"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(FunctionCodeName(Case.Code), Case.Name) << Case.Code;
}

TEST(FunctionCodes, ExactlyTheListedCodesBelow10000HaveNames) {
  // Walks every code: the listed ones are 205 (0 "None" among them), each other code reads "None",
  // and no two codes share a name.
  int32_t Listed = 0;
  std::set<std::u16string> Names;
  for (int32_t Code = -1000; Code < 10000; ++Code) {
    const std::u16string Name = FunctionCodeName(Code);
    if (!FunctionCodeListed(Code)) {
      EXPECT_EQ(Name, u"None") << Code;
      continue;
    }
    ++Listed;
    EXPECT_TRUE(Names.insert(Name).second) << "duplicate name " << Utf16ToUtf8(Name);
    // Among the listed codes only 0 may read "None", so a listed code that lost its name fails
    // here.
    EXPECT_EQ(Name == u"None", Code == 0) << Code;
  }
  EXPECT_EQ(Listed, 205);
  for (int32_t Code : {9, 11, 19, 24, 29, 37, 43, 49, 10000, -1})
    EXPECT_FALSE(FunctionCodeListed(Code)) << Code;
}

TEST(FunctionCodes, AnInstalledNamerAnswersUntilRemoved) {
  SetFunctionCodeNamer([](int32_t Code) { return Code == 251 ? std::u16string(u"Run") : std::u16string(u"?"); });
  EXPECT_EQ(FunctionCodeName(251), u"Run");
  EXPECT_EQ(FunctionCodeName(10000), u"?");
  // Null brings the built-in names back.
  SetFunctionCodeNamer(nullptr);
  EXPECT_EQ(FunctionCodeName(251), u"Execute Statement");
}

}  // namespace
}  // namespace kvr
