// The text templates, the completion words and the shared code-editor font size: the three built-in
// template sets read back through their menus, the insertion rule, the completion list disconnected and
// over the framework's database, and the font size kept per user only while connected.
#include "framework/controls/fwtexttemplates.h"

#include "framework/dialogs/uFrameworkDialogs.h"
#include "tests/framework/controls/fw_editorprobe.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr {
namespace {

using test::U8;

// Menu belongs to the fixture's form and starts without templates; a test that needs several sets
// makes further menus on the same form.
class TextTemplatesTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Menu = Make<TfwAddTextTemplatesMenu>(Form);
  }
  TForm* Form = nullptr;
  TfwAddTextTemplatesMenu* Menu = nullptr;
};

// Each set is checked in two ways: rules that hold for every entry, and samples compared in full.
// A caption is the template without its "?" marks, cut to 29 characters, with " ..." added. "WHERE
// DateDone BETWEEN DATE [" is exactly 29 long, so that sample ends right behind the bracket.
TEST_F(TextTemplatesTest, DefaultSetsShowCutCaptionsIndexTagsAndBareSeparators) {
  struct TSample {
    int32_t Index;
    std::u16string Template;
    std::u16string Caption;
  };
  struct TCase {
    const char* Name;
    // A pointer to the fill method, so one loop can run all three sets.
    void (TfwAddTextTemplatesMenu::*Add)();
    // Counts the separators too, as they take up an index like any other entry.
    int32_t Count;
    std::vector<int32_t> Separators;
    std::vector<TSample> Samples;
  };
  const std::vector<TCase> Cases = {
      {"sql", &TfwAddTextTemplatesMenu::AddDefaultSQLStatements, 23, {4, 11, 18},
       {{0, u"SELECT \r  ? \r\nFROM \rWHERE ", u"SELECT \r   \r\nFROM \rWHERE  ..."},
        // Short ones get " ..." too.
        {2, u"GROUP BY ?\r", u"GROUP BY \r ..."},
        // The cut counts the characters left once "?" is gone.
        {12, u"WHERE ?DateDone BETWEEN DATE [MinDate] AND DATE [MaxDate] \r", u"WHERE DateDone BETWEEN DATE [ ..."},
        {19, u"CREATE PROCEDURE \"?\" (IN aID INTEGER)\rBEGIN\r\rEND", u"CREATE PROCEDURE \"\" (IN aID I ..."},
        {22, u" CREATE TABLE \"?\" \r( \r\"ID\" INTEGER DEFAULT UID() NOT NULL, \rCONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"ID\"), \r)",
         u" CREATE TABLE \"\" \r( \r\"ID\" INT ..."}}},
      {"html", &TfwAddTextTemplatesMenu::AddDefaultHTMLStatements, 15, {5, 9},
       {{0, u"\r<p>?&nbsp;</p>\r", u"\r<p>&nbsp;</p>\r ..."},
        {8, u"<p class=\"SQLScript\">?v</p>\r", u"<p class=\"SQLScript\">v</p>\r ..."},
        {14, u"<ul>\r<li>?&nbsp;</li>\r</ul>\r", u"<ul>\r<li>&nbsp;</li>\r</ul>\r ..."}}},
      {"script", &TfwAddTextTemplatesMenu::AddDefaultPascalStatements, 8, {},
       {{2, u"Q.FieldByName('').AsString \r", u"Q.FieldByName('').AsString \r ..."},
        {7, u"RunSQL(' UPDATE ') \r      SET  = \r      WHERE ID = ", u"RunSQL(' UPDATE ') \r      SET ..."}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new menu for each set, because filling adds to what is already there and the indexes would
    // shift.
    auto* M = Make<TfwAddTextTemplatesMenu>(Form);
    std::vector<int64_t> Clicked;
    // Clicked lives for one round of the loop only, so the items of this menu must not be clicked
    // after the round ends.
    M->SetOnTemplateItemClick([&](TObject* Sender) { Clicked.push_back(static_cast<TMenuItem*>(Sender)->Tag()); });
    (M->*C.Add)();
    ASSERT_EQ(M->Count(), C.Count);
    TMenuItem* Sub = M->TemplateMenuItem();
    EXPECT_EQ(Sub->Caption(), u"Add From Template");
    EXPECT_EQ(Sub->ImageIndex(), 72);
    ASSERT_EQ(Sub->Count(), C.Count);
    std::vector<int32_t> Separators;
    for (int32_t I = 0; I < Sub->Count(); ++I) {
      TMenuItem* Item = Sub->Items(I);
      if (Item->IsLine()) {
        // A separator is told by IsLine and not by its tag: its tag is 0, and so is that of the
        // first template.
        Separators.push_back(I);
        EXPECT_EQ(M->Items(I), u"-");
        EXPECT_EQ(Item->Tag(), 0);
        EXPECT_FALSE(Item->OnClick) << I;
        continue;
      }
      // The tag is the template's index in the list, separators included, so a click handler can
      // fetch the full text with Items(Tag).
      EXPECT_EQ(Item->Tag(), I);
      // 29 characters of template at most, and 4 for the " ..." ending.
      EXPECT_LE(Item->Caption().size(), 29u + 4u) << I;
      EXPECT_EQ(Item->Caption().substr(Item->Caption().size() - 4), u" ...") << I;
      EXPECT_EQ(Item->Caption().find(u'?'), std::u16string::npos) << I;
      Item->Click();
    }
    EXPECT_EQ(Separators, C.Separators);
    // Every entry but the separators reports its click: 23 - 3 = 20 for sql, 15 - 2 = 13 for html,
    // 8 for script.
    EXPECT_EQ(Clicked.size(), static_cast<size_t>(C.Count) - C.Separators.size());
    for (const TSample& S : C.Samples) {
      // The list keeps the template whole, with its "?" and line ends; only the caption is
      // shortened.
      EXPECT_EQ(U8(M->Items(S.Index)), U8(S.Template)) << S.Index;
      EXPECT_EQ(U8(Sub->Items(S.Index)->Caption()), U8(S.Caption)) << S.Index;
    }
  }
}

// The list and the menu are two things: Clear and Add change the list at once, while the menu
// items are built anew only on a refresh, such as a default set or a new handler brings.
TEST_F(TextTemplatesTest, MenuShowsTheListAsAtTheLastRefresh) {
  std::vector<int64_t> Clicked;
  Menu->AddDefaultSQLStatements();
  Menu->Clear();
  Menu->Add(u"ORDER BY ?");
  Menu->Add(u"-");
  Menu->Add(u"LIMIT");
  EXPECT_EQ(Menu->Count(), 3);
  EXPECT_EQ(Menu->TemplateMenuItem()->Count(), 23) << "Clear and Add leave the menu as it was";
  // A new handler rebuilds the menu, now from the three templates.
  Menu->SetOnTemplateItemClick([&](TObject* Sender) { Clicked.push_back(static_cast<TMenuItem*>(Sender)->Tag()); });
  TMenuItem* Sub = Menu->TemplateMenuItem();
  ASSERT_EQ(Sub->Count(), 3);
  // Two blanks: one is left over from "ORDER BY ?" once the mark is gone, the other begins " ...".
  EXPECT_EQ(Sub->Items(0)->Caption(), u"ORDER BY  ...");
  EXPECT_TRUE(Sub->Items(1)->IsLine());
  EXPECT_EQ(Sub->Items(2)->Caption(), u"LIMIT ...");
  Sub->Items(2)->Click();
  // Clicking the separator must do nothing, so the tags collected are 2 and 0, in the order of the
  // clicks.
  Sub->Items(1)->Click();
  Sub->Items(0)->Click();
  EXPECT_EQ(Clicked, (std::vector<int64_t>{2, 0}));
  // Three entries make 0 to 2 the valid indexes; 3 is the first one past the end and raises.
  EXPECT_THROW(Menu->Items(3), ERangeError);
}

TEST(TemplateInsertionTest, TextLosesTheMarksAndTheCaretGoesToTheFirstOrBehindTheText) {
  struct TCase {
    std::u16string Template;
    std::u16string Text;
    int32_t Caret;
  };
  // Line ends become a single \n before the caret is counted, so the offset fits the inserted text
  // and not the template. In "SELECT \r  ? " the caret comes to 7 characters, 1 line end and 2
  // blanks, which is 10. "x\r\ny" shrinks to 3 characters, so its caret is 3. Later marks are
  // removed as well but do not move the caret.
  const TCase Cases[] = {
      {u"GROUP BY ?\r", u"GROUP BY \n", 9},
      {u"SELECT \r  ? \r\nFROM \rWHERE ", u"SELECT \n   \nFROM \nWHERE ", 10},
      {u"? first", u" first", 0},
      {u"a?b?c", u"abc", 1},
      // No mark: the caret goes after the insertion, not one before it.
      {u"   DECLARE Result VARCHAR; ", u"   DECLARE Result VARCHAR; ", 27},
      {u"x\r\ny", u"x\ny", 3},
      {u"", u"", 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Template));
    const TfwTemplateInsertion I = PrepareTemplate(C.Template);
    EXPECT_EQ(U8(I.Text), U8(C.Text));
    EXPECT_EQ(I.CaretOffset, C.Caret);
  }
}

// ---- Completion words ----

const std::vector<std::pair<int32_t, std::u16string>> FixedAnchors = {
    {0, u"SELECT "},
    {13, u"COALESCE( , '')"},
    {26, u"[LUSTR <resourcename>] "},
    {31, u"INTERVAL '1' SECOND "},
};
// Each group's first entry, counted from the first DDL entry.
const std::vector<std::pair<int32_t, std::u16string>> DdlAnchors = {
    {0, u"GENERATED ALWAYS AS "},
    {17, u"DECIMAL(19, 4) DEFAULT 0 NOT NULL"},
    {23, u"DECLARE Crsr CURSOR FOR Stmt; "},
    {29, u"CREATE TABLE "},
    {52, u"RENAME VIEW  TO "},
    {53, u"ADD COLUMN "},
    {60, u"RENAME CONSTRAINT "},
    {61, u"DELETE FROM "},
    {68, u"OPEN Crsr USING"},
    {69, u"DESCRIPTION '' "},
    {78, u"ReuseLast=1 "},
    {89, u"Information.Stores "},
    {100, u"Configuration.Files "},
};

// Copies the list out, so positions can be checked by index and searched with the standard
// algorithms.
std::vector<std::u16string> Words(TfwSynAutoComplete& A) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < A.AutoCompleteList().Count(); ++I) Result.push_back(A.AutoCompleteList().Strings(I));
  return Result;
}

TEST_F(TextTemplatesTest, CompletionDisconnectedHoldsTheFixedWordsOnly) {
  auto* A = Make<TfwSynAutoComplete>(Form);
  EXPECT_EQ(A->ShortCutKey(), VK_SPACE);
  EXPECT_EQ(A->ShortCutShift(), (TShiftState{ssCtrl, ssShift}));
  EXPECT_TRUE(A->CaseSensitive());
  EXPECT_EQ(A->EndOfTokenChr(), u"(). ");
  // The Pascal fill adds no words while disconnected.
  A->FillPascal();
  EXPECT_EQ(A->AutoCompleteList().Count(), 0);
  A->FillDmlSQL();
  EXPECT_EQ(A->AutoCompleteList().Count(), 32);
  A->ClearList();
  // The DDL fill brings the 32 DML words along in front of its own 101, hence 133.
  A->FillDdlSQL();
  const std::vector<std::u16string> W = Words(*A);
  ASSERT_EQ(W.size(), 133u);
  for (const auto& [Index, Word] : FixedAnchors) EXPECT_EQ(U8(W[static_cast<size_t>(Index)]), U8(Word));
  // The anchors count from the first DDL word, so 32 is added: "CREATE TABLE " with index 29
  // stands at 61.
  for (const auto& [Index, Word] : DdlAnchors) EXPECT_EQ(U8(W[static_cast<size_t>(32 + Index)]), U8(Word));
  A->ClearList();
  EXPECT_EQ(A->AutoCompleteList().Count(), 0);
}

class TemplatesDBTest : public test::FrameworkDBTest {};

// Checks the layout of the connected list: 32 DML words, then tables, columns, functions and views
// from the catalog, and the 101 DDL words at the end.
TEST_F(TemplatesDBTest, CompletionBringsTheCatalogNamesBetweenTheDmlAndDdlWords) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  Run(u"CREATE TABLE \"Farmers\" (\"ID\" INTEGER, \"Name\" VARCHAR(40), \"Acres\" INTEGER)");
  Run(u"CREATE VIEW \"FarmerNames\" AS SELECT \"Name\" FROM \"Farmers\"");
  Run(u"CREATE FUNCTION \"Twice\" (IN V INTEGER) RETURNS INTEGER BEGIN RETURN V * 2; END");
  // Counted after the objects are created and before the list is filled, so the numbers match what
  // the fill finds. They mark where the blocks of tables and columns end.
  const size_t Tables = Rows(u"SELECT Name FROM Information.Tables").size();
  // DISTINCT, because a column name shared by several tables is expected once in the list.
  const size_t Columns = Rows(u"SELECT DISTINCT Name FROM Information.TableColumns").size();
  auto* Form = Application().CreateForm<TForm>();
  auto* A = Make<TfwSynAutoComplete>(Form);
  A->FillDdlSQL();
  const std::vector<std::u16string> W = Words(*A);
  // Strictly more, since at least one function and one view follow the columns.
  ASSERT_GT(W.size(), 133u + Tables + Columns);
  for (const auto& [Index, Word] : FixedAnchors) EXPECT_EQ(U8(W[static_cast<size_t>(Index)]), U8(Word));
  // Taken from the end, as the number of catalog names in between depends on the database.
  const size_t Ddl = W.size() - 101;
  for (const auto& [Index, Word] : DdlAnchors) EXPECT_EQ(U8(W[Ddl + static_cast<size_t>(Index)]), U8(Word));
  // Tables, then columns, then functions and views.
  auto At = [&](const std::u16string& Word) {
    // Looks only between the DML and the DDL words, so a fixed word can't be mistaken for a
    // catalog name. The result is still an index into the whole list, or npos.
    const auto It = std::find(W.begin() + 32, W.begin() + static_cast<std::ptrdiff_t>(Ddl), Word);
    return It == W.begin() + static_cast<std::ptrdiff_t>(Ddl) ? std::string::npos : static_cast<size_t>(It - W.begin());
  };
  // Column names end in ", " while tables, functions and views end in a blank, so the ending keeps
  // a table apart from a column of the same name.
  const size_t Farmers = At(u"Farmers "), Name = At(u"Name, "), Acres = At(u"Acres, "), Twice = At(u"Twice "),
               View = At(u"FarmerNames ");
  ASSERT_NE(Farmers, std::string::npos);
  ASSERT_NE(Name, std::string::npos);
  ASSERT_NE(Acres, std::string::npos);
  ASSERT_NE(Twice, std::string::npos);
  ASSERT_NE(View, std::string::npos);
  EXPECT_LT(Farmers, 32 + Tables);
  EXPECT_GE(Name, 32 + Tables);
  EXPECT_LT(Name, 32 + Tables + Columns);
  EXPECT_GE(Twice, 32 + Tables + Columns);
  EXPECT_GT(View, Twice);
  EXPECT_EQ(At(u"Farmers, "), std::string::npos) << "a table is no column";
  EXPECT_EQ(ExecQ()->Active(), false) << "the shared query is closed afterwards";
}

// ---- The shared font size ----

TEST_F(TemplatesDBTest, FontSizeIsKeptPerUserOnlyWhileConnected) {
  EXPECT_EQ(ReadMemoFontSize(9), 9);
  WriteMemoFontSize(20);
  EXPECT_EQ(InitialMemoFontSize(), SystemSettingsObject().GUILargeFontSize);
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  // The author ID decides whose setting is read and written, so switching it stands for another
  // user signing in.
  DBObject()->SetAuthorID(7);
  EXPECT_EQ(ReadMemoFontSize(9), 9) << "nothing was written while disconnected";
  EXPECT_EQ(InitialMemoFontSize(), SystemSettingsObject().GUIFontSize);
  // Has to be in place before PickMemoFontSize, which shows the form and waits. The form starts
  // with the size passed in, 12, and the value it holds on closing is both returned and stored.
  ExpectModal<TfwSpinEditForm>([&](TfwSpinEditForm& F) {
    EXPECT_EQ(F.Caption(), u"Pick Font Size");
    EXPECT_EQ(F.IntegerValue(), 12);
    F.SetIntegerValue(14);
    F.Close();
  });
  EXPECT_EQ(PickMemoFontSize(12), 14);
  EXPECT_EQ(ReadMemoFontSize(9), 14);
  EXPECT_EQ(InitialMemoFontSize(), 14);
  // The last argument chooses the user's own value; with false the shared one is read, and that
  // still gives the default 0.
  EXPECT_EQ(SysIni()->ReadInteger(u"GlobalSettings", u"MemoFontSize", 0, true), 14);
  EXPECT_EQ(SysIni()->ReadInteger(u"GlobalSettings", u"MemoFontSize", 0, false), 0) << "not for everybody";
  DBObject()->SetAuthorID(8);
  EXPECT_EQ(ReadMemoFontSize(9), 9);
  // Going back to user 7 shows that the size was kept and that user 8's reading did not disturb
  // it.
  DBObject()->SetAuthorID(7);
  EXPECT_EQ(ReadMemoFontSize(9), 14);
}

TEST_F(TemplatesDBTest, PickFontSizeInAnEditorIsTheNextEditorsSizeForThatUserOnly) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  DBObject()->SetAuthorID(7);
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 300);
  TWinControl* First = test::NewSQLCodeEditor(Form);
  First->SetBounds(0, 0, 400, 200);
  Form->Show();
  Application().ProcessMessages();
  // User 7 has stored nothing yet, so the first editor must start at the general GUI size.
  const int32_t Start = SystemSettingsObject().GUIFontSize;
  EXPECT_EQ(First->Font().Size(), Start);
  EXPECT_EQ(U8(First->Font().Name()), "Consolas");
  ExpectModal<TfwSpinEditForm>([&](TfwSpinEditForm& F) {
    EXPECT_EQ(F.Caption(), u"Pick Font Size");
    // The form opens with the editor's current size, so closing it unchanged would keep that size.
    EXPECT_EQ(F.IntegerValue(), Start);
    F.SetIntegerValue(14);
    F.Close();
  });
  ASSERT_TRUE(RightClick(First, u"Pick Font Size"));
  EXPECT_EQ(First->Font().Size(), 14);
  EXPECT_EQ(SysIni()->ReadInteger(u"GlobalSettings", u"MemoFontSize", 0, true), 14);
  // A size is taken up when an editor is made, so a new one is created for each check instead of
  // looking at the first again.
  EXPECT_EQ(test::NewSQLCodeEditor(Form)->Font().Size(), 14);
  DBObject()->SetAuthorID(8);
  EXPECT_EQ(test::NewSQLCodeEditor(Form)->Font().Size(), Start);
}

}  // namespace
}  // namespace kvr
