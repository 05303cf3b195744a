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

#include "engine/components/kvrdbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TKVRKeyValues;

inline constexpr std::u16string_view SKVRMissingTableName = u"Missing table name";
inline constexpr std::u16string_view SKVRFieldIndexOutOfRange = u"Field index out of range";
inline constexpr std::u16string_view SKVRIndexFieldMissing = u"Cannot access index field '%s'";
inline constexpr std::u16string_view SKVRNoIndexActive = u"No index currently active";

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

  const std::u16string& TableName() const { return FTableName; }
  // A different name (exact comparison) needs a closed table (SDataSetOpen).
  void SetTableName(std::u16string_view Value);
  bool Exclusive() const { return FExclusive; }
  // A change needs a closed table (SDataSetOpen).
  void SetExclusive(bool Value);
  // The index the cursor is opened on; empty: the primary key, else the first plain index.
  const std::u16string& IndexName() const { return FIndexName; }
  // Stored for the next opening; an open table must be closed first (SDataSetOpen).
  void SetIndexName(std::u16string_view Value);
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

  // ---- Master and detail ----
  // The detail shows the rows whose leading index fields equal the master's MasterFields.
  TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  // Refused with "Circular datalinks are not allowed" for a source that follows this table.
  void SetMasterSource(TDataSource* Value) { FMasterLink->SetMasterSource(Value); }
  const std::u16string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::u16string& Value) { FMasterLink->SetFieldNames(Value); }
  TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }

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

 private:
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
  int32_t FIndexFieldCount = 0;
  bool FExclusive = false;
  std::u16string FTableName;
  std::u16string FIndexName;
};

}  // namespace kvr
