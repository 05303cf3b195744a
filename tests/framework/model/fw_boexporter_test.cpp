// The business-object data exporter over the Farmers sample: the statement of a master with its
// extension, of a plain object and of no choice, checked text for text and run on the engine; which
// selections take; and names that must be quoted to run.
#include "framework/data/uDB.h"
#include "framework/model/fwboexporter.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Pins the SELECT text that TfwBusObjDataExporter builds and runs it on the sample database. Each
// test fills the business object list from the database and hands an object to an exporter;
// SelectField then marks fields and SQLStr renders the statement from those marks.
// SetBusinessObject has to come before SelectField, because it rebuilds the table and field lists
// and drops earlier marks. WHEREClause is kept apart from the selection and goes in after the FROM
// part. Selected reads the marks back directly, so a step can be checked without parsing SQL.
class BOExporterTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    // Level 10 reaches FarmerExtras (10) but not FarmerBank (20).
    ConnectFarmers(10);
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    // The class registry is shared by the whole process, so the windows registered in SetUp must
    // go before the next test starts.
    UnregisterAllClasses();
  }
  // The selected names of every table, as "<table>.<field>".
  static std::vector<std::string> Selected(const TfwBusObjDataExporter& aExporter) {
    // Names come out in table order, then field order, whatever order they were selected in.
    std::vector<std::string> Result;
    for (int32_t I = 0; I < aExporter.TableNameCount(); ++I)
      for (const TBusObjField& Field : aExporter.FieldList(I).Fields)
        if (Field.Selected) Result.push_back(U8(aExporter.TableNameList.Strings(I)) + "." + U8(Field.FieldName));
    return Result;
  }
};

TEST_F(BOExporterTest, AMasterJoinsItsExtensionAndTheStatementRuns) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  TfwBusObjDataExporter Exporter(nullptr);
  Exporter.SetBusinessObject(Farmers);
  ASSERT_EQ(Exporter.TableNameCount(), 2);
  EXPECT_EQ(U8(Exporter.TableNameList.Strings(0)), "Farmers");
  EXPECT_EQ(U8(Exporter.TableNameList.Strings(1)), "FarmerExtras");
  std::vector<std::string> ExtraFields;
  for (const TBusObjField& Field : Exporter.FieldList(1).Fields) ExtraFields.push_back(U8(Field.FieldName));
  EXPECT_EQ(ExtraFields, (std::vector<std::string>{"ID", "Acres", "Soil"}));

  // With nothing selected the field list is empty, but the FROM part is complete. An alias is the
  // first letter of the table name plus its position, so Farmers is F1 and FarmerExtras F2.
  EXPECT_EQ(U8(Exporter.SQLStr()), "SELECT\r\rFROM Farmers F1\r  LEFT JOIN FarmerExtras F2 ON F1.ID = F2.ID\r\r");

  Exporter.SelectField(u"Farmers", u"Name", true);
  Exporter.SelectField(u"FarmerExtras", u"Acres", true);
  const std::u16string SQL = Exporter.SQLStr();
  EXPECT_EQ(U8(SQL),
            "SELECT\r  F1.Name,\r  F2.Acres\r\rFROM Farmers F1\r  LEFT JOIN FarmerExtras F2 ON F1.ID = F2.ID\r\r");
  // The clause brings its own WHERE keyword and may carry an ORDER BY. It has to use the aliases
  // the exporter gives out, here F1.
  Exporter.WHEREClause = u"WHERE F1.ID < 3 ORDER BY F1.ID";
  EXPECT_EQ(Rows(Exporter.SQLStr()), (std::vector<std::string>{"Anna Berg|120", "Bram Cole|45"}));
  // SQL was copied before the clause was set, so it still covers all three farmers. An inner join
  // would lose Cara and give 2.
  EXPECT_EQ(Rows(SQL).size(), 3u) << "without WHERE every farmer, Cara without extension row";
}

TEST_F(BOExporterTest, APlainObjectHasOneTableAndNoJoin) {
  BusObjList().CreateBOsFromDB();
  TfwBusObjDataExporter Exporter(nullptr);
  Exporter.SetBusinessObject(BusObjByName(u"Crops"));
  ASSERT_EQ(Exporter.TableNameCount(), 1);
  Exporter.SelectField(u"Crops", u"Hectares", true);
  Exporter.SelectField(u"Crops", u"Name", true);
  // Hectares was selected first, yet Name leads: the field list follows the table's columns, not
  // the order of the calls.
  EXPECT_EQ(U8(Exporter.SQLStr()), "SELECT\r  C1.Name,\r  C1.Hectares\r\rFROM Crops C1\r\r");
  Exporter.WHEREClause = u"WHERE C1.Hectares > 15";
  EXPECT_EQ(Rows(Exporter.SQLStr()), (std::vector<std::string>{"Maize|30", "Wheat|20"}));
  // Nothing is listed without an object.
  TfwBusObjDataExporter Empty(nullptr);
  Empty.SetBusinessObject(nullptr);
  EXPECT_EQ(Empty.TableNameCount(), 0);
  // A null object is accepted and leaves only the SELECT keyword and line ends, with no FROM part.
  EXPECT_EQ(U8(Empty.SQLStr()), "SELECT\r\r\r");
}

TEST_F(BOExporterTest, OnlyAListedTableAndTheExactFieldNameSelect) {
  BusObjList().CreateBOsFromDB();
  TfwBusObjDataExporter Exporter(nullptr);
  Exporter.SetBusinessObject(BusObjByName(u"Farmers"));
  // The steps build on each other, since one exporter runs through them all. A table outside the
  // object's list and a field name in the wrong case change nothing, while the table name itself
  // matches in any case: "farmerextras" selects Soil, "name" does not select Name.
  const struct {
    const char16_t* Table;
    const char16_t* Field;
    bool Select;
    std::vector<std::string> Expected;
  } Steps[] = {
      {u"Crops", u"Name", true, {}},
      {u"Farmers", u"name", true, {}},
      {u"farmerextras", u"Soil", true, {"FarmerExtras.Soil"}},
      {u"Farmers", u"Name", true, {"Farmers.Name", "FarmerExtras.Soil"}},
      {u"FarmerExtras", u"Soil", false, {"Farmers.Name"}},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(U8(S.Table) + "." + U8(S.Field));
    Exporter.SelectField(S.Table, S.Field, S.Select);
    EXPECT_EQ(Selected(Exporter), S.Expected);
  }
  // Setting the same object again starts over.
  Exporter.SetBusinessObject(BusObjByName(u"Farmers"));
  EXPECT_EQ(Exporter.TableNameCount(), 2);
  EXPECT_TRUE(Selected(Exporter).empty());
  EXPECT_EQ(U8(Exporter.SQLStr()), "SELECT\r\rFROM Farmers F1\r  LEFT JOIN FarmerExtras F2 ON F1.ID = F2.ID\r\r");
}

TEST_F(BOExporterTest, NamesThatNeedQuotingAreQuotedSoTheStatementRuns) {
  Run(u"CREATE TABLE \"Order Book\" (ID INTEGER GENERATED ALWAYS AS IDENTITY, \"Order\" INTEGER, "
      u"\"Due Date\" VARCHAR(20), \"From\" VARCHAR(20), Plain VARCHAR(20), PRIMARY KEY (ID))");
  Run(u"INSERT INTO \"Order Book\" (\"Order\", \"Due Date\", \"From\", Plain) VALUES (7, 'Monday', 'Anna', 'x')");
  // Business objects are made from the rows of this table, so the row must be there before
  // CreateBOsFromDB. Its level 1 is within the connected level 10.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Order Book', 'N', 1, 3)");
  BusObjList().CreateBOsFromDB();
  TfwBusObjDataExporter Exporter(nullptr);
  Exporter.SetBusinessObject(BusObjByName(u"Order Book"));
  for (const char16_t* Field : {u"Order", u"Due Date", u"From", u"Plain"}) Exporter.SelectField(u"Order Book", Field, true);
  // Reserved words and names with a space are quoted, Plain is not. The alias O1 needs no quotes
  // even though its table does.
  EXPECT_EQ(U8(Exporter.SQLStr()),
            "SELECT\r  O1.\"Order\",\r  O1.\"Due Date\",\r  O1.\"From\",\r  O1.Plain\r\rFROM \"Order Book\" O1\r\r");
  EXPECT_EQ(Rows(Exporter.SQLStr()), (std::vector<std::string>{"7|Monday|Anna|x"}));
}

TEST_F(BOExporterTest, TheExporterForgetsAFreedBusinessObject) {
  BusObjList().CreateBOsFromDB();
  TfwBusObjDataExporter Exporter(nullptr);
  Exporter.SetBusinessObject(BusObjByName(u"Crops"));
  EXPECT_NE(Exporter.BusinessObject(), nullptr);
  // Freeing the list destroys the object the exporter points to. The exporter must then answer
  // null instead of keeping a dangling pointer.
  FreeBusObjList();
  EXPECT_EQ(Exporter.BusinessObject(), nullptr);
  // The lists stay as they were built.
  EXPECT_EQ(Exporter.TableNameCount(), 1);
}

}  // namespace
}  // namespace kvr::test
