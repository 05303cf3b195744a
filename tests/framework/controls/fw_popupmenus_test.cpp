// The framework's pop-up menus on the offscreen platform: items found again by caption, action items
// following their action (and its shortcut), the menu popped by a right click with every '&' kept, and
// the chart menu's enabling, pie settings and exports.
#include "framework/controls/fwpopupmenus.h"

#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/uImageResources.h"
#include "tests/components/kvr_test_text.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/charts/uichart.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Base for the menu tests: SetUp makes a fresh form and an empty menu for each test. The form is
// created first because the menu takes it as its constructor argument. Tests use both through the
// raw pointers and delete neither.
class PopupMenuTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 400, 300);
    Menu = Make<TfwPopupMenu>(Form);
  }
  TForm* Form = nullptr;
  TfwPopupMenu* Menu = nullptr;
};

// An image index of -1 means no image, while 0 is a real index, so 0 and -1 must stay apart. The
// last argument of AddItem is the enabled state, passed as false here.
TEST_F(PopupMenuTest, ImageIndexIsSetUnlessMinusOne) {
  struct TCase {
    int32_t Image;
    int32_t Expected;
  };
  for (const TCase& C : {TCase{-1, -1}, TCase{0, 0}, TCase{171, 171}}) {
    TMenuItem* Item = Menu->AddItem(u"Item", nullptr, u"hint", C.Image, false);
    EXPECT_EQ(Item->ImageIndex(), C.Expected) << C.Image;
    EXPECT_FALSE(Item->Enabled());
    EXPECT_EQ(Item->Hint(), u"hint");
  }
  // The loop adds three items with the same caption, and a repeated caption neither replaces nor
  // merges an earlier item.
  EXPECT_EQ(Menu->Items().Count(), 3);
  EXPECT_EQ(Menu->Images(), ImageResources().ToolbarImages);
}

// The lookup strips '&' from the items' captions but not from the text it is given. "Show Hide
// &Toolbar" therefore matches nothing, although the item was added with exactly that caption.
TEST_F(PopupMenuTest, ItemByCaptionStripsMarkersOfItemsOnly) {
  TMenuItem* Toolbar = Menu->AddItem(u"Show Hide &Toolbar", nullptr, u"", -1, true);
  Menu->AddSpacer();
  TMenuItem* Sub = Menu->AddItem(u"More", nullptr, u"", -1, true);
  // This item sits one level down under "More". The lookup goes through the menu's top level, so
  // "Inner Item" is not found.
  auto* Inner = Make<TMenuItem>(Menu);
  Inner->SetCaption(u"Inner &Item");
  Sub->Add(Inner);
  struct TCase {
    std::u16string Caption;
    TMenuItem* Expected;
  };
  // The comparison respects case, so the lower-case caption fails. A spacer has the caption "-"
  // and can be found by it; here it is item 1, between the toolbar item at 0 and "More" at 2.
  const TCase Cases[] = {{u"Show Hide Toolbar", Toolbar}, {u"Show Hide &Toolbar", nullptr},
                         {u"show hide toolbar", nullptr}, {u"Inner Item", nullptr},
                         {u"More", Sub},                  {u"-", Menu->Items().Items(1)}};
  for (const TCase& C : Cases) EXPECT_EQ(Menu->ItemByCaption(C.Caption), C.Expected) << U8(C.Caption);
  EXPECT_TRUE(Menu->Items().Items(1)->IsLine());
}

TEST_F(PopupMenuTest, ActionItemCopiesTheActionAndItsShortcutRunsIt) {
  auto* List = Make<TActionList>(Form);
  auto* Find = Make<TAction>(Form);
  Find->SetActionList(List);
  Find->SetCaption(u"&Find Next");
  Find->SetHint(u"Find the next one");
  Find->SetShortCut(VK_F3);
  // Disabled before the item is added, so the item must take over the current state; enabling the
  // action later must then reach the existing item.
  Find->SetEnabled(false);
  int32_t Runs = 0;
  Find->OnExecute = [&](TObject*) { ++Runs; };
  TMenuItem* Item = Menu->AddActionItem(Find);
  EXPECT_EQ(Item->Caption(), u"&Find Next");
  EXPECT_EQ(Item->Hint(), u"Find the next one");
  EXPECT_EQ(Item->ShortCut(), VK_F3);
  EXPECT_FALSE(Item->Enabled());
  Find->SetEnabled(true);
  EXPECT_TRUE(Item->Enabled());

  // A key press needs a focused control on a shown form. The menu is never popped up here, so the
  // run counted after F3 comes from the shortcut alone.
  auto* Edit = Make<TEdit>(Form);
  Edit->SetParent(Form);
  Form->Show();
  Edit->SetFocus();
  Application().ProcessMessages();
  Key(VK_F3);
  EXPECT_EQ(Runs, 1);
  // Clicking the item runs the same handler as the shortcut, taking the count from 1 to 2.
  Item->Click();
  EXPECT_EQ(Runs, 2);

  // This overload takes a caption instead of an action and makes the action itself. The menu owns
  // that action, so the caller has nothing to free.
  TMenuItem* Own = Menu->AddActionItem(u"&Own", u"own hint", 5, false);
  ASSERT_NE(Own->Action(), nullptr);
  EXPECT_EQ(Own->Action()->Owner(), Menu);
  EXPECT_EQ(Own->Caption(), u"&Own");
  EXPECT_EQ(Own->ImageIndex(), 5);
  EXPECT_FALSE(Own->Enabled());
}

TEST_F(PopupMenuTest, RightClickShowsEveryMarkerAndRunsThePick) {
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 200, 100);
  SetPopupMenu(Panel, Menu);
  // The item handlers hold this vector by reference, so it must outlive the right click below.
  std::vector<std::u16string> Ran;
  Menu->AddItem(u"Show Hide &Toolbar", [&](TObject*) { Ran.push_back(u"toolbar"); }, u"", 3, true);
  Menu->AddSpacer();
  Menu->AddItem(u"Save && &Close", [&](TObject*) { Ran.push_back(u"close"); }, u"", -1, true);
  Form->Show();
  Application().ProcessMessages();
  std::vector<std::u16string> Shown;
  // The pick is named without its '&', while the callback reads the menu before the pick runs. An
  // ASSERT in the callback leaves just the lambda, not the test.
  ASSERT_TRUE(RightClick(Panel, u"Show Hide Toolbar", [&](TPopupMenu& Popped) {
    EXPECT_EQ(&Popped, Menu);
    QMenu* Q = ShownMenuOf(Popped);
    ASSERT_NE(Q, nullptr);
    for (QAction* A : Q->actions()) Shown.push_back(A->isSeparator() ? u"-" : FromQString(A->text()));
  }));
  EXPECT_EQ(Shown, (std::vector<std::u16string>{u"Show Hide &Toolbar", u"-", u"Save && &Close"}));
  // One entry proves that the picked handler ran once and that "Save && &Close" did not run.
  EXPECT_EQ(Ran, std::vector<std::u16string>{u"toolbar"});
}

TEST_F(PopupMenuTest, ReadOnlyViewerItemTakesTheResourceSQL) {
  struct TResourceServices : TfwFrameworkServices {
    TfwSystemSettings& SystemSettings() override { return Settings; }
    const TfwResourceText* ResByName(std::u16string_view aName) override {
      return aName == Resource.ResName ? &Resource : nullptr;
    }
    TfwSystemSettings Settings;
    TfwResourceText Resource{u"CommentsFileNotesViewer", u"SELECT * FROM Comments"};
  } Services;
  // The services are swapped just while the two items are made, then put back before the checks.
  // The items must therefore have taken their SQL during construction, and no pointer to the local
  // object stays installed.
  TfwFrameworkServices* Previous = SetFrameworkServices(&Services);
  auto* Known = Make<TROMenuItem>(Menu, u"CommentsFileNotesViewer");
  auto* Unknown = Make<TROMenuItem>(Menu, u"NoSuchResource");
  SetFrameworkServices(Previous);
  EXPECT_EQ(Known->SQLStr, u"SELECT * FROM Comments");
  // An unknown resource name leaves the SQL empty and still gives a usable item.
  EXPECT_EQ(Unknown->SQLStr, u"");
}

// ---- The chart menu ----

class TSavingChart : public TChart, public IfwChartSettings {
 public:
  explicit TSavingChart(TComponent* AOwner) : TChart(AOwner) {}
  void SetNeedToSave(bool Value) override { NeedToSave = Value; }
  // Hands out a reference, so what the menu writes lands directly in State, where the tests read
  // it.
  TfwChartSettingsState& ChartSettings() override { return State; }
  bool NeedToSave = false;
  TfwChartSettingsState State;
};

class ChartMenuTest : public PopupMenuTest {
 protected:
  void SetUp() override {
    PopupMenuTest::SetUp();
    Chart = Make<TSavingChart>(Form);
    Chart->SetParent(Form);
    Chart->SetBounds(0, 0, 320, 240);
    // Creating the menu also attaches it to the chart, so there is no SetPopupMenu call here. The
    // chart must exist first, as it becomes the menu's owner.
    ChartMenu = TfwChartMenu::Create(Chart);
    Form->Show();
    Application().ProcessMessages();
  }
  // The enabled state of each top-level item after a right click popped the menu.
  std::vector<bool> EnabledOnPopup() {
    // The states are collected inside the callback, while the menu is up, because the menu sets
    // them as it pops.
    std::vector<bool> Result;
    EXPECT_TRUE(RightClick(Chart, u"", [&](TPopupMenu& Menu) {
      for (int32_t I = 0; I < Menu.Items().Count(); ++I) Result.push_back(Menu.Items().Items(I)->Enabled());
    }));
    return Result;
  }
  TSavingChart* Chart = nullptr;
  TfwChartMenu* ChartMenu = nullptr;
};

TEST_F(ChartMenuTest, ItemsFollowTheSeries) {
  EXPECT_EQ(ChartMenu->Owner(), Chart);
  EXPECT_EQ(PopupMenuOf(Chart), ChartMenu);
  ASSERT_EQ(ChartMenu->Items().Count(), 11);
  // Axis, legend, marks, title, footer, 3D, minimum slice, rotate, separator, BMP, JPEG.
  EXPECT_EQ(EnabledOnPopup(),
            (std::vector<bool>{false, false, true, false, false, false, false, false, true, false, false}));
  // A bar and a pie together: items 6 and 7, minimum slice and rotate, stay disabled although a
  // pie is present. The rest, exports included, become enabled.
  Chart->AddSeries(ckVertBar, u"Bars")->Add(3, u"a");
  Chart->AddSeries(ckPie, u"Pie")->Add(4, u"b");
  EXPECT_EQ(EnabledOnPopup(), (std::vector<bool>{true, true, true, true, true, true, false, false, true, true, true}));
  // The bar has to go before the pie-only case; with it still there, items 6 and 7 would stay
  // disabled.
  Chart->ClearSeries();
  Chart->AddSeries(ckPie, u"Pie")->Add(4, u"b");
  EXPECT_EQ(EnabledOnPopup(), (std::vector<bool>{true, true, true, true, true, true, true, true, true, true, true}));
  EXPECT_EQ(ChartMenu->ItemByCaption(u"Minimum Pie Slice"), ChartMenu->miInsignificantLimit);
}

TEST_F(ChartMenuTest, PieLimitAndRotationComeFromTheUser) {
  Chart->AddSeries(ckPie, u"One")->Add(4, u"a");
  Chart->AddSeries(ckPie, u"Two")->Add(5, u"b");
  // The dialog is modal and runs inside the right click, so its handler must be registered
  // beforehand. It opens with 2, and closing it with 5 makes 5 the chart's limit.
  ExpectModal<TfwSpinEditForm>([](TfwSpinEditForm& F) {
    EXPECT_EQ(F.Caption(), u"Lower Limit");
    EXPECT_EQ(F.IntegerValue(), 2);
    F.SetIntegerValue(5);
    F.Close();
  });
  ASSERT_TRUE(RightClick(Chart, u"Minimum Pie Slice"));
  EXPECT_EQ(Chart->OtherLimit(), 5);
  // The offered 45 is left as it is, and closing the dialog applies it as the rotation.
  ExpectModal<TfwSpinEditForm>([](TfwSpinEditForm& F) {
    EXPECT_EQ(F.Caption(), u"Degrees to Rotate");
    EXPECT_EQ(F.IntegerValue(), 45);
    F.Close();
  });
  ASSERT_TRUE(RightClick(Chart, u"Rotate Pie"));
  EXPECT_EQ(Chart->PieRotation(), 45);
  // Neither the slice limit nor the rotation marks the chart for saving, unlike the marks toggle
  // in the next test.
  EXPECT_FALSE(Chart->NeedToSave);
}

TEST_F(ChartMenuTest, TogglesReachTheSavedSettings) {
  Chart->AddSeries(ckVertBar, u"A")->Add(1, u"x");
  Chart->AddSeries(ckLine, u"B")->Add(2, u"y");
  // The second series starts with marks on. After the toggle the first shows marks and the second
  // does not, so the series are flipped one by one rather than set to a common value.
  Chart->Series(1)->SetShowMarks(true);
  ASSERT_TRUE(RightClick(Chart, u"Show / Hide Marks"));
  EXPECT_TRUE(Chart->Series(0)->ShowMarks());
  EXPECT_FALSE(Chart->Series(1)->ShowMarks());
  EXPECT_EQ(Chart->State.ShowMarks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(Chart->NeedToSave);
  // The starting values are read rather than assumed, so the checks hold whatever the chart's
  // defaults are.
  const bool Axis = Chart->AxisVisible(), Legend = Chart->LegendVisible(), View3D = Chart->View3D();
  ASSERT_TRUE(RightClick(Chart, u"Show / Hide Axis"));
  ASSERT_TRUE(RightClick(Chart, u"Show / Hide Legend"));
  ASSERT_TRUE(RightClick(Chart, u"Toggle 3D view"));
  EXPECT_EQ(Chart->AxisVisible(), !Axis);
  EXPECT_EQ(Chart->State.AxisVisible, !Axis);
  EXPECT_EQ(Chart->State.LegendVisible, !Legend);
  EXPECT_EQ(Chart->State.View3D, !View3D);
  EXPECT_EQ(Chart->View3D(), !View3D);
}

TEST_F(ChartMenuTest, JpegExportWritesTheChosenFileAndACancelNothing) {
  Chart->AddSeries(ckPie, u"Pie")->Add(4, u"a");
  const std::string Path = testing::TempDir() + "c.jpg";
  // Removes a leftover of an earlier run, so the bytes read below come from this export. A missing
  // file is no problem, and the result is ignored.
  std::remove(Path.c_str());
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Chart, u"Export Chart to a JPEG file on disk"));
  std::ifstream In(Path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::vector<unsigned char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Must stop the test when the file is too short, since the next lines index into it. A JPEG
  // stream starts with FF D8, followed by the FF of its next marker.
  ASSERT_GE(Bytes.size(), 4u);
  EXPECT_EQ(Bytes[0], 0xFF);
  EXPECT_EQ(Bytes[1], 0xD8);
  EXPECT_EQ(Bytes[2], 0xFF);
  // The file must be gone before the cancelled export, or its absence afterwards would prove
  // nothing.
  std::remove(Path.c_str());

  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  // The right click still succeeds when the save dialog is cancelled, because the menu item was
  // found and run.
  ASSERT_TRUE(RightClick(Chart, u"Export Chart to a JPEG file on disk"));
  EXPECT_FALSE(std::ifstream(Path).good());
  ScriptedDialogs().VerifyAllUsed();
}

}  // namespace
}  // namespace kvr
