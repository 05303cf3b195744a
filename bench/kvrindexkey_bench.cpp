// Key compares as index searches run them: a cursor's values read in place from the page bytes
// against owned search values, one compare per probe. Neither side may allocate per compare.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/storage/kvrindexkey.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrtype.h"

namespace kvr {
namespace {

// A two-column key definition and a single page in memory are enough here to run key compares
// without a database or a file. TBenchIndexes supplies the columns that the key definition is
// built from, TBenchIndex assembles both, and TBenchPage writes sorted entries into a memory
// stream through the same TKVRIndexKey class that later reads them. The benchmarks then place a
// key on an entry and compare it with separately held search values.
class TBenchIndexes : public TKVRIndexes {
 public:
  TBenchIndexes(TKVRColumns& Columns) : TKVRIndexes(csUnicode), FColumns(Columns) {}
  TKVRColumns* Columns() const override { return &FColumns; }

 private:
  TKVRColumns& FColumns;
};

// A unique leaf of Count entries (INTEGER, VARCHAR(20)) holding (i, "name<i>") in key order.
class TBenchPage : public TKVRIndexPageLayout {
 public:
  TBenchPage(const TKVRIndexKeyDef& Def, int32_t Count) {
    FPageStream = &FStream;
    FHeaderSize = 11;
    FKeyStreamSize = Def.KeySize() + 4;
    FKeyCount = Count;
    // The stream gets its full size before the loop, because Key writes each entry in place.
    FStream.SetSize(FHeaderSize + Count * FKeyStreamSize);
    TKVRIndexKey Key(csUnicode, Def);
    Key.SetIndexPage(this);
    for (int32_t I = 0; I < Count; ++I) {
      Key.MoveTo(I);
      // Four entries share each integer and differ in the last letter, so the keys rise strictly.
      // Entry 9 is 2 with nameb and gets row number 10.
      Key.Items(0)->SetAsInteger(I / 4);
      Key.Items(1)->SetAsString(u"name" + std::u16string(1, static_cast<char16_t>(u'a' + I % 4)));
      Key.SetNumber(I + 1);
    }
  }

 private:
  TKVRMemoryStream FStream;
};

struct TBenchIndex {
  // Indexes keeps a reference to Columns, so Columns must be declared first in order to outlive
  // it.
  TKVRColumns Columns{csUnicode};
  TBenchIndexes Indexes{Columns};
  std::unique_ptr<TKVRIndexKeyDef> Def;
  TBenchIndex() {
    TKVRIndex* Index = Indexes.Add();
    // Each line gives type, subtype and length; a length of 0 is not set.
    const int32_t Types[2][3] = {{dtInteger, 0, 0}, {dtCharacter, subVarLength, 20}};
    for (int32_t I = 0; I < 2; ++I) {
      TKVRColumn* Column = Columns.Add();
      Column->SetID(I + 1);
      Column->SetDataType(Types[I][0]);
      Column->SetSubType(Types[I][1]);
      if (Types[I][2] != 0) Column->SetLength(Types[I][2]);
      Index->IndexColumns().Add()->SetSourceColumnID(I + 1);
    }
    Def = std::make_unique<TKVRIndexKeyDef>(*Index, csUnicode, true, 0);
  }
};

void BM_IndexKeyCompare(benchmark::State& State) {
  TBenchIndex Index;
  TBenchPage Page(*Index.Def, 16);
  TKVRIndexKey Key(csUnicode, *Index.Def);
  Key.SetIndexPage(&Page);
  // Entry 9 is 2 with nameb and the search value is 2 with namec. The integers tie and the texts
  // differ in their last letter, so the compare has to go through both columns.
  Key.MoveTo(9);
  TKVRContainedIndexKeyValues Search(csUnicode, *Index.Def);
  Search.Items(0)->SetAsInteger(2);
  Search.Items(1)->SetAsString(u"namec");
  for (auto _ : State) benchmark::DoNotOptimize(Key.Compare(Search, 0, false));
}
BENCHMARK(BM_IndexKeyCompare);

// A binary search over a full page, as a descent runs on each level.
void BM_IndexKeyPageBinarySearch(benchmark::State& State) {
  TBenchIndex Index;
  const int32_t Count = static_cast<int32_t>(State.range(0));
  TBenchPage Page(*Index.Def, Count);
  TKVRIndexKey Key(csUnicode, *Index.Def);
  Key.SetIndexPage(&Page);
  TKVRContainedIndexKeyValues Search(csUnicode, *Index.Def);
  int32_t Target = 0;
  for (auto _ : State) {
    // The wanted key is always on the page: Target 9 asks for 2 with nameb, which is entry 9. Each
    // key is sought four times running.
    Search.Items(0)->SetAsInteger((Target++ % Count) / 4);
    Search.Items(1)->SetAsString(u"nameb");
    int32_t Low = 0;
    int32_t High = Count - 1;
    int32_t Result = 1;
    while (Low <= High) {
      // With 64 entries, the search for entry 9 probes 31, 15, 7, 11 and then 9. A negative result
      // means the probed entry sorts before the search value, so the lower bound moves up.
      Key.MoveTo(Low + (High - Low) / 2);
      Result = Key.Compare(Search, 0, false);
      if (Result < 0)
        Low = Key.KeyIndex() + 1;
      else if (Result > 0)
        High = Key.KeyIndex() - 1;
      else
        break;
    }
    benchmark::DoNotOptimize(Result);
  }
}
// A search takes at most 7 probes on 64 entries and 10 on 512.
BENCHMARK(BM_IndexKeyPageBinarySearch)->Arg(64)->Arg(512);

}  // namespace
}  // namespace kvr
