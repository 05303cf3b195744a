// The input forms' base: its designed look, the logo, the colour from the installed settings and a
// member's controls built once, at construction.
#include "framework/dialogs/uInputForms.h"
#include "framework/dialogs/fwservices.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

class TColourServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwSystemSettings Settings;
};

// A member that builds one edit and counts its builds.
class TCountingInputForm : public TfwBaseInputForm {
 public:
  using TfwBaseInputForm::TfwBaseInputForm;
  int Builds = 0;
  TEdit* Edit = nullptr;

 protected:
  void CreateGUI() override {
    TfwBaseInputForm::CreateGUI();
    ++Builds;
    Edit = Make<TEdit>(this);
    Edit->SetParent(this);
  }
};

// A member whose CreateGUI leaves the inherited one out.
class TOwnColourInputForm : public TfwBaseInputForm {
 public:
  using TfwBaseInputForm::TfwBaseInputForm;

 protected:
  void CreateGUI() override {}
};

class InputFormsTest : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    Services.Settings.DialogFormsColor = RGB(10, 20, 30);
    Previous = SetFrameworkServices(&Services);
  }
  void TearDown() override {
    SetFrameworkServices(Previous);
    TDialogsTest::TearDown();
  }
  TColourServices Services;
  TfwFrameworkServices* Previous = nullptr;
};

TEST_F(InputFormsTest, BaseFormHasTheDesignedFrameAndTheLogo) {
  auto* Form = Make<TfwBaseInputForm>(&Application());
  EXPECT_EQ(Form->Name(), u"fwBaseInputForm");
  EXPECT_EQ(Form->ClientWidth(), 587);
  EXPECT_EQ(Form->ClientHeight(), 407);
  EXPECT_EQ(Form->BorderStyle(), bsToolWindow);
  EXPECT_EQ(Form->BorderIcons(), TBorderIcons{biSystemMenu});
  EXPECT_EQ(Form->Position(), poScreenCenter);
  EXPECT_EQ(Form->Font().Name(), u"Tahoma");
  EXPECT_EQ(Form->Font().Size(), 8);
  TImage* Logo = Form->imgQuorraLogo();
  ASSERT_NE(Logo, nullptr);
  EXPECT_EQ(Logo->Name(), u"imgQuorraLogo");
  EXPECT_EQ(Logo->Left(), 8);
  EXPECT_EQ(Logo->Width(), 48);
  EXPECT_EQ(Logo->Height(), 48);
  EXPECT_EQ(Logo->Anchors(), (TAnchors{akLeft, akBottom}));
  EXPECT_TRUE(Logo->Stretch());
  ASSERT_FALSE(Logo->Picture().Empty());
  EXPECT_EQ(Logo->Picture().Width(), 48);
  // The base's CreateGUI took the settings' colour.
  EXPECT_EQ(Form->Color(), RGB(10, 20, 30));
  Form->Free();
}

TEST_F(InputFormsTest, MembersBuildTheirControlsOnceAtConstruction) {
  auto* Form = Make<TCountingInputForm>(&Application());
  EXPECT_EQ(Form->Builds, 1);
  ASSERT_NE(Form->Edit, nullptr);
  Form->Show();
  Form->Hide();
  Form->Show();
  EXPECT_EQ(Form->Builds, 1);
  EXPECT_EQ(Form->ComponentCount(), 2);  // the logo and the one edit
  Form->Free();
}

TEST_F(InputFormsTest, MemberLeavingOutTheInheritedBuildKeepsTheDesignedColour) {
  auto* Form = Make<TOwnColourInputForm>(&Application());
  EXPECT_EQ(Form->Color(), fwBaseInputFormColor);
  Form->Free();
}

TEST_F(InputFormsTest, UnitTracesItsStartAndEnd) {
  TTraceCapture Capture;
  InputFormsInitialization();
  InputFormsFinalization();
  EXPECT_EQ(Capture.Lines(), (std::vector<std::u16string>{u"uInputForms Initialization", u"uInputForms Finalization"}));
}

}  // namespace
}  // namespace kvr
