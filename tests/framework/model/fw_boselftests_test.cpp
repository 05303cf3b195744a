// The self-tests of business objects over the Farmers sample: opening and editing the latest record
// (its Current, Complete and DateCreated left as they were), inserting a generated record with the
// master's extension rows and removing it again, and running an object's dashboards and reports, each
// step read back from the message log.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwboselftests.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

namespace kvr::test {
namespace {

// The tables whose posts fail while their flag is set.
bool FailFarmersPosts = false, FailExtrasPosts = false, FailBankPosts = false, FailShedsPosts = false;

// Stands in for a table's query class and refuses its posts on demand. The flag is a pointer in
// the template arguments, so a test can flip it after the registry's factory has created the
// query, and each table fails independently of the others.
template <const char16_t* Table, bool* Fail>
class TFailingQ : public TfwLiveQuery {
 public:
  explicit TFailingQ(TComponent* AOwner) : TfwLiveQuery(AOwner, Table) {}

 protected:
  // Throws before the inherited handler runs, so a refused post gets no further. The angle
  // brackets in the text are deliberate: the log must show them escaped, as &lt;this&gt;.
  void OnBeforePost(TDataSet& DataSet) override {
    if (*Fail) throw Exception(std::u16string(Table) + u" refuses <this> row");
    TfwLiveQuery::OnBeforePost(DataSet);
  }
};
// Named arrays are needed because a string literal cannot be a template argument, while a constant
// array at namespace scope can be passed by its address.
constexpr char16_t FarmersName[] = u"Farmers", ExtrasName[] = u"FarmerExtras", BankName[] = u"FarmerBank",
                   ShedsName[] = u"Sheds";

// Registers a factory that builds T under the given class name. The factory passes the owner on to
// the constructor and hands the new object to its caller as a unique_ptr.
template <class T>
void RegisterQuery(std::u16string_view aName) {
  RegisterClass(aName, [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<T>(O); });
}

// One message of the log with its style class, converted to UTF-8 so that expected lines can be
// written as plain literals.
struct TSelfTestLogLine {
  std::string Text, Class;
  // Lets whole logs be compared as vectors, which checks the wording, the number and the order of
  // the lines at once.
  bool operator==(const TSelfTestLogLine&) const = default;
};
// GoogleTest finds this by argument lookup and uses it to print a line in a failed comparison.
void PrintTo(const TSelfTestLogLine& L, std::ostream* Out) {
  *Out << "{\"" << L.Text << "\", \"" << L.Class << "\"}";
}

class BOSelfTestsTest : public FarmersDBTest {
 protected:
  // The steps build on each other: the query classes are registered before connecting, the extra
  // tables and their BusinessObjects rows exist before CreateBOsFromDB makes the objects, and the
  // log hook comes last, so messages from the setup do not end up in Log.
  void SetUp() override {
    FarmersDBTest::SetUp();
    // The flags are globals and outlive a test. One test ends with its flag still set, so they are
    // cleared here for the next.
    FailFarmersPosts = FailExtrasPosts = FailBankPosts = FailShedsPosts = false;
    RegisterRecordingEditWindows();
    RegisterQuery<TFailingQ<FarmersName, &FailFarmersPosts>>(u"TFarmersQ");
    RegisterQuery<TFailingQ<ExtrasName, &FailExtrasPosts>>(u"TFarmerExtrasQ");
    RegisterQuery<TFailingQ<BankName, &FailBankPosts>>(u"TFarmerBankQ");
    RegisterQuery<TFailingQ<ShedsName, &FailShedsPosts>>(u"TShedsQ");
    ConnectFarmers(50);
    // Sheds: the newest row has all three test fields set; Lofts: the newest has them null; Silos: empty.
    Run(u"CREATE TABLE Sheds (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), \"Current\" "
        u"BOOLEAN, "
        u"Complete BOOLEAN, DateCreated TIMESTAMP, PRIMARY KEY (ID))");
    // The newest row, ID 2, mixes TRUE and FALSE and has fractional seconds, so the edit test has
    // distinct values to find unchanged afterwards.
    Run(u"INSERT INTO Sheds (Name, \"Current\", Complete, DateCreated) VALUES "
        u"('Old', FALSE, FALSE, TIMESTAMP '2020-01-01 00:00:00'), "
        u"('North', TRUE, FALSE, TIMESTAMP '2024-03-07 09:30:15.250')");
    Run(u"CREATE TABLE Lofts (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), \"Current\" "
        u"BOOLEAN, "
        u"DateCreated TIMESTAMP, PRIMARY KEY (ID))");
    Run(u"INSERT INTO Lofts (Name) VALUES ('High')");
    Run(u"CREATE TABLE Silos (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), PRIMARY KEY (ID))");
    // Each new table needs its row here, since the tests look the objects up by these names.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Sheds', 'N', 0, 40), "
        u"('Lofts', 'N', 0, 41), ('Silos', 'N', 0, 42)");
    BusObjList().CreateBOsFromDB();
    // The line is stored before OnLog is called, so Log.back() is the current one. OnLog runs in
    // the middle of the self-test, which lets a test look at the database between two steps.
    DBHooks().AddToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass) {
      Log.push_back({U8(aText), U8(aClass)});
      if (OnLog) OnLog(Log.back());
    };
  }
  void TearDown() override {
    // The listener may hold references to locals of the test body, which are gone by now, so it is
    // dropped before the base teardown can log anything.
    OnLog = nullptr;
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
  // The rows of a statement on a query of its own (the shared one may be in use).
  static std::vector<std::string> OwnRows(std::u16string_view SQL) {
    auto Q = std::make_unique<TfwQuery>(nullptr);
    Q->RefreshData(SQL);
    std::vector<std::string> Result;
    // The marker keeps a statement that did not open apart from one that opened and found no rows,
    // which gives an empty vector.
    if (!Q->Active()) return {"<not opened>"};
    for (Q->First(); !Q->Eof(); Q->Next()) {
      std::string Line;
      // Joins the fields of a row with bars, so a single COUNT(*) comes back as the bare number.
      for (int32_t I = 0; I < Q->FieldCount(); ++I) Line += (I ? "|" : "") + U8(Q->Fields(I)->AsString());
      Result.push_back(Line);
    }
    Q->CloseUnprepare();
    return Result;
  }
  // The row counts of Farmers and its two extensions, "n|n|n"; WHERE aWhere when given.
  static std::string Counts(const std::u16string& aWhere = {}) {
    std::string Result;
    // The same condition is applied to all three tables, so it may only name columns they share,
    // such as ID. For the untouched sample the result is "3|2|1".
    for (std::u16string_view Table : {u"Farmers", u"FarmerExtras", u"FarmerBank"}) {
      const std::vector<std::string> Count = OwnRows(u"SELECT COUNT(*) FROM " + std::u16string(Table) +
                                                     (aWhere.empty() ? u"" : u" WHERE " + aWhere));
      Result += (Result.empty() ? "" : "|") + (Count.empty() ? std::string("?") : Count[0]);
    }
    return Result;
  }
  std::vector<TSelfTestLogLine> Log;
  std::function<void(const TSelfTestLogLine&)> OnLog;
};

// Opening and editing an empty table take the same way out: false, one message each, no window
// shown and no record set up. With Farmers the record chosen is Cara, the latest one.
TEST_F(BOSelfTestsTest, TestOpenShowsTheLatestRecordAndAnEmptyTableHasNothingToOpenOrEdit) {
  TfwBusinessObject& Silos = BO(u"Silos");
  EXPECT_FALSE(Silos.TestOpen());
  EXPECT_FALSE(Silos.TestEdit());
  const TSelfTestLogLine Empty{"No data yet present for <b>Silos</b> BusinessObject.", ""};
  EXPECT_EQ(Log, (std::vector<TSelfTestLogLine>{Empty, Empty}));
  EXPECT_FALSE(Silos.DataSetupComplete());
  EXPECT_FALSE(Silos.Visible());
  // The shared query must be closed again even when no record was found, since other code uses it
  // too.
  EXPECT_FALSE(ExecQ()->Active());

  Log.clear();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  EXPECT_TRUE(Farmers.TestOpen());
  EXPECT_EQ(Farmers.ID(), farmers::Cara);
  EXPECT_TRUE(Farmers.Visible());
  EXPECT_EQ(Log, (std::vector<TSelfTestLogLine>{{"Farmers BusinessObject Form <b>opened</b> OK.\r", ""}}));
}

// Success has to hold on both sides: the object reports the posted edit, and the rows read back
// from the database equal those read before it.
TEST_F(BOSelfTestsTest, TestEditPostsTheLatestRecordAndLeavesItAsItWas) {
  struct TCase {
    std::u16string_view Table;
    int32_t Latest;
    std::u16string_view Row;
    // The middle part of the second log line. Sheds names three fields, Lofts two because it has
    // no Complete column, and Crops gets the text for a table without such fields, though its edit
    // still posts and returns true.
    std::string Changes;
  };
  const TCase Cases[] = {
      {u"Sheds", 2, u"SELECT Name, \"Current\", Complete, DateCreated FROM Sheds ORDER BY ID",
       "Value of the \"Current\" field changed. Value of the \"Complete\" field changed. Value of the "
       "\"DateCreated\" field changed. "},
      // Null values stay null.
      {u"Lofts", 1, u"SELECT Name, \"Current\" IS NULL, DateCreated IS NULL FROM Lofts",
       "Value of the \"Current\" field changed. Value of the \"DateCreated\" field changed. "},
      {u"Crops", farmers::Wheat, u"SELECT * FROM Crops ORDER BY ID",
       "Current/Complete/DateCreated fields not available to test edit, please test manually."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Table));
    Log.clear();
    // Read through a separate query, so the comparison is with the stored rows and not with what
    // the object holds in memory.
    const std::vector<std::string> Before = OwnRows(C.Row);
    TfwBusinessObject& Object = BO(C.Table);
    EXPECT_TRUE(Object.TestEdit());
    EXPECT_EQ(Object.ID(), C.Latest);
    // The self-test must not leave the object in an unfinished edit.
    EXPECT_EQ(Object.State(), dsBrowse);
    EXPECT_EQ(OwnRows(C.Row), Before);
    const std::string Table = U8(C.Table);
    EXPECT_EQ(Log, (std::vector<TSelfTestLogLine>{{Table + " BusinessObject Form <b>opened</b> OK.", ""},
                                          {Table + " BusinessObject Form Edited: " + C.Changes +
                                               "<br> And successfully posted ALL OK.</p>",
                                           "Success"}}));
  }

  // A failed post is an error paragraph and false; the row stays as it was.
  Log.clear();
  const std::vector<std::string> Before = OwnRows(u"SELECT * FROM Sheds ORDER BY ID");
  FailShedsPosts = true;
  TfwBusinessObject& Sheds = BO(u"Sheds");
  EXPECT_FALSE(Sheds.TestEdit());
  // Opening still succeeds and is logged first, so the error is the second line; the assert guards
  // the access to Log[1].
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(
      Log[1],
      (TSelfTestLogLine{"ERROR Sheds BusinessObject Form POST RECORD Failed. <br>Sheds refuses &lt;this&gt; row",
                "Error"}));
  // Drops any edit the failed post left pending, so the rows are compared with nothing
  // outstanding.
  Sheds.Cancel();
  EXPECT_EQ(OwnRows(u"SELECT * FROM Sheds ORDER BY ID"), Before);
}

// The sample has three farmers, so the generated record gets ID 4. Its extension rows carry the
// same ID, which is why one condition finds all of them.
TEST_F(BOSelfTestsTest, TestInsertMakesTheRecordWithItsExtensionRowsAndRemovesThem) {
  const std::string Before = Counts();
  ASSERT_EQ(Before, "3|2|1");
  // The cast to a reference throws if the object is not a master, so the test fails here instead
  // of going on with a wrong type.
  auto& Farmers = dynamic_cast<TfwMasterBO&>(BO(u"Farmers"));
  ASSERT_EQ(Farmers.ExtensionBOList().Count(), 2);
  // What the database holds as each step is logged: the record and each extension row of it.
  std::vector<std::string> Seen;
  // Counts the rows at the moment a line is logged. They are gone again once TestInsert returns,
  // so checking afterwards could not show that they had existed.
  OnLog = [&Seen](const TSelfTestLogLine& L) {
    if (L.Class != "Success") return;
    Seen.push_back(Counts(u"ID = 4"));
  };
  EXPECT_TRUE(Farmers.TestInsert());
  EXPECT_EQ(Log,
            (std::vector<TSelfTestLogLine>{{"Farmers BusinessObject Edit-Form INSERT OK.", "Success"},
                                   {"Farmers BusinessObject Edit-Form INSERT AND POST OK.", "Success"},
                                   {"FarmerExtras Extension BusinessObject INSERT AND POST OK.", "Success"},
                                   {"FarmerBank Extension BusinessObject INSERT AND POST OK.", "Success"}}));
  // All four expected lines are of class Success, so Seen[n] belongs to Log[n].
  ASSERT_EQ(Seen.size(), 4u);
  // The master row is stored first and the extensions follow one at a time: "1|0|0" after the
  // master's post, "1|1|0" after FarmerExtras, "1|1|1" after FarmerBank.
  EXPECT_EQ(Seen[1], "1|0|0");
  EXPECT_EQ(Seen[2], "1|1|0");
  EXPECT_EQ(Seen[3], "1|1|1");
  // Nothing generated is left behind, nor remembered as a recent record.
  EXPECT_EQ(Counts(), Before);
  // The record is deleted again, so an entry in either recent list would point to a row that no
  // longer exists.
  EXPECT_FALSE(Farmers.RecentList()->Exists(4));
  EXPECT_FALSE(BusObjList().RecentlyOpenedRecordsList().Exists(4));
  // The object is usable afterwards.
  Farmers.SetID(farmers::Anna);
  EXPECT_EQ(Farmers.ID(), farmers::Anna);
}

// The cases share one Farmers object, so each also depends on the case before having left it ready
// for another insert.
TEST_F(BOSelfTestsTest, AFailingInsertIsLoggedAndLeavesNoRows) {
  struct TCase {
    bool* Fail;
    std::vector<TSelfTestLogLine> Expected;
  };
  // What follows a failure depends on where it happens. A refused extension is logged and the next
  // one is still tried, while a refused master ends the test with a single line, since no
  // extension is attempted without its record.
  const TCase Cases[] = {
      {&FailBankPosts,
       {{"Farmers BusinessObject Edit-Form INSERT OK.", "Success"},
        {"Farmers BusinessObject Edit-Form INSERT AND POST OK.", "Success"},
        {"FarmerExtras Extension BusinessObject INSERT AND POST OK.", "Success"},
        {"ERROR FarmerBank Extension-BO INSERT RECORD Failed.FarmerBank refuses &lt;this&gt; row", "Error"}}},
      // A later extension that succeeds does not make the test pass.
      {&FailExtrasPosts,
       {{"Farmers BusinessObject Edit-Form INSERT OK.", "Success"},
        {"Farmers BusinessObject Edit-Form INSERT AND POST OK.", "Success"},
        {"ERROR FarmerExtras Extension-BO INSERT RECORD Failed.FarmerExtras refuses &lt;this&gt; row",
         "Error"},
        {"FarmerBank Extension BusinessObject INSERT AND POST OK.", "Success"}}},
      {&FailFarmersPosts,
       {{"ERROR Farmers BusinessObject INSERT RECORD Failed. <br>Farmers refuses &lt;this&gt; row",
         "Error"}}},
  };
  const std::string Before = Counts();
  auto& Farmers = dynamic_cast<TfwMasterBO&>(BO(u"Farmers"));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Expected.back().Text);
    Log.clear();
    *C.Fail = true;
    EXPECT_FALSE(Farmers.TestInsert());
    *C.Fail = false;
    EXPECT_EQ(Log, C.Expected);
    // Rows posted before the failure have to go as well: when FarmerBank refuses, the Farmers and
    // FarmerExtras rows were already stored.
    EXPECT_EQ(Counts(), Before);
    // Neither the master nor either extension may stay in insert state, or a half-made record
    // would be carried into the next case.
    EXPECT_NE(Farmers.State(), dsInsert);
    EXPECT_NE(Farmers.GetExtensionBO(0)->State(), dsInsert);
    EXPECT_NE(Farmers.GetExtensionBO(1)->State(), dsInsert);
  }
}

// TestActions returns the number of errors, not of actions run. An exception in a handler is
// caught, logged and counted, and does not reach the caller.
TEST_F(BOSelfTestsTest, TestActionsRunsEveryActionOfTheKindAndCountsItsErrors) {
  TfwBusinessObject& Farmers = BO(u"Farmers");
  // Removes the actions the object came with, so the totals in the summary lines count only those
  // added below.
  Farmers.ActionsList()->Clear();
  std::vector<std::string> Ran;
  // Makes a handler that notes its name when run. The name is copied into the handler because the
  // parameter is gone by the time the action executes.
  auto Runs = [&Ran](std::string aName) { return [&Ran, aName](TObject*) { Ran.push_back(aName); }; };
  TfwActionList& List = *Farmers.ActionsList();
  TfwAction* One = List.AddAction(u"Dash One", 11, Runs("one"), atDashboard, atRecord, 0, -1);
  One->LinkTable = u"Farmers";
  // A report placed between the dashboards, to show that the run picks by kind: it is absent from
  // the first result and runs in the second.
  TfwAction* Sales = List.AddAction(u"Sales", 12, Runs("sales"), atReport, atEntity, 0, -1);
  TfwAction* Two = List.AddAction(u"Dash Two", 13, Runs("two"), atDashboard, atEntity, 0, -1);
  List.AddAction(
      u"Dash Three", 14, [](TObject*) -> void { throw Exception(u"no <chart>"); }, atDashboard, atRecord, 0,
      -1);

  // Three dashboards are tried and Dash Three throws, which gives the 1 here and "3 Dashboards
  // tested 1 errors" in the log.
  EXPECT_EQ(Farmers.TestActions(atDashboard), 1);
  EXPECT_EQ(Ran, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Log,
            (std::vector<TSelfTestLogLine>{{"FARMERS \"" + U8(One->Details()) + "\" Tested OK", ""},
                                   {"FARMERS \"" + U8(Two->Details()) + "\" Tested OK", ""},
                                   {"ERROR: Dash Three Generated an error:<br> no &lt;chart&gt;\r", "Error"},
                                   {"Farmers Dashboard 3 Dashboards tested 1 errors\r", "EndSection"}}));

  // Reports get the same wording; an action that cannot run is an error too.
  Log.clear();
  Ran.clear();
  TfwAction* Off = List.AddAction(u"Off", 15, Runs("off"), atReport, atEntity, 0, -1);
  // A disabled action is still tried and counted, but its handler is not called: "off" is missing
  // from Ran, and the summary says 2 tested, 1 error.
  Off->SetEnabled(false);
  EXPECT_EQ(Farmers.TestActions(atReport), 1);
  EXPECT_EQ(Ran, (std::vector<std::string>{"sales"}));
  EXPECT_EQ(Log, (std::vector<TSelfTestLogLine>{{"FARMERS \"" + U8(Sales->Details()) + "\" Tested OK", ""},
                                        {"FARMERS ERROR: " + U8(Off->Details()) + " did not run.\r", "Error"},
                                        {"Farmers Dashboard 2 Dashboards tested 1 errors\r", "EndSection"}}));

  // None of the kind: nothing run, no errors.
  Log.clear();
  // The summary line is written even when there was nothing to run.
  EXPECT_EQ(Farmers.TestActions(atWorkSurface), 0);
  EXPECT_EQ(Log, (std::vector<TSelfTestLogLine>{{"Farmers Dashboard 0 Dashboards tested 0 errors\r", "EndSection"}}));
}

}  // namespace
}  // namespace kvr::test
