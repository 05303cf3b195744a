// The input forms' base: its designed look, the logo, the colour from the installed settings and a
// member's controls built once, at construction; the database settings form driven by keys and clicks.
#include "framework/dialogs/uInputForms.h"
#include "framework/dialogs/fwservices.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// ---- Database settings form ----

class DBSettingsFormTest : public InputFormsTest {
 protected:
  void SetUp() override {
    InputFormsTest::SetUp();
    Form = Make<TfwDBSettingsForm>(Main);
  }
  TfwDBSettingsForm* Form = nullptr;
};

TEST_F(DBSettingsFormTest, LaysOutTheFieldsInTabOrderWithTheirPresets) {
  EXPECT_EQ(Form->Caption(), u"Select Database");
  EXPECT_EQ(Form->ClientWidth(), 430);
  EXPECT_EQ(Form->ClientHeight(), 160);
  EXPECT_EQ(Form->BorderStyle(), bsSizeToolWin);
  EXPECT_EQ(Form->Color(), RGB(10, 20, 30));
  EXPECT_EQ(Form->lblDBName->Caption(), u"Database / Password:");
  EXPECT_EQ(Form->lbReportsDir->Caption(), u"Local IP / Port:");
  EXPECT_EQ(Form->lbDatabaseDir->Caption(), u"Main Program Folder");
  EXPECT_EQ(Form->RemoteIP(), u"127.0.0.1");
  EXPECT_EQ(Form->edtPort->Text(), u"12010");
  EXPECT_EQ(Form->edtPassword->PasswordChar(), u'*');
  EXPECT_EQ(Form->CloseButton->Caption(), u"Apply");
  EXPECT_FALSE(Form->CloseButton->Enabled());
  EXPECT_FALSE(Form->Apply);
  const std::u16string Hint =
      u"Enter the IP address for the local VUZUDUV.exe running on this computer.Leave blank if not required.";
  for (TEdit* E : {Form->edtRemoteIP, Form->edtPort, Form->edtPassword}) EXPECT_EQ(E->Hint(), Hint);
  EXPECT_EQ(Form->FindComponent(u"edtMainFolder"), Form->edtMainFolder);
  // Tab walks the edits, then Cancel (Apply is still disabled).
  Form->CloseButton->SetEnabled(true);
  Form->Show();
  std::vector<TWinControl*> Walk;
  for (int I = 0; I < 7; ++I) {
    Walk.push_back(Form->ActiveControl());
    Key(VK_TAB);
  }
  EXPECT_EQ(Walk, (std::vector<TWinControl*>{Form->edtDatabaseName, Form->edtPassword, Form->edtRemoteIP, Form->edtPort,
                                             Form->edtMainFolder, Form->CancelButton, Form->CloseButton}));
  EXPECT_EQ(Form->ActiveControl(), Form->edtDatabaseName);
  Form->SetDatabaseName(u"Sales");
  Form->SetDBPassword(u"secret");
  Form->SetConfigFolder(u"/srv/sales/");
  Screenshot(Form, "inputforms_dbsettings");
  Form->Hide();
}

TEST_F(DBSettingsFormTest, PortReadsWholeNumbersAndReportsOtherText) {
  struct TCase {
    std::u16string Text;
    int32_t Port;
    bool Reported;
  };
  const TCase Cases[] = {
      {u"12010", 12010, false}, {u"", 0, false},    {u"12x", 12, true},
      {u"x12", 0, true},        {u"99999999999", 999999999, true}, {u"-7", -7, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    Form->edtPort->SetText(C.Text);
    if (C.Reported)
      ScriptedDialogs().Expect(dkMessage, u"\"Port\" field should contain a number. Please replace text: \"" + C.Text +
                                              u"\" with a number");
    EXPECT_EQ(Form->Port(), C.Port);
    ScriptedDialogs().VerifyAllUsed();
  }
  Form->SetPort(8080);
  EXPECT_EQ(Form->edtPort->Text(), u"8080");
}

TEST_F(DBSettingsFormTest, ApplyWaitsForAKeyInAnyEdit) {
  for (TEdit* TfwDBSettingsForm::*Field : {&TfwDBSettingsForm::edtDatabaseName, &TfwDBSettingsForm::edtPassword,
                                           &TfwDBSettingsForm::edtRemoteIP, &TfwDBSettingsForm::edtPort,
                                           &TfwDBSettingsForm::edtMainFolder}) {
    auto* Fresh = Make<TfwDBSettingsForm>(&Application());
    Fresh->Show();
    // Written by code, moved through and Enter pressed: still nothing to apply.
    (Fresh->*Field)->SetText(u"1");
    Key(VK_TAB, {}, Fresh->*Field);
    Key(VK_RETURN, {}, Fresh->*Field);
    EXPECT_FALSE(Fresh->CloseButton->Enabled());
    EXPECT_FALSE(Fresh->Apply);
    Type(Fresh->*Field, u"2");
    EXPECT_TRUE(Fresh->CloseButton->Enabled());
    Fresh->Free();
  }
}

TEST_F(DBSettingsFormTest, ApplyIsReportedOnlyForTheShowThatPressedIt) {
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    Type(F.edtDatabaseName, u"Sales");
    Click(F.CloseButton);
  });
  Form->ShowModal();
  EXPECT_TRUE(Form->Apply);
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->CloseButton->Enabled());
  EXPECT_EQ(Form->DatabaseName(), u"Sales");
  // Shown again and cancelled with Escape: the earlier Apply is not reported again, and the typing stays.
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) { Key(VK_ESCAPE, {}, F.edtDatabaseName); });
  EXPECT_EQ(Form->ShowModal(), mrCancel);
  EXPECT_FALSE(Form->Apply);
  EXPECT_EQ(Form->DatabaseName(), u"Sales");
  // The caller enables Apply; Enter in an edit presses it.
  Form->CloseButton->SetEnabled(true);
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) { Key(VK_RETURN, {}, F.edtMainFolder); });
  Form->ShowModal();
  EXPECT_TRUE(Form->Apply);
  // Cancel clicked after a key: no Apply.
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    Type(F.edtPort, u"1");
    Click(F.CancelButton);
  });
  EXPECT_EQ(Form->ShowModal(), mrCancel);
  EXPECT_FALSE(Form->Apply);
}

}  // namespace
}  // namespace kvr
