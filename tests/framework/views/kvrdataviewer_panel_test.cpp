// The HTML panel and the data viewer as pages: statements rendered through the converter, the record
// template, refreshing, the settings of the first run, the per-user zoom, the popup menu, pictures, the
// class made by name for the lower layers, and a link clicked on the page.
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/rtl/rtlstream.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"
#include "tests/framework/views/kvrdataviewer_fixture.h"

#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Looks in the HTML source and not in the rendered text, so tags and attributes such as href can
// be searched for too.
bool Shows(const TfwDataviewer& V, std::string_view Text) { return U8(V.Content()).find(Text) != std::string::npos; }

int32_t CountCaptioned(TPopupMenu& Menu, std::u16string_view Caption) {
  int32_t N = 0;
  // The comparison adds 1 for an equal caption and 0 otherwise. Items inside submenus are not
  // visited.
  for (int32_t I = 0; I < Menu.Items().Count(); ++I) N += Menu.Items().Items(I)->Caption() == Caption;
  return N;
}

class DataviewerPanelTest : public DataviewerDBTest {
 protected:
  void TearDown() override {
    // The zoom test signs in as another user. Resetting here covers a test that stops halfway,
    // before the base class tears down.
    DBObject()->SetAuthorID(views::TestUser);
    DataviewerDBTest::TearDown();
  }
  // The middle of the first occurrence of Text on the page, in the viewer's coordinates.
  static TPoint PointOf(TfwDataviewer* Viewer, const std::u16string& Text) {
    auto* Browser = WidgetAs<QTextBrowser>(Viewer);
    const QTextCursor C = Browser->document()->find(QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())));
    // An ASSERT macro cannot be used in a function that returns a value, so a missing text is
    // recorded as a failure and the code goes on.
    EXPECT_FALSE(C.isNull()) << U8(Text);
    QTextCursor Start(Browser->document());
    // One character past the start puts the caret inside the text, where a click hits the link and
    // not its edge. The caret's rectangle is in viewport coordinates, so the next line maps it to
    // the whole browser.
    Start.setPosition(C.selectionStart() + 1);
    const QPoint P = Browser->viewport()->mapTo(Browser, Browser->cursorRect(Start).center());
    return TPoint{P.x(), P.y()};
  }
  void Zoom(TfwDataviewer* Viewer, const std::u16string& Typed) {
    // The script is handed over before the menu is clicked, because the zoom form is modal and the
    // click does not return until the form closes.
    ExpectModal<TfwZoomTrackBarForm>([&](TfwZoomTrackBarForm& F) {
      // End and eight backspaces empty the edit box of up to eight characters, so the typed value
      // replaces the old one and is not appended to it.
      Key(VK_END, {}, F.ZoomValueEdit);
      for (int I = 0; I < 8; ++I) Key(VK_BACK, {}, F.ZoomValueEdit);
      Type(F.ZoomValueEdit, Typed);
      Key(VK_RETURN, {}, F.ZoomValueEdit);
    });
    ASSERT_TRUE(RightClick(Viewer, u"Zoom In or Out"));
  }
};

TEST_F(DataviewerPanelTest, AStatementWithoutSelectIsShownAsAnErrorAndKeepsThePage) {
  TfwDataviewer* Viewer = NewViewer();
  Viewer->Execute(u"SELECT ID, Name FROM Farm2Fields WHERE ID = 15");
  ASSERT_TRUE(Shows(*Viewer, "Long meadow"));
  const std::u16string Page = Viewer->Content();
  // The lower-case select is enough to be refused, so the check for SELECT respects case. The
  // message quotes the statement after a carriage return.
  ScriptedDialogs().Expect(dkMessage, u"SQL Str incorrectly formatted:\rselect id, name from farm2fields");
  Viewer->Execute(u"select id, name from farm2fields");
  EXPECT_EQ(Viewer->Content(), Page);
  // The refused statement was not stored either, so a later refresh would still use the good one.
  EXPECT_EQ(U8(Viewer->SQLStr), "SELECT ID, Name FROM Farm2Fields WHERE ID = 15");
  // The values fill the statement before it runs.
  Viewer->ExecuteFmt(u"SELECT ID, Name FROM Farm2Fields WHERE ID = %d", 123);
  EXPECT_TRUE(Shows(*Viewer, "Top field"));
}

TEST_F(DataviewerPanelTest, EachIdentityFillsTheTemplateAfresh) {
  TfwDataviewer* Viewer = NewViewer();
  // One message is scripted for the first SetID, which has no template to fill. The second call
  // uses the same identity and still has to fetch, since the first one showed nothing.
  ScriptedDialogs().Expect(dkMessage, u"No SQL Str");
  Viewer->SetID(7);
  Viewer->SQLStr = u"SELECT ID, Name FROM Farm2Fields WHERE ID = %d";
  Viewer->SetID(7);
  EXPECT_TRUE(Shows(*Viewer, "Seven acres"));
  Viewer->SetID(9);
  EXPECT_TRUE(Shows(*Viewer, "Nine elms"));
  EXPECT_FALSE(Shows(*Viewer, "Seven acres"));
  EXPECT_EQ(Viewer->ID(), 9);
  // The template keeps its %d. Had the filled statement been stored in its place, a later identity
  // would have had nothing to fill.
  EXPECT_EQ(U8(Viewer->SQLStr), "SELECT ID, Name FROM Farm2Fields WHERE ID = %d");
  // Identities not above 0 change nothing.
  Viewer->SetID(0);
  EXPECT_EQ(Viewer->ID(), 9);
  EXPECT_TRUE(Shows(*Viewer, "Nine elms"));
}

TEST_F(DataviewerPanelTest, TheParentRecordFillsTheStatementsMarkers) {
  TfwDataviewer* Viewer = NewViewer();
  Viewer->SetLink(u"Farmers", 123);
  // The marker names the parent's table, so it becomes 123 and the row Top field is fetched. The
  // stored statement keeps the marker, as the check below shows.
  Viewer->Execute(u"SELECT ID, Name FROM Farm2Fields WHERE ID = [BO Farmers]");
  EXPECT_TRUE(Shows(*Viewer, "Top field"));
  EXPECT_EQ(U8(Viewer->SQLStr), "SELECT ID, Name FROM Farm2Fields WHERE ID = [BO Farmers]");
  // The viewer's own table takes the parent's identity too.
  TfwDataviewer* Own = NewViewer(u"Own");
  Own->SetTableName(u"Farm2Fields");
  // With an empty table name the identity 7 still answers a marker that names the viewer's own
  // table.
  Own->SetLink(u"", 7);
  Own->Execute(u"SELECT ID, Name FROM Farm2Fields WHERE ID = [BO Farm2Fields]");
  EXPECT_TRUE(Shows(*Own, "Seven acres"));
}

TEST_F(DataviewerPanelTest, RefreshRunsTheTemplateAgainForTheRecordShown) {
  TfwDataviewer* Viewer = NewViewer();
  // The notice is a timed message and not a dialog, so nothing is scripted for it.
  Viewer->Refresh(nullptr);
  EXPECT_EQ(LastTimedMessage(), "no SQL to use to refresh");
  Viewer->SQLStr = u"SELECT ID, Name FROM Farm2Fields WHERE ID = %d";
  Viewer->SetID(15);
  // The row changes behind the viewer's back, so only a new fetch can show the new name.
  Run(u"UPDATE Farm2Fields SET Name = 'Short meadow' WHERE ID = 15");
  Viewer->Refresh(nullptr);
  // The old name goes back before the check, because the table is shared by the suite and other
  // tests look for Long meadow. The page keeps the text it has already fetched.
  Run(u"UPDATE Farm2Fields SET Name = 'Long meadow' WHERE ID = 15");
  EXPECT_TRUE(Shows(*Viewer, "Short meadow"));
  // Without a record the statement runs as it stands.
  TfwDataviewer* All = NewViewer(u"All");
  All->SQLStr = u"SELECT ID, Name FROM Farm2Fields ORDER BY ID";
  // No identity was ever set on this viewer, and its statement has no %d to fill.
  All->Refresh(nullptr);
  EXPECT_TRUE(Shows(*All, "Seven acres"));
  EXPECT_TRUE(Shows(*All, "Top field"));
}

TEST_F(DataviewerPanelTest, SettingsLoadAtTheFirstSuccessfulRunOnly) {
  TfwDataviewer* Viewer = NewViewer();
  Viewer->SetStyleSheet(u"p {color:red;}");
  ScriptedDialogs().Expect(dkMessage, u"SQL Str incorrectly formatted:\rnothing");
  // A refused statement must not count as the first run. Settings stay unloaded, the viewer's own
  // style sheet stands and the popup menu has no Refresh item yet.
  Viewer->Execute(u"nothing");
  EXPECT_FALSE(Viewer->SettingsLoaded);
  EXPECT_EQ(U8(Viewer->StyleSheet()), "p {color:red;}");
  EXPECT_EQ(Viewer->PopupMenu->ItemByCaption(u"Refresh"), nullptr);
  // A viewer with a style sheet of its own shows the program's data-viewer style sheet afterwards.
  Viewer->Execute(u"SELECT ID, Name FROM Farm2Fields");
  EXPECT_TRUE(Viewer->SettingsLoaded);
  EXPECT_EQ(Viewer->StyleSheet(), SystemSettingsObject().DataviewerStyleSheet());
  TMenuItem* Refresh = Viewer->PopupMenu->ItemByCaption(u"Refresh");
  ASSERT_NE(Refresh, nullptr);
  EXPECT_EQ(Refresh->ImageIndex(), 164);
  EXPECT_EQ(U8(Refresh->Hint()), "Fetch data from the database ... ");
  // A style sheet set after loading survives the next run, and the menu still has a single Refresh
  // item. A second load would break both.
  Viewer->SetStyleSheet(u"h1 {color:blue;}");
  Viewer->Execute(u"SELECT ID, Name FROM Farm2Fields");
  EXPECT_EQ(U8(Viewer->StyleSheet()), "h1 {color:blue;}");
  EXPECT_EQ(CountCaptioned(*Viewer->PopupMenu, u"Refresh"), 1);
  // One without a style sheet takes the user's own for its section.
  SysIni()->WriteString(u"Styled Viewer", u"StyleSheet", u"b {color:green;}", true);
  TfwDataviewer* Styled = NewViewer(u"Styled Viewer");
  Styled->Execute(u"SELECT ID, Name FROM Farm2Fields");
  EXPECT_EQ(U8(Styled->StyleSheet()), "b {color:green;}");
  // The reverse search from position 0 tests for a prefix. The page begins with the style sheet,
  // two carriage returns and then the first tag.
  EXPECT_EQ(U8(Styled->Content()).rfind("b {color:green;}\r\r<", 0), 0u);
}

TEST_F(DataviewerPanelTest, TheZoomIsKeptPerUser) {
  TfwDataviewer* First = NewViewer(u"Scale Viewer");
  // The value is only typed into the dialog here, yet a second viewer of the same section finds
  // it, so accepting the dialog is what stores it.
  Zoom(First, u"150");
  EXPECT_EQ(First->Scale(), 150);
  TfwDataviewer* Again = NewViewer(u"Scale Viewer");
  Again->LoadSettings();
  EXPECT_EQ(Again->Scale(), 150);
  DBObject()->SetAuthorID(2);
  TfwDataviewer* Other = NewViewer(u"Scale Viewer");
  Other->LoadSettings();
  // The second user has nothing stored and gets 100, not the first user's 150.
  EXPECT_EQ(Other->Scale(), 100);
  // Storing 60 for this user must leave the first user's 150 alone, which the last viewer checks.
  Zoom(Other, u"60");
  DBObject()->SetAuthorID(views::TestUser);
  TfwDataviewer* Back = NewViewer(u"Scale Viewer");
  Back->LoadSettings();
  EXPECT_EQ(Back->Scale(), 150);
}

TEST_F(DataviewerPanelTest, SavingTheContentsAsksFirstThenWritesThePage) {
  TfwDataviewer* Viewer = NewViewer();
  Viewer->Execute(u"SELECT ID, Name FROM Farm2Fields WHERE ID = 9");
  // After a No there must be no file dialog, so only the question is scripted for this first
  // click.
  ScriptedDialogs().Expect(dkMessage, u"Save contents of this window to a permanent file on disk?").Result = mrNo;
  ASSERT_TRUE(RightClick(Viewer, u"Save contents to File"));
  const std::string Path = Database->Folder.Path() + "/saved.htm";
  ScriptedDialogs().Expect(dkMessage, u"Save contents of this window to a permanent file on disk?").Result = mrYes;
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Viewer, u"Save contents to File"));
  ScriptedDialogs().VerifyAllUsed();
  // Binary mode keeps the page's carriage returns as they were written, so the text can be
  // compared directly.
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Saved;
  Saved << In.rdbuf();
  // The file has to begin with the page. What may follow the page is left open.
  EXPECT_EQ(Saved.str().find(U8(Viewer->Content())), 0u);
  EXPECT_NE(Saved.str().find("Nine elms"), std::string::npos);
}

TEST_F(DataviewerPanelTest, TheTableNameAddsItsObjectsEntityActionsEachTime) {
  TfwDataviewer* Viewer = NewViewer();
  const int32_t Before = Viewer->PopupMenu->Items().Count();
  // A name without a business object and one in the wrong case are both ignored. Neither adds menu
  // items nor becomes the viewer's table name.
  Viewer->SetTableName(u"NoSuchTable");
  Viewer->SetTableName(u"farmers");
  EXPECT_EQ(Viewer->PopupMenu->Items().Count(), Before);
  EXPECT_TRUE(Viewer->TableName().empty());
  Viewer->SetTableName(u"Farmers");
  EXPECT_EQ(U8(Viewer->TableName()), "Farmers");
  // One setting adds a separator line and at least three actions. The second setting of the same
  // name adds the whole set again, hence twice this count below.
  const int32_t Once = Viewer->PopupMenu->Items().Count() - Before;
  EXPECT_GE(Once, 4);
  EXPECT_TRUE(Viewer->PopupMenu->Items().Items(Before)->IsLine());
  Viewer->SetTableName(u"Farmers");
  EXPECT_EQ(Viewer->PopupMenu->Items().Count() - Before, 2 * Once);
}

TEST_F(DataviewerPanelTest, PicturesComeFromTheImagesTableOrTheFrameworkIcons) {
  const std::vector<uint8_t> Png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3};
  TBytesStream In(Png);
  // The picture lands in the Images table under the section and the key joined together, here
  // DataviewerPicture, and its identity is then read back by that name.
  SysIni()->WriteMemoryStream(u"Dataviewer", u"Picture", In);
  const std::string ID = Scalar(u"SELECT ID FROM Images WHERE Name = 'DataviewerPicture'");
  ASSERT_NE(ID, "<none>");
  TfwDataviewer* Viewer = NewViewer();
  // The identity may be written with the prefix in either case or with none. Zero, a text that is
  // no number and an unknown identity give an empty result.
  EXPECT_EQ(Viewer->RequestImage(u"ID=" + Utf8ToUtf16(ID)), Png);
  EXPECT_EQ(Viewer->RequestImage(u"id=" + Utf8ToUtf16(ID)), Png);
  EXPECT_EQ(Viewer->RequestImage(Utf8ToUtf16(ID)), Png);
  EXPECT_TRUE(Viewer->RequestImage(u"ID=0").empty());
  EXPECT_TRUE(Viewer->RequestImage(u"picture.png").empty());
  EXPECT_TRUE(Viewer->RequestImage(u"ID=99999").empty());
  // From here on the number is looked up among the framework's icons and no longer in the Images
  // table.
  Viewer->SetImageManagementType(ditIcon);
  const std::vector<uint8_t> Icon = Viewer->RequestImage(u"5");
  ASSERT_GE(Icon.size(), 2u);
  EXPECT_EQ(Icon[0], 0xFF);
  EXPECT_EQ(Icon[1], 0xD8);
  EXPECT_NE(Viewer->RequestImage(u"5"), Png);
}

TEST_F(DataviewerPanelTest, TheComponentIsNamedAfterItsSettingsSection) {
  TfwDataviewer* Named = NewViewer(u"Sales, by month.");
  // Blanks, comma and full stop are dropped for the component name, while the settings section
  // keeps the text as given.
  EXPECT_EQ(U8(Named->Name()), "Salesbymonth");
  EXPECT_EQ(U8(Named->IniName()), "Sales, by month.");
  // Empty, taken or unfit for a name: the class name and a unique suffix.
  for (const char16_t* IniName : {u"", u"Sales by month", u"9 Fields"}) {
    // "Sales by month" shrinks to Salesbymonth, which the first viewer still holds, and "9 Fields"
    // would begin with a digit. The settings section is kept in all three cases.
    TfwDataviewer* Other = NewViewer(IniName);
    EXPECT_EQ(U8(Other->Name()).rfind("TfwDataviewer_", 0), 0u) << U8(IniName);
    EXPECT_EQ(U8(Other->IniName()), U8(IniName));
  }
}

TEST_F(DataviewerPanelTest, RawContentComesFromANamedResource) {
  TfwDataviewer* Viewer = NewViewer();
  Viewer->SetStyleSheet(u"p {margin:0;}");
  // The resource's SQL column holds HTML in this row, and it reaches the page unchanged behind the
  // style sheet and two carriage returns.
  Viewer->LoadRawContentFromResources(u"Raw Page");
  EXPECT_EQ(U8(Viewer->Content()).rfind("p {margin:0;}\r\r", 0), 0u);
  EXPECT_TRUE(Shows(*Viewer, "<b>page</b>"));
}

TEST_F(DataviewerPanelTest, TheLowerLayersMakeItByItsClassName) {
  Form = Application().CreateForm<TForm>();
  // The caller gets only the interface. The cast below shows that the real viewer class stands
  // behind it, with parent, alignment and picture source passed through.
  IfwDataviewer* Made = fwMakeDataviewer(Form, Form, u"Seam Viewer", alClient, ditIcon);
  ASSERT_NE(Made, nullptr);
  auto* Viewer = dynamic_cast<TfwDataviewer*>(Made);
  ASSERT_NE(Viewer, nullptr);
  EXPECT_EQ(Viewer->Parent(), Form);
  EXPECT_EQ(Viewer->Align(), alClient);
  EXPECT_EQ(Viewer->ImageManagementType(), ditIcon);
  EXPECT_EQ(U8(Viewer->Name()), "SeamViewer");
  // The shell's data-viewer window runs statements and shows HTML through it.
  auto* Window = Make<TfwDataviewerForm>(&Application());
  ASSERT_NE(Window->Dataviewer, nullptr);
  Window->Execute(u"SELECT ID, Name FROM Farm2Fields ORDER BY ID");
  EXPECT_NE(U8(Window->Dataviewer->Content()).find("Top field"), std::string::npos);
  // The test never shows the window itself, so Execute must have done it.
  EXPECT_TRUE(Window->Visible());
  Window->Dataviewer->SetContent(u"<p>Plain page</p>");
  EXPECT_NE(U8(Window->Dataviewer->Content()).find("Plain page"), std::string::npos);
  Window->SetTableName(u"Farm2Fields");
  EXPECT_EQ(U8(dynamic_cast<TfwDataviewer*>(Window->Dataviewer)->TableName()), "Farm2Fields");
}

TEST_F(DataviewerPanelTest, ClickingARecordLinkOnThePageOpensTheRecord) {
  TfwDataviewer* Viewer = NewViewer(u"Fields Viewer");
  Viewer->SetLink(u"Farmers", 1);
  Viewer->Execute(u"SELECT 'Fields of the farm' AS Heading, ID, 'Farm2Fields' AS LinkTable, Name AS Title, "
                  u"ID * 1.5 AS Acres FROM Farm2Fields ORDER BY ID");
  // The ID and LinkTable columns together make the record link, in the number-first form that the
  // link reader splits at its comma.
  ASSERT_TRUE(Shows(*Viewer, "href=\"15, Farm2Fields\""));
  Screenshot(Form, "dataviewer");
  ClickAt(Viewer, PointOf(Viewer, u"Long meadow"));
  TfwBusinessObject& Fields = BO(u"Farm2Fields");
  EXPECT_EQ(Fields.ID(), 15);
  ASSERT_NE(Fields.HolderForm(), nullptr);
  EXPECT_EQ(Fields.HolderForm()->Parent(), nullptr);
  EXPECT_EQ(U8(Viewer->CurrentlyOpenTableName), "Farm2Fields");
  // The business object belongs to the suite, so it is closed here and not left open for the next
  // test.
  Fields.Close();
}

}  // namespace
}  // namespace kvr::test
