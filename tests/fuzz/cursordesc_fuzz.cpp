// Cursor descriptions: the column list form a client reads from an Open Table or execution reply, at
// the peer version the input picks, into row-layer columns and, as a remote cursor reads it, into
// catalog columns without a catalog whose computed columns are then compiled against the list. What
// the row layer loads saves to a form that loads and saves the same.
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrcolumns.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// Around the versions at which fields of the form come and go.
constexpr int64_t DescVersions[] = {10600, 10700, 20300, 20400, 23800};

TKVRBytes DescSave(const TKVRColumns& Columns, Currency Version, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Columns.SaveList(Stream, Version);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

void DescLoad(TKVRColumns& Columns, const TKVRBytes& Bytes, Currency Version, int32_t CharacterSet, bool Whole) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  Columns.LoadList(Stream, Version);
  if (Whole) KVR_FUZZ_CHECK(Stream.Available() == 0);
}

// The remote cursor's reading: catalog columns of no catalog, compiled with a compiler of their own.
void DescCompile(const TKVRBytes& Bytes, Currency Version, int32_t CharacterSet) {
  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TKVRExprBuilder Builder;
  TKVRCatalogColumns Described(nullptr, nullptr);
  Described.SetCatalogVersion(Version);
  Described.SetCatalogCharacterSet(CharacterSet);
  Described.SetCompiler({&Parser, &Validater, &Builder});
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  try {
    Described.Load(Stream);
    Described.Compile();
  } catch (const EKVRException& E) {
    // A short or oversized record, a definition the type rules refuse, an expression that does not
    // compile.
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_METADATA ||
                   E.ErrorCode() == KVR_ERROR_COMPILE || E.ErrorCode() == KVR_ERROR_DOES_NOT_EXIST);
  }
}

}  // namespace

KVR_FUZZ_TARGET(cursordesc) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const Currency Version = Currency::FromRaw(DescVersions[Input.Pick(5)]);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const TKVRBytes Bytes = Input.Rest();
  DescCompile(Bytes, Version, CharacterSet);
  TKVRColumns Columns(CharacterSet);
  try {
    DescLoad(Columns, Bytes, Version, CharacterSet, false);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    return 0;
  }
  const TKVRBytes Form = DescSave(Columns, Version, CharacterSet);
  TKVRColumns Second(CharacterSet);
  DescLoad(Second, Form, Version, CharacterSet, true);
  KVR_FUZZ_CHECK(DescSave(Second, Version, CharacterSet) == Form);
  return 0;
}
