// The child, view and client-data-set grids over the Farmers sample: child rows per master and their
// layout entry, the view grid's security, empty result, parameters and stored layout, and the copy the
// client-data-set grid keeps.

#include "framework/controls/fwbogrids.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "framework/dialogs/fwguiblocks.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include "platform/ui/uipeer.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Drives the grids against each test's own database, on a form that is already shown before a grid
// is made. The fixtures stack: ViewGridTest adds business objects and a prepared view grid, and
// ViewGridRecordsTest widens the form and loads all records. A test sets a grid's statement or
// table, runs it through Execute, LoadGrid or SetParamID, then reads back the query, columns,
// toolbar title and stored rows. Expected dialogs are scripted before the call that raises them.
class BOGridsTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    FreeResourcesQ();
    Form->Show();
  }
  void TearDown() override {
    // The resources query read this test's database: the next test reads its own.
    FreeResourcesQ();
    FarmersControlsTest::TearDown();
  }
  // Empty text stands for a message form that does not exist yet, so a comparison with an expected
  // message fails instead of going through a null pointer.
  std::u16string LastMessage() {
    return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
  }
  static std::string Stored(const std::u16string& Section) {
    const std::u16string Where = u" FROM SystemDB.ConfigurationSettings WHERE SectionName = '" + Section +
                                 u"' AND ElementName = 'ObjectProperties'";
    if (Value(u"SELECT COUNT(*)" + Where) == "0") return "<none>";
    return Value(u"SELECT \"Value\"" + Where);
  }
};

TEST_F(BOGridsTest, AChildGridLoadsTheRowsOfEachMasterAndKeepsItsLayoutForEverybody) {
  auto* Grid = Make<TfwChildDataGrid>(Form);
  // With no statement set there is nothing to run, and Execute throws. SetSQLStr has to come
  // before the first Execute.
  EXPECT_THROW(Grid->Execute(1), std::exception);
  Grid->SetIniName(u"FarmersFarmFieldsChildGrid");
  Grid->SetTableName(u"FarmFields");
  Grid->SetSQLStr(u"SELECT ID, Name FROM FarmFields WHERE FarmersID = %d");
  // Setting a statement with a %d slot only stores it. Execute puts the master's ID in the slot
  // and opens the query.
  EXPECT_FALSE(Grid->Q()->Active());
  Grid->Execute(1);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->ID(), 1);
  EXPECT_EQ(Grid->Q()->RecordCount(), 1);
  EXPECT_EQ(Grid->Q()->FieldByName(u"Name")->AsString(), u"Riverside");
  // The same grid moves to another master without being closed first, and the rows of master 1 are
  // replaced.
  Grid->Execute(2);
  EXPECT_EQ(Grid->Q()->FieldByName(u"Name")->AsString(), u"Hill Top");
  EXPECT_EQ(Grid->View().ColumnCount(), 2);

  Grid->SaveSettings();
  EXPECT_EQ(LastMessage(), u"Done");
  // Both checks are needed: the first shows that the section has a row, the second that a layout
  // was written into it.
  EXPECT_NE(Stored(u"FarmersFarmFieldsChildGrid"), "<none>");
  EXPECT_NE(Stored(u"FarmersFarmFieldsChildGrid"), "");
}

TEST_F(BOGridsTest, AChildGridWhoseColumnsFailClearsOnlyItsOwnLayout) {
  // A neighbour whose section also ends in "FarmFieldsChildGrid", and one that "_" would match.
  auto* Other = Make<TfwChildDataGrid>(Form);
  Other->SetIniName(u"CropsFarmFieldsChildGrid");
  Other->SetSQLStr(u"SELECT ID FROM FarmFields WHERE FarmersID = %d");
  Other->Execute(1);
  Other->SaveSettings();
  // The whole text is kept, so that the comparison at the end notices any change to the
  // neighbour's layout, not just its removal.
  const std::string OtherLayout = Stored(u"CropsFarmFieldsChildGrid");
  ASSERT_NE(OtherLayout, "<none>");

  auto* Grid = Make<TfwChildDataGrid>(Form);
  Grid->SetIniName(u"FarmersFarmFieldsChildGrid");
  Grid->SetTableName(u"FarmFields");
  Grid->SetSQLStr(u"SELECT ID, Name FROM FarmFields WHERE FarmersID = %d");
  Grid->Execute(1);
  Grid->SaveSettings();
  // The layout must hold something here, or finding it empty after the failure would prove
  // nothing.
  ASSERT_NE(Stored(u"FarmersFarmFieldsChildGrid"), "");

  // Makes the column step of the next Execute fail. The message scripted below is built from the
  // table name FarmFields, and the exception's text follows after the carriage return.
  Grid->OnCustomiseColumns = [](TObject*) { throw Exception(u"bad column"); };
  Grid->SetSQLStr(u"SELECT ID, Name, Quality FROM FarmFields WHERE FarmersID = %d");
  ScriptedDialogs().Expect(dkMessage, u"Error raised opening FarmFields Child Grid\rbad column");
  Grid->Execute(1);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Grid->ColumnsFailed());
  EXPECT_EQ(Stored(u"FarmersFarmFieldsChildGrid"), "");
  EXPECT_EQ(Stored(u"CropsFarmFieldsChildGrid"), OtherLayout);
}

class ViewGridTest : public BOGridsTest {
 protected:
  void SetUp() override {
    BOGridsTest::SetUp();
    // Edit windows that record what they are asked, made with the business objects.
    RegisterRecordingEditWindows();
    BusObjList().CreateBOsFromDB();
    Grid = Make<TfwBOViewGrid>(Form);
    Grid->SetTableName(u"Farmers");
  }
  // GoogleTest runs TearDown before it destroys the fixture's members, so the classes are
  // unregistered only after the form has been freed.
  TClassesRegistered Classes;
  TfwBOViewGrid* Grid = nullptr;
};

TEST_F(ViewGridTest, TheGridIsPreparedForItsBusinessObject) {
  // All of this follows from SetTableName in SetUp: the layout name is the table name plus
  // "ViewGrid", and the statement selects the whole table. Nothing is read until LoadGrid.
  EXPECT_EQ(Grid->IniName(), u"FarmersViewGrid");
  EXPECT_EQ(Grid->IniTableName(), u"Searches");
  EXPECT_EQ(Grid->SQLStr(), u"SELECT * FROM Farmers");
  EXPECT_EQ(Grid->GetTableName(), u"Farmers");
  ASSERT_NE(Grid->SearchPopup(), nullptr);
  EXPECT_EQ(Grid->SearchPopup()->SearchViewName(), u"Farmers");
  EXPECT_FALSE(Grid->Q()->Active());
  EXPECT_EQ(Grid->OptionsMenu().Items().Items(0)->Caption(), SAddDataRecordCaption);
}

TEST_F(ViewGridTest, AUserAtTheObjectsLevelIsRefused) {
  // Level 10 is refused and level 11 gets in, so a user must stand above the object's level, not
  // just reach it. A refusal leaves the query closed.
  DBObject()->SetSecurityLevel(10);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SNoAdequateSecurity));
  Grid->LoadGrid(u"All Records", u"", u"", 0);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(Grid->Q()->Active());
  DBObject()->SetSecurityLevel(11);
  // The empty statement argument makes LoadGrid fall back to the grid's own SELECT over the table,
  // which gives the three sample farmers.
  Grid->LoadGrid(u"All Records", u"", u"", 0);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->Q()->RecordCount(), 3);
  EXPECT_EQ(Grid->Toolbar().Title(), u"Farmers - All Records. 3 records. ");
  EXPECT_FALSE(Grid->AddDataButton()->Visible());
}

TEST_F(ViewGridTest, AnEmptyResultShowsTheAddButtonPausesAndCountsTheSearch) {
  // Set before the load, because the activity row counted further down is written while the search
  // runs.
  DBObject()->LogApplicationActivities = true;
  const double Before = Clock().Now();
  Grid->LoadGrid(u"All Records", u"SELECT * FROM Farmers WHERE ID < 0", u"", 0);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_TRUE(Grid->AddDataButton()->Visible());
  // Clock values are in days, and a day has 86400000 milliseconds, so a difference of 0.00001 is
  // 864 ms. One millisecond is allowed for rounding in the subtraction.
  EXPECT_GE((Clock().Now() - Before) * 86400000.0, fwEmptySearchPauseMilliseconds - 1);
  EXPECT_EQ(Grid->Toolbar().Title(), u"Farmers - All Records. 0 records. ");
  EXPECT_EQ(Grid->SearchPopup()->Text(), u"All Records");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM \"SystemDB\".ApplicationActivities WHERE LinkTable = 'Farmers' AND "
                  u"Name = 'All Records'"),
            "1");
  // A result with rows hides the button again.
  Grid->LoadGrid(u"All Records", u"", u"", 0);
  EXPECT_FALSE(Grid->AddDataButton()->Visible());
}

TEST_F(ViewGridTest, ASearchOfThePanelRunsWithItsValueBound) {
  TfwGridSearchesPanel& Panel = Grid->SearchPopup()->SearchesPanel();
  Panel.AddSearch(0, u"By Name", u"", u"SELECT * FROM Farmers WHERE Name = [STR Farmer Name]");
  // AddSearch appends, so the new search is the last in the list. It has to be selected before
  // BuildPromptControls, which makes the controls for the chosen search.
  Panel.SearchCheckList().SetItemIndex(Panel.SearchCheckList().Count() - 1);
  Panel.BuildPromptControls();
  // The prompt's control is found by its label without the blank: [STR Farmer Name] gives
  // FarmerName.
  ASSERT_NE(Panel.PromptControl(u"FarmerName"), nullptr);
  Type(Panel.PromptControl(u"FarmerName"), u"Bram Cole");
  Panel.SearchClick();
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->Q()->RecordCount(), 1);
  EXPECT_EQ(Grid->Q()->FieldByName(u"ID")->AsInteger(), farmers::Bram);
  // A quote typed in the box is a value to match, not statement text.
  Type(Panel.PromptControl(u"FarmerName"), u"x' OR '1'='1");
  Panel.SearchClick();
  ASSERT_TRUE(Grid->Q()->Active());
  // The whole typed text is compared with Name and matches no farmer. Pasted into the statement,
  // its OR '1'='1' would have returned all three.
  EXPECT_EQ(Grid->Q()->RecordCount(), 0);
}

TEST_F(ViewGridTest, ASearchsLayoutIsStoredInItsSearchesRow) {
  // Both rows have the same table and statement, so only the ID passed to LoadGrid tells which one
  // SaveSettings has to write to.
  Run(u"INSERT INTO Searches (LinkTable, Name, SQLStr) VALUES ('Farmers', 'Other', 'SELECT * FROM Farmers'), "
      u"('Farmers', 'Narrow', 'SELECT * FROM Farmers')");
  const int32_t Other = std::stoi(Value(u"SELECT ID FROM Searches WHERE Name = 'Other'"));
  const int32_t Saved = std::stoi(Value(u"SELECT ID FROM Searches WHERE Name = 'Narrow'"));
  ASSERT_GT(Saved, 1);
  Grid->LoadGrid(u"Narrow", u"", u"", Saved);
  ASSERT_TRUE(Grid->Q()->Active());
  ASSERT_GT(Grid->View().ColumnCount(), 1);
  // An uncommon width, easy to find again in the stored text and in the second grid's column.
  Grid->View().Columns(1)->SetWidth(133);
  Grid->SaveSettings();
  EXPECT_EQ(LastMessage(), u"Done");
  const std::string Stored = Value(u"SELECT ObjectProperties FROM Searches WHERE ID = " + IntToStr(Saved));
  EXPECT_NE(Stored, "<null>");
  EXPECT_NE(Stored.find("133"), std::string::npos) << Stored;
  EXPECT_EQ(Value(u"SELECT ObjectProperties FROM Searches WHERE ID = " + IntToStr(Other)), "<null>");

  // A new grid running the same search takes the stored layout.
  auto* Again = Make<TfwBOViewGrid>(Form);
  Again->SetTableName(u"Farmers");
  Again->LoadGrid(u"Narrow", u"", u"", Saved);
  ASSERT_GT(Again->View().ColumnCount(), 1);
  EXPECT_EQ(Again->View().Columns(1)->Width(), 133);
}

// The view grid loaded, on a form wide enough for a docked record.
class ViewGridRecordsTest : public ViewGridTest {
 protected:
  void SetUp() override {
    ViewGridTest::SetUp();
    // Set before the load. A record docked at 400 leaves somewhat less than 600 for the splitter
    // and the grid.
    Form->SetBounds(0, 0, 1000, 420);
    Grid->LoadGrid(u"All Records", u"", u"", 0);
  }
};

TEST_F(ViewGridRecordsTest, ARecordOpensDockedLeftWithTheSplitterAtItsWidthPlusTen) {
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // Floating first, at another width than the one it keeps for standing on its own.
  Farmers->SetParent(nullptr);
  TCustomForm* Window = Farmers->HolderForm();
  ASSERT_NE(Window, nullptr);
  // Differs from the 400 expected after docking, so that check cannot pass on a width that was
  // simply left alone.
  Window->SetWidth(250);

  Grid->SetID(farmers::Bram);
  // Enter in the grid opens the record that SetID has just made current.
  Key(VK_RETURN, {}, &Grid->Grid());
  ASSERT_NE(Grid->Splitter(), nullptr);
  EXPECT_EQ(Window->Parent(), Form);
  EXPECT_EQ(Window->Align(), alLeft);
  EXPECT_EQ(Window->Width(), 400);
  EXPECT_EQ(Farmers->ID(), farmers::Bram);
  EXPECT_EQ(Grid->Splitter()->Parent(), Form);
  EXPECT_EQ(Grid->Splitter()->Align(), alLeft);
  // The window, then the splitter, then the grid.
  EXPECT_EQ(Window->Left(), 0);
  EXPECT_GE(Grid->Splitter()->Left(), Window->Left() + Window->Width());
  // The position is checked as a range, since alignment may move the splitter: from the window's
  // right edge at 400 up to 410.
  EXPECT_LE(Grid->Splitter()->Left(), Window->Width() + 10);
  EXPECT_GE(Grid->Left(), Grid->Splitter()->Left() + Grid->Splitter()->Width());

  // Docked already, another record keeps the width the user gave it and the one splitter.
  TfwSplitter* Splitter = Grid->Splitter();
  Window->SetWidth(300);
  Grid->SetID(farmers::Cara);
  // Opens the record directly, without the key press. The same splitter pointer afterwards shows
  // that no second one was made.
  Grid->ShowLinkedObject(nullptr);
  EXPECT_EQ(Grid->Splitter(), Splitter);
  EXPECT_EQ(Window->Width(), 300);
  EXPECT_EQ(Farmers->ID(), farmers::Cara);
  EXPECT_GE(Grid->Splitter()->Left(), Window->Left() + Window->Width());
}

TEST_F(ViewGridRecordsTest, TheAddButtonOfAnEmptyResultAsksThenInserts) {
  Grid->LoadGrid(u"None", u"SELECT * FROM Farmers WHERE ID < 0", u"", 0);
  TButton* Add = Grid->AddDataButton();
  ASSERT_TRUE(Add->Visible());
  EXPECT_EQ(Add->Width(), 200);
  EXPECT_EQ(Add->Height(), 40);
  // Placed on each resize: half the height less 120, half the columns' width less 80.
  Grid->SetHeight(Grid->Height() - 20);
  int32_t ColumnsWidth = 0;
  for (int32_t I = 0; I < Grid->View().ColumnCount(); ++I) ColumnsWidth += Grid->View().Columns(I)->Width();
  // Both offsets start from an integer half: a grid 300 high puts the button at 30, and columns
  // 500 wide in total put it at 170.
  EXPECT_EQ(Add->Top(), Grid->Height() / 2 - 120);
  EXPECT_EQ(Add->Left(), ColumnsWidth / 2 - 80);

  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  ScriptedDialogs().Expect(dkMessage, u"Add data record to \"Farmers\"?").Result = mrNo;
  Click(Add);
  // After No the dataset may never have been opened, so null passes as well as any state other
  // than insert.
  EXPECT_TRUE(Farmers->Dataset() == nullptr || Farmers->Dataset()->State() != dsInsert);
  ScriptedDialogs().Expect(dkMessage, u"Add data record to \"Farmers\"?").Result = mrYes;
  Click(Add);
  ScriptedDialogs().VerifyAllUsed();
  ASSERT_NE(Farmers->Dataset(), nullptr);
  EXPECT_EQ(Farmers->Dataset()->State(), dsInsert);
  ASSERT_NE(Farmers->HolderForm(), nullptr);
  EXPECT_TRUE(Farmers->HolderForm()->Visible());
  // Gives up the unposted record, so that TearDown does not meet a dataset still in insert state.
  Farmers->Dataset()->Cancel();
}

TEST_F(ViewGridRecordsTest, PictureOfTheGridWithItsSearchPanelOpen) {
  TfwGridSearchesPanel& Panel = Grid->SearchPopup()->SearchesPanel();
  Panel.AddSearch(0, u"Since a date", u"Farmers added since a day", u"SELECT * FROM Farmers WHERE [MinDate] IS NOT NULL");
  Panel.AddSearch(0, u"By Name", u"One farmer by name", u"SELECT * FROM Farmers WHERE Name = [STR Farmer Name]");
  Panel.SearchCheckList().SetItemIndex(Panel.SearchCheckList().Count() - 1);
  Panel.BuildPromptControls();
  Click(Grid->SearchPopup());
  ASSERT_TRUE(Grid->SearchPopup()->DroppedDown());
  ASSERT_TRUE(Panel.Visible());
  // Each listed search takes 20, and the prompt controls and a fixed 55 are added: three searches
  // with controls 50 high give 60 + 50 + 55 = 165.
  EXPECT_EQ(Panel.Height(), Panel.SearchCheckList().Count() * 20 + Panel.ControlsHeight() + 55);
  ASSERT_NE(Panel.PromptControl(u"FarmerName"), nullptr);
  Type(Panel.PromptControl(u"FarmerName"), u"Cara Diaz");
  const std::string Path = Screenshot(Form, "fw_boviewgrid_search_panel");
  ASSERT_FALSE(Path.empty());
  // The pop-up is a window of its own: drawn over the grid where it stands on the screen.
  QWidget* Main = WidgetOf(Form);
  QWidget* Popup = WidgetOf(Grid->SearchPopup()->PopupForm());
  ASSERT_NE(Main, nullptr);
  ASSERT_NE(Popup, nullptr);
  const QPixmap MainPicture = Main->grab(), PopupPicture = Popup->grab();
  // Takes the pop-up's top left corner through screen coordinates into the form's own, which are
  // the coordinates the picture is drawn in.
  const QPoint At = Main->mapFromGlobal(Popup->mapToGlobal(QPoint(0, 0)));
  // Grows the picture where the pop-up reaches past the form: a form 1000 wide with a pop-up 300
  // wide at 900 needs 1200.
  QImage Picture(std::max(MainPicture.width(), At.x() + PopupPicture.width()),
                 std::max(MainPicture.height(), At.y() + PopupPicture.height()), QImage::Format_RGB32);
  Picture.fill(Qt::white);
  QPainter P(&Picture);
  P.drawPixmap(0, 0, MainPicture);
  P.drawPixmap(At, PopupPicture);
  // The painter has to let go of the image before it is saved.
  P.end();
  // Replaces the form-only screenshot at the same path with the combined picture.
  EXPECT_TRUE(Picture.save(QString::fromStdString(Path), "PNG"));

  // Search runs the chosen search with the typed name and closes the panel.
  Click(&Panel.SearchButton());
  EXPECT_FALSE(Panel.Visible());
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->Q()->RecordCount(), 1);
  EXPECT_EQ(Grid->Q()->FieldByName(u"ID")->AsInteger(), farmers::Cara);
  EXPECT_EQ(Grid->Toolbar().Title(), u"Farmers - By Name. 1 records. ");
}

TEST_F(BOGridsTest, AClientDataSetGridKeepsACopyOfItsRows) {
  auto* Empty = Make<TfwCDSGrid>(Form);
  // As with the child grid, a parameter without a statement to put it in throws.
  EXPECT_THROW(Empty->SetParamID(1), std::exception);
  auto* Grid = Make<TfwCDSGrid>(Form);
  Grid->SetSQLStr(u"SELECT ID, Name FROM Farmers WHERE ID = %d");
  EXPECT_FALSE(Grid->CDS().Active());
  EXPECT_FALSE(Grid->Q()->Active());
  // No farmer has this ID. The copy still becomes active, only empty, so callers can tell "no
  // rows" from "not loaded".
  Grid->SetParamID(5);
  EXPECT_TRUE(Grid->CDS().Active());
  EXPECT_TRUE(Grid->CDS().IsEmpty());
  Grid->SetParamID(farmers::Bram);
  ASSERT_TRUE(Grid->CDS().Active());
  // The query is closed once its rows are copied; from then on the grid shows the client data set
  // alone.
  EXPECT_FALSE(Grid->Q()->Active());
  EXPECT_EQ(Grid->CDS().RecordCount(), 1);
  EXPECT_EQ(Grid->CDS().FieldByName(u"Name")->AsString(), u"Bram Cole");
  EXPECT_EQ(Grid->View().ColumnCount(), 2);

  // A text with an argument slot runs at once only while SimpleOpen is set.
  auto* Simple = Make<TfwCDSGrid>(Form);
  Simple->SetSQLStr(u"SELECT ID, Name FROM Farmers WHERE Name <> ' %'");
  // The percent sign inside the quoted literal is enough for the text to count as having a slot,
  // so it is stored but not run.
  EXPECT_FALSE(Simple->CDS().Active());
  Simple->SimpleOpen = true;
  Simple->SetSQLStr(u"SELECT ID, Name FROM Farmers WHERE Name <> ' %' ");
  ASSERT_TRUE(Simple->CDS().Active());
  EXPECT_EQ(Simple->CDS().RecordCount(), 3);
  // A text without SELECT clears the statement.
  Simple->SetSQLStr(u"DELETE FROM Farmers");
  EXPECT_EQ(Simple->SQLStr(), u"");
  // The rejected text never reached the database: the three farmers are still there.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Farmers"), "3");
}

TEST_F(BOGridsTest, RefreshingAModifiedCopyAsksFirst) {
  auto* Grid = Make<TfwCDSGrid>(Form);
  // There is no slot in this text, so setting it runs it at once. The order by ID makes Anna Berg
  // the first row, the one edited below.
  Grid->SetSQLStr(u"SELECT ID, Name FROM Farmers ORDER BY ID");
  ASSERT_TRUE(Grid->CDS().Active());
  // Without changes nothing is asked.
  Grid->RefreshData();
  TClientDataSet& C = Grid->CDS();
  C.First();
  C.Edit();
  C.FieldByName(u"Name")->SetAsString(u"Changed");
  // Post changes the copy only, which is what marks it as modified for RefreshData.
  C.Post();
  ScriptedDialogs().Expect(dkMessage, u"Dataset is modified, ignore these changes, and refresh?").Result = mrNo;
  Grid->RefreshData();
  EXPECT_EQ(C.FieldByName(u"Name")->AsString(), u"Changed");
  ScriptedDialogs().Expect(dkMessage, u"Dataset is modified, ignore these changes, and refresh?").Result = mrYes;
  Grid->RefreshData();
  ScriptedDialogs().VerifyAllUsed();
  // The refresh has read the rows anew, so the cursor is put back on the edited one before
  // comparing.
  C.First();
  EXPECT_EQ(C.FieldByName(u"Name")->AsString(), u"Anna Berg");
  EXPECT_EQ(Value(u"SELECT Name FROM Farmers WHERE ID = 1"), "Anna Berg");
}

}  // namespace
}  // namespace kvr::test
