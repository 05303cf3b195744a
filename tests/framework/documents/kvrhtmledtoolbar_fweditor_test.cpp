// The toolbar over the framework editor: the zoom kept per user, the search keys, the editor's menu,
// and the pop-out window that makes both by their registered names.
#include "framework/controls/fwpopupmenus.h"
#include "framework/documents/kvrhtmldataeditors.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/documents/htmleditor_fixture.h"
#include "tests/platform/ui/ui_test_files.h"

#include <filesystem>
#include <string>

namespace kvr::test {
namespace {

// Drives the toolbar over a framework editor that shares one stored setting with it, the user's
// zoom. The setup registers the editor, data editor and toolbar classes before the toolbar is
// made, then binds the toolbar to the editor and shows the form. The tests act on the toolbar's
// controls and read the effect from the editor, or open the editor's window and look at the
// toolbar made there. The teardown deletes the stored zoom, because new editors start from it and
// a leftover would reach later tests.
class FwEditorToolbarTest : public HtmlEditorDBTest {
 protected:
  void SetUp() override {
    HtmlEditorDBTest::SetUp();
    RegisterHtmlEditorClasses();
    RegisterDataHtmlEditorClasses();
    RegisterHtmlEdToolbarClasses();
    Toolbar = dynamic_cast<TfwHtmlEdToolbar*>(fwMakeHtmlEdToolbar(MainForm));
    ASSERT_NE(Toolbar, nullptr);
    Toolbar->SetAlign(alTop);
    Editor = Make<TfwHtmlEditor>(MainForm);
    Toolbar->SetHtmlEditor(static_cast<IfwHtmlEditor*>(Editor));
    MainForm->Show();
  }
  void TearDown() override {
    SysIni()->DeleteKey(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent);
    HtmlEditorDBTest::TearDown();
  }
  TfwHtmlEdToolbar* Toolbar = nullptr;
  TfwHtmlEditor* Editor = nullptr;
};

TEST_F(FwEditorToolbarTest, TrackBarZoomIsKeptPerUser) {
  Toolbar->CreateReadOnlyUI();
  // Moving the track bar has two effects: the bound editor zooms, and the value is stored for
  // editors made later.
  Toolbar->ViewerTrackBar->SetPosition(180);
  EXPECT_EQ(Editor->Zoom(), 180);
  EXPECT_EQ(SysIni()->ReadInteger(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent, 100, true), 180);
  auto* Next = Make<TfwHtmlEditor>(MainForm);
  EXPECT_EQ(Next->Zoom(), 180) << "a new editor starts at the stored zoom";
  // This zoom comes from code and not from the track bar. Binding the editor then moves the bar to
  // 60, and that movement must not be taken for a user's choice: the stored value has to remain
  // 180.
  Next->SetZoom(60);
  Toolbar->SetHtmlEditor(static_cast<IfwHtmlEditor*>(Next));
  EXPECT_EQ(Toolbar->ViewerTrackBar->Position(), 60);
  EXPECT_EQ(SysIni()->ReadInteger(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent, 100, true), 180)
      << "following an editor's zoom stores nothing";
}

TEST_F(FwEditorToolbarTest, SearchBoxKeysFindAndFindNext) {
  Editor->SetHTMLText(u"<p>one tree</p><p>two trees</p><p>no more</p>");
  Toolbar->CreateReadOnlyUI();
  Toolbar->SearchEdit->SetFocus();
  Type(Toolbar->SearchEdit, u"tree");
  // Typing alone starts the search. "trees" counts as a hit because it contains the word, and the
  // third paragraph has none.
  EXPECT_EQ(Editor->HighlightCount(), 2);
  EXPECT_EQ(Utf16ToUtf8(Editor->SearchEditText), "tree") << "the editor searches for the box's text";
  Key(VK_F2, {}, Toolbar->SearchEdit);
  // Positions count characters, with one for each paragraph break. In "one tree" the hit is at 4.
  // That paragraph takes 8 characters and its break 1, so "two trees" begins at 9 and its hit is
  // at 9 + 4 = 13.
  EXPECT_EQ(Editor->SelStart(), 4);
  Key(VK_F3, {}, Toolbar->SearchEdit);
  EXPECT_EQ(Editor->SelStart(), 13) << "continues after the last hit";
  // Both hits are used up, so the third search reports the text as not found instead of starting
  // again at the top.
  Key(VK_F3, {}, Toolbar->SearchEdit);
  EXPECT_EQ(LastTimedMessage(), "\"tree\" not found");
}

TEST_F(FwEditorToolbarTest, SaveToPdfFileNeedsAName) {
  Editor->SetHTMLText(u"<h1>Named</h1>");
  // A name of blanks counts as no name: the call returns false and the message tells the user why.
  EXPECT_FALSE(SaveToPDFFile(*Editor, u"  "));
  EXPECT_EQ(LastTimedMessage(), "No \"filename\" supplied to save file");
  const std::string Name = Path("named.pdf");
  EXPECT_TRUE(SaveToPDFFile(*Editor, Utf8ToUtf16(Name)));
  EXPECT_NE(CommandOutput("pdftotext '" + Name + "' - 2>/dev/null").find("Named"), std::string::npos);
  std::filesystem::remove(Name);
}

TEST_F(FwEditorToolbarTest, EditorBuildOpensTheEditorsMenu) {
  // Editing is allowed before the editor build is made, as a read-only editor is meant for the
  // viewer build.
  Editor->SetReadOnly(false);
  Toolbar->CreateReadWriteUI();
  auto* Actions = dynamic_cast<TToolButton*>(Toolbar->ControlByCaption(u"Actions"));
  ASSERT_NE(Actions, nullptr);
  // The button drops down the editor's own menu object and not a copy, so changes to HTMLMenu show
  // up under the toolbar button as well.
  EXPECT_EQ(Actions->DropDownMenu(), static_cast<TPopupMenu*>(Editor->HTMLMenu));
  Editor->SetHTMLText(u"<h1>Main Title</h1><h2>Heading</h2><p>Text of the document</p><p class=\"tip\">A tip</p>");
  Screenshot(MainForm, "htmledtoolbar-editor-light");
  Editor->SetShowDarkStyle(true);
  Screenshot(MainForm, "htmledtoolbar-editor-dark");
  Editor->SetShowDarkStyle(false);
}

TEST_F(FwEditorToolbarTest, PopOutWindowGetsTheBuildThatSuitsItsEditor) {
  Editor->SetHTMLText(u"<h1>Shown</h1>");
  Editor->OpenEditorWindow(Editor);
  ASSERT_NE(Editor->EditorForm, nullptr);
  auto* ReadOnlyBar = dynamic_cast<TfwHtmlEdToolbar*>(Editor->EditorForm->MainToolbar);
  ASSERT_NE(ReadOnlyBar, nullptr) << "the window's toolbar is made by its registered name";
  EXPECT_NE(ReadOnlyBar->peTOC, nullptr);
  EXPECT_EQ(ReadOnlyBar->peStyles, nullptr) << "a read-only editor gets the viewer build";
  // The window has an editor of its own, and its toolbar must be bound to that one, not to the
  // editor that opened the window.
  EXPECT_EQ(ReadOnlyBar->HtmlEditor(), Editor->EditorFormEditor());
  Editor->EditorForm->Close();

  auto* Data = Make<TfwDataHtmlEditor>(MainForm, u"Body", u"Notes");
  // The data editor is given its record, the one with ID 1, before its window opens, because the
  // window chooses the toolbar build by whether its editor can be edited.
  Data->SetPostDirectToDatabase(true);
  Data->SetID(1);
  Data->OpenEditorWindow(Data);
  auto* EditBar = dynamic_cast<TfwHtmlEdToolbar*>(Data->EditorForm->MainToolbar);
  ASSERT_NE(EditBar, nullptr);
  EXPECT_NE(EditBar->peStyles, nullptr) << "an editable one gets the editor build";
  Data->EditorForm->Close();
}

}  // namespace
}  // namespace kvr::test
