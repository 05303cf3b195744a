// The token edit over a record's text field: the stored form "a,b,c," shown as "a;b;c", typed tokens
// written on leaving and on Post, the clipboard copy, the lookup reloaded only for a new master, and
// the pick from the full list.
#include "framework/controls/fwtokenedit.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwstores.h"
#include "framework/forms/uListForms.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_statementlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

constexpr char DepotsOfSociety[] = "SELECT Name FROM Depots WHERE SocietiesID = ";

class TokenEditTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    SetFrameworkServices(&Logged);
    OpenLive(u"SELECT ID, SocietiesID, Practices FROM FarmFields ORDER BY ID");
    Edit = Make<TfwTokenEdit>(Form, u"SELECT Name FROM Depots WHERE SocietiesID = %d ORDER BY Name",
                              [this] { return Query->FieldByName(u"SocietiesID")->AsInteger(); });
    Edit->SetParent(Form);
    Edit->SetBounds(10, 10, 360, 28);
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(10, 60, 100, 24);
    Form->Show();
    Logged.Statements.clear();
    Edit->SetDataSource(Source);
    Edit->SetDataField(u"Practices");
  }
  void TearDown() override {
    FreeListIDStore();
    FarmersControlsTest::TearDown();
  }
  std::vector<std::string> Tokens() const {
    std::vector<std::string> Texts;
    for (const TToken& T : Edit->Tokens()) Texts.push_back(U8(T.Text));
    return Texts;
  }
  TStatementLogServices Logged;
  TfwTokenEdit* Edit = nullptr;
  TEdit* Other = nullptr;
};

TEST_F(TokenEditTest, TokensAreStoredEachFollowedByACommaAndShownSplitBySemicolons) {
  // Riverside (society 1) holds "Very Good".
  EXPECT_EQ(Tokens(), std::vector<std::string>{"Very Good"});
  EXPECT_EQ(Logged.StatementsStartingWith(DepotsOfSociety),
            std::vector<std::string>{"SELECT Name FROM Depots WHERE SocietiesID = 1 ORDER BY Name"});
  ASSERT_EQ(Edit->Lookup().size(), 2u);
  EXPECT_EQ(Edit->Lookup()[0].Text, u"Mill Road");

  // Hill Top (society 2) holds nothing: three typed tokens are written on leaving.
  Query->Next();
  EXPECT_TRUE(Edit->Tokens().empty());
  Edit->SetFocus();
  Type(Edit, u"a;b;c;");
  EXPECT_EQ(Edit->Text(), u"a;b;c");
  Other->SetFocus();
  EXPECT_EQ(U8(Query->FieldByName(u"Practices")->AsString()), "a,b,c,");
  EXPECT_FALSE(Edit->DataModified);
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Practices FROM FarmFields WHERE ID = 2"), "a,b,c,");

  ASSERT_TRUE(RightClick(Edit, u"Copy All to Clipboard"));
  EXPECT_EQ(Clipboard().AsText(), u"a, b, c");
  EXPECT_FALSE(Screenshot(Edit, "fw_tokenedit").empty());

  // A token typed and posted without leaving is written by the post.
  Edit->SetFocus();
  Type(Edit, u"d;");
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Practices FROM FarmFields WHERE ID = 2"), "a,b,c,d,");

  // Clearing empties the field.
  ASSERT_TRUE(RightClick(Edit, u"Clear "));
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Practices FROM FarmFields WHERE ID = 2"), "");
}

TEST_F(TokenEditTest, TheLookupReloadsOnlyForANewMasterAndTheFullListAddsTokens) {
  const auto Loads = [&] { return Logged.StatementsStartingWith(DepotsOfSociety).size(); };
  EXPECT_EQ(Loads(), 1u);
  // The same master identity again: no reload.
  Query->Edit();
  Query->FieldByName(u"Practices")->SetAsString(u"Very Good,Fair,");
  EXPECT_EQ(Tokens(), (std::vector<std::string>{"Very Good", "Fair"}));
  Query->Post();
  Query->First();
  EXPECT_EQ(Loads(), 1u);
  // Another master: the lookup follows it.
  Query->Next();
  EXPECT_EQ(Loads(), 2u);
  ASSERT_EQ(Edit->Lookup().size(), 1u);
  EXPECT_EQ(Edit->Lookup()[0].Text, u"Quay");
  Query->Edit();
  Query->FieldByName(u"SocietiesID")->SetAsInteger(2);
  EXPECT_EQ(Loads(), 2u);
  Query->Cancel();

  // The full list: the checked names are added to the tokens and written.
  Query->First();
  Edit->SetFullListSQLStr(u"SELECT Name, ID FROM Crops ORDER BY Name");
  ExpectModal<TfwSearchableCheckListForm>([&](TfwSearchableCheckListForm& F) {
    EXPECT_EQ(F.IniName, u"TokenEditFullListForm");
    F.CheckItems({u"Wheat", u"Barley"});
    F.SetModalResult(mrOk);
  });
  ASSERT_TRUE(RightClick(Edit, u"Pick items from full list"));
  EXPECT_EQ(U8(Query->FieldByName(u"Practices")->AsString()), "Very Good,Fair,Barley,Wheat,");
  // Nothing picked: nothing changes.
  ExpectModal<TfwSearchableCheckListForm>([&](TfwSearchableCheckListForm& F) {
    F.SearchableCheckList->UncheckAll();
    F.SetModalResult(mrCancel);
  });
  ASSERT_TRUE(RightClick(Edit, u"Pick items from full list"));
  EXPECT_EQ(U8(Query->FieldByName(u"Practices")->AsString()), "Very Good,Fair,Barley,Wheat,");
}

}  // namespace
}  // namespace kvr::test
