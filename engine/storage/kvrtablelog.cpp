// The update record of a published table: one record per insert, update or delete, appended to the
// table's published-updates file before the row file changes.
//
// Record (little-endian; Integer 4 bytes signed, Int64 8 bytes signed, strings counted in the
// session's character set):
//   Integer  N                publish IDs: 1 for a change made here, UpdatePublishIDs count + 1
//                             while the table applies a loaded update
//   N strings                 while loading, the loaded IDs in their order; then, always last, the
//                             table's own PublishID
//   Integer  operation        1 insert, 2 update, 3 delete
//   Int64    time stamp       the engine's next time stamp (also the file's LastTimeStamp)
//   key block                 update and delete: the primary key's columns as stored before the change
//   column block              insert and update: PublishType 0 the non-hidden columns marked
//                             modified, 1 every non-hidden column
// A block is an Integer count and that many entries: column name (string), data type (Integer),
// sub type (Integer), then the value's stream form (a Boolean null flag, then the datum).
// Example: an insert of Name 'Ann' into a table published as {P} with PublishType 0 at stamp 1001:
//   01 00 00 00 | 03 00 00 00 '{P}' | 01 00 00 00 | E9 03 00 00 00 00 00 00 |
//   01 00 00 00 | 04 00 00 00 'Name' | 01 00 00 00 | 00 00 00 00 | 00 | 03 00 00 00 'Ann'
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrnavigate.h"
#include "engine/values/kvrrow.h"

namespace kvr {

void TKVRTableManager::WriteLogColumn(TKVRMemoryStream& Stream, TKVRCatalogColumn& Column, TKVRValue& Value) {
  Stream.WriteString(Column.Name());
  Stream.WriteInteger(Column.DataType());
  Stream.WriteInteger(Column.SubType());
  Value.Save(Stream);
}

void TKVRTableManager::LogUpdate(int32_t RowNumber, TKVRRowValues& NewRowValues, int32_t Kind) {
  TKVRBaseTable& T = *FTable;
  // Checked before anything is written: the loading side finds updated and deleted rows by the key.
  int32_t KeyIndex = -1;
  if (Kind != 0) {
    KeyIndex = T.Indexes().GetIndexNumberForType(itPrimaryKey);
    if (KeyIndex < 0)
      throw EKVRException(KVR_ERROR_SAVE_UPDATES,
                          FormatString(SKVRErrorSaveUpdates, FDatabase->DatabaseTypeName(), FDatabase->DatabaseName(),
                                       FormatString(SKVRNoPrimaryKey, T.TypeName(), T.Name())));
    // Row IDs are local to each copy: a record keyed by one would change another row elsewhere.
    if (SystemPrimaryKey()) SystemKeyError(true);
  }
  TKVRMemoryStream& S = *FLoggedRowStream;
  TFinally EmptyStream([&S] { S.SetSize(0); });
  S.SetPosition(0);
  if (T.LoadingUpdates()) {
    TKVRStringsList& IDs = T.UpdatePublishIDs();
    S.WriteInteger(IDs.Count() + 1);
    for (int32_t I = 0; I < IDs.Count(); ++I) S.WriteString(IDs.Strings(I));
  } else {
    S.WriteInteger(1);
  }
  S.WriteString(T.PublishID());
  S.WriteInteger(Kind + 1);
  const int64_t Stamp = FDatabase->GetNextTimeStamp();
  FPublishedUpdatesManager->SetLastTimeStamp(Stamp);
  S.WriteLargeInt(Stamp);

  if (Kind != 0) {
    TKVRRowsetRow* Stored = GetRow(RowNumber, ndNone);
    if (!Stored) RaiseTableChangedError(StorageOwner().Table());
    TKVRRowsetRowValues& Logged = LoggedRowValues();
    TFinally Put([this, Stored, &Logged] {
      Logged.SetRow(nullptr);
      PutRow(Stored);
    });
    Logged.SetRow(Stored);
    TKVRCatalogIndexColumns& KeyColumns = T.Indexes().GetIndex(KeyIndex)->IndexColumns();
    S.WriteInteger(KeyColumns.Count());
    for (int32_t I = 0; I < KeyColumns.Count(); ++I) {
      TKVRCatalogColumn* Column = KeyColumns.GetIndexColumn(I)->SourceColumn();
      WriteLogColumn(S, *Column, *Logged.Items(Column->Position()));
    }
  }

  if (Kind != 2) {
    const int64_t CountAt = S.Position();
    S.WriteInteger(0);
    int32_t Sent = 0;
    const int32_t PublishType = T.PublishType();
    if (PublishType == 0 || PublishType == 1) {
      TKVRCatalogColumns& Columns = T.Columns();
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TKVRCatalogColumn* Column = Columns.GetColumn(I);
        if (Column->Hidden()) continue;
        TKVRRowValue* Value = NewRowValues.Items(I);
        if (PublishType == 0 && !Value->Modified()) continue;
        WriteLogColumn(S, *Column, *Value);
        ++Sent;
      }
    }
    const int64_t End = S.Position();
    S.SetPosition(CountAt);
    S.WriteInteger(Sent);
    S.SetPosition(End);
  }
  WritePublishedUpdatesStream(S, T.PublishCompression());
}

}  // namespace kvr
