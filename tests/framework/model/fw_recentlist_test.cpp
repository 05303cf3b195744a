// Recently opened records: the per-table list (its cap of 20, clean one-line names, deleted marks, the
// menu it fills and the record a click opens, items read from INI keys), its row in the settings table
// for the current user (written only when changed, an unreadable row reset), and the program-wide list
// of 30 whose clicked entry moves to the end.
#include "framework/model/fwrecentlist.h"

#include "platform/rtl/rtlformat.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// A business object the tests pretend is registered for Farmers, and what the lists asked of it.
struct TFakeFarmers {
  // 17 is the image that the menu items get, and 10 is the level that a user of level 9 falls
  // below in the menu test.
  TfwBusObjFacts Facts{0, 17, 10};
  // Well above the object's 10, so menu items are enabled unless a test lowers it.
  int32_t UserLevel = 50;
  std::vector<std::string> Calls;
  // While null, loading a record is just logged. RecentlyOpenedTest sets it to have loads add to
  // the program-wide list.
  TfwActionList* AppList = nullptr;
};

// The hooks hold Fake by reference, so a test can change UserLevel or Facts later and the next
// call sees it. Fake therefore has to live until the hooks are replaced, which the fixture does in
// TearDown.
void InstallFakeFarmers(TFakeFarmers& Fake) {
  BusObjHooks().UserSecurityLevel = [&Fake] { return Fake.UserLevel; };
  BusObjHooks().FindBusObj = [&Fake](const std::u16string& Table, TfwBusObjFacts& Facts) {
    // Any other table, such as Depots, counts as having no business object.
    if (Table != u"Farmers") return false;
    Facts = Fake.Facts;
    return true;
  };
  BusObjHooks().LoadRecord = [&Fake](const std::u16string& Table, int32_t ID) {
    Fake.Calls.push_back("load " + U8(Table) + " " + std::to_string(ID));
    // The business object's load adds the record to the program-wide list as the newest entry.
    Fake.Facts.ID = ID;
    if (Fake.AppList != nullptr) AddToRecentlyOpened(*Fake.AppList, ID, u"Farmer " + IntToStr(ID), Table, 17);
  };
  BusObjHooks().ShowBusObj = [&Fake](const std::u16string& Table) { Fake.Calls.push_back("show " + U8(Table)); };
  BusObjHooks().FloatUnlessFocusable = [&Fake](const std::u16string& Table) {
    Fake.Calls.push_back("float " + U8(Table));
  };
}

// Lists the entries in stored order, oldest first, as "Maize=12", the same form that the saved
// text uses.
std::vector<std::string> Entries(const TfwRecentList& L) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < L.Count(); ++I) Result.push_back(U8(L.GetName(I)) + "=" + std::to_string(L.GetID(I)));
  return Result;
}

class RecentListTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 300, 200);
    List = Make<TfwRecentList>(Form, u"Farmers");
    InstallFakeFarmers(Fake);
  }
  void TearDown() override {
    // The hooks refer to Fake, a member of this fixture, so they are replaced before it goes away.
    BusObjHooks() = TfwBusObjHooks();
    FreeDBObject();
    TGuiTest::TearDown();
  }
  TForm* Form = nullptr;
  TfwRecentList* List = nullptr;
  TFakeFarmers Fake;
};

TEST_F(RecentListTest, MadeForATableItIsSavedUnderThatTable) {
  EXPECT_EQ(List->TableName(), u"Farmers");
  EXPECT_EQ(List->SaveName, u"Farmers");
  EXPECT_EQ(List->SectionName, u"EntityRecentList");
  EXPECT_EQ(List->Count(), 0);
  // An empty list gives an empty text, without even the section line.
  EXPECT_EQ(List->AsString(), u"");
  auto* Bare = Make<TfwRecentList>(Form);
  EXPECT_EQ(Bare->SaveName, u"");
  EXPECT_EQ(Bare->SectionName, u"");
}

// Entries are matched by ID and not by name. The first part adds with false and the second with
// true, which shows what the third argument does to Changed.
TEST_F(RecentListTest, ReAddedRecordMovesToTheEndAndTheTwentyFirstDropsTheOldest) {
  List->Add(u"Maize", 12, false);
  List->Add(u"Beans", 7, false);
  List->Add(u"Maize again", 12, false);
  // "Maize again" has the ID of "Maize", so the old entry goes and the new name takes its place at
  // the end: 12, 7, 12 leaves 7, 12.
  EXPECT_EQ(Entries(*List), (std::vector<std::string>{"Beans=7", "Maize again=12"}));
  EXPECT_FALSE(List->Changed);
  std::string Expected = "[RecentList]\r\n";
  List->Clear();
  for (int32_t ID = 1; ID <= 21; ++ID) List->Add(u"Farmer " + IntToStr(ID), ID, true);
  // Starts at 2 because 21 entries were added to a list of 20, which pushed out ID 1.
  for (int32_t ID = 2; ID <= 21; ++ID) Expected += "Farmer " + std::to_string(ID) + "=" + std::to_string(ID) + "\r\n";
  EXPECT_EQ(List->Count(), 20);
  EXPECT_EQ(U8(List->AsString()), Expected);
  EXPECT_FALSE(List->Exists(1));
  EXPECT_TRUE(List->Exists(21));
  EXPECT_TRUE(List->Changed);
  EXPECT_EQ(U8(List->Captions()).substr(0, 20), "Farmer 2, Farmer 3, ");
}

// The list is saved as lines of name=ID, so an equals sign or a line break in a name would break
// its own line. Each such character becomes one blank, so "Two\r\nlines" gets two.
TEST_F(RecentListTest, NamesKeepToOneLineWithoutEqualsSigns) {
  struct TCase {
    const char16_t* Name;
    const char* Stored;
  } Cases[] = {{u"a=b", "a b=1"}, {u"Two\r\nlines", "Two  lines=1"}, {u"cr\ronly", "cr only=1"},
               {u"=lf\n", " lf =1"}, {u"plain", "plain=1"}};
  for (const TCase& C : Cases) {
    List->Clear();
    List->Add(C.Name, 1);
    EXPECT_EQ(U8(List->AsString()), "[RecentList]\r\n" + std::string(C.Stored) + "\r\n") << C.Stored;
    EXPECT_EQ(List->GetID(0), 1);
    // Renaming cleans the name as Add does and leaves the ID alone.
    List->SetName(0, C.Name);
    EXPECT_EQ(U8(List->AsString()), "[RecentList]\r\n" + std::string(C.Stored) + "\r\n") << C.Stored;
  }
}

// Exists takes either a text, compared with the whole "name=ID" line, or a number, compared with
// the ID. Part of an entry isn't enough: "Maize=1" isn't found in "Maize=12".
TEST_F(RecentListTest, ExistsMatchesTheWholeEntryIgnoringCase) {
  List->Add(u"Maize", 12);
  struct TCase {
    const char16_t* Text;
    bool Found;
  } Cases[] = {{u"Maize=12", true}, {u"MAIZE=12", true}, {u"Maize", false}, {u"Maize=1", false}, {u"aize=12", false}};
  for (const TCase& C : Cases) EXPECT_EQ(List->Exists(std::u16string_view(C.Text)), C.Found) << U8(C.Text);
  EXPECT_TRUE(List->Exists(12));
  EXPECT_FALSE(List->Exists(1));
  // With one entry, 1 is the first index past the end. Out of range gives -1, and an empty name
  // below, instead of an error.
  for (int32_t Index : {-1, 1, 5}) EXPECT_EQ(List->GetID(Index), -1) << Index;
  EXPECT_EQ(List->GetName(3), u"");
}

TEST_F(RecentListTest, DeleteRemovesOneEntryAndMarksTheListChanged) {
  List->Add(u"Maize", 12, false);
  List->Add(u"Beans", 7, false);
  // The argument is an ID and not a position. Both entries were added with false, so Changed can
  // come from this call alone.
  List->Delete(12);
  EXPECT_EQ(Entries(*List), std::vector<std::string>{"Beans=7"});
  EXPECT_TRUE(List->Changed);
}

// Bad items are skipped without ending the reading: an ID of -1, no semicolon, an ID that isn't a
// number and a second semicolon. A blank before the ID and an empty name are accepted. The missing
// keys 7 to 19 don't stop it either, so Item20 is still read, while Item21 and the other section
// are not.
TEST_F(RecentListTest, AddRecentItemsTakesNameSemicolonIdentityUpToItem20) {
  TMemIniFile Ini;
  Ini.SetText(
      u"[RecentList]\r\nItem0=Minus;-1\r\nItem1=NoSemicolon\r\nItem2=Spaced; 8\r\nItem3=Maize;12\r\nItem4=bad;x\r\n"
      u"Item5=two;parts;3\r\nItem6=;9\r\nItem20=Last;20\r\nItem21=Late;21\r\n[Other]\r\nItem7=Elsewhere;7\r\n");
  List->AddRecentItems(Ini);
  EXPECT_EQ(Entries(*List), (std::vector<std::string>{"Spaced=8", "Maize=12", "=9", "Last=20"}));
  EXPECT_TRUE(List->Changed);
}

// AssignList walks the list backwards and puts the record's ID in each item's Tag, which a click
// reads later.
TEST_F(RecentListTest, MenuListsNewestFirstAndDisablesDeletedOrForbiddenRecords) {
  List->Add(u"Maize", 12);
  // An entry with ID 0 gets no menu item, so the four entries give three items.
  List->Add(u"Nobody", 0);
  List->Add(u"Beans", 7);
  List->Add(u"Sorghum", 3);
  List->MarkDeleted(7);
  // Marking changes the name alone; ID and place stay, so the record is still listed but can't be
  // opened.
  EXPECT_EQ(U8(List->GetName(2)), "[DELETED] Beans");
  EXPECT_EQ(List->GetID(2), 7);
  auto* Menu = Make<TPopupMenu>(Form);
  auto* Old = Make<TMenuItem>(Form);
  // Stands for what an earlier filling left behind; the true passed to AssignList has to remove
  // it.
  Old->SetCaption(u"Stale");
  Menu->Items().Add(Old);
  List->AssignList(*Menu, true);
  ASSERT_EQ(Menu->Items().Count(), 3);
  struct TItem {
    const char16_t* Caption;
    int64_t Tag;
    bool Enabled;
  } Expected[] = {{u"Sorghum", 3, true}, {u"[DELETED] Beans", 7, false}, {u"Maize", 12, true}};
  for (int32_t I = 0; I < 3; ++I) {
    TMenuItem* Item = Menu->Items().Items(I);
    EXPECT_EQ(Item->Caption(), Expected[I].Caption);
    EXPECT_EQ(Item->Tag(), Expected[I].Tag);
    EXPECT_EQ(Item->Enabled(), Expected[I].Enabled) << U8(Item->Caption());
    EXPECT_EQ(Item->ImageIndex(), 17);
    EXPECT_EQ(U8(Item->Hint()), "Show the edit-window for the record listed here");
    EXPECT_EQ(Item->Owner(), List);
  }
  // Without clearing, the items come again after those there; a user below the object's level gets
  // them all disabled.
  Fake.UserLevel = 9;
  List->AssignList(*Menu, false);
  ASSERT_EQ(Menu->Items().Count(), 6);
  // Level 9 is below the object's 10, so the deleted mark no longer makes a difference.
  for (int32_t I = 3; I < 6; ++I) EXPECT_FALSE(Menu->Items().Items(I)->Enabled());
  // A list of a table without business object: plain enabled items without image.
  auto* Loose = Make<TfwRecentList>(Form, u"Depots");
  Loose->Add(u"[DELETED] North", 4);
  Loose->AssignList(*Menu, true);
  ASSERT_EQ(Menu->Items().Count(), 1);
  // The entry is named "[DELETED] North" and is still enabled: the mark counts only when the table
  // has a business object.
  EXPECT_TRUE(Menu->Items().Items(0)->Enabled());
  EXPECT_EQ(Menu->Items().Items(0)->ImageIndex(), -1);
}

// The click goes through a real popup menu on a shown form, so the link from menu item to Execute
// is tested as well.
TEST_F(RecentListTest, ClickedItemLoadsItsRecordInTheTablesBusinessObject) {
  List->Add(u"Maize", 12);
  List->Add(u"Beans", 7);
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 300, 200);
  auto* Menu = Make<TPopupMenu>(Form);
  SetPopupMenu(Panel, Menu);
  List->AssignList(*Menu, true);
  Form->Show();
  ASSERT_TRUE(RightClick(Panel, u"Maize"));
  // 12 came from the item's Tag. The window is floated after the load, so it already has the
  // clicked record.
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"load Farmers 12", "float Farmers"}));
  // OnExecute, when set, takes the click instead.
  std::vector<int64_t> Tags;
  List->OnExecute = [&Tags](TObject* Sender) { Tags.push_back(dynamic_cast<TComponent*>(Sender)->Tag()); };
  List->AssignList(*Menu, true);
  ASSERT_TRUE(RightClick(Panel, u"Beans"));
  EXPECT_EQ(Tags, std::vector<int64_t>{7});
  // Still the two calls of the first click: OnExecute replaces the loading and doesn't just come
  // before it.
  EXPECT_EQ(Fake.Calls.size(), 2u);
  // A table without business object opens nothing.
  auto* Loose = Make<TfwRecentList>(Form, u"Depots");
  // Made by hand and never put in a menu, because Execute needs just a sender with a Tag.
  auto* Item = Make<TMenuItem>(Form);
  Item->SetTag(4);
  Loose->Execute(Item);
  EXPECT_EQ(Fake.Calls.size(), 2u);
}

// LoadSettings reads the text held by Ini(), so these cases need no database. It copes with a
// trailing blank line and with bare line feeds.
TEST_F(RecentListTest, LoadSettingsReadsTheStoredEntriesUpToTwenty) {
  std::u16string TwentyFive = u"[RecentList]\r\n";
  for (int32_t ID = 1; ID <= 25; ++ID) TwentyFive += u"F" + IntToStr(ID) + u"=" + IntToStr(ID) + u"\r\n";
  struct TCase {
    const char* Name;
    std::u16string Text;
    // Left empty for the case of 25, which is checked by its count and its last name instead.
    std::vector<std::string> Entries;
  } Cases[] = {
      {"TwoEntries", u"[RecentList]\r\nMaize=12\r\n[DELETED] Beans=7\r\n", {"Maize=12", "[DELETED] Beans=7"}},
      {"WrittenByTheIniWriter", u"[RecentList]\r\nMaize=12\r\n\r\n", {"Maize=12"}},
      {"LineFeedsOnly", u"[RecentList]\nMaize=12\nOats=5", {"Maize=12", "Oats=5"}},
      {"BlankTextKeepsTheList", u"  \r\n", {"Kept=1"}},
      {"TwentyFiveKeepsTheFirstTwenty", TwentyFive, {}},
  };
  for (const TCase& C : Cases) {
    List->Clear();
    // Shows whether the list was replaced: each text with entries removes Kept, while a blank one
    // leaves it.
    List->Add(u"Kept", 1);
    List->Ini().SetAsString(C.Text);
    List->LoadSettings();
    if (C.Entries.empty()) {
      ASSERT_EQ(List->Count(), 20) << C.Name;
      // Loading stops at twenty and keeps the first ones. Adding the same 25 one by one would end
      // with F6 to F25.
      EXPECT_EQ(U8(List->GetName(19)), "F20") << C.Name;
    } else {
      EXPECT_EQ(Entries(*List), C.Entries) << C.Name;
    }
  }
}

// Adds a real settings table to the tests. The author ID 7 is what the saved rows carry as their
// StaffID.
class RecentListDBTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    DBObject()->SetAuthorID(7);
    DBObject()->SetSecurityLevel(50);
    Form = Application().CreateForm<TForm>();
  }
  void TearDown() override {
    BusObjHooks() = TfwBusObjHooks();
    FrameworkDBTest::TearDown();
  }
  // Each settings row of the recent lists as "staff|section|value".
  static std::vector<std::string> RecentRows() {
    // The names cross over here: the SectionName column holds the list's SaveName, such as
    // Farmers, and ElementName holds its SectionName, EntityRecentList.
    return Rows(u"SELECT StaffID, SectionName, \"Value\" FROM SystemDB.ConfigurationSettings "
                u"WHERE ElementName = 'EntityRecentList' ORDER BY StaffID, SectionName");
  }
  TForm* Form = nullptr;
};

// Saves at four points: untouched, with an entry added as unchanged, with a changed one, and under
// another user.
TEST_F(RecentListDBTest, SaveWritesTheUsersRowOnlyWhenChangedAndItReadsBack) {
  auto* List = Make<TfwRecentList>(Form, u"Farmers");
  List->SaveSettings();
  EXPECT_TRUE(RecentRows().empty());
  List->Add(u"Maize", 12, false);
  List->SaveSettings();
  // The list has an entry now, but it was added with false, so there is still nothing to save.
  EXPECT_TRUE(RecentRows().empty());
  List->Add(u"Beans", 7, true);
  List->SaveSettings();
  // The whole list is written, so Maize goes along although its own Add didn't call for a save.
  EXPECT_EQ(RecentRows(), std::vector<std::string>{"7|Farmers|[RecentList]\r\nMaize=12\r\nBeans=7\r\n"});
  // Saving doesn't reset the flag.
  EXPECT_TRUE(List->Changed);
  // Another user's list of the same table is a row of its own.
  DBObject()->SetAuthorID(8);
  // The same list object goes on under user 8, so that user's row has all three entries. The user
  // is taken at the time of saving, and row 7 stays as it was.
  List->Add(u"Oats", 5);
  List->SaveSettings();
  EXPECT_EQ(RecentRows(), (std::vector<std::string>{"7|Farmers|[RecentList]\r\nMaize=12\r\nBeans=7\r\n",
                                                    "8|Farmers|[RecentList]\r\nMaize=12\r\nBeans=7\r\nOats=5\r\n"}));
  // The row's text set as a new list's settings text loads the same entries.
  DBObject()->SetAuthorID(7);
  auto* Again = Make<TfwRecentList>(Form, u"Farmers");
  Again->Ini().SetAsString(SysIni()->ReadString(u"Farmers", u"EntityRecentList", u"", true));
  Again->LoadSettings();
  EXPECT_EQ(Entries(*Again), (std::vector<std::string>{"Maize=12", "Beans=7"}));
}

// The three texts fail in different ways: a line without an equals sign, an ID that isn't a
// number, and no RecentList section. One bad line is enough to give up the whole text, the good
// Maize=12 included.
TEST_F(RecentListDBTest, UnreadableStoredListResetsTheUsersRow) {
  SysIni()->WriteString(u"Farmers", u"EntityRecentList", u"[RecentList]\r\nMaize=12\r\n", true);
  const char16_t* Unreadable[] = {u"[RecentList]\r\nMaize=12\r\nno identity here\r\n",
                                  u"[RecentList]\r\nMaize=twelve\r\n", u"[Other]\r\nMaize=12\r\n"};
  for (const char16_t* Text : Unreadable) {
    auto* List = Make<TfwRecentList>(Form, u"Farmers");
    // Shows that the list in memory is emptied too, unlike with a blank text, which keeps its
    // entries.
    List->Add(u"Old", 3);
    List->Ini().SetAsString(Text);
    List->LoadSettings();
    EXPECT_EQ(List->Count(), 0) << U8(Text);
    EXPECT_EQ(RecentRows(), std::vector<std::string>{"7|Farmers|[RecentList]\r\n"}) << U8(Text);
    // Puts an entry back in the row, so that the next round's reset shows as a change.
    SysIni()->WriteString(u"Farmers", u"EntityRecentList", u"[RecentList]\r\nMaize=12\r\n", true);
  }
}

// Reuses the fake Farmers object but hands it the program-wide list, so that loading a record adds
// it there, as the real object's load does.
class RecentlyOpenedTest : public RecentListTest {
 protected:
  void SetUp() override {
    RecentListTest::SetUp();
    AppList = Make<TfwActionList>(Form);
    Fake.AppList = AppList;
  }
  std::vector<int32_t> IDs() const {
    std::vector<int32_t> Result;
    for (int32_t I = 0; I < AppList->ActionCount(); ++I) Result.push_back(AppList->GetID(I));
    return Result;
  }
  TfwActionList* AppList = nullptr;
};

TEST_F(RecentlyOpenedTest, KeepsThirtyRecordsAndAReopenedOneMovesToTheEnd) {
  // 101 to 131 are 31 records, one more than fits, so 101 is dropped.
  for (int32_t ID = 101; ID <= 131; ++ID) AddToRecentlyOpened(*AppList, ID, u"Farmer " + IntToStr(ID), u"Farmers", 17);
  ASSERT_EQ(AppList->ActionCount(), 30);
  EXPECT_EQ(IDs().front(), 102);
  EXPECT_EQ(IDs().back(), 131);
  TfwAction* A = AddToRecentlyOpened(*AppList, 110, u"Farmer 110", u"Farmers", -1);
  // Still 30: the old entry for 110 was replaced, so no other record had to go.
  EXPECT_EQ(AppList->ActionCount(), 30);
  EXPECT_EQ(IDs().back(), 110);
  const std::vector<int32_t> After = IDs();
  EXPECT_EQ(std::count(After.begin(), After.end(), 110), 1);
  EXPECT_EQ(A->ActionType, atAction);
  EXPECT_EQ(A->ActionTarget, atEntity);
  EXPECT_EQ(A->SecurityLevel, 0);
  // No image was given (-1), and the entry ends up with 50.
  EXPECT_EQ(A->ImageIndex(), 50);
  EXPECT_EQ(A->LinkTable, u"Farmers");
  EXPECT_EQ(A->ResourceID, 110);
  // The Tag leads back to the entry, and it isn't the record's ID, which is in ResourceID.
  EXPECT_EQ(AppList->ActionByTag(A->Tag()), A);
}

// A click has three outcomes: the object already holds the record and is just shown, it holds
// another and loads the clicked one, or the table has no object at all.
TEST_F(RecentlyOpenedTest, ClickedEntryShowsTheHeldRecordOrLoadsItAsTheNewest) {
  for (int32_t ID : {1, 2, 3}) AddToRecentlyOpened(*AppList, 10 + ID, u"Farmer " + IntToStr(10 + ID), u"Farmers", 17);
  AddToRecentlyOpened(*AppList, 20, u"North depot", u"Depots", 5);
  // Makes 13 the record that the object holds, as if it had been opened last.
  Fake.Facts.ID = 13;
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 300, 200);
  auto* Menu = Make<TPopupMenu>(Form);
  SetPopupMenu(Panel, Menu);
  Form->Show();
  // The menu is filled anew for each click, because a load changes the order of the list.
  auto Pick = [&](const std::u16string& Caption) {
    while (Menu->Items().Count() > 0) Menu->Items().Items(0)->Free();
    AppList->AssignActions(*Menu, atEntity, atAction, true);
    return RightClick(Panel, Caption);
  };
  // The business object holds record 13: it is shown, the list stays.
  ASSERT_TRUE(Pick(u"Farmer 13"));
  EXPECT_EQ(Fake.Calls, std::vector<std::string>{"show Farmers"});
  // Showing doesn't go through a load, so nothing is added and 13 keeps its place before 20.
  EXPECT_EQ(IDs(), (std::vector<int32_t>{11, 12, 13, 20}));
  // Record 11 is loaded and comes back as the newest entry.
  ASSERT_TRUE(Pick(u"Farmer 11"));
  EXPECT_EQ(Fake.Calls.back(), "load Farmers 11");
  // 11 moves from the front to the end because the fake load added it again, and it isn't listed
  // twice.
  EXPECT_EQ(IDs(), (std::vector<int32_t>{12, 13, 20, 11}));
  Advance(10);
  // A table without business object: nothing happens.
  ASSERT_TRUE(Pick(u"North depot"));
  // The two calls are the show and the load from before. Unlike the per-table list, this one
  // didn't ask for a float after loading.
  EXPECT_EQ(Fake.Calls.size(), 2u);
  EXPECT_EQ(IDs(), (std::vector<int32_t>{12, 13, 20, 11}));
}

}  // namespace
}  // namespace kvr::test
