// The stream a TKVRDataSet hands out for a BLOB or memo field: it reads and writes the large-object
// value of that column in the record buffer that was active when it was made. When its data set
// closes or that buffer is refilled or freed, the data set detaches it: it then reads and writes
// nothing. Used by the data set's thread only.
#pragma once

#include <cstdint>

#include "platform/data/dbfields.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlstream.h"

namespace kvr {

class TKVRDataSet;
class TKVRRowValue;

class TKVRBlobStream : public TStream {
 public:
  // Takes the field's value in the active record buffer (none when there is no active record). A
  // writing mode on a read-only field raises "Field '%s' cannot be modified", outside edit, insert
  // and key entry "Dataset not in edit or insert mode" (unless the field was written already in this
  // edit). Write mode starts the value empty and NULL. The field's data set must be a TKVRDataSet.
  TKVRBlobStream(TField& Field, TBlobStreamMode Mode);
  // Marks the field modified when written to or made for writing, unloads contents a read left
  // loaded, and sends the field-change event when written (its failure goes to the application's
  // handler).
  ~TKVRBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // A stream made for reading raises "Field '%s' cannot be modified".
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override;
  // Empties the value whatever the position; the writability check of Write applies.
  void Truncate();
  // Whether the stream still has its value (false with no active record or once detached).
  bool HasValue() const { return FRowValue != nullptr; }

 private:
  friend class TKVRDataSet;
  // The data set drops the stream's value: its buffer is being refilled or freed.
  void Detach() { FRowValue = nullptr; }
  void CheckWritable() const;

  TField& FField;
  // nullptr once the data set is gone.
  TKVRDataSet* FDataSet;
  std::byte* FBuffer = nullptr;
  int32_t FFieldNo = 0;
  TBlobStreamMode FCreateMode;
  bool FModified = false;
  TKVRRowValue* FRowValue = nullptr;
};

}  // namespace kvr
