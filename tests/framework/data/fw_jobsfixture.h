// The live query's fixture: the database object connected locally as user 3 at level 60 on the test
// clock, and the tables the edit rules are read from: Jobs (described with its completion lock and the
// author-only delete, Title reused in new rows, FarmersID a parent link to Farmers), Farmers, Crops
// linked to Jobs, and Comments with the columns the comment operation writes.
#pragma once

#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwconstraints.h"
#include "framework/data/fwlivequery.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

// The live query's statements of the Jobs fixture, in one place for both test files.
inline constexpr char16_t JobsTableSQL[] =
    u"CREATE TABLE Jobs (ID INTEGER DEFAULT UID(), AuthorID INTEGER, StatusID INTEGER, Complete BOOLEAN DEFAULT FALSE, "
    u"DateEdited TIMESTAMP, Title VARCHAR(100) NOT NULL DESCRIPTION '[Properties]\rReuseLast=1', "
    u"Amount DECIMAL(19,2) NOT NULL, FarmersID INTEGER, PRIMARY KEY (ID), "
    u"CONSTRAINT FarmersID FOREIGN KEY (FarmersID) REFERENCES Farmers (ID) DESCRIPTION 'Parent') "
    u"DESCRIPTION '[Properties]\rLockIfCompleteSecurityLevel=50\rOnlyAuthorDeletes=1'";

class LiveQueryTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    HarnessClock().SetNow(EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0));
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
    DBObject()->SetAuthorID(3);
    DBObject()->SetSecurityLevel(60);
    Run(u"CREATE TABLE Farmers (ID INTEGER DEFAULT UID(), Name VARCHAR(60), \"Current\" BOOLEAN DEFAULT TRUE, "
        u"Complete BOOLEAN DEFAULT FALSE, PRIMARY KEY (ID))");
    Run(JobsTableSQL);
    Run(u"CREATE TABLE Crops (ID INTEGER DEFAULT UID(), JobsID INTEGER, "
        u"Name VARCHAR(60) DESCRIPTION '[Properties]\rSoftUniqueCheck=1', PRIMARY KEY (ID))");
    Run(u"INSERT INTO Farmers (ID, Name) VALUES (1, 'Banda'), (2, 'Phiri')");
    Run(u"INSERT INTO Jobs (ID, AuthorID, StatusID, Complete, Title, Amount, FarmersID) VALUES "
        u"(7, 3, 11, FALSE, 'Plough', 10, 1), (15, 3, 12, FALSE, 'Harvest', 150, 2), "
        u"(20, 3, 0, TRUE, 'Sow', 40, 1), (21, 9, 0, FALSE, 'Weed', 5, 1)");
    Run(u"INSERT INTO Crops (ID, JobsID, Name) VALUES (7, 15, 'Maize'), (8, 15, 'Beans'), (9, 7, 'Rice')");
    Run(u"DELETE FROM EditHistory");
  }
  void TearDown() override {
    Queries.clear();
    LiveQueryHooks() = TfwLiveQueryHooks();
    FrameworkDBTest::TearDown();
  }
  // A live query of aTable owned by the test.
  TfwLiveQuery& Live(std::u16string_view aTable) {
    Queries.push_back(std::make_unique<TfwLiveQuery>(nullptr, aTable));
    return *Queries.back();
  }
  // The edit-history rows as "Table|ChangeType|StatusID|LinkID", oldest first.
  static std::vector<std::string> History() {
    return Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory ORDER BY ID");
  }
  // The moments of a collection's entries, in registration order.
  static std::vector<TfwConstraintType> Moments(const TfwConstraintCollection& Rules) {
    std::vector<TfwConstraintType> Result;
    for (int32_t I = 0; I < Rules.Count(); ++I) Result.push_back(Rules.Items(I)->ConstraintType);
    return Result;
  }

  std::vector<std::unique_ptr<TfwLiveQuery>> Queries;
};

}  // namespace kvr::test
