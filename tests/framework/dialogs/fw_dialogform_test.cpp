// The dialog form base: the family's look from the installed settings, placement on the main form and
// the trace of making and freeing under the actual class's name.
#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwservices.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Supplies the one service these tests set, the system settings. Settings is returned by
// reference, so values set on the fixture's Fake are what the forms read.
class TFakeServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwSystemSettings Settings;
};

// Stand-ins for members of the family under their class names, with no size of their own.
struct TSpinEditStandIn : TfwDialogForm {
  using TfwDialogForm::TfwDialogForm;
  // The name exists in this override alone, so the trace can show it just while the object is a
  // complete TSpinEditStandIn: a virtual call from the C++ base constructor or destructor would
  // reach the base's ClassName.
  std::u16string ClassName() const override { return u"TfwSpinEditForm"; }
};
struct TDatePickerStandIn : TfwDialogForm {
  using TfwDialogForm::TfwDialogForm;
  std::u16string ClassName() const override { return u"TfwDatePickerForm"; }
};

// Installs Fake as the framework services for the length of a test. The font settings are filled
// in first, so forms made afterwards find them.
class DialogFormTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    Fake.Settings.GUIFontName = u"Verdana";
    Fake.Settings.GUIFontSize = 10;
    Previous = SetFrameworkServices(&Fake);
  }
  void TearDown() override {
    // Fake is a member, so the global pointer to it has to go before the fixture does.
    SetFrameworkServices(Previous);
    TGuiTest::TearDown();
  }
  TFakeServices Fake;
  TfwFrameworkServices* Previous = nullptr;
};

TEST_F(DialogFormTest, TraceNamesTheActualClassWhenMadeAndFreed) {
  struct TCase {
    std::u16string Name;
    TfwDialogForm* (*MakeOne)();
  };
  const TCase Cases[] = {
      {u"TfwSpinEditForm", []() -> TfwDialogForm* { return Make<TSpinEditStandIn>(&Application()); }},
      {u"TfwDatePickerForm", []() -> TfwDialogForm* { return Make<TDatePickerStandIn>(&Application()); }},
      {u"TfwDialogForm", [] { return Make<TfwDialogForm>(&Application()); }},
  };
  for (const TCase& C : Cases) {
    TTraceCapture Capture;
    TfwDialogForm* Form = C.MakeOne();
    EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{u"ZTSys " + C.Name + u" constructor" + TraceStamp});
    // Drops the constructor line, leaving the destructor line as the sole entry to compare.
    Capture.Clear();
    Form->Free();
    EXPECT_EQ(Capture.Lines(), std::vector<std::u16string>{u"ZTSys " + C.Name + u" Destructor" + TraceStamp});
  }
}

TEST_F(DialogFormTest, FormsFreedWithTheirOwnerTraceTheirDestructor) {
  auto* Owner = Make<TForm>(&Application());
  Make<TSpinEditStandIn>(Owner);
  Make<TDatePickerStandIn>(Owner);
  // Capturing starts after the forms are made, so their constructor lines are not in the expected
  // list.
  TTraceCapture Capture;
  Owner->Free();
  // Last made first.
  EXPECT_EQ(Capture.Lines(), (std::vector<std::u16string>{u"ZTSys TfwDatePickerForm Destructor" + std::u16string(TraceStamp),
                                                         u"ZTSys TfwSpinEditForm Destructor" + std::u16string(TraceStamp)}));
}

// The size and colours come from the form base, the font from Fake. The place is worked out from
// Main: if the form were 420 wide, its left edge would be 100 + (800 - 420) / 2 = 290.
TEST_F(DialogFormTest, MemberWithoutASizeOpensWithTheFamilyLookCentredOnTheMainForm) {
  auto* Main = Application().CreateForm<TForm>();
  Main->SetBounds(100, 50, 800, 600);
  Main->Show();
  auto* Form = Make<TSpinEditStandIn>(&Application());
  Form->Show();
  EXPECT_EQ(Form->ClientWidth(), 404);
  EXPECT_EQ(Form->ClientHeight(), 331);
  EXPECT_EQ(Form->BoundsRect(), Bounds(100 + (800 - Form->Width()) / 2, 50 + (600 - Form->Height()) / 2,
                                       Form->Width(), Form->Height()));
  EXPECT_EQ(Form->Color(), RGB(211, 224, 231));
  EXPECT_TRUE(Form->BorderIcons().Empty());
  EXPECT_EQ(Form->BorderStyle(), bsDialog);
  EXPECT_EQ(Form->Position(), poMainFormCenter);
  EXPECT_EQ(Form->Constraints().MinWidth, 30);
  EXPECT_EQ(Form->Constraints().MinHeight, 30);
  EXPECT_EQ(Form->Caption(), u"");
  EXPECT_EQ(Form->Font().Name(), u"Verdana");
  EXPECT_EQ(Form->Font().Size(), 10);
  EXPECT_EQ(Form->PopupParent(), Main);
  // Held to the minimum size.
  Form->SetBounds(Form->Left(), Form->Top(), 10, 10);
  // 10 was asked for, and the constraints raise both sides to 30.
  EXPECT_EQ(Form->Width(), 30);
  EXPECT_EQ(Form->Height(), 30);
  // Undoes the shrinking so that the screenshot shows the form at its opening client size.
  Form->SetClientWidth(404);
  Form->SetClientHeight(331);
  Screenshot(Form, "dialogform_bare");
}

}  // namespace
}  // namespace kvr
