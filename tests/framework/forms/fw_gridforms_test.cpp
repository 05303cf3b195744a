// The grid windows over the Farmers sample: a list grid window run twice with and without
// RefreshOnOpen, a text without SELECT, and report entries through a recording reports list.
#include "framework/forms/fwgridforms.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The reports list stand-in: report 7 "Farm Sheet", report 8 with no name; runs are recorded.
class TRecordingReports : public TComponent, public IfwGridReports {
 public:
  explicit TRecordingReports(TComponent* AOwner) : TComponent(AOwner) {}
  // Report 8 is known here yet gets an empty name from ReportByID, which lets a test tell a
  // nameless report from an unknown one.
  bool HasReport(int32_t aID) override { return aID == 7 || aID == 8; }
  std::u16string ReportByID(int32_t aID) override { return aID == 7 ? u"Farm Sheet" : u""; }
  void ExecuteReport(int32_t aID, TDataSet& aDataSet, std::optional<int32_t> aVariableID) override {
    // Each run becomes one line of text, such as "7 over 2 rows, ID 42". A run that was given no
    // ID ends in "ID unchanged".
    Runs.push_back(std::to_string(aID) + " over " + std::to_string(aDataSet.RecordCount()) + " rows, ID " +
                   (aVariableID ? std::to_string(*aVariableID) : std::string("unchanged")));
  }
  // The list is static because the object is made by the registered factory and the tests hold no
  // pointer to it. It outlives a test, so it has to be cleared in between.
  static inline std::vector<std::string> Runs;
};

// Registered classes and recorded runs both live outside the test object, so TearDown clears them
// to keep one test from affecting the next.
class GridFormsTest : public FarmersDBTest {
 protected:
  void TearDown() override {
    UnregisterAllClasses();
    TRecordingReports::Runs.clear();
    FarmersDBTest::TearDown();
  }
};

TEST_F(GridFormsTest, TheSameTextReReadsUnlessRefreshOnOpenAndNoSelectLeavesItClosed) {
  ConnectFarmers(50);
  Run(u"CREATE TABLE GridRows (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  Run(u"INSERT INTO GridRows VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  auto* F = Make<TfwListGridForm>(&Application(), u"Grid Test");
  EXPECT_FALSE(F->RefreshOnOpen);
  EXPECT_TRUE(F->Grid->View().IncSearch());
  EXPECT_FALSE(F->Grid->View().ColumnAutoWidth());
  EXPECT_FALSE(F->Grid->Toolbar().Visible());
  EXPECT_FALSE(F->Grid->Grid().ShowGroupBox());
  EXPECT_TRUE(F->Grid->View().CellAutoHeight());
  EXPECT_EQ(F->Grid->View().Styles().ContentEven, F->Grid->GridStyles().GridEven);
  EXPECT_EQ(F->Grid->View().Styles().ContentOdd, F->Grid->GridStyles().GridOdd);
  const std::u16string SQL = u"SELECT ID, Name FROM GridRows";
  F->SetSQLStr(SQL);
  TfwQuery* Q = F->Grid->Q();
  ASSERT_NE(Q, nullptr);
  int32_t Closes = 0;
  // Counting closes tells a plain re-read of the open query from a close and a new run, which the
  // record count alone cannot show.
  Q->BeforeClose = [&Closes](TDataSet&) { ++Closes; };
  TGridTableView& V = F->Grid->View();
  ASSERT_EQ(V.RecordCount(), 3);
  ASSERT_EQ(V.ColumnCount(), 2);
  // A caption set by hand shows whether the columns were built again.
  V.ColumnByField(u"Name")->SetCaption(u"Marked");

  // The row goes in behind the grid's back, so a count of 4 proves that setting the same text did
  // read the data again.
  Run(u"INSERT INTO GridRows VALUES (4, 'four')");
  F->SetSQLStr(SQL);
  EXPECT_EQ(Closes, 0) << "the open query is only re-read";
  EXPECT_TRUE(Q->Active());
  EXPECT_EQ(V.RecordCount(), 4);
  EXPECT_EQ(V.ColumnByField(u"Name")->Caption(), u"Marked");

  // With the flag on, the same text closes the query and runs it again. The rebuilt column then
  // shows the field name where the caption set by hand had been.
  F->RefreshOnOpen = true;
  Run(u"INSERT INTO GridRows VALUES (5, 'five')");
  F->SetSQLStr(SQL);
  EXPECT_EQ(Closes, 1) << "closed and run again";
  EXPECT_TRUE(Q->Active());
  EXPECT_EQ(V.RecordCount(), 5);
  EXPECT_EQ(V.ColumnByField(u"Name")->Caption(), u"Name") << "columns built anew";
  EXPECT_EQ(F->SQLStr(), SQL);

  // The text is stored and the view emptied, but the five rows still in the table show that the
  // DELETE never ran.
  F->SetSQLStr(u"DELETE FROM GridRows");
  EXPECT_EQ(F->SQLStr(), u"DELETE FROM GridRows");
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(V.RecordCount(), 0);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM GridRows"), std::vector<std::string>{"5"})
      << "a text without SELECT is not run";
  F->Free();
}

// One form goes through four stages in turn: no reports list, an unknown report, a nameless one
// and a named one. Only the last adds a menu item, which is then clicked over two data sets.
TEST_F(GridFormsTest, ReportsComeFromTheReportsListAndRunWithTheRowsID) {
  auto* F = Make<TfwGridForm>(&Application(), u"Report Grid");
  // No reports list registered: the identity cannot be found.
  try {
    F->AddReport(7);
    ADD_FAILURE() << "no reports list";
  } catch (const std::exception& E) {
    EXPECT_EQ(Utf16ToUtf8(fwErrorText(E)), Utf16ToUtf8(SReportNotFoundForGrid));
  }
  // The list is registered only after the first attempt has failed. The later calls on the same
  // form succeed, so a failed lookup must not be remembered.
  RegisterClass(fwReportsListClass, [](TComponent* Owner) { return std::make_unique<TRecordingReports>(Owner); });
  try {
    F->AddReport(99);
    ADD_FAILURE() << "unknown report";
  } catch (const std::exception& E) {
    EXPECT_EQ(Utf16ToUtf8(fwErrorText(E)), "Unable to find report being added to the Grid-form, exiting. ERR uGridForms 284");
  }
  F->AddReport(8);
  EXPECT_EQ(F->MainToolbar->pmPrintReports, nullptr) << "a nameless report adds no item and no print button";
  F->AddReport(7);
  ASSERT_NE(F->MainToolbar->pmPrintReports, nullptr);
  ASSERT_EQ(F->MainToolbar->pmPrintReports->Items().Count(), 1);
  TMenuItem* Item = F->MainToolbar->pmPrintReports->Items().Items(0);
  EXPECT_EQ(Item->Caption(), u"Farm Sheet");
  // The tag carries the report's ID, the same 7 that appears in the recorded runs below.
  EXPECT_EQ(Item->Tag(), 7);
  EXPECT_TRUE(F->MainToolbar->tbPrintReports->Visible());

  struct TCase {
    bool WithID;
    std::string Run;
  };
  // The two data sets differ only in the name of their single field. One called ID passes on the
  // current row's value; one called Code leaves the report without an ID.
  const TCase Cases[] = {{true, "7 over 2 rows, ID 42"}, {false, "7 over 2 rows, ID unchanged"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.WithID);
    TRecordingReports::Runs.clear();
    auto* Data = Make<TClientDataSet>(F);
    Data->FieldDefs().Add(C.WithID ? u"ID" : u"Code", ftInteger, 0);
    Data->CreateDataSet();
    for (int32_t Value : {42, 43}) {
      Data->Append();
      Data->Fields(0)->SetAsInteger(Value);
      Data->Post();
    }
    // After the appends the cursor stands on 43. Moving back to the first row makes 42 the
    // expected ID, which shows that the current row is the one used.
    Data->First();
    IfwGridForm& Viewer = *F;
    Viewer.SetDataSet(Data);
    EXPECT_EQ(F->Grid->View().ColumnCount(), 1);
    Item->Click();
    EXPECT_EQ(TRecordingReports::Runs, std::vector<std::string>{C.Run});
    // The grid lets go of the data set before it is freed, so the form is not left pointing at a
    // dead object for the next case.
    Viewer.SetDataSet(nullptr);
    Data->Free();
  }
  F->Free();
}

// Other code can create these windows knowing only a class name. Each object made must report that
// same name and offer the IfwGridForm interface.
TEST_F(GridFormsTest, BothWindowsAreMadeByClassName) {
  RegisterGridFormClasses();
  for (const char16_t* Name : {fwGridFormClass, fwListGridFormClass}) {
    SCOPED_TRACE(Utf16ToUtf8(Name));
    std::shared_ptr<const TComponentClass> Class = FindClass(Name);
    ASSERT_TRUE(Class);
    TComponent* Made = MakeComponent(*Class, &Application());
    EXPECT_EQ(Made->ClassName(), Name);
    EXPECT_NE(dynamic_cast<IfwGridForm*>(Made), nullptr);
    Made->Free();
  }
}

}  // namespace
}  // namespace kvr::test
