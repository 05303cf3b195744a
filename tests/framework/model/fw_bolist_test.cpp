// The business-object list over the Farmers sample.
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

class BOListTest : public FarmersDBTest {};

TEST_F(BOListTest, SampleCatalogCarriesTheLinks) {
  ConnectFarmers(50);
  EXPECT_EQ(Rows(u"SELECT TableName, Name, TargetTable, Description FROM Information.Constraints "
                 u"WHERE Type = 'Foreign Key' ORDER BY TableName"),
            (std::vector<std::string>{"Crops|FarmersID|Farmers|Parent", "FarmerBank|ID|Farmers|", "FarmerExtras|ID|Farmers|"}));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM BusinessObjects"), (std::vector<std::string>{"20"}));
  EXPECT_EQ(Rows(u"SELECT r.Name, l.Name, c.Name FROM Resources r JOIN Types l ON l.ID = r.LocationID "
                 u"JOIN Types c ON c.ID = r.ComponentID WHERE r.ID = 3"),
            (std::vector<std::string>{"All Crops Excel|Program Resource|Save Excel"}));
}

}  // namespace
}  // namespace kvr::test
