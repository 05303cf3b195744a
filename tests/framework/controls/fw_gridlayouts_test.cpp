// The data grid's saved arrangements (a Resources row, the user's settings entry, memory only, foreign
// texts kept) and its shared styles (defaults, a stored selection colour, "Pick Font").

#include "framework/controls/fwdatagrid.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipictures.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

namespace kvr::test {

// Drives a real data grid over the Farmers table and checks what it saves, what it restores and
// how it paints. Most tests follow one path: build a grid with NewGrid, change columns with
// Rearrange, save, then read the database or the settings store directly, or build a second grid
// that has to pick the arrangement up again. The grids share the fixture's form and database, so a
// later grid sees what an earlier one stored. SetUp prepares the Resources row 57 that several
// tests save into and shows the form before a grid is made.
class GridLayoutsTest : public FarmersControlsTest {
 protected:
  static constexpr char16_t SQL[] = u"SELECT ID, Name, StatusID, DateCreated FROM Farmers ORDER BY ID";
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // Resources rows up to identity 57.
    const int32_t Last = std::stoi(Value(u"SELECT MAX(ID) FROM Resources"));
    // Adds one row for each number still lacking: with a highest ID of 54 it inserts three rows,
    // 55 to 57. This counts on the identity handing out consecutive numbers. The assertion below
    // stops the test if it does not, or if the table already goes past 57.
    for (int32_t I = Last + 1; I <= 57; ++I) ExecSQL(u"INSERT INTO Resources (Name) VALUES ('Filler')");
    ASSERT_EQ(Value(u"SELECT MAX(ID) FROM Resources"), "57");
    Form->Show();
  }
  // The names and the save ID are set before the statement, because setting the statement builds
  // the columns and applies the stored arrangement. Set afterwards, they would come too late for
  // that first build.
  TfwDataGrid* NewGrid(int32_t aSaveID, const std::u16string& aTable, const std::u16string& aIniName = u"Farmers57") {
    auto* Grid = Make<TfwDataGrid>(Form);
    Grid->SetIniName(aIniName);
    Grid->SetIniTableName(aTable);
    Grid->SetSaveID(aSaveID);
    Grid->SetSQLStr(SQL);
    return Grid;
  }
  // Moves Name first and gives it and DateCreated new widths, as a user would.
  static void Rearrange(TfwDataGrid& Grid) {
    // Turns the order ID, Name, StatusID, DateCreated into Name, ID, StatusID, DateCreated.
    // Nothing is saved here. Both fields must be in the current statement, as the columns found
    // are used without a null check.
    TGridTableView& V = Grid.View();
    V.ColumnByField(u"Name")->SetIndex(0);
    V.ColumnByField(u"Name")->SetWidth(233);
    V.ColumnByField(u"DateCreated")->SetWidth(140);
  }
  static std::vector<std::u16string> Order(TfwDataGrid& Grid) {
    std::vector<std::u16string> Names;
    for (int32_t I = 0; I < Grid.View().ColumnCount(); ++I) Names.push_back(Grid.View().Columns(I)->FieldName());
    return Names;
  }
  // Before a timed message has been shown there may be no form yet; the empty text then fails a
  // comparison with "Done" instead of crashing the test.
  std::u16string LastMessage() {
    return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
  }
  static std::string Stored57() { return Value(u"SELECT ObjectProperties FROM Resources WHERE ID = 57"); }
};

TEST_F(GridLayoutsTest, SaveSettingsWritesTheResourceRowAndANewGridRestoresIt) {
  TfwDataGrid* First = NewGrid(57, u"Resources");
  TMenuItem* Save = First->OptionsMenu().ItemByCaption(u"Save Settings");
  ASSERT_NE(Save, nullptr);
  Rearrange(*First);
  Save->Click();
  EXPECT_EQ(LastMessage(), u"Done");
  // Searching backwards from position 0 can match at the very start alone, so this is a test for
  // the prefix; the rest of the text is left open.
  EXPECT_EQ(Stored57().rfind("KVRGRID-ARRANGEMENT 1", 0), 0u) << Stored57();
  TfwDataGrid* Second = NewGrid(57, u"Resources");
  EXPECT_EQ(Order(*Second), (std::vector<std::u16string>{u"Name", u"ID", u"StatusID", u"DateCreated"}));
  EXPECT_EQ(Second->View().ColumnByField(u"Name")->Width(), 233);
  EXPECT_EQ(Second->View().ColumnByField(u"DateCreated")->Width(), 140);
  // Another statement builds the columns again and applies the stored arrangement again.
  Second->SetSQLStr(u"SELECT ID, Name, DateCreated FROM Farmers");
  EXPECT_EQ(Second->View().ColumnByField(u"Name")->Width(), 233);
  EXPECT_EQ(Second->View().ColumnByField(u"Name")->Index(), 0);
}

TEST_F(GridLayoutsTest, SettingsTableLayoutsBelongToTheCurrentUser) {
  TfwDataGrid* First = NewGrid(0, u"ConfigurationSettings", u"DBManagerIndexesGrid");
  ASSERT_NE(First->OptionsMenu().ItemByCaption(u"Save Settings"), nullptr);
  Rearrange(*First);
  First->SaveSettings();
  EXPECT_EQ(LastMessage(), u"Done");
  TfwSettingsStore& Store = FrameworkServices().SysIni();
  EXPECT_EQ(Store.ReadString(u"DBManagerIndexesGrid", u"GridSettings", u"", true).rfind(u"KVRGRID-ARRANGEMENT 1", 0), 0u);
  // The last argument separates the user's own entry from the shared one. Getting the default
  // "none" back shows that the save left no shared entry.
  EXPECT_EQ(Store.ReadString(u"DBManagerIndexesGrid", u"GridSettings", u"none", false), u"none");
  TfwDataGrid* Second = NewGrid(0, u"ConfigurationSettings", u"DBManagerIndexesGrid");
  EXPECT_EQ(Second->View().ColumnByField(u"Name")->Width(), 233);
}

TEST_F(GridLayoutsTest, SaveIDOneKeepsTheLayoutInMemoryOnly) {
  // Counted beforehand, so that rows which already carry properties do not disturb the comparison.
  const std::string Before = Value(u"SELECT COUNT(*) FROM Resources WHERE ObjectProperties IS NOT NULL");
  TfwDataGrid* Grid = NewGrid(1, u"Resources");
  Rearrange(*Grid);
  Grid->SaveSettings();
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Resources WHERE ObjectProperties IS NOT NULL"), Before);
  EXPECT_EQ(FrameworkServices().SysIni().ReadString(u"Farmers57", u"GridSettings", u"none", true), u"none");
  EXPECT_EQ(Grid->Ini().AsString().rfind(u"KVRGRID-ARRANGEMENT 1", 0), 0u);
}

// A text another program stored gives the default columns and stays where it is, wherever it came
// from, until the user saves.
TEST_F(GridLayoutsTest, AForeignLayoutIsKeptUntilTheUserSaves) {
  const std::u16string Foreign = u"[Farmers57View]\r\nVersion=1\r\nColumns=ID,Name";
  ExecSQL(u"UPDATE Resources SET ObjectProperties = '" + Foreign + u"' WHERE ID = 57");
  TfwDataGrid* Grid = NewGrid(57, u"Resources");
  EXPECT_EQ(Order(*Grid), (std::vector<std::u16string>{u"ID", u"Name", u"StatusID", u"DateCreated"}));
  EXPECT_EQ(Utf8ToUtf16(Stored57()), Foreign);
  // A new statement rebuilds the columns, which is a second occasion on which the foreign text
  // could be overwritten.
  Grid->SetSQLStr(u"SELECT ID, Name FROM Farmers");
  EXPECT_EQ(Utf8ToUtf16(Stored57()), Foreign);

  // From a Searches row: neither that row nor the Resources row of the same number is cleared.
  ExecSQL(u"ALTER TABLE Searches ADD COLUMN ObjectProperties CLOB");
  ExecSQL(u"INSERT INTO Searches (LinkTable, Name) VALUES ('Farmers', 'All')");
  const std::u16string SearchID = Utf8ToUtf16(Value(u"SELECT MAX(ID) FROM Searches"));
  ExecSQL(u"UPDATE Searches SET ObjectProperties = '" + Foreign + u"' WHERE ID = " + SearchID);
  // The marker would be lost if the grid used the Searches identity on the Resources table.
  ExecSQL(u"UPDATE Resources SET ObjectProperties = 'kept' WHERE ID = " + SearchID);
  TfwDataGrid* Search = NewGrid(std::stoi(U8(SearchID)), u"Searches");
  EXPECT_EQ(Search->View().ColumnCount(), 4);
  EXPECT_EQ(Utf8ToUtf16(Value(u"SELECT ObjectProperties FROM Searches WHERE ID = " + SearchID)), Foreign);
  EXPECT_EQ(Value(u"SELECT ObjectProperties FROM Resources WHERE ID = " + SearchID), "kept");

  // Back to the full statement first: the shorter one has no DateCreated column, which Rearrange
  // needs.
  Grid->SetSQLStr(SQL);
  Rearrange(*Grid);
  Grid->SaveSettings();
  EXPECT_EQ(Stored57().rfind("KVRGRID-ARRANGEMENT 1", 0), 0u);
}

TEST_F(GridLayoutsTest, AFailedSaveSaysSo) {
  // The table does not exist, so the save has to fail; the message must start with the fixed
  // words, while the reason after them is left open.
  TfwDataGrid* Grid = NewGrid(57, u"NoSuchTable");
  Rearrange(*Grid);
  Grid->SaveSettings();
  EXPECT_NE(LastMessage(), u"Done");
  EXPECT_EQ(LastMessage().rfind(u"The grid's settings were not saved: ", 0), 0u) << U8(LastMessage());
}

TEST_F(GridLayoutsTest, DefaultStyles) {
  EXPECT_EQ(DefaultGridStylesText(),
            u"[Font]\rName=Calibri \rSize=9 \r[Rows]\rTextColor=0 \rIDColumnColor=128 \rEvenColor=15780518 \r"
            u"OddColor=16777215 \rRowColor=16777215 \rGroupHeaderColor=16777215 \rSelectionColor=15132390 ");
  TfwDataGrid* Grid = NewGrid(0, u"Resources");
  TfwGridStyles& S = Grid->GridStyles();
  const int32_t GUISize = SystemSettings().GUIFontSize;
  EXPECT_EQ(S.Header->Color(), 12632256);
  EXPECT_TRUE(S.Header->Font().Style().Contains(fsBold));
  // Relative to the system's font size, unlike the footer, whose 9 comes from the default text.
  EXPECT_EQ(S.Header->Font().Size(), GUISize - 2);
  EXPECT_EQ(S.GridEven->Color(), 15780518);
  EXPECT_EQ(S.Selection->Color(), 15132390);
  EXPECT_EQ(S.Footer->Font().Name(), u"Calibri");
  EXPECT_EQ(S.Footer->Font().Size(), 9);
  EXPECT_EQ(S.IDColumn->Font().Size(), 8);
  EXPECT_EQ(S.IDColumn->TextColor(), 128);
  EXPECT_EQ(Grid->View().Styles().Header, S.Header);
}

TEST_F(GridLayoutsTest, AStoredSelectionColourDrawsTheSelectedRow) {
  std::u16string Text = DefaultGridStylesText();
  // 23 is the length of the text replaced: 15 characters up to and including the equals sign and 8
  // digits. If the default colour changes, find returns npos and replace throws.
  Text.replace(Text.find(u"SelectionColor=15132390"), 23, u"SelectionColor=255");
  FrameworkServices().SysIni().WriteString(u"Globals", u"GridStyles", Text, false);
  TfwDataGrid* Grid = NewGrid(0, u"Resources");
  EXPECT_EQ(Grid->GridStyles().SelectionColor, 255);
  Grid->SetID(farmers::Bram);
  const int32_t Row = Grid->View().FocusedRow();
  ASSERT_GE(Row, 0);
  TBitmap Picture(Grid->Grid().Width(), Grid->Grid().Height());
  Grid->Grid().PaintTo(Picture.Canvas());
  const TRect R = Grid->Grid().RowRect(Row);
  // A TColor keeps red in its lowest byte, so the stored 255 has to appear as pure red. The point
  // lies 4 pixels in from the right edge and 3 below the row's top.
  EXPECT_EQ(GraphicImage(Picture).pixelColor(Grid->Grid().Width() - 4, R.Top + 3), QColor(255, 0, 0));
  Screenshot(Grid, "fw_datagrid_selection");
}

TEST_F(GridLayoutsTest, PickFontStoresTheFontForEverybody) {
  TfwDataGrid* Grid = NewGrid(0, u"Resources");
  // The answer must be queued before the click, since the font dialog is asked for during it.
  // VerifyAllUsed then fails if the menu item did not ask.
  ScriptedDialogs().Expect(dkFont, u"").FontName = u"DejaVu Sans";
  Grid->OptionsMenu().ItemByCaption(u"Pick Font")->Click();
  ScriptedDialogs().VerifyAllUsed();
  const std::u16string Stored = FrameworkServices().SysIni().ReadString(u"Globals", u"GridStyles", u"", false);
  EXPECT_NE(Stored.find(u"Name=DejaVu Sans"), std::u16string::npos) << U8(Stored);
  TfwDataGrid* Next = NewGrid(0, u"Resources");
  EXPECT_EQ(Next->GridStyles().Footer->Font().Name(), u"DejaVu Sans");
}

}  // namespace kvr::test
