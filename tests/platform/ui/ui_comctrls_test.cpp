// Bars and containers on the offscreen platform: splitter drags held to MinSize, status panes with the
// test clock, and page controls whose sheets hide, move between controls and refuse changes.
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Checks splitters, status bars and page controls on an offscreen platform by their geometry,
// texts and painted pixels. Two small forms build the shared layouts: one with a splitter between
// two panels, one with five tab sheets that each hold an edit. Tests drag, click, press keys or
// move the test clock, then read the controls back. Many steps start from the state left by the
// step before, so their order matters.
class ComCtrlsTest : public TGuiTest {};

// The form owns and parents the three controls; the public pointers are only shortcuts for the
// tests.
struct TSplitForm : TForm {
  explicit TSplitForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(100, 100, 600, 400);
    // SetBounds gives the size of the whole form. The client width is set separately, so that sums
    // such as 600 - 3 - 30 come out exactly.
    SetClientWidth(600);
    Left = Make<TPanel>(this);
    Left->SetParent(this);
    Left->SetWidth(250);
    Left->SetAlign(alLeft);
    Splitter = Make<TSplitter>(this);
    // Its position is chosen before it gets a parent: 260 lies to the right of the panel's edge at
    // 250, so alignment docks it after the panel. It then ends up at 250, as the drag test
    // asserts.
    Splitter->SetLeft(260);
    Splitter->SetParent(this);
    Client = Make<TPanel>(this);
    Client->SetParent(this);
    // The client panel takes whatever width the left panel and the splitter leave, so it needs no
    // size of its own.
    Client->SetAlign(alClient);
  }
  TPanel* Left;
  TSplitter* Splitter;
  TPanel* Client;
};

TEST_F(ComCtrlsTest, DraggingTheSplitterResizesTheControlBeforeItWithinMinSize) {
  auto* Form = Application().CreateForm<TSplitForm>();
  Form->Show();
  // The starting position is asserted fatally, because every later number builds on it.
  ASSERT_EQ(Form->Splitter->Left(), 250);
  ASSERT_EQ(Form->Splitter->FindControl(), Form->Left);
  // 250 + 40 gives 290 for the panel and for the splitter's left edge. The splitter is 3 wide, so
  // the client panel starts at 293.
  Drag(Form->Splitter, 40, 0);
  EXPECT_EQ(Form->Left->Width(), 290);
  EXPECT_EQ(Form->Splitter->Left(), 290);
  EXPECT_EQ(Form->Client->Left(), 293);
  EXPECT_EQ(Form->Client->Width(), 600 - 293);
  struct TCase {
    int32_t Delta, Width;
  };
  // MinSize 30 holds both the resized panel and the room left for the client panel.
  const TCase Cases[] = {{-100, 190}, {-1000, 30}, {5, 35}, {10000, 600 - 3 - 30}, {-7, 600 - 3 - 37}};
  // Each drag goes on from the width left by the one before: 290 - 100 = 190, then down to the
  // minimum of 30, 30 + 5 = 35, up to 600 - 3 - 30 = 567, and 567 - 7 = 560, which is 600 - 3 -
  // 37.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Delta);
    Drag(Form->Splitter, C.Delta, 0);
    EXPECT_EQ(Form->Left->Width(), C.Width);
    EXPECT_EQ(Form->Client->Left(), C.Width + 3);
    EXPECT_EQ(Form->Client->Width(), 600 - 3 - C.Width);
  }
}

TEST_F(ComCtrlsTest, AnAlRightSplitterGrowsItsNeighbourWhenDraggedLeft) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 300);
  Form->SetClientWidth(500);
  auto* Right = Make<TPanel>(Form);
  Right->SetParent(Form);
  Right->SetWidth(100);
  Right->SetAlign(alRight);
  auto* Splitter = Make<TSplitter>(Form);
  // The right panel starts at 400, so 390 puts the splitter to its left, and alignment keeps it on
  // that side.
  Splitter->SetLeft(390);
  Splitter->SetParent(Form);
  Splitter->SetAlign(alRight);
  Form->Show();
  ASSERT_EQ(Splitter->FindControl(), Right);
  // MoveBy answers the distance really moved. Leftwards is negative, and it widens a panel docked
  // on the right from 100 to 150.
  EXPECT_EQ(Splitter->MoveBy(-50), -50);
  EXPECT_EQ(Right->Width(), 150);
  // Only 150 - 30 = 120 of the requested 1000 can be used before the panel reaches its minimum.
  EXPECT_EQ(Splitter->MoveBy(1000), 120);
  EXPECT_EQ(Right->Width(), 30);
}

TEST_F(ComCtrlsTest, StatusPanesShowTheClockAndTheProgress) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 200);
  auto* Bar = Make<TStatusBar>(Form);
  Bar->SetParent(Form);
  auto* Text = Bar->AddPane<TStatusPane>();
  // A width of 0 makes the pane flexible: it fills what the fixed panes leave.
  Text->SetWidth(0);
  Text->SetCaption(u"Ready");
  auto* Clock = Bar->AddPane<TClockPane>();
  auto* Progress = Bar->AddPane<TProgressPane>();
  auto* Memory = Bar->AddPane<TResourcePane>();
  Form->Show();
  // Half a second is included to show that the clock pane cuts off fractions and does not round
  // them up to 31.
  TestClock().SetNow(EncodeDate(2026, 3, 14) + EncodeTime(10, 20, 30, 500));
  // SetNow changes the time without waiting for a tick, so the bar is refreshed by hand. The later
  // Advance calls need no such help.
  Bar->Refresh();
  EXPECT_EQ(Bar->PaneText(0), u"Ready");
  EXPECT_EQ(Bar->PaneText(1), u"10:20:30");
  Advance(1000);
  EXPECT_EQ(Bar->PaneText(1), u"10:20:31");
  Advance(60000);
  EXPECT_EQ(Bar->PaneText(1), u"10:21:31");
  EXPECT_EQ(Clock->Text(), u"10:21:31");
  // Percentages are held between 0 and 100. The last case leaves 0, which the final check of this
  // test relies on.
  const std::pair<int32_t, std::u16string> Percents[] = {{40, u"40 %"}, {0, u"0 %"}, {150, u"100 %"}, {-5, u"0 %"}};
  for (const auto& [Value, Shown] : Percents) {
    Progress->SetPercent(Value);
    EXPECT_EQ(Bar->PaneText(2), Shown);
  }
  EXPECT_GT(TResourcePane::FreeMemoryMB(), 0);
  // The figure depends on the machine, so only the fixed part of the text is looked for.
  EXPECT_NE(Bar->PaneText(3).find(u"MB free"), std::u16string::npos);
  // The flexible pane takes what the fixed ones leave.
  EXPECT_EQ(Bar->PaneRect(0).Width(), Bar->ClientWidth() - Clock->Width() - Progress->Width() - Memory->Width());
  // Freeing the first pane shifts the others down by one: progress moves from index 2 to 1 and
  // still shows "0 %".
  Text->Free();
  EXPECT_EQ(Bar->PaneCount(), 3);
  EXPECT_EQ(Bar->PaneText(1), u"0 %");
}

TEST(MemoryFiguresTest, ReadsTotalAndAvailableFromTheMemoryTable) {
  // A figure of -1 means that it was not found or could not be read, and the percentage is -1
  // whenever it cannot be worked out.
  const struct {
    const char* Text;
    int64_t Total, Available;
    int32_t Percent;
  } Cases[] = {
      {"MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n", 16000000, 4000000, 25},
      // Order of lines does not matter; the last line may lack its line feed.
      {"MemAvailable: 333 kB\nMemTotal: 1000 kB", 1000, 333, 33},
      // A name that only begins like the one sought is another line.
      {"MemTotalX: 5 kB\nMemTotal: 200 kB\nMemAvailableSoon: 9 kB\n", 200, -1, -1},
      {"MemTotal: kB\nMemAvailable: 12 kB\n", -1, 12, -1},
      {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", 0, 0, -1},
      // More available than total is held at 100 percent.
      {"MemTotal: 10 kB\nMemAvailable: 20 kB\n", 10, 20, 100},
      // A figure too long for the table is no figure.
      {"MemTotal: 1234567890123456789012 kB\nMemAvailable: 1 kB\n", -1, 1, -1},
      {"", -1, -1, -1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TMemoryFigures F = ParseMemoryFigures(C.Text);
    EXPECT_EQ(F.TotalKB, C.Total);
    EXPECT_EQ(F.AvailableKB, C.Available);
    // The percentage is available over total, cut down to a whole number: 333 of 1000 gives 33. A
    // total of 0 answers -1, which avoids a division by zero.
    EXPECT_EQ(F.FreePercent(), C.Percent);
  }
  // The real table of the machine is read here, so only relations that hold on any machine can be
  // checked.
  const TMemoryFigures Machine = TResourcePane::MemoryFigures();
  EXPECT_GT(Machine.TotalKB, 0);
  EXPECT_GE(Machine.AvailableKB, 0);
  EXPECT_LE(Machine.AvailableKB, Machine.TotalKB);
}

TEST_F(ComCtrlsTest, PanesTakeClicksAndShowTheirOwnMenus) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 200);
  auto* Bar = Make<TStatusBar>(Form);
  Bar->SetParent(Form);
  auto* BarMenu = Make<TPopupMenu>(Form);
  SetPopupMenu(Bar, BarMenu);
  auto* Left = Bar->AddPane<TStatusPane>();
  Left->SetWidth(100);
  auto* Middle = Bar->AddPane<TStatusPane>();
  Middle->SetWidth(100);
  auto* PaneMenu = Make<TPopupMenu>(Form);
  Middle->SetPopupMenu(PaneMenu);
  auto* Right = Bar->AddPane<TVersionPane>();
  Right->SetWidth(100);
  Form->Show();
  std::vector<std::string> Clicks;
  // The sender is compared with the pane, so a click reported in the name of the bar would log
  // "?".
  Left->OnClick = [&](TObject* Sender) { Clicks.push_back(Sender == Left ? "left" : "?"); };
  Right->OnClick = [&](TObject* Sender) { Clicks.push_back(Sender == Right ? "right" : "?"); };
  // With three panes of 100 pixels, 10 falls in the left one and 299 on the last pixel of the
  // right one. The middle pane has no handler, so 150 must log nothing.
  const struct {
    int32_t X;
    std::vector<std::string> Clicks;
  } Cases[] = {{10, {"left"}}, {150, {}}, {299, {"right"}}};
  for (const auto& C : Cases) {
    Clicks.clear();
    ClickAt(Bar, TPoint{C.X, 5});
    EXPECT_EQ(Clicks, C.Clicks) << C.X;
  }
  EXPECT_EQ(Bar->PaneAt(-1), -1);
  // A pane includes its left edge but not its right one: 100 belongs to pane 1, and 300 is already
  // outside the bar.
  EXPECT_EQ(Bar->PaneAt(100), 1);
  EXPECT_EQ(Bar->PaneAt(300), -1);
  // The middle of the bar is the middle pane: its menu, not the bar's.
  TPopupMenu* Shown = nullptr;
  // The callback only notes which menu opened. The text of the item to choose is empty.
  EXPECT_TRUE(RightClick(Bar, u"", [&](TPopupMenu& Menu) { Shown = &Menu; }));
  EXPECT_EQ(Shown, PaneMenu);
  // Without a menu of its own the pane falls back to that of the bar.
  Middle->SetPopupMenu(nullptr);
  EXPECT_TRUE(RightClick(Bar, u"", [&](TPopupMenu& Menu) { Shown = &Menu; }));
  EXPECT_EQ(Shown, BarMenu);
  // A version pane shows its caption once it has one.
  EXPECT_FALSE(Right->Text().empty());
  Right->SetCaption(u"9.8.7.6");
  EXPECT_EQ(Bar->PaneText(2), u"9.8.7.6");
}

// Sheets and Edits run in parallel: Edits[I] sits on Sheets[I]. The form owns them all, while the
// page control is only the parent of the sheets, so a sheet can change page controls without
// changing its owner.
struct TPagesForm : TForm {
  explicit TPagesForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(100, 100, 600, 400);
    Pages = Make<TPageControl>(this);
    Pages->SetParent(this);
    Pages->SetAlign(alClient);
    const TColor Colours[] = {clRed, clGreen, clBlue, clYellow, clAqua};
    for (int32_t I = 0; I < 5; ++I) {
      auto* Sheet = Make<TTabSheet>(this);
      std::string Name = "Page " + std::to_string(I + 1);
      // Copying char by char into UTF-16 is enough because the names hold nothing but ASCII.
      Sheet->SetCaption(std::u16string(Name.begin(), Name.end()));
      Sheet->SetTabColor(Colours[I]);
      // Assigning the page control appends the sheet, so the loop order fixes the page order. The
      // first sheet appended becomes the active one.
      Sheet->SetPageControl(Pages);
      auto* Edit = Make<TEdit>(this);
      Edit->SetParent(Sheet);
      Edits.push_back(Edit);
      Sheets.push_back(Sheet);
    }
  }
  TPageControl* Pages;
  std::vector<TTabSheet*> Sheets;
  std::vector<TEdit*> Edits;
};

TEST_F(ComCtrlsTest, HiddenTabsKeepTheirPagesAndSheetsMoveToAnotherPageControlAndBack) {
  auto* Form = Application().CreateForm<TPagesForm>();
  Form->Show();
  TPageControl* Pages = Form->Pages;
  EXPECT_EQ(Pages->ActivePage(), Form->Sheets[0]);
  EXPECT_EQ(Pages->ShownTabs(), (std::vector<std::u16string>{u"Page 1", u"Page 2", u"Page 3", u"Page 4", u"Page 5"}));
  // A sheet fills the control below the tab row even when it is not the active page.
  EXPECT_EQ(Form->Sheets[1]->BoundsRect(), Bounds(0, Pages->TabHeight(), Pages->Width(), Pages->Height() - Pages->TabHeight()));

  // Only the tab disappears. The page still counts, keeps its parent and its children, and holds
  // its index.
  Form->Sheets[1]->SetTabVisible(false);
  EXPECT_EQ(Pages->PageCount(), 5);
  EXPECT_EQ(Form->Sheets[1]->PageControl(), Pages);
  EXPECT_EQ(Form->Sheets[1]->Parent(), Pages);
  EXPECT_EQ(Form->Edits[1]->Parent(), Form->Sheets[1]);
  EXPECT_EQ(Pages->ShownTabs(), (std::vector<std::u16string>{u"Page 1", u"Page 3", u"Page 4", u"Page 5"}));
  // A page whose tab is hidden cannot be made active, and the refusal is answered as false.
  EXPECT_FALSE(Pages->SetActivePage(Form->Sheets[1]));

  // Out to a second page control (a pop-out window) and back to where it was.
  auto* PopOut = Make<TForm>(Form);
  auto* Second = Make<TPageControl>(PopOut);
  Second->SetParent(PopOut);
  TTabSheet* Third = Form->Sheets[2];
  // The sheet is made active before it moves, so that the old control is forced to pick another
  // page.
  Pages->SetActivePage(Third);
  Third->SetPageControl(Second);
  EXPECT_EQ(Pages->PageCount(), 4);
  EXPECT_EQ(Second->ActivePage(), Third);
  EXPECT_NE(Pages->ActivePage(), Third);
  EXPECT_EQ(Third->Parent(), Second);
  EXPECT_EQ(Form->Edits[2]->Parent(), Third);
  Third->SetPageControl(Pages);
  // Coming back appends the sheet at the end, so its place has to be restored. Index 2 counts the
  // hidden second page as well.
  Third->SetPageIndex(2);
  EXPECT_EQ(Second->PageCount(), 0);
  EXPECT_EQ(Second->ActivePage(), nullptr);
  EXPECT_EQ(Third->PageIndex(), 2);
  EXPECT_EQ(Third->Caption(), u"Page 3");
  EXPECT_EQ(Third->TabColor(), clBlue);
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(Pages->Pages(I), Form->Sheets[static_cast<size_t>(I)]);
  EXPECT_EQ(Pages->ShownTabs(), (std::vector<std::u16string>{u"Page 1", u"Page 3", u"Page 4", u"Page 5"}));

  // A sheet freed leaves its control, which shows another.
  Pages->SetActivePage(Form->Sheets[4]);
  // The sheet freed is both the active and the last one, so the page before it has to take over.
  Form->Sheets[4]->Free();
  EXPECT_EQ(Pages->PageCount(), 4);
  EXPECT_EQ(Pages->ActivePage(), Form->Sheets[3]);
}

TEST_F(ComCtrlsTest, OnChangingCanRefuseAndCtrlTabMovesToTheNextVisibleTab) {
  auto* Form = Application().CreateForm<TPagesForm>();
  Form->Show();
  TPageControl* Pages = Form->Pages;
  Form->Sheets[1]->SetTabVisible(false);
  bool Allow = false;
  int32_t Changes = 0;
  // Allow is read at the time of each change, so the test can switch from refusing to permitting
  // without replacing the handler.
  Pages->OnChanging = [&](TObject*, bool& AllowChange) { AllowChange = Allow; };
  Pages->OnChange = [&](TObject*) { ++Changes; };
  // A refusal has to leave everything alone: the active page, the visibility of both sheets and
  // the count of OnChange calls.
  EXPECT_FALSE(Pages->SetActivePage(Form->Sheets[3]));
  EXPECT_EQ(Pages->ActivePage(), Form->Sheets[0]);
  EXPECT_TRUE(Form->Sheets[0]->Visible());
  EXPECT_FALSE(Form->Sheets[3]->Visible());
  EXPECT_EQ(Changes, 0);
  Allow = true;
  Form->Edits[0]->SetFocus();
  struct TCase {
    TShiftState Shift;
    size_t Expected;
  };
  // Starting from page 0, Ctrl+Tab goes to 2 because the tab of page 1 is hidden, then to 3 and 4,
  // and wraps to 0. With Shift it goes back from 0 to 4.
  const TCase Cases[] = {{TShiftState{ssCtrl}, 2}, {TShiftState{ssCtrl}, 3}, {TShiftState{ssCtrl}, 4},
                         {TShiftState{ssCtrl}, 0}, {TShiftState{ssCtrl, ssShift}, 4}};
  for (const TCase& C : Cases) {
    Key(VK_TAB, C.Shift, Pages->ActivePage());
    EXPECT_EQ(Pages->ActivePage(), Form->Sheets[C.Expected]);
  }
  // Each of the five key presses changed the page once, and the earlier refusal added nothing.
  EXPECT_EQ(Changes, 5);
  // A plain Tab still moves the focus, not the page.
  Key(VK_TAB, {}, Form->Edits[4]);
  EXPECT_EQ(Pages->ActivePage(), Form->Sheets[4]);
}

TEST_F(ComCtrlsTest, TheCurrentTabIsPaintedInItsSheetsColourTheOthersInTheUnselectedOne) {
  auto* Form = Application().CreateForm<TPagesForm>();
  Form->Pages->SetUnselectedTabColor(clSilver);
  Form->Show();
  // Both styles draw their tabs differently, so the fill is checked in each.
  for (TTabStyle Style : {tsDoubleSlant, tsRoundCorners}) {
    Form->Pages->SetTabStyle(Style);
    Form->Pages->SetActivePage(Form->Sheets[2]);
    // The new style and page have to be painted before the picture is taken.
    Application().ProcessMessages();
    std::string Path = Screenshot(Form->Pages, Style == tsDoubleSlant ? "pages-double-slant" : "pages-round-corners");
    QImage Picture(QString::fromStdString(Path));
    ASSERT_FALSE(Picture.isNull());
    // Just above the tab's lower edge, beside the caption: the fill shows there.
    auto FillOf = [&](int32_t Tab) {
      // The picture shows the page control itself, so the tab's rectangle can be used as pixel
      // positions without an offset.
      TRect R = Form->Pages->TabRect(Tab);
      return Picture.pixelColor(R.Left + R.Width() / 2, R.Bottom - 3);
    };
    EXPECT_EQ(FillOf(2), QColor(0, 0, 255)) << Style;
    // The first sheet's own colour is red, yet its tab is silver while another page is active.
    EXPECT_EQ(FillOf(0), QColor(0xC0, 0xC0, 0xC0)) << Style;
  }
}

}  // namespace
}  // namespace kvr
