// Business-object actions on the offscreen platform: tags that lead a click back to its action (also
// beside resource actions), default images, resource actions with their business-object handlers, menus
// and buttons filtered by the user's level and clicked through the window system, the captions tests and
// the indexed readers' answers outside the list.
#include "framework/model/fwboactions.h"

#include "framework/data/uDB.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kvr {
namespace {

std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// The business objects the tests pretend exist, and the clicks their handlers saw.
struct TFakeBusObjs {
  // The hook reads this field on each call, so a test can change the level after SetUp and the
  // next list operation sees the new value. A level equal to the user's passes: at 50, a resource
  // of level 50 is added and one of 51 is refused.
  int32_t UserLevel = 50;
  // Names are compared exactly, so "farmers" does not match "Farmers".
  std::vector<std::u16string> Tables{u"Farmers", u"Crops"};
  struct TClick {
    std::u16string Table;
    TfwResourceHandler Handler;
    int32_t ResourceID;
  };
  // One entry per resource handler run, oldest first. Handlers of actions made with Add do not
  // write here; they write to Senders.
  std::vector<TClick> Clicks;
};

class ActionListTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 420, 300);
    List = Make<TfwActionList>(Form);
    // The three hooks capture the fixture and read Fake when they are called, not when they are
    // set. They therefore must not outlive the test.
    BusObjHooks().UserSecurityLevel = [this] { return Fake.UserLevel; };
    // Facts is filled even for an unknown table; the return value alone says whether the business
    // object exists.
    BusObjHooks().FindBusObj = [this](const std::u16string& Table, TfwBusObjFacts& Facts) {
      Facts.SecurityLevel = 10;
      return std::find(Fake.Tables.begin(), Fake.Tables.end(), Table) != Fake.Tables.end();
    };
    // Table and Handler are copied into the returned event, so the event stays valid after this
    // call returns and each action keeps the pair it was created with.
    BusObjHooks().ResourceHandler = [this](const std::u16string& Table, TfwResourceHandler Handler) -> TNotifyEvent {
      return [this, Table, Handler](TObject* Sender) {
        // Handlers find their action from whatever was clicked and read its ResourceID.
        TfwAction* A = List->ActionOf(Sender);
        // -999 marks a click whose sender led to no action. No resource in these tests has that
        // identity, so a failed lookup cannot pass for a match.
        Fake.Clicks.push_back({Table, Handler, A != nullptr ? A->ResourceID : -999});
      };
    };
  }
  // The hooks hold a pointer to this fixture, so they are replaced with empty ones before the rest
  // is torn down.
  void TearDown() override {
    BusObjHooks() = TfwBusObjHooks();
    FreeDBObject();
    TGuiTest::TearDown();
  }
  // A full AddAction that counts its clicks in Clicked.
  TfwAction* Add(const std::u16string& Caption, int32_t ResID, TfwActionTarget Target, TfwActionType Type,
                 int32_t Level = 0, int32_t Image = -1) {
    // Add takes the target before the type, while AddAction takes the type before the target. Both
    // are enumerations with similar names, so check the order when changing either call.
    return List->AddAction(
        Caption, ResID, [this](TObject* Sender) { Senders.push_back(Sender); }, Type, Target, Level, Image);
  }

  TForm* Form = nullptr;
  TfwActionList* List = nullptr;
  TFakeBusObjs Fake;
  // What each OnExecute received, in click order. Menu and button clicks are expected to deliver
  // the action itself here, not the item or button.
  std::vector<TObject*> Senders;
};

// The expected tags follow the larger of MaxTag() and the identity plus one. For 500 then 3, the
// first tag is 501 and MaxTag() becomes 502, which beats 3 + 1. For -5 on an empty list, 0 beats
// -4, so that tag is 0.
TEST_F(ActionListTest, FullAddActionTagsAreAboveEveryOlderTagAndTheResourceIdentity) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> ResIDs;
    std::vector<int64_t> Tags;
  } Cases[] = {
      {"TwoOnEmptyList", {0, 0}, {1, 2}},
      {"ResourceIdentityCounts", {500}, {501}},
      {"LowerIdentityAfterHigherTag", {500, 3}, {501, 502}},
      {"NegativeIdentityStartsAtZero", {-5, -5}, {0, 1}},
  };
  for (const TCase& C : Cases) {
    List->Clear();
    ASSERT_EQ(List->ActionCount(), 0);
    EXPECT_EQ(List->MaxTag(), 0);
    for (size_t I = 0; I < C.ResIDs.size(); ++I) {
      TfwAction* A = Add(u"A", C.ResIDs[I], atEntity, atAction);
      EXPECT_EQ(A->Tag(), C.Tags[I]) << C.Name << " #" << I;
      EXPECT_EQ(A->ResourceID, C.ResIDs[I]) << C.Name;
      EXPECT_EQ(List->ActionByTag(A->Tag()), A) << C.Name;
    }
    // MaxTag() is one above the highest tag in use, so it is the next free value; an empty list
    // gives 0.
    EXPECT_EQ(List->MaxTag(), C.Tags.back() + 1) << C.Name;
  }
}

// This short overload uses the identity as the Tag directly, 77 rather than 78 as the full
// overload would give. The list is both the owner and the action list of the new action.
TEST_F(ActionListTest, BasicAddActionTagsWithTheIdentityAndKeepsNoImage) {
  TfwAction* A = List->AddAction(u"Unpaid farmers", 77, atSearch);
  EXPECT_EQ(A->Tag(), 77);
  EXPECT_EQ(A->ResourceID, 77);
  EXPECT_EQ(A->ImageIndex(), -1);
  EXPECT_EQ(A->ActionList(), List);
  EXPECT_EQ(A->Owner(), List);
  EXPECT_EQ(List->MaxTag(), 78);
}

// -1 asks for the default of the action's type, and types without one stay at -1. Any other value
// is kept, including 0, which is a real index and must not be taken for "none".
TEST_F(ActionListTest, ImageMinusOneTakesTheKindsDefault) {
  struct TCase {
    TfwActionType Type;
    int32_t Given;
    int32_t Shown;
  } Cases[] = {
      {atNew, -1, 150},       {atSearch, -1, -1},     {atAction, -1, 50},     {atChildGrid, -1, 31},
      {atDashboard, -1, 40},  {atReport, -1, 29},     {atWorkSurface, -1, -1}, {atNewChild, -1, -1},
      {atNew, 7, 7},          {atSearch, 0, 0},       {atReport, 184, 184},
  };
  for (const TCase& C : Cases) {
    TfwAction* A = Add(u"X", 0, atEntity, C.Type, 0, C.Given);
    EXPECT_EQ(A->ImageIndex(), C.Shown) << int(C.Type) << " given " << C.Given;
  }
}

// The component name picks the type, and for dashboards the target then picks the handler:
// atRecord gives the record handler, while atEntity and atProgramResource give the entity one. The
// match is case-sensitive, so "save pdf" is not taken for "Save PDF" and ends up as a dashboard.
TEST_F(ActionListTest, ResourceBecomesActionOfItsComponentsKindRunningTheBusinessObjectsHandler) {
  struct TCase {
    const char16_t* Component;
    TfwActionTarget Target;
    TfwActionType Type;
    TfwResourceHandler Handler;
  } Cases[] = {
      {u"Save PDF", atRecord, atAction, rhExecuteReport},
      {u"Email CSV", atEntity, atAction, rhExecuteReport},
      {u"Pascal Script Action", atEntity, atAction, rhExecuteReport},
      {u"Rapid Entry Grid", atEntity, atAction, rhExecuteReport},
      {u"Report", atRecord, atReport, rhExecuteReport},
      {u"WorkSurface", atEntity, atWorkSurface, rhExecuteRecordWorkSurface},
      {u"Calendar WorkSurface", atRecord, atWorkSurface, rhExecuteRecordWorkSurface},
      {u"Chart", atRecord, atDashboard, rhExecuteRecordDashboard},
      {u"Grid", atEntity, atDashboard, rhExecuteEntityDashboard},
      {u"Kanban Board", atProgramResource, atDashboard, rhExecuteEntityDashboard},
      {u"save pdf", atRecord, atDashboard, rhExecuteRecordDashboard},
  };
  int32_t ID = 40;
  for (const TCase& C : Cases) {
    // Emptied per case so that Clicks[0] below belongs to this resource and a second run of the
    // handler would show up in the size.
    Fake.Clicks.clear();
    TfwResourceActionSource Res;
    Res.ID = ++ID;
    Res.ResName = u"Res " + std::u16string(C.Component);
    Res.Component = C.Component;
    Res.Description = u"What it does";
    Res.LinkTable = u"Farmers";
    Res.SecurityLevel = 20;
    Res.ImageIndex = 143;
    Res.ActionTarget = C.Target;
    TfwAction* A = List->AddResource(Res);
    ASSERT_NE(A, nullptr) << U8(C.Component);
    EXPECT_EQ(A->ActionType, C.Type) << U8(C.Component);
    EXPECT_EQ(A->ActionTarget, C.Target);
    EXPECT_EQ(A->Category(), C.Component);
    EXPECT_EQ(A->Hint(), u"What it does");
    EXPECT_EQ(A->LinkTable, u"Farmers");
    EXPECT_EQ(A->SecurityLevel, 20);
    EXPECT_EQ(A->ImageIndex(), 143);
    EXPECT_EQ(A->ResourceID, ID);
    // Execute passes the action as sender; the hook's event looks it up with ActionOf and records
    // its ResourceID, which ties the click to this very resource.
    EXPECT_TRUE(A->Execute());
    ASSERT_EQ(Fake.Clicks.size(), 1u) << U8(C.Component);
    EXPECT_EQ(Fake.Clicks[0].Handler, C.Handler) << U8(C.Component);
    EXPECT_EQ(Fake.Clicks[0].Table, u"Farmers");
    EXPECT_EQ(Fake.Clicks[0].ResourceID, ID);
  }
}

// One source is corrected step by step so that each refusal has a single cause: an unknown table,
// a table name in the wrong case, then a level of 51 against the user's 50. With level 50 it is
// accepted.
TEST_F(ActionListTest, ResourceWithoutBusinessObjectOrAboveTheUserIsNotAdded) {
  TfwResourceActionSource Res;
  Res.ID = 9;
  Res.ResName = u"Secret";
  Res.Component = u"Grid";
  Res.LinkTable = u"People";
  EXPECT_EQ(List->AddResource(Res), nullptr);
  Res.LinkTable = u"farmers";
  EXPECT_EQ(List->AddResource(Res), nullptr);
  Res.LinkTable = u"Farmers";
  Res.SecurityLevel = 51;
  EXPECT_EQ(List->AddResource(Res), nullptr);
  EXPECT_EQ(List->ActionCount(), 0);
  Res.SecurityLevel = 50;
  EXPECT_NE(List->AddResource(Res), nullptr);
  // With no lookup hook set, a source that was accepted a moment ago is refused with nullptr
  // rather than failing on the empty function.
  BusObjHooks().FindBusObj = nullptr;
  EXPECT_EQ(List->AddResource(Res), nullptr);
}

// A resource whose identity equals another action's Tag: both tags stay unique, each click reaches its
// own action, and the resource's handler still reads the resource's identity.
TEST_F(ActionListTest, ResourceActionsGetFreshTagsSoClicksReachTheirOwnAction) {
  // These two take tags 1 and 2, the same numbers as the first two resource identities below. Had
  // resources used their identity as Tag, as the short AddAction does, a lookup by tag would be
  // ambiguous.
  TfwAction* Note = Add(u"Add note", 0, atRecord, atAction);
  TfwAction* New = Add(u"New crop", 0, atRecord, atAction);
  ASSERT_EQ(Note->Tag(), 1);
  ASSERT_EQ(New->Tag(), 2);
  TfwResourceActionSource Res;
  Res.ResName = u"Farmer card";
  Res.Component = u"Save PDF";
  Res.LinkTable = u"Farmers";
  Res.ActionTarget = atRecord;
  std::vector<TfwAction*> Resources;
  for (int32_t ID : {1, 2, 3}) {
    Res.ID = ID;
    Resources.push_back(List->AddResource(Res));
    ASSERT_NE(Resources.back(), nullptr);
  }
  // A set drops repeated values, so its size equals the action count only if no two actions share
  // a tag.
  std::set<int64_t> Tags;
  for (int32_t I = 0; I < List->ActionCount(); ++I) Tags.insert(List->Actions(I)->Tag());
  EXPECT_EQ(Tags.size(), static_cast<size_t>(List->ActionCount()));
  EXPECT_EQ(List->ActionByTag(1), Note);
  EXPECT_EQ(List->ActionByTag(2), New);
  for (TfwAction* R : Resources) EXPECT_EQ(List->ActionByTag(R->Tag()), R);
  // Position 2 is the first resource, after Note and New. The result is its ResourceID 1, although
  // tag 1 belongs to Note.
  EXPECT_EQ(List->GetID(2), 1);

  // Clicked through menu items whose Tag the handler may look up: each reaches its own resource.
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 400, 280);
  auto* Menu = Make<TPopupMenu>(Form);
  SetPopupMenu(Panel, Menu);
  // "Save PDF" resources become atAction, so the three of them join the two notes under the same
  // target and type, which makes five items.
  List->AssignActions(*Menu, atRecord, atAction, false);
  ASSERT_EQ(Menu->Items().Count(), 5);
  Form->Show();
  ASSERT_TRUE(RightClick(Panel, u"Add note"));
  EXPECT_EQ(Senders, std::vector<TObject*>{Note});
  for (TfwAction* R : Resources) {
    // The handler given the clicked item instead of the action finds the resource by the item's Tag.
    Fake.Clicks.clear();
    TMenuItem* Item = nullptr;
    for (int32_t I = 0; I < Menu->Items().Count(); ++I)
      if (Menu->Items().Items(I)->Action() == R) Item = Menu->Items().Items(I);
    ASSERT_NE(Item, nullptr);
    // This item has no action and is not part of the menu, so its Tag is the one thing that can
    // lead the handler back to the resource.
    auto* Stranger = Make<TMenuItem>(Form);
    Stranger->SetTag(Item->Tag());
    R->OnExecute(Stranger);
    ASSERT_EQ(Fake.Clicks.size(), 1u);
    EXPECT_EQ(Fake.Clicks[0].ResourceID, R->ResourceID);
  }
}

// The user's level is 5, so actions of level 5 and 0 get an item and level 6 gets none. One action
// with another target and one with another type check that both filters apply together.
TEST_F(ActionListTest, MenuOffersOnlyActionsOfTheUsersLevelAndTargetAndType) {
  Fake.UserLevel = 5;
  TfwAction* Five = Add(u"Level five", 0, atEntity, atReport, 5);
  Add(u"Level six", 0, atEntity, atReport, 6);
  TfwAction* Zero = Add(u"Level zero", 0, atEntity, atReport, 0);
  Add(u"Other target", 0, atRecord, atReport, 0);
  Add(u"Other type", 0, atEntity, atDashboard, 0);
  TfwAction* Off = Add(u"Switched off", 0, atEntity, atReport, 1);
  // Disabling is separate from the level filter: this action still gets a menu item, but the item
  // is disabled.
  Off->SetEnabled(false);

  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 400, 280);
  auto* Menu = Make<TPopupMenu>(Form);
  SetPopupMenu(Panel, Menu);
  // LastFirst reverses the order of the items and leaves the selection unchanged.
  struct TCase {
    bool LastFirst;
    std::vector<std::u16string> Captions;
  } Cases[] = {{false, {u"Level five", u"Level zero", u"Switched off"}},
               {true, {u"Switched off", u"Level zero", u"Level five"}}};
  for (const TCase& C : Cases) {
    List->AssignActions(*Menu, atEntity, atReport, C.LastFirst);
    ASSERT_EQ(Menu->Items().Count(), static_cast<int32_t>(C.Captions.size()));
    for (int32_t I = 0; I < Menu->Items().Count(); ++I) {
      TMenuItem* Item = Menu->Items().Items(I);
      EXPECT_EQ(Item->Caption(), C.Captions[static_cast<size_t>(I)]);
      EXPECT_EQ(Item->Owner(), List);
      EXPECT_EQ(Item->Enabled(), Item->Caption() != u"Switched off") << U8(Item->Caption());
      EXPECT_EQ(Item->Tag(), Item->Action()->Tag());
    }
    // "Level five" is at position 0 in list order and at position 2 when reversed. Add passed
    // image -1, so the item shows the atReport default, 29, taken over from the action.
    EXPECT_EQ(Menu->Items().Items(C.LastFirst ? 2 : 0)->ImageIndex(), 29);
    while (Menu->Items().Count() > 0) Menu->Items().Items(0)->Free();
  }
  // The loop freed every item of its last round, so this call fills an empty menu in list order
  // for the clicks below.
  List->AssignActions(*Menu, atEntity, atReport, false);
  Form->Show();
  ASSERT_TRUE(RightClick(Panel, u"Level zero"));
  ASSERT_TRUE(RightClick(Panel, u"Level five"));
  EXPECT_EQ(Senders, (std::vector<TObject*>{Zero, Five}));
  // RightClick gives false both for a caption that is not in the menu and for a disabled item. The
  // sender count afterwards confirms that neither attempt ran an action.
  EXPECT_FALSE(RightClick(Panel, u"Level six"));
  EXPECT_FALSE(RightClick(Panel, u"Switched off"));
  EXPECT_EQ(Senders.size(), 2u);
  // The menu's items belong to the list: freeing it empties the menu.
  List->Free();
  List = nullptr;
  EXPECT_EQ(Menu->Items().Count(), 0);
}

// Buttons use the same level, target and type filter as menus. "Level six" lies between the two
// accepted actions in the list but leaves no gap in the column.
TEST_F(ActionListTest, ButtonsOfTheUsersLevelStackDownTheContainerAndRunTheirAction) {
  Fake.UserLevel = 5;
  TfwAction* Five = Add(u"Level five", 0, atEntity, atNew, 5);
  Add(u"Level six", 0, atEntity, atNew, 6);
  TfwAction* One = Add(u"Level one", 0, atEntity, atNew, 1);
  Add(u"Other", 0, atRecord, atNew, 0);
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  Panel->SetBounds(0, 0, 400, 280);
  List->AssignButtons(*Panel, atEntity, atNew);
  ASSERT_EQ(Panel->ControlCount(), 2);
  auto* First = dynamic_cast<TfwActionButton*>(Panel->Controls(0));
  auto* Second = dynamic_cast<TfwActionButton*>(Panel->Controls(1));
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(First->Caption(), u"Level five");
  EXPECT_EQ(Second->Caption(), u"Level one");
  // Buttons start at 20, 20 and are 200 wide. Each next one is 30 lower, so the second has its top
  // at 50. The height is left to the button.
  EXPECT_EQ(First->BoundsRect(), Bounds(20, 20, 200, First->Height()));
  EXPECT_EQ(Second->BoundsRect(), Bounds(20, 50, 200, Second->Height()));
  EXPECT_EQ(First->Tag(), Five->Tag());
  EXPECT_EQ(First->Owner(), List);
  EXPECT_TRUE(First->Enabled());
  Form->Show();
  // Clicked in the reverse of their order in the panel, so the order in Senders shows that each
  // button runs its own action.
  Click(Second);
  Click(First);
  EXPECT_EQ(Senders, (std::vector<TObject*>{One, Five}));
  // The button follows its action, and outlives it without running anything.
  Five->SetCaption(u"Renamed");
  One->SetEnabled(false);
  EXPECT_EQ(First->Caption(), u"Renamed");
  EXPECT_FALSE(Second->Enabled());
  EXPECT_FALSE(Screenshot(Form, "fw_action_buttons").empty());
  // Five stays in Senders as a dangling pointer from here on, which is why the last check compares
  // the size and not the contents.
  Five->Free();
  EXPECT_EQ(First->Action(), nullptr);
  Click(First);
  EXPECT_EQ(Senders.size(), 2u);
}

// Two actions share identity 3 but differ in target, which lets the test tell lookups and deletion
// by identity apart from those by target and type.
TEST_F(ActionListTest, CaptionsCountsAndClearingByTargetAndType) {
  Add(u"Add note", 1, atRecord, atAction);
  Add(u"Farm report", 2, atRecord, atReport);
  Add(u"Yield report", 3, atRecord, atReport);
  Add(u"Yields", 3, atEntity, atReport);
  EXPECT_EQ(U8(List->ActionCaptions()), "Add note, \r\nFarm report, \r\nYield report, \r\nYields");
  // Here the separator follows each caption, the last one included, whereas ActionCaptions puts
  // its separator between captions and ends without one.
  EXPECT_EQ(U8(List->CaptionsByTargetType(atRecord, atReport)), "Farm report, Yield report, ");
  EXPECT_EQ(List->CountByTargetType(atRecord, atReport), 2);
  EXPECT_EQ(List->CountByTargetType(atEntity, atAction), 0);
  EXPECT_EQ(U8(List->CaptionsByTargetType(atEntity, atAction)), "");
  struct TExists {
    const char16_t* Text;
    bool Found;
  } Texts[] = {{u"Add", true},        {u"Add note", true}, {u"note", true}, {u" Add", true},
               {u"report, ", true},   {u"add", false},     {u"Delete", false}, {u"Yields, ", false}};
  // Any part of the joined captions counts, not just a whole caption. "report, " reaches into a
  // separator and is found, while "Yields, " fails because nothing follows the last caption. Case
  // matters, so "add" is not found.
  for (const TExists& E : Texts) EXPECT_EQ(List->Exists(std::u16string_view(E.Text)), E.Found) << U8(E.Text);
  // The integer overload asks for a ResourceID, not for a Tag or a position.
  EXPECT_TRUE(List->Exists(3));
  EXPECT_FALSE(List->Exists(4));
  EXPECT_EQ(List->ActionByCaption(u"Yields")->ActionTarget, atEntity);
  EXPECT_EQ(List->ActionByCaption(u"yields"), nullptr);

  // Delete frees only the first action of an identity.
  List->Delete(3);
  EXPECT_EQ(U8(List->ActionCaptions()), "Add note, \r\nFarm report, \r\nYields");
  // "Add note" has the same target and "Yields" the same type, and both stay: an action must match
  // on target and type to be freed.
  List->ClearByTargetType(atRecord, atReport);
  EXPECT_EQ(U8(List->ActionCaptions()), "Add note, \r\nYields");
  // An action freed by anyone leaves the list.
  List->ActionByCaption(u"Yields")->Free();
  EXPECT_EQ(U8(List->ActionCaptions()), "Add note");
  List->Clear();
  EXPECT_EQ(List->ActionCount(), 0);
  EXPECT_EQ(List->ActionCaptions(), u"");
  EXPECT_FALSE(List->Exists(std::u16string_view(u"Add")));
}

// Position 0 holds a TfwAction, position 1 a plain TAction, and 2 and -1 lie outside the list. The
// readers answer each case with a value or a fixed text instead of throwing.
TEST_F(ActionListTest, IndexedReadersOutsideTheListOrOnAPlainAction) {
  TfwAction* A = Add(u"Unpaid", 12, atEntity, atSearch, 3, 8);
  A->SQLStr = u"SELECT * FROM Farmers WHERE Paid = FALSE";
  A->ObjectProperties = u"[Search]";
  A->LinkTable = u"Farmers";
  // A plain action has a caption, an image and a handler, which are still read. It lacks the
  // TfwAction fields, so those readers return the class message, or -1 for the numbers.
  auto* Plain = Make<TAction>(Form);
  Plain->SetCaption(u"Plain");
  Plain->SetImageIndex(4);
  Plain->OnExecute = [](TObject*) {};
  Plain->SetActionList(List);
  // Caption has its own text for a bad index, with a leading space and a small first letter, so
  // this string serves the other text readers only.
  const std::u16string Range = u"Item requested out of index range";
  const std::u16string Class = u"Item requested is not the correct \"Action Class\"";
  struct TCase {
    int32_t Index;
    std::u16string Caption, SQL, Properties, Table;
    int32_t Image, Level, ID;
    bool Handler;
  } Cases[] = {
      {0, u"Unpaid", A->SQLStr, u"[Search]", u"Farmers", 8, 3, 12, true},
      {1, u"Plain", Class, Class, Class, 4, -1, -1, true},
      {2, u" item requested out of index range", Range, Range, Range, -1, -1, -1, false},
      {-1, u" item requested out of index range", Range, Range, Range, -1, -1, -1, false},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(List->Caption(C.Index), C.Caption) << C.Index;
    EXPECT_EQ(List->SQLStr(C.Index), C.SQL) << C.Index;
    EXPECT_EQ(List->ObjectProperties(C.Index), C.Properties) << C.Index;
    EXPECT_EQ(List->LinkTable(C.Index), C.Table) << C.Index;
    EXPECT_EQ(List->ImageIndex(C.Index), C.Image) << C.Index;
    EXPECT_EQ(List->SecurityLevel(C.Index), C.Level) << C.Index;
    EXPECT_EQ(List->ID(C.Index), C.ID) << C.Index;
    // Handlers cannot be compared with each other, so the cast just asks whether one is set; a bad
    // index gives an empty handler.
    EXPECT_EQ(static_cast<bool>(List->ActionExecute(C.Index)), C.Handler) << C.Index;
  }
  // The plain action has no Tag above 0 and no ResourceID: nothing finds it by either.
  EXPECT_EQ(List->ActionByTag(0), nullptr);
  EXPECT_FALSE(List->Exists(0));
}

// Each part brings its own spaces, which explains the doubled ones in the expected texts. The
// table part is left out when the name is empty, and the identity is shown when above 0: 12 and 1
// appear, 0 and -3 do not.
TEST_F(ActionListTest, DetailsNameTargetKindTableAndResource) {
  struct TCase {
    TfwActionTarget Target;
    TfwActionType Type;
    const char16_t* Table;
    int32_t ResID;
    const char* Details;
  } Cases[] = {
      {atRecord, atReport, u"Farmers", 12, "Card \"Record  Report\"  linktable: \"Farmers.\" ResourceID: 12"},
      {atUnknown, atNone, u"", 0, "Card \"Unknown \" "},
      {atProgramResource, atAction, u"", -3, "Card \"Program-Resource  Action\" "},
      {atEntity, atSearch, u"Crops", 0, "Card \"Entity  Search\"  linktable: \"Crops.\""},
      {atScheduler, atChildGrid, u"", 1, "Card \"Scheduler  Child Grid\"  ResourceID: 1"},
      {atSystem, atNewChild, u"", 0, "Card \"System  New Child Record\" "},
      {atTreeview, atNew, u"", 0, "Card \"Treeview  New Record\" "},
      {atEntity, atLinkTableGrid, u"", 0, "Card \"Entity  LinkTable Item\" "},
      {atEntity, atNewLinkTableItem, u"", 0, "Card \"Entity  New Linked Record\" "},
      {atEntity, atLink, u"", 0, "Card \"Entity  Links List\" "},
      {atEntity, atDashboard, u"", 0, "Card \"Entity  Dashboard\" "},
      {atEntity, atWorkSurface, u"", 0, "Card \"Entity "},
  };
  for (const TCase& C : Cases) {
    TfwAction* A = Add(u"Card", C.ResID, C.Target, C.Type);
    A->LinkTable = C.Table;
    EXPECT_EQ(U8(A->Details()), C.Details);
  }
}

// The action is found from the action itself, from a menu item or button assigned to it, or from
// any component carrying its Tag. A null sender gives nullptr.
TEST_F(ActionListTest, ActionOfFindsTheActionOfWhatWasClicked) {
  TfwAction* A = Add(u"One", 0, atEntity, atAction);
  TfwAction* B = Add(u"Two", 0, atEntity, atAction);
  auto* Menu = Make<TPopupMenu>(Form);
  List->AssignActions(*Menu, atEntity, atAction, false);
  auto* Panel = Make<TPanel>(Form);
  Panel->SetParent(Form);
  List->AssignButtons(*Panel, atEntity, atAction);
  auto* Tagged = Make<TPanel>(Form);
  Tagged->SetTag(B->Tag());
  auto* Other = Make<TfwActionList>(Form);
  // The short overload tags this action with its identity 0, while the first list uses 1 and 2. It
  // therefore matches neither by membership nor by Tag.
  TfwAction* Foreign = Other->AddAction(u"Foreign", 0, atAction);
  EXPECT_EQ(List->ActionOf(A), A);
  EXPECT_EQ(List->ActionOf(Menu->Items().Items(1)), B);
  EXPECT_EQ(List->ActionOf(Panel->Controls(0)), A);
  EXPECT_EQ(List->ActionOf(Tagged), B);
  EXPECT_EQ(List->ActionOf(Foreign), nullptr);
  EXPECT_EQ(List->ActionOf(nullptr), nullptr);
}

}  // namespace
}  // namespace kvr
