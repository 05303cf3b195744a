// The system tables' edit windows over the Farmers sample: the class each table's business object
// opens (and ZTICOSys's plain windows), the editors, captions, sizes and actions each window adds,
// the Regions post check, the Resources window's SQL menu by user level (with a picture of it open),
// the Types link-field list and the help-class combo.
#include "framework/forms/fwsystemforms.h"

#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwdbsyntaxedit.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwdbeditors.h"
#include "framework/controls/fwlinkcombo.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqlbutton.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/controls/fwvaluecombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwmodelservices.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kvr::test {
namespace {

// Profile is a plain member that ProgramProfile reads on each call, so a test changes the program
// by assigning Services.Profile, with no need to install the services again. A window already made
// is not made over by that; the tests that switch rebuild the business objects between profiles.
class TSystemFormsServices : public TfwModelServices {
 public:
  TfwProgramProfile ProgramProfile() override { return Profile; }
  TfwProgramProfile Profile = ppZTSys;
};

// A system window recording its size as its AfterCreate left it (the floating place read afterwards
// may change it).
template <class F>
class TSizeProbe : public F {
 public:
  explicit TSizeProbe(TComponent* aBusinessObject) : F(aBusinessObject) {}
  // F's own AfterCreate has to run first, since Made is meant to hold the size that F chose. The
  // probe is only made in place of F when it has been registered under F's class name, which the
  // size tests do before Build. Made stays {0, 0} if AfterCreate never runs.
  void AfterCreate() override {
    F::AfterCreate();
    Made = {this->Width(), this->Height()};
  }
  std::pair<int32_t, int32_t> Made{0, 0};
};

// What the sample lacks for the system windows: business objects of the system tables, a Regions
// tree, a help item with its class, the rows the windows show and a script-action resource.
const std::vector<std::u16string_view>& SystemFormsScript() {
  // Statements run in this order, after the sample's own scripts: the UPDATE needs the Searches
  // row to be there already, and the Regions rows need their table. The Regions rows get IDs 1, 2
  // and 3, so World has parent 0, Africa parent 1 and Kenya parent 2. In Types, two rows belong to
  // O'Brien, and Loam to OBrien without the quote, so a lookup that drops the quote would bring up
  // SoilTypeID.
  static const std::vector<std::u16string_view> Script = {
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
      u"('BusinessObjects', 'H', 1, 40), ('Regions', 'N', 1, 41), ('HelpItems', 'H', 1, 42)",
      u"UPDATE BusinessObjects SET Icon = 44, ViewScript = 'SELECT ID, Name, LinkTable FROM Searches %s ORDER BY Name' "
      u"WHERE Name = 'Searches'",
      u"CREATE TABLE Regions (ID INTEGER GENERATED ALWAYS AS IDENTITY, ParentID INTEGER, Name VARCHAR(40), "
      u"PRIMARY KEY (ID))",
      u"INSERT INTO Regions (ParentID, Name) VALUES (0, 'World'), (1, 'Africa'), (2, 'Kenya')",
      u"INSERT INTO HelpItems (Name, CodeClassName) VALUES ('Farmers help', 'TFarmersFF')",
      u"INSERT INTO EditHistory (LinkTable, LinkID, AuthorID, StatusID, ChangeType, DateCreated) VALUES "
      u"('Farmers', 1, 1, 1, 'Edit', TIMESTAMP '2026-03-01 09:00:00')",
      u"INSERT INTO Status (Name, LinkTable, LogicalOrder) VALUES ('Active', 'Farmers', 1)",
      u"INSERT INTO Images (Name, LinkTable, LinkID) VALUES ('Field photo', 'Farmers', 5)",
      u"INSERT INTO FileNotes (LinkTable, LinkID, FileName) VALUES ('Farmers', 1, '/tmp/contract.pdf')",
      u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('Farmers', 1, 'Crops', 3)",
      u"INSERT INTO Searches (LinkTable, Name, SQLStr) VALUES ('Farmers', 'All farmers', 'SELECT * FROM Farmers'), "
      u"('Farmers', 'Large farms', 'SELECT * FROM Farmers'), ('Crops', 'All crops', 'SELECT * FROM Crops')",
      u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Pascal Script Action', 'Resources', 'ComponentID'), "
      u"('Wet', 'O''Brien', 'DitchTypeID'), ('Dry', 'O''Brien', 'DitchTypeID'), ('Loam', 'OBrien', 'SoilTypeID')",
  };
  return Script;
}

// Services is handed to the framework by address, so it must stay installed no longer than the
// fixture lives; TearDown puts Previous back before the member is destroyed. Tests call Build
// themselves, which leaves them room to choose a user level or to register a probe class first.
class SystemFormsTest : public FarmersFormsDBTest {
 protected:
  // The real window classes are registered here, before the test body, so a test that registers a
  // TSizeProbe under the same name comes later and its class is the one the window is made from.
  void SetUp() override {
    FarmersFormsDBTest::SetUp();
    Previous = SetFrameworkServices(&Services);
    RegisterSystemQueryClasses();
    RegisterBusObjLayoutFormClasses();
    RegisterSystemFormClasses();
  }
  // The hook goes first: a test that throws out of DropDown leaves one behind that refers to its
  // dead locals. The base then tears down while the window classes and this fixture's services are
  // still in place; classes, record commands and services are taken away only after it.
  void TearDown() override {
    TPopupMenu::PopupHook = nullptr;
    FreeResourcesQ();
    FarmersFormsDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
    SetFrameworkServices(Previous);
  }
  // The sample with the system rows, its business objects built for a user at aLevel.
  void Build(int32_t aLevel = 50) {
    ConnectFarmers(aLevel);
    for (std::u16string_view Statement : FarmersLinksScript()) Run(Statement);
    for (std::u16string_view Statement : SystemFormsScript()) Run(Statement);
    // The engine assigns this ID, so it is looked up by name. Were the row missing, Value would
    // return "<no row>" and std::stoi would throw, failing the test here and not later on a wrong
    // menu.
    ScriptActionType = std::stoi(Value(u"SELECT ID FROM Types WHERE Name = 'Pascal Script Action'"));
    Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES "
        u"('Check Farmers', 5, " + IntToStr(ScriptActionType) + u", 0, 1, 'begin end.')");
    BusObjList().CreateBOsFromDB();
  }
  // Looked up by name on each call, so the tests that rebuild the list with CreateBOsFromDB carry
  // no object over from before it. The result is dereferenced at once: aTable must name a table
  // that has a business object.
  static TfwBusinessObject& BO(std::u16string_view aTable) { return *BusObjByName(aTable, true); }
  // The window of aTable showing record aID.
  template <class W = TfwBusObjDBLayoutForm>
  static W& Open(std::u16string_view aTable, int32_t aID) {
    // The ID is set before the window is asked for, so the window comes up on the wanted record. A
    // wrong class is thrown and not asserted, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. With the default W, any layout window will do.
    TfwBusinessObject& Object = BO(aTable);
    Object.SetID(aID);
    auto* Window = dynamic_cast<W*>(Object.HolderForm());
    if (Window == nullptr) throw std::runtime_error("no window of the expected class for " + U8(aTable));
    Application().ProcessMessages();
    return *Window;
  }
  // Gives the first column of the first row as text. The two markers keep a missing row and a NULL
  // apart from an empty string, and neither is a number, so callers that pass the result to
  // std::stoi stop with an exception. The text is copied out before the query is closed.
  static std::string Value(std::u16string_view aSQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(aSQL);
    std::string Result = Q->Eof() ? "<no row>" : Q->Fields(0)->IsNull() ? "<null>" : U8(Q->Fields(0)->AsString());
    Q->CloseUnprepare();
    return Result;
  }
  // The SQL button's menu as shown: "caption" or "caption (off)", hidden items left out; aPick picked.
  static std::vector<std::string> SQLMenu(TResourcesFF& W, const std::u16string& aPick = u"") {
    // The hook is handed the menu when the button drops it, so the items are read in the state the
    // current record gives them. It captures Items and aPick by reference and must be cleared
    // before this function returns. Separators need no special case, as their caption is already
    // "-".
    std::vector<std::string> Items;
    TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
      for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
        TMenuItem* Item = Menu.Items().Items(I);
        if (Item->Visible()) Items.push_back(U8(Item->Caption()) + (Item->Enabled() ? "" : " (off)"));
      }
      if (!aPick.empty()) {
        EXPECT_TRUE(Menu.PickShown(aPick)) << U8(aPick);
      }
    };
    W.SQLToolbutton->DropDown();
    TPopupMenu::PopupHook = nullptr;
    // Handled once the hook is gone, so that whatever the menu left waiting is done before the
    // caller looks at the window again.
    Application().ProcessMessages();
    return Items;
  }

  TSystemFormsServices Services;
  TfwFrameworkServices* Previous = nullptr;
  // Set by Build and 0 until then; the Check Farmers resource carries it as its ComponentID.
  int32_t ScriptActionType = 0;
};

// ---- Which window each system table opens ----

TEST_F(SystemFormsTest, EachSystemTableOpensItsOwnClassAndZticosysThePlainWindows) {
  Build();
  // Under ZTICOSys the link-table tables FileNotes, Images, Status and Types open
  // TfwLinkTableForm, and the others open TfwFrameworkForm. A new system table needs a row here
  // with both of its classes.
  const struct {
    const char16_t* Table;
    const char* Class;
    const char* ZTICOSysClass;
  } Cases[] = {
      {u"EditHistory", "TEditHistoryFF", "TfwFrameworkForm"},
      {u"FileNotes", "TFileNotesFF", "TfwLinkTableForm"},
      {u"Images", "TImagesFF", "TfwLinkTableForm"},
      {u"BusinessObjects", "TBusinessObjectsFF", "TfwFrameworkForm"},
      {u"Regions", "TRegionsFF", "TfwFrameworkForm"},
      {u"Resources", "TResourcesFF", "TfwFrameworkForm"},
      {u"Searches", "TSearchesFF", "TfwFrameworkForm"},
      {u"Status", "TStatusFF", "TfwLinkTableForm"},
      {u"Types", "TTypesFF", "TfwLinkTableForm"},
      {u"HelpItems", "THelpItemsFF", "TfwFrameworkForm"},
      {u"Links", "TLinksFF", "TfwFrameworkForm"},
  };
  for (TfwProgramProfile Profile : {ppZTSys, ppZTICOSys}) {
    Services.Profile = Profile;
    for (const auto& C : Cases) {
      SCOPED_TRACE(U8(C.Table) + (Profile == ppZTICOSys ? " under ZTICOSys" : ""));
      // Opened as the common layout form, since the plain windows are not of the table's own
      // class; the exact class is then compared by name.
      TfwBusObjDBLayoutForm& W = Open(C.Table, 1);
      EXPECT_EQ(U8(W.ClassName()), Profile == ppZTICOSys ? C.ZTICOSysClass : C.Class);
      EXPECT_TRUE(W.Visible());
      ASSERT_NE(W.DataLayout, nullptr);
      EXPECT_EQ(W.DataLayout->Dataset(), BO(C.Table).Dataset());
      // Asked under both profiles: the record class stays registered even where ZTICOSys opens a
      // plain window. For Regions the name put together is uFrameworkForms.TRegionsFF.
      EXPECT_TRUE(RecordClassRegistered(u"uFrameworkForms.T" + std::u16string(C.Table) + u"FF"));
    }
    // The next profile's windows are made afresh.
    BusObjList().CreateBOsFromDB();
  }
  // The settings table lives in the system database: its class is there for a business object of it.
  EXPECT_NE(FindClass(u"TConfigurationSettingsFF"), nullptr);
  EXPECT_TRUE(RecordClassRegistered(u"uFrameworkForms.TConfigurationSettingsFF"));
}

// ---- What each window adds ----

TEST_F(SystemFormsTest, EditHistoryHasNoDeleteOrNewAndAReadOnlyStatusLookupInItsColour) {
  Build();
  auto& W = Open<TEditHistoryFF>(u"EditHistory", 1);
  // The window's pointers and the toolbar's captions are both checked, because a cleared pointer
  // would not show that the button has gone from the toolbar. Finding Post below proves that the
  // toolbar was filled at all, so the missing buttons are not just the sign of an empty one.
  EXPECT_EQ(W.tbDelete, nullptr);
  EXPECT_EQ(W.tbNew, nullptr);
  EXPECT_FALSE(W.MainToolbar->ButtonByCaptionExists(u"Delete"));
  EXPECT_FALSE(W.MainToolbar->ButtonByCaptionExists(u"New"));
  EXPECT_TRUE(W.MainToolbar->ButtonByCaptionExists(u"Post"));
  TControl* ChangeType = W.DataLayout->FindControlByFieldName(u"ChangeType");
  ASSERT_NE(ChangeType, nullptr);
  EXPECT_TRUE(ChangeType->Font().Style().Contains(fsBold));
  auto* Status = dynamic_cast<TfwDBLookup*>(W.DataLayout->FindControlByFieldName(u"StatusID"));
  ASSERT_NE(Status, nullptr);
  EXPECT_TRUE(Status->SearchableCombo->ReadOnly());
  // The lookup and the combo inside it each carry a colour, and the right one on the first says
  // nothing about the second.
  EXPECT_EQ(Status->Color(), static_cast<TColor>(0x00DFDBB5));
  EXPECT_EQ(Status->SearchableCombo->Style().Color(), static_cast<TColor>(0x00DFDBB5));
  // A second record keeps the window without the two buttons.
  Run(u"INSERT INTO EditHistory (LinkTable, LinkID, ChangeType) VALUES ('Crops', 2, 'Insert')");
  // W is not opened again: moving the business object changes the record of the same window, so
  // the checks below show that the change of record does not bring the buttons back.
  BO(u"EditHistory").SetID(2);
  Application().ProcessMessages();
  EXPECT_EQ(W.tbDelete, nullptr);
  EXPECT_FALSE(W.MainToolbar->ButtonByCaptionExists(u"Delete"));
}

TEST_F(SystemFormsTest, ImagesAndLinksAreCaptionedFromTheirRows) {
  Build();
  // The photo's LinkID is 5, and that is the number the caption gives as the record ID, not the
  // image row's own ID. The row ('Field photo', 'Farmers', 5) therefore reads "Farmers table" and
  // "Record ID: 5".
  const int32_t Photo = std::stoi(Value(u"SELECT ID FROM Images WHERE Name = 'Field photo'"));
  auto& Images = Open<TImagesFF>(u"Images", Photo);
  EXPECT_EQ(U8(Images.Caption()),
            "Image data for the Farmers table. Record ID: 5. Table includes large images, not shown here.");
  auto& Links = Open<TLinksFF>(u"Links", 1);
  EXPECT_EQ(U8(Links.Caption()), "Data linking Farmers and Crops tables.");
  // The items must still be found in the layout and only be invisible; the assertion on null keeps
  // a field that was dropped altogether from passing as hidden.
  for (const char16_t* Field : {u"StartTable", u"StartID", u"EndTable", u"EndID"}) {
    TLayoutItem* Item = Links.DataLayout->FindItemByFieldName(Field);
    ASSERT_NE(Item, nullptr) << U8(Field);
    EXPECT_FALSE(Item->Visible()) << U8(Field);
  }
  for (const char16_t* End : {u"StartTable", u"EndTable"}) {
    // The layout knows each panel by a joined name, such as LinkTableLabelLookUpLinksStartTable,
    // which is looked up as if it were a field.
    TControl* Panel = Links.DataLayout->FindControlByFieldName(u"LinkTableLabelLookUpLinks" + std::u16string(End));
    auto* Holder = dynamic_cast<TfwSaveablePanel*>(Panel);
    ASSERT_NE(Holder, nullptr) << U8(End);
    // The panel may hold other controls too, so its children are searched by type and the combo's
    // position among them is left open.
    bool HoldsCombo = false;
    for (int32_t I = 0; I < Holder->ControlCount(); ++I)
      HoldsCombo = HoldsCombo || dynamic_cast<TfwLinkTableCombo*>(Holder->Controls(I)) != nullptr;
    EXPECT_TRUE(HoldsCombo) << U8(End);
  }
  // Another row, another caption.
  Run(u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('Crops', 2, 'Farmers', 2)");
  // The caption is read straight after SetID with no messages handled in between, so it has to be
  // up to date when SetID returns. Start and end tables are swapped in this row, which shows that
  // the caption keeps the order start, then end.
  BO(u"Links").SetID(std::stoi(Value(u"SELECT MAX(ID) FROM Links")));
  EXPECT_EQ(U8(Links.Caption()), "Data linking Crops and Farmers tables.");
  auto& Notes = Open<TFileNotesFF>(u"FileNotes", 1);
  EXPECT_NE(dynamic_cast<TfwDBFileNameEdit*>(Notes.DataLayout->FindControlByFieldName(u"FileName")), nullptr);
}

TEST_F(SystemFormsTest, BusinessObjectsListsItsLinkedRowsAndGetsTheIconComboAndSqlEditors) {
  Build();
  auto& W = Open<TBusinessObjectsFF>(u"BusinessObjects", 1);
  const int32_t FarmersRow = std::stoi(Value(u"SELECT ID FROM BusinessObjects WHERE Name = 'Farmers'"));
  // Moved from record 1 to the Farmers row, so that the linked rows listed below have a known
  // count.
  BO(u"BusinessObjects").SetID(FarmersRow);
  TfwActionList& Actions = *BO(u"BusinessObjects").ActionsList();
  const struct {
    const char16_t* Caption;
    const char16_t* Table;
  } Lists[] = {
      {u"Searches linked to this BusinessObject", u"Searches"},
      {u"Resources linked to this BusinessObject", u"Resources"},
      {u"Status Records linked to this BusinessObject", u"Status"},
      {u"Types Records linked to this BusinessObject", u"Types"},
  };
  for (const auto& L : Lists) {
    SCOPED_TRACE(U8(L.Caption));
    TfwAction* A = Actions.ActionByCaption(L.Caption);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->ActionType, atChildGrid);
    EXPECT_EQ(A->ActionTarget, atRecord);
    EXPECT_EQ(A->SecurityLevel, 0);
    EXPECT_EQ(U8(A->LinkTable), U8(L.Table));
    // Compared with the icon of the listed table's own business object and not with a number, so
    // the sample's icons can change without touching this check.
    EXPECT_EQ(A->ImageIndex(), BO(L.Table).ImageIndex());
  }
  // The Searches of the shown object, through the Searches view script.
  TfwAction* Searches = Actions.ActionByCaption(Lists[0].Caption);
  ASSERT_NE(Searches, nullptr);
  Searches->Execute();
  Application().ProcessMessages();
  TfwChildDataGrid* Grid = nullptr;
  // Executing the action adds the grid to the window's components; the loop stops at the first one
  // it meets, which relies on the window having had no child grid before.
  for (int32_t I = 0; I < W.ComponentCount() && Grid == nullptr; ++I) Grid = dynamic_cast<TfwChildDataGrid*>(W.Components(I));
  ASSERT_NE(Grid, nullptr);
  ASSERT_NE(Grid->DataSet(), nullptr);
  // Of the script's three searches, All farmers and Large farms belong to Farmers and All crops to
  // Crops, so two rows are expected. Three would mean that the filter was lost.
  EXPECT_EQ(Grid->DataSet()->RecordCount(), 2) << U8(Grid->SQLStr());
  // The filter goes by the ID of the shown BusinessObjects row, inside a bracketed part of the
  // statement. The space before the bracket belongs to the text looked for, and it also stops ID 1
  // from matching a longer number such as 12.
  EXPECT_NE(U8(Grid->SQLStr()).find("WHERE ID = " + std::to_string(FarmersRow) + " )"), std::string::npos)
      << U8(Grid->SQLStr());

  EXPECT_NE(dynamic_cast<TfwDBIconsCombo*>(W.DataLayout->FindControlByFieldName(u"Icon")), nullptr);
  for (const char16_t* Field : {u"ViewScript", u"DisplayScript", u"ListScript", u"DiaryScript", u"SummaryScript"})
    EXPECT_NE(dynamic_cast<TfwDBSyntaxEdit*>(W.DataLayout->FindControlByFieldName(Field)), nullptr) << U8(Field);
}

TEST_F(SystemFormsTest, AUnicodeDatabaseKeepsThePlainScriptEditors) {
  Build();
  // Set after Build has connected and before Open, because the window settles on its editors when
  // it is made.
  DBObject()->SetCharacterSet(1);
  auto& W = Open<TBusinessObjectsFF>(u"BusinessObjects", 1);
  for (const char16_t* Field : {u"ViewScript", u"DisplayScript", u"ListScript", u"DiaryScript", u"SummaryScript"}) {
    TControl* Editor = W.DataLayout->FindControlByFieldName(Field);
    // A null control would also give null from the cast below, so without this a field with no
    // editor at all would pass as having a plain one.
    ASSERT_NE(Editor, nullptr) << U8(Field);
    EXPECT_EQ(dynamic_cast<TfwDBSyntaxEdit*>(Editor), nullptr) << U8(Field);
  }
  // The character set only concerns the script fields; the icon combo is put in either way.
  EXPECT_NE(dynamic_cast<TfwDBIconsCombo*>(W.DataLayout->FindControlByFieldName(u"Icon")), nullptr);
}

TEST_F(SystemFormsTest, RegionsIsSmallAndRefusesARowThatIsItsOwnParent) {
  // Registered under the real class name and ahead of Build, so that Open gets the probe where it
  // would otherwise get TRegionsFF itself.
  RegisterEditFormClass<TSizeProbe<TRegionsFF>>(u"TRegionsFF");
  Build();
  auto& W = Open<TSizeProbe<TRegionsFF>>(u"Regions", 2);
  EXPECT_EQ(W.Made, (std::pair<int32_t, int32_t>{350, 450}));
  TfwBusinessObject& Regions = BO(u"Regions");
  Regions.StartEditing();
  // Row 2 is Africa, whose parent is World, ID 1. Setting its parent to 2 makes the row point at
  // itself.
  Regions.FieldByName(u"ParentID")->SetAsInteger(2);
  // Caught by hand because the wording is checked along with the type, which EXPECT_THROW alone
  // would not do.
  try {
    Regions.Post();
    ADD_FAILURE() << "posted";
  } catch (const EfwDBError& E) {
    EXPECT_STREQ(E.what(), "ParentID field and ID field must not be the same, change cancelled");
  }
  EXPECT_EQ(Regions.State(), dsEdit) << "the row stays in edit";
  // No second StartEditing: since the refused row is still in edit, the parent can be put right
  // and posted at once. The value is then read back from the table, not from the dataset.
  Regions.FieldByName(u"ParentID")->SetAsInteger(1);
  Regions.Post();
  EXPECT_EQ(Value(u"SELECT ParentID FROM Regions WHERE ID = 2"), "1");

  // The rule alone, over rows the table cannot hold.
  TClientDataSet Rows(nullptr);
  Rows.FieldDefs().Add(u"ID", ftInteger, 0);
  Rows.FieldDefs().Add(u"ParentID", ftInteger, 0);
  Rows.CreateDataSet();
  // A row with equal IDs is refused for 2 and 7 but let through for 0 and 1, so the root rows may
  // name themselves as parent. Row 7 with parent 3 passes because the two differ, and 7 with a
  // NULL parent because there is nothing to compare.
  const struct {
    int32_t ID;
    int32_t ParentID;  // -1: NULL
    bool Refused;
  } Cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, true}, {7, 7, true}, {7, 3, false}, {7, -1, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.ID) + " " + std::to_string(C.ParentID));
    Rows.Append();
    Rows.Fields(0)->SetAsInteger(C.ID);
    // For -1 the field is not touched, and an appended row's untouched field is NULL.
    if (C.ParentID >= 0) Rows.Fields(1)->SetAsInteger(C.ParentID);
    if (C.Refused)
      EXPECT_THROW(TRegionsFF::RegionsBeforePost(Rows), EfwDBError);
    else
      EXPECT_NO_THROW(TRegionsFF::RegionsBeforePost(Rows));
    // Drops the appended row without posting it, so each case starts from a new row and none is
    // ever stored.
    Rows.Cancel();
  }
  // A dataset with no ParentID field at all must pass too: the rule has to cope with the field
  // being absent, not only with it being NULL.
  TClientDataSet NoParent(nullptr);
  NoParent.FieldDefs().Add(u"ID", ftInteger, 0);
  NoParent.CreateDataSet();
  NoParent.Append();
  NoParent.Fields(0)->SetAsInteger(5);
  EXPECT_NO_THROW(TRegionsFF::RegionsBeforePost(NoParent));
}

TEST_F(SystemFormsTest, StatusAndTypesAreSmallAndTheStatusCaptionNamesItsTable) {
  RegisterEditFormClass<TSizeProbe<TStatusFF>>(u"TStatusFF");
  RegisterEditFormClass<TSizeProbe<TTypesFF>>(u"TTypesFF");
  Build();
  // The row's LinkTable is Farmers and the window's LinkTable has not been set yet, so the first
  // caption takes its table from the row.
  const int32_t Active = std::stoi(Value(u"SELECT ID FROM Status WHERE Name = 'Active'"));
  auto& Status = Open<TSizeProbe<TStatusFF>>(u"Status", Active);
  EXPECT_EQ(Status.Made, (std::pair<int32_t, int32_t>{280, 280}));
  EXPECT_EQ(U8(Status.Caption()), "Editing StatusID in the Farmers table.") << "the row's own table";
  EXPECT_EQ(U8(Status.CaptionTable()), "Farmers");
  Status.LinkTable = u"Crops";
  // The ID is the one already shown; setting it again has the caption made anew now that LinkTable
  // is Crops. The row itself still says Farmers.
  BO(u"Status").SetID(Active);
  EXPECT_EQ(U8(Status.Caption()), "Editing StatusID in the Crops table.") << "a caller's table wins";
  EXPECT_EQ(Open<TSizeProbe<TTypesFF>>(u"Types", 1).Made, (std::pair<int32_t, int32_t>{280, 280}));
}

TEST_F(SystemFormsTest, TypesListsTheLinkFieldsOfItsRowsTableWithTheQuoteDoubled) {
  Build();
  const int32_t Wet = std::stoi(Value(u"SELECT ID FROM Types WHERE Name = 'Wet'"));
  auto& W = Open<TTypesFF>(u"Types", Wet);
  ASSERT_NE(W.LinkFieldCombo, nullptr);
  // The combo has taken the place of the layout's own editor for LinkField, so a search by field
  // name must lead to it and not to the control it replaced.
  EXPECT_EQ(W.DataLayout->FindControlByFieldName(u"LinkField"), W.LinkFieldCombo);
  EXPECT_EQ(W.LinkFieldCombo->DataField(), u"LinkField");
  EXPECT_EQ(W.LinkFieldCombo->Style().Color(), static_cast<TColor>(0x00DBEBFD));
  ASSERT_TRUE(W.LinkFieldCombo->OnResetSQL);
  // Called by hand with the combo as its own sender, the way the test gets the list without
  // dropping it down. It writes SQLStr from the current row and fills the list.
  W.LinkFieldCombo->OnResetSQL(W.LinkFieldCombo);
  // The text is compared to the letter, double spaces included. The first half takes the
  // constraints from the row's table to Types, the second the link fields already used in Types
  // for that table. The name O'Brien must have its quote doubled in both halves or the statement
  // would end early.
  EXPECT_EQ(U8(W.LinkFieldCombo->SQLStr),
            " SELECT Name  FROM Information.Constraints  WHERE TargetTable = 'Types'   AND UPPER(TableName) = "
            "UPPER('O''Brien')  UNION SELECT LinkField as Name FROM Types  WHERE UPPER(LinkTable) = UPPER('O''Brien')  "
            "ORDER BY Name ");
  TfwSearchableIDList& List = *W.LinkFieldCombo->SearchableIDList;
  // The list's rows after its blank first one.
  auto Rows = [&List] {
    std::vector<std::string> Result;
    for (int32_t I = 1; List.FullList != nullptr && I < List.FullList->Count(); ++I)
      Result.push_back(U8(List.FullList->Strings(I)));
    return Result;
  };
  // Wet and Dry both use DitchTypeID, and UNION folds them into one row. SoilTypeID belongs to
  // OBrien, a different table name, and must not turn up.
  EXPECT_EQ(Rows(), std::vector<std::string>{"DitchTypeID"});

  // A row of the Societies table: its constraints to Types and the link fields of its rows.
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Club', 'Societies', 'KindID')");
  const int32_t Club = std::stoi(Value(u"SELECT ID FROM Types WHERE Name = 'Club'"));
  // The row changes first and the SQL is reset afterwards, since the statement is built from the
  // table of the row then shown. KindID comes from the new Club row, and ORDER BY puts it ahead of
  // TypeID.
  BO(u"Types").SetID(Club);
  W.LinkFieldCombo->OnResetSQL(W.LinkFieldCombo);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"KindID", "TypeID"}));
}

TEST_F(SystemFormsTest, HelpItemsPicksItsClassFromTheSortedHelpClassesAndBrisaSysUsesAPlainCombo) {
  Build();
  for (TfwProgramProfile Profile : {ppZTSys, ppBrisaSys}) {
    SCOPED_TRACE(Profile == ppZTSys ? "ZTSys" : "BrisaSys");
    // Given out of order on purpose, so that the sorted list further down cannot come from the
    // setting as it stands. It has to be set before Open, as the combo is filled when the window
    // is made.
    SystemSettingsObject().HelpContextClassNames = u"TfwFrameworkForm,TCropsFF,TFarmersFF";
    Services.Profile = Profile;
    auto& W = Open<THelpItemsFF>(u"HelpItems", 1);
    ASSERT_NE(W.CodeClassNameCombo, nullptr);
    // One comparison covers both passes: ZTSys must have a TfwSimpleDBCombo, and BrisaSys must
    // have a combo that is not one.
    EXPECT_EQ(dynamic_cast<TfwSimpleDBCombo*>(W.CodeClassNameCombo) != nullptr, Profile == ppZTSys);
    EXPECT_EQ(W.DataLayout->FindControlByFieldName(u"CodeClassName"), W.CodeClassNameCombo);
    EXPECT_EQ(U8(W.CodeClassNameCombo->Items().CommaText()), "TCropsFF,TFarmersFF,TfwFrameworkForm");
    EXPECT_EQ(W.CodeClassNameCombo->DropDownCount(), 20);
    EXPECT_EQ(W.CodeClassNameCombo->Color(), static_cast<TColor>(0x00FDEBDB));
    EXPECT_EQ(U8(W.CodeClassNameCombo->Text()), "TFarmersFF");
    // Without this the second pass would find the window already made under ZTSys; the rebuilt
    // business objects make a new one for the next profile.
    BusObjList().CreateBOsFromDB();
  }
}

// ---- The Resources window and its SQL menu ----

TEST_F(SystemFormsTest, TheResourcesSqlMenuRunsOrTestsTheResourceAndReverseEngineersOnlyAbove99) {
  // The two levels stand either side of the limit: 99 must not see the reverse engineering item,
  // 100 must.
  const struct {
    int32_t Level;
    bool ReverseEngineering;
  } Levels[] = {{99, false}, {100, true}};
  Build(Levels[0].Level);
  for (const auto& L : Levels) {
    SCOPED_TRACE(L.Level);
    // Only the level is raised on the second pass, because Build would run its CREATE TABLE and
    // its inserts again. The resources query and the business objects are made anew, so neither
    // carries over from the pass at 99.
    if (L.Level != Levels[0].Level) {
      DBObject()->SetSecurityLevel(L.Level);
      FreeResourcesQ();
      BusObjList().CreateBOsFromDB();
    }
    auto& W = Open<TResourcesFF>(u"Resources", farmers::ResFarmersGrid);
    ASSERT_NE(W.SQLToolbutton, nullptr);
    EXPECT_EQ(W.SQLToolbutton->Parent(), W.MainToolbar);
    EXPECT_EQ(W.MainToolbar->ControlByCaption(u"Add SQl"), W.SQLToolbutton);
    std::vector<std::string> Expected = {"Create SQL Script", "Undo (off)", "-", "Test SQL", "Show Data In Grid",
                                         "-", "Show Grid", "Refresh Database Resources"};
    // Eight entries at level 99 and ten at 100: the item brings its own separator, so a lower
    // level must not be left with a stray line at the end of the menu.
    if (L.ReverseEngineering) {
      Expected.push_back("-");
      Expected.push_back("Reverse Engineer this record to SQL");
    }
    EXPECT_EQ(SQLMenu(W), Expected);
    EXPECT_EQ(W.miExecuteReportDashboard->ImageIndex(), 30);
    // A script action is tested, not shown.
    const int32_t Script = std::stoi(Value(u"SELECT ID FROM Resources WHERE Name = 'Check Farmers'"));
    BO(u"Resources").SetID(Script);
    // The menu is read again after the change of record, and the image is checked only after that.
    // The same item, miExecuteReportDashboard, goes from image 30 for the grid resource to 195 for
    // the script action.
    const std::vector<std::string> ForScript = SQLMenu(W);
    EXPECT_NE(std::find(ForScript.begin(), ForScript.end(), "Test Pascal Script Action"), ForScript.end());
    EXPECT_EQ(W.miExecuteReportDashboard->ImageIndex(), 195);
    auto* Target = dynamic_cast<TfwSaveablePanel*>(W.DataLayout->FindControlByFieldName(u"TargetTable"));
    ASSERT_NE(Target, nullptr);
    EXPECT_NE(dynamic_cast<TfwDBBusObjCombo*>(Target->MainControl), nullptr);
  }
}

TEST_F(SystemFormsTest, TheResourcesSqlMenuFollowsTheFieldAndIsPicturedOpen) {
  // Level 100, so that the picture and the full list at the end include the reverse engineering
  // item.
  Build(100);
  auto& W = Open<TResourcesFF>(u"Resources", farmers::ResFarmersGrid);
  TfwBusinessObject& Resources = BO(u"Resources");
  Resources.StartEditing();
  Resources.FieldByName(u"SQLStr")->SetAsString(u"select * from farmers");
  // The row is still in edit and nothing has been posted, so the menu must go by the field's
  // present value. With this lower-case text both items that run the SQL are off; after the
  // upper-case statement and the Post they are on, and so is Undo.
  const std::vector<std::string> Lower = SQLMenu(W);
  // Only the first five entries are compared here, as the rest do not depend on the text; the
  // whole menu is checked at the end of the test.
  EXPECT_EQ(std::vector<std::string>(Lower.begin(), Lower.begin() + 5),
            (std::vector<std::string>{"Create SQL Script", "Undo (off)", "-", "Test SQL (off)",
                                      "Show Data In Grid (off)"}));
  Resources.FieldByName(u"SQLStr")->SetAsString(u"SELECT Name, Acres FROM Farmers f JOIN FarmerExtras x ON x.ID = f.ID");
  Resources.Post();

  // The window with the menu dropped from its button, as the user sees it.
  W.SetBounds(0, 0, 760, 560);
  Application().ProcessMessages();
  std::vector<std::string> Shown;
  // Runs while the menu is open, the only time it can be grabbed. A failed ASSERT in here leaves
  // just the lambda, not the test; if one fails before the items are read, Shown stays empty and
  // the comparison after DropDown fails as well.
  TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
    const std::string WindowPath = Screenshot(&W, "systemforms_resources_window");
    QImage Window(QString::fromStdString(WindowPath));
    ASSERT_FALSE(Window.isNull());
    QMenu* Open = ShownMenuOf(Menu);
    ASSERT_NE(Open, nullptr);
    // Read from Qt's own menu and not from the TMenuItem objects, so this checks what is really on
    // the screen. Qt separators have no "-" text and are given one for the comparison.
    for (QAction* A : Open->actions())
      if (A->isVisible()) Shown.push_back(A->isSeparator() ? "-" : A->text().toStdString());
    Open->ensurePolished();
    // The open menu is a top-level window of its own and is missing from the window's picture, so
    // it is grabbed separately and painted in. Polishing it first makes sure that its style is
    // applied.
    const QPixmap MenuPicture = Open->grab();
    // The button's lower left corner, taken to screen coordinates and back into the window's,
    // because the picture is laid out from the window's origin.
    const TPoint Under = W.ScreenToClient(W.SQLToolbutton->ClientToScreen(TPoint{0, W.SQLToolbutton->Height()}));
    // Large enough for both: a menu may hang over the window's edge. A menu 220 wide placed at X
    // 700 on a window 760 wide needs 920, where the window's own width would cut it off.
    QImage Picture(std::max(Window.width(), Under.X + MenuPicture.width()),
                   std::max(Window.height(), Under.Y + MenuPicture.height()), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the part beyond the window is not painted by either
    // picture.
    Picture.fill(Qt::white);
    QPainter P(&Picture);
    P.drawImage(0, 0, Window);
    P.drawPixmap(Under.X, Under.Y, MenuPicture);
    // Ended by hand because P is still in scope when Picture is saved, and the painting must be
    // finished by then.
    P.end();
    const std::string Path =
        std::filesystem::path(WindowPath).replace_filename("systemforms_resources_sql_menu.png").string();
    EXPECT_TRUE(Picture.save(QString::fromStdString(Path), "PNG"));
  };
  W.SQLToolbutton->DropDown();
  // The hook refers to Shown and W, locals of this test, so it must not outlive them.
  TPopupMenu::PopupHook = nullptr;
  EXPECT_EQ(Shown, (std::vector<std::string>{"Create SQL Script", "Undo", "-", "Test SQL", "Show Data In Grid", "-",
                                              "Show Grid", "Refresh Database Resources", "-",
                                              "Reverse Engineer this record to SQL"}));
}

}  // namespace
}  // namespace kvr::test
