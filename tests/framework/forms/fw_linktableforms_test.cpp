// The Status and Types value editors over the Farmers sample: walking a table's link fields by key,
// saving typed rows when the link field changes, an unsaved row deleted without asking, and the
// question on closing with changes.
#include "framework/forms/fwlinktableforms.h"

#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwlinklist.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_statementlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class LinkTableFormsTest : public FarmersControlsTest {
 protected:
  void TearDown() override {
    FarmersControlsTest::TearDown();
    UnregisterAllClasses();
  }
  static std::vector<std::string> Items(TListBox* List) {
    std::vector<std::string> Texts;
    for (int32_t I = 0; I < List->Count(); ++I) Texts.push_back(U8(List->Items().Strings(I)));
    return Texts;
  }
  // The stored names of a link, in name order.
  static std::vector<std::string> Stored(const std::string& aSystemTable, const std::string& aWhere) {
    return Rows(Utf8ToUtf16("SELECT Name FROM " + aSystemTable + " WHERE " + aWhere + " ORDER BY Name"));
  }
  static std::vector<std::string> Sorted(std::vector<std::string> Texts) {
    std::sort(Texts.begin(), Texts.end());
    return Texts;
  }
  bool SaveEnabled(TfwLinkTableListForm* Editor) {
    return Editor->MainToolbar->ControlByCaption(u"Save")->Enabled();
  }
  // Opens a new row through Insert and types Text into it.
  void InsertRow(TfwLinkTableListForm* Editor, const std::u16string& Text) {
    Click(Editor->MainToolbar->ControlByCaption(u"Insert"));
    Type(Editor->ListBox->edtInsert, Text);
    Key(VK_RETURN, {}, Editor->ListBox->edtInsert);
  }
};

TEST_F(LinkTableFormsTest, TypesEditorWalksTheLinkFieldsByKeyAndSavesOnSwitching) {
  Run(u"ALTER TABLE Farmers ADD COLUMN SoilID INTEGER, ADD COLUMN SizeID INTEGER, ADD COLUMN BreedID INTEGER, "
      u"ADD CONSTRAINT \"SoilID\" FOREIGN KEY (\"SoilID\") REFERENCES Types (\"ID\"), "
      u"ADD CONSTRAINT \"SizeID\" FOREIGN KEY (\"SizeID\") REFERENCES Types (\"ID\"), "
      u"ADD CONSTRAINT \"BreedID\" FOREIGN KEY (\"BreedID\") REFERENCES Types (\"ID\")");
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Clay', 'Farmers', 'SoilID'), "
      u"('Sand', 'FARMERS', 'soilid'), ('Large', 'Farmers', 'SizeID'), ('Jersey', 'Farmers', 'BreedID'), "
      u"('Angus', 'Farmers', 'BreedID'), ('Clay', 'Crops', 'SoilID')");
  auto* Editor = Make<TfwTypesEditForm>(Form);
  Editor->SetLinkTableName(u"Farmers");
  Editor->Show();
  EXPECT_EQ(Editor->Caption(), u"fwBaseListForm");
  EXPECT_EQ(Editor->IniName, u"ListFormTypes");
  TListBox* Fields = Editor->TypeList;
  ASSERT_EQ(Sorted(Items(Fields)), (std::vector<std::string>{"BreedID", "SizeID", "SoilID"}));
  // The values shown are always those of the current link field, matched ignoring case.
  const auto ShownMatchCurrent = [&] {
    const std::string Field = U8(Fields->Items().Strings(Fields->ItemIndex()));
    EXPECT_EQ(U8(Editor->ListBox->LinkFieldValue), Field);
    EXPECT_EQ(Sorted(Items(Editor->ListBox)),
              Stored("Types", "UPPER(LinkTable) = 'FARMERS' AND UPPER(LinkField) = UPPER('" + Field + "')"));
    EXPECT_FALSE(Items(Editor->ListBox).empty());
  };
  EXPECT_EQ(Fields->ItemIndex(), 0);
  ShownMatchCurrent();

  struct TStep {
    uint16_t Key;
    int32_t Index;
  } Steps[] = {{VK_END, 2}, {VK_DOWN, 2}, {VK_UP, 1}, {VK_HOME, 0}, {VK_UP, 0}, {VK_NEXT, 2}, {VK_PRIOR, 0}};
  for (const TStep& S : Steps) {
    SCOPED_TRACE(S.Key);
    Key(S.Key, {}, Fields);
    EXPECT_EQ(Fields->ItemIndex(), S.Index);
    ShownMatchCurrent();
  }

  // A typed row is saved, without a question, when another link field is chosen.
  const std::string First = U8(Fields->Items().Strings(0));
  InsertRow(Editor, u"Loam");
  EXPECT_TRUE(SaveEnabled(Editor));
  Key(VK_DOWN, {}, Fields);
  EXPECT_EQ(Fields->ItemIndex(), 1);
  EXPECT_FALSE(SaveEnabled(Editor));
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkField FROM Types WHERE Name = 'Loam'"),
            std::vector<std::string>{"Farmers|" + First});
  ShownMatchCurrent();
}

TEST_F(LinkTableFormsTest, TypesEditorOfATableWithoutLinkFieldsShowsNothing) {
  auto* Editor = Make<TfwTypesEditForm>(Form);
  Editor->SetLinkTableName(u"Crops");
  Editor->Show();
  EXPECT_EQ(Editor->TypeList->Count(), 0);
  EXPECT_EQ(Editor->ListBox->Count(), 0);
  // A name holding a quote stays a literal of the statement.
  Editor->SetLinkTableName(u"Farm'ers");
  EXPECT_EQ(Editor->TypeList->Count(), 0);
}

TEST_F(LinkTableFormsTest, StatusEditorDeletesAnUnsavedRowQuietlyAndAsksOnClosingWithChanges) {
  Run(u"INSERT INTO Status (Name, LinkTable) VALUES ('Active', 'Farmers'), ('Retired', 'farmers'), "
      u"('Sown', 'Crops')");
  const std::vector<std::string> Before = Stored("Status", "1 = 1");
  auto* Editor = Make<TfwStatusEditForm>(Form);
  Editor->SetLinkTableName(u"Farmers");
  Editor->Show();
  EXPECT_EQ(Editor->IniName, u"ListFormStatus");
  EXPECT_EQ(Sorted(Items(Editor->ListBox)), (std::vector<std::string>{"Active", "Retired"}));
  EXPECT_FALSE(SaveEnabled(Editor));

  // Never saved: removed without a question (the scripted dialogs refuse any) and without a row.
  InsertRow(Editor, u"Fallow");
  ASSERT_EQ(Items(Editor->ListBox).front(), "Fallow");
  for (int32_t I = 0; I < Editor->ListBox->Count(); ++I) Editor->ListBox->SetSelected(I, I == 0);
  Click(Editor->MainToolbar->ControlByCaption(u"Delete"));
  EXPECT_EQ(Sorted(Items(Editor->ListBox)), (std::vector<std::string>{"Active", "Retired"}));
  EXPECT_EQ(Stored("Status", "1 = 1"), Before);

  // Closing with changes asks; Yes saves, No discards.
  struct TCase {
    TModalResult Answer;
    std::u16string Name;
    bool Saved;
  } Cases[] = {{mrNo, u"Idle", false}, {mrYes, u"Leased", true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Name));
    auto* Closing = Make<TfwStatusEditForm>(Form);
    Closing->SetLinkTableName(u"Farmers");
    Closing->Show();
    InsertRow(Closing, C.Name);
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwSaveChanges)).Result = C.Answer;
    Click(Closing->MainToolbar->ControlByCaption(u"Close"));
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_FALSE(Closing->Visible());
    EXPECT_EQ(Rows(u"SELECT LinkTable FROM Status WHERE Name = '" + C.Name + u"'"),
              C.Saved ? std::vector<std::string>{"Farmers"} : std::vector<std::string>{});
  }
  // Unchanged: closes without a question.
  auto* Plain = Make<TfwStatusEditForm>(Form);
  Plain->SetLinkTableName(u"Farmers");
  Plain->Show();
  Click(Plain->MainToolbar->ControlByCaption(u"Close"));
  EXPECT_FALSE(Plain->Visible());
}

}  // namespace
}  // namespace kvr::test
