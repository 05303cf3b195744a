// The data set: a cursor over records presented through a window of record buffers, its states,
// navigation, editing with its Before/After events, bookmarks, calculated fields and the notices its
// data sources pass to their links; master and detail, and the slots a provider reads it through.
// A subclass supplies the records through the protected hooks.
// A data set, its fields, sources and links belong to one thread.
//
// Buffers: BufferCount window buffers (the largest BufferCount of the links, at least 1) plus one spare
// at index BufferCount, which fetches land in before they join the window. Each buffer is
// RecordSize() bytes of the subclass's, then CalcFieldsSize() bytes of calculated fields: per field
// one byte (1 = a value) and its slot. The calc buffer has the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dbdefs.h"
#include "platform/data/dbfielddefs.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TDataSource;
class EDatabaseError;
class EUpdateError;
class TIndexDef;
class TIndexDefs;
class TParams;

using TRecordBuffer = std::byte*;
// Empty means none.
using TBookmark = std::vector<std::byte>;

inline constexpr std::u16string_view SDataSetClosed = u"Cannot perform this operation on a closed dataset";
inline constexpr std::u16string_view SDataSetOpen = u"Cannot perform this operation on an open dataset";
inline constexpr std::u16string_view SDataSetEmpty = u"Cannot perform this operation on an empty dataset";
inline constexpr std::u16string_view SNotEditing = u"Dataset not in edit or insert mode";
inline constexpr std::u16string_view SNotBrowsing = u"Dataset not in browse mode";
inline constexpr std::u16string_view SDataSetReadOnly = u"Cannot modify a read-only dataset";
inline constexpr std::u16string_view SFieldReadOnly = u"Field '%s' cannot be modified";
inline constexpr std::u16string_view SRecordNotFound = u"Record not found";
inline constexpr std::u16string_view SFetchFailed = u"Record fetch failed";
inline constexpr std::u16string_view SBookmarkNotFound = u"Bookmark not found for dataset";
inline constexpr std::u16string_view SNotSupported = u"Operation not supported";
inline constexpr std::u16string_view SCircularDataLink = u"Circular datalinks are not allowed";

using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;
// Visits one record of WalkRecords: its bookmark; the fields read that record during the call.
using TWalkVisit = std::function<void(const TBookmark& Bookmark)>;
// Applies one change of a provider's delta: Delta stands on the changed row; the handler sets
// UpdateAction (it comes in as uaFail).
using TUpdateRecordEvent =
    std::function<void(TDataSet& Delta, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

enum TResyncModeFlag : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeFlag, 8>;

class TDataSet : public TComponent, public TDefsOwner {
 public:
  explicit TDataSet(TComponent* AOwner);
  // Detaches sources (their links hear the data set go) and fields. A subclass closes the data set in
  // its own destructor, while its hooks still exist; the base then only forgets the window.
  ~TDataSet() override;
  std::u16string ClassName() const override { return u"TDataSet"; }

  // ---- Open and close ----
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  // Open: BeforeOpen, the cursor opens, default fields are created when there are no data fields,
  // the window fills, AfterOpen, then AfterScroll when not empty. Close: BeforeClose, a pending edit
  // or insert is cancelled (never posted), the cursor closes, default fields go, AfterClose.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  TFieldDefs& FieldDefs() { return FFieldDefs; }

  // ---- Fields ----
  int32_t FieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TField* Fields(int32_t Index) const;
  TField* FindField(std::u16string_view FieldName) const;
  // FindField raising EDatabaseError "Field '%s' not found" naming the data set.
  TField* FieldByName(std::u16string_view FieldName) const;
  // Bytes of the calculated-field area of each buffer.
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

  // ---- Navigation ----
  // Each navigation first ends an edit (CheckBrowseMode). BeforeScroll may refuse by raising; then
  // nothing moved. AfterScroll follows every move that moved, never one that did not.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers the distance moved.
  int32_t MoveBy(int32_t Distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActive && FRecordCount == 0 && FState != dsInsert; }
  virtual int32_t RecordCount() const { return GetRecordCount(); }
  virtual int32_t RecNo() const { return -1; }
  virtual void SetRecNo(int32_t) {}
  // Re-reads the window around the active record: BeforeRefresh, the subclass's refresh, AfterRefresh.
  void Refresh();

  // ---- Editing ----
  bool CanModify() const { return GetCanModify(); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  // Nothing when already editing or inserting; on an empty data set, Insert.
  void Edit();
  // Posts a pending edit first.
  void Insert();
  void Append();
  // Virtual so that a subclass ends a state of its own (key entry) itself; an override passes the
  // edit and insert states to the base.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // An edit or insert in progress is posted, a key entry ended. EDatabaseError when closed.
  void CheckBrowseMode();
  void CheckActive() const;
  // Links write their controls' values into the fields (deUpdateRecord).
  void UpdateRecord();

  // ---- Bookmarks ----
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark) const;
  virtual int32_t CompareBookmarks(const TBookmark& A, const TBookmark& B) const;

  // ---- Controls ----
  void DisableControls();
  // The outermost call sends one deDataSetChange (and deUpdateState when the state changed meanwhile).
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // ---- Search, filters, BLOBs: subclasses that offer them override ----
  const std::u16string& Filter() const { return FFilterText; }
  virtual void SetFilterText(const std::u16string& Value) { FFilterText = Value; }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  virtual bool Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options);
  virtual Variant Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                         std::u16string_view ResultFields);
  virtual bool FindRecord(bool Restart, bool GoForward);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode);

  // Visits, in browse state (else EDatabaseError), every record the filters pass, with its bookmark, the fields reading it.
  // No event fires and no link hears anything; the active record, window and Modified stay.
  void WalkRecords(const TWalkVisit& Visit);

  // ---- Master and detail ----
  // The source this data set follows as a detail; nullptr when it follows none.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when Source shows this data set, or shows a data set that follows this one through its
  // GetDataSource chain: following Source would close a circle of links.
  bool IsLinkedTo(const TDataSource* Source) const;
  // The master's fields and this data set's fields that a master link pairs, in order; the base
  // clears both lists.
  virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  // The fields named in FieldNames (a ';' list), in that order; EDatabaseError "Field '%s' not found"
  // for a name without a field.
  void GetFieldList(std::vector<TField*>& List, std::u16string_view FieldNames) const;
  // True when Field is a column of the active index; the base has no index.
  virtual bool GetIsIndexField(const TField& Field) const {
    (void)Field;
    return false;
  }

  // ---- Changes ----
  // The change state of the active record; the base keeps no changes.
  virtual TUpdateStatus UpdateStatus() const { return usUnmodified; }
  // Field's value as State (dsOldValue, dsNewValue, dsCurValue) sees it: the base reads the field in
  // that state. A data set that keeps changes answers the empty variant for an unchanged new value.
  virtual Variant GetStateFieldValue(TDataSetState State, const TField& Field);

  // ---- Provider support (a provider reads, and may resolve changes, through these) ----
  // The update error for E, a failure while applying one change; Prev is the one before it (nullptr
  // when none). The base carries E's message, error code 0 and Prev's code.
  virtual EUpdateError PSGetUpdateException(const std::exception_ptr& E, const EUpdateError* Prev);
  virtual bool PSIsSQLSupported() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  // Puts the data set back in the state a provider starts from.
  virtual void PSReset() {}
  // Applies one change of Delta itself; true when it did. The base applies nothing.
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) {
    (void)UpdateKind;
    (void)Delta;
    return false;
  }
  // Runs ASQL with AParams (nullptr for none) and answers the rows affected. When ResultSet is not
  // nullptr the caller wants the rows: *ResultSet receives a data set open on them, the caller's to
  // free. The base raises EDatabaseError "Operation not supported".
  virtual int32_t PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                                     std::unique_ptr<TDataSet>* ResultSet);
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool Commit) { (void)Commit; }
  virtual std::u16string PSGetQuoteChar() { return u"\""; }
  virtual std::u16string PSGetTableName() { return {}; }
  virtual void PSSetCommandText(const std::u16string& CommandText) { (void)CommandText; }
  // Runs the data set's command; the base raises EDatabaseError "Operation not supported".
  virtual void PSExecute();
  // The parameters of the data set's command (owned by the data set); nullptr when it has none.
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(TParams* AParams) { (void)AParams; }
  // The index giving the default order, the caller's to free; nullptr when none.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  // The key fields as a ';' list; empty when none are known.
  virtual std::u16string PSGetKeyFields() { return {}; }
  // The indexes with any of IndexTypes, the caller's to free; nullptr when the data set has none.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes);

  // ---- Field access (the hooks the fields go through) ----
  // The buffer field access uses in the current state; nullptr when there is none (an empty browse).
  virtual TRecordBuffer GetActiveRecordBuffer() const;
  // Field's value in the current record into Buffer (nullptr only asks); false for NULL. The base
  // serves calculated fields; a subclass serves data fields and passes calculated ones to the base.
  virtual bool GetFieldData(const TField& Field, void* Buffer) const;
  // Stores Buffer (nullptr = NULL) as Field's value. The base serves calculated fields.
  virtual void SetFieldData(TField& Field, const void* Buffer);
  // The buffer fields read: a walked record while WalkRecords visits, else GetActiveRecordBuffer.
  TRecordBuffer FieldBuffer() const {
    return FWalkBuffer != nullptr && FState == dsBrowse ? FWalkBuffer : GetActiveRecordBuffer();
  }

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
  TFilterRecordEvent OnFilterRecord;
  // Used by subclasses whose PSUpdateRecord lets the program apply changes itself.
  TUpdateRecordEvent OnUpdateRecord;

  // TDefsOwner
  void InitFieldDefs() override { if (!FActive) InternalInitFieldDefs(); }
  void UpdateIndexDefs() override {}
  void DefChanged(TObject*) override {}

 protected:
  // ---- Hooks a subclass provides ----
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Bytes of a record buffer the subclass uses (the calc area follows).
  virtual int32_t GetRecordSize() const = 0;
  // Reads the current, next or prior record into Buffer. A failure may raise (the exception reaches
  // the caller as it is) or answer grError after KeepFetchError (the base then rethrows that error).
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Puts the cursor on the record Buffer holds.
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual int32_t GetRecordCount() const { return -1; }
  virtual bool GetCanModify() const { return true; }
  // Clears the calculated-field area of Buffer.
  virtual void ClearCalcFields(TRecordBuffer Buffer);
  // Creates a field per definition (default fields, freed at close).
  virtual void CreateFields();
  // A record buffer the base made (zero-filled: a window, spare, calc or walk buffer) joins the data
  // set, or one is about to be freed; a subclass that ties its own resources to buffers hooks these.
  virtual void RecordBufferAllocated(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void RecordBufferFreeing(TRecordBuffer Buffer) { (void)Buffer; }
  // Open: the fields are bound (CalcFieldsSize is final); GetRecordSize is read next.
  virtual void FieldsBound() {}

  // ---- Services for subclasses ----
  // Keeps the failure of a fetch that answers grError, for the base to rethrow.
  void KeepFetchError(std::exception_ptr Error) { FFetchError = std::move(Error); }
  // Puts the cursor on the active record when it is elsewhere.
  void UpdateCursorPos();
  // The cursor may stand anywhere: the next operation on the active record puts it back first.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Rebuilds the window around the cursor's record (rmExact: that record must still be there).
  void Resync(TResyncMode Mode);
  // Frees every buffer and makes them again at GetRecordSize (which may have changed), the window
  // empty and as large as before; the caller refills it (Resync or First).
  void ReallocateRecordBuffers();
  // Fills Buffer's calculated fields (OnCalcFields in dsCalcFields).
  void GetCalcFields(TRecordBuffer Buffer);
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // Window buffer Index (0 to BufferCount; BufferCount is the spare).
  TRecordBuffer Buffers(int32_t Index) const;
  int32_t BufferCount() const { return FBufferCount; }
  int32_t WindowRecordCount() const { return FRecordCount; }
  int32_t ActiveRecord() const { return FActiveRecord; }
  // Sets State to Value for field access in a state of its own; answers the state to restore.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  // Tells every link of every source. Virtual so that a subclass hears its own notices first
  // (dePropertyChange among them); an override passes them on to the base.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);
  // A new record was started: OnNewRecord. A subclass may fill fields first.
  virtual void DoOnNewRecord();
  // Enters Value as the data set's state, with the notice a state change sends; for a state of the
  // subclass's own (key entry, which the subclass's active buffer serves) and for leaving it.
  void SetState(TDataSetState Value);
  // The subclass decides the filter: true when OnFilterRecord (if any) accepts the filter buffer's record.
  bool RecordPassesFilter();
  bool FiltersActive() const { return FFiltered && static_cast<bool>(OnFilterRecord); }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  void OpenCursor();
  void CloseCursor();
  void AddField(TField* Field);
  void RemoveField(TField* Field);
  void BindFields(bool Binding);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void UpdateBufferCount();
  void SetBufferCount(int32_t Value);
  void AllocateBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void SetCurrentRecord(int32_t Index);
  TGetResult Fetch(TRecordBuffer Buffer, TGetMode Mode);
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void BeginInsertAppend();
  void EndInsertAppend();
  void Fire(const TDataSetNotifyEvent& Event);
  void NotifyLinks(TDataEvent Event, intptr_t Info);

  TFieldDefs FFieldDefs;
  std::vector<TField*> FFields;
  std::vector<std::unique_ptr<TField>> FDefaultFields;
  std::vector<TDataSource*> FDataSources;
  std::vector<std::vector<std::byte>> FBuffers;
  std::vector<std::byte> FCalcStore;
  std::vector<std::byte> FWalkStore;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FWalkBuffer = nullptr;
  std::exception_ptr FFetchError;
  std::u16string FFilterText;
  TFilterOptions FFilterOptions;
  TDataSetState FState = dsInactive;
  TDataSetState FStateBeforeDisable = dsInactive;
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  int32_t FRecordSize = 0;
  int32_t FCalcFieldsSize = 0;
  int32_t FDisableCount = 0;
  bool FActive = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFiltered = false;
  bool FAutoCalcFields = true;
};

// The stream a data set's CreateBlobStream hands out for writing: memory whose whole content goes to
// Done when the caller frees the stream. Done runs in a destructor, so it must not raise.
class TBlobWriteStream : public TMemoryStream {
 public:
  explicit TBlobWriteStream(std::function<void(std::vector<uint8_t>)> Done) : FDone(std::move(Done)) {}
  ~TBlobWriteStream() override { FDone(std::move(FData)); }

 private:
  std::function<void(std::vector<uint8_t>)> FDone;
};

// Disables the data set's controls for its lifetime, also when an exception leaves the scope.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(TDataSet& DataSet) : FDataSet(DataSet) { FDataSet.DisableControls(); }
  ~TControlsDisabled() { FDataSet.EnableControls(); }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet& FDataSet;
};

}  // namespace kvr
