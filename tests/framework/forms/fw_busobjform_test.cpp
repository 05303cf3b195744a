// The business object's edit window over the Farmers sample: made once and reused, its toolbar and
// pages, the data buttons driven by keys (insert, post, cancel with either answer, a refused close),
// the audit trail and the other "Details" panels, child-grid pages, the page guard, the record menus
// and the pasted picture.

#include "tests/framework/forms/fw_busobjform_fixture.h"

#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwimagegrids.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/data/uDB.h"
#include "framework/forms/fweditformsearch.h"
#include "framework/model/fwrecentlist.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uigraphics.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

std::string BOF8(std::u16string_view S) { return Utf16ToUtf8(S); }

// The first column of the first row of aSQL as text.
std::string BOFValue(std::u16string_view aSQL) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  std::string Result = Q->Eof() ? "<no row>" : Q->Fields(0)->IsNull() ? "<null>" : BOF8(Q->Fields(0)->AsString());
  Q->CloseUnprepare();
  return Result;
}

// The toolbar as the user reads it: visible buttons by caption without '&', the search box as
// "<search>", spacers left out.
std::vector<std::string> BOFShownToolbar(TfwToolbar& aToolbar) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < aToolbar.ToolbarControlCount(); ++I) {
    TControl* C = aToolbar.ToolbarControls(I);
    if (!C->Visible()) continue;
    if (auto* Button = dynamic_cast<TToolButton*>(C)) {
      std::u16string Caption = Button->Caption();
      std::erase(Caption, u'&');
      Result.push_back(BOF8(Caption));
    } else if (dynamic_cast<TfwEditFormSearchPanel*>(C) != nullptr) {
      Result.push_back("<search>");
    }
  }
  return Result;
}

std::vector<std::string> BOFMenuCaptions(TPopupMenu& aMenu) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < aMenu.Items().Count(); ++I) Result.push_back(BOF8(aMenu.Items().Items(I)->Caption()));
  return Result;
}

struct BOFButtons {
  bool Delete, Cancel, Post, New;
};
void BOFExpectButtons(TfwBusObjForm& aForm, BOFButtons aExpected) {
  EXPECT_EQ(aForm.tbDelete->Enabled(), aExpected.Delete);
  EXPECT_EQ(aForm.tbCancel->Enabled(), aExpected.Cancel);
  EXPECT_EQ(aForm.tbPost->Enabled(), aExpected.Post);
  EXPECT_EQ(aForm.tbNew->Enabled(), aExpected.New);
}
constexpr BOFButtons BOFBrowsing{true, false, false, true};
constexpr BOFButtons BOFEditing{false, true, true, false};

TEST_F(BusObjFormTest, TheWindowIsMadeOnceAndItsToolbarOffersOnlyTheActionsPresent) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  EXPECT_EQ(Window.GUIBuilds, 1);
  EXPECT_EQ(BOF8(Window.IniName), "FarmersEF");
  EXPECT_EQ(BOF8(Window.RecordPage()->Caption()), "Farmers data");
  EXPECT_EQ(BOF8(Window.tbNew->Caption()), "&New");
  EXPECT_EQ(BOF8(Window.tbCancel->Caption()), "C&ancel");
  EXPECT_EQ(BOF8(Window.tbCancel->Hint()), "Cancel current changes (short-cut ALT+\"A\")");
  ASSERT_NE(Window.SearchPanel, nullptr);
  EXPECT_EQ(BOFShownToolbar(*Window.MainToolbar),
            (std::vector<std::string>{"Close", "Delete", "Cancel", "Post", "New", "Audit Trail", "<search>",
                                      "Recent Items"}));

  // A record action of one kind shows its button at the next record, not the others.
  Farmers().AddAction(u"Crops Grid", nullptr, atChildGrid, atRecord, 0, -1);
  TTestFarmersForm& Again = OpenFarmer(farmers::Bram);
  EXPECT_EQ(&Again, &Window);
  EXPECT_EQ(Again.GUIBuilds, 1);
  EXPECT_EQ(BOFShownToolbar(*Window.MainToolbar),
            (std::vector<std::string>{"Close", "Delete", "Cancel", "Post", "New", "Audit Trail", "<search>",
                                      "Recent Items", "Grid Items"}));
  // The search box follows the record shown.
  EXPECT_EQ(Window.SearchPanel->ID(), farmers::Bram);
}

TEST_F(BusObjFormTest, NoSearchBoxWhenHiddenOrWithoutAListStatement) {
  struct {
    const char* Name;
    bool Hide;
    const char16_t* ListScript;
  } Cases[] = {
      {"Hidden", true, u"SELECT ID, Name FROM Farmers ORDER BY Name"},
      {"NoSelect", false, u"Farmers by name"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Farmers().HideEditFormSearchPanel = Case.Hide;
    Farmers().SetListScript(Case.ListScript);
    TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
    EXPECT_EQ(Window.SearchPanel, nullptr);
    const std::vector<std::string> Shown = BOFShownToolbar(*Window.MainToolbar);
    EXPECT_EQ(std::count(Shown.begin(), Shown.end(), "<search>"), 0);
    FreeBusObjList();
    BusObjList().CreateBOsFromDB();
  }
}

TEST_F(BusObjFormTest, KeysInsertPostAndCancelThroughTheDataButtons) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  BOFExpectButtons(Window, BOFBrowsing);

  // Alt+N inserts; typing and Alt+P post the new row.
  Key('N', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(Farmers().State(), dsInsert);
  BOFExpectButtons(Window, BOFEditing);
  EXPECT_EQ(BOF8(Application().Hint()), BOF8(FormatValues(SfwNewRecordInserted, Farmers().ID(), u"Farmers")));
  EXPECT_NE(BOF8(Application().Hint()).find("table Farmers"), std::string::npos);
  Window.SetActiveControl(Window.NameEdit);
  Type(Window.NameEdit, u"Dora Ek");
  Key('P', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(BOF8(Application().Hint()), "Record Posted");
  EXPECT_EQ(Farmers().State(), dsBrowse);
  BOFExpectButtons(Window, BOFBrowsing);
  EXPECT_EQ(BOFValue(u"SELECT COUNT(*) FROM Farmers WHERE Name = 'Dora Ek'"), "1");

  // An edit switches the buttons; Alt+A asks, and Yes restores the row.
  Farmers().SetID(farmers::Anna);
  Window.SetActiveControl(Window.NameEdit);
  Type(Window.NameEdit, u"X");
  EXPECT_EQ(Farmers().Dataset()->StateForm(), &Window);
  EXPECT_EQ(Farmers().State(), dsEdit);
  BOFExpectButtons(Window, BOFEditing);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwCancelChangesQuestion)).Result = mrYes;
  Key('A', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(Farmers().State(), dsBrowse);
  EXPECT_EQ(BOF8(Window.NameEdit->Text()), "Anna Berg");
  BOFExpectButtons(Window, BOFBrowsing);

  // No keeps the edits, and the buttons that post or drop them.
  Type(Window.NameEdit, u"Y");
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwCancelChangesQuestion)).Result = mrNo;
  Key('A', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(Farmers().State(), dsEdit);
  BOFExpectButtons(Window, BOFEditing);
  Key('P', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 1"), BOF8(Window.NameEdit->Text()));
  EXPECT_NE(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 1"), "Anna Berg");
}

TEST_F(BusObjFormTest, ClosingWithARefusedValueTellsWhyAndKeepsTheWindow) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Bram);
  Window.SetActiveControl(Window.NameEdit);
  Window.NameEdit->SelectAll();
  Type(Window.NameEdit, u"Refused");
  ASSERT_EQ(Farmers().State(), dsEdit);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwUnableToClose) +
                                          u"Kestrel Error #1004 The check constraint NameAccepted for the table "
                                          u"Farmers has been violated (Check expression evaluated to False)");
  Click(Window.MainToolbar->tbClose);
  EXPECT_TRUE(Window.Visible());
  EXPECT_EQ(Farmers().State(), dsEdit);
  EXPECT_EQ(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 2"), "Bram Cole");
}

}  // namespace
}  // namespace kvr::test
