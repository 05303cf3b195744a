// The framework's page control: the nice colours and the formal look, pages found, shown and hidden by
// caption, the tab menu's Close and its state, and pop-out into a registered holder window and back
// (two thirds of the first monitor, also in a child run with two monitors).
#include "framework/dialogs/fwpagecontrol.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// The holder window as the shell's would be: its own page control filling it and the held list.
class TStandInHolderForm : public TForm, public IfwTabSheetHolder {
 public:
  // Both parts are made with the form as their owner, so they live as long as the window does.
  // Pages fills the client area and Held starts empty.
  explicit TStandInHolderForm(TComponent* AOwner) : TForm(AOwner) {
    Pages = Make<TfwPageControl>(this, alClient, pcsNiceColor);
    Held = Make<TfwHeldSheets>(this);
  }
  // The name is only kept, so that a test can check what the control passed in.
  void SetSettingsName(std::u16string_view Name) override { SettingsName = Name; }
  // The index is handed on together with the sheet so that the held list can put it back at its
  // former place; Pages is where the sheet is shown meanwhile.
  void Add(TfwTabSheet* Sheet, int32_t PageIndex) override { Held->Add(Sheet, PageIndex, *Pages); }

  TfwPageControl* Pages = nullptr;
  TfwHeldSheets* Held = nullptr;
  std::u16string SettingsName;

 protected:
  // The sheets go back before the inherited close runs, so the window is already empty when it
  // disappears. This hangs on closing, so a holder destroyed without being closed does not return
  // its sheets by this route.
  void DoClose(TCloseAction& Action) override {
    Held->ReturnAll();
    TForm::DoClose(Action);
  }
};

// PopOut finds its window through this registered class name and not through a type it knows.
// Registering the name again replaces the earlier entry, which the test with the foreign holder
// class relies on.
void RegisterStandInHolder() {
  RegisterClass(fwTabSheetHolderClass,
                [](TComponent* Owner) { return std::make_unique<TStandInHolderForm>(Owner); });
}

class PageControlTest : public TDialogsTest {
 protected:
  // Registration is repeated for each test because it outlasts a test: one of them puts a plain
  // form under the same name, and later tests would otherwise pop out into that.
  void SetUp() override {
    TDialogsTest::SetUp();
    RegisterStandInHolder();
  }
  TfwPageControl* NewControl(TPageControlStyle Style = pcsNiceColor) {
    auto* PC = Make<TfwPageControl>(Main, alClient, Style);
    return PC;
  }
  // Pages captioned "P0", "P1", … made closeable.
  std::vector<TfwTabSheet*> AddPages(TfwPageControl* PC, int32_t Count) {
    std::vector<TfwTabSheet*> Sheets;
    for (int32_t I = 0; I < Count; ++I) Sheets.push_back(PC->NewTab(u"P" + IntToStr(I), -1, true));
    return Sheets;
  }
  // Lists the captions in page order, so one comparison checks both which pages a control has and
  // where they stand.
  static std::vector<std::u16string> Captions(const TPageControl* PC) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < PC->PageCount(); ++I) Result.push_back(PC->Pages(I)->Caption());
    return Result;
  }
};

TEST_F(PageControlTest, ConstructionPlacesTheControlWithItsLookAndTabMenu) {
  auto* PC = NewControl();
  EXPECT_EQ(PC->Parent(), Main);
  EXPECT_EQ(PC->Owner(), Main);
  EXPECT_EQ(PC->Align(), alClient);
  EXPECT_EQ(PC->Constraints().MinWidth, 30);
  EXPECT_EQ(PC->Constraints().MinHeight, 30);
  EXPECT_TRUE(PC->BoldCurrentTab());
  EXPECT_TRUE(PC->ShowTabListMenu());
  EXPECT_TRUE(PC->MultiLine());
  EXPECT_EQ(PC->TabStyle(), tsDoubleSlant);
  EXPECT_EQ(PC->Font().Name(), SystemSettings().GUIFontName);
  ASSERT_EQ(PopupMenuOf(PC), PC->TabMenu());
  TMenuItem& Items = PC->TabMenu()->Items();
  // The count is asserted, not just expected, because the lines below index into the menu and must
  // not run if it is shorter.
  ASSERT_EQ(Items.Count(), 3);
  EXPECT_EQ(Items.Items(0)->Caption(), u"Pop Out");
  EXPECT_EQ(Items.Items(0)->ImageIndex(), 327);
  EXPECT_TRUE(Items.Items(1)->IsLine());
  EXPECT_EQ(Items.Items(2), PC->miCloseTab);
  EXPECT_EQ(PC->miCloseTab->Caption(), u"Close");
  // With no page there is nothing to close, so the item starts disabled.
  EXPECT_FALSE(PC->miCloseTab->Enabled());
  // The style is changed on a control that already exists, so the look must be applied by the
  // setter and not just at construction.
  PC->SetPCStyle(pcsFormal);
  EXPECT_FALSE(PC->NiceColors);
  EXPECT_EQ(PC->TabStyle(), tsRoundCorners);
  EXPECT_EQ(PC->UnselectedTabColor(), RGB(0x80, 0x80, 0x80));
  EXPECT_EQ(PC->UnselectedTextColor(), RGB(0x00, 0x00, 0x80));
}

TEST_F(PageControlTest, NiceColoursRotateFromTheSecondEntryAndFormalTabsAreWhite) {
  auto* Nice = NewControl();
  std::vector<TfwTabSheet*> Sheets = AddPages(Nice, 11);
  const TColor Expected[] = {RGB(0xD7, 0xD2, 0xDC), RGB(0xF5, 0xE6, 0xC8), RGB(0xEB, 0xD2, 0xDC)};
  for (int32_t I = 0; I < 3; ++I) EXPECT_EQ(Sheets[I]->TabColor(), Expected[I]) << I;
  EXPECT_EQ(Sheets[9]->TabColor(), RGB(0xC8, 0xD7, 0xF0)) << "entry 0 comes tenth";
  EXPECT_EQ(Sheets[10]->TabColor(), RGB(0xD7, 0xD2, 0xDC));
  EXPECT_EQ(PopupMenuOf(Sheets[0]), Nice->TabMenu());
  EXPECT_FALSE(Sheets[0]->ShowHint());
  EXPECT_EQ(Sheets[0]->Owner(), Nice);
  // The first control is freed so that the second, also aligned to the whole client area, has Main
  // to itself.
  Nice->Free();

  auto* Formal = NewControl(pcsFormal);
  for (TfwTabSheet* Sheet : AddPages(Formal, 3)) EXPECT_EQ(Sheet->TabColor(), clWhite);
  EXPECT_EQ(Formal->AddTab(u"Own", nullptr, 4, clNone, false)->TabColor(), clWhite);
  // Formal tabs draw nothing from the rotation, so four added tabs leave the index at its start.
  EXPECT_EQ(Formal->NiceColorIndex, 0);
}

TEST_F(PageControlTest, AddTabDrawsTwiceForNoColourAndFillsTheSheetWithItsControl) {
  auto* PC = NewControl();
  auto* Panel = Make<TPanel>(Main);
  TfwTabSheet* First = PC->AddTab(u"First", Panel, 7, clNone, false);
  // Passing clNone uses up two entries: the first draw gives entry 1, and the second gives entry
  // 2, which the sheet keeps. The page added next therefore gets entry 3.
  EXPECT_EQ(First->TabColor(), RGB(0xF5, 0xE6, 0xC8)) << "the second of the two colours drawn";
  EXPECT_EQ(First->ImageIndex(), 7);
  EXPECT_FALSE(First->Closeable);
  EXPECT_EQ(Panel->Parent(), First);
  EXPECT_EQ(Panel->Align(), alClient);
  TfwTabSheet* Next = PC->NewTab(u"Next", -1, true);
  EXPECT_EQ(Next->TabColor(), RGB(0xEB, 0xD2, 0xDC));
  TfwTabSheet* Given = PC->AddTab(u"Given", nullptr, -1, clRed, true);
  EXPECT_EQ(Given->TabColor(), clRed);
  // The count runs 2 for the first tab, 3 after NewTab and 4 after the tab with its own colour.
  // Skipping the draw for a given colour would shift the colours of all later tabs.
  EXPECT_EQ(PC->NiceColorIndex, 4) << "a given colour still drew one";
  Main->Show();
  Screenshot(Main, "pagecontrol_nicecolours");
}

TEST_F(PageControlTest, CaptionsFindShowAndHidePages) {
  auto* PC = NewControl();
  // Two pages share a caption on purpose: finding returns the first of them, while hiding and
  // showing act on both.
  for (const char16_t* Caption : {u"Alpha", u"Dup", u"Beta", u"Dup"}) PC->NewTab(Caption, -1, true);
  EXPECT_EQ(PC->PageByCaption(u"Dup"), PC->Pages(1));
  EXPECT_EQ(PC->PageByCaption(u"dup"), nullptr) << "case-sensitive";
  EXPECT_TRUE(PC->PageExists(u"Beta"));
  EXPECT_FALSE(PC->PageExists(u"Gamma"));

  ASSERT_TRUE(PC->SetActivePage(PC->Pages(2)));
  EXPECT_FALSE(PC->HidePage(u"Gamma"));
  EXPECT_EQ(PC->ActivePage(), PC->Pages(2)) << "an absent caption leaves the active page";

  EXPECT_TRUE(PC->HidePage(u"Dup"));
  EXPECT_FALSE(PC->Pages(1)->TabVisible());
  EXPECT_FALSE(PC->Pages(3)->TabVisible());
  // Beta was active and is still visible, yet hiding other pages moves the selection to the first
  // page.
  EXPECT_EQ(PC->ActivePage(), PC->Pages(0));
  // GetVisiblePages counts visible pages only. With both Dup pages hidden, Alpha is 0 and Beta 1,
  // so index 2 is past the end and gives null.
  EXPECT_EQ(PC->GetVisiblePages(1), PC->Pages(2));
  EXPECT_EQ(PC->GetVisiblePages(2), nullptr);

  EXPECT_TRUE(PC->ShowPage(u"Dup", true));
  EXPECT_TRUE(PC->Pages(1)->TabVisible());
  EXPECT_TRUE(PC->Pages(3)->TabVisible());
  EXPECT_EQ(PC->ActivePage(), PC->Pages(3)) << "the later page stays active";
  EXPECT_EQ(PC->ShownTabs(), (std::vector<std::u16string>{u"Alpha", u"Dup", u"Beta", u"Dup"}));
  EXPECT_FALSE(PC->ShowPage(u"Gamma", true));
  EXPECT_EQ(PC->ActivePage(), PC->Pages(3));

  PC->NewTab(u"System Entities", -1, false);
  ASSERT_TRUE(PC->SetActivePage(PC->Pages(2)));
  // This hides the page that was active and then activates the one captioned System Entities,
  // which is why that page is added first.
  PC->ReturnToViewEntities(PC);
  EXPECT_FALSE(PC->Pages(2)->TabVisible());
  EXPECT_EQ(PC->ActivePage()->Caption(), u"System Entities");
}

TEST_F(PageControlTest, TabMenuCloseFollowsTheActiveSheetAndHidesIt) {
  auto* PC = NewControl();
  TfwTabSheet* Fixed = PC->NewTab(u"Fixed", -1, false);
  TfwTabSheet* Open = PC->NewTab(u"Open", -1, true);
  Main->Show();
  struct TCase {
    TfwTabSheet* Active;
    bool Enabled;
  };
  // Fixed comes twice so that the item is also seen going from enabled back to disabled.
  for (const TCase& C : {TCase{Fixed, false}, TCase{Open, true}, TCase{Fixed, false}}) {
    ASSERT_TRUE(PC->SetActivePage(C.Active));
    // The check of the item sits in a callback that runs while the menu is open. Without this
    // flag, a callback that never ran would let the test pass unnoticed.
    bool Seen = false;
    EXPECT_TRUE(RightClick(PC, u"", [&](TPopupMenu& Menu) {
      Seen = &Menu == PC->TabMenu();
      EXPECT_EQ(PC->miCloseTab->Enabled(), C.Enabled) << U8(C.Active->Caption());
    }));
    EXPECT_TRUE(Seen);
  }
  ASSERT_TRUE(PC->SetActivePage(Fixed));
  EXPECT_FALSE(RightClick(PC, u"Close")) << "a disabled Close cannot be picked";
  EXPECT_TRUE(Fixed->TabVisible());

  ASSERT_TRUE(PC->SetActivePage(Open));
  ASSERT_TRUE(RightClick(PC, u"Close"));
  EXPECT_FALSE(Open->TabVisible());
  EXPECT_FALSE(Open->Visible());
  EXPECT_EQ(PC->ActivePage(), Fixed);
  EXPECT_EQ(Open->PageControl(), PC) << "the sheet is kept";
  // Close only hides the sheet, so showing its caption again brings back the same object.
  EXPECT_TRUE(PC->ShowPage(u"Open", true));
  EXPECT_EQ(PC->ActivePage(), Open);
  EXPECT_TRUE(Open->Visible());
}

TEST_F(PageControlTest, PopOutMovesTheSheetIntoTheHolderAndClosingPutsItBack) {
  auto* PC = NewControl();
  std::vector<TfwTabSheet*> Sheets = AddPages(PC, 5);
  Main->Show();
  ASSERT_TRUE(PC->SetActivePage(Sheets[3]));
  ASSERT_TRUE(RightClick(PC, u"Pop Out"));
  auto* Holder = dynamic_cast<TStandInHolderForm*>(PC->PopOutForm);
  ASSERT_NE(Holder, nullptr);
  // Since the control owns the window, freeing the control frees the window too.
  EXPECT_EQ(Holder->Owner(), PC);
  EXPECT_EQ(Holder->SettingsName, u"PageControlPopOutForm");
  EXPECT_EQ(Holder->Caption(), u"");
  EXPECT_EQ(Holder->Position(), poDesktopCenter);
  EXPECT_EQ(Holder->BorderIcons(), (TBorderIcons{biSystemMenu, biMaximize}));
  // In whole numbers this is 3840 / 3 = 1280 wide and 2160 / 3 = 720 high.
  EXPECT_EQ(Holder->Width(), 2 * 1920 / 3);
  EXPECT_EQ(Holder->Height(), 2 * 1080 / 3);
  EXPECT_TRUE(Holder->Visible());
  EXPECT_EQ(Sheets[3]->PageControl(), Holder->Pages);
  EXPECT_EQ(Holder->Pages->ActivePage(), Sheets[3]);
  EXPECT_EQ(Sheets[3]->OriginalPageControl(), PC);
  EXPECT_EQ(Sheets[3]->Owner(), PC) << "the control still owns it";
  EXPECT_EQ(PopupMenuOf(Sheets[3]), Holder->Pages->TabMenu());
  // Taking out page 3 activates the page before it, P2. Page 0 has none before it, so further down
  // the index stays 0 and P1 moves up into it.
  EXPECT_EQ(PC->ActivePageIndex(), 2);
  EXPECT_EQ(Captions(PC), (std::vector<std::u16string>{u"P0", u"P1", u"P2", u"P4"}));
  Screenshot(Holder, "pagecontrol_holder");

  // A second pop-out reuses the window.
  ASSERT_TRUE(PC->SetActivePage(Sheets[0]));
  ASSERT_TRUE(RightClick(PC, u"Pop Out"));
  EXPECT_EQ(PC->PopOutForm, Holder);
  EXPECT_EQ(PC->ActivePageIndex(), 0) << "popping out page 0 leaves page 0 active";
  EXPECT_EQ(PC->ActivePage(), Sheets[1]);
  EXPECT_EQ(Holder->Held->Sheets().size(), 2u);

  Holder->Close();
  EXPECT_FALSE(Holder->Visible());
  EXPECT_TRUE(Holder->Held->Sheets().empty());
  // P3 left from index 3 and P0 from index 0. Going by plain indices, P0 must return first: only
  // then is index 3 the place between P2 and P4 again.
  EXPECT_EQ(Captions(PC), (std::vector<std::u16string>{u"P0", u"P1", u"P2", u"P3", u"P4"}));
  EXPECT_EQ(Holder->Pages->PageCount(), 0);
  EXPECT_EQ(PopupMenuOf(Sheets[3]), PC->TabMenu());
}

TEST_F(PageControlTest, ASheetReturnsToPageZeroWhenItsFormerIndexIsGone) {
  auto* PC = NewControl();
  std::vector<TfwTabSheet*> Sheets = AddPages(PC, 4);
  Main->Show();
  ASSERT_TRUE(PC->SetActivePage(Sheets[3]));
  PC->PopOut();
  // With P0 and P1 freed while P3 is away, only P2 is left. The remembered index 3 lies past the
  // end, so P3 goes in at 0, ahead of P2.
  Sheets[0]->Free();
  Sheets[1]->Free();
  PC->PopOutForm->Close();
  EXPECT_EQ(Captions(PC), (std::vector<std::u16string>{u"P3", u"P2"}));
}

TEST_F(PageControlTest, PopOutWithoutAPageOnlySaysSo) {
  auto* PC = NewControl();
  Main->Show();
  // The answer must be scripted before the click that raises the message. VerifyAllUsed then
  // proves that the message did appear.
  ScriptedDialogs().Expect(dkMessage, u"No page yet assigned ... cancelling");
  ASSERT_TRUE(RightClick(PC, u"Pop Out"));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(PC->PopOutForm, nullptr);
}

TEST_F(PageControlTest, FreeingTheOriginalControlClearsThePoppedOutSheetsLink) {
  auto* PC = NewControl();
  // A sheet owned by the form, so that it outlives the control it came from.
  auto* Sheet = Make<TfwTabSheet>(Main);
  Sheet->SetCaption(u"Kept");
  Sheet->SetPageControl(PC);
  PC->NewTab(u"Other", -1, true);
  Main->Show();
  ASSERT_TRUE(PC->SetActivePage(Sheet));
  PC->PopOut();
  ASSERT_EQ(Sheet->OriginalPageControl(), PC);
  // Capturing starts right before the control is freed, so the trace holds the destruction alone.
  TTraceCapture Trace;
  PC->Free();
  EXPECT_EQ(Sheet->OriginalPageControl(), nullptr);
  EXPECT_EQ(Sheet->PageControl(), nullptr) << "its holder went with the control";
  const std::vector<std::u16string> Lines = Trace.Lines();
  // The holder's own page control goes inside the control's destruction.
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"Into TfwPageControl.Destroy 09:30:00", u"Into TfwPageControl.Destroy 09:30:00",
                                                 u"Out of TfwPageControl.Destroy 09:30:00",
                                                 u"Out of TfwPageControl.Destroy 09:30:00"}));
}

TEST_F(PageControlTest, AnUnregisteredOrForeignHolderClassIsRefused) {
  auto* PC = NewControl();
  AddPages(PC, 2);
  // A plain TForm lacks the holder interface, so the cast inside PopOut throws. The control must
  // come out unchanged, with no window remembered and both pages still in place.
  RegisterClass(fwTabSheetHolderClass, [](TComponent* Owner) { return std::make_unique<TForm>(Owner); });
  EXPECT_THROW(PC->PopOut(), EInvalidCast);
  EXPECT_EQ(PC->PopOutForm, nullptr);
  EXPECT_EQ(PC->PageCount(), 2);
}

// Child side: a pop-out on the harness's two monitors reports the window's size.
TEST(PageControlChild, DISABLED_PopOutOnTwoMonitors) {
  // This test has no fixture, so it registers the holder and creates its main window itself.
  RegisterStandInHolder();
  auto* Main = Application().CreateForm<TForm>();
  auto* PC = Make<TfwPageControl>(Main, alClient, pcsNiceColor);
  PC->NewTab(u"One", -1, true);
  Main->Show();
  PC->PopOut();
  // The parent compares this text word for word, so its format and the parent's expected string
  // must change together.
  ReportToParent("monitors " + std::to_string(Screen().MonitorCount()) + " holder " +
                 std::to_string(PC->PopOutForm->Width()) + "x" + std::to_string(PC->PopOutForm->Height()));
  Main->Free();
}

TEST(PageControlTwoMonitorsTest, ThePopOutWindowTakesTwoThirdsOfTheFirstMonitor) {
  // Starting at -1 keeps a status that was never set from passing for a normal exit with code 0.
  int Status = -1;
  // The DISABLED_ prefix keeps the child test out of ordinary runs, so it runs only when called by
  // name. The size is still two thirds of one 1920 x 1080 monitor, not of the desktop that both
  // make up.
  EXPECT_EQ(RunChildTest("PageControlChild.DISABLED_PopOutOnTwoMonitors", Status, "KVR_TEST_SCREENS=2"),
            "monitors 2 holder 1280x720\n");
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

}  // namespace
}  // namespace kvr
