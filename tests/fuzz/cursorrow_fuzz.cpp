// Cursor rows and mapped cursor column lists: a cursor of the columns and character set the input
// chooses loads a cursor row from its stream form (with or without modified flags and BLOB entries)
// or a mapped column list from its form. What loads saves to a form that loads and saves the same.
#include <cstring>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcursor.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/values/inert_cursor.h"

namespace {

using namespace kvr;

// Only what rows and column lists reach is answered; a large object's stored content is empty.
class TFuzzCursor : public test::TInertCursor {
 public:
  explicit TFuzzCursor(int32_t CharacterSet) : TInertCursor(u"fuzz", CharacterSet, false, false) {}

  void ReadCurrentRow(TKVRCursorRow& Row) override { Row.Initialize(); }
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream& BlobStream, bool) override { BlobStream.SetSize(0); }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t,
                       int32_t& CompressedSize) override {
    // A block number of 0 is replaced by 1 and one already set is kept, so the number written back
    // through the reference is nonzero, without any storage behind it.
    if (BlockNumber == 0) BlockNumber = 1;
    CompressedSize = BlobStream.Size();
  }
  void EvaluateExpression(TKVRExprToken*, TKVRRowValues&, TKVRValue& Result) override { Result.SetNull(true); }
  void GetCurrentRow(TKVRCursorRow& Row, bool) override { ReadCurrentRow(Row); }
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }
};

struct TColumnChoice {
  int32_t DataType, SubType, Length;
};

// Entry 0 has to stay the integer, because Shape gives it to the __RowID column without drawing
// from the input. The other columns pick from the whole table, entry 0 included, so a new type
// only needs a new entry.
constexpr TColumnChoice Choices[] = {
    {dtInteger, 0, 0},          {dtCharacter, subVarLength, 5}, {dtCharacter, subFixedLength, 3},
    {dtByte, subVarLength, 4},  {dtLargeObject, subBLOB, 0},     {dtLargeObject, subCLOB, 0},
    {dtBigInt, 0, 0},           {dtBoolean, 0, 0},
};

// __RowID, then the columns the input chooses (some generated).
void Shape(kvr::fuzz::TFuzzInput& Input, TFuzzCursor& Cursor) {
  // Count leaves out __RowID and the loop runs up to and including it, so a cursor has 2 to 6
  // columns. A Count of 3 gives __RowID, C1, C2 and C3 with IDs 1 to 4.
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

// Writing leaves the position at the end, so it goes back to 0 for the load that follows.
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
  // 0 is a plain row, 1 a row with modified flags, 2 a row with BLOB entries and 3 a column list.
  // As 3 is taken, the two row options are not combined.
  const uint32_t Form = Input.Pick(4);
  TFuzzCursor Cursor(CharacterSet);
  // Shape draws from the same input, so it has to run before Rest takes what is left as the
  // stream. Changing the order of the draws changes what an existing input means.
  Shape(Input, Cursor);
  TKVRMemoryStream Stream(CharacterSet);
  Fill(Stream, Input.Rest());
  if (Form == 3) {
    TKVRMappedCursorColumns Columns(Cursor);
    try {
      Columns.Load(Stream);
    } catch (const EKVRException& E) {
      // Corrupt data is the one refusal accepted; an engine error with another code fails the
      // check.
      KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
      return 0;
    }
    const TKVRBytes Saved = SaveColumns(Columns, CharacterSet);
    TKVRMappedCursorColumns Second(Cursor);
    TKVRMemoryStream Again(CharacterSet);
    Fill(Again, Saved);
    // This load stands outside the try, because a form the code itself saved has no excuse for
    // being refused.
    Second.Load(Again);
    // The comparison is between two saved forms and not with the input, which may load without
    // being byte for byte what Save writes.
    KVR_FUZZ_CHECK(SaveColumns(Second, CharacterSet) == Saved);
    return 0;
  }
  const bool Modified = (Form & 1) != 0;
  const bool Blobs = (Form & 2) != 0;
  auto Row = Cursor.CreateRow(true);
  try {
    // The form is read by the same two options it is saved with, so both go unchanged to each Load
    // and SaveRow below.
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
  // The saved form must be used up to its last byte. The first load has no such check, so input
  // left over after a row is accepted.
  KVR_FUZZ_CHECK(Again.Available() == 0);
  KVR_FUZZ_CHECK(SaveRow(*Second, CharacterSet, Modified, Blobs) == Saved);
  return 0;
}
