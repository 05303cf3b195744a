// The INI settings editor and the static tree editor, driven through their windows: tabs and editors
// from an INI text, the text rebuilt after Save with key names kept, the close box keeping the old
// text, the system settings and grid styles taking an accepted edit; tree nodes added, updated,
// deleted, written as a node list and loaded back.
#include "tests/framework/shell/fw_shelldb_fixture.h"

#include "framework/controls/fwgridlayouts.h"
#include "framework/controls/fwsqlfedtree.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/forms/fwlayouts.h"
#include "framework/shell/fwinieditors.h"
#include "framework/shell/fwpropertiesform.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitreeview.h"
#include "tests/framework/data/fw_u8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {


// Lines end in a lone carriage return and there is no blank line between sections. A rebuilt text
// adds one after each section, so it can be told from this one even when no value changed. 255 is
// the red byte of a colour stored with red lowest.
constexpr char16_t TwoSections[] = u"[A]\rCaption=Hello\rFormColor=255\rGrid_Lines=1\r[B]\rWidth=40\r";

// Each modal window is driven by a handler passed to ExpectModal. The handler has to be set before
// the call that opens the window, because that call does not return until the window is closed.
class IniSettingsFormTest : public TGuiTest {};

TEST_F(IniSettingsFormTest, SectionsBecomeTabsAndSaveGivesTheSameKeysAndValuesBack) {
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) {
    ASSERT_EQ(F.PageControl->PageCount(), 2);
    EXPECT_EQ(U8(F.PageControl->Pages(0)->Caption()), "A");
    EXPECT_EQ(U8(F.PageControl->Pages(1)->Caption()), "B");
    EXPECT_EQ(F.PageControl->ActivePageIndex(), 0);
    auto* Colour = dynamic_cast<TColorEdit*>(F.EditorFor(u"A", u"FormColor"));
    ASSERT_NE(Colour, nullptr);
    // 255 is 0x0000FF with red in the low byte, so it is clRed. The editor's text puts red first,
    // which gives #FF0000.
    EXPECT_EQ(Colour->ColorValue(), clRed);
    EXPECT_EQ(U8(Colour->Text()), "#FF0000");
    auto* Caption = dynamic_cast<TEdit*>(F.EditorFor(u"A", u"Caption"));
    ASSERT_NE(Caption, nullptr);
    EXPECT_EQ(U8(Caption->Text()), "Hello");
    // The editor is named as a control must be; the key keeps its value.
    auto* Lines = dynamic_cast<TEdit*>(F.EditorFor(u"A", u"Grid_Lines"));
    ASSERT_NE(Lines, nullptr);
    EXPECT_EQ(U8(Lines->Name()), "GridLines");
    EXPECT_EQ(U8(Lines->Text()), "1");
    Screenshot(&F, "fw_ini_settings_form");
    // The answer is queued ahead of the click because no test code runs between Save and the
    // question.
    ScriptedDialogs().Expect(dkMessage, SfwSaveChangesToSystemSettings).Result = mrYes;
    Click(F.tbSave);
  });
  std::u16string Text = TwoSections;
  // True comes back although no value was edited: Save followed by Yes is enough for the text to
  // be taken over.
  ASSERT_TRUE(EditIniTextInSettingsForm(nullptr, u"TestSettingsForm", Text));
  // The values are those loaded, the colour again as the number 255 and not as the hex text shown.
  // The one difference is the extra carriage return that closes each section.
  EXPECT_EQ(U8(Text), "[A]\rCaption=Hello\rFormColor=255\rGrid_Lines=1\r\r[B]\rWidth=40\r\r");
}

TEST_F(IniSettingsFormTest, EditedValuesComeBackOnlyAfterYes) {
  struct {
    const char* Case;
    TModalResult Answer;
    // Null stands for a refused edit: the call must return false and leave the text exactly as it
    // was, without even the added blank lines. 65280 in the accepted text is 0x00FF00, the number
    // of clLime picked below.
    const char* Expected;
  } Cases[] = {
      {"Yes", mrYes, "[A]\rCaption=Hello there\rFormColor=65280\rGrid_Lines=1\r\r[B]\rWidth=40\r\r"},
      {"No", mrNo, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) {
      // Typing adds to what the editor holds, so "Hello" becomes "Hello there".
      Type(F.EditorFor(u"A", u"Caption"), u" there");
      // Scripts the colour dialog that PickColour opens; PickColour returns true once a colour has
      // been chosen.
      ScriptedDialogs().Expect(dkColour, u"").Colour = clLime;
      ASSERT_TRUE(dynamic_cast<TColorEdit*>(F.EditorFor(u"A", u"FormColor"))->PickColour());
      ScriptedDialogs().Expect(dkMessage, SfwSaveChangesToSystemSettings).Result = C.Answer;
      Click(F.tbSave);
    });
    std::u16string Text = TwoSections;
    EXPECT_EQ(EditIniTextInSettingsForm(nullptr, u"TestSettingsForm", Text), C.Expected != nullptr);
    EXPECT_EQ(U8(Text), C.Expected != nullptr ? C.Expected : U8(TwoSections));
    // Checked inside the loop, so that an answer left unused by one case is reported there and is
    // not taken by the next.
    ScriptedDialogs().VerifyAllUsed();
  }
}

TEST_F(IniSettingsFormTest, TheCloseBoxLeavesChangesMadeFalseAndTheTextAsLoaded) {
  auto* Form = Make<TfwIniSettingsForm>(&Application(), u"KeptSettingsForm");
  Form->SetIniString(TwoSections);
  // The form's own text is the reference, so the comparison below does not depend on how the form
  // lays out sections.
  const std::u16string Loaded = Form->GetIniString();
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) {
    Type(F.EditorFor(u"A", u"Caption"), u"!");
    F.Close();
  });
  Form->ShowModal();
  // As long as ChangesMade is false, GetIniString gives the loaded text whatever the editors hold,
  // so the typed "!" does not appear in it.
  EXPECT_FALSE(Form->ChangesMade);
  EXPECT_EQ(Form->GetIniString(), Loaded);
  EXPECT_NE(Loaded.find(u"Caption=Hello"), std::u16string::npos);
  // The editor asks nothing when no Save was pressed.
  std::u16string Text = TwoSections;
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) { F.Close(); });
  EXPECT_FALSE(EditIniTextInSettingsForm(nullptr, u"TestSettingsForm", Text));
  EXPECT_EQ(Text, TwoSections);
  Form->Free();
}

TEST_F(IniSettingsFormTest, AQuoteBeepsAndWarnsAndAColourThatIsNoNumberStaysText) {
  auto* Form = Make<TfwIniSettingsForm>(&Application(), u"TestSettingsForm");
  Form->SetIniString(u"[Look]\rBackColour=light blue\rName=x\r");
  Form->Show();
  auto* Colour = dynamic_cast<TEdit*>(Form->EditorFor(u"Look", u"BackColour"));
  ASSERT_NE(Colour, nullptr);
  // The text cannot be read as a number, so it is shown unchanged and not as a hex colour.
  EXPECT_EQ(U8(Colour->Text()), "light blue");
  // The counter belongs to the application and may already have counted beeps, so the difference
  // is checked and not the total.
  const int32_t Beeps = Application().BeepCount();
  ScriptedDialogs().Expect(dkMessage, SfwNoQuotesInProperties);
  Type(Form->EditorFor(u"Look", u"Name"), u"'");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  // Set by hand in place of a Save, so that GetIniString is built from the editors. The result
  // shows that the quote is warned about but stays in the value.
  Form->ChangesMade = true;
  EXPECT_EQ(U8(Form->GetIniString()), "[Look]\rBackColour=light blue\rName=x'\r\r");
  Form->Free();
}

// ---- Over the database: the system settings and the grid styles ----

class IniSettingsDBTest : public SharedShellDBTest {
 protected:
  void TearDown() override {
    // The row goes first, then the object in memory. Deleting the row alone would leave the edited
    // font in the settings object for the next test, and freeing the object alone would let it be
    // read back from the table.
    Run(u"DELETE FROM SystemDB.ConfigurationSettings WHERE SectionName = 'Globals' AND ElementName = 'SystemSettings'");
    FreeSystemSettingsObject();
    SharedShellDBTest::TearDown();
  }
};

TEST_F(IniSettingsDBTest, TheSystemSettingsStoreTheEditedTextAfterYes) {
  // The form makes its editors from the keys in the text, so the font name must be there for the
  // edit below to have an editor.
  ASSERT_NE(SystemSettingsObject().MemIni().ReadString(u"Globals", u"GUIFontName", u""), u"");
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) {
    EXPECT_EQ(U8(F.IniName), "GlobalSystemSettingsForm");
    auto* Font = dynamic_cast<TEdit*>(F.EditorFor(u"Globals", u"GUIFontName"));
    ASSERT_NE(Font, nullptr);
    // SetText replaces the whole value, where typing would add to the old font name.
    Font->SetText(u"DejaVu Sans");
    ScriptedDialogs().Expect(dkMessage, SfwSaveChangesToSystemSettings).Result = mrYes;
    Click(F.tbSave);
  });
  OpenSystemSettingsFormAndSave(nullptr);
  // A fresh settings object reads what was stored.
  FreeSystemSettingsObject();
  EXPECT_EQ(U8(SystemSettingsObject().MemIni().ReadString(u"Globals", u"GUIFontName", u"")), "DejaVu Sans");
}

TEST_F(IniSettingsDBTest, TheGridStylesOpenTheEditorOverTheirText) {
  auto* Styles = Make<TfwGridStyles>(&Application());
  const std::u16string Before = Styles->Ini().AsString();
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) {
    EXPECT_EQ(U8(F.IniName), "GridStylesSettingsForm");
    EXPECT_GT(F.PageControl->PageCount(), 0);
    // Save asks its question even though nothing was edited, so an answer is needed here too.
    ScriptedDialogs().Expect(dkMessage, SfwSaveChangesToSystemSettings).Result = mrNo;
    Click(F.tbSave);
  });
  Styles->OpenSettingsFormAndSave(nullptr);
  EXPECT_EQ(Styles->Ini().AsString(), Before);
  Styles->Free();
}

// ---- The static tree editor ----

class StaticTreeFormTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TfwStaticTableCreationForm>(&Application());
    // Stands in for the owner that would store the tree. Counting the calls lets the tests tell a
    // save from a mere close.
    Form->OnSaveClick = [this](TObject*) { ++Saves; };
    Form->Show();
  }
  void TearDown() override {
    Form->Free();
    TGuiTest::TearDown();
  }
  // A node's place is given by two texts: its own PositionID, and the PositionID of its parent,
  // with "0" for a root. ID is the identity that the saved list writes as BOID.
  struct TNodeFields {
    const char16_t *ParentID, *PositionID, *Title;
    int32_t ID, StateID;
    bool ReadOnly;
    const char16_t *TableName, *ResourceName;
  };
  void FillPanel(const TNodeFields& N) {
    // Sets each of the fields, so nothing is carried over from the node before. Filling the panel
    // does not touch the tree; that takes a click on Add or Update afterwards.
    TfwLayout& L = *Form->TablePropertiesLayout;
    L.UpdateControl(u"ParentID", Variant::FromUString(N.ParentID));
    L.UpdateControl(u"PositionID", Variant::FromUString(N.PositionID));
    L.UpdateControl(u"Title", Variant::FromUString(N.Title));
    L.UpdateControl(u"ID", Variant::FromInteger(N.ID));
    L.UpdateControl(u"StateID", Variant::FromInteger(N.StateID));
    L.UpdateControl(u"ReadOnly", Variant::FromUString(N.ReadOnly ? u"true" : u"false"));
    L.UpdateControl(u"TableName", Variant::FromUString(N.TableName));
    L.UpdateControl(u"ResourceName", Variant::FromUString(N.ResourceName));
  }
  void AddRootAndChild() {
    // The root comes first, because the child's ParentID "R" refers to the root's PositionID.
    FillPanel({u"0", u"R", u"Farm", -1, -1, false, u"", u""});
    Click(Form->tbAddNode);
    FillPanel({u"R", u"C1", u"Fields", 7, 3, true, u"FarmFields", u"Farmers Grid"});
    Click(Form->tbAddNode);
  }
  TfwStaticTableCreationForm* Form = nullptr;
  int32_t Saves = 0;
};

// The title becomes the section name, empty values keep their key, and a blank line closes each
// section. Unlike the settings texts above, lines end in carriage return and line feed.
constexpr char16_t RootAndChild[] =
    u"[Farm]\r\nParentID=0\r\nPositionID=R\r\nBOID=-1\r\nStateID=-1\r\nReadOnly=False\r\nTableName=\r\n"
    u"ResourceName=\r\n\r\n"
    u"[Fields]\r\nParentID=R\r\nPositionID=C1\r\nBOID=7\r\nStateID=3\r\nReadOnly=True\r\nTableName=FarmFields\r\n"
    u"ResourceName=Farmers Grid\r\n\r\n";

TEST_F(StaticTreeFormTest, ARootAndAChildAreSavedAsTwoSections) {
  // The panel starts at the defaults.
  EXPECT_EQ(U8(Form->TablePropertiesLayout->ControlByName(u"Title").AsString()), "Node");
  EXPECT_EQ(Form->TablePropertiesLayout->ControlByName(u"ID").AsInteger(), -1);
  EXPECT_FALSE(Form->tbSave->Enabled());
  AddRootAndChild();
  ASSERT_EQ(Form->VirtualTree->NodeCount(), 2);
  // Two nodes but one root shows that the child was hung under "R" and not placed beside it.
  EXPECT_EQ(Form->VirtualTree->RootCount(), 1);
  EXPECT_TRUE(Form->tbSave->Enabled());
  Screenshot(Form, "fw_static_tree_form");
  Click(Form->tbSave);
  EXPECT_EQ(Saves, 1);
  // Save is enabled only while there are unsaved changes: off at the start, on after the adds, off
  // again here.
  EXPECT_FALSE(Form->tbSave->Enabled());
  EXPECT_EQ(U8(Form->IniStr()), U8(RootAndChild));
}

TEST_F(StaticTreeFormTest, SetIniStrLoadsTheNodesBack) {
  Form->SetIniStr(RootAndChild);
  ASSERT_EQ(Form->VirtualTree->NodeCount(), 2);
  TTreeNode* Root = Form->VirtualTree->GetFirstNode();
  ASSERT_EQ(Root->Count(), 1);
  const TfwTreeNodeData* Child = Form->VirtualTree->NodeData(Root->Item(0));
  ASSERT_NE(Child, nullptr);
  EXPECT_EQ(Child->BOID, 7);
  EXPECT_EQ(Child->StateID, 3);
  EXPECT_TRUE(Child->ReadOnly);
  EXPECT_EQ(U8(Child->ResourceName), "Farmers Grid");
  // Loading and writing again gives the same text, so no field of the two nodes is lost on the
  // way.
  EXPECT_EQ(U8(Form->NodesAsIniText()), U8(RootAndChild));
  // Selecting a node shows its fields in the panel.
  Form->VirtualTree->SetSelected(Root->Item(0));
  EXPECT_EQ(U8(Form->TablePropertiesLayout->ControlByName(u"TableName").AsString()), "FarmFields");
  EXPECT_TRUE(Form->TablePropertiesLayout->ControlByName(u"ReadOnly").AsBoolean());
  // The same text again changes nothing; an older list's "ID" key still gives the identity.
  Form->SetIniStr(RootAndChild);
  EXPECT_EQ(Form->VirtualTree->NodeCount(), 2);
  Form->SetIniStr(u"[Old]\r\nParentID=0\r\nPositionID=O\r\nID=12\r\n");
  // One node and not three: a different text replaces the tree instead of adding to it. The first
  // node is fetched anew below, since Root belonged to the old tree.
  ASSERT_EQ(Form->VirtualTree->NodeCount(), 1);
  EXPECT_EQ(Form->VirtualTree->NodeData(Form->VirtualTree->GetFirstNode())->BOID, 12);
}

TEST_F(StaticTreeFormTest, UpdateAndDeleteChangeTheNodesAndCloseOffersToSave) {
  AddRootAndChild();
  // Saving first turns the Save button off, so finding it enabled further down is due to the
  // update alone. It also brings Saves to 1.
  Click(Form->tbSave);
  TTreeNode* Root = Form->VirtualTree->GetFirstNode();
  // The selection must come before FillPanel: selecting a node loads its fields into the panel and
  // would overwrite values filled in earlier.
  Form->VirtualTree->SetSelected(Root->Item(0));
  FillPanel({u"R", u"C1", u"Meadows", 8, -1, false, u"FarmFields", u""});
  Click(Form->tbUpdateNode);
  EXPECT_EQ(U8(Root->Item(0)->Text()), "Meadows");
  EXPECT_TRUE(Form->tbSave->Enabled());
  // Yes runs the same save handler as the button, which takes Saves from 1 to 2.
  ScriptedDialogs().Expect(dkMessage, SfwSaveBeforeClosing).Result = mrYes;
  Click(Form->MainToolbar->tbClose);
  EXPECT_EQ(Saves, 2);
  EXPECT_NE(Form->IniStr().find(u"[Meadows]\r\nParentID=R\r\nPositionID=C1\r\nBOID=8\r\n"), std::u16string::npos);
  Form->Show();
  Form->VirtualTree->SetSelected(Form->VirtualTree->GetFirstNode());
  // Deleting the selected root takes its child along, so the count drops from 2 to 0.
  Click(Form->tbDeleteNodes);
  EXPECT_EQ(Form->VirtualTree->NodeCount(), 0);
  // No to the question closes without saving.
  ScriptedDialogs().Expect(dkMessage, SfwSaveBeforeClosing).Result = mrNo;
  Click(Form->MainToolbar->tbClose);
  // Still 2: after No the handler is not called, and the deletion is not stored.
  EXPECT_EQ(Saves, 2);
  EXPECT_FALSE(Form->Visible());
}

}  // namespace
}  // namespace kvr::test
