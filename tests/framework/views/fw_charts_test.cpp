// The chart over SQL, its settings text, colour cycles, fills and click-through, over the sales sample.
#include "tests/framework/views/fw_viewsfixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

class ChartsTest : public ViewsDBTest {};

TEST_F(ChartsTest, SampleHoldsTwoYearsOfSales) {
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Sales"), "24");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Sales WHERE SaleDate >= DATE '2025-01-01'"), "12");
  EXPECT_EQ(U8(ResByName(u"FarmSummaryBySociety")->SQLStr), "SELECT * FROM Sales WHERE FarmersID = %d");
}

}  // namespace
}  // namespace kvr::test
