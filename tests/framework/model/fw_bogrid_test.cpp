// The grid page of business objects over the Farmers sample: the page made once in the main window's
// page control, saved searches found by name in any letter case, statements that do not open told in a
// timed message and the message log, and the search actions' handler. The view grid is a data grid
// stand-in that really runs the statement it is given; the main window is a plain form with a page
// control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

namespace kvr::test {
namespace {

// Exercises the grid page of a business object against a real form and page control, with a
// recording grid registered as the view grid class. Reading Grid makes the grid on first use and
// puts it on a page when a main window is hooked in. ShowGrid and the search actions then pass a
// name, statement, settings and SaveID to LoadGrid, which notes them as a TLoad and runs the
// statement. Tests compare the notes with the state of the grid's query, the timed message and the
// lines caught by the log hook. The main window and log hooks are global, so the fixture sets them
// and clears them for every test.
struct TLoad {
  std::string ViewName, SQL, Settings;
  int32_t SaveID;
};

// Being a real data grid, it can be placed on a page and open a query. Through IfwBOViewGrid it
// receives what the business object wants loaded.
class TRecordingViewGrid : public TfwDataGrid, public IfwBOViewGrid {
 public:
  explicit TRecordingViewGrid(TComponent* AOwner) : TfwDataGrid(AOwner) {}
  std::u16string ClassName() const override { return u"TRecordingViewGrid"; }
  void LoadGrid(const std::u16string& aViewName, const std::u16string& aSQL, const std::u16string& aSettings,
                int32_t aSaveID) override {
    // Noted before the statement runs, so a load whose SQL does not open is still counted.
    Loads.push_back({U8(aViewName), U8(aSQL), U8(aSettings), aSaveID});
    SettingsString = aSettings;
    SetSaveID(aSaveID);
    SetGridCaption(aViewName);
    SetSQLStr(aSQL);
  }
  std::vector<TLoad> Loads;
};

// Holds three of the log hook's four arguments; the last one is not kept.
struct TLogLine {
  std::string Text, Class, Link;
};

class BOGridTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    // The grid is created by class name through the registry, so this must be in place before a
    // test first reads Grid.
    RegisterClass(fwBOViewGridClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingViewGrid>(O);
    });
    ConnectFarmers(50);
    // IDs 1 to 5.
    Run(u"INSERT INTO Searches (LinkTable, Name, SQLStr, ObjectProperties) VALUES "
        u"('Farmers', 'All Records', 'SELECT * FROM Farmers', 'layout-all'), "
        u"('Crops', 'Big Crops', 'SELECT * FROM Crops WHERE Hectares > 15', 'layout-crops'), "
        u"('Farmers', 'O''Hara''s Farms', 'SELECT * FROM Farmers WHERE ID = 2', ''), "
        u"('Farmers', 'Broken', 'SELECT FROM WHERE', ''), "
        u"('farmers', 'Names Like', 'SELECT * FROM Farmers WHERE Name LIKE ''%ra%''', '')");
    BusObjList().CreateBOsFromDB();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 800, 600);
    Pages = Make<TfwPageControl>(Main, alClient, pcsNiceColor);
    // A page that is not a grid, for "&Close" to return to and for tests to move the focus away
    // to.
    Pages->NewTab(u"System Entities", -1, false);
    Main->Show();
    // The hooks capture this fixture and so must not outlive it; TearDown replaces them with empty
    // ones.
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(Main); };
    MainWindowHooks().PageControl = [this] { return Pages; };
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string& aLink, const std::u16string&) {
      Log.push_back({U8(aText), U8(aClass), U8(aLink)});
    };
  }
  void TearDown() override {
    // The hooks go first, so that nothing running during the rest of the teardown can reach Main
    // or Pages through them.
    MainWindowHooks() = TfwMainWindowHooks();
    LogHooks() = TfwLogHooks();
    // Main owns the grids placed on its pages and takes them with it. It is still null if SetUp
    // stopped before creating it.
    if (Main != nullptr) Main->Free();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  // The result is dereferenced at once, so this is only for names that are sure to be in the list.
  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
  // Not a mere lookup: it reads Grid, which makes the grid and its page if they are not there yet.
  // The answer is null if there is no grid or it is of another class.
  static TRecordingViewGrid* ViewGrid(TfwBusinessObject& aBO) {
    return dynamic_cast<TRecordingViewGrid*>(aBO.Grid());
  }
  // Counts instead of looking for the first match, so that a second page with the same caption is
  // noticed.
  int32_t PagesCaptioned(std::u16string_view aCaption) const {
    int32_t Count = 0;
    for (int32_t I = 0; I < Pages->PageCount(); ++I) Count += Pages->Pages(I)->Caption() == aCaption;
    return Count;
  }
  // The caption must match in full, including the "&" of the shortcut key. The answer is null if
  // no button has it.
  static TToolButton* ButtonCaptioned(TfwDataGrid& aGrid, std::u16string_view aCaption) {
    TfwToolbar& Bar = aGrid.Toolbar();
    for (int32_t I = 0; I < Bar.ControlCount(); ++I)
      if (auto* B = dynamic_cast<TToolButton*>(Bar.Controls(I)); B != nullptr && B->Caption() == aCaption)
        return B;
    return nullptr;
  }

  TForm* Main = nullptr;
  TfwPageControl* Pages = nullptr;
  std::vector<TLogLine> Log;
};

TEST_F(BOGridTest, TheGridPageIsMadeOnceAsAClosablePageOfTheMainPageControl) {
  TfwBusinessObject& Farmers = BO(u"Farmers");
  TfwBusinessObject& Crops = BO(u"Crops");
  int32_t Customised = 0;
  // Set before the Crops grid is made, so the new grid can take it up. Farmers gets no hook, and
  // its grid must then have none either.
  Crops.OnCustomiseGridColumns = [&Customised](TObject*) { ++Customised; };
  // Asking whether the grid is visible must not create it; only reading Grid does.
  EXPECT_FALSE(Farmers.GridVisible());

  TfwDataGrid* Grid = Farmers.Grid();
  ASSERT_NE(Grid, nullptr);
  EXPECT_TRUE(Farmers.GridVisible());
  EXPECT_FALSE(Crops.GridVisible());
  EXPECT_EQ(Grid->Owner(), Main);
  EXPECT_EQ(Grid->Toolbar().Title(), u"Farmers");
  EXPECT_EQ(Grid->GetTableName(), u"Farmers");
  EXPECT_EQ(Grid->Color(), Farmers.Color);
  EXPECT_FALSE(Grid->OnCustomiseColumns);
  TTabSheet* Page = Pages->PageByCaption(u"Farmers");
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Pages->ActivePage(), Page);
  EXPECT_EQ(Grid->Parent(), Page);
  EXPECT_EQ(Page->ImageIndex(), Farmers.ImageIndex());
  ASSERT_NE(dynamic_cast<TfwTabSheet*>(Page), nullptr);
  EXPECT_TRUE(dynamic_cast<TfwTabSheet*>(Page)->Closeable);

  // The second read makes no second page.
  EXPECT_EQ(Farmers.Grid(), Grid);
  EXPECT_EQ(PagesCaptioned(u"Farmers"), 1);

  // Another table's page carries its own colour and column hook.
  TfwDataGrid* CropsGrid = Crops.Grid();
  ASSERT_NE(CropsGrid, nullptr);
  EXPECT_NE(CropsGrid, Grid);
  EXPECT_EQ(CropsGrid->Color(), static_cast<TColor>(255));
  ASSERT_TRUE(CropsGrid->OnCustomiseColumns);
  // Called by hand to show that the grid's hook leads to the one set on the business object: the
  // count goes from 0 to 1.
  CropsGrid->OnCustomiseColumns(CropsGrid);
  EXPECT_EQ(Customised, 1);

  // "&Close" returns to the entities; the page is hidden, not freed, and the grid stays the same.
  TToolButton* Close = ButtonCaptioned(*Grid, u"&Close");
  ASSERT_NE(Close, nullptr);
  // The Crops page was made in the meantime, so the Farmers page is brought to the front before
  // its button is clicked.
  ASSERT_TRUE(Farmers.Grid() == Grid && Pages->SendFocusToPage(u"Farmers"));
  Close->Click();
  EXPECT_EQ(Pages->ActivePage()->Caption(), u"System Entities");
  EXPECT_FALSE(Page->TabVisible());
  // Still true with the tab hidden, so GridVisible tells that the page exists, not that the user
  // can see it.
  EXPECT_TRUE(Farmers.GridVisible());
  EXPECT_EQ(Farmers.Grid(), Grid);
  EXPECT_EQ(PagesCaptioned(u"Farmers"), 1);
}

TEST_F(BOGridTest, GridsWithoutAMainWindowOrGridClass) {
  // Takes away the hooks from SetUp before any grid is made, so there is no page control to put
  // one on.
  MainWindowHooks() = TfwMainWindowHooks();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  EXPECT_FALSE(Farmers.GridVisible());
  TfwDataGrid* Grid = Farmers.Grid();
  ASSERT_NE(Grid, nullptr);
  // Without a main window the business object itself owns the grid. GridVisible stays false,
  // because there is no page.
  EXPECT_EQ(Grid->Owner(), &Farmers);
  EXPECT_FALSE(Farmers.GridVisible());
  EXPECT_EQ(PagesCaptioned(u"Farmers"), 0);
  // The grid still loads its searches.
  EXPECT_TRUE(Farmers.ShowGrid(u"All Records"));

  // Crops has not made its grid yet, so it has to look up the class and finds none. Farmers would
  // not show this, as it already holds a grid.
  UnregisterAllClasses();
  EXPECT_EQ(BO(u"Crops").Grid(), nullptr);
  EXPECT_FALSE(BO(u"Crops").ShowGrid(u"Big Crops"));
}

TEST_F(BOGridTest, ShowGridLoadsTheSavedSearchOfThatNameInAnyLetterCase) {
  struct TCase {
    std::u16string_view Table, View;
    bool Found;
    int32_t SaveID;
    std::string SQL, Settings;
    int32_t Rows;
  };
  // Where a search is found, SaveID is its row ID in Searches and Rows the number of records its
  // statement returns: "%ra%" matches Bram and Cara, so 2. The last case holds quotes that would
  // make the condition true for any row if they ended the literal; taken as part of the name, they
  // match nothing.
  const TCase Cases[] = {
      {u"Farmers", u"all records", true, 1, "SELECT * FROM Farmers", "layout-all", 3},
      {u"Farmers", u"ALL RECORDS", true, 1, "SELECT * FROM Farmers", "layout-all", 3},
      {u"Crops", u"big crops", true, 2, "SELECT * FROM Crops WHERE Hectares > 15", "layout-crops", 2},
      // A quote in the name is part of the literal.
      {u"Farmers", u"o'hara's farms", true, 3, "SELECT * FROM Farmers WHERE ID = 2", "", 1},
      // The table's name is compared ignoring case too; the LIKE pattern reaches the grid untouched.
      {u"Farmers", u"Names Like", true, 5, "SELECT * FROM Farmers WHERE Name LIKE '%ra%'", "", 2},
      // A search of another table is not this table's.
      {u"Farmers", u"Big Crops", false, 0, "", "", 0},
      {u"Crops", u"All Records", false, 0, "", "", 0},
      {u"Farmers", u"x", false, 0, "", "", 0},
      {u"Farmers", u"x' OR '1' = '1", false, 0, "", "", 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.View));
    TfwBusinessObject& Object = BO(C.Table);
    TRecordingViewGrid* Grid = ViewGrid(Object);
    ASSERT_NE(Grid, nullptr);
    // Cases on the same table share one grid, so the loads are compared with the count before the
    // call.
    const size_t LoadsBefore = Grid->Loads.size();
    const bool Shown = Object.ShowGrid(std::u16string(C.View));
    EXPECT_EQ(Shown, C.Found);
    if (C.Found) {
      ASSERT_EQ(Grid->Loads.size(), LoadsBefore + 1);
      const TLoad& L = Grid->Loads.back();
      // The grid is given the name as the caller typed it, not as it is stored.
      EXPECT_EQ(L.ViewName, U8(C.View));
      EXPECT_EQ(L.SQL, C.SQL);
      EXPECT_EQ(L.Settings, C.Settings);
      EXPECT_EQ(L.SaveID, C.SaveID);
      ASSERT_TRUE(Grid->Q()->Active());
      EXPECT_EQ(Grid->Q()->RecordCount(), C.Rows);
    } else {
      EXPECT_EQ(Grid->Loads.size(), LoadsBefore);
      EXPECT_EQ(LastTimedMessage(), "No search found for \"" + U8(C.View) + "\" ");
    }
    // The shared query is left closed.
    EXPECT_FALSE(ExecQ()->Active());
  }
  // A name that is not found is told in the timed message only and adds nothing to the log.
  EXPECT_TRUE(Log.empty());
}

TEST_F(BOGridTest, AStatementThatDoesNotOpenIsToldAndLoggedWithItsSearch) {
  TfwBusinessObject& Farmers = BO(u"Farmers");
  TRecordingViewGrid* Grid = ViewGrid(Farmers);
  ASSERT_NE(Grid, nullptr);

  // This form takes the statement, settings and SaveID directly, so no row named "Mine" is needed
  // in Searches.
  Farmers.ShowGrid(u"Mine", u"SELECT Name FROM Farmers WHERE ID = 1", u"layout-mine", 9);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->Loads.back().Settings, "layout-mine");
  EXPECT_EQ(Grid->SaveID(), 9);
  EXPECT_TRUE(Log.empty());

  // The table does not exist, so the query stays closed. The user's message and the log line have
  // different wordings, and only the log line carries the SaveID.
  Farmers.ShowGrid(u"x", u"SELECT Name FROM NoSuchTable", u"", 7);
  EXPECT_FALSE(Grid->Q()->Active());
  EXPECT_EQ(LastTimedMessage(), "SQLStr for View \"x\" badly formated. ERR uEntities 1618");
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0].Text, "SQLStr for View \"x\" badly formatted. SaveID: 7");
  EXPECT_EQ(Log[0].Class, "Error");
  // The link is the table name and the SaveID, which leads from the log line to the saved search.
  EXPECT_EQ(Log[0].Link, "Searches,7");

  // A stored search that does not open answers false (and is told the same way by its caller's grid).
  EXPECT_FALSE(Farmers.ShowGrid(u"broken"));
  EXPECT_FALSE(Grid->Q()->Active());
}

TEST_F(BOGridTest, SearchActionsLoadTheirSearchIntoTheGridPage) {
  TfwBusinessObject& Farmers = BO(u"Farmers");
  // The action's caption and number come back below as the view name and SaveID of the load; the
  // statement and settings are read from the action itself, not from Searches.
  TfwAction* Good = Farmers.ActionsList()->AddAction(u"Bram only", 3, atSearch);
  Good->SQLStr = u"SELECT * FROM Farmers WHERE ID = 2";
  Good->ObjectProperties = u"layout-bram";
  // The handler finds out which search to run from Sender, so the action has to be passed on
  // unchanged.
  Good->OnExecute = [&Farmers](TObject* Sender) { Farmers.ExecuteSearches(Sender); };
  TfwAction* Bad = Farmers.ActionsList()->AddAction(u"Nothing", 4, atSearch);
  Bad->SQLStr = u"SELECT FROM";
  Bad->OnExecute = [&Farmers](TObject* Sender) { Farmers.ExecuteSearches(Sender); };

  // The page is brought forward from wherever the user is.
  Pages->SendFocusToPage(u"System Entities");
  ASSERT_TRUE(Good->Execute());
  TRecordingViewGrid* Grid = ViewGrid(Farmers);
  ASSERT_NE(Grid, nullptr);
  // The grid did not exist before the action ran, so this one load is the action's own.
  ASSERT_EQ(Grid->Loads.size(), 1u);
  EXPECT_EQ(Grid->Loads[0].ViewName, "Bram only");
  EXPECT_EQ(Grid->Loads[0].Settings, "layout-bram");
  EXPECT_EQ(Grid->Loads[0].SaveID, 3);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->Q()->RecordCount(), 1);
  EXPECT_EQ(Pages->ActivePage()->Caption(), u"Farmers");

  Pages->SendFocusToPage(u"System Entities");
  // Execute answers true although the statement fails: it tells that the action was handled, not
  // that the search opened.
  ASSERT_TRUE(Bad->Execute());
  EXPECT_EQ(Grid->Loads.size(), 2u);
  EXPECT_FALSE(Grid->Q()->Active());
  // The page comes to the front even when the search fails, and the error is told in a message of
  // its own wording.
  EXPECT_EQ(Pages->ActivePage()->Caption(), u"Farmers");
  EXPECT_EQ(LastTimedMessage(), "SQLStr for View \"Nothing\" badly formated ERR682");
}

}  // namespace
}  // namespace kvr::test
