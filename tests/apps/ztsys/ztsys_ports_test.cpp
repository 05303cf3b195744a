// The port windows: the week's deliveries of each depot into CMCDeliveries and CTORs, and the
// reconciliation of the shipments edited in the grid; every post writes all its rows or none.
#include "apps/ztsys/ztsysports.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_depots_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// The grid SQL an opener gives each window.
constexpr char16_t PortDeliveriesGridSQL[] =
    u"SELECT D.ID, D.Name AS Depot, CAST(0 AS INTEGER) AS CMCWk, CAST(0 AS INTEGER) AS CTORWk FROM Depots D "
    u"WHERE D.RegionsID = %d ORDER BY D.Name";
// The %d takes a port's ID here, but a region's ID in the deliveries query above; Open passes 1
// for both.
constexpr char16_t ReconciliationGridSQL[] =
    u"SELECT E.ID, E.BagsSent, E.BagsReceived FROM SecondaryEvacuations E WHERE E.PortsID = %d ORDER BY E.ID";

// Shared base of the port window tests. Open brings a window to the state in which a user starts
// typing, Cell fills in a figure, and the test then clicks tbPost and reads the tables back.
class ZTSysPortsTest : public ZTSysDepotWindowsTest {
 protected:
  void SetUp() override {
    ZTSysDepotWindowsTest::SetUp();
    // A second depot gives the deliveries grid two rows. The tests reach it as ID 2, so it has to
    // be the first depot added after the base fixture's.
    Run(u"INSERT INTO Depots (Name, ReviVazMark, RegionsID) VALUES ('Valley Depot', 'VD', 1)");
  }
  template <class TWindow>
  TWindow* Open(const std::u16string& aGridSQL) {
    // The counter keeps the names apart when one test opens two windows.
    auto* F = Make<TWindow>(&Application(), u"PortWindow" + IntToStr(++FOpened), u"Port Returns");
    // Show comes first because the date and port panel used by the next lines is built on the
    // first show.
    F->Show();
    // The deliveries post stores this date with week number 4, which the expected rows below rely
    // on.
    F->DateEdit->SetDate(EncodeDate(2026, 10, 29));
    Pick(F->PortsLookup, u"Harbour Port");
    F->Grid->SetSQLStr(aGridSQL);
    F->Grid->SetParamID(1);
    return F;
  }
  // Sets aColumn of the row whose ID is aID to aValue, as the grid's editor commits it.
  static void Cell(TZTSysPortForm* F, int32_t aID, const char16_t* aColumn, int32_t aValue) {
    TClientDataSet& CDS = F->Grid->CDS();
    // Walks the rows from the first and stops on the matching one, leaving the cursor there for
    // the edit; at Eof no row has that ID.
    for (CDS.First(); !CDS.Eof() && CDS.FieldByName(u"ID")->AsInteger() != aID; CDS.Next()) {
    }
    // A failed ASSERT leaves only this helper, not the calling test, which runs on with the row
    // unedited but is already marked as failed.
    ASSERT_FALSE(CDS.Eof()) << aID;
    CDS.Edit();
    CDS.FieldByName(aColumn)->SetAsInteger(aValue);
    // This commits to the grid's client dataset only; the database tables stay as they were until
    // tbPost is clicked.
    CDS.Post();
  }

 private:
  int32_t FOpened = 0;
};

TEST_F(ZTSysPortsTest, BothWindowsBuildTheDateAndPortPanelOnTheirFirstShow) {
  // The reconciliation grid lists shipments of port 1, so without this row the BagsReceived edit
  // further down would find nothing to change.
  Run(u"INSERT INTO SecondaryEvacuations (DateDone, WkNum, DepotsID, PortsID, BagsSent) VALUES "
      u"(DATE '2026-10-22', 3, 1, 1, 100)");
  auto* F = Open<TfmCMCDelCTORs>(PortDeliveriesGridSQL);
  auto* G = Open<TfmSecEvacReconciliation>(ReconciliationGridSQL);
  for (TZTSysPortForm* W : {static_cast<TZTSysPortForm*>(F), static_cast<TZTSysPortForm*>(G)}) {
    EXPECT_EQ(W->Width(), 780);
    EXPECT_EQ(W->Height(), 700);
    EXPECT_EQ(W->tbPost->ImageIndex(), 30);
    // Nothing has been edited yet, so there is nothing to post.
    EXPECT_FALSE(W->tbPost->Enabled());
    EXPECT_EQ(W->SummaryPanel->Height(), 80);
    EXPECT_EQ(W->lbDate->Caption(), u"Select Date");
    EXPECT_EQ(W->lbPort->Caption(), u"Pick destination port");
    EXPECT_EQ(W->lbPort->Top(), 40);
    EXPECT_EQ(W->DateEdit->Left(), 180);
    // Built once: an opener's CreateGUI after the first show adds nothing.
    const int32_t Owned = W->SummaryPanel->ComponentCount();
    W->CreateGUI();
    EXPECT_EQ(W->SummaryPanel->ComponentCount(), Owned);
  }
  // One row for each depot of region 1: the fixture's and the one added in SetUp.
  EXPECT_EQ(F->Grid->CDS().RecordCount(), 2);
  Cell(F, 1, u"CMCWk", 14);
  Screenshot(F, "ztsys_ports_cmc_deliveries");
  Cell(G, 1, u"BagsReceived", 98);
  Screenshot(G, "ztsys_ports_secevac_reconciliation");

  // The report SQL properties read their resources on first use; a value set is kept.
  EXPECT_EQ(F->PortReturnReportSQL(), ResByName(u"PortReturnReportSQL")->SQLStr);
  EXPECT_EQ(G->SecEvacStockInFlightReportSQL(), ResByName(u"SecEvacStockInFlightReportSQL")->SQLStr);
  // A value set by hand must win over the resource that the getter has already loaded.
  F->SetPortReturnReportSQL(u"SELECT 1 FROM Depots");
  EXPECT_EQ(F->PortReturnReportSQL(), u"SELECT 1 FROM Depots");
}

TEST_F(ZTSysPortsTest, ThePortDeliveriesPostWritesEachDepotsFiguresOfTheWeek) {
  auto* F = Open<TfmCMCDelCTORs>(PortDeliveriesGridSQL);
  // Hill Depot delivered nothing to CMC but 12 bags to CTORs; Valley Depot 20 to CMC only.
  Cell(F, 1, u"CTORWk", 12);
  // With this edit two of the four figures stay 0. Each figure above 0 should give one row and a 0
  // none, so each table ends up with a single row.
  Cell(F, 2, u"CMCWk", 20);
  EXPECT_TRUE(F->tbPost->Enabled());
  ClearTimedMessages();
  Click(F->tbPost);
  EXPECT_EQ(Rows(u"SELECT CAST(DateDone AS VARCHAR(12)), PortsID, WkNum, DepotsID, Bags FROM CMCDeliveries"),
            std::vector<std::string>{"2026-10-29|1|4|2|20"});
  EXPECT_EQ(Rows(u"SELECT CAST(DateDone AS VARCHAR(12)), PortsID, WkNum, DepotsID, Bags FROM CTORs"),
            std::vector<std::string>{"2026-10-29|1|4|1|12"});
  EXPECT_EQ(TimedMessages(),
            (std::vector<std::string>{
                "First Stage of data update complete: 20 bags added to CMCDeliveries for Harbour Port port.",
                "Second Stage of data update complete: 12 bags added to CTORs for Harbour Port port."}));
  // Each stage replaced the log's content; neither is in the edit history.
  EXPECT_EQ(MessageLogText().find(u"First Stage"), std::u16string::npos);
  EXPECT_NE(MessageLogText().find(u"12 bags added to CTORs for Harbour Port port."), std::u16string::npos);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable IN ('CMCDeliveries', 'CTORs')"), "0");
  // A post that succeeds closes the grid's data and disables the button, so the same figures
  // cannot be posted twice; the port stays picked.
  EXPECT_FALSE(F->Grid->CDS().Active());
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(F->PortsLookup->Text(), u"Harbour Port");
}

TEST_F(ZTSysPortsTest, APortsNameGoesIntoTheLogAsText) {
  Run(u"UPDATE Ports SET Name = 'Harbour <a href=\"FileName=/etc/passwd\">Port</a>' WHERE ID = 1");
  auto* F = Make<TfmCMCDelCTORs>(&Application(), u"PortWindowNamed", u"Port Returns");
  F->Show();
  // The port was renamed before the window was made, so the list offers it under the name with
  // markup, and Open, which picks the plain name, cannot be used.
  Pick(F->PortsLookup, u"Harbour <a href=\"FileName=/etc/passwd\">Port</a>");
  F->Grid->SetSQLStr(PortDeliveriesGridSQL);
  F->Grid->SetParamID(1);
  Cell(F, 1, u"CTORWk", 5);
  Click(F->tbPost);
  // The timed message carries the name unchanged, while the log is HTML and must hold it escaped,
  // so that the name's tag does not become a link there.
  EXPECT_EQ(LastTimedMessage(), "Second Stage of data update complete: 5 bags added to CTORs for Harbour <a "
                                "href=\"FileName=/etc/passwd\">Port</a> port.");
  EXPECT_EQ(MessageLogText().find(u"<a href"), std::u16string::npos);
  EXPECT_NE(MessageLogText().find(u"Harbour &lt;a href="), std::u16string::npos);
}

TEST_F(ZTSysPortsTest, APortDeliveriesPostThatFailsKeepsNeitherStage) {
  auto* F = Open<TfmCMCDelCTORs>(PortDeliveriesGridSQL);
  Cell(F, 1, u"CMCWk", 9);
  Cell(F, 1, u"CTORWk", 12);
  // Without its table the second stage must fail after the first has already written 9 bags, which
  // shows whether the two share one transaction.
  Run(u"DROP TABLE CTORs");
  ScriptedDialogs().Expect(dkMessage, u"Row 1 (ID 1) was not posted, nothing of this post was saved:\rKestrel Error "
                                      u"#700 An error was found in the statement at line 1 and column 14 (The table "
                                      u"CTORs does not exist in the schema Default)");
  ClearTimedMessages();
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Counts({u"CMCDeliveries"}), "0");
  // Not even the first stage is announced, since its rows did not survive.
  EXPECT_EQ(TimedMessages(), std::vector<std::string>{});
  // The typed figures stay in the open grid and the button stays enabled, so the user can post
  // again.
  EXPECT_TRUE(F->Grid->CDS().Active());
  EXPECT_TRUE(F->tbPost->Enabled());

  // No port picked: nothing is written.
  Run(u"CREATE TABLE CTORs (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER, PortsID INTEGER, "
      u"DepotsID INTEGER, Bags INTEGER DEFAULT 0, PRIMARY KEY (ID))");
  // The first entry of the list stands for no port. CTORs exists again by now, so the zero counts
  // below come from the missing port and not from a failing statement.
  Pick(F->PortsLookup, F->PortsLookup->Items().Strings(0));
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysPortPickPort));
  EXPECT_EQ(Counts({u"CMCDeliveries", u"CTORs"}), "0/0");
}

TEST_F(ZTSysPortsTest, TheReconciliationStoresTheShortfallOfTheEditedShipmentsOnly) {
  // Five shipments of 100 bags; the last was fetched with 100 received already typed elsewhere.
  for (int I = 0; I < 5; ++I)
    Run(FormatValues(u"INSERT INTO SecondaryEvacuations (DateDone, WkNum, DepotsID, PortsID, BagsSent, BagsReceived) "
                     u"VALUES (DATE '2026-10-22', 3, 1, 1, 100, %d)",
                     I == 4 ? 100 : 0));
  auto* F = Open<TfmSecEvacReconciliation>(ReconciliationGridSQL);
  // Shipment 1 typed in the grid's editor, as the user does.
  TGridColumn* Received = F->Grid->View().ColumnByField(u"BagsReceived");
  ASSERT_NE(Received, nullptr);
  // Row 0 is shipment 1 because the grid's query orders by ID; the assertion after this confirms
  // it before anything is typed.
  F->Grid->View().SetFocusedRow(0);
  ASSERT_EQ(F->Grid->CDS().FieldByName(u"ID")->AsInteger(), 1);
  ASSERT_TRUE(F->Grid->Grid().ShowEditor(*Received));
  // Ctrl+A selects the old figure, so that 97 replaces it instead of being added to its digits.
  Key('A', {ssCtrl}, F->Grid->Grid().Editor());
  Type(F->Grid->Grid().Editor(), u"97");
  Key(VK_RETURN, {}, F->Grid->Grid().Editor());
  Cell(F, 2, u"BagsReceived", 103);
  Cell(F, 3, u"BagsReceived", 100);
  // Edited, but nothing received: left alone.
  Cell(F, 4, u"BagsReceived", 0);
  ClearTimedMessages();
  Click(F->tbPost);

  // ShortLoaded is sent minus received: 100 - 97 = 3, 100 - 103 = -3 and 100 - 100 = 0. Shipment 4
  // has nothing received and shipment 5 was not edited, so both keep status 0 although 5 holds 100
  // bags.
  EXPECT_EQ(Rows(u"SELECT ID, BagsReceived, ShortLoaded, COALESCE(StatusID, 0) FROM SecondaryEvacuations ORDER BY ID"),
            (std::vector<std::string>{"1|97|3|10002", "2|103|-3|10002", "3|100|0|10002", "4|0|0|0", "5|100|0|0"}));
  // Shipment 3 matches exactly and gets no message of its own, yet it counts among the 3 altered.
  EXPECT_EQ(TimedMessages(), (std::vector<std::string>{"SecondaryEvacuation 1 shows ShortLoaded Quantity 3 ",
                                                       "SecondaryEvacuation 2 shows too many bags delivered! ",
                                                       "Data update complete: 3 SecEvac records altered."}));
  // Each entry went to the top of the log: newest first.
  const std::u16string& Log = MessageLogText();
  const size_t Done = Log.find(u"Data update complete: 3 SecEvac records altered.");
  const size_t TooMany = Log.find(u"SecondaryEvacuation 2 shows too many bags delivered! ");
  const size_t Short = Log.find(u"SecondaryEvacuation 1 shows ShortLoaded Quantity 3 ");
  ASSERT_NE(Short, std::u16string::npos);
  // A smaller offset means nearer the top of the log, hence later written.
  EXPECT_LT(Done, TooMany);
  EXPECT_LT(TooMany, Short);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'SecondaryEvacuations'"), "0");
  EXPECT_FALSE(F->Grid->CDS().Active());
  EXPECT_FALSE(F->tbPost->Enabled());
}

TEST_F(ZTSysPortsTest, AReconciliationThatFailsChangesNoShipment) {
  for (int I = 0; I < 2; ++I)
    Run(u"INSERT INTO SecondaryEvacuations (DateDone, WkNum, DepotsID, PortsID, BagsSent) VALUES "
        u"(DATE '2026-10-22', 3, 1, 1, 100)");
  // The second shipment's bags sent are no number: its shortfall cannot be worked out, after the first
  // shipment was written.
  auto* F = Open<TfmSecEvacReconciliation>(
      u"SELECT E.ID, E.BagsReceived, CASE WHEN E.ID = 1 THEN '100' ELSE 'many' END AS BagsSent FROM "
      u"SecondaryEvacuations E WHERE E.PortsID = %d ORDER BY E.ID");
  // Shipment 1 has a valid shortfall, 100 - 90 = 10, so it is written before shipment 2 fails on
  // 'many'.
  Cell(F, 1, u"BagsReceived", 90);
  Cell(F, 2, u"BagsReceived", 95);
  ScriptedDialogs().Expect(dkMessage, u"Row 2 (ID 2) was not posted, nothing of this post was saved:\r'many' is not a "
                                      u"valid value for field 'BagsSent'");
  ClearTimedMessages();
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  // Shipment 1 is back at 0 received and no status, so its update was undone along with the failed
  // one.
  EXPECT_EQ(Rows(u"SELECT ID, BagsReceived, COALESCE(StatusID, 0) FROM SecondaryEvacuations ORDER BY ID"),
            (std::vector<std::string>{"1|0|0", "2|0|0"}));
  EXPECT_EQ(TimedMessages(), std::vector<std::string>{});
  EXPECT_TRUE(F->Grid->CDS().Active());
}

}  // namespace
}  // namespace kvr::test
