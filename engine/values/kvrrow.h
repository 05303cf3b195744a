// Row values: the typed values of one row, read and written in place in the row's byte buffer. This
// unit owns the row buffer format, the stored form of every table row and of rows on the wire. A
// row-value list is bound to a buffer by its owner (table storage, cursor row, query result) and
// reused for many rows; large-object contents are kept outside the buffer and reach the owner's
// BLOB store through three abstract operations. One thread at a time, under the owner's locks.
//
// Row buffer (little-endian, unaligned; w = 1 byte per character in the ANSI character set, in the
// column's code page, w = 2 in Unicode, UTF-16 units):
//   offset 0, 17 bytes    row header: next-number link Integer, status Byte, version, update counter,
//                         internal counter Integers. Owned by the table storage; row values never
//                         read or write it.
//   then one slot per column that is not computed, in column order, at the column's RowOffset
//   (kvrcolumns.h): a null flag byte (0 = NULL, 1 = a value) followed by the column's Size bytes:
//     character, sub-type 0         Word n (characters), then n characters; the rest of the slot
//                                   (Length characters in all) carries no meaning
//     character, fixed or GUID      exactly Length characters, blank-padded
//     byte, sub-type 0              Word n, then n bytes; the rest (Length bytes in all) no meaning
//     byte, fixed or GUID           exactly Length bytes, zero-padded
//     BLOB, CLOB                    Integer block number in the BLOB store (0 = none stored), then
//                                   Integer size: the stored (compressed) size once stored, the new
//                                   content size after a write and before it is stored
//     Boolean 1 (0 or 1); SmallInt 2; Integer, Date (day number), Time (ms since midnight),
//     year-month interval (months) 4; BigInt, Timestamp, day-time interval (ms) 8; Float 8 (IEEE
//     double); Decimal 8 (count of ten-thousandths)
//   The buffer is RowsetRowSize bytes. A stored count never exceeds the column's Length, nor
//   65535, what the Word holds (a longer text is refused or cut as any over-long one): a larger
//   count is a corrupt row. An all-zero buffer reads NULL in every column. In the ANSI character set
//   a character slot holds Length bytes of the code page, so in a multi-byte code page it holds
//   fewer characters than Length, and a text is only ever cut between two characters.
//   Example, ANSI, columns (Integer, VarChar(4)) holding (7, 'ab'): 17 header bytes, then
//   01 07 00 00 00 | 01 02 00 61 62 00 00.
//
// Row stream form (Save/Load): the buffer's bytes from offset 17 to its end, then, when asked, one
// Boolean per value in column order: its modified flag.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrslotvalue.h"
#include "engine/values/kvrvalue.h"
#include "engine/values/kvrvalues.h"

namespace kvr {

class TKVRRowValue;
class TKVRStaticRowValue;
class TKVRComputedRowValue;

// The values of one row, one per column of its column list, in column order (so the value at a
// column's Position is that column's value). The list holds exactly these values: callers neither
// add nor remove any. The owner implements the BLOB store and the evaluation of computed columns.
class TKVRRowValues : public TKVRValues {
  static constexpr int32_t FlagBits = 64;

 public:
  // A value for every column of ColumnsToUse (which must outlive the list and keep its columns while
  // the list exists); computed columns get computed values when CreateComputed, else inert static
  // ones that read NULL and ignore writes. RaiseTruncationErrors is true; no buffer is bound. The
  // values are made by this class's CreateValue: an override is not seen during construction.
  TKVRRowValues(int32_t CharacterSetToUse, TKVRColumns& ColumnsToUse, bool CreateComputed);
  // The same with Stream bound (as SetBufferStream binds it) before the values are made: each value
  // works out its slot for that buffer at its first access, and a value never read costs nothing more.
  TKVRRowValues(int32_t CharacterSetToUse, TKVRColumns& ColumnsToUse, bool CreateComputed, TKVRMemoryStream* Stream);
  ~TKVRRowValues() override;

  TKVRColumns& Columns() const { return FColumns; }
  // Value Index (0 to Count - 1) as a row value.
  TKVRRowValue* Items(int32_t Index) const;
  TKVRMemoryStream* BufferStream() const { return FBufferStream; }
  // Binds the row buffer (not owned; it must outlive its use here, and hold RowsetRowSize bytes in
  // the list's character set), then Reset. nullptr unbinds: values then read NULL and writes raise.
  void SetBufferStream(TKVRMemoryStream* Stream);
  bool CreateComputedColumns() const { return FCreateComputedColumns; }
  // Whether writes that would cut a text or byte value raise error 1011 (else they cut it).
  bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }
  // True once any value of the row was marked modified since the last Reset.
  bool Modified() const { return FModified; }
  // Marks every value with Value, then the row.
  void SetModified(bool Value);
  // The bit of value Index in FlaggedValues: Index itself below 63, 63 for every value from there on.
  static uint64_t FlagBit(int32_t Index) { return uint64_t{1} << std::min(Index, FlagBits - 1); }
  // A value whose FlagBit is clear here is not modified (nor was it before its last change).
  uint64_t FlaggedValues() const { return FFlagged; }

  // ---- The owner's BLOB store and evaluator ----
  // Fills BlobStream with the content stored under BlockNumber (decompressed when Decompress) and
  // sizes it to that content. The stream arrives empty: the slot's size field is the stored size,
  // which a damaged row may overstate, so only the store decides how much memory the content takes.
  virtual void ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) = 0;
  // Stores the whole of BlobStream (compressed at BlobCompression when above 0). BlockNumber is the
  // value's block (0: none yet) and becomes the block that now holds the content; CompressedSize
  // arrives as 0 and becomes the number of bytes stored.
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  // Computes the expression whose token tree is Tokens over this row and stores the result in Result.
  virtual void EvaluateExpression(TKVRExprToken* Tokens, TKVRValue& Result) = 0;

  // Makes the value list anew for the columns (freeing the old values).
  virtual void CreateValues();
  // A computed value when the column at Index is computed and computed values are made, else a
  // static one; nullptr for an Index outside the column list. Owned by the caller.
  TKVRValue* CreateValue(int32_t Index) override;

  // Zero-fills the whole buffer (header included), so that every value reads NULL, then Reset.
  void Clear() override;
  // From another row list: AssignRow. From any other list: value by value with conversion.
  void Assign(TKVRValues& FromValues) override;
  // From another row list (not this one): Reset, then the other buffer's bytes from offset 17
  // copied over this one's (as many as both hold); BLOB contents are not copied, only the block
  // numbers and sizes in the bytes. Inline: a walk copies every row it reads so.
  void AssignRow(TKVRRowValues& From) {
    Reset();
    if (FBufferStream == nullptr || From.FBufferStream == nullptr) return;
    const int32_t Count = std::min(FBufferStream->Size(), From.FBufferStream->Size()) - RowHeaderSize;
    if (Count > 0)
      std::memmove(FBufferStream->Memory() + RowHeaderSize, From.FBufferStream->Memory() + RowHeaderSize,
                   static_cast<size_t>(Count));
  }
  TKVRRowValues* AsRowValues() override { return this; }
  // Value by value below the smaller count, skipping (as equal) values of hidden columns: the first
  // non-zero result decides, 0 when all are equal. Texts (character and CLOB) compare under their
  // own collation with CaseInsensitive, and with PartialLength only at ValuesToCompare's last index;
  // every other type plainly.
  int32_t Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) override;
  // The same over the columns of ColumnsToCompare in their order (the row's value of each, found by
  // the column's Position, against ValuesToCompare's value at the same index), below the smaller
  // count; hidden columns take part; PartialLength applies at ColumnsToCompare's last index.
  virtual int32_t Compare(TKVRValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                          TKVRColumns& ColumnsToCompare);

  // The row stream form (top of this file). Needs a bound buffer.
  virtual void Save(TKVRMemoryStream& Stream, bool StreamModified);
  // Reads the row stream form over the buffer; with StreamModified the flags of computed and
  // generated columns are read and dropped, the others set through each value's Modified setter.
  // Raises the corrupt-stream error (601) before anything changes when the stream holds fewer bytes
  // than the form needs.
  virtual void Load(TKVRMemoryStream& Stream, bool StreamModified);
  // The value-list stream form (kvrvalues.h) of the values. Load raises the corrupt-stream error
  // (601) for a stored count other than this row's value count, or a value form the stream cannot
  // hold, before anything changes.
  using TKVRValues::Save;
  void Load(TKVRMemoryStream& Stream) override;

  // The same operation on the value of every large-object column (UnloadBlobStreams: every value).
  virtual void LoadBlobStreams();
  virtual void SaveBlobStreams(int32_t RowVersion);
  virtual void UnloadBlobStreams();
  // Every value's Reset, then the row is unmodified. A row whose values are all stored ones and that
  // nothing touched since its last Reset (no value marked modified, or every flag cleared again by
  // SetModified(false); no contents loaded, the same buffer, no column layout changed) is left as
  // it is. Inline: every step of a walk resets its row, mostly a clean one.
  virtual void Reset() {
    // Read before the values: a layout change while they reset is seen at the next Reset.
    const uint32_t Epoch = ColumnLayoutEpoch();
    if (FResetClean && FCleanBuffer == FBufferStream && FCleanEpoch == Epoch) {
      FModified = false;
      return;
    }
    ResetValues(Epoch);
  }
  // Copies NewValues' block number of each large-object column into this row (NewValues has the
  // same column list). ClearBlobBlockNumbers sets each to 0.
  void SetBlobBlockNumbers(TKVRRowValues& NewValues);
  void ClearBlobBlockNumbers();

 private:
  friend class TKVRRowValue;
  friend class TKVRStaticRowValue;

  TKVRValue* Slot(int32_t Index) const { return TKVRValues::Items(Index); }
  // Reset's walk over the values; Epoch is the layout count it read first.
  [[gnu::noinline]] void ResetValues(uint32_t Epoch);
  // CreateValue's value, made at Place (room for either kind) when Place is given.
  TKVRValue* MakeValue(int32_t Index, void* Place);

  // A value changed what Reset restores.
  void Touched() {
    FResetClean = false;
    FFlagsOnly = false;
  }
  // A value loaded its contents: SaveBlobStreams has one to look at.
  void StreamTouched() {
    Touched();
    FStreamsLoaded = true;
  }
  // A value was marked modified: Reset clears the flag, and so does clearing every value's flag.
  void FlagTouched() { FResetClean = false; }
  // The indexes of the large-object values: the large-object steps of every stored row visit only
  // those. Worked out again after a column layout change, a new value list or a value's new type.
  const std::vector<int32_t>& LargeObjectValues();
  void ForgetLargeObjects() { FLargeObjectsKnown = false; }

  TKVRMemoryStream* FBufferStream = nullptr;
  TKVRColumns& FColumns;
  // Set by a Reset over values that are all stored: each is unmodified, holds no loaded contents
  // and has its slot worked out for FCleanBuffer at column layout FCleanEpoch. Touched clears it.
  bool FResetClean = false;
  // Since the Reset that set FResetClean, values were only marked modified (FlagTouched): once every
  // flag is cleared (SetModified(false)) the row is clean again.
  bool FFlagsOnly = false;
  // False only while no large-object value holds loaded contents (the last SaveBlobStreams found
  // none, and none was loaded since): no value has contents to save.
  bool FStreamsLoaded = true;
  uint32_t FCleanEpoch = 0;
  const TKVRMemoryStream* FCleanBuffer = nullptr;
  bool FRaiseTruncationErrors = true;
  bool FCreateComputedColumns;
  bool FModified = false;
  // The values whose modified or previous flag may be set, and every value that is not stored (its
  // clearing does more than the flags): a value outside it has both flags clear.
  uint64_t FFlagged = ~uint64_t{0};
  uint64_t FUnstoredFlags = 0;
  std::vector<int32_t> FLargeObjects;
  uint32_t FLargeObjectsEpoch = 0;
  int32_t FLargeObjectsCount = -1;
  bool FLargeObjectsKnown = false;
};

// The part shared by the stored and the computed values of a row: the owning list, the column, the
// modified flag with its propagation, and the column-named errors.
class TKVRRowValue : public TKVRValue {
 public:
  // A value of Owner's character set typed as ColumnToUse (data type, sub-type, scale, collation);
  // both must outlive it.
  TKVRRowValue(TKVRRowValues& Owner, TKVRColumn& ColumnToUse);

  TKVRRowValues& RowValues() const { return FRowValues; }
  TKVRColumn& Column() const { return FColumn; }
  int32_t OriginalCollation() const { return FOriginalCollation; }
  // Collation back to the column's.
  void ResetCollation() { SetCollation(FOriginalCollation); }
  void SetCollation(int32_t Value) override;
  // The slot follows the data and sub-type: the row's next Reset works it out again.
  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;

  bool Modified() const { return FModified; }
  // The flag before its last change.
  bool LastModified() const { return FLastModified; }
  // Sets the flag; marking a value modified also marks the values of the columns that reference
  // its column (computed and generated ones) and the row. Re-entry through a cycle of references
  // stops at a value already being set.
  virtual void SetModified(bool Value);
  // SetModified(false) as a stored value runs it, without the virtual call (clearing propagates
  // nothing).
  void ClearStoredModified() {
    if (FSettingModified) return;
    FLastModified = FModified;
    FModified = false;
  }

  // Error 1011 "An error occurred with the column <name> (The assignment target is read-only)".
  [[noreturn]] virtual void ReadOnlyError();
  // ReadOnlyError when the column is read-only; else nothing.
  virtual void CheckReadOnly();
  // The large-object contents (loaded when needed); nullptr for a value that has none.
  virtual TKVRMemoryStream* BlobStream() = 0;
  // Block number and size fields of a large-object slot; 0 and ignored writes for other values.
  virtual int32_t BlobBlockNumber() { return 0; }
  virtual void SetBlobBlockNumber(int32_t Value) { (void)Value; }
  virtual int32_t BlobSize() { return 0; }
  virtual void SetBlobSize(int32_t Value) { (void)Value; }
  // Unmodified (without propagation), then UnloadBlobStream.
  virtual void Reset();
  // True for a stored column's value (TKVRStaticRowValue, which has no subclasses): the row resets
  // those without a virtual call.
  bool Stored() const { return FStored; }
  // The owner bound another buffer (or none); a value that reads its slot in place follows it.
  virtual void BufferChanged() {}
  // Content operations of large objects; the base does nothing.
  virtual void LoadBlobStream() {}
  virtual void SaveBlobStream(int32_t RowVersion) { (void)RowVersion; }
  virtual void UnloadBlobStream() {}

  // Code 1011 "An error occurred with the column <name> (<detail>)".
  [[noreturn]] void RaiseTruncationError(std::u16string_view Text, bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(std::u16string_view Text, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(std::u16string_view Text, bool IncludeValue) override;

 protected:
  // Unmodified, without propagation.
  void ClearModified() { FModified = false; }

  bool FStored = false;
  // True for an ANSI text value whose code page takes more than one byte for some characters.
  bool FMultiByte = false;
  // True when the value's code page maps the bytes 0 to 127 to the same UTF-16 codes.
  bool FAsciiCodePage = false;

 private:
  friend class TKVRRowValues;

  // SetModified(true)'s marking of the values of the columns that reference this one.
  [[gnu::noinline]] void MarkReferencingValues();

  TKVRRowValues& FRowValues;
  TKVRColumn& FColumn;
  int32_t FOriginalCollation;
  // The value's bit in the owner's FFlagged (all bits for a value the owner did not number).
  uint64_t FFlagBit = ~uint64_t{0};
  bool FModified = false;
  bool FLastModified = false;
  bool FSettingModified = false;
};

// The contents of a stored value's large object (or a copy of a character or byte slot). A change
// of size or a write (typed writers included, as they all write through Write) marks the value
// modified and not NULL, unless the stream is Loading.
class TKVRStaticRowValueBlobMemoryStream : public TKVRMemoryStream {
 public:
  // An empty stream of the owner's character set.
  explicit TKVRStaticRowValueBlobMemoryStream(TKVRStaticRowValue& Owner);

  TKVRStaticRowValue& RowValue() const { return FRowValue; }
  bool Loading() const { return FLoading; }
  void SetLoading(bool Value) { FLoading = Value; }
  using TKVRMemoryStream::SetSize;
  void SetSize(int32_t Value) override;
  using TKVRMemoryStream::Write;
  int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Resizes without marking the value.
  void SetSizeQuietly(int32_t Value) { TKVRMemoryStream::SetSize(Value); }

 private:
  void Changed();

  TKVRStaticRowValue& FRowValue;
  bool FLoading = false;
};

// A stored column's value: every access reads or writes its slot of the bound buffer in place.
// Large-object contents are loaded from the owner's store on first use and kept until Reset.
class TKVRStaticRowValue final : public TKVRSlotValue<TKVRStaticRowValue, TKVRRowValue> {
 public:
  TKVRStaticRowValue(TKVRRowValues& Owner, TKVRColumn& ColumnToUse);
  ~TKVRStaticRowValue() override;

  bool BlobStreamLoaded() const { return FBlobStreamLoaded; }
  void SetBlobStreamLoaded(bool Value) {
    FBlobStreamLoaded = Value;
    if (Value) RowValues().StreamTouched();
  }
  // The contents stream as it stands, without loading it; nullptr unless the value is of the
  // character, byte or large-object type.
  TKVRStaticRowValueBlobMemoryStream* BlobStreamObject() const { return FBlobStream ? &*FBlobStream : nullptr; }

  // The inherited assignment, then modified. A non-NULL integer, date or time datum of the same
  // type in another row slot is copied straight from slot to slot.
  void Assign(TKVRValue& FromValue) override;
  // What assigning this Integer plus Delta would store, written in place: false, nothing written,
  // for NULL, another type, or a sum outside the Integer range (the general rules raise that).
  bool AddToInteger(int64_t Delta);
  // LoadBlobStream, then the contents (nullptr for types without a contents stream).
  TKVRMemoryStream* BlobStream() override;
  // Brings the slot up to date with the column when its layout moved (or another buffer is bound),
  // then the row value's Reset. Runs for every value of every row: the common case stays inline.
  void Reset() override {
    if (SlotMoved() || (FSlotReadable && FDirect.Buffer != DirectBuffer())) [[unlikely]]
      CacheSlot();
    ClearModified();
    if (FBlobStream) UnloadBlobStream();
  }
  // Only the direct datum's buffer depends on the bound buffer; the rest follows the column.
  void BufferChanged() override {
    if (SlotMoved()) [[unlikely]]
      CacheSlot();
    else if (FSlotReadable && FSlotEnd <= INT32_MAX)
      FDirect.Buffer = DirectBuffer();
  }
  int32_t BlobBlockNumber() override;
  void SetBlobBlockNumber(int32_t Value) override;
  int32_t BlobSize() override;
  void SetBlobSize(int32_t Value) override;
  // Loads the contents once: from the slot for the character and byte types, through the owner's
  // ReadBlobStream for a large object with a stored block. Nothing is marked modified. When the
  // store fails the value stays unloaded and empty.
  void LoadBlobStream() override;
  // Stores loaded, modified large-object contents through the owner's WriteBlobStream and records
  // the block number and stored size it answers; when the store fails the fields stay as they were.
  void SaveBlobStream(int32_t RowVersion) override;
  // Drops loaded, unmodified contents: always for the character and byte types (the slot holds
  // them), for a large object only when its column has an ID (otherwise no store could give them
  // back).
  void UnloadBlobStream() override;

  bool Null() override;
  // Writes the flag byte, then modified.
  void SetNullFlag(bool Value) override;
  // The column's Size (a large object: its content size).
  int32_t Size() override;
  // Ignored: the column defines the size and length.
  void SetSize(int32_t Value) override { (void)Value; }
  int32_t Length() override;
  void SetLength(int32_t Value) override { (void)Value; }
  TKVRMemoryStream* GetRawBlobStream() override { return BlobStream(); }
  void GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) override;
  // Texts: a variable-length text keeps at most Length characters, and raises the truncation error
  // (before any byte is written) when non-blank characters would be cut while the row raises them;
  // a fixed-length text is padded or cut without error. In the ANSI character set the limit is the
  // slot's bytes in the value's code page, and a cut never splits a character. A large object takes
  // the whole text. Then modified.
  void WriteRawAnsiString(std::string_view Value) override;
  void WriteRawUnicodeString(std::u16string_view Value) override;
  using TKVRValue::WriteRawBytes;
  // Bytes under the same length rules (zero padding for fixed types). Then modified.
  void WriteRawBytes(const uint8_t* Bytes, int32_t Count) override;
  // Large objects only: the contents become Count bytes from Stream's position (Count 0: the whole
  // of Stream from its start; no Stream: Count zero bytes). Raises the corrupt-stream error (601),
  // changing nothing, when Count is negative or Stream holds fewer bytes than Count.
  void LoadRawBlob(TKVRStream* Stream, int32_t Count) override;

 private:
  friend class TKVRRowValues;
  friend class TKVRStaticRowValueBlobMemoryStream;
  friend class TKVRSlotValue<TKVRStaticRowValue, TKVRRowValue>;

  // Loaded contents are Reset's to drop.
  void NoteBlobStreamLoaded() {
    FBlobStreamLoaded = true;
    RowValues().StreamTouched();
  }
  bool HasContentStream() const {
    return FDataType == dtCharacter || FDataType == dtByte || FDataType == dtLargeObject;
  }
  bool IsVariable() const { return FDataType != dtLargeObject && FSubType == subVarLength; }
  // The slot (flag byte first) when it lies wholly in the bound buffer; nullptr otherwise, for an
  // inert value and for a slot that cannot hold its count. Every read starts here, so the slot's
  // place is kept from the column and only worked out again when the column's layout moved.
  const uint8_t* ReadableSlot() const {
    const TKVRMemoryStream* Buffer = RowValues().FBufferStream;
    if (Buffer == nullptr) return nullptr;
    if (SlotMoved()) CacheSlot();
    if (!FSlotReadable || FSlotEnd > Buffer->Size()) return nullptr;
    return Buffer->Memory() + FSlotOffset;
  }
  // True when the column's layout (or the value's sub-type) is no longer the one the slot was
  // worked out for.
  bool SlotMoved() const {
    const TKVRColumn& Col = Column();
    return Col.RowOffset() != FSlotOffset || Col.Size() != FSlotDataSize || Col.Computed() != FSlotComputed ||
           FSubType != FSlotSubType || Col.Length() != FSlotLength;
  }
  // Works out the slot's place, readability and capacity from the column.
  void CacheSlot() const;
  // The bound buffer as a direct datum holds it.
  const TKVRMemoryStream* DirectBuffer() const {
    const TKVRMemoryStream* Buffer = RowValues().FBufferStream;
    return Buffer != nullptr ? Buffer : &NoDirectBuffer();
  }
  // The slot, the buffer grown to hold it; nullptr for an inert value. Raises a plain exception
  // without a buffer and for a slot that no buffer can hold or that cannot hold its count.
  uint8_t* WritableSlot() {
    // Most writes find the slot as last worked out, wholly in the bound buffer: every check of
    // GrownSlot then passes and finds that same place, with nothing to grow.
    const uint8_t* Held = ReadableSlot();
    if (Held != nullptr && FSlotColumnType == Column().DataType() && SlotHoldsCount())
      return const_cast<uint8_t*>(Held);
    return GrownSlot();
  }
  // WritableSlot's own checks, the buffer grown where it ends short of the slot.
  uint8_t* GrownSlot();
  // False for a variable slot too small to hold its count (a column of negative length).
  bool SlotHoldsCount() const;
  // Characters (or bytes) the slot holds at most; never more than a variable slot's count can say.
  int32_t Capacity() const {
    if (SlotMoved()) CacheSlot();
    return FSlotCapacity;
  }
  // The stored count of a variable slot; raises the corrupt-stream error when it exceeds Capacity.
  int32_t StoredCount(const uint8_t* SlotBytes) const;
  // What the shared slot readers and writers ask (kvrslotvalue.h).
  bool HoldsText() const { return FDataType == dtCharacter || FDataType == dtLargeObject; }
  // Assign's slot-to-slot copy; false (nothing changed) where the inherited assignment is needed.
  bool AssignSlotDatum(TKVRValue& FromValue);
  // AssignSlotDatum's copy from a source whose datum is not in a slot: read through its raw reader
  // of Width bytes; false, nothing written, for a NULL source.
  bool AssignReadDatum(TKVRValue& Source, int32_t Width);
  int32_t SlotDataSize() const { return FSlotDataSize; }
  int32_t WritableDataSize() const { return Column().Size(); }
  void DataWritten() { SetModified(true); }
  // Stores code-page bytes (ANSI) or UTF-16 text into a character slot; Unicode is the text's
  // UTF-16 form when the caller has it (for error texts and character-safe cuts).
  void StoreAnsiText(std::string_view Bytes, std::u16string_view Unicode);
  // NotNull: the slot's flag is set with the text (a NULL value becomes the text) under one modified mark.
  void StoreUnicodeText(std::u16string_view Text, bool NotNull = false);
  // A Unicode text (an integer in a slot that holds one) and its flag in one write of the slot.
  void StoreString(std::u16string_view Value) override;
  void StoreInteger(int32_t Value) override;
  // Replaces the large-object contents with Count bytes from Data.
  void ReplaceBlobContent(const void* Data, int32_t Count);
  // A write reached the contents stream: modified, not NULL, a large object's size field updated.
  void ContentChanged();
  // Drops a loaded copy of a character or byte slot that a write has made stale.
  void DropSlotCopy();
  // Code-page conversions into reused buffers (a plain ASCII text is widened or narrowed in place).
  void ToUnicode(std::string_view Text, std::u16string& Result) const;
  void ToAnsi(std::u16string_view Text, std::string& Result) const;

  // The slot as last worked out from the column (CacheSlot): the layout it was worked out for, the
  // end of the slot, whether it can be read at all, and the characters or bytes it holds.
  mutable int32_t FSlotOffset = -1;
  mutable int32_t FSlotDataSize = -1;
  mutable bool FSlotComputed = false;
  mutable int32_t FSlotSubType = -1;
  mutable int32_t FSlotLength = -1;
  mutable int64_t FSlotEnd = 0;
  mutable bool FSlotReadable = false;
  mutable int32_t FSlotCapacity = 0;
  // The column's type FSlotEnd was worked out for (a large object's slot size does not follow Size).
  mutable int32_t FSlotColumnType = -1;

  bool FBlobStreamLoaded = false;
  // Held in the value (a row's values are made together, one allocation for all): present for the
  // character, byte and large-object types. Mutable as the owning pointer it stands for was.
  mutable std::optional<TKVRStaticRowValueBlobMemoryStream> FBlobStream;
  // Conversion scratch of the raw writers.
  std::string FAnsiScratch;
};

// Holds a computed column's compute expression by reference: the token tree stays the column's.
class TKVRComputedRowValueExpr : public TKVRExpr {
 public:
  explicit TKVRComputedRowValueExpr(TKVRComputedRowValue& OwnerRowValue) : FRowValue(OwnerRowValue) {}
  // The kind word of the column's compute expression.
  std::u16string TypeName() const override;
  bool OwnsTokens() const override { return false; }

 private:
  TKVRComputedRowValue& FRowValue;
};

// The result of a computed column, kept to the column's declared length.
class TKVRContainedRowExprValue : public TKVRContainedValue {
 public:
  explicit TKVRContainedRowExprValue(int32_t CharacterSetToUse)
      : TKVRContainedValue(CharacterSetToUse, true) {}
};

// A computed column's value: evaluated through the owner's EvaluateExpression on the first read and
// kept until the row changes (a write to a column it uses marks it modified, which discards the
// result). Ordinary writes are ignored; only Load stores a result directly.
class TKVRComputedRowValue : public TKVRRowValue {
 public:
  TKVRComputedRowValue(TKVRRowValues& Owner, TKVRColumn& ColumnToUse);
  ~TKVRComputedRowValue() override;

  // Whether the held result is current.
  bool Evaluated() const { return FEvaluated; }
  // True evaluates when the result is not current; false discards it. Does nothing while an
  // evaluation or a Load of this value is under way. An error of the evaluation passes to the
  // caller and leaves the result not current.
  void SetEvaluated(bool Value);
  // Brings the result up to date.
  void Evaluate() { SetEvaluated(true); }

  void SetCollation(int32_t Value) override;
  // Discards the result, then the row value's setter.
  void SetModified(bool Value) override;
  // Discards the result, then the row value's Reset.
  void Reset() override;
  // Does nothing: a computed value takes no assignment.
  void Assign(TKVRValue& FromValue) override { (void)FromValue; }
  // The value's stream form, evaluating first.
  void Save(TKVRMemoryStream& Stream) override;
  // Takes the stored result as the current result without evaluating.
  void Load(TKVRMemoryStream& Stream) override;
  // The result's large-object stream, at position 0 on the first request after each evaluation.
  TKVRMemoryStream* BlobStream() override;

  // Readers evaluate first, then read the result.
  bool Null() override;
  int32_t Size() override;
  int32_t Length() override;
  TKVRMemoryStream* GetRawBlobStream() override { return BlobStream(); }
  void ReadRawString(std::u16string& Value) override;
  void ReadRawAnsiString(std::string& Value) override;
  void ReadRawUnicodeString(std::u16string& Value) override;
  void GetRawAnsiBuffer(const char*& Buffer, int32_t& Count) override;
  void GetRawUnicodeBuffer(const char16_t*& Buffer, int32_t& Count) override;
  void ReadRawBytes(TKVRBytes& Value) override;
  void GetRawByteBuffer(const uint8_t*& Buffer, int32_t& Count) override;
  bool ReadRawBoolean() override;
  int16_t ReadRawSmallInt() override;
  int32_t ReadRawInteger() override;
  int64_t ReadRawLargeInt() override;
  Currency ReadRawCurrency() override;
  double ReadRawDouble() override;
  // Writers reach the result only during Load; otherwise they are ignored without error.
  void SetNullFlag(bool Value) override;
  void SetSize(int32_t Value) override;
  void SetLength(int32_t Value) override;
  void WriteRawString(std::u16string_view Value) override;
  void WriteRawAnsiString(std::string_view Value) override;
  void WriteRawUnicodeString(std::u16string_view Value) override;
  using TKVRValue::WriteRawBytes;
  void WriteRawBytes(const uint8_t* Bytes, int32_t Count) override;
  void LoadRawBlob(TKVRStream* Stream, int32_t Count) override;
  void WriteRawBoolean(bool Value) override;
  void WriteRawSmallInt(int16_t Value) override;
  void WriteRawInteger(int32_t Value) override;
  void WriteRawLargeInt(int64_t Value) override;
  void WriteRawCurrency(Currency Value) override;
  void WriteRawDouble(double Value) override;

 private:
  // The result, brought up to date.
  TKVRContainedRowExprValue& Result() {
    SetEvaluated(true);
    return *FValue;
  }

  bool FEvaluating = false;
  bool FEvaluated = false;
  bool FLoading = false;
  bool FBlobPositioned = false;
  std::unique_ptr<TKVRComputedRowValueExpr> FExpr;
  std::unique_ptr<TKVRContainedRowExprValue> FValue;
};

inline TKVRRowValue* TKVRRowValues::Items(int32_t Index) const {
  return static_cast<TKVRRowValue*>(Slot(Index));
}

}  // namespace kvr
