// The code editor: highlighting read back from the formats the highlighter applied, search and replace
// with the per-match prompt, key bindings, undo and macros through real key presses, the completion
// list, printing read back from the PDF, file drops and a picture of a highlighted SQL editor.
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/code/uicompletion.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QFontInfo>
#include <QImage>
#include <QPlainTextEdit>

#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives the code editor as a user would and reads the results back from the control. The fixture
// shows a form filled by one editor and gives it the focus, so simulated keys reach it; each test
// then sets text, caret and options and checks text, selection, counts or formats. Highlighting is
// checked three ways: as formats in the editor, as plain tokens without an editor, and as pixels
// in a screenshot. Caret columns and lines count from 1, while selection starts are offsets from 0
// over the whole text, with each line break as one character.
constexpr TColor KeywordColour = 0x800000, TableColour = 0xFF0000, CommentColour = 0x008000, StringColour = 0x0000FF,
                 FunctionColour = 0x808000, NumberColour = 0x0000FE;

// The SQL highlighter's colours as the SQL editors set them.
void ColourSQL(TCodeHighlighter& H) {
  // Identifiers, variables and symbols get no attribute here, so the tests expect clNone as their
  // colour even though they are still marked as highlighted.
  H.SetAttribute(ctkKeyword, {KeywordColour, {fsBold}});
  H.SetAttribute(ctkTableName, {TableColour, {}});
  H.SetAttribute(ctkFunction, {FunctionColour, {fsBold}});
  H.SetAttribute(ctkComment, {CommentColour, {fsItalic}});
  H.SetAttribute(ctkString, {StringColour, {}});
  H.SetAttribute(ctkNumber, {NumberColour, {}});
}

// The editor is aligned to the client area, so it fills the form, and the form owns it.
class TEditForm : public TForm {
 public:
  explicit TEditForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 620, 420);
    SetCaption(u"SQL");
    Edit = Make<TCodeEdit>(this);
    Edit->SetParent(this);
    Edit->SetAlign(alClient);
  }
  TCodeEdit* Edit;
};

class CodeEditTest : public TGuiTest {
 protected:
  void SetUp() override {
    // The order matters: the base fixture is set up before any form is made, and the form is shown
    // before its editor is given the focus.
    TGuiTest::SetUp();
    Form = Make<TEditForm>(&Application());
    Form->Show();
    Edit = Form->Edit;
    Edit->SetFocus();
  }
  TEditForm* Form = nullptr;
  TCodeEdit* Edit = nullptr;
};

TEST_F(CodeEditTest, TheSQLHighlighterGivesKeywordsTablesAndCommentsTheirFormats) {
  auto* H = Make<TCodeHighlighter>(Form, hsSQL);
  ColourSQL(*H);
  // The trailing comma leaves an empty last entry, which must not disturb the real names.
  H->SetTableNames(u"Customers, Orders,");
  H->SetFunctionNames(u"Total");
  Edit->SetHighlighter(H);
  Edit->SetText(u"SELECT Name FROM Orders -- all\n"
                u"select Total(Qty), 'it''s -- no comment', 42 from \"Orders\" WHERE ID = :ID /* one\n"
                u"two */ FROM");
  struct TCase {
    int32_t Line, Column;
    TCodeTokenKind Kind;
    TColor Colour;
  };
  const TCase Cases[] = {
      {1, 1, ctkKeyword, KeywordColour},   {1, 6, ctkKeyword, KeywordColour},  {1, 8, ctkIdentifier, clNone},
      {1, 13, ctkKeyword, KeywordColour},  {1, 18, ctkTableName, TableColour}, {1, 23, ctkTableName, TableColour},
      {1, 25, ctkComment, CommentColour},  {1, 30, ctkComment, CommentColour}, {2, 1, ctkKeyword, KeywordColour},
      {2, 8, ctkFunction, FunctionColour}, {2, 20, ctkString, StringColour},   {2, 33, ctkString, StringColour},
      {2, 43, ctkNumber, NumberColour},    {2, 51, ctkTableName, TableColour}, {2, 71, ctkVariable, clNone},
      {2, 75, ctkComment, CommentColour},  {3, 2, ctkComment, CommentColour},  {3, 9, ctkKeyword, KeywordColour},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE("line " + std::to_string(C.Line) + " column " + std::to_string(C.Column));
    const TCodeFormat F = Edit->FormatAt(C.Line, C.Column);
    EXPECT_TRUE(F.Highlighted);
    EXPECT_EQ(F.Kind, C.Kind);
    EXPECT_EQ(F.Foreground, C.Colour);
  }
  EXPECT_TRUE(Edit->FormatAt(1, 1).Style.Contains(fsBold));
  EXPECT_TRUE(Edit->FormatAt(1, 25).Style.Contains(fsItalic));
  // New names and colours reach the text shown at once.
  H->SetTableNames(u"Name");
  EXPECT_EQ(Edit->FormatAt(1, 8).Kind, ctkTableName);
  EXPECT_EQ(Edit->FormatAt(1, 18).Kind, ctkIdentifier);
  H->SetAttribute(ctkKeyword, {clRed, {}});
  EXPECT_EQ(Edit->FormatAt(1, 1).Foreground, clRed);
  // Taking the highlighter away must also remove the formats it had already applied.
  Edit->SetHighlighter(nullptr);
  EXPECT_FALSE(Edit->FormatAt(1, 1).Highlighted);
}

TEST_F(CodeEditTest, MarkupAndScriptLinesSplitIntoTheirTokensAcrossLineEnds) {
  struct TCase {
    THighlightSyntax Syntax;
    std::vector<std::u16string> Lines;
    // Per line: each token as its text and kind.
    std::vector<std::vector<std::pair<std::u16string, TCodeTokenKind>>> Expected;
  };
  // Each case leaves something open at the end of its first line: a comment, a quoted attribute
  // value, a brace comment, a string. The tokens of a line together make up the whole line, with
  // spaces given as ctkText.
  const TCase Cases[] = {
      {hsXML,
       {u"<item id=\"7\">a &amp; b<!-- note", u"end --></item>"},
       {{{u"<", ctkSymbol}, {u"item", ctkIdentifier}, {u" ", ctkText}, {u"id", ctkAttribute}, {u"=", ctkSymbol},
         {u"\"7\"", ctkString}, {u">", ctkSymbol}, {u"a ", ctkText}, {u"&amp;", ctkEntity}, {u" b", ctkText},
         {u"<!-- note", ctkComment}},
        {{u"end -->", ctkComment}, {u"</", ctkSymbol}, {u"item", ctkIdentifier}, {u">", ctkSymbol}}}},
      {hsHTML,
       {u"<p class='a", u"b'>x</p>"},
       {{{u"<", ctkSymbol}, {u"p", ctkIdentifier}, {u" ", ctkText}, {u"class", ctkAttribute}, {u"=", ctkSymbol},
         {u"'a", ctkString}},
        {{u"b'", ctkString}, {u">", ctkSymbol}, {u"x", ctkText}, {u"</", ctkSymbol}, {u"p", ctkIdentifier}, {u">", ctkSymbol}}}},
      {hsScript,
       {u"begin { open", u"still } x := 'a'; // end"},
       {{{u"begin", ctkKeyword}, {u" ", ctkText}, {u"{ open", ctkComment}},
        {{u"still }", ctkComment}, {u" ", ctkText}, {u"x", ctkIdentifier}, {u" ", ctkText}, {u":=", ctkSymbol},
         {u" ", ctkText}, {u"'a'", ctkString}, {u";", ctkSymbol}, {u" ", ctkText}, {u"// end", ctkComment}}}},
      {hsSQL,
       {u"x = 'open", u"close' + 1.5e3"},
       {{{u"x", ctkIdentifier}, {u" ", ctkText}, {u"=", ctkSymbol}, {u" ", ctkText}, {u"'open", ctkString}},
        {{u"close'", ctkString}, {u" ", ctkText}, {u"+", ctkSymbol}, {u" ", ctkText}, {u"1.5e3", ctkNumber}}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Syntax));
    // The tokenizer works without an editor or an owner.
    TCodeHighlighter H(nullptr, C.Syntax);
    // TokenizeLine takes the state left by the line before and changes it for the next one, so
    // lines must be passed in order. Zero means that nothing is open.
    int32_t State = 0;
    for (size_t L = 0; L < C.Lines.size(); ++L) {
      const std::vector<TCodeToken> Tokens = H.TokenizeLine(C.Lines[L], State);
      std::vector<std::pair<std::u16string, TCodeTokenKind>> Got;
      for (const TCodeToken& T : Tokens) Got.emplace_back(C.Lines[L].substr(T.Start, T.Length), T.Kind);
      EXPECT_EQ(Got, C.Expected[L]) << "line " << L;
    }
    EXPECT_EQ(State, 0) << "every construct was closed";
  }
}

TEST_F(CodeEditTest, SearchFindsEachMatchForwardsAndBackwardsWithItsOptions) {
  Edit->SetText(u"Orders\nselect order from x\n  ORDER BY orderly");
  // Ignoring case, forwards from the start: the three whole "order"s and the one inside "orderly".
  std::vector<std::pair<int32_t, int32_t>> Found;
  Edit->SetCaretXY(1, 1);
  // Each successful search selects its match and leaves the caret behind it, so repeating the call
  // walks through the text. That is why the match starts at CaretX minus 5.
  while (Edit->SearchReplace(u"order", u"", {}) == 1) {
    Found.emplace_back(Edit->CaretY(), Edit->CaretX() - 5);
    EXPECT_EQ(Edit->SelLength(), 5);
    // Ends the test if the search keeps finding the same place, which would otherwise loop for
    // ever.
    ASSERT_LT(Found.size(), 10u);
  }
  EXPECT_EQ(Found, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 8}, {3, 3}, {3, 12}}));
  // Backwards from the end: the last first.
  Edit->SetSelection(static_cast<int32_t>(Edit->Text().size()), 0);
  ASSERT_EQ(Edit->SearchReplace(u"order", u"", {ssoBackwards}), 1);
  EXPECT_EQ(Edit->CaretY(), 3);
  EXPECT_EQ(Edit->SelStart(), 38);
  ASSERT_EQ(Edit->SearchReplace(u"order", u"", {ssoBackwards}), 1);
  // The second search must go on from the start of the selected match, so it finds ORDER at 29 and
  // not the same place again.
  EXPECT_EQ(Edit->SelStart(), 29);

  struct TCase {
    const char16_t* Search;
    TCodeSearchOptions Options;
    std::vector<int32_t> Starts;
  };
  // The four candidates start at 0, 14, 29 and 38. Matching case drops 0 and 29; whole words drop
  // 0 and 38, where more letters follow. The pattern with leading spaces starts at 27, since the
  // indentation belongs to the match. An invalid pattern finds nothing and raises no exception.
  const TCase Cases[] = {
      {u"order", {ssoMatchCase}, {14, 38}},
      {u"order", {ssoWholeWord}, {14, 29}},
      {u"ORDER", {ssoMatchCase, ssoWholeWord}, {29}},
      {u"o[a-z]+r\\b", {ssoRegExpr}, {14, 29}},
      {u"o[a-z]+r\\b", {ssoRegExpr, ssoMatchCase}, {14}},
      // ^ and $ are the ends of each line.
      {u"^\\s*order", {ssoRegExpr}, {0, 27}},
      {u"(unclosed", {ssoRegExpr}, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Search));
    std::vector<int32_t> Starts;
    Edit->SetSelection(0, 0);
    // The limit of ten ends the loop if a search does not move on.
    while (Edit->SearchReplace(C.Search, u"", C.Options) == 1 && Starts.size() < 10) {
      Starts.push_back(Edit->SelStart());
    }
    EXPECT_EQ(Starts, C.Starts);
  }
  // An empty search text matches nothing, so it cannot succeed at every position.
  EXPECT_EQ(Edit->SearchReplace(u"", u"", {}), 0);
}

TEST_F(CodeEditTest, ReplaceAllAsksForEachMatchWithItsPlaceAndCancelStopsAtOnce) {
  const std::u16string Text = u"order one\n  an Order two\nlast ORDER";
  Edit->SetText(Text);
  struct TAsked {
    int32_t Line, Column;
    TRect Rect;
  };
  std::vector<TAsked> Asked;
  // The answers are used in order, one for each match: the first and third are replaced and the
  // second kept, so the call returns 2.
  std::vector<TCodeReplaceAction> Answers{craReplace, craSkip, craReplace};
  Edit->OnReplaceText = [&](TObject*, const std::u16string& Search, const std::u16string& Replace, int32_t Line,
                            int32_t Column, const TRect& Rect, TCodeReplaceAction& Action) {
    EXPECT_EQ(Search, u"order");
    EXPECT_EQ(Replace, u"item");
    Asked.push_back({Line, Column, Rect});
    // A question beyond the prepared answers is answered with cancel, so too many prompts end the
    // run and then show up in the count of Asked.
    Action = Asked.size() <= Answers.size() ? Answers[Asked.size() - 1] : craCancel;
  };
  Edit->SetCaretXY(1, 1);
  EXPECT_EQ(Edit->SearchReplace(u"order", u"item", {ssoReplace, ssoReplaceAll, ssoPrompt}), 2);
  EXPECT_EQ(Edit->Text(), u"item one\n  an Order two\nlast item");
  ASSERT_EQ(Asked.size(), 3u);
  const std::pair<int32_t, int32_t> Places[] = {{1, 1}, {2, 6}, {3, 6}};
  // The match rectangles are in screen coordinates, so the editor's corners are converted before
  // comparing.
  const TRect Client{Edit->ClientToScreen({0, 0}).X, Edit->ClientToScreen({0, 0}).Y,
                     Edit->ClientToScreen({Edit->Width(), 0}).X, Edit->ClientToScreen({0, Edit->Height()}).Y};
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Asked[I].Line, Places[I].first);
    EXPECT_EQ(Asked[I].Column, Places[I].second);
    const TRect& R = Asked[I].Rect;
    EXPECT_GT(R.Width(), 0);
    EXPECT_GT(R.Height(), 0);
    // The gutter takes the left side of the editor, so a match must begin to the right of it.
    EXPECT_GE(R.Left, Client.Left + Edit->GutterWidth());
    EXPECT_LE(R.Right, Client.Right);
    EXPECT_GE(R.Top, Client.Top);
    EXPECT_LE(R.Bottom, Client.Bottom);
  }
  // Lines lower on the screen, columns further right; a match of five fixed-pitch characters is as wide
  // as any other.
  EXPECT_LT(Asked[0].Rect.Top, Asked[1].Rect.Top);
  EXPECT_LT(Asked[1].Rect.Top, Asked[2].Rect.Top);
  EXPECT_LT(Asked[0].Rect.Left, Asked[1].Rect.Left);
  EXPECT_EQ(Asked[0].Rect.Width(), Asked[2].Rect.Width());

  // Cancel at the first match: nothing changes, nobody is asked again.
  Edit->SetText(Text);
  Asked.clear();
  Answers = {craCancel};
  // No caret is set for this run; ssoEntireScope is passed instead.
  EXPECT_EQ(Edit->SearchReplace(u"order", u"item", {ssoReplace, ssoReplaceAll, ssoPrompt, ssoEntireScope}), 0);
  EXPECT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Edit->Text(), Text);
  // "All" replaces that match and the rest unasked.
  Asked.clear();
  Answers = {craSkip, craReplaceAll};
  // The first match is skipped, the second is answered with "all", and the third is replaced
  // without a question: two replacements and two prompts.
  EXPECT_EQ(Edit->SearchReplace(u"order", u"item", {ssoReplace, ssoReplaceAll, ssoPrompt, ssoEntireScope}), 2);
  EXPECT_EQ(Asked.size(), 2u);
  EXPECT_EQ(Edit->Text(), u"order one\n  an item two\nlast item");
  // Backwards, regular expression groups in the replacement.
  Edit->SetText(u"a1 b2 c3");
  Edit->SetSelection(8, 0);
  // There is no ssoPrompt, so the handler set above must stay silent; its checks for "order" would
  // fail if it were called. The groups swap letter and digit, so a1 becomes 1a, and the caret at
  // offset 8 puts all three pairs behind the backwards search.
  EXPECT_EQ(Edit->SearchReplace(u"([a-z])(\\d)", u"\\2\\1", {ssoReplace, ssoReplaceAll, ssoBackwards, ssoRegExpr}), 3);
  EXPECT_EQ(Edit->Text(), u"1a 2b 3c");
  // A replacement that holds the search text is not searched again.
  Edit->SetText(u"ab ab");
  // If the inserted text were searched again, each "abab" would match anew and the count would go
  // past 2.
  EXPECT_EQ(Edit->SearchReplace(u"ab", u"abab", {ssoReplace, ssoReplaceAll, ssoEntireScope}), 2);
  EXPECT_EQ(Edit->Text(), u"abab abab");
}

TEST_F(CodeEditTest, KeyBindingsUndoAndMacrosRunFromRealKeys) {
  Edit->SetText(u"first\nsecond");
  Edit->SetCaretXY(4, 2);
  // The default binding deletes to the line's start ...
  Key(VK_BACK, {ssShift});
  EXPECT_EQ(Edit->Text(), u"first\nond");
  EXPECT_TRUE(Edit->Modified());
  // The three deleted characters come back with a single undo.
  Key('Z', {ssCtrl});
  EXPECT_EQ(Edit->Text(), u"first\nsecond");
  // ... and without it Shift+Backspace deletes one character, which Ctrl+Z brings back.
  EXPECT_TRUE(Edit->RemoveKeyBinding(VK_BACK, {ssShift}));
  EXPECT_FALSE(Edit->RemoveKeyBinding(VK_BACK, {ssShift}));
  EXPECT_EQ(Edit->FindKeyBinding(VK_BACK, {ssShift}), ecNone);
  Edit->SetCaretXY(4, 2);
  Key(VK_BACK, {ssShift});
  EXPECT_EQ(Edit->Text(), u"first\nseond");
  EXPECT_EQ(Edit->CaretX(), 3);
  Key('Z', {ssCtrl});
  EXPECT_EQ(Edit->Text(), u"first\nsecond");
  Key('Z', {ssCtrl, ssShift});
  EXPECT_EQ(Edit->Text(), u"first\nseond");
  // A binding added runs its command.
  Edit->AddKeyBinding(VK_F2, {}, ecDeleteLine);
  Edit->SetCaretXY(1, 1);
  Key(VK_F2);
  EXPECT_EQ(Edit->Text(), u"seond");

  // A recorded macro of three keys plays them again where the caret is.
  Edit->SetText(u"");
  Key('R', {ssCtrl, ssShift});
  EXPECT_TRUE(Edit->MacroRecording());
  Type(Edit, u"ab");
  Key(VK_RETURN);
  Key('R', {ssCtrl, ssShift});
  EXPECT_FALSE(Edit->MacroRecording());
  // The count is a, b and Return. The keys that start and stop the recording are not part of the
  // macro.
  EXPECT_EQ(Edit->MacroKeyCount(), 3);
  EXPECT_EQ(Edit->Text(), u"ab\n");
  Key('P', {ssCtrl, ssShift});
  EXPECT_EQ(Edit->Text(), u"ab\nab\n");
  Key('P', {ssCtrl, ssShift});
  EXPECT_EQ(Edit->Text(), u"ab\nab\nab\n");
  // Playing a macro must not record its keys again, so the count stays at 3.
  EXPECT_EQ(Edit->MacroKeyCount(), 3);
  // Read-only: keys change nothing.
  Edit->SetReadOnly(true);
  // A macro is replayed through the same check as typed keys, so neither it nor Backspace may
  // alter the text.
  Key('P', {ssCtrl, ssShift});
  Key(VK_BACK);
  EXPECT_EQ(Edit->Text(), u"ab\nab\nab\n");
}

TEST_F(CodeEditTest, TheCompletionListOffersTheWordsOfTheTypedPrefixAndEnterInsertsOne) {
  auto* Completion = Make<TCompletionList>(Form);
  // Some words end in a space, which is inserted with the word. Three of them begin with "se" when
  // case is ignored.
  for (const char16_t* Word : {u"SELECT ", u"FROM ", u"SET ", u"select_all", u"WHERE "}) Completion->ItemList().Add(Word);
  Completion->SetEditor(Edit);
  Edit->SetText(u"x = (");
  Edit->SetCaretXY(6, 1);
  Type(Edit, u"SEL");
  // Typing alone does not open the list; Ctrl+Space does.
  EXPECT_FALSE(Completion->Active());
  Key(VK_SPACE, {ssCtrl});
  ASSERT_TRUE(Completion->Active());
  // The prefix goes back only to the bracket, so accepting an offer replaces "SEL" and keeps "x =
  // (" in front.
  EXPECT_EQ(Completion->Prefix(), u"SEL");
  ASSERT_EQ(Completion->OfferCount(), 2);
  EXPECT_EQ(Completion->Offer(0), u"SELECT ");
  EXPECT_EQ(Completion->Offer(1), u"select_all");
  EXPECT_EQ(Completion->ItemIndex(), 0);
  Screenshot(Form, "code-completion");
  Key(VK_RETURN);
  EXPECT_FALSE(Completion->Active());
  EXPECT_EQ(Edit->Text(), u"x = (SELECT ");

  // Typing narrows the offer, Down moves in it, a prefix with no word closes it.
  Edit->SetText(u"");
  Type(Edit, u"s");
  Key(VK_SPACE, {ssCtrl});
  // The letter s fits SELECT, SET and select_all, and so does se; with sel, SET drops out and two
  // are left.
  EXPECT_EQ(Completion->OfferCount(), 3);
  Type(Edit, u"e");
  EXPECT_EQ(Completion->OfferCount(), 3);
  Type(Edit, u"l");
  EXPECT_EQ(Completion->OfferCount(), 2);
  Key(VK_DOWN);
  EXPECT_EQ(Completion->ItemIndex(), 1);
  // Tab accepts an offer just as Enter does, and takes the one that Down moved to.
  Key(VK_TAB);
  EXPECT_EQ(Edit->Text(), u"select_all");
  Type(Edit, u" q");
  // No word starts with q, so Execute reports false and no list opens.
  EXPECT_FALSE(Completion->Execute());
  Key(VK_SPACE, {ssCtrl});
  EXPECT_FALSE(Completion->Active());
  // Escape closes without inserting; case counts when asked to.
  Edit->SetText(u"Se");
  Edit->SetCaretXY(3, 1);
  Completion->SetCaseSensitive(true);
  // With case counted, "Se" fits neither SELECT and SET nor select_all.
  EXPECT_FALSE(Completion->Execute());
  Completion->SetCaseSensitive(false);
  Key(VK_SPACE, {ssCtrl});
  EXPECT_TRUE(Completion->Active());
  Key(VK_ESCAPE);
  EXPECT_FALSE(Completion->Active());
  EXPECT_EQ(Edit->Text(), u"Se");
}

TEST_F(CodeEditTest, PrintingGivesTheTitleAndEveryLineOverTwoPages) {
  TTempFolder Folder;
  auto* H = Make<TCodeHighlighter>(Form, hsScript);
  H->SetAttribute(ctkKeyword, {clNavy, {fsBold}});
  Edit->SetHighlighter(H);
  std::u16string Script;
  for (int I = 1; I <= 130; ++I) Script += u"begin Line" + Utf8ToUtf16(std::to_string(I)) + u" := 'x'; end;\n";
  Edit->SetText(Script);
  // The answer must be queued before Print is called, since Print opens the dialog; its value
  // names the PDF to write.
  ScriptedDialogs().Expect(dkPrint, u"Printing Code for Test").Value = Folder.Path("code.pdf");
  ASSERT_TRUE(Edit->Print(u"Printing Code for Test"));
  const std::string Text = CommandOutput("pdftotext -layout '" + Folder.PathUtf8("code.pdf") + "' - 2>/dev/null");
  std::vector<std::string> Pages;
  std::stringstream In(Text);
  // pdftotext ends each page with a form feed, so splitting there gives one string for each page.
  // A rest with nothing but blanks and line breaks is not a page.
  for (std::string Page; std::getline(In, Page, '\f');) {
    if (Page.find_first_not_of(" \n") != std::string::npos) Pages.push_back(Page);
  }
  ASSERT_EQ(Pages.size(), 2u);
  // This job is not printed; it supplies the page count and the lines per page for the same text,
  // which are compared with the PDF.
  const auto Job = Edit->CreatePrintJob(u"T");
  EXPECT_EQ(Job->PageCount(), 2);
  const int32_t PerPage = Job->LinesPerPage();
  for (int I = 1; I <= 130; ++I) {
    const std::string Line = "begin Line" + std::to_string(I) + " := 'x'; end;";
    // Lines count from 1, so line PerPage is the last on the first page and the next one opens the
    // second.
    const size_t Page = I <= PerPage ? 0 : 1;
    EXPECT_NE(Pages[Page].find(Line + "\n"), std::string::npos) << Line;
    // Each line must be missing from the other page, so none is printed twice at the page break.
    // The space after the number keeps Line1 from matching Line10.
    EXPECT_EQ(Pages[1 - Page].find(Line + "\n"), std::string::npos) << Line;
  }
  for (size_t P = 0; P < 2; ++P) {
    EXPECT_NE(Pages[P].find("Printing Code for Test"), std::string::npos);
    EXPECT_NE(Pages[P].find("Page " + std::to_string(P + 1) + " of 2"), std::string::npos);
  }
  // A cancelled dialog prints nothing.
  ScriptedDialogs().Expect(dkPrint, u"Again").Accept = false;
  EXPECT_FALSE(Edit->Print(u"Again"));
}

TEST_F(CodeEditTest, DroppedFilesReachTheHandlerAndTheGutterCountsLines) {
  TTempFolder Folder;
  WriteBytes(Folder.PathUtf8("a.sql"), {'x'});
  std::vector<std::u16string> Dropped;
  Edit->OnDropFiles = [&](TObject*, const std::vector<std::u16string>& Files, TPoint) { Dropped = Files; };
  DropFiles(Edit, {Folder.Path("a.sql")}, TPoint{80, 40});
  EXPECT_EQ(Dropped, std::vector<std::u16string>{Folder.Path("a.sql")});
  EXPECT_EQ(Edit->Text(), u"") << "a dropped file is not pasted as text";

  // Four digits at least, more when the lines need them; none when the gutter is hidden.
  const int32_t Four = Edit->GutterWidth();
  EXPECT_GT(Four, 0);
  std::u16string Many;
  for (int I = 0; I < 12000; ++I) Many += u"x\n";
  Edit->SetText(Many);
  EXPECT_GT(Edit->GutterWidth(), Four);
  Edit->SetGutterVisible(false);
  EXPECT_EQ(Edit->GutterWidth(), 0);

  // A tab reaches the next stop of TabWidth columns.
  auto* W = WidgetAs<QPlainTextEdit>(Edit);
  Edit->SetText(u"\tx");
  Edit->SetCaretXY(2, 1);
  // The caret stands right behind the tab, so its left edge in pixels shows how far the tab
  // reaches.
  const int TabAt = W->cursorRect().left();
  Edit->SetText(u"    x");
  Edit->SetCaretXY(5, 1);
  Edit->SetTabWidth(4);
  Edit->SetText(u"\tx");
  Edit->SetCaretXY(2, 1);
  const int FourAt = W->cursorRect().left();
  Edit->SetText(u"    x");
  Edit->SetCaretXY(5, 1);
  // With TabWidth 4 a tab ends where four spaces end; one pixel is allowed for rounding.
  EXPECT_NEAR(FourAt, W->cursorRect().left(), 1);
  EXPECT_LT(TabAt, FourAt);
}

TEST_F(CodeEditTest, CaretSelectionAndInsertionWorkOnLinesAndColumns) {
  EXPECT_TRUE(QFontInfo(WidgetAs<QPlainTextEdit>(Edit)->font()).fixedPitch());
  Edit->SetText(u"SELECT Name\nFROM Orders");
  EXPECT_EQ(Edit->LineCount(), 2);
  // Line counts from 0, unlike the caret's line, so index 1 is the second line.
  EXPECT_EQ(Edit->Line(1), u"FROM Orders");
  EXPECT_FALSE(Edit->Modified());
  // Setting the whole text is not an edit: it neither marks the editor as modified nor can be
  // undone.
  EXPECT_FALSE(Edit->CanUndo());
  Edit->SetCaretXY(8, 2);
  EXPECT_EQ(Edit->WordAtCaret(), u"Orders");
  // The first line and its break take 12 characters, and column 8 adds 7, giving offset 19.
  EXPECT_EQ(Edit->SelStart(), 19);
  // Out of range: held inside the text.
  Edit->SetCaretXY(99, 9);
  EXPECT_EQ(Edit->CaretY(), 2);
  EXPECT_EQ(Edit->CaretX(), 12);
  Edit->SetSelection(7, 9);
  EXPECT_EQ(Edit->SelText(), u"Name\nFROM");
  // InsertText keeps the selected text and inserts at the caret, which is at the selection's end.
  // SetSelText below replaces the selection instead.
  Edit->InsertText(u"[");
  EXPECT_EQ(Edit->Text(), u"SELECT Name\nFROM[ Orders");
  Edit->SetSelection(7, 4);
  Edit->SetSelText(u"ID, Name");
  EXPECT_EQ(Edit->Text(), u"SELECT ID, Name\nFROM[ Orders");
  // The new text has 8 characters and starts at offset 7 of the line, so the caret ends in column
  // 16.
  EXPECT_EQ(Edit->CaretX(), 16);
  EXPECT_TRUE(Edit->Modified());
  Edit->Undo();
  EXPECT_EQ(Edit->Text(), u"SELECT Name\nFROM[ Orders");
  Edit->SetModified(false);
  EXPECT_FALSE(Edit->Modified());
  Edit->ClearUndo();
  EXPECT_FALSE(Edit->CanUndo());
}

TEST_F(CodeEditTest, APictureOfTheSQLEditorShowsItsColours) {
  auto* H = Make<TCodeHighlighter>(Form, hsSQL);
  ColourSQL(*H);
  H->SetTableNames(u"Orders,Customers");
  Edit->SetHighlighter(H);
  Edit->SetText(u"-- the open orders of each customer\n"
                u"SELECT c.Name, COUNT(*) AS Open\n"
                u"FROM Customers c\n"
                u"  LEFT JOIN Orders o ON (o.Customer = c.ID)\n"
                u"WHERE o.Status = 'open' AND o.Total > 100\n"
                u"GROUP BY c.Name");
  const std::string Path = Screenshot(Form, "code-sql-editor");
  const QImage Picture(QString::fromStdString(Path));
  ASSERT_FALSE(Picture.isNull());
  // Each colour of the text is on the picture.
  for (TColor Colour : {KeywordColour, TableColour, CommentColour, StringColour}) {
    const QColor Want = QColorOf(Colour);
    bool Seen = false;
    for (int Y = 0; Y < Picture.height() && !Seen; ++Y) {
      // The colour must match exactly, so pixels blended at the edges of letters do not count and
      // one fully coloured pixel is enough.
      for (int X = 0; X < Picture.width() && !Seen; ++X) Seen = Picture.pixelColor(X, Y) == Want;
    }
    EXPECT_TRUE(Seen) << std::hex << Colour;
  }
}

}  // namespace
}  // namespace kvr
