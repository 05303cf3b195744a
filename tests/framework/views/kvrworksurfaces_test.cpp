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
#include "framework/data/fwsysini.h"
#include "framework/model/fwbolist.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaces.h"
#include "platform/ui/uidialogs.h"
#include "tests/framework/views/fw_viewsfixture.h"

namespace kvr::test {
namespace {

double WsDay(int32_t Y, int32_t M, int32_t D) {
  double V = 0;
  TryEncodeDate(Y, M, D, V);
  return V;
}

class WorkSurfacesTest : public ViewsDBTest {
 protected:
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    Run(u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, DateDone DATE, "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('WorkSurface', 'Resources', 'ComponentID'), "
        u"('WorkSurface Item', 'Resources', 'ComponentID'), ('Calendar WorkSurface', 'Resources', 'ComponentID')");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Events', 'N', 0, 3), "
        u"('Visits', 'N', 0, 3)");
    Run(u"INSERT INTO Comments (LinkTable, LinkID, Comment) VALUES ('Farmers', 2, 'Fence broken'), "
        u"('Farmers', 1, 'Never shown')");
    Run(u"INSERT INTO FileNotes (LinkTable, LinkID, FileName, Description) VALUES ('Farmers', 2, '/tmp/map.pdf', '')");
    BusObjList().CreateBOsFromDB();
  }
  void SetUp() override {
    ViewsDBTest::SetUp();
    RegisterDiagramClasses();
  }
  void TearDown() override {
    ViewsDBTest::TearDown();
    UnregisterAllDiagramControls();
  }
  static int32_t TypeID(const char16_t* aName) {
    return std::stoi(Scalar(FormatValues(u"SELECT ID FROM Types WHERE Name = '%s'", std::u16string(aName))));
  }
  // A surface resource of aComponent named aName with one item row per (name, SQL); answers its identity.
  static int32_t AddSurface(const char16_t* aComponent, const std::u16string& aName,
                            const std::vector<std::pair<std::u16string, std::u16string>>& aItems) {
    Run(FormatValues(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID) VALUES "
                     u"('%s', 1, %d, 0, 1)",
                     aName, TypeID(aComponent)));
    const int32_t ID = std::stoi(Scalar(u"SELECT MAX(ID) FROM Resources"));
    for (const auto& [Item, SQL] : aItems)
      Run(FormatValues(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, TargetTable, "
                       u"SQLStr) VALUES ('%s', 1, %d, 0, 1, '%s', %s)",
                       aName, TypeID(u"WorkSurface Item"), Item, TKVRSQLLiterals::QuotedSQLStr(SQL)));
    FreeResourcesQ();
    return ID;
  }
  template <class T>
  T* OpenSurface(int32_t aID) {
    auto* Form = Make<T>(&Application());
    Form->AddAllObjects();
    Form->SetResourceID(aID);
    Form->Show();
    return Form;
  }
};

TEST_F(WorkSurfacesTest, ItemRowsBecomeRecordBlocksWithStacksAndAttachments) {
  const int32_t ID = AddSurface(
      u"WorkSurface", u"Farm Board",
      {{u"Farmers", u"SELECT 'Farmers' AS TableName, ID, Name, 'Hint ' || Name AS Hint, 3 AS StateID, "
                    u"CASE WHEN ID = 2 THEN 3 WHEN ID = 3 THEN 100 ELSE 1 END AS \"Count\" FROM Farmers ORDER BY ID"},
       {u"Sales", u"SELECT ID, Region AS Title FROM Sales WHERE ID <= 2 ORDER BY ID"}});
  auto* Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  Form->LoadDiagramItems();
  ASSERT_EQ(Form->ItemCount(), 2);
  EXPECT_TRUE(Form->ItemTicked(0) && Form->ItemTicked(1));

  std::vector<TfwItemBlock*> Rows;
  int32_t Copies = 0;
  for (TfwItemBlock* B : Form->RecordBlocks()) (B->IsStackBlock ? ++Copies : (Rows.push_back(B), 0));
  ASSERT_EQ(Rows.size(), 5u);
  // Count 1 none, 3 two, 100 capped at 51.
  EXPECT_EQ(Copies, 0 + 2 + 51);
  EXPECT_EQ(Rows[0]->TableName(), u"Farmers");
  EXPECT_EQ(Rows[0]->Title(), u"Anna Berg");
  EXPECT_EQ(Rows[0]->Hint(), u"Farmers|Hint Anna Berg");
  EXPECT_EQ(Rows[0]->Brush().Color, FrameworkFunctions()->FrameworkColor(3));
  // Without a colour column the block is white, without a table its hint is bare.
  EXPECT_EQ(Rows[3]->TableName(), u"");
  EXPECT_EQ(Rows[3]->Title(), u"North");
  EXPECT_EQ(Rows[3]->Brush().Color, TColor(0xFFFFFF));

  // Record 1 gets no attachments; record 2 its comment and file note, each on a hidden dotted line.
  EXPECT_TRUE(Form->Attachments(Rows[0]).empty());
  const auto Hung = Form->Attachments(Rows[1]);
  ASSERT_EQ(Hung.size(), 4u);
  int32_t Lines = 0;
  for (TDiagramControl* C : Hung) {
    EXPECT_FALSE(C->Visible());
    if (auto* L = dynamic_cast<TfwLinkLine*>(C)) {
      ++Lines;
      EXPECT_EQ(L->LinkedBlock(0), Rows[1]);
      EXPECT_EQ(L->Pen().Style, psDot);
    }
  }
  EXPECT_EQ(Lines, 2);
  auto* Note = dynamic_cast<TfwCommentBlock*>(Hung[2]);
  ASSERT_NE(Note, nullptr);
  EXPECT_EQ(Note->TableName, u"FileNotes");
  EXPECT_EQ(Note->TextCells(0).Text, u"SYSTEM FILE: /tmp/map.pdf");
  EXPECT_EQ(Note->BoundsRect().Height(), 80);
  Form->SetCollapsed(Rows[1], false);
  EXPECT_TRUE(Hung[0]->Visible());
  EXPECT_FALSE(Screenshot(Form, "kvrworksurfaces_board").empty());

  // Unticking removes the item's blocks and is kept for the user.
  Form->SetItemTicked(1, false);
  int32_t Left = 0;
  for (TfwItemBlock* B : Form->RecordBlocks()) Left += B->IsStackBlock ? 0 : 1;
  EXPECT_EQ(Left, 3);
  EXPECT_FALSE(SysIni()->ReadBool(u"Farm BoardWhatToShow", u"Sales", true, true));
  Form->Free();
}

TEST_F(WorkSurfacesTest, LeavingDesignModeStoresTheDiagramAndFaultyTextsAreNamed) {
  const int32_t ID = AddSurface(u"WorkSurface", u"Empty Board", {});
  auto* Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  DBObject()->SetSecurityLevel(150);
  ScriptedDialogs().Expect(dkMessage, SfwStartEditingDiagram).Result = mrYes;
  Form->StartEditingDiagram(nullptr);
  ASSERT_TRUE(Form->EditingDiagram);
  ASSERT_NE(Form->InsertControl(u"TfwRectangleBlock"), nullptr);
  Form->StopEditingDiagram(nullptr);
  DBObject()->SetSecurityLevel(50);
  const std::string Stored = Scalar(FormatValues(u"SELECT ObjectProperties FROM Resources WHERE ID = %d", ID));
  EXPECT_NE(Stored.find("TfwRectangleBlock"), std::string::npos) << Stored;
  Form->Free();

  Run(FormatValues(u"UPDATE Resources SET ObjectProperties = 'not a diagram' WHERE ID = %d", ID));
  FreeResourcesQ();
  ScriptedDialogs().Expect(dkMessage, FormatValues(SfwWorksurfaceLoadFailed, std::u16string(u"Empty Board")) + u"\r" +
                                          FormatValues(SfwWorksurfaceFaultyText, ID));
  Form = OpenSurface<TfwBOWorkSurfaceForm>(ID);
  EXPECT_EQ(Form->ObjectProperties(), u"");
  Form->Free();
}

TEST_F(WorkSurfacesTest, CalendarItemsGetTheDayAndChangeDateMovesRecordsInOneGo) {
  Run(u"INSERT INTO Events (StaffID, DateStart, DateEnd, Memo) VALUES "
      u"(1, TIMESTAMP '2024-03-15 09:30:00', TIMESTAMP '2024-03-15 11:00:00', 'Shearing')");
  Run(u"INSERT INTO Visits (FarmersID, DateDone) VALUES (2, DATE '2024-03-15')");
  const int32_t EventID = std::stoi(Scalar(u"SELECT MAX(ID) FROM Events"));
  const int32_t VisitID = std::stoi(Scalar(u"SELECT MAX(ID) FROM Visits"));
  const int32_t ID = AddSurface(
      u"Calendar WorkSurface", u"Day Board",
      {{u"Events", u"SELECT 'Events' AS TableName, ID, Memo AS Title FROM Events WHERE CAST(DateStart AS DATE) = CAST('%s' AS DATE)"},
       {u"Visits", u"SELECT 'Visits' AS TableName, ID, 'Visit' AS Title FROM Visits WHERE DateDone = CAST('%s' AS DATE)"}});
  auto* Form = OpenSurface<TfwBOCalendarWorkSurfaceForm>(ID);
  Form->SetSelectedDate(WsDay(2024, 3, 15));
  ASSERT_EQ(Form->RecordBlocks().size(), 2u);
  EXPECT_FALSE(Screenshot(Form, "kvrworksurfaces_calendar").empty());
  Form->SetSelectedDate(WsDay(2024, 3, 16));
  EXPECT_TRUE(Form->RecordBlocks().empty());
  Form->SetSelectedDate(WsDay(2024, 3, 15));

  const std::string HistoryBefore = Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Edt'");
  Form->Diagram->SelectAll();
  ExpectModal<TfwDatePickerForm>([](TfwDatePickerForm& Picker) {
    Picker.SetDate(WsDay(2024, 3, 18));
    Picker.SetModalResult(mrOk);
  });
  Form->ChangeDateClick(Form->RecordBlocks()[0]);
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateStart AS VARCHAR(30)) FROM Events WHERE ID = %d", EventID)),
            "2024-03-18 09:30");
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateEnd AS VARCHAR(30)) FROM Events WHERE ID = %d", EventID)),
            "2024-03-18 11:00");
  EXPECT_EQ(Scalar(FormatValues(u"SELECT CAST(DateDone AS VARCHAR(30)) FROM Visits WHERE ID = %d", VisitID)),
            "2024-03-18");
  EXPECT_EQ(std::stoi(Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Edt'")),
            std::stoi(HistoryBefore) + 2);
  // The window shows the day again: the records left it.
  EXPECT_TRUE(Form->RecordBlocks().empty());
  Form->Free();
}

}  // namespace
}  // namespace kvr::test
