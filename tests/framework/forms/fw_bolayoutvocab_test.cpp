// The business-object layout: the catalog's foreign keys and column descriptions of the Farmers sample
// (with a few columns added here) turning editors into combos, lookups, viewers and other controls;
// descriptions in comma and ini form; the arrangement saved into the BusinessObjects row and shown by
// a layout built later in the same run; the local file while disconnected.

#include "framework/forms/fwbolayoutvocab.h"

#include "framework/controls/fwdbeditors.h"
#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwdbsyntaxedit.h"
#include "framework/controls/fwmemo.h"
#include "framework/controls/fwselectors.h"
#include "framework/controls/fwhtmleditorseam.h"
#include "framework/controls/fwidlistviewers.h"
#include "framework/controls/fwlinkcombo.h"
#include "framework/controls/fwspreadsheet.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/controls/fwvaluecombos.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

std::string BV8(std::u16string_view S) { return Utf16ToUtf8(S); }

// The data-aware HTML editor the documents layer registers, as far as the layout uses it.
class TProbeDBHtmlEditor : public TPanel, public IfwHtmlEditor, public IfwDBHtmlEditor {
 public:
  explicit TProbeDBHtmlEditor(TComponent* AOwner) : TPanel(AOwner) {}
  std::u16string ClassName() const override { return u"TProbeDBHtmlEditor"; }
  TWinControl* Control() override { return this; }
  void RemoveEditorFormAccess() override {}
  bool ReadOnly() const override { return FReadOnly; }
  void SetReadOnly(bool Value) override { FReadOnly = Value; }
  void SetDataField(std::u16string_view aFieldName) override { Field = aFieldName; }
  void SetDataSource(TDataSource* aDataSource) override { Source = aDataSource; }
  std::u16string Field;
  TDataSource* Source = nullptr;

 private:
  bool FReadOnly = false;
};

// Farmers with the keys the vocabulary reads, and tables for the descriptions and the faulty keys.
const std::vector<std::u16string_view>& VocabularyScript() {
  static const std::vector<std::u16string_view> Script = {
      u"ALTER TABLE Farmers ADD COLUMN FarmerTypeID INTEGER, ADD COLUMN SocietyID INTEGER, "
      u"ADD COLUMN LinkTable VARCHAR(60), ADD COLUMN BusinessObjectsID INTEGER, ADD COLUMN AuthorID INTEGER, "
      u"ADD CONSTRAINT \"FarmerTypeID\" FOREIGN KEY (\"FarmerTypeID\") REFERENCES Types (\"ID\"), "
      u"ADD CONSTRAINT \"StatusID\" FOREIGN KEY (\"StatusID\") REFERENCES Status (\"ID\"), "
      u"ADD CONSTRAINT \"SocietyID\" FOREIGN KEY (\"SocietyID\") REFERENCES Societies (\"ID\"), "
      u"ADD CONSTRAINT \"BusinessObjectsID\" FOREIGN KEY (\"BusinessObjectsID\") REFERENCES BusinessObjects (\"ID\"), "
      u"ADD CONSTRAINT \"AuthorID\" FOREIGN KEY (\"AuthorID\") REFERENCES People (\"ID\")",
      u"UPDATE Farmers SET SocietyID = 1, FarmerTypeID = 1, AuthorID = 1 WHERE ID = 1",
      u"CREATE TABLE Regions (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), RegionCode VARCHAR(10), "
      u"PRIMARY KEY (ID))",
      u"CREATE TABLE Plots (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), "
      u"TypeList VARCHAR(200) DESCRIPTION 'IDList', "
      u"RegionList VARCHAR(200) DESCRIPTION 'IDList, Regions, RegionCode', "
      u"CropList VARCHAR(200) DESCRIPTION '[Properties]\r\nIDListTableName=Crops', "
      u"DepotID INTEGER, SocietyID INTEGER DESCRIPTION 'Dependent, SocietyDependentLU, DepotID', "
      u"Sheet BLOB DESCRIPTION 'spreadsheet url', Kind VARCHAR(60) DESCRIPTION 'Types, Crops', "
      u"Secret VARCHAR(60) DESCRIPTION '[Properties]\r\nSecurityLevelVisible=80\r\nSecurityLevelEdit=90', "
      u"Page CLOB DESCRIPTION '[Properties]\r\nContent=Html', Hidden VARCHAR(60) DESCRIPTION 'URL', "
      u"DepotsID INTEGER DESCRIPTION 'Custom, Farmers, SocietyLUList', Colour INTEGER DESCRIPTION 'ColourCombo', "
      u"Grade VARCHAR(20) DESCRIPTION 'Distinct', Folder VARCHAR(200) DESCRIPTION 'filenamecombo', "
      u"Used INTEGER DESCRIPTION 'PercentBar', Script CLOB DESCRIPTION 'SQLScript', "
      u"Rules CLOB DESCRIPTION 'TagSearching=0', Weekday INTEGER DESCRIPTION 'DayOfWeek', "
      u"PRIMARY KEY (ID), CONSTRAINT \"DepotsID\" FOREIGN KEY (\"DepotsID\") REFERENCES Depots (\"ID\"))",
      u"INSERT INTO Plots (Name, TypeList, RegionList, CropList) VALUES ('North Plot', ' 1,2, ', ' , ', '1,')",
      u"CREATE TABLE Barns (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), DepotsID INTEGER, "
      u"PRIMARY KEY (ID), CONSTRAINT \"DepotLink\" FOREIGN KEY (\"DepotsID\") REFERENCES Depots (\"ID\"))",
      u"CREATE TABLE BarnExtras (ID INTEGER NOT NULL, Size INTEGER, PRIMARY KEY (ID), "
      u"CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") REFERENCES Farmers (\"ID\"))",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
      u"('Regions', 'U', 0, 23, 'SELECT Name AS FullName FROM Regions WHERE ID = %d', "
      u"'SELECT ID, Name FROM Regions ORDER BY Name'), "
      u"('Societies', 'M', 0, 23, 'SELECT Name AS FullName FROM Societies WHERE ID = %d', "
      u"'SELECT ID, Name FROM Societies ORDER BY Name'), ('Plots', 'U', 0, 23, NULL, NULL), ('Barns', 'U', 0, 23, NULL, NULL), ('BarnExtras', 'U', 0, 23, NULL, NULL)",
      // A business object takes its scripts only when it has both.
      u"UPDATE BusinessObjects SET ListScript = 'SELECT ID, Name FROM Types ORDER BY Name', "
      u"DisplayScript = 'SELECT Name AS FullName FROM Types WHERE ID = %d' WHERE Name = 'Types'",
      u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, "
      u"AuthorID, SQLStr) VALUES ('SocietyDependentLU', 'Depots of a society', 5, 7, 'Societies', NULL, 0, 1, "
      u"'SELECT Name, ID FROM Depots WHERE SocietiesID = %d ORDER BY Name')",
  };
  return Script;
}

class BOLayoutTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    for (std::u16string_view Statement : VocabularyScript()) Run(Statement);
    BusObjList().CreateBOsFromDB();
    Form->SetBounds(0, 0, 640, 760);
    Form->Show();
  }
  void TearDown() override {
    UnregisterAllClasses();
    FarmersControlsTest::TearDown();
  }
  // The layout of a business object over its first row, built (and its catalog read) by Dataset.
  // The layout sits in a window of its own (Host), which owns the controls substituted into it.
  TfwBusObjDBLayout* NewLayout(const std::u16string& aTable, const std::function<void(TfwLiveQuery&)>& BeforeBuild = {}) {
    Host = Make<TPanel>(Form);
    Host->SetParent(Form);
    Host->SetAlign(alClient);
    auto* Q = Make<TfwLiveQuery>(Host, aTable);
    Q->SetID(1);
    if (BeforeBuild) BeforeBuild(*Q);
    auto* Layout = Make<TfwBusObjDBLayout>(Host, aTable);
    Layout->SetParent(Host);
    Layout->SetDataset(Q);
    return Layout;
  }
  template <class T>
  static T* Held(TfwBaseLayout* Layout, std::u16string_view aField) {
    TControl* C = Layout->FindControlByFieldName(aField);
    if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(C)) C = Panel->MainControl;
    return dynamic_cast<T*>(C);
  }
  TPanel* Host = nullptr;
};

TEST_F(BOLayoutTest, ForeignKeysOfFarmersBecomeCombosAndLookups) {
  TfwBusObjDBLayout* Layout = NewLayout(u"Farmers");
  EXPECT_EQ(BV8(Layout->Name()), "DataLayoutFarmers");
  auto* Types = Held<TfwTypesCombo>(Layout, u"FarmerTypeID");
  ASSERT_NE(Types, nullptr);
  EXPECT_EQ(BV8(Types->LinkTable()), "Farmers");
  EXPECT_EQ(BV8(Types->LinkField()), "FarmerTypeID");
  auto* Status = Held<TfwStatusCombo>(Layout, u"StatusID");
  ASSERT_NE(Status, nullptr);
  EXPECT_EQ(BV8(Status->LinkTable()), "Farmers");
  // SocietyID: a lookup on Societies through the resources SocietyLU and SocietyLUList.
  auto* Society = Held<TfwDBLookup>(Layout, u"SocietyID");
  ASSERT_NE(Society, nullptr);
  EXPECT_EQ(BV8(Society->Name()), "SocietiesSocietyIDBOLU");
  EXPECT_EQ(BV8(Society->TableName()), "Societies");
  EXPECT_EQ(BV8(Society->SearchableCombo->SQLStr), BV8(ResByName(u"SocietyLU")->SQLStr));
  EXPECT_EQ(BV8(Society->SearchableCombo->SearchableIDList->SQLStr()), BV8(ResByName(u"SocietyLUList")->SQLStr));
  EXPECT_EQ(Society->SearchableCombo->Style().Color(), fwLookupColor);
  EXPECT_EQ(BV8(Society->SearchableCombo->DataField()), "SocietyID");
  EXPECT_EQ(Society->SearchableCombo->ID(), farmers::SocNorth);
  EXPECT_EQ(BV8(Society->SearchableCombo->Text()), "North Growers");
  EXPECT_EQ(BV8(Society->SearchableCombo->SQLStr), "SELECT Name FROM Societies WHERE ID = %d");
  // Without look-up resources of its own, SocietiesID falls back on the business object's scripts.
  auto* Societies = Held<TfwDBLookup>(Layout, u"SocietiesID");
  ASSERT_NE(Societies, nullptr);
  EXPECT_EQ(BV8(Societies->SearchableCombo->SQLStr), "SELECT Name AS FullName FROM Societies WHERE ID = %d");
  EXPECT_EQ(BV8(Societies->SearchableCombo->SearchableIDList->SQLStr()), "SELECT ID, Name FROM Societies ORDER BY Name");
  EXPECT_EQ(BV8(Societies->SearchableCombo->Text()), "North Growers");
  // The key to BusinessObjects puts the business-object name combo on LinkTable.
  EXPECT_NE(Held<TfwDBBusObjCombo>(Layout, u"LinkTable"), nullptr);
  EXPECT_NE(Held<TfwDBSpinEdit>(Layout, u"BusinessObjectsID"), nullptr);
  // Keys named ID or AuthorID are not read: the ID label and the author label stay.
  EXPECT_NE(Held<TfwIDLabel>(Layout, u"ID"), nullptr);
  EXPECT_NE(Held<TfwROLULabel>(Layout, u"AuthorID"), nullptr);
  Layout->LayoutChanged();
  Screenshot(Layout, "bolayout_farmers");
}

TEST_F(BOLayoutTest, AKeyNamedIDIsSkippedAndAKeyNamingNoFieldStopsTheBuild) {
  TfwBusObjDBLayout* Extras = NewLayout(u"BarnExtras");
  EXPECT_NE(Held<TfwIDLabel>(Extras, u"ID"), nullptr);
  Host->Free();
  try {
    NewLayout(u"Barns");
    FAIL() << "no exception";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(), "Unable to create DB-Lookup editor for: DepotLink");
  }
}

// The table name is a literal of the catalog statements: a quote in it stays inside the literal.
TEST_F(BOLayoutTest, AQuoteInTheTableNameKeepsTheCatalogStatementsWhole) {
  // Spliced in as it stands, this name would widen the statements to the Farmers catalog.
  auto* Q = Make<TfwLiveQuery>(Form, u"Plots' OR C.TableName = 'Farmers' OR TableName = 'Farmers");
  Q->RefreshData(u"SELECT * FROM Farmers WHERE ID = 1");
  ASSERT_TRUE(Q->Active());
  auto* Layout = Make<TfwBusObjDBLayout>(Form, u"Quoted");
  Layout->SetParent(Form);
  Layout->SetDataset(Q);
  // No catalog row matches, so the default editors stay.
  EXPECT_NE(Held<TfwDBSpinEdit>(Layout, u"StatusID"), nullptr);
  EXPECT_NE(Held<TfwDBSpinEdit>(Layout, u"FarmerTypeID"), nullptr);
}

TEST_F(BOLayoutTest, DescriptionsSwitchAndConfigureTheEditorsOfTheirColumns) {
  RegisterClass(fwDBHtmlEditorClass,
                [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TProbeDBHtmlEditor>(O); });
  for (const int32_t Level : {50, 80, 100}) {
    SCOPED_TRACE(Level);
    DBObject()->SetSecurityLevel(Level);
    // The dependent lookup asks for the display script of its table, which has no business object.
    ScriptedDialogs().Expect(dkMessage, u"No DisplayScript supplied for BusinessObject \"Society\"");
    TfwBusObjDBLayout* Layout = NewLayout(u"Plots", [](TfwLiveQuery& Q) { Q.FieldByName(u"Hidden")->SetVisible(false); });
    // IDList alone: a viewer over Types; with arguments over Regions by RegionCode; ini form over Crops.
    const struct {
      const char16_t* Field;
      const char* Table;
    } Viewers[] = {{u"TypeList", "Types"}, {u"RegionList", "Regions"}, {u"CropList", "Crops"}};
    for (const auto& V : Viewers) {
      auto* Viewer = Held<TfwIDListViewer>(Layout, V.Field);
      ASSERT_NE(Viewer, nullptr) << BV8(V.Field);
      EXPECT_EQ(BV8(Viewer->TableName()), V.Table);
      EXPECT_EQ(BV8(Viewer->DataField()), BV8(V.Field));
    }
    // Dependent: a lookup on Society whose master is the editor of DepotID.
    auto* Dependent = Held<TfwDBDependentLookup>(Layout, u"SocietyID");
    ASSERT_NE(Dependent, nullptr);
    EXPECT_EQ(BV8(Dependent->TableName()), "Society");
    EXPECT_EQ(BV8(Dependent->MasterFieldName), "DepotID");
    EXPECT_EQ(Dependent->SearchableCombo->Style().Color(), fwDependentLookupColor);
    // "spreadsheet url": the spreadsheet keyword is tested in upper case, URL is not.
    EXPECT_NE(Held<TfwDBSpreadSheet>(Layout, u"Sheet"), nullptr);
    // "Types, Crops" on a text edit changes nothing.
    EXPECT_NE(Held<TfwDBTextEdit>(Layout, u"Kind"), nullptr);
    // SecurityLevelVisible=80 hides the column below level 80; below SecurityLevelEdit=90 it is read-only.
    EXPECT_EQ(Layout->FindItemByFieldName(u"Secret")->Visible(), Level >= 80);
    ASSERT_NE(Held<TfwDBTextEdit>(Layout, u"Secret"), nullptr);
    EXPECT_EQ(Held<TfwDBTextEdit>(Layout, u"Secret")->ReadOnly(), Level < 90);
    // Content=Html alone: the HTML editor, read-only below level 100.
    auto* Html = dynamic_cast<TProbeDBHtmlEditor*>(Layout->FindControlByFieldName(u"Page"));
    ASSERT_NE(Html, nullptr);
    EXPECT_EQ(Html->ReadOnly(), Level < 100);
    EXPECT_EQ(BV8(Html->Field), "Page");
    EXPECT_EQ(Html->Source, Layout->Datasource);
    // The keywords that switch an editor by name alone.
    EXPECT_NE(Held<TfwColourEdit>(Layout, u"Colour"), nullptr);
    EXPECT_NE(Held<TfwDBDistinctCombo>(Layout, u"Grade"), nullptr);
    EXPECT_NE(Held<TfwDBFileNameEdit>(Layout, u"Folder"), nullptr);
    EXPECT_NE(Held<TfwDBProgressBar>(Layout, u"Used"), nullptr);
    EXPECT_NE(Held<TfwDBSyntaxEdit>(Layout, u"Script"), nullptr);
    auto* Rules = Held<TfwDBCLOBEditor>(Layout, u"Rules");
    ASSERT_NE(Rules, nullptr);
    EXPECT_FALSE(Rules->TagSearching());
    // DayOfWeek adds a day combo beside the column's own editor.
    EXPECT_NE(Held<TfwDBSpinEdit>(Layout, u"Weekday"), nullptr);
    EXPECT_NE(Held<TfwDOWCombo>(Layout, u"DOWComboWeekday"), nullptr);
    // Custom: the key's lookup shows by Farmers' display script and lists by the resource.
    auto* Depot = Held<TfwDBLookup>(Layout, u"DepotsID");
    ASSERT_NE(Depot, nullptr);
    EXPECT_EQ(BV8(Depot->SearchableCombo->SQLStr), "SELECT Name AS FullName FROM Farmers WHERE ID = %d");
    EXPECT_EQ(BV8(Depot->SearchableCombo->SearchableIDList->SQLStr()), BV8(ResByName(u"SocietyLUList")->SQLStr));
    // An invisible column is never substituted.
    EXPECT_NE(Held<TfwDBTextEdit>(Layout, u"Hidden"), nullptr);
    if (Level == 50) {
      Layout->LayoutChanged();
      Screenshot(Layout, "bolayout_descriptions");
    }
    Host->Free();
  }
}

TEST_F(BOLayoutTest, CommaFormArgumentsDropTheKeywordOnce) {
  const struct {
    std::u16string Description, Keyword;
    std::vector<std::string> Items;
  } Cases[] = {
      {u"IDList, Regions, RegionCode", u"IDList", {"Regions", "RegionCode"}},
      {u"Dependent, SocietyDependentLU, DepotID", u"Dependent", {"SocietyDependentLU", "DepotID"}},
      {u"Custom, Farmers, \"Crop List\" and more", u"Custom", {"Farmers", "Crop List", "and", "more"}},
      {u"Dependent", u"Dependent", {"Dependent"}},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Got;
    for (const std::u16string& Item : DescriptionArguments(C.Description, C.Keyword)) Got.push_back(BV8(Item));
    EXPECT_EQ(Got, C.Items) << BV8(C.Description);
  }
}

TEST_F(BOLayoutTest, TheSavedArrangementGoesToTheRowAndShowsInALayoutBuiltLater) {
  TStatementRecordingServices Recording;
  SetFrameworkServices(&Recording);
  TfwBusObjDBLayout* First = NewLayout(u"Crops");
  First->LoadSettings();
  // Hectares first in the root group.
  First->FindItemByFieldName(u"Hectares")->Move(First->Root(), 0);
  First->SaveSettings();
  EXPECT_EQ(Recording.Runner.Count(" UPDATE \"BusinessObjects\"  SET \"Settings\" = :Settings  WHERE Name = :Name "), 1);
  const std::string Stored = Value(u"SELECT Settings FROM BusinessObjects WHERE Name = 'Crops'");
  EXPECT_EQ(Stored.rfind("KVRLayout 1", 0), 0u) << Stored;
  EXPECT_EQ(BV8(BusObjByName(u"Crops")->Settings()), Stored);
  Host->Free();
  // A layout built later in this run shows the saved arrangement.
  TfwBusObjDBLayout* Second = NewLayout(u"Crops");
  EXPECT_NE(Second->Root()->Items(0), Second->FindItemByFieldName(u"Hectares"));
  Second->LoadSettings();
  EXPECT_EQ(Second->Root()->Items(0), Second->FindItemByFieldName(u"Hectares"));
  SetFrameworkServices(&Services);
}

TEST_F(BOLayoutTest, SelectVisibleFieldsKeepsTheFirstFieldAsItIs) {
  TfwBusObjDBLayout* Layout = NewLayout(u"Crops");
  Layout->HideItemByFieldName(u"ID");
  Layout->SelectVisibleFields(u"Name,Hectares");
  EXPECT_FALSE(Layout->FindItemByFieldName(u"ID")->Visible());
  EXPECT_TRUE(Layout->FindItemByFieldName(u"Name")->Visible());
  EXPECT_TRUE(Layout->FindItemByFieldName(u"Hectares")->Visible());
  EXPECT_FALSE(Layout->FindItemByFieldName(u"FarmersID")->Visible());
}

// Without a database the arrangement lives in <documents>/<IniName>.ini.
class BOLayoutOfflineTest : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    setenv("XDG_DOCUMENTS_DIR", Docs.Path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DOCUMENTS_DIR");
    TDialogsTest::TearDown();
  }
  TScratchFolder Docs;
};

TEST_F(BOLayoutOfflineTest, SavingWithoutADatabaseWritesTheDocumentsFile) {
  auto* Layout = Make<TfwBusObjDBLayout>(Main, u"Farm Crops");
  Layout->SetParent(Main);
  auto* Edit = Make<TEdit>(Layout);
  Edit->SetName(u"Note");
  Layout->AddControl(Edit, true, false);
  Layout->SaveSettings();
  EXPECT_EQ(BV8(LastTimedMessage()), "No database, layout saved to \"ini\" file on-disk");
  const std::string Path = Docs.Path() + "/FarmCrops.ini";
  EXPECT_EQ(BV8(Layout->LocalFileName()), Path);
  ASSERT_TRUE(std::filesystem::exists(Path));
  EXPECT_GT(std::filesystem::file_size(Path), 0u);
  Layout->FindItemByFieldName(u"Note")->SetVisible(false);
  Layout->LoadSettings();
  EXPECT_TRUE(Layout->FindItemByFieldName(u"Note")->Visible());
  // A frozen layout stores nothing.
  std::filesystem::remove(Path);
  Layout->AllowSaveSettings = false;
  Layout->SaveSettings();
  EXPECT_EQ(BV8(LastTimedMessage()), "Unable to save, this layout has been frozen.");
  EXPECT_FALSE(std::filesystem::exists(Path));
}

}  // namespace
}  // namespace kvr::test
