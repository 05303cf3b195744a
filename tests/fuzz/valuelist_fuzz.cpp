// Value lists: the input chooses the character set and the types of the list's values, then the
// rest is loaded as the list's stream form; what loads saves to a form that loads to the same.
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrvalues.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// One set of type settings for a list value; CreateValue applies all four fields to each value it
// makes, zeros included.
struct TTypeChoice {
  int32_t DataType, SubType, Length, Scale;
};

constexpr TTypeChoice Types[] = {
    {dtCharacter, subVarLength, 0, 0},
    {dtCharacter, subVarLength, 5, 0},
    {dtCharacter, subFixedLength, 3, 0},
    {dtCharacter, subGUID, 38, 0},
    {dtByte, subVarLength, 4, 0},
    {dtByte, subFixedLength, 2, 0},
    {dtLargeObject, subBLOB, 0, 0},
    {dtLargeObject, subCLOB, 0, 0},
    {dtBoolean, 0, 0, 0},
    {dtSmallInt, 0, 0, 0},
    {dtInteger, 0, 0, 0},
    {dtBigInt, 0, 0, 0},
    {dtFloat, 0, 0, 0},
    {dtDecimal, 0, 0, 2},
    {dtDate, 0, 0, 0},
    {dtTime, 0, 0, 0},
    {dtTimeStamp, 0, 0, 0},
    {dtYearMonthInterval, subYearToMonth, 0, 0},
    {dtDayTimeInterval, subDayToMSecond, 0, 0},
};

// A declared item, as the owners of value lists make them.
class TDeclared : public TKVRContainedValue {
 public:
  explicit TDeclared(int32_t CharacterSet) : TKVRContainedValue(CharacterSet, true) {}
};

class TFuzzList : public TKVRValues {
 public:
  TFuzzList(int32_t CharacterSet, std::vector<TTypeChoice> Choices)
      : TKVRValues(CharacterSet), FChoices(std::move(Choices)) {}
  // Choices repeat when the list is longer than they are: with three choices, Index 4 takes choice
  // 4 % 3 = 1. FChoices must not be empty, since its size is the divisor.
  TKVRValue* CreateValue(int32_t Index) override {
    const TTypeChoice& T = FChoices[static_cast<size_t>(Index) % FChoices.size()];
    // Held here until every setter has run, so a setter that throws leaks nothing; the caller then
    // gets a bare pointer.
    auto Value = std::make_unique<TDeclared>(CharacterSet());
    Value->SetRaiseTruncationErrors(false);
    Value->SetDataType(T.DataType);
    Value->SetSubType(T.SubType);
    Value->SetLength(T.Length);
    Value->SetScale(T.Scale);
    return Value.release();
  }

 private:
  std::vector<TTypeChoice> FChoices;
};

TKVRBytes SaveList(TKVRValues& List, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  List.Save(Stream);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

}  // namespace

KVR_FUZZ_TARGET(valuelist) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  // The 1 + keeps at least one choice, which CreateValue needs for its modulo.
  std::vector<TTypeChoice> Choices(1 + Input.Pick(4));
  for (TTypeChoice& C : Choices) C = Types[Input.Pick(std::size(Types))];
  const TKVRBytes Rest = Input.Rest();

  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Rest.data(), static_cast<int32_t>(Rest.size()));
  // Writing leaves the position at the end, so rewind before loading.
  Stream.SetPosition(0);
  TFuzzList List(CharacterSet, Choices);
  try {
    List.Load(Stream);
  } catch (const EKVRException& E) {
    // Malformed input may be refused, but only with these two codes; any other fails the check.
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_VALUE);
    return 0;
  }
  // Every value reads as text without failing on what it holds.
  for (int32_t I = 0; I < List.Count(); ++I) {
    try {
      (void)List.Items(I)->AsString();
    } catch (const EKVRException& E) {
      // A value with no text form may raise this one code, and the loop goes on to the next value.
      KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_VALUE);
    }
  }
  // The first save, not Rest, is what the second save is compared with, so the input need not be
  // in the exact form Save writes.
  const TKVRBytes Form = SaveList(List, CharacterSet);
  TKVRMemoryStream Again(CharacterSet);
  Again.Write(Form.data(), static_cast<int32_t>(Form.size()));
  Again.SetPosition(0);
  TFuzzList Second(CharacterSet, Choices);
  // Outside any try: an exception while loading what Save wrote escapes the target and counts as a
  // failure.
  Second.Load(Again);
  // Bytes left over would mean that Load read less than Save had written.
  KVR_FUZZ_CHECK(Again.Available() == 0);
  KVR_FUZZ_CHECK(SaveList(Second, CharacterSet) == Form);
  return 0;
}
