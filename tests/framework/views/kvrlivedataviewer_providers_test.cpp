// The live data viewer's own commands (a program's registered subclass, an unregistered class, a class
// without a command table) and the content providers' sections: the test text, the general statement
// section going on from the last row, and the activity section's failure and blank texts.
#include "framework/controls/fwpopupmenus.h"
#include "framework/views/kvrlivedataviewer.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/views/kvractivityviewer_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// What the program's own viewers did.
std::vector<std::string>& LiveCalls() {
  // Built on the first call and kept until the process ends, so every test adds to the same list.
  // SetUp empties it, which is what lets the tests compare the whole list.
  static std::vector<std::string> List;
  return List;
}

// A program's viewer for the Farmers resource: two commands, and a helper that is no command.
class TFarmersDataViewer : public TfwLiveDataviewer {
 public:
  explicit TFarmersDataViewer(TComponent* Owner) : TfwLiveDataviewer(Owner) {}
  // Has to match the name given at registration. The menu is filled from the type registered for
  // this name, and MakeFor builds the same name from the link table.
  std::u16string ClassName() const override { return u"TFarmersDataViewer"; }
  // Together with the class name this makes the qualified name ztfarmerviews.TFarmersDataViewer,
  // under which the last viewer test looks the type up.
  std::u16string UnitName() const override { return u"ztfarmerviews"; }
  void Show_Totals() {
    // The viewer's own name goes into the entry, so a test can tell that the command ran on the
    // instance that was clicked.
    LiveCalls().push_back("totals of " + U8(Name()));
    SetContent(u"<p>Totals shown</p>");
  }
  void Mark_All_Paid() { LiveCalls().push_back("all paid"); }
  // It stands in the command table but has no underscore, so AddRttiMethods gives it no menu item.
  void Recount() { LiveCalls().push_back("recount"); }
};

// A subclass of it: only what it declares itself is offered.
class TFarmNotesDataViewer : public TFarmersDataViewer {
 public:
  explicit TFarmNotesDataViewer(TComponent* Owner) : TFarmersDataViewer(Owner) {}
  // UnitName is inherited, so this class shares the unit ztfarmerviews with its parent and only
  // the class name tells their types apart.
  std::u16string ClassName() const override { return u"TFarmNotesDataViewer"; }
  void Add_Note() { LiveCalls().push_back("note"); }
};

// Registered as a class only, without a command table.
class TBareDataViewer : public TfwLiveDataviewer {
 public:
  explicit TBareDataViewer(TComponent* Owner) : TfwLiveDataviewer(Owner) {}
  std::u16string ClassName() const override { return u"TBareDataViewer"; }
};

// The captions come back in menu order, so comparing two lists checks the position of the items as
// well as their presence.
std::vector<std::string> LiveMenuCaptions(TPopupMenu& Menu) {
  std::vector<std::string> Out;
  for (int32_t I = 0; I < Menu.Items().Count(); ++I) Out.push_back(U8(Menu.Items().Items(I)->Caption()));
  return Out;
}

class LiveDataviewerTest : public ActivityDBTest {
 protected:
  // A static method hides the one of the base class and gtest calls only this one, so the base's
  // suite set-up has to be called by hand, and before the registrations.
  static void SetUpTestSuite() {
    ActivityDBTest::SetUpTestSuite();
    // Recount stands between the two commands. The expected menu, Show Totals and then Mark All
    // Paid, therefore shows that an entry without an underscore is skipped without ending the
    // list, and that table order is kept.
    RegisterLiveDataviewerClass<TFarmersDataViewer>(
        u"TFarmersDataViewer", u"ztfarmerviews",
        {{u"Show_Totals", &TFarmersDataViewer::Show_Totals},
         {u"Recount", &TFarmersDataViewer::Recount},
         {u"Mark_All_Paid", &TFarmersDataViewer::Mark_All_Paid}});
    // The table names only Add_Note. Show_Totals and Mark_All_Paid can still be called on this
    // class in C++, but they belong to the parent's table.
    RegisterLiveDataviewerClass<TFarmNotesDataViewer>(u"TFarmNotesDataViewer", u"ztfarmerviews",
                                                      {{u"Add_Note", &TFarmNotesDataViewer::Add_Note}});
    // This gives the class a factory and nothing more: FindClass finds it and MakeComponent can
    // build it, while a search for its command type fails.
    RegisterClass(u"TBareDataViewer", [](TComponent* Owner) { return std::make_unique<TBareDataViewer>(Owner); });
  }
  void SetUp() override {
    ActivityDBTest::SetUp();
    LiveCalls().clear();
  }
  // The viewer the application form makes for a data-viewer resource of aLinkTable, as it makes it.
  IfwAppDataviewer* MakeFor(std::u16string_view aLinkTable, bool& aOwn) {
    // Farmers gives TFarmersDataViewer, which is registered. Sales gives TSalesDataViewer, which
    // is not, and falls through to the general viewer class.
    auto Class = FindClass(FormatValues(u"T%sDataViewer", aLinkTable));
    // Must be set before the fallback below, after which Class is filled in either case and no
    // longer tells whether the resource has a viewer of its own.
    aOwn = Class != nullptr;
    if (!Class) Class = FindClass(fwLiveDataviewerClass);
    if (!Class) return nullptr;
    // The factory returns a general component, so the cast is what finds out whether it also
    // offers the data viewer interface.
    auto* Viewer = dynamic_cast<IfwAppDataviewer*>(MakeComponent(*Class, MainForm));
    if (Viewer == nullptr) return nullptr;
    Viewer->Control()->SetParent(MainForm);
    Viewer->Control()->SetAlign(alClient);
    MainForm->Show();
    return Viewer;
  }
};

TEST_F(LiveDataviewerTest, ARegisteredViewerOffersItsOwnUnderscoredMethodsAsCommands) {
  bool Own = false;
  IfwAppDataviewer* Made = MakeFor(u"Farmers", Own);
  ASSERT_NE(Made, nullptr);
  ASSERT_TRUE(Own);
  auto* Viewer = dynamic_cast<TFarmersDataViewer*>(Made->Control());
  ASSERT_NE(Viewer, nullptr);
  // A new viewer already has menu items, Refresh among them, so the test compares against this
  // list and not against an empty menu.
  const std::vector<std::string> Before = LiveMenuCaptions(*Viewer->PopupMenu);
  Made->AddRttiMethods();
  std::vector<std::string> Want = Before;
  // Every underscore of the method name becomes a space: Mark_All_Paid is offered as Mark All
  // Paid.
  Want.push_back("Show Totals");
  Want.push_back("Mark All Paid");
  EXPECT_EQ(LiveMenuCaptions(*Viewer->PopupMenu), Want);
  TMenuItem* Totals = Viewer->PopupMenu->ItemByCaption(u"Show Totals");
  ASSERT_NE(Totals, nullptr);
  EXPECT_EQ(Totals->ImageIndex(), 30);
  EXPECT_TRUE(Totals->Enabled());
  ASSERT_TRUE(RightClick(Viewer, u"Show Totals"));
  ASSERT_TRUE(RightClick(Viewer, u"Mark All Paid"));
  // Comparing the whole list also proves that each click ran one method, once, in the order of the
  // clicks.
  EXPECT_EQ(LiveCalls(), (std::vector<std::string>{"totals of " + U8(Viewer->Name()), "all paid"}));
  EXPECT_NE(U8(Viewer->Content()).find("Totals shown"), std::string::npos);
  // AddRttiMethods fills rttiType when it finds the type. For a class without one it stays null,
  // as the test of the bare class shows.
  ASSERT_NE(Viewer->rttiType, nullptr);
  EXPECT_EQ(U8(Viewer->rttiType->ClassName), "TFarmersDataViewer");
}

TEST_F(LiveDataviewerTest, ASubclassOffersOnlyWhatItDeclaresItself) {
  auto Class = FindClass(u"TFarmNotesDataViewer");
  ASSERT_TRUE(Class != nullptr);
  auto* Viewer = dynamic_cast<TFarmNotesDataViewer*>(MakeComponent(*Class, MainForm));
  ASSERT_NE(Viewer, nullptr);
  const size_t Before = LiveMenuCaptions(*Viewer->PopupMenu).size();
  Viewer->AddRttiMethods();
  const std::vector<std::string> After = LiveMenuCaptions(*Viewer->PopupMenu);
  // Exactly one more item: had the parent's commands been collected as well, there would be three.
  ASSERT_EQ(After.size(), Before + 1);
  EXPECT_EQ(After.back(), "Add Note");
  // Clicks the item directly, since this viewer was made without MakeFor and has not been placed
  // on the form.
  Viewer->PopupMenu->ItemByCaption(u"Add Note")->Click();
  EXPECT_EQ(LiveCalls(), std::vector<std::string>{"note"});
}

TEST_F(LiveDataviewerTest, AViewerWithoutItsOwnClassOffersNothing) {
  // Starts as true so that the check below fails if MakeFor leaves the flag untouched.
  bool Own = true;
  IfwAppDataviewer* Made = MakeFor(u"Sales", Own);
  ASSERT_NE(Made, nullptr);
  EXPECT_FALSE(Own);
  auto* Viewer = dynamic_cast<TfwLiveDataviewer*>(Made->Control());
  ASSERT_NE(Viewer, nullptr);
  EXPECT_EQ(U8(Viewer->ClassName()), "TfwLiveDataviewer");
  const std::vector<std::string> Before = LiveMenuCaptions(*Viewer->PopupMenu);
  Made->AddRttiMethods();
  // The general viewer class itself adds nothing and no message is scripted for it, unlike the
  // bare subclass, whose missing type is reported.
  EXPECT_EQ(LiveMenuCaptions(*Viewer->PopupMenu), Before);
  EXPECT_TRUE(LiveCalls().empty());
  // Through the window's interface it runs and refreshes as a data viewer.
  Made->Execute(u"SELECT ID, Name FROM Farm2Fields WHERE ID = 15");
  EXPECT_NE(U8(Viewer->Content()).find("Long meadow"), std::string::npos);
  int32_t Runs = 0;
  // Once a handler is set, the Refresh item calls it, and the counter shows that one click calls
  // it once.
  Made->SetRefreshAll([&](TObject*) { ++Runs; });
  ASSERT_TRUE(RightClick(Viewer, u"Refresh"));
  EXPECT_EQ(Runs, 1);
  int32_t Items = 0;
  // The comparison adds 0 or 1 for each caption. A sum of 1 shows that setting the handler did not
  // add a second Refresh item.
  for (const std::string& Caption : LiveMenuCaptions(*Viewer->PopupMenu)) Items += Caption == "Refresh";
  EXPECT_EQ(Items, 1);
  // RefreshPage has to read the row while it holds the short name. The name is then put back
  // before the check, so the row is restored even if the check fails, and the content must still
  // show what was read in between.
  Run(u"UPDATE Farm2Fields SET Name = 'Short meadow' WHERE ID = 15");
  Made->RefreshPage();
  Run(u"UPDATE Farm2Fields SET Name = 'Long meadow' WHERE ID = 15");
  EXPECT_NE(U8(Viewer->Content()).find("Short meadow"), std::string::npos);
}

TEST_F(LiveDataviewerTest, AClassWithoutTypeDataOrAMissingMethodIsSaid) {
  auto Class = FindClass(u"TBareDataViewer");
  ASSERT_TRUE(Class != nullptr);
  auto* Bare = dynamic_cast<TfwLiveDataviewer*>(MakeComponent(*Class, MainForm));
  ASSERT_NE(Bare, nullptr);
  const size_t Before = LiveMenuCaptions(*Bare->PopupMenu).size();
  // The expected message is scripted before the call that raises it.
  ScriptedDialogs().Expect(dkMessage, u"Failed to find type data for class: TBareDataViewer");
  Bare->AddRttiMethods();
  EXPECT_EQ(LiveMenuCaptions(*Bare->PopupMenu).size(), Before);
  EXPECT_EQ(Bare->rttiType, nullptr);

  auto* Viewer = dynamic_cast<TFarmersDataViewer*>(MakeComponent(*FindClass(u"TFarmersDataViewer"), MainForm));
  ASSERT_NE(Viewer, nullptr);
  // The click handler works back from the caption to the method name, so Show Nothing is looked up
  // as Show_Nothing, a method the table does not have.
  TMenuItem* Stale = Viewer->AddAction(u"Show Nothing", [Viewer](TObject* S) { Viewer->RttiMethodClick(S); }, 30);
  ScriptedDialogs().Expect(dkMessage, u"Unable to find method Show_Nothing");
  Stale->Click();
  // A method without an underscore is in the table but is no command.
  TMenuItem* Hidden = Viewer->AddAction(u"Recount", [Viewer](TObject* S) { Viewer->RttiMethodClick(S); }, 30);
  // The underscore rule applies when the menu is filled, not when a click is resolved, so this
  // hand-made item still reaches Recount.
  Hidden->Click();
  EXPECT_EQ(LiveCalls(), std::vector<std::string>{"recount"});
  // The type is found by its qualified or its bare name and in any letter case; both searches give
  // the same object.
  EXPECT_EQ(FindLiveDataviewerType(u"ztfarmerviews.TFarmersDataViewer"), FindLiveDataviewerType(u"tfarmersdataviewer"));
  EXPECT_EQ(FindLiveDataviewerType(u"TSalesDataViewer"), nullptr);
}

// ---- Content providers ----

TEST_F(LiveDataviewerTest, TheBaseProviderGivesNumberedTestText) {
  auto* Provider = Make<TfwBaseContentProvider>(MainForm, u"T");
  // The counter goes up before the text is built, so the first call shows 1 and the second 2.
  EXPECT_EQ(U8(Provider->Content()), "<b>This is a test. Stream: T</b> Some content 1<br>");
  EXPECT_EQ(U8(Provider->Content()), "<b>This is a test. Stream: T</b> Some content 2<br>");
  EXPECT_EQ(Provider->iCounter, 2);
  // The query is made once, on request, and owned.
  TfwQuery& Q = Provider->LocalQ();
  // Comparing addresses shows that the second call returns the same object and not an equal one.
  EXPECT_EQ(&Provider->LocalQ(), &Q);
  EXPECT_EQ(Q.Owner(), Provider);
}

TEST_F(LiveDataviewerTest, TheStatementSectionGoesOnFromItsLastRow) {
  auto* Provider = Make<TfwDBContentProvider>(MainForm, u"New farmers");
  Provider->IconID = 7;
  // Without a statement the provider gives this placeholder alone, with no heading or icon.
  EXPECT_EQ(U8(Provider->Content()), "Content not yet set for New farmers.<br>");
  // The first two columns form the link, as in Farmers,1, the third is its text and later ones
  // follow it with markup escaped. The %d takes MinID.
  Provider->SetSQLStr(u"SELECT ID, 'Farmers' AS T, Name, 'since' AS W, '<i>now</i>' AS Note FROM Farmers "
                      u"WHERE ID > %d ORDER BY ID RANGE 1 TO 2");
  EXPECT_EQ(U8(Provider->Content()),
            "<hr><h3><img alt=\"\" src=\"7\">  New farmers</h3>"
            "<p><a HREF=\"Farmers,1\">Anna Berg</a> since &lt;i&gt;now&lt;/i&gt;"
            "<p><a HREF=\"Farmers,2\">Bram Cole</a> since &lt;i&gt;now&lt;/i&gt;");
  // MinID is now the ID of the last row shown, so the next call asks for ID > 2 and finds only row
  // 3.
  EXPECT_EQ(Provider->MinID, 2);
  EXPECT_EQ(U8(Provider->Content()),
            "<hr><h3><img alt=\"\" src=\"7\">  New farmers</h3>"
            "<p><a HREF=\"Farmers,3\">Cara Diaz</a> since &lt;i&gt;now&lt;/i&gt;");
  EXPECT_EQ(Provider->MinID, 3);
  EXPECT_EQ(U8(Provider->Content()), "") << "no rows left";
  // An empty result leaves MinID where it was, so a row added later with a higher ID would still
  // be picked up.
  EXPECT_EQ(Provider->MinID, 3);
  // The other markers take MinID too; a statement without one runs as it is.
  Provider->MinID = 1;
  // With MinID 1 the condition reads ID > 1 AND ID < 1 + 2, which only row 2 meets. SetSQLStr
  // keeps the MinID set just before it.
  Provider->SetSQLStr(u"SELECT ID, 'Farmers', Name FROM Farmers WHERE ID > %:0d AND ID < %:2d + 2 ORDER BY ID");
  EXPECT_EQ(U8(Provider->Content()), "<hr><h3><img alt=\"\" src=\"7\">  New farmers</h3><p><a HREF=\"Farmers,2\">Bram Cole</a>");
  // The percent sign belongs to LIKE and must pass through unchanged, not be taken for a marker.
  Provider->SetSQLStr(u"SELECT ID, 'Farmers', Name FROM Farmers WHERE Name LIKE 'C%' ORDER BY ID");
  EXPECT_EQ(U8(Provider->Content()), "<hr><h3><img alt=\"\" src=\"7\">  New farmers</h3><p><a HREF=\"Farmers,3\">Cara Diaz</a>");
  // A failing statement leaves its section out.
  Provider->SetSQLStr(u"SELECT ID, Name, Name FROM NoSuchTable WHERE ID > %d");
  EXPECT_EQ(U8(Provider->Content()), "");
}

TEST_F(LiveDataviewerTest, TheActivitySectionSaysWhenItsStatementFails) {
  auto* Provider = Make<TfwActivityViewerCP>(MainForm, u"Favourite Reports");
  Provider->IconID = 29;
  EXPECT_EQ(U8(Provider->Content()), "Content not yet set for Favourite Reports.<br>");
  Provider->SetSQLStr(u"SELECT IconIndex FROM \"NoSuchTable\" WHERE Name = 'a<b'");
  // Unlike the general section, which leaves a failure out, this one shows the statement. Its
  // double quotes and angle brackets are escaped, because the text becomes part of a page.
  EXPECT_EQ(U8(Provider->Content()),
            "Content Stream for \"Favourite Reports\" Failed, \r\nError in Database SQL Script: SELECT IconIndex FROM "
            "&quot;NoSuchTable&quot; WHERE Name = 'a&lt;b'");
  // No rows, no section.
  Provider->SetSQLStr(u"SELECT IconIndex, ApplicationActivitiesTypeID, LinkTable, RecordID, Name FROM "
                      u"\"SystemDB\".ApplicationActivities WHERE AuthorID = -5");
  // AuthorID -5 matches no row, so the statement succeeds with an empty result, which must not be
  // taken for a failure.
  EXPECT_EQ(U8(Provider->Content()), "");
}

}  // namespace
}  // namespace kvr::test
