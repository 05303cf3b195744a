// The business-object layout windows over the Farmers sample: which class a business object opens,
// the data layout on the record page and the summary that follows the record, the extension pages and
// menus of the Farmers master, the Links menu and its link check, the remembered floating place, the
// data buttons' additions, and the record commands of the registry with their levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/forms/fwbolayoutforms.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwbusinessobjectsq.h"
#include "framework/model/fwsearchesq.h"
#include "framework/model/fwstatussql.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/model/fw_farmersfixture.h"

namespace kvr::test {
namespace {

// A program's own window of the Farmers table, counting its AfterCreate runs.
class TFarmersFF : public TfwFrameworkForm {
 public:
  explicit TFarmersFF(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}
  std::u16string ClassName() const override { return u"TFarmersFF"; }
  // The base runs first, so the extra work starts on a window the base class has finished. The
  // counter lets a test tell a window that was prepared once from one whose preparation was
  // skipped.
  void AfterCreate() override {
    TfwFrameworkForm::AfterCreate();
    ++AfterCreateRuns;
    // Once per window, however often a program form asks.
    AddContinuousImprovement();
    AddContinuousImprovement();
  }
  // Reads 1 after several records were shown in the same window, and 0 when the first show met a
  // closed query.
  int32_t AfterCreateRuns = 0;
};

// Tests either take the sample as it is through Build, or connect, change rows with Run and then
// call CreateBOsFromDB themselves. The changes have to come before that call, because the business
// objects are created from the database rows.
class BOLayoutFormTest : public FarmersFormsDBTest {
 protected:
  // The layout form classes go into a registry that TearDown empties, so they are registered again
  // for each test, after the base fixture is ready.
  void SetUp() override {
    FarmersFormsDBTest::SetUp();
    RegisterBusObjLayoutFormClasses();
  }
  // The hook, the window classes and the record commands outlive a test object. Without this
  // clean-up, a TFarmersFF or a command registered by one test would change which window or menu
  // the next test gets.
  void TearDown() override {
    TPopupMenu::PopupHook = nullptr;
    // The resources the windows read are cached for the run: the next test has another database.
    FreeResourcesQ();
    FarmersFormsDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }
  // The sample's business objects for a user at aLevel.
  TfwMasterBO& Build(int32_t aLevel = 50) {
    // Connecting comes first because the list is read from the database. The result is
    // dereferenced straight from the cast, so Farmers must exist and be a master.
    ConnectFarmers(aLevel);
    BusObjList().CreateBOsFromDB();
    return *dynamic_cast<TfwMasterBO*>(BusObjByName(u"Farmers", true));
  }
  static TfwBusObjDBLayoutForm& Window(TfwBusinessObject& aBO) {
    // Throws instead of answering null, so a missing or differently typed window ends the test
    // with a message and not with a null dereference.
    auto* W = dynamic_cast<TfwBusObjDBLayoutForm*>(aBO.HolderForm());
    if (W == nullptr) throw std::runtime_error("no layout window");
    return *W;
  }
  // Drops down the toolbar button aCaption and answers its items as "caption" or "caption (off)";
  // aPick (when given) is picked.
  static std::vector<std::string> DropDown(TfwBusObjDBLayoutForm& W, std::u16string_view aCaption,
                                           std::u16string aPick = {}) {
    // A missing button gives a marker entry, so a comparison with the expected items fails
    // readably instead of crashing or passing for an empty menu.
    auto* Button = dynamic_cast<TToolButton*>(W.MainToolbar->ControlByCaption(aCaption));
    if (Button == nullptr) return {"<no button>"};
    std::vector<std::string> Items;
    // The hook holds references to Items and aPick, which live only as long as this call, so it
    // has to be cleared before returning.
    TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
      // The items are noted before the pick. A picked command may change what is enabled: picking
      // "Add data for: FarmerBank" inserts the row, yet the returned list still shows that item as
      // enabled, as it was when the menu opened.
      for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
        TMenuItem* Item = Menu.Items().Items(I);
        Items.push_back(U8(Item->Caption()) + (Item->Enabled() ? "" : " (off)"));
      }
      if (!aPick.empty()) Menu.PickShown(aPick);
    };
    Button->DropDown();
    TPopupMenu::PopupHook = nullptr;
    return Items;
  }
  static std::vector<std::string> TimedMessages() {
    std::vector<std::string> Result;
    // Before the first message there may be no form, and the result is then an empty list.
    if (TfwTimedMessage* Form = TimedMessageForm())
      for (int32_t I = 0; I < Form->HistoryList->Count(); ++I)
        Result.push_back(U8(Form->HistoryList->Strings(I)));
    return Result;
  }
  // Searches the whole history for the exact text, so a message shown earlier in the test matches
  // too. Neither position nor number of occurrences is checked.
  static bool TimedMessageShown(const std::string& aText) {
    const std::vector<std::string> All = TimedMessages();
    return std::find(All.begin(), All.end(), aText) != All.end();
  }
  // Counts the commands aimed at the record of this one business object. Commands of a master's
  // extensions are counted on the extension itself.
  static int32_t RecordActionCount(TfwBusinessObject& aBO) { return aBO.ActionsCount(atRecord, atAction); }
};

// ---- The class a business object opens and its record page ----

TEST_F(BOLayoutFormTest, TheBusinessObjectOpensItsClassWithTheLayoutOnTheRecordPage) {
  // Registering this name is what makes Farmers open its own window. Crops has no such class here
  // and falls back on TfwFrameworkForm in the cases below.
  RegisterEditFormClass<TFarmersFF>(u"TFarmersFF");
  RegisterClass(fwLinkTableQueryClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TfwLinkTableQ>(Owner, u"");
  });
  ConnectFarmers(50);
  // The row belongs to record 2 of Farmers. The expected caption therefore names ID 2, although
  // the Comments business object itself is set to record 1.
  Run(u"INSERT INTO Comments (LinkTable, LinkID, Comment) VALUES ('Farmers', 2, 'New member')");
  // Gives the CIS business object a view script before the list is built. The last check of this
  // test expects the resulting child-grid action among the record actions of Farmers.
  Run(u"UPDATE BusinessObjects SET ViewScript = 'SELECT ID, Name FROM CIS' WHERE Name = 'CIS'");
  BusObjList().CreateBOsFromDB();
  const struct {
    const char16_t* Table;
    const char* Class;
    const char* Caption;
  } Cases[] = {
      {u"Farmers", "TFarmersFF", "Data for: Anna Berg"},
      {u"Comments", "TfwLinkTableForm", "Comments data for \"Farmers\" record ID: 2"},
      {u"Crops", "TfwFrameworkForm", "Data for: Maize"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Table));
    TfwBusinessObject& BO = *BusObjByName(C.Table, true);
    BO.SetID(1);
    TfwBusObjDBLayoutForm& W = Window(BO);
    EXPECT_EQ(U8(W.ClassName()), C.Class);
    EXPECT_EQ(U8(W.Caption()), C.Caption);
    EXPECT_TRUE(W.Visible());
    ASSERT_NE(W.DataLayout, nullptr);
    EXPECT_EQ(W.DataLayout->Parent(), W.RecordPage());
    EXPECT_EQ(U8(W.RecordPage()->Caption()), U8(C.Table) + " data");
    // Layout and business object share one dataset, so moving the business object to another
    // record moves the editors with it.
    EXPECT_EQ(W.DataLayout->Dataset(), BO.Dataset());
    EXPECT_EQ(W.RecordPage()->Color(), BO.Color);
    // Shown again for another record, the window is the same one.
    BO.SetID(2);
    EXPECT_EQ(&Window(BO), &W);
  }
  // The link-table window puts a link combo in place of the two link fields.
  TfwBusObjDBLayoutForm& Comments = Window(*BusObjByName(u"Comments"));
  // The two link fields are hidden and not removed: their items can still be found by field name.
  EXPECT_FALSE(Comments.DataLayout->FindItemByFieldName(u"LinkTable")->Visible());
  EXPECT_FALSE(Comments.DataLayout->FindItemByFieldName(u"LinkID")->Visible());
  EXPECT_NE(Comments.DataLayout->FindItem(u"ItemLinkTableLabelLookUpCommentsLinkTable"), nullptr);
  auto& Farmers = dynamic_cast<TFarmersFF&>(Window(*BusObjByName(u"Farmers")));
  // The window has been fetched several times and has shown two records, yet its preparation ran a
  // single time.
  EXPECT_EQ(Farmers.AfterCreateRuns, 1);
  EXPECT_TRUE(Farmers.ContinuousImprovementAdded);
  EXPECT_NE(Farmers.MainToolbar->ControlByCaption(u"Add CI"), nullptr);
  // The list writes ", " after a caption, so a single action leaves a trailing separator in the
  // text.
  EXPECT_EQ(U8(BusObjByName(u"Farmers")->ActionsList()->CaptionsByTargetType(atRecord, atChildGrid)),
            "CIS linked to this record, ");
}

TEST_F(BOLayoutFormTest, AClosedQueryAtTheFirstShowSkipsAfterCreateButKeepsTheCommands) {
  RegisterEditFormClass<TFarmersFF>(u"TFarmersFF");
  RegisterRecordCommand(u"uObjects.TFarmersQ", {u"Mark_Paid", [](TfwLiveQuery&) {}});
  TfwMasterBO& Farmers = Build();
  // The window is fetched before any SetID, which is why the business object is still inactive
  // when the window is first shown.
  auto& W = dynamic_cast<TFarmersFF&>(*Farmers.HolderForm());
  ASSERT_FALSE(Farmers.Active());
  // With no open query, the show reports it, leaves the look-ups unloaded and skips AfterCreate.
  // The registered Mark_Paid command is added all the same, so the action count is 1.
  W.Show();
  EXPECT_TRUE(TimedMessageShown(U8(SfwQueryNotActiveNoLUs)));
  EXPECT_EQ(W.AfterCreateRuns, 0);
  EXPECT_FALSE(W.LUsLoaded);
  EXPECT_EQ(RecordActionCount(Farmers), 1);
  // Records shown later neither run it nor add the commands again.
  Farmers.SetID(farmers::Anna);
  EXPECT_EQ(W.AfterCreateRuns, 0);
  EXPECT_EQ(RecordActionCount(Farmers), 1);
}

TEST_F(BOLayoutFormTest, TheSummaryNamesTheRecordAndFollowsIt) {
  ConnectFarmers(50);
  // The table token is matched without regard to case and becomes a format placeholder with a
  // space on either side. "= [bo FARMERS]" thus turns into "=  %0:d ", with two spaces after the
  // equals sign, and the ID of the current record fills it.
  Run(u"UPDATE BusinessObjects SET SummaryScript = "
      u"'SELECT COUNT(*) AS CropCount FROM Crops WHERE FarmersID = [bo FARMERS]' WHERE Name = 'Farmers'");
  // An extension's script names the master's table; one without the token runs as written.
  Run(u"UPDATE BusinessObjects SET SummaryScript = 'SELECT Soil FROM FarmerExtras WHERE ID = [BO Farmers]' "
      u"WHERE Name = 'FarmerExtras'");
  Run(u"UPDATE BusinessObjects SET SummaryScript = 'SELECT COUNT(*) AS AllCrops FROM Crops' WHERE Name = "
      u"'Crops'");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Farmers = *BusObjByName(u"Farmers");
  Farmers.SetID(farmers::Anna);
  TfwBusObjDBLayoutForm& W = Window(Farmers);
  ASSERT_NE(W.SummaryLayout, nullptr);
  EXPECT_EQ(U8(W.SummaryLayout->SQLStr()),
            "SELECT COUNT(*) AS CropCount FROM Crops WHERE FarmersID =  %0:d ");
  EXPECT_EQ(W.SummaryLayout->Parent(), W.RecordPage());
  EXPECT_EQ(W.SummaryLayout->Align(), alBottom);
  // Answers the first field of the summary, or a marker when its dataset is not open, so a summary
  // that never ran shows up as a failed comparison.
  const auto Shown = [](TfwReadOnlyDBLayout* L) {
    return L->Dataset->Active() ? U8(L->Dataset->Fields(0)->AsString()) : std::string("<closed>");
  };
  EXPECT_EQ(Shown(W.SummaryLayout), "2");
  // Moving the business object is enough: the summary takes over the new ID and runs again, so the
  // count goes from Anna's 2 crops to Bram's 1.
  Farmers.SetID(farmers::Bram);
  EXPECT_EQ(W.SummaryLayout->ID(), farmers::Bram);
  EXPECT_EQ(Shown(W.SummaryLayout), "1");
  // The extension's summary sits on its page and follows the same record.
  TTabSheet* Extras = W.PageControl()->PageByCaption(u"FarmerExtras data");
  ASSERT_NE(Extras, nullptr);
  TfwReadOnlyDBLayout* ExtrasSummary = nullptr;
  // The page also holds the extension's data layout, so the summary is picked out by its type. If
  // there were several, the last one would be kept.
  for (int32_t I = 0; I < Extras->ControlCount(); ++I)
    if (auto* L = dynamic_cast<TfwReadOnlyDBLayout*>(Extras->Controls(I))) ExtrasSummary = L;
  ASSERT_NE(ExtrasSummary, nullptr);
  // The extension's script filters its own ID by the master's, because an extension row carries
  // the ID of its master row. "Sand" is Bram's row, the record set last.
  EXPECT_EQ(Shown(ExtrasSummary), "Sand");

  TfwBusinessObject& Crops = *BusObjByName(u"Crops");
  Crops.SetID(farmers::Wheat);
  ASSERT_NE(Window(Crops).SummaryLayout, nullptr);
  // This script has no token, so the current record does not narrow it: with Wheat shown it still
  // counts all 3 crops.
  EXPECT_EQ(Shown(Window(Crops).SummaryLayout), "3");
}

// ---- Data buttons ----

TEST_F(BOLayoutFormTest, DeleteRefusesACompleteRecordAndNewFocusesTheFirstEditor) {
  ConnectFarmers(50);
  // The column has to exist before the business objects are created and their queries opened. It
  // has no default, so rows other than Maize hold NULL, which does not count as complete.
  Run(u"ALTER TABLE Crops ADD COLUMN Complete BOOLEAN");
  Run(u"UPDATE Crops SET Complete = TRUE WHERE ID = 1");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Crops = *BusObjByName(u"Crops");
  Crops.SetID(farmers::Maize);
  TfwBusObjDBLayoutForm& W = Window(Crops);
  // The refusal comes before any question: no dialog is scripted here, just a timed message is
  // expected, and both the row and the window stay.
  Click(W.tbDelete);
  EXPECT_TRUE(TimedMessageShown(U8(SfwMarkedCompleteNoDelete)));
  EXPECT_EQ(Rows(u"SELECT Name FROM Crops WHERE ID = 1"), std::vector<std::string>{"Maize"});
  EXPECT_TRUE(W.Visible());

  // A record not complete goes the business object's way: asked, deleted, the window closes.
  Crops.SetID(farmers::Wheat);
  // The answer must be waiting before the click, since the question is asked while the click is
  // handled. VerifyAllUsed then proves that it really was asked.
  ScriptedDialogs().Expect(dkMessage, u"Delete Crops Record, are you sure?").Result = mrYes;
  Click(W.tbDelete);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Rows(u"SELECT Name FROM Crops WHERE ID = 3").empty());
  EXPECT_FALSE(W.Visible());

  TfwBusinessObject& Farmers = *BusObjByName(u"Farmers");
  Farmers.SetID(farmers::Bram);
  TfwBusObjDBLayoutForm& F = Window(Farmers);
  // Starting a new row turns New off and Post on, and puts the focus on Name, the first field that
  // can be typed into.
  Click(F.tbNew);
  EXPECT_EQ(Farmers.State(), dsInsert);
  EXPECT_TRUE(F.tbPost->Enabled());
  EXPECT_FALSE(F.tbNew->Enabled());
  TControl* First = F.DataLayout->FindControlByFieldName(u"Name");
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(static_cast<TControl*>(F.ActiveControl()), First);
  // Drops the unposted row, so no pending insert is left for the tear-down.
  Farmers.Cancel();
}

// ---- The floating place ----

TEST_F(BOLayoutFormTest, TheFloatingPlaceIsRememberedWithinTheScreen) {
  // Sizes are read from the screen at run time, so the cases below hold whatever its resolution.
  const int32_t SH = Screen().Height();
  const int32_t SW = Screen().Width();
  // The order here is height, top, left, width, while the TRect beside it in the cases is left,
  // top, right, bottom.
  struct TStored {
    int32_t Height, Top, Left, Width;
  };
  // The base window's own place (120, 130, 410 high, 520 wide) and the remembered floating one.
  const auto Store = [](const TStored& S) {
    // Loads the stored settings first and overwrites eight values, so anything else kept under the
    // same name survives the save.
    TfwMemIni Ini;
    Ini.LoadFromConfigSettings(u"FarmersEF", u"FormSettings", false);
    Ini.WriteInteger(u"FarmersEF", u"Top", 120);
    Ini.WriteInteger(u"FarmersEF", u"Left", 130);
    Ini.WriteInteger(u"FarmersEF", u"Height", 410);
    Ini.WriteInteger(u"FarmersEF", u"Width", 520);
    Ini.WriteInteger(u"FormSettings", u"UnparentedHeight", S.Height);
    Ini.WriteInteger(u"FormSettings", u"UnparentedTop", S.Top);
    Ini.WriteInteger(u"FormSettings", u"UnparentedLeft", S.Left);
    Ini.WriteInteger(u"FormSettings", u"UnparentedWidth", S.Width);
    Ini.SaveToConfigSettings(u"FarmersEF", u"FormSettings", false);
  };
  ConnectFarmers(50);
  // In the first case height, top and left come from the remembered place but the width from the
  // base window: left 60 plus 520, not 400. In the second, a height equal to the screen's rejects
  // the remembered place as a whole and the base one is used. In the third, top and left fall back
  // to 100, and the width is cut to four fifths of the screen, so 1000 would give 800, while the
  // height of 300 is kept.
  const struct {
    const char* Name;
    TStored Stored;
    TRect Expected;
  } Cases[] = {
      {"within the screen", {300, 50, 60, 400}, {60, 50, 60 + 520, 50 + 300}},
      {"as high as the screen", {SH, 50, 60, 400}, {130, 120, 130 + 520, 120 + 410}},
      {"beyond the screen", {300, SH + 50, SW + 50, SW + 100}, {100, 100, 100 + SW - SW / 5, 100 + 300}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The place must be stored before the window is made, as it is read while the window is set
    // up. Freeing the list at the end of the round makes the next case build a new window.
    Store(C.Stored);
    BusObjList().CreateBOsFromDB();
    BusObjByName(u"Farmers")->SetID(farmers::Anna);
    TfwBusObjDBLayoutForm& W = Window(*BusObjByName(u"Farmers"));
    EXPECT_TRUE(W.SizeSetUp);
    EXPECT_EQ(W.BoundsRect(), C.Expected);
    FreeBusObjList();
  }

  // Closing a floating window keeps where it was.
  BusObjList().CreateBOsFromDB();
  BusObjByName(u"Farmers")->SetID(farmers::Anna);
  TfwBusObjDBLayoutForm& W = Window(*BusObjByName(u"Farmers"));
  // The arguments are left, top, width, height, so closing should store 70, 80, 500 and 350 under
  // the four matching names.
  W.SetBounds(70, 80, 500, 350);
  Click(W.MainToolbar->ControlByCaption(u"Close"));
  EXPECT_FALSE(W.Visible());
  // Reads the settings back into a fresh object, which shows that they were really saved and not
  // just held by the window.
  TfwMemIni Saved;
  Saved.LoadFromConfigSettings(u"FarmersEF", u"FormSettings", false);
  EXPECT_EQ(Saved.ReadInteger(u"FormSettings", u"UnparentedHeight", 0), 350);
  EXPECT_EQ(Saved.ReadInteger(u"FormSettings", u"UnparentedTop", 0), 80);
  EXPECT_EQ(Saved.ReadInteger(u"FormSettings", u"UnparentedLeft", 0), 70);
  EXPECT_EQ(Saved.ReadInteger(u"FormSettings", u"UnparentedWidth", 0), 500);
}

TEST_F(BOLayoutFormTest, PopOutFloatsADockedWindowOnly) {
  TfwMasterBO& Farmers = Build();
  Farmers.SetID(farmers::Anna);
  TfwBusObjDBLayoutForm& W = Window(Farmers);
  // What the toolbar's "Pop out" asks of its window.
  const auto PopOut = [&W] {
    if (!W.MainToolbar->OnRequestPopOut) return false;
    W.MainToolbar->OnRequestPopOut(W.MainToolbar);
    return true;
  };
  // The window has no parent yet, so popping it out changes nothing and gives a message instead.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwAlreadyFloating));
  EXPECT_TRUE(PopOut());
  ScriptedDialogs().VerifyAllUsed();

  auto* Host = Application().CreateForm<TForm>();
  Host->SetBounds(0, 0, 700, 500);
  Host->Show();
  // The parent is set on the business object, which passes it on to its window. Popping out then
  // clears the parent and gives the window back its remembered floating bounds.
  Farmers.SetParent(Host);
  ASSERT_EQ(W.Parent(), Host);
  EXPECT_TRUE(PopOut());
  EXPECT_EQ(W.Parent(), nullptr);
  EXPECT_EQ(W.BoundsRect(), (TRect{W.UnparentedLeft, W.UnparentedTop, W.UnparentedLeft + W.UnparentedWidth,
                                   W.UnparentedTop + W.UnparentedHeight}));
}

// ---- The master's extension pages ----

TEST_F(BOLayoutFormTest, TheMasterGetsAPageAndAMenuItemPerExtension) {
  TfwMasterBO& Farmers = Build();
  Farmers.SetID(farmers::Anna);
  TfwBusObjDBLayoutForm& W = Window(Farmers);
  EXPECT_EQ(W.MainToolbar->IndexByCaption(SfwDetailDataButton), 1);
  EXPECT_EQ(U8(W.MainToolbar->ControlByCaption(SfwDetailDataButton)->Hint()),
            "Add Data for FarmerExtras,FarmerBank to the current record (short-cut ALT+\"T\")");
  // Asserted before the loop because its index is used both for the extensions and for their
  // layouts, which stand in the same order.
  ASSERT_EQ(W.DetailsLayoutList.Count(), 2);
  for (int32_t I = 0; I < 2; ++I) {
    TfwBusinessObject* Extension = Farmers.GetExtensionBO(I);
    SCOPED_TRACE(U8(Extension->GetTableName()));
    TTabSheet* Page = W.PageControl()->PageByCaption(Extension->GetTableName() + u" data");
    ASSERT_NE(Page, nullptr);
    EXPECT_EQ(U8(Page->Name()), U8(Extension->GetTableName()) + "EF");
    EXPECT_EQ(W.GetDetailsLayout(I)->Parent(), Page);
    EXPECT_EQ(W.GetDetailsLayout(I)->Dataset(), Extension->Dataset());
    EXPECT_EQ(U8(W.GetDetailsLayout(I)->Name()), "DataLayout" + U8(Extension->GetTableName()));
    // Anna has both rows: both pages show.
    EXPECT_TRUE(Page->TabVisible());
    // An extension has no window of its own: it answers the master's.
    EXPECT_EQ(Extension->HolderForm(), &W);
  }
  EXPECT_EQ(W.tbDelete->Style(), tsDropDown);
  EXPECT_EQ(W.tbDelete->DropDownMenu(), W.pmDelete);
  W.SetBounds(40, 40, 760, 540);
  Screenshot(&W, "fw_bolayoutform_master_extensions");
  // Both items are off because Anna already has a row in either table, and an extension holds at
  // most one row per master ID.
  EXPECT_EQ(DropDown(W, SfwDetailDataButton),
            (std::vector<std::string>{"Add data for: FarmerExtras (off)", "Add data for: FarmerBank (off)"}));

  // Cara has no extension rows: adding one runs its INSERT and shows its page.
  Farmers.SetID(farmers::Cara);
  TTabSheet* Bank = W.PageControl()->PageByCaption(u"FarmerBank data");
  EXPECT_FALSE(Bank->TabVisible());
  // The list shows the menu before the pick took effect. The checks after it show the result: a
  // FarmerBank row with Cara's ID 3, and its page made visible.
  EXPECT_EQ(DropDown(W, SfwDetailDataButton, u"Add data for: FarmerBank"),
            (std::vector<std::string>{"Add data for: FarmerExtras", "Add data for: FarmerBank"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM FarmerBank WHERE ID = 3"), std::vector<std::string>{"3"});
  EXPECT_TRUE(Bank->TabVisible());
  Farmers.Post();
  // The reverse of the add menu: FarmerExtras is off because Cara has no row there, FarmerBank is
  // on because one was just added.
  EXPECT_EQ(DropDown(W, u"Delete"),
            (std::vector<std::string>{"Delete: FarmerExtras (off)", "Delete: FarmerBank"}));

  // A new master row has no ID yet: the menu says so and offers nothing (Delete is off while inserting).
  Click(W.tbNew);
  // The message is raised while the menu drops down, so it has to be scripted before the button is
  // used.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwPostMasterFirst));
  EXPECT_EQ(DropDown(W, SfwDetailDataButton),
            (std::vector<std::string>{"Add data for: FarmerExtras (off)", "Add data for: FarmerBank (off)"}));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(W.tbDelete->Enabled());
  Farmers.Cancel();
}

// ---- Links ----

TEST_F(BOLayoutFormTest, LinksAreOfferedToOtherTablesAndCheckedByTablesAndIdentities) {
  // Existing is the stored link as start table, start ID, end table, end ID. The second case runs
  // from Crops to Farmers while the test links Farmers to Crops, so a link counts in both
  // directions. The third has the same IDs, 1 and 1, under other tables, so comparing numbers
  // alone would wrongly find a link.
  const struct {
    const char* Name;
    const char16_t* Existing;
    bool Asked;
  } Cases[] = {
      {"no link yet", nullptr, false},
      {"a link the other way round", u"('Crops', 1, 'Farmers', 1)", true},
      {"a link between other tables with the same numbers", u"('Payroll', 1, 'Staff', 1)", false},
  };
  ConnectFarmers(50);
  Run(u"UPDATE BusinessObjects SET AcceptsLinks = TRUE WHERE Name = 'Crops'");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Run(u"DELETE FROM Links");
    if (C.Existing != nullptr)
      Run(u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES " + std::u16string(C.Existing));
    // The insert names no ID, so the generated one is read back for the comparison further down.
    const std::vector<std::string> Stored = Rows(u"SELECT ID FROM Links");
    BusObjList().CreateBOsFromDB();
    TfwBusinessObject& Farmers = *BusObjByName(u"Farmers");
    Farmers.SetID(farmers::Anna);
    TfwBusObjDBLayoutForm& W = Window(Farmers);
    const std::u16string AddCrops = FormatValues(SfwAddLinkItem, u"Crops");
    // Crops shows no record yet; Farmers (accepting links too) is never offered to itself.
    EXPECT_EQ(DropDown(W, SfwLinksButton),
              (std::vector<std::string>{"View Linked Records", "-", U8(AddCrops) + " (off)"}));
    // The target of a link is the record its business object is showing, so the item becomes
    // available once Crops stands on Maize.
    BusObjByName(u"Crops")->SetID(farmers::Maize);
    TfwBusinessObject& Links = *BusObjByName(u"Links");
    if (C.Asked)
      ExpectModal<TfwRadioGroupForm>([&](TfwRadioGroupForm& F) {
        EXPECT_EQ(U8(F.Caption()), "There is already a link between this Farmers and a Crops");
        EXPECT_EQ(F.SelectedItem(), 0);
        EXPECT_EQ(F.RadioGroup->Items().Count(), 3);
        F.SetSelectedItem(0);
        F.btnOK->SetEnabled(true);
        Click(F.btnOK);
      });
    EXPECT_EQ(DropDown(W, SfwLinksButton, AddCrops).back(), U8(AddCrops));
    if (C.Asked) {
      EXPECT_EQ(Links.State(), dsBrowse);
      EXPECT_EQ(std::to_string(Links.ID()), Stored.at(0));
    } else {
      // Without a matching link a new row is begun but not posted, with the current record as its
      // start and the Crops record as its end.
      ASSERT_EQ(Links.State(), dsInsert);
      EXPECT_EQ(U8(Links.FieldByName(u"StartTable")->AsString()), "Farmers");
      EXPECT_EQ(Links.FieldByName(u"StartID")->AsInteger(), farmers::Anna);
      EXPECT_EQ(U8(Links.FieldByName(u"EndTable")->AsString()), "Crops");
      EXPECT_EQ(Links.FieldByName(u"EndID")->AsInteger(), farmers::Maize);
      // The row is given up before the list is freed, so the round leaves no link behind.
      Links.Cancel();
    }
    FreeBusObjList();
  }
}

// ---- Record commands ----

TEST_F(BOLayoutFormTest, RecordCommandsComeFromTheQueryAndFormClassesWithinTheUsersLevel) {
  std::vector<std::string> Ran;
  // Makes a command body that logs its label and the table of the query it was given. The log thus
  // shows both which command ran and on what.
  const auto Query = [&Ran](const char* aWhat) {
    return [&Ran, aWhat](TfwLiveQuery& Q) { Ran.push_back(std::string(aWhat) + " " + U8(Q.TableName())); };
  };
  const auto Form = [&Ran](const char* aWhat) {
    return [&Ran, aWhat](TCustomForm& F) { Ran.push_back(std::string(aWhat) + " " + U8(F.ClassName())); };
  };
  // Kept in a function because each round of the level loop ends by emptying the registry and has
  // to fill it again.
  const auto Register = [&] {
    // The framework's query unit is the default one; the window's method of the same name loses.
    RegisterRecordCommand(u"TImagesQ", {u"Paste_Image_From_Clipboard", Query("query paste")});
    RegisterRecordCommand(u"uEditForms.TImagesFF",
                          TfwRecordCommand{u"Paste_Image_From_Clipboard", nullptr, 0, Form("form paste")});
    RegisterRecordCommand(u"uDB.TFarmersQ", {u"Refresh", Query("query refresh")});
    RegisterRecordCommand(u"uDB.TFarmersQ", {u"Write_Off", Query("query write-off"), 100});
    RegisterRecordCommand(u"uEditForms.TFarmersFF",
                          TfwRecordCommand{u"Mail_The_Farmer", nullptr, 0, Form("form mail")});
    RegisterRecordCommand(u"uObjects.TFarmerBankQ", {u"Check_Account", Query("extension check")});
    // Program queries are not looked at when the framework has the class.
    RegisterRecordCommand(u"uObjects.TFarmersQ", {u"Never_Offered", Query("never")});
    // A class that is found but declares no command.
    RegisterRecordCommand(u"uDB.TCropsQ", {u"Refresh", Query("crops refresh")});
  };
  ConnectFarmers(50);
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Images', 'N', 10, 61)");
  Run(u"INSERT INTO Images (Name, LinkTable, LinkID) VALUES ('Barn', 'Farmers', 1)");
  for (int32_t Level : {50, 100}) {
    SCOPED_TRACE(Level);
    Register();
    Ran.clear();
    // The level is set before the business objects are built, so both the windows and their menus
    // are made for that user.
    DBObject()->SetSecurityLevel(Level);
    BusObjList().CreateBOsFromDB();
    TfwBusinessObject& Images = *BusObjByName(u"Images", true);
    Images.SetID(1);
    TfwBusObjDBLayoutForm& ImagesWindow = Window(Images);
    EXPECT_EQ(DropDown(ImagesWindow, u"Actions", u"Paste Image From Clipboard"),
              (std::vector<std::string>{"Paste Image From Clipboard"}));
    EXPECT_EQ(Ran, std::vector<std::string>{"query paste Images"});

    auto& Farmers = dynamic_cast<TfwMasterBO&>(*BusObjByName(u"Farmers", true));
    Farmers.SetID(farmers::Anna);
    TfwBusObjDBLayoutForm& W = Window(Farmers);
    // Headings are disabled items. At level 100 Write Off goes in at index 1, right under the
    // heading, because query commands come before form commands. Refresh is absent since a name
    // without an underscore is not offered as a command.
    std::vector<std::string> Expected = {"FARMERS  ACTIONS (off)", "Mail The Farmer"};
    if (Level == 100) Expected.insert(Expected.begin() + 1, "Write Off");
    Expected.insert(Expected.end(), {"-", "FARMER BANK  ACTIONS (off)", "Check Account"});
    EXPECT_EQ(DropDown(W, u"Actions"), Expected);
    Ran.clear();
    DropDown(W, u"Actions", u"Mail The Farmer");
    DropDown(W, u"Actions", u"Check Account");
    if (Level == 100) DropDown(W, u"Actions", u"Write Off");
    // The mail command is registered for TFarmersFF, but no window class of that name is
    // registered in this test. It runs on the window actually open, a TfwFrameworkForm.
    std::vector<std::string> Runs = {"form mail TfwFrameworkForm", "extension check FarmerBank"};
    if (Level == 100) Runs.push_back("query write-off Farmers");
    EXPECT_EQ(Ran, Runs);

    // Run by name, a command above the user's level is refused.
    Ran.clear();
    if (Level == 50) ScriptedDialogs().Expect(dkMessage, std::u16string(SfwNoCommandSecurity));
    // The action is in the list at level 50 too, though the menu leaves it out. Running it by name
    // therefore needs a level check of its own, which refuses with a message and leaves the log
    // empty.
    auto* WriteOff = dynamic_cast<TfwAction*>(Farmers.ActionsList()->ActionByCaption(u"Write Off"));
    ASSERT_NE(WriteOff, nullptr);
    Farmers.RunActionByName(u"Write Off");
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Ran,
              Level == 50 ? std::vector<std::string>{} : std::vector<std::string>{"query write-off Farmers"});

    // Once its classes are gone, a command says so.
    UnregisterRecordClass(u"TImagesQ");
    UnregisterRecordClass(u"uEditForms.TImagesFF");
    ScriptedDialogs().Expect(dkMessage, u"Unable to find method Paste_Image_From_Clipboard");
    DropDown(ImagesWindow, u"Actions", u"Paste Image From Clipboard");
    ScriptedDialogs().VerifyAllUsed();

    // A class without "_" methods, and a table without classes, get no commands.
    BusObjByName(u"Crops")->SetID(farmers::Maize);
    EXPECT_EQ(RecordActionCount(*BusObjByName(u"Crops")), 0);
    EXPECT_EQ(RecordActionCount(*Farmers.GetExtensionBO(0)), 0);
    // Frees the windows and empties the registry, so the round at level 100 starts from the same
    // state, including the classes just removed.
    FreeBusObjList();
    UnregisterAllRecordCommands();
  }
}

TEST_F(BOLayoutFormTest, TheRegistryKeepsDeclarationOrderAndQualifiedNames) {
  // Logs its calls, so the test can see which member function a registered command reached.
  struct TProbeQ : TfwLiveQuery {
    explicit TProbeQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Farmers") {}
    void First_One() { Calls.push_back("first"); }
    void Second_One() { Calls.push_back("second"); }
    std::vector<std::string> Calls;
  };
  ConnectFarmers(50);
  RegisterRecordCommands<TProbeQ>(u"uObjects.TFarmersQ", {{u"First_One", &TProbeQ::First_One},
                                                          {u"Second_One", &TProbeQ::Second_One, 60}});
  // An empty command list still makes the class known, which is why Crops gets a query class below
  // while Payroll gets none.
  RegisterRecordCommands<TProbeQ>(u"uObjects.TCropsQ", {});
  EXPECT_EQ(U8(RecordQueryClassOf(u"Farmers")), "uObjects.TFarmersQ");
  EXPECT_EQ(U8(RecordQueryClassOf(u"Crops")), "uObjects.TCropsQ");
  EXPECT_EQ(RecordQueryClassOf(u"Payroll"), u"");
  EXPECT_TRUE(RecordClassRegistered(u"UOBJECTS.tfarmersq"));
  // A name without a unit is filed under uDB, and that class then takes precedence over the one in
  // uObjects registered earlier.
  RegisterRecordClass(u"TFarmersQ");
  EXPECT_EQ(U8(RecordQueryClassOf(u"Farmers")), "uDB.TFarmersQ");
  RegisterRecordClass(u"uEditForms.TFarmersFF");
  RegisterRecordClass(u"uFrameworkForms.TFarmersFF");
  // The framework's form class comes first although it was registered last, so the order does not
  // simply follow registration.
  EXPECT_EQ(RecordFormClassesOf(u"Farmers"),
            (std::vector<std::u16string>{u"uFrameworkForms.TFarmersFF", u"uEditForms.TFarmersFF"}));

  const std::vector<TfwRecordCommand> Commands = RecordCommandsOf(u"uObjects.TFarmersQ");
  ASSERT_EQ(Commands.size(), 2u);
  EXPECT_EQ(U8(Commands[0].Name), "First_One");
  EXPECT_EQ(Commands[0].SecurityLevel, 0);
  EXPECT_EQ(Commands[1].SecurityLevel, 60);
  TProbeQ Probe(nullptr);
  TfwLiveQuery Other(nullptr, u"Farmers");
  Commands[1].Run(Probe);
  // Other is a plain query and not a TProbeQ, so the command does nothing on it. The log holding
  // just "second" confirms this.
  Commands[0].Run(Other);
  EXPECT_EQ(Probe.Calls, std::vector<std::string>{"second"});
  TfwRecordCommand Found;
  EXPECT_TRUE(FindRecordCommand(u"uObjects.TFarmersQ", u"Second_One", Found));
  EXPECT_EQ(Found.SecurityLevel, 60);
  // Command names are compared with case, unlike the class names checked above. The next check
  // shows that a command is sought in the named class alone and not in another unit's class of the
  // same name.
  EXPECT_FALSE(FindRecordCommand(u"uObjects.TFarmersQ", u"second_one", Found));
  EXPECT_FALSE(FindRecordCommand(u"uDB.TFarmersQ", u"Second_One", Found));

  // The framework's commands that write a record out as SQL are for the top level only.
  RegisterStatusTypesRecordCommands();
  RegisterSearchesQueryClass();
  RegisterBusinessObjectsQueryClass();
  // The classes are named without a unit, which the search accepts. A framework command added here
  // should carry the same level constant, as the loop compares against it.
  const struct {
    const char16_t* Class;
    const char16_t* Command;
  } ReverseEngineering[] = {
      {u"TStatusQ", u"Reverse_Engineer_To_SQL"},
      {u"TTypesQ", u"Reverse_Engineer_To_SQL"},
      {u"TSearchesQ", u"Reverse_Engineer_To_SQL"},
      {u"TBusinessObjectsQ", u"Reverse_Engineer_Business_Object_To_SQL"},
  };
  for (const auto& C : ReverseEngineering) {
    SCOPED_TRACE(U8(C.Class));
    ASSERT_TRUE(FindRecordCommand(C.Class, C.Command, Found));
    EXPECT_EQ(Found.SecurityLevel, fwReverseEngineerSecurityLevel);
  }
  // A contrast to the loop above: an ordinary command of the same class has level 0, so the
  // restriction belongs to the command and not to the class.
  ASSERT_TRUE(FindRecordCommand(u"TSearchesQ", u"Refresh_Searches", Found));
  EXPECT_EQ(Found.SecurityLevel, 0);
}

}  // namespace
}  // namespace kvr::test
