// Business objects over the Farmers sample: the class lookup of the query and the edit window, the row's
// stored values, loading a record (levels, missing records, the set-up load, both recent lists), and
// the master's joint work with its extensions (loading, editing, fields, table names, detail inserts,
// deleting).
#include "framework/model/fwbusinessobject.h"

#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwrecentlist.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class TFarmersQ : public TfwLiveQuery {
 public:
  explicit TFarmersQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Farmers") {}
  std::u16string ClassName() const override { return u"TFarmersQ"; }
};

// Stands in for the link-table query of its registered name.
class TTestLinkTableQ : public TfwLiveQuery {
 public:
  explicit TTestLinkTableQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Comments") {}
  // Reports the registered name, not the C++ one, because the lookup test compares this string
  // with "TfwLinkTableQ".
  std::u16string ClassName() const override { return u"TfwLinkTableQ"; }
};

// An edit window that records what the business object asks of it.
class TTestEditWindow : public TForm, public IfwBusObjEditWindow {
 public:
  // aKind is the label by which a test can tell which registration produced the window, since the
  // registrations all build this same class.
  TTestEditWindow(TComponent* AOwner, std::u16string aKind) : TForm(AOwner), Kind(std::move(aKind)) {}
  std::u16string ClassName() const override { return u"TTestEditWindow"; }
  // The call is counted before the possible throw, so a failed load still counts while LoadedFrom
  // stays as it was.
  void LoadItems(TfwBusinessObject& aBO) override {
    ++LoadItemsCalls;
    if (FailLoad) throw Exception(u"layout went wrong");
    LoadedFrom = &aBO;
  }
  void SetLayoutDataset(TfwLiveQuery* aDataset) override { LayoutDataset = aDataset; }
  bool ShowShortcutLinksBar() const override { return false; }
  // Four different numbers, so that two swapped bounds would show up in the floating test.
  void UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight, int32_t& aWidth) const override {
    aTop = 11;
    aLeft = 22;
    aHeight = 333;
    aWidth = 444;
  }
  std::u16string Kind;
  int32_t LoadItemsCalls = 0;
  bool FailLoad = false;
  TfwBusinessObject* LoadedFrom = nullptr;
  TfwLiveQuery* LayoutDataset = nullptr;
};

// Counts windows from all factories made by RegisterWindow, whatever their kind.
int32_t WindowsMade = 0;
// Read when a window is constructed, not when it loads, so it has to be set before the window is
// made. It stays on for later windows until SetUp clears it.
bool FailNextLoad = false;

// The factory keeps its own copy of aKind because it runs long after this call has returned.
void RegisterWindow(std::u16string_view aClassName, std::u16string aKind) {
  RegisterClass(aClassName, [aKind](TComponent* Owner) -> std::unique_ptr<TComponent> {
    ++WindowsMade;
    auto Window = std::make_unique<TTestEditWindow>(Owner, aKind);
    Window->FailLoad = FailNextLoad;
    return Window;
  });
}

class BusinessObjectTest : public FarmersDBTest {
 protected:
  // Both framework windows are registered for each test, so an object without a window class of
  // its own still gets a TTestEditWindow.
  void SetUp() override {
    FarmersDBTest::SetUp();
    WindowsMade = 0;
    FailNextLoad = false;
    RegisterWindow(fwFrameworkFormClass, u"framework");
    RegisterWindow(fwLinkTableFormClass, u"linktable");
  }
  // The base class tears down first, while the classes are still registered. Clearing the
  // registries afterwards keeps one test's TFarmersQ or TFarmersFF from changing the lookup in the
  // next.
  void TearDown() override {
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }
  // The sample built for a level-50 user, and its master.
  TfwMasterBO& BuildFarmers(int32_t aLevel = 50) {
    // The connection comes first because the objects are built from rows in the database.
    ConnectFarmers(aLevel);
    BusObjList().CreateBOsFromDB();
    auto* Farmers = dynamic_cast<TfwMasterBO*>(BusObjByName(u"Farmers"));
    // Throws because the method returns a reference and so has no null to give back; a gtest
    // ASSERT cannot be used in a function that returns a value.
    if (Farmers == nullptr) throw Exception(u"no Farmers");
    return *Farmers;
  }
  static TfwBusinessObject& BO(std::u16string_view aName) {
    TfwBusinessObject* Found = BusObjByName(aName, true);
    return *Found;
  }
  // A null form and a form of another class both fail the cast, so both come back as "<plain>".
  static std::string WindowKind(TfwBusinessObject& aBO) {
    auto* Window = dynamic_cast<TTestEditWindow*>(aBO.HolderForm());
    return Window != nullptr ? U8(Window->Kind) : "<plain>";
  }
};

// The three flags say what is registered on top of the fixture's two windows; QueryClass and
// Window are the expected outcome.
struct LookupCase {
  const char* Name;
  const char16_t* Table;
  bool RegisterFarmersQuery;
  bool RegisterLinkTableQuery;
  bool RegisterFarmersWindow;
  const char* QueryClass;
  const char* Window;
};

// The window follows the query that was chosen: Comments without the link-table query class gets
// the "framework" window, even though the link-table window is registered. Visits stays plain
// although that query class is there, because its table has a LinkID but no LinkTable column.
const LookupCase LookupCases[] = {
    {"RegisteredQueryWinsOverTheCatalog", u"Farmers", true, true, false, "TFarmersQ", "framework"},
    {"RegisteredWindowWins", u"Farmers", false, false, true, "TfwLiveQuery", "farmers"},
    {"LinkTableAndLinkIDGiveTheLinkTableQuery", u"Comments", false, true, false, "TfwLinkTableQ", "linktable"},
    {"WithoutTheLinkTableClassAPlainQuery", u"Comments", false, false, false, "TfwLiveQuery", "framework"},
    {"OnlyLinkIDGivesAPlainQuery", u"Visits", false, true, false, "TfwLiveQuery", "framework"},
};

TEST_F(BusinessObjectTest, QueryAndWindowClassesAreFoundByName) {
  ConnectFarmers(50);
  // This table has LinkID without LinkTable, the combination that must not be taken for a link
  // table.
  Run(u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkID INTEGER, Note VARCHAR(40), "
      u"PRIMARY KEY (ID))");
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel) VALUES ('Visits', 'N', 0)");
  for (const LookupCase& C : LookupCases) {
    SCOPED_TRACE(C.Name);
    if (C.RegisterFarmersQuery)
      RegisterClass(u"TFarmersQ", [](TComponent* O) -> std::unique_ptr<TComponent> {
        return std::make_unique<TFarmersQ>(O);
      });
    if (C.RegisterLinkTableQuery)
      RegisterClass(fwLinkTableQueryClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
        return std::make_unique<TTestLinkTableQ>(O);
      });
    if (C.RegisterFarmersWindow) RegisterWindow(u"TFarmersFF", u"farmers");
    // Builds just the one object, so each case sees only the registrations it made itself.
    TfwBusinessObject* Made = BusObjList().CreateBO(C.Table);
    ASSERT_NE(Made, nullptr);
    ASSERT_NE(Made->Dataset(), nullptr);
    EXPECT_EQ(U8(Made->Dataset()->ClassName()), C.QueryClass);
    EXPECT_EQ(U8(Made->Dataset()->TableName()), U8(C.Table));
    EXPECT_EQ(WindowKind(*Made), C.Window);
    // The query has to report its state to the same form that the object shows.
    EXPECT_EQ(Made->Dataset()->StateForm(), Made->HolderForm());
    // Objects go first, then the registrations. Without this reset the TFarmersQ of the first case
    // would still win in the second, which expects TfwLiveQuery. Clearing also removes the
    // fixture's two windows, so they are registered again.
    FreeBusObjList();
    UnregisterAllClasses();
    RegisterWindow(fwFrameworkFormClass, u"framework");
    RegisterWindow(fwLinkTableFormClass, u"linktable");
  }
}

TEST_F(BusinessObjectTest, ExtensionsShareTheirMastersWindow) {
  TfwMasterBO& Farmers = BuildFarmers();
  TCustomForm* Window = Farmers.HolderForm();
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(BO(u"FarmerExtras").HolderForm(), Window);
  EXPECT_EQ(BO(u"FarmerBank").HolderForm(), Window);
  // The master owns the window and the extensions only refer to it, so its lifetime is tied to the
  // master.
  EXPECT_EQ(Window->Owner(), &Farmers);
}

TEST_F(BusinessObjectTest, StoredValuesComeFromTheRowAndTheSettings) {
  ConnectFarmers(50);
  // Written before the objects are built, so that it is in place when Crops takes its stored
  // values.
  SettingsStore().WriteInteger(u"Crops", u"Top", 7, false);
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  TfwBusinessObject& Crops = BO(u"Crops");
  EXPECT_EQ(Farmers.Color, 12639424);
  EXPECT_EQ(Crops.Color, 255);
  EXPECT_EQ(Farmers.Top, 40);
  EXPECT_EQ(Farmers.Left, 60);
  EXPECT_EQ(Crops.Top, 7) << "the setting wins over the row";
  EXPECT_EQ(Farmers.ImageIndex(), 7);
  EXPECT_EQ(Farmers.SecurityLevel(), 10);
  EXPECT_TRUE(Farmers.AcceptsLinks);
  EXPECT_TRUE(Farmers.CreatesLinks);
  EXPECT_TRUE(Farmers.LinkToComments);
  EXPECT_TRUE(Farmers.AddNewButton);
  EXPECT_FALSE(Crops.LinkToComments);
  EXPECT_TRUE(Farmers.ShowShortcutLinksBar);
  // The script is kept as a template; its %d is still unfilled here.
  EXPECT_EQ(U8(Farmers.DisplayScript()), "SELECT Name AS FullName FROM Farmers WHERE ID = %d");
  EXPECT_GT(Farmers.BOID, 0);
}

TEST_F(BusinessObjectTest, VisibleBeforeUseMakesNoWindow) {
  ConnectFarmers(50);
  TfwBusinessObject* Staff = BusObjList().CreateBO(u"Staff");
  ASSERT_NE(Staff, nullptr);
  // Asking for visibility must not create the window as a side effect, which the zero count
  // proves. ID is -1 until something has been loaded.
  EXPECT_FALSE(Staff->Visible());
  EXPECT_EQ(WindowsMade, 0);
  EXPECT_EQ(Staff->ID(), -1);
}

TEST_F(BusinessObjectTest, ADeletedRecordIsToldAndLeavesTheRecentList) {
  TfwMasterBO& Farmers = BuildFarmers();
  // ID 999 has no row in Farmers. It is put in the list by hand so that its removal can be seen.
  Farmers.RecentList()->Add(u"Gone Farmer", 999);
  Farmers.SetID(999);
  EXPECT_EQ(LastTimedMessage(), "No record to display, this item must have been deleted ... ");
  EXPECT_FALSE(Farmers.RecentList()->Exists(999));
  EXPECT_FALSE(Farmers.Visible());
  EXPECT_EQ(BusObjList().RecentlyOpenedRecordsList().ActionCount(), 0);
  // A load that finds no row still completes the data set-up.
  EXPECT_TRUE(Farmers.DataSetupComplete());
}

TEST_F(BusinessObjectTest, TheSetUpLoadTouchesNoRecentList) {
  TfwMasterBO& Farmers = BuildFarmers();
  // A first load with ID 1 is taken as the set-up load. It fills the object as usual but enters
  // neither list, while a first load of Bram, in a later test, enters both.
  Farmers.SetID(farmers::Anna);
  EXPECT_EQ(Farmers.ID(), 1);
  EXPECT_EQ(Farmers.RecentList()->Count(), 0);
  EXPECT_EQ(BusObjList().RecentlyOpenedRecordsList().ActionCount(), 0);
  // Also when record 1 is not there: no message either.
  TfwBusinessObject& Payroll = *BusObjList().CreateBO(u"Payroll");
  // A load checks the user's level, so the level is raised from 50 to 90 before Payroll is loaded.
  DBObject()->SetSecurityLevel(90);
  Payroll.SetID(1);
  EXPECT_NE(LastTimedMessage(), "No record to display, this item must have been deleted ... ");
  EXPECT_EQ(Payroll.RecentList()->Count(), 0);
  EXPECT_TRUE(Payroll.DataSetupComplete());
}

TEST_F(BusinessObjectTest, AnEmptyLoadOfMinusOneEntersNoList) {
  TfwMasterBO& Farmers = BuildFarmers();
  // Uses up the set-up load, so that the load of -1 below is handled as an ordinary one.
  Farmers.SetID(farmers::Anna);
  // Asked once, by the master: its extensions do not offer rows of their own.
  ScriptedDialogs().Expect(dkMessage, u"No record selected, insert new record?").Result = mrNo;
  Farmers.SetID(-1);
  // The extensions' datasets are closed, not merely empty, after the master loaded nothing.
  EXPECT_FALSE(BO(u"FarmerExtras").Active());
  EXPECT_FALSE(BO(u"FarmerBank").Active());
  EXPECT_EQ(Farmers.RecentList()->Count(), 0);
  EXPECT_EQ(BusObjList().RecentlyOpenedRecordsList().ActionCount(), 0);
  EXPECT_NE(LastTimedMessage(), "No record to display, this item must have been deleted ... ");
}

TEST_F(BusinessObjectTest, LoadingARecordShowsItAndEntersBothLists) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Bram);
  EXPECT_EQ(Farmers.ID(), farmers::Bram);
  // Bram is not ID 1, so this first load is an ordinary one and is recorded. The name in both
  // lists and in the window caption is the record's display name.
  ASSERT_EQ(Farmers.RecentList()->Count(), 1);
  EXPECT_EQ(U8(Farmers.RecentList()->Name(0)), "Bram Cole");
  EXPECT_EQ(Farmers.RecentList()->ID(0), farmers::Bram);
  TfwActionList& Opened = BusObjList().RecentlyOpenedRecordsList();
  ASSERT_EQ(Opened.ActionCount(), 1);
  EXPECT_EQ(U8(Opened.Caption(0)), "Bram Cole");
  EXPECT_EQ(U8(Opened.LinkTable(0)), "Farmers");
  EXPECT_EQ(Opened.ID(0), farmers::Bram);
  EXPECT_TRUE(Farmers.Visible());
  EXPECT_EQ(U8(Farmers.HolderForm()->Caption()), "Data for: Bram Cole");
  auto* Window = dynamic_cast<TTestEditWindow*>(Farmers.HolderForm());
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(Window->LoadedFrom, &Farmers);
  Farmers.SetID(farmers::Cara);
  // PriorID takes the ID that was current before the load: Bram is left for Cara, so it holds
  // Bram.
  EXPECT_EQ(Farmers.PriorID, farmers::Bram);
  EXPECT_EQ(Opened.ActionCount(), 2);
}

TEST_F(BusinessObjectTest, ARecentlyOpenedEntryReopensItsRecord) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Bram);
  Farmers.SetID(farmers::Cara);
  TfwActionList& Opened = BusObjList().RecentlyOpenedRecordsList();
  ASSERT_EQ(Opened.ActionCount(), 2);
  // New entries go to the end, so index 0 is Bram, the older one. Running it reloads Bram and
  // moves the entry last, turning Bram, Cara into Cara, Bram.
  Opened.Actions(0)->Execute();
  // Handles waiting messages before the checks, so that a reopening that was queued has happened
  // by then.
  Application().ProcessMessages();
  EXPECT_EQ(Farmers.ID(), farmers::Bram);
  ASSERT_EQ(Opened.ActionCount(), 2) << "the entry moved, not doubled";
  EXPECT_EQ(U8(Opened.Caption(0)), "Cara Diaz");
  EXPECT_EQ(U8(Opened.Caption(1)), "Bram Cole");
}

struct OpenLevelCase {
  const char* Name;
  int32_t UserLevel;
  int32_t ObjectLevel;
  int32_t OpenLevel;
  bool Refused;
};

// Both levels are inclusive minimums and each is enough to refuse on its own. A user at 50 passes
// 50 and 50; a user at 49 fails on the open level 50 in the second case and on the object level 50
// in the third.
const OpenLevelCase OpenLevelCases[] = {
    {"AtBothLevels", 50, 50, 50, false},
    {"BelowTheOpenLevel", 49, 10, 50, true},
    {"BelowTheObjectLevel", 49, 50, 0, true},
    {"OneAboveBoth", 51, 50, 50, false},
};

TEST_F(BusinessObjectTest, LoadingNeedsTheObjectAndOpenLevels) {
  for (const OpenLevelCase& C : OpenLevelCases) {
    SCOPED_TRACE(C.Name);
    TfwMasterBO& Farmers = BuildFarmers();
    // This load also gets the one-time hand-over of levels out of the way. If it came after the
    // overrides, an open level of 0 would be raised to the object's level.
    Farmers.SetID(farmers::Bram);
    const int32_t Prior = Farmers.PriorID;
    Farmers.SetSecurityLevel(C.ObjectLevel);
    Farmers.SecurityLevelOpen = C.OpenLevel;
    // Lowered only now, because the load of Bram above has to succeed at level 50.
    DBObject()->SetSecurityLevel(C.UserLevel);
    if (C.Refused) ScriptedDialogs().Expect(dkMessage, u"sorry you do not have adequate security to view this item");
    Farmers.SetID(farmers::Cara);
    // A refused load leaves both ID and PriorID untouched, so the object still stands on Bram.
    EXPECT_EQ(Farmers.ID(), C.Refused ? farmers::Bram : farmers::Cara);
    EXPECT_EQ(Farmers.PriorID, C.Refused ? Prior : farmers::Bram);
    // A refused load reads no extension row either.
    EXPECT_EQ(BO(u"FarmerExtras").DataPresent(), C.Refused) << "Bram's row stays; Cara has none";
    ScriptedDialogs().VerifyAllUsed();
    // The next case needs a new master whose levels have not been overridden.
    FreeBusObjList();
  }
}

TEST_F(BusinessObjectTest, TheLevelsAreHandedOverOnce) {
  TfwMasterBO& Farmers = BuildFarmers();
  // Below the object's own level of 10, so the hand-over has to raise it: 5 becomes 10.
  Farmers.SecurityLevelOpen = 5;
  Farmers.SetID(farmers::Bram);
  EXPECT_TRUE(Farmers.SecurityLevelsSetupDone);
  EXPECT_EQ(Farmers.SecurityLevelOpen, 10) << "raised to the object's level";
  TfwBusinessObject& Crops = BO(u"Crops");
  // Edit at 30 is above insert at 20, the order that the hand-over complains about.
  Crops.SecurityLevelInsert = 20;
  Crops.SecurityLevelEdit = 30;
  ScriptedDialogs().Expect(dkMessage,
                           u"BusinessObject properties for \"SecurityLevelInsert\" and \"SecurityLevelEdit\" are not set "
                           u"correctly\rInsert is set to: 20 and Edit is set to 30, Edit should never be higher than "
                           u"Insert.\rPlease ask your administrator to correct this.");
  // The message is scripted once, and this first load uses it up.
  Crops.SetID(farmers::Maize);
  // A second load hands nothing over again.
  Crops.SetID(farmers::Barley);
  EXPECT_TRUE(Crops.SecurityLevelsSetupDone);
}

TEST_F(BusinessObjectTest, TheMasterLoadsTheExtensionRowsOfItsID) {
  TfwMasterBO& Farmers = BuildFarmers();
  TfwBusinessObject& Extras = BO(u"FarmerExtras");
  TfwBusinessObject& Bank = BO(u"FarmerBank");
  Farmers.SetID(farmers::Anna);
  EXPECT_TRUE(Extras.DataPresent());
  EXPECT_TRUE(Bank.DataPresent());
  // BankName is a column of FarmerBank, reached here through the master.
  EXPECT_EQ(U8(Farmers.FieldByName(u"BankName")->AsString()), "Rural Savings");
  // An extension loads through its master.
  Bank.SetID(farmers::Bram);
  EXPECT_EQ(Farmers.ID(), farmers::Bram);
  EXPECT_TRUE(Extras.DataPresent());
  EXPECT_FALSE(Bank.DataPresent());
  EXPECT_EQ(U8(Farmers.FieldByName(u"Soil")->AsString()), "Sand");
}

TEST_F(BusinessObjectTest, StartEditingEditsOnlyTheExtensionsHoldingARow) {
  TfwMasterBO& Farmers = BuildFarmers();
  TfwBusinessObject& Extras = BO(u"FarmerExtras");
  TfwBusinessObject& Bank = BO(u"FarmerBank");
  // Bram has a FarmerExtras row but no FarmerBank row, which gives one extension of each sort.
  Farmers.SetID(farmers::Bram);
  Farmers.StartEditing();
  EXPECT_EQ(Farmers.State(), dsEdit);
  EXPECT_EQ(Extras.State(), dsEdit);
  EXPECT_NE(Bank.State(), dsEdit);
  Farmers.FieldByName(u"Soil")->SetAsString(u"Loam");
  Farmers.FieldByName(u"Name")->SetAsString(u"Bram Cole-Hart");
  // One Post on the master writes both tables; the join below finds the new name and the new soil
  // together.
  Farmers.Post();
  EXPECT_EQ(Rows(u"SELECT f.Name, x.Soil FROM Farmers f JOIN FarmerExtras x ON x.ID = f.ID WHERE f.ID = 2"),
            (std::vector<std::string>{"Bram Cole-Hart|Loam"}));
}

TEST_F(BusinessObjectTest, FieldByNameSearchesTheMasterThenTheExtensions) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Anna);
  // A null Owner means that no field may be found. ID exists in the extension tables as well, so
  // that case shows the master being searched first, and "bankname" shows that the match is
  // case-sensitive.
  struct {
    const char16_t* Field;
    TfwBusinessObject* Owner;
  } const Cases[] = {
      {u"Name", &Farmers},
      {u"ID", &Farmers},
      {u"Soil", &BO(u"FarmerExtras")},
      {u"BankName", &BO(u"FarmerBank")},
      {u"bankname", nullptr},
      {u"Nothing", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Field));
    TField* Field = Farmers.FieldByName(C.Field);
    if (C.Owner == nullptr) {
      EXPECT_EQ(Field, nullptr);
      continue;
    }
    ASSERT_NE(Field, nullptr);
    // The field's dataset tells which object answered, which the field's name alone would not.
    EXPECT_EQ(Field->DataSet(), C.Owner->Dataset());
  }
}

TEST_F(BusinessObjectTest, NamesOfTheMasterAndItsExtensions) {
  TfwMasterBO& Farmers = BuildFarmers();
  EXPECT_EQ(U8(Farmers.TableNamesSQLStr()), "'Farmers', 'FarmerExtras', 'FarmerBank'");
  // Asked a second time to show that the list is the same on repeated calls and does not grow.
  EXPECT_EQ(U8(Farmers.TableNamesSQLStr()), "'Farmers', 'FarmerExtras', 'FarmerBank'");
  EXPECT_EQ(U8(BO(u"Crops").TableNamesSQLStr()), "'Crops'");
  // Unlike the quoted list above, this one also names the child object Crops.
  EXPECT_EQ(U8(Farmers.TableNamesCommaString()), "Farmers, Crops, FarmerExtras, FarmerBank");
  const std::string Contents = U8(Farmers.ListContents());
  // rfind with start position 0 can only match at the beginning, so this checks how the text
  // starts and leaves the rest open. The whole text is printed on failure.
  EXPECT_EQ(Contents.rfind("MASTER BusinessObject\r\nFarmers, FarmerExtras, FarmerBank\r\n", 0), 0u) << Contents;
  EXPECT_EQ(U8(BO(u"Crops").ListContents()).rfind("CHILD BusinessObject\r\nParent: Farmers\r\n\r\nVIEW SCRIPT: ", 0), 0u);
  EXPECT_EQ(U8(BO(u"FarmerBank").ListContents()).rfind("EXTENSION BusinessObject\rMaster: Farmers\r", 0), 0u);
}

TEST_F(BusinessObjectTest, ADetailRowWaitsForThePostedMaster) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Cara);
  // Leaves the master in an unposted insert, the state in which a detail row must be refused.
  Farmers.Dataset()->Insert();
  ScriptedDialogs().Expect(dkMessage, u"Please Post master record in Farmers table before adding record to FarmerExtras.");
  // The first argument is the extension's index in the master's order: 0 is FarmerExtras and 1 is
  // FarmerBank.
  EXPECT_FALSE(Farmers.InsertDetailRecord(0, farmers::Cara));
  Farmers.Cancel();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM FarmerExtras WHERE ID = 3"), (std::vector<std::string>{"0"}));
}

TEST_F(BusinessObjectTest, ADetailRowIsInsertedAndEdited) {
  TfwMasterBO& Farmers = BuildFarmers();
  TfwBusinessObject& Bank = BO(u"FarmerBank");
  Farmers.SetID(farmers::Cara);
  EXPECT_FALSE(Bank.DataPresent());
  EXPECT_TRUE(Farmers.InsertDetailRecord(1, farmers::Cara));
  EXPECT_TRUE(Bank.DataPresent());
  // The state is dsEdit rather than dsInsert: the row is already in the table and is reopened for
  // its remaining fields.
  EXPECT_EQ(Bank.State(), dsEdit);
  Bank.FieldByName(u"BankName")->SetAsString(u"Valley Bank");
  // Posting the master also posts the extension that is being edited.
  Farmers.Post();
  EXPECT_EQ(Rows(u"SELECT BankName FROM FarmerBank WHERE ID = 3"), (std::vector<std::string>{"Valley Bank"}));
  // A second row of the same ID cannot go in: told, and reported as not done.
  const std::u16string Refusal = ExecSQL(u"INSERT INTO FarmerBank (ID) VALUES (3) ");
  ScriptedDialogs().Expect(dkMessage, Refusal);
  EXPECT_FALSE(Farmers.InsertDetailRecord(1, farmers::Cara));
}

TEST_F(BusinessObjectTest, RefusingOneExtensionRowKeepsTheMaster) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Anna);
  // A refusal does not stop the questions: the second extension is still asked about, and its row
  // is deleted even though Delete then returns false.
  ScriptedDialogs().Expect(dkMessage, u"Delete linked-record from table: FarmerExtras ").Result = mrNo;
  ScriptedDialogs().Expect(dkMessage, u"Delete linked-record from table: FarmerBank ").Result = mrYes;
  EXPECT_FALSE(Farmers.Delete());
  EXPECT_EQ(LastTimedMessage(), "Cancelled");
  // The counts are master, extras and bank, so "1|1|0" means that only the bank row went. Had the
  // master been deleted, the outer query would give no row at all.
  EXPECT_EQ(Rows(u"SELECT (SELECT COUNT(*) FROM Farmers WHERE ID = 1), (SELECT COUNT(*) FROM FarmerExtras WHERE "
                 u"ID = 1), (SELECT COUNT(*) FROM FarmerBank WHERE ID = 1) FROM Farmers WHERE ID = 1"),
            (std::vector<std::string>{"1|1|0"}));
}

TEST_F(BusinessObjectTest, AssignParamsTakesTheRowAndTheCurrentUser) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Bram);
  TParams Params;
  Params.CreateParam(ftString, u"Name", ptInput);
  Params.CreateParam(ftInteger, u"CurrentUser", ptInput);
  // Matches no field of the row, so its value must survive the call.
  TParam* Other = Params.CreateParam(ftString, u"Other", ptInput);
  Other->SetAsString(u"kept");
  Farmers.AssignParams(Params);
  EXPECT_EQ(U8(Params.ParamByName(u"Name")->AsString()), "Bram Cole");
  EXPECT_EQ(Params.ParamByName(u"CurrentUser")->AsInteger(), farmers::TestUser);
  EXPECT_EQ(U8(Other->AsString()), "kept");
}

TEST_F(BusinessObjectTest, RecentRecordsComeFromIniText) {
  TfwMasterBO& Farmers = BuildFarmers();
  TfwBusinessObject& Crops = BO(u"Crops");
  (void)Farmers;
  // Only Item3 is accepted. Item4 has an ID that is not a number, Item5 has -1, and Item21 is left
  // out although its text is well formed. Numbering that starts at 3 does no harm.
  Crops.AddRecentList(u"[RecentList]\r\nItem3=Maize;12\r\nItem4=bad;x\r\nItem5=Gone;-1\r\nItem21=Late;5\r\n");
  ASSERT_EQ(Crops.RecentList()->Count(), 1);
  EXPECT_EQ(U8(Crops.RecentList()->Name(0)), "Maize");
  EXPECT_EQ(Crops.RecentList()->ID(0), 12);
}

TEST_F(BusinessObjectTest, AFailingShowIsToldNotRaised) {
  // Set before the objects are built, since a window copies the flag when it is constructed.
  FailNextLoad = true;
  RegisterWindow(u"TFarmersFF", u"farmers");
  TfwMasterBO& Farmers = BuildFarmers();
  ScriptedDialogs().Expect(dkMessage,
                           u"Call to \"Show\" BusinessObject \"Farmers\" failed with Error: \rlayout went wrong");
  Farmers.SetID(farmers::Bram);
  // The data was loaded in spite of the failed show, so the object stands on the new record.
  EXPECT_EQ(Farmers.ID(), farmers::Bram);
}

TEST_F(BusinessObjectTest, FloatingTakesTheWindowsStoredBounds) {
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Bram);
  TForm* Host = Make<TForm>(&Application());
  // With a parent the object is docked, aligned to the left.
  Farmers.SetParent(Host);
  EXPECT_EQ(Farmers.Parent(), Host);
  EXPECT_EQ(Farmers.Align(), alLeft);
  // Without a parent the form floats again and becomes sizeable. Its bounds are the 11, 22, 333
  // and 444 that the window reports, not the Top 40 and Left 60 stored in the Farmers row.
  Farmers.SetParent(nullptr);
  TCustomForm* Window = Farmers.HolderForm();
  EXPECT_EQ(Window->Parent(), nullptr);
  EXPECT_EQ(Window->BorderStyle(), bsSizeable);
  EXPECT_EQ(Window->Top(), 11);
  EXPECT_EQ(Window->Left(), 22);
  EXPECT_EQ(Window->Height(), 333);
  EXPECT_EQ(Window->Width(), 444);
}

TEST_F(BusinessObjectTest, RecordCommandsAreTheQueryClasssOwn) {
  // Has to precede BuildFarmers: commands are kept under the query's class name, and Farmers gets
  // a TFarmersQ only if it is registered by then.
  RegisterClass(u"TFarmersQ", [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TFarmersQ>(O); });
  std::vector<int32_t> Ran;
  RegisterRecordCommand(u"TFarmersQ", {u"Mark_Paid", [&Ran](TfwLiveQuery& Q) { Ran.push_back(Q.ID()); }});
  // A command of another class, which must not turn up among those of Farmers.
  RegisterRecordCommand(u"TOtherQ", {u"Other_Thing", [](TfwLiveQuery&) {}});
  TfwMasterBO& Farmers = BuildFarmers();
  Farmers.SetID(farmers::Cara);
  const std::vector<TfwRecordCommand> Commands = Farmers.RecordCommands();
  ASSERT_EQ(Commands.size(), 1u);
  EXPECT_EQ(U8(Commands[0].Name), "Mark_Paid");
  // The command is handed the live query, so it works on whichever record is loaded, here Cara.
  Commands[0].Run(*Farmers.Dataset());
  EXPECT_EQ(Ran, (std::vector<int32_t>{farmers::Cara}));
  // Crops has no query class of its own registered, so there is nothing to find commands under.
  EXPECT_TRUE(BO(u"Crops").RecordCommands().empty());
}

TEST_F(BusinessObjectTest, AGivenQueryTakesTheTablesPlace) {
  ConnectFarmers(50);
  TfwBusinessObject* Staff = BusObjList().CreateBO(u"Staff");
  ASSERT_NE(Staff, nullptr);
  // Created without an owner; SetDataset makes Staff the owner, so the test must not delete it.
  auto* Given = new TfwLiveQuery(nullptr, u"Organisations");
  Staff->SetDataset(Given);
  EXPECT_EQ(Staff->Dataset(), Given);
  EXPECT_EQ(Given->Owner(), Staff);
  // The table name follows the new query and no longer the name the object was created with.
  EXPECT_EQ(U8(Staff->TableName()), "Organisations");
  EXPECT_EQ(Given->StateForm(), Staff->HolderForm());
  auto* Window = dynamic_cast<TTestEditWindow*>(Staff->HolderForm());
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(Window->LayoutDataset, Given);
}

}  // namespace
}  // namespace kvr::test
