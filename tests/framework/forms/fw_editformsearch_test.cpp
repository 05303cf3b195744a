// The edit window's search box over the Farmers object: its place on the toolbar, typing that opens
// the list searching, a chosen row that moves the object (and the shown one that does not), the
// drop-down width the user leaves, and the text of every identity it is given.
#include "framework/forms/fweditformsearch.h"

#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr::test {
namespace {

constexpr int32_t Karin = 4;

class EditFormSearchTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    RegisterRecordingEditWindows();
    Run(u"INSERT INTO Farmers (Name) VALUES ('Karin Holt')");
    // The drop-down's list reads the text first and the identity second.
    Run(u"UPDATE BusinessObjects SET ListScript = 'SELECT Name, ID FROM Farmers ORDER BY Name' WHERE Name = 'Farmers'");
    BusObjList().CreateBOsFromDB();
    Farmers = BusObjByName(u"Farmers");
    ASSERT_NE(Farmers, nullptr);
    Toolbar = Make<TfwToolbar>(Form);
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(10, 200, 100, 24);
    Form->Show();
    Panel = Make<TfwEditFormSearchPanel>(Toolbar, u"Farmers");
  }
  TfwSearchableIDList& List() { return *Panel->SearchableIDList; }
  int32_t Loads() {
    TRecordingEditWindow* Window = RecordingWindow(*Farmers);
    return Window != nullptr ? Window->ItemLoads : 0;
  }
  // Opens the list with Enter, selects the row of aID and takes it with Enter.
  void Choose(int32_t aID) {
    Key(VK_RETURN, {}, Panel);
    ASSERT_TRUE(Panel->DroppedDown());
    List().Find(aID);
    ASSERT_EQ(List().ID(), aID);
    Key(VK_RETURN, {}, &List());
    ASSERT_FALSE(Panel->DroppedDown());
  }

  TClassesRegistered Classes;
  TfwBusinessObject* Farmers = nullptr;
  TfwToolbar* Toolbar = nullptr;
  TEdit* Other = nullptr;
  TfwEditFormSearchPanel* Panel = nullptr;
};

TEST_F(EditFormSearchTest, SitsOnTheToolbarBoundToTheObjectsScripts) {
  EXPECT_EQ(Panel->Parent(), Toolbar);
  EXPECT_EQ(Panel->Owner(), Toolbar);
  EXPECT_GE(Toolbar->IndexOfToolbarControl(Panel), 0);
  EXPECT_EQ(Panel->Height(), 28);
  EXPECT_EQ(Panel->Width(), 100);
  EXPECT_EQ(Panel->DropDownWidth, 300);
  EXPECT_EQ(Panel->Constraints().MinWidth, 20);
  EXPECT_EQ(Panel->Constraints().MinHeight, 20);
  EXPECT_EQ(U8(Panel->DataField()), "ID");
  EXPECT_EQ(U8(Panel->TableName()), "Farmers");
  EXPECT_EQ(U8(Panel->SQLStr), "SELECT Name AS FullName FROM Farmers WHERE ID = %d");
  EXPECT_EQ(U8(List().SQLStr()), "SELECT Name, ID FROM Farmers ORDER BY Name");
  EXPECT_EQ(U8(Panel->Hint()), "Search Panel: type here to find any record.\rIf database is large search may be slow");
  EXPECT_TRUE(Panel->ShowHint());
  EXPECT_FALSE(Panel->TabStop());
  EXPECT_TRUE(Panel->Anchors().Contains(akRight));

  // Black while typing, grey once left.
  Panel->SetFocus();
  ASSERT_TRUE(Panel->Focused());
  EXPECT_EQ(Panel->Font().Color(), clBlack);
  Other->SetFocus();
  ASSERT_TRUE(Other->Focused());
  EXPECT_EQ(Panel->Font().Color(), fwEditFormSearchIdleColor);

  // A table without business object binds nothing.
  Panel->SetTableName(u"NoSuchTable");
  EXPECT_EQ(U8(Panel->SQLStr), "");
  EXPECT_EQ(U8(List().SQLStr()), "");
}

TEST_F(EditFormSearchTest, TypingOpensTheListSearchingAndAChosenRowMovesTheObject) {
  Farmers->SetID(farmers::Anna);
  Panel->SetID(farmers::Anna);
  ASSERT_EQ(U8(Panel->Text()), "Anna Berg");
  const int32_t LoadsBefore = Loads();

  Type(Panel, u"Ka");
  ASSERT_TRUE(Panel->DroppedDown());
  EXPECT_EQ(U8(List().SearchText), "Ka");
  Advance(fwListSearchDelay + 50);
  ASSERT_EQ(List().Count(), 1);
  List().SetItemIndex(0);
  Key(VK_RETURN, {}, &List());
  ASSERT_FALSE(Panel->DroppedDown());
  EXPECT_EQ(Farmers->ID(), Karin);
  EXPECT_EQ(Panel->ID(), Karin);
  EXPECT_EQ(U8(Panel->Text()), "Karin Holt");
  EXPECT_GT(Loads(), LoadsBefore);
  // The panel never wrote into the record it left or reached.
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers WHERE ID IN (1, 4) ORDER BY ID"),
            (std::vector<std::string>{"Anna Berg", "Karin Holt"}));

  // The row already shown: the object is not asked again.
  const int32_t LoadsAtKarin = Loads();
  Choose(Karin);
  EXPECT_EQ(Loads(), LoadsAtKarin);
  EXPECT_EQ(Farmers->ID(), Karin);

  // The search was for one drop-down: the next shows every row.
  Key(VK_RETURN, {}, Panel);
  EXPECT_EQ(List().Count(), 5) << "the blank row and the four farmers";
  Key(VK_ESCAPE, {}, &List());
}

TEST_F(EditFormSearchTest, AWidenedDropDownKeepsItsWidth) {
  Key(VK_RETURN, {}, Panel);
  ASSERT_TRUE(Panel->DroppedDown());
  EXPECT_EQ(List().HolderPanel->Width(), 300) << "not the box's own 100";
  List().HolderPanel->SetWidth(420);
  Key(VK_ESCAPE, {}, &List());
  EXPECT_EQ(Panel->DropDownWidth, 420);
  Key(VK_RETURN, {}, Panel);
  EXPECT_EQ(List().HolderPanel->Width(), 420);
  Key(VK_ESCAPE, {}, &List());
}

TEST_F(EditFormSearchTest, EveryIdentityGivenIsShownAfresh) {
  Panel->SetID(farmers::Bram);
  EXPECT_EQ(U8(Panel->Text()), "Bram Cole");
  // The same identity again reads the display text again: the window's record may have changed.
  Run(u"UPDATE Farmers SET Name = 'Bram Vos' WHERE ID = 2");
  Panel->SetID(farmers::Bram);
  EXPECT_EQ(U8(Panel->Text()), "Bram Vos");
  // No display row: no text.
  Panel->SetID(999);
  EXPECT_EQ(U8(Panel->Text()), "");
  EXPECT_EQ(Panel->ID(), 999);
  Panel->SetID(-1);
  EXPECT_EQ(U8(Panel->Text()), "");
  Panel->SetID(farmers::Cara);
  EXPECT_EQ(U8(Panel->Text()), "Cara Diaz");
}

}  // namespace
}  // namespace kvr::test
