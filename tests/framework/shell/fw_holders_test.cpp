// The pop-out windows: a control taken into a holder window and given back its parent, alignment and
// size when the window closes (also when it or its parent went meanwhile), and tab sheets popped out of
// a framework page control into the registered sheet holder, captioned after them, and put back where
// they were, a sheet whose index is gone at page 0.
#include "framework/shell/fwholders.h"

#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uiforms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Gives the tests a shown 900 x 600 main form, which is both the parent of the test controls and
// the first argument the holder windows are made with.
class HolderTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 900, 600);
    Main->Show();
  }
  void TearDown() override {
    // The sheet tests register holder classes in their SetUp. Clearing the registry ahead of the
    // base teardown keeps one test's registrations from reaching the next.
    UnregisterAllClasses();
    TGuiTest::TearDown();
  }
  TForm* Main = nullptr;
};

TEST_F(HolderTest, AHeldControlComesBackWithItsParentAlignmentAndSize) {
  struct TCase {
    // An aligned panel takes one dimension from its parent, so alLeft is given the home panel's
    // own height of 400. With another number the size check after Close would fail for a reason
    // that has nothing to do with the holder. alNone has both dimensions to itself.
    TAlign Align;
    int32_t Width, Height;
  } Cases[] = {{alTop, 300, 200}, {alLeft, 120, 400}, {alNone, 250, 90}, {alBottom, 300, 45}};
  for (const TCase& C : Cases) {
    // A 300 x 400 panel, so that a top or bottom control keeps its width.
    auto* Home = Make<TPanel>(Main);
    Home->SetParent(Main);
    Home->SetBounds(10, 10, 300, 400);
    auto* Held = Make<TPanel>(Main);
    Held->SetParent(Home);
    Held->SetAlign(C.Align);
    Held->SetWidth(C.Width);
    Held->SetHeight(C.Height);
    auto* Holder = Make<TfwHolderForm>(Main, u"Held Control Form");
    // The component name is the given text with its spaces taken out.
    EXPECT_EQ(Holder->Name(), u"HeldControlForm");
    Holder->PopOut(Held);
    EXPECT_TRUE(Holder->Visible());
    EXPECT_EQ(Holder->Control(), Held);
    EXPECT_EQ(Held->Parent(), Holder);
    // While held, the control fills the window, so its own alignment and size are lost to it. The
    // holder must have noted them before this change to be able to restore them.
    EXPECT_EQ(Held->Align(), alClient);
    EXPECT_EQ(Held->Width(), Holder->ClientWidth());
    EXPECT_EQ(Holder->OriginalParent, Home);
    EXPECT_EQ(Holder->OriginalAlign, C.Align);

    // Close hides the form without freeing it, which is why Holder can still be read here and
    // closed a second time below.
    Holder->Close();
    EXPECT_FALSE(Holder->Visible());
    EXPECT_EQ(Holder->Control(), nullptr);
    EXPECT_EQ(Held->Parent(), Home) << C.Align;
    EXPECT_EQ(Held->Align(), C.Align);
    EXPECT_EQ(Held->Width(), C.Width) << C.Align;
    EXPECT_EQ(Held->Height(), C.Height) << C.Align;

    // Given back once: a second close leaves what its own window did to it since.
    Held->SetAlign(alNone);
    // 33 differs from the height in each case (200, 400, 90, 45), so a second restore would show
    // up in the check below.
    Held->SetHeight(33);
    Holder->Close();
    EXPECT_EQ(Held->Parent(), Home);
    EXPECT_EQ(Held->Height(), 33);
    Holder->Free();
    Home->Free();
  }
}

TEST_F(HolderTest, AHolderCanBeFilledAgainAndGivesBackTheControlItHeldBefore) {
  auto* First = Make<TPanel>(Main);
  First->SetParent(Main);
  First->SetAlign(alRight);
  First->SetWidth(150);
  auto* Second = Make<TPanel>(Main);
  Second->SetParent(Main);
  Second->SetBounds(5, 5, 80, 60);
  auto* Holder = Make<TfwHolderForm>(Main, u"Holder");
  Holder->PopOut(First);
  // No Close comes between the two calls: PopOut on an occupied holder first gives the held
  // control back and then takes the new one.
  Holder->PopOut(Second);
  EXPECT_EQ(First->Parent(), Main);
  EXPECT_EQ(First->Align(), alRight);
  // Only the width is compared, since an alRight panel gets its height from Main. Second is not
  // aligned, so both of its dimensions are checked after its return.
  EXPECT_EQ(First->Width(), 150);
  EXPECT_EQ(Second->Parent(), Holder);
  Holder->Close();
  EXPECT_EQ(Second->Parent(), Main);
  EXPECT_EQ(Second->Width(), 80);
  EXPECT_EQ(Second->Height(), 60);
  // Filled again after the close.
  Holder->PopOut(First);
  EXPECT_EQ(First->Parent(), Holder);
  Holder->Close();
  EXPECT_EQ(First->Parent(), Main);
  EXPECT_EQ(First->Width(), 150);
}

TEST_F(HolderTest, AControlOrParentFreedWhileHeldLeavesNothingDangling) {
  auto* Home = Make<TPanel>(Main);
  Home->SetParent(Main);
  auto* Held = Make<TPanel>(Main);
  Held->SetParent(Home);
  auto* Holder = Make<TfwHolderForm>(Main, u"Holder");
  Holder->PopOut(Held);
  // The holder is told nothing by the test. It has to learn of the free by itself and drop its
  // pointer, or the Close below would work on a freed control.
  Held->Free();
  EXPECT_EQ(Holder->Control(), nullptr);
  Holder->Close();

  // Its former parent gone, the control stays in the window.
  Held = Make<TPanel>(Main);
  Held->SetParent(Home);
  Holder->PopOut(Held);
  Home->Free();
  EXPECT_EQ(Holder->OriginalParent, nullptr);
  Holder->Close();
  // With no parent to go back to, Close still lets go of the control: Control() becomes null while
  // the window stays its parent.
  EXPECT_EQ(Held->Parent(), Holder);
  EXPECT_EQ(Holder->Control(), nullptr);
}

// ---- The sheet holder ----

class SheetHolderTest : public HolderTest {
 protected:
  void SetUp() override {
    HolderTest::SetUp();
    // The page control opens its pop-out window through the registered class, so this must come
    // before the first pop-out.
    RegisterHolderFormClasses();
    PC = Make<TfwPageControl>(Main, alClient, pcsNiceColor);
  }
  // Pages captioned as given, closeable.
  std::vector<TfwTabSheet*> AddPages(std::initializer_list<const char16_t*> Captions) {
    // The vector keeps the order of creation, so on an empty page control Sheets[N] starts as page
    // N. It goes on meaning the same sheet after pages have moved.
    std::vector<TfwTabSheet*> Sheets;
    for (const char16_t* Caption : Captions) Sheets.push_back(PC->NewTab(Caption, -1, true));
    return Sheets;
  }
  // Captions are read in page order, so one comparison covers both which pages are there and where
  // they stand. It serves the main page control and the holder's alike.
  static std::vector<std::u16string> Captions(const TPageControl* Pages) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Pages->PageCount(); ++I) Result.push_back(Pages->Pages(I)->Caption());
    return Result;
  }
  void PopOut(TfwTabSheet* Sheet) {
    // RightClick is given just the page control, so the sheet has to be the active page for the
    // menu command to take it.
    ASSERT_TRUE(PC->SetActivePage(Sheet));
    ASSERT_TRUE(RightClick(PC, u"Pop Out"));
  }
  TfwPageControl* PC = nullptr;
};

TEST_F(SheetHolderTest, SheetsPoppedOutAreCaptionedAfterAndReturnWhereTheyWere) {
  const std::vector<TfwTabSheet*> Sheets = AddPages({u"P0", u"P1", u"A", u"P3", u"P4", u"B", u"P6"});
  const std::vector<std::u16string> Before = Captions(PC);
  PopOut(Sheets[2]);
  auto* Holder = dynamic_cast<TfwTabSheetHolderForm*>(PC->PopOutForm);
  ASSERT_NE(Holder, nullptr);
  EXPECT_EQ(Holder->IniName, u"PageControlPopOutForm");
  EXPECT_EQ(Holder->Name(), u"PageControlPopOutForm");
  EXPECT_EQ(Holder->PageControl->Align(), alClient);
  EXPECT_EQ(Holder->PageControl->PCStyle(), pcsNiceColor);
  EXPECT_EQ(Holder->PageControl->Owner(), Holder);
  // Each sheet adds its caption and one space, hence the trailing space here and "A B " after the
  // second sheet.
  EXPECT_EQ(Holder->Caption(), u"A ");
  // B is page 4 once A is out.
  ASSERT_EQ(PC->Pages(4), Sheets[5]);
  PopOut(Sheets[5]);
  EXPECT_EQ(PC->PopOutForm, Holder);
  EXPECT_EQ(Holder->Caption(), u"A B ");
  EXPECT_EQ(Holder->TabsList->Sheets(), (std::vector<TfwTabSheet*>{Sheets[2], Sheets[5]}));
  // Tag keeps the page index at the moment of leaving: A left from page 2, and B from page 4
  // because A was already out, although it began as page 5.
  EXPECT_EQ(Sheets[2]->Tag(), 2);
  EXPECT_EQ(Sheets[5]->Tag(), 4);
  EXPECT_EQ(Captions(Holder->PageControl), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(Holder->PageControl->ActivePage(), Sheets[5]);
  EXPECT_EQ(Captions(PC), (std::vector<std::u16string>{u"P0", u"P1", u"P3", u"P4", u"P6"}));
  Screenshot(Holder, "fw_sheet_holder");

  Holder->Close();
  EXPECT_FALSE(Holder->Visible());
  // The stored indexes fit only if the last sheet out goes back first. B at 4 gives P0 P1 P3 P4 B
  // P6, then A at 2 gives the old order. The other way round, B at 4 would land before P4.
  EXPECT_EQ(Captions(PC), Before);
  EXPECT_EQ(Sheets[2]->PageIndex(), 2);
  EXPECT_EQ(Sheets[5]->PageIndex(), 5);
  // Each became the active page in the order added: the last one stays so.
  EXPECT_EQ(PC->ActivePage(), Sheets[5]);
  EXPECT_TRUE(Holder->TabsList->Sheets().empty());
  EXPECT_EQ(Holder->PageControl->PageCount(), 0);

  // The window is filled afresh the next time.
  PopOut(Sheets[6]);
  EXPECT_EQ(Holder->Caption(), u"P6 ");
  Holder->Close();
  EXPECT_EQ(Captions(PC), Before);
}

TEST_F(SheetHolderTest, ASheetWhoseIndexIsNoLongerValidReturnsToPageZero) {
  struct TCase {
    // With X out, two pages are left, so 0 to 2 are usable indexes. 2 puts X at the end and 1 puts
    // it between the others, while 99 and -3 fall outside and lead to page 0.
    int32_t Stored;
    std::vector<std::u16string> After;
  } Cases[] = {{99, {u"X", u"P0", u"P1"}}, {-3, {u"X", u"P0", u"P1"}}, {2, {u"P0", u"P1", u"X"}}, {1, {u"P0", u"X", u"P1"}}};
  for (const TCase& C : Cases) {
    const std::vector<TfwTabSheet*> Sheets = AddPages({u"P0", u"P1", u"X"});
    auto* Holder = Make<TfwTabSheetHolderForm>(Main, u"Sheet Holder");
    // Add is called directly so that the test can store an index no real page would have given.
    Holder->Add(Sheets[2], C.Stored);
    EXPECT_EQ(Sheets[2]->OriginalPageControl(), PC);
    EXPECT_EQ(Sheets[2]->PageControl(), Holder->PageControl);
    Holder->Close();
    EXPECT_EQ(Captions(PC), C.After) << C.Stored;
    EXPECT_EQ(PC->ActivePage(), Sheets[2]);
    Holder->Free();
    // Empties the page control, so that X is page 2 again in the next case.
    for (TfwTabSheet* Sheet : Sheets) Sheet->Free();
  }
}

TEST_F(SheetHolderTest, ASheetFreedWhileHeldIsForgotten) {
  const std::vector<TfwTabSheet*> Sheets = AddPages({u"P0", u"A", u"B"});
  auto* Holder = Make<TfwTabSheetHolderForm>(Main, u"Sheet Holder");
  Holder->Add(Sheets[1], 1);
  // Index 1 is right for both sheets: once A has left page 1, B moves up into it.
  Holder->Add(Sheets[2], 1);
  Sheets[1]->Free();
  // The freed sheet has left the list without a call to the holder, so Close has only B to put
  // back.
  EXPECT_EQ(Holder->TabsList->Sheets(), (std::vector<TfwTabSheet*>{Sheets[2]}));
  Holder->Close();
  EXPECT_EQ(Captions(PC), (std::vector<std::u16string>{u"P0", u"B"}));
}

}  // namespace
}  // namespace kvr::test
