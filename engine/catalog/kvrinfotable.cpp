/*
 * Turns the constant definition of an information table into live columns, and works out from a
 * statement's parsed tree which of those columns a fill has to store. The order of the
 * definition's columns ties the two together: it sets both their place in the list and their bit
 * in the mask.
 */
#include "engine/catalog/kvrinfotable.h"

#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

namespace {
// Bit 20 of a collation: ignore case.
constexpr int32_t IgnoreCaseBit = 20;
}  // namespace

void BuildInfoTableColumns(const TKVRInfoTable& Table, TKVRColumns& Columns) {
  for (const TKVRInfoColumn& Definition : Table.Columns) {
    TKVRColumn* Column = Columns.Add();
    Column->SetName(Definition.Name);
    Column->SetDataType(Definition.DataType);
    if (Definition.SubType != 0) Column->SetSubType(Definition.SubType);
    if (Definition.Length != 0) Column->SetLength(Definition.Length);
    if (Definition.Scale != 0) Column->SetScale(Definition.Scale);
    if (Definition.IgnoreCase) {
      // The option is added to the collation the column already has, rather than replacing it.
      int32_t Collation = Column->Collation();
      IncludeCollationOption(Collation, IgnoreCaseBit);
      Column->SetCollation(Collation);
    }
  }
}

uint64_t InfoColumnsRead(const TKVRInfoTable& Table, const TKVRExprToken* Statement) {
  if (Statement == nullptr) return KVRInfoAllColumns;
  // The columns past the bits share the last one: they are stored whenever it is set.
  uint64_t Columns = Table.Columns.size() >= KVRInfoColumnBits ? InfoColumnBit(KVRInfoColumnBits - 1) : 0;
  // The walk only reads the tree.
  WalkNodesFirst(const_cast<TKVRExprToken&>(*Statement), [&](TKVRExprToken& Node) {
    const std::u16string& Name = Node.Name();
    if (Name.empty() || Columns == KVRInfoAllColumns) return;
    if (Name == u"*") {
      Columns = KVRInfoAllColumns;
      return;
    }
    // With the Jobs table, a statement that names Name and Type sets bits 0 and 8, a mask of 257.
    for (size_t I = 0; I < Table.Columns.size() && I < KVRInfoColumnBits - 1; ++I)
      if (SameTextNoLocale(Name, Table.Columns[I].Name)) Columns |= InfoColumnBit(I);
  });
  return Columns;
}

}  // namespace kvr
