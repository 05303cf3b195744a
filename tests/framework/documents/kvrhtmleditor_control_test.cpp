// The framework's HTML editor control over a connected database: its menus as built by SetReadOnly,
// the Ctrl+Shift block shortcuts, F2 and F3 search, pictures from the Images table, help-item links,
// the table and spacing commands, the zoom and dark style kept per user, the source and pop-out
// windows, escaping of what the forms take in, and pictures of it in both styles.
#include "platform/ui/uimenus.h"  // before the toolbars, which use its menu items
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwoptionforms.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvrhtmleditors.h"
#include "platform/ui/html/uihtmlspell.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwviewerforms.h"
#include "framework/controls/fwsqltools.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/documents/htmleditor_fixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QImage>
#include <QMouseEvent>
#include <QTextEdit>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives a TfwHtmlEditor on a shown form with keys, mouse clicks, menu items and scripted dialogs,
// then checks the markup, menus, settings and files that result. SetUp puts the stored zoom and
// dark flag back to their defaults, so a test that changes them doesn't colour the next. The usual
// path is NewEditor, SetHtml, MoveCaretAfter, one user action, then a look at Html(Editor). An
// expected dialog has to be announced before the action that opens it, because the action runs the
// dialog through to its end before it returns.
class HtmlEditorControlTest : public HtmlEditorDBTest {
 protected:
  void SetUp() override {
    HtmlEditorDBTest::SetUp();
    RegisterHtmlEditorClasses();
    // Each test starts from the defaults of the per-user settings.
    SysIni()->WriteInteger(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent, 100, true);
    // The dark flag lives in the Globals section, while the zoom has the editor's own section.
    // Both must be written before an editor is made, since a new editor takes them up on
    // construction.
    SysIni()->WriteBool(u"Globals", fwHtmlEditorDarkIdent, false, true);
  }
  // SetReadOnly is called even for true: a freshly made editor has a menu of two items, and the
  // first call adds the style and save items. The form is shown before SetFocus because a control
  // on a hidden form can't take the focus.
  TfwHtmlEditor* NewEditor(bool aReadOnly) {
    auto* Editor = Make<TfwHtmlEditor>(MainForm);
    Editor->SetReadOnly(aReadOnly);
    MainForm->Show();
    Editor->SetFocus();
    return Editor;
  }
  // Lists the captions in menu order, with separators as "-". Hidden and disabled items are listed
  // too, so a test of those states has to ask the item itself.
  static std::vector<std::string> Captions(TfwPopupMenu* Menu) {
    std::vector<std::string> Out;
    for (int32_t I = 0; I < Menu->Items().Count(); ++I) Out.push_back(U8(Menu->Items().Items(I)->Caption()));
    return Out;
  }
  static std::string Html(TfwHtmlEditor* Editor) { return U8(Editor->Markup()); }
  // Clears the edit from its end with eight backspaces, then types the new text. Spare backspaces
  // in an empty edit do nothing, but a default value longer than eight characters would leave its
  // first characters in front of the new text.
  void Retype(TControl* Edit, const std::u16string& Text) {
    Key(VK_END, {}, Edit);
    for (int I = 0; I < 8; ++I) Key(VK_BACK, {}, Edit);
    Type(Edit, Text);
  }
};

// The menu after the first SetReadOnly call on a read-only editor. The closing separator belongs
// to this part, so the full menu has two separators in a row where the editing items begin.
const std::vector<std::string> HtmlEdReadOnlyItems = {
    "Open Editor Window", "Set Zoom / Magnification", "Switch Style Light / Dark", "Save document to external file", "-"};
// Appended to the list above on the first switch to editing, which makes 5 + 16 = 21 entries. The
// Images data-table item is there only with a connected database and an Images object.
const std::vector<std::string> HtmlEdEditingItems = {"-",
                                                     "Add Image from disk",
                                                     "Add Image from Images data-table",
                                                     "Add Link at the Cursor",
                                                     "Import Document",
                                                     "-",
                                                     "View / Edit Document Markup",
                                                     "View / Edit Style-Sheet",
                                                     "-",
                                                     "Insert table into document",
                                                     "Insert table row",
                                                     "Delete table row",
                                                     "Insert table column",
                                                     "Delete table column",
                                                     "-",
                                                     "Add Space at the bottom of the document"};

TEST_F(HtmlEditorControlTest, MenusAreBuiltOnceInOrder) {
  auto* Editor = Make<TfwHtmlEditor>(MainForm);
  // A new editor reports read-only although SetReadOnly hasn't run yet, so the menu must not be
  // taken as complete from this flag alone.
  EXPECT_TRUE(Editor->ReadOnly());
  EXPECT_EQ(Captions(Editor->HTMLMenu), (std::vector<std::string>{"Open Editor Window", "Set Zoom / Magnification"}));
  EXPECT_EQ(Editor->ImageMenu, nullptr);
  Editor->SetReadOnly(true);
  // The second identical call must add nothing; a build that ran on every call would double the
  // style and save items.
  Editor->SetReadOnly(true);
  EXPECT_EQ(Captions(Editor->HTMLMenu), HtmlEdReadOnlyItems);
  EXPECT_EQ(Editor->ImageMenu, nullptr);
  // Going to editing, back and to editing again shows that the editing items are added on the
  // first switch and reused after that.
  Editor->SetReadOnly(false);
  Editor->SetReadOnly(true);
  Editor->SetReadOnly(false);
  EXPECT_FALSE(Editor->ReadOnly());
  std::vector<std::string> Expected = HtmlEdReadOnlyItems;
  Expected.insert(Expected.end(), HtmlEdEditingItems.begin(), HtmlEdEditingItems.end());
  EXPECT_EQ(Captions(Editor->HTMLMenu), Expected);
  // The picture menu is made together with the editing items, so code that touches it must expect
  // null in an editor that has only been read-only.
  ASSERT_NE(Editor->ImageMenu, nullptr);
  EXPECT_EQ(Captions(Editor->ImageMenu),
            (std::vector<std::string>{"Right Align", "Left Align", "Resize", "-", "Delete Image"}));
  EXPECT_EQ(Editor->HTMLMenu->ItemByCaption(u"Add Image from disk")->Hint(),
            u"Select a file from disk to add to this document");
  // Tab is claimed by the editor while it can be edited; in read-only mode, checked further down,
  // it is not.
  EXPECT_TRUE(Editor->WantsKey(VK_TAB));
  // Back to read-only: the editing items stay, disabled; the style and save items stay enabled.
  Editor->SetReadOnly(true);
  EXPECT_EQ(Captions(Editor->HTMLMenu), Expected);
  EXPECT_FALSE(Editor->HTMLMenu->ItemByCaption(u"Insert table into document")->Enabled());
  EXPECT_FALSE(Editor->HTMLMenu->ItemByCaption(u"Add Space at the bottom of the document")->Enabled());
  EXPECT_TRUE(Editor->HTMLMenu->ItemByCaption(u"Switch Style Light / Dark")->Enabled());
  EXPECT_FALSE(Editor->WantsKey(VK_TAB));
  Editor->SetReadOnly(false);
  EXPECT_TRUE(Editor->HTMLMenu->ItemByCaption(u"Insert table into document")->Enabled());

  // The window's editor keeps no way to pop out again.
  Editor->RemoveEditorFormAccess();
  // The item is hidden, not removed, so looking it up by caption still finds it. The double-click
  // handler is cleared as well, as it would be a second way to the window.
  EXPECT_FALSE(Editor->HTMLMenu->ItemByCaption(u"Open Editor Window")->Visible());
  EXPECT_FALSE(static_cast<bool>(Editor->OnDblClick));
}

TEST_F(HtmlEditorControlTest, DatabasePictureItemNeedsConnectionAndImagesObject) {
  // The two conditions are switched off one at a time, so a failure tells which of them the menu
  // no longer looks at.
  struct TCase {
    const char* Name;
    bool Connected;
    bool ImagesObject;
    bool Present;
  };
  const TCase Cases[] = {{"both", true, true, true}, {"no database", false, true, false}, {"no Images object", true, false, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Drops the business objects, so that the Images object can't be found while the menu is
    // built.
    if (!C.ImagesObject) FreeBusObjList();
    // The flag has to be down while the editor is made and switched to editing. It goes back up
    // before the checks, which shows that the choice is made when the menu is built and not when
    // it is read.
    DatabaseConnected = C.Connected;
    auto* Editor = Make<TfwHtmlEditor>(MainForm);
    Editor->SetReadOnly(false);
    DatabaseConnected = true;
    EXPECT_EQ(Editor->HTMLMenu->ItemByCaption(u"Add Image from Images data-table") != nullptr, C.Present);
    // The link item needs neither condition; finding it proves the editing items were built, so a
    // missing picture item isn't just a missing menu.
    EXPECT_NE(Editor->HTMLMenu->ItemByCaption(u"Add Link at the Cursor"), nullptr);
    Editor->Free();
    // Rebuilds the list that this case freed, so that later code finds its objects again.
    if (!C.ImagesObject) BusObjList().CreateBOsFromDB();
  }
}

TEST_F(HtmlEditorControlTest, CtrlShiftKeysChangeBlocksAndInsert) {
  struct TCase {
    const char* Name;
    const char16_t* Html;
    const char16_t* CaretAfter;
    // The digit's character code doubles as its key code, as the virtual key codes of the digits
    // equal their characters.
    uint16_t Key;
    // Typed after the key: shows where the caret went.
    const char16_t* Typed;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  // One cell holds a paragraph and the other bare text, because the caret's nearest block differs
  // between them: a p in the first, the td itself in the second. Neither may become a heading.
  const char16_t* Table = u"<table class=\"TwoColTable\"><tr><td><p>cell one</p></td><td>two</td></tr></table><p>after</p>";
  // The keys 0, 1 and 2 turn the caret's block into another kind and keep its text, while 5, 7 and
  // 8 insert a new paragraph with a class. Inside a table the heading key must leave the markup as
  // it was.
  const TCase Cases[] = {
      {"2 in a table cell's paragraph", Table, u"cell o", u'2', u"", {"<td><p>cell one</p></td>"}, {"<h2>"}},
      {"2 in a table cell", Table, u"tw", u'2', u"", {"<td>two</td>"}, {"<h2>"}},
      {"2 in a paragraph", u"<p>first</p><p>second</p>", u"sec", u'2', u"", {"<h2>second</h2>", "<p>first</p>"}, {}},
      {"1 in a paragraph", u"<p>first</p>", u"fi", u'1', u"", {"<h1>first</h1>"}, {}},
      {"0 back to a paragraph", u"<h3>title</h3>", u"ti", u'0', u"", {"<p>title</p>"}, {"<h3>"}},
      {"2 without Shift", u"<p>first</p>", u"fi", u'2', u"", {"<p>first</p>"}, {"<h2>"}},
      {"7 with nothing selected", u"<p>first</p>", u"first", u'7', u"", {"<p class=\"ImageCaption\">&nbsp;</p>"}, {}},
      {"5 the tip, caret at its start", u"<p>first</p>", u"first", u'5', u"Z", {"<p class=\"tip\">Z"}, {}},
      {"8 the SQL paragraph", u"<p>first</p>", u"first", u'8', u"Q", {"<p class=\"SQLScript\">Q"}, {}},
  };
  auto* Editor = NewEditor(false);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Editor->SetHtml(C.Html);
    // Stops the test if the text isn't found, since the key would then act on whatever block the
    // caret happened to be in.
    ASSERT_TRUE(Editor->MoveCaretAfter(C.CaretAfter));
    // The case's name steers the run: one that contains "without Shift" is sent with Ctrl alone.
    // Renaming that case would send Ctrl+Shift and turn its paragraph into a heading.
    const bool NoShift = std::string(C.Name).find("without Shift") != std::string::npos;
    Key(C.Key, NoShift ? TShiftState{ssCtrl} : TShiftState{ssCtrl, ssShift}, Editor);
    // The typed letter must come straight after the opening tag, as in <p class="tip">Z, which
    // holds only if the caret was put at the start of the new paragraph.
    if (*C.Typed) Type(Editor, C.Typed);
    const std::string Out = Html(Editor);
    for (const std::string& P : C.Present) EXPECT_NE(Out.find(P), std::string::npos) << P << " in " << Out << " caret " << Editor->SelStart();
    for (const std::string& A : C.Absent) EXPECT_EQ(Out.find(A), std::string::npos) << A << " in " << Out;
  }
  // A selection becomes the caption's text, and stays text.
  Editor->SetHtml(u"<p>x a&lt;b y</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"x "));
  // Selections count characters of the text, not of the markup: "a&lt;b" is six characters in the
  // source but three here.
  Editor->SetSelection(Editor->SelStart(), 3);
  ASSERT_EQ(Editor->SelText(), u"a<b");
  Key(u'7', {ssCtrl, ssShift}, Editor);
  // The selected text is plain, so its "<" has to be written as an entity again; put in raw, "<b"
  // would start a tag.
  EXPECT_NE(Html(Editor).find("<p class=\"ImageCaption\">a&lt;b</p>"), std::string::npos) << Html(Editor);
}

TEST_F(HtmlEditorControlTest, F2AsksF3FindsNextAndAMissIsReported) {
  auto* Editor = NewEditor(true);
  Editor->SetHtml(u"<p>Alpha beta</p><p>gamma BETA</p><p>beta end</p>");
  // The handler is queued first, because the key press below opens the form and doesn't come back
  // until it has been closed.
  ExpectModal<TfwStringInputForm>([&](TfwStringInputForm& F) {
    EXPECT_EQ(F.Caption(), u"Find text:");
    F.SetEnteredText(u"beta");
    F.Close();
  });
  Key(VK_F2, {}, Editor);
  EXPECT_EQ(Editor->SearchEditText, u"beta");
  EXPECT_EQ(Editor->SelText(), u"beta");
  const int32_t First = Editor->SelStart();
  // Positions count from 0 and "Alpha " is six characters long, so the first match starts at 6.
  EXPECT_EQ(First, 6);
  Key(VK_F3, {}, Editor);
  EXPECT_EQ(Editor->SelText(), u"BETA") << "the search ignores case";
  const int32_t Second = Editor->SelStart();
  EXPECT_GT(Second, First);
  Key(VK_F3, {}, Editor);
  EXPECT_EQ(Editor->SelText(), u"beta");
  // The third match lies further on than the second, so F3 goes forward through the document
  // instead of jumping back to the first "beta".
  EXPECT_GT(Editor->SelStart(), Second);
  // F2 always asks again.
  ExpectModal<TfwStringInputForm>([&](TfwStringInputForm& F) {
    // The last search text is kept in SearchEditText for F3, but the form doesn't offer it again.
    EXPECT_EQ(F.EnteredText(), u"");
    F.SetEnteredText(u"x");
    F.Close();
  });
  Key(VK_F2, {}, Editor);
  // A miss leaves nothing selected, so the earlier match can't be mistaken for a hit on the new
  // text.
  EXPECT_EQ(Editor->SelLength(), 0);
  EXPECT_EQ(LastTimedMessage(), "\"x\" not found");
}

TEST_F(HtmlEditorControlTest, PictureSourcesFetchImagesRows) {
  const std::vector<uint8_t>& Row25 = HtmlEditorRow25Bytes();
  struct TCase {
    const char16_t* Source;
    bool Row25Bytes;
  };
  // The prefix "ID=" may be left out and its case doesn't matter, but what remains must be a
  // positive number. Zero, negative numbers, "x25" and an empty source give no bytes, and neither
  // does the well-formed "ID=999"; an empty result is the answer to all of these, not an
  // exception.
  const TCase Cases[] = {{u"ID=25", true}, {u"25", true}, {u"id=25", true}, {u"ID=0", false}, {u"0", false},
                         {u"ID=-3", false}, {u"x25", false}, {u"", false}, {u"ID=999", false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Source));
    EXPECT_EQ(TfwHtmlEditor::DBImageBytes(C.Source), C.Row25Bytes ? Row25 : std::vector<uint8_t>());
  }
  auto* Editor = NewEditor(true);
  EXPECT_TRUE(Editor->RequestImage(u"ID=5").empty()) << "pictures come from the table only when asked";
  Editor->SetUseDBImages(true);
  const std::vector<uint8_t> Jpeg = Editor->RequestImage(u"ID=5");
  QImage Picture;
  // Decoding the bytes shows that a whole picture came back, which a mere check for a non-empty
  // result would not.
  ASSERT_TRUE(Picture.loadFromData(Jpeg.data(), static_cast<int>(Jpeg.size())));
  EXPECT_EQ(Picture.width(), htmleditor::PictureWidth);
  EXPECT_EQ(Picture.height(), htmleditor::PictureHeight);
  Editor->SetUseDBImages(false);
  // The switch works both ways: turning it off stops the fetch even for a picture that was
  // delivered a moment ago.
  EXPECT_TRUE(Editor->RequestImage(u"ID=5").empty());
}

TEST_F(HtmlEditorControlTest, HelpLinkLoadsTheItemAndRemembersIt) {
  auto* Editor = NewEditor(true);
  auto* Recent = Make<TfwRecentList>(MainForm);
  Editor->SetRecentList(Recent);
  Editor->SetHtml(u"<p>See <a href=\"12\">the start</a> and <a href=\"0\">nothing</a></p>");
  // At this point the help links are still off, so the click must leave the document alone.
  Editor->LinkClicked(u"12");
  EXPECT_EQ(Html(Editor).find("Content of Start"), std::string::npos) << "links are plain until asked";
  Editor->SetUseHelpItemsLinks(true);
  Editor->LinkClicked(u"0");
  // The whole target has to be a number. Reading just the leading digits of "12;DROP" would open
  // item 12 and put it on the recent list, which the next check expects to be empty.
  Editor->LinkClicked(u"12;DROP");
  EXPECT_EQ(U8(Recent->Captions()), "");
  // A click on the link's text.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"the st"));
  const TRect At = Editor->PositionRect(Editor->SelStart());
  // The caret's rectangle starts at the top of the line, so half its height is added to hit the
  // middle of the text.
  ClickAt(Editor, TPoint{At.Left, At.Top + At.Height() / 2});
  EXPECT_NE(Html(Editor).find("<p>Content of Start</p>"), std::string::npos) << Html(Editor);
  // The number in front of the caption isn't the link's target: target 12 is listed as "03.
  // Start".
  EXPECT_EQ(U8(Recent->Captions()), "03. Start, ");
  Editor->LinkClicked(u"7");
  EXPECT_NE(Html(Editor).find("Content of Help 7"), std::string::npos);
  EXPECT_EQ(U8(Recent->Captions()), "03. Start, 07. Help 7, ");
  // A freed list is forgotten.
  Recent->Free();
  // The editor holds the list without owning it, so it has to let go of the pointer when the list
  // is freed. The link after this must still load its item, with no list to record it in.
  EXPECT_EQ(Editor->RecentList(), nullptr);
  Editor->LinkClicked(u"12");
  EXPECT_NE(Html(Editor).find("Content of Start"), std::string::npos);
}

TEST_F(HtmlEditorControlTest, InsertTableGivesTheEnteredRowsAndColumns) {
  auto* Editor = NewEditor(false);
  Editor->SetHtml(u"<p>before</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"before"));
  ExpectModal<TfwHTMLTableDialog>([&](TfwHTMLTableDialog& F) {
    // The boxes may already hold a number, so they are cleared first; typing alone would add the
    // digit to what is there.
    Retype(F.spnRowCount, u"3");
    Retype(F.spnColCount, u"2");
    Click(F.btnOK);
  });
  ASSERT_TRUE(RightClick(Editor, u"Insert table into document"));
  // Elements gives the whole document as one flat list, so sorting by tag finds the rows and cells
  // without walking down from the table.
  std::vector<THtmlElement*> All = Editor->Elements();
  std::vector<THtmlElement*> Tables, Rows, Cells, Headers;
  for (THtmlElement* E : All) {
    if (E->Tag() == u"table") Tables.push_back(E);
    if (E->Tag() == u"tr") Rows.push_back(E);
    if (E->Tag() == u"td") Cells.push_back(E);
    if (E->Tag() == u"th") Headers.push_back(E);
  }
  ASSERT_EQ(Tables.size(), 1u);
  EXPECT_TRUE(Tables[0]->HasClass(u"TwoColTable"));
  EXPECT_EQ(Rows.size(), 3u);
  // Three rows of two columns make 3 x 2 = 6 cells. They are all td, so the first row isn't turned
  // into a heading row.
  EXPECT_EQ(Cells.size(), 6u);
  EXPECT_TRUE(Headers.empty());
  // Cancelled, nothing changes.
  const std::string Before = Html(Editor);
  ExpectModal<TfwHTMLTableDialog>([&](TfwHTMLTableDialog& F) { Click(F.btnCancel); });
  // Ctrl+Shift+6 opens the same dialog as the menu item, so cancelling is checked by the second
  // way in.
  Key(u'6', {ssCtrl, ssShift}, Editor);
  EXPECT_EQ(Html(Editor), Before);
}

TEST_F(HtmlEditorControlTest, SpaceAtTheBottom) {
  auto* Editor = NewEditor(false);
  Editor->SetHtml(u"<html><body><p>text</p></body></html>");
  std::u16string Expected = Editor->Markup();
  // The closing tags are cut out where the markup has them, and put back after the two new
  // paragraphs. A tag that isn't found is passed over, as erasing at npos would throw.
  for (const std::u16string_view Tag : {u"</body>", u"</html>"}) {
    const size_t At = Expected.find(Tag);
    if (At != std::u16string::npos) Expected.erase(At, Tag.size());
  }
  Expected += u"<p>&nbsp;</p>\r<p>&nbsp;</p>\r</body></html>";
  ASSERT_TRUE(RightClick(Editor, u"Add Space at the bottom of the document"));
  // The document made from that text, written again.
  auto* Check = Make<THtmlEditor>(MainForm);
  // The expected text goes through a plain THtmlEditor before it is compared, so both sides have
  // been parsed and written by the same rules. Compared as raw text, differences in line ends or
  // in the outer tags could fail the test.
  Check->SetHtml(Expected);
  EXPECT_EQ(Html(Editor), U8(Check->Markup()));
  const std::string Out = Html(Editor);
  size_t Count = 0;
  // Searching on from At + 1 can't count a paragraph twice, as the same text doesn't begin again
  // inside itself.
  for (size_t At = Out.find("<p>&nbsp;</p>"); At != std::string::npos; At = Out.find("<p>&nbsp;</p>", At + 1)) ++Count;
  EXPECT_EQ(Count, 2u) << Out;
  EXPECT_LT(Out.find("text"), Out.find("<p>&nbsp;</p>"));
}

TEST_F(HtmlEditorControlTest, ZoomAndDarkStyleAreKeptPerUser) {
  auto* Editor = NewEditor(false);
  EXPECT_EQ(Editor->Zoom(), 100);
  EXPECT_FALSE(Editor->ShowDarkStyle());
  // Kept to show at the end that switching back restores the page colour along with the sheet.
  const TColor LightPage = Editor->Color();
  // The stored sheet is passed through fwHtmlStyleSheetCss on the expected side, because the
  // editor holds bare CSS; the check for "<style>" further down rests on the same rule.
  EXPECT_EQ(Editor->StyleSheet(), fwHtmlStyleSheetCss(SystemSettingsObject().HTMLStyleSheet()));
  ExpectModal<TfwZoomTrackBarForm>([&](TfwZoomTrackBarForm& F) {
    EXPECT_EQ(F.ZoomPosition(), 100);
    EXPECT_EQ(F.MinZoom(), 10);
    EXPECT_EQ(F.MaxZoom(), 500);
    F.SetZoomPosition(150);
    // Closing the form is enough to take the new zoom over; there is no OK to press here.
    F.Close();
  });
  ASSERT_TRUE(RightClick(Editor, u"Set Zoom / Magnification"));
  EXPECT_EQ(Editor->Zoom(), 150);
  // The default passed is 0, so 150 can only have come from the stored value. The dark flag is
  // read the same way below, with a default opposite to the expected answer.
  EXPECT_EQ(SysIni()->ReadInteger(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent, 0, true), 150);

  // Switching keeps what was typed.
  Editor->SetHtml(u"<p>kept</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"kept"));
  Type(Editor, u" typed");
  ASSERT_TRUE(RightClick(Editor, u"Switch Style Light / Dark"));
  EXPECT_TRUE(Editor->ShowDarkStyle());
  EXPECT_EQ(Editor->StyleSheet(), fwHtmlStyleSheetCss(SystemSettingsObject().HTMLStyleSheetDark()));
  EXPECT_EQ(Editor->StyleSheet().find(u"<style>"), std::u16string::npos);
  EXPECT_EQ(Editor->Color(), RGB(0x44, 0x22, 0x00)) << "the page takes the dark sheet's background";
  // The new sheet is applied to the document as it stands, so text typed since SetHtml must
  // survive the switch.
  EXPECT_NE(Html(Editor).find("kept typed"), std::string::npos);
  EXPECT_TRUE(SysIni()->ReadBool(u"Globals", fwHtmlEditorDarkIdent, false, true));

  // Made without NewEditor, so the zoom and style it shows come from its construction and not from
  // SetReadOnly or from being shown.
  auto* Next = Make<TfwHtmlEditor>(MainForm);
  EXPECT_EQ(Next->Zoom(), 150);
  EXPECT_TRUE(Next->ShowDarkStyle());
  ASSERT_TRUE(RightClick(Editor, u"Switch Style Light / Dark"));
  EXPECT_FALSE(SysIni()->ReadBool(u"Globals", fwHtmlEditorDarkIdent, true, true));
  EXPECT_EQ(Editor->StyleSheet(), fwHtmlStyleSheetCss(SystemSettingsObject().HTMLStyleSheet()));
  EXPECT_EQ(Editor->Color(), LightPage);
}

TEST_F(HtmlEditorControlTest, SourceWindowAppliesOnlyWhenEditable) {
  for (const bool Editable : {true, false}) {
    SCOPED_TRACE(Editable ? "editable" : "read-only");
    auto* Editor = NewEditor(!Editable);
    Editor->SetHtml(u"<p>original</p>");
    // Called directly, because an editor that has only been read-only has no menu item for the
    // source window.
    Editor->ViewEditMarkup(nullptr);
    ASSERT_NE(Editor->SyntaxMemoForm, nullptr);
    EXPECT_TRUE(Editor->SyntaxMemoForm->Visible());
    EXPECT_NE(U8(Editor->SyntaxMemoForm->SyntaxMemo->Text()).find("<p>original</p>"), std::string::npos);
    TControl* Find = Editor->SyntaxMemoForm->MainToolbar->ControlByCaption(u"Find/Replace");
    ASSERT_NE(Find, nullptr);
    EXPECT_EQ(Find->Enabled(), Editable);
    // Sets the text from code, which works in the read-only pass too, so that pass depends on
    // Close refusing to hand the text back.
    Editor->SyntaxMemoForm->SyntaxMemo->SetText(u"<p>changed in source</p>");
    Editor->SyntaxMemoForm->Close();
    // The two checks are opposites: an editable editor has the new text and not the old, a
    // read-only one the old and not the new.
    EXPECT_EQ(Html(Editor).find("changed in source") != std::string::npos, Editable) << Html(Editor);
    EXPECT_EQ(Html(Editor).find("original") != std::string::npos, !Editable);
    Editor->Free();
  }
  // The style sheet: for this editor and for the rest of the run.
  auto* Editor = NewEditor(false);
  const std::u16string Old = SystemSettingsObject().HTMLStyleSheet();
  Editor->ViewEditStyleSheet(nullptr);
  // The window shows the sheet as it is stored, not the stripped CSS that the editor itself uses.
  EXPECT_EQ(Editor->SyntaxMemoForm->SyntaxMemo->Text(), Old);
  Editor->SyntaxMemoForm->SyntaxMemo->SetText(u"p {color:#FF0000;}");
  Editor->SyntaxMemoForm->Close();
  EXPECT_EQ(Editor->StyleSheet(), u"p {color:#FF0000;}");
  EXPECT_EQ(Editor->StyleSheetStandard, u"p {color:#FF0000;}");
  EXPECT_EQ(SystemSettingsObject().HTMLStyleSheet(), u"p {color:#FF0000;}");
  // The settings object outlives this test, so the old sheet is put back for the tests that
  // compare against it.
  SystemSettingsObject().SetHTMLStyleSheet(Old);
}

TEST_F(HtmlEditorControlTest, PopOutWindowCopiesBackOnlyWhenEditable) {
  for (const bool Editable : {true, false}) {
    SCOPED_TRACE(Editable ? "editable" : "read-only");
    auto* Editor = NewEditor(!Editable);
    Editor->SetHtml(u"<p>outside</p>");
    // This item is there from construction, so both passes can use the menu.
    ASSERT_TRUE(RightClick(Editor, u"Open Editor Window"));
    ASSERT_NE(Editor->EditorForm, nullptr);
    EXPECT_TRUE(Editor->EditorForm->Visible());
    TfwHtmlEditor* Inner = Editor->EditorFormEditor();
    ASSERT_NE(Inner, nullptr);
    EXPECT_EQ(Inner->ReadOnly(), !Editable);
    EXPECT_FALSE(Inner->HTMLMenu->ItemByCaption(u"Open Editor Window")->Visible());
    // The window has an editor of its own that starts with a copy of the document; edits in it
    // reach the outer editor when the window closes.
    EXPECT_EQ(Html(Inner), Html(Editor));
    // SetHtml changes the inner document even when it is read-only, so the second pass shows that
    // the copying back is what gets left out.
    Inner->SetHtml(u"<p>inside</p>");
    Editor->EditorForm->Close();
    EXPECT_EQ(Html(Editor).find("inside") != std::string::npos, Editable) << Html(Editor);
    Editor->Free();
  }
}

TEST_F(HtmlEditorControlTest, FormInputIsEscapedAndUnsafeMarkupDropped) {
  auto* Editor = NewEditor(false);
  Editor->SetHtml(u"<p>start</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"start"));
  ExpectModal<TfwWebLinkForm>([&](TfwWebLinkForm& F) {
    Type(F.edtText, u"<b>bold</b>");
    // The quote in this address would end the href value early if it were written as it is, and
    // the rest would become an attribute of the link.
    Type(F.edtURL, u"x\" onclick=\"alert(1)");
    Click(F.btnOK);
  });
  ASSERT_TRUE(RightClick(Editor, u"Add Link at the Cursor"));
  std::string Out = Html(Editor);
  EXPECT_NE(Out.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("<b>"), std::string::npos) << Out;
  // Looks for onclick followed by a real quote, as the word itself stays in the output as part of
  // the address, with its quotes written as &quot;.
  EXPECT_EQ(Out.find("onclick=\""), std::string::npos) << Out;
  EXPECT_NE(Out.find("href=\"x&quot; onclick=&quot;alert(1)\""), std::string::npos) << Out;

  // No Images record is open: the form asks for an identity and a caption.
  ExpectModal<TfwWebLinkForm>([&](TfwWebLinkForm& F) {
    EXPECT_EQ(F.Caption(), u"Enter an ID for the Image, and an optional caption");
    // The link form is used again with other meanings: the text box takes the picture's identity
    // and the address box its caption.
    Type(F.edtText, u"ID=5");
    Type(F.edtURL, u"<i>cap</i>");
    Click(F.btnOK);
  });
  ASSERT_TRUE(RightClick(Editor, u"Add Image from Images data-table"));
  Out = Html(Editor);
  EXPECT_NE(Out.find("<img src=\"ID=5\">"), std::string::npos) << Out;
  // Pictures from the table get the class ImgCaption, while Ctrl+Shift+7 inserts ImageCaption. A
  // style sheet has to cover both names.
  EXPECT_NE(Out.find("<p class=\"ImgCaption\">&lt;i&gt;cap&lt;/i&gt;</p>"), std::string::npos) << Out;

  // Loaded and pasted markup lose scripts and event attributes.
  Editor->SetHtml(u"<p onclick=\"steal()\">safe</p><script>alert(1)</script><img src=\"ID=5\" onerror=\"x()\">");
  Out = Html(Editor);
  EXPECT_NE(Out.find("safe"), std::string::npos);
  // The words are looked for anywhere in the markup, so a script's content must go along with its
  // tags and not stay behind as text.
  for (const char* Bad : {"script", "alert", "onclick", "onerror", "steal"}) EXPECT_EQ(Out.find(Bad), std::string::npos) << Bad;
  ASSERT_TRUE(Editor->MoveCaretAfter(u"safe"));
  // Inserting has to apply the same filter as loading, or markup brought in at the caret would get
  // past it.
  Editor->InsertHtml(u"<p onmouseover=\"y()\">pasted</p><script>evil()</script>");
  Out = Html(Editor);
  EXPECT_NE(Out.find("pasted"), std::string::npos);
  for (const char* Bad : {"script", "evil", "onmouseover"}) EXPECT_EQ(Out.find(Bad), std::string::npos) << Bad;
}

TEST_F(HtmlEditorControlTest, PictureMenuAlignsResizesAndDeletes) {
  auto* Editor = NewEditor(false);
  Editor->SetUseDBImages(true);
  Editor->SetHtml(u"<p>a</p><p><img src=\"ID=5\" style=\"height: 200px; width: 300px\"></p><p>b</p>");
  // Finds the first img, or null when there is none. It is asked anew for each step, so no element
  // pointer from before an edit is relied on.
  auto Picture = [&]() -> THtmlElement* {
    for (THtmlElement* E : Editor->Elements())
      if (E->Tag() == u"img") return E;
    return nullptr;
  };
  TPopupMenu* Shown = nullptr;
  // The hook notes which menu was about to pop. It refers to a local variable and is shared by all
  // popup menus, so it must be cleared before this test ends.
  TPopupMenu::PopupHook = [&](TPopupMenu& Menu) { Shown = &Menu; };
  Editor->RightClick(nullptr, 10, 10);
  EXPECT_EQ(Shown, Editor->HTMLMenu);
  Editor->RightClick(Picture(), 10, 10);
  EXPECT_EQ(Shown, Editor->ImageMenu);
  TPopupMenu::PopupHook = nullptr;
  // The right button pressed on the picture, then on the text, picks the menu that pops.
  auto* Edit = qobject_cast<QTextEdit*>(WidgetOf(Editor));
  ASSERT_NE(Edit, nullptr);
  auto PressRight = [&](TPoint At) {
    // A QTextEdit gets its mouse events on its viewport, so the point is mapped there from the
    // widget that the editor's coordinates refer to.
    const QPoint InViewport = Edit->viewport()->mapFrom(Edit, QPoint(At.X, At.Y));
    const QPointF Global(Edit->viewport()->mapToGlobal(InViewport));
    QMouseEvent Press(QEvent::MouseButtonPress, QPointF(InViewport), Global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Edit->viewport(), &Press);
    // On release the pressed-buttons argument is NoButton, as Qt reports the buttons still held
    // after the event.
    QMouseEvent Release(QEvent::MouseButtonRelease, QPointF(InViewport), Global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Edit->viewport(), &Release);
  };
  ASSERT_TRUE(Editor->MoveCaretAfter(u"a"));
  const TRect OnA = Editor->PositionRect(Editor->SelStart());
  // The caret stands after "a", and the paragraph break takes one position, so one further on is
  // the start of the picture's paragraph.
  const TRect OnPicture = Editor->PositionRect(Editor->SelStart() + 1);
  // The picture is 200 pixels high and a line of text far less, so this catches a position that
  // landed on the text or a picture that didn't load.
  ASSERT_GT(OnPicture.Height(), 100) << "the picture's line";
  // Cleared first, so that finding it set afterwards proves the right press itself picked the
  // picture.
  Editor->ImageElement = nullptr;
  PressRight(TPoint{OnPicture.Left + 30, OnPicture.Top + OnPicture.Height() / 2});
  EXPECT_EQ(PopupMenuOf(Editor), Editor->ImageMenu);
  ASSERT_NE(Editor->ImageElement, nullptr);
  EXPECT_EQ(Editor->ImageElement->Tag(), u"img");
  PressRight(TPoint{OnA.Left, OnA.Top + OnA.Height() / 2});
  EXPECT_EQ(PopupMenuOf(Editor), Editor->HTMLMenu);
  // The press on the text brought the document menu back, so the picture has to be pressed again
  // before "Right Align" can be found.
  PressRight(TPoint{OnPicture.Left + 30, OnPicture.Top + OnPicture.Height() / 2});
  ASSERT_TRUE(RightClick(Editor, u"Right Align"));
  ASSERT_NE(Picture(), nullptr);
  EXPECT_NE(U8(Picture()->Attribute(u"style")).find("float: right;"), std::string::npos);
  ExpectModal<TfwHeightWidthForm>([&](TfwHeightWidthForm& F) {
    // The form starts from the numbers in the style attribute, here "height: 200px; width: 300px".
    EXPECT_EQ(F.RefHeight, 200);
    EXPECT_EQ(F.RefWidth, 300);
    F.SetSelectedHeight(100);
    F.SetSelectedWidth(150);
    Click(F.btnOK);
  });
  // The handlers work on ImageElement, so it is pointed at the current picture before they are
  // called directly, without the right press that would set it.
  Editor->ImageElement = Picture();
  Editor->ImageResizeClick(nullptr);
  ASSERT_NE(Picture(), nullptr);
  EXPECT_NE(U8(Picture()->Attribute(u"style")).find("height: 100; width: 150;"), std::string::npos)
      << U8(Picture()->Attribute(u"style"));
  // The answer is queued before the delete, which asks first and goes ahead on Yes.
  ScriptedDialogs().Expect(dkMessage, u"Delete Image, are you sure?").Result = mrYes;
  Editor->ImageElement = Picture();
  Editor->ImageDeleteClick(nullptr);
  EXPECT_EQ(Picture(), nullptr);
  EXPECT_NE(Html(Editor).find("<p>b</p>"), std::string::npos);
}

TEST_F(HtmlEditorControlTest, DiskPictureIsEmbeddedWithItsSize) {
  auto* Editor = NewEditor(false);
  Editor->SetHtml(u"<p>text</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"text"));
  const std::string File = Path("field.jpg");
  {
    const std::vector<uint8_t> Jpeg = HtmlEditorJpeg(120, 80);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the editor opens it.
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Jpeg.data()), static_cast<std::streamsize>(Jpeg.size()));
  }
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(File);
  ASSERT_TRUE(RightClick(Editor, u"Add Image from disk"));
  const std::string Out = Html(Editor);
  // The size is read from the picture itself, 120 wide and 80 high, and written height first.
  EXPECT_NE(Out.find("style=\"height:80; width:120\""), std::string::npos) << Out.substr(0, 200);
  const size_t Src = Out.find("src=\"data:image/jpeg;base64,");
  ASSERT_NE(Src, std::string::npos);
  // The picture shows from the embedded bytes, not from the table.
  const size_t Start = Out.find('"', Src) + 1;
  // Start is just past the opening quote and the next quote ends the value, so the whole data
  // address is handed over. Table pictures were never switched on here, so the bytes must come
  // from the address.
  const std::vector<uint8_t> Bytes = Editor->RequestImage(Utf8ToUtf16(Out.substr(Start, Out.find('"', Start) - Start)));
  QImage Picture;
  ASSERT_TRUE(Picture.loadFromData(Bytes.data(), static_cast<int>(Bytes.size())));
  EXPECT_EQ(Picture.width(), 120);

  for (const bool Cancel : {true, false}) {
    TDialogAnswer& Answer = ScriptedDialogs().Expect(dkOpenFile, u"");
    // A cancelled dialog and an accepted name that doesn't exist end alike, with the message and
    // an unchanged document. The name is set in both passes, so it must not be used after a
    // cancel.
    Answer.Accept = !Cancel;
    Answer.Value = Utf8ToUtf16(Path("missing.jpg"));
    ASSERT_TRUE(RightClick(Editor, u"Add Image from disk"));
    EXPECT_EQ(LastTimedMessage(), "No Valid File Selected");
    EXPECT_EQ(Html(Editor), Out);
  }
}

TEST_F(HtmlEditorControlTest, SavingToAFileAndImportingOne) {
  auto* Editor = NewEditor(false);
  Editor->SetHtml(u"<h1>Saved</h1><p>body</p>");
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path("notes"));
  ASSERT_TRUE(RightClick(Editor, u"Save document to external file"));
  // "notes" was entered without an extension and gets .html; "other.HTML" below already has one,
  // whatever its case, and is kept as it is.
  EXPECT_EQ(U8(Editor->FileName()), Path("notes.html"));
  auto Read = [](const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(Read(Path("notes.html")), Html(Editor));
  // Known name: asked before it is written over; No asks for another name.
  Editor->SetHtml(u"<p>second</p>");
  // Once a file name is known the save dialog is left out and the overwrite question comes
  // instead. Yes writes to that file, and No leads on to the save dialog.
  ScriptedDialogs().Expect(dkMessage, u"File already exists, overwrite?").Result = mrYes;
  ASSERT_TRUE(RightClick(Editor, u"Save document to external file"));
  EXPECT_EQ(Read(Path("notes.html")), "<p>second</p>");
  ScriptedDialogs().Expect(dkMessage, u"File already exists, overwrite?").Result = mrNo;
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path("other.HTML"));
  ASSERT_TRUE(RightClick(Editor, u"Save document to external file"));
  EXPECT_EQ(U8(Editor->FileName()), Path("other.HTML"));
  EXPECT_EQ(Read(Path("other.HTML")), "<p>second</p>");

  // Importing replaces the document after the warning.
  std::ofstream(Path("import.html")) << "<p>imported <script>x()</script>text</p>";
  ScriptedDialogs().Expect(dkMessage,
                           u"Import new content into this editor, from a file on-disk?\rTake care, existing content will be over-written!")
      .Result = mrNo;
  // After No there must be no file dialog, so none is announced for this call.
  ASSERT_TRUE(RightClick(Editor, u"Import Document"));
  EXPECT_EQ(Html(Editor), "<p>second</p>");
  ScriptedDialogs().Expect(dkMessage,
                           u"Import new content into this editor, from a file on-disk?\rTake care, existing content will be over-written!")
      .Result = mrYes;
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(Path("import.html"));
  ASSERT_TRUE(RightClick(Editor, u"Import Document"));
  // The script goes with its content, and the text on both sides of it joins up: "imported " and
  // "text".
  EXPECT_EQ(Html(Editor), "<p>imported text</p>");
  // Importing also takes over the file name, so from here on the editor's known file is the
  // imported one.
  EXPECT_EQ(U8(Editor->FileName()), Path("import.html"));
}

TEST_F(HtmlEditorControlTest, PicturesInLightAndDarkStyle) {
  // With the editor toolbar.
  RegisterHtmlEdToolbarClasses();
  // The toolbar may be null, so the pictures are also made without it.
  if (TfwToolbar* Bar = fwMakeHtmlEdToolbar(MainForm)) {
    Bar->SetParent(MainForm);
    Bar->SetAlign(alTop);
  }
  auto* Editor = NewEditor(false);
  for (int32_t I = 0; I < MainForm->ControlCount(); ++I)
    if (auto* Bar = dynamic_cast<IfwHtmlEdToolbar*>(MainForm->Controls(I))) {
      // The toolbar is given its editor before its editing buttons are created.
      Bar->SetHtmlEditor(Editor);
      Bar->CreateReadWriteUI();
    }
  // Without this the picture "ID=5" would not be fetched and the screenshots would lack it.
  Editor->SetUseDBImages(true);
  Editor->SetHtml(u"<h1>Pasture report</h1><p>Grazing of the <b>north</b> field.</p>"
                  u"<p class=\"tip\">Move the herd before the rain.</p><p><img src=\"ID=5\"></p>"
                  u"<p class=\"ImgCaption\">The field</p>"
                  u"<table class=\"TwoColTable\"><tr><td><p>Cows</p></td><td><p>42</p></td></tr></table>");
  const std::string Light = Screenshot(MainForm, "htmleditor_light");
  ASSERT_TRUE(RightClick(Editor, u"Switch Style Light / Dark"));
  const std::string Dark = Screenshot(MainForm, "htmleditor_dark");
  QImage L(QString::fromStdString(Light)), D(QString::fromStdString(Dark));
  // Checked before comparing, so that a screenshot that couldn't be read is reported as such and
  // not as a difference of styles.
  ASSERT_FALSE(L.isNull());
  ASSERT_FALSE(D.isNull());
  EXPECT_NE(L, D) << "the styles differ on screen";
}

TEST_F(HtmlEditorControlTest, PasteSpellingAndViewOptionsAreOn) {
  TfwHtmlEditor* Editor = NewEditor(false);
  EXPECT_TRUE(Editor->ClearPastedFormatting());
  EXPECT_TRUE(Editor->PasteTextAsParagraphs());
  EXPECT_TRUE(Editor->KeepViewPosition());
  Editor->SetHtml(u"<p>Start</p>");
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Start"));
  auto* Data = new QMimeData;
  Data->setHtml(QStringLiteral("<p><b>first</b> line</p><p>second</p>"));
  // The clipboard takes ownership of the data, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(Data);
  Key('V', {ssCtrl});
  // The first pasted paragraph joins the one with the caret and loses its bold, giving "Startfirst
  // line"; the second becomes a paragraph of its own.
  EXPECT_EQ(Html(Editor), "<p>Startfirst line</p><p>second</p>");
  // The skip leaves the test at once, so it stands after the paste checks, which need no
  // dictionary.
  if (THtmlSpeller::System() == nullptr) GTEST_SKIP() << "no en_GB or en_US hunspell dictionary installed (scripts/deps.sh)";
  EXPECT_TRUE(Editor->SpellCheck());
  Editor->SetHtml(u"<p>A wrnog word</p>");
  // "A " takes positions 0 and 1, so position 3 is the "r" of "wrnog", while 0 is the correct word
  // "A".
  EXPECT_TRUE(Editor->MarkedMisspelt(3));
  EXPECT_FALSE(Editor->MarkedMisspelt(0));
}

}  // namespace
}  // namespace kvr::test
