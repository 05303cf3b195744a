/*
 * Implements a list of metadata objects that is itself a metadata object, so an operation called
 * on the list is passed on to its items. A list works in one of two modes: an owning list creates,
 * parents, numbers, stores and frees its items, while a reference list holds pointers to objects
 * kept elsewhere and may contain empty slots. Add and Insert meet in InsertItem, and Remove ends
 * in Delete. In an owning list an item's position must equal its index, because Remove finds items
 * that way; Renumber restores this after a change. Changed then lets a list refresh what it
 * derives from its items.
 */
#include "engine/catalog/kvrconfigobjs.h"

#include <atomic>
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstrbuilder.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"

namespace kvr {

namespace {
// Process-wide source of internal (file) name numbers: starts at 1, restarts at 1 after the
// largest Integer.
std::atomic<int32_t> NextInternalNameNumber{0};

int32_t Sign(int64_t Value) { return Value < 0 ? -1 : Value > 0 ? 1 : 0; }
}  // namespace

// The IDs are widened to 64 bits before subtracting: 2147483647 minus -1 is 2147483648, which
// would overflow an Integer and could turn the order around. Neither argument may be null.
int32_t CompareConfigObjectIDs(TKVRConfigObject* A, TKVRConfigObject* B) {
  return Sign(int64_t{A->ID()} - int64_t{B->ID()});
}

int32_t CompareConfigObjectNames(TKVRConfigObject* A, TKVRConfigObject* B) {
  return CompareTextNoLocale(A->Name(), B->Name());
}

int32_t CompareDependencyOrders(TKVRConfigObject* A, TKVRConfigObject* B) {
  return Sign(int64_t{A->DependencyOrder()} - int64_t{B->DependencyOrder()});
}

TKVRConfigObjects::TKVRConfigObjects(TKVRConfig* OwnerConfig, bool OwnsObjects)
    : TKVRConfigObject(OwnerConfig), FOwnsObjects(OwnsObjects) {}

// Takes each item out of the list before deleting it, so the list never holds a pointer to a freed
// object while destructors run.
TKVRConfigObjects::~TKVRConfigObjects() {
  if (!FOwnsObjects) return;
  while (!FObjects.empty()) {
    TKVRConfigObject* Item = FObjects.back();
    FObjects.pop_back();
    delete Item;
  }
}

// Grows in steps of eight, so a ninth item raises the capacity from 8 to 16. FCapacity does not
// shrink here, and GetMemorySize counts by it.
void TKVRConfigObjects::EnsureCapacity(int32_t Needed) {
  if (Needed > FCapacity) FCapacity = static_cast<int32_t>(RoundUpToMultiple(Needed, 8));
  FObjects.reserve(static_cast<size_t>(FCapacity));
}

// A negative count is taken as 0, and an unchanged count returns at once. A reference list gains
// null slots or loses pointers; an owning list frees items from the end or creates new ones.
void TKVRConfigObjects::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == Count()) return;
  if (!FOwnsObjects) {
    EnsureCapacity(Value);
    FObjects.resize(static_cast<size_t>(Value), nullptr);
    return;
  }
  while (Count() > Value) {
    TKVRConfigObject* Item = FObjects.back();
    FObjects.pop_back();
    delete Item;
  }
  EnsureCapacity(Value);
  while (Count() < Value) {
    std::unique_ptr<TKVRConfigObject> Item(GetNewObject());
    // A kind that creates no object ends the growth early, so callers must read Count() again
    // instead of relying on Value.
    if (!Item) break;
    Item->FPosition = Count();
    // The capacity reserved above keeps push_back from allocating, so the item cannot be lost
    // between release and storing.
    FObjects.push_back(Item.release());
  }
  // Lists that keep derived data must not go on referring to the freed items.
  Changed();
  SetModified(true);
}

// The flag is pushed down to the present items here; items made later take it over in GetNewObject
// or InsertItem. The two setters below work the same way.
void TKVRConfigObjects::SetSystemObject(bool Value) {
  TKVRConfigObject::SetSystemObject(Value);
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->SetSystemObject(Value);
}

void TKVRConfigObjects::SetTemporary(bool Value) {
  TKVRConfigObject::SetTemporary(Value);
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->SetTemporary(Value);
}

void TKVRConfigObjects::SetTemporaryForSession(bool Value) {
  TKVRConfigObject::SetTemporaryForSession(Value);
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->SetTemporaryForSession(Value);
}

// Answers the name of the object that holds the list, so errors raised by the list can say where
// the missing or duplicate item was looked for.
std::u16string TKVRConfigObjects::GetParentName() const {
  if (!Parent()) return TKVRConfigObject::GetParentName();
  return Parent()->Name();
}

// Source itself is skipped, so an item that refers to itself is not recorded as its own dependent.
void TKVRConfigObjects::UpdateDependency(TKVRConfigObject* Source) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item && Item != Source) Item->UpdateDependency(Source);
}

// Unlike in UpdateDependency, Source is called too, so a reference it holds to itself can follow
// the new ID.
void TKVRConfigObjects::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->ChangeDependencyID(Source, NewID);
}

void TKVRConfigObjects::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->AlterDependency(Source, NewName);
}

// The index is checked against the current count at each step, because one call may shorten the
// list by several items. When an item removes an earlier one, it moves down a place and is called
// again, so DropDependency must tolerate a repeated call with the same Source.
void TKVRConfigObjects::DropDependency(TKVRConfigObject* Source) {
  // An item may remove others from its own list while it follows the drop: walk by index.
  for (int32_t I = Count() - 1; I >= 0; --I)
    if (I < Count() && FObjects[static_cast<size_t>(I)]) FObjects[static_cast<size_t>(I)]->DropDependency(Source);
}

void TKVRConfigObjects::CollectObjects(TKVRConfigObjects& List) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->CollectObjects(List);
}

// Counts 8 bytes for each reserved slot, not for each item: 3 items in a capacity of 8 give 64
// bytes. Items of a reference list are left out, as they belong to another list.
int64_t TKVRConfigObjects::GetMemorySize() const {
  int64_t Size = TKVRConfigObject::GetMemorySize() + int64_t{8} * FCapacity;
  if (FOwnsObjects)
    for (TKVRConfigObject* Item : FObjects)
      if (Item) Size += Item->MemorySize();
  return Size;
}

int32_t TKVRConfigObjects::GetMemoryCount() const {
  if (!FOwnsObjects) return 1;
  int32_t Result = 1 + Count();
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Result += Item->MemoryCount();
  return Result;
}

void TKVRConfigObjects::Reset() {
  TKVRConfigObject::Reset();
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->Reset();
}

// Only the items of an owning list draw new IDs; the list's own ID stays, and a reference list
// must not renumber objects it does not own.
void TKVRConfigObjects::ResetID() {
  if (!FOwnsObjects) return;
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->ResetID();
}

// Copies the items but not the list's own name, ID or flags, and does nothing when FromObject is
// not a list. Items already present are reused and overwritten index by index.
void TKVRConfigObjects::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  const auto* From = dynamic_cast<const TKVRConfigObjects*>(&FromObject);
  if (!From) return;
  SetCount(From->Count());
  for (int32_t I = 0; I < Count() && I < From->Count(); ++I) {
    if (FOwnsObjects) {
      if (FObjects[static_cast<size_t>(I)] && From->Objects(I))
        FObjects[static_cast<size_t>(I)]->Assign(*From->Objects(I), CopyReferences);
    } else {
      // Both lists now point to the same object; nothing is duplicated.
      FObjects[static_cast<size_t>(I)] = From->Objects(I);
    }
  }
  // Each item's Assign also copied the position it had in the source, so the positions are set
  // back to the indexes here.
  Renumber(0);
  Changed();
}

// Compares index by index, so the same items in another order count as different. Owned items are
// compared by content, while reference lists must hold the very same pointers.
bool TKVRConfigObjects::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRConfigObjects*>(&ObjectToCompare);
  if (!Other || Other->Count() != Count()) return false;
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRConfigObject* Mine = Objects(I);
    TKVRConfigObject* Theirs = Other->Objects(I);
    if (FOwnsObjects) {
      if (!Mine || !Theirs) {
        if (Mine != Theirs) return false;
      } else if (!Mine->Compare(*Theirs, CompareID)) {
        return false;
      }
    } else if (Mine != Theirs) {
      return false;
    }
  }
  return true;
}

// The list writes no ID or name of its own, just a count and the items. System objects are left
// out of both: 5 items with 2 system objects store a count of 3. The two filters must agree, or
// Load would read the wrong number of items.
void TKVRConfigObjects::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  if (!FOwnsObjects) return;
  int32_t Stored = 0;
  for (TKVRConfigObject* Item : FObjects)
    if (Item && !Item->SystemObject()) ++Stored;
  Stream.WriteInteger(Stored);
  for (TKVRConfigObject* Item : FObjects)
    if (Item && !Item->SystemObject()) Item->Save(Stream, CRCOnly);
}

// An empty list is filled directly. A filled one is merged by ID, so that objects which are still
// stored keep their address and pointers to them stay valid. A stored count of 0 drops all items
// but the system objects.
void TKVRConfigObjects::Load(TKVRMemoryStream& Stream) {
  if (!FOwnsObjects) {
    Changed();
    return;
  }
  const int32_t StoredCount = Stream.ReadInteger();
  // Every stored item takes at least one byte: a larger count cannot be genuine, and believing it
  // would make that many objects.
  if (StoredCount > 0 && StoredCount > Stream.Available()) RaiseStreamCorrupt(TypeName());
  if (StoredCount >= 1 && Count() == 0) {
    SetCount(StoredCount);
    for (int32_t I = 0; I < Count(); ++I) {
      FObjects[static_cast<size_t>(I)]->FPosition = I;
      FObjects[static_cast<size_t>(I)]->Load(Stream);
    }
    Changed();
    return;
  }
  // Stored items are placed after the last system object, since Save leaves system objects out:
  // with system objects at 0 and 1, the first stored item goes to index 2.
  int32_t Start = 0;
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRConfigObject* Item = FObjects[static_cast<size_t>(I)];
    if (!Item) continue;
    // Load of an item sets this mark again, so items still without it after the loop were not in
    // the stored form.
    Item->FLoaded = false;
    if (Item->SystemObject()) Start = I + 1;
  }
  // Brings the items into stored order one at a time. With IDs 5, 7, 9 in the list and 9, 5
  // stored, the first step gives 9, 5, 7 and the second leaves 5 at index 1; 7 stays unloaded and
  // is removed below.
  for (int32_t J = 0; J < StoredCount; ++J) {
    const int32_t Target = Start + J;
    // The stored form of an item begins with its ID, which can be read ahead to choose the object
    // before that object reads the form itself.
    const int32_t StoredID = PeekID(Stream);
    TKVRConfigObject* Item = nullptr;
    // The search starts at Target because the items before it are already placed; a repeated ID in
    // the stream therefore gets a new object and does not overwrite a loaded one.
    for (int32_t I = Target; I < Count(); ++I) {
      TKVRConfigObject* Candidate = FObjects[static_cast<size_t>(I)];
      if (Candidate && Candidate->ID() == StoredID) {
        Item = Candidate;
        FObjects.erase(FObjects.begin() + I);
        break;
      }
    }
    if (!Item) Item = GetNewObject();
    if (!Item) break;
    // The list owns the item from here on, also when its Load fails.
    EnsureCapacity(Count() + 1);
    FObjects.insert(FObjects.begin() + Target, Item);
    Item->FPosition = Target;
    Item->Load(Stream);
  }
  for (int32_t I = Count() - 1; I >= 0; --I) {
    TKVRConfigObject* Item = FObjects[static_cast<size_t>(I)];
    if (!Item || Item->FLoaded || Item->SystemObject()) continue;
    FObjects.erase(FObjects.begin() + I);
    // Holds the item until the configuration has been told of the removal, and frees it at the end
    // of the step even if that call throws.
    std::unique_ptr<TKVRConfigObject> Dropped(Item);
    if (Config()) Config()->DoObjectRemoved(Item);
  }
  Renumber(0);
  Changed();
}

// The base call checks the list's own name; the count and the items are checked only when the list
// owns them.
void TKVRConfigObjects::Validate() {
  TKVRConfigObject::Validate();
  if (!FOwnsObjects) return;
  // Add refuses the item past the maximum; a list holding exactly the maximum is sound.
  if (Count() > GetMaxCount()) MaxCountError();
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->Validate();
}

void TKVRConfigObjects::Compile() {
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->Compile();
}

void TKVRConfigObjects::Decompile() {
  for (TKVRConfigObject* Item : FObjects)
    if (Item) Item->Decompile();
}

// A list depends on an object when one of its items does; the list's own record of dependencies is
// not consulted.
bool TKVRConfigObjects::DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item && Item->DependencyExists(SourceObject, OrderedOnly)) return true;
  return false;
}

// The separator is added only between two texts that are not empty, so hidden items and items
// without SQL leave no stray separators.
std::u16string TKVRConfigObjects::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                               bool Restricted) {
  std::u16string Result;
  for (TKVRConfigObject* Item : FObjects) {
    if (!Item || Item->Hidden()) continue;
    const std::u16string Text = Item->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += GetCreateSQLSeparator();
    Result += Text;
  }
  return Result;
}

std::u16string TKVRConfigObjects::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  std::u16string Result;
  for (TKVRConfigObject* Item : FObjects) {
    if (!Item || Item->Hidden()) continue;
    const std::u16string Text = Item->GetDropSQL(IncludeDependentObjects, DependentObjectsOnly);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += GetCreateSQLSeparator();
    Result += Text;
  }
  return Result;
}

// Must run before NewObject enters the list, as it would otherwise be found to clash with itself.
void TKVRConfigObjects::CheckUnique(TKVRConfigObject* NewObject) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item && SameName(NewObject, Item)) ObjectExistsError(Item);
}

bool TKVRConfigObjects::SameName(TKVRConfigObject* A, TKVRConfigObject* B) const {
  return SameTextNoLocale(A->Name(), B->Name());
}

// Names the type and name of the object found. The not-found errors below have no such object and
// use the list's own type name.
void TKVRConfigObjects::ObjectExistsError(TKVRConfigObject* ExistingObject) const {
  throw EKVRException(KVR_ERROR_ALREADY_EXISTS,
                      FormatObjectMessage(SKVRErrorAlreadyExists, SKVRErrorAlreadyExistsIn,
                                          {ExistingObject->TypeName(), ExistingObject->Name()}, {}));
}

void TKVRConfigObjects::IDNotFoundError(int32_t SearchID) const {
  throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                      FormatObjectMessage(SKVRErrorDoesNotExist, SKVRErrorDoesNotExistIn,
                                          {GetTypeName(), IntegerToStr(SearchID)}, {}));
}

void TKVRConfigObjects::NameNotFoundError(std::u16string_view SearchName) const {
  throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                      FormatObjectMessage(SKVRErrorDoesNotExist, SKVRErrorDoesNotExistIn,
                                          {GetTypeName(), SearchName}, {}));
}

void TKVRConfigObjects::MaxCountError() const {
  throw EKVRException(KVR_ERROR_MAXIMUM_REACHED,
                      FormatObjectMessage(SKVRErrorMaximumReached, SKVRErrorMaximumReachedIn, {GetTypeName()},
                                          {IntegerToStr(GetMaxCount())}));
}

TKVRConfigObject* TKVRConfigObjects::FindByID(int32_t SearchID, bool RaiseException) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item && Item->ID() == SearchID) return Item;
  if (RaiseException) IDNotFoundError(SearchID);
  return nullptr;
}

// HasName avoids copying each name and lets a kind with a derived name answer for itself. The
// first match in list order wins.
TKVRConfigObject* TKVRConfigObjects::FindByName(std::u16string_view SearchName, bool RaiseException) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item && Item->HasName(SearchName)) return Item;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

TKVRConfigObject* TKVRConfigObjects::FindByInternalName(std::u16string_view SearchName, bool RaiseException) {
  for (TKVRConfigObject* Item : FObjects)
    if (Item && SameTextNoLocale(Item->InternalName(), SearchName)) return Item;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

// An owning list frees its items, system objects included, and marks the metadata modified; a
// reference list just forgets its pointers.
void TKVRConfigObjects::Clear() {
  if (FOwnsObjects) {
    while (!FObjects.empty()) {
      TKVRConfigObject* Item = FObjects.back();
      FObjects.pop_back();
      delete Item;
    }
    SetModified(true);
  } else {
    FObjects.clear();
  }
  Changed();
}

// The new item belongs to the caller until it is put into the list. It has its parent and the
// list's flags, but this method gives it no ID or position.
TKVRConfigObject* TKVRConfigObjects::GetNewObject() {
  TKVRConfigObject* Item = CreateObject();
  if (!Item) return nullptr;
  Item->SetParent(this);
  Item->SetSystemObject(SystemObject());
  Item->SetTemporary(Temporary());
  Item->SetTemporaryForSession(TemporaryForSession());
  return Item;
}

// In an owning list the checks come before the insertion, so when one throws, the list is
// unchanged and the caller still has the object, though its parent, flags and ID may already be
// set. A reference list takes any pointer without checks and leaves the object untouched.
void TKVRConfigObjects::InsertItem(int32_t InsertPos, TKVRConfigObject* NewObject) {
  if (!FOwnsObjects) {
    EnsureCapacity(Count() + 1);
    FObjects.insert(FObjects.begin() + InsertPos, NewObject);
    Changed();
    return;
  }
  CheckMaxCount();
  CheckUnique(NewObject);
  NewObject->SetParent(this);
  // Flags pass from the list to the item and not back: a system object put into an ordinary list
  // keeps its own flag.
  if (SystemObject() && !NewObject->SystemObject()) NewObject->SetSystemObject(true);
  if (Temporary() && !NewObject->Temporary()) NewObject->SetTemporary(true);
  // A temporary object without an ID is numbered from the list's local counter, which leaves the
  // configuration's ID sequence alone.
  if (NewObject->Temporary() && NewObject->ID() == 0)
    NewObject->SetID(IncrementCounter(FLastLocalID, 1));
  else
    NewObject->AssignID();
  // Runs after the parent is set, so that an error about the name can also say where the object
  // belongs.
  NewObject->Validate();
  EnsureCapacity(Count() + 1);
  FObjects.insert(FObjects.begin() + InsertPos, NewObject);
  Renumber(InsertPos);
  if (!NewObject->SystemObject() && !NewObject->Temporary()) SetModified(true);
  Changed();
}

void TKVRConfigObjects::Add(TKVRConfigObject* NewObject) { InsertItem(Count(), NewObject); }

// InsertPos may equal Count(), which appends.
void TKVRConfigObjects::Insert(int32_t InsertPos, TKVRConfigObject* NewObject) {
  if (InsertPos < 0 || InsertPos > Count()) throw ERangeError();
  InsertItem(InsertPos, NewObject);
}

void TKVRConfigObjects::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  // Applies the name rules of the list's own class, not those of the object being renamed.
  ValidateName(NewName);
  if (!FOwnsObjects) return;
  // The object itself is skipped, so a change of letter case alone, such as "Ab" to "AB", is
  // accepted.
  for (TKVRConfigObject* Item : FObjects)
    if (Item && Item != ObjectToRename && SameTextNoLocale(Item->Name(), NewName)) ObjectExistsError(Item);
}

// Takes the item out without freeing it, even in an owning list, so the caller must keep a pointer
// and becomes responsible for the object.
void TKVRConfigObjects::Delete(int32_t DeletePos) {
  if (DeletePos < 0 || DeletePos >= Count()) throw ERangeError();
  FObjects.erase(FObjects.begin() + DeletePos);
  if (FOwnsObjects) {
    Renumber(DeletePos);
    SetModified(true);
  }
  Changed();
}

std::u16string TKVRConfigObjects::GetTableName() const {
  const TKVRInfoTable* Table = GetTableDefinition();
  return Table ? std::u16string(Table->Name) : std::u16string();
}

// An owning list goes straight to the object's position and ignores an object that is not there. A
// reference list has to search, because the position refers to the owning list; it removes the
// last occurrence only. The object is not freed in either case.
void TKVRConfigObjects::Remove(TKVRConfigObject* ObjectToRemove) {
  if (FOwnsObjects) {
    const int32_t Pos = ObjectToRemove->Position();
    if (Pos < 0 || Pos >= Count() || Objects(Pos) != ObjectToRemove) return;
    Delete(Pos);
    ObjectToRemove->SetRemoved(true);
    return;
  }
  for (int32_t I = Count() - 1; I >= 0; --I)
    if (Objects(I) == ObjectToRemove) {
      Delete(I);
      return;
    }
}

// Asks whether one more item fits: with a maximum of 10, a list of 9 passes and a list of 10
// raises the error.
void TKVRConfigObjects::CheckMaxCount() const {
  if (Count() >= GetMaxCount()) MaxCountError();
}

// Gives the lowest free number: with "T1" and "T3" present, the prefix "T" yields "T2". The name
// is not reserved, so a second call before the object is added returns the same one.
std::u16string TKVRConfigObjects::GetUniqueName(std::u16string_view Prefix) const {
  for (int32_t Number = 1;; ++Number) {
    std::u16string Candidate = std::u16string(Prefix) + IntegerToStr(Number);
    bool Taken = false;
    for (TKVRConfigObject* Item : FObjects)
      if (Item && SameTextNoLocale(Item->Name(), Candidate)) {
        Taken = true;
        break;
      }
    if (!Taken) return Candidate;
  }
}

// The counter is shared by all lists of the process, so a number is not handed out again until it
// wraps. The list is searched as well, because loaded items bring internal names that did not come
// from this run's counter.
std::u16string TKVRConfigObjects::GetUniqueInternalName(std::u16string_view Prefix) const {
  const std::u16string Base = MakeValidIdentifier(Prefix);
  for (;;) {
    std::u16string Candidate = Base + IntegerToStr(AtomicIncrementWrap(NextInternalNameNumber, 1));
    bool Taken = false;
    for (TKVRConfigObject* Item : FObjects)
      if (Item && SameTextNoLocale(Item->InternalName(), Candidate)) {
        Taken = true;
        break;
      }
    if (!Taken) return Candidate;
  }
}

// Sorts L to R in place, recursing into the left part and looping on the right. IDs 3, 1, 2 with
// pivot 1 become 1, 3, 2, and the next round orders 3 and 2. Equal items may change places. The
// inner scans have no bounds check and rely on Compare being consistent; the comparison functions
// above also need slots that are not null.
void TKVRConfigObjects::QuickSort(int32_t L, int32_t R, const TKVRConfigObjectCompare& Compare) {
  int32_t I;
  do {
    I = L;
    int32_t J = R;
    TKVRConfigObject* Pivot = FObjects[static_cast<size_t>((L + R) >> 1)];
    do {
      while (Compare(FObjects[static_cast<size_t>(I)], Pivot) < 0) ++I;
      while (Compare(FObjects[static_cast<size_t>(J)], Pivot) > 0) --J;
      // Equal indexes are included so that both move past the pivot, which ends the loop.
      if (I <= J) {
        std::swap(FObjects[static_cast<size_t>(I)], FObjects[static_cast<size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSort(L, J, Compare);
    L = I;
  } while (I < R);
}

// The count is tested first because an empty range would give a pivot index of -1.
void TKVRConfigObjects::Sort(const TKVRConfigObjectCompare& Compare) {
  if (Count() > 1) QuickSort(0, Count() - 1, Compare);
  Renumber(0);
}

// Columns is left as it was when the list has no table definition.
void TKVRConfigObjects::BuildTableColumns(TKVRColumns& Columns) const {
  if (const TKVRInfoTable* Table = GetTableDefinition()) BuildInfoTableColumns(*Table, Columns);
}

// Items before Index keep their positions, so after an insertion at 2 only the items from 2 on are
// rewritten. Reference lists return at once, since the position belongs to the owning list.
void TKVRConfigObjects::Renumber(int32_t Index) {
  if (!FOwnsObjects) return;
  for (int32_t I = Index < 0 ? 0 : Index; I < Count(); ++I)
    if (FObjects[static_cast<size_t>(I)]) FObjects[static_cast<size_t>(I)]->FPosition = I;
}

}  // namespace kvr
