// Ordered lists of configuration and catalog objects. An owning list creates, stores, loads and
// frees its items, keeps each item's Parent and Position, and refuses duplicate names; a list that
// does not own its items (a selection) only refers to objects owned elsewhere. A list is itself a
// configuration object and passes saving, loading, validation, dependencies and SQL on to its items.
// Not synchronised: the whole tree is guarded by the configuration or catalog locks.
//
// Stored form of an owning list (a non-owning list writes and reads nothing):
//   count  Integer   number of items that are not system objects
//   items            each such item's stored form, in list order
// Loading into a list that already holds items matches the stored items to the existing ones by ID,
// so objects referenced elsewhere stay the same instances; items not in the stored form are dropped
// (the configuration's OnObjectRemoved fires for each before it is freed). System objects are never
// stored and stay in front.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/kvrconfigobj.h"
#include "engine/catalog/kvrinfotable.h"

namespace kvr {

class TKVRColumns;

// -1, 0 or 1 for two objects.
using TKVRConfigObjectCompare = std::function<int32_t(TKVRConfigObject*, TKVRConfigObject*)>;
int32_t CompareConfigObjectIDs(TKVRConfigObject* A, TKVRConfigObject* B);
// By name, ignoring case and trailing blanks.
int32_t CompareConfigObjectNames(TKVRConfigObject* A, TKVRConfigObject* B);
int32_t CompareDependencyOrders(TKVRConfigObject* A, TKVRConfigObject* B);

class TKVRConfigObjects : public TKVRConfigObject {
 public:
  // OwnsObjects is fixed for the life of the list.
  explicit TKVRConfigObjects(TKVRConfig* OwnerConfig, bool OwnsObjects = true);
  // An owning list frees its items, the last first.
  ~TKVRConfigObjects() override;

  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
  // Frees surplus items from the end or makes missing ones with GetNewObject (an owning list, which
  // then marks itself modified); a non-owning list grows with nullptr entries.
  void SetCount(int32_t Value);
  // Index must lie in 0..Count-1.
  TKVRConfigObject* Objects(int32_t Index) const { return FObjects[static_cast<size_t>(Index)]; }
  // Allocated slots: a multiple of 8 that never shrinks.
  int32_t Capacity() const { return FCapacity; }

  // ---- Overridden base operations ----
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() const override { return false; }
  // The name of the object that owns the list.
  std::u16string GetParentName() const override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  void CollectObjects(TKVRConfigObjects& List) override;
  void AssignID() override {}
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void ResetID() override;
  // Only from another list: same count, then item-by-item Assign (owning) or the references.
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The list's own name; an owning list then refuses more items than GetMaxCount and validates every
  // item. A list holding exactly its maximum passes.
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) override;
  // The items' texts that are not hidden and not empty, joined by GetCreateSQLSeparator.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // ---- Operations of lists ----

  // An empty item of the list's kind, owned by the caller; nullptr here.
  virtual TKVRConfigObject* CreateObject() { return nullptr; }
  // Error 400 when an item bears the same name as NewObject.
  virtual void CheckUnique(TKVRConfigObject* NewObject);
  // Names equal ignoring case and trailing blanks.
  virtual bool SameName(TKVRConfigObject* A, TKVRConfigObject* B) const;
  // Error 400 "The <type> <name> already exists [in the <ptype> <pname>]" for ExistingObject.
  [[noreturn]] virtual void ObjectExistsError(TKVRConfigObject* ExistingObject) const;
  // Error 401 "The <item noun> <id|name> does not exist [in the <ptype> <pname>]".
  [[noreturn]] virtual void IDNotFoundError(int32_t SearchID) const;
  [[noreturn]] virtual void NameNotFoundError(std::u16string_view SearchName) const;
  // Error 405 "The maximum number of <item noun>s [in the <ptype> <pname>] has been reached (<max>)".
  [[noreturn]] virtual void MaxCountError() const;
  virtual int32_t GetMaxCount() const { return 2147483647; }
  // After every change of the array; lists that keep derived data rebuild it here.
  virtual void Changed() {}
  // The first item with that ID / name (ignoring case and trailing blanks) / internal name; nullptr
  // or the not-found error when there is none.
  virtual TKVRConfigObject* FindByID(int32_t SearchID, bool RaiseException);
  virtual TKVRConfigObject* FindByName(std::u16string_view SearchName, bool RaiseException);
  virtual TKVRConfigObject* FindByInternalName(std::u16string_view SearchName, bool RaiseException);
  // Frees (owning) or forgets every item; an owning list marks itself modified.
  virtual void Clear();
  // CreateObject with the list as parent and the list's system and temporary flags; not yet added.
  virtual TKVRConfigObject* GetNewObject();
  // Appends NewObject. An owning list checks the count and the name, sets parent, flags and ID,
  // validates, and then owns the item; on an error nothing is added and the caller still owns it.
  virtual void Add(TKVRConfigObject* NewObject);
  // As Add, at InsertPos; the items from there move up.
  virtual void Insert(int32_t InsertPos, TKVRConfigObject* NewObject);
  // The list's own name check of NewName, then error 400 for another item already named so.
  virtual void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName);
  // Takes the item out without freeing it.
  virtual void Delete(int32_t DeletePos);
  virtual std::u16string GetCreateSQLSeparator() const { return u",\r\n"; }
  // The information table the list class defines; nullptr when it defines none.
  virtual const TKVRInfoTable* GetTableDefinition() const { return nullptr; }
  // Its name; empty when the class defines none.
  virtual std::u16string GetTableName() const;

  // Owning: takes ObjectToRemove out of the list and marks it removed (the caller frees it).
  // Non-owning: forgets the last entry referring to it.
  void Remove(TKVRConfigObject* ObjectToRemove);
  // Error 405 when Count equals GetMaxCount.
  void CheckMaxCount() const;
  // Prefix followed by 1, 2, ... : the first that no item bears as its name (ignoring case).
  std::u16string GetUniqueName(std::u16string_view Prefix) const;
  // The valid identifier of Prefix followed by the next process-wide number: the first that no item
  // bears as its internal name. Numbers are never reused within a process.
  std::u16string GetUniqueInternalName(std::u16string_view Prefix) const;
  // Quicksort with the middle element as pivot; not stable.
  void Sort(const TKVRConfigObjectCompare& Compare);
  // The columns of the list's information table, added to Columns (see kvrinfotable.h).
  void BuildTableColumns(TKVRColumns& Columns) const;

 protected:
  // Positions of the items from Index on, for an owning list.
  void Renumber(int32_t Index);

 private:
  void InsertItem(int32_t InsertPos, TKVRConfigObject* NewObject);
  void EnsureCapacity(int32_t Needed);
  void QuickSort(int32_t L, int32_t R, const TKVRConfigObjectCompare& Compare);

  std::vector<TKVRConfigObject*> FObjects;
  int32_t FCapacity = 0;
  bool FOwnsObjects;
  int32_t FLastLocalID = 0;
};

}  // namespace kvr
