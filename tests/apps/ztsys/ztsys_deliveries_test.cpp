// The farmer deliveries and farm fields windows: each weighing typed becomes a delivery row, only the
// edited fields are written back, each post all or nothing, and each report prints what was posted.
#include "apps/ztsys/ztsysdeliveries.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/documents/kvrreport.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbclientdataset.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Works the two rapid entry windows the way a user does and then compares database rows, edit
// history and report queries with what was entered. Open shows a window, picks a zone and fetches
// its rows into a client dataset. Cell edits that dataset, and nothing reaches the tables until
// Post is clicked and its question answered with Yes. Questions and error messages have to be
// scripted before the click that raises them. The clock is fixed, so default dates are known.
class ZTSysDeliveriesTest : public ZTSysWindowsTest {
 protected:
  void SetUp() override {
    ZTSysWindowsTest::SetUp();
    // Adding 0.4 of a day makes it 09:36, so a date box that kept the time would differ from the
    // plain date the tests expect. Set after the base SetUp so that this time is the one in force.
    TestClock().SetNow(EncodeDate(2026, 11, 2) + 0.4);
  }
  // Chooses by keyboard, so the box's own key handling runs. As many Up keys as there are items
  // reach the top from any position, then Down is pressed until the text matches, at most once per
  // item.
  void Pick(TfwComboBox* aBox, const std::u16string& aText) {
    aBox->SetFocus();
    const int32_t Rows = aBox->Items().Count();
    for (int32_t I = 0; I < Rows; ++I) Key(VK_UP, {}, aBox);
    for (int32_t I = 0; I < Rows && aBox->Text() != aText; ++I) Key(VK_DOWN, {}, aBox);
    // A text that is not in the list ends here as a failure. The ASSERT leaves Pick, not the
    // calling test.
    ASSERT_EQ(aBox->Text(), aText);
  }
  // Serves both windows because they share the names luZones and tbFetch. The window is shown
  // before the zone is picked, since the box needs the focus. A message raised by the fetch has to
  // be scripted before Open is called.
  template <class TWindow>
  TWindow* Open(const std::u16string& aZone = u"Riverside") {
    auto* F = Make<TWindow>(&Application());
    F->Show();
    Pick(F->luZones, aZone);
    Click(F->tbFetch);
    return F;
  }
  // Moves to the row of aColumn holding aKey (the first one) and sets aField to aValue, as the grid's
  // editor commits a cell.
  static void Cell(TfwCDSGrid* aGrid, const char16_t* aKeyColumn, int32_t aKey, const char16_t* aField,
                   const std::u16string& aValue) {
    TClientDataSet& CDS = aGrid->CDS();
    // The loop has no body: the condition does the search and stops at the first match or at the
    // end.
    for (CDS.First(); !CDS.Eof() && CDS.FieldByName(aKeyColumn)->AsInteger() != aKey; CDS.Next()) {
    }
    // Reaching the end means the key is not in the grid, so the edit below cannot land on a wrong
    // row.
    ASSERT_FALSE(CDS.Eof()) << aKey;
    CDS.Edit();
    CDS.FieldByName(aField)->SetAsString(aValue);
    // Posts to the client dataset only. The cursor stays on the edited row, which lets a test read
    // that row's other fields afterwards.
    CDS.Post();
  }
  // One string per delivery with the columns joined by a bar. Dates are cast to text for a fixed
  // form, and ordering by ID keeps the rows in the order they were inserted.
  static std::vector<std::string> Deliveries() {
    return Rows(u"SELECT FarmersID, SocietiesID, CAST(DateDone AS VARCHAR(12)), CAST(DatePaid AS VARCHAR(12)), Kilos, "
                u"UnitPrice, WayBillNumber, DPRSerial, Complete, AuthorID FROM FarmerDeliveries ORDER BY ID");
  }
};

TEST_F(ZTSysDeliveriesTest, EachWeighingOfTheKilosBecomesADeliveryAndTheReportShowsThem) {
  auto* F = Open<TfmFarmerDeliveries>();
  EXPECT_EQ(F->Caption(), u"Update Farmer Deliveries Rapid Entry Grid");
  EXPECT_EQ(F->Width(), 900);
  EXPECT_EQ(F->deDateDone->Date(), EncodeDate(2026, 11, 2));
  TClientDataSet& CDS = F->Grid->CDS();
  ASSERT_EQ(CDS.RecordCount(), 2);
  EXPECT_TRUE(F->tbPost->Enabled());
  EXPECT_FALSE(F->tbPrintReport->Enabled());
  for (const char16_t* Name : {u"ID", u"Status", u"Farmer", u"ZTIDNum"}) EXPECT_TRUE(CDS.FieldByName(Name)->ReadOnly()) << U8(Name);
  EXPECT_FALSE(CDS.FieldByName(u"Kilos")->ReadOnly());

  // A day other than the clock's, so the rows below show that the date came from the box. It ends
  // up in both DateDone and DatePaid.
  F->deDateDone->SetDate(EncodeDate(2026, 10, 20));
  F->edtWaybillNum->SetFocus();
  Type(F->edtWaybillNum, u"WB-7");
  Type(F->edtDPRSerialNum, u"DPR-9");
  // Ama's weighings typed into the grid's cell editor; Kofi's single 0 is no delivery.
  TGridColumn* Kilos = F->Grid->View().ColumnByField(u"Kilos");
  ASSERT_NE(Kilos, nullptr);
  F->Grid->View().SetFocusedRow(0);
  // The keys that follow go to whichever row has the focus, so the test first makes sure that it
  // is Ama's.
  ASSERT_EQ(U8(CDS.FieldByName(u"Farmer")->AsString()), "Ama Mensah");
  ASSERT_TRUE(F->Grid->Grid().ShowEditor(*Kilos));
  Type(F->Grid->Grid().Editor(), u"10,0,5");
  Key(VK_RETURN, {}, F->Grid->Grid().Editor());
  // Return closes the cell editor. This finishes the edit still open in the dataset before Cell
  // moves the cursor.
  CDS.CheckBrowseMode();
  Cell(F->Grid, u"ID", 2, u"UnitPrice", u"12.5");
  Cell(F->Grid, u"ID", 3, u"Kilos", u"0");
  Screenshot(F, "ztsys_farmer_deliveries");

  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysDeliveriesQuestion)).Result = mrYes;
  Click(F->tbPost);
  // The text 10,0,5 gives three rows with 10, 0 and 5 kilos, sharing the price, date, waybill and
  // serial. A 0 inside a list is kept as a row, unlike Kofi's 0 standing alone.
  EXPECT_EQ(Deliveries(), (std::vector<std::string>{"2|1|2026-10-20|2026-10-20|10|12.5|WB-7|DPR-9|True|1",
                                                    "2|1|2026-10-20|2026-10-20|0|12.5|WB-7|DPR-9|True|1",
                                                    "2|1|2026-10-20|2026-10-20|5|12.5|WB-7|DPR-9|True|1"}));
  EXPECT_EQ(LastTimedMessage(), "3 records inserted\rWaybillNum and DRP Serial reset ... ");
  EXPECT_EQ(F->edtWaybillNum->Text(), u"");
  EXPECT_EQ(F->edtDPRSerialNum->Text(), u"");
  // The two buttons swap: the posted rows cannot be posted twice, and there is now something to
  // print.
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_TRUE(F->tbPrintReport->Enabled());
  // The inner query sorts before LIST joins the IDs, so the text can be compared directly with
  // IDsAdded.
  const std::string IDs = One(u"SELECT LIST(CAST(ID AS VARCHAR(12))) FROM (SELECT ID FROM FarmerDeliveries ORDER BY ID) T");
  EXPECT_EQ(U8(F->IDsAdded), IDs);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'FarmerDeliveries' AND ChangeType = 'INSERT'"), "3");

  // An older delivery of the zone is not part of the report: the zone and the post's identities are.
  Run(u"INSERT INTO FarmerDeliveries (FarmersID, SocietiesID, Kilos) VALUES (3, 1, 40)");
  Click(F->tbPrintReport);
  TfwReport* Report = ReportsList().ReportByName(ZTSysDeliveriesReport);
  ASSERT_NE(Report->ReportQuery(), nullptr);
  // The zone now holds four deliveries, the three just posted and the one inserted by hand, and
  // the report must show three.
  EXPECT_EQ(Report->ReportQuery()->RecordCount(), 3);
  EXPECT_NE(Report->ReportQuery()->Text().find(u"D.SocietiesID = 1 AND D.ID IN (" + F->IDsAdded + u")"),
            std::u16string::npos);

  // Closing asks nothing and leaves Print Report disabled.
  Cell(F->Grid, u"ID", 3, u"Kilos", u"7");
  // No dialog is scripted although Kofi's row has an unposted edit, so a question on closing would
  // fail the test.
  Click(F->MainToolbar->tbClose);
  EXPECT_FALSE(F->Visible());
  EXPECT_FALSE(F->tbPrintReport->Enabled());
}

// Goes through three attempts in one window: answered No, failed on a bad item, and successful.
// Ama's 4 kilos are typed once and must last in the grid until the third.
TEST_F(ZTSysDeliveriesTest, NoStillEmptiesTheBoxesAndABadWeighingWritesNothingAndKeepsThem) {
  auto* F = Open<TfmFarmerDeliveries>();
  F->edtWaybillNum->SetText(u"WB-8");
  F->edtDPRSerialNum->SetText(u"DPR-1");
  Cell(F->Grid, u"ID", 2, u"Kilos", u"4");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysDeliveriesQuestion)).Result = mrNo;
  Click(F->tbPost);
  EXPECT_EQ(Deliveries(), std::vector<std::string>{});
  EXPECT_EQ(F->edtWaybillNum->Text(), u"");
  EXPECT_EQ(F->edtDPRSerialNum->Text(), u"");
  // No leaves the grid's edits waiting, so Post has to stay available.
  EXPECT_TRUE(F->tbPost->Enabled());

  // Ama's row would write; Kofi's second item is no number: nothing stays, the row is named.
  F->edtWaybillNum->SetText(u"WB-8");
  F->edtDPRSerialNum->SetText(u"DPR-1");
  // The first item, 10, is a good number. The row fails at its second item, so a weighing already
  // accepted has to be undone as well.
  Cell(F->Grid, u"ID", 3, u"Kilos", u"10,x");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysDeliveriesQuestion)).Result = mrYes;
  // The 2 is the row's place in the grid and 3 is the farmer's ID. The inner text names the item
  // that could not be read, here x.
  ScriptedDialogs().Expect(dkMessage,
                           FormatValues(ZTSysRowNotPosted, 2, u" (ID 3)", FormatValues(ZTSysKilosNotNumber, u"x")));
  Click(F->tbPost);
  EXPECT_EQ(Deliveries(), std::vector<std::string>{});
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'FarmerDeliveries'"), "0");
  EXPECT_EQ(F->edtWaybillNum->Text(), u"WB-8");
  EXPECT_EQ(F->edtDPRSerialNum->Text(), u"DPR-1");
  EXPECT_TRUE(F->tbPost->Enabled());
  EXPECT_FALSE(F->tbPrintReport->Enabled());
  // The failed post must have ended its transaction, or the next one would start inside it.
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
  EXPECT_FALSE(CustomFormsSensitiveQ()->Prepared());

  // Mended, the same post goes through whole.
  Cell(F->Grid, u"ID", 3, u"Kilos", u"10, 2.5");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysDeliveriesQuestion)).Result = mrYes;
  Click(F->tbPost);
  // The blank after the comma does no harm: 10, 2.5 gives 10 and 2.5. With Ama's 4 that makes
  // three rows, in grid order.
  EXPECT_EQ(Rows(u"SELECT FarmersID, Kilos, WayBillNumber FROM FarmerDeliveries ORDER BY ID"),
            (std::vector<std::string>{"2|4|WB-8", "3|10|WB-8", "3|2.5|WB-8"}));
  EXPECT_EQ(LastTimedMessage(), "3 records inserted\rWaybillNum and DRP Serial reset ... ");
}

// Farmer 4 is made not current, which leaves Hilltop with no one to list. Each window tells this
// at its own fetch, so the message is scripted once before each Open.
TEST_F(ZTSysDeliveriesTest, AZoneWithoutCurrentMembersIsTold) {
  Run(u"UPDATE Farmers SET \"Current\" = FALSE WHERE ID = 4");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysSocietyHasNoMembers));
  auto* F = Open<TfmFarmerDeliveries>(u"Hilltop");
  EXPECT_FALSE(F->tbPost->Enabled());
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysSocietyHasNoMembers));
  auto* G = Open<TfmFarmFields>(u"Hilltop");
  EXPECT_FALSE(G->tbPost->Enabled());
}

TEST_F(ZTSysDeliveriesTest, OnlyTheEditedFieldsAreWrittenAndReported) {
  // Gives Kofi a second field, which gets ID 4. The grid then has three rows for two farmers, so
  // edits have to be found by FFID and not by the farmer's ID.
  Run(u"INSERT INTO FarmFields (FarmersID, SocietiesID, Name, PlotCode, DateDone, AcreageTotal, AcreageCocoa) VALUES "
      u"(3, 1, 'River field', 'K-2', DATE '2022-03-01', 2, 1.5)");
  auto* F = Open<TfmFarmFields>();
  EXPECT_EQ(F->Width(), 1300);
  TClientDataSet& CDS = F->Grid->CDS();
  ASSERT_EQ(CDS.RecordCount(), 3);
  for (const char16_t* Name : {u"ID", u"FFID", u"Status", u"Farmer", u"ZTIDNum"})
    EXPECT_TRUE(CDS.FieldByName(Name)->ReadOnly()) << U8(Name);
  EXPECT_EQ(CDS.FieldByName(u"Latitude")->DisplayFormat(), u"###.000000");
  // Reads all fields of the table, not just the zone's, so a write to a wrong row would show up in
  // the comparison.
  const std::u16string Fields =
      u"SELECT ID, PlotCode, AcreageCocoa, AcreageTotal, YieldEstimate, Latitude, Longitude FROM FarmFields ORDER BY ID";
  const std::vector<std::string> Before = Rows(Fields);

  // Nothing edited: nothing written, 0 told, nothing to print.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysFarmFieldsQuestion)).Result = mrYes;
  // Post can be clicked with nothing changed. The question still comes, and the result is a count
  // of 0.
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), "0 records updated");
  EXPECT_FALSE(F->tbPrintReport->Enabled());
  EXPECT_EQ(Rows(Fields), Before);

  // Kofi's second field edited; his first and Ama's stay as they are.
  Cell(F->Grid, u"FFID", 4, u"PlotCode", u"K-2b");
  Cell(F->Grid, u"FFID", 4, u"AcreageTotal", u"2.75");
  Cell(F->Grid, u"FFID", 4, u"Latitude", u"6.6885");
  Cell(F->Grid, u"FFID", 4, u"Longitude", u"-1.6244");
  // The cursor is still on field 4 after the last Cell call, so this is the mark of the row just
  // edited.
  EXPECT_TRUE(CDS.FieldByName(u"Edited")->AsBoolean());
  EXPECT_TRUE(F->tbPost->Enabled());
  Screenshot(F, "ztsys_farm_fields");
  // No writes nothing.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysFarmFieldsQuestion)).Result = mrNo;
  Click(F->tbPost);
  EXPECT_EQ(Rows(Fields), Before);

  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysFarmFieldsQuestion)).Result = mrYes;
  Click(F->tbPost);
  std::vector<std::string> After = Before;
  // Index 3 is the row with ID 4. The cocoa acreage keeps its 1.5 and the yield stays empty,
  // because neither was edited.
  After[3] = "4|K-2b|1.5|2.75||6.6885|-1.6244";
  EXPECT_EQ(Rows(Fields), After);
  EXPECT_EQ(LastTimedMessage(), "1 records updated");
  EXPECT_EQ(F->IDsAdded, u"4");
  // Four cells were changed in one row, yet the history gets a single entry for the record.
  EXPECT_EQ(Rows(u"SELECT ChangeType, LinkID FROM EditHistory WHERE LinkTable = 'FarmFields'"),
            std::vector<std::string>{"EDT|4"});
  EXPECT_FALSE(F->tbPost->Enabled());
  ASSERT_TRUE(F->tbPrintReport->Enabled());
  Click(F->tbPrintReport);
  TfwReport* Report = ReportsList().ReportByName(ZTSysFarmFieldsReport);
  ASSERT_NE(Report->ReportQuery(), nullptr);
  EXPECT_EQ(Report->ReportQuery()->RecordCount(), 1);
  EXPECT_EQ(U8(Report->ReportQuery()->FieldByName(u"PlotCode")->AsString()), "K-2b");

  // A later post takes only what was edited after this one.
  Cell(F->Grid, u"FFID", 2, u"YieldEstimate", u"300");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysFarmFieldsQuestion)).Result = mrYes;
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), "1 records updated");
  // IDsAdded is replaced by each post and not extended: 4 is gone and only 2 is left, so a report
  // covers the latest post.
  EXPECT_EQ(F->IDsAdded, u"2");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'FarmFields'"), "2");
}

TEST_F(ZTSysDeliveriesTest, AFieldsPostFailingHalfWayWritesNothing) {
  // Gives each field its own code, F1, F2 and so on, because the unique constraint could not be
  // added over duplicates.
  Run(u"UPDATE FarmFields SET PlotCode = 'F' || CAST(ID AS VARCHAR(5))");
  Run(u"ALTER TABLE FarmFields ADD CONSTRAINT PlotCodes UNIQUE (PlotCode)");
  auto* F = Open<TfmFarmFields>();
  Cell(F->Grid, u"FFID", 1, u"PlotCode", u"A-1");
  // Kofi's plot code is Esi's: Ama's row, written first, goes back too.
  Cell(F->Grid, u"FFID", 2, u"PlotCode", u"F3");
  // Taken after the codes are set and before the post, so it is the state the failed post must
  // return to.
  const std::vector<std::string> Before = Rows(u"SELECT ID, PlotCode FROM FarmFields ORDER BY ID");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysFarmFieldsQuestion)).Result = mrYes;
  // The error is reported by grid row 2 and farmer ID 3, not by the field's FFID, which is 2. The
  // database's own text follows unchanged.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysRowNotPosted, 2, u" (ID 3)",
                                                         u"Kestrel Error #1004 The unique constraint PlotCodes for the table "
                                                         u"FarmFields has been violated (Duplicate key F3 found)"));
  Click(F->tbPost);
  EXPECT_EQ(Rows(u"SELECT ID, PlotCode FROM FarmFields ORDER BY ID"), Before);
  // The history entry for Ama's row has to go back together with the row, so both belong to the
  // same transaction.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'FarmFields'"), "0");
  // Post stays enabled so that the user can correct the code and post again without fetching.
  EXPECT_TRUE(F->tbPost->Enabled());
  EXPECT_FALSE(F->tbPrintReport->Enabled());
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
}

}  // namespace
}  // namespace kvr::test
