// The depot's weekly return: one post writes the societies' primary evacuations and advances and the
// depot's graded-and-sealed, transfer and secondary-evacuation rows, all of them or none.
#include "apps/ztsys/ztsysdepots.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "platform/rtl/rtlformat.h"
#include "tests/apps/ztsys/ztsys_depots_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kvr::test {
namespace {

// The grid SQL an opener gives: one row per society of the depot, the week's figures to type.
constexpr char16_t DepotReturnGridSQL[] =
    u"SELECT S.ID, S.Name, CAST(0 AS FLOAT) AS PrimaryEvacuations, CAST(0 AS FLOAT) AS Credit, CAST(0 AS FLOAT) AS "
    u"FieldBalance, CAST(0 AS FLOAT) AS Advances FROM Societies S WHERE S.DepotsID = %d ORDER BY S.Name";

class ZTSysDepotsTest : public ZTSysDepotWindowsTest {
 protected:
  // The window as an opener makes it: built before the first show, the depot and port picked, the week
  // four weeks after the year's start, the depot's societies in the grid.
  TfmDepotsAdvancesTransfers* Open(const std::u16string& aGridSQL = DepotReturnGridSQL) {
    auto* F = Make<TfmDepotsAdvancesTransfers>(&Application(), u"DepotsReturn" + IntToStr(++FOpened),
                                               u"Depot Weekly Return");
    F->CreateGUI();
    F->Show();
    F->DateEdit->SetDate(EncodeDate(2026, 10, 29));
    Pick(F->DepotsLookup, u"Hill Depot");
    Pick(F->PortsLookup, u"Harbour Port");
    F->ViewerSQLStr = u"SELECT Name, ReviVazMark FROM Depots WHERE ID = %d";
    F->Grid->SetSQLStr(aGridSQL);
    F->Grid->SetParamID(1);
    return F;
  }
  // Types the figures into the row of society aID as the grid's editor commits them.
  static void Row(TfmDepotsAdvancesTransfers* F, int32_t aID, double aPrimary, double aCredit, double aBalance,
                  double aAdvances) {
    TClientDataSet& CDS = F->Grid->CDS();
    for (CDS.First(); !CDS.Eof() && CDS.FieldByName(u"ID")->AsInteger() != aID; CDS.Next()) {
    }
    ASSERT_FALSE(CDS.Eof()) << aID;
    CDS.Edit();
    CDS.FieldByName(u"PrimaryEvacuations")->SetAsFloat(aPrimary);
    CDS.FieldByName(u"Credit")->SetAsFloat(aCredit);
    CDS.FieldByName(u"FieldBalance")->SetAsFloat(aBalance);
    CDS.FieldByName(u"Advances")->SetAsFloat(aAdvances);
    CDS.Post();
  }
  static std::string Written() {
    return Counts({u"PrimaryEvacuations", u"Advances", u"GradedSealed", u"Transfers", u"SecondaryEvacuations"});
  }

 private:
  int32_t FOpened = 0;
};

TEST_F(ZTSysDepotsTest, TheOpenerBuildsThePanelOnceAndShowingDisablesPost) {
  TfmDepotsAdvancesTransfers* F = Open();
  EXPECT_EQ(F->Width(), 1120);
  EXPECT_EQ(F->Height(), 840);
  EXPECT_EQ(F->tbPost->ImageIndex(), 30);
  EXPECT_EQ(F->SummaryPanel->Height(), 265);
  EXPECT_EQ(F->DateEdit->Date(), EncodeDate(2026, 10, 29));
  struct TLabelCase {
    TLabel* Label;
    const char16_t* Caption;
    int32_t Top;
  };
  const TLabelCase Labels[] = {
      {F->lbDate, u"Pick week-start", 10},          {F->lbDepots, u"Pick 1 depot", 38},
      {F->lbTransfers, u"Total transfers to depot", 66}, {F->lbGradedSealed, u"Graded and Sealed", 94},
      {F->lbSecondaryEvac, u"Total evacuation to port", 122}, {F->lbPort, u"Pick destination port", 150},
      {F->lbShortLoaded, u"Short Loaded", 178},      {F->lbShortAfterRecon, u"Short After Recon", 206},
      {F->lbDiscrepancyShed, u"Discrepancy Shed", 234},
  };
  for (const TLabelCase& C : Labels) {
    EXPECT_EQ(C.Label->Caption(), C.Caption);
    EXPECT_EQ(C.Label->Top(), C.Top) << U8(C.Caption);
    EXPECT_EQ(C.Label->Left(), 10) << U8(C.Caption);
  }
  EXPECT_EQ(F->calcDiscrepancyShed->Top(), 232);
  EXPECT_NE(F->Viewer->Content().find(u"No data yet loaded"), std::u16string::npos);
  EXPECT_EQ(F->Grid->CDS().RecordCount(), 2);
  // A grid edit enables Post; the next show disables it again, and the panel is not built twice.
  Row(F, 1, 40, 0, 0, 0);
  EXPECT_TRUE(F->tbPost->Enabled());
  Screenshot(F, "ztsys_depots_advances_transfers");
  const int32_t Owned = F->ComponentCount();
  TPanel* Panel = F->SummaryPanel;
  F->Close();
  F->CreateGUI();
  F->Show();
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(F->ComponentCount(), Owned);
  EXPECT_EQ(F->SummaryPanel, Panel);
}

TEST_F(ZTSysDepotsTest, ClosingOverUnpostedFiguresAsksFirst) {
  TfmDepotsAdvancesTransfers* F = Open();
  Row(F, 1, 40, 0, 0, 0);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrNo;
  Click(F->MainToolbar->tbClose);
  EXPECT_TRUE(F->Visible());
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrYes;
  Click(F->MainToolbar->tbClose);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->Visible());
  EXPECT_EQ(Written(), "0/0/0/0/0");
}

TEST_F(ZTSysDepotsTest, OnePostWritesTheWeeksReturnToAllFiveTables) {
  TfmDepotsAdvancesTransfers* F = Open();
  // Riverside sent 40 bags with no advance; Hilltop sent none and was advanced 5.
  Row(F, 1, 40, 3, 2, 0);
  Row(F, 2, 0, 0, 0, 5);
  F->calcTransfers->SetValue(12);
  F->calcGradedSealed->SetValue(1.5);
  F->calcSecEvac->SetValue(30);
  F->calcShortLoaded->SetValue(1);
  F->calcShortAfterRecon->SetValue(2);
  F->calcDiscrepancyShed->SetValue(3);
  ClearTimedMessages();
  Click(F->tbPost);

  // Week 4: 28 days after the year's start on 1 October.
  EXPECT_EQ(Rows(u"SELECT CAST(DateDone AS VARCHAR(12)), WkNum, DepotsID, SocietiesID, BagsSent, Credit, "
                 u"FieldBalance FROM PrimaryEvacuations"),
            std::vector<std::string>{"2026-10-29|4|1|1|40|3|2"});
  EXPECT_EQ(Rows(u"SELECT CAST(DateDone AS VARCHAR(12)), WkNum, DepotsID, SocietiesID, Bags FROM Advances"),
            std::vector<std::string>{"2026-10-29|4|1|2|5"});
  EXPECT_EQ(Rows(u"SELECT WkNum, DepotsID, Bags FROM GradedSealed"), std::vector<std::string>{"4|1|2"});
  EXPECT_EQ(Rows(u"SELECT WkNum, DepotsID, Bags FROM Transfers"), std::vector<std::string>{"4|1|12"});
  EXPECT_EQ(Rows(u"SELECT WkNum, DepotsID, PortsID, BagsSent, BagsReceived, ShortLoaded, ShortAfterRecon, "
                 u"DescrepancyShed FROM SecondaryEvacuations"),
            std::vector<std::string>{"4|1|1|30|30|1|2|3"});
  // Each row written is in the edit history under its own identity.
  for (const char16_t* Table : {u"PrimaryEvacuations", u"Advances", u"GradedSealed", u"Transfers", u"SecondaryEvacuations"})
    EXPECT_EQ(One(FormatValues(u"SELECT COUNT(*) FROM EditHistory H JOIN %s T ON T.ID = H.LinkID WHERE H.LinkTable = "
                               u"'%s' AND H.ChangeType = 'INSERT'",
                               Table, Table)),
              "1")
        << U8(Table);

  EXPECT_EQ(TimedMessages(),
            (std::vector<std::string>{
                "First Stage of data update complete: 5 bags added to Advances, and 40 bags added to "
                "PrimaryEvacuations for depot Hill Depot",
                "Second Stage of data update complete: 12 bags added to Transfers, 2 bags added to Graded & "
                "Sealedand 30 bags added to SecondaryEvacuations for depot Hill Depot"}));
  EXPECT_NE(MessageLogText().find(u"<b>Depot Transfers: Hill Depot</b><br>Second Stage of data update complete: 12 "
                                 u"bags added to Transfers, 2 bags added to Graded & Sealedand 30 bags added to "
                                 u"SecondaryEvacuations for depot <b>Hill Depot.</b><hr>"),
            std::u16string::npos);
  // The log holds only the second stage: each stage replaced it.
  EXPECT_EQ(MessageLogText().find(u"First Stage"), std::u16string::npos);

  // Only the transfer and evacuation figures are cleared; the grid is closed, the viewer shows the depot.
  EXPECT_EQ(F->calcTransfers->Value(), 0);
  EXPECT_EQ(F->calcSecEvac->Value(), 0);
  EXPECT_EQ(F->calcGradedSealed->Value(), 1.5);
  EXPECT_EQ(F->calcShortLoaded->Value(), 1);
  EXPECT_EQ(F->DepotsLookup->Text(), u"Hill Depot");
  EXPECT_FALSE(F->Grid->CDS().Active());
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(F->Viewer->ID(), 1);
  EXPECT_NE(F->Viewer->Content().find(u"HD"), std::u16string::npos);
}

TEST_F(ZTSysDepotsTest, FiguresAreRoundedHalvesToEvenAndBelowOneWriteNothing) {
  struct TFigureCase {
    double GradedSealed;
    double Transfers;
    const char* Graded;
    const char* Transferred;
    const char* Message;
  };
  const TFigureCase Cases[] = {
      {0.4, 0, "", "", "No Graded & Sealed to Hill Depot this week"},
      {1.5, 0.5, "2", "", "No Transfers to Hill Depot this week"},
      {2.5, 3.5, "2", "4", "No Secondary Evacuations from Hill Depot this week"},
  };
  TfmDepotsAdvancesTransfers* F = Open();
  for (const TFigureCase& C : Cases) {
    Run(u"DELETE FROM GradedSealed");
    Run(u"DELETE FROM Transfers");
    F->calcGradedSealed->SetValue(C.GradedSealed);
    F->calcTransfers->SetValue(C.Transfers);
    F->calcSecEvac->SetValue(0);
    ClearTimedMessages();
    F->tbPostClick(F->tbPost);
    EXPECT_EQ(One(u"SELECT COALESCE(MAX(Bags), 0) FROM GradedSealed"), *C.Graded ? C.Graded : "0") << C.GradedSealed;
    EXPECT_EQ(One(u"SELECT COUNT(*) FROM GradedSealed"), *C.Graded ? "1" : "0") << C.GradedSealed;
    EXPECT_EQ(One(u"SELECT COALESCE(MAX(Bags), 0) FROM Transfers"), *C.Transferred ? C.Transferred : "0")
        << C.Transfers;
    const std::vector<std::string> Messages = TimedMessages();
    EXPECT_NE(std::find(Messages.begin(), Messages.end(), C.Message), Messages.end()) << C.GradedSealed;
    // The second stage shows the rounded figures whether or not they were written.
    EXPECT_EQ(Messages.back(),
              U8(FormatValues(ZTSysDepotSecondStage, ZTSysWholeBags(C.Transfers), ZTSysWholeBags(C.GradedSealed), 0,
                              u"Hill Depot")));
  }
  EXPECT_EQ(Written(), "0/0/1/1/0");

  const double Max = std::numeric_limits<int32_t>::max();
  const std::pair<double, int32_t> Whole[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-1.5, -2}, {1e12, INT32_MAX},
                                              {std::nan(""), 0}, {Max + 0.4, INT32_MAX}};
  for (const auto& [Value, Bags] : Whole) EXPECT_EQ(ZTSysWholeBags(Value), Bags) << Value;
}

TEST_F(ZTSysDepotsTest, AFailingWriteKeepsNothingOfTheReturn) {
  // The grid lacks the Advances column: the second walk fails at its first row.
  TfmDepotsAdvancesTransfers* F = Open(
      u"SELECT S.ID, S.Name, CAST(0 AS FLOAT) AS PrimaryEvacuations, CAST(0 AS FLOAT) AS Credit, CAST(0 AS FLOAT) AS "
      u"FieldBalance FROM Societies S WHERE S.DepotsID = %d ORDER BY S.Name");
  TClientDataSet& CDS = F->Grid->CDS();
  CDS.First();
  CDS.Edit();
  CDS.FieldByName(u"PrimaryEvacuations")->SetAsFloat(25);
  CDS.Post();
  F->calcTransfers->SetValue(7);
  ScriptedDialogs().Expect(dkMessage, u"Row 1 (ID 2) was not posted, nothing of this post was saved:\rField 'Advances' "
                                      u"not found").Result = mrOk;
  ClearTimedMessages();
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Written(), "0/0/0/0/0");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'PrimaryEvacuations'"), "0");
  EXPECT_EQ(TimedMessages(), std::vector<std::string>{});
  // The figures and the grid stay for the user to post again.
  EXPECT_EQ(F->calcTransfers->Value(), 7);
  EXPECT_TRUE(CDS.Active());
  EXPECT_TRUE(F->tbPost->Enabled());

  // A depot-level write failing after both walks: both walks' rows go too.
  TfmDepotsAdvancesTransfers* G = Open();
  Row(G, 1, 40, 0, 0, 6);
  G->calcTransfers->SetValue(7);
  Run(u"DROP TABLE Transfers");
  ScriptedDialogs().Expect(dkMessage, u"The return of depot Hill Depot was not posted, nothing of it was saved:\rKestrel "
                                      u"Error #700 An error was found in the statement at line 1 and column 14 (The "
                                      u"table Transfers does not exist in the schema Default)");
  ClearTimedMessages();
  Click(G->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Counts({u"PrimaryEvacuations", u"Advances"}), "0/0");
  EXPECT_EQ(TimedMessages(), std::vector<std::string>{});
  EXPECT_TRUE(G->Grid->CDS().Active());
}

TEST_F(ZTSysDepotsTest, PostingNeedsADepotAndAnEvacuationNeedsAPort) {
  TfmDepotsAdvancesTransfers* F = Open();
  Row(F, 1, 40, 0, 0, 0);
  Pick(F->DepotsLookup, F->DepotsLookup->Items().Strings(0));
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysDepotPickDepot));
  Pick(F->DepotsLookup, u"Hill Depot");
  Pick(F->PortsLookup, F->PortsLookup->Items().Strings(0));
  F->calcSecEvac->SetValue(30);
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysDepotPickPort));
  EXPECT_EQ(Written(), "0/0/0/0/0");
  EXPECT_TRUE(F->tbPost->Enabled());
  // Without an evacuation no port is needed. Without its SQL the viewer says so after the post.
  F->calcSecEvac->SetValue(0);
  F->ViewerSQLStr.clear();
  ScriptedDialogs().Expect(dkMessage, u"No SQL Str");
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Written(), "1/0/0/0/0");
}

}  // namespace
}  // namespace kvr::test
