// The input forms' base: its designed look, the logo, the colour from the installed settings and a
// member's controls built once, at construction; the database settings, export and test selection forms
// driven by keys and clicks.
#include "framework/dialogs/uInputForms.h"
#include "framework/dialogs/fwservices.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Hands out a settings object that the fixture can reach, so a test picks the dialog colour by
// writing to Settings before it makes a form.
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
  // Builds reads 1 right after Make, so this override runs during creation. A virtual call made
  // inside the base class constructor would not reach it, and the initial values of Builds and
  // Edit would not be set yet either.
  void CreateGUI() override {
    // The inherited part gives the form the colour from the settings. A member that omits this
    // call keeps the designed one, which the class below is for.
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
  // Empty on purpose: with the inherited build left out, nothing replaces the designed colour.
  void CreateGUI() override {}
};

// Installs its own framework services around each test, so the forms read a colour that the test
// knows. Services belongs to the fixture and must stay installed for as long as forms are being
// built.
class InputFormsTest : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    // Set before any form exists, because a form takes the colour while it is built.
    Services.Settings.DialogFormsColor = RGB(10, 20, 30);
    Previous = SetFrameworkServices(&Services);
  }
  void TearDown() override {
    // The installed pointer refers to a member of this fixture, so the former services are put
    // back before the fixture is destroyed.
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
  // Anchored to the left and bottom edges, the logo keeps its distance from the lower edge when a
  // form of another height is derived from this one.
  EXPECT_EQ(Logo->Anchors(), (TAnchors{akLeft, akBottom}));
  EXPECT_TRUE(Logo->Stretch());
  ASSERT_FALSE(Logo->Picture().Empty());
  EXPECT_EQ(Logo->Picture().Width(), 48);
  // The base's CreateGUI took the settings' colour.
  EXPECT_EQ(Form->Color(), RGB(10, 20, 30));
  // The form's owner is the application, which is still there after the test, so the form is freed
  // here.
  Form->Free();
}

TEST_F(InputFormsTest, MembersBuildTheirControlsOnceAtConstruction) {
  auto* Form = Make<TCountingInputForm>(&Application());
  EXPECT_EQ(Form->Builds, 1);
  ASSERT_NE(Form->Edit, nullptr);
  Form->Show();
  // Hiding and showing again must not build a second set of controls. If the build were tied to
  // showing, Builds would be 2 and the component count would grow.
  Form->Hide();
  Form->Show();
  EXPECT_EQ(Form->Builds, 1);
  EXPECT_EQ(Form->ComponentCount(), 2);  // the logo and the one edit
  Form->Free();
}

TEST_F(InputFormsTest, MemberLeavingOutTheInheritedBuildKeepsTheDesignedColour) {
  auto* Form = Make<TOwnColourInputForm>(&Application());
  // The installed settings say RGB(10, 20, 30), so the designed colour can only remain because the
  // inherited CreateGUI did not run.
  EXPECT_EQ(Form->Color(), fwBaseInputFormColor);
  Form->Free();
}

TEST_F(InputFormsTest, UnitTracesItsStartAndEnd) {
  // The capture is in place before the calls, so both lines are recorded.
  TTraceCapture Capture;
  InputFormsInitialization();
  InputFormsFinalization();
  EXPECT_EQ(Capture.Lines(), (std::vector<std::u16string>{u"uInputForms Initialization", u"uInputForms Finalization"}));
}

// ---- Database settings form ----

class DBSettingsFormTest : public InputFormsTest {
 protected:
  // The base SetUp has to come first, since it installs the services and writes its own test
  // colour. That colour is replaced before Make, because the form reads it during the build and a
  // later change would not show.
  void SetUp() override {
    InputFormsTest::SetUp();
    // The program's usual colour, for the picture.
    Services.Settings.DialogFormsColor = TfwSystemSettings().DialogFormsColor;
    Form = Make<TfwDBSettingsForm>(Main);
  }
  TfwDBSettingsForm* Form = nullptr;
};

TEST_F(DBSettingsFormTest, LaysOutTheFieldsInTabOrderWithTheirPresets) {
  EXPECT_EQ(Form->Caption(), u"Select Database");
  EXPECT_EQ(Form->ClientWidth(), 430);
  EXPECT_EQ(Form->ClientHeight(), 160);
  EXPECT_EQ(Form->BorderStyle(), bsSizeToolWin);
  EXPECT_EQ(Form->Color(), TfwSystemSettings().DialogFormsColor);
  // Makes sure that the check above means something: if both colours were the same, it would also
  // pass for a form that ignored the settings.
  EXPECT_NE(Form->Color(), fwBaseInputFormColor);
  EXPECT_EQ(Form->lblDBName->Caption(), u"Database / Password:");
  EXPECT_EQ(Form->lbReportsDir->Caption(), u"Local IP / Port:");
  EXPECT_EQ(Form->lbDatabaseDir->Caption(), u"Main Program Folder");
  EXPECT_EQ(Form->RemoteIP(), u"127.0.0.1");
  EXPECT_EQ(Form->edtPort->Text(), u"12010");
  EXPECT_EQ(Form->edtPassword->PasswordChar(), u'*');
  EXPECT_EQ(Form->CloseButton->Caption(), u"Apply");
  // The button named CloseButton carries the caption "Apply". It starts disabled and waits for a
  // key typed in one of the edits.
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
  // The focused control is noted before each Tab. Seven rounds therefore record seven stops, and
  // the seventh Tab wraps round to the first edit, which is checked after the list.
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
  // Port() returns the leading number even when it reports the text: "12x" gives 12 and "x12"
  // gives 0. Of the eleven nines it keeps nine, and 999999999 still fits an int32_t. A minus sign
  // is accepted without a message.
  const TCase Cases[] = {
      {u"12010", 12010, false}, {u"", 0, false},    {u"12x", 12, true},
      {u"x12", 0, true},        {u"99999999999", 999999999, true}, {u"-7", -7, false},
  };
  for (const TCase& C : Cases) {
    // Copying char16_t to char one by one is enough here because the texts are plain ASCII. The
    // trace names the failing case.
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    Form->edtPort->SetText(C.Text);
    // The message appears inside Port(), so the answer has to be scripted before the call.
    // VerifyAllUsed then shows that it really came up.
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
  // Goes through the five edits by pointer to member, so that each is shown to enable Apply by
  // itself.
  for (TEdit* TfwDBSettingsForm::*Field : {&TfwDBSettingsForm::edtDatabaseName, &TfwDBSettingsForm::edtPassword,
                                           &TfwDBSettingsForm::edtRemoteIP, &TfwDBSettingsForm::edtPort,
                                           &TfwDBSettingsForm::edtMainFolder}) {
    // A new form for each edit: once a key has enabled the button it stays enabled, which would
    // hide an edit that does nothing.
    auto* Fresh = Make<TfwDBSettingsForm>(&Application());
    Fresh->Show();
    // Written by code, moved through and Enter pressed: still nothing to apply.
    (Fresh->*Field)->SetText(u"1");
    Key(VK_TAB, {}, Fresh->*Field);
    Key(VK_RETURN, {}, Fresh->*Field);
    EXPECT_FALSE(Fresh->CloseButton->Enabled());
    EXPECT_FALSE(Fresh->Apply);
    // The typed character is what counts. The same edit was filled by SetText a moment ago, and
    // that left the button disabled.
    Type(Fresh->*Field, u"2");
    EXPECT_TRUE(Fresh->CloseButton->Enabled());
    Fresh->Free();
  }
}

TEST_F(DBSettingsFormTest, ApplyIsReportedOnlyForTheShowThatPressedIt) {
  // The script is registered before ShowModal, because that call does not return until the form
  // closes. The lambda acts as the user while the form is open.
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    Type(F.edtDatabaseName, u"Sales");
    Click(F.CloseButton);
  });
  Form->ShowModal();
  EXPECT_TRUE(Form->Apply);
  EXPECT_FALSE(Form->Visible());
  // Pressing Apply also disables the button again, so the next show needs another key or the
  // caller's help.
  EXPECT_FALSE(Form->CloseButton->Enabled());
  EXPECT_EQ(Form->DatabaseName(), u"Sales");
  // Shown again and cancelled with Escape: the earlier Apply is not reported again, and the typing stays.
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) { Key(VK_ESCAPE, {}, F.edtDatabaseName); });
  EXPECT_EQ(Form->ShowModal(), mrCancel);
  // Apply was true after the first show. It must be cleared by the second, or a caller would take
  // a cancelled form for a confirmed one.
  EXPECT_FALSE(Form->Apply);
  EXPECT_EQ(Form->DatabaseName(), u"Sales");
  // The caller enables Apply; Enter in an edit presses it.
  Form->CloseButton->SetEnabled(true);
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) { Key(VK_RETURN, {}, F.edtMainFolder); });
  Form->ShowModal();
  EXPECT_TRUE(Form->Apply);
  // Cancel clicked after a key: no Apply.
  ExpectModal<TfwDBSettingsForm>([&](TfwDBSettingsForm& F) {
    // The key enables Apply, so both buttons could be pressed. Only the click on Cancel decides
    // the outcome, and it also clears the Apply left over from the show before.
    Type(F.edtPort, u"1");
    Click(F.CancelButton);
  });
  EXPECT_EQ(Form->ShowModal(), mrCancel);
  EXPECT_FALSE(Form->Apply);
}

// ---- Export form ----

TEST_F(InputFormsTest, ExportFormTicksEveryPartAndItsButtonsConfirm) {
  // Shares the fixture for its services, and one instance is used for all the runs below, so that
  // what it remembers between shows can be checked.
  auto* Form = Make<TfwBusObjExportForm>(Main);
  EXPECT_EQ(Form->Caption(), u"Pick What to Export");
  EXPECT_EQ(Form->ClientWidth(), 314);
  EXPECT_EQ(Form->ClientHeight(), 350);
  // The installed settings hold RGB(10, 20, 30), so this form, unlike the database form, keeps the
  // designed colour.
  EXPECT_EQ(Form->Color(), fwBaseInputFormColor);
  EXPECT_EQ(Form->lbTitle->Caption(), u"Business Objects SQL Export");
  struct TBox {
    TCheckBox* Box;
    int32_t Top;
    const char16_t* Caption;
  };
  // The boxes stand 31 pixels apart, from 56 to 242, and share the same left edge and width.
  const TBox Boxes[] = {
      {Form->cbFunctions, 56, u"Functions Called by Table"}, {Form->cbCreate, 87, u"Table CREATE SQL"},
      {Form->cbBO, 118, u"Business Objects Insert SQL"},   {Form->cbSearches, 149, u"Insert Searches"},
      {Form->cbTypes, 180, u"Insert Types"},               {Form->cbStatus, 211, u"Insert Status"},
      {Form->cbResources, 242, u"INSERT Resources"},
  };
  for (const TBox& B : Boxes) {
    EXPECT_TRUE(B.Box->Checked()) << B.Top;
    EXPECT_EQ(B.Box->Top(), B.Top);
    EXPECT_EQ(B.Box->Left(), 8);
    EXPECT_EQ(B.Box->Width(), 298);
    EXPECT_EQ(B.Box->Caption(), B.Caption);
  }
  Form->Show();
  Screenshot(Form, "inputforms_export");
  Form->Hide();
  // One way of ending a modal show, with the value of ActionConfirmed expected before and after
  // it.
  struct TRun {
    std::function<void(TfwBusObjExportForm&)> End;
    bool Before;
    bool After;
  };
  // The order of the rows matters, since one form goes through them all and each Before is the
  // After of the row above. Close() appears once after a confirmation and once after a cancel, to
  // show that it leaves the flag as it was: true stays true, false stays false.
  const TRun Runs[] = {
      {[&](TfwBusObjExportForm& F) { Click(F.btnOK); }, false, true},
      // The frame keeps the last button's answer, either way.
      {[&](TfwBusObjExportForm& F) { F.Close(); }, true, true},
      {[&](TfwBusObjExportForm& F) { Key(VK_ESCAPE, {}, F.cbTypes); }, true, false},
      {[&](TfwBusObjExportForm& F) { F.Close(); }, false, false},
      {[&](TfwBusObjExportForm& F) { Key(VK_RETURN, {}, F.cbTypes); }, false, true},
      {[&](TfwBusObjExportForm& F) { Click(F.btnCancel); }, true, false},
  };
  for (const TRun& R : Runs) {
    // Checked before the show, so a flag that changed between two runs is noticed as well.
    EXPECT_EQ(Form->ActionConfirmed, R.Before);
    ExpectModal<TfwBusObjExportForm>([&](TfwBusObjExportForm& F) { R.End(F); });
    Form->ShowModal();
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Form->ActionConfirmed, R.After);
  }
}

// ---- Test selection form ----

class TestSelectionFormTest : public InputFormsTest {
 protected:
  // The base SetUp installs the services before the form is built, as the build may ask them for
  // settings.
  void SetUp() override {
    InputFormsTest::SetUp();
    Form = Make<TfwFrameworkTestSelectionForm>(Main);
  }
  TfwFrameworkTestSelectionForm* Form = nullptr;
};

TEST_F(TestSelectionFormTest, BOListReadsTheCheckedItemsAndWritesCommaText) {
  EXPECT_EQ(Form->Caption(), u"Quorra Application Framework Testing Form");
  EXPECT_EQ(Form->Height(), 730);
  EXPECT_EQ(Form->BOList(), u"");
  // The text is split at the comma and the space after it is not part of the name. The list sorts
  // the names, so they are read back as "Customers,Orders", without the space.
  Form->SetBOList(u"Orders, Customers");
  ASSERT_EQ(Form->BOListBox->Items().Count(), 2);
  // Sorted, both checked.
  EXPECT_EQ(Form->BOListBox->Items().Strings(0), u"Customers");
  EXPECT_TRUE(Form->BOListBox->Checked(0));
  EXPECT_TRUE(Form->BOListBox->Checked(1));
  EXPECT_EQ(Form->BOList(), u"Customers,Orders");
  // Unticking a box takes the name out of the result but leaves the item in the list.
  Form->BOListBox->SetChecked(0, false);
  EXPECT_EQ(Form->BOList(), u"Orders");
  Form->BOListBox->SetChecked(1, false);
  EXPECT_EQ(Form->BOList(), u"");
  // The new text replaces the former items and their ticks. The quotes hold "Sales Orders"
  // together as one name, and the result gives it without them.
  Form->SetBOList(u"\"Sales Orders\",Items,Agents");
  EXPECT_EQ(Form->BOList(), u"Agents,Items,Sales Orders");
  // Select/UnSelect: all checked → none; some → all.
  Click(Form->SelectUnSelectButton);
  EXPECT_EQ(Form->BOList(), u"");
  // Index 2 is "Sales Orders" in the sorted list. One tick out of three counts as some, so the
  // next click ticks them all instead of clearing them.
  Form->BOListBox->SetChecked(2, true);
  Click(Form->SelectUnSelectButton);
  EXPECT_EQ(Form->BOList(), u"Agents,Items,Sales Orders");
}

TEST_F(TestSelectionFormTest, ExecuteDisablesItselfAndRunsTheHandler) {
  Form->Show();
  // No handler has been set yet, so the click ends in a message. It has to be scripted before the
  // click that brings it up.
  ScriptedDialogs().Expect(dkMessage, u"No code associated with this button click, sorry");
  Click(Form->ExecuteButton);
  ScriptedDialogs().VerifyAllUsed();
  // The button switches itself off even when there was nothing to run.
  EXPECT_FALSE(Form->ExecuteEnabled());
  // Enabled by hand, because the first click left the button disabled and a second one would not
  // get through.
  Form->SetExecuteEnabled(true);
  std::vector<TObject*> Senders;
  Form->SetOnExecute([&](TObject* Sender) {
    // Checked inside the handler: the button is already off while the work runs, so it cannot be
    // started a second time from there.
    EXPECT_FALSE(Form->ExecuteEnabled());
    Senders.push_back(Sender);
  });
  Click(Form->ExecuteButton);
  EXPECT_EQ(Senders, std::vector<TObject*>{Form->ExecuteButton});
  EXPECT_FALSE(Form->ExecuteEnabled());
  Click(Form->CloseButton);
  // Closing is what makes Execute available again, ready for the next show.
  EXPECT_TRUE(Form->ExecuteEnabled());
  EXPECT_FALSE(Form->Visible());
}

TEST_F(TestSelectionFormTest, TicksStartAsDesignedAndUncheckAllLeavesTheList) {
  struct TTick {
    // Reads through the form's own getters, not the check boxes, so a getter tied to the wrong box
    // shows up as a wrong starting value.
    bool (TfwFrameworkTestSelectionForm::*Read)() const;
    bool Initially;
  };
  using F = TfwFrameworkTestSelectionForm;
  const TTick Ticks[] = {
      {&F::TestDiaryScripts, true},        {&F::TestViewScripts, true},         {&F::TestListScripts, true},
      {&F::TestDisplayScripts, true},      {&F::TestSummaryScripts, true},      {&F::TestSearches, false},
      {&F::TestSearchesAndOpen, false},    {&F::TestResources, false},          {&F::ShowResources, false},
      {&F::TestDatabaseViews, true},       {&F::TestDatabaseFunctions, false},  {&F::TestDatabaseProcedures, false},
      {&F::TestInternalSQL, false},        {&F::TestAppGrids, true},            {&F::TestRelationships, true},
      {&F::TestImagesGrid, false},         {&F::TestUIDDashboard, false},       {&F::TestCSVImportUtil, false},
      {&F::TestDBMgtUtil, false},          {&F::TestDBModeller, false},         {&F::TestResourcesTree, false},
      {&F::TestDataUpdateForm, false},     {&F::TestEditFormsOpen, false},      {&F::TestEditformsDashboards, false},
      {&F::TestEditformsReports, false},   {&F::TestEditFormsEdit, false},      {&F::TestEditFormsInsert, false},
      {&F::TestEditFormsActions, false},
  };
  // The row number is added to the failure text, since a pointer to member says nothing useful
  // when printed.
  for (size_t I = 0; I < std::size(Ticks); ++I) EXPECT_EQ((Form->*Ticks[I].Read)(), Ticks[I].Initially) << I;
  EXPECT_EQ(Form->cbTestSearchesAndOpen->Left(), 20);
  EXPECT_EQ(Form->cbTestAppGrids->Left(), 260);
  EXPECT_EQ(Form->cbTestInternalSQL->Top(), 337);
  // The names are filled in so that the clearing below has a list it must leave alone.
  Form->SetBOList(u"Orders,Customers");
  // A box that starts unticked is ticked as well, so the button has to clear more than the ticks
  // set by design.
  Form->cbTestResources->SetChecked(true);
  Form->Show();
  Screenshot(Form, "inputforms_testselection");
  Click(Form->UnselectAllButton);
  for (size_t I = 0; I < std::size(Ticks); ++I) EXPECT_FALSE((Form->*Ticks[I].Read)()) << I;
  // The ticks in the list of names are separate from the test boxes, and both names are still
  // checked.
  EXPECT_EQ(Form->BOList(), u"Customers,Orders");
  Form->Hide();
}

TEST_F(TestSelectionFormTest, DataChangingTestsWarnWhenTickedAndSearchesTakeTheirGridAlong) {
  Form->Show();
  for (TCheckBox* Box : {Form->cbTestEditFormsEdit, Form->cbTestEditFormsInsert, Form->cbTestEditFormsActions}) {
    // The text contains the caption of the box, so a warning raised for the wrong box does not
    // match. It is scripted first because the click itself shows it.
    ScriptedDialogs().Expect(dkMessage, u"Take care, running the \"" + Box->Caption() +
                                            u"\" test will permanently alter data, only run this test on a trial NOT "
                                            u"production database. \rNOTE\rSome of these processes may require user "
                                            u"interaction, so these tests CANNOT be run unattended");
    Click(Box);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_TRUE(Box->Checked());
    // Unticking says nothing.
    Click(Box);
    EXPECT_FALSE(Box->Checked());
  }
  EXPECT_EQ(Form->cbTestEditFormsActions->Caption(), u"Call \"Actions\" in Selected Edit-Forms");
  // The grid goes with the searches: unticking them, or leaving them unticked.
  Click(Form->cbTestSearches);
  Click(Form->cbTestSearchesAndOpen);
  EXPECT_TRUE(Form->TestSearchesAndOpen());
  Click(Form->cbTestSearches);
  EXPECT_FALSE(Form->TestSearchesAndOpen());
  // The grid box can be ticked while the searches are off. Nothing corrects that at once; it is
  // cleared when the focus leaves the searches box.
  Click(Form->cbTestSearchesAndOpen);
  // Focus is put on the searches box so that the Tab below really leaves it.
  Form->cbTestSearches->SetFocus();
  Key(VK_TAB, {}, Form->cbTestSearches);
  EXPECT_FALSE(Form->TestSearchesAndOpen());
  // The opposite case: with the searches ticked, the same Tab must leave the grid box alone.
  Click(Form->cbTestSearches);
  Click(Form->cbTestSearchesAndOpen);
  Form->cbTestSearches->SetFocus();
  Key(VK_TAB, {}, Form->cbTestSearches);
  EXPECT_TRUE(Form->TestSearchesAndOpen());
  Form->Hide();
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// Component names have to be unique under one owner, so later forms of the same design get a
// number, starting with _1 for the second form.
TEST_F(InputFormsTest, FormsOfOneDesignUnderOneOwnerGetNumberedNames) {
  auto* First = Make<TfwBaseInputForm>(&Application());
  auto* Second = Make<TfwBaseInputForm>(&Application());
  // A derived class takes part in the same numbering, because the name comes from the base form's
  // design and not from the class.
  auto* Third = Make<TCountingInputForm>(&Application());
  EXPECT_EQ(First->Name(), u"fwBaseInputForm");
  EXPECT_EQ(Second->Name(), u"fwBaseInputForm_1");
  EXPECT_EQ(Third->Name(), u"fwBaseInputForm_2");
  // The forms are owned by the application, so the test frees them itself, which also gives their
  // names back for other tests.
  Second->Free();
  Third->Free();
  First->Free();
}

}  // namespace
}  // namespace kvr
