// The data-entry form over the Farmers sample: the entered values written with one UPDATE whose
// values are typed parameters and logged, a failing UPDATE shown with nothing logged and DataDone
// false, the values read back by name, Escape, a read-only form, editors made from a statement's
// fields, and the help memo.
#include "framework/forms/fwdataentryform.h"

#include "framework/controls/fwcombobox.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbdataset.h"
#include "platform/ui/uidatectrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives the data-entry form through scripted modal runs and then checks the form's state, the
// table rows and the EditHistory log against each other. A test adds items by hand or lets Execute
// build them from a statement. It then queues what should happen inside the modal run, calls
// ShowModal, and reads the outcome back afterwards. Handlers and expected dialogs must be queued
// before ShowModal, because the form is operated from inside that call. Table T is made afresh in
// SetUp, and the form under test points at row 5.
class DataEntryFormTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // B is left out of the insert below, so it starts as NULL and shows as an empty part in the
    // row texts. Row 4 is the control: an UPDATE that lost its WHERE clause would change it too.
    Run(u"CREATE TABLE T (ID INTEGER, A VARCHAR(60), B DATE, N INTEGER, PRIMARY KEY (ID))");
    Run(u"INSERT INTO T (ID, A, N) VALUES (4, 'four', 4), (5, 'five', 5)");
  }
  // A form over items A (text), B (date) and N (whole number) of table aTable, WHERE "ID = %d", ID 5.
  TfwDataEntryForm* NewForm(const std::u16string& aTable) {
    // The %d stays open in the WHERE text and is filled from Entry->ID only when the statement
    // runs.
    auto* Entry = Make<TfwDataEntryForm>(Form, aTable, u"ID = %d");
    Entry->AddItem(u"A", Variant(), detString);
    Entry->AddItem(u"B", Variant(), detDate);
    Entry->AddItem(u"N", Variant(), detInteger);
    Entry->ID = 5;
    return Entry;
  }
  // Walks the components of DEPanel and returns the inner edit control of the row whose FieldName
  // matches. The result is nullptr when no row has that name, which the checks on the Stale item
  // depend on.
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
      // The quote and the semicolon would break or split a statement built by pasting text
      // together. As a parameter value they must reach the column unchanged.
      Type(EditorOf(F, u"A"), u"O'Hara; DROP");
      dynamic_cast<TDateTimePicker*>(EditorOf(F, u"B"))->SetDate(May3());
      Type(EditorOf(F, u"N"), u"42");
      // Queued before the click, because OK asks for confirmation while Click is still running.
      ScriptedDialogs().Expect(dkMessage, std::u16string(SfwConfirmDataEntry)).Result = Answer;
      Click(F.btnOK);
    });
    Entry.ShowModal();
    // Fails if the confirmation was never asked, so a form that skips the question cannot pass
    // unnoticed.
    ScriptedDialogs().VerifyAllUsed();
  }
};

TEST_F(DataEntryFormTest, OKWritesTheValuesAsTypedParametersAndLogsTheChange) {
  TfwDataEntryForm* Entry = NewForm(u"T");
  FillAndConfirm(*Entry, mrYes);
  // Parameters are numbered in the order the items were added, and the stored text still holds %d
  // rather than 5.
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
  // The items are given by hand, so the missing table makes no difference until the UPDATE runs.
  TfwDataEntryForm* Entry = NewForm(u"Nowhere");
  // A is typed and B goes along untouched, but the blank whole number N gets no place in the SET
  // list. Unlike ResultSQLStr, the message shows the identity filled in.
  const std::u16string SQL = u"UPDATE Nowhere SET A = :P1, B = :P2 WHERE ID = 5";
  std::u16string Error;
  try {
    // Runs the same statement directly to obtain the database's own error text, so the expected
    // message need not spell it out.
    Run(SQL);
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  ASSERT_FALSE(Error.empty());
  // Leaves a known text as the last timed message. If it is still there after OK, no "Data
  // Changed" was shown.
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
  // ItemValue answers "-1" both for an item left blank and for a name that does not exist, so a
  // caller cannot tell the two apart by the result.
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
  // The same form ended its previous run with DataDone true, so false here proves that a new run
  // does not keep the old result.
  EXPECT_FALSE(Entry->DataDone);
  EXPECT_EQ(LastTimedMessage(), "cancelled");

  Entry->SetReadOnly(true);
  EXPECT_FALSE(Entry->btnOK->Enabled());
  EXPECT_FALSE(Entry->btnCancel->Enabled());
}


TEST_F(DataEntryFormTest, ExecuteMakesAnEditorPerFieldOfTheStatementAndOKUpdatesThatRow) {
  Run(u"CREATE TABLE D (ID INTEGER, Name VARCHAR(40), Born DATE, Acres INTEGER, Active BOOLEAN, Yield FLOAT, "
      u"Notes CLOB, PRIMARY KEY (ID))");
  Run(u"INSERT INTO D VALUES (3, 'Ann', DATE '2020-01-02', 12, TRUE, 2.5, 'kept'), (4, 'Bob', NULL, 7, FALSE, 1, NULL)");
  auto* Entry = Make<TfwDataEntryForm>(Form, u"D", u"ID = %d");
  // A marker row added by hand: it must survive an Execute that has no statement and be gone after
  // one that opens.
  Entry->AddItem(u"Stale", Variant::FromUString(u"s"), detString);

  // No statement: only the message.
  Entry->Execute(3);
  EXPECT_EQ(LastTimedMessage(), "No DataSQLStr, exiting");
  EXPECT_NE(EditorOf(*Entry, u"Stale"), nullptr);
  EXPECT_EQ(Entry->Dataset(), nullptr);

  Entry->DataSQLStr = u"SELECT Name, Born, Acres, Active, Yield, Notes FROM D WHERE ID = %d";
  Entry->Execute(3);
  EXPECT_EQ(Entry->ID, 3);
  // The form works on the shared query itself, not on a query of its own.
  ASSERT_EQ(Entry->Dataset(), ExecQ());
  EXPECT_EQ(EditorOf(*Entry, u"Stale"), nullptr) << "the earlier rows are freed";
  EXPECT_EQ(Entry->DEPanel->ItemCount, 6);
  EXPECT_EQ(Entry->Height(), 35 * 6);
  // Listed in the order of the SELECT, since the position check below counts rows along with the
  // cases. Notes expects "-1" although the record holds 'kept': a memo's text is not given out by
  // ItemValue.
  struct TCase {
    std::u16string Name;
    TfwDataEntryType Type;
    std::u16string Value;
  } Cases[] = {{u"Name", detString, u"Ann"}, {u"Born", detDate, u"2020-01-02"}, {u"Acres", detInteger, u"12"},
               {u"Active", detBoolean, u"true"}, {u"Yield", detFloat, u"2.5"}, {u"Notes", detMemo, u"-1"}};
  int32_t Row = 0;
  for (const TCase& C : Cases) {
    TfwDataEdit* Editor = nullptr;
    for (int32_t I = 0; I < Entry->DEPanel->ComponentCount(); ++I)
      if (auto* E = dynamic_cast<TfwDataEdit*>(Entry->DEPanel->Components(I)); E != nullptr && E->FieldName == C.Name)
        Editor = E;
    ASSERT_NE(Editor, nullptr) << U8(C.Name);
    EXPECT_EQ(Editor->DataType, C.Type) << U8(C.Name);
    EXPECT_EQ(Entry->ItemValue(C.Name), C.Value) << U8(C.Name);
    // Rows are 25 apart: the first editor has its top at 35 + 0 - 4 = 31, the second at 56 and the
    // sixth at 156.
    EXPECT_EQ(Editor->FCustomEdit->Top(), 35 + 25 * Row++ - 4) << U8(C.Name);
  }

  // The shown values go back through one UPDATE of that row; the memo is left alone.
  Entry->NoTestOnClose = true;
  ExpectModal<TfwDataEntryForm>([&](TfwDataEntryForm& F) {
    // Emptied first because Type adds to the text already there; otherwise the name would mix
    // "Ann" with "Bea".
    for (const std::u16string Name : {u"Name", u"Acres"}) dynamic_cast<TEdit*>(EditorOf(F, Name))->SetText(u"");
    Type(EditorOf(F, u"Name"), u"Bea");
    Type(EditorOf(F, u"Acres"), u"9");
    dynamic_cast<TComboBox*>(EditorOf(F, u"Active"))->SetText(u"false");
    Click(F.btnOK);
  });
  Entry->ShowModal();
  EXPECT_TRUE(Entry->DataDone);
  // Born and Yield were not touched but are written back with their shown values. Notes gets no
  // parameter, so the stored memo text cannot be overwritten.
  EXPECT_EQ(Entry->ResultSQLStr(),
            u"UPDATE D SET Name = :P1, Born = :P2, Acres = :P3, Active = :P4, Yield = :P5 WHERE ID = %d");
  EXPECT_EQ(Rows(u"SELECT ID, Name, CAST(Born AS VARCHAR(10)), Acres, Active, Yield, Notes FROM D ORDER BY ID"),
            (std::vector<std::string>{"3|Bea|2020-01-02|9|False|2.5|kept", "4|Bob||7|False|1|"}));

  // A statement that does not open leaves the rows as they were.
  Entry->DataSQLStr = u"SELECT Nowhere FROM D WHERE ID = %d";
  Entry->Execute(4);
  // The old rows may be freed only once the new statement has opened; freeing them earlier would
  // leave an empty panel here.
  EXPECT_EQ(Entry->DEPanel->ItemCount, 6);
  EXPECT_NE(EditorOf(*Entry, u"Name"), nullptr);
}

TEST_F(DataEntryFormTest, AReadOnlyRunOpensTheSharedQueryReadOnlyAndClosingGivesItBack) {
  auto* Entry = Make<TfwDataEntryForm>(Form, u"", u"");
  // Set before Execute, which passes the read-only state on to the query as it opens it.
  Entry->SetReadOnly(true);
  Entry->SetCloseDatasetOnClose(true);
  Entry->DataSQLStr = u"SELECT ID, A FROM T WHERE ID = %d";
  Entry->Execute(5);
  TfwQuery* Q = ExecQ();
  ASSERT_TRUE(Q->Active());
  EXPECT_TRUE(Q->ReadOnly());
  EXPECT_EQ(Entry->ItemValue(u"A"), u"five");
  EXPECT_EQ(Entry->ItemValue(u"ID"), u"5");
  Entry->Show();
  Entry->Close();
  EXPECT_FALSE(Q->Active());
  // The query is shared, so a read-only flag left behind would carry over to whatever uses it
  // next.
  EXPECT_FALSE(Q->ReadOnly());

  // Without the option, closing leaves the data set open; a freed data set is let go.
  Entry->SetCloseDatasetOnClose(false);
  Entry->SetReadOnly(false);
  Entry->Execute(4);
  Entry->Show();
  Entry->Close();
  EXPECT_TRUE(Q->Active());
  EXPECT_EQ(Entry->ItemValue(u"A"), u"four");
  // The form left the shared query open this time, so the test closes it before moving on to a
  // data set of its own.
  Q->CloseUnprepare();
  auto* Own = Make<TfwQuery>(Form);
  Own->RefreshData(u"SELECT A FROM T WHERE ID = 4");
  Entry->SetDataset(Own);
  EXPECT_EQ(Entry->Dataset(), Own);
  // Freed while the form still refers to it. The form must drop its pointer, or Dataset() would
  // return a destroyed object.
  Own->Free();
  EXPECT_EQ(Entry->Dataset(), nullptr);
  EXPECT_EQ(Entry->ItemValue(u"A"), u"four") << "the editors keep the shown values";
}

// The help memo and the unit's trace lines need no table, so these tests stand on the dialogs
// fixture instead of the Farmers one.
class DataEntryHelpTest : public TDialogsTest {};

TEST_F(DataEntryHelpTest, HelpTextGrowsALineAtATimeBelowTheButtons) {
  auto* Entry = Make<TfwDataEntryForm>(Main, u"", u"");
  Entry->SetHeight(300);
  EXPECT_EQ(Entry->FHelpMemo, nullptr);
  // The first call creates the memo, which is nullptr until then; the second adds its line to that
  // same memo.
  Entry->SetHelpMemo(u"Pick a store.");
  Entry->SetHelpMemo(u"Then a job.");
  ASSERT_NE(Entry->FHelpMemo, nullptr);
  EXPECT_EQ(Entry->FHelpMemo->Parent(), Entry->ControlsHolderPanel);
  ASSERT_EQ(Entry->FHelpMemo->Lines().Count(), 2);
  EXPECT_EQ(Entry->FHelpMemo->Lines().Strings(0), u"Pick a store.");
  EXPECT_EQ(Entry->FHelpMemo->Lines().Strings(1), u"Then a job.");
  EXPECT_GE(Entry->FHelpMemo->Top(), Entry->btnCancel->Top() + Entry->btnCancel->Height());
  EXPECT_EQ(Entry->FHelpMemo->Font().Size(), 7);
  EXPECT_EQ(Entry->FHelpMemo->Font().Color(), clNavy);
  Entry->Free();
}

TEST_F(DataEntryHelpTest, UnitTracesItsStartAndEnd) {
  // Must exist before the two calls below, as it collects the lines they trace.
  TTraceCapture Capture;
  DataEntryFormInitialization();
  DataEntryFormFinalization();
  EXPECT_EQ(Capture.Lines(),
            (std::vector<std::u16string>{u"uDataEntryForm Initialization", u"uDataEntryForm Finalization"}));
}

}  // namespace
}  // namespace kvr::test
