// The value selectors over FarmFields, the percentage bar over Depots and the caption bar: items read
// from comma lists, choices shown from and written to their fields by clicks and leaving, whole items
// compared when a stored list is read back, the bar's colours about 100 percent.
#include "framework/controls/fwselectors.h"

#include "platform/ui/uipeer.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace kvr::test {
namespace {

// On the item's box, where its button takes the click.
TPoint Middle(const TRect& R) { return TPoint{R.Left + 8, (R.Top + R.Bottom) / 2}; }

std::vector<std::string> ItemsOf(TCustomButtonGroup& Group) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < Group.Items().Count(); ++I) Result.push_back(U8(Group.Items().Strings(I)));
  return Result;
}

std::vector<bool> CheckedOf(TCheckGroup& Group) {
  std::vector<bool> Result;
  for (int32_t I = 0; I < Group.Items().Count(); ++I) Result.push_back(Group.Checked(I));
  return Result;
}

// Adds a second control to the farmers form. A selector's choice reaches its field when the focus
// leaves it, so the tests move the focus to Other before they read the field.
class SelectorsTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(300, 300, 100, 24);
  }
  TEdit* Other = nullptr;
};

TEST_F(SelectorsTest, PossibleValuesAreCommaTextAndSetTheHeight) {
  auto* Radio = Make<TfwGroupSelector>(Form);
  const int32_t Item = static_cast<int32_t>(SystemSettings().GUIFontSize * 2.5);
  EXPECT_EQ(Radio->ItemHeight(), Item);
  EXPECT_EQ(Radio->Width(), 200);
  EXPECT_EQ(Radio->Height(), 40);
  struct TCase {
    std::u16string Values;
    std::vector<std::string> Items;
  };
  // An unquoted space parts items as a comma does, so the first text gives four items and only the
  // quotes keep "Not sure" together. Spaces around an item and a comma at the end add nothing.
  const TCase Cases[] = {
      {u"Yes,No,Not sure", {"Yes", "No", "Not", "sure"}},
      {u"Yes,No,\"Not sure\"", {"Yes", "No", "Not sure"}},
      {u" Good , \"Very, very good\",", {"Good", "Very, very good"}},
      {u"", {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Values));
    Radio->SetPossibleValues(C.Values);
    EXPECT_EQ(ItemsOf(*Radio), C.Items);
    // Each list replaces the one before and the height is worked out afresh: four items give 40 +
    // 4 * Item, and the empty list comes back to 40.
    EXPECT_EQ(Radio->Height(), 40 + static_cast<int32_t>(C.Items.size()) * Item);
  }
  Radio->SetPossibleValues(u"a,b");
  Radio->SetItemHeight(10);
  EXPECT_EQ(Radio->Height(), 60);

  // The check-box group keeps empty values, and ignores a list while it has no parent.
  auto* Checks = Make<TfwGroupMultiSelector>(Form);
  EXPECT_EQ(Checks->Height(), 30);
  Checks->SetPossibleValues(u"A,B");
  EXPECT_TRUE(ItemsOf(*Checks).empty());
  EXPECT_EQ(Checks->PossibleValues(), u"");
  Checks->SetParent(Form);
  Checks->SetPossibleValues(u"A,,B,");
  EXPECT_EQ(ItemsOf(*Checks), (std::vector<std::string>{"A", "", "B", ""}));
  // Four items, as the gap between the two commas and the end after the last one each count as an
  // empty item.
  EXPECT_EQ(Checks->Height(), 40 + 4 * Item);
  Checks->SetItemHeight(10);
  // After a new item height the base is the 30 of the empty group, not the 40 used when a list is
  // set: 30 + 4 * 10.
  EXPECT_EQ(Checks->Height(), 70);
}

TEST_F(SelectorsTest, TheRadioGroupShowsTheFieldAndWritesTheChosenItem) {
  OpenLive(u"SELECT * FROM FarmFields ORDER BY ID");
  auto* Radio = Make<TfwGroupSelector>(Form);
  Radio->SetParent(Form);
  Radio->SetPossibleValues(u"Good,\"Very Good\",Poor");
  Radio->SetDataSource(Source);
  Radio->SetDataField(u"Quality");
  Form->Show();
  EXPECT_EQ(Radio->ItemIndex(), 1);
  EXPECT_EQ(U8(Radio->ChosenValue()), "Very Good");

  Radio->SetFocus();
  ClickAt(Radio, Middle(Radio->ItemRect(2)));
  EXPECT_EQ(Radio->ItemIndex(), 2);
  // The click alone puts the dataset in edit mode; the field's text is read only after the focus
  // has moved on.
  EXPECT_EQ(Query->State(), dsEdit);
  Other->SetFocus();
  EXPECT_EQ(U8(Query->FieldByName(u"Quality")->AsString()), "Poor");
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Quality FROM FarmFields WHERE ID = 1"), "Poor");

  // A null field, a value no item has, and one two items have.
  Query->Next();
  EXPECT_EQ(Radio->ItemIndex(), -1);
  EXPECT_EQ(Radio->ChosenValue(), u"");
  Query->Edit();
  // Case counts: "good" does not choose the item "Good". Assigning the field moves the choice at
  // once, before any Post.
  Query->FieldByName(u"Quality")->SetAsString(u"good");
  EXPECT_EQ(Radio->ItemIndex(), -1);
  Radio->SetPossibleValues(u"A,B,A");
  Query->FieldByName(u"Quality")->SetAsString(u"A");
  // The last of equal items wins, so index 2 and not 0.
  EXPECT_EQ(Radio->ItemIndex(), 2);
  Query->Cancel();
  EXPECT_EQ(Radio->ItemIndex(), -1);
}

TEST_F(SelectorsTest, TheCheckGroupStoresTheCheckedItemsAndReadsWholeItemsBack) {
  OpenLive(u"SELECT * FROM FarmFields ORDER BY ID");
  auto* Checks = Make<TfwGroupMultiSelector>(Form);
  Checks->SetParent(Form);
  Checks->SetPossibleValues(u"Good,\"Very Good\",Organic");
  Checks->SetDataSource(Source);
  Checks->SetDataField(u"Practices");
  Form->Show();
  // The stored "Very Good" checks that item only, not "Good" within it.
  EXPECT_EQ(CheckedOf(*Checks), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(U8(Checks->ChosenValue()), "Very Good");

  struct TCase {
    std::u16string Stored;
    std::vector<bool> Checked;
  };
  // "Very Goods" and "Goodness" contain an item's text without being that item, and check nothing.
  const TCase Cases[] = {
      {u"Good, Very Good", {true, true, false}},
      {u"Organic, Good", {true, false, true}},
      {u"Very Goods", {false, false, false}},
      {u"Goodness, Organic", {false, false, true}},
      {u"", {false, false, false}},
  };
  Query->Edit();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Stored));
    Query->FieldByName(u"Practices")->SetAsString(C.Stored);
    EXPECT_EQ(CheckedOf(*Checks), C.Checked);
  }
  // An item holding the separator is still found whole.
  Checks->SetPossibleValues(u"Dry,\"Dry, Sandy\"");
  Query->FieldByName(u"Practices")->SetAsString(u"Dry, Sandy");
  // "Dry" is left unchecked although the text begins with it, since that part belongs to the
  // longer item.
  EXPECT_EQ(CheckedOf(*Checks), (std::vector<bool>{false, true}));
  Query->Cancel();

  // The cancelled edit leaves the stored "Very Good", which is none of A, B and C, so the clicks
  // start with every box empty.
  Checks->SetPossibleValues(u"A,B,C");
  Checks->SetFocus();
  ClickAt(Checks, Middle(Checks->ItemRect(0)));
  ClickAt(Checks, Middle(Checks->ItemRect(2)));
  EXPECT_EQ(Query->State(), dsEdit);
  Other->SetFocus();
  EXPECT_EQ(U8(Query->FieldByName(u"Practices")->AsString()), "A, C");
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Practices FROM FarmFields WHERE ID = 1"), "A, C");

  // The same two boxes again, which the clicks now clear. They must also start a new edit, as the
  // record was just posted.
  Checks->SetFocus();
  ClickAt(Checks, Middle(Checks->ItemRect(0)));
  ClickAt(Checks, Middle(Checks->ItemRect(2)));
  Other->SetFocus();
  Query->Post();
  // None checked is an empty text, not null.
  EXPECT_EQ(Value(u"SELECT Practices FROM FarmFields WHERE ID = 1"), "");
}

TEST_F(SelectorsTest, ThePercentBarTurnsMaroonWithBoldWhiteTextPast100) {
  OpenLive(u"SELECT * FROM Depots ORDER BY ID");
  auto* Bar = Make<TfwDBProgressBar>(Form);
  Bar->SetParent(Form);
  Bar->SetDataSource(Source);
  Bar->SetDataField(u"PercentUsed");
  struct TCase {
    int32_t Percent;
    TColor Bar;
    TColor Text;
    bool Bold;
    int32_t Position;
  };
  // The rows follow the Depots records in ID order, because the loop steps the query once for each
  // case. 101 shows the limit: Percent and the caption say 101 while Position stops at 100. The 40
  // after it proves that colour and bold are taken back.
  const TCase Cases[] = {
      {100, 0x00C0DCC0, clBlack, false, 100},
      {101, 0x00000080, clWhite, true, 100},
      {40, 0x00C0DCC0, clBlack, false, 40},
  };
  // At 300 wide, even 40 percent fills about 120 pixels, so the point sampled at 8, 12 lies in the
  // filled part in all the cases.
  Bar->SetBounds(10, 10, 300, 24);
  Form->Show();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Percent);
    // The filled part near the left end is painted in the bar's colour.
    const QColor Painted = WidgetOf(Bar)->grab().toImage().pixelColor(8, 12);
    const int32_t Expected = C.Bar;
    // TColor keeps red in the low byte, so 0x00000080 is red 128, maroon. The tolerance of 40
    // cannot mix up the two bar colours: their greens are 0 and 220.
    EXPECT_NEAR(Painted.red(), GetRValue(Expected), 40);
    EXPECT_NEAR(Painted.green(), GetGValue(Expected), 40);
    EXPECT_NEAR(Painted.blue(), GetBValue(Expected), 40);
    EXPECT_EQ(Bar->Percent(), C.Percent);
    EXPECT_EQ(Bar->BarColor(), C.Bar);
    EXPECT_EQ(Bar->Font().Color(), C.Text);
    EXPECT_EQ(Bar->Font().Style().Contains(fsBold), C.Bold);
    EXPECT_EQ(Bar->Position(), C.Position);
    EXPECT_EQ(U8(Bar->Caption()), std::to_string(C.Percent) + "%");
    Query->Next();
  }
  Query->Edit();
  Query->FieldByName(u"PercentUsed")->Clear();
  EXPECT_EQ(Bar->Percent(), 0);
  Query->Cancel();
}

TEST_F(SelectorsTest, TheCaptionBarIsBoldCentredAndTwoAndAHalfLinesHigh) {
  auto* Label = Make<TfwTopLabel>(Form);
  // With AutoSize on, the height would follow the text and not the font size checked below.
  EXPECT_FALSE(Label->AutoSize());
  EXPECT_TRUE(Label->Font().Style().Contains(fsBold));
  EXPECT_EQ(Label->Font().Name(), SystemSettings().GUIFontName);
  EXPECT_EQ(Label->Height(), static_cast<int32_t>(SystemSettings().GUIFontSize * 2.5));
  EXPECT_EQ(Label->Alignment(), taCenter);
  EXPECT_EQ(Label->Layout(), tlCenter);
  EXPECT_EQ(Label->Color(), 0x00C0C0C0);
}

}  // namespace
}  // namespace kvr::test
