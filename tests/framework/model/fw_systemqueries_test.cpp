// The system-table query classes over the Farmers sample: what a new link-table row takes from the
// query's members, the read-only edit history, the fixed field list of the settings query, the record
// commands a class offers, and the addresses query's map command against a recording command runner.
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbfields.h"
#include "platform/os/ossystem.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs the query classes of the framework's own tables directly, through business objects and
// through their registered commands. The fixture registers edit windows and query classes, puts in
// a command runner that records its arguments instead of starting a program, and then connects.
// Tests write rows through a query and read them back with SQL, or run a command and look at the
// scripted dialogs and the recorded arguments. What is registered here is shared with later tests,
// so TearDown undoes it.
class SystemQueriesTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    RegisterSystemQueryClasses();
    // The runner refers to this fixture, so the previous one is kept and must be put back before
    // the fixture is destroyed. Returning 0 reports success to the caller.
    FPrevious = SetOSCommandRunner([this](const std::vector<std::string>& Argv, std::u16string&) {
      Commands.push_back(Argv);
      return 0;
    });
    ConnectFarmers(50);
  }
  void TearDown() override {
    SetOSCommandRunner(std::move(FPrevious));
    FarmersDBTest::TearDown();
    // This also removes what a test registered itself, such as the extra base class command
    // further down.
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }
  std::vector<std::vector<std::string>> Commands;

 private:
  TOSCommandRunner FPrevious;
};

struct LinkRowCase {
  const char* Name;
  const char16_t* Table;
  const char16_t* LinkTable;
  const char16_t* LinkField;
  int32_t LinkID;
  // The new row's columns, "-" for a column the table does not have.
  const char* ExpectLinkTable;
  const char* ExpectLinkField;
  const char* ExpectLinkID;
};

// Comments has no LinkField column, so the value "Ignored" must cause no error and go nowhere.
// Types has no LinkID, so its 9 is dropped in the same way. Empty members are still written:
// LinkID becomes 0, not NULL.
const LinkRowCase LinkRowCases[] = {
    {"CommentOfAFarmer", u"Comments", u"Farmers", u"Ignored", 7, "Farmers", "-", "7"},
    {"EmptyMembersGiveEmptyValues", u"Comments", u"", u"", 0, "", "-", "0"},
    {"TypesRowsBelongToAField", u"Types", u"Resources", u"LocationID", 9, "Resources", "LocationID", "-"},
};

// FindField answers null for an unknown column, where FieldByName would raise, so a missing column
// can be reported as a dash.
std::string ColumnText(TfwLiveQuery& aQuery, std::u16string_view aName) {
  TField* Field = aQuery.FindField(aName);
  return Field == nullptr ? "-" : U8(Field->AsString());
}

TEST_F(SystemQueriesTest, ANewLinkTableRowTakesTheMembersWhereTheColumnsExist) {
  for (const LinkRowCase& C : LinkRowCases) {
    SCOPED_TRACE(C.Name);
    auto Q = std::make_unique<TfwLinkTableQ>(nullptr, C.Table);
    Q->SetLinkTable(C.LinkTable);
    Q->LinkField = C.LinkField;
    Q->LinkID = C.LinkID;
    // Setting an ID opens the query, which Insert needs; the members are set first so that they
    // are in place when the new row is filled.
    Q->SetID(100000);
    ASSERT_TRUE(Q->Active());
    Q->Insert();
    EXPECT_EQ(ColumnText(*Q, u"LinkTable"), C.ExpectLinkTable);
    EXPECT_EQ(ColumnText(*Q, u"LinkField"), C.ExpectLinkField);
    EXPECT_EQ(ColumnText(*Q, u"LinkID"), C.ExpectLinkID);
    // The row is dropped after the checks, so nothing is stored for the next case.
    Q->Cancel();
  }
}

TEST_F(SystemQueriesTest, TheBusinessObjectOfALinkTableFindsTheRegisteredQuery) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Comments = BusObjByName(u"Comments");
  ASSERT_NE(Comments, nullptr);
  // The cast succeeds if the business object made its dataset from the registered class and not as
  // a plain query. The business object keeps the query, so the test does not free it.
  auto* Q = dynamic_cast<TfwLinkTableQ*>(Comments->Dataset());
  ASSERT_NE(Q, nullptr);
  EXPECT_EQ(U8(Q->TableName()), "Comments");
  Q->SetLinkTable(u"Crops");
  Q->LinkID = farmers::Wheat;
  Comments->SetID(1);
  Q->Insert();
  Q->FieldByName(u"Comment")->SetAsString(u"Rust seen");
  Q->Post();
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Comment FROM Comments"), (std::vector<std::string>{"Crops|3|Rust seen"}));
}

TEST_F(SystemQueriesTest, EveryFieldOfTheEditHistoryRefusesChanges) {
  // Logs one change for Anna, which becomes row 1 of the history, the row opened below.
  DBObject()->LogEditHistory(u"Farmers", u"Edt", 0, farmers::Anna);
  TEditHistoryQ Q(nullptr);
  Q.SetID(1);
  ASSERT_TRUE(Q.DataPresent());
  // Without enough fields the loop below could pass while checking little or nothing.
  ASSERT_GT(Q.FieldCount(), 5);
  // The query is put into edit mode first, so a refused assignment comes from the field being
  // read-only and not from the query's state.
  Q.Edit();
  for (int32_t I = 0; I < Q.FieldCount(); ++I) {
    TField* Field = Q.Fields(I);
    SCOPED_TRACE(U8(Field->FieldName()));
    EXPECT_TRUE(Field->ReadOnly());
    EXPECT_THROW(Field->SetAsString(u"7"), std::exception);
  }
  Q.Cancel();
  // The row still reads as it was logged, with Anna's ID 1 as LinkID, so no refused value got
  // through.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, LinkID FROM EditHistory"),
            (std::vector<std::string>{"Farmers|Edt|1"}));
}

TEST_F(SystemQueriesTest, TheSettingsQueryReadsAFixedFieldList) {
  // The list does not follow the table: the table has no DateCreated column, and the data database
  // has no such table at all.
  TConfigurationSettingsQ Q(nullptr);
  // The after-create work runs before the rules are first used (as before the first open).
  (void)Q.Constraints();
  EXPECT_EQ(U8(Q.FieldsList()), "ID, SectionName, ElementName, Value, StaffID, DateCreated, DateEdited");
  TfwLiveQuery Plain(nullptr, u"ConfigurationSettings");
  // A plain query on the same table name gives a different list, which shows that the fixed list
  // comes from the class.
  EXPECT_NE(U8(Plain.FieldsList()), U8(Q.FieldsList()));
}

TEST_F(SystemQueriesTest, OnlyAClasssOwnCommandsAreOffered) {
  // A command of the base class is not offered for the addresses query built on it.
  RegisterRecordCommand(u"TfwLinkTableQ", {u"Relink_All_Rows", [](TfwLiveQuery&) {}});
  const struct {
    const char16_t* Class;
    std::vector<std::string> Captions;
  } Cases[] = {
      {u"TAddressesQ", {"Show On Map"}},
      {u"TfwLinkTableQ", {"Relink All Rows"}},
      {u"TEditHistoryQ", {}},
      {u"TConfigurationSettingsQ", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Class));
    std::vector<std::string> Captions;
    for (const TfwRecordCommand& Command : RecordCommandsOf(C.Class))
      Captions.push_back(U8(RecordCommandCaption(Command)));
    // Captions are the command names with spaces for underscores, so Show_On_Map reads "Show On
    // Map". A class without commands of its own gives an empty list, not that of its base.
    EXPECT_EQ(Captions, C.Captions);
  }
}

// The texts are spelled out here and must match the shown dialogs character for character.
constexpr char16_t SNotLinked[] =
    u"Sorry, cannot show this address on the map, \"Addresses\" data-table has not been linked to framework "
    u"mapping systems";
constexpr char16_t SNoLatitude[] =
    u"No latitude / longitude entered for this address, please update these values to allow the system to "
    u"show "
    u"this address on the map.\r** For UK-based systems, enter a valid Post-Code. **";

TEST_F(SystemQueriesTest, TheAddressesCommandOfTheBusinessObjectNeedsMappingColumns) {
  Run(u"INSERT INTO Addresses (LinkTable, LinkID, Address) VALUES ('Farmers', 1, 'Mill Lane 4')");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Addresses = BusObjByName(u"Addresses");
  ASSERT_NE(Addresses, nullptr);
  Addresses->SetID(1);
  // The command is reached through the business object, as a user would, and then run on its
  // dataset. The address row exists, so the refusal is due to the table having no latitude and
  // longitude columns.
  const std::vector<TfwRecordCommand> Offered = Addresses->RecordCommands();
  ASSERT_EQ(Offered.size(), 1u);
  ScriptedDialogs().Expect(dkMessage, SNotLinked);
  Offered[0].Run(*Addresses->Dataset());
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Commands.empty());
}

TEST_F(SystemQueriesTest, AnAddressWithCoordinatesOpensTheMapSite) {
  Run(u"CREATE TABLE GeoAddresses (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(60), LinkID "
      u"INTEGER, "
      u"Latitude FLOAT, Longitude FLOAT, PRIMARY KEY (ID))");
  Run(u"INSERT INTO GeoAddresses (LinkTable, LinkID, Latitude, Longitude) VALUES ('Farmers', 1, 0, 5.25), "
      u"('Farmers', 2, 51.5, -0.12)");
  // The base address is read from the settings, so it must be written before the map command runs.
  SystemSettingsObject().Ini().WriteString(std::u16string(fwMapSettingsSection), std::u16string(fwMapBaseAddressKey),
                                           u"http://127.0.0.1:9/map");
  // The query class accepts another table name, which gives it a table that does have the
  // coordinates.
  TAddressesQ Q(nullptr, u"GeoAddresses");
  Q.SetID(1);
  ScriptedDialogs().Expect(dkMessage, SNoLatitude);
  Q.Show_On_Map();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Commands.empty()) << "a latitude of 0 opens nothing, whatever the longitude";
  Q.SetID(2);
  Q.Show_On_Map();
  ASSERT_EQ(Commands.size(), 1u);
  // The command is passed as separate arguments: the desktop opener, then the whole address as one
  // argument, so the "&" in it needs no quoting for a shell.
  EXPECT_EQ(Commands[0], (std::vector<std::string>{"xdg-open", "http://127.0.0.1:9/map?q=51.5000000,-0.1200000&z=16"}));
}

// Needs no database, since the function just builds text. Short values are padded, so 51.5 gives
// 51.5000000, and 1e-8 rounds to 0.0000000 instead of being written with an exponent.
TEST(MapAddress, SevenDecimalsWithAPointAndTheZoom) {
  const struct {
    double Latitude, Longitude;
    const char* Expected;
  } Cases[] = {
      {51.5, -0.12, "B?q=51.5000000,-0.1200000&z=16"},
      {-33.8688197, 151.2092955, "B?q=-33.8688197,151.2092955&z=16"},
      {1e-8, 0, "B?q=0.0000000,0.0000000&z=16"},
  };
  for (const auto& C : Cases) EXPECT_EQ(U8(MapAddress(u"B", C.Latitude, C.Longitude)), C.Expected);
}

}  // namespace
}  // namespace kvr::test
