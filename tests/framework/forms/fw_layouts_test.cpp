// The base data-entry layout: naming by field name, the added controls and their sizes, restyling,
// first focus, the frozen state, and the stored text (arrangement plus the editors' own sections) in
// the local file, the settings store and a Resources row; parameter values, an HTML one among them.

#include "framework/forms/fwlayouts.h"
#include "framework/forms/fwsettingseditors.h"

#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/controls/fwdbeditors.h"
#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwselectors.h"
#include "framework/controls/fwtokenedit.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <stdexcept>

namespace kvr::test {
namespace {

// The tests put layouts on a form, fill them with named controls, and check what happens when they
// are restyled, customised, saved and loaded. Round trips build the same controls in a second
// layout before loading into it, so any difference from the built state must come from the stored
// text. One fixture works without a database and points the documents folder at a scratch folder,
// a second adds a ready-made parameter layout, and a third works over a live Farmers row. The
// popup menu hook is shared by all menus, so its users set it back to null after use.
std::string U8s(std::u16string_view S) { return Utf16ToUtf8(S); }

// A saveable control keeping one value in a section of its own, as the editors do.
class TProbeSaveable : public TEdit, public ISaveable {
 public:
  // The control starts with an ini of its own, so loading and saving work even before a layout
  // hands one over.
  explicit TProbeSaveable(TComponent* AOwner) : TEdit(AOwner), FIni(std::make_unique<TfwMemIni>()) {}
  std::u16string ClassName() const override { return u"TProbeSaveable"; }
  TfwSettingsIni& Ini() override { return *FIni; }
  // Ownership of the passed ini moves into the control. The helper does the hand-over because FIni
  // is declared with the derived type, to which a pointer to the base type does not convert.
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override { AdoptSettingsIni(FIni, std::move(Value)); }
  void LoadSettings() override {
    // The throw comes before Loaded is touched, so a failed load leaves the old value in place.
    if (FailLoad) throw std::runtime_error("unreadable");
    Loaded = FIni->ReadString(u"Probe" + Name(), u"Value", u"<none>");
  }
  void SaveSettings() override { FIni->WriteString(u"Probe" + Name(), u"Value", Value); }
  std::u16string Value;
  std::u16string Loaded;
  bool FailLoad = false;

 private:
  std::unique_ptr<TfwMemIni> FIni;
};

// Sets a flag when freed.
class TWatchedEdit : public TEdit {
 public:
  // The flag is held by reference and written in the destructor, so it has to outlive the control.
  TWatchedEdit(TComponent* AOwner, bool& Freed) : TEdit(AOwner), FFreed(Freed) {}
  ~TWatchedEdit() override { FFreed = true; }

 private:
  bool& FFreed;
};

// The order of the item names under a group.
std::vector<std::string> Order(const TLayoutGroup& Group) {
  std::vector<std::string> Names;
  for (int32_t I = 0; I < Group.Count(); ++I) Names.push_back(U8s(Group.Items(I)->Name()));
  return Names;
}

// Layouts on a shown form without a database; the documents folder is a scratch folder.
class BaseLayoutTest : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    const char* Old = std::getenv("XDG_DOCUMENTS_DIR");
    // A variable that was not set is remembered apart from one that was set but empty, so TearDown
    // can restore either state.
    HadDocs = Old != nullptr;
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (HadDocs) OldDocs = Old;
    setenv("XDG_DOCUMENTS_DIR", Docs.Path().c_str(), 1);
  }
  void TearDown() override {
    if (HadDocs)
      setenv("XDG_DOCUMENTS_DIR", OldDocs.c_str(), 1);
    else
      unsetenv("XDG_DOCUMENTS_DIR");
    TDialogsTest::TearDown();
  }
  TfwBaseLayout* NewLayout(const std::u16string& Name) {
    auto* Layout = Make<TfwBaseLayout>(Main, Name);
    Layout->SetParent(Main);
    return Layout;
  }
  // The layout owns the new control, but the control gets an item only when the test adds it. Its
  // name must be set before that, since lookups by field name rest on it.
  template <class T>
  T* Named(TfwBaseLayout* Layout, const std::u16string& Name) {
    auto* Control = Make<T>(Layout);
    Control->SetName(Name);
    return Control;
  }
  // The captions of the layout menu's items and whether each is enabled, as the menu pops up.
  static std::vector<std::pair<std::string, bool>> Popped(TfwBaseLayout* Layout) {
    std::vector<std::pair<std::string, bool>> Items;
    // The hook captures the local Items by reference, so it has to be removed before this function
    // returns.
    TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
      for (int32_t I = 0; I < Menu.Items().Count(); ++I)
        Items.emplace_back(U8s(StripAccelerator(Menu.Items().Items(I)->Caption())), Menu.Items().Items(I)->Enabled());
    };
    Layout->LayoutMenu()->Popup(0, 0);
    TPopupMenu::PopupHook = nullptr;
    return Items;
  }

  TScratchFolder Docs;
  bool HadDocs = false;
  std::string OldDocs;
};

// Blanks and punctuation are dropped, and the remainder names three things. "Farm Fields, 2"
// becomes FarmFields2, which gives the component DataLayoutFarmFields2 and the file
// FarmFields2.ini.
TEST_F(BaseLayoutTest, NamesDropBlanksAndPunctuation) {
  const struct {
    std::u16string Given;
    std::string IniName;
  } Cases[] = {{u"Farm Fields, 2", "FarmFields2"}, {u"Crops", "Crops"}, {u"a.b-c_d e", "abcde"}};
  for (const auto& C : Cases) {
    TfwBaseLayout* Layout = NewLayout(C.Given);
    EXPECT_EQ(U8s(Layout->IniName), C.IniName);
    EXPECT_EQ(U8s(Layout->Name()), "DataLayout" + C.IniName);
    EXPECT_EQ(U8s(Layout->LocalFileName()), Docs.Path() + "/" + C.IniName + ".ini");
    Layout->Free();
  }
}

// An item is named after its control, or after the group when a grouped control is given a blank
// name. So the first memo becomes ItemNotes in GroupNotes, while "Field Notes, Old" loses its
// punctuation and becomes FieldNotesOld in a group of its own.
TEST_F(BaseLayoutTest, ControlsAreFoundByFieldNameThroughTheirItems) {
  TfwBaseLayout* Layout = NewLayout(u"Fields");
  auto* Name = Named<TEdit>(Layout, u"Name");
  auto* Memo = Named<TMemo>(Layout, u"Memo1");
  auto* Other = Named<TMemo>(Layout, u"Memo2");
  Layout->AddControl(Name, true, false);
  // A null control has to be tolerated and must not disturb the controls added after it.
  Layout->AddControl(nullptr, true, true);
  Layout->AddGroupedControl(Memo, u"Notes", u"  ");
  Layout->AddGroupedControl(Other, u"Notes", u"Field Notes, Old");

  EXPECT_EQ(Layout->FindControlByFieldName(u"Name"), Name);
  EXPECT_EQ(Layout->FindItemByFieldName(u"Name")->Caption(), u"Name");
  auto* Group = dynamic_cast<TLayoutGroup*>(Layout->FindItem(u"GroupNotes"));
  ASSERT_NE(Group, nullptr);
  EXPECT_EQ(Group->Caption(), u"Notes");
  EXPECT_EQ(Order(*Group), std::vector<std::string>{"ItemNotes"});
  EXPECT_EQ(Layout->FindControlByFieldName(u"Notes"), Memo);
  EXPECT_EQ(Layout->FindControlByFieldName(u"FieldNotesOld"), Other);
  EXPECT_NE(Layout->FindItem(u"GroupFieldNotesOld"), nullptr);
  EXPECT_EQ(Layout->FindControlByFieldName(u"Missing"), nullptr);

  Layout->HideItemByFieldName(u"Name");
  EXPECT_FALSE(Layout->FindItemByFieldName(u"Name")->Visible());
  // Hiding a field that has no item must pass quietly.
  Layout->HideItemByFieldName(u"Missing");

  Layout->ChangeFontBold(u"Name");
  Layout->ChangeFontLarge(u"Name");
  EXPECT_TRUE(Name->Font().Style().Contains(fsBold));
  EXPECT_EQ(Name->Font().Size(), 12);
  Layout->ChangeControlReadOnly(u"Name");
  EXPECT_TRUE(Name->ReadOnly());
}

// On success the new control takes over the item and the layout as its parent, and the old control
// is freed. If the field has no item the call answers false and leaves the old control alone. The
// new control then loses its parent but is not freed, and still belongs to its owner.
TEST_F(BaseLayoutTest, SubstituteFreesTheOldControlOnlyWhenTheFieldHasAnItem) {
  TfwBaseLayout* Layout = NewLayout(u"Fields");
  bool OldFreed = false;
  auto* Old = Make<TWatchedEdit>(Layout, OldFreed);
  Old->SetName(u"Town");
  Layout->AddControl(Old, true, false);

  auto* Stray = Make<TEdit>(Main);
  // The control gets a parent first, so that a null parent afterwards can only be the work of the
  // failed call.
  Stray->SetParent(Main);
  EXPECT_FALSE(Layout->SubstituteControl(Stray, u"Nowhere"));
  EXPECT_EQ(Stray->Parent(), nullptr);
  EXPECT_FALSE(OldFreed);
  EXPECT_EQ(Layout->FindControlByFieldName(u"Town"), Old);

  auto* New = Make<TEdit>(Layout);
  EXPECT_TRUE(Layout->SubstituteControl(New, u"Town"));
  EXPECT_TRUE(OldFreed);
  EXPECT_EQ(Layout->FindControlByFieldName(u"Town"), New);
  EXPECT_EQ(New->Parent(), Layout);
}

TEST_F(BaseLayoutTest, TitleHeightFollowsTheFontSize) {
  // The heights fit 2.75 times the font size, rounded: 12 gives 33, 8 gives 22, and 10 gives 27.5,
  // which becomes 28.
  const struct {
    int32_t Size;
    int32_t Height;
  } Cases[] = {{12, 33}, {8, 22}, {10, 28}};
  TfwBaseLayout* Layout = NewLayout(u"Titles");
  for (const auto& C : Cases) {
    TPanel* Panel = Layout->AddTitle(u"Size " + Utf8ToUtf16(std::to_string(C.Size)), C.Size);
    EXPECT_EQ(Panel->Height(), C.Height) << C.Size;
    EXPECT_EQ(Panel->Font().Size(), C.Size);
    EXPECT_TRUE(Panel->Font().Style().Contains(fsBold));
    EXPECT_EQ(Panel->Font().Color(), static_cast<TColor>(0x00225173));
    // The panel's name is made by the layout, and it must work in a lookup like any field name.
    EXPECT_EQ(Layout->FindControlByFieldName(Panel->Name()), Panel);
  }
}

TEST_F(BaseLayoutTest, RestyleSetsFontsAndTheHeightsSomeControlsNeed) {
  TfwBaseLayout* Layout = NewLayout(u"Styles");
  auto* Button = Named<TButton>(Layout, u"Go");
  auto* Tokens = Make<TfwTokenEdit>(Layout, u"", TfwMasterIDSource{});
  Tokens->SetName(u"Tags");
  auto* Edit = Named<TEdit>(Layout, u"Name");
  Layout->AddTopControl(u"Farmer");
  for (TControl* C : std::initializer_list<TControl*>{Button, Tokens, Edit}) Layout->AddControl(C, true, false);
  auto* Top = dynamic_cast<TfwTopLabel*>(Layout->FindControlByFieldName(u"TopControl"));
  ASSERT_NE(Top, nullptr);
  // A colour is set by hand beforehand, so the check for colour 0 shows that restyling overrides
  // it.
  Edit->Font().SetColor(0x000000FF);

  // The heights follow the font size S: the button fits 4S - 10, the token edit 5S + 5 and the top
  // label 2.5S. At size 10 that makes 30, 55 and 25. The sizes go down and up again, so a height
  // that could only grow would fail.
  const struct {
    int32_t Size, ButtonH, TokensH, TopH;
  } Cases[] = {{10, 30, 55, 25}, {8, 22, 45, 20}, {12, 38, 65, 30}};
  for (const auto& C : Cases) {
    Layout->RestyleLayout(C.Size, 0);
    EXPECT_EQ(Button->Height(), C.ButtonH) << C.Size;
    EXPECT_EQ(Tokens->Height(), C.TokensH) << C.Size;
    EXPECT_EQ(Top->Height(), C.TopH) << C.Size;
    for (TControl* Ctl : std::initializer_list<TControl*>{Button, Tokens, Edit, Top}) EXPECT_EQ(Ctl->Font().Size(), C.Size);
    EXPECT_EQ(Edit->Font().Color(), static_cast<TColor>(0));
  }
  // Setting the font size is enough to restyle, with no separate call: 4 times 11 less 10 gives
  // the button height 34.
  Layout->SetFontSize(11);
  EXPECT_EQ(Layout->FontSize(), 11);
  EXPECT_EQ(Button->Height(), 34);
  Layout->UpdateTopControlWithValue(u"Another");
  EXPECT_EQ(Top->Caption(), u"Another");
}

// Text parts take the full font size, while view buttons and the holder panel take two points
// less. View buttons are four times the size in width, the lookup is 2.5 times in height and the
// progress bar three times. At size 10 that means fonts of 10 and 8, a width of 40 and heights of
// 25 and 30.
TEST_F(BaseLayoutTest, RestyleSizesCombosLookupsPanelsAndProgressBars) {
  TfwBaseLayout* Layout = NewLayout(u"Lookups");
  auto* Combo = Named<TfwComboBox>(Layout, u"Kind");
  Combo->SetOnViewButtonClick([](TObject*) {});
  auto* Lookup = Make<TfwDBLookup>(Layout, u"");
  Lookup->SetName(u"Crop");
  Lookup->SetOnViewButtonClick([](TObject*) {});
  // A lookup inside its holder panel: the panel is the layout's control.
  auto* Held = Make<TfwDBLookup>(Layout, u"");
  Held->SetName(u"Soil");
  Held->SetOnViewButtonClick([](TObject*) {});
  TfwSaveablePanel* Panel = Held->HolderPanel();
  Panel->SetName(u"SoilPanel");
  // The layout is given only the panel, yet the button and combo of the lookup inside must be
  // restyled as well. MainControl links the panel to that lookup.
  Panel->MainControl = Held;
  auto* Bar = Named<TfwDBProgressBar>(Layout, u"Done");
  for (TControl* C : std::initializer_list<TControl*>{Combo, Lookup, Panel, Bar}) Layout->AddControl(C, true, false);

  // The colour changes to another value and back to 0, so a restyle that applied only a non-zero
  // colour would fail on the last case.
  const struct {
    int32_t Size;
    TColor Color;
  } Cases[] = {{10, 0}, {8, 0x000080}, {12, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Size);
    const int32_t S = C.Size;
    Layout->RestyleLayout(S, C.Color);
    const struct {
      TControl* Control;
      int32_t FontSize;
    } Fonts[] = {{Combo, S},      {Combo->ViewButton, S - 2}, {Lookup, S},       {Lookup->SearchableCombo, S},
                 {Lookup->ViewButton, S - 2}, {Panel, S - 2},  {Held->ViewButton, S - 2}, {Held->SearchableCombo, S},
                 {Bar, S}};
    for (const auto& F : Fonts) {
      // A missing view button or inner combo stops the test here, before the pointer is used.
      ASSERT_NE(F.Control, nullptr);
      EXPECT_EQ(F.Control->Font().Size(), F.FontSize) << U8s(F.Control->Name());
      EXPECT_EQ(F.Control->Font().Color(), C.Color) << U8s(F.Control->Name());
    }
    for (TButton* View : {Combo->ViewButton, Lookup->ViewButton, Held->ViewButton}) EXPECT_EQ(View->Width(), 4 * S);
    EXPECT_EQ(Lookup->Height(), static_cast<int32_t>(S * 2.5));
    EXPECT_EQ(Lookup->ViewButton->Height(), static_cast<int32_t>(S * 2.5));
    EXPECT_EQ(Bar->Height(), 3 * S);
  }
}

// The item is chosen by its tag and not by its place: B comes second and still gets the focus.
// Each later step spoils one condition for B and expects the focus to stay on A.
TEST_F(BaseLayoutTest, FirstFocusGoesToTheShownEnabledItemTaggedOne) {
  TfwBaseLayout* Layout = NewLayout(u"Focus");
  auto* A = Named<TEdit>(Layout, u"A");
  auto* B = Named<TEdit>(Layout, u"B");
  Layout->AddControl(A, true, false);
  Layout->AddControl(B, true, false);
  Layout->FindItemByFieldName(u"B")->SetTag(1);
  // The focus starts on A, so that both a move to B and the lack of a move can be seen.
  A->SetFocus();
  Layout->FocusFirstControl();
  EXPECT_TRUE(B->Focused());

  A->SetFocus();
  Layout->HideItemByFieldName(u"B");
  Layout->FocusFirstControl();
  EXPECT_TRUE(A->Focused()) << "a hidden item takes no focus";

  // B is made visible again before it is disabled, so that only the disabled state can be what
  // keeps the focus away.
  Layout->FindItemByFieldName(u"B")->SetVisible(true);
  Layout->FindItemByFieldName(u"B")->SetEnabled(false);
  Layout->FocusFirstControl();
  EXPECT_TRUE(A->Focused()) << "nor a disabled one";

  Layout->FindItemByFieldName(u"B")->SetTag(0);
  Layout->FindItemByFieldName(u"B")->SetEnabled(true);
  Layout->FocusFirstControl();
  EXPECT_TRUE(A->Focused()) << "no item tagged 1";
}

// A single flag does both jobs: it greys out the customise item when the menu pops up, and it
// makes SaveSettings give a message instead of writing. The check on the file shows that nothing
// reached the disk.
TEST_F(BaseLayoutTest, AFrozenLayoutOffersNoCustomisingAndRefusesToSave) {
  TfwBaseLayout* Layout = NewLayout(u"Frozen");
  Layout->AddControl(Named<TEdit>(Layout, u"Name"), true, false);
  const auto Open = Popped(Layout);
  ASSERT_GE(Open.size(), 3u);
  EXPECT_EQ(Open[0], std::make_pair(std::string("Customize and arrange fields"), true));
  EXPECT_EQ(Open[1].first, "Show Settings Form");
  EXPECT_EQ(Open[2].first, "Save This Look");

  Layout->AllowSaveSettings = false;
  EXPECT_EQ(Popped(Layout)[0], std::make_pair(std::string("Customize and arrange fields"), false));
  Layout->SaveSettings();
  EXPECT_EQ(U8s(LastTimedMessage()), "Unable to save, this layout has been frozen.");
  EXPECT_FALSE(std::filesystem::exists(U8s(Layout->LocalFileName())));
}

TEST_F(BaseLayoutTest, CustomisingAsksFirst) {
  TfwBaseLayout* Layout = NewLayout(u"Custom");
  Layout->AddControl(Named<TEdit>(Layout, u"Name"), true, false);
  // No comes first because Yes leaves the layout in customising mode, and the check for No needs
  // it still off.
  for (TModalResult Answer : {mrNo, mrYes}) {
    // The answer is queued before the menu pops up, because the question is asked and answered
    // while the pick is still running.
    ScriptedDialogs().Expect(dkMessage, u"Redesign the user interface of this window.\rAre You Sure?").Result = Answer;
    TPopupMenu::PopupHook = [](TPopupMenu& Menu) { Menu.PickShown(u"Customize and arrange fields"); };
    Layout->LayoutMenu()->Popup(0, 0);
    TPopupMenu::PopupHook = nullptr;
    EXPECT_EQ(Layout->Customization(), Answer == mrYes);
  }
  ScriptedDialogs().VerifyAllUsed();
  // Customising mode is ended here, so the form is not torn down in the middle of it.
  Layout->SetCustomization(false);
}

// Closing the settings form only hides it, and the next pick shows the same object again. The form
// is shared between layouts, so the test frees it itself at the end.
TEST_F(BaseLayoutTest, ShowSettingsFormShowsTheOneSharedSettingsForm) {
  TfwBaseLayout* Layout = NewLayout(u"Settings");
  auto Pick = [&] {
    TPopupMenu::PopupHook = [](TPopupMenu& Menu) { Menu.PickShown(u"Show Settings Form"); };
    Layout->LayoutMenu()->Popup(0, 0);
    TPopupMenu::PopupHook = nullptr;
  };
  // The addresses are compared, because layouts are to share the one style object and not hold
  // copies of it.
  EXPECT_EQ(Layout->LookAndFeel(), &MainLayoutStyle());
  Pick();
  TfwLayoutSettingsForm* Shown = TfwLayoutSettingsForm::Global();
  ASSERT_NE(Shown, nullptr);
  EXPECT_TRUE(Shown->Visible()) << "shown without waiting";
  Shown->Close();
  Pick();
  EXPECT_EQ(TfwLayoutSettingsForm::Global(), Shown);
  EXPECT_TRUE(Shown->Visible());
  Shown->Free();
}

// C is moved to the front, A is hidden, and B and C are given values. A second layout of the same
// name reads the same file and must end up as C, A, B with A still hidden, because both the
// arrangement and the editors' sections are in that one text.
TEST_F(BaseLayoutTest, DisconnectedTheArrangementAndTheEditorsSettingsGoToTheDocumentsFile) {
  auto Build = [&](TfwBaseLayout* Layout) {
    for (const char16_t* N : {u"A", u"B", u"C"}) Layout->AddControl(Named<TProbeSaveable>(Layout, N), true, false);
  };
  TfwBaseLayout* First = NewLayout(u"Farm Fields, 2");
  Build(First);
  First->LoadSettings();
  EXPECT_EQ(dynamic_cast<TProbeSaveable*>(First->FindControlByFieldName(u"A"))->Loaded, u"<none>");
  First->FindItemByFieldName(u"C")->Move(First->Root(), 0);
  First->FindItemByFieldName(u"A")->SetVisible(false);
  dynamic_cast<TProbeSaveable*>(First->FindControlByFieldName(u"B"))->Value = u"kept";
  dynamic_cast<TProbeSaveable*>(First->FindControlByFieldName(u"C"))->Value = u"c";
  First->SaveSettings();
  EXPECT_EQ(U8s(LastTimedMessage()), "No database, layout saved to \"ini\" file on-disk");
  const std::string Path = Docs.Path() + "/FarmFields2.ini";
  ASSERT_TRUE(std::filesystem::exists(Path));
  std::ifstream In(Path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string Stored((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The marker has to be the very first text in the file, since it is what tells a stored
  // arrangement from plain ini text. The editors' sections, such as [ProbeB], are in the same
  // file.
  EXPECT_EQ(Stored.rfind("KVRLayout 1", 0), 0u) << Stored;
  EXPECT_NE(Stored.find("[ProbeB]"), std::string::npos) << Stored;
  // The first layout is gone before another of the same name is made under the same owner, so the
  // second can learn the arrangement only from the file.
  First->Free();

  TfwBaseLayout* Second = NewLayout(u"Farm Fields, 2");
  Build(Second);
  EXPECT_EQ(Order(*Second->Root()), (std::vector<std::string>{"ItemA", "ItemB", "ItemC"}));
  Second->LoadSettings();
  EXPECT_EQ(Order(*Second->Root()), (std::vector<std::string>{"ItemC", "ItemA", "ItemB"}));
  EXPECT_FALSE(Second->FindItemByFieldName(u"A")->Visible());
  EXPECT_EQ(dynamic_cast<TProbeSaveable*>(Second->FindControlByFieldName(u"B"))->Loaded, u"kept");
  EXPECT_EQ(dynamic_cast<TProbeSaveable*>(Second->FindControlByFieldName(u"C"))->Loaded, u"c");
}

TEST_F(BaseLayoutTest, ATextWithoutTheMarkerKeepsTheBuiltArrangementButFeedsTheEditors) {
  {
    // The stream lives in a block of its own, so the file is closed and complete before the layout
    // reads it.
    std::ofstream Out(Docs.Path() + "/Plain.ini", std::ios::binary);
    Out << "[ProbeA]\r\nValue=from file\r\n";
  }
  // The capture starts before the load, so the line traced for the failing control is among those
  // collected.
  TTraceCapture Trace;
  TfwBaseLayout* Layout = NewLayout(u"Plain");
  auto* A = Named<TProbeSaveable>(Layout, u"A");
  auto* B = Named<TProbeSaveable>(Layout, u"B");
  // The failing control stands between two good ones, so the check on C shows that the load goes
  // on past it.
  B->FailLoad = true;
  auto* C = Named<TProbeSaveable>(Layout, u"C");
  for (TControl* X : std::initializer_list<TControl*>{A, B, C}) Layout->AddControl(X, true, false);
  Layout->LoadSettings();
  EXPECT_EQ(Order(*Layout->Root()), (std::vector<std::string>{"ItemA", "ItemB", "ItemC"}));
  EXPECT_EQ(A->Loaded, u"from file");
  EXPECT_EQ(C->Loaded, u"<none>") << "the control after the failing one still loads";
  bool Reported = false;
  for (const std::u16string& L : Trace.Lines())
    Reported |= L.find(u"Layout load-settings failed in interface for B uLayoutControllers ln944") != std::u16string::npos;
  EXPECT_TRUE(Reported);
}

// The caption without its blanks names the item, and the editor adds a suffix for its kind: "Farm
// Name" gives the item FarmName and the edit FarmNameEdit. The last two flags ask for bold and
// read-only. Read-only makes the text and float edits read-only but disables the date edit.
TEST_F(BaseLayoutTest, ValueEditorsAreNamedByCaptionAndTakeUpdates) {
  TfwBaseLayout* Layout = NewLayout(u"Values");
  TEdit* Edit = Layout->AddEditWithValue(u"abc", u"Farm Name", true, true, true);
  TSpinEdit* Spin = Layout->AddSpinEditWithValue(4, u"Bags", true, false, false);
  TDateEdit* Date = Layout->AddDateEditWithValue(EncodeDate(2024, 1, 2), u"Planted On", true, false, true);
  TMemo* Memo = Layout->AddMemoWithValue(u"x\ny", u"Notes", true, false, false);
  TCheckBox* Box = Layout->AddCheckBoxWithValue(true, u"Active", true, true, false);
  TCalcEdit* Calc = Layout->AddFloatEditWithValue(1.5, u"Rate", true, false, true);
  // A width of -1 means that the width is not checked, as for the memo. The check box is passed
  // the bold flag as well but is expected to keep a normal font.
  const struct {
    TControl* Control;
    std::string Name, Item, Caption;
    int32_t Width;
    bool Bold;
  } Cases[] = {{Edit, "FarmNameEdit", "FarmName", "Farm Name", 200, true},
               {Spin, "BagsSpinEdit", "Bags", "Bags", 60, false},
               {Date, "PlantedOnEdit", "PlantedOn", "Planted On", 100, false},
               {Memo, "NotesMemo", "Notes", "Notes", -1, false},
               {Box, "ActiveCheckBox", "Active", "Active", 30, false},
               {Calc, "RateEdit", "Rate", "Rate", 100, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(U8s(C.Control->Name()), C.Name);
    auto* Item = dynamic_cast<TLayoutItem*>(Layout->FindItem(Utf8ToUtf16(C.Item)));
    ASSERT_NE(Item, nullptr);
    EXPECT_EQ(Item->Control(), C.Control);
    EXPECT_EQ(U8s(Item->Caption()), C.Caption);
    EXPECT_TRUE(Item->ShowCaption());
    if (C.Width > 0) {
      EXPECT_EQ(C.Control->Width(), C.Width);
    }
    EXPECT_EQ(C.Control->Font().Style().Contains(fsBold), C.Bold);
  }
  EXPECT_TRUE(Edit->ReadOnly());
  EXPECT_TRUE(Calc->ReadOnly());
  EXPECT_FALSE(Date->Enabled());
  EXPECT_TRUE(Spin->Enabled());
  // A layout pass places the items again, and it must not switch the date edit back on.
  Layout->LayoutChanged();
  EXPECT_FALSE(Date->Enabled()) << "still after a layout pass";
  EXPECT_EQ(Memo->Text(), u"x\ny");
  EXPECT_EQ(Layout->FindItem(u"Notes")->AlignVert(), avClient);
  EXPECT_EQ(Memo->Font().Size(), SystemSettingsObject().GUILargeFontSize);

  // Values can be addressed by the caption with its blanks or by the bare name, as "Farm Name" and
  // "PlantedOn" show. Each editor takes the variant type that suits it, with a date passed as a
  // floating-point number. A name without an item is ignored.
  Layout->UpdateControlWithValue(Variant::FromUString(u"def"), u"Farm Name");
  Layout->UpdateControlWithValue(Variant::FromInteger(9), u"Bags");
  Layout->UpdateControlWithValue(Variant::FromDouble(EncodeDate(2025, 6, 7)), u"PlantedOn");
  Layout->UpdateControlWithValue(Variant::FromUString(u"new"), u"Notes");
  Layout->UpdateControlWithValue(Variant::FromBoolean(false), u"Active");
  Layout->UpdateControlWithValue(Variant::FromDouble(7.25), u"Rate");
  Layout->UpdateControlWithValue(Variant::FromUString(u"ignored"), u"Nowhere");
  EXPECT_EQ(Edit->Text(), u"def");
  EXPECT_EQ(Spin->NumberValue(), 9);
  EXPECT_DOUBLE_EQ(Date->Date(), EncodeDate(2025, 6, 7));
  EXPECT_EQ(Memo->Text(), u"new");
  EXPECT_FALSE(Box->Checked());
  EXPECT_DOUBLE_EQ(Calc->Value(), 7.25);
}

// Clearing frees the controls themselves, as the watched edit shows, and not just their items. The
// group and the splitter go as well, so the single item still counted is the root.
TEST_F(BaseLayoutTest, ClearAllLeavesAnEmptyRoot) {
  TfwBaseLayout* Layout = NewLayout(u"Clear");
  bool Freed = false;
  auto* W = Make<TWatchedEdit>(Layout, Freed);
  W->SetName(u"W");
  Layout->AddControl(W, true, true);
  Layout->AddGroupedControl(Named<TMemo>(Layout, u"M"), u"Memo", u"");
  Layout->AddSplitter(true);
  Layout->ClearAll();
  EXPECT_TRUE(Freed);
  EXPECT_EQ(Layout->Root()->Count(), 0);
  EXPECT_EQ(Layout->AbsoluteItemCount(), 1);
  EXPECT_EQ(Layout->FindControlByFieldName(u"M"), nullptr);
}

// ---- Parameter layout ----

TEST_F(BaseLayoutTest, ValueQuotingKeepsLineBreaksAndLeavesSingleLinesAlone) {
  // A value stays as it is unless it holds a line break or is itself wrapped in quotes. Once
  // quoted, backslashes and quotes inside are escaped too, so a\b alone is stored raw while c:\x
  // followed by a line break has its backslash doubled. A wrapped value needs a second pair, or
  // reading it back would strip its own quotes.
  const struct {
    std::u16string Value;
    std::u16string Stored;
  } Cases[] = {{u"abc", u"abc"},
               {u"", u""},
               {u"say \"hi\"", u"say \"hi\""},
               {u"a\\b", u"a\\b"},
               {u"one\r\ntwo", u"\"one\\r\\ntwo\""},
               {u"c:\\x\n\"q\"", u"\"c:\\\\x\\n\\\"q\\\"\""},
               {u"\"quoted\"", u"\"\\\"quoted\\\"\""}};
  for (const auto& C : Cases) {
    EXPECT_EQ(U8s(QuoteLayoutValue(C.Value)), U8s(C.Stored));
    EXPECT_EQ(U8s(UnquoteLayoutValue(QuoteLayoutValue(C.Value))), U8s(C.Value));
  }
}

class ParameterLayoutTest : public BaseLayoutTest {
 protected:
  // The order of these calls matters, because the expected ini strings list the parameters in the
  // order in which they were added.
  TfwLayout* NewOptions() {
    auto* Layout = Make<TfwLayout>(Main, u"Options");
    Layout->SetParent(Main);
    Layout->AddBoolean(u"Active", true);
    Layout->AddInteger(u"Count", 5);
    Layout->AddEdit(u"Note", u"abc");
    return Layout;
  }
};

// With no text loaded before, the layout writes a section under its own name and ends each line
// with a bare carriage return. Booleans are written as -1 and 0. The line break in Note is written
// as an escape, since a raw one would split the value over two lines.
TEST_F(ParameterLayoutTest, TheIniStringListsEveryParameterWithCarriageReturns) {
  TfwLayout* Layout = NewOptions();
  EXPECT_EQ(U8s(Layout->AsIniString()), "[Options]\rActive=-1\rCount=5\rNote=abc\r");
  Layout->UpdateControl(u"Active", Variant::FromUString(u"false"));
  Layout->UpdateControl(u"Note", Variant::FromUString(u"two\nlines"));
  Layout->UpdateControl(u"Count", Variant::FromInteger(12));
  EXPECT_EQ(U8s(Layout->AsIniString()), "[Options]\rActive=0\rCount=12\rNote=\"two\\nlines\"\r");
}

// The answer is a reference to one object that every call fills again, so a value has to be read
// before the next name is asked for.
TEST_F(ParameterLayoutTest, ControlByNameAnswersOneObjectHoldingTheValue) {
  TfwLayout* Layout = NewOptions();
  Layout->AddFloat(u"Rate", 2.5);
  Layout->AddDate(u"Due", EncodeDate(2024, 3, 7));
  Layout->AddMemo(u"Body", u"x\ny", lmtsText);
  TfwDataField& Active = Layout->ControlByName(u"Active");
  EXPECT_EQ(U8s(Active.AsString()), "true");
  EXPECT_TRUE(Active.AsBoolean());
  // From here on the reference Active no longer speaks for the field Active, as it is the same
  // object that now answers for Count.
  EXPECT_EQ(&Layout->ControlByName(u"Count"), &Active);
  EXPECT_EQ(Layout->ControlByName(u"Count").AsInteger(), 5);
  EXPECT_EQ(U8s(Layout->ControlByName(u"Note").AsString()), "abc");
  // Text that is no boolean answers false and raises no error, and below an unknown name answers
  // an empty string.
  EXPECT_FALSE(Layout->ControlByName(u"Note").AsBoolean());
  EXPECT_DOUBLE_EQ(Layout->ControlByName(u"Rate").AsFloat(), 2.5);
  EXPECT_DOUBLE_EQ(Layout->ControlByName(u"Due").AsDate(), EncodeDate(2024, 3, 7));
  EXPECT_EQ(U8s(Layout->ControlByName(u"Body").AsString()), "x\ny");
  EXPECT_EQ(U8s(Layout->ControlByName(u"Missing").AsString()), "");
  // The box is changed directly, past the layout, to show that the value is read from the control
  // at the time of the call and not from a stored copy.
  dynamic_cast<TCheckBox*>(Layout->FindControlByFieldName(u"Active"))->SetChecked(false);
  EXPECT_EQ(U8s(Layout->ControlByName(u"Active").AsString()), "false");
  EXPECT_NE(dynamic_cast<TLayoutGroup*>(Layout->FindItem(u"GroupBody")), nullptr);
}

// A missing key does not keep the value the parameter was added with. Active goes from true to
// false, Count from 5 to 0, Note to empty and Rate from 2.5 to 0, while Due takes the current day.
TEST_F(ParameterLayoutTest, KeysMissingFromALoadedTextTakeTheirDefaults) {
  TfwLayout* Layout = NewOptions();
  Layout->AddDate(u"Due", EncodeDate(2020, 1, 1));
  Layout->AddFloat(u"Rate", 2.5);
  Layout->SetTitle(u"Before");
  Layout->LoadFromIniStr(u"[Options]\r\nTitle=Loaded\r\n[Data]\r\nUnrelated=1\r\n");
  EXPECT_EQ(U8s(Layout->Title()), "Loaded");
  EXPECT_EQ(U8s(Layout->ControlByName(u"Active").AsString()), "false");
  EXPECT_EQ(Layout->ControlByName(u"Count").AsInteger(), 0);
  EXPECT_EQ(U8s(Layout->ControlByName(u"Note").AsString()), "");
  EXPECT_DOUBLE_EQ(Layout->ControlByName(u"Rate").AsFloat(), 0);
  // The whole part of the clock's value is the day, so floor drops the time.
  EXPECT_DOUBLE_EQ(Layout->ControlByName(u"Due").AsDate(), std::floor(Clock().Now()));
  // With a values text, the INI string is that text with the current values written in.
  Layout->UpdateControl(u"Count", Variant::FromInteger(9));
  // Line ends are a carriage return and a line feed here, unlike the bare carriage returns of a
  // layout that has loaded nothing.
  const std::string Text = U8s(Layout->AsIniString());
  EXPECT_NE(Text.find("[Data]\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Count=9\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("IniData=TfwLayout 2024-03-07\r\n"), std::string::npos) << Text;
}

// A stand-in for the HTML data viewer: keeps its HTML behind a style sheet, as the viewer shows it,
// and records what the layout asks of it.
class TRecordingViewer : public TPanel, public IfwDataviewer {
 public:
  explicit TRecordingViewer(TComponent* AOwner) : TPanel(AOwner) {}
  std::u16string ClassName() const override { return u"TRecordingViewer"; }
  TWinControl* Control() override { return this; }
  void SetIniName(std::u16string_view aIniName) override { IniName = aIniName; }
  void SetImageManagementType(TDataviewerImageType aType) override { ImageType = aType; }
  void SetContentType(TDataviewerContentType) override {}
  // The content comes back with the style sheet and two carriage returns in front, so a caller
  // that wants the plain value has to take them off. One that stored the content as it is would
  // add another copy of the style sheet on each round trip.
  std::u16string Content() const override { return FStyle + u"\r\r" + HTML; }
  void SetContent(std::u16string_view aHTML) override { HTML = aHTML; }
  std::u16string StyleSheet() const override { return FStyle; }
  void SetStyleSheet(std::u16string_view aStyleSheet) override { FStyle = aStyleSheet; }
  void SetTitle(std::u16string_view) override {}
  void SetTableName(std::u16string_view) override {}
  void SetLink(std::u16string_view, int32_t) override {}
  void Execute(std::u16string_view) override {}
  void LoadSettings() override {
    ++Loads;
    // This records whether the viewer already had a parent when it was told to load, as the order
    // of those two steps is part of what the test checks.
    LoadedWithParent = Parent() != nullptr;
  }
  void SaveSettings() override {}

  std::u16string IniName;
  std::u16string HTML;
  // The starting value differs from the one the test expects, so the check passes only if the
  // layout sets the type.
  TDataviewerImageType ImageType = ditIcon;
  int Loads = 0;
  bool LoadedWithParent = false;

 private:
  std::u16string FStyle = u"<style>body { font-family: Calibri; }</style>";
};

// The viewer is configured while it is being added: it gets the parameter's name, the image type,
// a hint and a parent, and then loads its settings exactly once. From then on its value must
// behave like that of any other parameter.
TEST_F(ParameterLayoutTest, AnHTMLParameterIsShownByTheRegisteredViewerAndTravelsWithoutItsStyleSheet) {
  TfwLayout* Layout = NewOptions();
  {
    // The registration lasts only for this block. That is why the HTML parameter added at the end
    // of the test finds no viewer and gets a memo.
    TClassesRegistered Forget;
    RegisterClass(fwDataviewerClass, [](TComponent* Owner) { return std::make_unique<TRecordingViewer>(Owner); });
    Layout->AddMemo(u"Page", u"<p>a</p>\r\n<p>b</p>", lmtsHTML);
  }
  auto* Viewer = dynamic_cast<TRecordingViewer*>(Layout->FindControlByFieldName(u"Page"));
  ASSERT_NE(Viewer, nullptr);
  EXPECT_EQ(U8s(Viewer->HTML), "<p>a</p>\r\n<p>b</p>");
  EXPECT_EQ(U8s(Viewer->IniName), "Page");
  EXPECT_EQ(Viewer->ImageType, ditImagesDB);
  EXPECT_EQ(Viewer->Loads, 1);
  EXPECT_TRUE(Viewer->LoadedWithParent);
  EXPECT_EQ(U8s(Viewer->Hint()), "Data for: Page");
  EXPECT_NE(dynamic_cast<TLayoutGroup*>(Layout->FindItem(u"GroupPage")), nullptr);

  EXPECT_EQ(U8s(Layout->ControlByName(u"Page").AsString()), "<p>a</p>\r\n<p>b</p>");
  EXPECT_EQ(U8s(Layout->AsIniString()),
            "[Options]\rActive=-1\rCount=5\rNote=abc\rPage=\"<p>a</p>\\r\\n<p>b</p>\"\r");
  Layout->UpdateControl(u"Page", Variant::FromUString(u"<b>x</b>"));
  EXPECT_EQ(U8s(Viewer->HTML), "<b>x</b>");

  // Loaded and written out again and again, the value stays the same.
  Layout->LoadFromIniStr(u"[Options]\r\n[Data]\r\nPage=\"<i>1</i>\\n<i>2</i>\"\r\n");
  EXPECT_EQ(U8s(Viewer->HTML), "<i>1</i>\n<i>2</i>");
  // The second round starts from the first round's own output, so anything the layout adds or
  // loses on each pass would show up here.
  for (int Round = 0; Round < 2; ++Round) {
    const std::u16string Text = Layout->AsIniString();
    EXPECT_EQ(Text.find(u"<style>"), std::u16string::npos) << U8s(Text);
    Layout->LoadFromIniStr(Text);
    EXPECT_EQ(U8s(Viewer->HTML), "<i>1</i>\n<i>2</i>");
  }

  // With no viewer in the program the value is still kept, in a memo.
  Layout->AddMemo(u"Plain", u"<p>kept</p>", lmtsHTML);
  auto* Memo = dynamic_cast<TMemo*>(Layout->FindControlByFieldName(u"Plain"));
  ASSERT_NE(Memo, nullptr);
  EXPECT_EQ(U8s(Layout->ControlByName(u"Plain").AsString()), "<p>kept</p>");
}

// A save needs the row's ID and also the field and table names. The first call has neither, and
// the second has an ID but no names, so each must leave a line in the trace.
TEST_F(ParameterLayoutTest, SavingWithoutARowTracesAndStoresNothing) {
  TTraceCapture Trace;
  TfwLayout* Layout = NewOptions();
  Layout->SaveToTable();
  Layout->SaveID = 7;
  Layout->SaveToTable();
  const auto Lines = Trace.Lines();
  int Reported = 0;
  for (const std::u16string& L : Lines)
    Reported += L.find(u"Unable to save layout \"TfwLayout\", save-parameters have not been set") != std::u16string::npos;
  EXPECT_EQ(Reported, 2) << "SaveID 0, then names missing";
}

TEST_F(ParameterLayoutTest, APictureOfAParameterLayout) {
  // Fixed bounds make the picture independent of the form's default size.
  Main->SetBounds(100, 50, 420, 320);
  TfwLayout* Layout = NewOptions();
  Layout->SetTitle(u"Import options");
  Layout->AddDate(u"Due", EncodeDate(2024, 3, 7));
  Layout->AddMemo(u"Body", u"first line\nsecond line", lmtsText);
  // The items must have been placed before the picture is taken and their positions are compared.
  Layout->LayoutChanged();
  const std::string Path = Screenshot(Layout, "parameter_layout");
  EXPECT_TRUE(std::filesystem::exists(Path));
  EXPECT_GT(std::filesystem::file_size(Path), 1000u);
  // The title sits above the parameters, the memo's group below them.
  EXPECT_LT(Layout->FindItem(u"ItemTitle")->BoundsRect().Top, Layout->FindItemByFieldName(u"Active")->BoundsRect().Top);
  EXPECT_GT(Layout->FindItem(u"GroupBody")->BoundsRect().Top, Layout->FindItemByFieldName(u"Note")->BoundsRect().Top);
}

// ---- Over the database ----

class StoredLayoutTest : public FarmersControlsTest {
 protected:
  // The live query on the Farmers row with ID 1 gives the name edit real data to bind to, through
  // a data source owned by the same form.
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Farmers = Make<TfwLiveQuery>(Form, u"Farmers");
    Farmers->SetID(1);
    FarmersSource = Make<TDataSource>(Form);
    FarmersSource->SetDataSet(Farmers);
    Form->Show();
  }
  // A layout with a name edit over the Farmers row and two plain edits.
  TfwBaseLayout* NewLayout(int32_t aSaveID) {
    auto* Layout = Make<TfwBaseLayout>(Form, u"Farm Fields, 2");
    Layout->SetParent(Form);
    // The ID chooses the store: 0 goes to the settings store, and any other value here to the
    // Resources row with that ID. It has to be set before settings are loaded or saved.
    Layout->SaveID = aSaveID;
    auto* Name = Make<TfwDBTextEdit>(Layout);
    Name->SetName(u"Name");
    Name->SetDataSource(FarmersSource);
    Name->SetDataField(u"Name");
    Layout->AddControl(Name, true, false);
    for (const char16_t* N : {u"X", u"Y"}) {
      auto* E = Make<TEdit>(Layout);
      E->SetName(N);
      Layout->AddControl(E, true, false);
    }
    return Layout;
  }
  // The section name is the layout's component name, DataLayoutFarmFields2 for the title used
  // above. The count comes back as text, so one stored row reads "1".
  static std::string Setting() {
    return Value(u"SELECT COUNT(*) FROM SystemDB.ConfigurationSettings WHERE SectionName = 'DataLayoutFarmFields2' "
                 u"AND ElementName = 'LayoutSettings' AND StaffID = 0");
  }
  TfwLiveQuery* Farmers = nullptr;
  TDataSource* FarmersSource = nullptr;
};

// Each store is tried in turn, and the other one must stay as it was. Moving Y to the front turns
// the order Name, X, Y into Y, Name, X, and the name edit must come back pink and bold.
TEST_F(StoredLayoutTest, TheArrangementAndAnEditorsLookComeBackFromTheSettingsOrTheResourceRow) {
  for (int32_t SaveID : {0, 7}) {
    SCOPED_TRACE(SaveID);
    const std::string Before7 = Value(u"SELECT ObjectProperties FROM Resources WHERE ID = 7");
    // In the second round a settings row is already there from the first, so the check compares
    // with the count taken here and not with zero.
    const std::string SettingsBefore = Setting();
    TfwBaseLayout* First = NewLayout(SaveID);
    First->LoadSettings();
    First->FindItemByFieldName(u"Y")->Move(First->Root(), 0);
    auto* Name = dynamic_cast<TfwDBTextEdit*>(First->FindControlByFieldName(u"Name"));
    Name->Look().ToggleColour(fwEmphasisPink);
    Name->Look().ToggleBold();
    First->SaveSettings();
    const std::u16string Text = First->SettingsText();
    EXPECT_EQ(Text.rfind(u"KVRLayout 1", 0), 0u);
    // The editor keeps its look in a section of its own, named after the data set and the field,
    // within the same text as the arrangement.
    EXPECT_NE(Text.find(u"[FarmersName]"), std::u16string::npos) << U8s(Text);
    if (SaveID == 0) {
      EXPECT_EQ(Setting(), "1");
      EXPECT_EQ(Value(u"SELECT ObjectProperties FROM Resources WHERE ID = 7"), Before7);
    } else {
      EXPECT_EQ(Setting(), SettingsBefore) << "the settings store is left alone";
      EXPECT_EQ(Utf8ToUtf16(Value(u"SELECT ObjectProperties FROM Resources WHERE ID = 7")), Text);
    }
    First->Free();
    // The shared Resources query is dropped, so the second layout has to read the row afresh and
    // cannot be served from data still held.
    FreeResourcesQ();

    TfwBaseLayout* Second = NewLayout(SaveID);
    Second->LoadSettings();
    EXPECT_EQ(Order(*Second->Root()), (std::vector<std::string>{"ItemY", "ItemName", "ItemX"}));
    auto* Again = dynamic_cast<TfwDBTextEdit*>(Second->FindControlByFieldName(u"Name"));
    EXPECT_EQ(Again->Color(), fwEmphasisPink);
    EXPECT_TRUE(Again->Font().Style().Contains(fsBold));
    Second->Free();
  }
}

TEST_F(StoredLayoutTest, ParameterValuesTravelThroughAResourceRowWhole) {
  // Each parameter is added with a value other than the one stored later, so a match after loading
  // can only come from the row.
  auto Build = [&] {
    auto* Layout = Make<TfwLayout>(Form, u"Options");
    Layout->SetParent(Form);
    Layout->AddBoolean(u"Active", false);
    Layout->AddInteger(u"Count", 0);
    Layout->AddEdit(u"Note", u"");
    Layout->AddFloat(u"Rate", 0);
    Layout->AddDate(u"Due", EncodeDate(2000, 1, 1));
    Layout->AddMemo(u"Body", u"", lmtsText);
    Layout->AddMemo(u"Query", u"", lmtsSQL);
    return Layout;
  };
  TfwLayout* First = Build();
  // The load comes first because it also tells the layout which row, field and table to use;
  // SaveToTable takes no arguments and stores nothing without them.
  First->LoadFromTable(7, u"ObjectProperties", u"Resources");
  First->UpdateControl(u"Active", Variant::FromUString(u"true"));
  First->UpdateControl(u"Count", Variant::FromInteger(5));
  First->UpdateControl(u"Note", Variant::FromUString(u"say \"hi\""));
  First->UpdateControl(u"Rate", Variant::FromDouble(1234.5));
  First->UpdateControl(u"Due", Variant::FromDouble(EncodeDate(2024, 5, 6)));
  // This text holds a line break, quotes and a backslash together, the three things that need
  // escaping once a value is quoted.
  First->UpdateControl(u"Body", Variant::FromUString(u"line one\nline \"two\" \\ end"));
  First->UpdateControl(u"Query", Variant::FromUString(u"SELECT *\nFROM Farmers"));
  First->SetTitle(u"Stored");
  First->SaveToTable();
  const std::string Stored = Value(u"SELECT ObjectProperties FROM Resources WHERE ID = 7");
  // The whole memo has to sit on one line of the stored text, with the break written as \n, each
  // quote preceded by a backslash and the backslash itself doubled.
  EXPECT_NE(Stored.find("Body=\"line one\\nline \\\"two\\\" \\\\ end\""), std::string::npos) << Stored;
  First->Free();

  TfwLayout* Second = Build();
  Second->LoadFromTable(7, u"ObjectProperties", u"Resources");
  EXPECT_EQ(U8s(Second->Title()), "Stored");
  EXPECT_EQ(U8s(Second->ControlByName(u"Active").AsString()), "true");
  EXPECT_EQ(Second->ControlByName(u"Count").AsInteger(), 5);
  EXPECT_EQ(U8s(Second->ControlByName(u"Note").AsString()), "say \"hi\"");
  EXPECT_DOUBLE_EQ(Second->ControlByName(u"Rate").AsFloat(), 1234.5);
  EXPECT_DOUBLE_EQ(Second->ControlByName(u"Due").AsDate(), EncodeDate(2024, 5, 6));
  EXPECT_EQ(U8s(Second->ControlByName(u"Body").AsString()), "line one\nline \"two\" \\ end");
  EXPECT_EQ(U8s(Second->ControlByName(u"Query").AsString()), "SELECT *\nFROM Farmers");
  Second->Free();
}

}  // namespace
}  // namespace kvr::test
