// The help items query: the contents list and full index texts, a page moved under a parent going
// last, the child-page and re-order commands, the undocumented-class list worked out once, and the PDF
// actions against a recording stand-in of the PDF writer.
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwlistforms.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwhelpitemsq.h"
#include "framework/model/fwresourcesq.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Checks the plain text builders for help pages first, without a database, then the query's
// commands on a small page tree. The full-index test builds its expected page with the same
// builders, so it relies on their own tests. In the fixture, hooks place report paths in a scratch
// folder and collect each PDF request in Written instead of making a file. Input windows and
// dialogs are queued before the command that opens them, because the command runs through them
// before it returns.
TEST(HelpItemsTexts, ContentListingKeepsOrReplacesThePage) {
  const std::u16string Listing = ChildContentListing({{7, 1, u"Start", 0}, {9, 2, u"Fish & Chips", 0}});
  EXPECT_EQ(U8(Listing),
            "<ul class=\"TOCList\">\r<li><a href=\"7\">1. Start</a></li>\r<li><a href=\"9\">2. Fish &amp; "
            "Chips</a></li>\r</ul>\r<p>&nbsp;</p>\r</body></html>");
  // A kept page loses its first closing body and html tags, in either case, and the listing goes
  // at the very end; a second closing body tag stays, as the first row shows. A replaced page
  // starts over with the title as its heading.
  struct {
    const char* Case;
    const char16_t* Content;
    bool Keep;
    std::string Expected;
  } Cases[] = {
      {"KeptTagsRemovedOnceInAnyCase", u"<html><BODY><p>a</p></BODY></HTML><p>tail</p></body>", true,
       "<html><BODY><p>a</p><p>tail</p></body>L"},
      {"KeptWithoutTags", u"<p>a</p>", true, "<p>a</p>L"},
      {"Replaced", u"<p>old</p>", false, "<body><h1>Guide</h1>\rL"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    EXPECT_EQ(U8(PageWithContentListing(C.Content, u"Guide", u"L", C.Keep)), C.Expected);
  }
}

TEST(HelpItemsTexts, FullIndexOfTwoTopPagesWithAChildEach) {
  // The rows come unsorted, with page 4 ahead of its parent 3, so parent and logical order must
  // decide the sequence. Pages 5, 6 and 8 carry tags and page 7 has no name; these four drop out,
  // leaving 1, 2, 3 and 4 in that order.
  const std::vector<THelpPageRow> Rows = {
      {4, 3, u"Child of B", 1, u"", true},  {1, 0, u"Alpha", 1, u"", true},
      {2, 1, u"Child of A", 1, u"", true},  {3, 0, u"Beta", 2, u"", true},
      {5, 0, u"Secret", 3, u"user hidden", true}, {6, 0, u"Site", 4, u"Website", true},
      {7, 0, u"", 5, u"", false},           {8, 0, u"Full Help Index", 6, u"Website help index", true},
  };
  const std::vector<THelpIndexEntry> Pages = HelpIndexPages(Rows);
  ASSERT_EQ(Pages.size(), 4u);
  EXPECT_EQ(U8(FullHelpIndexListing(Pages)),
            "<hr/><br/>\r<ul class=\"TOCList\">\r<li><a href=\"1\">1. Alpha</a></li>\r"
            "<ul class=\"TOCList\">\r<li><a href=\"2\">1. Child of A</a></li>\r"
            "</ul>\r</ul><hr/><br/>\r<ul class=\"TOCList\">\r<li><a href=\"3\">2. Beta</a></li>\r"
            "<ul class=\"TOCList\">\r<li><a href=\"4\">1. Child of B</a></li>\r");
  // Three levels down and back to the top closes both nested lists.
  const std::vector<THelpIndexEntry> Deep = {{1, 1, u"A", 0}, {2, 1, u"B", 1}, {3, 1, u"C", 2}, {4, 2, u"D", 0}};
  // Going from level 2 back to level 0 writes three closing list tags: two for the nested lists
  // and one for the top page's own list, since each top page opens a new one.
  EXPECT_EQ(U8(FullHelpIndexListing(Deep)),
            "<hr/><br/>\r<ul class=\"TOCList\">\r<li><a href=\"1\">1. A</a></li>\r<ul class=\"TOCList\">\r<li><a "
            "href=\"2\">1. B</a></li>\r<ul class=\"TOCList\">\r<li><a href=\"3\">1. C</a></li>\r</ul>\r</ul>\r</ul><hr/>"
            "<br/>\r<ul class=\"TOCList\">\r<li><a href=\"4\">2. D</a></li>\r");
}

TEST(HelpItemsTexts, IDListsAreWholeNumbersOnly) {
  struct {
    const char16_t* Text;
    bool Valid;
    std::vector<int32_t> IDs;
  } Cases[] = {
      {u"3, 5", true, {3, 5}}, {u" 12 ,, 4 ", true, {12, 4}}, {u"3, x", false, {}},
      {u"3, -5", false, {}},   {u"2.5", false, {}},           {u"99999999999", false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // The leftover 42 shows that the list is replaced even when parsing fails: "3, x" must leave
    // it empty, without the valid 3 either. Empty entries between commas are skipped, and
    // 99999999999 is refused, being too large for 32 bits.
    std::vector<int32_t> IDs = {42};
    EXPECT_EQ(ParseHelpIDList(C.Text, IDs), C.Valid);
    EXPECT_EQ(IDs, C.IDs);
  }
}

// A page tree: 1 "Guide" with children 2, 3, 4 (orders 1 to 3), and 5 "Loose" on top (order 9).
class HelpItemsQTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    // The rows get the identities 1 to 5 in this order, and the tests use them as page numbers.
    // TAlpha on page 1 is the only class documented at the start.
    Run(u"INSERT INTO HelpItems (ParentID, Name, LogicalOrder, Content, CodeClassName) VALUES "
        u"(0, 'Guide', 1, '<p>guide</p>', 'TAlpha'), (1, 'One', 1, '<p>one</p>', NULL), "
        u"(1, 'Two', 2, '<p>two</p>', NULL), (1, 'Three', 3, '<p>three</p>', NULL), "
        u"(0, 'Loose', 9, '<p>loose</p>', NULL)");
    ResourcesQHooks().ReportPath = [this] { return Utf8ToUtf16(Folder.Path() + "/Reports/"); };
    HelpItemsQHooks().SaveHTMLToPDFFile = [this](const std::u16string& aHTML, const std::u16string& aFileName) {
      Written.push_back(U8(aFileName.substr(aFileName.rfind(u'/') + 1)) + "=" + U8(aHTML));
      return true;
    };
    Q = std::make_unique<THelpItemsQ>(nullptr);
  }
  void TearDown() override {
    Q.reset();
    // The hooks outlive the test and their lambdas hold this fixture's address, so they must go
    // back to their defaults before the fixture is destroyed.
    ResourcesQHooks() = TfwResourcesQHooks();
    HelpItemsQHooks() = THelpItemsQHooks();
    FreeBusObjList();
    FrameworkDBTest::TearDown();
  }
  void AnswerInput(const std::u16string& aCaption, const std::u16string& aTyped) {
    // The lambda runs later, when the command opens the window, so the strings are captured by
    // value. Clearing the box first keeps any suggested text from mixing with the typed one.
    ExpectModal<TfwStringInputForm>([this, aCaption, aTyped](TfwStringInputForm& F) {
      EXPECT_EQ(U8(F.Caption()), U8(aCaption));
      F.memEnteredText->SetText(u"");
      Type(F.memEnteredText, aTyped);
      F.Close();
    });
  }
  void Pick(int32_t aChoice) {
    ExpectModal<TfwRadioGroupForm>([this, aChoice](TfwRadioGroupForm& F) {
      EXPECT_EQ(U8(F.Caption()), "Please pick one of the following");
      F.SetSelectedItem(aChoice);
      F.btnOK->SetEnabled(true);
      Click(F.btnOK);
    });
  }
  std::unique_ptr<THelpItemsQ> Q;
  std::vector<std::string> Written;
};

// The order changes as soon as ParentID is written, before the post: the children of page 1 end at
// 3, so 9 becomes 4. Clearing the parent does not bring 9 back. COALESCE shows the cleared parent
// as -1, distinct from the 0 of a top page.
TEST_F(HelpItemsQTest, APageMovedUnderAParentGoesLastAndKeepsItsOrderWhenCleared) {
  Q->SetID(5);
  ASSERT_TRUE(Q->Active());
  Q->Edit();
  Q->FieldByName(u"ParentID")->SetAsInteger(1);
  EXPECT_EQ(Q->FieldByName(u"LogicalOrder")->AsInteger(), 4);
  Q->FieldByName(u"ParentID")->Clear();
  EXPECT_EQ(Q->FieldByName(u"LogicalOrder")->AsInteger(), 4);
  Q->Post();
  EXPECT_EQ(Rows(u"SELECT COALESCE(ParentID, -1), LogicalOrder FROM HelpItems WHERE ID = 5"),
            std::vector<std::string>{"-1|4"});
}

TEST_F(HelpItemsQTest, AddChildItemPostsANewLastChildAndMovesToIt) {
  Q->SetID(1);
  Q->Add_Child_Item();
  const int32_t NewID = Q->ID();
  EXPECT_GT(NewID, 5);
  EXPECT_EQ(Rows(FormatValues(u"SELECT ParentID, LogicalOrder FROM HelpItems WHERE ID = %d", NewID)),
            std::vector<std::string>{"1|4"});
}

TEST_F(HelpItemsQTest, ContentListingAsksToKeepTheContentAndLeavesThePageEditing) {
  struct {
    const char* Case;
    TModalResult Answer;
    std::string Start;
  } Cases[] = {{"Kept", mrYes, "<p>guide</p><ul class"}, {"Replaced", mrNo, "<body><h1>Guide</h1>\r<ul class"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    Q->SetID(1);
    ScriptedDialogs().Expect(dkMessage, SfwKeepExistingContent).Result = C.Answer;
    Q->Generate_Content_Listing_Child_Items();
    EXPECT_EQ(Q->State(), dsEdit);
    const std::string Content = U8(Q->FieldByName(u"Content")->AsString());
    EXPECT_EQ(Content.substr(0, C.Start.size()), C.Start);
    EXPECT_NE(Content.find("<li><a href=\"3\">2. Two</a></li>\r<li><a href=\"4\">3. Three</a></li>"),
              std::string::npos);
    // The command leaves its change unposted; cancelling gives the next case the original content
    // to start from.
    Q->Cancel();
  }
  // A page without children is left alone.
  Q->SetID(5);
  // No dialog is scripted here: without children the command returns before asking.
  Q->Generate_Content_Listing_Child_Items();
  EXPECT_EQ(Q->State(), dsBrowse);
}

// The command returns with the window still open, so the test can work it afterwards. The
// selection moves with the item, so two steps down take One from first to last, and the children
// are renumbered from 1.
TEST_F(HelpItemsQTest, ReOrderSavesTheWindowsOrder) {
  Q->SetID(1);
  Q->ReOrder_Child_Items();
  TfwOrderableListForm* Form = Q->ReOrderChildItemsForm();
  ASSERT_NE(Form, nullptr);
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(Form->Width(), 750);
  ASSERT_EQ(Form->ItemCount(), 3);
  Form->MainList->SetItemIndex(0);
  Form->MoveDown();
  Form->MoveDown();
  Form->Close();
  EXPECT_EQ(Rows(u"SELECT Name, LogicalOrder FROM HelpItems WHERE ParentID = 1 ORDER BY LogicalOrder"),
            (std::vector<std::string>{"Two|1", "Three|2", "One|3"}));
  EXPECT_EQ(LastTimedMessage(), "Done, Order of Child HelpItems has been updated");
}

TEST_F(HelpItemsQTest, FullIndexIsInsertedThenUpdated) {
  // The upper-case tag shows that hidden pages are recognised in any case; page 5 is therefore
  // absent from the expected listing.
  Run(u"UPDATE HelpItems SET TagsList = 'HIDDEN' WHERE ID = 5");
  ScriptedDialogs().Expect(dkMessage, SfwCreateHelpIndex).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, SfwHelpIndexDone).Result = mrNo;
  Q->Generate_Full_Help_Index();
  ScriptedDialogs().VerifyAllUsed();
  const std::u16string Listing = FullHelpIndexListing(
      {{1, 1, u"Guide", 0}, {2, 1, u"One", 1}, {3, 2, u"Two", 1}, {4, 3, u"Three", 1}});
  const std::string Expected = U8(FullHelpIndexContent(DateToStr(std::floor(Clock().Now())), Listing));
  EXPECT_EQ(Rows(u"SELECT Name, TagsList, Content FROM HelpItems WHERE ID > 5"),
            std::vector<std::string>{"Full Help Index|Website help index|" + Expected});

  Run(u"UPDATE HelpItems SET Name = 'Guide Book' WHERE ID = 1");
  // With an index page already in the table, the command asks to update instead of to create, and
  // rewrites that row.
  ScriptedDialogs().Expect(dkMessage, SfwUpdateHelpIndex).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, SfwHelpIndexDone).Result = mrNo;
  Q->Generate_Full_Help_Index();
  const std::vector<std::string> Index = Rows(u"SELECT Content FROM HelpItems WHERE ID > 5");
  ASSERT_EQ(Index.size(), 1u) << "updated, not inserted again";
  EXPECT_NE(Index[0].find("1. Guide Book</a>"), std::string::npos);
}

TEST_F(HelpItemsQTest, UndocumentedClassesAreWorkedOutOnce) {
  // TBeta is listed twice and TAlpha has its page, so two names remain, sorted: TBeta and
  // TfwFrameworkForm.
  SystemSettingsObject().HelpContextClassNames = u"TfwFrameworkForm,TBeta,TAlpha,TBeta";
  ScriptedDialogs().Expect(dkMessage, SfwClassesWithoutHelpIntro);
  ScriptedDialogs().Expect(dkMessage, u"2 undocumented classes found, some of these may not be important enough to "
                                      u"require Help");
  Q->Show_List_of_Code_Classes_Without_Help();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Q->ClassesWithoutHelpList(), (std::vector<std::u16string>{u"TBeta", u"TfwFrameworkForm"}));
  TfwSearchableCheckListForm* Form = Q->ClassesListForm();
  ASSERT_NE(Form, nullptr);
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(U8(Form->Caption()), "Code Classes without Help");
  EXPECT_EQ(U8(Form->CommaText()), "TBeta,TfwFrameworkForm");
  Form->Close();
  // Documented meanwhile: the second call shows the same list without asking the table again.
  Run(u"UPDATE HelpItems SET CodeClassName = 'TBeta' WHERE ID = 2");
  Q->Show_List_of_Code_Classes_Without_Help();
  // Closing only hid the window, so Form still points to a live object, now shown again.
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(U8(Form->CommaText()), "TBeta,TfwFrameworkForm");
  EXPECT_TRUE(ScriptedDialogs().Records().size() == 2u) << "no further message";

  // Everything documented.
  Run(u"UPDATE HelpItems SET CodeClassName = 'TfwFrameworkForm' WHERE ID = 3");
  // Q keeps its list, so a new query is needed to read the table again. It finds nothing, and that
  // result is remembered too: the second call repeats the closing message but not the
  // introduction.
  THelpItemsQ Fresh(nullptr);
  ScriptedDialogs().Expect(dkMessage, SfwClassesWithoutHelpIntro);
  ScriptedDialogs().Expect(dkMessage, SfwNoUndocumentedClasses);
  Fresh.Show_List_of_Code_Classes_Without_Help();
  ScriptedDialogs().Expect(dkMessage, SfwNoUndocumentedClasses);
  Fresh.Show_List_of_Code_Classes_Without_Help();
  EXPECT_EQ(Fresh.ClassesListForm(), nullptr);
}

TEST_F(HelpItemsQTest, PDFActionsWriteThePagesAsChosen) {
  Q->SetID(1);
  const std::string Folder16 = Folder.Path() + "/Reports/PDFs/HelpItems/";
  EXPECT_EQ(U8(HelpItemPDFFileName(1)), Folder16 + "1.pdf");

  AnswerInput(SfwPDFFileNamePrompt, HelpItemPDFFileName(1));
  Q->ConvertRecordToPDF(nullptr);
  EXPECT_EQ(Written, std::vector<std::string>{"1.pdf=<p>guide</p>"});
  EXPECT_EQ(LastTimedMessage(), "File Saved: \"" + Folder16 + "1.pdf\"");

  // Choice 0 joins the pages into one file; choice 1 makes one file per page in the order typed.
  // The -1 rows stop before the choice window: text that does not parse, no IDs at all, or an ID
  // without a row.
  struct {
    const char* Case;
    const char16_t* Typed;
    int32_t Choice;  // -1: no choice asked
    const char16_t* Message;
    std::vector<std::string> Files;
  } Cases[] = {
      {"NotANumber", u"3, x", -1, u"\"3, x\" is not a list of whole numbers ... cancelling", {}},
      {"Blank", u"  ", -1, SfwNoIDsEntered, {}},
      {"NoRows", u"77", -1, SfwNoRecordsForIDs, {}},
      {"Collated", u"3, 5", 0, u"Complete: 2 IDs used to create PDF File(s)", {"1.pdf=<p>two</p><p>loose</p>"}},
      {"Separate", u"5,3", 1, u"Complete: 2 IDs used to create PDF File(s)", {"5.pdf=<p>loose</p>", "3.pdf=<p>two</p>"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    Written.clear();
    AnswerInput(SfwEnterHelpIDs, C.Typed);
    if (C.Choice >= 0) Pick(C.Choice);
    ScriptedDialogs().Expect(dkMessage, C.Message);
    Q->CreatePDFsForIDList(nullptr);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Written, C.Files);
  }

  Written.clear();
  // Order 0 moves Three ahead of One and Two, so the merged file shows that children follow their
  // logical order, not their ID, after the parent's own content.
  Run(u"UPDATE HelpItems SET LogicalOrder = 0 WHERE ID = 4");
  Q->CreateMergedPDF(nullptr);
  EXPECT_EQ(Written, std::vector<std::string>{"1.pdf=<p>guide</p>\r <p>three</p>\r <p>one</p>\r <p>two</p>"});
  EXPECT_EQ(LastTimedMessage(), "Complete: pdf file created for current record and 3 child record(s) ");
  Written.clear();
  Q->SetID(5);
  // Page 5 has no children, so nothing is written, not even the page itself.
  Q->CreateMergedPDF(nullptr);
  EXPECT_TRUE(Written.empty());
}

}  // namespace
}  // namespace kvr::test
