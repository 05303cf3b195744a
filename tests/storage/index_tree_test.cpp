#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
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

// Rows added in ID order are probed as the table manager does before their inserts, so that the ID
// indexes' probes find their place on the last leaf without a descent. Between the runs of inserts
// pages move: the last rows go again (their leaves freed, then taken by other indexes' splits), a
// change is cancelled after it split leaves, and the last key is probed again. Each probe must
// still see the tree as it is now.
TEST_F(IndexModelRun, ProbesOfGrowingKeysFollowTheTreeWhenPagesMove) {
  std::mt19937 Random(20261221);
  const char* Words[] = {"alpha", "beta", "gamma", "delta", "epsilon-with-a-longer-tail"};
  std::vector<TModelRow> Live;
  int32_t NextID = 1;
  auto MakeRow = [&] {
    TModelRow Row{NextID++, std::nullopt, Words[Random() % 5]};
    if (Random() % 10 != 0) Row.A = static_cast<int32_t>(Random() % 60) - 10;
    return Row;
  };
  auto ProbeAndInsert = [&](const TModelRow& Row) {
    for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I) {
      if (!Models[static_cast<size_t>(I)].Unique) continue;
      bool FoundChanges = false;
      ASSERT_FALSE(Navigators[static_cast<size_t>(I)]->ProbeForInsert(KeyOf(I, Row), FoundChanges));
      ASSERT_FALSE(FoundChanges);
    }
    for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I)
      Navigators[static_cast<size_t>(I)]->Insert(KeyOf(I, Row), NumberOf(Row.ID));
  };
  auto Add = [&](int32_t Count) {
    for (int32_t N = 0; N < Count; ++N) {
      const TModelRow Row = MakeRow();
      File.Change([&] { ProbeAndInsert(Row); });
      if (HasFatalFailure()) return;
      Live.push_back(Row);
      for (auto& Set : Sets) Set.insert(Row);
    }
  };
  for (int32_t Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    Add(150);
    if (HasFatalFailure()) return;
    switch (Round % 3) {
      case 0:
        // The newest rows leave, last first: the ID index's last leaves empty and are freed.
        for (int32_t N = 0; N < 100 && !Live.empty(); ++N) {
          const TModelRow Row = Live.back();
          File.Change([&] {
            for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I)
              Navigators[static_cast<size_t>(I)]->Delete(KeyOf(I, Row), NumberOf(Row.ID));
          });
          for (auto& Set : Sets) Set.erase(Set.find(Row));
          Live.pop_back();
        }
        // Then rows take new A values, the largest yet, as an update of A would: only the A indexes
        // change, and the A index's last leaf splits into the pages just freed.
        for (int32_t N = 0; N < 80; ++N) {
          const size_t Pick = Random() % Live.size();
          const TModelRow Old = Live[Pick];
          TModelRow New = Old;
          New.A = 1000 + Round * 100 + N;
          File.Change([&] {
            for (int32_t I = 0; I < static_cast<int32_t>(Models.size()); ++I) {
              if (Models[static_cast<size_t>(I)].ByID) continue;
              Navigators[static_cast<size_t>(I)]->Delete(KeyOf(I, Old), NumberOf(Old.ID));
              Navigators[static_cast<size_t>(I)]->Insert(KeyOf(I, New), NumberOf(New.ID));
            }
          });
          for (auto& Set : Sets) {
            Set.erase(Set.find(Old));
            Set.insert(New);
          }
          Live[Pick] = New;
        }
        break;
      case 1: {
        // A change that split the last leaf is cancelled: its pages are gone again.
        const int32_t Before = NextID;
        EXPECT_THROW(File.Change([&] {
          for (int32_t N = 0; N < 120; ++N) ProbeAndInsert(MakeRow());
          throw EKVRException(KVR_ERROR_CONSTRAINT, u"cancelled");
        }),
                     EKVRException);
        if (HasFatalFailure()) return;
        NextID = Before;
        break;
      }
      default: {
        // The last key again: found, whatever the probe kept.
        bool FoundChanges = false;
        EXPECT_TRUE(Navigators[0]->ProbeForInsert(KeyOf(0, Live.back()), FoundChanges));
        EXPECT_EQ(HeldPages(File.Manager), 0);
        break;
      }
    }
    Check(Live.size(), Round);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(MaxHeight[0], 2);
}

// Two unique integer indexes of one layout in one file. The first's probes keep its last leaf; then
// its newest entries go, freeing that leaf, and the second index grows at its end until its split
// takes the freed leaf for its own last leaf. The first's next probe must not take that page, which
// now ends the other index with smaller keys, for its own last leaf.
TEST(IndexLastLeaf, AProbeDoesNotFollowAFreedLastLeafIntoAnotherIndex) {
  TIndexFile File;
  const TTestColumnType Int{dtInteger};
  File.Indexes.PageSize = 512;
  File.Indexes.Add({{Int}, {{0, false}}, true});
  File.Indexes.Add({{Int}, {{0, false}}, true});
  File.Open();
  TKVRIndexNavigator ById(File.Manager, 0);
  TKVRIndexNavigator ByC(File.Manager, 1);
  auto KeyOf = [&](int32_t Index, int32_t Value) {
    return IntKey(*File.Indexes.Indexes[static_cast<size_t>(Index)]->Def, {Value});
  };
  // Entries point at row Value / 10 (IDs) and Value (C): the IDs grow ten times faster.
  std::vector<int32_t> IDs;
  std::vector<int32_t> Cs;
  int32_t NextID = 10;
  auto AddID = [&] {
    const int32_t ID = NextID;
    NextID += 10;
    File.Change([&] {
      auto Key = KeyOf(0, ID);
      bool FoundChanges = false;
      ASSERT_FALSE(ById.ProbeForInsert(*Key, FoundChanges));
      ById.Insert(*Key, ID / 10);
    });
    IDs.push_back(ID / 10);
  };
  // The page number of an index's last leaf; 0 for an empty index.
  auto LastLeaf = [](TKVRIndexNavigator& Nav) {
    bool FoundChanges = false;
    return Nav.Last(FoundChanges) ? Nav.Page().Number() : 0;
  };
  int32_t Taken = 0;
  for (int32_t Round = 0; Round < 8; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (int32_t N = 0; N < 150; ++N) AddID();
    if (HasFatalFailure()) return;
    const int32_t Freed = LastLeaf(ById);
    for (int32_t N = 0; N < 100; ++N) {
      const int32_t Number = IDs.back();
      File.Change([&] { ById.Delete(*KeyOf(0, Number * 10), Number); });
      IDs.pop_back();
    }
    ASSERT_NE(LastLeaf(ById), Freed);
    for (int32_t N = 0; N < 400 && LastLeaf(ByC) != Freed; ++N) {
      const int32_t C = static_cast<int32_t>(Cs.size()) + 1;
      File.Change([&] { ByC.Insert(*KeyOf(1, C), C); });
      Cs.push_back(C);
    }
    if (LastLeaf(ByC) == Freed) ++Taken;
    AddID();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Scan(ById, true), IDs);
    ASSERT_EQ(Scan(ByC, true), Cs);
    ASSERT_FALSE(File.VerifyFindsErrors()) << (File.Owner.Messages.empty() ? "" : U8(File.Owner.Messages[0]));
  }
  // The case looked for arose.
  EXPECT_GT(Taken, 0);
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

// Entries added after the last by one navigator that keeps its last leaf held, while a second
// navigator of the same index adds entries after them, splits that leaf with smaller keys and
// deletes the newest entries (freeing leaves): the held leaf is used only while it still ends the
// index with room, and the index holds exactly the model's rows in order.
TEST(IndexLastLeaf, AHeldLastLeafIsLeftWhenAnotherNavigatorMovesTheEnd) {
  TIndexFile File;
  const TTestColumnType Int{dtInteger};
  File.Indexes.PageSize = 512;
  File.Indexes.Add({{Int}, {{0, false}}, false});
  File.Open();
  TKVRIndexNavigator Filler(File.Manager, 0);
  TKVRIndexNavigator Other(File.Manager, 0);
  const TKVRIndexKeyDef& Def = *File.Indexes.Indexes[0]->Def;
  // The model's entries as (key, RowID); an entry points at row RowID.
  std::set<std::pair<int32_t, int32_t>> Model;
  int32_t Next = 1000;
  int32_t Ids = 0;
  int32_t HeldSeen = 0;
  std::mt19937 Random(20261221);
  File.Change([&] {
    for (int32_t Round = 0; Round < 60; ++Round) {
      for (int32_t N = 0; N < 25; ++N) {
        auto Key = IntKey(Def, {++Next}, ++Ids);
        if (!Filler.InsertAfterLast(*Key, Ids, TKVRLastKey::Compare, true)) Filler.Insert(*Key, Ids);
        Model.insert({Next, Ids});
      }
      if (HeldPages(File.Manager) > 0) ++HeldSeen;
      switch (Round % 3) {
        case 0:  // after the held entries, on the held leaf or past it
          for (int32_t N = 0; N < 30; ++N) {
            const int32_t Id = ++Ids;
            Other.Insert(*IntKey(Def, {++Next}, Id), Id);
            Model.insert({Next, Id});
          }
          break;
        case 1:  // smaller keys: the held leaf splits
          for (int32_t N = 0; N < 30; ++N) {
            const int32_t Value = static_cast<int32_t>(Random() % static_cast<uint32_t>(Next - 1000)) + 1000;
            const int32_t Id = ++Ids;
            Other.Insert(*IntKey(Def, {Value}, Id), Id);
            Model.insert({Value, Id});
          }
          break;
        default:  // the newest leave: the held leaf may be freed
          for (int32_t N = 0; N < 40 && !Model.empty(); ++N) {
            const auto [Value, Id] = *Model.rbegin();
            Other.Delete(*IntKey(Def, {Value}, Id), Id);
            Model.erase(std::prev(Model.end()));
          }
          break;
      }
    }
    Filler.ReleaseInsertPath();
  });
  EXPECT_EQ(HeldPages(File.Manager), 0);
  EXPECT_GT(HeldSeen, 0);
  std::vector<int32_t> Expected;
  for (const auto& Entry : Model) Expected.push_back(Entry.second);
  ASSERT_EQ(Scan(Filler, true), Expected);
  ASSERT_FALSE(File.VerifyFindsErrors()) << (File.Owner.Messages.empty() ? "" : U8(File.Owner.Messages[0]));
}

// Rising entries appended a run at a time on the held last leaf (a fill's RowID entries) leave the
// index file byte for byte as the same entries appended one by one, in runs of any length, cut where
// the leaf is full, whether the source gives its integer entries as plain numbers or only as key
// values; a run without a held leaf, or on a non-unique index's, adds nothing.
TEST(IndexLastLeaf, RunsOnTheHeldLeafLeaveTheFileAsOneByOneAppends) {
  struct TRun final : TKVRIndexRunSource {
    std::vector<int32_t> Values;
    bool Plain = false;
    int32_t SetEntry(int32_t I, TKVRKeyValues& Key) override {
      const int32_t Value = Values[static_cast<size_t>(I)];
      Key.Items(0)->SetAsInteger(Value);
      Key.SetRowID(Value);
      return Value * 2 + 1;
    }
    bool IntegerEntry(int32_t I, int32_t& Key, int32_t& Number) noexcept override {
      if (!Plain) return false;
      Key = Values[static_cast<size_t>(I)];
      Number = Key * 2 + 1;
      return true;
    }
  } Run;
  for (int32_t V = 1; V <= 700; ++V) Run.Values.push_back(V * 3);
  const int32_t Count = static_cast<int32_t>(Run.Values.size());
  const TTestColumnType Int{dtInteger};
  // One entry as a fill adds it when no run is taken.
  auto AppendOne = [&](TKVRIndexNavigator& Nav, TKVRKeyValues& Key, int32_t I) {
    const int32_t Number = Run.SetEntry(I, Key);
    if (!Nav.InsertAfterLast(Key, Number, I > 0 ? TKVRLastKey::After : TKVRLastKey::Compare, true))
      Nav.Insert(Key, Number);
  };
  // Fills a file of one index (unique or not); MaxRun 0: one by one, -1: runs as long as asked.
  auto Fill = [&](bool Unique, int32_t MaxRun, int32_t& LongestRun) {
    auto File = std::make_unique<TIndexFile>();
    File->Indexes.PageSize = 512;
    File->Indexes.Add({{Int}, {{0, false}}, Unique});
    File->Open();
    const TKVRIndexKeyDef& Def = *File->Indexes.Indexes[0]->Def;
    TKVRIndexNavigator Nav(File->Manager, 0);
    TKVRContainedIndexKeyValues Key(Def.CharacterSet(), Def);
    std::mt19937 Random(20261221);
    LongestRun = 0;
    File->Change([&] {
      EXPECT_EQ(Nav.AppendRunOnHeldLeaf(Run, 0, Count, Key), 0);
      for (int32_t I = 0; I < Count;) {
        if (MaxRun != 0) {
          const int32_t Want =
              MaxRun < 0 ? Count - I : std::min(Count - I, static_cast<int32_t>(Random() % static_cast<uint32_t>(MaxRun)) + 1);
          if (const int32_t Added = Nav.AppendRunOnHeldLeaf(Run, I, Want, Key); Added > 0) {
            EXPECT_LE(Added, Want);
            LongestRun = std::max(LongestRun, Added);
            I += Added;
            continue;
          }
        }
        AppendOne(Nav, Key, I++);
      }
      Nav.ReleaseInsertPath();
    });
    EXPECT_EQ(HeldPages(File->Manager), 0);
    EXPECT_EQ(Scan(Nav, true).size(), static_cast<size_t>(Count));
    EXPECT_FALSE(File->VerifyFindsErrors()) << (File->Owner.Messages.empty() ? "" : U8(File->Owner.Messages[0]));
    return File;
  };
  auto FileBytes = [](TIndexFile& File) {
    TKVRFile& Object = *File.Manager.FileStream()->FileObject();
    std::vector<uint8_t> Bytes(static_cast<size_t>(Object.FileSize()));
    Object.Read(0, static_cast<int32_t>(Bytes.size()), Bytes.data());
    return Bytes;
  };
  int32_t Longest = 0;
  const std::vector<uint8_t> Expected = FileBytes(*Fill(true, 0, Longest));
  for (const bool Plain : {false, true}) {
    Run.Plain = Plain;
    for (const int32_t MaxRun : {-1, 1, 2, 7, 40}) {
      SCOPED_TRACE(std::string(Plain ? "plain numbers, " : "key values, ") + "runs of at most " +
                   std::to_string(MaxRun));
      auto File = Fill(true, MaxRun, Longest);
      if (MaxRun != 1) EXPECT_GT(Longest, 1);
      EXPECT_EQ(FileBytes(*File), Expected);
    }
    Fill(false, -1, Longest);
    EXPECT_EQ(Longest, 0);
  }
}

// Leaves freed by a unique index are taken by a non-unique one of the same file and back again;
// a change cancelled halfway restores both. The entries' row counts stay right on every page.
TEST(IndexPageReuse, PagesMoveBetweenAUniqueAndANonUniqueIndex) {
  TIndexFile File;
  const TTestColumnType Int{dtInteger};
  File.Indexes.PageSize = 512;
  File.Indexes.Add({{Int}, {{0, false}}, true});
  File.Indexes.Add({{Int}, {{0, false}}, false});
  File.Open();
  TKVRIndexNavigator ById(File.Manager, 0);
  TKVRIndexNavigator ByC(File.Manager, 1);
  auto KeyOf = [&](int32_t Index, int32_t Value, int32_t RowID) {
    return IntKey(*File.Indexes.Indexes[static_cast<size_t>(Index)]->Def, {Value}, RowID);
  };
  std::set<int32_t> IDs;
  std::set<std::pair<int32_t, int32_t>> Cs;  // (key, row)
  auto Expected = [](const auto& Model) {
    std::vector<int32_t> Rows;
    for (const auto& Entry : Model) {
      if constexpr (std::is_same_v<std::decay_t<decltype(Entry)>, int32_t>)
        Rows.push_back(Entry);
      else
        Rows.push_back(Entry.second);
    }
    return Rows;
  };
  int32_t NextRow = 1;
  for (int32_t Round = 0; Round < 4; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (int32_t N = 0; N < 200; ++N) {
      const int32_t Row = NextRow++;
      File.Change([&] { ById.Insert(*KeyOf(0, Row, Row), Row); });
      IDs.insert(Row);
    }
    // Most of the unique leaves go back to the free list ...
    while (IDs.size() > 20) {
      const int32_t Row = *IDs.begin();
      File.Change([&] { ById.Delete(*KeyOf(0, Row, Row), Row); });
      IDs.erase(IDs.begin());
    }
    // ... and the non-unique index takes them, seven keys of many rows each.
    for (int32_t N = 0; N < 300; ++N) {
      const int32_t Row = NextRow++;
      File.Change([&] { ByC.Insert(*KeyOf(1, Row % 7, Row), Row); });
      Cs.insert({Row % 7, Row});
    }
    // Both indexes changed, then the change fails: neither keeps its new entry.
    const int32_t Lost = NextRow++;
    EXPECT_THROW(File.Change([&] {
      ById.Insert(*KeyOf(0, Lost, Lost), Lost);
      ByC.Insert(*KeyOf(1, Lost % 7, Lost), Lost);
      throw EKVRException(KVR_ERROR_VALUE, u"cancelled");
    }),
                 EKVRException);
    ASSERT_EQ(Scan(ById, true), Expected(IDs));
    ASSERT_EQ(Scan(ByC, true), Expected(Cs));
    // The non-unique leaves are freed in turn and the unique index takes them back.
    for (auto It = Cs.begin(); It != Cs.end();) {
      if (It->second % 3 == 0) {
        ++It;
        continue;
      }
      const auto [C, Row] = *It;
      File.Change([&] { ByC.Delete(*KeyOf(1, C, Row), Row); });
      It = Cs.erase(It);
    }
    ASSERT_EQ(Scan(ByC, true), Expected(Cs));
    ASSERT_EQ(Scan(ByC, false).size(), Cs.size());
    ASSERT_FALSE(File.VerifyFindsErrors()) << (File.Owner.Messages.empty() ? "" : U8(File.Owner.Messages[0]));
  }
}

}  // namespace
}  // namespace kvr::test
