// The link-table combo over the LinkTable and LinkID columns of Images rows: the linked record's name,
// a table without a display statement, the blank cases with View disabled, the pick menu of recently
// opened records and relinking; and the look-up label: a person's FullName, no query for an unchanged
// ID, lower-case SQL taken as a resource name.
#include "framework/controls/fwlinkcombo.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwlivequery.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwrecentlist.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <string>

namespace kvr::test {
namespace {

// The program's resources as the shell will give them: the society look-up.
class TResourceServices : public TRecordLinkServices {
 public:
  const TfwResourceText* ResByName(std::u16string_view aName) override {
    return aName == u"SocietyLU" ? &SocietyLU : nullptr;
  }
  TfwResourceText SocietyLU{u"SocietyLU", u"SELECT Name FROM Societies WHERE ID = %d"};
};

class LinkComboTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    InstallHistoryServices();
    Run(u"INSERT INTO Farmers (Name) VALUES ('Dan Eng'), ('Eva Fox')");
    Run(u"INSERT INTO Images (Name, LinkTable, LinkID) VALUES ('to Eva', 'Farmers', 5), ('no script', 'Depots', 5), "
        u"('low', 'Farmers', 1), ('zero', 'Farmers', 0), ('no table', '', 5), ('to Wheat', 'Crops', 3)");
    BusObjList().CreateBOsFromDB();
    Images = Make<TfwLiveQuery>(Form, u"Images");
    Images->SetID(1);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Images);
    Combo = Make<TfwLinkTableCombo>(Form, true, u"LinkTable", u"LinkID");
    Combo->SetDataSource(Source);
    Form->Show();
  }
  void TearDown() override {
    BusObjList().RecentlyOpenedRecordsList().Clear();
    FarmersControlsTest::TearDown();
  }
  static std::vector<std::u16string> Captions(TPopupMenu& Menu) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Menu.Items().Count(); ++I) Result.push_back(Menu.Items().Items(I)->Caption());
    return Result;
  }
  TfwLiveQuery* Images = nullptr;
  TfwLinkTableCombo* Combo = nullptr;
};

TEST_F(LinkComboTest, TheComboShowsTheLinkedRecordOrBlankWithViewDisabled) {
  struct TCase {
    int32_t Row;
    std::string Text;
  } const Cases[] = {
      {1, "Farmers: Eva Fox"}, {3, ""}, {4, ""}, {5, ""}, {6, "Crops: Wheat"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Row);
    Images->SetID(C.Row);
    EXPECT_EQ(U8(Combo->Text()), C.Text);
    EXPECT_EQ(Combo->ViewButton->Enabled(), !C.Text.empty());
  }
  // The list reports the missing display statement; the combo names the table and the ID.
  ScriptedDialogs().Expect(dkMessage, u"No DisplayScript supplied for BusinessObject \"Depots\"");
  Images->SetID(2);
  EXPECT_EQ(U8(Combo->Text()), "Depots (ID:5)");
  EXPECT_TRUE(Combo->ViewButton->Enabled());
  EXPECT_EQ(Combo->HolderPanel(), Combo->Parent());
  EXPECT_EQ(U8(Combo->PickButton->Caption()), "Pick");
}

TEST_F(LinkComboTest, ThePickMenuListsRecentRecordsNewestFirstWithoutTheRecordItself) {
  TfwActionList& Recent = BusObjList().RecentlyOpenedRecordsList();
  Combo->BuildPickMenu();
  EXPECT_EQ(Captions(*Combo->PickMenu()), (std::vector<std::u16string>{u"Relink This Record to"}));
  EXPECT_FALSE(Combo->PickMenu()->Items().Items(0)->Enabled());

  AddToRecentlyOpened(Recent, 2, u"Bram Cole", u"Farmers", 7);
  // The record itself (Images 1), and another table's record of the same ID, which stays.
  AddToRecentlyOpened(Recent, 1, u"This picture", u"Images", 9);
  AddToRecentlyOpened(Recent, 1, u"Anna Berg", u"Farmers", 7);
  AddToRecentlyOpened(Recent, 3, u"Wheat", u"Crops", 12);
  Combo->BuildPickMenu();
  EXPECT_EQ(Captions(*Combo->PickMenu()),
            (std::vector<std::u16string>{u"Relink This Record to", u"Wheat", u"Anna Berg", u"Bram Cole"}));

  // Relinking writes both columns and posts.
  Combo->PickMenu()->Items().Items(1)->Click();
  EXPECT_EQ(Images->State(), dsBrowse);
  EXPECT_EQ(Value(u"SELECT LinkTable FROM Images WHERE ID = 1"), "Crops");
  EXPECT_EQ(Value(u"SELECT LinkID FROM Images WHERE ID = 1"), "3");
  EXPECT_EQ(U8(Combo->Text()), "Crops: Wheat");
}

TEST_F(LinkComboTest, TheLabelShowsTheFullNameAndQueriesOnlyForANewID) {
  Combo->SetDataSource(nullptr);
  Run(u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Second Person', 10)");
  Run(u"UPDATE Images SET LinkID = 2 WHERE ID IN (1, 2)");
  Images->SetID(1);
  auto* Label = TfwROLULabel::GetAuthorLookup(Form, u"LinkID", Source);
  Label->SetParent(Form);
  EXPECT_EQ(U8(Label->Text()), "Second Person");
  EXPECT_EQ(Label->ID(), 2);
  DBObject()->StartStatementLogging();
  Images->SetID(2);
  int Lookups = 0;
  for (const std::u16string& Entry : *DBObject()->StatementLog()) Lookups += U8(Entry).find("People") != std::string::npos;
  EXPECT_EQ(Lookups, 0) << "the same ID looks nothing up";
  Images->SetID(3);
  EXPECT_EQ(U8(Label->Text()), "Test User");
  // Written directly, 0 leaves the text.
  Label->SetID(0);
  EXPECT_EQ(U8(Label->Text()), "Test User");
  // A record whose ID column is not positive blanks it.
  Images->SetID(4);
  EXPECT_EQ(U8(Label->Text()), "");
  ScriptedDialogs().Expect(dkMessage, u"Save Results before stopping?").Result = mrNo;
  DBObject()->StopStatementLogging();
}

TEST_F(LinkComboTest, TheLabelTakesSQLOrAResourceName) {
  TResourceServices Resources;
  TfwFrameworkServices* Before = SetFrameworkServices(&Resources);
  EXPECT_EQ(U8(Make<TfwROLULabel>(Form, u"SELECT Name FROM Farmers WHERE ID = %d")->SQLStr),
            "SELECT Name FROM Farmers WHERE ID = %d");
  EXPECT_EQ(U8(Make<TfwROLULabel>(Form, u"SocietyLU")->SQLStr), "SELECT Name FROM Societies WHERE ID = %d");
  // Lower case is no SQL: a name no resource bears, so nothing to show.
  EXPECT_EQ(U8(Make<TfwROLULabel>(Form, u"select Name from Farmers where ID = %d")->SQLStr), "");
  auto* Society = Make<TfwROLULabel>(Form, u"SocietyLU");
  Society->SetID(2);
  EXPECT_EQ(U8(Society->Text()), "South Growers");
  SetFrameworkServices(Before);
}

}  // namespace
}  // namespace kvr::test
