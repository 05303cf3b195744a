// The template-text and e-mail address pickers over the Farmers sample: adding, renaming and deleting
// stored texts in place with their values as parameters, a failing delete told instead of "done", the
// Types picker renaming the stored name only, and the addresses linked to one address in the last
// year's communications; each picker reached by its registered class name through its interface.
#include "framework/forms/fwtextpickers.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "tests/framework/controls/fw_statementlog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Each test drives a picker by its toolbar buttons and answers the dialogs it opens from a script
// set up beforehand. Logged keeps the statements that are run, which lets the tests check the SQL
// and its parameters as well as the result in the tables.
class TextPickersTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // Installed after the base's SetUp, so Logged is the one in force when the test starts.
    SetFrameworkServices(&Logged);
  }
  void TearDown() override {
    // Dropped while the base fixture is still up, so that lists stored by one test are not met by
    // the next.
    FreeListIDStore();
    FarmersControlsTest::TearDown();
    UnregisterAllClasses();
  }
  // The next string input shows Expected and is answered with Answer.
  void AnswerInput(const std::u16string& Caption, const std::u16string& Expected, const std::u16string& Answer) {
    // Only queues the answer, so it has to be called before the click that opens the input. The
    // handler runs after this function has returned, which is why it captures the texts by value;
    // references to the parameters would be dead by then.
    ExpectModal<TfwStringInputForm>([=](TfwStringInputForm& F) {
      EXPECT_EQ(F.Caption(), Caption);
      EXPECT_EQ(F.EnteredText(), Expected);
      F.SetEnteredText(Answer);
      F.Close();
    });
  }
  static std::vector<std::string> Shown(TfwSearchableCheckListForm& Picker) {
    std::vector<std::string> Texts;
    for (int32_t I = 0; I < Picker.SearchableCheckList->Count(); ++I)
      // The list's blank first line is no row.
      if (!Trim(Picker.SearchableCheckList->ItemText(I)).empty())
        Texts.push_back(U8(Picker.SearchableCheckList->ItemText(I)));
    return Texts;
  }
  static int32_t IDOf(const std::u16string& SQL) { return std::stoi(Value(SQL)); }
  // The error the engine gives for SQL, which the pickers must show.
  static std::u16string FailureOf(const std::u16string& SQL) {
    try {
      Run(SQL);
    } catch (const std::exception& E) {
      return fwErrorText(E);
    }
    ADD_FAILURE() << "statement did not fail";
    return {};
  }
  // The caption must match exactly, ampersand included, as in "&Refresh". When no button has it,
  // the assertion ends only this helper, and the calling test goes on without the click.
  void ClickButton(TfwSearchableCheckListForm& Picker, std::u16string_view Caption) {
    TControl* Button = Picker.MainToolbar->ControlByCaption(Caption);
    ASSERT_NE(Button, nullptr) << U8(std::u16string(Caption));
    Click(Button);
  }
  TStatementLogServices Logged;
};

TEST_F(TextPickersTest, CommentsAreAddedEditedAndDeletedWithValuesAsParameters) {
  // For Farmers with LinkID 1 the picker must show the first two rows: the table name is matched
  // whatever its case, the third row has another LinkID and the fourth another table.
  Run(u"INSERT INTO Comments (LinkTable, LinkID, Memo) VALUES ('Farmers', 1, 'Call first'), "
      u"('FARMERS', 1, 'Good soil'), ('Farmers', 2, 'Pays late'), ('Crops', 1, 'Rust')");
  const int32_t CallFirst = IDOf(u"SELECT ID FROM Comments WHERE Memo LIKE 'Call first'");
  const int32_t GoodSoil = IDOf(u"SELECT ID FROM Comments WHERE Memo LIKE 'Good soil'");
  auto* Picker = Make<TfwAddTextFromCommentsForm>(&Application());
  EXPECT_EQ(Picker->IniName, u"AddTextFromCommentsForm");
  // More than one row must be checkable here, both for the refused edit of two rows and for
  // deleting two at once.
  Picker->SetMultiSelect(true);
  Picker->SetCaption(u"Texts for Anna Berg");

  // The body does not run yet. It waits until Execute, at the end of the test, opens the window,
  // and Execute returns once the body has closed it.
  ExpectModal<TfwAddTextFromCommentsForm>([&](TfwAddTextFromCommentsForm& F) {
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Call first", "Good soil"}));

    // Add: stored with its values as parameters, shown only after Refresh.
    Logged.Statements.clear();
    AnswerInput(u"Enter a new value", u"", u"Fence 'north' down");
    ClickButton(F, u"Add");
    // The log writes each parameter after the statement as [number=value]. The quotes in the new
    // text arrive as typed, neither doubled nor cut, because the text is never part of the SQL.
    EXPECT_EQ(Logged.Statements,
              std::vector<std::string>{" INSERT INTO \"Comments\" (LinkTable, Name, Memo, LinkID) VALUES (:1, :2, :3, "
                                       ":4)  [1=Farmers] [2=Linked Comment] [3=Fence 'north' down] [4=1]"});
    EXPECT_EQ(LastTimedMessage(), "done");
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Call first", "Good soil"}));
    ClickButton(F, u"&Refresh");
    // The new text stands between the two others although it was stored last, so the reloaded list
    // is in order of its text.
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Call first", "Fence 'north' down", "Good soil"}));
    EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Name FROM Comments WHERE Memo LIKE 'Fence%'"),
              std::vector<std::string>{"Farmers|1|Linked Comment"});

    // Edit needs one row: none, or two checked, say so and run nothing.
    Logged.Statements.clear();
    // Two rows are checked, then none; both get the same message. Each expected message has to be
    // scripted before its click.
    F.SetSelectedIDs(IntToStr(CallFirst) + u", " + IntToStr(GoodSoil));
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwSelectOneToEdit));
    ClickButton(F, u"Edit");
    F.UncheckAllClick(nullptr);
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwSelectOneToEdit));
    ClickButton(F, u"Edit");
    ScriptedDialogs().VerifyAllUsed();
    // Unchanged or emptied: cancelled.
    for (const std::u16string Answer : {u"Good soil", u""}) {
      F.SetSelectedID(GoodSoil);
      AnswerInput(u"Update value", u"Good soil", Answer);
      ClickButton(F, u"Edit");
      EXPECT_EQ(LastTimedMessage(), "cancelled");
    }
    // The log was cleared before the first refusal, so this one check covers the two refused edits
    // and the two cancelled ones.
    EXPECT_TRUE(Logged.Statements.empty());
    AnswerInput(u"Update value", u"Good soil", u"Good loam");
    ClickButton(F, u"Edit");
    // The ID goes as a parameter too, not only the text.
    EXPECT_EQ(Logged.Statements, std::vector<std::string>{" UPDATE Comments SET Memo = :1 WHERE ID = :2  [1=Good loam] [2=" +
                                                          std::to_string(GoodSoil) + "]"});
    EXPECT_EQ(LastTimedMessage(), "Done");
    EXPECT_EQ(Value(u"SELECT Memo FROM Comments WHERE ID = " + IntToStr(GoodSoil)), "Good loam");

    // Delete: nothing checked says so; No cancels; Yes deletes the checked rows and reloads.
    F.UncheckAllClick(nullptr);
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwSelectToDelete));
    ClickButton(F, u"Delete");
    F.SetSelectedIDs(IntToStr(CallFirst) + u", " + IntToStr(GoodSoil));
    ScriptedDialogs().Expect(dkMessage, u"Delete selected item(s). Are you sure?").Result = mrNo;
    ClickButton(F, u"Delete");
    EXPECT_EQ(LastTimedMessage(), "cancelled");
    // The four rows inserted at the start and the one added make five, so answering No deleted
    // nothing.
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Comments"), "5");
    ScriptedDialogs().Expect(dkMessage, u"Delete selected item(s). Are you sure?").Result = mrYes;
    ClickButton(F, u"Delete");
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(LastTimedMessage(), "done");
    // Pays late has LinkID 2 and was never in the list, so it must survive; of the listed rows
    // only the added one is left.
    EXPECT_EQ(Rows(u"SELECT Memo FROM Comments WHERE LinkTable = 'Farmers' OR LinkTable = 'FARMERS' ORDER BY ID"),
              (std::vector<std::string>{"Pays late", "Fence 'north' down"}));
    // No click on Refresh this time: unlike Add, Delete reloads the list itself.
    EXPECT_EQ(Shown(F), std::vector<std::string>{"Fence 'north' down"});
    // The row left checked when the window closes is what Execute hands back below.
    F.SetSelectedItems(u"Fence 'north' down");
    F.Close();
  });
  EXPECT_EQ(Picker->Execute(u"Farmers", 1), u"Fence 'north' down");
}

TEST_F(TextPickersTest, AFailingDeleteIsShownAndNotReportedDone) {
  Run(u"INSERT INTO Comments (LinkTable, Memo) VALUES ('Crops', 'Rust'), ('Crops', 'Blight')");
  auto* Picker = Make<TfwAddTextFromCommentsForm>(&Application());
  ExpectModal<TfwAddTextFromCommentsForm>([&](TfwAddTextFromCommentsForm& F) {
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Rust", "Blight"}));
    F.CheckAnItem(u"Blight");
    // Put together while the table still exists, because the row's ID must be looked up in it. The
    // spaces at both ends count, as the error message quotes the statement to the letter.
    const std::u16string SQL =
        u" DELETE FROM Comments WHERE ID IN (" + IntToStr(IDOf(u"SELECT ID FROM Comments WHERE Memo LIKE 'Blight'")) +
        u") ";
    // The table goes away under the shown list: the delete cannot succeed.
    Run(u"DROP TABLE Comments");
    // Taken after the DROP, so that the direct run fails for the same reason as the picker's
    // delete will.
    const std::u16string Error = FailureOf(SQL);
    // A marker: if it is still the last timed message after the click, the picker has not reported
    // "done".
    ShowTimedMessage(u"before the delete");
    // Two dialogs come in this order, first the question and then the error. The error names the
    // button, the statement and the engine's text, separated by carriage returns.
    ScriptedDialogs().Expect(dkMessage, u"Delete selected item(s). Are you sure?").Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"\"Delete\" could not update the database.\r" + SQL + u"\rFULL ERROR: \r" + Error);
    ClickButton(F, u"Delete");
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(LastTimedMessage(), "before the delete");
    F.Close();
  });
  Picker->Execute(u"Crops");
}

TEST_F(TextPickersTest, TypesPickerRenamesTheStoredNameAndDeletesOneRow) {
  // Clay and Sand match although table and field are written in different case; Peat has the same
  // field but another table and stays out.
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField, Description) VALUES ('Clay', 'Farmers', 'SoilID', 'Heavy'), "
      u"('Sand', 'FARMERS', 'soilid', NULL), ('Peat', 'Crops', 'SoilID', NULL)");
  const int32_t Clay = IDOf(u"SELECT ID FROM Types WHERE Name = 'Clay'");
  const int32_t Sand = IDOf(u"SELECT ID FROM Types WHERE Name = 'Sand'");
  RegisterTextPickerClasses();
  // The query layer makes it by class name, as the picker of a field's stored texts.
  const auto Class = FindClass(fwAddTextFromTypesFormClass);
  ASSERT_TRUE(Class);
  // Made owns the picker and Picker is only a view of it, so Made has to live until the last use
  // at the end of the test.
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  auto* Picker = dynamic_cast<TfwAddTextFromTypesForm*>(Made.get());
  ASSERT_NE(Picker, nullptr);
  EXPECT_EQ(Picker->IniName, u"AddTextFromTypesForm");
  // Global gives the same picker on each call, and one made by class name is separate from it.
  EXPECT_EQ(TfwAddTextFromTypesForm::Global(), TfwAddTextFromTypesForm::Global());
  EXPECT_NE(TfwAddTextFromTypesForm::Global(), Picker);

  ExpectModal<TfwAddTextFromTypesForm>([&](TfwAddTextFromTypesForm& F) {
    // A row shows its name, then a colon and its description. Sand's description is NULL, so its
    // name stands alone, with no colon.
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Clay: Heavy", "Sand"}));
    Logged.Statements.clear();
    // The row shows its description; the name alone is offered, and kept when unchanged.
    F.SetSelectedID(Clay);
    AnswerInput(u"Update value", u"Clay", u"Clay");
    ClickButton(F, u"Edit");
    EXPECT_EQ(LastTimedMessage(), "cancelled");
    AnswerInput(u"Update value", u"Clay", u"Clay loam");
    ClickButton(F, u"Edit");
    EXPECT_EQ(LastTimedMessage(), "Done");
    // The log was cleared before both edits, so a single UPDATE also proves that the unchanged
    // name ran none. Other kinds of statement are filtered out.
    EXPECT_EQ(Logged.StatementsStartingWith(" UPDATE"),
              std::vector<std::string>{" UPDATE Types SET Name = :1 WHERE ID = :2  [1=Clay loam] [2=" +
                                       std::to_string(Clay) + "]"});
    EXPECT_EQ(Value(u"SELECT Name FROM Types WHERE ID = " + IntToStr(Clay)), "Clay loam");

    AnswerInput(u"Enter a new value", u"", u"Silt");
    ClickButton(F, u"Add");
    // The new row takes both table and field from the values given to Execute, so it belongs to
    // the same list.
    EXPECT_EQ(Logged.StatementsStartingWith(" INSERT"),
              std::vector<std::string>{" INSERT INTO \"Types\" (LinkTable, LinkField, Name) VALUES (:1, :2, :3)  "
                                       "[1=Farmers] [2=SoilID] [3=Silt]"});
    EXPECT_EQ(LastTimedMessage(), "Done");

    // Delete needs exactly one checked row.
    F.UncheckAllClick(nullptr);
    // With nothing checked, this picker's Delete gives the message used for editing, as it deletes
    // one row at a time. The question that follows speaks of one item accordingly.
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwSelectOneToEdit));
    ClickButton(F, u"Delete");
    F.SetSelectedID(Sand);
    ScriptedDialogs().Expect(dkMessage, u"Delete selected item. Are you sure?").Result = mrNo;
    ClickButton(F, u"Delete");
    EXPECT_EQ(LastTimedMessage(), "cancelled");
    ScriptedDialogs().Expect(dkMessage, u"Delete selected item. Are you sure?").Result = mrYes;
    ClickButton(F, u"Delete");
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(LastTimedMessage(), "done");
    // Both the renamed row and the added one are there without a click on Refresh, and the
    // description has survived the rename.
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Clay loam: Heavy", "Silt"}));
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Types WHERE ID = " + IntToStr(Sand)), "0");
    F.SetSelectedID(Clay);
    F.Close();
  });
  IfwAddTextFromTypesForm& AsPicker = *Picker;
  // Called through the interface, as the query layer does. What comes back is the row's shown
  // text, description included, and not the stored name alone.
  EXPECT_EQ(AsPicker.Execute(u"Farmers", u"SoilID"), u"Clay loam: Heavy");
}

TEST_F(TextPickersTest, EmailPickerListsAllAddressesAndThoseLinkedToOne) {
  // The sample's table has no ShortEmail column, and the rows below need it.
  Run(u"ALTER TABLE EmailAddresses ADD COLUMN ShortEmail VARCHAR(200)");
  Run(u"INSERT INTO Organisations (Name) VALUES ('Acme')");
  // The shown name comes from the linked record: the first row is stored under Sales but listed
  // under its organisation, Acme. The third row holds no address and must not be listed.
  Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, ShortEmail) VALUES "
      u"('Organisations', 1, 'Sales <sales@acme.com>', 'sales@acme.com'), ('People', 1, 'test@farm.org', "
      u"'test@farm.org'), ('People', 1, 'no address', 'no address')");
  // The first two rows both hold the address searched for first, but the second is two years old,
  // so its copy recipient must not appear. The third has a quote in the address, doubled here only
  // for the SQL literal.
  Run(u"INSERT INTO Communications (WhoToList, EmailCCList, DateCreated) VALUES "
      u"('Sales Desk <a@x.com>, b@y.com', '', CURRENT_DATE), "
      u"('\"Old Friend\" <a@x.com>', 'gone@old.com', CURRENT_DATE - INTERVAL '2' YEAR), "
      u"('o''neil@q.com', 'c@d.com', CURRENT_DATE)");
  auto* Picker = Make<TfwEmailAddressesListForm>(Form);
  EXPECT_EQ(LastTimedMessage(), "Setting up email lists for first use");
  EXPECT_EQ(Picker->IniName, u"EmailAddressesListForm");
  EXPECT_EQ(Picker->Width(), 1000);
  Picker->SetMultiSelect(true);

  Picker->LoadAllEmails();
  EXPECT_EQ(Shown(*Picker), (std::vector<std::string>{"Acme <sales@acme.com>", "Test User <test@farm.org>"}));
  // Loading fills the list without selecting a row, which -1 stands for.
  EXPECT_EQ(Picker->SelectedID(), -1);

  struct TCase {
    std::u16string Address;
    std::vector<std::string> Rows;
  } Cases[] = {
      // A name with its address in brackets, then a bare one: the addresses only, last year's only.
      {u"a@x.com", {"a@x.com", "b@y.com"}},
      // The quote travels as a value: the statement finds it undisturbed.
      {u"o'neil@q.com", {"oneil@q.com", "c@d.com"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Address));
    Logged.Statements.clear();
    Picker->LoadLinkedEmails(C.Address);
    EXPECT_EQ(Shown(*Picker), C.Rows);
    EXPECT_EQ(Picker->SearchableCheckList->ItemIndex(), -1);
    // One statement for each load. Its parameter is the address between percent signs, so it is
    // found anywhere in a recipient list, and the quote is still in it.
    ASSERT_EQ(Logged.Statements.size(), 1U);
    EXPECT_NE(Logged.Statements[0].find("LIKE UPPER(:1)  [1=%" + U8(C.Address) + "%]"), std::string::npos)
        << Logged.Statements[0];
  }
  // No match: said, and the list stays.
  ScriptedDialogs().Expect(dkMessage, u"No emails to or from \"z@z.com\" found, no links to show");
  // The list still holds the two addresses of the last case above, so an empty result must not
  // clear it.
  Picker->LoadLinkedEmails(u"z@z.com");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Shown(*Picker), (std::vector<std::string>{"oneil@q.com", "c@d.com"}));

  Picker->SetSelectedItems(u"oneil@q.com, c@d.com");
  // The caller owns the returned list, and it holds one address per checked row, without the space
  // that separated them in the selection.
  std::unique_ptr<TStringList> Chosen = Picker->SelectedEmails();
  ASSERT_NE(Chosen, nullptr);
  EXPECT_EQ(Chosen->CommaText(), u"oneil@q.com,c@d.com");
  Picker->Show();
  Screenshot(Picker, "textpickers_email_picker");
}


TEST_F(TextPickersTest, TheQueryLayerReachesTheCommentsAndEmailPickersByClassName) {
  Run(u"INSERT INTO Comments (LinkTable, LinkID, Memo) VALUES ('Farmers', 1, 'Call first'), ('Farmers', 2, 'Pays late'), "
      u"('Crops', 1, 'Rust')");
  Run(u"ALTER TABLE EmailAddresses ADD COLUMN ShortEmail VARCHAR(200)");
  Run(u"INSERT INTO Organisations (Name) VALUES ('Acme')");
  Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, ShortEmail) VALUES "
      u"('Organisations', 1, 'Sales <sales@acme.com>', 'sales@acme.com')");
  // Declared before the pickers, so it is destroyed after them: locals go in reverse order.
  TClassesRegistered Forget;
  RegisterTextPickerClasses();
  // Hides the fixture's Make within this test. An unknown class name gives null, which the
  // assertions on the casts below then report.
  const auto Make = [](std::u16string_view Name) {
    const auto Class = FindClass(Name);
    return Class ? NewComponent(*Class) : nullptr;
  };

  std::unique_ptr<TComponent> Comments = Make(fwAddTextFromCommentsFormClass);
  // Cast from the component to the interface, which is all the query layer knows of the picker.
  // Comments keeps the ownership.
  auto* CommentsPicker = dynamic_cast<IfwAddTextFromCommentsForm*>(Comments.get());
  ASSERT_NE(CommentsPicker, nullptr);
  struct TCase {
    int32_t LinkID;
    std::vector<std::string> Shown;
    std::u16string Pick;
  } Cases[] = {{0, {"Call first", "Pays late"}, u"Pays late"}, {1, {"Call first"}, u"Call first"}};
  // LinkID 0 means no limit to one record, so both Farmers rows are shown; LinkID 1 leaves only
  // the first. The Crops row appears in neither. The one picker serves both passes, so each
  // Execute must load its list afresh.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.LinkID);
    ExpectModal<TfwAddTextFromCommentsForm>([&](TfwAddTextFromCommentsForm& F) {
      EXPECT_EQ(Shown(F), C.Shown);
      F.SetSelectedID(IDOf(u"SELECT ID FROM Comments WHERE Memo LIKE '" + C.Pick + u"'"));
      F.Close();
    });
    EXPECT_EQ(CommentsPicker->Execute(u"Farmers", C.LinkID), C.Pick);
  }

  std::unique_ptr<TComponent> Emails = Make(fwEmailAddressesListFormClass);
  auto* EmailPicker = dynamic_cast<IfwEmailAddressesListForm*>(Emails.get());
  ASSERT_NE(EmailPicker, nullptr);
  // Loaded before the window opens, since Execute without arguments shows the list as it stands.
  EmailPicker->LoadAllEmails();
  ExpectModal<TfwEmailAddressesListForm>([&](TfwEmailAddressesListForm& F) {
    EXPECT_EQ(Shown(F), (std::vector<std::string>{"Acme <sales@acme.com>"}));
    F.CheckAnItem(u"Acme <sales@acme.com>");
    F.Close();
  });
  std::unique_ptr<TStringList> Chosen = EmailPicker->Execute();
  ASSERT_NE(Chosen, nullptr);
  // CommaText puts quotes round an item that contains a space, so the quotes belong to the list
  // format and not to the address.
  EXPECT_EQ(Chosen->CommaText(), u"\"Acme <sales@acme.com>\"");
  // The choice can still be asked for after the window has closed, and it must match what Execute
  // returned.
  EXPECT_EQ(EmailPicker->SelectedEmails()->CommaText(), Chosen->CommaText());
}

}  // namespace
}  // namespace kvr::test
