/*
 * Keeps a business object's actions in a list, builds them from captions or resource rows, and
 * offers them to the user as popup menu items or stacked buttons. A resource row passes a table
 * and security check, has its component name turned into an action type and that type into a
 * handler, and then joins the list through the same path as hand-made actions. Menu items and
 * buttons hold both the action and a copy of its Tag, and a click is traced back to the action
 * through either one. Tag identifies an action within its list, while ResourceID names the
 * resource it stands for. The hooks are one shared set that supplies table facts, handlers and the
 * user's security level, so they need to be set before resources are added.
 */
#include "framework/model/fwboactions.h"

#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"

#include <algorithm>

namespace kvr {

namespace {

// These messages are returned in place of the requested text and are not thrown.
constexpr std::u16string_view SActionCaptionOutOfRange = u" item requested out of index range";
constexpr std::u16string_view SActionOutOfRange = u"Item requested out of index range";
constexpr std::u16string_view SNotFwActionClass = u"Item requested is not the correct \"Action Class\"";

// Indexed by the value of TfwActionTarget, so the entries must keep the order of that enum. Each
// text opens a quote that the text from ActionTypeTexts closes.
constexpr std::u16string_view ActionTargetTexts[] = {u" \"Unknown ", u" \"Program-Resource ", u" \"Entity ", u" \"Record ",
                                               u" \"Scheduler ", u" \"System ", u" \"Treeview "};
// Indexed by the value of TfwActionType, in the order of that enum. Details() gives a value past
// the end the last entry, which is empty.
constexpr std::u16string_view ActionTypeTexts[] = {u"\" ",
                                             u" Action\" ",
                                             u" Search\" ",
                                             u" Child Grid\" ",
                                             u" New Child Record\" ",
                                             u" New Record\" ",
                                             u" LinkTable Item\" ",
                                             u" New Linked Record\" ",
                                             u" Links List\" ",
                                             u" Dashboard\" ",
                                             u" Report\" ",
                                             u""};

// The kind of a resource's action, by its component name.
TfwActionType ResourceActionType(std::u16string_view aComponent) {
  // The names are compared exactly, letter case included. A name that matches none of them, an
  // empty one too, makes a dashboard action.
  if (aComponent == u"Report") return atReport;
  if (aComponent == u"WorkSurface" || aComponent == u"Calendar WorkSurface") return atWorkSurface;
  constexpr std::u16string_view Commands[] = {u"Save CSV",  u"Email CSV", u"Save PDF",          u"Save Excel",
                                              u"Email PDF", u"Pascal Script Action", u"Rapid Entry Grid"};
  if (std::find(std::begin(Commands), std::end(Commands), aComponent) != std::end(Commands)) return atAction;
  return atDashboard;
}

// Component "Save CSV" becomes atAction and so shares the report handler, while "Calendar
// WorkSurface" becomes atWorkSurface. Everything else opens a dashboard, where only the target
// atRecord selects the record form and all other targets get the entity form.
TfwResourceHandler ResourceHandlerOf(TfwActionType aType, TfwActionTarget aTarget) {
  switch (aType) {
    case atAction:
    case atReport:
      return rhExecuteReport;
    case atWorkSurface:
      return rhExecuteRecordWorkSurface;
    default:
      return aTarget == atRecord ? rhExecuteRecordDashboard : rhExecuteEntityDashboard;
  }
}

// Frees an action through its owner; one owned by nobody only leaves the list.
void FreeListedAction(TAction* A) {
  if (A->Owner() != nullptr)
    A->Free();
  else
    A->SetActionList(nullptr);
}

bool MatchesTargetType(const TfwAction& A, TfwActionTarget aTarget, TfwActionType aType) {
  return A.ActionTarget == aTarget && A.ActionType == aType;
}

}  // namespace

// Types without a picture of their own give -1, the same value AddAction takes as a request for
// this default.
int32_t DefaultActionImageIndex(TfwActionType aType) {
  switch (aType) {
    case atAction: return 50;
    case atChildGrid: return 31;
    case atNew: return 150;
    case atDashboard: return 40;
    case atReport: return 29;
    default: return -1;
  }
}

// Built on the first call and shared from then on. It is returned by reference so that other code
// can fill in the hooks, and each one is tested before use because it may be unset.
TfwBusObjHooks& BusObjHooks() {
  static TfwBusObjHooks Hooks;
  return Hooks;
}

// The hook, when set, takes precedence over the database object's level. The level is asked for on
// each call and not kept.
int32_t ActionUserSecurityLevel() {
  if (BusObjHooks().UserSecurityLevel) return BusObjHooks().UserSecurityLevel();
  return DBObject()->SecurityLevel();
}

bool FindBusObjFacts(const std::u16string& aTableName, TfwBusObjFacts& aFacts) {
  // Cleared first, so facts left from an earlier lookup cannot be taken for this table's when no
  // hook is set.
  aFacts = TfwBusObjFacts();
  return BusObjHooks().FindBusObj && BusObjHooks().FindBusObj(aTableName, aFacts);
}

// ---- TfwAction ----

TfwAction::TfwAction(TComponent* AOwner) : TAction(AOwner) {}

std::u16string TfwAction::Details() const {
  std::u16string Result = Caption();
  // The index is clamped to the last entry, so an unexpected enum value cannot read past the
  // table.
  Result += ActionTargetTexts[std::min<size_t>(ActionTarget, std::size(ActionTargetTexts) - 1)];
  Result += ActionTypeTexts[std::min<size_t>(ActionType, std::size(ActionTypeTexts) - 1)];
  // With LinkTable "Jobs" and ResourceID 7 the text ends in: linktable: "Jobs." ResourceID: 7. An
  // empty table or an identity of 0 or less is left out.
  if (!LinkTable.empty()) Result += FormatValues(u" linktable: \"%s.\"", LinkTable);
  if (ResourceID > 0) Result += FormatValues(u" ResourceID: %d", ResourceID);
  return Result;
}

// ---- TfwActionButton ----

TfwActionButton::TfwActionButton(TComponent* AOwner) : TButton(AOwner) {}

// The callback handed to FollowAction captures this button, so the link to the action has to end
// before the button does.
TfwActionButton::~TfwActionButton() { SetAction(nullptr); }

void TfwActionButton::SetAction(TAction* Value) {
  FollowAction(*this, FAction, FActionClient, Value, [this] { ActionChanged(); });
}

// Reads FAction without a null test, so it may run only while an action is set.
void TfwActionButton::ActionChanged() {
  SetCaption(FAction->Caption());
  SetEnabled(FAction->Enabled());
  if (Visible() != FAction->Visible()) SetVisible(FAction->Visible());
}

// With an action set, the click goes to the action alone and TButton::Click is not reached, even
// when the button is disabled. Without one it is an ordinary button.
void TfwActionButton::Click() {
  if (FAction != nullptr) {
    if (Enabled()) FAction->Execute();
    return;
  }
  TButton::Click();
}

void TfwActionButton::Notification(TComponent* AComponent, TOperation Operation) {
  // The action is being destroyed while the button still points at it. Forgetting it here keeps a
  // later Click from calling a freed object.
  if (Operation == opRemove && AComponent == FAction) {
    FAction = nullptr;
    FActionClient = -1;
  }
  TButton::Notification(AComponent, Operation);
}

// ---- TfwActionList ----

TfwActionList::TfwActionList(TComponent* AOwner) : TActionList(AOwner) {}

TfwActionList::~TfwActionList() = default;

// The Tag starts out as aResID and may equal another action's. The longer overload replaces it
// with a fresh one.
TfwAction* TfwActionList::AddAction(const std::u16string& aCaption, int32_t aResID, TfwActionType aActionType) {
  TfwAction* A = Make<TfwAction>(this);
  A->SetCaption(aCaption);
  A->ActionType = aActionType;
  A->SetActionList(this);
  A->SetTag(aResID);
  A->ResourceID = aResID;
  return A;
}

TfwAction* TfwActionList::AddAction(const std::u16string& aCaption, int32_t aResID, TNotifyEvent aOnClick,
                                    TfwActionType aActionType, TfwActionTarget aActionTarget,
                                    int32_t aSecurityLevel, int32_t aImageIndex) {
  TfwAction* A = AddAction(aCaption, aResID, aActionType);
  A->OnExecute = std::move(aOnClick);
  A->SecurityLevel = aSecurityLevel;
  A->ActionTarget = aActionTarget;
  // With the new action already in the list: one more than the older tags and aResID.
  A->SetTag(MaxTag());
  // -1 asks for the type's default picture, which may itself be -1, as for atWorkSurface.
  A->SetImageIndex(aImageIndex == -1 ? DefaultActionImageIndex(aActionType) : aImageIndex);
  return A;
}

TfwAction* TfwActionList::AddResource(const TfwResourceActionSource& aRes) {
  TfwBusObjFacts Facts;
  // Both refusals come before anything is made, so a refused resource leaves the list as it was
  // and the caller gets nullptr. A user level equal to the resource's level is enough.
  if (!FindBusObjFacts(aRes.LinkTable, Facts)) return nullptr;
  if (ActionUserSecurityLevel() < aRes.SecurityLevel) return nullptr;
  const TfwActionType Type = ResourceActionType(aRes.Component);
  TNotifyEvent Handler;
  // Without this hook the action is still added, with an empty handler.
  if (BusObjHooks().ResourceHandler)
    Handler = BusObjHooks().ResourceHandler(aRes.LinkTable, ResourceHandlerOf(Type, aRes.ActionTarget));
  // A fresh Tag, as for every other full AddAction: a resource identity used as Tag could equal another
  // action's Tag and lead a click to the wrong action. The handlers read ResourceID.
  TfwAction* A = AddAction(aRes.ResName, aRes.ID, std::move(Handler), Type, aRes.ActionTarget, aRes.SecurityLevel,
                           aRes.ImageIndex);
  A->SetCategory(aRes.Component);
  A->SetHint(aRes.Description);
  A->LinkTable = aRes.LinkTable;
  A->ResourceID = aRes.ID;
  return A;
}

// Gives nullptr both for an index out of range and for a listed action that is not a TfwAction.
// The loops below rely on this to pass over foreign actions.
TfwAction* TfwActionList::FwAction(int32_t Index) const {
  return InRange(Index) ? dynamic_cast<TfwAction*>(Actions(Index)) : nullptr;
}

TfwAction* TfwActionList::ActionByTag(int64_t aTag) const {
  for (int32_t I = 0; I < ActionCount(); ++I) {
    // The first match ends the search, even if it is not a TfwAction and the result is therefore
    // nullptr.
    if (Actions(I)->Tag() == aTag) return FwAction(I);
  }
  return nullptr;
}

TfwAction* TfwActionList::ActionByCaption(std::u16string_view aCaption) const {
  for (int32_t I = 0; I < ActionCount(); ++I) {
    if (Actions(I)->Caption() == aCaption) return FwAction(I);
  }
  return nullptr;
}

TfwAction* TfwActionList::ActionOf(TObject* Sender) const {
  // An action of another list is refused, because Tags are numbered per list and the same number
  // may occur in both.
  auto InList = [this](TAction* A) -> TfwAction* {
    return A != nullptr && A->ActionList() == this ? dynamic_cast<TfwAction*>(A) : nullptr;
  };
  // The sender's own action is tried before its Tag. Once an action is found its answer is final,
  // so a menu item tied to another list's action gives nullptr and does not go on to the Tag
  // search.
  if (auto* A = dynamic_cast<TAction*>(Sender)) return InList(A);
  if (auto* Item = dynamic_cast<TMenuItem*>(Sender); Item != nullptr && Item->Action() != nullptr)
    return InList(Item->Action());
  if (auto* Button = dynamic_cast<TfwActionButton*>(Sender); Button != nullptr && Button->Action() != nullptr)
    return InList(Button->Action());
  // Reached by components that carry no action, which are matched by Tag alone. A null Sender
  // fails every cast and ends in nullptr.
  if (auto* C = dynamic_cast<TComponent*>(Sender)) return ActionByTag(C->Tag());
  return nullptr;
}

std::u16string TfwActionList::ActionCaptions() const {
  std::u16string Result;
  for (int32_t I = 0; I < ActionCount(); ++I) Result += Actions(I)->Caption() + u", \r\n";
  // Cuts the last separator, which is four characters: comma, blank, carriage return and line
  // feed. The test keeps the subtraction from wrapping around on an empty list.
  if (!Result.empty()) Result.resize(Result.size() - 4);
  return Result;
}

std::u16string TfwActionList::CaptionsByTargetType(TfwActionTarget aTarget, TfwActionType aType) const {
  std::u16string Result;
  for (int32_t I = 0; I < ActionCount(); ++I) {
    // Unlike ActionCaptions, the result keeps its closing comma and blank.
    if (const TfwAction* A = FwAction(I); A != nullptr && MatchesTargetType(*A, aTarget, aType)) Result += A->Caption() + u", ";
  }
  return Result;
}

int32_t TfwActionList::CountByTargetType(TfwActionTarget aTarget, TfwActionType aType) const {
  int32_t Result = 0;
  for (int32_t I = 0; I < ActionCount(); ++I) {
    if (const TfwAction* A = FwAction(I); A != nullptr && MatchesTargetType(*A, aTarget, aType)) ++Result;
  }
  return Result;
}

void TfwActionList::ClearByTargetType(TfwActionTarget aTarget, TfwActionType aType) {
  // Runs from the end because each freed action leaves the list and moves the later ones down,
  // which would make a forward loop skip entries.
  for (int32_t I = ActionCount() - 1; I >= 0; --I) {
    if (TfwAction* A = FwAction(I); A != nullptr && MatchesTargetType(*A, aTarget, aType)) FreeListedAction(A);
  }
}

void TfwActionList::Clear() {
  // Takes every listed action, including those that are not a TfwAction, which ClearByTargetType
  // leaves in place.
  for (int32_t I = ActionCount() - 1; I >= 0; --I) FreeListedAction(Actions(I));
}

void TfwActionList::Delete(int32_t aID) {
  for (int32_t I = 0; I < ActionCount(); ++I) {
    // Matches ResourceID, not Tag or position, and removes only the first such action.
    if (TfwAction* A = FwAction(I); A != nullptr && A->ResourceID == aID) {
      FreeListedAction(A);
      return;
    }
  }
}

bool TfwActionList::Exists(std::u16string_view aCaption) const {
  return (u" " + ActionCaptions()).find(aCaption) != std::u16string::npos;
}

bool TfwActionList::Exists(int32_t aID) const {
  for (int32_t I = 0; I < ActionCount(); ++I) {
    if (const TfwAction* A = FwAction(I); A != nullptr && A->ResourceID == aID) return true;
  }
  return false;
}

// One more than the largest Tag, and never below 0. With older Tags 3 and 7, a new action entered
// with aResID 5 gets 8, and one entered with 12 gets 13. An empty list gives 0.
int64_t TfwActionList::MaxTag() const {
  if (ActionCount() == 0) return 0;
  int64_t Largest = Actions(0)->Tag();
  for (int32_t I = 1; I < ActionCount(); ++I) Largest = std::max(Largest, Actions(I)->Tag());
  return std::max<int64_t>(Largest + 1, 0);
}

void TfwActionList::AssignActions(TPopupMenu& aPopupMenu, TfwActionTarget aTarget, TfwActionType aType,
                                  bool aLastFirst) {
  // Read once, so all items of one menu are judged by the same level.
  const int32_t UserLevel = ActionUserSecurityLevel();
  const int32_t Count = ActionCount();
  for (int32_t N = 0; N < Count; ++N) {
    // With three actions and aLastFirst set, the indexes run 2, 1, 0.
    TfwAction* A = FwAction(aLastFirst ? Count - 1 - N : N);
    if (A == nullptr || !MatchesTargetType(*A, aTarget, aType) || A->SecurityLevel > UserLevel) continue;
    // The list is the owner of the item, while the menu only shows it. Items are appended to
    // whatever the menu already holds.
    TMenuItem* Item = Make<TMenuItem>(this);
    Item->SetAction(A);
    Item->SetTag(A->Tag());
    Item->SetEnabled(A->Enabled() && UserLevel >= A->SecurityLevel);
    aPopupMenu.Items().Add(Item);
  }
}

void TfwActionList::AssignButtons(TWinControl& aContainer, TfwActionTarget aTarget, TfwActionType aType) {
  const int32_t UserLevel = ActionUserSecurityLevel();
  // Top moves on only when a button is made, so skipped actions leave no gap: the buttons stand at
  // 20, 50, 80 and so on.
  int32_t Top = 20;
  for (int32_t I = 0; I < ActionCount(); ++I) {
    TfwAction* A = FwAction(I);
    if (A == nullptr || !MatchesTargetType(*A, aTarget, aType) || A->SecurityLevel > UserLevel) continue;
    TfwActionButton* Button = Make<TfwActionButton>(this);
    Button->SetParent(&aContainer);
    Button->SetBounds(20, Top, 200, Button->Height());
    Button->SetAction(A);
    Button->SetTag(A->Tag());
    Button->SetEnabled(A->Enabled() && UserLevel >= A->SecurityLevel);
    Top += 30;
  }
}

std::u16string TfwActionList::GetCaption(int32_t Index) const {
  return InRange(Index) ? Actions(Index)->Caption() : std::u16string(SActionCaptionOutOfRange);
}

int32_t TfwActionList::GetImageIndex(int32_t Index) const { return InRange(Index) ? Actions(Index)->ImageIndex() : -1; }

// The two messages tell a bad index from an action of another class, and come back as ordinary
// text where the SQL would be. GetObjectProperties and GetLinkTable answer the same way.
std::u16string TfwActionList::GetSQLStr(int32_t Index) const {
  if (!InRange(Index)) return std::u16string(SActionOutOfRange);
  const TfwAction* A = FwAction(Index);
  return A != nullptr ? A->SQLStr : std::u16string(SNotFwActionClass);
}

int32_t TfwActionList::GetSecurityLevel(int32_t Index) const {
  // FwAction covers both failures here, so -1 does not tell a bad index from a foreign action.
  const TfwAction* A = FwAction(Index);
  return A != nullptr ? A->SecurityLevel : -1;
}

int32_t TfwActionList::GetID(int32_t Index) const {
  const TfwAction* A = FwAction(Index);
  return A != nullptr ? A->ResourceID : -1;
}

std::u16string TfwActionList::GetObjectProperties(int32_t Index) const {
  if (!InRange(Index)) return std::u16string(SActionOutOfRange);
  const TfwAction* A = FwAction(Index);
  return A != nullptr ? A->ObjectProperties : std::u16string(SNotFwActionClass);
}

std::u16string TfwActionList::GetLinkTable(int32_t Index) const {
  if (!InRange(Index)) return std::u16string(SActionOutOfRange);
  const TfwAction* A = FwAction(Index);
  return A != nullptr ? A->LinkTable : std::u16string(SNotFwActionClass);
}

// Works for any listed action, not just a TfwAction. A bad index gives an empty handler, so test
// the result before calling it.
TNotifyEvent TfwActionList::GetActionExecute(int32_t Index) const {
  return InRange(Index) ? Actions(Index)->OnExecute : TNotifyEvent();
}

}  // namespace kvr
