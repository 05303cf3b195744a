/*
 * Exercises component ownership, notification, naming, loading and destruction through small
 * subclasses that record what happens to them. Tests build owners and children with Make, free
 * them by different routes, then compare the recorded logs, counts and remaining links with the
 * expected ones. TLinked components share two process-wide tables, one of live objects and one of
 * destructions by id, so tests that read the counts clear them first. The other recorders write to
 * their own lists or to a vector of the test, which has to outlive the components.
 */
#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpdispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Every live TLinked, so that a destructor can prove that no pointer it still holds is dangling even
// without a sanitizer.
std::set<const TComponent*>& LiveLinked() {
  // A function-local static, built at first use and shared by the tests in this file; the ring
  // test expects it empty at its end.
  static std::set<const TComponent*> Live;
  return Live;
}

// Destructor runs by component id. Reading an id that never died inserts a 0, which is why the
// checks can index it freely. The ids repeat between tests and loop passes, so stale counts must
// be cleared.
std::map<int, int>& DestroyCounts() {
  static std::map<int, int> Counts;
  return Counts;
}

// A component that borrows pointers: Partners are free-notified (they may live under another owner),
// Siblings are not, and rely on the common owner passing opRemove on.
class TLinked : public TComponent {
 public:
  // Registers only once the base constructor has accepted the owner, so a refused component never
  // enters the live set.
  TLinked(TComponent* AOwner, int Id) : TComponent(AOwner), FId(Id) { LiveLinked().insert(this); }
  // Whatever links remain here must point to live objects, because Notification should have
  // removed the dead ones. The object leaves the live set after those checks, and the count goes
  // up last, so a second destruction would show as 2.
  ~TLinked() override {
    for (TComponent* Each : FPartners) Touch(Each);
    for (TComponent* Each : FSiblings) Touch(Each);
    // Dropping the links of the dying partner must be harmless too.
    for (TComponent* Each : FPartners) RemoveFreeNotification(Each);
    LiveLinked().erase(this);
    ++DestroyCounts()[FId];
  }
  std::u16string ClassName() const override { return u"TLinked"; }

  // Stores the pointer and links for notification in one step; a stored pointer without the link
  // could outlive a partner that has another owner.
  void AddPartner(TLinked* Other) {
    FPartners.push_back(Other);
    FreeNotification(Other);
  }
  void AddSibling(TLinked* Other) { FSiblings.push_back(Other); }
  int Id() const { return FId; }
  std::size_t LinkCount() const { return FPartners.size() + FSiblings.size(); }

 protected:
  // Erases every occurrence of the dying component from both lists, so one notification is enough
  // even if it was linked more than once. Without this, the destructor would touch a freed object.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove) {
      std::erase(FPartners, AComponent);
      std::erase(FSiblings, AComponent);
    }
    TComponent::Notification(AComponent, Operation);
  }

 private:
  // Looks the address up in the live set before reading through it, so a stale link is reported by
  // the test itself. The volatile read keeps the compiler from dropping an otherwise unused
  // access.
  static void Touch(const TComponent* Other) {
    EXPECT_TRUE(LiveLinked().count(Other)) << "a freed component is still linked";
    // Reads the other object: AddressSanitizer reports it when the pointer dangles.
    volatile int64_t Seen = Other->Tag();
    (void)Seen;
  }
  int FId;
  std::vector<TComponent*> FPartners;
  std::vector<TComponent*> FSiblings;
};

// Adds no behaviour, so tests can use it where only the owning side of TComponent matters.
class TRingOwner : public TComponent {
 public:
  explicit TRingOwner(TComponent* AOwner) : TComponent(AOwner) {}
};

// The first two free a whole owner while the other still stands, the next three free the children
// one at a time, and OuterOwner takes down nested owners in one go.
enum class TRingTeardown { OwnerAFirst, OwnerBFirst, ChildrenInCreationOrder, ChildrenReversed, Shuffled, OuterOwner };

// Name becomes part of the test's name; Seed is read only by the Shuffled cases.
struct TRingCase {
  const char* Name;
  TRingTeardown Teardown;
  unsigned Seed;
};

class ComponentRing : public testing::TestWithParam<TRingCase> {};

// Twelve components in two owners, alternating, each free-notifying the next (a ring across the owners)
// and the one five ahead, and borrowing the sibling two ahead without free notification.
TEST_P(ComponentRing, EveryTeardownOrderClearsEveryLink) {
  const TRingCase& C = GetParam();
  DestroyCounts().clear();
  auto Outer = std::make_unique<TRingOwner>(nullptr);
  std::unique_ptr<TRingOwner> A;
  std::unique_ptr<TRingOwner> B;
  TRingOwner* OwnerA;
  TRingOwner* OwnerB;
  // Here the owners are nested, Outer owning OwnerA and OwnerA owning OwnerB, and A and B stay
  // null. In the other cases A and B hold two independent owners and Outer stays empty.
  if (C.Teardown == TRingTeardown::OuterOwner) {
    OwnerA = Make<TRingOwner>(Outer.get());
    OwnerB = Make<TRingOwner>(OwnerA);
  } else {
    A = std::make_unique<TRingOwner>(nullptr);
    B = std::make_unique<TRingOwner>(nullptr);
    OwnerA = A.get();
    OwnerB = B.get();
  }
  std::vector<TLinked*> Ring;
  // Even positions go to OwnerA and odd ones to OwnerB.
  for (int I = 0; I < 12; ++I) Ring.push_back(Make<TLinked>(I % 2 == 0 ? OwnerA : OwnerB, I));
  for (int I = 0; I < 12; ++I) {
    // Steps of 1 and 5 change parity, so partners are always under the other owner, while a step
    // of 2 stays under the same one. Component 0, for example, gets partners 1 and 5 in OwnerB and
    // sibling 2 in OwnerA.
    Ring[I]->AddPartner(Ring[(I + 1) % 12]);
    Ring[I]->AddPartner(Ring[(I + 5) % 12]);
    Ring[I]->AddSibling(Ring[(I + 2) % 12]);
  }

  // Frees the children in the given order. After each one, every component whose destructor has
  // not run must still be in the live set. Freed entries of Ring are only compared by address and
  // count, never dereferenced.
  auto FreeChildren = [&](std::vector<int> Order) {
    for (int I : Order) {
      Ring[I]->Free();
      for (int J = 0; J < 12; ++J)
        if (DestroyCounts()[J] == 0) {
          EXPECT_TRUE(LiveLinked().count(Ring[J]));
        }
    }
  };
  std::vector<int> Order(12);
  for (int I = 0; I < 12; ++I) Order[I] = I;
  switch (C.Teardown) {
    case TRingTeardown::OwnerAFirst:
      A.reset();
      B.reset();
      break;
    case TRingTeardown::OwnerBFirst:
      B.reset();
      // With OwnerB gone, both partners of each even component are dead and its sibling is not:
      // component 0 has lost 1 and 5 and keeps 2, which leaves one link.
      for (int I = 0; I < 12; I += 2) EXPECT_EQ(Ring[I]->LinkCount(), 1u) << "only the sibling link stays";
      A.reset();
      break;
    case TRingTeardown::ChildrenInCreationOrder:
      FreeChildren(Order);
      break;
    case TRingTeardown::ChildrenReversed:
      std::reverse(Order.begin(), Order.end());
      FreeChildren(Order);
      break;
    case TRingTeardown::Shuffled:
      // The generator is seeded from the case, so a failing order can be repeated by running the
      // same case again.
      std::shuffle(Order.begin(), Order.end(), std::mt19937(C.Seed));
      FreeChildren(Order);
      break;
    case TRingTeardown::OuterOwner:
      Outer.reset();
      break;
  }
  // A is still set only in the cases that freed the children singly; each child must then have
  // left its owner's list.
  if (A) {
    EXPECT_EQ(A->ComponentCount(), 0);
  }
  // Resetting a pointer that is already null does nothing, so this common ending suits every case.
  A.reset();
  B.reset();
  Outer.reset();
  // A count of 0 would mean a leak and 2 a double destruction.
  for (int I = 0; I < 12; ++I) EXPECT_EQ(DestroyCounts()[I], 1) << "component " << I;
  EXPECT_TRUE(LiveLinked().empty());
}

// The lambda turns the case name into the test name suffix, so names must be unique and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Orders, ComponentRing,
                         testing::Values(TRingCase{"OwnerAFirst", TRingTeardown::OwnerAFirst, 0},
                                         TRingCase{"OwnerBFirst", TRingTeardown::OwnerBFirst, 0},
                                         TRingCase{"ChildrenInCreationOrder", TRingTeardown::ChildrenInCreationOrder, 0},
                                         TRingCase{"ChildrenReversed", TRingTeardown::ChildrenReversed, 0},
                                         TRingCase{"Shuffled1", TRingTeardown::Shuffled, 1},
                                         TRingCase{"Shuffled2", TRingTeardown::Shuffled, 2},
                                         TRingCase{"Shuffled3", TRingTeardown::Shuffled, 3},
                                         TRingCase{"OuterOwner", TRingTeardown::OuterOwner, 0}),
                         [](const testing::TestParamInfo<TRingCase>& Info) { return Info.param.Name; });

// A component that frees another component of its owner when it dies, unless told that one went first.
class TParentOfOther : public TComponent {
 public:
  TParentOfOther(TComponent* AOwner, TComponent* Child) : TComponent(AOwner), FChild(Child) {}
  // Frees the child from inside its own destructor, which can happen while the common owner is
  // already tearing down its list. FChild is null when the child died first.
  ~TParentOfOther() override {
    if (FChild != nullptr) FChild->Free();
  }
  void SetChild(TComponent* Child) { FChild = Child; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Relies on the common owner passing opRemove on, since no free notification is set up.
    // Without this the destructor would free the child a second time.
    if (Operation == opRemove && AComponent == FChild) FChild = nullptr;
    TComponent::Notification(AComponent, Operation);
  }

 private:
  TComponent* FChild;
};

// Owners free the last created child first, so the two passes reach the pair from opposite sides.
// With the child made first, the parent dies earlier and frees it; with the child made second, it
// dies by itself and the parent must forget it.
TEST(Component, ChildFreedByItsParentDuringTheOwnersTeardownIsFreedOnce) {
  for (bool ChildFirst : {true, false}) {
    SCOPED_TRACE(ChildFirst ? "child made before the parent" : "child made after the parent");
    DestroyCounts().clear();
    auto Owner = std::make_unique<TRingOwner>(nullptr);
    TLinked* Before = Make<TLinked>(Owner.get(), 1);
    TParentOfOther* Parent;
    TLinked* Child;
    if (ChildFirst) {
      Child = Make<TLinked>(Owner.get(), 2);
      Parent = Make<TParentOfOther>(Owner.get(), Child);
    } else {
      // The child does not exist yet, so the parent starts with none and is given it afterwards.
      Parent = Make<TParentOfOther>(Owner.get(), nullptr);
      Child = Make<TLinked>(Owner.get(), 2);
      Parent->SetChild(Child);
    }
    TLinked* After = Make<TLinked>(Owner.get(), 3);
    // Components made before and after the pair both borrow the child, so one of them still holds
    // a link when the child dies and must be told, whoever frees it.
    Before->AddSibling(Child);
    After->AddSibling(Child);
    Before->AddPartner(After);
    Owner.reset();
    EXPECT_EQ(DestroyCounts()[1], 1);
    EXPECT_EQ(DestroyCounts()[2], 1);
    EXPECT_EQ(DestroyCounts()[3], 1);
  }
}

// Notes every notification it gets, as "+name" or "-name".
class TWatcher : public TComponent {
 public:
  explicit TWatcher(TComponent* AOwner) : TComponent(AOwner) {}
  std::vector<std::u16string> Seen;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Records the name as it is at that moment: a component that is unnamed when inserted leaves a
    // bare "+".
    Seen.push_back((Operation == opInsert ? u"+" : u"-") + AComponent->Name());
    TComponent::Notification(AComponent, Operation);
  }
};

class TPlain : public TComponent {
 public:
  explicit TPlain(TComponent* AOwner, std::u16string Name = u"") : TComponent(AOwner) {
    // Named in the constructor: checked against the owner's list although not yet in it.
    if (!Name.empty()) SetName(Name);
    // Captures Owner() while construction is still running, to show that it is already set before
    // the component is listed.
    OwnerSeenInConstructor = AOwner != nullptr ? Owner() : nullptr;
  }
  std::u16string ClassName() const override { return u"TPlain"; }
  TComponent* OwnerSeenInConstructor = nullptr;
};

// Make notifies once the constructor has finished. First names itself in its constructor and is
// seen as "+First", whereas Watcher gets its name after Make and is seen as "+". Watcher's own
// list shows that a component is not told of its own insertion.
TEST(Component, MakeListsTheComponentAfterItsConstructorAndTellsTheOthers) {
  auto Owner = std::make_unique<TWatcher>(nullptr);
  Owner->SetName(u"Owner");
  TWatcher* Watcher = Make<TWatcher>(Owner.get());
  Watcher->SetName(u"Watcher");
  TPlain* First = Make<TPlain>(Owner.get(), u"First");
  EXPECT_EQ(First->OwnerSeenInConstructor, Owner.get());
  EXPECT_EQ(First->Owner(), Owner.get());
  ASSERT_EQ(Owner->ComponentCount(), 2);
  EXPECT_EQ(Owner->Components(0), Watcher);
  EXPECT_EQ(Owner->Components(1), First);
  EXPECT_THROW(Owner->Components(2), ERangeError);
  EXPECT_THROW(Owner->Components(-1), ERangeError);
  EXPECT_EQ(Owner->Seen, (std::vector<std::u16string>{u"+", u"+First"}));
  EXPECT_EQ(Watcher->Seen, (std::vector<std::u16string>{u"+First"}));
  First->Free();
  EXPECT_EQ(Owner->ComponentCount(), 1);
  EXPECT_EQ(Owner->Seen.back(), u"-First");
  EXPECT_EQ(Watcher->Seen.back(), u"-First");
  EXPECT_EQ(Owner->FindComponent(u"First"), nullptr);
}

// Passing an owner straight to a constructor is refused, and so is Make without an owner. Both
// refusals must leave the owner's list as it was.
TEST(Component, AnOwnerIsAcceptedOnlyThroughMake) {
  auto Owner = std::make_unique<TRingOwner>(nullptr);
  EXPECT_THROW(std::make_unique<TPlain>(Owner.get()), EComponentError);
  EXPECT_EQ(Owner->ComponentCount(), 0);
  EXPECT_THROW(Make<TPlain>(nullptr), EComponentError);
  // A grant is for one object: a component made inside another's constructor needs its own Make.
  struct TMaker : TComponent {
    // Uses the component under construction as owner, before that component is in its own owner's
    // list.
    explicit TMaker(TComponent* AOwner) : TComponent(AOwner) { Inner = Make<TPlain>(this, u"Inner"); }
    TPlain* Inner;
  };
  TMaker* Made = Make<TMaker>(Owner.get());
  EXPECT_EQ(Made->Inner->Owner(), Made);
  EXPECT_EQ(Made->FindComponent(u"inner"), Made->Inner);
  // A refused name in the constructor leaves nothing behind.
  Make<TPlain>(Owner.get(), u"Taken");
  // The clash ignores case. The count of 2 below is Made and "Taken"; the refused component is not
  // listed.
  EXPECT_THROW(Make<TPlain>(Owner.get(), u"TAKEN"), EComponentError);
  EXPECT_EQ(Owner->ComponentCount(), 2);
}

TEST(Component, NamesAreIdentifiersUniqueIgnoringCase) {
  struct Case {
    std::u16string Name;
    bool Valid;
  };
  // The empty name is valid, a leading digit is not, and a letter outside ASCII is refused.
  const Case Cases[] = {
      {u"Grid1", true},  {u"_x", true},      {u"a_b_9", true}, {u"", true},         {u"1abc", false},
      {u"a b", false},   {u"a-b", false},    {u"\u00c4rger", false}, {u"x.y", false}, {u"Z", true},
  };
  for (const Case& C : Cases) {
    auto Comp = std::make_unique<TPlain>(nullptr);
    // A known starting name makes it visible that a refused SetName keeps the old one.
    Comp->SetName(u"Before");
    if (C.Valid) {
      Comp->SetName(C.Name);
      EXPECT_EQ(Comp->Name(), C.Name);
    } else {
      try {
        Comp->SetName(C.Name);
        ADD_FAILURE() << "accepted an invalid name";
      } catch (const EComponentError& E) {
        EXPECT_EQ(E.Message(), u"'" + C.Name + u"' is not a valid component name");
      }
      EXPECT_EQ(Comp->Name(), u"Before");
    }
  }

  auto Owner = std::make_unique<TRingOwner>(nullptr);
  TPlain* Grid = Make<TPlain>(Owner.get(), u"Grid1");
  TPlain* Other = Make<TPlain>(Owner.get(), u"Other");
  try {
    Other->SetName(u"grid1");
    ADD_FAILURE() << "accepted a duplicate name";
  } catch (const EComponentError& E) {
    // The message quotes the name as requested, "grid1", and not the spelling already in use,
    // "Grid1".
    EXPECT_STREQ(E.what(), "A component named grid1 already exists");
  }
  EXPECT_EQ(Other->Name(), u"Other");
  EXPECT_EQ(Owner->FindComponent(u"GRID1"), Grid);
  EXPECT_EQ(Owner->FindComponent(u"grid2"), nullptr);
  // An empty name means unnamed, so looking it up finds nothing.
  EXPECT_EQ(Owner->FindComponent(u""), nullptr);
  // A component may change the case of its own name; empty names repeat.
  Grid->SetName(u"GRID1");
  EXPECT_EQ(Grid->Name(), u"GRID1");
  Make<TPlain>(Owner.get());
  Make<TPlain>(Owner.get());
  // Grid, Other and the two unnamed components.
  EXPECT_EQ(Owner->ComponentCount(), 4);
  // Components of different owners may share a name.
  auto Second = std::make_unique<TRingOwner>(nullptr);
  EXPECT_NO_THROW(Make<TPlain>(Second.get(), u"grid1"));
}

// Asked to activate while loading, it waits for Loaded(); ActivationLog shows the order.
class TActivating : public TComponent {
 public:
  TActivating(TComponent* AOwner, std::u16string Name, std::vector<std::u16string>* ActivationLog)
      : TComponent(AOwner), FLog(ActivationLog) {
    SetName(Name);
  }
  // While loading, the request is only stored, and the last value wins. Otherwise the name is
  // logged on a change from inactive to active, so setting true twice logs once.
  void SetActive(bool Value) {
    if (ComponentState().Contains(csLoading)) {
      FStreamedActive = Value;
      return;
    }
    if (Value && !FActive) FLog->push_back(Name());
    FActive = Value;
  }
  bool Active() const { return FActive; }
  int LoadedCalls = 0;
  bool FailInLoaded = false;

 protected:
  // The loading flag has to be cleared before this runs, or SetActive would merely store the value
  // again. The optional failure comes after activation, so a failing component still appears in
  // the log.
  void Loaded() override {
    ++LoadedCalls;
    EXPECT_FALSE(ComponentState().Contains(csLoading));
    if (FStreamedActive) SetActive(true);
    if (FailInLoaded) throw EComponentError(u"failed in Loaded: " + Name());
  }

 private:
  std::vector<std::u16string>* FLog;
  bool FStreamedActive = false;
  bool FActive = false;
};

// Activation is requested in the order Third, Moved, First, Second, yet the log must follow the
// owner's list. The inner BeginLoading and EndLoading pair shows that brackets nest and only the
// outermost end triggers Loaded.
TEST(Component, ActivationAskedInsideTheLoadingBracketHappensAtItsEndInCreationOrder) {
  std::vector<std::u16string> Log;
  auto Owner = std::make_unique<TRingOwner>(nullptr);
  Owner->BeginLoading();
  EXPECT_TRUE(Owner->ComponentState().Contains(csLoading));
  TActivating* First = Make<TActivating>(Owner.get(), u"First", &Log);
  TActivating* Second = Make<TActivating>(Owner.get(), u"Second", &Log);
  TActivating* Third = Make<TActivating>(Owner.get(), u"Third", &Log);
  auto Moved = std::make_unique<TActivating>(nullptr, u"Moved", &Log);
  // Keeps a plain pointer because the unique_ptr is emptied by the insertion, after which the
  // owner holds the component.
  TActivating* MovedIn = Moved.get();
  Owner->InsertComponent(std::move(Moved));
  EXPECT_TRUE(MovedIn->ComponentState().Contains(csLoading));
  Third->SetActive(true);
  MovedIn->SetActive(true);
  First->SetActive(true);
  Second->SetActive(true);
  Owner->BeginLoading();
  Owner->EndLoading();
  EXPECT_TRUE(Log.empty()) << "nothing activates before the outermost EndLoading";
  EXPECT_FALSE(First->Active());
  Owner->EndLoading();
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"First", u"Second", u"Third", u"Moved"}));
  for (TActivating* Each : {First, Second, Third, MovedIn}) {
    EXPECT_EQ(Each->LoadedCalls, 1);
    EXPECT_TRUE(Each->Active());
    EXPECT_FALSE(Each->ComponentState().Contains(csLoading));
    EXPECT_FALSE(Each->ComponentState().Contains(csDesigning));
  }
  // Outside the bracket activation is immediate; an unmatched EndLoading changes nothing.
  Owner->EndLoading();
  TActivating* Later = Make<TActivating>(Owner.get(), u"Later", &Log);
  Later->SetActive(true);
  EXPECT_EQ(Log.back(), u"Later");
  // Later was made outside a bracket, so it was never loading and gets no Loaded call.
  EXPECT_EQ(Later->LoadedCalls, 0);
}

// Second and Third both fail, but only Second's error comes out. Third in the log proves that the
// remaining components were still processed, and the loading flag must be gone despite the
// failure.
TEST(Component, EveryLoadedRunsAndTheFirstFailureIsRaised) {
  std::vector<std::u16string> Log;
  auto Owner = std::make_unique<TRingOwner>(nullptr);
  Owner->BeginLoading();
  TActivating* First = Make<TActivating>(Owner.get(), u"First", &Log);
  TActivating* Second = Make<TActivating>(Owner.get(), u"Second", &Log);
  TActivating* Third = Make<TActivating>(Owner.get(), u"Third", &Log);
  Second->FailInLoaded = true;
  Third->FailInLoaded = true;
  for (TActivating* Each : {First, Second, Third}) Each->SetActive(true);
  try {
    Owner->EndLoading();
    ADD_FAILURE() << "the failure of Loaded was lost";
  } catch (const EComponentError& E) {
    EXPECT_EQ(E.Message(), u"failed in Loaded: Second");
  }
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"First", u"Second", u"Third"}));
  EXPECT_FALSE(Owner->ComponentState().Contains(csLoading));
}

TEST(Component, OwnershipMovesWithRemoveAndInsert) {
  auto From = std::make_unique<TWatcher>(nullptr);
  auto To = std::make_unique<TWatcher>(nullptr);
  TWatcher* FromSibling = Make<TWatcher>(From.get());
  TWatcher* ToSibling = Make<TWatcher>(To.get());
  TPlain* Moving = Make<TPlain>(From.get(), u"Moving");
  // Differs from "Moving" only in case, which is enough to block the first insertion below.
  Make<TPlain>(To.get(), u"moving");

  // Removal hands ownership to the caller, clears the component's owner and tells the former
  // siblings.
  std::unique_ptr<TComponent> Held = From->RemoveComponent(Moving);
  ASSERT_EQ(Held.get(), Moving);
  EXPECT_EQ(Moving->Owner(), nullptr);
  EXPECT_EQ(From->ComponentCount(), 1);
  EXPECT_EQ(FromSibling->Seen.back(), u"-Moving");
  EXPECT_EQ(From->RemoveComponent(Moving), nullptr) << "not owned there any more";

  // The name is taken at the destination: refused, and the caller still holds the component.
  EXPECT_THROW(To->InsertComponent(std::move(Held)), EComponentError);
  // A refused insertion must not consume the pointer, so the caller can rename the component and
  // try again.
  ASSERT_EQ(Held.get(), Moving);
  Moving->SetName(u"Moved");
  To->InsertComponent(std::move(Held));
  EXPECT_EQ(Held, nullptr);
  EXPECT_EQ(Moving->Owner(), To.get());
  EXPECT_EQ(ToSibling->Seen.back(), u"+Moved");
  EXPECT_EQ(To->FindComponent(u"MOVED"), Moving);

  // No ownership cycles: a component cannot go into its own tree.
  auto Root = std::make_unique<TRingOwner>(nullptr);
  // Builds the chain Root, Inner, Innermost. Root is refused both by its grandchild and by its
  // direct child.
  TRingOwner* Inner = Make<TRingOwner>(Root.get());
  TRingOwner* Innermost = Make<TRingOwner>(Inner);
  std::unique_ptr<TComponent> RootHeld = std::move(Root);
  EXPECT_THROW(Innermost->InsertComponent(std::move(RootHeld)), EComponentError);
  EXPECT_NE(RootHeld, nullptr);
  EXPECT_THROW(Inner->InsertComponent(std::move(RootHeld)), EComponentError);
  // An owned component is not handed over by a stray unique_ptr.
  std::unique_ptr<TComponent> Stray(Innermost);
  EXPECT_THROW(To->InsertComponent(std::move(Stray)), EComponentError);
  (void)Stray.release();
  EXPECT_EQ(Inner->ComponentCount(), 1);
}

TEST(Component, FreeAsksTheOwnerAndUnownedComponentsBelongToTheirHolder) {
  auto Owner = std::make_unique<TRingOwner>(nullptr);
  TPlain* Child = Make<TPlain>(Owner.get(), u"Child");
  Make<TPlain>(Child, u"GrandChild");
  // Frees GrandChild as well, since Child owns it.
  Child->Free();
  EXPECT_EQ(Owner->ComponentCount(), 0);
  auto Unowned = std::make_unique<TPlain>(nullptr, u"Alone");
  // Without an owner there is nobody to ask, so both calls raise and leave the component intact
  // for its holder.
  EXPECT_THROW(Unowned->Free(), EComponentError);
  EXPECT_THROW(Unowned->Release(), EComponentError);
  EXPECT_EQ(Unowned->Name(), u"Alone");
}

TEST(Component, ReleaseFreesOnceWhenTheMainThreadDrains) {
  TMainThreadDispatcher& Main = MainThread();
  ASSERT_TRUE(Main.IsMainThread());
  // Empties the queue of earlier calls, so that the later true result can only come from this
  // test's Release.
  Main.CheckSynchronize();
  auto Owner = std::make_unique<TWatcher>(nullptr);
  TPlain* Released = Make<TPlain>(Owner.get(), u"Released");
  // Two requests before the queue is drained must end in one destruction, which the single
  // "-Released" entry confirms.
  Released->Release();
  Released->Release();
  EXPECT_EQ(Owner->ComponentCount(), 1) << "Release does not free at once";
  EXPECT_TRUE(Main.CheckSynchronize());
  EXPECT_EQ(Owner->ComponentCount(), 0);
  EXPECT_EQ(std::count(Owner->Seen.begin(), Owner->Seen.end(), u"-Released"), 1);

  // Freed before the queue drains: the queued call finds nothing to free.
  TPlain* Early = Make<TPlain>(Owner.get(), u"Early");
  Make<TPlain>(Owner.get(), u"Stays");
  Early->Release();
  Early->Free();
  Main.CheckSynchronize();
  // Only "Stays" is left; the queued call for Early had no effect on it.
  EXPECT_EQ(Owner->ComponentCount(), 1);
  // The owner goes first: the same.
  Make<TPlain>(Owner.get(), u"Orphan")->Release();
  Owner.reset();
  // There is no result to compare: the queued call must simply cope with a component that has gone
  // together with its owner.
  Main.CheckSynchronize();
}

// The two sides live under different owners, so a removal on one side reaches the other only
// through a free notification link.
TEST(Component, FreeNotificationIsTwoWayAndCanBeUndone) {
  auto OwnerA = std::make_unique<TRingOwner>(nullptr);
  auto OwnerB = std::make_unique<TRingOwner>(nullptr);
  TWatcher* Left = Make<TWatcher>(OwnerA.get());
  TPlain* LeftTarget = Make<TPlain>(OwnerA.get(), u"LeftTarget");
  TWatcher* Right = Make<TWatcher>(OwnerB.get());
  Right->SetName(u"Right");
  TPlain* RightTarget = Make<TPlain>(OwnerB.get(), u"RightTarget");
  Left->FreeNotification(RightTarget);
  // Repeating a link must not repeat the message, and linking to itself or to null has to be
  // accepted quietly.
  Left->FreeNotification(RightTarget);
  Left->FreeNotification(Left);
  Left->FreeNotification(nullptr);
  Right->FreeNotification(LeftTarget);
  Right->RemoveFreeNotification(LeftTarget);
  // Drops the entries recorded during insertion, so that the comparisons below see removals only.
  Left->Seen.clear();
  Right->Seen.clear();
  RightTarget->Free();
  EXPECT_EQ(Left->Seen, (std::vector<std::u16string>{u"-RightTarget"})) << "told once";
  LeftTarget->Free();
  // Right still hears of RightTarget through their common owner, but not of LeftTarget, whose link
  // was removed.
  EXPECT_TRUE(Right->Seen.size() == 1 && Right->Seen[0] == u"-RightTarget") << "the link was undone";
  // The other way round: the target learns of the watcher's end.
  TWatcher* Target = Make<TWatcher>(OwnerB.get());
  // Named only now, so that its removal can be recognised as "-Left".
  Left->SetName(u"Left");
  Target->FreeNotification(Left);
  Left->Free();
  EXPECT_EQ(Target->Seen.back(), u"-Left");
}

// Each destructor logs in its own body, and children are freed afterwards by the base destructor,
// so an owner appears before its children. Root comes first, then B before A, and under A first A2
// and then A1.
TEST(Component, DestructionMarksTheTreeDestroyingAndFreesLastCreatedFirst) {
  std::vector<std::u16string> Order;
  struct TNoting : TComponent {
    TNoting(TComponent* AOwner, std::u16string Name, std::vector<std::u16string>* Order)
        : TComponent(AOwner), FOrder(Order) {
      SetName(Name);
    }
    ~TNoting() override {
      // An unowned one is deleted by its holder: the base marks it, after this body.
      if (Owner() != nullptr) {
        EXPECT_TRUE(ComponentState().Contains(csDestroying));
        EXPECT_TRUE(Owner()->ComponentState().Contains(csDestroying));
        EXPECT_EQ(Owner()->FindComponent(Name()), nullptr) << "taken out of the list before it dies";
      }
      // Has to be logged here: the base destructor, which follows, is what frees the owned
      // components.
      FOrder->push_back(Name());
    }
    std::vector<std::u16string>* FOrder;
  };
  auto Root = std::make_unique<TNoting>(nullptr, u"Root", &Order);
  TNoting* A = Make<TNoting>(Root.get(), u"A", &Order);
  Make<TNoting>(A, u"A1", &Order);
  Make<TNoting>(A, u"A2", &Order);
  Make<TNoting>(Root.get(), u"B", &Order);
  Root->SetTag(7);
  EXPECT_EQ(Root->Tag(), 7);
  // TNoting does not override ClassName, so the base's answer is expected.
  EXPECT_EQ(Root->ClassName(), u"TComponent");
  Root.reset();
  EXPECT_EQ(Order, (std::vector<std::u16string>{u"Root", u"B", u"A", u"A2", u"A1"}));
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// Records which class its hooks saw, so that a derived class's name is known in both.
struct TTracedBase : TComponent {
  // Keeps a reference to the caller's log, which must outlive the component because the destructor
  // still writes to it.
  TTracedBase(TComponent* AOwner, std::vector<std::string>& Log) : TComponent(AOwner), FLog(Log) {}
  virtual std::string Kind() const { return "base"; }
  // Logs before it may raise, so the log shows that the hook ran even when construction is
  // refused.
  void AfterConstruction() override {
    FLog.push_back("after " + Kind());
    if (Name() == u"Refuse") throw EComponentError(u"refused");
  }
  // Runs before any destructor, when the virtual call still reaches the derived class; from this
  // base's destructor, Kind() would answer "base".
  void BeforeDestruction() noexcept override { FLog.push_back("before " + Kind()); }
  ~TTracedBase() override { FLog.push_back("destroyed"); }
  std::vector<std::string>& FLog;
};
struct TTracedDerived : TTracedBase {
  // The name is set in the constructor, so AfterConstruction can already act on it.
  TTracedDerived(TComponent* AOwner, std::vector<std::string>& Log, const std::u16string& AName = {})
      : TTracedBase(AOwner, Log) {
    SetName(AName);
  }
  std::string Kind() const override { return "derived"; }
};

TEST(Component, HooksSeeTheMostDerivedClassOnEveryFreeingPath) {
  struct TCase {
    const char* Path;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*FreeIt)(TComponent& Owner, TComponent& Made);
  };
  const TCase Cases[] = {
      {"Free", [](TComponent&, TComponent& Made) { Made.Free(); }},
      {"DestroyComponents", [](TComponent& Owner, TComponent&) { Owner.DestroyComponents(); }},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Log;
    // Declared after Log and therefore destroyed before it, so a late log entry would still have a
    // valid vector.
    TComponent Owner(nullptr);
    TComponent* Made = Make<TTracedDerived>(&Owner, Log);
    C.FreeIt(Owner, *Made);
    EXPECT_EQ(Log, (std::vector<std::string>{"after derived", "before derived", "destroyed"})) << C.Path;
    EXPECT_EQ(Owner.ComponentCount(), 0) << C.Path;
  }
  // Freed with its owner's owner.
  std::vector<std::string> Log;
  {
    // Leaving the block destroys Top, which frees Middle and through it the traced component, with
    // no explicit call to free it.
    TComponent Top(nullptr);
    auto* Middle = Make<TComponent>(&Top);
    Make<TTracedDerived>(Middle, Log);
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"after derived", "before derived", "destroyed"}));
}

// A component refused by its own hook is fully constructed by then, so it goes through the normal
// sequence, with BeforeDestruction and the destructor, and must not stay in the owner's list.
TEST(Component, AfterConstructionThatRaisesLeavesNothingBehind) {
  std::vector<std::string> Log;
  TComponent Owner(nullptr);
  EXPECT_THROW(Make<TTracedDerived>(&Owner, Log, u"Refuse"), EComponentError);
  EXPECT_EQ(Owner.ComponentCount(), 0);
  EXPECT_EQ(Log, (std::vector<std::string>{"after derived", "before derived", "destroyed"}));
}

}  // namespace
}  // namespace kvr
