// The framework toolbar on the offscreen platform: controls found by caption and then by name, buttons
// refused for taken captions and unfit names, the close and exit buttons, the record-form set, the
// layout file written after customising, and the window-size and pop-out items of its menu.
#include "framework/controls/uToolbars.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlutf.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uistdctrls.h"
#include "tests/components/kvr_test_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives real toolbars on forms of the offscreen GUI fixture and checks what a user or caller
// would see: order, captions, names, menus and the saved layout. The fixture installs its own
// framework services before it makes the form and the bar, so a test can choose the program
// profile, and puts the earlier services back at the end. Tests add or move controls and compare
// the whole caption row, or pop a menu by a simulated right click. Modal dialogs run inside that
// click, so their script is registered beforehand.
class TProfileServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return Settings; }
  TfwProgramProfile ProgramProfile() override { return Profile; }
  TfwSystemSettings Settings;
  TfwProgramProfile Profile = ppZTSys;
};

// A framework window: its toolbars offer the window-size items.
class TFrameworkWindow : public TForm, public IfwFormWindow {
 public:
  explicit TFrameworkWindow(TComponent* AOwner) : TForm(AOwner) {}
  TCustomForm& FormWindow() override { return *this; }
};

class ToolbarTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // The call hands back the services that were in force. They are kept because Services dies
    // with the fixture and must not stay installed.
    Previous = SetFrameworkServices(&Services);
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 640, 240);
    Bar = Make<TfwToolbar>(Form, Form);
  }
  void TearDown() override {
    SetFrameworkServices(Previous);
    TGuiTest::TearDown();
  }
  std::vector<std::u16string> Captions() const {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Bar->ToolbarControlCount(); ++I) Result.push_back(Bar->ToolbarControls(I)->Caption());
    return Result;
  }
  // The captions of the toolbar's own menu as it pops.
  std::vector<std::u16string> MenuCaptions(TfwToolbar* Toolbar) {
    std::vector<std::u16string> Result;
    // The menu is read inside the callback, while it is popped up. EXPECT is used because a gtest
    // ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(RightClick(Toolbar, u"", [&](TPopupMenu& Menu) {
      for (int32_t I = 0; I < Menu.Items().Count(); ++I) Result.push_back(Menu.Items().Items(I)->Caption());
    }));
    return Result;
  }
  TProfileServices Services;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Form = nullptr;
  TfwToolbar* Bar = nullptr;
};

TEST_F(ToolbarTest, ControlsAreFoundByCaptionBeforeName) {
  EXPECT_EQ(Bar->Name().rfind(u"fwToolbar_", 0), 0u);
  TToolButton* Save = Bar->AddButton(u"&Save", 60, nullptr, u"Save it");
  ASSERT_NE(Save, nullptr);
  EXPECT_EQ(Save->Name(), u"Save");
  EXPECT_EQ(Save->Hint(), u"Save it");
  auto* Label = Make<TLabel>(Form);
  Label->SetCaption(u"My Title");
  Bar->AddControl(Label);
  TToolButton* Close = Bar->AddButton(u"Close", 1, nullptr, u"");
  ASSERT_NE(Close, nullptr);
  // A control named Close before the button captioned Close.
  auto* Named = Make<TEdit>(Form);
  Named->SetName(u"Close");
  Bar->AddControl(Named);
  // The order becomes Save, the edit, the label, Close. With the edit ahead of the button, a
  // search that took the first match on either caption or name would return the edit for "Close".
  Bar->MoveToolbarControl(Named, 1);
  struct TCase {
    std::u16string Caption;
    TControl* Expected;
  };
  // The ampersand is ignored for buttons, so S&ave finds &Save, while the label is matched
  // literally and My &Title misses. Case counts, as save shows, and so does a trailing blank on
  // the label.
  const TCase Cases[] = {{u"Save", Save},      {u"&Save", Save},      {u"S&ave", Save},
                         {u"save", nullptr},   {u"My Title", Label},  {u"My &Title", nullptr},
                         {u"My Title ", nullptr}, {u"Close", Close},  {u"Nothing", nullptr}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Caption));
    EXPECT_EQ(Bar->ControlByCaption(C.Caption), C.Expected);
    EXPECT_EQ(Bar->IndexByCaption(C.Caption), C.Expected == nullptr ? -1 : Bar->IndexOfToolbarControl(C.Expected));
  }
  EXPECT_TRUE(Bar->ButtonByCaptionExists(u"S&ave"));
  EXPECT_FALSE(Bar->ButtonByCaptionExists(u"My Title"));
  // A name matches only when no caption does.
  Close->SetCaption(u"Shut");
  // The button still carries the name Close from its first caption, so two names match now. The
  // edit wins because it stands earlier in the order.
  EXPECT_EQ(Bar->ControlByCaption(u"Close"), Named);
  EXPECT_FALSE(Bar->ButtonByCaptionExists(u"Close"));
  // A freed control leaves the order.
  delete Named;
  EXPECT_EQ(Bar->ControlByCaption(u"Close"), Close);
  EXPECT_EQ(Bar->ToolbarControlCount(), 3);
}

TEST_F(ToolbarTest, TakenCaptionsAndUnfitNamesGiveNoButton) {
  ASSERT_NE(Bar->AddButton(u"&Print", 2, nullptr, u""), nullptr);
  // Captions are compared without the ampersand, so &Print, Print and P&rint are one caption, for
  // plain and drop buttons alike.
  EXPECT_EQ(Bar->AddButton(u"Print", 2, nullptr, u""), nullptr);
  EXPECT_EQ(Bar->AddDropButton(u"P&rint", 2, nullptr, u""), nullptr);
  EXPECT_EQ(Bar->AddButton(u"1st", 2, nullptr, u""), nullptr);
  // "Pr int" is named "Print" like the first button: refused although its caption is new.
  EXPECT_EQ(Bar->AddButton(u"Pr int", 2, nullptr, u""), nullptr);
  EXPECT_EQ(Captions(), std::vector<std::u16string>{u"&Print"});
  // Made directly, the button raises where AddButton answers null. The count checks that follow
  // show that a failed constructor leaves no entry in the order.
  EXPECT_THROW(Make<TfwToolButton>(Bar, u"1st", 3, nullptr), EComponentError);
  EXPECT_EQ(Bar->ToolbarControlCount(), 1);
  EXPECT_THROW(Make<TfwToolButton>(Bar, u"Pr int", 3, nullptr), EComponentError);
  EXPECT_EQ(Bar->ToolbarControlCount(), 1);
  auto* Own = Make<TfwToolButton>(Bar, u"&Other One", 4, nullptr);
  EXPECT_EQ(Own->Name(), u"OtherOne");
  EXPECT_EQ(Own->ImageIndex(), 4);
  EXPECT_EQ(Bar->IndexOfToolbarControl(Own), 1);
}

TEST_F(ToolbarTest, CloseAndExitStayOneButtonAtTheStart) {
  Bar->AddButton(u"&Save", 60, nullptr, u"");
  std::vector<std::u16string> Ran;
  Bar->AddClose([&](TObject*) { Ran.push_back(u"first"); }, 5, u"&Close");
  Bar->AddButton(u"&Print", 26, nullptr, u"");
  // A second call reuses the button and replaces its handler: the click below runs second and not
  // first, and the row still holds one &Close.
  Bar->AddClose([&](TObject*) { Ran.push_back(u"second"); }, 5, u"&Close");
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"&Close", u"&Save", u"&Print"}));
  Bar->tbClose->Click();
  EXPECT_EQ(Ran, std::vector<std::u16string>{u"second"});
  EXPECT_EQ(Bar->tbClose->Hint(), u"Click here to close this window (short-cut ALT + \"C\")");

  // Close is moved away first, so that AddExit can be seen to bring the same button back to the
  // start as well as rename it.
  Bar->MoveToEnd(u"Close");
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"&Save", u"&Print", u"&Close"}));
  Bar->AddExit([&](TObject*) { Ran.push_back(u"exit"); });
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"E&xit", u"&Save", u"&Print"}));
  EXPECT_EQ(Bar->tbClose->Name(), u"Exit");
  EXPECT_EQ(Bar->tbClose->ImageIndex(), 10);
  EXPECT_EQ(Bar->ControlByCaption(u"Exit"), Bar->tbClose);
  Form->Show();
  Application().ProcessMessages();
  Key(u'X', TShiftState{ssAlt});
  EXPECT_EQ(Ran, (std::vector<std::u16string>{u"second", u"exit"}));
}

TEST_F(ToolbarTest, MovesByCaptionAndBlankMoves) {
  for (const char16_t* C : {u"&One", u"&Two", u"T&hree"}) Bar->AddButton(C, -1, nullptr, u"");
  Bar->MoveTo(u"Four", 0);
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"&One", u"&Two", u"T&hree"}));
  // A blank caption stands for the control at the far end. MoveToStart takes the last one, turning
  // One, Two, Three into Three, One, Two; MoveToEnd takes the first and so turns the row back.
  Bar->MoveToStart(u"  ");
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"T&hree", u"&One", u"&Two"}));
  Bar->MoveToEnd(u"");
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"&One", u"&Two", u"T&hree"}));
  Bar->MoveTo(u"Two", 0);
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"&Two", u"&One", u"T&hree"}));
  // The expected total is a fixed 20 plus each control's width and 2 more per control, so three
  // buttons give 26 over the sum of their widths.
  int32_t Widths = 20;
  for (int32_t I = 0; I < Bar->ToolbarControlCount(); ++I) Widths += Bar->ToolbarControls(I)->Width() + 2;
  EXPECT_EQ(Bar->TotalWidth(), Widths);
}

TEST_F(ToolbarTest, RecordFormButtonsStartHiddenButRecent) {
  Bar->CreateBusObjItems();
  struct TCase {
    std::u16string Caption;
    bool Visible;
    TToolButton* Button;
    TfwPopupMenu* Menu;
  };
  // The table is in toolbar order: its captions are collected and compared with the whole row
  // after the loop, so a button added to the set needs a row at its place here.
  const TCase Cases[] = {{u"Recent &Items", true, Bar->tbRecent, Bar->pmRecent},
                         {u"&New Items", false, Bar->tbNewItems, Bar->pmNewItems},
                         {u"&Grid Items", false, Bar->tbGridItems, Bar->pmGridItems},
                         {u"Data &Lists", false, Bar->tbLinkTableItems, Bar->pmLinkTableItems},
                         {u"Act&ions", false, Bar->tbActions, Bar->pmActions},
                         {u"P&rint / Export", false, Bar->tbPrintReports, Bar->pmPrintReports},
                         {u"&Dashboards", false, Bar->tbDashboards, Bar->pmDashboards}};
  std::vector<std::u16string> Expected;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Caption));
    Expected.push_back(C.Caption);
    ASSERT_NE(C.Button, nullptr);
    EXPECT_EQ(C.Button->Caption(), C.Caption);
    EXPECT_EQ(C.Button->Visible(), C.Visible);
    EXPECT_EQ(C.Button->Style(), tsDropDown);
    EXPECT_EQ(C.Button->DropDownMenu(), C.Menu);
    EXPECT_EQ(C.Menu->Images(), ImageResources().FrameworkImageList);
  }
  EXPECT_EQ(Captions(), Expected);
  EXPECT_EQ(Bar->tbNewItems->Name(), u"NewItems");

  // Actions: the item is added once, then shown again.
  int32_t Runs = 0;
  Bar->AddAction(u"&Recalculate", [&](TObject*) { ++Runs; }, u"Sum again", 7, 3);
  EXPECT_TRUE(Bar->tbActions->Visible());
  TMenuItem* Item = Bar->pmActions->ItemByCaption(u"Recalculate");
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(Item->Name(), u"miRecalculate");
  EXPECT_EQ(Item->Tag(), 7);
  Item->SetVisible(false);
  // The same caption again gives no second item. It shows the hidden one and, although a null
  // handler is passed, leaves the first handler in place: the click below still raises Runs to 1.
  Bar->AddAction(u"&Recalculate", nullptr, u"", 0, -1);
  EXPECT_EQ(Bar->pmActions->Items().Count(), 1);
  EXPECT_TRUE(Item->Visible());
  Item->Click();
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(Bar->ToolbarControlCount(), 7);
}

TEST_F(ToolbarTest, CustomisingWritesTheLayoutFile) {
  const std::string Folder = testing::TempDir() + "w1-toolbars-config";
  std::filesystem::remove_all(Folder);
  const char* Old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because a later setenv may invalidate the pointer from getenv. After that,
  // Old serves as a mere flag for whether the variable was set.
  const std::string Kept = Old != nullptr ? Old : "";
  setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
  Application().SetTitle(u"ZTSys");
  auto* Layout = Make<TfwToolbar>(Form, Form);
  Layout->AddClose(nullptr, 5, u"Close");
  Layout->AddButton(u"&Save", 60, nullptr, u"");
  Layout->AddButton(u"Print", 26, nullptr, u"");
  // Registered before the right click, because the menu item runs the dialog modally within that
  // click. Row 1 is Save, and unchecking it hides the button.
  ExpectModal<TToolbarCustomizeForm>([](TToolbarCustomizeForm& F) {
    ASSERT_EQ(F.RowCount(), 3);
    EXPECT_EQ(F.RowControl(1)->Caption(), u"&Save");
    F.Row(1)->SetChecked(false);
    F.OkButton()->Click();
  });
  Form->Show();
  Application().ProcessMessages();
  ASSERT_TRUE(RightClick(Layout, u"Customize Toolbar"));
  if (Old != nullptr) setenv("XDG_CONFIG_HOME", Kept.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(Layout->ControlByCaption(u"Save")->Visible());
  const std::string Path = Folder + "/Quorra/ZTSys-Toolbars.ini";
  // The variable has its old value again by now, yet the path is still the redirected one: the
  // toolbar does not work it out afresh from the environment here.
  EXPECT_EQ(Layout->IniFileName(), Utf8ToUtf16(Path));
  std::ifstream In(Path);
  ASSERT_TRUE(In.good());
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Section = U8(Layout->Name());
  // The text is compared byte for byte: the section is the toolbar's name, lines end in CR LF and
  // a blank line closes the section. Captions are stored without the ampersand, and ## marks the
  // hidden control, hence ##Save.
  EXPECT_EQ(Text.str(),
            "[" + Section + "]\r\nTextOptions=2\r\nCount=3\r\nControl0=Close\r\nControl1=##Save\r\nControl2=Print\r\n\r\n");
  std::filesystem::remove_all(Folder);
}

TEST_F(ToolbarTest, WindowItemsOnlyOnFrameworkWindows) {
  EXPECT_EQ(MenuCaptions(Bar), std::vector<std::u16string>{u"&Customize Toolbar"});
  auto* Window = Application().CreateForm<TFrameworkWindow>();
  Window->SetBounds(0, 0, 500, 300);
  auto* OnWindow = Make<TfwToolbar>(Window, Window);
  Window->Show();
  Application().ProcessMessages();
  EXPECT_EQ(MenuCaptions(OnWindow), (std::vector<std::u16string>{u"&Customize Toolbar", u"-", u"&Set Window Height",
                                                                 u"&Set Window Width", u"&Pop out"}));
  // Pop out is offered exactly while someone listens.
  bool PopOutEnabled = true;
  // Item 4 is Pop out, counting the separator as item 1. The flag starts true, so a callback that
  // did not run would fail the next check.
  ASSERT_TRUE(RightClick(OnWindow, u"", [&](TPopupMenu& M) { PopOutEnabled = M.Items().Items(4)->Enabled(); }));
  EXPECT_FALSE(PopOutEnabled);
  TObject* PoppedBy = nullptr;
  OnWindow->OnRequestPopOut = [&](TObject* Sender) { PoppedBy = Sender; };
  ASSERT_TRUE(RightClick(OnWindow, u"Pop out"));
  ASSERT_NE(PoppedBy, nullptr);
  EXPECT_EQ(dynamic_cast<TMenuItem*>(PoppedBy)->Caption(), u"&Pop out");

  ExpectModal<TfwSpinEditForm>([](TfwSpinEditForm& F) {
    EXPECT_EQ(F.Caption(), u"Pick a height for the current window");
    EXPECT_EQ(F.IntegerValue(), 300);
    // 20 is entered, but the window ends up 50 high, so a lower limit applies. The script closes
    // the dialog without pressing OK, and the value is taken all the same.
    F.SetIntegerValue(20);
    F.Close();
  });
  ASSERT_TRUE(RightClick(OnWindow, u"Set Window Height"));
  EXPECT_EQ(Window->Height(), 50);

  // Under this profile a newly made toolbar drops the width item and keeps the height item and Pop
  // out.
  Services.Profile = ppZTICOSys;
  auto* Other = Make<TfwToolbar>(Window, Window);
  Application().ProcessMessages();
  EXPECT_EQ(MenuCaptions(Other),
            (std::vector<std::u16string>{u"&Customize Toolbar", u"-", u"&Set Window Height", u"&Pop out"}));
}

}  // namespace
}  // namespace kvr
