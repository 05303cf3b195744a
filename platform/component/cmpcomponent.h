// The component: an object with an owner that frees it, a name unique among its owner's components,
// notifications when a related component comes or goes, and an explicit loading bracket.
// A component tree belongs to one thread (normally the main thread): only that thread creates, names,
// notifies, releases or frees its members.
#pragma once

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlpersistent.h"
#include "platform/rtl/rtlset.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvr {

// Raised for a name the component model refuses, and for ownership moves it cannot make.
class EComponentError : public Exception {
 public:
  explicit EComponentError(std::u16string Message) : Exception(std::move(Message)) {}
};

inline constexpr std::u16string_view SInvalidName = u"'%s' is not a valid component name";
inline constexpr std::u16string_view SDuplicateName = u"A component named %s already exists";

enum TOperation : uint8_t { opInsert, opRemove };

// csDesigning exists for the code that asks; nothing here ever sets it.
enum TComponentStateFlag : uint8_t { csLoading, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateFlag, 8>;

// True when Name is an identifier: an ASCII letter or '_' first, then ASCII letters, digits or '_'.
bool IsValidIdent(std::u16string_view Name);
// Equality of two names ignoring the case of ASCII letters only.
bool SameName(std::u16string_view A, std::u16string_view B);

class TComponent;
template <class T, class... Args>
T* Make(TComponent* Owner, Args&&... Arguments);
// Make for a constructor known only at run time: Construct is called with Owner inside the construction
// bracket and must return the one component it constructed with that owner (EComponentError otherwise).
TComponent* MakeWith(TComponent* Owner, const std::function<std::unique_ptr<TComponent>(TComponent*)>& Construct);

class TComponent : public TPersistent {
 public:
  // AOwner is nullptr for an unowned component (held by std::make_unique<T>(nullptr, ...)); any other
  // owner is accepted only while Make<T>(AOwner, ...) constructs this object: given anywhere else the
  // constructor raises EComponentError, since nothing would then put the object in the owner's list.
  explicit TComponent(TComponent* AOwner);
  // Marks the tree csDestroying, tells every free-notification partner and the owner (which passes it
  // on to its other components) opRemove, frees the owned components last-created first, each taken
  // out of the list before it dies, and finally leaves the owner's list if still in it.
  ~TComponent() override;

  std::u16string ClassName() const override { return u"TComponent"; }

  TComponent* Owner() const { return FOwner; }
  const std::u16string& Name() const { return FName; }
  // Renames the component. Value must be empty or an identifier (SInvalidName) and no other component of
  // the owner may carry it ignoring ASCII case (SDuplicateName); either failure raises EComponentError
  // and leaves the name as it was. Empty names may repeat.
  virtual void SetName(const std::u16string& Value);
  int64_t Tag() const { return FTag; }
  void SetTag(int64_t Value) { FTag = Value; }
  TComponentState ComponentState() const { return FComponentState; }

  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // The owned component at Index in creation order; ERangeError outside 0 to ComponentCount() - 1.
  TComponent* Components(int32_t Index) const;
  // The owned component whose name equals Name ignoring ASCII case; nullptr for none or an empty Name.
  TComponent* FindComponent(std::u16string_view Name) const;

  // Takes an unowned component into this one's list (last) and sends opInsert. Refused with
  // EComponentError, leaving AComponent with the caller, when it has an owner, is this component or one
  // of its owners, or its name is taken here.
  void InsertComponent(std::unique_ptr<TComponent>&& AComponent);
  // Takes AComponent out of this one's list, sends opRemove and hands it to the caller unowned; nullptr
  // when AComponent is not owned by this component.
  std::unique_ptr<TComponent> RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last-created first.
  void DestroyComponents();

  // Asks the owner to free this component now. Nothing when it is already being destroyed; an unowned
  // component belongs to whoever holds its unique_ptr, so Free() on it raises EComponentError.
  void Free();
  // Queues Free() on the main thread's dispatcher and returns, so that an event handler of the component
  // may have it freed once the handler is done; repeated calls queue it once. A component freed before
  // the queued call runs is not touched by it. Unowned components raise EComponentError as in Free().
  void Release();

  // Two-way link: each of the two is told opRemove when the other dies. Nothing for nullptr or itself.
  void FreeNotification(TComponent* AComponent);
  // Undoes FreeNotification both ways.
  void RemoveFreeNotification(TComponent* AComponent);

  // Loading bracket. BeginLoading puts this component and its tree in csLoading (components made inside
  // a loading owner start in it too); brackets nest. The outermost EndLoading takes each member out of
  // csLoading and calls its Loaded(), this component first, then its components in creation order, each
  // before its own components. Every Loaded() runs; the first exception one raised is raised at the end.
  // Loaded() must not free the component it is called on.
  void BeginLoading();
  void EndLoading();

 protected:
  // Tells this component that AComponent was inserted into or is leaving a list, or that a
  // free-notification partner is dying. The base forgets AComponent as a partner on opRemove and passes
  // the call to each owned component other than AComponent. Overrides clear their borrowed pointers
  // to AComponent on opRemove and call the base.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once at the end of the loading bracket, after csLoading was cleared.
  virtual void Loaded() {}
  // Called by Make and MakeWith once the most derived constructor has run and the owner took the
  // object; what it raises frees the object again and reaches Make's caller.
  virtual void AfterConstruction() {}
  // Called before any destructor runs when the owner frees the component (Free, DestroyComponents, the
  // owner's own destruction); not for an unowned component deleted by its holder. Must not raise.
  virtual void BeforeDestruction() noexcept {}
  // Puts csDestroying on this component and its whole tree. Derived destructors that must see their
  // components gone first call Destroying() and DestroyComponents() themselves.
  void Destroying();

 private:
  template <class T, class... Args>
  friend T* Make(TComponent* Owner, Args&&... Arguments);
  friend TComponent* MakeWith(TComponent* Owner,
                              const std::function<std::unique_ptr<TComponent>(TComponent*)>& Construct);

  // Set by Make for the one constructor it runs; restored when Make ends.
  class TOwnerGrant {
   public:
    explicit TOwnerGrant(TComponent* Owner);
    ~TOwnerGrant();
    TOwnerGrant(const TOwnerGrant&) = delete;
    TOwnerGrant& operator=(const TOwnerGrant&) = delete;

   private:
    TComponent* FPrevious;
  };
  void Adopt(std::unique_ptr<TComponent> AComponent);
  // Runs AfterConstruction of the adopted AComponent, freeing it when that raises.
  void Constructed(TComponent* AComponent);
  void ValidateRename(const TComponent* AComponent, const std::u16string& NewName) const;
  void Insert(std::unique_ptr<TComponent> AComponent);
  std::unique_ptr<TComponent> TakeOut(TComponent* AComponent);
  void SetLoadingTree(bool Loading);
  void LoadedTree(std::exception_ptr& First);
  void AddFreeNotify(TComponent* AComponent);
  bool DropFreeNotify(TComponent* AComponent);
  void NotifyLeaving();

  TComponent* FOwner = nullptr;
  std::u16string FName;
  int64_t FTag = 0;
  TComponentState FComponentState;
  int32_t FLoadingCount = 0;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  // In its owner's list since Make or InsertComponent, and not handed out by RemoveComponent.
  bool FListed = false;
  // Shared with the closure Release() queued; cleared when this component dies.
  std::shared_ptr<TComponent*> FReleaseHandle;
};

// Creates a T owned by Owner (not nullptr): T's constructor sees Owner() set, and when it has completed
// the owner's list takes the object and the owner gets opInsert. Answers the new object, which the owner
// frees; on an exception nothing is left behind.
template <class T, class... Args>
T* Make(TComponent* Owner, Args&&... Arguments) {
  static_assert(std::is_base_of_v<TComponent, T>, "Make creates components");
  if (Owner == nullptr) throw EComponentError(u"Make needs an owner; an unowned component is made by make_unique");
  std::unique_ptr<T> Made;
  {
    TComponent::TOwnerGrant Grant(Owner);
    Made = std::make_unique<T>(Owner, std::forward<Args>(Arguments)...);
  }
  T* Result = Made.get();
  Owner->Adopt(std::move(Made));
  Owner->Constructed(Result);
  return Result;
}

}  // namespace kvr
