// The framework, communications and help trees over the Farmers sample: which messages of which user
// are listed and where, the commands of the messages' menu and what they leave behind when their
// statement fails, the help tree's two programs, and the framework tree's saved width.
#include "framework/controls/fwframeworktrees.h"

#include "framework/controls/fwcommunicationscommands.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwsysini.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Staff rows: the test user and somebody else.
constexpr int32_t OtherStaff = 2;

class FrameworkTreesTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Form->SetBounds(0, 0, 1200, 600);
    Run(u"INSERT INTO Staff (FullName) VALUES ('Test User'), ('Other Person')");
    Run(u"CREATE TABLE WorkItems (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), PRIMARY KEY (ID))");
    Run(u"INSERT INTO WorkItems (Name) VALUES ('Placeholder'), ('Fix the barn roof')");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
        u"('Communications', 'N', 10, 30), ('HelpItems', 'N', 10, 46)");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript) VALUES "
        u"('WorkItems', 'N', 10, 95, 'SELECT Name AS FullName FROM WorkItems WHERE ID = %d')");
    // Only the objects the trees open: building all of them costs most of a second.
    for (const char16_t* Table : {u"Communications", u"HelpItems", u"WorkItems"}) BusObjList().CreateBO(Table);
    // The resources the edit windows read are this test's.
    FreeResourcesQ();
  }
  void TearDown() override {
    DBHooks().ExecData = nullptr;
    FreeResourcesQ();
    FarmersControlsTest::TearDown();
  }

  // Two communications statuses; the messages of both users. Answers the IDs of the messages the test
  // user should see: an incoming one, an outgoing one and a year-old one of status 37.
  struct TMessages {
    int32_t Unread = 0, Sent = 0;
    int32_t Incoming = 0, Outgoing = 0, OldKept = 0;
  };
  TMessages AddMessages() {
    Run(u"INSERT INTO Status (Name, LinkTable) VALUES ('Unread', 'Communications'), ('Sent', 'Communications'), "
        u"('Email Viewed', 'Communications'), ('Open', 'Farmers')");
    TMessages M;
    M.Unread = std::stoi(Value(u"SELECT ID FROM Status WHERE Name = 'Unread'"));
    M.Sent = std::stoi(Value(u"SELECT ID FROM Status WHERE Name = 'Sent'"));
    const std::u16string U = IntToStr(M.Unread), S = IntToStr(M.Sent);
    Run(u"INSERT INTO Communications (StaffID, StatusID, Title, WhoFrom, WhoToList, Outgoing, DateCreated) VALUES "
        u"(2, " + U + u", 'Not mine', 'o@p.q', NULL, FALSE, CURRENT_TIMESTAMP), "
        u"(2, 37, 'Not mine either', 'o@p.q', NULL, FALSE, CURRENT_TIMESTAMP - INTERVAL '1' YEAR), "
        u"(1, " + U + u", 'Seed order', 'ann@farm.org', NULL, FALSE, CURRENT_TIMESTAMP), "
        u"(1, " + S + u", 'Invoice', NULL, 'bob@mill.com', TRUE, CURRENT_TIMESTAMP), "
        u"(1, 37, 'Contract', 'law@firm.com', NULL, FALSE, CURRENT_TIMESTAMP - INTERVAL '1' YEAR), "
        u"(1, " + U + u", 'Too old', 'x@y.z', NULL, FALSE, CURRENT_TIMESTAMP - INTERVAL '4' MONTH)");
    M.Incoming = std::stoi(Value(u"SELECT ID FROM Communications WHERE Title = 'Seed order'"));
    M.Outgoing = std::stoi(Value(u"SELECT ID FROM Communications WHERE Title = 'Invoice'"));
    M.OldKept = std::stoi(Value(u"SELECT ID FROM Communications WHERE Title = 'Contract'"));
    return M;
  }

  // The shown nodes in tree order, indented two blanks a level; a message's leading date becomes "D".
  static std::vector<std::string> Shown(const TfwVirtualTree& Tree) {
    static const std::regex Date("^\\d{4}-\\d{2}-\\d{2}: ");
    std::vector<std::string> Lines;
    for (TTreeNode* N = Tree.GetFirstNode(); N != nullptr; N = N->GetNext()) {
      if (!N->Shown()) continue;
      Lines.push_back(std::string(2 * N->Level(), ' ') + std::regex_replace(U8(N->Text()), Date, "D: "));
    }
    return Lines;
  }
  static std::vector<std::string> Expected(std::initializer_list<std::string> Lines) { return Lines; }

  // Selects the nodes of those record IDs (the first focused).
  static void SelectRecords(TfwVirtualTree& Tree, std::initializer_list<int32_t> IDs) {
    bool First = true;
    for (int32_t ID : IDs) {
      TTreeNode* Node = Tree.FindNode(IntToStr(ID));
      ASSERT_NE(Node, nullptr) << ID;
      Tree.ClickNode(Node, First ? TShiftState{} : TShiftState{ssCtrl});
      First = false;
    }
  }

  // The enabled state of every item when the menu pops up, by caption.
  static std::map<std::string, bool> MenuState(TPopupMenu& Menu) {
    std::map<std::string, bool> State;
    auto Saved = TPopupMenu::PopupHook;
    TPopupMenu::PopupHook = [&](TPopupMenu& M) {
      for (int32_t I = 0; I < M.Items().Count(); ++I)
        State[U8(M.Items().Items(I)->Caption())] = M.Items().Items(I)->Enabled();
    };
    Menu.Popup(0, 0);
    TPopupMenu::PopupHook = Saved;
    return State;
  }

  // Records the statements ExecSQL runs; a statement holding FailWith answers Error instead of running.
  void RecordStatements(std::string FailWith = {}, std::u16string Error = {}) {
    DBHooks().ExecData = [this, FailWith, Error](const std::u16string& SQL) -> std::u16string {
      Statements.push_back(U8(SQL));
      if (!FailWith.empty() && U8(SQL).find(FailWith) != std::string::npos) return Error;
      return DBObject()->ExecData(SQL);
    };
  }
  // A double click through the window system on the focused node's row.
  void DoubleClick(TfwVirtualTree& Tree) {
    const TRect Row = Tree.NodeRect(Tree.Selected());
    ASSERT_GT(Row.Height(), 0);
    DoubleClickAt(&Tree, TPoint{Row.Left + 6, Row.Top + Row.Height() / 2});
  }
  std::vector<std::string> Statements;
};

TEST_F(FrameworkTreesTest, CommunicationsListTheUsersMessagesByDirectionAndStatus) {
  const TMessages M = AddMessages();
  auto* Tree = TfwCommunicationsTree::Create(Form);
  Form->Show();
  Tree->Refresh();
  // Newest three months or status 37 of the test user only; status 37 has no Status row: at the root.
  EXPECT_EQ(Shown(*Tree), Expected({"Incoming", "  Email Viewed", "  Sent", "  Unread", "    D: Seed order ann@farm.org",
                                    "OutGoing", "  Email Viewed", "  Sent", "    D: Invoice bob@mill.com", "  Unread",
                                    "D: Contract law@firm.com"}));
  EXPECT_EQ(U8(Tree->lblTreeRecordCount->Caption()), "  11");
  // Logged on as the other user: that user's messages only.
  DBObject()->SetAuthorID(OtherStaff);
  Tree->Refresh();
  EXPECT_EQ(Shown(*Tree), Expected({"Incoming", "  Email Viewed", "  Sent", "  Unread", "    D: Not mine o@p.q", "OutGoing",
                                    "  Email Viewed", "  Sent", "  Unread", "D: Not mine either o@p.q"}));
  DBObject()->SetAuthorID(farmers::TestUser);
  Tree->Refresh();
  EXPECT_EQ(U8(Tree->IniName), "MainTreeCommunicationsTreeview");
  EXPECT_EQ(U8(Tree->TargetTableName), "Communications");
  EXPECT_NE(Tree->RecentList, nullptr);

  // A text matching no message hides the messages but never a direction or a status.
  Tree->FilterTree(u"zzz");
  EXPECT_EQ(Shown(*Tree), Expected({"Incoming", "  Email Viewed", "  Sent", "  Unread", "OutGoing", "  Email Viewed",
                                    "  Sent", "  Unread", "D: Contract law@firm.com"}));
  Tree->FilterTree(u"ann@");
  EXPECT_EQ(Shown(*Tree), Expected({"Incoming", "  Email Viewed", "  Sent", "  Unread", "    D: Seed order ann@farm.org",
                                    "OutGoing", "  Email Viewed", "  Sent", "  Unread", "D: Contract law@firm.com"}));
  Tree->CancelFilter();

  // The menu: delete on a message only, mark-read on an unread one; nothing without a focused node.
  // A message already read carries image 4: it may be deleted but not marked again.
  Tree->AddNode(u"2-", u"read", u"Read one", 90, 4, false, u"Communications", u"");
  struct TCase {
    std::u16string Position;
    bool Delete, MarkRead;
  } Cases[] = {
      {u"", false, false},
      {u"read", true, false},
      {u"2-", false, false},
      {u"2-" + IntToStr(M.Unread), false, false},
      {IntToStr(M.Incoming), true, true},
      {IntToStr(M.Outgoing), true, true},
  };
  for (const TCase& C : Cases) {
    if (C.Position.empty())
      Tree->SetSelected(nullptr);
    else
      Tree->FindAndSelectNode(C.Position);
    auto State = MenuState(*PopupMenuOf(Tree));
    EXPECT_EQ(State["Delete selected node(s)"], C.Delete) << U8(C.Position);
    EXPECT_EQ(State["Mark selected node(s) as \"Read\""], C.MarkRead) << U8(C.Position);
    EXPECT_TRUE(State["Refresh"]);
  }
}


TEST_F(FrameworkTreesTest, DeleteAndMarkReadRemoveTheNodesOnlyAfterTheStatementRan) {
  const TMessages M = AddMessages();
  auto* Tree = TfwCommunicationsTree::Create(Form);
  Form->Show();
  Tree->Refresh();
  auto* Menu = static_cast<TfwPopupMenu*>(PopupMenuOf(Tree));
  const std::u16string Both = IntToStr(M.Outgoing) + u", " + IntToStr(M.Incoming);
  const auto Count = [](int32_t A, int32_t B) {
    return Value(FormatValues(u"SELECT COUNT(*) FROM Communications WHERE ID IN (%d, %d)", A, B));
  };

  // A failing statement: its error is shown, the rows and the nodes stay.
  struct TCase {
    const char16_t* Caption;
    bool Asks;
    std::string Statement;
  } Cases[] = {
      {u"Delete selected node(s)", true, "DELETE FROM Communications WHERE ID IN (" + U8(Both) + ")"},
      {u"Mark selected node(s) as \"Read\"", false,
       "UPDATE Communications SET StatusID = StatusID('Email Viewed'), Complete = true WHERE ID IN (" + U8(Both) +
           ")"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Caption));
    Statements.clear();
    RecordStatements("Communications", u"\"ExecData\" SQL execution raised an error: locked");
    SelectRecords(*Tree, {M.Incoming, M.Outgoing});
    if (C.Asks) ScriptedDialogs().Expect(dkMessage, u"Delete Selected?").Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"\"ExecData\" SQL execution raised an error: locked");
    Menu->ItemByCaption(C.Caption)->Click();
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Statements, std::vector<std::string>{C.Statement});
    EXPECT_NE(Tree->FindNode(IntToStr(M.Incoming)), nullptr);
    EXPECT_NE(Tree->FindNode(IntToStr(M.Outgoing)), nullptr);
    EXPECT_EQ(Count(M.Incoming, M.Outgoing), "2");
  }

  // Declining the question runs nothing.
  Statements.clear();
  RecordStatements();
  SelectRecords(*Tree, {M.Incoming});
  ScriptedDialogs().Expect(dkMessage, u"Delete Selected?").Result = mrNo;
  Menu->ItemByCaption(u"Delete selected node(s)")->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Statements.empty());

  // Marked read: the status is the viewed one and the message is complete; its node goes.
  SelectRecords(*Tree, {M.Incoming});
  Menu->ItemByCaption(u"Mark selected node(s) as \"Read\"")->Click();
  EXPECT_EQ(Tree->FindNode(IntToStr(M.Incoming)), nullptr);
  EXPECT_EQ(Value(u"SELECT CAST(Complete AS VARCHAR(5)) || ' ' || S.Name FROM Communications C JOIN Status S ON "
                  u"S.ID = C.StatusID WHERE C.ID = " + IntToStr(M.Incoming)),
            "TRUE Email Viewed");

  // Deleted, the open message closed first: the rows and the nodes go, the others stay.
  TfwBusinessObject* BO = BusObjByName(u"Communications");
  ASSERT_NE(BO, nullptr);
  BO->SetID(M.Outgoing);
  ASSERT_EQ(BO->ID(), M.Outgoing);
  SelectRecords(*Tree, {M.OldKept, M.Outgoing});
  ScriptedDialogs().Expect(dkMessage, u"Delete Selected?").Result = mrYes;
  Menu->ItemByCaption(u"Delete selected node(s)")->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(BO->ID(), -1);
  EXPECT_EQ(Count(M.OldKept, M.Outgoing), "0");
  EXPECT_EQ(Count(M.Incoming, M.Incoming), "1");
  EXPECT_EQ(Shown(*Tree), Expected({"Incoming", "  Email Viewed", "  Sent", "  Unread", "OutGoing", "  Email Viewed",
                                    "  Sent", "  Unread"}));

  // The open message stays open when only a longer ID holding its digits goes (3 against 13).
  for (int I = 0; I < 6; ++I) Run(u"INSERT INTO Communications (StaffID, Title, DateCreated) VALUES (2, 'x', CURRENT_DATE)");
  Run(u"INSERT INTO Communications (StaffID, StatusID, Title, DateCreated) VALUES (1, 37, 'Late', CURRENT_DATE)");
  const int32_t Late = std::stoi(Value(u"SELECT ID FROM Communications WHERE Title = 'Late'"));
  ASSERT_EQ(IntToStr(Late), u"1" + IntToStr(M.Incoming));
  Tree->Refresh();
  BO->SetID(M.Incoming);
  SelectRecords(*Tree, {Late});
  ScriptedDialogs().Expect(dkMessage, u"Delete Selected?").Result = mrYes;
  Menu->ItemByCaption(u"Delete selected node(s)")->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Count(Late, Late), "0");
  EXPECT_EQ(BO->ID(), M.Incoming);
}

// Stands in for the communications query: records the mail commands.
class TCommandsQuery : public TfwLiveQuery, public IfwCommunicationsCommands {
 public:
  using TfwLiveQuery::TfwLiveQuery;
  void EndEditing() override { Calls.push_back("end editing"); }
  void Reply() override { Calls.push_back("reply " + std::to_string(RecordID())); }
  void SendAll() override { Calls.push_back("send all"); }
  std::function<int32_t()> RecordID;
  std::vector<std::string> Calls;
};

TEST_F(FrameworkTreesTest, MessagesOpenDockedAndTheMailCommandsReachTheQuery) {
  const TMessages M = AddMessages();
  auto* Tree = TfwCommunicationsTree::Create(Form);
  Form->Show();
  Tree->Refresh();
  TfwBusinessObject* BO = BusObjByName(u"Communications");
  ASSERT_NE(BO, nullptr);

  // A direction or status node opens nothing, whether double-clicked or by Enter.
  for (const char16_t* Position : {u"2-", u"1-"}) {
    Tree->FindAndSelectNode(Position);
    DoubleClick(*Tree);
    Key(VK_RETURN, {}, Tree);
    EXPECT_EQ(BO->ID(), -1) << U8(Position);
  }
  Tree->FindAndSelectNode(IntToStr(M.OldKept));
  DoubleClick(*Tree);
  EXPECT_EQ(BO->ID(), M.OldKept);
  Tree->FindAndSelectNode(IntToStr(M.Incoming));
  Key(VK_RETURN, {}, Tree);
  EXPECT_EQ(BO->ID(), M.Incoming);
  TCustomForm* Window = BO->HolderForm();
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(Window->Parent(), Tree->ResourcePanel);
  EXPECT_EQ(Window->Align(), alClient);
  // The splitter between the tree and the window.
  EXPECT_EQ(Tree->Splitter->Left(), Tree->Left() + Tree->Width());
  EXPECT_LE(Tree->Splitter->Left() + Tree->Splitter->Width(), Window->Left());
  EXPECT_FALSE(Screenshot(Form, "fw_communications_tree").empty());

  auto* Menu = static_cast<TfwPopupMenu*>(PopupMenuOf(Tree));
  // Without the communications query the mail commands do nothing.
  Menu->ItemByCaption(u"Reply to Selected")->Click();
  EXPECT_EQ(BO->ID(), M.Incoming);

  auto* Query = Make<TCommandsQuery>(Form, u"Communications");
  Query->RecordID = [BO] { return BO->ID(); };
  Query->SetSessionName(DBObject()->DB()->SessionName());
  Query->SetDatabaseName(DBObject()->DB()->DatabaseName());
  Query->SetSQLText(u"SELECT * FROM Communications");
  BO->SetDataset(Query);
  Tree->FindAndSelectNode(IntToStr(M.Outgoing));
  Menu->ItemByCaption(u"Reply to Selected")->Click();
  Menu->ItemByCaption(u"Send Emails Now")->Click();
  EXPECT_EQ(Query->Calls, (std::vector<std::string>{"end editing", "reply " + std::to_string(M.Outgoing), "send all"}));
}

TEST_F(FrameworkTreesTest, LinkingToTheOpenWorkItemAsksThenUpdatesTheSelectedMessages) {
  const TMessages M = AddMessages();
  auto* Tree = TfwCommunicationsTree::Create(Form);
  Form->Show();
  Tree->Refresh();
  auto* Menu = static_cast<TfwPopupMenu*>(PopupMenuOf(Tree));
  TMenuItem* Link = Menu->ItemByCaption(u"Link Selected to the current WorkItem");
  ASSERT_NE(Link, nullptr);
  TfwBusinessObject* WorkItems = BusObjByName(u"WorkItems");
  ASSERT_NE(WorkItems, nullptr);
  const auto Linked = [] {
    return Rows(u"SELECT ID, COALESCE(LinkTable, '-'), COALESCE(LinkID, 0) FROM Communications WHERE LinkID IS NOT NULL "
                u"ORDER BY ID");
  };
  SelectRecords(*Tree, {M.Incoming, M.Outgoing});

  ScriptedDialogs().Expect(dkMessage, u"No Work-Item is currently open, cannot continue");
  Link->Click();
  ScriptedDialogs().VerifyAllUsed();

  WorkItems->SetID(2);
  ASSERT_EQ(WorkItems->ID(), 2);
  const std::u16string Question = u"Update \"LinkRecord\" for selected Communications to Work-Item ID2: \r\"Fix the barn roof\"?";
  // Declined, and then a failing statement: nothing linked and no word of success.
  RecordStatements("LinkID", u"\"ExecData\" SQL execution raised an error: locked");
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  Link->Click();
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"\"ExecData\" SQL execution raised an error: locked");
  Link->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Statements, std::vector<std::string>{"UPDATE Communications SET LinkID = 2, LinkTable = 'WorkItems' WHERE ID IN (" +
                                                 std::to_string(M.Outgoing) + ", " + std::to_string(M.Incoming) + ")"});
  EXPECT_NE(LastTimedMessage(), "LinkRecord data updated");
  EXPECT_TRUE(Linked().empty());

  RecordStatements();
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  Link->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "LinkRecord data updated");
  EXPECT_EQ(Linked(), (std::vector<std::string>{std::to_string(M.Incoming) + "|WorkItems|2",
                                                std::to_string(M.Outgoing) + "|WorkItems|2"}));
}

TEST_F(FrameworkTreesTest, HelpItemsOpenByDoubleClickOnlyForTheBillingProgramsEditors) {
  Run(u"INSERT INTO HelpItems (ParentID, Name, Content, TagsList, CodeClassName) VALUES "
      u"(NULL, 'Guide', 'Welcome', NULL, NULL), (NULL, 'Full Help Index', NULL, NULL, NULL), "
      u"(NULL, 'Secrets', 'x', 'Internal, Hidden', NULL)");
  const std::u16string Guide = Utf8ToUtf16(Value(u"SELECT ID FROM HelpItems WHERE Name = 'Guide'"));
  Run(u"INSERT INTO HelpItems (ParentID, Name, Content, TagsList, CodeClassName) VALUES (" + Guide +
      u", 'Installing', NULL, 'setup', 'TfwSetupForm'), (" + Guide + u", 'Our web pages', NULL, 'website', NULL)");
  const int32_t Installing = std::stoi(Value(u"SELECT ID FROM HelpItems WHERE Name = 'Installing'"));

  struct TCase {
    const char16_t* Title;
    int32_t Level;
    bool DoubleClickOpens;
    std::vector<std::string> Shown, Filtered;
  } Cases[] = {
      {u"ZTSys", 100, false, {"Guide", "  Installing"}, {"Guide", "  Installing"}},
      // Unfiltered; the roots never hidden by the filter.
      {u"QuorraBilling", 50, false, {"Full Help Index", "Guide", "  Installing", "  Our web pages", "Secrets"},
       {"Full Help Index", "Guide", "  Installing", "Secrets"}},
      {u"QuorraBilling", 100, true, {"Full Help Index", "Guide", "  Installing", "  Our web pages", "Secrets"},
       {"Full Help Index", "Guide", "  Installing", "Secrets"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Title) + " " + std::to_string(C.Level));
    Application().SetTitle(C.Title);
    DBObject()->SetSecurityLevel(C.Level);
    auto* Holder = Make<TPanel>(Form);
    Holder->SetParent(Form);
    Holder->SetAlign(alClient);
    auto* Tree = TfwHelpTree::Create(Holder);
    Form->Show();
    Tree->Refresh();
    EXPECT_EQ(Shown(*Tree), C.Shown);
    EXPECT_EQ(U8(Tree->IniName), "HelpSystemTreeview");
    EXPECT_EQ(Tree->PopupMenu->ItemByCaption(u"Show Hide Toolbar")->Visible(), false);
    EXPECT_EQ(Tree->PopupMenu->ItemByCaption(u"Show selected HelpItems data-record") != nullptr, C.DoubleClickOpens);
    // Searching finds the code class and the tags.
    Tree->FilterTree(u"tfwsetup");
    EXPECT_EQ(Shown(*Tree), C.Filtered);
    Tree->CancelFilter();

    TfwBusinessObject* BO = BusObjByName(u"HelpItems");
    ASSERT_NE(BO, nullptr);
    BO->Close();
    Tree->FindAndSelectNode(u"x" + IntToStr(Installing));
    DoubleClick(*Tree);
    EXPECT_EQ(BO->ID(), C.DoubleClickOpens ? Installing : -1);
    BO->Close();
    Key(VK_RETURN, {}, Tree);
    EXPECT_EQ(BO->ID(), Installing);
    BO->Close();
    BO->SetParent(nullptr);
    Holder->Free();
  }
}

TEST_F(FrameworkTreesTest, TheFrameworkTreeSitsInItsPanelAndKeepsTheUsersWidth) {
  auto* Tree = TfwFrameworkTreeview::Create(Form, u"Farm Records");
  Form->Show();
  ASSERT_NE(Tree->ResourcePanel, nullptr);
  EXPECT_EQ(U8(Tree->ResourcePanel->Name()), "FarmRecordsTreeHolderPanel");
  EXPECT_EQ(Tree->ResourcePanel->Parent(), Form);
  EXPECT_EQ(Tree->Parent(), Tree->ResourcePanel);
  EXPECT_EQ(U8(Tree->IniName), "MainTreeFarmRecords");
  EXPECT_EQ(Tree->Width(), 880);
  // The splitter comes after the tree in the panel's left-aligned row.
  EXPECT_EQ(Tree->Splitter->Left(), 880);
  EXPECT_TRUE(Tree->MultiSelect());
  EXPECT_NE(Tree->edtFilterTree, nullptr);

  // Nothing stored: the width less 280.
  Tree->LoadSettings();
  EXPECT_EQ(Tree->Width(), 600);
  EXPECT_EQ(Tree->Splitter->Left(), 600);
  Tree->SetWidth(432);
  Tree->SaveSettings();
  EXPECT_EQ(SysIni()->ReadInteger(u"MainTreeFarmRecords", u"TreeWidth", 0, true), 432);
  // For this user only.
  EXPECT_EQ(SysIni()->ReadInteger(u"MainTreeFarmRecords", u"TreeWidth", 0, false), 0);
  Tree->ResourcePanel->Free();

  auto* Again = TfwFrameworkTreeview::Create(Form, u"Farm Records");
  Again->LoadSettings();
  EXPECT_EQ(Again->Width(), 432);
  EXPECT_EQ(Again->Splitter->Left(), 432);
}

}  // namespace
}  // namespace kvr::test
