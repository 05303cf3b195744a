// The business-object and calendar work surfaces over a connected database: record blocks from the
// items' rows with their stacks and attachments, ticks kept per user, the diagram text stored when design
// mode ends, and records moved to another day in one go.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/components/kvrcompliterals.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtldatetime.h"
#include "engine/base/kvrstredit.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "platform/data/dbparams.h"
#include "platform/data/dbfields.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaces.h"
#include "platform/ui/uidialogs.h"
#include "tests/framework/views/fw_viewsfixture.h"

namespace kvr::test {
namespace {

// Runs whole work-surface forms against database rows and checks both what they draw and what they
// store. AddSurface writes a surface row and its item rows, OpenSurface shows a form for it, and
// the tests then click, tick, edit or move records and read the tables back. The suite's tables
// and business objects are shared by the tests, so rows added by one remain for the next, and
// counts are compared with a value taken beforehand. Dialogs are scripted before the call that
// opens them. Dates are day numbers, encoded by this helper, with the time of day as a fraction.
double WsDay(int32_t Y, int32_t M, int32_t D) {
  double V = 0;
  TryEncodeDate(Y, M, D, V);
  return V;
}

// Gives each test the registered diagram classes and the helpers to store and open a surface; the
// tables are made once for the suite.
class WorkSurfacesTest : public ViewsDBTest {
 protected:
  // Each extra table or object has a purpose: Visits has a plain date, Slots refuses two rows with
  // one day, Crops refuses an empty name, and Secrets needs a level of 90. The business objects
  // are created last, from the finished rows.
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    Run(u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, DateDone DATE, "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('WorkSurface', 'Resources', 'ComponentID'), "
        u"('WorkSurface Item', 'Resources', 'ComponentID'), ('Calendar WorkSurface', 'Resources', 'ComponentID')");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Events', 'N', 0, 3), "
        u"('Visits', 'N', 0, 3)");
    // Record 1 has a comment as well, so the test that finds no attachments on it does not pass
    // merely for lack of rows.
    Run(u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('Farmers', 2, 'Fence', 'Broken at the gate'), "
        u"('Farmers', 1, 'Never', 'shown')");
    Run(u"CREATE TABLE Slots (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, PRIMARY KEY (ID), "
        u"UNIQUE (DateDone))");
    Run(u"CREATE TABLE Crops (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(20) NOT NULL, PRIMARY KEY (ID))");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Crops', 'N', 0, 3), "
        u"('Secrets', 'N', 90, 3)");
    Run(u"INSERT INTO FileNotes (LinkTable, LinkID, FileName, Description) VALUES ('Farmers', 2, '/tmp/map.pdf', '')");
    BusObjList().CreateBOsFromDB();
  }
  void SetUp() override {
    ViewsDBTest::SetUp();
    // Done for each test because TearDown empties the registry; the design-mode tests insert a
    // control by its class name.
    RegisterDiagramClasses();
  }
  void TearDown() override {
    ViewsDBTest::TearDown();
    UnregisterAllDiagramControls();
  }
  // Looks up the generated identity of a type by name. std::stoi throws if the answer is not a
  // number, so a missing type stops the test at once.
  static int32_t TypeID(const char16_t* aName) {
    return std::stoi(Scalar(FormatValues(u"SELECT ID FROM Types WHERE Name = '%s'", std::u16string(aName))));
  }
  // A surface resource of aComponent named aName with one item row per (name, SQL); answers its identity.
  static int32_t AddSurface(const char16_t* aComponent, const std::u16string& aName,
                            const std::vector<std::pair<std::u16string, std::u16string>>& aItems,
                            const std::vector<std::u16string>& aAreas = {}) {
    // The surface row and its item rows carry the same Name; their component tells them apart.
    Run(FormatValues(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID) VALUES "
                     u"('%s', 1, %d, 0, 1)",
                     aName, TypeID(aComponent)));
    // Read before the item rows are inserted, while the surface is still the newest row.
    const int32_t ID = std::stoi(Scalar(u"SELECT MAX(ID) FROM Resources"));
    // The item's SQL goes in as a value and not as part of the format, so a '%s' or %d of its own
    // survives for the surface to fill in. QuotedSQLStr copes with the quotes inside it. Items
    // beyond the end of aAreas get a NULL text.
    for (size_t I = 0; I < aItems.size(); ++I)
      Run(FormatValues(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, TargetTable, "
                       u"SQLStr, ObjectProperties) VALUES ('%s', 1, %d, 0, 1, '%s', %s, %s)",
                       aName, TypeID(u"WorkSurface Item"), aItems[I].first, TKVRSQLLiterals::QuotedSQLStr(aItems[I].second),
                       I < aAreas.size() ? TKVRSQLLiterals::QuotedSQLStr(aAreas[I]) : std::u16string(u"NULL")));
    FreeResourcesQ();
    return ID;
  }
  // Creates and shows a form for the stored surface, with its objects added before the resource is
  // set. The tests that call it free the form themselves.
  template <class T>
  T* OpenSurface(int32_t aID) {
    auto* Form = Make<T>(&Application());
    Form->AddAllObjects();
    Form->SetResourceID(aID);
    Form->Show();
    return Form;
  }
};

// Loads two items, one with all the optional columns and one with few, and checks the blocks,
// stack copies, hints, colours and attachments that come from them.
TEST_F(WorkSurfacesTest, ItemRowsBecomeRecordBlocksWithStacksAndAttachments) {
  // The "Count" column sets the stack sizes: 1 for record 1, 3 for record 2 and 100 for record 3.
  // The Sales item gets an area starting at 450, below the farmers.
  const int32_t ID = AddSurface(
      u"WorkSurface", u"Farm Board",
      {{u"Farmers", u"SELECT 'Farmers' AS TableName, ID, Name, 'Hint ' || Name AS Hint, 3 AS StateID, "
                    u"CASE WHEN ID = 2 THEN 3 WHEN ID = 3 THEN 100 ELSE 1 END AS \"Count\" FROM Farmers ORDER BY ID"},
       {u"Sales", u"SELECT ID, Region AS Title FROM Sales WHERE ID <= 2 ORDER BY ID"}},
      {u"", u"[Properties]\rBoundsTop=450\rBoundsLeft=100\rBoundsHeight=600\rBoundsWidth=600\r"});
  auto* Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  Form->LoadDiagramItems();
  ASSERT_EQ(Form->ItemCount(), 2);
  EXPECT_TRUE(Form->ItemTicked(0) && Form->ItemTicked(1));

  std::vector<TfwItemBlock*> Rows;
  int32_t Copies = 0;
  // Stack copies are counted and real records collected in one expression; the comma operator
  // gives the push_back branch an int value.
  for (TfwItemBlock* B : Form->RecordBlocks()) (B->IsStackBlock ? ++Copies : (Rows.push_back(B), 0));
  ASSERT_EQ(Rows.size(), 5u);
  // Count 1 none, 3 two, 100 capped at 51.
  EXPECT_EQ(Copies, 0 + 2 + 51);
  EXPECT_EQ(Rows[0]->TableName(), u"Farmers");
  // The Farmers query has no Title column, so the title comes from Name; the Sales query names its
  // column Title outright.
  EXPECT_EQ(Rows[0]->Title(), u"Anna Berg");
  // The table name goes before the bar and the row's Hint column after it.
  EXPECT_EQ(Rows[0]->Hint(), u"Farmers|Hint Anna Berg");
  EXPECT_EQ(Rows[0]->Brush().Color, FrameworkFunctions()->FrameworkColor(3));
  // Without a colour column the block is white, without a table its hint is bare.
  EXPECT_EQ(Rows[3]->TableName(), u"");
  EXPECT_EQ(Rows[3]->Title(), u"North");
  EXPECT_EQ(Rows[3]->Brush().Color, TColor(0xFFFFFF));

  // Record 1 gets no attachments; record 2 its comment and file note, each on a hidden dotted line.
  EXPECT_TRUE(Form->Attachments(Rows[0]).empty());
  const auto Hung = Form->Attachments(Rows[1]);
  // Two attachments, each a block followed by its line, which is why the blocks are found at 0 and
  // 2.
  ASSERT_EQ(Hung.size(), 4u);
  int32_t Lines = 0;
  for (TDiagramControl* C : Hung) {
    EXPECT_FALSE(C->Visible());
    if (auto* L = dynamic_cast<TfwLinkLine*>(C)) {
      ++Lines;
      // End 0 of the line is the record.
      EXPECT_EQ(L->LinkedBlock(0), Rows[1]);
      EXPECT_EQ(L->Pen().Style, psDot);
    }
  }
  EXPECT_EQ(Lines, 2);
  auto* Comment = dynamic_cast<TfwCommentBlock*>(Hung[0]);
  ASSERT_NE(Comment, nullptr);
  EXPECT_EQ(Comment->TableName, u"Comments");
  // The comment's name, an empty line, then its memo.
  EXPECT_EQ(Comment->TextCells(0).Text, u"Fence\r\rBroken at the gate");
  auto* Note = dynamic_cast<TfwCommentBlock*>(Hung[2]);
  ASSERT_NE(Note, nullptr);
  EXPECT_EQ(Note->TableName, u"FileNotes");
  // The file note's description is empty, so the text ends after the file name.
  EXPECT_EQ(Note->TextCells(0).Text, u"SYSTEM FILE: /tmp/map.pdf");
  EXPECT_EQ(Note->BoundsRect().Height(), 80);
  // Attachments start hidden; opening the record makes them visible without loading it again.
  Form->SetCollapsed(Rows[1], false);
  EXPECT_TRUE(Hung[0]->Visible());
  EXPECT_FALSE(Screenshot(Form, "kvrworksurfaces_board").empty());

  // Unticking removes the item's blocks and is kept for the user.
  Form->SetItemTicked(1, false);
  int32_t Left = 0;
  // Copies are left out of the count, so 3 stands for the farmers alone.
  for (TfwItemBlock* B : Form->RecordBlocks()) Left += B->IsStackBlock ? 0 : 1;
  EXPECT_EQ(Left, 3);
  // The default passed is true, so false can come only from a stored value. The section is the
  // surface's name with "WhatToShow" added, and the key is the item's name.
  EXPECT_FALSE(SysIni()->ReadBool(u"Farm BoardWhatToShow", u"Sales", true, true));
  Form->Free();
}

// Stores a drawing through design mode, then puts an unreadable text in its place and opens the
// surface again.
TEST_F(WorkSurfacesTest, LeavingDesignModeStoresTheDiagramAndFaultyTextsAreNamed) {
  const int32_t ID = AddSurface(u"WorkSurface", u"Empty Board", {});
  auto* Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  // Raised for entering design mode and set back to 50 afterwards, since the level belongs to the
  // shared database object.
  DBObject()->SetSecurityLevel(150);
  // Entering design mode asks for confirmation, and without the Yes the form would not start
  // editing.
  ScriptedDialogs().Expect(dkMessage, SfwStartEditingDiagram).Result = mrYes;
  Form->StartEditingDiagram(nullptr);
  ASSERT_TRUE(Form->EditingDiagram);
  ASSERT_NE(Form->InsertControl(u"TfwRectangleBlock"), nullptr);
  Form->StopEditingDiagram(nullptr);
  DBObject()->SetSecurityLevel(50);
  // Read from the table instead of the form, so the check covers the saving itself.
  const std::string Stored = Scalar(FormatValues(u"SELECT ObjectProperties FROM Resources WHERE ID = %d", ID));
  EXPECT_NE(Stored.find("TfwRectangleBlock"), std::string::npos) << Stored;
  Form->Free();

  Run(FormatValues(u"UPDATE Resources SET ObjectProperties = 'not a diagram' WHERE ID = %d", ID));
  FreeResourcesQ();
  // Scripted before the form is opened, because the message appears while the surface loads. It
  // names the surface on one line and the resource's ID on the next.
  ScriptedDialogs().Expect(dkMessage, FormatValues(SfwWorksurfaceLoadFailed, std::u16string(u"Empty Board")) + u"\r" +
                                          FormatValues(SfwWorksurfaceFaultyText, ID));
  Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  // The unreadable text is dropped, not kept in the form.
  EXPECT_EQ(Form->ObjectProperties(), u"");
  Form->Free();
}

// Moves an event with times and a visit with a bare date together from the 15th to the 18th, after
// checking that the day navigator reloads only when the day changes.
TEST_F(WorkSurfacesTest, CalendarItemsGetTheDayAndChangeDateMovesRecordsInOneGo) {
  Run(u"INSERT INTO Events (StaffID, DateStart, DateEnd, Memo) VALUES "
      u"(1, TIMESTAMP '2024-03-15 09:30:00', TIMESTAMP '2024-03-15 11:00:00', 'Shearing')");
  Run(u"INSERT INTO Visits (FarmersID, DateDone) VALUES (2, DATE '2024-03-15')");
  const int32_t EventID = std::stoi(Scalar(u"SELECT MAX(ID) FROM Events"));
  const int32_t VisitID = std::stoi(Scalar(u"SELECT MAX(ID) FROM Visits"));
  // The form puts the selected day in place of '%s' in each query. The visits start at left 400,
  // clear of the event at the default 100.
  const int32_t ID = AddSurface(
      u"Calendar WorkSurface", u"Day Board",
      {{u"Events", u"SELECT 'Events' AS TableName, ID, Memo AS Title FROM Events WHERE CAST(DateStart AS DATE) = CAST('%s' AS DATE)"},
       {u"Visits", u"SELECT 'Visits' AS TableName, ID, 'Visit' AS Title FROM Visits WHERE DateDone = CAST('%s' AS DATE)"}},
      {u"", u"[Properties]\rBoundsTop=100\rBoundsLeft=400\r"});
  auto* Form = OpenSurface<TfwBOCalendarWorkSurfaceForm>(ID);
  Form->SetSelectedDate(WsDay(2024, 3, 15));
  ASSERT_EQ(Form->RecordBlocks().size(), 2u);
  EXPECT_FALSE(Screenshot(Form, "kvrworksurfaces_calendar").empty());
  // A click on the day shown in the navigator reloads nothing; another day reloads.
  const TfwItemBlock* Before = Form->RecordBlocks()[0];
  // Clicks the middle of a day's cell. A failed ASSERT here leaves just the lambda, so the checks
  // after the call still run.
  auto ClickDay = [&](double aDay) {
    const TRect Day = Form->DateNavigator->DayRect(aDay);
    ASSERT_FALSE(Day.Width() <= 0) << "day not shown";
    ClickAt(Form->DateNavigator, TPoint{(Day.Left + Day.Right) / 2, (Day.Top + Day.Bottom) / 2});
  };
  ClickDay(WsDay(2024, 3, 15));
  ASSERT_EQ(Form->RecordBlocks().size(), 2u);
  EXPECT_EQ(Form->RecordBlocks()[0], Before);
  ClickDay(WsDay(2024, 3, 16));
  EXPECT_DOUBLE_EQ(Form->SelectedDate(), WsDay(2024, 3, 16));
  EXPECT_TRUE(Form->RecordBlocks().empty());
  Form->SetSelectedDate(WsDay(2024, 3, 15));

  // Earlier tests may have left history rows, so the number is taken now and its growth is checked
  // later.
  const std::string HistoryBefore = Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Edt'");
  // One block is passed to ChangeDateClick, but the whole selection moves; without this line that
  // would not be tested.
  Form->Diagram->SelectAll();
  // Picks the new day and closes the picker with OK. It is set up first because ChangeDateClick
  // does not return until the picker closes.
  ExpectModal<TfwDatePickerForm>([](TfwDatePickerForm& Picker) {
    Picker.SetDate(WsDay(2024, 3, 18));
    Picker.SetModalResult(mrOk);
  });
  Form->ChangeDateClick(Form->RecordBlocks()[0]);
  // Just the day changes. The start stays at 09:30 and the end moves along to 11:00 on the same
  // day, so the event keeps its length of an hour and a half.
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateStart AS VARCHAR(30)) FROM Events WHERE ID = %d", EventID)),
            "2024-03-18 09:30");
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateEnd AS VARCHAR(30)) FROM Events WHERE ID = %d", EventID)),
            "2024-03-18 11:00");
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateDone AS VARCHAR(30)) FROM Visits WHERE ID = %d", VisitID)),
            "2024-03-18");
  // One history row for each moved record, not one for each changed field: the event changes two
  // dates but adds a single row.
  EXPECT_EQ(std::stoi(Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Edt'")),
            std::stoi(HistoryBefore) + 2);
  // The window shows the day again: the records left it.
  EXPECT_TRUE(Form->RecordBlocks().empty());
  Form->Free();
}

// The faulty item comes first and the item above the user's level second, so the last one is drawn
// only if neither of them ends the loading.
TEST_F(WorkSurfacesTest, FaultyItemsRowsAboveTheUserAndLongResultsDoNotStopTheOthers) {
  // The Secrets query itself would run, since it reads Farmers; the object named in its TableName
  // column decides that the rows are left out. The Many query pairs Sales with itself, and 24
  // times 24 rows make 576, with A.ID * 100 + B.ID keeping the identities apart.
  const int32_t ID = AddSurface(
      u"WorkSurface", u"Mixed Board",
      {{u"Broken", u"SELECT ID FROM NoSuchTable"},
       {u"Secrets", u"SELECT 'Secrets' AS TableName, ID, Name FROM Farmers"},
       {u"Many", u"SELECT A.ID * 100 + B.ID AS ID FROM Sales A, Sales B"}});
  auto* Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  ScriptedDialogs().Expect(dkMessage, SfwWorksurfaceBadSQL);
  Form->LoadDiagramItems();
  // The level-90 object's rows are left out; the 576 rows are all drawn after the warning.
  EXPECT_EQ(Form->RecordBlocks().size(), 576u);
  EXPECT_EQ(LastTimedMessage(), U8(FormatValues(SfwWorksurfaceManyItems, 576)));
  Form->Free();
}

// Adds records through the surface's menu: once where the table refuses the post, and once where
// the event is left open for editing.
TEST_F(WorkSurfacesTest, AddingRecordsShowsFailuresAndTheCalendarFillsTheDay) {
  // The condition 1 = 0 makes both items start empty, while '%s' still gives the selected day a
  // place in the text.
  const int32_t ID = AddSurface(u"Calendar WorkSurface", u"Add Board",
                                {{u"Crops", u"SELECT ID FROM Crops WHERE 1 = 0 AND '%s' = ''"},
                                 {u"Events", u"SELECT ID FROM Events WHERE 1 = 0 AND '%s' = ''"}});
  auto* Form = OpenSurface<TfwBOCalendarWorkSurfaceForm>(ID);
  Form->SetSelectedDate(WsDay(2024, 3, 15));
  // Each item has its own add entry, found by the item's name.
  TMenuItem* AddCrops = Form->AddItemMenu(u"Crops");
  TMenuItem* AddEvents = Form->AddItemMenu(u"Events");
  ASSERT_NE(AddCrops, nullptr);
  ASSERT_NE(AddEvents, nullptr);

  // A post the table refuses (Name may not be empty) is told to the user and draws nothing.
  std::u16string Reason;
  // Runs a refused insert directly to obtain the engine's own wording, so the expected message
  // does not depend on a text written down here.
  try {
    DBObject()->DB()->Execute(u"INSERT INTO Crops (Name) VALUES (NULL)");
  } catch (const std::exception& E) {
    Reason = Utf8ToUtf16(E.what());
  }
  // An empty reason would mean that the insert went through and that there is no refusal to
  // compare with.
  ASSERT_FALSE(Reason.empty());
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwAutoAddFailed) + u"\r" + Reason);
  Form->AddRecordClick(AddCrops);
  EXPECT_TRUE(Form->RecordBlocks().empty());

  // On the calendar the new event is left in edit state with the day in its dates.
  Form->AddRecordClick(AddEvents);
  ASSERT_EQ(Form->RecordBlocks().size(), 1u);
  EXPECT_EQ(Form->RecordBlocks()[0]->Title(), u"Dummy \"Events\" Record");
  TfwLiveQuery* Events = BusObjByName(u"Events")->Dataset();
  EXPECT_EQ(Events->State(), dsEdit);
  EXPECT_DOUBLE_EQ(Events->FieldByName(u"DateStart")->AsDateTime(), WsDay(2024, 3, 15));
  // Dates count in days, so 1.0 / 24 is one hour: the new event runs from midnight to 01:00.
  EXPECT_DOUBLE_EQ(Events->FieldByName(u"DateEnd")->AsDateTime(), WsDay(2024, 3, 15) + 1.0 / 24);
  // The dataset belongs to the business object and not to the form, so the open edit is ended here
  // and does not carry over.
  Events->Cancel();
  Form->Free();
}

// Selects four events of which one can move, and checks that the other three are named with their
// reasons and stay as they are.
TEST_F(WorkSurfacesTest, ChangeDatePassesOverAndNamesWhatItCannotMove) {
  Run(u"INSERT INTO Events (StaffID, DateStart, DateEnd, Memo) VALUES "
      u"(1, TIMESTAMP '2024-04-02 08:00:00', NULL, 'Already there'), (1, NULL, NULL, 'Undated'), "
      u"(1, TIMESTAMP '2024-04-01 10:00:00', NULL, 'Movable'), (1, TIMESTAMP '2024-04-01 12:00:00', NULL, 'Locked')");
  const int32_t Last = std::stoi(Scalar(u"SELECT MAX(ID) FROM Events"));
  // Counts back from the highest identity; this relies on the four rows of the single insert being
  // numbered in order.
  const int32_t There = Last - 3, Undated = Last - 2, Movable = Last - 1, Locked = Last;
  // '%%s' becomes '%s' when the text is formatted here, and the surface then fills that in with
  // the day. The day is just a column, so all four events show whatever their date, and ID >=
  // There keeps out events from earlier tests. ReadOnly is true for the locked one.
  const int32_t ID = AddSurface(u"Calendar WorkSurface", u"Move Board",
                                {{u"Events", FormatValues(u"SELECT 'Events' AS TableName, ID, Memo AS Title, "
                                                          u"Memo = 'Locked' AS ReadOnly, '%%s' AS D FROM Events WHERE ID >= %d ORDER BY ID",
                                                          There)}});
  auto* Form = OpenSurface<TfwBOCalendarWorkSurfaceForm>(ID);
  Form->SetSelectedDate(WsDay(2024, 4, 1));
  ASSERT_EQ(Form->RecordBlocks().size(), 4u);
  // Scripts the picker to choose 2 April, the day the first event already has.
  auto PickDay = [this] {
    ExpectModal<TfwDatePickerForm>([](TfwDatePickerForm& Picker) {
      Picker.SetDate(WsDay(2024, 4, 2));
      Picker.SetModalResult(mrOk);
    });
  };
  // The order is part of the message and is not that of the IDs: the locked record comes first,
  // then the one already on the day, then the one without a date.
  const std::u16string Named = FormatValues(
      SfwDateChangePassedOver,
      FormatValues(u"Events %d: %s\rEvents %d: %s\rEvents %d: %s\r", Locked, std::u16string(SfwNotEditable), There,
                   std::u16string(SfwAlreadyOnDate), Undated, std::u16string(SfwNoDateValue)));
  Form->Diagram->SelectAll();
  PickDay();
  ScriptedDialogs().Expect(dkMessage, Named);
  // The block passed in is itself one that cannot move; the rest of the selection is handled all
  // the same.
  Form->ChangeDateClick(Form->RecordBlocks()[0]);
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateStart AS VARCHAR(30)) FROM Events WHERE ID = %d", Movable)),
            "2024-04-02 10:00");
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateStart AS VARCHAR(30)) FROM Events WHERE ID = %d", Locked)),
            "2024-04-01 12:00");
  // The closing message counts the moved records, 1, not the 4 selected.
  EXPECT_EQ(LastTimedMessage(), U8(FormatValues(SfwRecordsUpdated, 1)));

  Form->Free();
}

// Checks that a date change is all or nothing: the first update would succeed and the second fail,
// and afterwards neither the dates nor the history may differ.
TEST_F(WorkSurfacesTest, ChangeDateMovesNoneWhenOneUpdateFails) {
  // The second record cannot take the day the first one takes (UNIQUE (DateDone)).
  Run(u"INSERT INTO Slots (DateDone) VALUES (DATE '2024-04-01'), (DATE '2024-03-30')");
  const std::string HistoryBefore = Scalar(u"SELECT COUNT(*) FROM EditHistory");
  const int32_t ID = AddSurface(u"Calendar WorkSurface", u"Slot Board",
                                {{u"Slots", u"SELECT 'Slots' AS TableName, ID, 'Slot' AS Title, '%s' AS D FROM Slots "
                                            u"ORDER BY ID"}});
  auto* Form = OpenSurface<TfwBOCalendarWorkSurfaceForm>(ID);
  Form->SetSelectedDate(WsDay(2024, 4, 1));
  ASSERT_EQ(Form->RecordBlocks().size(), 2u);
  Form->Diagram->SelectAll();
  ExpectModal<TfwDatePickerForm>([](TfwDatePickerForm& Picker) {
    Picker.SetDate(WsDay(2024, 4, 2));
    Picker.SetModalResult(mrOk);
  });
  // The refusal the engine gives for the second record's day.
  std::u16string Reason;
  // Provokes the same refusal beforehand by giving record 2 the day that record 1 holds now, 1
  // April, so that the engine's text can be used in the expected message.
  TfwQuery* Q = ExecQ();
  try {
    Q->CloseUnprepare();
    Q->SetSQLText(u"UPDATE \"Slots\" SET \"DateDone\" = :D WHERE ID = :ID");
    Q->Prepare();
    Q->ParamByName(u"D")->SetAsDateTime(WsDay(2024, 4, 1));
    // This test alone fills Slots, so its two rows have the identities 1 and 2.
    Q->ParamByName(u"ID")->SetAsInteger(2);
    Q->ExecSQL();
  } catch (const std::exception& E) {
    Reason = Utf8ToUtf16(E.what());
  }
  // Outside the try, so the shared query is released whether or not the update failed.
  Q->CloseUnprepare();
  ASSERT_FALSE(Reason.empty());
  // There the first record already took the new day.
  Reason = ReplaceAllStr(Reason, u"2024-04-01", u"2024-04-02", false);
  ScriptedDialogs().Expect(dkMessage, FormatValues(SfwDateChangeFailed, Reason));
  Form->ChangeDateClick(Form->RecordBlocks()[0]);
  // The lowest and highest day together describe both rows: 1 April is still there, so the first
  // record's update was taken back.
  EXPECT_EQ(Scalar(u"SELECT CAST(MIN(DateDone) AS VARCHAR(20)) || ' ' || CAST(MAX(DateDone) AS VARCHAR(20)) "
                   u"FROM Slots"),
            "2024-03-30 2024-04-01");
  // The history entry of the first update must go with it, so the count is compared over all
  // change types.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EditHistory"), HistoryBefore);
  Form->Free();
}

// Opens surfaces through their resource instead of making the form directly, and checks that the
// record chosen on the resource reaches the form.
TEST_F(WorkSurfacesTest, TheRunnerMakesSurfacesByClassNameAndPassesTheRecord) {
  // Lets the resource make its form from the class registered for its component; the cast further
  // down checks that the right one came out.
  InstallWorkSurfaceClasses();
  const int32_t ID = AddSurface(u"WorkSurface", u"Runner Board",
                                {{u"Farmers", u"SELECT 'Farmers' AS TableName, ID, Name FROM Farmers WHERE ID = %d"}});
  TfwResource* R = ResByID(ID);
  // Set before Execute so that the form opens for record 2, whose ID fills the %d in the item's
  // query.
  R->SetVariableID(2);
  R->Execute(nullptr);
  auto* Form = dynamic_cast<TfwBOWorkSurfaceForm*>(R->WorkSurfaceForm);
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form->WorksurfaceName, u"Runner Board");
  // Changing the record on the resource updates the open form and reloads its blocks without
  // another Execute.
  R->SetVariableID(3);
  EXPECT_EQ(Form->SelectedID(), 3);
  ASSERT_EQ(Form->RecordBlocks().size(), 1u);
  EXPECT_EQ(Form->RecordBlocks()[0]->Title(), u"Cara Diaz");

  // A calendar surface opens on today, and serves as the daily-activity page.
  TestClock().SetNow(WsDay(2024, 5, 6) + 0.4);
  const int32_t DayID = AddSurface(u"Calendar WorkSurface", u"Runner Day",
                                   {{u"Visits", u"SELECT ID FROM Visits WHERE DateDone = CAST('%s' AS DATE)"}});
  TfwResource* Day = ResByID(DayID);
  Day->Execute(nullptr);
  auto* Calendar = dynamic_cast<TfwBOCalendarWorkSurfaceForm*>(Day->WorkSurfaceForm);
  ASSERT_NE(Calendar, nullptr);
  EXPECT_DOUBLE_EQ(Calendar->SelectedDate(), WsDay(2024, 5, 6));
  EXPECT_NE(dynamic_cast<IfwCalendarWorkSurface*>(Calendar), nullptr);
}

// Follows one surface from a double click on a record through resizing a comment to design mode,
// where each item's area is edited and stored.
TEST_F(WorkSurfacesTest, DesignModeStoresEveryItemAreaAndDoubleClicksRunTheRecordsResource) {
  const int32_t ID = AddSurface(u"WorkSurface", u"Design Board",
                                {{u"Farmers", u"SELECT 'Farmers' AS TableName, ID, Name, 'FarmSummaryBySociety' AS "
                                              u"ResourceName FROM Farmers WHERE ID = 2"},
                                 {u"Sales", u"SELECT ID FROM Sales WHERE ID = 1"}});
  auto* Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  Form->LoadDiagramItems();
  ASSERT_EQ(Form->RecordBlocks().size(), 2u);

  // A double click on the record runs its resource for the record, in a window of its own (both items
  // share the default area: the second one is put away for it).
  Form->SetItemTicked(1, false);
  ASSERT_EQ(Form->RecordBlocks().size(), 1u);
  int32_t RanFor = 0;
  // Takes the place of the code that would show a grid and notes the record it is run for. A null
  // parent means that the resource was not to be embedded in the surface.
  RegisterResourceBranch(u"Grid", [&RanFor](TfwResource& R, TWinControl* aParent) -> TWinControl* {
    EXPECT_EQ(aParent, nullptr);
    RanFor = R.VariableID();
    return nullptr;
  });
  const TRect R = Form->RecordBlocks()[0]->BoundsRect();
  // 40 across and 20 down is well inside a record of the default size, 80 by 120.
  Form->Diagram->DblClick(TDot{R.Left + 40.0, R.Top + 20.0});
  // The handler refers to the local RanFor, so it is replaced by an empty one as soon as it has
  // been used.
  RegisterResourceBranch(u"Grid", {});
  EXPECT_EQ(RanFor, 2);
  Form->SetItemTicked(1, true);

  // A selected comment gives its size to the next ones, for the user.
  Form->SetCollapsed(Form->RecordBlocks()[0], false);
  auto* Comment = dynamic_cast<TfwCommentBlock*>(Form->Attachments(Form->RecordBlocks()[0])[0]);
  ASSERT_NE(Comment, nullptr);
  Comment->SetSelected(true);
  // The position stays and the size becomes 120 by 300, the values expected in CommentWidth and
  // CommentHeight.
  Comment->SetBounds(Comment->BoundsRect().Left, Comment->BoundsRect().Top, 120, 300);
  // Called directly in place of dragging the comment's edge.
  Form->DiagramControlResized(Comment);
  EXPECT_EQ(Form->CommentHeight, 300);
  EXPECT_EQ(Form->CommentWidth, 120);
  // The default here is 0, so 300 must have been stored.
  EXPECT_EQ(SysIni()->ReadInteger(u"Design Board", u"CommentHeight", 0, true), 300);

  // Design mode: one area per item, the records gone; leaving it stores both areas and the drawing.
  DBObject()->SetSecurityLevel(150);
  ScriptedDialogs().Expect(dkMessage, SfwStartEditingDiagram).Result = mrYes;
  Form->StartEditingDiagram(nullptr);
  EXPECT_TRUE(Form->RecordBlocks().empty());
  ASSERT_EQ(Form->DesigningBlocks().size(), 2u);
  // The areas come in the order of the items, so index 1 is Sales.
  TfwDesigningItemBlock* Area = Form->DesigningBlocks()[1];
  Area->SetBounds(400, 250, 500, 300);
  Form->StopEditingDiagram(nullptr);
  DBObject()->SetSecurityLevel(50);
  EXPECT_TRUE(Form->DesigningBlocks().empty());
  // Leaving design mode draws the records again, both items being ticked.
  EXPECT_EQ(Form->RecordBlocks().size(), 2u);
  // The surface row and both item rows share the name, so the target table is needed to pick out
  // the Sales item.
  const std::string Props = Scalar(FormatValues(
      u"SELECT ObjectProperties FROM Resources WHERE Name = 'Design Board' AND TargetTable = 'Sales'"));
  EXPECT_NE(Props.find("[Properties]\rBoundsTop=250\rBoundsLeft=400\r"), std::string::npos) << Props;
  // The surface's own row was inserted without a text, so one found here was written on leaving
  // design mode.
  EXPECT_NE(Scalar(FormatValues(u"SELECT ObjectProperties FROM Resources WHERE ID = %d", ID)), "<none>");
  Form->Free();
}

}  // namespace
}  // namespace kvr::test
