// Rows of every data type saved by one cursor and loaded by another over a table of the same
// definition come back value for value, in both character sets. (The 10,000-row version is
// bench/kvrcursorstream_bench.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvrcursorstream_fixtures.h"
#include "kvrcursorstream_types.h"

namespace kvr::test {
namespace {

TEST_F(CursorStreamTest, RowsOfEveryDataTypeRoundTripValueForValueInBothCharacterSets) {
  const int32_t Count = 300;
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet == csUnicode ? "Unicode" : "ANSI");
    Start(CharacterSet);
    CreateEveryTypeTable(*Database, u"Source");
    CreateEveryTypeTable(*Database, u"Target");
    TKVRLocalCursor& Source = Open(u"Source");
    FillEveryTypeRows(Source, Count);
    const std::vector<std::string> Saved = EveryTypeImages(Source);
    ASSERT_EQ(Saved.size(), static_cast<size_t>(Count));
    // The values are what was put: text beyond ASCII in both character sets, bytes and both large
    // objects with content.
    EXPECT_EQ(Saved[1].substr(0, 2), "c2");
    EXPECT_NE(Saved[1].find("\u00dcn\u00ef\u20ac-2xx"), std::string::npos) << Saved[1];
    EXPECT_NE(Saved[1].find("ab\u20acab\u20ac"), std::string::npos) << Saved[1];
    TKVRMemoryStream Stream(CharacterSet);
    Source.SaveToStream(Stream, false);
    Stream.SetPosition(0);
    TKVRLocalCursor& Target = Open(u"Target");
    Target.LoadFromStream(Stream, 0);
    const std::vector<std::string> Loaded = EveryTypeImages(Target);
    ASSERT_EQ(Loaded.size(), Saved.size());
    for (size_t I = 0; I < Saved.size(); ++I) EXPECT_EQ(Loaded[I], Saved[I]) << "row " << I + 1;
    EXPECT_TRUE(Errors().empty());
  }
}

}  // namespace
}  // namespace kvr::test
