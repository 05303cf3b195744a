// The parts of a base table that its alteration text is built from, and the difference between two
// definitions of one table. The CREATE, ALTER and DROP texts themselves are methods of TKVRBaseTable
// (kvrtable.h), kept in kvrtablesql.cpp. Not synchronised: used under the catalog's locks.
#pragma once

#include "engine/catalog/kvrselection.h"

namespace kvr {

class TKVRBaseTable;

// The table's non-hidden columns, then constraints, then indexes (constraint indexes go with their
// constraints), then triggers; Build orders them by ID and by dependency.
class TKVRBaseTableObjects : public TKVRSelectedConfigObjects {
 public:
  TKVRBaseTableObjects(TKVRConfig* OwnerConfig, TKVRBaseTable& Table);

  TKVRBaseTable& Table() const { return FTable; }

  void SelectObjects() override;
  // A new column, constraint, index or trigger of the table's matching list (not added), by the kind
  // of Object; nullptr for any other kind.
  TKVRConfigObject* GetNewDifferenceObject(TKVRConfigObject* Object) override;

 private:
  TKVRBaseTable& FTable;
};

// The table objects that differ between two definitions of one table; owns those made for it.
class TKVRBaseTableDifference : public TKVRConfigObjectsDifference {
 public:
  using TKVRConfigObjectsDifference::TKVRConfigObjectsDifference;
};

}  // namespace kvr
