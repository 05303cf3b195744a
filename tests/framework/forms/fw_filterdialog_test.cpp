// The filter dialog over an engine query: the conditions it writes for each kind of field, driven by
// clicks and typing, and what Apply and Cancel leave on the data set.

#include "framework/forms/fwfilterdialog.h"

#include "engine/components/kvrquery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwhistorylist.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Every test starts from a four-row table, an open query over it and a shown dialog bound to that
// query. A test chooses a field, fills in the editors of the page that comes up, reads the
// condition text from Result, then applies it and lists the IDs the query still returns. Query and
// Dialog are shared state that the helpers use without checking, so SetUp must have run to its
// end. TearDown frees the dialog before the query it is bound to.
class FilterDialogTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(50);
    Run(u"CREATE TABLE FilterRows (ID INTEGER, Name VARCHAR(40), Amount FLOAT, Active BOOLEAN, Born DATE, "
            u"PRIMARY KEY (ID))");
    // Rows 1 and 2 differ only in the case of the O and row 3 has no apostrophe, so a condition
    // with the wrong case rule or bad quoting returns a different set of IDs. Row 4 has a NULL in
    // Active and therefore matches neither true nor false.
    Run(u"INSERT INTO FilterRows VALUES (1, 'O''Brien', 10, TRUE, DATE '2024-03-05'), "
            u"(2, 'o''brien', 20, FALSE, DATE '2024-02-01'), (3, 'Obrien', 30, TRUE, DATE '2024-03-20'), "
            u"(4, 'Kane', 40, NULL, DATE '2024-04-02')");
    Query = Make<TKVRQuery>(&Application());
    Query->SetSessionName(DBObject()->DB()->SessionName());
    Query->SetDatabaseName(DBObject()->DB()->DatabaseName());
    Query->SQL().SetText(u"SELECT ID, Name, Amount, Active, Born FROM FilterRows ORDER BY ID");
    Query->Open();
    Dialog = Make<TfwFilterDialogForm>(&Application());
    Dialog->Show();
    Dialog->SetDataset(Query);
  }
  // Runs a statement that must succeed.
  static void Run(std::u16string_view SQL) {
    const std::u16string Result = ExecSQL(SQL);
    // Searching with rfind from position 0 can match only at the start, which makes this a prefix
    // test. A fatal assertion leaves Run alone, not its caller, so SetUp would carry on with its
    // next step.
    ASSERT_EQ(Result.rfind(u"SQL Executed OK", 0), 0u) << U8(Result);
  }
  void TearDown() override {
    // The null checks cover a SetUp that ended before it made these objects.
    if (Dialog != nullptr) Dialog->Free();
    if (Query != nullptr) Query->Free();
    UnregisterAllClasses();
    FarmersDBTest::TearDown();
  }
  void Pick(const std::u16string& Field) {
    const int32_t Index = Dialog->lbFields->Items().IndexOf(Field);
    ASSERT_GE(Index, 0) << U8(Field);
    Dialog->lbFields->SetItemIndex(Index);
    Click(Dialog->lbFields);
    // The index is set again after the click, so SelectField works on the wanted field whatever
    // row the click itself landed on.
    Dialog->lbFields->SetItemIndex(Index);
    Dialog->SelectField();
  }
  void TypeInto(TEdit* Edit, const std::u16string& Text) {
    // Clearing first means the edit ends up with Text alone, not with Text added to what an
    // earlier case left.
    Edit->SetText({});
    Type(Edit, Text);
  }
  std::vector<int32_t> ShownIDs() {
    std::vector<int32_t> IDs;
    // The walk honours the filter in force and returns the IDs in the query's own order by ID. It
    // leaves the cursor past the last row.
    for (Query->First(); !Query->Eof(); Query->Next()) IDs.push_back(Query->FieldByName(u"ID")->AsInteger());
    return IDs;
  }
  std::u16string LastMessage() {
    return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
  }

  TKVRQuery* Query = nullptr;
  TfwFilterDialogForm* Dialog = nullptr;
};

// SetDataset has already run in SetUp, so this reads its result: the first field is current, its
// name is held in double quotes, and a numeric field brings up the range page.
TEST_F(FilterDialogTest, ListsTheFilterableFieldsAndSelectsTheFirst) {
  EXPECT_EQ(Dialog->Caption(), u"Dataset Filter Form");
  ASSERT_EQ(Dialog->lbFields->Items().Count(), 5);
  EXPECT_EQ(Dialog->lbFields->Items().Strings(0), u"ID");
  EXPECT_EQ(Dialog->CurrentFieldName, u"\"ID\"");
  EXPECT_EQ(Dialog->pcConditions->ActivePage(), Dialog->tsRanges);
  // The same data set again keeps the pending text.
  Dialog->memSearchScript->SetText(u" kept ");
  Dialog->SetDataset(Query);
  EXPECT_EQ(Dialog->memSearchScript->Text(), u" kept ");
}

// Each text condition as typed and chosen: match type, case sensitivity and non-matching.
TEST_F(FilterDialogTest, TextConditionsQuoteTheValue) {
  struct TCase {
    int32_t Match;
    bool CaseSensitive, NonMatching;
    std::u16string Expected;
    std::vector<int32_t> Rows;
  };
  // Match type 0 compares with =, 1 puts % after the value and 2 puts % on both sides. Without
  // case sensitivity both sides go through UPPER. The apostrophe is doubled, and the blanks count
  // because the text is compared exactly. In the last case only row 1 contains O'Brien with a
  // capital O, so NOT leaves 2, 3 and 4.
  const TCase Cases[] = {
      {0, false, false, u" UPPER(\"Name\")  =  UPPER('O''Brien') ", {1, 2}},
      {0, true, false, u"\"Name\" =  'O''Brien' ", {1}},
      {1, false, false, u" UPPER(\"Name\")  LIKE  UPPER('O''Brien%') ", {1, 2}},
      {2, true, true, u" NOT \"Name\" LIKE  '%O''Brien%' ", {2, 3, 4}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Expected));
    Pick(u"Name");
    EXPECT_EQ(Dialog->pcConditions->ActivePage(), Dialog->tsValue);
    Dialog->rgMatchType->SetItemIndex(C.Match);
    Dialog->cbCaseSensitive->SetChecked(C.CaseSensitive);
    Dialog->cbNonMatching->SetChecked(C.NonMatching);
    TypeInto(Dialog->edtSearchText, u"O'Brien");
    EXPECT_EQ(Dialog->Result(), C.Expected);
    Dialog->btnApplyClick(nullptr);
    EXPECT_TRUE(Query->Filtered());
    EXPECT_EQ(Query->Filter(), C.Expected);
    EXPECT_EQ(ShownIDs(), C.Rows);
    // The pending text has to be empty after Apply, or the next case's condition would be joined
    // to this one with AND.
    EXPECT_EQ(Dialog->memSearchScript->Text(), u"");
    Dialog->Show();
  }
}

// Choosing another field keeps the first condition. The name matches rows 1 and 2 whatever their
// case, with amounts 10 and 20, and the range 15 to 25 then leaves only row 2.
TEST_F(FilterDialogTest, ASecondConditionIsJoinedByAnd) {
  Pick(u"Name");
  TypeInto(Dialog->edtSearchText, u"o'brien");
  Pick(u"Amount");
  EXPECT_EQ(Dialog->pcConditions->ActivePage(), Dialog->tsRanges);
  TypeInto(Dialog->EdtMinValue, u"15");
  TypeInto(Dialog->edtMaxValue, u"25");
  const std::u16string Text = Dialog->Result();
  EXPECT_EQ(Text, u" UPPER(\"Name\")  =  UPPER('o''brien') \n AND  \"Amount\" BETWEEN 15 AND 25 ");
  Dialog->btnApplyClick(nullptr);
  EXPECT_EQ(ShownIDs(), std::vector<int32_t>{2});
}

// An empty bound is written as 0 and a number is written as typed. A bound that is no number gives
// an empty result and a message instead of a condition.
TEST_F(FilterDialogTest, RangeBounds) {
  struct TCase {
    std::u16string Low, High, Expected, Message;
  };
  const TCase Cases[] = {
      {u"", u"", u" \"Amount\" BETWEEN 0 AND 0 ", u""},
      {u"2.5", u"40", u" \"Amount\" BETWEEN 2.5 AND 40 ", u""},
      // Text that is no number never reaches the filter.
      {u"1) OR (1=1", u"5", u"", std::u16string(SRangeNotNumber)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Low));
    // Dropping the pending text keeps the condition of the previous case out of this one.
    Dialog->memSearchScript->SetText({});
    Pick(u"Amount");
    // The typed 7 goes through the edit as a user's change would. The case's own text then
    // replaces it, which also lets an empty bound be tried.
    TypeInto(Dialog->EdtMinValue, u"7");
    Dialog->EdtMinValue->SetText(C.Low);
    Dialog->edtMaxValue->SetText(C.High);
    EXPECT_EQ(Dialog->Result(), C.Expected);
    if (!C.Message.empty()) {
      EXPECT_EQ(LastMessage(), C.Message);
    }
  }
}

TEST_F(FilterDialogTest, BooleanWithoutAChoiceAddsNothing) {
  Pick(u"Active");
  EXPECT_EQ(Dialog->pcConditions->ActivePage(), Dialog->tsYesNo);
  EXPECT_FALSE(Dialog->tsValue->Enabled());
  EXPECT_EQ(Dialog->rgYesNo->ItemIndex(), -1);
  // With this flag cleared by hand, the empty result must come from the missing choice and not
  // from a dialog that counts as untouched.
  Dialog->NothingChanged = false;
  EXPECT_EQ(Dialog->Result(), u"");
  Dialog->rgYesNo->SetItemIndex(0);
  Dialog->NothingChanged = false;
  EXPECT_EQ(Dialog->Result(), u" \"Active\" = true ");
  Dialog->btnApplyClick(nullptr);
  EXPECT_EQ(ShownIDs(), (std::vector<int32_t>{1, 3}));
}

// A date field uses the range page too, but with the date pickers shown in place of the number
// edits. Of the four dates only 5 and 20 March fall within 1 to 31 March, hence rows 1 and 3.
TEST_F(FilterDialogTest, DateRangeCastsBothDates) {
  Pick(u"Born");
  EXPECT_TRUE(Dialog->dtStart->Visible());
  EXPECT_FALSE(Dialog->EdtMinValue->Visible());
  Dialog->dtStart->SetDate(EncodeDate(2024, 3, 1));
  Dialog->dtEnd->SetDate(EncodeDate(2024, 3, 31));
  Dialog->NothingChanged = false;
  EXPECT_EQ(Dialog->Result(),
            u" \"Born\" BETWEEN CAST('2024-03-01' AS DATE) AND CAST('2024-03-31' AS DATE) ");
  Dialog->btnApplyClick(nullptr);
  EXPECT_EQ(ShownIDs(), (std::vector<int32_t>{1, 3}));
}

// Apply on an untouched dialog switches filtering on with an empty filter, so all four rows stay.
// Cancel removes even a filter that was set on the query directly, and drops the pending text with
// it.
TEST_F(FilterDialogTest, ApplyWithoutChangesAndCancel) {
  Pick(u"Name");
  Dialog->btnApplyClick(nullptr);
  EXPECT_TRUE(Query->Filtered());
  EXPECT_EQ(Query->Filter(), u"");
  EXPECT_EQ(ShownIDs().size(), 4u);
  Query->SetFilterText(u"ID = 1");
  Query->SetFiltered(true);
  Dialog->Show();
  Dialog->memSearchScript->SetText(u" pending ");
  Dialog->btnCancelClick(nullptr);
  EXPECT_FALSE(Query->Filtered());
  EXPECT_EQ(Query->Filter(), u"");
  EXPECT_EQ(Dialog->memSearchScript->Text(), u"");
  EXPECT_EQ(ShownIDs().size(), 4u);
}

TEST_F(FilterDialogTest, FilterDataShowsTheRegisteredDialogModally) {
  RegisterFilterDialogClass();
  // The handler has to be in place before FilterData is called, because it works the form while
  // that call is showing it. Item 0 is the ID field, so the bounds 2 and 3 keep rows 2 and 3.
  ExpectModal<TfwFilterDialogForm>([](TfwFilterDialogForm& Form) {
    Form.lbFields->SetItemIndex(0);
    Form.SelectField();
    Form.EdtMinValue->SetText(u"2");
    Form.edtMaxValue->SetText(u"3");
    Form.NothingChanged = false;
    Form.btnApplyClick(nullptr);
  });
  FilterData(*Query);
  ASSERT_NE(FilterDialog(), nullptr);
  EXPECT_EQ(ShownIDs(), (std::vector<int32_t>{2, 3}));
}

}  // namespace
}  // namespace kvr::test
