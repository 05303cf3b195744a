// The HTML editor: classes and tables that survive typing, tables inserted and changed, block tags,
// undo back to the markup before an edit, escaping of typed text, and output.
#include "platform/ui/html/uihtmleditor.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextEdit>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives a THtmlEditor with caret moves, typed text, keys, clicks and the clipboard, then compares
// the markup it gives back as exact strings. The fixture builds a fresh form with a focused editor
// for each test; a test then sets its HTML, places the caret by the words before it and edits
// there. What strings show poorly is checked in other ways: tables by their row and cell counts,
// positions by rectangles, a PDF by the text read out of it. HelpPage, a heading, a table of one
// row with two cells and a classed paragraph, is the shared starting page.
constexpr char16_t HelpPage[] =
    u"<h1>Help</h1><table class=\"TwoColTable\"><tr><td><p>Left</p></td><td><p>Right</p></td></tr></table>"
    u"<p class=\"note\">Take care here</p>";

// The editor fills the whole form, so a point near its lower right corner lies clear of a page of
// a few short lines.
class TEditorForm : public TForm {
 public:
  explicit TEditorForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 520, 400);
    Editor = Make<THtmlEditor>(this);
    Editor->SetParent(this);
    Editor->SetAlign(alClient);
  }
  THtmlEditor* Editor;
};

// Rows and cells per row of each table of some markup.
std::vector<std::vector<int32_t>> TableShapes(const std::u16string& Markup) {
  // Root owns the tree and the pointers gathered below lead into it, so it has to live until the
  // counting is done.
  std::unique_ptr<THtmlElement> Root = ParseHtml(Markup);
  std::vector<std::vector<int32_t>> Shapes;
  for (THtmlElement* Table : HtmlElementsByTag(*Root, u"table")) {
    std::vector<int32_t> Rows;
    for (THtmlElement* Row : HtmlElementsByTag(*Table, u"tr")) {
      // Heading and data cells count alike. HelpPage, with one row of two cells, gives {{2}}.
      Rows.push_back(static_cast<int32_t>(HtmlElementsByTag(*Row, u"td").size() + HtmlElementsByTag(*Row, u"th").size()));
    }
    Shapes.push_back(Rows);
  }
  return Shapes;
}

class HtmlEditorTest : public TGuiTest {
 protected:
  // The base class sets up first. The form is shown before the editor takes the focus, and the
  // focus matters because Key names no control: its keystrokes have to find the editor by
  // themselves.
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TEditorForm>(&Application());
    Form->Show();
    Editor = Form->Editor;
    Editor->SetFocus();
  }
  TEditorForm* Form = nullptr;
  THtmlEditor* Editor = nullptr;
};

TEST_F(HtmlEditorTest, AWordTypedInTheNoteKeepsItsClassAndTheTable) {
  Editor->SetStyleSheet(u"p.note {color: #DD0000} .TwoColTable td {background-color: #F1D1B1}");
  // The script added behind HelpPage is dropped on loading, so the markup read back equals
  // HelpPage alone. Loading a page does not count as a modification; the first typed text does.
  Editor->SetHtml(std::u16string(HelpPage) + u"<script>alert(1)</script>");
  EXPECT_EQ(Editor->Markup(), HelpPage);
  EXPECT_FALSE(Editor->Modified());
  ASSERT_TRUE(Editor->MoveCaretAfter(u"care"));
  Type(Editor, u" always");
  EXPECT_TRUE(Editor->Modified());
  EXPECT_EQ(Editor->Markup(),
            u"<h1>Help</h1><table class=\"TwoColTable\"><tr><td><p>Left</p></td><td><p>Right</p></td></tr></table>"
            u"<p class=\"note\">Take care always here</p>");
  // The caret's element is the paragraph that took the text, with its class intact, and not some
  // new element around the typed word.
  THtmlElement* At = Editor->CaretElement();
  ASSERT_NE(At, nullptr);
  EXPECT_EQ(At->Tag(), u"p");
  EXPECT_EQ(At->Classes(), std::vector<std::u16string>{u"note"});
  EXPECT_EQ(At->InnerText(), u"Take care always here");
  ASSERT_NE(At->Parent(), nullptr);
  EXPECT_EQ(At->Parent()->Tag(), u"body");
  // The elements in document order, with their tags and the table's class.
  std::vector<std::u16string> Tags;
  for (THtmlElement* E : Editor->Elements()) Tags.push_back(E->Tag());
  EXPECT_EQ(Tags, (std::vector<std::u16string>{u"html", u"head", u"body", u"h1", u"table", u"tr", u"td", u"p", u"td",
                                               u"p", u"p"}));
  // Counted from 0, html, head, body and h1 come before the table, which makes it element 4.
  EXPECT_TRUE(Editor->Elements()[4]->HasClass(u"TwoColTable"));
  // Typing in a cell stays in the cell's paragraph; Enter makes another paragraph of the same kind.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Right"));
  Type(Editor, u"most");
  // Enter splits the paragraph at the caret: " here" moves into the new one, and Next typed in
  // front of it gives "Next here". Both halves carry the class note.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"always"));
  Key(VK_RETURN);
  Type(Editor, u"Next");
  EXPECT_EQ(Editor->Markup(),
            u"<h1>Help</h1><table class=\"TwoColTable\"><tr><td><p>Left</p></td><td><p>Rightmost</p></td></tr></table>"
            u"<p class=\"note\">Take care always</p><p class=\"note\">Next here</p>");
  Screenshot(Form, "html-editor");
}

TEST_F(HtmlEditorTest, ATableInsertedGrowsARowLosesAColumnAndUndoRestoresTheMarkup) {
  Editor->SetHtml(HelpPage);
  ASSERT_TRUE(Editor->MoveCaretAfter(u"here"));
  const std::u16string Before = Editor->Markup();
  THtmlTableOptions Options;
  Options.Rows = 2;
  Options.Columns = 3;
  // The class has to reach the new table while the event attribute is dropped; both are looked for
  // in the markup after the edits.
  Options.Attributes = u"class=\"TwoColTable\" onclick=\"x()\"";
  Editor->InsertTable(Options);
  std::vector<std::vector<int32_t>> Shapes = TableShapes(Editor->Markup());
  // The page's own table comes first in document order, so the inserted one is at index 1.
  ASSERT_EQ(Shapes.size(), 2u);
  EXPECT_EQ(Shapes[1], (std::vector<int32_t>{3, 3}));
  THtmlElement* Cell = Editor->CaretElement();
  ASSERT_NE(Cell, nullptr);
  // The caret's element is the paragraph inside the cell, which is why the cell is looked for as
  // its parent.
  EXPECT_EQ(Cell->Parent()->Tag(), u"td") << "the caret is in the first cell";
  // Both edits act on the table that holds the caret: 2 rows of 3 cells grow to 3 rows of 3, then
  // shrink to 3 rows of 2.
  ASSERT_TRUE(Editor->AddTableRow());
  ASSERT_TRUE(Editor->DeleteTableColumn());
  const std::u16string After = Editor->Markup();
  Shapes = TableShapes(After);
  ASSERT_EQ(Shapes.size(), 2u);
  EXPECT_EQ(Shapes[1], (std::vector<int32_t>{2, 2, 2}));
  EXPECT_EQ(Shapes[0], (std::vector<int32_t>{2})) << "the page's own table is untouched";
  // A new cell holds a paragraph with a non-breaking space.
  EXPECT_NE(After.find(u"<table class=\"TwoColTable\"><tr><td><p>&nbsp;</p></td>"), std::u16string::npos) << Utf16ToUtf8(After);
  EXPECT_EQ(After.find(u"onclick"), std::u16string::npos);
  EXPECT_NE(After.find(u"<p class=\"note\">Take care here</p>"), std::u16string::npos);
  // A table of one column keeps it.
  Editor->Undo();
  // There is one undo for each edit: the deleted column, the added row and the inserted table.
  // After the third the markup equals Before to the letter.
  Editor->Undo();
  Editor->Undo();
  EXPECT_EQ(Editor->Markup(), Before);
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Left"));
  // A failed search leaves the caret in the cell of Left, as the column added next shows: the
  // page's table goes from 2 cells to 3.
  EXPECT_FALSE(Editor->MoveCaretAfter(u"nowhere"));
  EXPECT_TRUE(Editor->AddTableColumn());
  EXPECT_EQ(TableShapes(Editor->Markup())[0], (std::vector<int32_t>{3}));
  EXPECT_TRUE(Editor->DeleteTableRow() == false) << "the last row stays";
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Take"));
  // The caret now stands in the note paragraph, outside both cells, so there is no table to grow.
  EXPECT_FALSE(Editor->AddTableRow());
}

TEST_F(HtmlEditorTest, BlockTagsChangeButNeverACellsAndInsertedMarkupIsMadeSafe) {
  Editor->SetHtml(u"<h1 class=\"top\">Help</h1><p>Body text</p><table><tr><td>cell</td></tr></table>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Hel"));
  ASSERT_TRUE(Editor->SetBlockTag(u"h2"));
  // The block is an h2 already, so the call reports that nothing changed.
  EXPECT_FALSE(Editor->SetBlockTag(u"h2"));
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Body"));
  ASSERT_TRUE(Editor->SetBlockTag(u"h3"));
  ASSERT_TRUE(Editor->MoveCaretAfter(u"cel"));
  // The text stands directly in the td, and the cell's own tag must not be turned into a heading.
  EXPECT_FALSE(Editor->SetBlockTag(u"h1"));
  EXPECT_EQ(Editor->Markup(), u"<h2 class=\"top\">Help</h2><h3>Body text</h3><table><tr><td>cell</td></tr></table>");
  // One undo takes back the h3, the last change that was made. The refused calls after and before
  // it leave no step of their own.
  Editor->Undo();
  EXPECT_EQ(Editor->Markup(), u"<h2 class=\"top\">Help</h2><p>Body text</p><table><tr><td>cell</td></tr></table>");
  // Inserted markup keeps its classes and loses its scripts.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Body text"));
  Editor->InsertHtml(u"<b onclick=\"x()\">!</b><script>y()</script>");
  EXPECT_EQ(Editor->Markup(), u"<h2 class=\"top\">Help</h2><p>Body text<b>!</b></p><table><tr><td>cell</td></tr></table>");
  // So does pasted markup.
  auto* Data = new QMimeData;
  Data->setHtml(QStringLiteral("<i onmouseover=\"z()\">?</i><img src=\"http://example.com/t.png\" onerror=\"w()\">"));
  // The clipboard takes ownership of Data, so the test must not delete it.
  QGuiApplication::clipboard()->setMimeData(Data);
  // The caret is at the end of the bold text, yet the pasted italic lands beside the b element and
  // not inside it.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"!"));
  Key('V', {ssCtrl});
  EXPECT_EQ(Editor->Markup(), u"<h2 class=\"top\">Help</h2><p>Body text<b>!</b><i>?</i><img src=\"http://example.com/t.png\"></p>"
                              u"<table><tr><td>cell</td></tr></table>");
}

TEST_F(HtmlEditorTest, ListsPicturesAndLinksKeepTheirElements) {
  std::vector<std::u16string> Asked;
  // The handler only notes the source and supplies no bytes. The img element stays in the markup
  // all the same.
  Editor->OnImageRequest = [&](TObject*, const std::u16string& Source, std::vector<uint8_t>&) { Asked.push_back(Source); };
  const std::u16string Page =
      u"<ul class=\"steps\"><li>One</li><li>Two</li></ul>"
      u"<p>See <img src=\"db:5\" class=\"pic\" alt=\"5\"> and <a href=\"ref:2\" class=\"more\">more</a><br>next line</p>";
  Editor->SetHtml(Page);
  EXPECT_EQ(Editor->Markup(), Page);
  // Only that the source was asked for is checked, since the number of requests is not part of the
  // rule.
  EXPECT_NE(std::find(Asked.begin(), Asked.end(), u"db:5"), Asked.end());
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Two"));
  Key(VK_RETURN);
  Type(Editor, u"Three");
  // Stopping in the middle of "more" puts the caret clearly inside the link, where its end could
  // also count as the text behind it.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"mo"));
  THtmlElement* Link = Editor->CaretElement();
  ASSERT_NE(Link, nullptr);
  EXPECT_EQ(Link->Tag(), u"a");
  EXPECT_EQ(Link->Attribute(u"href"), u"ref:2");
  EXPECT_EQ(Editor->Markup(),
            u"<ul class=\"steps\"><li>One</li><li>Two</li><li>Three</li></ul>"
            u"<p>See <img src=\"db:5\" class=\"pic\" alt=\"5\"> and <a href=\"ref:2\" class=\"more\">more</a><br>next line</p>");
}

TEST_F(HtmlEditorTest, TypedTextNeverBecomesMarkup) {
  Editor->SetHtml(u"<p title=\"a&quot;b\">x</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"x"));
  // The typed text looks like markup and holds each character that needs escaping: angle brackets,
  // an ampersand and quotes.
  Type(Editor, u" <b>1 & 2</b> \"q\"");
  const std::u16string Markup = Editor->Markup();
  EXPECT_EQ(Markup, u"<p title=\"a&quot;b\">x &lt;b&gt;1 &amp; 2&lt;/b&gt; &quot;q&quot;</p>");
  // Reading the markup back proves the escaping: no b element appears, and the paragraph's text
  // has the typed characters again.
  std::unique_ptr<THtmlElement> Again = ParseHtml(Markup);
  EXPECT_TRUE(HtmlElementsByTag(*Again, u"b").empty());
  EXPECT_EQ(HtmlElementsByTag(*Again, u"p")[0]->InnerText(), u"x <b>1 & 2</b> \"q\"");
}

TEST_F(HtmlEditorTest, FindBackwardsEmptinessAndWhereAPositionIs) {
  EXPECT_TRUE(Editor->IsEmpty());
  Editor->SetHtml(u"<p>red green</p><p>red blue</p>");
  EXPECT_FALSE(Editor->IsEmpty());
  // The first paragraph takes positions 0 to 8, its break 9, and the second starts at 10 and ends
  // at 18. A caret set to 20 is past the end, and searching backwards from there meets the second
  // "red" first.
  Editor->SetSelection(20, 0);
  ASSERT_TRUE(Editor->Find(u"RED", false, true));
  EXPECT_EQ(Editor->SelStart(), 10) << "the one before the caret";
  // The second argument asks for matching case, the third for searching backwards.
  ASSERT_TRUE(Editor->Find(u"red", true, true));
  EXPECT_EQ(Editor->SelStart(), 0);
  // Nothing lies before position 0, and the search does not wrap round to the end.
  EXPECT_FALSE(Editor->Find(u"red", false, true));
  const TRect First = Editor->PositionRect(0), Second = Editor->PositionRect(10);
  EXPECT_GT(First.Height(), 0);
  EXPECT_GT(Second.Top, First.Top) << "the second paragraph lies lower";
  EXPECT_EQ(Second.Left, First.Left);
}

TEST_F(HtmlEditorTest, FindReadOnlyZoomAndPdf) {
  TTempFolder Folder;
  Editor->SetHtml(HelpPage);
  ASSERT_TRUE(Editor->Find(u"CARE"));
  EXPECT_EQ(Editor->SelText(), u"care");
  // The search goes on behind the selected match and does not start again from the top.
  EXPECT_FALSE(Editor->Find(u"care"));
  EXPECT_FALSE(Editor->Find(u"HELP", true));
  Editor->SetReadOnly(true);
  // Read-only still lets code move the caret, but typing changes nothing and leaves nothing to
  // undo.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Left"));
  Type(Editor, u"zz");
  EXPECT_EQ(Editor->Markup(), HelpPage);
  EXPECT_FALSE(Editor->CanUndo());
  Editor->SetZoom(150);
  EXPECT_EQ(Editor->Zoom(), 150);
  // A zoom below the lower limit is raised to 10 and not refused.
  Editor->SetZoom(1);
  EXPECT_EQ(Editor->Zoom(), 10);
  ASSERT_TRUE(Editor->SaveToPdf(Folder.Path("help.pdf")));
  const std::string Text = CommandOutput("pdftotext '" + Folder.PathUtf8("help.pdf") + "' - 2>/dev/null");
  EXPECT_NE(Text.find("Take care here"), std::string::npos);
  EXPECT_NE(Text.find("Left"), std::string::npos);
}

TEST_F(HtmlEditorTest, InsertedBlocksStandApartFromTheTextAroundTheCaret) {
  struct TCase {
    const char* Name;
    const char16_t* Html;
    const char16_t* CaretAfter;
    // The number of characters to select from the caret on; 0 inserts at the bare caret.
    int32_t Select;
    const char16_t* Inserted;
    const char16_t* Expected;
  };
  // A block splits the paragraph it lands in, and the rest keeps its leading space, as in " two".
  // At a paragraph's end no empty paragraph is left behind, and inline markup splits nothing.
  const TCase Cases[] = {
      {"at the end of a paragraph", u"<p>first</p>", u"first", 0, u"<p class=\"tip\">tip</p>",
       u"<p>first</p><p class=\"tip\">tip</p>"},
      {"in the middle", u"<p>one two</p>", u"one", 0, u"<h2 class=\"x\">mid</h2>",
       u"<p>one</p><h2 class=\"x\">mid</h2><p> two</p>"},
      {"over a selection", u"<p>x ab y</p>", u"x ", 2, u"<p class=\"cap\">ab</p>",
       u"<p>x </p><p class=\"cap\">ab</p><p> y</p>"},
      {"inline text stays in the paragraph", u"<p>one two</p>", u"one", 0, u"<b>bold</b>",
       u"<p>one<b>bold</b> two</p>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Editor->SetHtml(C.Html);
    ASSERT_TRUE(Editor->MoveCaretAfter(C.CaretAfter));
    // For "x ab y" the caret stands at 2, so selecting 2 characters covers "ab", which the
    // inserted block then replaces.
    if (C.Select > 0) Editor->SetSelection(Editor->SelStart(), C.Select);
    Editor->InsertHtml(C.Inserted);
    EXPECT_EQ(Editor->Markup(), C.Expected);
  }
}

TEST_F(HtmlEditorTest, TextNodesKnowWhereTheyBeginAndWhatLiesUnderAPoint) {
  Editor->SetHtml(u"<p>Alpha beta</p><p>gamma <b>bold</b> end</p><p><img src=\"pic\"></p>");
  std::vector<std::pair<std::u16string, int32_t>> Starts;
  for (THtmlElement* E : Editor->Elements())
    for (int32_t I = 0; I < E->ChildCount(); ++I)
      if (E->Children(I)->Kind() == hnText) Starts.push_back({E->Children(I)->Text(), Editor->TextPosition(E->Children(I))});
  // The loop above meets both texts of the second paragraph, "gamma " and " end", before it
  // reaches the b element's "bold", so the list has to be put in text order.
  std::sort(Starts.begin(), Starts.end(), [](const auto& A, const auto& B) { return A.second < B.second; });
  // Whole nodes, each where its text stands in the document.
  const std::vector<std::pair<std::u16string, int32_t>> Expected = {
      {u"Alpha beta", 0}, {u"gamma ", 11}, {u"bold", 17}, {u" end", 21}};
  // "Alpha beta" has 10 characters and the paragraph break counts as one, so "gamma " starts at
  // 11; its 6 characters put "bold" at 17, and 4 more put " end" at 21.
  EXPECT_EQ(Starts, Expected);
  EXPECT_EQ(Editor->TextPosition(nullptr), -1);
  ASSERT_TRUE(Editor->MoveCaretAfter(u"bo"));
  const TRect OnBold = Editor->PositionRect(Editor->SelStart());
  // One pixel right of the caret and halfway down the line is a point surely within the bold word.
  THtmlElement* Under = Editor->ElementAt(TPoint{OnBold.Left + 1, OnBold.Top + OnBold.Height() / 2});
  ASSERT_NE(Under, nullptr);
  EXPECT_EQ(Under->Tag(), u"b");
  EXPECT_EQ(Editor->ElementAt(TPoint{Editor->Width() - 5, Editor->Height() - 5}), nullptr);
}

TEST_F(HtmlEditorTest, LinkClicksReachTheEventWhileReadOnlyOrWithCtrl) {
  Editor->SetHtml(u"<p>go <a href=\"12\">there</a> now</p>");
  std::vector<std::u16string> Clicked;
  Editor->OnLinkClick = [&](TObject*, const std::u16string& Href) { Clicked.push_back(Href); };
  ASSERT_TRUE(Editor->MoveCaretAfter(u"th"));
  const TRect At = Editor->PositionRect(Editor->SelStart());
  // The caret stands inside "there", so its rectangle gives a point on the link.
  const TPoint Point{At.Left, At.Top + At.Height() / 2};
  ClickAt(Editor, Point);
  EXPECT_TRUE(Clicked.empty()) << "an editable editor places the caret";
  ClickAt(Editor, Point, {ssCtrl});
  Editor->SetReadOnly(true);
  ClickAt(Editor, Point);
  ClickAt(Editor, TPoint{2, At.Top + At.Height() / 2});
  // Of the four clicks two report the link: the one with Ctrl and the plain one once read-only.
  // The last click, at the left edge, is on the same line but off the link.
  EXPECT_EQ(Clicked, (std::vector<std::u16string>{u"12", u"12"}));
}

}  // namespace
}  // namespace kvr
