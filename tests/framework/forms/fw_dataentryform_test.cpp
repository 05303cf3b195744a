// The data-entry form over the Farmers sample: the entered values written with one UPDATE whose
// values are typed parameters and logged, a failing UPDATE shown with nothing logged and DataDone
// false, the values read back by name, Escape, and a read-only form.
#include "framework/forms/fwdataentryform.h"

#include "framework/controls/fwcombobox.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidatectrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

class DataEntryFormTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Run(u"CREATE TABLE T (ID INTEGER, A VARCHAR(60), B DATE, N INTEGER, PRIMARY KEY (ID))");
    Run(u"INSERT INTO T (ID, A, N) VALUES (4, 'four', 4), (5, 'five', 5)");
  }
  // A form over items A (text), B (date) and N (whole number) of table aTable, WHERE "ID = %d", ID 5.
  TfwDataEntryForm* NewForm(const std::u16string& aTable) {
    auto* Entry = Make<TfwDataEntryForm>(Form, aTable, u"ID = %d");
    Entry->AddItem(u"A", Variant(), detString);
    Entry->AddItem(u"B", Variant(), detDate);
    Entry->AddItem(u"N", Variant(), detInteger);
    Entry->ID = 5;
    return Entry;
  }
  static TWinControl* EditorOf(TfwDataEntryForm& Entry, const std::u16string& aName) {
    for (int32_t I = 0; I < Entry.DEPanel->ComponentCount(); ++I)
      if (auto* Editor = dynamic_cast<TfwDataEdit*>(Entry.DEPanel->Components(I)))
        if (Editor->FieldName == aName) return Editor->FCustomEdit;
    return nullptr;
  }
  static double May3() { return EncodeDate(2026, 5, 3); }
  // Fills A with a quote-holding text, B with 3 May 2026 and N with 42, then presses OK.
  void FillAndConfirm(TfwDataEntryForm& Entry, TModalResult Answer) {
    ExpectModal<TfwDataEntryForm>([&](TfwDataEntryForm& F) {
      Type(EditorOf(F, u"A"), u"O'Hara; DROP");
      dynamic_cast<TDateTimePicker*>(EditorOf(F, u"B"))->SetDate(May3());
      Type(EditorOf(F, u"N"), u"42");
      ScriptedDialogs().Expect(dkMessage, std::u16string(SfwConfirmDataEntry)).Result = Answer;
      Click(F.btnOK);
    });
    Entry.ShowModal();
    ScriptedDialogs().VerifyAllUsed();
  }
};

TEST_F(DataEntryFormTest, OKWritesTheValuesAsTypedParametersAndLogsTheChange) {
  TfwDataEntryForm* Entry = NewForm(u"T");
  FillAndConfirm(*Entry, mrYes);
  EXPECT_EQ(Entry->ResultSQLStr(), u"UPDATE T SET A = :P1, B = :P2, N = :P3 WHERE ID = %d");
  EXPECT_TRUE(Entry->DataDone);
  EXPECT_EQ(LastTimedMessage(), "Data Changed");
  EXPECT_EQ(Rows(u"SELECT ID, A, CAST(B AS VARCHAR(10)), N FROM T ORDER BY ID"),
            (std::vector<std::string>{"4|four||4", "5|O'Hara; DROP|2026-05-03|42"}));
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, ChangeType FROM EditHistory WHERE ChangeType = 'DataEntry'"),
            std::vector<std::string>{"T|5|DataEntry"});
  EXPECT_EQ(Entry->ItemValue(u"B"), u"2026-05-03");
  EXPECT_EQ(Entry->ItemValue(u"A"), u"O'Hara; DROP");

  // Not confirmed: nothing runs and the form still closes.
  TfwDataEntryForm* Refused = NewForm(u"T");
  FillAndConfirm(*Refused, mrNo);
  EXPECT_FALSE(Refused->DataDone);
  EXPECT_FALSE(Refused->Visible());
}

TEST_F(DataEntryFormTest, AFailingUpdateIsShownLogsNothingAndLeavesDataDoneFalse) {
  TfwDataEntryForm* Entry = NewForm(u"Nowhere");
  const std::u16string SQL = u"UPDATE Nowhere SET A = :P1, B = :P2 WHERE ID = 5";
  std::u16string Error;
  try {
    Run(SQL);
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  ASSERT_FALSE(Error.empty());
  ShowTimedMessage(u"before OK");
  ExpectModal<TfwDataEntryForm>([&](TfwDataEntryForm& F) {
    Type(EditorOf(F, u"A"), u"x");
    ScriptedDialogs().Expect(dkMessage, std::u16string(SfwConfirmDataEntry)).Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"\"DataEntry\" could not update the database.\r" + SQL + u"\rFULL ERROR: \r" + Error);
    Click(F.btnOK);
  });
  Entry->ShowModal();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(Entry->DataDone);
  EXPECT_EQ(LastTimedMessage(), "before OK");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'DataEntry'"), "0");
}

TEST_F(DataEntryFormTest, ValuesReadBackByNameWithoutATableAndEscapeCancels) {
  auto* Entry = Make<TfwDataEntryForm>(Form, u"", u"");
  Entry->AddItem(u"Blank", Variant(), detString);
  Entry->AddItem(u"Start", Variant::FromDate(May3()), detDate);
  Entry->AddItem(u"Count", Variant::FromInteger(7), detInteger);
  Entry->AddItem(u"Active", Variant(), detBoolean);
  Entry->AddListItem(u"Size", u"Small,Large");
  struct TCase {
    std::u16string Name, Expected;
  } Cases[] = {{u"Blank", u"-1"}, {u"Missing", u"-1"}, {u"Start", u"2026-05-03"}, {u"Count", u"7"}};
  for (const TCase& C : Cases) EXPECT_EQ(Entry->ItemValue(C.Name), C.Expected) << U8(C.Name);
  auto* Active = dynamic_cast<TfwComboBox*>(EditorOf(*Entry, u"Active"));
  ASSERT_NE(Active, nullptr);
  EXPECT_EQ(Active->AllItems().CommaText(), u"true,false");
  EXPECT_EQ(dynamic_cast<TfwComboBox*>(EditorOf(*Entry, u"Size"))->AllItems().CommaText(), u"Small,Large");
  EXPECT_EQ(Entry->ResultSQLStr(), u"");

  // No table: OK runs nothing and only sets DataDone.
  Entry->NoTestOnClose = true;
  ExpectModal<TfwDataEntryForm>([&](TfwDataEntryForm& F) { Click(F.btnOK); });
  Entry->ShowModal();
  EXPECT_TRUE(Entry->DataDone);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'DataEntry'"), "0");

  // Escape cancels.
  ExpectModal<TfwDataEntryForm>([&](TfwDataEntryForm& F) { Key(VK_ESCAPE, {}, EditorOf(F, u"Blank")); });
  Entry->ShowModal();
  EXPECT_FALSE(Entry->DataDone);
  EXPECT_EQ(LastTimedMessage(), "cancelled");

  Entry->SetReadOnly(true);
  EXPECT_FALSE(Entry->btnOK->Enabled());
  EXPECT_FALSE(Entry->btnCancel->Enabled());
}

}  // namespace
}  // namespace kvr::test
