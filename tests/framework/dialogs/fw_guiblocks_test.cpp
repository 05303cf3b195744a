// The building blocks: splitter thickness, the dot button's place on every edge and its glyph
// resource, the standard button and progress bar looks, the settings pass-through of the saveable
// panel, and the duration timer driven by its buttons and the test clock.
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Hands the framework a reference to its own Settings, so whatever a test writes there is what the
// controls read through SystemSettings. No copy is involved, and the object has to outlive its
// installation as the current services.
class TBlocksServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwSystemSettings Settings;
};

// Base fixture for the tests here: it installs Fake as the framework services, then opens an 800
// by 600 form that serves as owner and parent for the controls under test. SetUp and TearDown
// mirror each other, so a derived fixture has to call them for the services to be swapped and
// restored.
class GuiBlocksTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    SetTraceScene();
    // The font tests compare against these two values, so changing them here means changing the
    // expectations for the button, the progress bar and the saveable panel.
    Fake.Settings.GUIFontName = u"Verdana";
    Fake.Settings.GUIFontSize = 9;
    // The call returns the services installed before. They are kept for TearDown, and the swap
    // comes before the form is created so that nothing built on it sees the old settings.
    Previous = SetFrameworkServices(&Fake);
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(100, 50, 800, 600);
    Main->Show();
  }
  void TearDown() override {
    // Fake is a member of the fixture and dies with it, so the global pointer has to be put back
    // first or later tests would reach a destroyed object.
    SetFrameworkServices(Previous);
    TGuiTest::TearDown();
  }
  // Looks up a component by name and checks its type in one step: the cast gives null both for a
  // missing name and for a component of another class. The failure is recorded without stopping
  // the test, so null can come back and callers that dereference the result must check it. The
  // message narrows each character, which suits plain ASCII names only.
  template <class T>
  T* Child(TComponent* Owner, const std::u16string& Name) {
    auto* Found = dynamic_cast<T*>(Owner->FindComponent(Name));
    EXPECT_NE(Found, nullptr) << "no " << std::string(Name.begin(), Name.end());
    return Found;
  }
  TBlocksServices Fake;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Main = nullptr;
};

TEST_F(GuiBlocksTest, SplitterIsSixPixelsAcrossItsAlignment) {
  struct TCase {
    TAlign Align;
    bool Horizontal;
  };
  const TCase Cases[] = {{alLeft, false}, {alRight, false}, {alTop, true}, {alBottom, true}};
  for (const TCase& C : Cases) {
    // For left and right alignment the thickness is the width and the height fills the client
    // area; for top and bottom the roles swap.
    auto* Splitter = Make<TfwSplitter>(Main, C.Align);
    EXPECT_EQ(Splitter->Parent(), Main);
    EXPECT_EQ(Splitter->Align(), C.Align);
    if (C.Horizontal) {
      EXPECT_EQ(Splitter->Height(), 6);
      EXPECT_EQ(Splitter->Width(), Main->ClientWidth());
    } else {
      EXPECT_EQ(Splitter->Width(), 6);
      EXPECT_EQ(Splitter->Height(), Main->ClientHeight());
    }
    // Freed before the next case, so each splitter is aligned alone and can span the full client
    // size.
    Splitter->Free();
  }
}

TEST_F(GuiBlocksTest, DotButtonSitsAtItsPlaceAndFollowsTheParent) {
  auto* Panel = Make<TPanel>(Main);
  Panel->SetParent(Main);
  Panel->SetBounds(10, 10, 300, 200);
  struct TCase {
    TfwPos Pos;
    bool OnForm;
    TRect Expected;
  };
  const int32_t CW = Main->ClientWidth(), CH = Main->ClientHeight();
  // The panel is 300 by 200, so a right-hand button starts at 300 - 30 = 270 and, being 28 wide,
  // ends 2 pixels short of the edge; at the bottom 200 - 20 = 180 plus 18 leaves 2 as well. On the
  // form, the rows for the top, left and right edges start at 22 and use the form's outer width
  // where they need one, while bottom right is measured from the client size. The two widths are
  // not interchangeable here.
  const TCase Cases[] = {
      {posTopLeft, true, Bounds(0, 22, 28, 18)},
      {posTopLeft, false, Bounds(0, 0, 28, 18)},
      {posTopRight, false, Bounds(300 - 30, 0, 28, 18)},
      {posTopRight, true, Bounds(Main->Width() - 30, 0, 28, 18)},
      {posRight, true, Bounds(Main->Width() - 30, 22, 28, CH - 2)},
      {posBottomLeft, false, Bounds(0, 200 - 20, 28, 18)},
      {posBottomRight, true, Bounds(CW - 30, CH - 20, 28, 18)},
      {posBottomRight, false, Bounds(270, 180, 28, 18)},
      {posLeft, true, Bounds(0, 22, 28, CH - 2)},
      {posRight, false, Bounds(270, 0, 28, 198)},
      {posBottom, false, Bounds(0, 180, 298, 18)},
      {posTop, true, Bounds(0, 22, Main->Width() - 2, 18)},
  };
  for (const TCase& C : Cases) {
    // The cast gives both branches a common pointer type; a form pointer and a panel pointer alone
    // would not combine.
    TWinControl* Parent = C.OnForm ? static_cast<TWinControl*>(Main) : Panel;
    // The handler captures this counter by reference, so the button is freed before the end of the
    // pass, while the counter still exists.
    int32_t Clicks = 0;
    auto* Button = Make<TfwDotButton>(Parent, [&Clicks](TObject*) { ++Clicks; }, C.Pos, u"DOTS");
    EXPECT_EQ(Button->BoundsRect(), C.Expected) << int(C.Pos) << " on form " << C.OnForm;
    EXPECT_EQ(Button->Cursor(), crHandPoint);
    EXPECT_TRUE(Button->ShowHint());
    EXPECT_FALSE(Button->Glyph().Empty());
    Click(Button);
    EXPECT_EQ(Clicks, 1);
    Button->Free();
  }
  // Bottom right on a form: 2 pixels inside the client area's corner, also after a resize.
  auto* Corner = Make<TfwDotButton>(Main, TNotifyEvent{}, posBottomRight, u"CLOSEX");
  Main->SetBounds(100, 50, 640, 480);
  EXPECT_EQ(Corner->Left() + Corner->Width(), Main->ClientWidth() - 2);
  EXPECT_EQ(Corner->Top() + Corner->Height(), Main->ClientHeight() - 2);
  Screenshot(Main, "guiblocks_dotbutton");
}

TEST_F(GuiBlocksTest, UnknownGlyphResourceRaisesFromTheConstructor) {
  // Taken before the failing construction, so the later comparison shows that no half-built button
  // stays registered with its owner.
  const int32_t Before = Main->ComponentCount();
  try {
    Make<TfwDotButton>(Main, TNotifyEvent{}, posTopLeft, u"NOSUCHGLYPH");
    FAIL() << "no error raised";
  } catch (const EResNotFound& E) {
    EXPECT_STREQ(E.what(), "Resource NOSUCHGLYPH not found");
  }
  EXPECT_EQ(Main->ComponentCount(), Before);
  // The lookup matches case exactly and answers an unknown name with an empty result; it is the
  // button's constructor that raises.
  EXPECT_FALSE(FrameworkGlyphResource(u"ARROWRIGHT").empty());
  EXPECT_TRUE(FrameworkGlyphResource(u"arrowright").empty());
  EXPECT_TRUE(FrameworkGlyphResource(u"").empty());
  EXPECT_THROW(Make<TfwDotButton>(Main, TNotifyEvent{}, posTop, u""), EResNotFound);
}

TEST_F(GuiBlocksTest, StandardButtonAndProgressBarLooks) {
  // The form gets a font unlike the one in the settings, so finding Verdana 9 on the button proves
  // that it was not inherited from the parent.
  Main->Font().SetName(u"Courier");
  Main->Font().SetSize(20);
  auto* Button = Make<TfwButton>(Main);
  Button->SetParent(Main);
  EXPECT_EQ(Button->Height(), 30);
  EXPECT_EQ(Button->Caption(), u"&OK");
  EXPECT_EQ(Button->Font().Name(), u"Verdana");
  EXPECT_EQ(Button->Font().Size(), 9);
  EXPECT_TRUE(Button->Font().Style().Contains(fsBold));
  EXPECT_EQ(Button->Cursor(), crHandPoint);
  EXPECT_TRUE(Button->ShowHint());

  auto* Bar = Make<TfwProgressBar>(Main);
  Bar->SetParent(Main);
  // The bar's own width is passed back in, so the default of 120 is still there to be checked.
  Bar->SetBounds(10, 60, Bar->Width(), 20);
  EXPECT_EQ(Bar->Width(), 120);
  EXPECT_EQ(Bar->Font().Name(), u"Verdana");
  EXPECT_EQ(Bar->Font().Color(), RGB(0x00, 0x80, 0x00));
  EXPECT_TRUE(Bar->Font().Style().Contains(fsBold));
  EXPECT_EQ(Bar->BackColor(), RGB(0x8E, 0x1A, 0x1D));
  EXPECT_EQ(Bar->BarColor(), RGB(0x00, 0x80, 0x00));
  EXPECT_EQ(Bar->PartsComplete(), 0);
  struct TCase {
    int32_t Total, Parts;
    int32_t Percent;
    const char16_t* Text;
  };
  // Percentages are cut, not rounded: 2 of 3 is 66.67 and shows 66. Parts outside the range are
  // pulled to the nearest end, so 15 of 10 reads as 10 and -4 as 0.
  const TCase Cases[] = {{100, 0, 0, u"0 / 100  0%"}, {100, 25, 25, u"25 / 100  25%"}, {3, 2, 66, u"2 / 3  66%"},
                         {10, 15, 100, u"10 / 10  100%"}, {10, -4, 0, u"0 / 10  0%"}};
  for (const TCase& C : Cases) {
    // One bar serves all rows, so the total goes in first; the parts are then limited by this
    // row's total and not the previous one's.
    Bar->SetTotalParts(C.Total);
    Bar->SetPartsComplete(C.Parts);
    EXPECT_EQ(Bar->Percent(), C.Percent);
    EXPECT_EQ(Bar->BarText(), C.Text);
  }
  // Half done: the left end is the bar colour, the right end the back colour.
  Bar->SetTotalParts(100);
  Bar->SetPartsComplete(50);
  TPicture Face;
  Face.Assign(&Bar->Face());
  TBitmap& Pixels = Face.Bitmap();
  // At 50 of 100 the colours meet near the middle of the 120 pixels, and the samples at 1 and 118
  // lie one pixel in from either end.
  EXPECT_EQ(Pixels.Canvas().Pixels(1, 1), RGB(0x00, 0x80, 0x00));
  EXPECT_EQ(Pixels.Canvas().Pixels(118, 1), RGB(0x8E, 0x1A, 0x1D));
  Screenshot(Bar, "guiblocks_progressbar");
}

// A saveable child that writes one section of its own and reads it back.
class TSaveableBox : public TPanel, public ISaveable {
 public:
  TSaveableBox(TComponent* AOwner, std::u16string Section) : TPanel(AOwner), FSection(std::move(Section)) {}
  TfwSettingsIni& Ini() override { return *FIni; }
  // Takes ownership and drops the previous settings object. Null must not be passed, since Ini,
  // LoadSettings and SaveSettings dereference the pointer unchecked.
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override { FIni = std::move(Value); }
  // The result goes to Loaded and not back to Value, so a test can tell what was read from what
  // was set for writing.
  void LoadSettings() override { Loaded = FIni->ReadString(FSection, u"Value", u""); }
  void SaveSettings() override { FIni->WriteString(FSection, u"Value", Value); }
  std::u16string Value;
  std::u16string Loaded;

 private:
  std::u16string FSection;
  // Starts with an object of its own, so Ini is usable before anyone calls SetIni.
  std::unique_ptr<TfwSettingsIni> FIni = std::make_unique<TfwSettingsIni>();
};

TEST_F(GuiBlocksTest, SaveablePanelPassesOneTextThroughItsChildren) {
  auto* Panel = Make<TfwSaveablePanel>(Main);
  Panel->SetParent(Main);
  EXPECT_EQ(Panel->Font().Name(), u"Verdana");
  EXPECT_EQ(Panel->BevelOuter(), bvNone);
  EXPECT_FALSE(Panel->TabStop());
  auto* First = Make<TSaveableBox>(Panel, u"First");
  First->SetParent(Panel);
  // A child without the saveable interface sits between the two that have it, so the pass has to
  // skip it and carry on to Second.
  auto* Plain = Make<TPanel>(Panel);
  Plain->SetParent(Panel);
  auto* Second = Make<TSaveableBox>(Panel, u"Second");
  Second->SetParent(Panel);
  // A saveable component that is not a child control takes no part.
  auto* Outside = Make<TSaveableBox>(Panel, u"Outside");
  First->Value = u"one";
  Second->Value = u"two";
  Outside->Value = u"three";
  // Written directly to the panel's settings before saving, to show that collecting the children's
  // sections keeps what was already there.
  Panel->Ini().WriteString(u"Panel", u"Kept", u"yes");
  Panel->SaveSettings();
  // Reading through a fresh object built from the text checks that the values survive
  // serialisation, not just that they sit in memory.
  TfwSettingsIni Read;
  Read.SetAsString(Panel->Ini().AsString());
  EXPECT_EQ(Read.ReadString(u"First", u"Value", u""), u"one");
  EXPECT_EQ(Read.ReadString(u"Second", u"Value", u""), u"two");
  EXPECT_EQ(Read.ReadString(u"Panel", u"Kept", u""), u"yes");
  EXPECT_FALSE(Read.SectionExists(u"Outside"));

  // Another panel given the text loads each child from it.
  auto* Other = Make<TfwSaveablePanel>(Main);
  Other->SetParent(Main);
  auto* A = Make<TSaveableBox>(Other, u"First");
  A->SetParent(Other);
  auto* B = Make<TSaveableBox>(Other, u"Second");
  B->SetParent(Other);
  auto Text = std::make_unique<TfwSettingsIni>();
  Text->SetAsString(Panel->Ini().AsString());
  // Ownership moves to the panel and Text is null afterwards. The settings must be in place before
  // LoadSettings, which hands them on to the children.
  Other->SetIni(std::move(Text));
  Other->LoadSettings();
  EXPECT_EQ(A->Loaded, u"one");
  EXPECT_EQ(B->Loaded, u"two");
}

// Adds a duration timer to the form. The base SetUp runs first because the timer needs Main as its
// owner and parent.
class DurationTimerTest : public GuiBlocksTest {
 protected:
  void SetUp() override {
    GuiBlocksTest::SetUp();
    Timer = Make<TfwDurationTimer>(Main);
    Timer->SetParent(Main);
    // Only the position is set; width and height are passed back unchanged so the layout test can
    // check the control's own size.
    Timer->SetBounds(20, 20, Timer->Width(), Timer->Height());
  }
  std::vector<std::u16string> Shown() {
    return {Timer->edtHours->Text(), Timer->edtMins->Text(), Timer->edtSecs->Text()};
  }
  TfwDurationTimer* Timer = nullptr;
};

TEST_F(DurationTimerTest, LayoutNamesAndGlyphs) {
  EXPECT_EQ(Timer->Width(), 260);
  EXPECT_EQ(Timer->Height(), 60);
  EXPECT_EQ(Timer->Caption(), u"");
  struct TCase {
    const char16_t* Name;
    TRect Bounds;
    int32_t Glyph;
    int64_t Amount;
  };
  // Amount is compared with the button's Tag and is the step in signed seconds, 0 for the two
  // buttons that do not step. The pairs repeat every 52 pixels (5, 57, 109), with the reducing
  // button 23 to the right of the adding one.
  const TCase Buttons[] = {
      {u"btnAddHours", Bounds(5, 28, 22, 22), 76, 3600},   {u"btnReduceHours", Bounds(28, 28, 22, 22), 74, -3600},
      {u"btnAddMins", Bounds(57, 28, 22, 22), 76, 60},     {u"btnReduceMins", Bounds(80, 28, 22, 22), 74, -60},
      {u"btnAddSecs", Bounds(109, 28, 22, 22), 76, 1},     {u"btnReduceSecs", Bounds(132, 28, 22, 22), 74, -1},
      {u"BtnStart", Bounds(164, 2, 40, 25), 119, 0},       {u"BtnClear", Bounds(210, 2, 40, 25), 105, 0},
  };
  for (const TCase& C : Buttons) {
    auto* Button = Child<TfwGlyphButton>(Timer, C.Name);
    // Fatal on purpose: Child only records a failure, and the lines below dereference the pointer.
    ASSERT_NE(Button, nullptr);
    EXPECT_EQ(Button->BoundsRect(), C.Bounds);
    EXPECT_EQ(Button->ToolbarGlyph(), C.Glyph);
    EXPECT_EQ(Button->Tag(), C.Amount);
    EXPECT_EQ(Button->Caption(), u"");
  }
  EXPECT_FALSE(Timer->btnStart->TabStop());
  EXPECT_FALSE(Timer->btnClear->TabStop());
  EXPECT_FALSE(Timer->edtHours->TabStop());
  EXPECT_EQ(Timer->edtMins->Hint(), u"Amount of Minutes timed");
  EXPECT_EQ(Timer->btnStart->Hint(), u"Start / Stop Timer");
  EXPECT_FALSE(Timer->Timer->Enabled());
  EXPECT_EQ(Timer->Timer->Interval(), 1000u);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"0", u"0", u"0"}));
}

TEST_F(DurationTimerTest, TotalsSplitIntoHoursMinutesAndSeconds) {
  struct TCase {
    int32_t Total;
    std::vector<std::u16string> Shown;
    double Hours;
  };
  // 3661 is 3600 + 60 + 1, hence 1, 1, 1. Hours do not wrap at 24, so 90000 shows 25, and a
  // negative total is stored as 0. Hours() is the whole total as a fraction: 5400 / 3600 = 1.5.
  const TCase Cases[] = {{3661, {u"1", u"1", u"1"}, 3661 / 3600.0},
                         {90000, {u"25", u"0", u"0"}, 25.0},
                         {5400, {u"1", u"30", u"0"}, 1.5},
                         {59, {u"0", u"0", u"59"}, 59 / 3600.0},
                         {-5, {u"0", u"0", u"0"}, 0.0}};
  for (const TCase& C : Cases) {
    Timer->SetTotalTimeSeconds(C.Total);
    EXPECT_EQ(Shown(), C.Shown) << C.Total;
    EXPECT_DOUBLE_EQ(Timer->Hours(), C.Hours);
    EXPECT_GE(Timer->TotalTimeSeconds(), 0);
  }
}

TEST_F(DurationTimerTest, StepButtonsAddTheirAmountsAndNeverGoBelowZero) {
  struct TCase {
    int32_t Start;
    const char16_t* Button;
    int32_t Total;
  };
  // Steps act on the total and not on a single field: 59 plus one second gives 60, and 3661 less
  // an hour leaves 61. A step larger than what is left stops at 0, as with 30 less a minute.
  const TCase Cases[] = {{0, u"btnAddHours", 3600},     {3661, u"btnReduceHours", 61}, {30, u"btnReduceMins", 0},
                         {30, u"btnAddMins", 90},       {0, u"btnReduceSecs", 0},      {59, u"btnAddSecs", 60},
                         {1800, u"btnReduceHours", 0},  {61, u"btnReduceMins", 1}};
  for (const TCase& C : Cases) {
    Timer->SetTotalTimeSeconds(C.Start);
    Click(Child<TfwGlyphButton>(Timer, C.Button));
    // The first five letters are enough to tell adding (btnAd) from reducing (btnRe) in a failure
    // message.
    EXPECT_EQ(Timer->TotalTimeSeconds(), C.Total) << std::string(C.Button, C.Button + 5) << " from " << C.Start;
  }
  Timer->SetTotalTimeSeconds(30);
  Click(Child<TfwGlyphButton>(Timer, u"btnReduceMins"));
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"0", u"0", u"0"}));
}

TEST_F(DurationTimerTest, StartCountsOnTheClockStopKeepsTheTotalAndClearResets) {
  Timer->SetTotalTimeSeconds(10);
  Click(Timer->btnStart);
  EXPECT_TRUE(Timer->Running());
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"Started timing ...");
  EXPECT_EQ(Timer->btnStart->ToolbarGlyph(), 214);
  // Starting continues from the total already set; it does not reset it.
  EXPECT_EQ(Timer->TotalTimeSeconds(), 10);
  // The interval is 1000 milliseconds, so 3000 on the test clock adds three seconds: 10 + 3 = 13.
  Advance(3000);
  EXPECT_EQ(Timer->TotalTimeSeconds(), 13);
  Screenshot(Timer, "guiblocks_durationtimer_running");
  Click(Timer->btnStart);
  EXPECT_FALSE(Timer->Running());
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"Stopped timing ...");
  EXPECT_EQ(Timer->btnStart->ToolbarGlyph(), 119);
  Advance(5000);
  EXPECT_EQ(Timer->TotalTimeSeconds(), 13);
  // Clear while running: 0, stopped, the start glyph again.
  Click(Timer->btnStart);
  // The second start resumes from the kept 13, so two more seconds make 15.
  Advance(2000);
  EXPECT_EQ(Timer->TotalTimeSeconds(), 15);
  Click(Timer->btnClear);
  EXPECT_EQ(Timer->TotalTimeSeconds(), 0);
  EXPECT_FALSE(Timer->Running());
  EXPECT_EQ(Timer->btnStart->ToolbarGlyph(), 119);
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"0", u"0", u"0"}));
  // Time passes once more to show that clearing really stopped the counting and did not just zero
  // the display.
  Advance(3000);
  EXPECT_EQ(Timer->TotalTimeSeconds(), 0);
  Screenshot(Timer, "guiblocks_durationtimer");
}

}  // namespace
}  // namespace kvr
