// The framework's code editor on the offscreen platform, driven by keys and its pop-up menu: what each
// syntax builds (colours read back from the highlighted text, menus, templates, completion), template
// insertion, find, find next and previous, replace with its prompt per match and the prompt's place,
// saving with Ctrl+S, Shift+Backspace, keystroke macros, printing, the HTML tag split, and a picture of
// the SQL editor with its template menu open.
#include "framework/controls/fwsyntaxedit.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtexttemplates.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwsearchdialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwhistorylist.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/code/uicodehighlight.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"
#include "tests/base/kvr_test_process.h"
#include "tests/framework/controls/fw_editorprobe.h"
#include "tests/framework/data/fw_u8.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {

// Drives the code editor through keys, menu picks and scripted dialogs, and reads back its text,
// selection, colours and files; the function here also gives other tests an SQL editor as a plain
// window control. NewEditor returns a shown and focused editor, so keys reach it. A dialog's
// answer has to be queued before the key that opens it, because that key press does not return
// until the dialog has closed; ScriptFind and ScriptReplace do this. Each editor keeps its last
// search, so what F3 does depends on the Find or Replace that ran before it.
TWinControl* test::NewSQLCodeEditor(TWinControl* aParent) { return Make<TfwBaseSyntaxEdit>(aParent, stSQL); }

namespace {

using test::U8;

class SyntaxEditTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // The print test expects this title in the print dialog's caption.
    Application().SetTitle(u"ZTSys");
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 640, 420);
  }
  void TearDown() override {
    // The settings object is shared by the whole process and the editor's font size is compared
    // with it. Freeing it keeps one test's settings away from the next.
    FreeSystemSettingsObject();
    TGuiTest::TearDown();
  }
  TfwBaseSyntaxEdit* NewEditor(TfwSyntaxType Type) {
    auto* Ed = Make<TfwBaseSyntaxEdit>(Form, Type);
    Ed->SetBounds(0, 0, 600, 360);
    // The form is shown before the focus is set, since a control in a hidden window cannot take
    // the focus.
    Form->Show();
    Ed->SetFocus();
    Application().ProcessMessages();
    return Ed;
  }
  static std::vector<std::u16string> MenuCaptions(TfwPopupMenu* Menu) {
    std::vector<std::u16string> Result;
    // Lists the top level only: a submenu counts as one entry and a separator reads "-".
    for (int32_t I = 0; I < Menu->Items().Count(); ++I) Result.push_back(Menu->Items().Items(I)->Caption());
    return Result;
  }
  static int32_t Caret(TfwBaseSyntaxEdit* Ed) { return Ed->SelStart() + Ed->SelLength(); }
  // The selection as (start, length).
  static std::pair<int32_t, int32_t> Selection(TfwBaseSyntaxEdit* Ed) { return {Ed->SelStart(), Ed->SelLength()}; }
  // Confirms the find dialog with Text.
  void ScriptFind(const std::u16string& Text, std::u16string* Preset = nullptr) {
    // The handler runs later, when the dialog opens, so the text is captured by value. Preset is a
    // plain pointer, and what it points to must still exist at that moment.
    ExpectModal<TfwFindDialog>([this, Text, Preset](TfwFindDialog& D) {
      // Read before the next line overwrites it: this is what the editor itself proposed as search
      // text.
      if (Preset != nullptr) *Preset = D.SearchText();
      D.SetSearchText(Text);
      Click(D.OkButton);
    });
  }
  void ScriptReplace(const std::u16string& Search, const std::u16string& Replace) {
    ExpectModal<TfwReplaceDialog>([this, Search, Replace](TfwReplaceDialog& D) {
      D.SetSearchText(Search);
      D.SetReplaceText(Replace);
      Click(D.OkButton);
    });
  }

  TForm* Form = nullptr;
};

TEST_F(SyntaxEditTest, EachSyntaxBuildsItsColoursMenusTemplatesAndCompletion) {
  // Line and Column count from 1. In the SQL text the quote of 'x' follows "SELECT " and so stands
  // in column 8, and the number 12 starts in column 13.
  struct TColourCheck {
    int32_t Line;
    int32_t Column;
    TCodeTokenKind Kind;
    TColor Colour;
    bool Bold;
  };
  // One syntax with a sample text and what its editor should offer. Zero and -1 differ for Words:
  // the Pascal editor has a completion object with an empty list, while XML and HTML have no such
  // object.
  struct TCase {
    TfwSyntaxType Type;
    std::u16string Text;
    std::vector<TColourCheck> Colours;
    int32_t Templates;  // -1: no templates menu
    int32_t Words;      // -1: no completion list
    bool WordWrap;
    bool SplitItem;
  };
  const TCase Cases[] = {
      {stSQL,
       u"SELECT 'x', 12 FROM T\n-- note\nCAST(:P AS INTEGER)",
       {{1, 8, ctkString, 0x0000FF, false},
        {1, 13, ctkNumber, 0x0000FF, false},
        {2, 1, ctkComment, 0x008000, false},
        {3, 6, ctkVariable, 0xFF6C6C, false},
        {3, 12, ctkDataType, 0xFF6C6C, false}},
       23, 133, false, false},
      {stXML, u"<!-- c --><a href=\"x\"/>", {{1, 1, ctkComment, 0x008000, false}, {1, 14, ctkAttribute, 0x004000, false}},
       -1, -1, true, false},
      {stHTML, u"<!-- c --><p class=\"x\">", {{1, 1, ctkComment, 0x008000, true}, {1, 12, ctkIdentifier, 0x000080, false},
                                            {1, 11, ctkSymbol, 0xFF0000, false}},
       15, -1, true, true},
      {stPascal, u"x := 'a'; { c } 12", {{1, 6, ctkString, 0xFF0000, false}, {1, 11, ctkComment, 0x008000, false},
                                       {1, 17, ctkNumber, 0x0000FF, false}},
       8, 0, false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Type));
    TfwBaseSyntaxEdit* Ed = NewEditor(C.Type);
    EXPECT_EQ(Ed->SyntaxType(), C.Type);
    EXPECT_EQ(Ed->Parent(), Form);
    EXPECT_EQ(Ed->Constraints().MinWidth, 100);
    EXPECT_EQ(Ed->Constraints().MinHeight, 100);
    EXPECT_EQ(U8(Ed->Font().Name()), "Consolas");
    EXPECT_EQ(Ed->Font().Size(), SystemSettingsObject().GUILargeFontSize) << "not connected";
    EXPECT_EQ(Ed->TabWidth(), 2);
    EXPECT_EQ(Ed->GutterDigits(), 4);
    EXPECT_EQ(Ed->WordWrap(), C.WordWrap);
    Ed->SetText(C.Text);
    Application().ProcessMessages();
    for (const TColourCheck& K : C.Colours) {
      SCOPED_TRACE(K.Column);
      // Samples one character of each token, which is enough to identify the token's format.
      const TCodeFormat F = Ed->FormatAt(K.Line, K.Column);
      EXPECT_TRUE(F.Highlighted);
      EXPECT_EQ(F.Kind, K.Kind);
      EXPECT_EQ(F.Foreground, K.Colour);
      EXPECT_EQ(F.Style.Contains(fsBold), K.Bold);
    }
    // These nine entries are common to all syntaxes. The tag split comes next, then the templates,
    // so HTML ends up with eleven and XML keeps the nine.
    std::vector<std::u16string> Expected = {u"Print Code Contents of Memo", u"Pick Font Size", u"-", u"-",
                                            u"&Search / Find", u"Find &Next", u"Find &Previous", u"Find and &Replace",
                                            u"-"};
    if (C.SplitItem) Expected.push_back(u"Split \"><\" tags");
    if (C.Templates >= 0) Expected.push_back(u"Add From Template");
    EXPECT_EQ(MenuCaptions(Ed->PopupMenu()), Expected);
    EXPECT_EQ(PopupMenuOf(Ed), Ed->PopupMenu());
    if (C.Templates >= 0) {
      ASSERT_NE(Ed->TemplatesList, nullptr);
      EXPECT_EQ(Ed->TemplatesList->TemplateMenuItem()->Count(), C.Templates);
      // The submenu in the pop-up is the very item the templates list owns, not a copy.
      EXPECT_EQ(Ed->PopupMenu()->ItemByCaption(u"Add From Template"), Ed->TemplatesList->TemplateMenuItem());
    } else {
      EXPECT_EQ(Ed->TemplatesList, nullptr);
    }
    if (C.Words >= 0) {
      ASSERT_NE(Ed->AutoComplete, nullptr);
      EXPECT_EQ(Ed->AutoComplete->Editor(), Ed);
      EXPECT_EQ(Ed->AutoComplete->AutoCompleteList().Count(), C.Words);
    } else {
      EXPECT_EQ(Ed->AutoComplete, nullptr);
    }
    // Each round makes a new editor on the same form, so the old one is removed first.
    Ed->Free();
  }
}

TEST_F(SyntaxEditTest, MenuItemsCarryTheirImagesAndTheActionsTheirShortcuts) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  TfwPopupMenu* M = Ed->PopupMenu();
  EXPECT_EQ(M->ItemByCaption(u"Print Code Contents of Memo")->ImageIndex(), 26);
  EXPECT_EQ(M->ItemByCaption(u"Pick Font Size")->ImageIndex(), 82);
  EXPECT_EQ(M->ItemByCaption(u"Add From Template")->ImageIndex(), 72);
  struct TCase {
    TAction* Action;
    std::u16string Caption;
    int32_t Image;
    TShortCut Cut;
  };
  TfwSyntaxSearch& S = Ed->Search();
  const TCase Cases[] = {
      {S.actSearch, u"Search / Find", 28, ShortCut('F', {ssCtrl})},
      {S.actSearchNext, u"Find Next", 28, ShortCut(VK_F3, {})},
      {S.actSearchPrev, u"Find Previous", 28, ShortCut(VK_F3, {ssShift})},
      {S.actSearchReplace, u"Find and Replace", 64, ShortCut('R', {ssCtrl})},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Caption));
    // The lookup ignores the accelerator mark: "Search / Find" finds the item captioned "&Search /
    // Find".
    TMenuItem* Item = M->ItemByCaption(C.Caption);
    ASSERT_NE(Item, nullptr);
    // The item is tied to the editor's own action; the image and shortcut checked next are the
    // ones listed for that action.
    EXPECT_EQ(Item->Action(), C.Action);
    EXPECT_EQ(Item->ImageIndex(), C.Image);
    EXPECT_EQ(Item->ShortCut(), C.Cut);
    EXPECT_EQ(C.Action->ActionList(), S.actList());
  }
  EXPECT_EQ(S.actList()->Form(), nullptr) << "the editor's shortcuts act through its own keys only";
}

TEST_F(SyntaxEditTest, TemplateGoesBeforeTheSelectionAndTheCaretWhereTheMarkStood) {
  // Index is the place in the template submenu with separators counted, so 5 is the entry right
  // after the separator at 4. Caret is an offset from 0 into the resulting text.
  struct TCase {
    int32_t Index;
    std::u16string Text;
    int32_t SelStart, SelLength;
    std::u16string Result;
    int32_t Caret;
  };
  // The caret is the insertion point plus the mark's offset in the template. In the second case 16
  // plus the nine characters of "GROUP BY " gives 25. Template 20 has no mark, so its full 32
  // characters count: 1 + 32 = 33.
  const TCase Cases[] = {
      // Template 1 with "b" selected: before the selection, which keeps its text.
      {0, u"abc", 1, 1, u"aSELECT \n   \nFROM \nWHERE bc", 11},
      {2, u"SELECT a FROM t ", 16, 0, u"SELECT a FROM t GROUP BY \n", 25},
      {5, u"", 0, 0, u"COALESCE( , 0) AS \"\",  \n", 9},
      // No "?": the caret goes behind the insertion.
      {20, u"xy", 1, 0, u"x   DECLARE Crsr CURSOR FOR Stmt;y", 33},
      {21, u"xy", 0, 2, u"   DECLARE Result VARCHAR; xy", 27},
  };
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  TMenuItem* Sub = Ed->TemplatesList->TemplateMenuItem();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Index);
    Ed->SetText(C.Text);
    Ed->SetSelection(C.SelStart, C.SelLength);
    Sub->Items(C.Index)->Click();
    EXPECT_EQ(U8(Ed->Text()), U8(C.Result));
    // The length is 0 in all cases: a selection present before the insertion is dropped, though
    // its text stays.
    EXPECT_EQ(Selection(Ed), std::make_pair(C.Caret, 0));
  }
  // The same through the pop-up menu.
  Ed->SetText(u"FROM T");
  Ed->SetSelection(0, 0);
  // The bar in the path separates the submenu's caption from the item's. The caption shows the
  // template's line break as "\r", while the inserted text has "\n".
  ASSERT_TRUE(RightClick(Ed, u"Add From Template|HAVING \r ..."));
  EXPECT_EQ(U8(Ed->Text()), "HAVING \nFROM T");
  EXPECT_EQ(Selection(Ed), std::make_pair(7, 0));
}

TEST_F(SyntaxEditTest, FindByKeysThenF3AndShiftF3GoOnAndNothingFoundBeeps) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  // Offsets used below: the first line with its break takes 16 characters, so "order" starts at
  // 16, the one in the comment at 30 and "ORDER" at 36; the text ends at 41.
  Ed->SetText(u"SELECT * FROM t\norder BY a -- order\nORDER");
  Ed->SetSelection(2, 0);
  // Before a Find, F3 and Shift+F3 do nothing.
  const int32_t Beeps = Application().BeepCount();
  Key(VK_F3, {}, Ed);
  Key(VK_F3, {ssShift}, Ed);
  EXPECT_EQ(Selection(Ed), std::make_pair(2, 0));
  EXPECT_EQ(Application().BeepCount(), Beeps);
  std::u16string Preset;
  ScriptFind(u"order", &Preset);
  Key('F', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Preset), "SELECT") << "the word at the caret";
  EXPECT_EQ(Selection(Ed), std::make_pair(16, 5));
  EXPECT_TRUE(Ed->Search().SearchFromCaret);
  // The search goes on behind the selected match, from 21, and so reaches the one at 30 and not
  // the same one again.
  Key(VK_F3, {}, Ed);
  EXPECT_EQ(Selection(Ed), std::make_pair(30, 5));
  Key(VK_F3, {}, Ed);
  EXPECT_EQ(Selection(Ed), std::make_pair(36, 5)) << "case is ignored unless asked";
  Key(VK_F3, {ssShift}, Ed);
  EXPECT_EQ(Selection(Ed), std::make_pair(30, 5));
  Key(VK_F3, {ssShift}, Ed);
  EXPECT_EQ(Selection(Ed), std::make_pair(16, 5));
  EXPECT_EQ(Application().BeepCount(), Beeps);
  // Backwards past the first: a beep, and the selection collapses to its start.
  Key(VK_F3, {ssShift}, Ed);
  EXPECT_EQ(Application().BeepCount(), Beeps + 1);
  EXPECT_EQ(Selection(Ed), std::make_pair(16, 0));
  // Forwards past the last: collapsed to its end.
  Ed->SetSelection(36, 5);
  Key(VK_F3, {}, Ed);
  EXPECT_EQ(Application().BeepCount(), Beeps + 2);
  EXPECT_EQ(Selection(Ed), std::make_pair(41, 0));
  // A selection over two lines presets the word at the caret; a one-line one presets itself.
  Ed->SetSelection(9, 10);
  ScriptFind(u"zzz", &Preset);
  Key('F', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Preset), "order");
  EXPECT_EQ(Application().BeepCount(), Beeps + 3);
  // Nothing matches "zzz", so the selection collapses to its end, as with a failed F3 forwards.
  EXPECT_EQ(Selection(Ed), std::make_pair(19, 0));
  Ed->SetSelection(0, 6);
  ScriptFind(u"BY", &Preset);
  Key('F', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Preset), "SELECT");
  // The search starts behind the selected "SELECT"; "BY" stands at 22.
  EXPECT_EQ(Selection(Ed), std::make_pair(22, 2));
}

TEST_F(SyntaxEditTest, ReplaceAsksPerMatchYesNoYesToAll) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  Ed->SetText(u"x1 x2 x3 x4");
  // A Find first, so that F3 works afterwards.
  ScriptFind(u"4");
  Key('F', {ssCtrl}, Ed);
  ASSERT_EQ(Selection(Ed), std::make_pair(10, 1));
  // Back to the start, because the replacing begins at the caret and would otherwise miss the
  // first three matches.
  Ed->SetSelection(0, 0);
  ScriptReplace(u"x", u"y");
  // The answers in match order: x1 becomes y1, x2 stays, and the third answer changes x3 and,
  // without a further prompt, x4.
  const TModalResult Answers[] = {mrYes, mrNo, mrYesToAll};
  std::vector<TRect> Lines;
  // The match's line as the editor reports it, to check where each prompt stands.
  TCodeReplaceTextEvent Prompt = Ed->OnReplaceText;
  Ed->OnReplaceText = [&](TObject* S, const std::u16string& A, const std::u16string& B, int32_t L, int32_t C,
                          const TRect& R, TCodeReplaceAction& Action) {
    // Recorded before the prompt opens, because the dialog handler below compares its position
    // with the last entry.
    Lines.push_back(R);
    Prompt(S, A, B, L, C, R, Action);
  };
  for (TModalResult Answer : Answers) {
    // Three dialogs are queued ahead. Answer is captured by value, since the loop variable is gone
    // by the time the key opens them.
    ExpectModal<TfwConfirmReplaceDialog>([&, Answer](TfwConfirmReplaceDialog& D) {
      EXPECT_EQ(D.lblConfirmation->Caption(), u"Replace this occurence of \"x\"?");
      ASSERT_FALSE(Lines.empty());
      EXPECT_EQ(D.Top(), Lines.back().Bottom + 4) << "below the line in the upper part";
      D.SetModalResult(Answer);
    });
  }
  Key('R', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Ed->Text()), "y1 x2 y3 y4");
  EXPECT_EQ(Lines.size(), 3u) << "Yes to all asks no more";
  EXPECT_TRUE(Ed->Search().SearchFromCaret);
  // F3 now goes on with the replace dialog's text.
  Ed->SetSelection(0, 0);
  Key(VK_F3, {}, Ed);
  // Only x2 is left, at offset 3. A search for the earlier "4" would have stopped at 10.
  EXPECT_EQ(Selection(Ed), std::make_pair(3, 1));
}

TEST_F(SyntaxEditTest, ReplaceWithEqualTextsAsksNothingAndThePromptGoesAboveInTheLowestThird) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  std::u16string Text;
  // Each line takes five characters with its break, which the caret offset further down relies on.
  for (int I = 0; I < 30; ++I) Text += u"line\n";
  Text += u"x";
  Ed->SetText(Text);
  Ed->SetSelection(0, 0);
  const int32_t Beeps = Application().BeepCount();
  ScriptReplace(u"line", u"line");
  Key('R', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Ed->Text()), U8(Text)) << "no prompt, no change";
  // A replace that changes nothing is reported like a search that finds nothing, with one beep.
  EXPECT_EQ(Application().BeepCount(), Beeps + 1) << "nothing replaced";
  // Match on a line in the editor's lowest third, the text shown from its top.
  Ed->SetText(Text);
  Application().ProcessMessages();
  const int32_t Line = 19;
  Ed->SetSelection(5 * (Line - 1), 0);
  std::vector<TRect> Lines;
  TCodeReplaceTextEvent Prompt = Ed->OnReplaceText;
  Ed->OnReplaceText = [&](TObject* S, const std::u16string& A, const std::u16string& B, int32_t L, int32_t C,
                          const TRect& R, TCodeReplaceAction& Action) {
    EXPECT_EQ(L, Line);
    Lines.push_back(R);
    Prompt(S, A, B, L, C, R, Action);
  };
  ScriptReplace(u"line", u"row");
  ExpectModal<TfwConfirmReplaceDialog>([&](TfwConfirmReplaceDialog& D) {
    ASSERT_EQ(Lines.size(), 1u);
    // The match rectangle is in screen coordinates, so the editor's client origin is converted
    // before the two are compared.
    const TPoint Client = Ed->ClientToScreen(TPoint{0, 0});
    // Guards the test's own set-up: with another font or height the line could lie higher, and the
    // prompt would then rightly go below it.
    ASSERT_GT(Lines[0].Bottom, Client.Y + Ed->ClientHeight() * 2 / 3) << "the test's line is not in the lowest third";
    EXPECT_EQ(D.Top(), Lines[0].Top - D.Height() - 4);
    // Cancel ends the whole run. Twelve lines match from here on, but only one dialog has been
    // queued.
    D.SetModalResult(mrCancel);
  });
  Key('R', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Ed->Text()), U8(Text)) << "cancelled";
}

TEST_F(SyntaxEditTest, ReadOnlyEditorIsSearchedButNeverChanged) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  Ed->SetText(u"a x b");
  Ed->SetReadOnly(true);
  Ed->SetSelection(0, 0);
  // No confirmation is queued, since a read-only editor must not ask. The replace then acts as a
  // plain find and selects the "x" at 2.
  ScriptReplace(u"x", u"y");
  Key('R', {ssCtrl}, Ed);
  EXPECT_EQ(U8(Ed->Text()), "a x b");
  EXPECT_EQ(Selection(Ed), std::make_pair(2, 1));
  Ed->SetSelection(0, 0);
  Ed->TemplatesList->TemplateMenuItem()->Items(2)->Click();
  EXPECT_EQ(U8(Ed->Text()), "a x b") << "no template goes in";
}

TEST_F(SyntaxEditTest, CtrlSSavesCtrlShiftSDoesNot) {
  TScratchFolder Folder;
  const std::string Path = Folder.Path() + "/script.sql";
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  Ed->SetText(u"SELECT 1");
  Ed->SaveFileName = Utf8ToUtf16(Path);
  Ed->SetSelection(8, 0);
  // Typed through the keyboard so that the editor counts as modified, which the checks on saving
  // need.
  Type(Ed, u" ");
  ASSERT_TRUE(Ed->Modified());
  // The refused shortcut comes first, while no file exists yet, so any saving by it would be
  // noticed.
  Key('S', {ssCtrl, ssShift}, Ed);
  EXPECT_FALSE(Ed->ShouldSave());
  EXPECT_FALSE(std::filesystem::exists(Path));
  EXPECT_TRUE(Ed->Modified());
  Key('S', {ssCtrl}, Ed);
  EXPECT_TRUE(Ed->ShouldSave());
  ASSERT_TRUE(std::filesystem::exists(Path));
  std::ifstream In(Path);
  std::stringstream Saved;
  Saved << In.rdbuf();
  // Compares the nine characters of the text only and leaves open what the file holds after them.
  EXPECT_EQ(Saved.str().substr(0, 9), "SELECT 1 ");
  EXPECT_FALSE(Ed->Modified());
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Done ... file saved");
  EXPECT_EQ(U8(Ed->Text()), "SELECT 1 ") << "the keys typed nothing";
}

TEST_F(SyntaxEditTest, ShiftBackspaceDeletesOneCharacterAndMacrosReplay) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  Ed->SetText(u"abc def");
  Ed->SetSelection(7, 0);
  Key(VK_BACK, {ssShift}, Ed);
  EXPECT_EQ(U8(Ed->Text()), "abc de");
  // The same shortcut starts and ends the recording. Without Shift, Ctrl+R opens the replace
  // dialog instead.
  Key('R', {ssCtrl, ssShift}, Ed);
  EXPECT_TRUE(Ed->MacroRecording());
  Key('X', {}, Ed);
  Key('Y', {}, Ed);
  Key(VK_BACK, {ssShift}, Ed);
  Key('R', {ssCtrl, ssShift}, Ed);
  EXPECT_FALSE(Ed->MacroRecording());
  // The keys x, y and Shift+Backspace; the shortcut that ends the recording is not counted.
  EXPECT_EQ(Ed->MacroKeyCount(), 3);
  EXPECT_EQ(U8(Ed->Text()), "abc dex");
  Key('P', {ssCtrl, ssShift}, Ed);
  // The replay types x and y and deletes the y again, so one more "x" remains.
  EXPECT_EQ(U8(Ed->Text()), "abc dexx");
}

TEST_F(SyntaxEditTest, SqlCompletionOffersSelectAfterSel) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  Ed->SetText(u"");
  Type(Ed, u"SEL");
  Key(VK_SPACE, {ssCtrl, ssShift}, Ed);
  ASSERT_TRUE(Ed->AutoComplete->Active());
  ASSERT_EQ(Ed->AutoComplete->OfferCount(), 1);
  EXPECT_EQ(U8(Ed->AutoComplete->Offer(0)), "SELECT ");
  // Accepting the offer replaces the typed "SEL" and does not append to it.
  Key(VK_RETURN, {}, Ed);
  EXPECT_EQ(U8(Ed->Text()), "SELECT ");
  // Case matters: "sel" is offered nothing.
  Type(Ed, u"sel");
  Key(VK_SPACE, {ssCtrl, ssShift}, Ed);
  EXPECT_FALSE(Ed->AutoComplete->Active());
  // A new database name fills the list afresh rather than adding to it.
  Ed->SetDatabaseName(u"Data");
  EXPECT_EQ(Ed->DatabaseName(), u"Data");
  // The same count as for a new SQL editor; adding to the old list would have made it larger.
  EXPECT_EQ(Ed->AutoComplete->AutoCompleteList().Count(), 133);
}

TEST_F(SyntaxEditTest, PrintGoesThroughThePrintDialogWithTheTitle) {
  TScratchFolder Folder;
  const std::string Pdf = Folder.Path() + "/code.pdf";
  TfwBaseSyntaxEdit* Ed = NewEditor(stPascal);
  Ed->SetText(u"begin\n  x := 1;\nend;");
  // The dialog's answer is a file path, so the print goes into a PDF that the test can look for.
  ScriptedDialogs().Expect(dkPrint, u"Printing Code for ZTSys").Value = Utf8ToUtf16(Pdf);
  ASSERT_TRUE(RightClick(Ed, u"Print Code Contents of Memo"));
  EXPECT_TRUE(std::filesystem::exists(Pdf));
  // Only the file's existence and size are checked, not the printed page.
  EXPECT_GT(std::filesystem::file_size(Pdf), 0u);
}

TEST_F(SyntaxEditTest, HtmlTagSplitAsksFirst) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stHTML);
  const std::u16string Question =
      u"Reformat HTML adding a line-feed between \">\" and \"<\" tags that currently run together?";
  Ed->SetText(u"<p><b>x</b></p>");
  // The refused question comes first, so that the unchanged text can serve for the second try.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  ASSERT_TRUE(RightClick(Ed, u"Split \"><\" tags"));
  EXPECT_EQ(U8(Ed->Text()), "<p><b>x</b></p>");
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  ASSERT_TRUE(RightClick(Ed, u"Split \"><\" tags"));
  // Breaks go in only where ">" meets "<" directly: after <p> and after </b>. The text x keeps its
  // tags on the same line.
  EXPECT_EQ(U8(Ed->Text()), "<p>\n<b>x</b>\n</p>");
  Ed->Undo();
  EXPECT_EQ(U8(Ed->Text()), "<p><b>x</b></p>") << "one undo step";
}

TEST_F(SyntaxEditTest, PictureOfTheSqlEditorWithItsTemplateMenuOpen) {
  TfwBaseSyntaxEdit* Ed = NewEditor(stSQL);
  Ed->SetText(u"SELECT Name, Acres\nFROM Farmers\nWHERE Acres > 100 -- large ones\nORDER BY Name");
  Application().ProcessMessages();
  const std::string Path = Screenshot(Ed, "syntaxedit_sql_template_menu");
  // Loads the screenshot just written; the same path is overwritten below with the combined
  // picture.
  QImage Editor(QString::fromStdString(Path));
  ASSERT_FALSE(Editor.isNull());
  std::vector<std::u16string> Shown;
  ASSERT_TRUE(RightClick(Ed, u"", [&](TPopupMenu& Menu) {
    QMenu* Main = ShownMenuOf(Menu);
    ASSERT_NE(Main, nullptr);
    QMenu* Templates = nullptr;
    QAction* Entry = nullptr;
    for (QAction* A : Main->actions()) {
      // Both conditions are needed: the entry must bear this text and open a submenu, whose menu
      // is then drawn.
      if (A->menu() != nullptr && A->text() == QStringLiteral("Add From Template")) {
        Templates = A->menu();
        Entry = A;
      }
    }
    ASSERT_NE(Templates, nullptr);
    for (QAction* A : Templates->actions()) Shown.push_back(A->isSeparator() ? u"-" : FromQString(A->text()));
    // The editor with the menu and its open submenu drawn over it, as the user sees them.
    Main->ensurePolished();
    // Polishing applies the style before the menus are measured and drawn. grab renders a widget
    // into a picture, so the submenu need not be open.
    Templates->ensurePolished();
    const QPixmap MainPicture = Main->grab(), SubPicture = Templates->grab();
    const QPoint MainAt(120, 40);
    // Places the submenu level with its entry and four pixels over the main menu's right edge.
    const QPoint SubAt(MainAt.x() + MainPicture.width() - 4, MainAt.y() + Main->actionGeometry(Entry).top());
    // Large enough for the editor and both menus, since a menu may reach beyond the editor's
    // edges.
    QImage Picture(std::max(Editor.width(), SubAt.x() + SubPicture.width()),
                   std::max({Editor.height(), SubAt.y() + SubPicture.height(), MainAt.y() + MainPicture.height()}),
                   QImage::Format_RGB32);
    Picture.fill(Qt::white);
    QPainter P(&Picture);
    P.drawImage(0, 0, Editor);
    P.drawPixmap(MainAt, MainPicture);
    P.drawPixmap(SubAt, SubPicture);
    // The painter has to let go of the image before it is saved.
    P.end();
    EXPECT_TRUE(Picture.save(QString::fromStdString(Path), "PNG"));
  }));
  // An ASSERT, because the lines below index into the list. The 23 entries include separators,
  // such as the one at 4.
  ASSERT_EQ(Shown.size(), 23u);
  EXPECT_EQ(Shown[4], u"-");
  EXPECT_EQ(U8(Shown[2]), U8(u"GROUP BY \r ..."));
}

}  // namespace
}  // namespace kvr
