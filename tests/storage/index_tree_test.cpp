#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/base/kvr_test_stress.h"
#include "tests/storage/index_file_fixtures.h"

namespace kvr::test {
namespace {

constexpr int32_t Null = INT32_MIN;

// ---- A model run: random inserts and deletes against a sorted model ----
// The rows grow to about 3,000, after which deletes win until the count falls back; KVR_STRESS_INDEX_OPS
// (or KVR_STRESS) sets the operations of a longer run.

struct TModelRow {
  int32_t ID;
  std::optional<int32_t> A;
  std::string B;
};

// The key order of one index over the model's rows.
struct TModelIndex {
  bool Unique;
  bool Descending;
  bool ByID;  // (ID, B) when true, else (A, B)

  // -1, 0, 1 for column values with NULL first, reversed when descending.
  template <class T>
  int Order(const std::optional<T>& X, const std::optional<T>& Y) const {
    int R = 0;
    if (!X || !Y)
      R = (!X && !Y) ? 0 : (!X ? -1 : 1);
    else
      R = *X < *Y ? -1 : (*Y < *X ? 1 : 0);
    return Descending ? -R : R;
  }
  bool Less(const TModelRow& X, const TModelRow& Y) const {
    int R = ByID ? Order<int32_t>(X.ID, Y.ID) : Order(X.A, Y.A);
    if (R == 0) R = Order<std::string>(X.B, Y.B);
    if (R != 0) return R < 0;
    return !Unique && X.ID < Y.ID;
  }
};

class IndexModelRun : public ::testing::Test {
 protected:
  const int32_t Ops = StressCount("INDEX_OPS", 30000);
  static constexpr int32_t CheckEvery = 1000;

  void SetUp() override {
    const TTestColumnType Id{dtInteger};
    const TTestColumnType Text{dtCharacter, subVarLength, 40};
    File.Indexes.PageSize = 1024;
    // Each index: (integer, text) keys. Unique ones key on the row's ID.
    Models = {{true, false, true}, {false, false, false}, {false, true, false}, {true, true, true}};
    for (const TModelIndex& M : Models) {
      TTestIndexSpec Spec{{Id, Text}, {{0, M.Descending}, {0, M.Descending}}, M.Unique};
      File.Indexes.Add(Spec);
    }
    File.Open();
    for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I) {
      Navigators.push_back(std::make_unique<TKVRIndexNavigator>(File.Manager, I));
      const TKVRIndexKeyDef& Def = *File.Indexes.Indexes[static_cast<size_t>(I)]->Def;
      Keys.push_back(std::make_unique<TKVRContainedIndexKeyValues>(Def.CharacterSet(), Def));
      const TModelIndex M = Models[static_cast<size_t>(I)];
      Sets.emplace_back([M](const TModelRow& X, const TModelRow& Y) { return M.Less(X, Y); });
    }
  }

  // The key of Row for index Index, in one reused key value list per index.
  TKVRContainedIndexKeyValues& KeyOf(int32_t Index, const TModelRow& Row) {
    TKVRContainedIndexKeyValues& Key = *Keys[static_cast<size_t>(Index)];
    const TModelIndex& M = Models[static_cast<size_t>(Index)];
    if (M.ByID)
      Key.Items(0)->SetAsInteger(Row.ID);
    else if (Row.A)
      Key.Items(0)->SetAsInteger(*Row.A);
    else
      Key.Items(0)->SetNull(true);
    Key.Items(1)->SetAsString(std::u16string(Row.B.begin(), Row.B.end()));
    Key.SetRowID(Row.ID);
    return Key;
  }

  static int32_t NumberOf(int32_t ID) { return ID * 2 + 1; }

  void Check(size_t LiveCount, int32_t Op) {
    SCOPED_TRACE("after operation " + std::to_string(Op));
    for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I) {
      SCOPED_TRACE("index " + std::to_string(I));
      std::vector<int32_t> Expected;
      for (const TModelRow& Row : Sets[static_cast<size_t>(I)]) Expected.push_back(NumberOf(Row.ID));
      TKVRIndexNavigator& Nav = *Navigators[static_cast<size_t>(I)];
      ASSERT_EQ(Scan(Nav, true), Expected);
      std::reverse(Expected.begin(), Expected.end());
      ASSERT_EQ(Scan(Nav, false), Expected);
      ASSERT_EQ(Nav.RowCount(), static_cast<int32_t>(LiveCount));
      File.Manager.SetIndexNumber(I);
      MaxHeight[static_cast<size_t>(I)] = std::max(MaxHeight[static_cast<size_t>(I)], TreeHeight(File.Manager));
    }
    ASSERT_FALSE(File.VerifyFindsErrors()) << (File.Owner.Messages.empty() ? "" : U8(File.Owner.Messages[0]));
  }

  TIndexFile File;
  std::vector<TModelIndex> Models;
  std::vector<std::unique_ptr<TKVRIndexNavigator>> Navigators;
  std::vector<std::unique_ptr<TKVRContainedIndexKeyValues>> Keys;
  // The model: each index's rows in its key order.
  std::vector<std::multiset<TModelRow, std::function<bool(const TModelRow&, const TModelRow&)>>> Sets;
  std::vector<int32_t> MaxHeight = std::vector<int32_t>(4, 0);
};

TEST_F(IndexModelRun, RandomInsertsAndDeletesMatchTheModel) {
  std::mt19937 Random(20261217);
  const char* Words[] = {"alpha", "beta", "gamma", "delta", "epsilon-with-a-longer-tail"};
  std::vector<TModelRow> Live;
  int32_t NextID = 1;
  for (int32_t Op = 1; Op <= Ops; ++Op) {
    const bool DoInsert = Live.size() < 400 || (Random() % 100) < (Live.size() > 3000 ? 40u : 55u);
    if (DoInsert) {
      TModelRow Row{NextID++, std::nullopt, Words[Random() % 5]};
      if (Random() % 10 != 0) Row.A = static_cast<int32_t>(Random() % 60) - 10;
      File.Change([&] {
        for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I)
          Navigators[static_cast<size_t>(I)]->Insert(KeyOf(I, Row), NumberOf(Row.ID));
      });
      Live.push_back(Row);
      for (auto& Set : Sets) Set.insert(Row);
    } else {
      const size_t Pick = Random() % Live.size();
      const TModelRow Row = Live[Pick];
      File.Change([&] {
        for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I)
          Navigators[static_cast<size_t>(I)]->Delete(KeyOf(I, Row), NumberOf(Row.ID));
      });
      for (auto& Set : Sets) Set.erase(Set.find(Row));
      Live[Pick] = Live.back();
      Live.pop_back();
    }
    if (Op % CheckEvery == 0) {
      Check(Live.size(), Op);
      if (HasFatalFailure()) return;
    }
  }
  for (int32_t Height : MaxHeight) EXPECT_GE(Height, 3);
}

// Cached pages some caller still holds.
int32_t HeldPages(TKVRIndexManager& Manager) {
  int32_t Held = 0;
  for (TKVRTableFileBuffer* B = Manager.FirstBuffer(); B; B = B->NextBuffer())
    if (B->UseCount() > 0) ++Held;
  return Held;
}

// Each new row's unique keys are probed first, as the table manager checks a new row; between the
// probe and the insert the navigator is sometimes used otherwise, so that the insert must search
// itself. Keys of live rows are probed too: found, and nothing left held.
TEST_F(IndexModelRun, ProbedInsertsMatchTheModel) {
  std::mt19937 Random(20261220);
  const char* Words[] = {"alpha", "beta", "gamma", "delta", "epsilon-with-a-longer-tail"};
  const std::vector<std::function<void(TKVRIndexNavigator&)>> Between = {
      [](TKVRIndexNavigator&) {},
      [](TKVRIndexNavigator& Nav) {
        bool FoundChanges = false;
        Nav.First(FoundChanges);
      },
      [](TKVRIndexNavigator& Nav) { Nav.ClearPosition(); },
      [](TKVRIndexNavigator& Nav) { Nav.ReleaseInsertPath(); },
  };
  std::vector<TModelRow> Live;
  int32_t NextID = 1;
  for (int32_t Op = 1; Op <= Ops / 4; ++Op) {
    const uint32_t Kind = Random() % 100;
    if (Live.size() < 400 || Kind < (Live.size() > 3000 ? 40u : 55u)) {
      TModelRow Row{NextID++, std::nullopt, Words[Random() % 5]};
      if (Random() % 10 != 0) Row.A = static_cast<int32_t>(Random() % 60) - 10;
      const size_t Step = Random() % Between.size();
      File.Change([&] {
        for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I) {
          if (!Models[static_cast<size_t>(I)].Unique) continue;
          bool FoundChanges = false;
          ASSERT_FALSE(Navigators[static_cast<size_t>(I)]->ProbeForInsert(KeyOf(I, Row), FoundChanges));
          ASSERT_FALSE(FoundChanges);
          Between[Step](*Navigators[static_cast<size_t>(I)]);
        }
        for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I)
          Navigators[static_cast<size_t>(I)]->Insert(KeyOf(I, Row), NumberOf(Row.ID));
      });
      if (HasFatalFailure()) return;
      Live.push_back(Row);
      for (auto& Set : Sets) Set.insert(Row);
    } else if (Kind < 70) {
      const TModelRow& Row = Live[Random() % Live.size()];
      for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I) {
        if (!Models[static_cast<size_t>(I)].Unique) continue;
        bool FoundChanges = false;
        ASSERT_TRUE(Navigators[static_cast<size_t>(I)]->ProbeForInsert(KeyOf(I, Row), FoundChanges));
        ASSERT_EQ(HeldPages(File.Manager), 0);
      }
    } else {
      const size_t Pick = Random() % Live.size();
      const TModelRow Row = Live[Pick];
      File.Change([&] {
        for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I)
          Navigators[static_cast<size_t>(I)]->Delete(KeyOf(I, Row), NumberOf(Row.ID));
      });
      for (auto& Set : Sets) Set.erase(Set.find(Row));
      Live[Pick] = Live.back();
      Live.pop_back();
    }
    ASSERT_EQ(HeldPages(File.Manager), 0) << "after operation " << Op;
    if (Op % CheckEvery == 0) {
      Check(Live.size(), Op);
      if (HasFatalFailure()) return;
    }
  }
  Check(Live.size(), Ops / 4);
  EXPECT_GE(MaxHeight[0], 3);
}

// A probe answering false holds its descent until the insert; a probe of a key in an empty index
// holds nothing.
TEST_F(IndexModelRun, AnUnmatchedProbeHoldsItsPathUntilTheInsert) {
  TKVRIndexNavigator& Nav = *Navigators[0];
  bool FoundChanges = false;
  const TModelRow First{1, 5, "alpha"};
  ASSERT_FALSE(Nav.ProbeForInsert(KeyOf(0, First), FoundChanges));
  EXPECT_EQ(HeldPages(File.Manager), 0);
  File.Change([&] { Nav.Insert(KeyOf(0, First), NumberOf(1)); });
  const TModelRow Second{2, 5, "beta"};
  ASSERT_FALSE(Nav.ProbeForInsert(KeyOf(0, Second), FoundChanges));
  EXPECT_GT(HeldPages(File.Manager), 0);
  File.Change([&] { Nav.Insert(KeyOf(0, Second), NumberOf(2)); });
  EXPECT_EQ(HeldPages(File.Manager), 0);
  EXPECT_EQ(Scan(Nav, true), (std::vector<int32_t>{NumberOf(1), NumberOf(2)}));
  ASSERT_TRUE(Nav.ProbeForInsert(KeyOf(0, Second), FoundChanges));
  EXPECT_EQ(HeldPages(File.Manager), 0);
}

}  // namespace
}  // namespace kvr::test
