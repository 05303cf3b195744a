// The foreign-key lookups over the Farmers sample: the society lookup on Farmers.SocietiesID shows the
// society's name, opens its list by a typed letter (already searching) or Enter, writes a chosen row
// through Tab, Post and Cancel, clears the field for no record; the depot lookup that follows the
// society reloads only for a new society and is cleared by one; View under the security level; the
// bold font kept in the settings; the lookup built over a table.
#include "framework/controls/fwdblookup.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <string>

namespace kvr::test {
namespace {

TEST(PopupSearchKeys, EnterOrAnUnshiftedKeyFromDeleteOnOpensAndOnlyTypingKeysSearch) {
  struct TCase {
    uint16_t Key;
    TShiftState Shift;
    bool Opens;
    bool Types;
  } const Cases[] = {
      {VK_RETURN, {}, true, false},       {VK_RETURN, TShiftState{ssShift}, true, false},
      {'K', {}, true, true},              {'7', {}, true, true},
      {VK_DELETE, {}, true, false},       {VK_INSERT, {}, false, false},
      {VK_F4, {}, true, false},           {VK_TAB, {}, false, false},
      {VK_DOWN, {}, false, false},        {'K', TShiftState{ssShift}, false, true},
      {'K', TShiftState{ssCtrl}, false, true}, {'K', TShiftState{ssAlt}, false, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Key);
    EXPECT_EQ(OpensPopupSearch(C.Key, C.Shift), C.Opens);
    EXPECT_EQ(PopupSearchKeyTypes(C.Key), C.Types);
  }
}

class DBLookupTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    InstallHistoryServices();
    SetFrameworkServices(&Recorder);
    Run(u"ALTER TABLE Farmers ADD COLUMN DepotsID INTEGER");
    Run(u"UPDATE Farmers SET DepotsID = 1 WHERE ID = 1");
    Run(u"UPDATE Farmers SET DepotsID = 0 WHERE ID = 2");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
        u"('Societies', 'M', 40, 7, 'SELECT Name FROM Societies WHERE ID = %d', 'SELECT ID, Name FROM Societies'), "
        u"('Depots', 'C', 10, 7, 'SELECT Name FROM Depots WHERE ID = %d', 'SELECT ID, Name FROM Depots')");
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, "
        u"AuthorID, SQLStr) VALUES ('DepotsOfSociety', 'Depots of a society', 5, 7, 'Depots', NULL, 0, 1, "
        u"'SELECT Name, ID FROM Depots WHERE SocietiesID = %d ORDER BY Name')");
    BusObjList().CreateBOsFromDB();
    // The resources are read afresh, with the one added here.
    FreeResourcesQ();
    Farmers = Make<TfwLiveQuery>(Form, u"Farmers");
    Farmers->SetID(farmers::Anna);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Farmers);
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(10, 300, 100, 24);
    Form->Show();
  }
  void TearDown() override {
    FreeResourcesQ();
    FarmersControlsTest::TearDown();
  }
  // The society lookup; a second one needs an owner of its own, as its name is taken on the form.
  TfwDBLookup* SocietyLookup(int32_t Top = 10, TWinControl* Owner = nullptr) {
    auto* Lookup = TfwDBLookup::GetDBLookup(Owner != nullptr ? Owner : Form, u"SocietyLU", u"Societies",
                                            u"SocietiesID", Source);
    Lookup->SetBounds(10, Top, 240, 24);
    return Lookup;
  }
  static TfwSearchableIDList& ListOf(TfwDBLookup* Lookup) { return *Lookup->SearchableCombo->SearchableIDList; }
  // Opens the lookup's list with Enter, selects the row of aID and takes it with Enter.
  void Choose(TfwDBLookup* Lookup, int32_t aID) {
    Key(VK_RETURN, {}, Lookup->SearchableCombo);
    ASSERT_TRUE(Lookup->SearchableCombo->DroppedDown());
    // The blank row carries -1.
    if (aID == -1) ListOf(Lookup).SetItemIndex(0);
    else ListOf(Lookup).Find(aID);
    ASSERT_EQ(ListOf(Lookup).ID(), aID);
    Key(VK_RETURN, {}, &ListOf(Lookup));
    ASSERT_FALSE(Lookup->SearchableCombo->DroppedDown());
  }
  // The statements logged so far that hold Part.
  TPanel* Box() {
    auto* Panel = Make<TPanel>(Form);
    Panel->SetParent(Form);
    Panel->SetBounds(260, 10, 250, 200);
    return Panel;
  }
  TStatementRecordingServices Recorder;
  TfwLiveQuery* Farmers = nullptr;
  TEdit* Other = nullptr;
};

TEST_F(DBLookupTest, ATypedLetterOpensTheListSearchingAndAChosenRowIsWrittenPostedOrCancelled) {
  TfwDBLookup* Lookup = SocietyLookup();
  TfwDBSearchableIDCombo* Combo = Lookup->SearchableCombo;
  EXPECT_EQ(U8(Combo->Text()), "North Growers");
  EXPECT_EQ(Lookup->ID(), farmers::SocNorth);
  EXPECT_EQ(U8(Lookup->Name()), "SocietyLUSocietiesIDLUCombo");
  EXPECT_EQ(Lookup->Color(), fwResourceLookupColor);

  // A letter on the closed combo opens the list and searches; the text of the combo is never typed.
  Type(Combo, u"u");
  ASSERT_TRUE(Combo->DroppedDown());
  EXPECT_EQ(U8(ListOf(Lookup).SearchText), "u");
  Advance(fwListSearchDelay + 50);
  ASSERT_EQ(ListOf(Lookup).Count(), 1);
  ListOf(Lookup).SetItemIndex(0);
  EXPECT_EQ(ListOf(Lookup).ID(), farmers::SocSouth);
  Key(VK_ESCAPE, {}, &ListOf(Lookup));
  EXPECT_FALSE(Combo->DroppedDown());
  EXPECT_EQ(U8(Combo->Text()), "North Growers");
  EXPECT_EQ(Farmers->State(), dsBrowse);

  // Enter opens the whole list again, the shown society selected, without searching.
  Key(VK_RETURN, {}, Combo);
  ASSERT_TRUE(Combo->DroppedDown());
  EXPECT_EQ(ListOf(Lookup).SearchText, u"");
  EXPECT_EQ(ListOf(Lookup).Count(), 3) << "the blank row and both societies";
  EXPECT_EQ(ListOf(Lookup).ID(), farmers::SocNorth);
  Key(VK_ESCAPE, {}, &ListOf(Lookup));

  // Another row, then Tab writes it; Cancel brings the stored one back.
  Choose(Lookup, farmers::SocSouth);
  EXPECT_EQ(U8(Combo->Text()), "South Growers");
  EXPECT_EQ(Farmers->State(), dsEdit);
  Key(VK_TAB, {}, Combo);
  EXPECT_EQ(Farmers->FieldByName(u"SocietiesID")->AsInteger(), farmers::SocSouth);
  Farmers->Cancel();
  EXPECT_EQ(U8(Combo->Text()), "North Growers");
  EXPECT_EQ(Value(u"SELECT SocietiesID FROM Farmers WHERE ID = 1"), "1");

  // Posted, it is stored.
  Choose(Lookup, farmers::SocSouth);
  Key(VK_TAB, {}, Combo);
  Farmers->Post();
  EXPECT_EQ(Value(u"SELECT SocietiesID FROM Farmers WHERE ID = 1"), "2");
  EXPECT_EQ(U8(Combo->Text()), "South Growers");
}

TEST_F(DBLookupTest, NoRecordShowsEmptyAndClearsTheFieldNeverWritingZero) {
  TfwDBLookup* Lookup = TfwDBLookup::GetDBLookup(Form, u"Depots", u"Farmers", u"DepotsID", u"DepotsID", Source);
  Lookup->SetBounds(10, 10, 240, 24);
  TfwDBSearchableIDCombo* Combo = Lookup->SearchableCombo;
  EXPECT_EQ(U8(Combo->Text()), "Mill Road");
  for (int32_t Farmer : {farmers::Bram, farmers::Cara}) {
    SCOPED_TRACE(Farmer);
    Farmers->SetID(Farmer);
    EXPECT_EQ(U8(Combo->Text()), "");
    EXPECT_EQ(Lookup->ID(), -1);
  }
  // The blank row chosen for Anna clears her depot: NULL, not 0.
  Farmers->SetID(farmers::Anna);
  EXPECT_EQ(U8(Combo->Text()), "Mill Road");
  Choose(Lookup, -1);
  EXPECT_EQ(U8(Combo->Text()), "");
  Key(VK_TAB, {}, Combo);
  Farmers->Post();
  EXPECT_EQ(Value(u"SELECT DepotsID FROM Farmers WHERE ID = 1"), "<null>");
  EXPECT_EQ(Value(u"SELECT DepotsID FROM Farmers WHERE ID = 2"), "0") << "Bram's 0 is his own";
}

TEST_F(DBLookupTest, TheDependentLookupReloadsForANewMasterOnlyAndANewMasterClearsIt) {
  TfwDBLookup* Society = SocietyLookup();
  auto* Depot = Make<TfwDBDependentLookup>(Form, u"Depots", u"DepotsOfSociety", u"SocietiesID");
  Depot->SetBounds(10, 40, 240, 24);
  Depot->SearchableCombo->SetDataSource(Source);
  Depot->SearchableCombo->SetDataField(u"DepotsID");
  Society->SearchableCombo->SetDependentControl(Depot);
  EXPECT_EQ(U8(Depot->SearchableCombo->Text()), "Mill Road");

  Key(VK_RETURN, {}, Depot->SearchableCombo);
  ASSERT_TRUE(Depot->SearchableCombo->DroppedDown());
  EXPECT_EQ(ListOf(Depot).Count(), 3) << "the blank row, Mill Road and Old Barn";
  EXPECT_EQ(ListOf(Depot).ID(), farmers::DepotMill);
  Key(VK_ESCAPE, {}, &ListOf(Depot));
  Key(VK_RETURN, {}, Depot->SearchableCombo);
  Key(VK_ESCAPE, {}, &ListOf(Depot));
  EXPECT_EQ(Recorder.Runner.Count("SocietiesID = 1"), 1) << "the same master loads the list once";

  // The society already shown changes nothing.
  Choose(Society, farmers::SocNorth);
  EXPECT_EQ(Farmers->State(), dsBrowse);
  EXPECT_EQ(Depot->ID(), farmers::DepotMill);
  EXPECT_EQ(U8(Depot->SearchableCombo->Text()), "Mill Road");

  // Another society clears the depot; its list is then the new society's.
  Choose(Society, farmers::SocSouth);
  EXPECT_EQ(Depot->ID(), -1);
  EXPECT_EQ(U8(Depot->SearchableCombo->Text()), "");
  Key(VK_TAB, {}, Society->SearchableCombo);
  Key(VK_RETURN, {}, Depot->SearchableCombo);
  ASSERT_TRUE(Depot->SearchableCombo->DroppedDown());
  EXPECT_EQ(Recorder.Runner.Count("SocietiesID = 2"), 1);
  ASSERT_EQ(ListOf(Depot).Count(), 2);
  ListOf(Depot).SetItemIndex(1);
  EXPECT_EQ(U8(ListOf(Depot).Selected()), "Quay");
  Key(VK_ESCAPE, {}, &ListOf(Depot));
  Farmers->Post();
  EXPECT_EQ(Value(u"SELECT SocietiesID FROM Farmers WHERE ID = 1"), "2");
  EXPECT_EQ(Value(u"SELECT DepotsID FROM Farmers WHERE ID = 1"), "<null>");
}

TEST_F(DBLookupTest, ViewFollowsTheSecurityLevelAndTheBoldFontIsKept) {
  TfwDBLookup* Lookup = SocietyLookup();
  ASSERT_NE(Lookup->ViewButton, nullptr);
  Click(Lookup->ViewButton);
  EXPECT_EQ(Recorder.Opened, (std::vector<std::string>{"Societies 1"}));

  // The level dropped below the society object's after the button was made.
  DBObject()->SetSecurityLevel(30);
  Click(Lookup->ViewButton);
  EXPECT_EQ(LastTimedMessage(), "You do not have adequate Security-Level");
  EXPECT_EQ(Recorder.Opened.size(), 1u);
  EXPECT_EQ(SocietyLookup(70, Box())->ViewButton, nullptr) << "a business object the user may not see gets no View";
  DBObject()->SetSecurityLevel(50);

  Farmers->SetID(farmers::Cara);
  ScriptedDialogs().Expect(dkMessage, u"No record chosen for data-field: \"SocietiesID\", (or value may not have been "
                                      u"\"posted\" to the database) cannot show edit-window.");
  Click(Lookup->ViewButton);
  EXPECT_EQ(Recorder.Opened.size(), 1u);

  // Nothing is saved before the user chose; then the bold font is, and loads into another lookup.
  Lookup->SaveSettings();
  EXPECT_EQ(U8(Lookup->Ini().AsString()), "");
  ASSERT_TRUE(RightClick(Lookup->SearchableCombo, u"Set Font Bold"));
  EXPECT_TRUE(Lookup->SearchableCombo->Font().Style().Contains(fsBold));
  Lookup->SaveSettings();
  EXPECT_TRUE(Lookup->Ini().ReadBool(u"FarmersSocietiesID", u"FontBold", false));
  TfwDBLookup* Again = SocietyLookup(100, Box());
  auto Text = std::make_unique<TfwSettingsIni>();
  Text->SetAsString(Lookup->Ini().AsString());
  Again->SetIni(std::move(Text));
  Again->LoadSettings();
  EXPECT_TRUE(Again->SearchableCombo->Font().Style().Contains(fsBold));

  // Over a query that is no live query nothing is loaded or saved.
  OpenLive(u"SELECT ID, SocietiesID FROM Farmers");
  auto* Unsaved = TfwDBLookup::GetDBLookup(Box(), u"SocietyLU", u"Societies", u"SocietiesID", Source);
  EXPECT_EQ(U8(Unsaved->SearchableCombo->Text()), "North Growers");
  Unsaved->SetIni(std::make_unique<TfwSettingsIni>());
  Unsaved->Ini().SetAsString(Lookup->Ini().AsString());
  Unsaved->LoadSettings();
  EXPECT_FALSE(Unsaved->SearchableCombo->Font().Style().Contains(fsBold));
  Unsaved->ToggleBold();
  Unsaved->Ini().SetAsString(u"");
  Unsaved->SaveSettings();
  EXPECT_EQ(U8(Unsaved->Ini().AsString()), "");
}

TEST_F(DBLookupTest, TheLookupOverATableReadsItsNameAndIdentity) {
  TfwDBLookup* Lookup =
      TfwDBLookup::GetDBLookup(Form, u"Societies", u"Farmers", u"SocietiesID", u"SocietiesID", Source);
  EXPECT_EQ(U8(Lookup->Name()), "SocietiesFarmersLUCombo");
  EXPECT_EQ(U8(Lookup->SearchableCombo->SQLStr), " SELECT Name, ID FROM Societies WHERE ID = %d ");
  EXPECT_EQ(U8(Lookup->SearchableCombo->SearchableIDList->SQLStr()), " SELECT Name, ID FROM Societies ORDER BY Name ");
  EXPECT_EQ(Lookup->Color(), fwTableLookupColor);
  EXPECT_EQ(Lookup->ViewButton, nullptr);
  EXPECT_EQ(U8(Lookup->SearchableCombo->Text()), "North Growers");
  // The holder panel takes the lookup in; a new parent moves the panel.
  TfwSaveablePanel* Holder = Lookup->HolderPanel();
  EXPECT_EQ(Lookup->Parent(), Holder);
  auto* Box = Make<TPanel>(Form);
  Box->SetParent(Form);
  Lookup->SetParent(Box);
  EXPECT_EQ(Holder->Parent(), Box);
  EXPECT_EQ(Lookup->Parent(), Holder);
}

}  // namespace
}  // namespace kvr::test
