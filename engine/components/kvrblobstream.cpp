/*
 * Connects a data set's large-object field to the ordinary stream interface, working directly on
 * the value in the record buffer. The constructor finds that value and registers the stream with
 * the data set; reads, writes and seeks then pass through CallEngine to the value's content. A
 * stream without a value answers 0 or does nothing. The destructor unregisters the stream, marks
 * the field and reports the change, so field-level notification waits until the stream is
 * destroyed.
 */
#include "engine/components/kvrblobstream.h"

#include <algorithm>
#include <climits>

#include "engine/base/kvrerror.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrdataset.h"
#include "engine/values/kvrrow.h"
#include "platform/component/cmpexception.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"

namespace kvr {

namespace {

TKVRDataSet& DataSetOf(TField& Field) {
  auto* DataSet = dynamic_cast<TKVRDataSet*>(Field.DataSet());
  if (DataSet == nullptr) throw Exception(u"Invalid class typecast");
  return *DataSet;
}

// A negative count becomes 0 and 3,000,000,000 becomes 2,147,483,647, so a caller moving more than
// that must loop on the returned count.
int32_t Clamp32(int64_t Count) { return static_cast<int32_t>(std::clamp<int64_t>(Count, 0, INT32_MAX)); }

}  // namespace

TKVRBlobStream::TKVRBlobStream(TField& Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(&DataSetOf(Field)), FFieldNo(Field.FieldNo()), FCreateMode(Mode) {
  TKVRDataSet& DataSet = *FDataSet;
  FBuffer = DataSet.FieldBuffer();
  if (FBuffer != nullptr) {
    const TDataSetState S = DataSet.State();
    // A field already modified in this edit skips both checks, except in the filter and old-value
    // states, where they always run.
    if (Mode != bmRead && (S == dsFilter || S == dsOldValue || !DataSet.BlobFieldModified(Field))) {
      if (Field.ReadOnly() && Field.FieldKind() != fkInternalCalc)
        DatabaseErrorFmt(SFieldReadOnly, Field.DisplayLabel(), &DataSet);
      if (S != dsEdit && S != dsInsert && S != dsSetKey) DatabaseError(SNotEditing, &DataSet);
    }
    try {
      TKVRRowValue* Value = DataSet.FieldRowValue(FBuffer, Field);
      TKVRMemoryStream* Content = Value == nullptr ? nullptr : Value->BlobStream();
      if (Content != nullptr) {
        Content->SetPosition(0);
        if (Mode == bmWrite) {
          Content->SetSize(0);
          Value->SetNull(true);
          // Emptying counts as a change in itself: a bmWrite stream closed without one Write still
          // sends the field-change event.
          FModified = true;
        }
        FRowValue = Value;
      }
    } catch (const EKVRAbortException&) {
      // An engine abort is not reported; the stream simply ends up without a value.
      FRowValue = nullptr;
    } catch (...) {
      FRowValue = nullptr;
      RaiseComponentError(&DataSet);
    }
  }
  // Registration comes last because a constructor that throws never runs its destructor, which
  // would leave a dangling pointer in the list.
  DataSet.FBlobStreams.push_back(this);
}

TKVRBlobStream::~TKVRBlobStream() {
  if (FDataSet == nullptr) return;
  TKVRDataSet& DataSet = *FDataSet;
  auto& Streams = DataSet.FBlobStreams;
  Streams.erase(std::remove(Streams.begin(), Streams.end(), this), Streams.end());
  // Must precede the BlobFieldModified test below, which decides whether the content is unloaded;
  // new content has to stay in the buffer.
  if (FModified || FCreateMode == bmWrite) DataSet.MarkBlobModified(FField);
  const TDataSetState S = DataSet.State();
  try {
    // A read leaves no content loaded behind.
    if (FRowValue != nullptr && (S == dsFilter || S == dsOldValue || !DataSet.BlobFieldModified(FField)))
      FRowValue->UnloadBlobStream();
  } catch (...) {
    // Errors go to the application's handler because an exception must not leave a destructor.
    ApplicationHandleException(std::current_exception(), &DataSet);
  }
  FRowValue = nullptr;
  if (FModified) {
    try {
      DataSet.SetModified(true);
      DataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&FField));
    } catch (...) {
      ApplicationHandleException(std::current_exception(), &DataSet);
    }
  }
}

void TKVRBlobStream::CheckWritable() const {
  if (FCreateMode == bmRead) DatabaseErrorFmt(SFieldReadOnly, FField.DisplayLabel(), FDataSet);
}

int64_t TKVRBlobStream::Read(void* Buffer, int64_t Count) {
  if (FRowValue == nullptr) return 0;
  return CallEngine(FDataSet, [&] { return FRowValue->BlobStream()->Read(Buffer, Clamp32(Count)); });
}

int64_t TKVRBlobStream::Write(const void* Buffer, int64_t Count) {
  // Tested before the mode, so a detached read stream returns 0 instead of raising.
  if (FRowValue == nullptr) return 0;
  CheckWritable();
  const int32_t Written = CallEngine(FDataSet, [&] { return FRowValue->BlobStream()->Write(Buffer, Clamp32(Count)); });
  // Reached only when the engine call succeeded; a failed write does not set the flag.
  FModified = true;
  return Written;
}

void TKVRBlobStream::Truncate() {
  if (FRowValue == nullptr) return;
  CheckWritable();
  CallEngine(FDataSet, [&] { FRowValue->BlobStream()->SetSize(0); });
  FModified = true;
}

void TKVRBlobStream::SetSize(int64_t NewSize) {
  if (FRowValue == nullptr) return;
  CallEngine(FDataSet, [&] { FRowValue->BlobStream()->SetSize(NewSize); });
  FModified = true;
}

int64_t TKVRBlobStream::Size() {
  if (FRowValue == nullptr) return 0;
  return CallEngine(FDataSet, [&] { return static_cast<int64_t>(FRowValue->BlobStream()->Size()); });
}

int64_t TKVRBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FRowValue == nullptr) return 0;
  TKVRStreamOrigin To;
  switch (Origin) {
    case soBeginning: To = orBeginning; break;
    case soCurrent: To = orCurrent; break;
    case soEnd: To = orEnd; break;
    default: return 0;
  }
  return CallEngine(FDataSet, [&] { return FRowValue->BlobStream()->Seek(Offset, To); });
}

}  // namespace kvr
