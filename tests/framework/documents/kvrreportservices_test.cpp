// The reports list as the framework's grid windows, live queries and resources query reach it through
// their seams once the program installed the report services.
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwresourcesq.h"
#include "platform/component/cmpregistry.h"
#include "tests/framework/documents/reportslist_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kvr::test {
namespace {

// Puts the report services on top of the list fixture. The hooks they fill are reached through
// global functions and would stay filled after a test, so TearDown empties them again before the
// list fixture is taken down.
class ReportServicesTest : public ReportsListTest {
 protected:
  void SetUp() override {
    ReportsListTest::SetUp();
    InstallReportServices();
    ReportsList().SetPageControl(Pages);
  }
  void TearDown() override {
    // The hooks go first, so nothing can call through them into a list that the base TearDown
    // takes away.
    LiveQueryHooks().PrintReport = nullptr;
    ResourcesQHooks() = TfwResourcesQHooks();
    ReportsListTest::TearDown();
  }
  static int32_t RunsOf(std::u16string_view aName) {
    return std::stoi(Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'RunReport " + std::u16string(aName) + u"'"));
  }
};

TEST_F(ReportServicesTest, AGridWindowFindsAndRunsReportsOfTheOneList) {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwReportsListClass);
  ASSERT_NE(Class, nullptr);
  // Made by class name and used through the interface only, as a grid window would do without
  // knowing the concrete class.
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  auto* Reports = dynamic_cast<IfwGridReports*>(Made.get());
  ASSERT_NE(Reports, nullptr);
  EXPECT_TRUE(Reports->HasReport(reportslist::ResFarmerCard));
  EXPECT_EQ(Reports->ReportByID(reportslist::ResFarmerCard), u"Farmer Card");
  EXPECT_FALSE(Reports->HasReport(999)) << "an unknown identity is not offered";
  // HasReport and ReportByID asked for the same report and share one load, and the failed question
  // about 999 left no entry.
  EXPECT_EQ(ReportsList().Count(), 1) << "the window's link loads into the one list";

  TfwQuery Farmer(nullptr);
  Farmer.RefreshData(u"SELECT * FROM Farmers WHERE ID = 12");
  ASSERT_TRUE(Farmer.Active());
  const int32_t Before = RunsOf(u"Farmer Card");
  // The record number given last ends up as the report's VariableID, which the next checks read
  // from the report in the shared list.
  Reports->ExecuteReport(reportslist::ResFarmerCard, Farmer, 12);
  TfwReport* Card = ReportsList().ReportByID(reportslist::ResFarmerCard);
  EXPECT_EQ(Card->VariableID, 12);
  EXPECT_EQ(RunsOf(u"Farmer Card"), Before + 1);
  EXPECT_GT(ReportsList().ReportPreview()->PageCount(), 0) << "the report shows in the shared preview";

  // A grid window offers it from its print menu; an identity the list lacks raises.
  auto* Grid = Make<TfwGridForm>(MainForm, u"FarmersGrid");
  EXPECT_NO_THROW(Grid->AddReport(reportslist::ResFarmerCard));
  EXPECT_THROW(Grid->AddReport(999), std::exception);
}

TEST_F(ReportServicesTest, ALiveQueryPrintsARecordReportAsAPreview) {
  // Checks that the hook is filled before the test calls through it.
  ASSERT_TRUE(LiveQueryHooks().PrintReport);
  const int32_t Before = RunsOf(u"Farmer Card");
  LiveQueryHooks().PrintReport(u"Farmer Card", u"Farmers", 7);
  TfwReport* Card = ReportsList().ReportByName(u"Farmer Card");
  EXPECT_EQ(Card->ReportType, rtReport);
  EXPECT_EQ(Card->LinkTable, u"Farmers");
  EXPECT_EQ(Card->VariableID, 7);
  EXPECT_EQ(RunsOf(u"Farmer Card"), Before + 1);
  EXPECT_GT(ReportsList().ReportPreview()->PageCount(), 0);
}

TEST_F(ReportServicesTest, TheResourcesQueryReachesOnlyLoadedReportsAndTheReportFolder) {
  TfwResourcesQHooks& Hooks = ResourcesQHooks();
  std::u16string SQL = u"unchanged";
  // On false the output argument is left alone, which the preset text makes visible.
  EXPECT_FALSE(Hooks.LoadedReportSQL(reportslist::ResFarmerList, SQL)) << "asking loads nothing";
  EXPECT_EQ(SQL, u"unchanged");
  // For a report that is not loaded this does nothing, and above all does not load it. The change
  // through the same hook further down reaches the live object's SQLStr.
  Hooks.SetLoadedReportSQL(reportslist::ResFarmerList, u"SELECT 1");
  EXPECT_FALSE(ReportsList().IsReportPresent(reportslist::ResFarmerList));

  TfwReport* List = ReportsList().ReportByID(reportslist::ResFarmerList);
  ASSERT_TRUE(Hooks.LoadedReportSQL(reportslist::ResFarmerList, SQL));
  EXPECT_EQ(SQL, List->SQLStr);
  Hooks.SetLoadedReportSQL(reportslist::ResFarmerList, u"SELECT * FROM Farmers WHERE ID < 3");
  EXPECT_EQ(List->SQLStr, u"SELECT * FROM Farmers WHERE ID < 3");
  EXPECT_EQ(Hooks.ReportPath(), ReportsList().ReportPath());
}

}  // namespace
}  // namespace kvr::test
