// Rows: a row of every column kind (in the character set the input chooses) loaded from the row
// stream form, with or without modified flags, or from the value-list form; every value is then
// read. The row form saves back to the bytes it was loaded from; the value-list form saves to one
// that loads to the same.
#include <cstring>
#include <map>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrrow.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// A row with an in-memory large-object store: block n holds n % 61 bytes of value n.
class TFuzzRow : public TKVRRowValues {
 public:
  TFuzzRow(int32_t CharacterSet, TKVRColumns& Columns)
      : TKVRRowValues(CharacterSet, Columns, false), Buffer(CharacterSet) {
    Buffer.SetSize(Columns.RowsetRowSize());
    SetBufferStream(&Buffer);
  }
  void ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool) override {
    const auto Stored = Store.find(BlockNumber);
    if (Stored != Store.end()) {
      BlobStream.SetSize(static_cast<int32_t>(Stored->second.size()));
      if (!Stored->second.empty())
        std::memcpy(BlobStream.Memory(), Stored->second.data(), Stored->second.size());
      return;
    }
    BlobStream.SetSize(BlockNumber % 61);
    for (int32_t I = 0; I < BlobStream.Size(); ++I)
      BlobStream.Memory()[I] = static_cast<uint8_t>(BlockNumber);
  }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t,
                       int32_t& CompressedSize) override {
    if (BlockNumber == 0) BlockNumber = 1000000 + static_cast<int32_t>(Store.size());
    Store[BlockNumber].assign(BlobStream.Memory(), BlobStream.Memory() + BlobStream.Size());
    CompressedSize = BlobStream.Size();
  }
  void EvaluateExpression(TKVRExprToken*, TKVRValue& Result) override { Result.SetNull(true); }

  TKVRMemoryStream Buffer;
  std::map<int32_t, TKVRBytes> Store;
};

struct TColumnChoice {
  int32_t DataType, SubType, Length, Scale, Collation;
};

// Collation 1041 reads ANSI text in a double-byte code page.
constexpr TColumnChoice Columns[] = {
    {dtInteger, 0, 0, 0, 0},
    {dtCharacter, subVarLength, 6, 0, 0},
    {dtCharacter, subFixedLength, 3, 0, 1041},
    {dtByte, subVarLength, 4, 0, 0},
    {dtByte, subFixedLength, 2, 0, 0},
    {dtLargeObject, subBLOB, 0, 0, 0},
    {dtLargeObject, subCLOB, 0, 0, 0},
    {dtBoolean, 0, 0, 0, 0},
    {dtSmallInt, 0, 0, 0, 0},
    {dtBigInt, 0, 0, 0, 0},
    {dtFloat, 0, 0, 0, 0},
    {dtDecimal, 0, 0, 2, 0},
    {dtDate, 0, 0, 0, 0},
    {dtTime, 0, 0, 0, 0},
    {dtTimeStamp, 0, 0, 0, 0},
    {dtYearMonthInterval, subYearToMonth, 0, 0, 0},
    {dtDayTimeInterval, subDayToMSecond, 0, 0, 0},
    {dtCharacter, subVarLength, 4, 0, 1041},
};

void MakeColumns(TKVRColumns& List) {
  int32_t ID = 1;
  for (const TColumnChoice& C : Columns) {
    TKVRColumn* Column = List.Add();
    Column->SetID(ID);
    Column->SetName(u"C" + std::u16string(1, static_cast<char16_t>(u'A' + ID)));
    Column->SetDataType(C.DataType);
    Column->SetSubType(C.SubType);
    Column->SetLength(C.Length);
    Column->SetScale(C.Scale);
    Column->SetCollation(C.Collation);
    ++ID;
  }
}

bool Accepted(const EKVRException& E) {
  return E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_VALUE;
}

// Reads every value as a user would; a stored form may still hold values no type accepts.
void ReadAll(TKVRRowValues& Row) {
  for (int32_t I = 0; I < Row.Count(); ++I) {
    TKVRRowValue& Value = *Row.Items(I);
    try {
      if (Value.Null()) continue;
      (void)Value.AsString();
      (void)Value.Length();
      if (TKVRMemoryStream* Blob = Value.BlobStream()) KVR_FUZZ_CHECK(Blob->Size() >= 0);
    } catch (const EKVRException& E) {
      KVR_FUZZ_CHECK(Accepted(E));
    }
  }
}

TKVRBytes SaveValues(TKVRRowValues& Row, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Row.TKVRValues::Save(Stream);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

}  // namespace

KVR_FUZZ_TARGET(row) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const uint32_t Mode = Input.Pick(3);
  const TKVRBytes Rest = Input.Rest();
  TKVRColumns List(CharacterSet);
  MakeColumns(List);
  TFuzzRow Row(CharacterSet, List);
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Rest.data(), static_cast<int32_t>(Rest.size()));
  Stream.SetPosition(0);
  try {
    if (Mode == 2)
      Row.Load(Stream);
    else
      Row.Load(Stream, Mode == 1);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(Accepted(E));
    return 0;
  }
  ReadAll(Row);
  if (Mode != 2) {
    // The data area goes out exactly as it came in.
    TKVRMemoryStream Out(CharacterSet);
    Row.Save(Out, false);
    KVR_FUZZ_CHECK(Out.Size() == List.RowsetRowSize() - RowHeaderSize);
    KVR_FUZZ_CHECK(CompareByteBuffers(Out.Memory(), Out.Size(), Rest.data(), Out.Size()) == 0);
    return 0;
  }
  const TKVRBytes Form = SaveValues(Row, CharacterSet);
  TFuzzRow Second(CharacterSet, List);
  Second.Store = Row.Store;
  TKVRMemoryStream Again(CharacterSet);
  Again.Write(Form.data(), static_cast<int32_t>(Form.size()));
  Again.SetPosition(0);
  Second.Load(Again);
  KVR_FUZZ_CHECK(Again.Available() == 0);
  KVR_FUZZ_CHECK(SaveValues(Second, CharacterSet) == Form);
  return 0;
}
