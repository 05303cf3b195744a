#include "engine/catalog/kvrinfotable.h"

#include "engine/base/kvrenv.h"
#include "engine/values/kvrcolumns.h"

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
      int32_t Collation = Column->Collation();
      IncludeCollationOption(Collation, IgnoreCaseBit);
      Column->SetCollation(Collation);
    }
  }
}

}  // namespace kvr
