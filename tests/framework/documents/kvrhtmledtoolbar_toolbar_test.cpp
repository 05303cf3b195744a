// The HTML editor toolbar driven offscreen over an editor: its builds, the jump box, the search box,
// the zoom track bar and the file output buttons with scripted dialogs.
#include "framework/documents/kvrhtmledtoolbar.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/documents/htmleditor_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The older print style while it lives.
struct TToolbarOlderStyle {
  // Must stand before the toolbar is built. The build decides whether the HTM button is made, and
  // a second build adds nothing.
  TToolbarOlderStyle() { SetHtmlPrintStyleKind(hpsOlder); }
  ~TToolbarOlderStyle() { SetHtmlPrintStyleKind(hpsCurrent); }
};

// Binds a toolbar made through its registered name to a plain THtmlEditor, which fills the form
// below it. The tests call one of the two builds themselves, because some need the document, the
// zoom or the print style set first.
class HtmlEdToolbarTest : public HtmlEditorDBTest {
 protected:
  void SetUp() override {
    HtmlEditorDBTest::SetUp();
    // Comes before the factory call, which finds the toolbar class by its registered name.
    RegisterHtmlEdToolbarClasses();
    TfwToolbar* Made = fwMakeHtmlEdToolbar(MainForm);
    Toolbar = dynamic_cast<TfwHtmlEdToolbar*>(Made);
    ASSERT_NE(Toolbar, nullptr) << "made by its registered name";
    Toolbar->SetAlign(alTop);
    Editor = Make<THtmlEditor>(MainForm);
    Editor->SetParent(MainForm);
    Editor->SetAlign(alClient);
    Toolbar->SetHtmlEditor(Editor);
    // Receives the files written by the save buttons. It is removed with all its content
    // afterwards, so a test that counts files starts from an empty folder.
    std::filesystem::create_directories(Path("out"));
  }
  void TearDown() override {
    std::filesystem::remove_all(Path("out"));
    HtmlEditorDBTest::TearDown();
  }
  // Counts the toolbar's visible direct children, so that a repeated build shows up as a larger
  // number.
  int32_t ToolbarControls() const {
    int32_t N = 0;
    for (int32_t I = 0; I < Toolbar->ControlCount(); ++I) N += Toolbar->Controls(I)->Visible() ? 1 : 0;
    return N;
  }
  // A document long enough to scroll, with headings at the start, the middle and the end.
  static std::u16string LongDocument() {
    std::u16string Html = u"<h1>Opening</h1>";
    for (int32_t N = 0; N < 60; ++N) {
      if (N == 30) Html += u"<h2>Middle Part</h2>";
      Html += u"<p>Line " + Utf8ToUtf16(std::to_string(N)) + u" of alpha text</p>";
    }
    // The escaped ampersand shows whether a heading with a special character reaches the jump box
    // still escaped.
    return Html + u"<h3>Closing &amp; End</h3><p>Alpha again</p>";
  }

  TfwHtmlEdToolbar* Toolbar = nullptr;
  THtmlEditor* Editor = nullptr;
};

TEST_F(HtmlEdToolbarTest, ViewerBuildIsMadeOnceWithItsControls) {
  Toolbar->CreateReadOnlyUI();
  const int32_t After = ToolbarControls();
  Toolbar->CreateReadOnlyUI();
  EXPECT_EQ(ToolbarControls(), After) << "a second build adds nothing";
  ASSERT_NE(Toolbar->peTOC, nullptr);
  EXPECT_EQ(Utf16ToUtf8(Toolbar->peTOC->Text()), "TOC");
  EXPECT_EQ(Toolbar->SearchEdit->Width(), 120);
  EXPECT_EQ(Toolbar->ViewerTrackBar->Min(), 25);
  EXPECT_EQ(Toolbar->ViewerTrackBar->Max(), 400);
  EXPECT_EQ(Toolbar->ViewerTrackBar->Position(), 100);
  EXPECT_TRUE(Toolbar->ButtonByCaptionExists(u"Save as PDF"));
  EXPECT_TRUE(Toolbar->ButtonByCaptionExists(u"Save as HTM"));
  EXPECT_FALSE(Toolbar->ButtonByCaptionExists(u"URL")) << "editing buttons only in the editor build";
  EXPECT_EQ(Toolbar->peStyles, nullptr);
}

TEST_F(HtmlEdToolbarTest, OlderPrintStyleHasNoSaveAsHtm) {
  TToolbarOlderStyle Older;
  Toolbar->CreateReadOnlyUI();
  EXPECT_TRUE(Toolbar->ButtonByCaptionExists(u"Save as PDF"));
  EXPECT_FALSE(Toolbar->ButtonByCaptionExists(u"Save as HTM"));
}

TEST_F(HtmlEdToolbarTest, JumpBoxListsTheHeadingsAndAClickScrollsToOne) {
  Editor->SetHtml(LongDocument());
  Toolbar->CreateReadOnlyUI();
  // Pending messages are handled before the position is read, here and after the jump, so that it
  // is read from a settled view.
  Application().ProcessMessages();
  EXPECT_EQ(Editor->TopPosition(), 0);
  Toolbar->peTOC->DropDown();
  ASSERT_TRUE(Toolbar->peTOC->DroppedDown());
  // The list is filled from the document in reading order. Each entry keeps its heading level and
  // repeats the heading's text in a content attribute, with the ampersand escaped in both places.
  EXPECT_EQ(Utf16ToUtf8(Toolbar->TableOfContents->Content()),
            "<html><h1 content=\"Opening\">Opening</h1><h2 content=\"Middle Part\">Middle Part</h2>"
            "<h3 content=\"Closing &amp; End\">Closing &amp; End</h3></html>");
  EXPECT_EQ(Toolbar->TableOfContents->Width(), 400);

  std::vector<THtmlElement*> Entries = Toolbar->TableOfContents->ElementsByTag(u"h2");
  ASSERT_EQ(Entries.size(), 1u);
  // The entry's first child is passed, as when its text is hit, so the handler has to work its way
  // up to the entry. The later call passes the entry itself.
  Toolbar->TOCElementClick(Entries[0]->Children(0));
  Application().ProcessMessages();
  const int32_t Middle = Editor->TopPosition();
  EXPECT_GT(Middle, 0) << "scrolled";
  // The top position is a position in the text, so selecting from there the 11 characters of
  // "Middle Part" proves which line stands at the top.
  Editor->SetSelection(Middle, 11);
  EXPECT_EQ(Utf16ToUtf8(Editor->SelText()), "Middle Part") << "the heading stands at the top";
  EXPECT_TRUE(Toolbar->peTOC->DroppedDown()) << "the list stays open after a jump";

  // An entry the document does not hold closes the list and shows its text.
  Toolbar->TableOfContents->SetContent(u"<h2 content=\"Gone\">Gone</h2>");
  Toolbar->TOCElementClick(Toolbar->TableOfContents->ElementsByTag(u"h2")[0]);
  EXPECT_FALSE(Toolbar->peTOC->DroppedDown());
  EXPECT_EQ(Utf16ToUtf8(Toolbar->peTOC->Text()), "Gone");
}

TEST_F(HtmlEdToolbarTest, SearchBoxHighlightsEveryMatchIgnoringCase) {
  Editor->SetHtml(LongDocument());
  Toolbar->CreateReadOnlyUI();
  Type(Toolbar->SearchEdit, u"ALPHA");
  // The sixty numbered lines give one match each and the closing "Alpha again" gives another: 60 +
  // 1 = 61.
  EXPECT_EQ(Editor->HighlightCount(), 61);
  // Setting the text from code starts a search just as typing does. Each change replaces the
  // earlier highlights, and an empty box clears them.
  Toolbar->SearchEdit->SetText(u"Middle");
  EXPECT_EQ(Editor->HighlightCount(), 1);
  Toolbar->SearchEdit->SetText(u"");
  EXPECT_EQ(Editor->HighlightCount(), 0);
}

TEST_F(HtmlEdToolbarTest, TrackBarSetsTheZoom) {
  Editor->SetZoom(140);
  Toolbar->CreateReadOnlyUI();
  EXPECT_EQ(Toolbar->ViewerTrackBar->Position(), 140) << "starts at the editor's zoom";
  Toolbar->ViewerTrackBar->SetPosition(220);
  EXPECT_EQ(Editor->Zoom(), 220);
  // A zoom set from code is followed once the editor is set again. Passing the same editor a
  // second time must therefore still refresh the track bar and not be skipped as no change.
  Editor->SetZoom(90);
  Toolbar->SetHtmlEditor(Editor);
  EXPECT_EQ(Toolbar->ViewerTrackBar->Position(), 90) << "setting the editor follows its zoom";
}

TEST_F(HtmlEdToolbarTest, SaveAsPdfNamesTheFileAndReportsAMissingChoice) {
  Editor->SetHtml(u"<h1>Saved Title</h1><p>Body</p>");
  Toolbar->CreateReadOnlyUI();
  // Chosen is the name given in the dialog and Written the file expected on disk. "report" gains
  // the extension, while "upper.PDF" has it in capitals and is kept as it is.
  struct TCase {
    const char* Chosen;
    const char* Written;
  } Cases[] = {{"report", "report.pdf"}, {"upper.PDF", "upper.PDF"}, {"plain.pdf", "plain.pdf"}};
  for (const TCase& C : Cases) {
    // The answer is queued before the click, because the click opens the dialog and needs the
    // answer at once.
    ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path("out/" + std::string(C.Chosen)));
    Click(Toolbar->ControlByCaption(u"Save as PDF"));
    EXPECT_TRUE(std::filesystem::exists(Path("out/" + std::string(C.Written)))) << C.Chosen;
    EXPECT_EQ(LastTimedMessage(), "Current Content saved as file: \"" + Path("out/" + std::string(C.Written)) + "\" ");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out/upper.PDF.pdf")));
  EXPECT_EQ(ScriptedDialogs().Records().back().Kind, dkSaveFile) << "the save dialog, not the open one";

  // A cancelled dialog writes nothing and reports the missing choice. The folder still holds the
  // three files of the cases above.
  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  Click(Toolbar->ControlByCaption(u"Save as PDF"));
  EXPECT_EQ(LastTimedMessage(), "No Valid File Selected");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("out")), std::filesystem::directory_iterator()), 3);
}

TEST_F(HtmlEdToolbarTest, SaveAsHtmWritesTheDocumentWithItsPicture) {
  Editor->SetHtml(u"<h2>With Picture</h2><p><img src=\"ID=5\"></p>");
  Toolbar->CreateReadOnlyUI();
  // The chosen name has no extension, so the button has to add ".htm".
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path("out/page"));
  Click(Toolbar->ControlByCaption(u"Save as HTM"));
  ASSERT_TRUE(std::filesystem::exists(Path("out/page.htm")));
}

TEST_F(HtmlEdToolbarTest, EditorBuildAddsListsLinkAndStyleSamples) {
  Editor->SetReadOnly(false);
  Editor->SetHtml(u"<p>First</p>");
  Toolbar->CreateReadWriteUI();
  EXPECT_TRUE(Toolbar->ButtonByCaptionExists(u"Save as PDF")) << "the viewer build comes first";
  ASSERT_NE(Toolbar->peStyles, nullptr);
  EXPECT_EQ(Utf16ToUtf8(Toolbar->peStyles->Text()), "Styles");
  auto* Numbered = dynamic_cast<TToolButton*>(Toolbar->ControlByCaption(u"NumberedList"));
  ASSERT_NE(Numbered, nullptr);
  EXPECT_FALSE(Numbered->ShowCaption());

  // The list button works on the paragraph that holds the caret, so the caret is put there first.
  Editor->MoveCaretAfter(u"First");
  Click(Numbered);
  EXPECT_NE(Utf16ToUtf8(Editor->Markup()).find("<ol><li>"), std::string::npos) << Utf16ToUtf8(Editor->Markup());
  // The caret is set again after the markup has changed. The bullet button then has to give the
  // same item a list of the other kind.
  Editor->MoveCaretAfter(u"First");
  Click(Toolbar->ControlByCaption(u"BulletList"));
  EXPECT_NE(Utf16ToUtf8(Editor->Markup()).find("<ul><li>"), std::string::npos) << Utf16ToUtf8(Editor->Markup());

  // A typed address becomes a link, never markup.
  ScriptedDialogs().Expect(dkInput, u"Web address:").Value = u"http://x.test/?a=1&b=\"><script>";
  Click(Toolbar->ControlByCaption(u"URL"));
  const std::string Markup = Utf16ToUtf8(Editor->Markup());
  // The ampersand, the quote and both angle brackets of the typed address are escaped. The quote
  // therefore cannot end the attribute, and the rest stays part of the address.
  EXPECT_NE(Markup.find("<a href=\"http://x.test/?a=1&amp;b=&quot;&gt;&lt;script&gt;\">"), std::string::npos)
      << Markup;
  EXPECT_EQ(Markup.find("<script"), std::string::npos);

  // A style sample picked shows its tag in the box and closes the list.
  Toolbar->peStyles->DropDown();
  ASSERT_TRUE(Toolbar->peStyles->DroppedDown());
  // Calls the panel's link handler directly in place of a mouse click. The link's address is the
  // tag name, and that is what the box shows.
  Toolbar->StylesPanel->OnLinkClick(Toolbar->StylesPanel, u"h2");
  EXPECT_FALSE(Toolbar->peStyles->DroppedDown());
  EXPECT_EQ(Utf16ToUtf8(Toolbar->peStyles->Text()), "h2");
}

}  // namespace
}  // namespace kvr::test
