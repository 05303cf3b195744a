// The frame of the rapid-entry windows: the pickers and their cascade, the Fetch check, week numbers,
// the two ways of closing, the number lists typed in cells and the post that writes all rows or none.
#include "apps/ztsys/ztsysrapidentry.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "platform/data/dbclientdataset.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kvr::test {
namespace {

// A window of the frame over the deliveries grid of a zone, as the windows build theirs.
class TRapidEntryProbe : public TZTSysRapidEntryForm {
 public:
  TRapidEntryProbe(TComponent* AOwner, bool aAsks)
      : TZTSysRapidEntryForm(AOwner, aAsks ? u"RapidEntryProbe" : u"QuietRapidEntryProbe", u"Rapid Entry Probe") {
    SetBounds(0, 0, 900, 600);
    CreateSummaryPanel(130);
    CreateCoopZonePickers(10, 150, 10, 50, 300);
    AddFetchButton();
    AddShowLogButton();
    AddPrintReportButton(u"Print the probe's report");
    Grid->SetResourceName(u"SocietiesFarmerDeliveriesUpdate");
    AsksBeforeClose = aAsks;
  }
  void AfterFetch() override {
    ++Fetches;
    tbPost->SetEnabled(true);
    tbPrintReport->SetEnabled(true);
  }
  int Fetches = 0;
};

class ZTSysRapidEntryTest : public ZTSysWindowsTest {
 protected:
  TRapidEntryProbe* Open(bool aAsks = true) {
    auto* F = Make<TRapidEntryProbe>(&Application(), aAsks);
    F->Show();
    return F;
  }
  // Picks the entry of aBox whose text is aText with the arrow keys.
  void Pick(TfwComboBox* aBox, const std::u16string& aText) {
    aBox->SetFocus();
    const int32_t Rows = aBox->Items().Count();
    for (int32_t I = 0; I < Rows; ++I) Key(VK_UP, {}, aBox);
    for (int32_t I = 0; I < Rows && aBox->Text() != aText; ++I) Key(VK_DOWN, {}, aBox);
    ASSERT_EQ(aBox->Text(), aText);
  }
  static std::vector<std::string> Farmers(TClientDataSet& CDS) {
    std::vector<std::string> Names;
    if (!CDS.Active()) return {"<closed>"};
    for (CDS.First(); !CDS.Eof(); CDS.Next()) Names.push_back(U8(CDS.FieldByName(u"Farmer")->AsString()));
    CDS.First();
    return Names;
  }
};

TEST_F(ZTSysRapidEntryTest, FetchNeedsAZoneOtherThanTheListsFirstEntry) {
  TRapidEntryProbe* F = Open();
  EXPECT_EQ(F->lbDistricts->Caption(), u"Pick 1 Co-op");
  EXPECT_EQ(F->lbZones->Caption(), u"Pick 1 Zone");
  // Nothing picked yet: the grid stays closed.
  Click(F->tbFetch);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysPickSocietyToFetch));
  EXPECT_EQ(Farmers(F->Grid->CDS()), std::vector<std::string>{"<closed>"});
  EXPECT_EQ(F->Fetches, 0);

  Pick(F->luZones, u"Riverside");
  Click(F->tbFetch);
  EXPECT_EQ(Farmers(F->Grid->CDS()), (std::vector<std::string>{"Ama Mensah", "Kofi Boateng"}));
  EXPECT_EQ(F->Fetches, 1);
  Screenshot(F, "ztsys_rapidentry_frame");

  // The first entry again: the message, and the grid keeps the rows it had.
  Pick(F->luZones, F->luZones->Items().Strings(0));
  EXPECT_EQ(F->luZones->ItemIndex(), 0);
  TimedMessageForm()->HistoryList->Clear();
  Click(F->tbFetch);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysPickSocietyToFetch));
  EXPECT_EQ(Farmers(F->Grid->CDS()), (std::vector<std::string>{"Ama Mensah", "Kofi Boateng"}));
  EXPECT_EQ(F->Fetches, 1);
}

TEST_F(ZTSysRapidEntryTest, LeavingTheCoopBoxListsTheZonesOfThePickedCoop) {
  Run(u"INSERT INTO Regions (Name) VALUES ('South Co-op')");
  TRapidEntryProbe* F = Open();
  // Leaving with no co-op picked formats the zone SQL with -1: no zone is listed.
  F->luDistricts->SetFocus();
  F->Grid->SetFocus();
  EXPECT_EQ(F->luZones->SQLStr(), u"SELECT Name, ID FROM Societies WHERE RegionsID = -1 ORDER BY Name");
  EXPECT_EQ(F->SocietiesSQLStr, u"SELECT Name, ID FROM Societies WHERE RegionsID = %d ORDER BY Name");
  for (int32_t I = 0; I < F->luZones->Items().Count(); ++I)
    EXPECT_EQ(Trim(F->luZones->Items().Strings(I)), u"") << I;

  Pick(F->luDistricts, u"North Co-op");
  F->Grid->SetFocus();
  EXPECT_EQ(F->luZones->SQLStr(), u"SELECT Name, ID FROM Societies WHERE RegionsID = 1 ORDER BY Name");
  Pick(F->luZones, u"Hilltop");
  Pick(F->luZones, u"Riverside");
  Pick(F->luDistricts, u"South Co-op");
  F->Grid->SetFocus();
  EXPECT_NE(F->luZones->SQLStr().find(u"RegionsID = 2 "), std::u16string::npos);
  EXPECT_EQ(F->luZones->Items().IndexOf(u"Riverside"), -1);
}

struct TWeekCase {
  double Days;
  int32_t Week;
};

TEST(ZTSysWeekNumber, HalvesGoToTheEvenWeek) {
  const double Start = EncodeDate(2026, 10, 1);
  const TWeekCase Cases[] = {
      {0, 0}, {24.5, 4}, {17.5, 2}, {3.5, 0}, {10.5, 2}, {31.5, 4}, {6.9, 1}, {-3.5, 0}, {-10.5, -2}, {364, 52},
  };
  for (const TWeekCase& C : Cases) EXPECT_EQ(ZTSysWeekNumber(Start + C.Days, Start), C.Week) << C.Days;
}

TEST_F(ZTSysRapidEntryTest, TheWeekNumberCountsFromTheDatabasesYearStart) {
  TRapidEntryProbe* F = Open();
  EXPECT_EQ(ZTSysYearStartDate(), EncodeDate(2026, 10, 1));
  EXPECT_EQ(F->WeekNumber(EncodeDate(2026, 10, 1) + 24.5), 4);
  EXPECT_EQ(F->WeekNumber(EncodeDate(2026, 10, 1) + 17.5), 2);
  // The shared query is left closed for the next caller.
  EXPECT_FALSE(ExecQ()->Active());
}

TEST_F(ZTSysRapidEntryTest, ClosingAsksOnlyWhereTheWindowKeepsTheBaseClose) {
  // A move-members style window with an unposted edit asks, and stays on No.
  TRapidEntryProbe* Asking = Open(true);
  Pick(Asking->luZones, u"Riverside");
  Click(Asking->tbFetch);
  ASSERT_TRUE(Asking->tbPost->Enabled());
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrNo;
  Click(Asking->MainToolbar->tbClose);
  EXPECT_TRUE(Asking->Visible());
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrYes;
  Click(Asking->MainToolbar->tbClose);
  EXPECT_FALSE(Asking->Visible());

  // A deliveries style window in the same state closes at once, its buttons disabled.
  TRapidEntryProbe* Quiet = Open(false);
  Pick(Quiet->luZones, u"Riverside");
  Click(Quiet->tbFetch);
  ASSERT_TRUE(Quiet->tbPost->Enabled());
  Click(Quiet->MainToolbar->tbClose);
  EXPECT_FALSE(Quiet->Visible());
  EXPECT_FALSE(Quiet->tbPost->Enabled());
  EXPECT_FALSE(Quiet->tbPrintReport->Enabled());
  EXPECT_FALSE(Quiet->Grid->Q()->Active());
  // Shown again, the pickers are as they were.
  Quiet->Show();
  EXPECT_EQ(Quiet->luZones->Text(), u"Riverside");
}

TEST_F(ZTSysRapidEntryTest, APostWritesAllItsRowsOrNoneAndNamesTheFailingRow) {
  TRapidEntryProbe* F = Open();
  Pick(F->luZones, u"Riverside");
  Click(F->tbFetch);
  const std::string Before = One(u"SELECT COUNT(*) FROM FarmerDeliveries");
  auto Insert = [](int32_t aFarmer) {
    return ZTSysInsertWithID(*ExecQ(), u"INSERT INTO FarmerDeliveries (ID, FarmersID, Kilos) VALUES (:ID, :F, 5)",
                             [aFarmer](TfwQuery& Q) { Q.ParamByName(u"F")->SetAsInteger(aFarmer); });
  };
  // The second row fails after the first wrote: nothing stays, and the message names row 2.
  const std::u16string Kofi = Utf8ToUtf16(One(u"SELECT ID FROM People WHERE FullName = 'Kofi Boateng'"));
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysRowNotPosted, 2, u" (ID " + Kofi + u")", u"Stock sheet missing"));
  int32_t Written = -1;
  EXPECT_FALSE(F->PostRows(
      [&] {
        const int32_t Farmer = F->Grid->CDS().FieldByName(u"ID")->AsInteger();
        F->AddIDAdded(Insert(Farmer));
        if (F->Grid->CDS().FieldByName(u"Farmer")->AsString() == u"Kofi Boateng") throw Exception(u"Stock sheet missing");
        return true;
      },
      Written));
  EXPECT_EQ(Written, 0);
  EXPECT_EQ(F->IDsAdded, u"");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmerDeliveries"), Before);
  EXPECT_FALSE(DBObject()->DB()->InTransaction());

  // A statement whose failure comes back as text stops the post as well.
  EXPECT_THROW(ZTSysInTransaction([&] {
                 Insert(2);
                 ZTSysCheckExecuted(ExecSQL(u"UPDATE NoSuchTable SET X = 1"));
               }),
               Exception);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmerDeliveries"), Before);

  // Every row written: committed, counted, their identities listed.
  ASSERT_TRUE(F->PostRows([&] { F->AddIDAdded(Insert(F->Grid->CDS().FieldByName(u"ID")->AsInteger())); return true; },
                          Written));
  EXPECT_EQ(Written, 2);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmerDeliveries"), std::to_string(std::stoi(Before) + 2));
  EXPECT_EQ(U8(F->IDsAdded), One(u"SELECT LIST(CAST(ID AS VARCHAR(12))) FROM (SELECT ID FROM FarmerDeliveries ORDER BY ID) T"));
}

TEST_F(ZTSysRapidEntryTest, TheTypesAndStatesCarryTheIdentitiesTheWindowsWrite) {
  EXPECT_EQ(Rows(u"SELECT ID, Name FROM Types WHERE ID IN (10002, 10018, 10019, 10020, 10071, 10088, 1011546, 58567310, "
                 u"58567312) ORDER BY ID"),
            (std::vector<std::string>{"10002|Mapped Farmer", "10018|Male", "10019|Female", "10020|Other", "10071|Mobile",
                                      "10088|Farmer", "1011546|-", "58567310|Share Capital", "58567312|Entrance Fee"}));
  EXPECT_EQ(Rows(u"SELECT ID, Name FROM Status WHERE ID IN (10002, 58567318) ORDER BY ID"),
            (std::vector<std::string>{"10002|Received", "58567318|New"}));
}

struct TNumbersCase {
  const char16_t* Text;
  bool Valid;
  std::vector<double> Values;
  const char16_t* Bad;
};

TEST(ZTSysReadNumbers, CommasSeparateItemsAndThePointIsTheDecimalMark) {
  const TNumbersCase Cases[] = {
      {u"10,0,5", true, {10, 0, 5}, u""},
      {u"2.5,0,1", true, {2.5, 0, 1}, u""},
      {u"1.5,2 3", true, {1.5, 2, 3}, u""},
      {u"1,5", true, {1, 5}, u""},
      {u" 4.25 ", true, {4.25}, u""},
      {u"", true, {}, u""},
      {u"\"7.5\",8", true, {7.5, 8}, u""},
      {u"2,x", false, {}, u"x"},
      {u"2.5,1;5", false, {}, u"1;5"},
      {u"10,,5", true, {10, 5}, u""},
      {u"nan", false, {}, u"nan"},
  };
  for (const TNumbersCase& C : Cases) {
    std::vector<double> Values{99};
    std::u16string Bad;
    EXPECT_EQ(ZTSysReadNumbers(C.Text, Values, Bad), C.Valid) << U8(C.Text);
    EXPECT_EQ(Values, C.Values) << U8(C.Text);
    EXPECT_EQ(Bad, C.Bad) << U8(C.Text);
  }
}

}  // namespace
}  // namespace kvr::test
