// Index files: the input's first bytes become the header entries of two indexes (a unique one on an
// INTEGER, a non-unique one on INTEGER and VARCHAR(6)), the rest their pages. Each index is walked
// in both directions, then the file is verified with repair and must verify clean afterwards. The
// rows read are inserted again where the repair emptied the file, and read back the same.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/values/kvrtype.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/fuzz/kvrfuzz_storage.h"

namespace {

using namespace kvr;

// Steps a walk may take before it is taken for a loop through damaged page links.
constexpr int32_t MaxSteps = 4000;

class TFuzzIndexes : public TKVRIndexes {
 public:
  explicit TFuzzIndexes(TKVRColumns& Columns) : TKVRIndexes(csUnicode), FColumns(Columns) {}
  TKVRColumns* Columns() const override { return &FColumns; }

 private:
  TKVRColumns& FColumns;
};

class TFuzzIndexTable : public TKVRIndexFileTable {
 public:
  explicit TFuzzIndexTable(int32_t PageSize) : FPageSize(PageSize), FIndexes(FColumns) {
    const int32_t Types[2][3] = {{dtInteger, 0, 0}, {dtCharacter, subVarLength, 6}};
    for (int32_t I = 0; I < 2; ++I) {
      TKVRColumn* Column = FColumns.Add();
      Column->SetID(I + 1);
      Column->SetDataType(Types[I][0]);
      Column->SetSubType(Types[I][1]);
      if (Types[I][2] != 0) Column->SetLength(Types[I][2]);
    }
    for (int32_t I = 0; I < 2; ++I) {
      TKVRIndex* Index = FIndexes.Add();
      Index->SetName(I == 0 ? u"PK" : u"IX");
      for (int32_t C = 0; C <= I; ++C) Index->IndexColumns().Add()->SetSourceColumnID(C + 1);
      FDefs.push_back(std::make_unique<TKVRIndexKeyDef>(*Index, csUnicode, I == 0, 0));
    }
  }
  int32_t IndexPageSize() override { return FPageSize; }
  int64_t MaxIndexBufferSize() override { return 64 * FPageSize; }
  std::u16string IndexExtension() override { return u".KVRIdx"; }
  int32_t IndexCount() override { return 2; }
  const TKVRIndexKeyDef& IndexKeyDef(int32_t IndexNumber) override { return *FDefs[static_cast<size_t>(IndexNumber)]; }
  std::u16string IndexTypeName(int32_t) override { return u"index"; }
  void SetRequiresRebuild(int32_t IndexNumber, bool Value) override { Rebuild[IndexNumber] = Value; }
  int32_t RowFileLastNumber() override { return 1000; }

  bool Rebuild[2] = {false, false};

 private:
  int32_t FPageSize;
  TKVRColumns FColumns{csUnicode};
  TFuzzIndexes FIndexes;
  std::vector<std::unique_ptr<TKVRIndexKeyDef>> FDefs;
};

struct TRow {
  std::unique_ptr<TKVRContainedIndexKeyValues> Key;
  int32_t Number;
};

// The rows of a walk in one direction; false when the walk met a damaged page or went round a loop.
bool Walk(TKVRIndexNavigator& Nav, bool Forward, std::vector<TRow>* Rows) {
  try {
    bool Changes = false;
    int32_t Steps = 0;
    for (bool On = Forward ? Nav.First(Changes) : Nav.Last(Changes); On;
         On = Forward ? Nav.Next(Changes) : Nav.Prior(Changes)) {
      if (++Steps > MaxSteps) return false;
      if (Rows == nullptr) continue;
      auto Key = std::make_unique<TKVRContainedIndexKeyValues>(Nav.Index().CharacterSet(), Nav.Index());
      Key->Assign(Nav.Key());
      Rows->push_back({std::move(Key), Nav.RowNumber()});
    }
    return true;
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
    return false;
  }
}

}  // namespace

KVR_FUZZ_TARGET(indexfile) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t PageSize = Input.Bool() ? 128 : 256;
  int32_t Headers[10];
  for (int32_t& Value : Headers) Value = static_cast<int32_t>(Input.Pick(8));
  kvr::fuzz::TFuzzOwner Owner;
  TFuzzIndexTable Table(PageSize);
  TKVRIndexManager Manager(Owner, Table);
  kvr::fuzz::OpenWithBody(Manager, Input.Rest());
  {
    // The index headers from the input, as small page and row counts.
    Manager.Close();
    std::unique_ptr<TKVRFileStream> File = Owner.FileManager().OpenFile(Manager.FullFileName(), {});
    File->Seek(KVRCommonHeaderSize, orBeginning);
    File->Write(Headers, sizeof(Headers));
    File.reset();
    Manager.Open();
  }

  std::vector<TRow> Rows[2];
  for (int32_t I = 0; I < 2; ++I) {
    TKVRIndexNavigator Nav(Manager, I);
    if (Walk(Nav, true, &Rows[I])) Walk(Nav, false, nullptr);
  }

  bool Found = false;
  KVR_FUZZ_CHECK(Manager.Verify(Found, true));
  // The table manager writes a repair, which also cuts an emptied file.
  Manager.WriteChanges(false);
  const int32_t Findings = Owner.Findings;
  Found = false;
  KVR_FUZZ_CHECK(Manager.Verify(Found, false));
  KVR_FUZZ_CHECK(!Found && Owner.Findings == Findings);

  if (!Table.Rebuild[0] && !Table.Rebuild[1]) return 0;
  // The repair emptied the file: the rows come back through the tree maintenance.
  KVR_FUZZ_CHECK(Manager.LastNumber() == 0);
  for (int32_t I = 0; I < 2; ++I) {
    TKVRIndexNavigator Nav(Manager, I);
    int32_t Inserted = 0;
    std::vector<bool> Used(1001, false);
    for (TRow& Row : Rows[I]) {
      // Damaged input may point outside the row file or list a row twice.
      if (Row.Number < 1 || Row.Number > 1000 || Used[static_cast<size_t>(Row.Number)]) continue;
      Used[static_cast<size_t>(Row.Number)] = true;
      try {
        Nav.Insert(*Row.Key, Row.Number);
        ++Inserted;
      } catch (const EKVRException& E) {
        KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT);
      }
    }
    std::vector<TRow> Again;
    KVR_FUZZ_CHECK(Walk(Nav, true, &Again));
    KVR_FUZZ_CHECK(static_cast<int32_t>(Again.size()) == Inserted);
    KVR_FUZZ_CHECK(std::is_sorted(Again.begin(), Again.end(), [](const TRow& X, const TRow& Y) {
      const int32_t Order = X.Key->Compare(*Y.Key, 0, false);
      return Order < 0 || (Order == 0 && X.Key->RowID() < Y.Key->RowID());
    }));
  }
  Found = false;
  KVR_FUZZ_CHECK(Manager.Verify(Found, false));
  KVR_FUZZ_CHECK(!Found);
  return 0;
}
