// Selections of objects and their ordering, differences between two selections, and the
// information table of who references whom. A selection refers to objects owned elsewhere and can
// be ordered so that referenced objects come before the objects that reference them (the order in
// which CREATE texts can run); a difference lists the objects whose ALTER texts, run in list order,
// turn one selection into another. Not synchronised: used under the configuration or catalog locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/catalog/kvrconfigobjs.h"

namespace kvr {

// The columns and indexes every selection's information table has / every difference's table has
// (with the same indexes); tables of other names share them.
std::span<const TKVRInfoColumn> SelectionInfoColumns();
std::span<const TKVRInfoColumn> DifferenceInfoColumns();
std::span<const std::u16string_view> SelectionInfoIndexes();

class TKVRSelectedConfigObjects : public TKVRConfigObjects {
 public:
  explicit TKVRSelectedConfigObjects(TKVRConfig* OwnerConfig);

  TKVRConfigObject* GetConfigObject(int32_t Index) const { return Objects(Index); }
  bool Built() const { return FBuilt; }

  void SortByID() { Sort(CompareConfigObjectIDs); }
  void SortByName() { Sort(CompareConfigObjectNames); }
  void SortByDependencyOrder() { Sort(CompareDependencyOrders); }
  // On a list sorted by ID: drops every entry whose ID equals the one before it.
  void RemoveDuplicates();
  // Gives every object a distinct DependencyOrder from 1 to Count such that, where possible, an
  // object comes after the objects it references; mutual pairs and longer cycles fall back to list
  // order.
  void SetDependencyOrder();
  // Unless already built: Clear, SelectObjects, then ordered by ID and by dependency order.
  void Build();

  // Collects the objects of the selection (usually through CollectObjects of the lists it covers).
  virtual void SelectObjects() {}
  // A new, empty object of Object's kind, made where such an object would live; nullptr here.
  virtual TKVRConfigObject* GetNewDifferenceObject(TKVRConfigObject* Object) {
    (void)Object;
    return nullptr;
  }

  // Also forgets that the selection was built.
  void Clear() override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
  // The selection's parent (the object that refers to the items) is added to Source's dependencies
  // once for each item with Source's ID.
  void UpdateDependency(TKVRConfigObject* Source) override;
  // The first item with Source's ID takes NewID; the selection is sorted by ID again.
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override {
    (void)Source;
    (void)NewName;
  }
  void DropDependency(TKVRConfigObject* Source) override { (void)Source; }

 private:
  bool FBuilt = false;
};

class TKVRConfigObjectsDifference : public TKVRSelectedConfigObjects {
 public:
  explicit TKVRConfigObjectsDifference(TKVRConfig* OwnerConfig);
  // Frees the objects made for added items.
  ~TKVRConfigObjectsDifference() override;

  // The objects made for added items; owned by the difference.
  const TKVRSelectedConfigObjects& NewObjects() const { return *FNewObjects; }

  // Afterwards the difference lists the new and changed objects in the target's dependency order,
  // then the dropped objects in reverse dependency order of the source; each item's GetAlterSQL is
  // the text for it.
  virtual void Build(TKVRSelectedConfigObjects& SourceObjects, TKVRSelectedConfigObjects& TargetObjects,
                     char16_t StatementTerminator);

  // Clears the selection and frees the objects made for added items (also when freeing raises).
  void Clear() override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  void FreeNewObjects();

  std::unique_ptr<TKVRSelectedConfigObjects> FNewObjects;
};

// Defines only the information table "Dependencies".
class TKVRDependencies : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
