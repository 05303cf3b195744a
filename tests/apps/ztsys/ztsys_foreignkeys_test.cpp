// ZTSys's tables declare their key columns as foreign keys: the edit windows turn them into Types and
// Status pickers and record lookups that show the name of the row referred to, and the engine refuses a
// key that names no row while NULL stays "none".
#include "apps/ztsys/uEditForms.h"
#include "apps/ztsys/uObjects.h"
#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwvaluecombos.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/forms/fwbolayoutforms.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/model/fwboactions.h"
#include "platform/ui/uicontrols.h"
#include "tests/apps/ztsys/ztsys_taskwindows_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ZTSysForeignKeysTest : public ZTSysTaskWindowTest {
 protected:
  void SetUp() override {
    ZTSysTaskWindowTest::SetUp();
    DBObject()->SetSecurityValid(true);
    RegisterZTSysRecordClasses();
    RegisterZTSysEditForms();
    BusObjList().CreateBOsFromDB();
  }
  void TearDown() override {
    UnregisterAllRecordCommands();
    ZTSysTaskWindowTest::TearDown();
  }
  // The edit window of aTable's business object showing record aID.
  static TfwFrameworkForm& Open(std::u16string_view aTable, int32_t aID) {
    TfwBusinessObject* BO = BusObjByName(aTable, true);
    BO->SetID(aID);
    auto* Window = dynamic_cast<TfwFrameworkForm*>(BO->HolderForm());
    if (Window == nullptr || Window->DataLayout == nullptr)
      throw Exception(u"no edit window for " + std::u16string(aTable));
    return *Window;
  }
  // The editor of aField: "<class>|<text shown>", the picker inside its holder panel.
  static std::string Editor(TfwFrameworkForm& aWindow, std::u16string_view aField) {
    TControl* C = aWindow.DataLayout->FindControlByFieldName(aField);
    if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(C); Panel != nullptr && Panel->MainControl != nullptr)
      C = Panel->MainControl;
    if (C == nullptr) return "<none>";
    std::u16string Text;
    if (auto* Lookup = dynamic_cast<TfwDBLookup*>(C))
      Text = Lookup->SearchableCombo->Text();
    else if (auto* Combo = dynamic_cast<TfwBaseDBCombo*>(C))
      Text = Combo->Text();
    return U8(C->ClassName()) + "|" + U8(Text);
  }
};

struct TKeyEditorCase {
  const char16_t* Table;
  int32_t ID;
  const char16_t* Field;
  const char* Shown;
};

TEST_F(ZTSysForeignKeysTest, KeyColumnsShowAsPickersOfTheRowsTheyName) {
  Run(u"UPDATE Societies SET StatusID = 1 WHERE ID = 1");
  Run(u"UPDATE People SET IDCardTypeID = (SELECT ID FROM Types WHERE Name = 'Voter Card') WHERE ID = 2");
  Run(u"INSERT INTO Caretakers (FarmersID, SocietiesID, CaretakerName, CaretakerGenderID) VALUES (3, 1, 'Kwame', 10018)");
  const TKeyEditorCase Cases[] = {
      // Ama (2), a female farmer of Riverside; Kofi (3) is male.
      {u"People", 2, u"GenderID", "TfwTypesCombo|Female"},
      {u"People", 3, u"GenderID", "TfwTypesCombo|Male"},
      {u"People", 2, u"PersonTypeID", "TfwTypesCombo|Farmer"},
      {u"People", 2, u"TitleID", "TfwTypesCombo|-"},
      {u"People", 2, u"IDCardTypeID", "TfwTypesCombo|Voter Card"},
      {u"People", 2, u"SocietiesID", "TfwDBLookup|Riverside"},
      // A farmer's records name the farmer and the society.
      {u"FarmFields", 1, u"FarmersID", "TfwDBLookup|Ama Mensah"},
      {u"FarmFields", 1, u"SocietiesID", "TfwDBLookup|Riverside"},
      {u"Caretakers", 1, u"FarmersID", "TfwDBLookup|Kofi Boateng"},
      {u"Caretakers", 1, u"CaretakerGenderID", "TfwTypesCombo|Male"},
      // A society's depot, region and state.
      {u"Societies", 1, u"DepotsID", "TfwDBLookup|Hill Depot"},
      {u"Societies", 1, u"RegionsID", "TfwDBLookup|North Co-op"},
      {u"Societies", 1, u"StatusID", "TfwStatusCombo|Active society"},
      {u"Depots", 1, u"RegionsID", "TfwDBLookup|North Co-op"},
  };
  for (const TKeyEditorCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Table) + "." + U8(Case.Field));
    TfwFrameworkForm& Window = Open(Case.Table, Case.ID);
    EXPECT_EQ(Editor(Window, Case.Field), Case.Shown);
  }
  Screenshot(&Open(u"People", 2), "ztsys_person_key_pickers");
}

TEST_F(ZTSysForeignKeysTest, AKeyNamingNoRowIsRefusedAndNullMeansNone) {
  struct TWriteCase {
    const char16_t* SQL;
    bool Refused;
  };
  const TWriteCase Cases[] = {
      {u"UPDATE People SET GenderID = 0 WHERE ID = 2", true},
      {u"UPDATE People SET SocietiesID = 99 WHERE ID = 2", true},
      {u"INSERT INTO FarmFields (FarmersID, SocietiesID, Name) VALUES (1501, 1, 'Nobody''s')", true},
      {u"INSERT INTO Societies (Name, DepotsID) VALUES ('Ghost', 7)", true},
      {u"UPDATE People SET GenderID = NULL, SocietiesID = NULL WHERE ID = 3", false},
      {u"INSERT INTO FarmFields (FarmersID, SocietiesID, Name) VALUES (NULL, NULL, 'Unassigned')", false},
  };
  for (const TWriteCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.SQL));
    if (Case.Refused)
      EXPECT_THROW(Run(Case.SQL), std::exception);
    else
      EXPECT_NO_THROW(Run(Case.SQL));
  }
  EXPECT_EQ(One(u"SELECT GenderID, SocietiesID FROM People WHERE ID = 2"), "10019|1");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE Name = 'Nobody''s'"), "0");
  // A society its people still name cannot go.
  EXPECT_THROW(Run(u"DELETE FROM Societies WHERE ID = 1"), std::exception);
}

// Every row naming the merged person follows the kept one, or the person could not go.
TEST_F(ZTSysForeignKeysTest, AMergedPersonsInspectionsAndCaretakersFollowTheKeptOne) {
  Run(u"INSERT INTO Inspections (FarmersID, SocietiesID, InspectorID) VALUES (4, 2, 3), (3, 1, 1)");
  Run(u"INSERT INTO Caretakers (FarmersID, SocietiesID, CaretakerName) VALUES (3, 1, 'Kwame')");
  DBObject()->ExecScript(u" SCRIPT BEGIN   CALL MergePeople(2, 3); END ");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People WHERE ID = 3"), "0");
  EXPECT_EQ(Rows(u"SELECT FarmersID, InspectorID FROM Inspections ORDER BY ID"),
            (std::vector<std::string>{"4|2", "2|1"}));
  EXPECT_EQ(One(u"SELECT FarmersID FROM Caretakers"), "2");
}

}  // namespace
}  // namespace kvr::test
