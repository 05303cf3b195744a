// Views of one database: the stored query (a catalog query compiled against the catalog), the view
// whose columns and indexes are derived from it, and the lists of views and derived tables of a
// schema. Not synchronised: changed only by the catalog's writer; compiled by one session at a time.
//
// Stored record of a view, after the virtual table's (kvrtable.h: privileged object, UserVersion,
// Columns, Indexes, Triggers, LockSlot): the definition's SQL text (string), WithCheck Boolean,
// Updateable Boolean. The checksum form is the virtual table's followed by the same three fields.
#pragma once

#include <memory>
#include <string>

#include "engine/catalog/kvrcatobject.h"

namespace kvr {

// SQL text whose tree is one query, its names bound in the catalog: the whole text must be the query.
class TKVRCatalogQuery : public TKVRCatalogExpr {
 public:
  using TKVRCatalogExpr::TKVRCatalogExpr;
  // "query".
  std::u16string TypeName() const override;
  // A query with schema and table qualifiers; any text after it is an error.
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
};

}  // namespace kvr
