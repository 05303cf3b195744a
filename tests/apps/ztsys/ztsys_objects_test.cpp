// ZTSys's record classes on the example database: their registration and record commands, and what each
// hook and command does to the rows.
#include "apps/ztsys/uObjects.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbosecurity.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/views/kvrrepeatedevents.h"
#include "framework/views/kvrmapping.h"
#include "platform/rtl/rtlformat.h"
#include "tests/apps/ztsys/ztsys_taskwindows_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The example database's rows the tests use.
namespace zt {
// Person identities as the example database numbers them. Ama, Kofi and Esi also have Farmers rows
// under the same identity, and the staff test relies on new Staff rows 1 and 2 meeting the first
// two people here.
inline constexpr int32_t Administrator = 1, Ama = 2, Kofi = 3, Esi = 4;
// Ama and Kofi belong to society 1 and Esi to society 2, which decides the prefixes HD001 and
// HD002 of their numbers further down.
inline constexpr int32_t Riverside = 1, Hilltop = 2;
}  // namespace zt

// Runs the record classes against the example database without their windows. A test makes a query
// with Query, drives it through SetID, Insert, Edit and Post so that the hooks fire, or starts a
// command with RunCommand, and then reads the stored rows with plain SQL. The identities expected
// in the tests are literal, so they depend on the example rows and on the order of the inserts.
class ZTSysObjectsTest : public ZTSysTaskWindowTest {
 protected:
  void SetUp() override {
    ZTSysTaskWindowTest::SetUp();
    // As the program runs: the framework's services and classes, ZTSys's record classes over them.
    InstallZTSysServices();
    DBObject()->SetSecurityValid(true);
    RegisterZTSysRecordClasses();
    // Collecting starts once the classes are registered, so the lines hold what the test itself
    // causes. The sink writes into this fixture's own vector.
    SetDebugTraceSink([this](const std::u16string& Line) { FObjectsTrace.push_back(Line); });
  }
  void TearDown() override {
    // Undoes the registration made in SetUp, which runs again for the next test, and does so
    // before the base fixture tears down.
    UnregisterAllRecordCommands();
    ZTSysTaskWindowTest::TearDown();
  }
  // Matches a part of a line, so a test can name the piece it cares about and leave out whatever
  // surrounds it.
  bool TracedLine(std::u16string_view Text) const {
    for (const std::u16string& Line : FObjectsTrace)
      if (Line.find(Text) != std::u16string::npos) return true;
    return false;
  }
  // Stands for the identity of the row just inserted. That holds as long as identities rise and
  // nothing else inserts into the table in between.
  static int32_t LastID(std::u16string_view Table) { return DBObject()->MaxID(Table); }
  // Society 3 with its farmer, person 5 (identities are generated).
  static int32_t AddFarmerOfNewSociety() {
    // The society has to go in first, because the person's insert names it by the literal 3.
    Run(u"INSERT INTO Societies (Name) VALUES ('Lakeside')");
    Run(u"INSERT INTO People (FullName, SocietiesID) VALUES ('Yaw Asante', 3)");
    // These are EXPECT and not ASSERT because a fatal assertion of GoogleTest needs a function
    // returning void, and this one returns the identity.
    EXPECT_EQ(LastID(u"Societies"), 3);
    EXPECT_EQ(LastID(u"People"), 5);
    return 5;
  }
  // Read in two ways: for a line that must be there, such as the depot look-up, and for a password
  // or map key that must not be.
  std::vector<std::u16string> FObjectsTrace;
  // A query of the registered class for Table, owned by the test.
  template <class Q>
  static std::unique_ptr<Q> Query() {
    // The query gets no owner component, which leaves the unique_ptr as the one that deletes it.
    return std::unique_ptr<Q>(new Q(nullptr));
  }
  // Looks the command up under the unit-qualified class name, as the registration keeps it, and
  // calls it directly. Name is the internal one with underscores, such as Update_ZTIDNum, not the
  // caption "Update ZTIDNum".
  static void RunCommand(TfwLiveQuery& Q, std::u16string_view Name) {
    for (const TfwRecordCommand& Command : RecordCommandsOf(u"uObjects." + Q.ClassName()))
      if (Command.Name == Name) return Command.Run(Q);
    // Reached when no name matched. Without this failure a mistyped command name would do nothing,
    // and a test expecting no change would still pass.
    ADD_FAILURE() << "no command " << U8(Name) << " of " << U8(Q.ClassName());
  }
};

TEST_F(ZTSysObjectsTest, TheEightClassesRegisterInOrderWithTheirTablesAndCommands) {
  struct TClassCase {
    const char16_t* Name;
    const char16_t* Table;
    std::vector<std::u16string> Captions;
  };
  // The order matters, since the names are compared as a whole list. An empty caption list is a
  // check too: that class must register no command.
  const std::vector<TClassCase> Cases = {
      {u"TCoopTransactionsQ", u"CoopTransactions", {}},
      {u"TEventsQ", u"Events", {u"Add Repeated Events"}},
      {u"TFarmFieldsQ", u"FarmFields", {u"Show Mapping Form"}},
      {u"TFarmersQ", u"Farmers", {u"Add Coop Transactions", u"Update ZTIDNum"}},
      {u"TQuestionsQ", u"Questions", {}},
      {u"TSocietiesQ", u"Societies", {}},
      {u"TSocietyElectionsQ", u"SocietyElections", {u"Update Results"}},
      {u"TStaffQ", u"Staff", {}},
  };
  std::vector<std::u16string> Expected;
  for (const TClassCase& Case : Cases) Expected.emplace_back(Case.Name);
  // Comparing whole vectors catches a missing class, an extra one and a changed order alike.
  EXPECT_EQ(ZTSysRecordClassNames(), Expected);
  for (const TClassCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Name));
    const auto Class = FindClass(Case.Name);
    ASSERT_NE(Class, nullptr);
    // Made through the class registry by name, as opposed to the templated Query, so this also
    // proves that the registered class can be constructed.
    std::unique_ptr<TComponent> Made = NewComponent(*Class);
    auto* Q = dynamic_cast<TfwLiveQuery*>(Made.get());
    ASSERT_NE(Q, nullptr);
    EXPECT_EQ(Q->ClassName(), Case.Name);
    EXPECT_EQ(Q->TableName(), Case.Table);
    std::vector<std::u16string> Captions;
    // The business object finds them under the program's unit.
    EXPECT_EQ(RecordQueryClassOf(Case.Table), u"uObjects." + std::u16string(Case.Name));
    for (const TfwRecordCommand& Command : RecordCommandsOf(RecordQueryClassOf(Case.Table))) {
      Captions.push_back(RecordCommandCaption(Command));
      // Level 0 means the registration itself holds nobody back. Update_ZTIDNum refuses low levels
      // while it runs, as its own test shows.
      EXPECT_EQ(Command.SecurityLevel, 0);
    }
    EXPECT_EQ(Captions, Case.Captions);
  }
  // The farm-fields query is a map query and the events query an events query.
  EXPECT_NE(dynamic_cast<TfwMapQuery*>(Query<TFarmFieldsQ>().get()), nullptr);
  EXPECT_NE(dynamic_cast<TBaseEventsQ*>(Query<TEventsQ>().get()), nullptr);
}

TEST_F(ZTSysObjectsTest, ATransactionTakesTheSocietyOfItsFarmerAfterTheInsertAndBeforeThePost) {
  const int32_t Yaw = AddFarmerOfNewSociety();
  struct TTransactionCase {
    int32_t FarmersID;
    int32_t SocietiesID;  // set before the post; 0 leaves it empty
    std::string Stored;
  };
  // Person 5 with no society set is stored with 3, the society of that person. With Hilltop set
  // beforehand the row keeps 2, so the look-up fills an empty field and does not overwrite a
  // chosen one.
  const TTransactionCase Cases[] = {
      {Yaw, 0, "5|3"}, {zt::Esi, 0, "4|2"}, {Yaw, zt::Hilltop, "5|2"},
      // Identities below 2 are no farmer; a farmer without a People row keeps no society.
      {zt::Administrator, 0, "1|"}, {0, 0, "|"},
  };
  for (const TTransactionCase& Case : Cases) {
    SCOPED_TRACE(Case.FarmersID);
    // A new query for each case keeps anything a hook remembers from reaching the next one.
    auto Q = Query<TCoopTransactionsQ>();
    Q->SetID(1);
    Q->Insert();
    // A 0 in the table means the field is not touched, so it stays null and shows as nothing
    // before the bar in the expected "|".
    if (Case.FarmersID != 0) Q->FieldByName(u"FarmersID")->SetAsInteger(Case.FarmersID);
    if (Case.SocietiesID != 0) Q->FieldByName(u"SocietiesID")->SetAsInteger(Case.SocietiesID);
    Q->Post();
    const int32_t Posted = LastID(u"CoopTransactions");
    EXPECT_EQ(One(u"SELECT FarmersID, SocietiesID FROM CoopTransactions WHERE ID = " + IntToStr(Posted)),
              Case.Stored);
  }
  // A farmer without a People row names no one: the post is refused and nothing is stored.
  auto Q = Query<TCoopTransactionsQ>();
  Q->SetID(1);
  Q->Insert();
  Q->FieldByName(u"FarmersID")->SetAsInteger(1501);
  // Counted while the insert is still open, which is fine because the row reaches the table at the
  // post.
  const std::string Before = One(u"SELECT COUNT(*) FROM CoopTransactions");
  EXPECT_THROW(Q->Post(), std::exception);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM CoopTransactions"), Before);
  // The refused post leaves the row pending in the query, so it is dropped here.
  Q->Cancel();
}

TEST_F(ZTSysObjectsTest, ANewTransactionWhoseFarmerIsSetByItsParentLinkGetsTheSocietyAtOnce) {
  const int32_t Yaw = AddFarmerOfNewSociety();
  // The farmer comes from the current person, as the transactions window's parent link gives it.
  auto Q = Query<TCoopTransactionsQ>();
  // On an insert this fills FarmersID from the current record of the People object, so that object
  // must stand on the person before Insert is called.
  Q->Constraints().AddAfterInsert(u"FarmersID", u"People");
  BusObjList().CreateBO(u"People")->SetID(Yaw);
  Q->SetID(1);
  Q->Insert();
  EXPECT_EQ(Q->FieldByName(u"FarmersID")->AsInteger(), Yaw);
  // Nothing has been posted yet. The farmer was already known when the insert hook ran, unlike in
  // the test above, where it is set afterwards and the society waits for the post.
  EXPECT_EQ(Q->FieldByName(u"SocietiesID")->AsInteger(), 3);
  // Cleared again, it is looked up once more before the post.
  Q->FieldByName(u"SocietiesID")->Clear();
  // The farmer is still 5, so the look-up before the post finds society 3 a second time.
  Q->Post();
  EXPECT_EQ(One(u"SELECT SocietiesID FROM CoopTransactions WHERE FarmersID = 5"), "3");
}

TEST_F(ZTSysObjectsTest, AStationMarkTakesTheDepotsNextSerialFromAllItsDigits) {
  // A second region lets the copied value be told apart from the example rows' region 1. The
  // depots below name it by the literal 2.
  Run(u"INSERT INTO Regions (Name) VALUES ('South Co-op')");
  struct TMarkCase {
    std::vector<const char16_t*> Existing;
    std::string Expected;
  };
  // The serial is the highest one plus 1, padded to three digits and growing beyond them. With
  // AB999 and AB1000 the result is AB1001; a comparison as text would rank AB999 highest and give
  // AB1000 again. In the last case ab020 counts despite its lower case, giving AB021.
  const std::vector<TMarkCase> Cases = {
      {{}, "AB001"},
      {{u"AB007", u"AB012"}, "AB013"},
      {{u"AB099"}, "AB100"},
      {{u"AB999"}, "AB1000"},
      {{u"AB999", u"AB1000"}, "AB1001"},
      // Marks of another shape are no serial of this depot.
      {{u"AB12X", u"ABC004", u"XY050", u"ab020"}, "AB021"},
  };
  for (const TMarkCase& Case : Cases) {
    SCOPED_TRACE(Case.Expected);
    // Every case gets a depot of its own with the same letters AB. The societies of earlier cases
    // stay in the table, so AB021 after an earlier AB1001 shows that the serial is counted per
    // depot.
    Run(u"INSERT INTO Depots (Name, ReviVazMark, RegionsID) VALUES ('Field Depot', 'AB', 2)");
    const int32_t Depot = LastID(u"Depots");
    for (const char16_t* Mark : Case.Existing)
      Run(u"INSERT INTO Societies (Name, DepotsID, SocietiesStationMark) VALUES ('Old', " + IntToStr(Depot) + u", '" +
          Mark + u"')");
    auto Q = Query<TSocietiesQ>();
    Q->SetID(zt::Riverside);
    Q->Insert();
    Q->FieldByName(u"Name")->SetAsString(u"New");
    // Setting the depot is what triggers the look-up: mark and region are checked right after it,
    // before the post.
    Q->FieldByName(u"DepotsID")->SetAsInteger(Depot);
    EXPECT_EQ(U8(Q->FieldByName(u"SocietiesStationMark")->AsString()), Case.Expected);
    EXPECT_EQ(Q->FieldByName(u"RegionsID")->AsInteger(), 2);
    Q->Post();
  }
  // The depot's look-up goes to the trace, never to a message box (an unscripted one fails the test).
  EXPECT_TRUE(TracedLine(u"SocMark: AB"));
}

TEST_F(ZTSysObjectsTest, AnExistingStationMarkAndItsRegionNeverChangeWithTheDepot) {
  Run(u"INSERT INTO Regions (Name) VALUES ('South Co-op')");
  Run(u"INSERT INTO Depots (Name, ReviVazMark, RegionsID) VALUES ('Field Depot', 'AB', 2)");
  auto Q = Query<TSocietiesQ>();
  Q->SetID(zt::Hilltop);
  Q->Edit();
  // The new depot has the mark AB and region 2, so a look-up that went ahead would visibly replace
  // both HD002 and region 1.
  Q->FieldByName(u"DepotsID")->SetAsInteger(LastID(u"Depots"));
  EXPECT_EQ(Q->FieldByName(u"SocietiesStationMark")->AsString(), u"HD002");
  EXPECT_EQ(Q->FieldByName(u"RegionsID")->AsInteger(), 1);
  // Depot 1 and below, or one that does not exist, give nothing either.
  Q->FieldByName(u"SocietiesStationMark")->Clear();
  // The mark was cleared once before the loop and has to stay null throughout. 1 and 0 lie below
  // the first usable depot, and 77 has no row.
  for (int32_t Depot : {1, 0, 77}) {
    Q->FieldByName(u"DepotsID")->SetAsInteger(Depot);
    EXPECT_TRUE(Q->FieldByName(u"SocietiesStationMark")->IsNull()) << Depot;
  }
  Q->Cancel();
}

TEST_F(ZTSysObjectsTest, AStationMarkThatAnotherSocietyHoldsIsWarnedAbout) {
  auto Q = Query<TSocietiesQ>();
  Q->SetID(zt::Riverside);
  Q->Edit();
  // Scripted before the assignment because the warning appears when the field changes, not at the
  // post. ID2 in the text is Hilltop, the society holding the mark.
  ScriptedDialogs().Expect(dkMessage,
                           u"Other records similar to this one exist in the table: \rSocieties\rID2\r does this record "
                           u"duplicate another one already in the table?\rIf so, do not enter this record, go to the "
                           u"other record & add data there.\rOr: Please change this field so it is unique.");
  // The stored mark is HD002, so the lower-case entry shows that the comparison ignores case.
  Q->FieldByName(u"SocietiesStationMark")->SetAsString(u"hd002");
  // Checked before the cancel, which proves that the assignment alone brought up the warning.
  ScriptedDialogs().VerifyAllUsed();
  Q->Cancel();
}

TEST_F(ZTSysObjectsTest, UpdateZTIDNumNeedsLevelThirtyAndAFarmerWithoutANumber) {
  Run(u"UPDATE Farmers SET ZTIDNum = '-no society-' WHERE ID = 3");
  Run(u"UPDATE Farmers SET ZTIDNum = NULL WHERE ID = 4");
  struct TNumberCase {
    int32_t Level;
    int32_t Farmer;
    const char16_t* Message;  // nullptr: none
    std::string Number;       // the row's ZTIDNum afterwards
  };
  // The order counts: Kofi is refused at level 29 and keeps his placeholder, so the same row can
  // be numbered at 30. Both the placeholder and null count as having no number. Esi is person 4
  // but receives 0002, so the serial is not the identity. Ama shows that even level 99 does not
  // replace an existing number.
  const TNumberCase Cases[] = {
      {29, zt::Kofi, SZTSysNoZTIDNumLevel, "-no society-"},
      {30, zt::Kofi, nullptr, "HD001-0003"},
      {30, zt::Esi, nullptr, "HD002-0002"},
      {99, zt::Ama, SZTSysZTIDNumSet, "HD001-0001"},
  };
  for (const TNumberCase& Case : Cases) {
    SCOPED_TRACE(Case.Level);
    DBObject()->SetSecurityLevel(Case.Level);
    auto Q = Query<TFarmersQ>();
    Q->SetID(Case.Farmer);
    if (Case.Message != nullptr) ScriptedDialogs().Expect(dkMessage, Case.Message);
    RunCommand(*Q, u"Update_ZTIDNum");
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(U8(Q->FieldByName(u"ZTIDNum")->AsString()), Case.Number);
    // The command leaves the post to the window.
    EXPECT_EQ(Q->State(), Case.Message == nullptr ? dsEdit : dsBrowse);
    // Posted here so that the query over all farmers below sees the new numbers in the table.
    if (Q->State() == dsEdit) Q->Post();
  }
  EXPECT_EQ(Rows(u"SELECT ID, ZTIDNum FROM Farmers ORDER BY ID"),
            (std::vector<std::string>{"2|HD001-0001", "3|HD001-0003", "4|HD002-0002"}));
  // A person without a society gets an empty number.
  Run(u"UPDATE People SET SocietiesID = NULL WHERE ID = 3");
  // An empty text counts as no number as well. The security level is still 99 from the last case,
  // so the command is allowed to run.
  Run(u"UPDATE Farmers SET ZTIDNum = '' WHERE ID = 3");
  auto Q = Query<TFarmersQ>();
  Q->SetID(zt::Kofi);
  RunCommand(*Q, u"Update_ZTIDNum");
  EXPECT_EQ(Q->FieldByName(u"ZTIDNum")->AsString(), u"");
  // The command opened the row for editing even though the number came out empty.
  Q->Cancel();
}

TEST_F(ZTSysObjectsTest, UpdateResultsTwiceMovesTheCreationOnBySeventeenSecondsAndAQuarter) {
  Run(u"INSERT INTO SocietyElections (SocietiesID, Name, DateCreated) VALUES (1, 'Board 2026', "
      u"TIMESTAMP '2026-11-02 09:00:00')");
  // The stored start is exactly 09:00:00. Two runs add 17.280 seconds, which is 8.64 for each if
  // the steps are equal, or one ten-thousandth of a day.
  auto Q = Query<TSocietyElectionsQ>();
  Q->SetID(LastID(u"SocietyElections"));
  RunCommand(*Q, u"Update_Results");
  RunCommand(*Q, u"Update_Results");
  // This command posts for itself, unlike Update_ZTIDNum, which leaves the row in edit. The second
  // run therefore starts from the stored result of the first.
  EXPECT_EQ(Q->State(), dsBrowse);
  EXPECT_EQ(One(u"SELECT CAST(DateCreated AS VARCHAR(40)) FROM SocietyElections"), "2026-11-02 09:00:17.280");
}

TEST_F(ZTSysObjectsTest, ANewStaffMembersPersonGetsTheInitialPasswordUnlessItHasOne) {
  // The initial password is a setting of the system settings, here kept sealed; unset, it is the built-in one.
  EXPECT_EQ(SystemSettings().InitialStaffPassword, u"~^~^~");
  SystemSettingsObject().Ini().WriteString(u"Globals", u"InitialStaffPassword", ProtectSecret(u"St4rt#"));
  SystemSettingsObject().SaveSettings();
  // Blanking the value after the save shows that LoadSettings brings back what was saved, opened
  // from its seal, and not what was left in the Ini object.
  SystemSettingsObject().Ini().WriteString(u"Globals", u"InitialStaffPassword", u"");
  SystemSettingsObject().LoadSettings();
  ASSERT_EQ(SystemSettings().InitialStaffPassword, u"St4rt#");
  // The staff rows' identities follow the engine's generator: 1 is the administrator's person, 2 Ama's.
  ASSERT_EQ(One(u"SELECT COUNT(*) FROM Staff"), "0");
  struct TStaffCase {
    int32_t Person;
    std::string Stored;
  };
  // The order of the cases matters, because the first staff row gets identity 1 and the second 2.
  // The administrator already has a password and keeps it along with level 99; Ama has none and
  // receives the initial one with level 5.
  for (const TStaffCase& Case : {TStaffCase{zt::Administrator, "<kept>|99"}, TStaffCase{zt::Ama, "St4rt#|5"}}) {
    SCOPED_TRACE(Case.Person);
    // Read from the database so that the administrator's password need not appear in the test.
    const std::string Before = One(u"SELECT Password FROM People WHERE ID = 1");
    auto Q = Query<TStaffQ>();
    Q->SetID(1);
    Q->Insert();
    Q->FieldByName(u"FullName")->SetAsString(u"Staff member");
    Q->Post();
    EXPECT_EQ(LastID(u"Staff"), Case.Person);
    std::string Stored = One(u"SELECT Password, SecurityLevelID FROM People WHERE ID = " + IntToStr(Case.Person));
    // Only an unchanged password together with level 99 is turned into the marker. Anything else
    // stays as read and fails the comparison.
    if (Case.Person == zt::Administrator && Stored == Before + "|99") Stored = "<kept>|99";
    EXPECT_EQ(Stored, Case.Stored);
  }
  // A cancelled insert leaves nothing pending: a later edit gives nobody a password.
  Run(u"UPDATE People SET Password = NULL, SecurityLevelID = 0 WHERE ID = 2");
  // One query goes through the insert, the cancel and the edit, because a leftover of the
  // cancelled insert would live in that object.
  auto Q = Query<TStaffQ>();
  Q->SetID(1);
  Q->Insert();
  Q->Cancel();
  Q->Edit();
  Q->FieldByName(u"FullName")->SetAsString(u"Renamed");
  Q->Post();
  EXPECT_EQ(One(u"SELECT Password IS NULL, SecurityLevelID FROM People WHERE ID = 2"), "True|0");
  // The password went into the database as a parameter: no trace or statement log holds it.
  for (const std::u16string& Line : FObjectsTrace) EXPECT_EQ(Line.find(u"St4rt#"), std::u16string::npos) << U8(Line);
  // The log may be absent, in which case the pointer is null and there is nothing to search.
  if (const std::vector<std::u16string>* Log = DBObject()->StatementLog()) {
    for (const std::u16string& Line : *Log) EXPECT_EQ(Line.find(u"St4rt#"), std::u16string::npos) << U8(Line);
  }
}

TEST_F(ZTSysObjectsTest, AQuestionOfAnActiveQuestionnaireCannotBeEdited) {
  Run(u"INSERT INTO Questionnaires (Name, QuestionnaireActive) VALUES ('Running', TRUE), ('Draft', FALSE)");
  Run(u"INSERT INTO Questions (QuestionnairesID, Name) VALUES (1, 'Shade trees?'), (2, 'Pruned?'), (NULL, 'Loose')");
  struct TQuestionCase {
    int32_t Question;
    bool Refused;
  };
  // Question 1 belongs to the active questionnaire, 2 to the inactive one and 3 to none at all. A
  // missing questionnaire therefore does not block the edit.
  for (const TQuestionCase& Case : {TQuestionCase{1, true}, TQuestionCase{2, false}, TQuestionCase{3, false}}) {
    SCOPED_TRACE(Case.Question);
    auto Q = Query<TQuestionsQ>();
    Q->SetID(Case.Question);
    if (Case.Refused) {
      // Written out instead of using EXPECT_THROW because the message is compared too.
      try {
        Q->Edit();
        ADD_FAILURE() << "the edit went on";
      } catch (const EfwDBError& E) {
        EXPECT_EQ(E.Message(), SZTSysActiveQuestionnaire);
      }
      // The refusal comes before the state changes, so no half-open edit is left to cancel.
      EXPECT_EQ(Q->State(), dsBrowse);
      continue;
    }
    Q->Edit();
    Q->FieldByName(u"Name")->SetAsString(u"Changed");
    Q->Post();
    EXPECT_EQ(One(u"SELECT Name FROM Questions WHERE ID = " + IntToStr(Case.Question)), "Changed");
  }
}

TEST_F(ZTSysObjectsTest, AFarmFieldEnteredDuringAnInspectionTakesItsSocietyFarmerAndDate) {
  Run(u"INSERT INTO Inspections (FarmersID, SocietiesID, DateDone) VALUES (4, 2, DATE '2026-11-03'), "
      u"(2, 1, DATE '2026-11-04')");
  auto Q = Query<TFarmFieldsQ>();
  Q->SetID(1);
  // Without an Inspections object nothing is copied.
  Q->Insert();
  EXPECT_TRUE(Q->FieldByName(u"FarmersID")->IsNull());
  Q->Cancel();
  // The same query is used before and after this object exists, so the hook looks for it at each
  // insert and not once when the query is made.
  TfwBusinessObject* Inspections = BusObjList().CreateBO(u"Inspections");
  ASSERT_NE(Inspections, nullptr);
  struct TFieldCase {
    int32_t Inspection;
    std::string Copied;  // SocietiesID|FarmersID|DateDone of the new field
  };
  // The second inspection's society (1) is below 2: nothing is copied.
  for (const TFieldCase& Case : {TFieldCase{1, "2|4|2026-11-03"}, TFieldCase{2, "||"}}) {
    SCOPED_TRACE(Case.Inspection);
    Inspections->SetID(Case.Inspection);
    Q->Insert();
    // A null date is written as empty text so that the nothing-copied case reads "||" and does not
    // show some converted date.
    const std::string Copied = U8(Q->FieldByName(u"SocietiesID")->AsString() + u"|" +
                                  Q->FieldByName(u"FarmersID")->AsString() + u"|" +
                                  (Q->FieldByName(u"DateDone")->IsNull()
                                       ? u""
                                       : TKVRSQLLiterals::DateToSQLStr(Q->FieldByName(u"DateDone")->AsDateTime())));
    EXPECT_EQ(Copied, Case.Copied);
    // Drops the row so that the next insert starts with blank fields.
    Q->Cancel();
  }
}

TEST_F(ZTSysObjectsTest, ShowMappingFormPostsTheFieldAndShowsItOnTheMapWindow) {
  // Stored here without a seal, and the map is expected to receive it exactly as written.
  SystemSettingsObject().Ini().WriteString(fwMapTileSettingsSection, ZTSysMapAPIKeyIdent, u"Key-From_Settings-01");
  Run(u"UPDATE FarmFields SET Latitude = 6.6885, Longitude = -1.6244 WHERE ID = 2");
  auto Q = Query<TFarmFieldsQ>();
  Q->SetID(2);
  // The edit is left open on purpose. The command has to post it, so that the map works on a
  // stored row.
  Q->Edit();
  Q->FieldByName(u"Name")->SetAsString(u"River plot");
  RunCommand(*Q, u"Show_Mapping_Form");
  EXPECT_EQ(Q->State(), dsBrowse);
  EXPECT_EQ(One(u"SELECT Name FROM FarmFields WHERE ID = 2"), "River plot");
  ASSERT_NE(Q->MapForm, nullptr);
  ASSERT_NE(Q->Map, nullptr);
  // The query owns the window, so the window goes when the query does.
  EXPECT_EQ(Q->MapForm->Owner(), Q.get());
  EXPECT_EQ(Q->MapForm->Width(), 950);
  EXPECT_EQ(Q->MapForm->Height(), 800);
  EXPECT_TRUE(Q->MapForm->Visible());
  EXPECT_EQ(Q->Map->MapQ(), Q.get());
  EXPECT_EQ(Q->Map->APIKey(), u"Key-From_Settings-01");
  // The coordinates appear with a decimal point and the sign kept, in the same digits the row was
  // given.
  EXPECT_EQ(Q->Map->edLatitude->Text(), u"6.6885");
  EXPECT_EQ(Q->Map->edLongitude->Text(), u"-1.6244");
  EXPECT_NEAR(Q->Map->Center().Latitude, 6.6885, 1e-9);
  Screenshot(Q->MapForm, "ztsys_farmfield_map");
  // The window is made once and follows the field shown.
  TForm* First = Q->MapForm;
  Q->SetID(3);
  RunCommand(*Q, u"Show_Mapping_Form");
  EXPECT_EQ(Q->MapForm, First);
  // The search is for the beginning of the key, so a trace that cuts the key short would be caught
  // too.
  for (const std::u16string& Line : FObjectsTrace) EXPECT_EQ(Line.find(u"Key-From"), std::u16string::npos) << U8(Line);
  // A key that does not open under this user's seal, or none, gives the built-in key.
  for (const char16_t* Stored : {u"", u"enc1:AAAA"}) {
    SystemSettingsObject().Ini().WriteString(fwMapTileSettingsSection, ZTSysMapAPIKeyIdent, Stored);
    EXPECT_EQ(ZTSysMapAPIKey(), ZTSysDefaultMapAPIKey);
  }
}

TEST_F(ZTSysObjectsTest, AddCoopTransactionsStartsATransactionOfTheFarmerInTheSocietyOfThePerson) {
  // Both business objects exist before the command runs. The farmer query supplies the farmer,
  // while the society comes from the People object, which is why that one is moved to Esi first.
  TfwBusinessObject* Transactions = BusObjList().CreateBO(u"CoopTransactions");
  TfwBusinessObject* People = BusObjList().CreateBO(u"People");
  ASSERT_NE(Transactions, nullptr);
  ASSERT_NE(People, nullptr);
  People->SetID(zt::Esi);
  auto Q = Query<TFarmersQ>();
  Q->SetID(zt::Esi);
  RunCommand(*Q, u"Add_Coop_Transactions");
  // This is the dataset of the business object, not a query owned by the test. The same pointer
  // serves again after the refused run.
  TfwLiveQuery* New = Transactions->Dataset();
  ASSERT_EQ(New->State(), dsInsert);
  EXPECT_EQ(New->FieldByName(u"FarmersID")->AsInteger(), zt::Esi);
  EXPECT_EQ(New->FieldByName(u"SocietiesID")->AsInteger(), zt::Hilltop);
  EXPECT_TRUE(Transactions->Visible());
  // Back to browse, so that the state checked at the end can tell a refused insert from one left
  // over.
  New->Cancel();
  // A user who may not insert is told so and nothing starts.
  Transactions->SecurityLevelInsert = 60;
  DBObject()->SetSecurityLevel(50);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwNoInsertSecurity));
  RunCommand(*Q, u"Add_Coop_Transactions");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(New->State(), dsBrowse);
}

TEST_F(ZTSysObjectsTest, AddRepeatedEventsOpensTheRepeatedEventsWindowForTheEvent) {
  // Has to come before the command, which reaches the window through the framework's
  // RepeatedEventsForm and not through a class of its own.
  InstallRepeatedEventsForm();
  Run(u"INSERT INTO Events (StaffID, EventsTypeID, DateStart, DateEnd, Memo) VALUES "
      u"(1, 3, TIMESTAMP '2026-11-05 09:00:00', TIMESTAMP '2026-11-05 10:00:00', 'Society meeting')");
  auto Q = Query<TEventsQ>();
  Q->SetID(LastID(u"Events"));
  RunCommand(*Q, u"Add_Repeated_Events");
  auto* Form = dynamic_cast<TRepeatedEventsForm*>(RepeatedEventsForm());
  ASSERT_NE(Form, nullptr);
  EXPECT_TRUE(Form->Visible());
  // The content matches the event's Memo, which shows that the window was filled from the row the
  // query stood on.
  EXPECT_EQ(Form->Content(), u"Society meeting");
}

}  // namespace
}  // namespace kvr::test
