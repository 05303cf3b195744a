// Comparison of two real local databases' schemas: the statements that turn the source into the
// target, each ending in the chosen terminator, none for a database compared with itself, and the
// information table marked for rebuilding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrtable.h"
#include "kvrimport_fixtures.h"

namespace kvr::test {
namespace {

class CompareTest : public ImportTest {
 protected:
  TKVRLocalDatabaseManager* Target = nullptr;

  void SetUp() override {
    ImportTest::SetUp();
    Target = OpenSharedDatabase(*Session, u"D2", u"D2");
  }
  TKVRSchemaDifference& Difference() {
    return dynamic_cast<TKVRSchema&>(*Database->Catalog().DefaultSchema()).SchemaDifference();
  }
  // Each entry's text.
  std::vector<std::string> Texts() {
    std::vector<std::string> Result;
    TKVRSchemaDifference& List = Difference();
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(Utf8(List.Objects(I)->GetAlterSQL()));
    return Result;
  }
};

TEST_F(CompareTest, ADatabaseComparedWithItselfHasNoDifference) {
  Run(u"CREATE TABLE \"T\" (\"A\" INTEGER)");
  Run(u"CREATE VIEW \"V\" AS SELECT \"A\" FROM \"T\"");
  EXPECT_TRUE(Database->Compare(*Database, u';'));
  EXPECT_EQ(Texts(), std::vector<std::string>{});
  // Both uses of the database are given back.
  EXPECT_EQ(Database->UseCount(), 1);
}

TEST_F(CompareTest, TheDifferenceCreatesAltersAndDropsWithTheTerminator) {
  for (TKVRLocalDatabaseManager* M : {Database, Target}) {
    M->ExecuteStatement(u"CREATE TABLE \"Same\" (\"A\" INTEGER)");
    M->ExecuteStatement(u"CREATE TABLE \"Changed\" (\"A\" INTEGER)");
  }
  Database->ExecuteStatement(u"CREATE TABLE \"OnlySource\" (\"A\" INTEGER)");
  Target->ExecuteStatement(u"CREATE TABLE \"OnlyTarget\" (\"A\" INTEGER)");
  Target->ExecuteStatement(u"ALTER TABLE \"Changed\" ADD COLUMN \"B\" VARCHAR(10)");
  EXPECT_TRUE(Database->Compare(*Target, u'!'));
  const std::vector<std::string> Texts = this->Texts();
  ASSERT_EQ(Texts.size(), 3u);
  std::string Kinds;
  for (const std::string& Text : Texts) {
    SCOPED_TRACE(Text);
    Kinds += Text.substr(0, Text.find(' ')) + " ";
    EXPECT_EQ(Text.find("\"Same\""), std::string::npos);
  }
  EXPECT_EQ(Kinds, "ALTER CREATE DROP ");
  // The changed table's statements end in the terminator.
  EXPECT_EQ(Texts[0].back(), '!') << Texts[0];
  EXPECT_NE(Texts[0].find("ADD COLUMN \"B\""), std::string::npos) << Texts[0];
  EXPECT_NE(Texts[1].find("CREATE TABLE \"OnlyTarget\""), std::string::npos);
  EXPECT_NE(Texts[2].find("DROP TABLE \"OnlySource\""), std::string::npos);
  EXPECT_EQ(Target->UseCount(), 1);

  // Once the target is like the source, nothing separates them.
  Target->ExecuteStatement(u"DROP TABLE \"OnlyTarget\"");
  Target->ExecuteStatement(u"ALTER TABLE \"Changed\" DROP COLUMN \"B\"");
  Target->ExecuteStatement(u"CREATE TABLE \"OnlySource\" (\"A\" INTEGER)");
  Database->Compare(*Target, u';');
  EXPECT_EQ(this->Texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvr::test
