/*
 * Connects commands to shortcuts and menus. An action holds the state of a command and tells its
 * clients after changes; menu items copy that state, and a key press reaches the action through
 * the lists owned by the form. A pop-up first refreshes the actions, then builds a Qt menu from
 * the item tree, shows it, and clicks the picked item once the Qt menu is gone. Two process-wide
 * registries hold the living action lists and the menu of each control. Handlers may free nearly
 * anything here, so the code works on copies, checks the registries again and relies on free
 * notifications.
 */
#include "platform/ui/uimenus.h"

#include "platform/ui/uiforms.h"
#include "platform/ui/uipeer.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

#include <algorithm>
#include <unordered_map>

namespace kvr {

namespace {

// Never destroyed: lists and menus owned by other statics (the business objects' list) are freed at
// exit, possibly after a registry constructed later than those statics would already be gone.
std::vector<TActionList*>& ActionLists() {
  // Lists enter in their constructor and leave in their destructor, so a pointer found here
  // belongs to a living list.
  static auto* Lists = new std::vector<TActionList*>();
  return *Lists;
}

// Keyed by the control's component part, so that its own free notification can find it.
std::unordered_map<const TComponent*, TPopupMenu*>& PopupMenus() {
  static auto* Map = new std::unordered_map<const TComponent*, TPopupMenu*>();
  return *Map;
}

QKeySequence MenuKeySequence(TShortCut Key) {
  int Qt = QtKeyOf(static_cast<uint16_t>(Key & 0xFF));
  // The variable Qt does not hide the namespace here, because a name before :: is not looked up
  // among variables. A key without a Qt counterpart gives an empty sequence, whatever its
  // modifiers.
  if (Qt == Qt::Key_unknown) return {};
  if (Key & scShift) Qt |= Qt::SHIFT;
  if (Key & scCtrl) Qt |= Qt::CTRL;
  if (Key & scAlt) Qt |= Qt::ALT;
  return QKeySequence(Qt);
}

}  // namespace

// ---- TAction ----

TAction::TAction(TComponent* AOwner) : TComponent(AOwner) {}

// Only the list is left here. Clients are not called; those bound through FollowAction learn of
// the end by free notification.
TAction::~TAction() { SetActionList(nullptr); }

void TAction::SetActionList(TActionList* List) {
  if (List == FActionList) return;
  if (FActionList != nullptr) std::erase(FActionList->FActions, this);
  FActionList = List;
  if (List != nullptr) List->FActions.push_back(this);
}

void TAction::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  Changed();
}
void TAction::SetHint(const std::u16string& Value) {
  FHint = Value;
  Changed();
}
void TAction::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  Changed();
}
void TAction::SetShortCut(TShortCut Value) {
  FShortCut = Value;
  Changed();
}
void TAction::SetEnabled(bool Value) {
  // Enabled, Visible and Checked are silent when nothing changes, so an OnUpdate that sets them on
  // each idle pass does not make every client copy again. The setters above notify on each call.
  if (FEnabled == Value) return;
  FEnabled = Value;
  Changed();
}
void TAction::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
}
void TAction::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  Changed();
}

bool TAction::Execute() {
  // False also when no handler is set, which lets IsShortCut go on to another action with the same
  // key.
  if (!FEnabled || !OnExecute) return false;
  OnExecute(this);
  return true;
}

void TAction::Update() {
  if (OnUpdate) OnUpdate(this);
}

int32_t TAction::AddClient(std::function<void()> AChanged) {
  // Keys count up from 0 and are not handed out again after a removal, so a stale key cannot
  // remove a later client, and -1 can stand for no client.
  FClients.emplace_back(FNextClient, std::move(AChanged));
  return FNextClient++;
}

void TAction::RemoveClient(int32_t Key) {
  std::erase_if(FClients, [Key](const auto& C) { return C.first == Key; });
}

void TAction::Changed() {
  // A client may leave while others are told.
  auto Clients = FClients;
  // The copy keeps each callback alive while it runs, even if it removes itself. The lookup by key
  // skips clients that left during the round; clients added during it are not called until the
  // next change.
  for (auto& [Key, Notify] : Clients) {
    if (std::any_of(FClients.begin(), FClients.end(), [K = Key](const auto& C) { return C.first == K; })) Notify();
  }
}

// ---- TActionList ----

TActionList::TActionList(TComponent* AOwner) : TComponent(AOwner) { ActionLists().push_back(this); }

TActionList::~TActionList() {
  std::erase(ActionLists(), this);
  // The actions are not owned, only unlinked, so that their destructors do not reach into a dead
  // list.
  for (TAction* A : FActions) A->FActionList = nullptr;
}

void TActionList::UpdateActions() {
  // An index rather than an iterator, as a handler may add actions and so move the vector's
  // storage; the size is read anew on each turn.
  for (size_t I = 0; I < FActions.size(); ++I) FActions[I]->Update();
}

TCustomForm* TActionList::Form() const {
  // A list without a form among its owners answers nullptr, and DispatchShortCut then never
  // matches it.
  for (TComponent* C = Owner(); C != nullptr; C = C->Owner()) {
    if (auto* F = dynamic_cast<TCustomForm*>(C)) return F;
  }
  return nullptr;
}

bool TActionList::IsShortCut(TShortCut Key) {
  // 0 means no shortcut and is the default of each action; without this test it would match all
  // unbound ones.
  if (Key == 0) return false;
  for (TAction* A : FActions) {
    if (A->ShortCut() != Key) continue;
    // OnUpdate runs first so that Enabled and Visible are judged on the present state, not on that
    // of the last idle pass.
    A->Update();
    if (!A->Enabled() || !A->Visible()) continue;
    if (A->Execute()) return true;
  }
  return false;
}

void UpdateAllActions() {
  // OnUpdate may make or free lists: walk a copy, skipping those gone meanwhile.
  std::vector<TActionList*> Lists = ActionLists();
  for (TActionList* L : Lists) {
    if (std::find(ActionLists().begin(), ActionLists().end(), L) != ActionLists().end()) L->UpdateActions();
  }
}

bool DispatchShortCut(TCustomForm* Form, uint16_t Key, TShiftState Shift) {
  if (Form == nullptr) return false;
  // Modifiers are part of the compared value: key 0x53 with Ctrl is 0x4053, with Ctrl and Shift
  // 0x6053, and the two do not match each other.
  const TShortCut Cut = ShortCut(Key, Shift);
  std::vector<TActionList*> Lists = ActionLists();
  for (TActionList* L : Lists) {
    if (std::find(ActionLists().begin(), ActionLists().end(), L) == ActionLists().end()) continue;
    if (L->Form() != Form) continue;
    bool Ran = false;
    // Ran is read right after, so this relies on CallEvent running the lambda before it returns.
    Form->CallEvent([&] { Ran = L->IsShortCut(Cut); });
    if (Ran) return true;
  }
  return false;
}

// ---- TMenuItem ----

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
  // The action holds a callback that captures this item, so it must be dropped before the item
  // goes. Sub-items are not freed; they are left without a parent.
  SetAction(nullptr);
  if (FParent != nullptr) std::erase(FParent->FItems, this);
  for (TMenuItem* Item : FItems) Item->FParent = nullptr;
}

void FollowAction(TComponent& Self, TAction*& Slot, int32_t& Client, TAction* Value,
                  const std::function<void()>& Changed) {
  if (Value == Slot) return;
  if (Slot != nullptr) {
    Slot->RemoveClient(Client);
    Self.RemoveFreeNotification(Slot);
  }
  // Slot is set before Changed runs, since the callback reads the new action through it. With
  // Value null, Changed does not run, and the follower keeps the values it last copied.
  Slot = Value;
  Client = -1;
  if (Value == nullptr) return;
  Self.FreeNotification(Value);
  Client = Value->AddClient(Changed);
  Changed();
}

void TMenuItem::SetAction(TAction* Value) {
  FollowAction(*this, FAction, FActionClient, Value, [this] { ActionChanged(); });
}

void TMenuItem::ActionChanged() {
  // Called only while an action is bound. Each change of the action overwrites all seven fields,
  // including values set on the item directly.
  FCaption = FAction->Caption();
  FHint = FAction->Hint();
  FImageIndex = FAction->ImageIndex();
  FShortCut = FAction->ShortCut();
  FEnabled = FAction->Enabled();
  FVisible = FAction->Visible();
  FChecked = FAction->Checked();
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FAction) {
    // The action is going and takes its client list along, so the item only forgets it and does
    // not call RemoveClient.
    FAction = nullptr;
    FActionClient = -1;
  }
  TComponent::Notification(AComponent, Operation);
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

void TMenuItem::Insert(int32_t Index, TMenuItem* Item) {
  if (Item == nullptr || Item == this) return;
  if (Item->FParent != nullptr) Item->FParent->Remove(Item);
  // Clamped after the removal, because moving an item within the same parent shortens the list:
  // with A, B, C, inserting A at 3 first leaves two items, the index becomes 2, and the order is
  // B, C, A.
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Item) {
  if (Item == nullptr || Item->FParent != this) return;
  std::erase(FItems, Item);
  Item->FParent = nullptr;
}

TMenuItem* TMenuItem::Find(std::u16string_view ACaption) const {
  for (TMenuItem* Item : FItems) {
    if (StripAccelerator(Item->Caption()) == ACaption) return Item;
  }
  return nullptr;
}

void TMenuItem::Click() {
  if (!FEnabled) return;
  if (FAction != nullptr) {
    // A bound action wins over OnClick, even if it has no handler, and Execute checks its own
    // Enabled again.
    FAction->Execute();
    return;
  }
  if (OnClick) OnClick(this);
}

// ---- TPopupMenu ----

std::function<void(TPopupMenu& Menu)> TPopupMenu::PopupHook;

TPopupMenu::TPopupMenu(TComponent* AOwner)
    : TComponent(AOwner), FItems(std::make_unique<TMenuItem>(nullptr)), FAlive(std::make_shared<bool>(true)) {}

TPopupMenu::~TPopupMenu() {
  *FAlive = false;
  // The QMenu belongs to the running Popup call, so it is closed here, not deleted; Popup then
  // sees the cleared flag and leaves without touching this object.
  if (FShown != nullptr) FShown->close();
  std::erase_if(PopupMenus(), [this](const auto& Entry) { return Entry.second == this; });
}

void TPopupMenu::SetImages(TComponent* Value) {
  if (FImages != nullptr) RemoveFreeNotification(FImages);
  FImages = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TPopupMenu::SetPopupComponent(TControl* Value) {
  // SetPopupMenu needs the same notification for a control registered with this menu, so it is
  // dropped only when that link does not exist.
  if (FPopupComponent != nullptr && PopupMenuOf(FPopupComponent) != this) RemoveFreeNotification(FPopupComponent);
  FPopupComponent = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == FImages) FImages = nullptr;
    if (auto It = PopupMenus().find(AComponent); It != PopupMenus().end() && It->second == this) PopupMenus().erase(It);
    if (AComponent == FPopupComponent) {
      // The control goes while its menu is open: the pop-up ends first, and nothing picked in it runs.
      FPopupComponent = nullptr;
      FPicked = nullptr;
      // From here on the triggered handler and PickShown refuse picks, and Popup discards any
      // earlier one.
      FEnded = true;
      if (FShown != nullptr) FShown->close();
    }
  }
  TComponent::Notification(AComponent, Operation);
}

namespace {

void BuildMenu(QMenu* Menu, const TMenuItem& Root) {
  for (int32_t I = 0; I < Root.Count(); ++I) {
    TMenuItem* Item = Root.Items(I);
    if (!Item->Visible()) continue;
    if (Item->IsLine()) {
      Menu->addSeparator();
      continue;
    }
    QAction* Action = nullptr;
    if (Item->Count() > 0) {
      QMenu* Sub = Menu->addMenu(ToQString(Item->Caption()));
      BuildMenu(Sub, *Item);
      Action = Sub->menuAction();
    } else {
      Action = Menu->addAction(ToQString(Item->Caption()));
      // Only checked items are made checkable, so the others show no empty box.
      Action->setCheckable(Item->Checked());
      Action->setChecked(Item->Checked());
      if (Item->ShortCut() != 0) Action->setShortcut(MenuKeySequence(Item->ShortCut()));
    }
    Action->setEnabled(Item->Enabled());
    // The item's address travels in the action as an integer and is turned back into a pointer on
    // a pick, so the items must outlive the shown menu.
    Action->setData(QVariant::fromValue(reinterpret_cast<quintptr>(Item)));
  }
}

}  // namespace

void TPopupMenu::Popup(int32_t X, int32_t Y) {
  // A second call while the menu is open, for example from a handler, does nothing.
  if (FShown != nullptr) return;
  // This copy of the flag outlives the menu object. After each step that can run foreign code it
  // must be read before any member is used.
  std::shared_ptr<bool> Alive = FAlive;
  UpdateAllActions();
  if (!*Alive) return;
  if (OnPopup) OnPopup(this);
  if (!*Alive) return;
  // Owned here, so that it is freed after the run even when this menu died during it.
  std::unique_ptr<QMenu> Menu = std::make_unique<QMenu>();
  BuildMenu(Menu.get(), *FItems);
  FShown = Menu.get();
  FPicked = nullptr;
  FEnded = false;
  QObject::connect(Menu.get(), &QMenu::triggered, [this, Alive](QAction* Action) {
    if (*Alive && !FEnded) FPicked = reinterpret_cast<TMenuItem*>(Action->data().value<quintptr>());
  });
  if (PopupHook) {
    PopupHook(*this);
  } else {
    Menu->exec(QPoint(X, Y));
  }
  if (!*Alive) return;
  FShown = nullptr;
  TMenuItem* Picked = FEnded ? nullptr : FPicked;
  FPicked = nullptr;
  // The Qt menu is gone and FShown is clear before the click, so the handler may pop this menu up
  // again or free it. No member is used after the click.
  Menu.reset();
  if (Picked == nullptr) return;
  if (FPopupComponent != nullptr) {
    // Only the item pointer is captured, not this menu, which the click may free.
    FPopupComponent->CallEvent([Picked] { Picked->Click(); });
  } else {
    Picked->Click();
  }
}

bool TPopupMenu::PickShown(std::u16string_view Caption) {
  if (FShown == nullptr || FEnded) return false;
  QMenu* Menu = FShown;
  std::u16string_view Rest = Caption;
  for (;;) {
    // For "File|Open", Bar is 4, Step is "File" and Rest becomes "Open"; without a bar, Step is
    // all that remains and must name an item that is not a submenu. A disabled submenu on the way
    // ends the search.
    size_t Bar = Rest.find(u'|');
    std::u16string_view Step = Rest.substr(0, Bar);
    QAction* Found = nullptr;
    for (QAction* A : Menu->actions()) {
      if (!A->isSeparator() && StripAccelerator(FromQString(A->text())) == Step) {
        Found = A;
        break;
      }
    }
    if (Found == nullptr || !Found->isEnabled()) return false;
    if (Bar == std::u16string_view::npos) {
      if (Found->menu() != nullptr) return false;
      Found->trigger();
      // A triggered submenu action reaches the top menu's triggered signal only through Qt's own
      // pop-up; record it directly.
      FPicked = reinterpret_cast<TMenuItem*>(Found->data().value<quintptr>());
      FShown->close();
      return true;
    }
    if (Found->menu() == nullptr) return false;
    Menu = Found->menu();
    Rest = Rest.substr(Bar + 1);
  }
}

QMenu* ShownMenuOf(const TPopupMenu& Menu) { return Menu.FShown; }

TPopupMenu* PopupMenuOf(const TControl* Control) {
  // The map is keyed by the base-class address, hence the cast here and in SetPopupMenu. A null
  // control is never registered and so gives nullptr.
  auto It = PopupMenus().find(static_cast<const TComponent*>(Control));
  return It == PopupMenus().end() ? nullptr : It->second;
}

void SetPopupMenu(TControl* Control, TPopupMenu* Menu) {
  if (Control == nullptr) return;
  if (TPopupMenu* Old = PopupMenuOf(Control); Old != nullptr && Old != Menu) {
    PopupMenus().erase(static_cast<const TComponent*>(Control));
    // The old menu still needs to hear of the control's end while it is its PopupComponent.
    if (Old->PopupComponent() != Control) Old->RemoveFreeNotification(Control);
  }
  if (Menu == nullptr) return;
  PopupMenus()[static_cast<const TComponent*>(Control)] = Menu;
  // When the control is freed, the menu's Notification erases this entry, so that no dead key
  // stays in the map.
  Menu->FreeNotification(Control);
}

}  // namespace kvr
