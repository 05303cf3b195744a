// The hint manager forwarding the hovered control's hint (or the general hint) into a label while it
// holds the application's show-hint event, and the file catcher of a drop from the desktop.
#include "framework/dialogs/fwhints.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uistdctrls.h"
#include "tests/base/kvr_test_process.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Gives the tests a form with a label for the manager to write into and three buttons, one per
// kind of hint: a real text, three spaces, and none of its own until a test links one. The tests
// also share the application's OnShowHint slot, which the manager takes over while it is active.
class HintManagerTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(100, 100, 360, 160);
    Form->SetCaption(u"Hints");
    Target = Make<TLabel>(Form);
    Target->SetParent(Form);
    Target->SetBounds(10, 70, 330, 40);
    Target->SetCaption(u"(no hint yet)");
    Save = MakeButton(u"Save", u"Saves the file", 10);
    Blank = MakeButton(u"Blank", u"   ", 100);
    Plain = MakeButton(u"Plain", u"", 190);
  }
  void TearDown() override {
    // Cleared before the form goes, because the slot sits on the application object and outlives a
    // test body. One test stores a lambda there that refers to a local vector, which no longer
    // exists by now.
    Application().OnShowHint = nullptr;
    TGuiTest::TearDown();
  }
  TButton* MakeButton(const std::u16string& Caption, const std::u16string& Hint, int32_t Left) {
    auto* Button = Make<TButton>(Form);
    Button->SetParent(Form);
    Button->SetBounds(Left, 20, 80, 28);
    Button->SetCaption(Caption);
    Button->SetHint(Hint);
    return Button;
  }
  TForm* Form = nullptr;
  TLabel* Target = nullptr;
  TButton* Save = nullptr;
  TButton* Blank = nullptr;
  TButton* Plain = nullptr;
};

TEST_F(HintManagerTest, ActiveManagerWritesTheHoveredHintIntoTheLabel) {
  auto* Manager = Make<TfwHintManager>(Form, Target, u"Point at a button to read what it does.");
  // The constructor alone has changed both settings, before any SetActive: a label that sized
  // itself would grow with a long hint instead of wrapping inside its bounds.
  EXPECT_FALSE(Target->AutoSize());
  EXPECT_TRUE(Target->WordWrap());
  // Fixed in size now, the label keeps the room it is given.
  Target->SetBounds(10, 70, 330, 40);
  Manager->AddHintLink({Save, Blank}, u"");
  Manager->AddHintLink(Plain, u"Does nothing much");
  // Linking switches ShowHint on as a side effect. The text passed with the link replaces Plain's
  // hint but leaves the one Save was built with.
  EXPECT_TRUE(Save->ShowHint());
  EXPECT_EQ(Save->Hint(), u"Saves the file");
  EXPECT_EQ(Plain->Hint(), u"Does nothing much");

  // Not yet active: the label stays as it was.
  EXPECT_EQ(Application().ActivateHint(Save), u"Saves the file");
  EXPECT_EQ(Target->Caption(), u"(no hint yet)");

  Manager->SetActive(true);
  struct TCase {
    TButton* Hovered;
    std::u16string Label;
  };
  // Label and pop-up can differ: for Blank the pop-up keeps the three spaces, while the label
  // falls back to the general text given to the constructor.
  const TCase Cases[] = {{Save, u"Saves the file"},
                         {Blank, u"Point at a button to read what it does."},
                         {Plain, u"Does nothing much"}};
  for (const TCase& C : Cases) {
    // The pop-up hint shows as well.
    EXPECT_EQ(Application().ActivateHint(C.Hovered), C.Hovered->Hint());
    EXPECT_EQ(Target->Caption(), C.Label);
  }
  // The loop ended on Plain, so Save is hovered again. The label then holds a text that the last
  // check can tell from Plain's: a manager still writing after SetActive(false) would leave "Does
  // nothing much" there.
  Application().ActivateHint(Save);
  Form->Show();
  const std::string Path = Screenshot(Form, "fw_hint_manager");
  std::ifstream Png(Path, std::ios::binary);
  // A PNG file starts with the byte 0x89 followed by "PNG", hence the offset of 1. The zeroed
  // array makes a missing or short file fail the comparison instead of reading undefined bytes.
  char Signature[8] = {};
  Png.read(Signature, 8);
  EXPECT_EQ(std::string(Signature + 1, 3), "PNG") << Path;

  Manager->SetActive(false);
  Application().ActivateHint(Plain);
  EXPECT_EQ(Target->Caption(), u"Saves the file");
}

TEST_F(HintManagerTest, DeactivatingGivesBackTheFormerHandlerOrNone) {
  {
    // With no owner given, the unique_ptr alone decides when the manager dies.
    auto Manager = std::unique_ptr<TfwHintManager>(new TfwHintManager(nullptr, Target, u"General"));
    EXPECT_FALSE(static_cast<bool>(Application().OnShowHint));
    Manager->SetActive(true);
    EXPECT_TRUE(static_cast<bool>(Application().OnShowHint));
    // A second activation must not store the manager's own handler as the former one. If it did,
    // the single deactivation below would put that handler back and the slot would not be empty.
    Manager->SetActive(true);
    Manager->SetActive(false);
    EXPECT_FALSE(static_cast<bool>(Application().OnShowHint));
  }
  std::vector<std::u16string> Seen;
  Application().OnShowHint = [&Seen](std::u16string& Text, bool&, THintInfo&) { Seen.push_back(Text); };
  // Nothing is linked to the manager in this test, so ShowHint is set by hand.
  Save->SetShowHint(true);
  {
    auto Manager = std::unique_ptr<TfwHintManager>(new TfwHintManager(nullptr, nullptr, u"General"));
    Manager->SetActive(true);
    // Without a target the hint only pops up.
    EXPECT_EQ(Application().ActivateHint(Save), u"Saves the file");
    // The former handler is set aside while the manager is active, not called along with it.
    EXPECT_TRUE(Seen.empty());
    Manager->SetHintTargetControl(Target);
    Application().ActivateHint(Save);
    EXPECT_EQ(Target->Caption(), u"Saves the file");
    // Destroyed while active: the former handler is back.
  }
  Application().ActivateHint(Save);
  // Save was hovered three times, but the first two went to the manager. The one entry comes from
  // the hover after its destruction.
  EXPECT_EQ(Seen, std::vector<std::u16string>{u"Saves the file"});
}

TEST_F(HintManagerTest, TwoFilesDroppedOnAFormAreCaught) {
  TScratchFolder Folder;
  const std::u16string First = Folder.Name("first file.txt");
  const std::u16string Second = Folder.Name("second.csv");
  std::ofstream(Utf16ToUtf8(First)) << "1";
  std::ofstream(Utf16ToUtf8(Second)) << "2";
  // Declared outside the handler so that it can be read after the drop. It stays null if the drop
  // event never arrives, which the assertion below catches before the pointer is used.
  std::unique_ptr<TfwFileCatcher> Catcher;
  Form->SetAcceptFiles(true);
  Form->OnDropFiles = [&Catcher](TObject*, const std::vector<std::u16string>& Files, TPoint Point) {
    Catcher = std::make_unique<TfwFileCatcher>(Files, Point);
  };
  Form->Show();
  DropFiles(Form, {First, Second}, TPoint{40, 60});
  ASSERT_NE(Catcher, nullptr);
  EXPECT_EQ(Catcher->FileCount(), 2);
  EXPECT_EQ(Catcher->Files(0), First);
  EXPECT_EQ(Catcher->Files(1), Second);
  EXPECT_EQ(Catcher->DropPoint(), (TPoint{40, 60}));
  // Valid indices run from 0 to FileCount() - 1, here 0 and 1. Both sides of that range throw.
  EXPECT_THROW(Catcher->Files(2), ERangeError);
  EXPECT_THROW(Catcher->Files(-1), ERangeError);
}

}  // namespace
}  // namespace kvr
