// The list and picker windows over the Farmers sample: searching from code against typing, Return,
// the kept looks (position kept on screen, saved on close under the settings name), the check list's
// selections, the status pick and the business object's record search through the registered form.
#include "framework/forms/uListForms.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/fwmemini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwstores.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "tests/framework/controls/fw_statementlog.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ListFormsTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    SetFrameworkServices(&Logged);
  }
  void TearDown() override {
    FreeListIDStore();
    FarmersControlsTest::TearDown();
    UnregisterAllClasses();
  }
  // A record list of the farmers opening Farmers records, shown.
  TfwSearchableListForm* FarmersList() {
    auto* List = Make<TfwSearchableListForm>(Form, u"FarmersPickList");
    List->SetBOTableName(u"Farmers");
    List->SetSQLStr(u"SELECT Name, ID FROM Farmers ORDER BY Name");
    List->Show();
    return List;
  }
  static std::vector<int32_t> Shown(TfwSearchableListForm& List) {
    std::vector<int32_t> IDs;
    for (int32_t I = 0; I < List.Count(); ++I) IDs.push_back(List.ItemID(I));
    return IDs;
  }
  // The stored looks of settings name aName, as the form keeps them.
  static std::unique_ptr<TfwMemIni> Stored(const std::u16string& aName) {
    auto Ini = std::make_unique<TfwMemIni>();
    Ini->LoadFromConfigSettings(aName, u"FormSettings", false);
    return Ini;
  }
  TStatementLogServices Logged;
};

TEST_F(ListFormsTest, SearchingFromCodeOpensASingleRowWhileTypingOnlyNarrows) {
  TfwSearchableListForm* List = FarmersList();
  EXPECT_EQ(Shown(*List), (std::vector<int32_t>{farmers::Anna, farmers::Bram, farmers::Cara}));
  ASSERT_NE(List->MainToolbar->ControlByCaption(u"Open"), nullptr);

  // Typed: the list narrows to Bram and nothing opens.
  Type(List->SearchableIDList, u"bra");
  Advance(fwListSearchDelay + 50);
  EXPECT_EQ(Shown(*List), std::vector<int32_t>{farmers::Bram});
  EXPECT_TRUE(Services.Opened.empty());
  EXPECT_TRUE(Logged.Opened.empty());

  // Return opens the selected row.
  List->SetID(farmers::Bram);
  Key(VK_RETURN, {}, List->SearchableIDList);
  EXPECT_EQ(Logged.Opened, std::vector<std::string>{"Farmers 2"});

  // From code, the same narrowing opens the one row left, and says so.
  Logged.Opened.clear();
  List->SetSearchTextValue(u"");
  List->SetSearchTextValue(u"CARA");
  EXPECT_EQ(LastTimedMessage(), "Search found single record ...");
  EXPECT_EQ(List->ID(), farmers::Cara);
  EXPECT_EQ(Logged.Opened, std::vector<std::string>{"Farmers 3"});
  // Two rows left: nothing opens.
  Logged.Opened.clear();
  List->SetSearchTextValue(u"a");
  EXPECT_EQ(List->Count(), 3);
  List->SetSearchTextValue(u"r");
  EXPECT_EQ(Shown(*List), (std::vector<int32_t>{farmers::Anna, farmers::Bram, farmers::Cara}));
  List->SetSearchTextValue(u"ra");
  EXPECT_EQ(Shown(*List), (std::vector<int32_t>{farmers::Bram, farmers::Cara}));
  EXPECT_TRUE(Logged.Opened.empty());
}

TEST_F(ListFormsTest, TheSameSQLNeitherReloadsNorAsksAndAnEmptyListSaysSo) {
  TfwSearchableListForm* List = FarmersList();
  List->SetSearchTextValue(u"ra");
  Logged.Statements.clear();
  List->SetSQLStr(u"SELECT Name, ID FROM Farmers ORDER BY Name");
  EXPECT_TRUE(Logged.Statements.empty());
  EXPECT_EQ(U8(List->SearchText()), "ra");
  EXPECT_EQ(List->Count(), 2);

  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwListEmpty));
  List->SetSQLStr(u"SELECT Name, ID FROM Farmers WHERE ID > 100");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(List->SearchText(), u"");

  // Refresh reads the database again, bypassing the cache.
  Run(u"INSERT INTO Farmers (Name) VALUES ('Dora Eck')");
  List->SetSQLStr(u"SELECT Name, ID FROM Farmers ORDER BY Name");
  EXPECT_EQ(List->Count(), 3);
  Logged.Statements.clear();
  Click(List->MainToolbar->ControlByCaption(u"Refresh"));
  EXPECT_EQ(Logged.Statements, std::vector<std::string>{"SELECT Name, ID FROM Farmers ORDER BY Name"});
  EXPECT_EQ(List->Count(), 4);

  // No table: no Open button, and Return opens nothing.
  auto* Plain = Make<TfwSearchableListForm>(Form, u"PlainList");
  Plain->SetBOTableName(u"");
  EXPECT_EQ(Plain->MainToolbar->ControlByCaption(u"Open"), nullptr);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwListSQLMissing));
  Click(Plain->MainToolbar->ControlByCaption(u"Refresh"));
  ScriptedDialogs().VerifyAllUsed();
  Plain->SetSQLStr(u"SELECT Name, ID FROM Farmers ORDER BY Name");
  Plain->Show();
  Plain->SetID(farmers::Anna);
  Plain->OpenSelected();
  EXPECT_TRUE(Logged.Opened.empty());
}

TEST_F(ListFormsTest, LooksLoadOnScreenAndSaveOnCloseUnderTheSettingsName) {
  struct TCase {
    int32_t SavedTop, SavedLeft, ShownTop, ShownLeft;
  } Cases[] = {
      {5000, -50, 100, 0},    // below the 1080-pixel screen, left of it
      {-20, 5000, 100, 100},  // above it, right of it
      {200, 300, 200, 300},   // on it: kept
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.SavedTop) + "," + std::to_string(C.SavedLeft));
    std::unique_ptr<TfwMemIni> Ini = Stored(u"FarmersPickList");
    Ini->WriteInteger(u"FarmersPickList", u"Top", C.SavedTop);
    Ini->WriteInteger(u"FarmersPickList", u"Left", C.SavedLeft);
    Ini->WriteInteger(u"FarmersPickList", u"Width", 410);
    Ini->SaveToConfigSettings(u"FarmersPickList", u"FormSettings", false);
    auto* List = Make<TfwSearchableListForm>(Form, u"FarmersPickList");
    List->Show();
    EXPECT_EQ(List->Top(), C.ShownTop);
    EXPECT_EQ(List->Left(), C.ShownLeft);
    EXPECT_EQ(List->Width(), 410);
    List->Free();
  }

  auto* List = Make<TfwSearchableListForm>(Form, u"FarmersPickList");
  List->Show();
  List->SetBounds(150, 250, 420, 500);
  List->SetColor(0x00112233);
  List->Close();
  std::unique_ptr<TfwMemIni> Back = Stored(u"FarmersPickList");
  EXPECT_EQ(Back->ReadInteger(u"FarmersPickList", u"Left", 0), 150);
  EXPECT_EQ(Back->ReadInteger(u"FarmersPickList", u"Top", 0), 250);
  EXPECT_EQ(Back->ReadInteger(u"FarmersPickList", u"Width", 0), 420);
  EXPECT_EQ(Back->ReadInteger(u"FarmersPickList", u"Height", 0), 500);
  EXPECT_EQ(Back->ReadInteger(u"FarmersPickList", u"Color", 0), 0x00112233);

  // A check list named blank keeps its looks under "QuickSearchForm".
  auto* Check = Make<TfwSearchableCheckListForm>(Form, u"  ");
  Check->Show();
  Check->SetBounds(40, 60, 300, 400);
  Check->Close();
  EXPECT_EQ(Stored(u"QuickSearchForm")->ReadInteger(u"QuickSearchForm", u"Top", 0), 60);

  // Not connected: nothing is loaded, and closing saves nothing.
  DatabaseConnected = false;
  auto* Offline = Make<TfwSearchableListForm>(Form, u"OfflineList");
  Offline->Show();
  EXPECT_FALSE(Offline->SettingsLoaded);
  Offline->Close();
  DatabaseConnected = true;
  EXPECT_EQ(Stored(u"OfflineList")->ReadInteger(u"OfflineList", u"Top", -1), -1);
}

TEST_F(ListFormsTest, TheCheckListAnswersItsSelectionsAndPicksAStatus) {
  auto* Check = Make<TfwSearchableCheckListForm>(Form, u"FarmersChecks");
  Check->SetSQLStr(u"SELECT Name, ID FROM Farmers ORDER BY Name");
  Check->Show();
  ASSERT_NE(Check->MainToolbar->ControlByCaption(u"Uncheck All"), nullptr);
  // Single selection: one check at a time, SelectedIDs empty, the current row answers.
  Check->CheckAnItem(u"Bram Cole");
  Check->CheckAnItem(u"Cara Diaz");
  Check->SetSelectedID(farmers::Cara);
  EXPECT_EQ(Check->SelectedIDs(), u"");
  EXPECT_EQ(Check->SelectedID(), farmers::Cara);
  EXPECT_EQ(Check->SelectedItems(), u"Cara Diaz");
  EXPECT_EQ(Check->SearchableCheckList->SelectedCount(), 1);

  // Multiple selection: the checked rows' identities and texts.
  Check->SetMultiSelect(true);
  Check->CheckItems({u"Anna Berg", u"Cara Diaz"});
  EXPECT_EQ(Check->SelectedIDs(), u"1, 3");
  EXPECT_EQ(Check->SelectedItems(), u"Anna Berg, Cara Diaz");
  // A search that hides a checked row keeps its check.
  Check->SearchableCheckList->SearchText = u"anna";
  Check->SearchableCheckList->FillItems();
  EXPECT_EQ(Check->ItemsCount(), 1);
  EXPECT_EQ(Check->SelectedIDs(), u"1, 3");
  EXPECT_FALSE(Screenshot(Check, "fw_checklist_picker").empty());
  Click(Check->MainToolbar->ControlByCaption(u"Uncheck All"));
  EXPECT_EQ(Check->SelectedIDs(), u"");

  Run(u"INSERT INTO Status (Name, LinkTable) VALUES ('Active', 'Farmers'), ('Open', 'Crops'), ('Retired', 'FARMERS')");
  Logged.Statements.clear();
  ExpectModal<TfwSearchableCheckListForm>([&](TfwSearchableCheckListForm& F) {
    EXPECT_EQ(F.Caption(), u"Pick a new status for: Farmers");
    // The blank first row, then the table's two statuses (the case of LinkTable is ignored).
    EXPECT_EQ(F.ItemsCount(), 3);
    F.SetSelectedID(3);
    F.SetModalResult(mrOk);
  });
  EXPECT_EQ(TfwSearchableCheckListForm::PickStatusIDForTable(u"Farmers"), 3);
  EXPECT_EQ(Logged.Statements,
            std::vector<std::string>{"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER('Farmers') "});
  // A quote in the name stays inside the literal.
  ExpectModal<TfwSearchableCheckListForm>([&](TfwSearchableCheckListForm& F) { F.SetModalResult(mrCancel); });
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwListEmpty));
  EXPECT_EQ(TfwSearchableCheckListForm::PickStatusIDForTable(u"O'Neil"), -1);
  EXPECT_EQ(Logged.Statements.back(), "SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER('O''Neil') ");
}

TEST_F(ListFormsTest, TheRegisteredFormsServeTheSharedDialogsAndTheRecordSearch) {
  RegisterListFormClasses();
  RegisterRecordingEditWindows();
  ExpectModal<TfwSearchableCheckListForm>([&](TfwSearchableCheckListForm& F) {
    EXPECT_EQ(F.IniName, u"SearchableCheckListForm");
    EXPECT_TRUE(F.MultiSelect());
    F.CheckItems({u"b", u"c"});
    F.SetModalResult(mrOk);
  });
  EXPECT_EQ(GlobalDialogs()->SelectStringFromList(u"a,b,c", u"", true), u"b, c");
  // The identity pick of the shared dialogs stands on the registered base list form.
  ExpectModal<TfwBaseListForm>([&](TfwBaseListForm& F) {
    EXPECT_EQ(F.IniName, u"LUIDList");
    TfwSearchableIDCheckList* Picker = nullptr;
    for (int32_t I = 0; I < F.ComponentCount() && Picker == nullptr; ++I)
      for (int32_t J = 0; J < F.Components(I)->ComponentCount() && Picker == nullptr; ++J)
        Picker = dynamic_cast<TfwSearchableIDCheckList*>(F.Components(I)->Components(J));
    ASSERT_NE(Picker, nullptr);
    Picker->SetID(farmers::Bram);
    F.SetModalResult(mrOk);
  });
  EXPECT_EQ(GlobalDialogs()->GetIDFromList(u"Pick a farmer", u"SELECT Name, ID FROM Farmers ORDER BY Name"),
            farmers::Bram);

  // The record search of a business object whose list gives the name first.
  Run(u"UPDATE BusinessObjects SET ListScript = 'SELECT Name, ID FROM Farmers ORDER BY Name' WHERE Name = 'Farmers'");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers", true);
  auto* Search = dynamic_cast<TfwSearchableListForm*>(Farmers->SearchListForm());
  ASSERT_NE(Search, nullptr);
  EXPECT_EQ(Search->IniName, u"FarmersSearchableListForm");
  EXPECT_EQ(Search->BOTableName(), u"Farmers");
  Farmers->ExecuteIntelligentSearch(u"diaz");
  EXPECT_EQ(Farmers->ID(), farmers::Cara);
  EXPECT_EQ(Search->Count(), 1);
  // The business object loads what its search found; the form does not open it a second time.
  EXPECT_TRUE(Logged.Opened.empty());
  // A modal pick ends on Return with the row chosen.
  ExpectModal<TfwSearchableListForm>([&](TfwSearchableListForm& F) {
    EXPECT_EQ(F.MainToolbar->ControlByCaption(u"Open")->Visible(), false);
    F.SetSearchTextValue(u"");
    F.SetID(farmers::Anna);
    Key(VK_RETURN, {}, F.SearchableIDList);
  });
  EXPECT_EQ(Farmers->PickID(), farmers::Anna);
  EXPECT_TRUE(Search->MainToolbar->ControlByCaption(u"Open")->Visible());
}

}  // namespace
}  // namespace kvr::test
