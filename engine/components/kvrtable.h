// The table data set: one table of an engine database opened directly, without SQL, through the
// database manager's table cursor (read-only or exclusive when asked), with the index to order by.
// A TableName "s.t" names schema "s" and table "t"; everything after the first full stop is the table.
// Threads: the owning thread, as every data set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrdbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbindexdefs.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TKVRKeyValues;

inline constexpr std::u16string_view SKVRMissingTableName = u"Missing table name";
inline constexpr std::u16string_view SKVRFieldIndexOutOfRange = u"Field index out of range";
inline constexpr std::u16string_view SKVRIndexFieldMissing = u"Cannot access index field '%s'";
inline constexpr std::u16string_view SKVRNoIndexActive = u"No index currently active";
inline constexpr std::u16string_view SKVRTableMismatch = u"Source and destination tables are incompatible";

// The key values of one search or range end: a record buffer of the table whose row holds them.
struct TKVRKeyBuffer {
  bool Modified = false;
  // How many leading index fields form the key; 0: all.
  int32_t FieldCount = 0;
  std::vector<std::byte> Store;
  TRecordBuffer Buffer() { return Store.data(); }
};

enum TKVRKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

class TKVRTable : public TKVRDBDataSet {
 public:
  explicit TKVRTable(TComponent* AOwner);
  ~TKVRTable() override;
  std::u16string ClassName() const override { return u"TKVRTable"; }

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }
  const std::u16string& TableName() const { return FTableName; }
  // A different name (exact comparison) needs a closed table (SDataSetOpen).
  void SetTableName(std::u16string_view Value);
  bool Exclusive() const { return FExclusive; }
  // A change needs a closed table (SDataSetOpen).
  void SetExclusive(bool Value);
  // The index by name (empty: the primary key, else the first plain index); empty while the table
  // is ordered by IndexFieldNames.
  std::u16string IndexName() const { return FFieldsIndex ? std::u16string() : FIndexName; }
  // The fields of the index to order by (';' list; the first index whose leading fields they are);
  // empty while ordered by IndexName.
  std::u16string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::u16string(); }
  // Closed: stored for the next opening. Open (browse mode required): a different choice removes the
  // range, switches the cursor's index, rebuilds the buffers (a failure there closes the table),
  // reapplies the master's range and shows the window around the same row in the new order.
  void SetIndexName(std::u16string_view Value) { SetIndex(Value, false); }
  void SetIndexFieldNames(std::u16string_view Value) { SetIndex(Value, !Value.empty()); }

  // ---- Definitions (read from a temporary read-only cursor while closed) ----
  // Every definition change sets StoreDefs.
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  // The table's indexes but hidden and text ones: name, ixPrimary / ixUnique, fields, descending
  // and case-insensitive fields. Refilled when out of date (every opening and property change).
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  void SetIndexDefs(const TIndexDefs& Value) { FIndexDefs->Assign(&Value); }
  // The index names, after an update of the definitions.
  void GetIndexNames(std::vector<std::u16string>& List);
  // The cursor's row count ignoring range and filters; 0 without a cursor. The table must be open.
  int32_t PhysicalRecordCount();
  // Whether the open table's cursor has a range in effect.
  bool Ranged();

  // ---- Keys and ranges ----
  // Columns of the active index; 0 when closed or without one.
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  // The field of the Index-th column of the active index (SKVRFieldIndexOutOfRange outside
  // 0..IndexFieldCount-1; SKVRIndexFieldMissing for a column the data set has no field for).
  TField* IndexFields(int32_t Index) const;
  // The Index-th index field takes Value's value (the same checks as reading).
  void SetIndexFields(int32_t Index, const TField& Value);
  bool GetIsIndexField(const TField& Field) const override;
  // The leading fields the edited key uses (0: all); only in key entry (SNotEditing).
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t Value);
  // Key entry into the lookup, range-start or range-end key: the Set forms start from an empty key,
  // the Edit forms from the key as it is. Post keeps the key, Cancel restores it.
  void SetKey() { StartKeyEdit(kiLookup, true); }
  void EditKey() { StartKeyEdit(kiLookup, false); }
  void SetRangeStart() { StartKeyEdit(kiRangeStart, true); }
  void EditRangeStart() { StartKeyEdit(kiRangeStart, false); }
  void SetRangeEnd() { StartKeyEdit(kiRangeEnd, true); }
  void EditRangeEnd() { StartKeyEdit(kiRangeEnd, false); }
  void Post() override;
  void Cancel() override;
  // The row whose leading index columns equal the values (fewer values: the leading columns only).
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  // Search by the lookup key. GotoKey moves (and fires AfterScroll) only when found; GotoNearest
  // always moves to the key or the next one after it.
  bool GotoKey();
  void GotoNearest();
  // Restricts the rows to the index keys between the two value lists.
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  // Applies the range-start and range-end keys; a range equal to the current one changes nothing.
  void ApplyRange();
  void CancelRange();
  // Both tables in browse mode, on the same database and table (names ignoring case), else
  // SKVRTableMismatch: this table moves to the row Table stands on.
  void GotoCurrent(TKVRTable& Table);

  // ---- Master and detail ----
  // The detail shows the rows whose leading index fields equal the master's MasterFields.
  TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  // Refused with "Circular datalinks are not allowed" for a source that follows this table.
  void SetMasterSource(TDataSource* Value) { FMasterLink->SetMasterSource(Value); }
  const std::u16string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::u16string& Value) { FMasterLink->SetFieldNames(Value); }
  TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }
  // The master's MasterFields and this table's fields of the index in use (IndexName, else the one
  // for IndexFieldNames, else the first primary index); both empty without a master.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  // ---- Transfer: the session's progress, status and log events reach this table's for the call ----
  void Import(const TKVRTextFileOptions& Options) override;
  void Export(const TKVRTextFileOptions& Options) override;

  // ---- Provider support ----
  std::u16string PSGetTableName() override { return FTableName; }
  // A text that is not empty becomes TableName.
  void PSSetCommandText(const std::u16string& CommandText) override;
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) override;
  // The inherited key fields, else those of the first unique index whose fields all exist; a
  // failure gives none.
  std::u16string PSGetKeyFields() override;
  // A copy of the index in use (by IndexName, else IndexFieldNames), else the first primary, else
  // the first unique index whose fields exist; nullptr when none.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // Entries: the table opens ranged on them (a named one sets that field, an unnamed one the index
  // field at its position). None: an open table's range goes. Then the provider state is reset.
  void PSSetParams(TParams* AParams) override;

  // TDefsOwner
  void UpdateIndexDefs() override;
  void DefChanged(TObject* Sender) override;

  // The session's progress, status and log events during a post, delete, import or export.
  TKVRComponentProgressEvent OnProgress;
  TKVRComponentStatusEvent OnStatusMessage;
  TKVRComponentLogEvent OnLogMessage;

  // The schema and table parts of a TableName.
  static std::u16string_view SchemaPart(std::u16string_view Name);
  static std::u16string_view TablePart(std::u16string_view Name);

 protected:
  std::unique_ptr<TKVRCursor> CreateHandle() override;
  void CursorOpened() override;
  void CursorClosing() override;
  void ResetRecordBuffers() override;
  TRecordBuffer GetActiveRecordBuffer() const override;
  void DoOnNewRecord() override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  void InternalInitFieldDefs() override;
  // A read-only table is refused by its cursor, with the engine's error: Edit at once, an insert
  // at its post, a delete at the call.
  bool GetCanModify() const override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;
  // Cached updates: the master link and the keys are parked at the begin, the range removed before
  // the switch back and everything restored after it.
  void SaveFilterState() override;
  void ClearFilterState() override;
  void RestoreFilterState() override;
  // Each calls its event when one is assigned, with the table as sender.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);

 private:
  // A key parked while updates are cached.
  struct TSavedKey {
    bool Modified = false;
    int32_t FieldCount = 0;
    std::vector<Variant> Values;
  };
  void SetIndex(std::u16string_view Value, bool FieldsIndex);
  // Whether every field of the list is a field or field definition of the table.
  bool AllFieldsExist(std::u16string_view FieldNames);
  // The cursor index name for an IndexName or IndexFieldNames text.
  std::u16string ResolveIndexName(std::u16string_view Value, bool FieldsIndex);
  // The definition of the index in use; nullptr when none (a failed lookup included).
  TIndexDef* IndexDefInUse();
  // Runs Call with Which as the edited key in a temporary key-entry state.
  template <class F>
  void InKeyEntry(TKVRKeyIndex Which, F&& Call);
  // Runs Call with the session's events routed to this table's (only those assigned unless Always).
  template <class F>
  void WithSessionEvents(bool Always, F&& Call);
  bool MasterLinked() const { return FMasterLink->Active() && !FMasterLink->Fields().empty(); }
  // The master moved or its fields changed: the range becomes the master's key.
  void MasterChanged();
  void MasterDisabled();
  // The range-start and range-end keys become the master's fields.
  void FillMasterRange();
  void AllocateKeyBuffers();
  void FreeKeyBuffers();
  void ReadIndexFieldCount();
  void ClearKeyBuffer(TKVRKeyBuffer& Key);
  void CopyKeyBuffer(TKVRKeyBuffer& From, TKVRKeyBuffer& To);
  bool KeysEqual(TKVRKeyBuffer& A, TKVRKeyBuffer& B);
  void StartKeyEdit(TKVRKeyIndex Which, bool Clear);
  // Fills a key from values in a temporary key-entry state.
  void SetKeyFields(TKVRKeyIndex Which, const std::vector<Variant>& Values);
  // Builds the cursor's search key from Key's row.
  TKVRKeyValues& PopulatedKey(TKVRKeyBuffer& Key);
  bool GotoKeyBuffer(bool Nearest);
  bool SetCursorRange();
  bool ResetCursorRange();

  std::unique_ptr<TMasterDataLink> FMasterLink;
  std::vector<TKVRKeyBuffer> FKeyBuffers;
  TKVRKeyBuffer* FKeyBuffer = nullptr;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::vector<TSavedKey> FSaveKeyBuffers;
  std::u16string FSaveMasterFields;
  TDataSource* FSaveMasterSource = nullptr;
  int32_t FIndexFieldCount = 0;
  bool FExclusive = false;
  bool FFieldsIndex = false;
  bool FStoreDefs = false;
  // Opening a cursor only to read definitions: read-only, shared, on no particular index.
  bool FDefinitionCursor = false;
  // Refilling the definitions is no change of them; parking the master link moves nothing.
  bool FRefillingDefs = false;
  bool FMasterParked = false;
  std::u16string FTableName;
  std::u16string FIndexName;
};

}  // namespace kvr
