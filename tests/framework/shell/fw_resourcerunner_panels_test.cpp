// The cube and chart runners: panels owned by the main window, the resource's window reused, the date
// asked once per run, and the chart window's close offering to save a changed chart.
#include "tests/framework/model/fw_farmersfixture.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrchartpanel.h"
#include "framework/views/kvrcharts.h"
#include "framework/views/kvrcubes.h"
#include "framework/views/kvrresourcepanels.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <memory>
#include <string>

namespace kvr::test {
namespace {

class ResourceRunnerPanelsTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    InstallResourceServices();
    InstallResourcePanelBranches();
    ConnectFarmers(50);
    // The panels are expected to be owned by this form, so it has to exist before a resource runs.
    Main = Application().CreateForm<TForm>();
  }
  void TearDown() override {
    // Empty handlers take back what InstallResourcePanelBranches registered. The registrations are
    // not held by the fixture and would still be there for the tests that follow.
    RegisterResourceBranch(u"Cube", {});
    RegisterResourceBranch(u"Chart", {});
    FreeResourcesQ();
    FarmersDBTest::TearDown();
  }
  static std::unique_ptr<TfwResource> Resource(std::u16string_view aComponent) {
    auto R = std::make_unique<TfwResource>(nullptr);
    R->ID = 4712;
    R->ResName = u"Crop Sizes";
    R->Component = aComponent;
    // The "%0:s" placeholder makes a run ask for a value; the typed text takes its place, so "10"
    // gives "Hectares > 10".
    R->SQLStr = u"SELECT Name, Hectares FROM Crops WHERE Hectares > %0:s";
    return R;
  }
  void AnswerDate(const char16_t* aTyped) {
    // Call this once before each Execute that should ask. The count goes up inside the handler, so
    // Asked tells how many input windows really opened, not how many answers were prepared.
    ExpectModal<TfwStringInputForm>([this, aTyped](TfwStringInputForm& F) {
      Type(F.memEnteredText, aTyped);
      ++Asked;
      F.Close();
    });
  }
  // The toolbar button captioned aCaption, nullptr when none.
  static TToolButton* Button(TComponent& aToolbar, std::u16string_view aCaption) {
    // Goes through the components the toolbar owns rather than its child controls, and gives the
    // first button whose caption matches exactly, ampersand included.
    for (int32_t I = 0; I < aToolbar.ComponentCount(); ++I)
      if (auto* B = dynamic_cast<TToolButton*>(aToolbar.Components(I)); B != nullptr && B->Caption() == aCaption)
        return B;
    return nullptr;
  }

  TForm* Main = nullptr;
  int Asked = 0;
};

TEST_F(ResourceRunnerPanelsTest, AChartBelongsToTheMainWindowAndItsCloseOffersToSave) {
  auto R = Resource(u"Chart");
  R->TargetTable = u"Crops";
  AnswerDate(u"10");
  // Without a parent the resource makes a window of its own for the panel. Owner and parent then
  // differ: the main form owns the panel, while ChartForm merely shows it.
  auto* Panel = dynamic_cast<TfwChartPanel*>(R->Execute(nullptr));
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Panel->Owner(), Main);
  ASSERT_NE(R->ChartForm, nullptr);
  EXPECT_EQ(Panel->Parent(), R->ChartForm);
  EXPECT_EQ(R->ChartForm->Caption(), u"4712, Crop Sizes");
  EXPECT_TRUE(R->ChartForm->Visible());
  EXPECT_EQ(Panel->Chart->SaveID(), 4712);
  EXPECT_EQ(Panel->Chart->TargetTableName, u"Crops");
  EXPECT_EQ(Panel->Chart->Q()->StoredSQLStr, u"SELECT Name, Hectares FROM Crops WHERE Hectares > 10");
  EXPECT_EQ(Panel->Chart->ChartSeriesList().Title, u"Crop Sizes");
  // A search with rfind limited to position 0 is a starts-with test; the rest of the name is left
  // open.
  EXPECT_EQ(Panel->Chart->Name().rfind(u"Chart_", 0), 0u);
  Screenshot(R->ChartForm, "resourcerunner_chart");

  // A changed chart asks before its window closes; No closes without saving.
  TToolButton* Close = Button(*Panel->Toolbar, u"&Close");
  ASSERT_NE(Close, nullptr);
  // The flag is set by hand to stand for a change to the chart, as it is what makes the close
  // button ask.
  Panel->Chart->NeedToSave = true;
  ScriptedDialogs().Expect(dkMessage, u"Chart has not been saved, save now?").Result = mrNo;
  Click(Close);
  // Checked at this point so that an unasked question is noticed now and is not mixed up with the
  // same question queued again further down.
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(R->ChartForm->Visible());
  // Answering No discards nothing: the chart still counts as changed after its window has closed.
  EXPECT_TRUE(Panel->Chart->NeedToSave);
  // Shown again, Yes saves the settings before the window closes.
  AnswerDate(u"10");
  // The same panel comes back in the window that was closed, so closing hides it and does not free
  // it.
  EXPECT_EQ(R->Execute(nullptr), Panel);
  EXPECT_TRUE(R->ChartForm->Visible());
  Panel->Chart->NeedToSave = true;
  ScriptedDialogs().Expect(dkMessage, u"Chart has not been saved, save now?").Result = mrYes;
  Click(Close);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(R->ChartForm->Visible());
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"Chart settings saved.");
  EXPECT_EQ(Button(*Panel->Toolbar, u"&Close"), Close) << "one close button however often it runs";

  // The next run asks for the date again and reuses the panel, moved into the parent given.
  auto* Holder = Make<TPanel>(Main);
  Holder->SetParent(Main);
  AnswerDate(u"25");
  EXPECT_EQ(R->Execute(Holder), Panel);
  // Three runs, three questions: "10", "10" again and "25". An earlier answer is not carried over
  // to a later run.
  EXPECT_EQ(Asked, 3);
  EXPECT_EQ(Panel->Parent(), Holder);
  EXPECT_EQ(Panel->Chart->Q()->StoredSQLStr, u"SELECT Name, Hectares FROM Crops WHERE Hectares > 25");
  // Freed with the main window's children, the panel is forgotten.
  delete Panel;
  // The resource outlives the panel here. Its pointer has to be cleared when the panel is deleted
  // from outside, or the next run would reuse freed memory.
  EXPECT_EQ(R->ChartPanel, nullptr);
}

TEST_F(ResourceRunnerPanelsTest, ACubeBelongsToTheMainWindowAndMovesIntoTheParent) {
  auto R = Resource(u"Cube");
  AnswerDate(u"0");
  auto* Panel = dynamic_cast<TfwCubePanel*>(R->Execute(nullptr));
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Panel->Owner(), Main);
  EXPECT_EQ(Panel->Name().rfind(u"CubePanel_", 0), 0u);
  EXPECT_EQ(Panel->SaveID(), 4712);
  EXPECT_EQ(Panel->SQLStr(), u"SELECT Name, Hectares FROM Crops WHERE Hectares > 0");
  ASSERT_NE(Panel->Q(), nullptr);
  // The panel and its query both have to hold the filled-in statement; either one keeping "%0:s"
  // or an older value would show here.
  EXPECT_EQ(Panel->Q()->StoredSQLStr, u"SELECT Name, Hectares FROM Crops WHERE Hectares > 0");
  ASSERT_NE(R->CubeForm, nullptr);
  EXPECT_EQ(Panel->Parent(), R->CubeForm);
  EXPECT_TRUE(R->CubeForm->Visible());
  TToolButton* Close = Button(*Panel->ToolBar, u"&Close");
  ASSERT_NE(Close, nullptr);
  // The button sits first on the toolbar, ahead of the controls that the cube panel brings itself.
  EXPECT_EQ(Panel->ToolBar->IndexOfToolbarControl(Close), 0);
  // No dialog is scripted for this click: unlike the changed chart, the cube closes without a
  // question.
  Click(Close);
  EXPECT_FALSE(R->CubeForm->Visible());

  auto* Holder = Make<TPanel>(Main);
  Holder->SetParent(Main);
  AnswerDate(u"15");
  EXPECT_EQ(R->Execute(Holder), Panel);
  EXPECT_EQ(Asked, 2);
  // The panel leaves the window it was closed in and lands in the holder, so a later run with a
  // parent overrides the earlier placing.
  EXPECT_EQ(Panel->Parent(), Holder);
  EXPECT_EQ(Button(*Panel->ToolBar, u"&Close"), Close) << "one close button however often it runs";
  EXPECT_EQ(Panel->SQLStr(), u"SELECT Name, Hectares FROM Crops WHERE Hectares > 15");
}

}  // namespace
}  // namespace kvr::test
