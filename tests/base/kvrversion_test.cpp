/*
 * Checks that TKVRVersionInfo gives back the name it was made with and leaves its eight
 * descriptive texts empty, whether the file is missing, is the test data or has no name.
 */
#include "engine/base/kvrversion.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

TEST(VersionInfoTest, AnswersTheFileNameAndEmptyTexts) {
  for (const std::string& Name : {std::string("/lib/does-not-exist.so"), std::string(KVR_TEST_DATA), std::string()}) {
    TKVRVersionInfo Info(Name);
    EXPECT_EQ(Info.FileName(), Name);
    // Taking these addresses works only because the getters answer references.
    for (const std::string* Text : {&Info.FileDescription(), &Info.FileVersion(), &Info.OriginalFilename(),
                                    &Info.CompanyName(), &Info.ProductName(), &Info.ProductVersion(),
                                    &Info.InternalName(), &Info.LegalCopyright()})
      EXPECT_TRUE(Text->empty());
  }
}

}  // namespace
}  // namespace kvr
