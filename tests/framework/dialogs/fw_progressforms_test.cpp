// The progress, countdown-warning and splash windows on the test clock: the bar and its completion,
// the cancel flag of a new progress, the countdown's answer, the splash's size, pulse and missing logo.
#include "framework/dialogs/fwprogressforms.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Supplies a visible main window at a fixed place. The forms under test are owned by the
// application and not by this window.
class ProgressFormsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(100, 50, 800, 600);
    Main->Show();
  }
  TForm* Main = nullptr;
};

TEST_F(ProgressFormsTest, ProgressShowsTheBarAndCompletesAtOneHundredOrAbove) {
  struct TCase {
    uint16_t Percent;
    bool Shown;
    int32_t Position;
    int32_t Beeps;
  };
  // All rows run on one form, so their order matters: 99 after 100 shows that a completed form
  // opens again. Values above 100 end at position 100, up to 65535, the largest the parameter type
  // can hold.
  const TCase Cases[] = {{50, true, 50, 0}, {100, false, 100, 1}, {99, true, 99, 0}, {250, false, 100, 1},
                         {0, true, 0, 0},   {65535, false, 100, 1}};
  auto* Form = Make<TfwProgressForm>(&Application());
  EXPECT_EQ(Form->ClientHeight(), 56);
  EXPECT_EQ(Form->Width(), 300);
  EXPECT_EQ(Form->BorderStyle(), bsToolWindow);
  EXPECT_TRUE(Form->BorderIcons().Empty());
  EXPECT_EQ(Form->btnCancel->Caption(), u"&Cancel");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Percent);
    // The hint and caption are set back for each row, since completion overwrites both and the
    // next row would otherwise read the old text. Beeps are only ever added up, so each row
    // compares the difference.
    Application().SetHint(u"working");
    Form->SetCaption(u"");
    const int32_t Before = Application().BeepCount();
    Form->Progress(C.Percent);
    if (C.Percent == 50) Screenshot(Form, "progress_half");
    EXPECT_EQ(Form->Visible(), C.Shown);
    EXPECT_EQ(Form->ProgressBar->Position(), C.Position);
    EXPECT_EQ(Application().BeepCount() - Before, C.Beeps);
    EXPECT_EQ(Application().Hint(), C.Beeps ? u"process complete" : u"working");
    EXPECT_EQ(Form->Caption(), C.Beeps ? u"process complete" : u"");
    EXPECT_FALSE(Form->Cancelled());
  }
}

TEST_F(ProgressFormsTest, CancelClosesAndOnlyTheCurrentProgressReportsIt) {
  auto* Form = Make<TfwProgressForm>(&Application());
  Form->Progress(10);
  // Cancel both hides the form and sets the flag. The flag stays readable until a progress call on
  // the hidden form begins a new run.
  Click(Form->btnCancel);
  EXPECT_TRUE(Form->Cancelled());
  EXPECT_FALSE(Form->Visible());
  // The next progress starts uncancelled.
  Form->Progress(20);
  EXPECT_TRUE(Form->Visible());
  EXPECT_FALSE(Form->Cancelled());
  Form->Progress(30);
  EXPECT_FALSE(Form->Cancelled());
  // A click on the form itself also hides it but does not count as cancelling, so callers cannot
  // take a hidden form for a cancelled one.
  Click(Form);
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->Cancelled());
}

// How a countdown ends.
enum TCountdownEnd { ceRunsOut, ceCancel, ceOK };

// The one test body below runs once for each way of ending; the parameter chooses the last step
// and the expected answer.
class WarningTest : public ProgressFormsTest, public ::testing::WithParamInterface<TCountdownEnd> {};

TEST_P(WarningTest, CountdownFillsTheBarAndAnswers) {
  auto* Form = Make<TfwWarningForm>(&Application());
  EXPECT_TRUE(Form->BorderIcons().Empty());
  // The warning stands in the middle of its box, across and down.
  EXPECT_EQ(Form->lbCaption->Alignment(), taCenter);
  EXPECT_EQ(Form->lbCaption->Layout(), tlCenter);
  // The handler holds most of the checks, so the test must also prove that it was called.
  bool Ran = false;
  ExpectModal<TfwWarningForm>([&](TfwWarningForm& F) {
    Ran = true;
    EXPECT_EQ(F.lbCaption->Caption(), u"Delete all?");
    EXPECT_EQ(F.ProgressBar->Position(), 0);
    std::vector<int32_t> Steps;
    // Five seconds spread over 100 positions make 50 ms a step, so four steps take the bar from 1
    // to 4.
    for (int I = 0; I < 4; ++I) {
      Advance(50);
      Steps.push_back(F.ProgressBar->Position());
    }
    EXPECT_EQ(Steps, (std::vector<int32_t>{1, 2, 3, 4}));
    if (GetParam() == ceRunsOut) Screenshot(&F, "warning_countdown");
    // Escape must not answer the question, even though the form is modal and has a Cancel button.
    Key(VK_ESCAPE, {}, &F);
    EXPECT_EQ(F.ModalResult(), mrNone);
    switch (GetParam()) {
      case ceRunsOut:
        // 200 ms have passed already, so this makes 4900 ms, or position 98, still without an
        // answer. The last 100 ms complete the five seconds and close the form.
        Advance(4700);
        EXPECT_EQ(F.ModalResult(), mrNone);
        EXPECT_EQ(F.ProgressBar->Position(), 98);
        Advance(100);
        EXPECT_NE(F.ModalResult(), mrNone);
        break;
      case ceCancel:
        Advance(3000);
        Click(F.btnCancel);
        break;
      case ceOK: Key(VK_RETURN); break;
    }
  });
  const bool Answer = Form->OK(u"Delete all?", 5);
  EXPECT_TRUE(Ran);
  // A countdown that runs out counts as agreement, so Cancel is the only one of the three endings
  // that gives false.
  EXPECT_EQ(Answer, GetParam() != ceCancel);
  EXPECT_FALSE(Form->Visible());
}

INSTANTIATE_TEST_SUITE_P(Ends, WarningTest, ::testing::Values(ceRunsOut, ceCancel, ceOK));

TEST_F(ProgressFormsTest, WarningOfNoDurationWaitsForAButtonAndShowsAnewAtZero) {
  auto* Form = Make<TfwWarningForm>(&Application());
  ExpectModal<TfwWarningForm>([&](TfwWarningForm& F) {
    // With a duration of 0 there is no countdown: after a minute the bar has not moved and the
    // form still waits.
    Advance(60000);
    EXPECT_EQ(F.ModalResult(), mrNone);
    EXPECT_EQ(F.ProgressBar->Position(), 0);
    Key(VK_ESCAPE, {}, &F);
    EXPECT_EQ(F.ModalResult(), mrNone);
    // Tab moves the focus to Cancel, so Return presses that button here, whereas it gave OK in the
    // countdown test.
    Key(VK_TAB);
    EXPECT_EQ(F.ActiveControl(), F.btnCancel);
    Key(VK_RETURN);
  });
  EXPECT_FALSE(Form->OK(u"Stop?", 0));
  ExpectModal<TfwWarningForm>([&](TfwWarningForm& F) {
    EXPECT_EQ(F.ProgressBar->Position(), 0);
    Advance(100);
    // One second over 100 positions is 10 ms a step, so 100 ms reach 10.
    EXPECT_EQ(F.ProgressBar->Position(), 10);
    Click(F.btnOK);
  });
  EXPECT_TRUE(Form->OK(u"Go on?", 1));
}

class SplashTest : public ProgressFormsTest {
 protected:
  void TearDown() override {
    // The error code keeps a file that cannot be removed from throwing during clean-up. Tests that
    // wrote no picture leave the path empty and skip the removal.
    std::error_code Ignored;
    if (!Written.empty()) std::filesystem::remove(std::filesystem::path(Written), Ignored);
    ProgressFormsTest::TearDown();
  }
  // A picture of Width × Height in the program's folder under Name.
  void WriteLogo(const std::u16string& Name, int32_t Width, int32_t Height) {
    // The path is stored before the file is saved, so a save that fails halfway is still cleaned
    // up. Only one path is kept, so a test should write no more than one picture.
    Written = FrameworkFunctions()->ApplicationPath() + Name;
    TBitmap Picture;
    Picture.SetSize(Width, Height);
    Picture.Canvas().Brush().SetColor(RGB(30, 90, 160));
    Picture.Canvas().FillRect(Bounds(0, 0, Width, Height));
    TJPEGImage Jpeg;
    Jpeg.Assign(&Picture);
    Jpeg.SaveToFile(Written);
  }
  std::u16string Written;
};

TEST_F(SplashTest, SizesToThePicturePulsesAndClosesOnAClick) {
  WriteLogo(u"fw_splash_test.jpg", 400, 300);
  auto* Splash = Make<TfwSplashForm>(&Application(), u"fw_splash_test.jpg");
  ASSERT_TRUE(Splash->HasImage());
  // The form adds 8 to the picture's width and 90 to its height: 400 + 8 = 408 and 300 + 90 = 390.
  EXPECT_EQ(Splash->ClientWidth(), 408);
  EXPECT_EQ(Splash->ClientHeight(), 390);
  EXPECT_EQ(Splash->BorderStyle(), bsNone);
  EXPECT_EQ(Splash->Color(), clWhite);
  Splash->SetInformation(u"Information");
  EXPECT_EQ(Splash->TextPanel->Caption(), u"Information");
  EXPECT_EQ(Splash->Information(), u"Information");
  Splash->Show();
  Screenshot(Splash, "splash");
  std::vector<int32_t> Seen{Splash->AlphaBlendValue()};
  // Every 150 ms the value moves by 10. From 185 it reaches 255 after seven ticks, stays there for
  // one, falls to 125, stays again and rises. The value at showing comes first, so 24 ticks give
  // 25 entries.
  for (int I = 0; I < 24; ++I) {
    Advance(150);
    Seen.push_back(Splash->AlphaBlendValue());
  }
  // Each turn takes a tick of its own.
  const std::vector<int32_t> Expected{185, 195, 205, 215, 225, 235, 245, 255, 255, 245, 235, 225, 215,
                                      205, 195, 185, 175, 165, 155, 145, 135, 125, 125, 135, 145};
  EXPECT_EQ(Seen, Expected);
  const uint32_t Before = TestClock().TickCount();
  Click(Splash->SplashImage);
  EXPECT_FALSE(Splash->Visible());
  // Closing takes at least half a second on the test clock, so a caller must not expect the click
  // to end at once.
  EXPECT_GE(TestClock().TickCount() - Before, 500u);
}

TEST_F(SplashTest, MissingPictureBeepsNamesThePathAndKeepsTheCaptionStrip) {
  const std::u16string Path = FrameworkFunctions()->ApplicationPath() + u"SoftwareLogo.jpg";
  // The test means something only while no such picture lies in the program's folder, so it stops
  // here if one does.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(Path)));
  // The constructor itself shows this message, so it is scripted before the form is made. A name
  // of blanks only falls back to SoftwareLogo.jpg.
  ScriptedDialogs().Expect(dkMessage, u"Unable to find image File: \r" + Path);
  const int32_t Before = Application().BeepCount();
  auto* Splash = Make<TfwSplashForm>(&Application(), u"   ");
  EXPECT_EQ(Application().BeepCount() - Before, 1);
  EXPECT_FALSE(Splash->HasImage());
  EXPECT_TRUE(Splash->SplashImage->Picture().Empty());
  Splash->SetInformation(u"Starting ...");
  Splash->Show();
  Screenshot(Splash, "splash_no_picture");
  EXPECT_EQ(Splash->TextPanel->Caption(), u"Starting ...");
}

}  // namespace
}  // namespace kvr
