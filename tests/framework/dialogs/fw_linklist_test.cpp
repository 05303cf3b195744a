// The link-table list over a real engine table, driven by keys: in-place inserts and edits saved as
// parameterised INSERTs and UPDATEs, deletes that ask once per stored row, fetches that belong to one
// link only, and the keys that move the current item.
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwlinklist.h"
#include "framework/dialogs/fwservices.h"
#include "tests/components/kvrquery_fixtures.h"
#include "tests/framework/dialogs/fwenginequery.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Runs the link-table list against rows in a real engine database and checks both the items it
// shows and the SQL it sends. The fixture installs services whose NewQuery hands out runners over
// one shared query and one shared Log, so a test can clear Log, act, and count statements by their
// verb. Keys and clicks reach the list and its insert and edit boxes as input. Set-up statements
// go straight to the engine and stay out of Log. The services must be installed before the list
// fetches or saves.
class TLinkServices : public TfwFrameworkServices {
 public:
  explicit TLinkServices(std::function<std::unique_ptr<TfwQueryRunner>()> Make) : FMake(std::move(Make)) {}
  TfwSystemSettings& SystemSettings() override { return FSettings; }
  std::unique_ptr<TfwQueryRunner> NewQuery() override { return FMake(); }

 private:
  TfwSystemSettings FSettings;
  std::function<std::unique_ptr<TfwQueryRunner>()> FMake;
};

class LinkListTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    Session = test::StartSessionWithDatabase(Root.get(), Folder.Path());
    Exec(u"CREATE TABLE Types (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1), Name VARCHAR(40),"
         u" LinkTable VARCHAR(40), LinkField VARCHAR(40))");
    // The identity column numbers these rows 1, 2 and 3, so a stored row has an ID above 0. Only
    // 'Open' carries a link field.
    Exec(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Old', 'Orders', NULL),"
         u" ('Customer kind', 'Customers', NULL), ('Open', 'Invoices', 'Status')");
    Query = Make<TKVRQuery>(Root.get());
    Query->SetSessionName(u"S");
    Query->SetDatabaseName(u"D");
    // The lambda reads Query and Log through this at each call, so runners made for separate
    // fetches and saves write to the same Log. Query must be set before the first call.
    Services = std::make_unique<TLinkServices>([this] { return std::make_unique<TParamQueryRunner>(*Query, Log); });
    Previous = SetFrameworkServices(Services.get());
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 800, 600);
    Main->Show();
    Holder = Application().CreateForm<TForm>();
    Holder->SetBounds(100, 100, 300, 400);
    List = Make<TfwLinkTableLinkFieldList>(Holder);
    List->SetBounds(10, 10, 260, 300);
    List->TableName = u"Types";
    // The row is stored under 'Orders', so a fetch that finds 'Old' also shows that the link table
    // is matched without regard to case.
    List->LinkTable = u"orders";
    Holder->Show();
  }
  // The earlier services go back first, because the base class still has the GUI to take down and
  // Services itself lives until the fixture is destroyed. Root, which owns the query, goes before
  // the components are shut down.
  void TearDown() override {
    SetFrameworkServices(Previous);
    Main = Holder = nullptr;
    TGuiTest::TearDown();
    Root.reset();
    KVRComponentsShutdown();
  }
  // Runs SQL on the engine's own manager instead of a query runner, so nothing reaches Log. The
  // cast to a reference throws if the handle is not a local database manager.
  void Exec(std::u16string_view SQL) {
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Setup->Open();
    dynamic_cast<TKVRLocalDatabaseManager&>(*Setup->Handle()).ExecuteStatement(SQL);
    Session->CloseDatabase(Setup);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < List->Count(); ++I) Result.push_back(List->ItemText(I));
    return Result;
  }
  // Used where rows have been read back after a save, so the test does not depend on the order the
  // SELECT returns. The argument is a copy, so the caller's vector keeps its order.
  static std::vector<std::u16string> Sorted(std::vector<std::u16string> Texts) {
    std::sort(Texts.begin(), Texts.end());
    return Texts;
  }
  // Matches the start of each logged statement with exact case, so the verb must be given in
  // capitals. The count runs from the last Log.clear().
  int32_t Statements(std::u16string_view Verb) const {
    return static_cast<int32_t>(std::count_if(Log.begin(), Log.end(), [&](const std::u16string& S) { return S.starts_with(Verb); }));
  }
  TPoint RowPoint(int32_t Row) const {
    const TRect R = List->ItemRect(Row);
    return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2};
  }
  // Types Text into the open box and commits it with Key.
  void Enter(TEdit* Box, const std::u16string& Text, uint16_t Commit = VK_RETURN) {
    Type(Box, Text);
    Key(Commit, {}, Box);
  }

  TScratchFolder Folder;
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
  TKVRSession* Session = nullptr;
  TKVRQuery* Query = nullptr;
  std::vector<std::u16string> Log;
  std::unique_ptr<TLinkServices> Services;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Main = nullptr;
  TForm* Holder = nullptr;
  TfwLinkTableLinkFieldList* List = nullptr;
};

TEST_F(LinkListTest, InsertsAndAnEditAreSavedAsTwoInsertsAndOneUpdate) {
  List->Fetch();
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Old"});
  List->SetFocus();
  Key(VK_INSERT, {}, List);
  ASSERT_TRUE(List->Inserting);
  EXPECT_TRUE(List->edtInsert->Visible());
  Enter(List->edtInsert, u"Alpha");
  EXPECT_FALSE(List->Inserting);
  Key(VK_INSERT, {}, List);
  // The apostrophe and double quotes would end a literal early if the text were pasted into the
  // SQL. This insert is committed by Tab, the one before by Return.
  Enter(List->edtInsert, u"O'Brien \"x\"", VK_TAB);
  // Each insert lands at the top: Alpha goes above Old, then O'Brien above Alpha. That leaves Old
  // in row 2, the row clicked next.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"O'Brien \"x\"", u"Alpha", u"Old"}));
  ClickAt(List, RowPoint(2));
  Key(VK_F2, {}, List);
  ASSERT_TRUE(List->Editing);
  EXPECT_EQ(List->edtEdit->Text(), u"Old");
  // The edit box lies over the row being edited, so its top is the list's own top plus two row
  // heights.
  EXPECT_EQ(List->edtEdit->Top(), List->Top() + 2 * List->ItemRect(0).Height());
  Key(VK_END, {}, List->edtEdit);
  // Three backspaces from the end remove exactly the three letters of "Old".
  for (int I = 0; I < 3; ++I) Key(VK_BACK, {}, List->edtEdit);
  Type(List->edtEdit, u"Gamma");
  Screenshot(Holder, "linklist_editing");
  // Escape keeps what was typed.
  Key(VK_ESCAPE, {}, List->edtEdit);
  EXPECT_FALSE(List->Editing);
  EXPECT_TRUE(Holder->Visible());
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"O'Brien \"x\"", u"Alpha", u"Gamma"}));
  EXPECT_TRUE(List->Modified());

  Log.clear();
  List->Save();
  EXPECT_EQ(Statements(u"INSERT"), 2);
  EXPECT_EQ(Statements(u"UPDATE"), 1);
  // The single SELECT belongs to Save, as Log was emptied just before. Reading the rows back is
  // how the new items get their stored IDs, checked below to be above 0.
  EXPECT_EQ(Statements(u"SELECT"), 1);
  // Values travel as parameters, never in the text.
  for (const std::u16string& S : Log) EXPECT_EQ(S.find(u"Brien"), std::u16string::npos) << U8(S);
  EXPECT_FALSE(List->Modified());
  EXPECT_EQ(Sorted(Names()), (std::vector<std::u16string>{u"Alpha", u"Gamma", u"O'Brien \"x\""}));
  for (int32_t I = 0; I < List->Count(); ++I) EXPECT_GT(List->Record(I).ID, 0) << I;
  // Another list reads back what was stored, for this link only.
  auto* Other = Make<TfwLinkTableLinkFieldList>(Holder);
  Other->TableName = u"Types";
  Other->LinkTable = u"Customers";
  Other->Fetch();
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(Other->Count(), 1);
  EXPECT_EQ(Other->ItemText(0), u"Customer kind");
}

TEST_F(LinkListTest, F2OnAnEmptyListInsertsAndAFetchOfNoRowsEmptiesTheList) {
  List->LinkTable = u"Nothing";
  List->Fetch();
  ASSERT_EQ(List->Count(), 0);
  List->SetFocus();
  Key(VK_F2, {}, List);
  EXPECT_TRUE(List->Inserting);
  EXPECT_EQ(List->Count(), 1);
  // An item that was never stored carries ID -1 until a save.
  EXPECT_EQ(List->Record(0).ID, -1);
  Enter(List->edtInsert, u"First");

  // Another link with no rows: the items of this one go, so a save cannot rename its rows.
  List->LinkTable = u"orders";
  List->Fetch();
  // "First" was committed in the box but never saved, so this fetch drops it and shows only the
  // rows of the new link.
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Old"});
  List->LinkTable = u"Nothing";
  List->Fetch();
  EXPECT_EQ(List->Count(), 0);

  // With a link field only its rows belong, and inserts carry it; without one the link table alone
  // filters.
  List->LinkTable = u"Invoices";
  List->LinkFieldValue = u"status";
  List->Fetch();
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Open"});
  List->Insert();
  Enter(List->edtInsert, u"Closed");
  List->Save();
  // "Closed" was inserted under the link field Status, so it comes back together with "Open".
  EXPECT_EQ(Sorted(Names()), (std::vector<std::u16string>{u"Closed", u"Open"}));
  List->LinkFieldValue = u"Priority";
  List->Fetch();
  EXPECT_EQ(List->Count(), 0);
  List->LinkFieldValue = u"";
  List->Insert();
  Enter(List->edtInsert, u"Unfiled");
  List->Save();
  // Without a link field, the read after the save takes in every Invoices row, whatever its field.
  EXPECT_EQ(Sorted(Names()), (std::vector<std::u16string>{u"Closed", u"Open", u"Unfiled"}));
  List->LinkFieldValue = u"Status";
  List->Fetch();
  // "Unfiled" was stored with no link field, so asking for Status leaves it out again.
  EXPECT_EQ(Sorted(Names()), (std::vector<std::u16string>{u"Closed", u"Open"}));
}

TEST_F(LinkListTest, DeletingAsksOnceForTheStoredItemOnly) {
  List->Fetch();
  List->Insert();
  Enter(List->edtInsert, u"Unsaved");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Unsaved", u"Old"}));
  ClickAt(List, RowPoint(0));
  ClickAt(List, RowPoint(1), {ssCtrl});
  EXPECT_EQ(List->SelCount(), 2);
  EXPECT_EQ(List->SelectedItems(), u"Unsaved, Old");
  // The first question covers the whole selection, the second is put for each stored row. Of the
  // two selected items only "Old" is stored, so two answers are enough and one DELETE is sent.
  ScriptedDialogs().Expect(dkMessage, u"Delete Selected?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Delete item from Database?").Result = mrYes;
  Log.clear();
  Key(VK_DELETE, {}, List);
  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(Statements(u"DELETE"), 1);
  List->Fetch();
  EXPECT_EQ(List->Count(), 0);
  // Declining keeps the stored item.
  List->LinkTable = u"Customers";
  List->Fetch();
  ClickAt(List, RowPoint(0));
  ScriptedDialogs().Expect(dkMessage, u"Delete Selected?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Delete item from Database?").Result = mrNo;
  Key(VK_DELETE, {}, List);
  EXPECT_EQ(List->Count(), 1);
}

TEST_F(LinkListTest, BlankTableNameAndTheMovingKeys) {
  List->TableName = u"  ";
  ScriptedDialogs().Expect(dkMessage, u"TableName not set, cannot run");
  List->Fetch();
  for (int32_t I = 0; I < 60; ++I) List->Add(u"Item " + IntToStr(I), I + 1);
  List->SetFocus();
  List->SetItemIndex(10);
  // Whole rows that fit the list's height. Two pages must stay below 60 items, or the second
  // VK_NEXT could not reach 2 * Page.
  const int32_t Page = List->Height() / List->ItemRect(0).Height();
  struct TCase {
    uint16_t Key;
    int32_t Current;
  };
  // The cases form one walk: each key starts from where the one before it stopped, so their order
  // matters.
  const TCase Cases[] = {{VK_END, 59}, {VK_HOME, 0}, {VK_NEXT, Page}, {VK_NEXT, 2 * Page}, {VK_PRIOR, Page}, {VK_PRIOR, 0}};
  for (const TCase& C : Cases) {
    Key(C.Key, {}, List);
    EXPECT_EQ(List->ItemIndex(), C.Current) << C.Key;
  }
  List->SetID(31);
  EXPECT_EQ(List->ItemIndex(), 30);
  EXPECT_EQ(List->ID(), 31);
  List->SetID(999);
  // An ID that no item has leaves the current item alone.
  EXPECT_EQ(List->ID(), 31);
}

}  // namespace
}  // namespace kvr
