// The lookup combo on the offscreen platform over an engine database in a temporary folder: the list
// read through the lookup lists, typing narrowing it, Enter opening and closing it, identities read and
// written, the cache used when no refresh is asked, the View button and its holder panel, and a
// picture of a record-form toolbar over a dropped-down combo.
#include "framework/controls/fwcombobox.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwhistorylist.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "tests/components/kvr_test_text.h"
#include "tests/components/kvrquery_fixtures.h"
#include "tests/framework/dialogs/fwenginequery.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kvr {
namespace {

// Runs the lookup combo over four society rows in a real engine database. The fixture starts the
// engine, fills the table, and installs framework services whose runner reads through the
// fixture's query. A combo given a statement fills its list through the shared lookup store, which
// outlives the single combo. The runner's count therefore tells a database read from a cached one,
// and the services note which record the View button asks for.
constexpr char16_t SocietiesSQL[] = u" SELECT Name, ID FROM Societies ORDER BY Name ";

// Takes the place of the service that opens record windows: it notes table and ID and reports
// success, so a View click can be checked without a window.
class TRecordServices : public TQueryServices {
 public:
  using TQueryServices::TQueryServices;
  bool OpenRecordFloating(std::u16string_view aTableName, int32_t aID) override {
    Opened.emplace_back(aTableName, aID);
    return true;
  }
  std::vector<std::pair<std::u16string, int32_t>> Opened;
};

class ComboBoxTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    KVRComponentsStartup();
    // Points the engine's configuration at this test's scratch folder before any session is made.
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session = Make<TKVRSession>(Root.get());
    Session->SetSessionName(u"S");
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(KVRDefaultAdminPassword);
    AddDatabase(dynamic_cast<TKVRLocalSessionManager&>(*Session->Handle()), u"D", u"D", false, true);
    Exec(u"CREATE TABLE Societies (Name VARCHAR(40), ID INTEGER)");
    // Inserted out of name order. Sorted by name the rows stand at 1 to 4 below the blank one, and
    // their identities happen to run 1 to 4 in the same order.
    Exec(u"INSERT INTO Societies VALUES ('Otter Society', 3), ('Kangaroo Club', 1), ('Pelikan Group', 4),"
         u" ('Kanoe Friends', 2)");
    Query = Make<TKVRQuery>(Root.get());
    Query->SetSessionName(u"S");
    Query->SetDatabaseName(u"D");
    Runner = std::make_unique<TEngineQueryRunner>(*Query);
    Services = std::make_unique<TRecordServices>(Runner.get());
    // The services installed before are kept and put back in TearDown, so later tests do not reach
    // this fixture's object.
    Previous = SetFrameworkServices(Services.get());
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 420, 320);
  }
  // The order matters. The cached lists and the user interface go while the services are still
  // installed. The runner refers to the query, which Root owns, so it is released before Root, and
  // the engine shuts down last.
  void TearDown() override {
    FreeListIDStore();
    TGuiTest::TearDown();
    SetFrameworkServices(Previous);
    Runner.reset();
    Root.reset();
    KVRComponentsShutdown();
  }
  // Opens the database for one statement and closes it again, apart from the query the combos read
  // through.
  void Exec(std::u16string_view SQL) {
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Setup->Open();
    dynamic_cast<TKVRLocalDatabaseManager&>(*Setup->Handle()).ExecuteStatement(SQL);
    Session->CloseDatabase(Setup);
  }
  static std::vector<std::u16string> Texts(TComboBox& Combo) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Combo.Items().Count(); ++I) Result.push_back(Combo.Items().Strings(I));
    return Result;
  }
  // The pending messages are processed so that the form and combo are really shown before a test
  // types or clicks.
  TfwComboBox* ShownCombo(const std::u16string& SQL) {
    auto* Combo = Make<TfwComboBox>(Form, SQL);
    Combo->SetBounds(10, 40, 200, 21);
    Form->Show();
    Application().ProcessMessages();
    return Combo;
  }

  TScratchFolder Folder;
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
  TKVRSession* Session = nullptr;
  TKVRQuery* Query = nullptr;
  std::unique_ptr<TEngineQueryRunner> Runner;
  std::unique_ptr<TRecordServices> Services;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Form = nullptr;
};

TEST_F(ComboBoxTest, ListsRowsAndAnswersTheChosenIdentity) {
  TfwComboBox* Combo = ShownCombo(SocietiesSQL);
  EXPECT_EQ(Texts(*Combo), (std::vector<std::u16string>{u"     ", u"Kangaroo Club", u"Kanoe Friends", u"Otter Society",
                                                         u"Pelikan Group"}));
  // -1 means no identity: it is the answer while nothing is chosen, and also for the blank first
  // row.
  EXPECT_EQ(Combo->ID(), -1);
  ASSERT_NE(Combo->Menu->ItemByCaption(u"Refresh Data"), nullptr);
  Combo->SetItemIndex(0);
  EXPECT_EQ(Combo->ID(), -1);
  struct TCase {
    int32_t Index;
    int32_t ID;
  };
  for (const TCase& C : {TCase{1, 1}, TCase{3, 3}, TCase{4, 4}}) {
    Combo->SetItemIndex(C.Index);
    EXPECT_EQ(Combo->ID(), C.ID) << C.Index;
  }
  Combo->SetID(2);
  EXPECT_EQ(Combo->Text(), u"Kanoe Friends");
  // An identity that is not in the list leaves the current choice as it was.
  Combo->SetID(99);
  EXPECT_EQ(Combo->Text(), u"Kanoe Friends");
}

TEST_F(ComboBoxTest, TypingNarrowsAndEnterTogglesTheList) {
  TfwComboBox* Combo = ShownCombo(SocietiesSQL);
  Combo->SetFocus();
  Application().ProcessMessages();
  Type(Combo, u"kan");
  // The match ignores case, and the blank row is filtered out as well.
  EXPECT_EQ(Texts(*Combo), (std::vector<std::u16string>{u"Kangaroo Club", u"Kanoe Friends"}));
  // Typed text is not a choice, even while rows match it.
  EXPECT_EQ(Combo->ID(), -1);
  EXPECT_FALSE(Combo->DroppedDown());
  Key(VK_RETURN, {}, Combo);
  EXPECT_TRUE(Combo->DroppedDown());
  Key(VK_RETURN, {}, Combo);
  EXPECT_FALSE(Combo->DroppedDown());
  // Choosing a row shows every row again, the chosen one selected.
  Combo->SetItemIndex(1);
  // Index 1 is counted in the narrowed list of two. In the full list of five the same row stands
  // at index 2.
  EXPECT_EQ(Combo->Text(), u"Kanoe Friends");
  EXPECT_EQ(Combo->Items().Count(), 5);
  EXPECT_EQ(Combo->ID(), 2);
}

TEST_F(ComboBoxTest, OneColumnRowsCarryNoIdentity) {
  TfwComboBox* Combo = ShownCombo(u"SELECT Name FROM Societies ORDER BY Name");
  ASSERT_EQ(Combo->Items().Count(), 5);
  Combo->SetItemIndex(2);
  // Scripted after the row is chosen, because it is reading ID that raises the message.
  ScriptedDialogs().Expect(dkMessage, u"No record found for this ID");
  EXPECT_EQ(Combo->ID(), -1);
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(ComboBoxTest, TheCacheServesWhenNoRefreshIsAsked) {
  ShownCombo(SocietiesSQL);
  EXPECT_EQ(Runner->Runs, 1);
  auto* Cached = Make<TfwComboBox>(Form);
  // Without a statement the list holds just the blank row, and the menu has no Refresh Data entry
  // yet.
  EXPECT_EQ(Cached->Items().Count(), 1);
  EXPECT_EQ(Cached->Menu->ItemByCaption(u"Refresh Data"), nullptr);
  // Has to be cleared before SetSQLStr, which fills the list straight away. The run count staying
  // at 1 shows that the rows came from the cache.
  Cached->NeedsRefresh = false;
  Cached->SetSQLStr(SocietiesSQL);
  EXPECT_EQ(Runner->Runs, 1);
  EXPECT_EQ(Cached->Items().Count(), 5);
  Cached->NeedsRefresh = true;
  Cached->Menu->ItemByCaption(u"Refresh Data")->Click();
  EXPECT_EQ(Runner->Runs, 2);
  // Refreshing fills the list again but does not add a second menu entry.
  EXPECT_EQ(Cached->Menu->Items().Count(), 1);
}

TEST_F(ComboBoxTest, ViewButtonOpensRecordsAboveOne) {
  TfwComboBox* Combo = ShownCombo(SocietiesSQL);
  // Read before SetTableName puts the combo in its holder, to have the plain width for the sum
  // below.
  const int32_t ComboWidth = Combo->Width();
  Combo->SetTableName(u"Societies");
  ASSERT_NE(Combo->ViewButton, nullptr);
  TfwSaveablePanel* Holder = Combo->HolderPanel();
  EXPECT_EQ(Combo->Parent(), Holder);
  EXPECT_EQ(Holder->Parent(), Form);
  EXPECT_EQ(Holder->Left(), 10);
  // A gap of 2 follows the combo and another the button: 200 wide with a button of 40 gives 244.
  const int32_t Widened = ComboWidth + 2 + Combo->ViewButton->Width() + 2;
  EXPECT_EQ(Holder->Width(), Widened);
  EXPECT_EQ(Combo->ViewButton->Caption(), u"View");
  // Changing the table and back must reuse the button and holder; widening again would show in the
  // width.
  Combo->SetTableName(u"Clubs");
  Combo->SetTableName(u"Societies");
  EXPECT_EQ(Holder->Width(), Widened);

  Combo->SetID(1);
  EXPECT_FALSE(Combo->ViewButton->Enabled());
  Combo->SetID(2);
  EXPECT_TRUE(Combo->ViewButton->Enabled());
  Combo->SetID(1);
  // Calls the button's own Click although it is disabled, which shows that the handler checks the
  // identity itself: 1 gives the message and opens nothing.
  Combo->ViewButton->Click();
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"No \"Societies\" record selected");
  EXPECT_TRUE(Services->Opened.empty());
  Combo->SetID(3);
  Click(Combo->ViewButton);
  EXPECT_EQ(Services->Opened, (std::vector<std::pair<std::u16string, int32_t>>{{u"Societies", 3}}));

  // Parenting the combo elsewhere moves its holder.
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Combo->SetParent(Panel);
  EXPECT_EQ(Holder->Parent(), Panel);
  EXPECT_EQ(Combo->Parent(), Holder);
}

TEST_F(ComboBoxTest, PictureOfARecordFormToolbarOverADroppedCombo) {
  Application().SetTitle(u"ZTSys");
  auto* Bar = Make<TfwToolbar>(Form, Form);
  Bar->AddClose(nullptr, 5, u"&Close");
  Bar->CreateBusObjItems();
  Bar->tbNewItems->SetVisible(true);
  Bar->SetTitle(u"Kangaroo Club");
  TfwComboBox* Combo = ShownCombo(SocietiesSQL);
  Combo->SetTableName(u"Societies");
  Combo->SetID(2);
  Combo->SetDroppedDown(true);
  Application().ProcessMessages();
  EXPECT_TRUE(Combo->DroppedDown());
  EXPECT_EQ(Bar->ControlByCaption(u"  Kangaroo Club  "), Bar->TitleLabel);
  EXPECT_FALSE(Screenshot(Form, "fw_toolbar_and_dropped_combo").empty());
  // Closes the list before TearDown destroys the form.
  Combo->SetDroppedDown(false);
}

}  // namespace
}  // namespace kvr
