// The batch-entry windows over the Farmers sample: the forecast rows (steps both ways, month ends,
// custom periods), the checks before Activate, Post into a Forecasts table whose identities start at
// 501 with the edit history and Undo, the Post button's life and the close question, and the
// rapid-entry window over a resource with its script, record button and script-editor button.
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsyntaxedit.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/forms/fwsettingseditors.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwscriptdm.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Keeps only the calendar day and drops the time, so the test clock's noon on 7 March 2024 reads
// as plain "2024-03-07". The zero padding gives every date here the same ten-character form, which
// lets the tests compare dates as text.
std::string BatchDateText(double aDate) {
  const TDateTimeParts P = DecodeDateTime(aDate);
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "%04d-%02d-%02d", P.Year, P.Month, P.Day);
  return Buffer;
}

// The step is the span divided by the gaps between rows, not by the rows: 10 to 40 over 4 rows has
// three gaps, so the step is 10 and the last row lands exactly on the end value. With one row
// there is no gap to divide by, and the row must still take the start value.
TEST(BatchEntryForecastRows, StepsRunEitherWayAndOneRowTakesTheStart) {
  struct TCase {
    double Start, End;
    int32_t Count;
    std::vector<double> Values;
  };
  const TCase Cases[] = {
      {10, 40, 4, {10, 20, 30, 40}}, {40, 10, 4, {40, 30, 20, 10}},
      {25, 25, 3, {25, 25, 25}},     {10, 40, 1, {10}},
      {0, 5, 3, {0, 2.5, 5}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Start) + " to " + std::to_string(C.End) + " over " +
                 std::to_string(C.Count));
    const double Step = ForecastStep(C.Start, C.End, C.Count);
    // The one-row case would divide 30 by zero if it were not handled apart. An infinite step
    // times row 0 is not a number, so this check names the cause before the list comparison fails.
    EXPECT_TRUE(std::isfinite(Step));
    std::vector<double> Values;
    for (int32_t Row = 0; Row < C.Count; ++Row) Values.push_back(C.Start + Step * Row);
    // Comparing doubles exactly works because the steps here (10, -10, 0 and 2.5) and their sums
    // have exact binary forms. A new case with a step such as 0.1 would need a tolerance.
    EXPECT_EQ(Values, C.Values);
  }
}

// Each date is worked out from the start and the row number, not from the row before. That is why
// 31 January gives 29 February and then 31 March: stepping on from the shortened date would stay
// on the 29th. In the same way the leap day comes back in 2028.
TEST(BatchEntryForecastRows, DatesMoveByPeriodAndMissingDaysBecomeMonthEnds) {
  struct TCase {
    const char* Name;
    double Start;
    TDateIncrementPeriod Period;
    // The day count drives the custom period: 25 December plus 10 days is 4 January. The undecided
    // period is given 7 days on purpose and still must not move, so its two rows share one date.
    int32_t Days;
    std::vector<std::string> Dates;
  };
  const TCase Cases[] = {
      {"monthly over the year end",
       EncodeDate(2023, 12, 15),
       dipMonthly,
       0,
       {"2023-12-15", "2024-01-15", "2024-02-15"}},
      {"monthly from a month end",
       EncodeDate(2024, 1, 31),
       dipMonthly,
       0,
       {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}},
      {"weekly", EncodeDate(2024, 2, 26), dipWeekly, 7, {"2024-02-26", "2024-03-04", "2024-03-11"}},
      {"custom of 10 days", EncodeDate(2024, 12, 25), dipCustom, 10, {"2024-12-25", "2025-01-04"}},
      {"annual from a leap day",
       EncodeDate(2024, 2, 29),
       dipAnnual,
       0,
       {"2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"}},
      {"undecided", EncodeDate(2024, 5, 1), dipUnKnown, 7, {"2024-05-01", "2024-05-01"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Dates;
    // The number of expected dates sets how many rows are computed, so a case is lengthened just
    // by adding dates to its list.
    for (int32_t Row = 0; Row < static_cast<int32_t>(C.Dates.size()); ++Row)
      Dates.push_back(BatchDateText(ForecastDate(C.Start, C.Period, C.Days, Row)));
    EXPECT_EQ(Dates, C.Dates);
  }
}

// ---- The windows over the database ----

namespace batch {
// The Types rows the tests add after the sample's eleven.
inline constexpr int32_t Weekly = 12, Monthly = 13, Annual = 14, Fortnightly = 15, Seasonal = 16;
}  // namespace batch

// Base for both window suites. It opens the sample database, drops cached resources and fixes the
// clock before each test, then undoes the process-wide settings afterwards, so that no test
// depends on the one run before it.
class BatchEntryTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(50);
    // Resources are cached per query: each test reads its own rows.
    FreeResourcesQ();
    // Noon on 7 March 2024; the half is half a day. Tests that set no start date get this day from
    // the window, so their weekly rows fall on 7, 14 and 21 March.
    TestClock().SetNow(EncodeDate(2024, 3, 7) + 0.5);
  }
  // The security hook, the resource cache and the class registry outlive the fixture object. Left
  // alone, a level or a class registered by one test would still be in force in the next. They are
  // cleared before the base class takes down the database.
  void TearDown() override {
    BusObjHooks().UserSecurityLevel = {};
    FreeResourcesQ();
    UnregisterAllClasses();
    FarmersDBTest::TearDown();
  }

  // Creates the table and the period types the forecast window works from, so the tests call it
  // before they make that window. It starts empty, and the first row inserted by any route gets ID
  // 501.
  static void AddForecastsTable() {
    // The first identity given is the one after the start.
    Run(u"CREATE TABLE Forecasts (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 500), Name "
        u"VARCHAR(40), "
        u"DateStart DATE, PeriodTypeID INTEGER, \"Value\" FLOAT, Quantity FLOAT, LinkTable VARCHAR(60), "
        u"LinkID INTEGER, StaffID INTEGER, PRIMARY KEY (ID))");
    // The order of these five rows must match the constants in the batch namespace, since their
    // identities simply follow the sample's eleven types: Weekly becomes 12 and Seasonal 16.
    // Description carries the days of a custom period: '14' can be read as a number, while 'about
    // ninety' cannot and leads to the fallback of 30.
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField, Description) VALUES "
        u"('Weekly', 'Forecasts', 'PeriodTypeID', NULL), ('Monthly', 'Forecasts', 'PeriodTypeID', NULL), "
        u"('Annual', 'Forecasts', 'PeriodTypeID', NULL), ('Fortnightly', 'Forecasts', 'PeriodTypeID', '14'), "
        u"('Seasonal', 'Forecasts', 'PeriodTypeID', 'about ninety')");
  }

  TfwForecastsEntryGrid* ShowForecasts(const std::u16string& aTable = u"Farmers") {
    auto* F = Make<TfwForecastsEntryGrid>(&Application(), aTable);
    F->Show();
    return F;
  }

  // Goes through focus and keystrokes instead of setting the text, so the edit's own key handling
  // runs as it would for a user. Selecting everything first makes the typing replace the old text;
  // an empty string has nothing to type, so Delete removes the selection.
  void Enter(TEdit* aEdit, const std::u16string& aText) {
    aEdit->SetFocus();
    aEdit->SelectAll();
    if (aText.empty())
      Key(VK_DELETE, {}, aEdit);
    else
      Type(aEdit, aText);
  }

  // Defaults for a form that is almost ready: name and count are valid, the values are all zero. A
  // Start of 0 and a PeriodID of -1 are markers for "do not touch", not values to enter.
  struct TEntries {
    std::u16string Name = u"Maize yield";
    std::u16string ValueStart = u"0", ValueEnd = u"0", QtyStart = u"0", QtyEnd = u"0", Count = u"4";
    double Start = 0;
    int32_t PeriodID = -1;
  };
  void Fill(TfwForecastsEntryGrid& F, const TEntries& E) {
    Enter(F.edtName, E.Name);
    Enter(F.edtValueStart, E.ValueStart);
    Enter(F.edtValueEnd, E.ValueEnd);
    Enter(F.edtQtyStart, E.QtyStart);
    Enter(F.edtQtyEnd, E.QtyEnd);
    Enter(F.edtCountEntries, E.Count);
    // With no start given the picker keeps what it shows, at first the clock's today. The same
    // goes for the period below, so filling a window a second time without them keeps the earlier
    // choices.
    if (E.Start != 0) F.dtStart->SetDate(E.Start);
    if (E.PeriodID > 0) F.PeriodLookup->SetID(E.PeriodID);
  }

  // Each row of the copy as "date|name|value|quantity", with "id|" in front when asked.
  static std::vector<std::string> GridRows(TfwCDSGridForm& F, bool aWithID = false) {
    std::vector<std::string> Result;
    TClientDataSet& CDS = F.Grid->CDS();
    // A copy that is not open has no rows to step through, so it reads as an empty list.
    if (!CDS.Active()) return Result;
    for (CDS.First(); !CDS.Eof(); CDS.Next()) {
      std::string Line = aWithID ? U8(CDS.FieldByName(u"ID")->AsString()) + "|" : std::string();
      Line += BatchDateText(CDS.FieldByName(u"DateStart")->AsDateTime()) + "|" +
              U8(CDS.FieldByName(u"Name")->AsString()) + "|" + U8(CDS.FieldByName(u"Value")->AsString()) +
              "|" + U8(CDS.FieldByName(u"Quantity")->AsString());
      Result.push_back(Line);
    }
    // The walk moves the current row and leaves it on the first one, not where it was. A test that
    // needs another row focused has to set it after calling this.
    CDS.First();
    return Result;
  }
};

TEST_F(BatchEntryTest, TheForecastWindowIsBuiltWithItsEntriesAndButtons) {
  AddForecastsTable();
  BusObjList().CreateBOsFromDB();
  auto* F = ShowForecasts();
  // The settings name is built from the linked table's name, so the forecast windows of different
  // tables keep their settings apart.
  EXPECT_EQ(U8(F->IniName), "FarmersForecastsGrid");
  EXPECT_EQ(U8(F->Caption()), "Forecast Batch Entry Screen");
  EXPECT_EQ(U8(F->lblTableName->Caption()), "Add forecasts for table: Farmers");
  EXPECT_EQ(U8(F->lblCountEntries->Name()), "lblRecordsToInsert");
  EXPECT_EQ(U8(F->edtCountEntries->Text()), "12");
  EXPECT_TRUE(F->edtValueEnd->NumbersOnly());
  EXPECT_EQ(BatchDateText(F->dtStart->Date()), "2024-03-07") << "today by the program's clock";
  EXPECT_EQ(U8(F->tbPost->Caption()), "Insert New Forecasts");
  EXPECT_FALSE(F->tbPost->Enabled());
  ASSERT_NE(F->tbActivate, nullptr);
  ASSERT_NE(F->tbUndo, nullptr);
  EXPECT_FALSE(F->tbUndo->Enabled());
  EXPECT_EQ(U8(F->Grid->GetTableName()), "Forecasts");
  // Only the Forecasts periods are offered.
  std::vector<std::string> Periods;
  // Blank entries are skipped, so an empty choice in the lookup does not count as a period. The
  // sample's own eleven types must not appear, since they belong to other tables.
  for (int32_t I = 0; I < F->PeriodLookup->Items().Count(); ++I)
    if (!Trim(F->PeriodLookup->Items().Strings(I)).empty())
      Periods.push_back(U8(F->PeriodLookup->Items().Strings(I)));
  EXPECT_EQ(Periods, (std::vector<std::string>{"Weekly", "Monthly", "Annual", "Fortnightly", "Seasonal"}));
  // A record's forecasts are titled by its name.
  F->SetLinkID(farmers::Bram);
  EXPECT_EQ(U8(F->lblTableName->Caption()), "Add Forecasts for: Bram Cole");
  // A link ID of 0 means the whole table and no single record, so the title must go back to the
  // table form and not keep Bram's name.
  F->SetLinkID(0);
  EXPECT_EQ(U8(F->lblTableName->Caption()), "Add forecasts for table: Farmers");
}

// One window serves all the cases, so each Activate must also clear the rows of the case before
// it. A run that appended would show up at the second case, with eight rows where four are
// expected.
TEST_F(BatchEntryTest, ActivateFillsOneRowPerCountFromTheEntries) {
  AddForecastsTable();
  struct TCase {
    const char* Name;
    TEntries Entries;
    std::vector<std::string> Rows;
  };
  auto Entries = [](std::u16string VS, std::u16string VE, std::u16string QS, std::u16string QE,
                    std::u16string Count, double Start, int32_t Period) {
    TEntries E;
    E.ValueStart = VS, E.ValueEnd = VE, E.QtyStart = QS, E.QtyEnd = QE, E.Count = Count, E.Start = Start;
    E.PeriodID = Period;
    return E;
  };
  // The expected rows follow from the gaps: 10 to 40 over four rows steps by 10 while the
  // quantity, 1 to 4, steps by 1. In the one-row case the end value 99 is never reached, and over
  // three rows a quantity from 0 to 2 steps by 1.
  const TCase Cases[] = {
      {"rising monthly over the year end",
       Entries(u"10", u"40", u"1", u"4", u"4", EncodeDate(2023, 12, 15), batch::Monthly),
       {"2023-12-15|Maize yield|10|1", "2024-01-15|Maize yield|20|2", "2024-02-15|Maize yield|30|3",
        "2024-03-15|Maize yield|40|4"}},
      {"falling",
       Entries(u"40", u"10", u"0", u"0", u"4", EncodeDate(2024, 1, 31), batch::Monthly),
       {"2024-01-31|Maize yield|40|0", "2024-02-29|Maize yield|30|0", "2024-03-31|Maize yield|20|0",
        "2024-04-30|Maize yield|10|0"}},
      {"weekly, one row",
       Entries(u"7", u"99", u"3", u"3", u"1", EncodeDate(2024, 2, 26), batch::Weekly),
       {"2024-02-26|Maize yield|7|3"}},
      {"weekly",
       Entries(u"5", u"5", u"0", u"2", u"3", EncodeDate(2024, 2, 26), batch::Weekly),
       {"2024-02-26|Maize yield|5|0", "2024-03-04|Maize yield|5|1", "2024-03-11|Maize yield|5|2"}},
      {"custom from the description",
       Entries(u"1", u"2", u"0", u"0", u"2", EncodeDate(2024, 12, 25), batch::Fortnightly),
       {"2024-12-25|Maize yield|1|0", "2025-01-08|Maize yield|2|0"}},
  };
  auto* F = ShowForecasts();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Fill(*F, C.Entries);
    Click(F->tbActivate);
    EXPECT_EQ(GridRows(*F), C.Rows) << "a second Activate replaces the rows";
    EXPECT_TRUE(F->tbPost->Enabled());
    EXPECT_TRUE(F->DatasetCreated());
    // Counts through the grid's view and not the dataset, to show that the generated rows have
    // reached the display.
    EXPECT_EQ(F->Grid->View().RecordCount(), static_cast<int32_t>(C.Rows.size()));
  }
  // Left from the last case: the Fortnightly type's description "14" was read as its number of
  // days, which is how 25 December led to 8 January.
  EXPECT_EQ(F->DaysIncrement(), 14);
  ScriptedDialogs().VerifyAllUsed();
}

// Thirty days are counted from the start, not a calendar month: 1 January, 31 January, then 1
// March, because February 2024 has 29 days. The message only informs; the rows are made all the
// same.
TEST_F(BatchEntryTest, ACustomPeriodWithoutANumberOfDaysTakesThirtyAfterSayingSo) {
  AddForecastsTable();
  auto* F = ShowForecasts();
  TEntries E;
  E.ValueStart = u"1", E.ValueEnd = u"3", E.Count = u"3", E.Start = EncodeDate(2024, 1, 1),
  E.PeriodID = batch::Seasonal;
  Fill(*F, E);
  ScriptedDialogs().Expect(
      dkMessage,
      u"Period Type: \"Seasonal\" does not have an entry in its \"Description\" field for the number "
      u"of days\rInstead: \"about ninety\" is entered there.\rPlease correct this so that Forecasts "
      u"can be added correctly for this PeriodType");
  Click(F->tbActivate);
  EXPECT_EQ(F->DateIncrementPeriod(), dipCustom);
  EXPECT_EQ(F->DaysIncrement(), 30);
  EXPECT_EQ(GridRows(*F),
            (std::vector<std::string>{"2024-01-01|Maize yield|1|0", "2024-01-31|Maize yield|2|0",
                                      "2024-03-01|Maize yield|3|0"}));
  // Decided once for the chosen period: a second Activate does not ask again.
  Click(F->tbActivate);
  // Two Activates have run by now but only one message was scripted, so the warning belongs to
  // choosing the period and not to each run.
  ScriptedDialogs().VerifyAllUsed();
  // Another choice is decided afresh.
  F->PeriodLookup->SetID(batch::Weekly);
  Click(F->tbActivate);
  EXPECT_EQ(F->DateIncrementPeriod(), dipWeekly);
  // The new choice drops the 30 days: the second row moves to 8 January, seven days after the
  // start, while its value stays 2.
  EXPECT_EQ(GridRows(*F)[1], "2024-01-08|Maize yield|2|0");
}

// The checks do not stop at the first failure. Each one adds its own line, led by a carriage
// return, and the closing line follows once, so the user can correct everything in one go.
TEST_F(BatchEntryTest, ActivateListsEveryProblemAndChangesNothing) {
  AddForecastsTable();
  auto* F = ShowForecasts();
  TEntries E;
  // Together with the defaults this breaks four rules at once: no name, all values zero, a count
  // of zero and no period.
  E.Name = u"", E.Count = u"0";
  Fill(*F, E);
  ScriptedDialogs().Expect(
      dkMessage,
      u"\rNo Entry added in the \"Name\" field.\r\"Value\" and \"Quantity\" start and end values are "
      u"still zero.\r\"Count Entries\" is zero, it should be a positive, whole number.\r\"Period\" has "
      u"not been set, it should be something like \"Monthly\" or \"Weekly\".\r... cannot continue, "
      u"please amend values");
  Click(F->tbActivate);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->DatasetCreated());
  EXPECT_FALSE(F->tbPost->Enabled());
  // One problem alone is listed alone.
  E.Name = u"Wheat", E.ValueEnd = u"5", E.Count = u"3";
  // A single end value of 5 is enough to satisfy the zero check, even though both quantities are
  // still zero. The period was never set, so its line is the one that remains.
  Fill(*F, E);
  ScriptedDialogs().Expect(
      dkMessage,
      u"\r\"Period\" has not been set, it should be something like \"Monthly\" or \"Weekly\".\r... "
      u"cannot continue, please amend values");
  Click(F->tbActivate);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->DatasetCreated());
}

// Follows one batch through its whole life: declined, posted, logged and undone. Undo works from
// the list of identities the post collected, so it does not touch rows that merely look alike or
// belong to the same record.
TEST_F(BatchEntryTest, PostInsertsTheRowsLogsThemAndUndoDeletesExactlyThose) {
  AddForecastsTable();
  auto* F = ShowForecasts();
  F->SetLinkID(farmers::Anna);
  TEntries E;
  E.ValueStart = u"10", E.ValueEnd = u"30", E.QtyStart = u"2", E.QtyEnd = u"2", E.Count = u"3";
  E.Start = EncodeDate(2024, 4, 1), E.PeriodID = batch::Monthly;
  Fill(*F, E);
  Click(F->tbActivate);
  // No: nothing is written.
  ScriptedDialogs().Expect(dkMessage, u"Insert Forecasts for \"Farmers\"").Result = mrNo;
  Click(F->tbPost);
  // A declined post leaves the table empty and the button enabled, so the user can post the same
  // rows later without another Activate.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Forecasts"), std::vector<std::string>{"0"});
  EXPECT_TRUE(F->tbPost->Enabled());

  ScriptedDialogs().Expect(dkMessage, u"Insert Forecasts for \"Farmers\"").Result = mrYes;
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  // Starting at 501 also shows that the declined attempt used up no identity.
  EXPECT_EQ(U8(F->InsertedIDs()), "501, 502, 503");
  // The identities given by the database are written back into the grid's copy, so each displayed
  // row can be matched to its record.
  EXPECT_EQ(GridRows(*F, true),
            (std::vector<std::string>{"501|2024-04-01|Maize yield|10|2", "502|2024-05-01|Maize yield|20|2",
                                      "503|2024-06-01|Maize yield|30|2"}));
  // The window adds what the grid rows do not show: period type 13 is Monthly, and the link is the
  // Farmers table with ID 1 for Anna, taken from SetLinkID.
  EXPECT_EQ(
      Rows(u"SELECT ID, Name, DateStart, PeriodTypeID, \"Value\", Quantity, LinkTable, LinkID, StaffID FROM "
           u"Forecasts ORDER BY ID"),
      (std::vector<std::string>{"501|Maize yield|2024-04-01|13|10|2|Farmers|1|1",
                                "502|Maize yield|2024-05-01|13|20|2|Farmers|1|1",
                                "503|Maize yield|2024-06-01|13|30|2|Farmers|1|1"}));
  // Each inserted row gets its own entry in the edit history under its new identity, not one entry
  // for the batch.
  EXPECT_EQ(Rows(u"SELECT LinkID, ChangeType, StatusID FROM EditHistory WHERE LinkTable = 'Forecasts' ORDER "
                 u"BY LinkID"),
            (std::vector<std::string>{"501|INS|-1", "502|INS|-1", "503|INS|-1"}));
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_TRUE(F->tbUndo->Enabled());
  EXPECT_EQ(LastTimedMessage(), "action complete for \"Forecast Batch Entry Screen\"");

  // A row someone else added meanwhile stays.
  Run(u"INSERT INTO Forecasts (Name) VALUES ('Other')");
  ScriptedDialogs().Expect(dkMessage, u"Remove Forecast Records with IDs: \r501, 502, 503").Result = mrYes;
  Click(F->tbUndo);
  ScriptedDialogs().VerifyAllUsed();
  // The other row took 504, straight after the batch, and survives because that identity is not in
  // the remembered list.
  EXPECT_EQ(Rows(u"SELECT ID, Name FROM Forecasts"), std::vector<std::string>{"504|Other"});
  EXPECT_FALSE(F->tbUndo->Enabled());
  // Undo removes the database records only. The generated rows stay on screen, though their
  // records are gone.
  EXPECT_EQ(GridRows(*F).size(), 3u) << "the grid keeps its rows";
}

// A refused delete must not lose the remembered identities, or the user would have no way to
// remove the batch from this window once the obstacle is gone.
TEST_F(BatchEntryTest, AFailedUndoIsShownAndUndoStaysEnabled) {
  AddForecastsTable();
  auto* F = ShowForecasts();
  TEntries E;
  E.ValueStart = u"1", E.ValueEnd = u"2", E.Count = u"2", E.PeriodID = batch::Weekly;
  Fill(*F, E);
  Click(F->tbActivate);
  ScriptedDialogs().Expect(dkMessage, u"Insert Forecasts for \"Farmers\"").Result = mrYes;
  Click(F->tbPost);
  // Stops the test here if the identities differ, because the note added below points at 502 by
  // number.
  ASSERT_EQ(U8(F->InsertedIDs()), "501, 502");
  // The rows cannot be deleted while a key points at them.
  Run(u"CREATE TABLE ForecastNotes (ID INTEGER, ForecastsID INTEGER, PRIMARY KEY (ID), "
      u"CONSTRAINT \"ForecastsID\" FOREIGN KEY (\"ForecastsID\") REFERENCES Forecasts (\"ID\"))");
  Run(u"INSERT INTO ForecastNotes VALUES (1, 502)");
  // Two dialogs follow in this order: the question, answered Yes, and then the database's refusal.
  ScriptedDialogs().Expect(dkMessage, u"Remove Forecast Records with IDs: \r501, 502").Result = mrYes;
  ScriptedDialogs().Expect(
      dkMessage,
      u"Unable to remove the Forecast records: Kestrel Error #1004 The foreign key constraint "
      u"ForecastsID for the table ForecastNotes has been violated (Foreign keys exist which refer to "
      u"the primary or unique key 502 in the table Forecasts)");
  Click(F->tbUndo);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(F->tbUndo->Enabled());
  // The blocked row is the second of the two. A count of 2 therefore shows that 501 was kept as
  // well and the undo was not left half done.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Forecasts"), std::vector<std::string>{"2"});
  // Once the key is gone the same Undo works.
  Run(u"DELETE FROM ForecastNotes");
  // The question lists the same two identities as before, so the failed attempt left the list
  // whole.
  ScriptedDialogs().Expect(dkMessage, u"Remove Forecast Records with IDs: \r501, 502").Result = mrYes;
  Click(F->tbUndo);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->tbUndo->Enabled());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Forecasts"), std::vector<std::string>{"0"});
}

// Rows inserted before the failure stay in the table and are not rolled back. The window must
// therefore remember exactly those, so that Undo can clear them before another try.
TEST_F(BatchEntryTest, APostThatStopsHalfwayKeepsWhatWentInUndoable) {
  AddForecastsTable();
  // The key spans name and date together, so the generated rows may share a name and only the one
  // dated 14 March collides.
  Run(u"ALTER TABLE Forecasts ADD CONSTRAINT ForecastsNameDate UNIQUE (Name, DateStart)");
  // The second generated row is there already.
  Run(u"INSERT INTO Forecasts (Name, DateStart) VALUES ('Maize yield', DATE '2024-03-14')");
  auto* F = ShowForecasts();
  TEntries E;
  // No start is set, so the weekly rows fall on 7, 14 and 21 March. The first goes in, the second
  // meets the existing row and the third is not tried.
  E.ValueStart = u"1", E.ValueEnd = u"3", E.Count = u"3", E.PeriodID = batch::Weekly;
  Fill(*F, E);
  Click(F->tbActivate);
  ScriptedDialogs().Expect(dkMessage, u"Insert Forecasts for \"Farmers\"").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage,
                           u"Forecasts insert stopped after 1 of 3 records: Kestrel Error #1004 The unique constraint "
                           u"ForecastsNameDate for the table Forecasts has been violated (Duplicate key Maize "
                           u"yield,2024-03-14 found)");
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  // The row added by hand took 501, which makes the one successful insert 502.
  EXPECT_EQ(U8(F->InsertedIDs()), "502");
  EXPECT_TRUE(F->tbUndo->Enabled());
  EXPECT_TRUE(F->tbPost->Enabled()) << "the post did not complete";
  ScriptedDialogs().Expect(dkMessage, u"Remove Forecast Records with IDs: \r502").Result = mrYes;
  Click(F->tbUndo);
  ScriptedDialogs().VerifyAllUsed();
  // Undo removed 502 and left the row that was there before the post.
  EXPECT_EQ(Rows(u"SELECT ID FROM Forecasts"), std::vector<std::string>{"501"});
}

// The Post button doubles as the window's "unsaved" mark: while it is enabled, closing asks first.
// This walks through the states that switch it on and off.
TEST_F(BatchEntryTest, PostStartsDisabledAnEditEnablesItAndClosingThenAsks) {
  AddForecastsTable();
  auto* F = ShowForecasts();
  TEntries E;
  E.ValueStart = u"1", E.ValueEnd = u"2", E.Count = u"2", E.PeriodID = batch::Weekly;
  Fill(*F, E);
  Click(F->tbActivate);
  // Shown again, Post is disabled until a row is edited.
  F->Hide();
  F->Show();
  EXPECT_FALSE(F->tbPost->Enabled());
  TGridColumn* Name = F->Grid->View().ColumnByField(u"Name");
  ASSERT_NE(Name, nullptr);
  // Focuses the second row, so the edit is seen to land in the focused row and not just in the
  // first.
  F->Grid->View().SetFocusedRow(1);
  ASSERT_TRUE(F->Grid->Grid().ShowEditor(*Name));
  // The first keystroke enables Post, before the editor's text has been accepted into the row.
  Type(F->Grid->Grid().Editor(), u"!");
  EXPECT_TRUE(F->tbPost->Enabled());
  Key(VK_RETURN, {}, F->Grid->Grid().Editor());
  // Return accepts the editor's text, and this posts a row still in edit state, so the change is
  // in the copy before the rows are read.
  F->Grid->CDS().CheckBrowseMode();
  EXPECT_EQ(GridRows(*F)[1], "2024-03-14|Maize yield!|2|0");

  // The question comes up because the edit left Post enabled. Both answers are tried in turn: No
  // must leave the window as it was, so that the same question can be asked again.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrNo;
  Click(F->MainToolbar->tbClose);
  EXPECT_TRUE(F->Visible()) << "No keeps the window open";
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrYes;
  Click(F->MainToolbar->tbClose);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->Visible());
  // With Post disabled it closes at once.
  F->Show();
  // Showing the window again disabled Post, so no question is scripted for this close even though
  // the edited rows were never inserted.
  Click(F->MainToolbar->tbClose);
  EXPECT_FALSE(F->Visible());
  EXPECT_EQ(LastTimedMessage(), "action complete");
}

TEST_F(BatchEntryTest, APictureOfTheForecastWindowAfterActivate) {
  AddForecastsTable();
  auto* F = ShowForecasts();
  TEntries E;
  E.ValueStart = u"10", E.ValueEnd = u"40", E.QtyStart = u"100", E.QtyEnd = u"70", E.Count = u"4";
  E.Start = EncodeDate(2024, 1, 31), E.PeriodID = batch::Monthly;
  Fill(*F, E);
  Click(F->tbActivate);
  // Generating four rows must not leave the last one current; the user starts at the top.
  EXPECT_EQ(F->Grid->View().FocusedRow(), 0) << "the first generated row is current";
  const std::string Path = Screenshot(F, "fw_batchentry_forecasts");
  EXPECT_TRUE(std::filesystem::exists(Path));
  // The size check only catches an empty or broken image file. What the picture shows is not
  // compared.
  EXPECT_GT(std::filesystem::file_size(Path), 1000u);
  // The entry panel sits between the toolbar and the grid.
  EXPECT_GE(F->pnlInfo->Top(), F->MainToolbar->Top() + F->MainToolbar->Height());
  // Compares edges and not fixed positions, so a change in toolbar height does not break the test
  // as long as nothing overlaps.
  EXPECT_LE(F->pnlInfo->Top() + F->pnlInfo->Height(), F->Grid->Top());
  // The description keeps its box and wraps inside it.
  EXPECT_EQ(F->lblDescription->Width(), 561);
  EXPECT_EQ(F->lblDescription->Height(), 44);
}

// The business object knows the window only by its class name, so the class must be registered
// before the call, and the list must be built after the Forecasts row is inserted.
TEST_F(BatchEntryTest, TheBusinessObjectMakesTheForecastWindowByClassName) {
  AddForecastsTable();
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Forecasts', 'H', 0, "
      u"181)");
  RegisterBatchEntryFormClasses();
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // The current record is what ties the window to Cara: its ID arrives as the window's LinkID and
  // gives the title her name.
  Farmers->SetID(farmers::Cara);
  TfwForecastsEntryGrid* Shown = nullptr;
  // The checks run while the window is open as a modal form. Setting a modal result is what ends
  // it; without that the call below would not return.
  ExpectModal<TfwForecastsEntryGrid>([&Shown](TfwForecastsEntryGrid& F) {
    Shown = &F;
    EXPECT_EQ(U8(F.TableName()), "Farmers");
    EXPECT_EQ(U8(F.IniName), "FarmersForecastsGrid");
    EXPECT_EQ(F.LinkID(), farmers::Cara);
    EXPECT_EQ(U8(F.lblTableName->Caption()), "Add Forecasts for: Cara Diaz");
    F.SetModalResult(mrCancel);
  });
  Farmers->ExecuteRecordForecasts(nullptr);
  ASSERT_NE(Shown, nullptr);
  // Can be read after the modal call because the window belongs to the business object and is not
  // freed on closing.
  EXPECT_EQ(Shown->Owner(), Farmers);
}

// ---- The rapid-entry window ----

class RapidEntryTest : public BatchEntryTest {
 protected:
  // A resource over Farmers and Crops rows with a script in ObjectProperties; answers its identity.
  static int32_t AddResource(const std::u16string& aScript, const std::u16string& aSQL) {
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, "
        u"SecurityLevel, "
        u"AuthorID, SQLStr, ObjectProperties) VALUES ('Quick Names', 'Rapid entry', 1, 7, NULL, 'Farmers', "
        u"0, 1, " +
        QuoteSQL(aSQL) + u", " + QuoteSQL(aScript) + u")");
    // Identities only rise here, so the highest one belongs to the row just inserted.
    return std::stoi(Rows(u"SELECT MAX(ID) FROM Resources")[0]);
  }
  // Doubles each single quote so that a script or query can sit inside an SQL literal: 'Crops'
  // becomes '''Crops'''. Without this the first quote in a script would end the literal early.
  static std::u16string QuoteSQL(const std::u16string& aText) {
    std::u16string Result = u"'";
    for (char16_t C : aText) Result += C == u'\'' ? std::u16string(u"''") : std::u16string(1, C);
    return Result + u"'";
  }
  // Looks for the tag and not the caption, because the caption changes with the current row. Null
  // means the window made no such button, which some tests expect.
  static TToolButton* RecordButton(TfwCDSGridForm& F) {
    for (int32_t I = 0; I < F.MainToolbar->ControlCount(); ++I)
      if (F.MainToolbar->Controls(I)->Tag() == fwRecordButtonTag)
        return dynamic_cast<TToolButton*>(F.MainToolbar->Controls(I));
    return nullptr;
  }
};

TEST_F(RapidEntryTest, PostShowsOnlyForAScriptLongerThanEightCharacters) {
  struct TCase {
    std::u16string Script;
    bool Post;
  };
  // Covers both sides of the limit: "begin;en" has exactly eight characters and still counts as no
  // script, while "begin end." has ten.
  const TCase Cases[] = {{u"", false}, {u"begin;en", false}, {u"begin end.", true}};
  // The resources are read once, at the first look-up.
  std::vector<int32_t> IDs;
  for (const TCase& C : Cases)
    IDs.push_back(AddResource(C.Script, u"SELECT ID, Name FROM Farmers ORDER BY ID"));
  for (size_t I = 0; I < IDs.size(); ++I) {
    const TCase& C = Cases[I];
    const int32_t ID = IDs[I];
    SCOPED_TRACE(U8(C.Script));
    auto* F = Make<TfwRapidEntryGridForm>(&Application(), ID);
    // The identity is part of the settings name, so two resources shown in the same kind of window
    // do not share their grid settings.
    EXPECT_EQ(U8(F->IniName), "RapidEntryGridForm" + std::to_string(ID));
    EXPECT_EQ(U8(F->Caption()), "Quick Names");
    EXPECT_EQ(F->tbPost->Visible(), C.Post);
    EXPECT_EQ(F->Grid->CDS().RecordCount(), 3);
    F->Free();
  }
}

TEST_F(RapidEntryTest, PostRunsTheScriptOnTheCopy) {
  // The script does the writing. It goes to the first row, then for each row sends an UPDATE with
  // the name from Q and the identity from DM.ID, and steps on with Next.
  const int32_t ID = AddResource(
      u"var i: Integer;\rbegin\r  First;\r  for i := 0 to DM.RecordCount - 1 do\r  begin\r    RunSQL('UPDATE "
      u"Farmers "
      u"SET Name = ''' + Q.FieldByName('Name').AsString + ''' WHERE ID = ' + IntToStr(DM.ID));\r    "
      u"Q.Next;\r  end;\rend.",
      u"SELECT ID, Name FROM Farmers ORDER BY ID");
  auto* F = Make<TfwRapidEntryGridForm>(&Application(), ID);
  F->Show();
  EXPECT_FALSE(F->tbPost->Enabled());
  ASSERT_TRUE(F->tbPost->Visible());
  // Two names changed in the copy only.
  TClientDataSet& CDS = F->Grid->CDS();
  CDS.First();
  CDS.Edit();
  CDS.FieldByName(u"Name")->SetAsString(u"Anna North");
  CDS.Post();
  EXPECT_TRUE(F->tbPost->Enabled());
  // Leaves the last row current when Post is clicked. The script's opening First is what makes its
  // loop start at Anna; without it the three passes would begin at Cara and miss the others.
  CDS.Last();
  CDS.Edit();
  CDS.FieldByName(u"Name")->SetAsString(u"Cara South");
  CDS.Post();
  // Posting rows in the copy changes memory only, so the table still holds the old names until the
  // button is clicked.
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers ORDER BY ID"),
            (std::vector<std::string>{"Anna Berg", "Bram Cole", "Cara Diaz"}));
  Click(F->tbPost);
  EXPECT_EQ(Rows(u"SELECT Name FROM Farmers ORDER BY ID"),
            (std::vector<std::string>{"Anna North", "Bram Cole", "Cara South"}));
  ASSERT_NE(F->DM(), nullptr);
  // The script's Q is the grid's edited copy and not the query behind it, which is why the script
  // sees the new names.
  EXPECT_EQ(F->DM()->Q(), &CDS);
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(LastTimedMessage(), "action complete for \"Quick Names\"");
  // Close frees the data module.
  Click(F->MainToolbar->tbClose);
  EXPECT_EQ(F->DM(), nullptr);
  EXPECT_FALSE(F->Visible());
}

TEST_F(RapidEntryTest, TheRecordButtonFollowsTheCurrentRow) {
  // The LinkTable column gives each row its own table. The resource's TargetTable is Farmers for
  // both rows, so a Crops caption on the second row shows that the column wins.
  const int32_t ID =
      AddResource(u"begin end.",
                  u"SELECT ID, Name, 'Farmers' AS LinkTable FROM Farmers WHERE ID = 2 UNION ALL "
                  u"SELECT ID, Name, 'Crops' AS LinkTable FROM Crops WHERE ID = 3");
  BusObjList().CreateBOsFromDB();
  auto* F = Make<TfwRapidEntryGridForm>(&Application(), ID);
  F->Show();
  // The pointer is fetched once and reused below: moving to another row changes this button's
  // caption and picture in place instead of making a new button.
  TToolButton* Button = RecordButton(*F);
  ASSERT_NE(Button, nullptr);
  EXPECT_EQ(U8(Button->Caption()), "Show Farmers record");
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  TfwBusinessObject* Crops = BusObjByName(u"Crops");
  ASSERT_NE(Farmers, nullptr);
  ASSERT_NE(Crops, nullptr);
  Click(Button);
  EXPECT_EQ(Farmers->ID(), farmers::Bram);
  // The second row is a crop: the button and a double click follow it.
  F->Grid->View().SetFocusedRow(1);
  EXPECT_EQ(U8(Button->Caption()), "Show Crops record");
  EXPECT_EQ(Button->ImageIndex(), Crops->ImageIndex());
  Click(Button);
  EXPECT_EQ(Crops->ID(), farmers::Wheat);
  // Opening the crop must leave the Farmers object on its own record, so each click moves only the
  // object of the current row.
  EXPECT_EQ(Farmers->ID(), farmers::Bram);
  // The grid's double click opens the current row's record too.
  Farmers->SetID(farmers::Anna);
  // Farmers was just moved to Anna, so finding Bram afterwards can only be the work of the double
  // click.
  F->Grid->View().SetFocusedRow(0);
  EXPECT_EQ(U8(Button->Caption()), "Show Farmers record");
  F->Grid->CellDblClick(F->Grid);
  EXPECT_EQ(Farmers->ID(), farmers::Bram);
  // Fetch keeps one record button.
  Click(F->tbFetch);
  int32_t Buttons = 0;
  // Adds one for each control carrying the tag. A fetch that built its button again without
  // removing the old one would give 2.
  for (int32_t I = 0; I < F->MainToolbar->ControlCount(); ++I)
    Buttons += F->MainToolbar->Controls(I)->Tag() == fwRecordButtonTag;
  EXPECT_EQ(Buttons, 1);
  EXPECT_TRUE(F->tbPost->Enabled()) << "Fetch enables Post";
}

// A record button needs both a table and an identity. The first window has an ID column but no
// table from any source; the second has a target table but no ID column.
TEST_F(RapidEntryTest, RowsWithoutALinkGetNoRecordButton) {
  const int32_t ID = AddResource(u"begin end.", u"SELECT ID, Name FROM Crops");
  // Must run before the first window is made, since the resources are read once and a later change
  // would not be seen.
  Run(u"UPDATE Resources SET TargetTable = NULL WHERE ID = " + IntToStr(ID));
  const int32_t WithTarget = AddResource(u"begin end.", u"SELECT Name FROM Crops");
  auto* F = Make<TfwRapidEntryGridForm>(&Application(), ID);
  EXPECT_EQ(RecordButton(*F), nullptr);
  auto* G = Make<TfwRapidEntryGridForm>(&Application(), WithTarget);
  EXPECT_EQ(RecordButton(*G), nullptr) << "no ID column";
}

TEST_F(RapidEntryTest, EditPostScriptIsOfferedOnlyAboveLevelOneHundred) {
  RegisterSettingsEditorClasses();
  const int32_t ID = AddResource(u"begin end.", u"SELECT ID, Name FROM Farmers");
  // The two levels on either side of the limit: 100 is still refused and 101 is the first one
  // accepted.
  for (int32_t Level : {100, 101}) {
    SCOPED_TRACE(Level);
    // Set before the window is made, because the button is already there or missing on the new
    // window, before it is shown.
    BusObjHooks().UserSecurityLevel = [Level] { return Level; };
    auto* F = Make<TfwRapidEntryGridForm>(&Application(), ID);
    const bool Offered = F->MainToolbar->ButtonByCaptionExists(u"Edit \"Post\" Script");
    EXPECT_EQ(Offered, Level > 100);
    if (Offered) {
      auto* Editor = dynamic_cast<TfwScriptEditorForm*>(F->ScriptEditor);
      ASSERT_NE(Editor, nullptr);
      EXPECT_EQ(Editor->ResourceID(), ID);
      // Taken while the editor is open, because the module is gone once it closes. Afterwards the
      // pointers are only compared and not followed.
      TDM* Seen = nullptr;
      TDataSet* SeenQ = nullptr;
      ExpectModal<TfwScriptEditorForm>([&](TfwScriptEditorForm& E) {
        Seen = E.DM;
        SeenQ = E.DM != nullptr ? E.DM->Q() : nullptr;
        EXPECT_EQ(U8(E.ScriptEdit->Text()), "begin end.");
        EXPECT_TRUE(E.btnTest->Enabled());
        E.Close();
      });
      F->Show();
      Click(F->tbEditPostScript);
      EXPECT_NE(Seen, nullptr);
      // Testing a script from the editor works on the same copy that Post uses, so it sees the
      // rows as edited in the grid.
      EXPECT_EQ(SeenQ, &F->Grid->CDS());
      EXPECT_EQ(Editor->DM, nullptr) << "the module is freed after the editor closed";
    }
    F->Free();
  }
  BusObjHooks().UserSecurityLevel = {};
}

TEST_F(RapidEntryTest, TheResourceRunnerMakesItByClassName) {
  RegisterBatchEntryFormClasses();
  const int32_t ID = AddResource(u"begin end.", u"SELECT ID, Name FROM Farmers");
  TfwResource* Resource = ResByID(ID);
  ASSERT_EQ(Resource->ID, ID);
  std::shared_ptr<const TComponentClass> Class = FindClass(fwRapidEntryGridFormClass);
  ASSERT_TRUE(Class);
  // Only the class and an owner are passed, so the window has to learn which resource to show from
  // its owner. The identity check below confirms that it does.
  TComponent* Made = MakeComponent(*Class, Resource);
  auto* F = dynamic_cast<TfwRapidEntryGridForm*>(Made);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->ResourceID(), ID);
  EXPECT_EQ(F->Grid->CDS().RecordCount(), 3);
  // Code that makes the window by name can reach it through this interface without knowing the
  // concrete class.
  EXPECT_NE(dynamic_cast<IfwRapidEntryGridForm*>(Made), nullptr);
  // Refreshing reads the rows again and leaves Post disabled.
  F->Show();
  TClientDataSet& CDS = F->Grid->CDS();
  CDS.Edit();
  CDS.FieldByName(u"Name")->SetAsString(u"Changed");
  CDS.Post();
  EXPECT_TRUE(F->tbPost->Enabled());
  Run(u"INSERT INTO Farmers (Name) VALUES ('Dina Eze')");
  // Refreshing throws away the unposted name and reads the source again: four rows with the new
  // farmer, no pending changes, and so nothing left for Post to do.
  F->RefreshData();
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(CDS.RecordCount(), 4);
  EXPECT_EQ(CDS.ChangeCount(), 0);
  Made->Free();
}

// The reports list stand-in: report 7 "Crop Sheet"; runs are recorded.
class TRecordingBatchReports : public TComponent, public IfwGridReports {
 public:
  explicit TRecordingBatchReports(TComponent* AOwner) : TComponent(AOwner) {}
  bool HasReport(int32_t aID) override { return aID == 7; }
  std::u16string ReportByID(int32_t) override { return u"Crop Sheet"; }
  // Runs nothing; it notes the dataset's class, its row count and the identity passed, which is
  // enough to tell which dataset the window handed over.
  void ExecuteReport(int32_t aID, TDataSet& aDataSet, std::optional<int32_t> aVariableID) override {
    Runs.push_back(std::to_string(aID) + " over " + U8(aDataSet.ClassName()) + " of " +
                   std::to_string(aDataSet.RecordCount()) + " rows, ID " +
                   (aVariableID ? std::to_string(*aVariableID) : "none"));
  }
  // Shared by all instances, because the window makes the list through the class registry and the
  // test holds no pointer to it. A test has to clear it first or it would also see earlier runs.
  static inline std::vector<std::string> Runs;
};

TEST_F(RapidEntryTest, AReportRunsOverTheSourceQuery) {
  RegisterClass(fwReportsListClass,
                [](TComponent* O) { return std::make_unique<TRecordingBatchReports>(O); });
  TRecordingBatchReports::Runs.clear();
  const int32_t ID = AddResource(u"begin end.", u"SELECT ID, Name FROM Crops ORDER BY ID");
  auto* F = Make<TfwRapidEntryGridForm>(&Application(), ID);
  F->AddReport(7);
  ASSERT_NE(F->MainToolbar->pmPrintReports, nullptr);
  ASSERT_EQ(F->MainToolbar->pmPrintReports->Items().Count(), 1);
  // Moves the source query itself to the third crop, which is the record whose ID 3 the report is
  // then given.
  F->Grid->Q()->Last();
  F->MainToolbar->pmPrintReports->Items().Items(0)->Click();
  // The class name TfwQuery in the text is the point: the report gets the source query and not the
  // grid's client dataset, so edits still waiting in the copy are not what it prints.
  EXPECT_EQ(TRecordingBatchReports::Runs, std::vector<std::string>{"7 over TfwQuery of 3 rows, ID 3"});
}

}  // namespace
}  // namespace kvr::test
