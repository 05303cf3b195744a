// The database object's smaller services: edit history linked to a table's greatest identity, the
// query builder's SQL handed to the caller, the picture download that is not there yet, and the
// string store saved as an HTML page.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwdbextras.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquerybuilder.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uicontrols.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvr::test {
namespace {

// Adds the history services and an open connection to the base fixture, and looks after the pages
// that a test writes outside the scratch folder.
class ExtrasTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    InstallHistoryServices();
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
  }
  void TearDown() override {
    // The pages lie in the program's own folder, which the scratch cleanup does not reach.
    // Removing a path that a test has already deleted does no harm, as remove just returns false.
    for (const std::string& Path : FSaved) std::filesystem::remove(Path);
    FrameworkDBTest::TearDown();
  }
  // The "ResourcesStringStore …" pages in the program's folder.
  static std::vector<std::string> SavedPages() {
    std::vector<std::string> Result;
    for (const auto& Entry : std::filesystem::directory_iterator(U8(FrameworkFunctions()->ApplicationPath()))) {
      // Matches names that begin with this prefix, including its blank.
      if (Entry.path().filename().string().rfind("ResourcesStringStore ", 0) == 0) Result.push_back(Entry.path());
    }
    return Result;
  }
  static std::string FileText(const std::string& Path) {
    std::ifstream In(Path);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
  static std::vector<std::string> Lines(TStrings& Items) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < Items.Count(); ++I) Result.push_back(U8(Items.Strings(I)));
    return Result;
  }
  // Marks the timed-message history so that the next check sees only what follows.
  static void ForgetTimedMessages() {
    // The empty entry becomes the newest one, so LastTimedMessage returns "" until another message
    // arrives. Without a form there is no history, and "" is returned anyway.
    if (TimedMessageForm()) TimedMessageForm()->HistoryList->AddToHistory(u"");
  }
  void Tick(TCheckListBox* List, const std::u16string& Item) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(List, nullptr);
    const int32_t Row = List->Items().IndexOf(Item);
    ASSERT_GE(Row, 0) << U8(Item);
    // The framework's tables fill the list: bring the row into view before clicking its box.
    List->SetItemIndex(Row);
    // Clicks the box as a user would, so the dialog's own handling of the click runs; the check
    // after it confirms that the click landed.
    ClickAt(List, CheckBoxPoint(List, Row));
    ASSERT_TRUE(List->Checked(Row)) << U8(Item);
  }
  std::vector<std::string> FSaved;
};

TEST_F(ExtrasTest, EditHistoryMaxIDLinksTheGreatestIdentityBelowTheGenerator) {
  DBObject()->SetAuthorID(7);
  Run(u"CREATE TABLE Things (ID INTEGER, Name VARCHAR(20))");
  // A name with a blank shows that the table name is quoted in the SQL built from it.
  Run(u"CREATE TABLE \"Odd Things\" (ID INTEGER)");
  // 200000000 lies in the range of the generator, whose values start at 100000000, so the greatest
  // ordinary identity is 41.
  Run(u"INSERT INTO Things (ID) VALUES (3), (41), (200000000)");
  Run(u"INSERT INTO \"Odd Things\" (ID) VALUES (12)");
  struct {
    const char16_t* Table;
    const char* Stored;  // nullptr: no row
    const char* Message;
  } Cases[] = {
      // An identity the generator handed out is not an ordinary one.
      {u"Things", "Things|EDIT|5|41|7", ""},
      {u"Odd Things", "Odd Things|EDIT|5|12|7", ""},
      {u"Empty", nullptr, ""},
      {u"Missing", nullptr, "Problem logging changes in EditHistory table"},
  };
  // An empty table and a missing one must differ: the first leaves no row and no message, while
  // the second leaves no row but reports the problem.
  Run(u"CREATE TABLE Empty (ID INTEGER)");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.Table));
    // Cleared for each case, so the query below can find only the row that this case wrote.
    Run(u"DELETE FROM EditHistory");
    ForgetTimedMessages();
    // A failure ends in a timed message and must not reach the caller as an exception.
    EXPECT_NO_THROW(DBObject()->LogEditHistoryMaxID(Case.Table, u"EDIT", 5));
    const auto Found = Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID, AuthorID FROM EditHistory");
    if (Case.Stored == nullptr)
      EXPECT_TRUE(Found.empty());
    else
      EXPECT_EQ(Found, std::vector<std::string>{Case.Stored});
    EXPECT_EQ(LastTimedMessage(), Case.Message);
  }
}

TEST_F(ExtrasTest, TheQueryBuilderHandsItsSQLOverOrTellsNothingWasAdded) {
  Run(u"CREATE TABLE Parts (ID INTEGER, Label VARCHAR(20))");
  // The steps are registered first and run when GetSQLScript opens the dialog. The field list of
  // Parts is asked for only after its table has been ticked.
  ExpectModal<TfqbDialog>([&](TfqbDialog& D) {
    Tick(D.TableList(), u"Parts");
    Tick(D.FieldList(u"Parts"), u"Label");
    Click(D.OKButton());
  });
  EXPECT_EQ(U8(DBObject()->GetSQLScript()), "SELECT \"Parts\".\"Label\"\r\nFROM \"Parts\"");
  EXPECT_NE(LastTimedMessage(), "Nothing added");

  // Cancelled, and confirmed with nothing chosen: both add nothing.
  for (bool Confirm : {false, true}) {
    SCOPED_TRACE(Confirm);
    ExpectModal<TfqbDialog>([&](TfqbDialog& D) {
      // The cancelled pass ticks a table first, to show that a choice made before Cancel is
      // dropped.
      if (!Confirm) Tick(D.TableList(), u"Parts");
      Click(Confirm ? D.OKButton() : D.CancelButton());
    });
    EXPECT_EQ(U8(DBObject()->GetSQLScript()), "");
    EXPECT_EQ(LastTimedMessage(), "Nothing added");
    // Clears the newest message, so that the second pass cannot succeed on the first one's
    // "Nothing added".
    ForgetTimedMessages();
  }
}

TEST_F(ExtrasTest, ThePictureDownloadSaysItIsNotAvailableAndWritesNothing) {
  // The number of rows before the call, compared afterwards to show that no picture was stored.
  const auto Before = Rows(u"SELECT COUNT(*) FROM Images");
  ScriptedDialogs().Expect(dkMessage, u"Not yet implemented");
  DBObject()->DownloadImageFromURLAndSaveToImages(u"http://127.0.0.1:9/picture.jpg", 4, u"Staff");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), Before);
}

TEST_F(ExtrasTest, TheStringStoreIsSavedAsTheChosenPage) {
  // The cases below count pages, so one left over from an earlier run would spoil them.
  ASSERT_TRUE(SavedPages().empty());
  TfwStringStore& Store = DBObject()->StringStore();
  Store.AddStringPair(u"Staff List", u"SELECT *\rFROM Staff");
  Store.AddStringPair(u"Accounts", u"SELECT 1");
  // Names are compared without regard to case: "accounts" is already there, so the pair is ignored
  // and the count stays at 2.
  Store.AddStringPair(u"accounts", u"ignored: the name is there");
  ASSERT_EQ(Store.Count(), 2);
  struct {
    int32_t Choice;
    const char* Page;  // nullptr: nothing saved
    const char* Message;
  } Cases[] = {
      {0, "<html><body><h1>Resources used by the system</h1>Accounts,<br>\"Staff List\"</body></html>\n", nullptr},
      {1, "<html><body> <b> Accounts</b><br> SQL: SELECT 1<hr></p> <b> Staff List</b><br> SQL: SELECT *<br>FROM Staff"
          "<hr></p></body></html>\n",
       nullptr},
      {2, nullptr, "Exited without Saving"},
  };
  const std::string Folder = U8(FrameworkFunctions()->ApplicationPath());
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Choice);
    ExpectModal<TfwRadioGroupForm>([&](TfwRadioGroupForm& F) {
      EXPECT_EQ(F.Caption(), u"Please pick one of the following");
      EXPECT_EQ(F.SelectedItem(), 0);
      EXPECT_EQ(Lines(F.RadioGroup->Items()),
                (std::vector<std::string>{"Just Resource Names", "Resource Names and SQL", "Exit without saving"}));
      F.SetSelectedItem(Case.Choice);
      // A disabled button takes no click, so it is enabled here whatever the selection did to it.
      F.btnOK->SetEnabled(true);
      Click(F.btnOK);
    });
    DBObject()->SaveStringStoreContents();
    const auto Pages = SavedPages();
    // Noted before the checks, so that TearDown removes the page even if one of them ends the
    // test.
    for (const std::string& Path : Pages) FSaved.push_back(Path);
    if (Case.Page == nullptr) {
      EXPECT_TRUE(Pages.empty());
      EXPECT_EQ(LastTimedMessage(), Case.Message);
      continue;
    }
    ASSERT_EQ(Pages.size(), 1u);
    EXPECT_EQ(std::filesystem::path(Pages[0]).extension(), ".html");
    // Windows allows no colon in a file name, so none may appear in this one.
    EXPECT_EQ(std::filesystem::path(Pages[0]).filename().string().find(':'), std::string::npos);
    EXPECT_EQ(FileText(Pages[0]), Case.Page);
    EXPECT_EQ(LastTimedMessage(), "\"ResourcesStringStore\" file saved to : \"" + Folder + "\"");
    // Removed at once, because the next case expects to find exactly its own page, or none.
    std::filesystem::remove(Pages[0]);
  }
}

}  // namespace
}  // namespace kvr::test
