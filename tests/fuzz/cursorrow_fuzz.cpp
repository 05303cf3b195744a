// Cursor rows and mapped cursor column lists: a cursor of the columns and character set the input
// chooses loads a cursor row from its stream form (with or without modified flags and BLOB entries)
// or a mapped column list from its form. What loads saves to a form that loads and saves the same.
#include <cstring>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcursor.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// Only what rows and column lists reach is answered; a large object's stored content is empty.
class TFuzzCursor : public TKVRCursor {
 public:
  explicit TFuzzCursor(int32_t CharacterSet) : TKVRCursor(u"fuzz", CharacterSet, false, false) {}

  bool RangeInEffect() override { return false; }
  TKVRKeyValues* RangeStartValues() override { return nullptr; }
  TKVRKeyValues* RangeEndValues() override { return nullptr; }
  bool FiltersInEffect() override { return false; }
  double FilterExecutionTime() override { return 0; }
  int32_t RowNumber() override { return 0; }
  void SetRowNumber(int32_t) override {}
  int32_t RowCount() override { return 0; }
  int32_t TotalRowCount() override { return 0; }
  void ReadCurrentRow(TKVRCursorRow& Row) override { Row.Initialize(); }
  void MoveNext() override {}
  void MovePrior() override {}
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream& BlobStream, bool) override { BlobStream.SetSize(0); }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t,
                       int32_t& CompressedSize) override {
    if (BlockNumber == 0) BlockNumber = 1;
    CompressedSize = BlobStream.Size();
  }
  void EvaluateExpression(TKVRExprToken*, TKVRRowValues&, TKVRValue& Result) override { Result.SetNull(true); }
  std::u16string GetCollationName(int32_t) override { return u""; }
  void First() override {}
  void Next() override {}
  void Prior() override {}
  void Last() override {}
  bool Refresh() override { return false; }
  void GetCurrentRow(TKVRCursorRow& Row, bool) override { ReadCurrentRow(Row); }
  bool Insert(TKVRCursorRow&) override { return false; }
  bool Update(TKVRCursorRow&) override { return false; }
  bool Delete(TKVRCursorRow&) override { return false; }
  void Cancel(TKVRCursorRow&) override {}
  void Flush() override {}
  bool SetToBookmark(TKVRKeyValues&) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TKVRRowValues&) override {}
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }
  bool Find(TKVRKeyValues&, bool, bool) override { return false; }
  void SetRange(TKVRKeyValues&, TKVRKeyValues&) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  int32_t CreateFilter(std::u16string_view, const TKVRFilterOptions&) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TKVRStream&, int32_t) override {}
  void SaveToStream(TKVRStream&, bool) override {}
  void Import(const TKVRTextFileOptions&) override {}
  void Export(const TKVRTextFileOptions&) override {}
  void Copy(TKVRCursor&) override {}
  void Empty(bool) override {}
  TKVRCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions) override {}
  void CancelCachedUpdates() override {}
};

struct TColumnChoice {
  int32_t DataType, SubType, Length;
};

constexpr TColumnChoice Choices[] = {
    {dtInteger, 0, 0},          {dtCharacter, subVarLength, 5}, {dtCharacter, subFixedLength, 3},
    {dtByte, subVarLength, 4},  {dtLargeObject, subBLOB, 0},     {dtLargeObject, subCLOB, 0},
    {dtBigInt, 0, 0},           {dtBoolean, 0, 0},
};

// __RowID, then the columns the input chooses (some generated).
void Shape(kvr::fuzz::TFuzzInput& Input, TFuzzCursor& Cursor) {
  const int32_t Count = 1 + static_cast<int32_t>(Input.Pick(5));
  for (int32_t I = 0; I <= Count; ++I) {
    const TColumnChoice& Choice = I == 0 ? Choices[0] : Choices[Input.Pick(std::size(Choices))];
    TKVRColumn* Column = Cursor.Columns().Add();
    Column->SetID(I + 1);
    Column->SetName(I == 0 ? u"__RowID" : u"C" + std::u16string(1, static_cast<char16_t>(u'0' + I)));
    Column->SetDataType(Choice.DataType);
    Column->SetSubType(Choice.SubType);
    Column->SetLength(Choice.Length);
    Column->SetHidden(I == 0);
    Column->SetGenerated(I > 0 && Input.Pick(4) == 0);
  }
  Cursor.MapDefaultTableColumns();
}

TKVRBytes Bytes(const TKVRMemoryStream& Stream) { return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size()); }

void Fill(TKVRMemoryStream& Stream, const TKVRBytes& Data) {
  Stream.Write(Data.data(), static_cast<int32_t>(Data.size()));
  Stream.SetPosition(0);
}

TKVRBytes SaveRow(TKVRCursorRow& Row, int32_t CharacterSet, bool Modified, bool Blobs) {
  TKVRMemoryStream Stream(CharacterSet);
  Row.Save(Stream, Modified, Blobs);
  return Bytes(Stream);
}

TKVRBytes SaveColumns(const TKVRMappedCursorColumns& Columns, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Columns.Save(Stream);
  return Bytes(Stream);
}

}  // namespace

KVR_FUZZ_TARGET(cursorrow) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const uint32_t Form = Input.Pick(4);
  TFuzzCursor Cursor(CharacterSet);
  Shape(Input, Cursor);
  TKVRMemoryStream Stream(CharacterSet);
  Fill(Stream, Input.Rest());
  if (Form == 3) {
    TKVRMappedCursorColumns Columns(Cursor);
    try {
      Columns.Load(Stream);
    } catch (const EKVRException& E) {
      KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
      return 0;
    }
    const TKVRBytes Saved = SaveColumns(Columns, CharacterSet);
    TKVRMappedCursorColumns Second(Cursor);
    TKVRMemoryStream Again(CharacterSet);
    Fill(Again, Saved);
    Second.Load(Again);
    KVR_FUZZ_CHECK(SaveColumns(Second, CharacterSet) == Saved);
    return 0;
  }
  const bool Modified = (Form & 1) != 0;
  const bool Blobs = (Form & 2) != 0;
  auto Row = Cursor.CreateRow(true);
  try {
    Row->Load(Stream, Modified, Blobs);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    return 0;
  }
  const TKVRBytes Saved = SaveRow(*Row, CharacterSet, Modified, Blobs);
  auto Second = Cursor.CreateRow(true);
  TKVRMemoryStream Again(CharacterSet);
  Fill(Again, Saved);
  Second->Load(Again, Modified, Blobs);
  KVR_FUZZ_CHECK(Again.Available() == 0);
  KVR_FUZZ_CHECK(SaveRow(*Second, CharacterSet, Modified, Blobs) == Saved);
  return 0;
}
