// Rows the engine loads into a table of its own inside one batch update: the batch is the unit that
// succeeds or is rolled back whole, so the single change needs none of a user change's protection.
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablefile.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

int32_t TKVRTableManager::AppendBatchRow(TKVRRowValues& NewRowValues) {
  int32_t Number = 0, Version = 0, Counter = 0;
  // Only a session's own temporary table (an information table it fills, or a query's result) has
  // rows that no one else sees or locks; any other table stores its rows as every insert does.
  const TKVRBaseTable& T = *FTable;
  if (!InBatchUpdate() || IsPublished() || !T.Temporary() || !(T.ReadOnly() || (T.ResultSet() && !HasBlobs()))) {
    InsertRow(NewRowValues, Number, Version, Counter, false);
    return Number;
  }
  StartWriting();
  Version = FRowsetManager->GetLastVersion();
  NewRowValues.Items(0)->SetAsInteger(FRowsetManager->GetLastRowID());
  // A query's result rows mostly have no column to fill and nothing to check: each step below would
  // find that out for itself, row after row.
  const TKVRCatalogColumns& Columns = T.Columns();
  const bool Checked = Columns.HasIdentityColumns() || Columns.HasGeneratedColumns() ||
                       Columns.HasDefaultColumns() || Columns.HasRequiredColumns() ||
                       T.Constraints().Count() > 0;
  if (Checked) {
    AssignIdentityValues(NewRowValues);
    AssignGeneratedValues(NewRowValues, true);
    AssignDefaultValues(NewRowValues);
    CheckConstraints(NewRowValues, Number, toInsertRow, false);
  }
  try {
    FRowsetNavigator->Insert(Version, NewRowValues, Number, Counter);
    ChangeIndexes(NewRowValues, Number, icInsert);
  } catch (...) {
    // No navigator may keep a path into pages the batch's rollback puts back.
    for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
      if (Nav) Nav->ClearPosition();
    try {
      UnlockConstraintKeys();
    } catch (...) {
    }
    throw;
  }
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) Nav->ReleaseInsertPath();
  if (Checked) UnlockConstraintKeys();
  NewRowValues.SetModified(false);
  // The files' update counters move as with every change of a transaction: a cursor over the
  // table sees the change.
  ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
  return Number;
}

}  // namespace kvr
