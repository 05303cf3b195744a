/*
 * Keeps an ownership tree: an owner holds its components in a vector of unique_ptr, and FOwner
 * with FListed tells a component whether that list has taken it. Components enter through Make,
 * MakeWith or InsertComponent, which all end in Insert and opInsert. They leave alive through
 * RemoveComponent, or by destruction, which tells partners and owner opRemove. Free and
 * DestroyComponents unlink a component before deleting it, so the list cannot delete it again.
 * Loading is a flag spread down the tree and cleared from the top when the outermost bracket
 * closes.
 */
#include "platform/component/cmpcomponent.h"

#include "platform/component/cmpdispatcher.h"

#include <algorithm>
#include <exception>

namespace kvr {

namespace {

// The owner Make is constructing a component for on this thread; taken by the first constructor.
thread_local TComponent* GGrantedOwner = nullptr;

std::u16string FormatName(std::u16string_view Pattern, std::u16string_view Name) {
  std::u16string Text(Pattern);
  const std::size_t At = Text.find(u"%s");
  if (At != std::u16string::npos) Text.replace(At, 2, Name);
  return Text;
}

bool IsAsciiLetter(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); }

char16_t AsciiUpper(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

}  // namespace

bool IsValidIdent(std::u16string_view Name) {
  // Must come first, since Name[0] and begin() + 1 need a character. "_a1" passes, "1a" does not.
  if (Name.empty()) return false;
  if (!IsAsciiLetter(Name[0]) && Name[0] != u'_') return false;
  return std::all_of(Name.begin() + 1, Name.end(),
                     [](char16_t C) { return IsAsciiLetter(C) || (C >= u'0' && C <= u'9') || C == u'_'; });
}

bool SameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (AsciiUpper(A[I]) != AsciiUpper(B[I])) return false;
  return true;
}

// Saving the previous grant lets Make calls nest: a constructor may make components of its own,
// and the destructor puts the outer value back even when construction raises.
TComponent::TOwnerGrant::TOwnerGrant(TComponent* Owner) : FPrevious(GGrantedOwner) { GGrantedOwner = Owner; }

TComponent::TOwnerGrant::~TOwnerGrant() { GGrantedOwner = FPrevious; }

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner == nullptr) return;
  // Checked in every build: an owner that never lists the object would leave it to nobody.
  if (AOwner != GGrantedOwner) throw EComponentError(u"An owner is given to a component only through Make");
  // The grant is for this object alone, not for the components its constructor makes.
  GGrantedOwner = nullptr;
  // FListed stays false until the list takes the object, so if a derived constructor raises, the
  // destructor neither notifies the owner nor searches its list.
  FOwner = AOwner;
  if (AOwner->FComponentState.Contains(csLoading)) FComponentState.Include(csLoading);
}

TComponent::~TComponent() {
  Destroying();
  // The closure queued by Release() shares this slot; emptying it turns the pending call into a
  // no-op.
  if (FReleaseHandle) *FReleaseHandle = nullptr;
  while (!FFreeNotifies.empty()) {
    TComponent* Partner = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both halves of the link are gone before the partner is told, so its handler cannot reach
    // back into this list for the same pair. The loop rereads the list each round because a
    // handler may unlink others.
    Partner->DropFreeNotify(this);
    Partner->Notification(this, opRemove);
  }
  // Derived destructors have already run here, so handlers may compare the pointer but must not
  // use it as its derived type.
  if (FOwner != nullptr && FListed) FOwner->Notification(this, opRemove);
  DestroyComponents();
  NotifyLeaving();
}

void TComponent::NotifyLeaving() {
  if (FOwner == nullptr || !FListed) return;
  // Still listed only when someone deleted an owned component directly: the list must not free it again.
  std::unique_ptr<TComponent> Self = FOwner->TakeOut(this);
  (void)Self.release();
}

void TComponent::SetName(const std::u16string& Value) {
  // An exact comparison, so "edit1" to "Edit1" still counts as a change; ValidateRename skips the
  // component itself and lets it through.
  if (Value == FName) return;
  if (!Value.empty() && !IsValidIdent(Value)) throw EComponentError(FormatName(SInvalidName, Value));
  if (FOwner != nullptr) FOwner->ValidateRename(this, Value);
  FName = Value;
}

void TComponent::ValidateRename(const TComponent* AComponent, const std::u16string& NewName) const {
  if (NewName.empty()) return;
  for (const auto& Each : FComponents)
    if (Each.get() != AComponent && SameName(Each->FName, NewName))
      throw EComponentError(FormatName(SDuplicateName, NewName));
}

TComponent* TComponent::Components(int32_t Index) const {
  if (Index < 0 || Index >= ComponentCount()) throw ERangeError();
  return FComponents[static_cast<std::size_t>(Index)].get();
}

TComponent* TComponent::FindComponent(std::u16string_view Name) const {
  if (Name.empty()) return nullptr;
  for (const auto& Each : FComponents)
    if (SameName(Each->FName, Name)) return Each.get();
  return nullptr;
}

void TComponent::Insert(std::unique_ptr<TComponent> AComponent) {
  TComponent* Added = AComponent.get();
  FComponents.push_back(std::move(AComponent));
  Added->FOwner = this;
  Added->FListed = true;
  Notification(Added, opInsert);
}

// Only unlinks: FOwner and FListed keep their values, which is why the destructor still sends
// opRemove after Free() took the component out. RemoveComponent resets both itself.
std::unique_ptr<TComponent> TComponent::TakeOut(TComponent* AComponent) {
  for (std::size_t I = FComponents.size(); I-- > 0;) {
    if (FComponents[I].get() != AComponent) continue;
    std::unique_ptr<TComponent> Taken = std::move(FComponents[I]);
    FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(I));
    return Taken;
  }
  return nullptr;
}

void TComponent::Adopt(std::unique_ptr<TComponent> AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this || AComponent->FListed)
    throw EComponentError(u"The component was not constructed for this owner");
  FComponents.reserve(FComponents.size() + 1);
  Insert(std::move(AComponent));
}

TComponent* MakeWith(TComponent* Owner, const std::function<std::unique_ptr<TComponent>(TComponent*)>& Construct) {
  if (Owner == nullptr) throw EComponentError(u"Make needs an owner; an unowned component is made by make_unique");
  std::unique_ptr<TComponent> Made;
  {
    TComponent::TOwnerGrant Grant(Owner);
    Made = Construct(Owner);
  }
  TComponent* Result = Made.get();
  Owner->Adopt(std::move(Made));
  // Runs after adoption because Constructed undoes a failure with Free(), which needs the object
  // in the owner's list.
  Owner->Constructed(Result);
  return Result;
}

void TComponent::Constructed(TComponent* AComponent) {
  try {
    AComponent->AfterConstruction();
  } catch (...) {
    AComponent->Free();
    throw;
  }
}

void TComponent::InsertComponent(std::unique_ptr<TComponent>&& AComponent) {
  if (AComponent == nullptr) return;
  if (AComponent->FOwner != nullptr) throw EComponentError(u"The component already has an owner");
  // Walks up the owner chain: taking in an ancestor would close a ring of unique_ptrs that nothing
  // outside could free.
  for (const TComponent* Up = this; Up != nullptr; Up = Up->FOwner)
    if (Up == AComponent.get()) throw EComponentError(u"A component cannot be owned by itself or by one of its components");
  ValidateRename(AComponent.get(), AComponent->FName);
  if (FComponentState.Contains(csLoading)) AComponent->SetLoadingTree(true);
  // Growing the list before the move leaves the component with the caller if the allocation fails.
  FComponents.reserve(FComponents.size() + 1);
  Insert(std::move(AComponent));
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* AComponent) {
  std::unique_ptr<TComponent> Taken = TakeOut(AComponent);
  if (Taken == nullptr) return nullptr;
  // From here the destructor sends no second opRemove, even if a handler raises while FOwner is
  // still set.
  Taken->FListed = false;
  // Told while it still names this owner, so that handlers can tell where it is leaving from.
  Notification(AComponent, opRemove);
  Taken->FOwner = nullptr;
  return Taken;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> Last = std::move(FComponents.back());
    FComponents.pop_back();
    // Marked before BeforeDestruction, so a Free() or Release() called from there returns at once.
    Last->Destroying();
    Last->BeforeDestruction();
    Last.reset();
  }
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (const auto& Each : FComponents) Each->Destroying();
}

void TComponent::Free() {
  if (FComponentState.Contains(csDestroying)) return;
  if (FOwner == nullptr)
    throw EComponentError(u"The component '" + FName + u"' has no owner to free it; its holder frees it");
  std::unique_ptr<TComponent> Self = FOwner->TakeOut(this);
  // Null when the component names an owner that does not list it, as inside its own constructor;
  // nothing is freed then.
  if (Self == nullptr) return;
  Destroying();
  Self->BeforeDestruction();
  Self.reset();
}

void TComponent::Release() {
  if (FComponentState.Contains(csDestroying)) return;
  if (FOwner == nullptr)
    throw EComponentError(u"The component '" + FName + u"' has no owner to free it; its holder frees it");
  if (FReleaseHandle) return;
  FReleaseHandle = std::make_shared<TComponent*>(this);
  // Captures the shared slot rather than this, so the closure stays valid after the component has
  // died.
  MainThread().Queue([Handle = FReleaseHandle] {
    if (*Handle != nullptr) (*Handle)->Free();
  });
}

// A partner is listed once however often it is linked, so a single RemoveFreeNotification undoes
// repeated FreeNotification calls.
void TComponent::AddFreeNotify(TComponent* AComponent) {
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
}

bool TComponent::DropFreeNotify(TComponent* AComponent) {
  const auto At = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (At == FFreeNotifies.end()) return false;
  FFreeNotifies.erase(At);
  return true;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  AddFreeNotify(AComponent);
  AComponent->AddFreeNotify(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  DropFreeNotify(AComponent);
  AComponent->DropFreeNotify(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) RemoveFreeNotification(AComponent);
  // Last first, re-checking the bound: a handler may free components. Freeing one below the current
  // position only makes a later step meet a component twice, never skip one.
  for (std::size_t I = FComponents.size(); I-- > 0;) {
    if (I >= FComponents.size()) continue;
    TComponent* Each = FComponents[I].get();
    // Calls travel downwards only; siblings hear of a change because the owner starts the call on
    // itself.
    if (Each != AComponent) Each->Notification(AComponent, Operation);
  }
}

void TComponent::BeginLoading() {
  if (FLoadingCount++ == 0) SetLoadingTree(true);
}

void TComponent::EndLoading() {
  if (FLoadingCount == 0) return;
  // With two BeginLoading calls the first EndLoading goes from 2 to 1 and returns; the second
  // reaches 0 and runs the Loaded() calls.
  if (--FLoadingCount > 0) return;
  std::exception_ptr First;
  LoadedTree(First);
  if (First) std::rethrow_exception(First);
}

void TComponent::SetLoadingTree(bool Loading) {
  if (Loading)
    FComponentState.Include(csLoading);
  else
    FComponentState.Exclude(csLoading);
  for (const auto& Each : FComponents) Each->SetLoadingTree(Loading);
}

void TComponent::LoadedTree(std::exception_ptr& First) {
  // Cleared before Loaded(), and also what ends the search below, since a finished component no
  // longer matches.
  FComponentState.Exclude(csLoading);
  try {
    Loaded();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
  // A Loaded() may free or make components: look for the next one still loading each time. One with a
  // bracket of its own still open finishes at its own EndLoading.
  for (;;) {
    TComponent* Next = nullptr;
    for (const auto& Each : FComponents) {
      if (Each->FComponentState.Contains(csLoading) && Each->FLoadingCount == 0) {
        Next = Each.get();
        break;
      }
    }
    if (Next == nullptr) break;
    // Goes depth first: if A owns B and C, and B owns D, the order is A, B, D, C. Exceptions are
    // collected in First, so one failure does not stop the rest.
    Next->LoadedTree(First);
  }
}

}  // namespace kvr
