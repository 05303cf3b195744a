// The value combos on a live query of Farmers: the Status combo's names, colours, missing and empty
// cases, a pick written when the list closes and kept by Post or undone by Cancel, the View button; the
// Types combo's name, hint and filtered list; DataField before DataSource; the day combo's blank, its
// read-only look; the icon combo's images and its first image clearing the field; one data link.
#include "framework/controls/fwvaluecombos.h"

#include "framework/data/fwlivequery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/model/fwstatustypes.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <functional>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs the value combos against a live query over the Farmers table and checks both directions:
// what a control shows when the record changes, and what reaches the field and the database when
// the user picks. SetUp adds the columns and rows the tests count on before it makes the query, so
// the query sees the new fields. Farmer 1 holds a known status, type and day, farmer 2 a missing
// status and day 0, and farmer 3 is left without them. Tests move between the farmers with SetID
// and use Pick for the user's choice.
class ValueCombosTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // The caches belong to the main form.
    Application().SetMainForm(Form);
    Run(u"ALTER TABLE Status ADD COLUMN Color INTEGER");
    // The tests count on identity 1 for New and 2 for Active. The Crops row is there to be
    // filtered out of a combo for Farmers.
    Run(u"INSERT INTO Status (Name, LogicalOrder, LinkTable, FullName, Color) VALUES "
        u"('New', 1, 'Farmers', 'Farmers New', 255), ('Active', 2, 'Farmers', 'Farmers Active', 65280), "
        u"('Sown', 1, 'Crops', 'Crops Sown', 16711680)");
    Run(u"ALTER TABLE Farmers ADD COLUMN FarmerTypeID INTEGER, ADD COLUMN VisitDay INTEGER, ADD COLUMN Icon INTEGER");
    // Dairy is expected to become identity 12, which the update below refers to, and Arable 13.
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Dairy', 'Farmers', 'FarmerTypeID'), "
        u"('Arable', 'Farmers', 'FarmerTypeID')");
    Run(u"UPDATE Farmers SET StatusID = 1, FarmerTypeID = 12, VisitDay = 3 WHERE ID = 1");
    Run(u"UPDATE Farmers SET StatusID = 99, VisitDay = 0 WHERE ID = 2");
    Farmers = Make<TfwLiveQuery>(Form, u"Farmers");
    Farmers->SetID(1);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Farmers);
    Form->Show();
  }
  void TearDown() override {
    Application().SetMainForm(nullptr);
    FarmersControlsTest::TearDown();
  }
  // Opens the list, chooses the row showing Text and closes it with Enter, as the user does.
  void Pick(TComboBox* Combo, const std::u16string& Text) {
    // The first Enter opens the list and the second closes it. The row is found by its text, so
    // callers do not depend on the sort order. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    Key(VK_RETURN, {}, Combo);
    ASSERT_TRUE(Combo->DroppedDown());
    const int32_t Row = Combo->Items().IndexOf(Text);
    ASSERT_GE(Row, 0) << U8(Text);
    Combo->SetItemIndex(Row);
    Key(VK_RETURN, {}, Combo);
    ASSERT_FALSE(Combo->DroppedDown());
  }
  static std::vector<std::string> Texts(TStrings& aList) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < aList.Count(); ++I) Result.push_back(U8(aList.Strings(I)));
    return Result;
  }
  TfwLiveQuery* Farmers = nullptr;
};

TEST_F(ValueCombosTest, TheStatusComboShowsNamesInTheirColoursAndTheMissingAndEmptyCases) {
  auto* Combo = Make<TfwStatusCombo>(Form, Source, u"Farmers", u"StatusID");
  // The blank row comes first, then the full names in alphabetical order and not by LogicalOrder,
  // which would put New before Active. Crops Sown is left out.
  EXPECT_EQ(Texts(Combo->Items()), (std::vector<std::string>{"     ", "Farmers Active", "Farmers New"}));
  EXPECT_EQ(U8(Combo->Text()), "Farmers New");
  EXPECT_EQ(Combo->Color(), 255u);
  EXPECT_EQ(Combo->ID(), 1);
  // Identity 1 counts as no record for View.
  ASSERT_NE(Combo->ViewButton, nullptr);
  EXPECT_FALSE(Combo->ViewButton->Enabled());
  // Status 99 has no row in the table: the combo shows the number in its text and takes the
  // neutral colour. View is enabled, as it goes by the identity and not by whether a name was
  // found.
  Farmers->SetID(2);
  EXPECT_EQ(U8(Combo->Text()), "Status ID: 99 not found");
  EXPECT_EQ(Combo->Color(), fwStatusNeutralColor);
  EXPECT_TRUE(Combo->ViewButton->Enabled());
  // Leaving the box keeps the missing identity's text and writes nothing.
  Combo->SetFocus();
  Key(VK_TAB, {}, Combo);
  EXPECT_EQ(U8(Combo->Text()), "Status ID: 99 not found");
  EXPECT_EQ(Value(u"SELECT StatusID FROM Farmers WHERE ID = 2"), "99");
  Farmers->SetID(3);
  EXPECT_EQ(U8(Combo->Text()), "");
  EXPECT_EQ(Combo->ID(), -1);
  // An empty data set shows nothing, even for an identity the cache holds.
  Farmers->SetID(999);
  ASSERT_TRUE(Farmers->IsEmpty());
  Combo->SetID(2);
  EXPECT_EQ(U8(Combo->Text()), "");
  EXPECT_EQ(Combo->Color(), fwStatusNeutralColor);
  Screenshot(Form, "fw_valuecombos_status");
}

TEST_F(ValueCombosTest, APickIsWrittenWhenTheListClosesKeptByPostAndUndoneByCancel) {
  auto* Combo = Make<TfwStatusCombo>(Form, Source, u"Farmers", u"StatusID");
  Pick(Combo, u"Farmers Active");
  EXPECT_EQ(Farmers->State(), dsEdit);
  EXPECT_EQ(Farmers->FieldByName(u"StatusID")->AsInteger(), 2);
  // The value has already gone to the field, so the control has nothing of its own left to write,
  // although the record is not yet posted.
  EXPECT_FALSE(Combo->DataModified);
  EXPECT_EQ(Combo->Color(), 65280u);
  EXPECT_TRUE(Combo->ViewButton->Enabled());
  Farmers->Post();
  EXPECT_EQ(Value(u"SELECT StatusID FROM Farmers WHERE ID = 1"), "2");
  Pick(Combo, u"Farmers New");
  EXPECT_EQ(Farmers->FieldByName(u"StatusID")->AsInteger(), 1);
  // Cancel puts the field back to 2, the value posted above, and the combo follows with the text
  // and identity of Active.
  Farmers->Cancel();
  EXPECT_EQ(Value(u"SELECT StatusID FROM Farmers WHERE ID = 1"), "2");
  EXPECT_EQ(U8(Combo->Text()), "Farmers Active");
  EXPECT_EQ(Combo->ID(), 2);
  // Closing the list without another choice writes nothing.
  Pick(Combo, u"Farmers Active");
  EXPECT_EQ(Farmers->FieldByName(u"StatusID")->AsInteger(), 2);
  EXPECT_FALSE(Combo->DataModified);
}

TEST_F(ValueCombosTest, ViewIsRefusedWithoutAChosenRecordAndOpensTheStatusOtherwise) {
  auto* Combo = Make<TfwStatusCombo>(Form, Source, u"Farmers", u"StatusID");
  Farmers->SetID(3);
  // The expected message is queued first, because the dialog opens within the click.
  ScriptedDialogs().Expect(dkMessage, SfwNoStatusChosen);
  Combo->ViewClick(Combo);
  auto* Types = Make<TfwTypesCombo>(Form, Source, u"Farmers", u"FarmerTypeID");
  ScriptedDialogs().Expect(dkMessage, u"No record chosen for \"FarmerTypeID\", (or value may not have been "
                                      u"\"posted\" to the database) cannot show edit-window.");
  Types->ViewClick(Types);
  Farmers->SetID(2);
  Combo->ViewClick(Combo);
  // The single entry shows two things: the refused clicks opened nothing, and identity 99 is
  // passed on although no such status was found.
  EXPECT_EQ(Services.Opened, (std::vector<std::string>{"Status 99"}));
}

TEST_F(ValueCombosTest, TheTypesComboIsNamedAfterItsFieldAndListsThatFieldsTypes) {
  auto* Combo = Make<TfwTypesCombo>(Form, Source, u"Farmers", u"FarmerTypeID");
  // The name is the table, the field and the word TypeCombo run together.
  EXPECT_EQ(U8(Combo->Name()), "FarmersFarmerTypeIDTypeCombo");
  EXPECT_EQ(U8(Combo->Hint()), "Pick from list of possible FarmerTypeID");
  EXPECT_EQ(U8(Combo->LinkField()), "FarmerTypeID");
  EXPECT_EQ(Texts(Combo->Items()), (std::vector<std::string>{"     ", "Arable", "Dairy"}));
  EXPECT_EQ(U8(Combo->Text()), "Dairy");
  EXPECT_EQ(Combo->ID(), 12);
  EXPECT_TRUE(Combo->ViewButton->Enabled());
  Pick(Combo, u"Arable");
  Farmers->Post();
  EXPECT_EQ(Value(u"SELECT FarmerTypeID FROM Farmers WHERE ID = 1"), "13");
  Farmers->SetID(2);
  EXPECT_EQ(U8(Combo->Text()), "");
  EXPECT_FALSE(Combo->ViewButton->Enabled());
  Combo->SetID(77);
  EXPECT_EQ(U8(Combo->Text()), "Types ID: 77 not found");
  EXPECT_EQ(Combo->Color(), fwTypesComboColor);
  // A shared identity field names the types' link field.
  auto* Shared = Make<TfwTypesCombo>(Form, Source, u"Farmers", u"StatusID", u"FarmerTypeID");
  EXPECT_EQ(U8(Shared->LinkField()), "FarmerTypeID");
  EXPECT_EQ(Shared->AllItems().Count(), 3);
}

TEST_F(ValueCombosTest, DataFieldBeforeDataSourceRaisesAndOneLinkIsKept) {
  struct TCase {
    const char* Kind;
    std::function<void(const std::u16string&)> SetField;
  };
  auto* Day = Make<TfwDOWCombo>(Form);
  auto* Icons = Make<TfwDBIconsCombo>(Form);
  const TCase Cases[] = {
      {"day", [&](const std::u16string& F) { Day->SetDataField(F); }},
      {"icons", [&](const std::u16string& F) { Icons->SetDataField(F); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Kind);
    // A try block is used because the message is checked too, which EXPECT_THROW does not do.
    try {
      C.SetField(u"VisitDay");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), SfwDataFieldBeforeDataSource);
    }
  }
  Day->SetDataSource(Source);
  TFieldDataLink* Link = Day->DataLink();
  auto* Other = Make<TDataSource>(Form);
  Other->SetDataSet(Farmers);
  // The new data source is set on the existing link, so a pointer taken to the link earlier stays
  // good.
  Day->SetDataSource(Other);
  EXPECT_EQ(Day->DataLink(), Link);
  EXPECT_EQ(Link->DataSource(), Other);
}

TEST_F(ValueCombosTest, TheDayComboWritesMinusOneForTheBlankAndShowsTheBlankForZeroAndNull) {
  auto* Day = Make<TfwDOWCombo>(Form);
  Day->SetDataSource(Source);
  Day->SetDataField(u"VisitDay");
  EXPECT_EQ(Texts(Day->Items()),
            (std::vector<std::string>{" ", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}));
  EXPECT_EQ(U8(Day->Text()), "Wednesday");
  // Farmer 2 holds 0 and farmer 3 null; neither is a day, and both show the blank.
  for (int32_t Row : {2, 3}) {
    SCOPED_TRACE(Row);
    Farmers->SetID(Row);
    EXPECT_EQ(U8(Day->Text()), " ");
  }
  Farmers->SetID(1);
  Pick(Day, u"Sunday");
  EXPECT_EQ(Farmers->FieldByName(u"VisitDay")->AsInteger(), 7);
  Pick(Day, u" ");
  // A picked blank is stored as -1, which keeps it apart from the 0 and the null that are also
  // shown as blank.
  EXPECT_EQ(Farmers->FieldByName(u"VisitDay")->AsInteger(), -1);
  Farmers->Post();
  EXPECT_EQ(Value(u"SELECT VisitDay FROM Farmers WHERE ID = 1"), "-1");
  // Numbers 1 to 7 survive the round trip through the name, while 0 and 8 lie outside the week and
  // give -1. The && binds tighter than the conditional, so both bounds are tested before N is
  // chosen.
  for (int32_t N = 0; N <= 8; ++N) EXPECT_EQ(TfwDOWCombo::DayNumber(TfwDOWCombo::DayName(N)), N >= 1 && N <= 7 ? N : -1);
}

TEST_F(ValueCombosTest, AReadOnlyDayIsBoldInTheReadOnlyColourAndDisabled) {
  // The field is made read-only before the combo is bound to it, so the checks cover the look
  // taken on at binding.
  Farmers->FieldByName(u"VisitDay")->SetReadOnly(true);
  auto* Day = Make<TfwDOWCombo>(Form);
  Day->SetDataSource(Source);
  Day->SetDataField(u"VisitDay");
  EXPECT_TRUE(Day->ReadOnly());
  EXPECT_TRUE(Day->Font().Style().Contains(fsBold));
  EXPECT_EQ(Day->Font().Color(), SystemSettingsObject().ReadOnlyColor);
  EXPECT_FALSE(Day->Enabled());
  EXPECT_FALSE(Day->TabStop());
  EXPECT_EQ(U8(Day->Text()), "Wednesday");
  // A writable field keeps the ordinary look.
  auto* Open = Make<TfwDOWCombo>(Form);
  Open->SetDataSource(Source);
  Open->SetDataField(u"StatusID");
  EXPECT_FALSE(Open->ReadOnly());
  EXPECT_TRUE(Open->Enabled());
}

TEST_F(ValueCombosTest, TheIconComboHasAnItemPerImageAndItsFirstImageClearsTheField) {
  auto* Images = Make<TImageList>(Form);
  Images->SetWidth(16);
  Images->SetHeight(16);
  for (int I = 0; I < 4; ++I) {
    TBitmap Bitmap;
    Bitmap.SetSize(16, 16);
    Images->Add(Bitmap);
  }
  auto* Icons = Make<TfwDBIconsCombo>(Form, Images);
  EXPECT_EQ(Icons->ItemCount(), 4);
  EXPECT_EQ(Icons->ComboItems(3).ImageIndex, 3);
  EXPECT_EQ(Icons->Width(), 40);
  EXPECT_EQ(Icons->Constraints().MinHeight, 28);
  EXPECT_EQ(U8(Icons->Hint()), "press spacebar to show image-list");
  Icons->SetDataSource(Source);
  Icons->SetDataField(u"Icon");
  // Farmer 1 has no icon yet, and null selects no item rather than item 0.
  EXPECT_EQ(Icons->ItemIndex(), -1);
  Icons->SetFocus();
  Key(VK_SPACE, {}, Icons);
  ASSERT_TRUE(Icons->DroppedDown());
  Key(VK_SPACE, {}, Icons);
  EXPECT_FALSE(Icons->DroppedDown());
  // A pick by the user: the item's index, the first image none.
  struct TCase {
    int32_t Index;
    const char* Stored;
  } const Cases[] = {{2, "2"}, {0, "<null>"}, {3, "3"}};
  // Index 0 follows a stored 2, so the null is seen to replace a value; 3 comes last because the
  // end of the test reads it back.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Index);
    Icons->SetItemIndex(C.Index);
    // The handler is called directly to stand for the user's choice, so that the new index goes to
    // the field before Post.
    Icons->OnSelect(Icons);
    Farmers->Post();
    EXPECT_EQ(Value(u"SELECT Icon FROM Farmers WHERE ID = 1"), C.Stored);
  }
  Farmers->SetID(2);
  EXPECT_EQ(Icons->ItemIndex(), -1);
  Farmers->SetID(1);
  EXPECT_EQ(Icons->ItemIndex(), 3);
}

}  // namespace
}  // namespace kvr::test
