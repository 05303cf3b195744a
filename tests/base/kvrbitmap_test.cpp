#include "engine/base/kvrbitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"

namespace kvr {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes StreamBytes(const TKVRMemoryStream& Stream) {
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

Bytes LE(std::initializer_list<uint32_t> Words) {
  Bytes Result;
  for (uint32_t W : Words)
    for (int I = 0; I < 4; ++I) Result.push_back(static_cast<uint8_t>(W >> (8 * I)));
  return Result;
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Result;
  for (const Bytes& P : Parts) Result.insert(Result.end(), P.begin(), P.end());
  return Result;
}

Bytes Head(Bytes Data, size_t Count) {
  Data.resize(Count);
  return Data;
}

void WriteRaw(TKVRMemoryStream& Stream, const Bytes& Data) {
  Stream.Write(Data.data(), static_cast<int32_t>(Data.size()));
  Stream.SetPosition(0);
}

// ---- Dense bitmap: a model to compare with ----

struct DenseModel {
  int32_t BitCount;
  std::vector<bool> Bits;  // index = bit number, 0 unused

  bool Test(int64_t B) const { return B >= 1 && B <= BitCount && Bits[B]; }
  int32_t Allocated() const { return (BitCount + 31) / 32 * 32; }
};

DenseModel RandomDense(std::mt19937& Random, int32_t BitCount, double Density, TKVRBitmap& Bitmap) {
  DenseModel Model{BitCount, std::vector<bool>(BitCount + 1)};
  Bitmap.SetBitCount(BitCount);
  Bitmap.ClearBits();
  std::bernoulli_distribution Coin(Density);
  for (int32_t B = 1; B <= BitCount; ++B)
    if (Coin(Random)) {
      Model.Bits[B] = true;
      Bitmap.SetBit(B);
    }
  return Model;
}

void ExpectDenseEqual(const TKVRBitmap& Bitmap, const DenseModel& Model) {
  ASSERT_EQ(Bitmap.BitCount(), Model.BitCount);
  int32_t Count = 0;
  for (int32_t B = 1; B <= Model.BitCount; ++B) {
    ASSERT_EQ(Bitmap.BitSet(B), Model.Bits[B]) << B;
    Count += Model.Bits[B];
  }
  EXPECT_EQ(Bitmap.TotalBitsSet(), Count);
  // Bits above BitCount in the last word stay clear: check the saved words.
  TKVRMemoryStream Stream;
  Bitmap.Save(Stream);
  const Bytes Saved = StreamBytes(Stream);
  if (Model.BitCount % 32 != 0) {
    uint32_t Last;
    std::memcpy(&Last, Saved.data() + Saved.size() - 4, 4);
    EXPECT_EQ(Last >> (Model.BitCount % 32), 0u);
  }
}

TEST(KVRBitmapTest, NewBitmapIsEmpty) {
  TKVRBitmap Bitmap;
  EXPECT_EQ(Bitmap.BitCount(), 0);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
  int32_t V = 0;
  EXPECT_FALSE(Bitmap.NextBitSet(V));
  EXPECT_FALSE(Bitmap.NextBitClear(V));
  EXPECT_FALSE(Bitmap.PriorBitSet(V = 1));
  TKVRMemoryStream Stream;
  Bitmap.Save(Stream);
  EXPECT_EQ(StreamBytes(Stream), LE({0, 0}));
}

TEST(KVRBitmapTest, ResizeKeepsTheCommonBitsAndClearsTheRest) {
  TKVRBitmap Bitmap;
  Bitmap.SetBitCount(40);
  Bitmap.SetBits();
  EXPECT_EQ(Bitmap.TotalBitsSet(), 40);
  Bitmap.SetBitCount(100);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 40);
  for (int32_t B = 1; B <= 100; ++B) EXPECT_EQ(Bitmap.BitSet(B), B <= 40) << B;

  Bitmap.SetBitCount(10);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 10);
  Bitmap.SetBitCount(40);
  for (int32_t B = 1; B <= 40; ++B) EXPECT_EQ(Bitmap.BitSet(B), B <= 10) << B;

  // Words dropped by a shrink within the same allocation come back clear.
  Bitmap.SetBits();
  Bitmap.SetBitCount(1);
  Bitmap.SetBitCount(256);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 1);
  // Across the size that the object holds without an allocation of its own, in both directions.
  Bitmap.SetBitCount(200);
  Bitmap.SetBits();
  Bitmap.SetBitCount(1000);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 200);
  Bitmap.SetBit(1000);
  Bitmap.SetBitCount(100);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 100);
  Bitmap.SetBitCount(5000);
  for (int32_t B = 1; B <= 5000; ++B) ASSERT_EQ(Bitmap.BitSet(B), B <= 100) << B;
  Bitmap.SetBitCount(-3);
  EXPECT_EQ(Bitmap.BitCount(), 0);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
}

TEST(KVRBitmapTest, UnusedBitsOfTheLastWordStayClearThroughEveryOperation) {
  std::mt19937 Random(7);
  TKVRBitmap A, B;
  DenseModel MA = RandomDense(Random, 40, 0.5, A);
  DenseModel MB = RandomDense(Random, 40, 0.5, B);

  A.SetBits();
  ExpectDenseEqual(A, DenseModel{40, std::vector<bool>(41, true)});
  A.NotBits();
  EXPECT_EQ(A.TotalBitsSet(), 0);

  TKVRBitmap Full;
  Full.SetBitCount(64);
  Full.SetBits();
  MA = RandomDense(Random, 40, 0.5, A);
  A.OrBits(Full);
  ExpectDenseEqual(A, DenseModel{40, std::vector<bool>(41, true)});
  A.XorBits(Full);
  EXPECT_EQ(A.TotalBitsSet(), 0);
  ExpectDenseEqual(A, DenseModel{40, std::vector<bool>(41, false)});

  MA = RandomDense(Random, 40, 0.5, A);
  DenseModel Expect = MA;
  for (int32_t I = 1; I <= 40; ++I) Expect.Bits[I] = MA.Bits[I] && MB.Bits[I];
  A.AndBits(B);
  ExpectDenseEqual(A, Expect);
}

TEST(KVRBitmapTest, ARangeSetsWholeWordsAndTheEdgesOfItsFirstAndLast) {
  struct TCase {
    int32_t First;
    int32_t Last;
  };
  // One bit, inside one word, the word edges, across one and several words, the whole bitmap.
  const TCase Cases[] = {{1, 1},   {5, 9},   {32, 32}, {32, 33},  {1, 32},
                         {33, 64}, {31, 97}, {2, 99},  {65, 100}, {1, 100}};
  std::mt19937 Random(11);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.First << " to " << C.Last);
    TKVRBitmap Bitmap;
    // Bits set before, inside the range and outside it, stay set.
    DenseModel Model = RandomDense(Random, 100, 0.2, Bitmap);
    Bitmap.SetBitRange(C.First, C.Last);
    for (int32_t B = C.First; B <= C.Last; ++B) Model.Bits[B] = true;
    ExpectDenseEqual(Bitmap, Model);
  }
}

TEST(KVRBitmapTest, SetOperationsMatchTheModel) {
  std::mt19937 Random(11);
  for (int32_t BitCount : {1, 31, 32, 33, 40, 64, 95, 256, 1000}) {
    SCOPED_TRACE(BitCount);
    TKVRBitmap A, B, Work;
    const DenseModel MA = RandomDense(Random, BitCount, 0.4, A);
    const DenseModel MB = RandomDense(Random, BitCount, 0.6, B);
    struct Op {
      const char* Name;
      void (TKVRBitmap::*Apply)(const TKVRBitmap&);
      bool (*Combine)(bool, bool);
    };
    const Op Ops[] = {
        {"And", &TKVRBitmap::AndBits, [](bool X, bool Y) { return X && Y; }},
        {"Or", &TKVRBitmap::OrBits, [](bool X, bool Y) { return X || Y; }},
        {"Xor", &TKVRBitmap::XorBits, [](bool X, bool Y) { return X != Y; }},
    };
    for (const Op& O : Ops) {
      SCOPED_TRACE(O.Name);
      Work.Assign(A);
      (Work.*O.Apply)(B);
      DenseModel Expect = MA;
      for (int32_t I = 1; I <= BitCount; ++I) Expect.Bits[I] = O.Combine(MA.Bits[I], MB.Bits[I]);
      ExpectDenseEqual(Work, Expect);
    }
    Work.Assign(A);
    Work.NotBits();
    DenseModel Expect = MA;
    for (int32_t I = 1; I <= BitCount; ++I) Expect.Bits[I] = !MA.Bits[I];
    ExpectDenseEqual(Work, Expect);
    Work.ClearBits();
    EXPECT_EQ(Work.TotalBitsSet(), 0);
  }
}

TEST(KVRBitmapTest, ShorterSourceCountsAsClearBeyondItsWords) {
  TKVRBitmap A, Short;
  A.SetBitCount(100);
  Short.SetBitCount(40);
  Short.SetBits();
  A.SetBits();
  A.AndBits(Short);
  for (int32_t B = 1; B <= 100; ++B) EXPECT_EQ(A.BitSet(B), B <= 40) << B;
  A.ClearBits();
  A.SetBit(100);
  A.OrBits(Short);
  A.XorBits(Short);
  EXPECT_EQ(A.TotalBitsSet(), 1);
  EXPECT_TRUE(A.BitSet(100));
}

TEST(KVRBitmapTest, SearchesMatchTheModelFromEveryStart) {
  std::mt19937 Random(3);
  for (int32_t BitCount : {1, 5, 31, 32, 33, 40, 63, 64, 65, 100, 256, 1000}) {
    for (double Density : {0.0, 0.05, 0.5, 0.95, 1.0}) {
      SCOPED_TRACE(testing::Message() << BitCount << " bits, density " << Density);
      TKVRBitmap Bitmap;
      const DenseModel M = RandomDense(Random, BitCount, Density, Bitmap);
      for (int32_t Start = -2; Start <= BitCount + 2; ++Start) {
        int32_t Want = 0;
        for (int64_t B = std::max(Start, 0) + 1; B <= BitCount && !Want; ++B)
          if (M.Bits[B]) Want = static_cast<int32_t>(B);
        int32_t V = Start;
        ASSERT_EQ(Bitmap.NextBitSet(V), Want != 0) << Start;
        ASSERT_EQ(V, Want ? Want : Start);

        // Clear-bit searches cover whole words: above BitCount the always-clear bits count.
        Want = 0;
        if (std::max(Start, 0) + 1 <= BitCount)
          for (int64_t B = std::max(Start, 0) + 1; B <= M.Allocated() && !Want; ++B)
            if (!M.Test(B)) Want = static_cast<int32_t>(B);
        V = Start;
        ASSERT_EQ(Bitmap.NextBitClear(V), Want != 0) << Start;
        ASSERT_EQ(V, Want ? Want : Start);

        Want = 0;
        for (int64_t B = std::min(Start - 1, BitCount); B >= 1 && !Want; --B)
          if (M.Bits[B]) Want = static_cast<int32_t>(B);
        V = Start;
        ASSERT_EQ(Bitmap.PriorBitSet(V), Want != 0) << Start;
        ASSERT_EQ(V, Want ? Want : Start);

        Want = 0;
        for (int64_t B = std::min(Start - 1, BitCount); B >= 1 && !Want; --B)
          if (!M.Bits[B]) Want = static_cast<int32_t>(B);
        V = Start;
        ASSERT_EQ(Bitmap.PriorBitClear(V), Want != 0) << Start;
        ASSERT_EQ(V, Want ? Want : Start);
      }
    }
  }
}

TEST(KVRBitmapTest, RunSearchesMatchTheModel) {
  std::mt19937 Random(5);
  for (int32_t BitCount : {7, 32, 33, 100, 256, 700}) {
    for (double Density : {0.5, 0.9, 1.0}) {
      TKVRBitmap Bitmap;
      const DenseModel M = RandomDense(Random, BitCount, Density, Bitmap);
      for (int32_t MaxBits : {0, 1, 3, 33, 100000}) {
        for (int32_t Carried : {0, 2}) {
          for (int32_t Start = 0; Start <= BitCount + 1; ++Start) {
            SCOPED_TRACE(testing::Message() << BitCount << "/" << Density << " max " << MaxBits << " carried "
                                            << Carried << " start " << Start);
            int32_t Count = Carried, Last = Start;
            for (int64_t B = Start + 1; Count < MaxBits && M.Test(B); ++B) ++Count, Last = static_cast<int32_t>(B);
            int32_t V = Start, R = Carried;
            ASSERT_EQ(Bitmap.NextBitsSet(V, R, MaxBits), Count > Carried);
            ASSERT_EQ(R, Count);
            ASSERT_EQ(V, Last);

            Count = Carried, Last = Start;
            for (int64_t B = Start - 1; Count < MaxBits && M.Test(B); --B) ++Count, Last = static_cast<int32_t>(B);
            V = Start, R = Carried;
            ASSERT_EQ(Bitmap.PriorBitsSet(V, R, MaxBits), Count > Carried);
            ASSERT_EQ(R, Count);
            ASSERT_EQ(V, Last);
          }
        }
      }
    }
  }
}

TEST(KVRBitmapTest, RunSearchStopsAtMaxBits) {
  TKVRBitmap Bitmap;
  Bitmap.SetBitCount(40);
  for (int32_t B = 1; B <= 5; ++B) Bitmap.SetBit(B);
  int32_t V = 0, R = 0;
  EXPECT_TRUE(Bitmap.NextBitsSet(V, R, 3));
  EXPECT_EQ(V, 3);
  EXPECT_EQ(R, 3);
  // A count already at the limit takes nothing more.
  EXPECT_FALSE(Bitmap.NextBitsSet(V, R, 3));
  EXPECT_EQ(V, 3);
  EXPECT_EQ(R, 3);
  V = 6, R = 0;
  EXPECT_TRUE(Bitmap.PriorBitsSet(V, R, 10));
  EXPECT_EQ(V, 1);
  EXPECT_EQ(R, 5);
}

TEST(KVRBitmapTest, SaveWritesCountsThenLittleEndianWords) {
  TKVRBitmap Bitmap;
  Bitmap.SetBitCount(40);
  Bitmap.SetBit(1);
  Bitmap.SetBit(33);
  Bitmap.SetBit(40);
  TKVRMemoryStream Stream;
  Bitmap.Save(Stream);
  EXPECT_EQ(StreamBytes(Stream), Bytes({0x28, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x81, 0, 0, 0}));
}

TEST(KVRBitmapTest, SaveAndLoadRoundTrip) {
  std::mt19937 Random(9);
  TKVRMemoryStream Stream;
  std::vector<DenseModel> Models;
  const int32_t Sizes[] = {0, 1, 40, 256, 4096, 1000};
  for (int32_t BitCount : Sizes) {
    TKVRBitmap Bitmap;
    Models.push_back(RandomDense(Random, BitCount, 0.3, Bitmap));
    Bitmap.Save(Stream);
  }
  Stream.SetPosition(0);
  TKVRBitmap Loaded;
  Loaded.SetBitCount(5000);
  Loaded.SetBits();
  for (const DenseModel& M : Models) {
    Loaded.Load(Stream);
    ExpectDenseEqual(Loaded, M);
  }
  EXPECT_EQ(Stream.Available(), 0);
}

TEST(KVRBitmapTest, LoadDropsBitsAboveTheStoredCount) {
  TKVRMemoryStream Stream;
  WriteRaw(Stream, LE({40, 2, 0x00000003, 0xFFFFFFFF}));
  TKVRBitmap Bitmap;
  Bitmap.Load(Stream);
  EXPECT_EQ(Bitmap.BitCount(), 40);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 2 + 8);
  int32_t V = 40;
  EXPECT_FALSE(Bitmap.NextBitSet(V));
}

struct CorruptCase {
  const char* Name;
  Bytes Data;
};

TEST(KVRBitmapTest, LoadRejectsCountsThatDisagreeWithTheData) {
  const CorruptCase Cases[] = {
      {"empty stream", {}},
      {"header cut short", LE({40})},
      {"negative bit count", LE({0xFFFFFFFF, 0})},
      {"negative word count", LE({0, 0xFFFFFFFF})},
      {"word count below the bit count", LE({40, 1, 0})},
      {"word count above the bit count", LE({40, 3, 0, 0, 0})},
      {"words beyond the data", LE({64, 2, 0})},
      {"huge bit count without data", LE({0x7FFFFFFF, 0x04000000})},
      {"huge word count without data", LE({0x7FFFFFE0, 0x03FFFFFF, 1, 2})},
  };
  for (const CorruptCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRMemoryStream Stream;
    WriteRaw(Stream, Case.Data);
    TKVRBitmap Bitmap;
    try {
      Bitmap.Load(Stream);
      ADD_FAILURE() << "no error raised";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 601);
    }
    // The bitmap stays usable.
    Bitmap.SetBitCount(64);
    Bitmap.SetBit(64);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 1);
  }
}

// ---- Sparse bitmap ----

// An object that reports its destruction, to see who frees stored objects.
class TCounted : public TKVRBaseObject {
 public:
  explicit TCounted(int& Alive) : FAlive(Alive) { ++FAlive; }
  ~TCounted() override { --FAlive; }

 private:
  int& FAlive;
};

using Model = std::set<int32_t>;

std::vector<int32_t> Walk(const TKVRSparseBitmap& Bitmap) {
  std::vector<int32_t> Result;
  int32_t V = 0;
  while (Bitmap.NextBitSet(V)) Result.push_back(V);
  return Result;
}

std::vector<int32_t> WalkBack(const TKVRSparseBitmap& Bitmap, int32_t From) {
  std::vector<int32_t> Result;
  int32_t V = From;
  while (Bitmap.PriorBitSet(V)) Result.push_back(V);
  return Result;
}

// Random bits spread over 1..Range, with runs around the node boundaries of every level.
Model RandomBits(std::mt19937& Random, int64_t Range, int32_t Count) {
  Model Bits;
  std::uniform_int_distribution<int64_t> Any(1, Range);
  std::uniform_int_distribution<int32_t> Len(1, 40), Kind(0, 4), Jitter(-20, 20);
  while (static_cast<int32_t>(Bits.size()) < Count) {
    int64_t Base = Any(Random);
    const int32_t K = Kind(Random);
    if (K > 0) {
      const int64_t Step = int64_t(1) << (8 * K > 24 ? 24 : 8 * K);
      Base = std::max<int64_t>(1, Base / Step * Step + Jitter(Random));
    }
    const int32_t L = K == 0 ? 1 : Len(Random);
    for (int64_t B = Base; B < Base + L && B <= Range && static_cast<int32_t>(Bits.size()) < Count; ++B)
      Bits.insert(static_cast<int32_t>(B));
  }
  return Bits;
}

// The model's maximal runs of consecutive bits, first bit to last bit, for the clear-bit and run
// answers in one lookup each.
class Runs {
 public:
  explicit Runs(const Model& M) {
    for (auto It = M.begin(); It != M.end();) {
      const int32_t First = *It;
      int32_t Last = First;
      while (++It != M.end() && int64_t(*It) == int64_t(Last) + 1) Last = *It;
      FRuns[First] = Last;
    }
  }
  // The run holding B, or nullptr.
  const std::pair<const int32_t, int32_t>* Find(int64_t B) const {
    auto It = FRuns.upper_bound(static_cast<int32_t>(std::clamp<int64_t>(B, INT_MIN, INT_MAX)));
    if (It == FRuns.begin()) return nullptr;
    --It;
    return B >= It->first && B <= It->second ? &*It : nullptr;
  }
  int64_t NextClear(int32_t S) const {
    const auto* R = Find(int64_t(S) + 1);
    return R ? int64_t(R->second) + 1 : int64_t(S) + 1;
  }
  int64_t PriorClear(int32_t S) const {
    const auto* R = Find(int64_t(S) - 1);
    return R ? int64_t(R->first) - 1 : int64_t(S) - 1;
  }
  int32_t Forward(int32_t S, int32_t MaxBits) const {
    const auto* R = Find(int64_t(S) + 1);
    return std::max<int64_t>(1, R ? std::min<int64_t>(MaxBits, int64_t(R->second) - S) : 0);
  }
  int32_t Backward(int32_t S, int32_t MaxBits) const {
    const auto* R = Find(int64_t(S) - 1);
    return std::max<int64_t>(1, R ? std::min<int64_t>(MaxBits, int64_t(S) - R->first) : 0);
  }

 private:
  std::map<int32_t, int32_t> FRuns;
};

// The values a root of the level covers, up to the largest Integer.
int64_t RangeOf(int32_t Level) { return std::min<int64_t>(int64_t(256) << (8 * (3 - Level)), INT_MAX); }

// Compares every search of the bitmap with the model, from the model's own bits, their neighbours
// and random starts.
void ExpectSparseEqual(const TKVRSparseBitmap& Bitmap, const Model& M, int64_t Range, std::mt19937& Random) {
  ASSERT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(M.size()));
  const Runs R(M);
  ASSERT_EQ(Walk(Bitmap), std::vector<int32_t>(M.begin(), M.end()));
  const int32_t Top = static_cast<int32_t>(RangeOf(Bitmap.RootNode().Level()));
  std::vector<int32_t> Back = WalkBack(Bitmap, Top);
  if (M.count(Top)) Back.insert(Back.begin(), Top);  // a search from Top finds the bits below it
  ASSERT_EQ(Back, std::vector<int32_t>(M.rbegin(), M.rend()));

  std::vector<int32_t> Starts;
  std::uniform_int_distribution<int64_t> Any(1, Range);
  for (int32_t B : M) {
    if (Starts.size() > 3000) break;
    for (int32_t D : {-1, 0, 1}) Starts.push_back(static_cast<int32_t>(std::clamp<int64_t>(int64_t(B) + D, 1, Top)));
  }
  for (int I = 0; I < 500; ++I) Starts.push_back(static_cast<int32_t>(Any(Random)));
  for (int32_t S : Starts) {
    SCOPED_TRACE(S);
    int32_t V = S;
    auto Up = M.upper_bound(S);
    ASSERT_EQ(Bitmap.NextBitSet(V), Up != M.end() && S < Bitmap.BitCount());
    if (Up != M.end() && S < Bitmap.BitCount()) {
      ASSERT_EQ(V, *Up);
    }

    V = S;
    auto Down = M.lower_bound(S);
    ASSERT_EQ(Bitmap.PriorBitSet(V), Down != M.begin());
    if (Down != M.begin()) {
      ASSERT_EQ(V, *std::prev(Down));
    }

    if (S < Bitmap.BitCount()) {
      const int64_t Want = R.NextClear(S);
      V = S;
      // Past the root's range, or past the largest Integer, there is nothing to answer.
      ASSERT_EQ(Bitmap.NextBitClear(V), Want <= Top);
      ASSERT_EQ(V, Want <= Top ? Want : S);
    }
    const int64_t WantPrior = R.PriorClear(S);
    V = S;
    ASSERT_EQ(Bitmap.PriorBitClear(V), WantPrior >= 1);
    if (WantPrior >= 1) {
      ASSERT_EQ(V, WantPrior);
    }

    for (int32_t MaxBits : {1, 4, 10, 1000}) {
      ASSERT_EQ(Bitmap.NextBitsSet(S, MaxBits), S < Bitmap.BitCount() ? R.Forward(S, MaxBits) : 1) << MaxBits;
      ASSERT_EQ(Bitmap.PriorBitsSet(S, MaxBits), R.Backward(S, MaxBits)) << MaxBits;
    }
  }
}

struct Shape {
  int32_t Level;
  bool Minimal;
};

class KVRSparseBitmapShapeTest : public testing::TestWithParam<Shape> {};

TEST_P(KVRSparseBitmapShapeTest, SearchesMatchTheModel) {
  std::mt19937 Random(17 + GetParam().Level);
  const int64_t Range = RangeOf(GetParam().Level);
  TKVRSparseBitmap Bitmap(GetParam().Minimal, false, GetParam().Level);
  Bitmap.SetBitCount(static_cast<int32_t>(Range));
  Model M = RandomBits(Random, Range, Range <= 256 ? 100 : 10000);
  for (int32_t B : M) Bitmap.SetBit(B);
  ExpectSparseEqual(Bitmap, M, Range, Random);

  // Clear about half and compare again.
  std::bernoulli_distribution Coin(0.5);
  for (auto It = M.begin(); It != M.end();) {
    if (Coin(Random)) {
      Bitmap.ClearBit(*It, true);
      It = M.erase(It);
    } else {
      ++It;
    }
  }
  ExpectSparseEqual(Bitmap, M, Range, Random);
}

TEST_P(KVRSparseBitmapShapeTest, SavedAndLoadedBitmapIsEqual) {
  std::mt19937 Random(23 + GetParam().Level);
  const int64_t Range = RangeOf(GetParam().Level);
  TKVRSparseBitmap Bitmap(GetParam().Minimal, false, GetParam().Level);
  Bitmap.SetBitCount(static_cast<int32_t>(Range));
  const Model M = RandomBits(Random, Range, Range <= 256 ? 100 : 10000);
  for (int32_t B : M) Bitmap.SetBit(B);
  TKVRMemoryStream Stream;
  Bitmap.Save(Stream);
  Stream.SetPosition(0);

  TKVRSparseBitmap Loaded(GetParam().Minimal, false, 0);
  Loaded.SetBit(5);
  Loaded.Load(Stream);
  EXPECT_EQ(Stream.Available(), 0);
  EXPECT_EQ(Loaded.BitCount(), Bitmap.BitCount());
  EXPECT_EQ(Loaded.RootNode().Level(), GetParam().Level);
  EXPECT_EQ(Loaded.TotalBitsSet(), static_cast<int32_t>(M.size()));
  EXPECT_EQ(Walk(Loaded), Walk(Bitmap));
  ExpectSparseEqual(Loaded, M, Range, Random);

  // Saving the loaded tree gives the same bytes.
  TKVRMemoryStream Again;
  Loaded.Save(Again);
  EXPECT_EQ(StreamBytes(Again), StreamBytes(Stream));
}

TEST_P(KVRSparseBitmapShapeTest, SetOperationsMatchTheModel) {
  std::mt19937 Random(29 + GetParam().Level);
  const int64_t Range = std::min<int64_t>(RangeOf(GetParam().Level), 70000);
  // Limits that cut inside a leaf, at a leaf's end, and beyond every bit.
  for (int32_t Limit : {static_cast<int32_t>(Range / 2 + 77), static_cast<int32_t>(Range / 512 * 256),
                        static_cast<int32_t>(Range)}) {
    SCOPED_TRACE(Limit);
    const Model MA = RandomBits(Random, Range, Range <= 256 ? 60 : 1500);
    const Model MB = RandomBits(Random, Range, Range <= 256 ? 60 : 1500);
    auto Make = [&](const Model& M) {
      auto B = std::make_unique<TKVRSparseBitmap>(GetParam().Minimal, false, GetParam().Level);
      B->SetBitCount(static_cast<int32_t>(Range));
      for (int32_t V : M) B->SetBit(V);
      B->SetBitCount(Limit);
      return B;
    };
    auto Cut = [&](Model M) {
      M.erase(M.upper_bound(Limit), M.end());
      return M;
    };
    auto Check = [&](TKVRSparseBitmap& B, const Model& Want) {
      B.SetBitCount(static_cast<int32_t>(Range));
      ExpectSparseEqual(B, Want, Range, Random);
    };
    const auto B = Make(MB);

    auto A = Make(MA);
    A->AndBits(*B);
    Model Want;
    std::set_intersection(MA.begin(), MA.end(), MB.begin(), MB.end(), std::inserter(Want, Want.end()));
    Check(*A, Cut(Want));

    A = Make(MA);
    A->OrBits(*B);
    Want.clear();
    std::set_union(MA.begin(), MA.end(), MB.begin(), MB.end(), std::inserter(Want, Want.end()));
    Check(*A, Cut(Want));

    A = Make(MA);
    A->NotBits();
    Want.clear();
    for (int32_t V = 1; V <= Limit; ++V)
      if (!MA.count(V)) Want.insert(V);
    Check(*A, Want);
    // Inverting twice gives the cut original back.
    A->SetBitCount(Limit);
    A->NotBits();
    Check(*A, Cut(MA));

    A = Make(MA);
    A->SetBits();
    Want.clear();
    for (int32_t V = 1; V <= Limit; ++V) Want.insert(V);
    Check(*A, Want);

    A = Make(MA);
    A->ClearBits();
    Check(*A, Model());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KVRSparseBitmapShapeTest,
                         testing::Values(Shape{0, true}, Shape{0, false}, Shape{1, true}, Shape{2, false},
                                         Shape{3, true}),
                         [](const testing::TestParamInfo<Shape>& Info) {
                           return "Level" + std::to_string(Info.param.Level) +
                                  (Info.param.Minimal ? "Minimal" : "Kept");
                         });

TEST(KVRSparseBitmapTest, BitNumbersBelowOneAreIgnored) {
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(1000);
  Bitmap.SetBit(0);
  Bitmap.SetBit(-5);
  Bitmap.SetBit(INT_MIN);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
  EXPECT_EQ(Bitmap.RootNode().Child(1), nullptr);
  EXPECT_FALSE(Bitmap.BitSet(0));
  EXPECT_FALSE(Bitmap.BitSet(-1));
  Bitmap.ClearBit(0, true);
  int32_t V = 0;
  EXPECT_FALSE(Bitmap.PriorBitSet(V));
  EXPECT_FALSE(Bitmap.PriorBitClear(V));
  EXPECT_EQ(Bitmap.PriorBitsSet(0, 5), 1);
}

TEST(KVRSparseBitmapTest, ARangeSetsTheBitsThatSettingEachWouldSet) {
  struct TCase {
    int32_t First;
    int32_t Last;
  };
  // Within a leaf, across leaves, across level-2 and level-1 children, clipped below 1 and at the
  // top of the Integers, a single bit, and an empty range.
  const TCase Cases[] = {{1, 1},   {5, 300}, {250, 70000}, {65530, 65542}, {16777200, 16777300},
                         {-10, 3}, {0, 0},   {7, 6},       {INT_MAX - 3, INT_MAX}};
  for (int32_t Level = 0; Level <= 3; ++Level) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(testing::Message() << "level " << Level << ": " << C.First << " to " << C.Last);
      TKVRSparseBitmap Range(true, false, Level);
      TKVRSparseBitmap Each(true, false, Level);
      Range.SetBitCount(INT_MAX);
      Each.SetBitCount(INT_MAX);
      // Bits set before stay, and the count is taken afresh.
      for (TKVRSparseBitmap* B : {&Range, &Each}) {
        B->SetBit(100);
        EXPECT_EQ(B->TotalBitsSet(), 1);
      }
      Range.SetBitRange(C.First, C.Last);
      for (int64_t V = C.First; V <= C.Last; ++V) Each.SetBit(static_cast<int32_t>(V));
      EXPECT_EQ(Range.TotalBitsSet(), Each.TotalBitsSet());
      // The same tree: the stored forms are the same bytes.
      TKVRMemoryStream RangeForm, EachForm;
      Range.Save(RangeForm);
      Each.Save(EachForm);
      EXPECT_EQ(StreamBytes(RangeForm), StreamBytes(EachForm));
    }
  }
}

TEST(KVRSparseBitmapTest, ChildSelectionOfALevelZeroRoot) {
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBit(16777217);
  const TKVRSparseBitmapNode& Root = Bitmap.RootNode();
  EXPECT_FALSE(Root.Bitmap().BitSet(1));
  EXPECT_TRUE(Root.Bitmap().BitSet(2));
  ASSERT_NE(Root.Child(2), nullptr);
  EXPECT_EQ(Root.Child(1), nullptr);
  // 16,777,217 is the first value of child 2 at every level below.
  const TKVRSparseBitmapNode* Node = Root.Child(2);
  for (int32_t Level = 1; Level <= 3; ++Level) {
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->Level(), Level);
    EXPECT_NE(Node->UpperNode(), nullptr);
    EXPECT_EQ(Node->Bitmap().TotalBitsSet(), 1);
    EXPECT_TRUE(Node->Bitmap().BitSet(1));
    Node = Node->Child(1);
  }
  EXPECT_TRUE(Bitmap.BitSet(16777217));
  EXPECT_FALSE(Bitmap.BitSet(16777216));
  Bitmap.SetBit(INT_MAX);
  EXPECT_TRUE(Bitmap.BitSet(INT_MAX));
  EXPECT_TRUE(Root.Bitmap().BitSet(128));
}

TEST(KVRSparseBitmapTest, ForwardSearchesStopAtTheBitCount) {
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(100);
  Bitmap.SetBit(50);
  Bitmap.SetBit(500);
  int32_t V = 100;
  EXPECT_FALSE(Bitmap.NextBitSet(V));
  EXPECT_EQ(V, 100);
  V = 150;
  EXPECT_FALSE(Bitmap.NextBitClear(V));
  EXPECT_EQ(Bitmap.NextBitsSet(499, 10), 1);
  // Below BitCount the answer may lie above it: callers compare with their own limit.
  V = 60;
  EXPECT_TRUE(Bitmap.NextBitSet(V));
  EXPECT_EQ(V, 500);
  V = 49;
  EXPECT_TRUE(Bitmap.NextBitClear(V));
  EXPECT_EQ(V, 51);
  // Prior searches are not bounded by BitCount.
  V = 1000;
  EXPECT_TRUE(Bitmap.PriorBitSet(V));
  EXPECT_EQ(V, 500);
}

struct RunCase {
  const char* Name;
  std::vector<std::pair<int32_t, int32_t>> Runs;  // inclusive ranges of set bits
  bool Forward;
  int32_t Value;
  int32_t MaxBits;
  int32_t Expected;
};

TEST(KVRSparseBitmapTest, RunLengthsAcrossLeafBoundaries) {
  const RunCase Cases[] = {
      {"no bit after the start", {}, true, 10, 10, 1},
      {"crossing a leaf", {{255, 260}}, true, 254, 10, 6},
      {"crossing a leaf, capped", {{255, 260}}, true, 254, 4, 4},
      {"gap after the leaf end", {{255, 256}, {258, 259}}, true, 254, 10, 2},
      {"gap before the leaf end", {{250, 251}, {257, 260}}, true, 249, 10, 2},
      {"start on a leaf's last bit", {{257, 260}}, true, 256, 10, 4},
      {"start before a level-1 boundary", {{65530, 65545}}, true, 65529, 100, 16},
      {"start before a level-0 boundary", {{16777200, 16777300}}, true, 16777199, 1000, 101},
      {"start on a level-0 boundary", {{16777217, 16777220}}, true, 16777216, 1000, 4},
      {"run not adjacent to the start", {{300, 310}}, true, 298, 10, 1},
      {"backward across a leaf", {{255, 260}}, false, 261, 10, 6},
      {"backward, capped", {{255, 260}}, false, 261, 3, 3},
      {"backward from a leaf's first bit", {{250, 256}}, false, 257, 100, 7},
      {"backward across a level-0 boundary", {{16777000, 16777300}}, false, 16777301, 1000, 301},
      {"backward to bit 1", {{1, 9}}, false, 10, 100, 9},
      {"backward with the neighbour clear", {{1, 9}}, false, 11, 100, 1},
      {"zero limit still answers 1", {{5, 9}}, true, 4, 0, 1},
  };
  for (const RunCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (bool Minimal : {true, false}) {
      TKVRSparseBitmap Bitmap(Minimal, false, 0);
      Bitmap.SetBitCount(INT_MAX);
      for (auto [From, To] : Case.Runs)
        for (int32_t B = From; B <= To; ++B) Bitmap.SetBit(B);
      const int32_t Got = Case.Forward ? Bitmap.NextBitsSet(Case.Value, Case.MaxBits)
                                       : Bitmap.PriorBitsSet(Case.Value, Case.MaxBits);
      EXPECT_EQ(Got, Case.Expected);
    }
  }
}

TEST(KVRSparseBitmapTest, ClearBitSearchesSkipFullChildren) {
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(INT_MAX);
  for (int32_t B = 255; B <= 299; ++B) Bitmap.SetBit(B);
  int32_t V = 300;
  EXPECT_TRUE(Bitmap.PriorBitClear(V));
  EXPECT_EQ(V, 254);
  V = 254;
  EXPECT_TRUE(Bitmap.NextBitClear(V));
  EXPECT_EQ(V, 300);

  // Two full leaves and the start of a third.
  for (int32_t B = 1; B <= 600; ++B) Bitmap.SetBit(B);
  V = 0;
  EXPECT_TRUE(Bitmap.NextBitClear(V));
  EXPECT_EQ(V, 601);
  V = 601;
  EXPECT_FALSE(Bitmap.PriorBitClear(V));
  V = 700;
  EXPECT_TRUE(Bitmap.PriorBitClear(V));
  EXPECT_EQ(V, 699);
}

TEST(KVRSparseBitmapTest, SearchesAtTheTopOfTheIntegerRange) {
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(INT_MAX);
  for (int32_t B = INT_MAX - 5; B > 0 && B <= INT_MAX - 1; ++B) Bitmap.SetBit(B);
  Bitmap.SetBit(INT_MAX);
  // Every bit above the start is set: there is no clear bit number left to answer.
  int32_t V = INT_MAX - 6;
  EXPECT_FALSE(Bitmap.NextBitClear(V));
  EXPECT_EQ(V, INT_MAX - 6);
  EXPECT_EQ(Bitmap.NextBitsSet(INT_MAX - 6, 100), 6);
  EXPECT_EQ(Bitmap.PriorBitsSet(INT_MAX, 100), 5);
  V = INT_MAX;
  EXPECT_TRUE(Bitmap.PriorBitClear(V));
  EXPECT_EQ(V, INT_MAX - 6);
  V = INT_MAX - 7;
  EXPECT_TRUE(Bitmap.NextBitSet(V));
  EXPECT_EQ(V, INT_MAX - 5);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 6);
}

TEST(KVRSparseBitmapTest, MinimalFreesEmptiedNodesOthersKeepThem) {
  for (bool Minimal : {true, false}) {
    SCOPED_TRACE(Minimal);
    TKVRSparseBitmap Bitmap(Minimal, false, 0);
    Bitmap.SetBit(70000);
    const TKVRSparseBitmapNode* Leaf = Bitmap.RootNode().Child(1)->Child(2)->Child(18);
    ASSERT_NE(Leaf, nullptr);
    Bitmap.ClearBit(70000, true);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    EXPECT_FALSE(Bitmap.RootNode().Bitmap().AnyBitSet());
    if (Minimal) {
      EXPECT_EQ(Bitmap.RootNode().Child(1), nullptr);
    } else {
      ASSERT_NE(Bitmap.RootNode().Child(1), nullptr);
      EXPECT_FALSE(Bitmap.RootNode().Child(1)->Bitmap().AnyBitSet());
      EXPECT_EQ(Bitmap.RootNode().Child(1)->Child(2)->Child(18), Leaf);
      Bitmap.SetBit(70001);
      EXPECT_EQ(Bitmap.RootNode().Child(1)->Child(2)->Child(18), Leaf);  // reused
    }
    // The searches see no trace of the emptied nodes.
    Bitmap.SetBitCount(100000);
    int32_t V = 0;
    EXPECT_EQ(Bitmap.NextBitSet(V), !Minimal);
    V = 69999;
    EXPECT_TRUE(Bitmap.NextBitClear(V));
    EXPECT_EQ(V, 70000);
  }
}

// ClearBits leaves no bit and no object whatever the tree holds: nothing ever set, emptied nodes
// kept below a root that lists no child, a lone bit, bits with owned objects in several leaves; a bit
// set afterwards is the only one found.
TEST(KVRSparseBitmapTest, ClearBitsLeavesNothingOfAnyTree) {
  struct TCase {
    const char* Name;
    bool Minimal;
    std::vector<int32_t> Set;
    std::vector<int32_t> ClearedOneByOne;
  };
  const TCase Cases[] = {
      {"NeverSet", false, {}, {}},
      {"EmptiedNodesKept", false, {70000}, {70000}},
      {"EmptiedNodesFreed", true, {70000}, {70000}},
      {"LoneBit", false, {5}, {}},
      {"SeveralLeaves", false, {5, 300, 70000, 20000000}, {300}},
      {"SeveralLeavesMinimal", true, {5, 300, 70000, 20000000}, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Alive = 0;
    TKVRSparseBitmap Bitmap(C.Minimal, true, 0);
    Bitmap.SetBitCount(INT_MAX);
    if (C.Set.size() == 1 && C.ClearedOneByOne.empty()) {
      Bitmap.SetBit(C.Set.front());
    } else {
      for (int32_t B : C.Set) Bitmap.SetBit(B, new TCounted(Alive), true);
    }
    for (int32_t B : C.ClearedOneByOne) Bitmap.ClearBit(B, true);
    Bitmap.ClearBits();
    EXPECT_EQ(Alive, 0);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    EXPECT_EQ(Walk(Bitmap), std::vector<int32_t>{});
    Bitmap.SetBit(70001);
    EXPECT_EQ(Walk(Bitmap), std::vector<int32_t>{70001});
    EXPECT_EQ(Bitmap.TotalBitsSet(), 1);
  }
}

// ClearBits of a bitmap whose count says it is empty changes nothing: however it became empty, no
// bit and no object may be left in it, so that a bit set again later is alone and carries no object.
TEST(KVRSparseBitmapTest, ABitmapCountedEmptyHoldsNoBitOrObject) {
  const std::vector<int32_t> Bits = {5, 300, 70000, 20000000};
  // Emptied by clearing each bit, or by an AND with or a copy of a source holding SourceBits of
  // which SourceCleared were cleared again.
  enum TWay { wClearEach, wAnd, wAssign };
  struct TCase {
    const char* Name;
    bool Minimal;
    TWay Way;
    std::vector<int32_t> SourceBits;
    std::vector<int32_t> SourceCleared;
  };
  const TCase Cases[] = {
      {"ClearedOneByOne", false, wClearEach, {}, {}},
      {"ClearedOneByOneMinimal", true, wClearEach, {}, {}},
      {"AndWithNothing", false, wAnd, {}, {}},
      {"AndWithOtherBits", true, wAnd, {6, 301, 70001}, {}},
      {"AssignedFromEmpty", false, wAssign, {}, {}},
      {"AssignedFromEmptied", true, wAssign, {300, 301}, {300, 301}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Alive = 0;
    {
      TKVRSparseBitmap Bitmap(C.Minimal, true, 0);
      Bitmap.SetBitCount(INT_MAX);
      for (int32_t V : Bits) Bitmap.SetBit(V, new TCounted(Alive), true);
      TKVRSparseBitmap Source(C.Minimal, true, 0);
      Source.SetBitCount(INT_MAX);
      for (int32_t V : C.SourceBits) Source.SetBit(V);
      for (int32_t V : C.SourceCleared) Source.ClearBit(V, true);
      if (C.Way == wClearEach)
        for (int32_t V : Bits) Bitmap.ClearBit(V, true);
      else if (C.Way == wAnd)
        Bitmap.AndBits(Source);
      else
        Bitmap.Assign(Source);
      EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
      EXPECT_EQ(Alive, 0);
      Bitmap.ClearBits();
      EXPECT_EQ(Walk(Bitmap), std::vector<int32_t>{});
      for (int32_t V : Bits) {
        Bitmap.SetBit(V);
        int Unused = 0;
        TCounted Marker(Unused);
        TKVRBaseObject* Got = &Marker;
        EXPECT_TRUE(Bitmap.BitSet(V, Got));
        EXPECT_EQ(Got, nullptr) << V;
        EXPECT_EQ(Walk(Bitmap), std::vector<int32_t>{V});
        Bitmap.ClearBit(V, true);
        Bitmap.ClearBits();
      }
    }
    EXPECT_EQ(Alive, 0);
  }
}

// A minimal bitmap reuses the nodes of a bit it cleared for the next bit it sets: whether that bit
// falls in the same leaf, in another leaf or another branch, it must find nothing of the first bit.
TEST(KVRSparseBitmapTest, MinimalReusesEmptiedNodesWithoutTheirOldBits) {
  struct Case {
    int32_t First;
    int32_t Second;
  };
  const Case Cases[] = {{70000, 70005}, {70000, 70300}, {70000, 20000000}, {5, INT_MAX}, {INT_MAX, 1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.First << " then " << C.Second);
    int Alive = 0;
    {
      TKVRSparseBitmap Bitmap(true, true, 0);
      Bitmap.SetBitCount(INT_MAX);
      Bitmap.SetBit(C.First, new TCounted(Alive), true);
      Bitmap.ClearBit(C.First, true);
      EXPECT_EQ(Alive, 0);
      for (int32_t Round = 0; Round < 3; ++Round) {
        auto* Object = new TCounted(Alive);
        Bitmap.SetBit(C.Second, Object, true);
        EXPECT_FALSE(Bitmap.BitSet(C.First));
        TKVRBaseObject* Stored = nullptr;
        EXPECT_TRUE(Bitmap.BitSet(C.Second, Stored));
        EXPECT_EQ(Stored, Object);
        // The first bit's old leaf slot holds no object once its bit is set again without one.
        Bitmap.SetBit(C.First);
        Stored = &Bitmap;
        EXPECT_TRUE(Bitmap.BitSet(C.First, Stored));
        EXPECT_EQ(Stored, nullptr);
        EXPECT_EQ(Bitmap.TotalBitsSet(), 2);
        int32_t V = 0;
        std::vector<int32_t> Found;
        while (Bitmap.NextBitSet(V)) Found.push_back(V);
        EXPECT_EQ(Found, (std::vector<int32_t>{std::min(C.First, C.Second), std::max(C.First, C.Second)}));
        Bitmap.ClearBit(C.First, true);
        Bitmap.ClearBit(C.Second, true);
        EXPECT_EQ(Alive, 0);
        EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
        for (int32_t Child = 1; Child <= 256; ++Child) EXPECT_EQ(Bitmap.RootNode().Child(Child), nullptr);
      }
      // A kept node of the old level must not come back after the root changed level.
      TKVRSparseBitmap Small(true, true, 3);
      Small.SetBit(7);
      Bitmap.Assign(Small);
      EXPECT_EQ(Bitmap.RootNode().Level(), 3);
      Bitmap.SetBit(200, new TCounted(Alive), true);
      EXPECT_TRUE(Bitmap.BitSet(200));
      EXPECT_TRUE(Bitmap.BitSet(7));
      EXPECT_EQ(Bitmap.TotalBitsSet(), 2);
    }
    EXPECT_EQ(Alive, 0);
  }
}

// A minimal bitmap assigned, ANDed and ORed over and over keeps emptied nodes for its next ones: each
// result must hold exactly the bits of its operands, with no bit left from an earlier round.
TEST(KVRSparseBitmapTest, MinimalNodesKeptAcrossAssignsHoldNoOldBits) {
  const std::vector<std::vector<int32_t>> Rounds = {
      {70000}, {5}, {70000, 70300}, {20000000}, {5, 70000, INT_MAX}, {INT_MAX}, {1, 2, 3}, {70001}};
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(INT_MAX);
  std::vector<int32_t> Previous;
  for (const std::vector<int32_t>& Bits : Rounds) {
    SCOPED_TRACE(testing::Message() << "round of " << Bits.front());
    TKVRSparseBitmap Source(true, false, 0);
    Source.SetBitCount(INT_MAX);
    for (int32_t B : Bits) Source.SetBit(B);
    auto Collect = [](const TKVRSparseBitmap& Of) {
      std::vector<int32_t> Found;
      int32_t V = 0;
      while (Of.NextBitSet(V)) Found.push_back(V);
      return Found;
    };
    // AND with the previous round's bits, then OR in this round's: the result is this round's bits.
    Bitmap.AndBits(Source);
    std::vector<int32_t> Common;
    std::set_intersection(Previous.begin(), Previous.end(), Bits.begin(), Bits.end(), std::back_inserter(Common));
    EXPECT_EQ(Collect(Bitmap), Common);
    Bitmap.OrBits(Source);
    EXPECT_EQ(Collect(Bitmap), Bits);
    Bitmap.ClearBits();
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    Bitmap.Assign(Source);
    EXPECT_EQ(Collect(Bitmap), Bits);
    EXPECT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(Bits.size()));
    Previous = Bits;
  }
}

// Assign straight from one set to another: the target hands the nodes of children it loses
// to children only the source has, so each such node must come out holding the source's bits and
// objects alone, at any level, whether it has more children to give than to take or fewer.
TEST(KVRSparseBitmapTest, AssignOverAnotherSetKeepsNothingOfIt) {
  struct Case {
    std::vector<int32_t> Before;
    std::vector<int32_t> After;
  };
  const Case Cases[] = {
      {{70000, 70300}, {75000, 75300}},                  // leaves move within one node
      {{70000, 70300, 70600}, {20000000, 20000300}},     // whole branches move
      {{5, 300, 600, 900}, {70000}},                     // more to give than to take
      {{70000}, {5, 300, 600, 900}},                     // fewer
      {{1, 257, 513}, {1, 769, INT_MAX}},                // some stay, some move
      {{INT_MAX}, {}},
      {{}, {70000, INT_MAX}},
  };
  const auto Collect = [](const TKVRSparseBitmap& Of) {
    std::vector<int32_t> Found;
    int32_t V = 0;
    while (Of.NextBitSet(V)) Found.push_back(V);
    return Found;
  };
  for (const Case& C : Cases) {
    for (bool Minimal : {true, false}) {
      for (bool Owns : {true, false}) {
        SCOPED_TRACE(testing::Message() << "from " << (C.Before.empty() ? 0 : C.Before.front()) << " to "
                                        << (C.After.empty() ? 0 : C.After.front()) << " minimal " << Minimal
                                        << " owning " << Owns);
        int Alive = 0;
        {
          std::vector<std::unique_ptr<TCounted>> SourceObjects;
          TKVRSparseBitmap Source(true, false, 0);
          Source.SetBitCount(INT_MAX);
          for (int32_t B : C.After) {
            SourceObjects.push_back(std::make_unique<TCounted>(Alive));
            Source.SetBit(B, SourceObjects.back().get(), false);
          }
          TKVRSparseBitmap Target(Minimal, Owns, 0);
          Target.SetBitCount(INT_MAX);
          std::vector<std::unique_ptr<TCounted>> TargetObjects;
          for (int32_t B : C.Before) {
            if (Owns) {
              Target.SetBit(B, new TCounted(Alive), true);
            } else {
              TargetObjects.push_back(std::make_unique<TCounted>(Alive));
              Target.SetBit(B, TargetObjects.back().get(), false);
            }
          }
          Target.Assign(Source);
          // An owning target frees the objects of its old bits and keeps none of the source's.
          EXPECT_EQ(Alive, static_cast<int>(C.After.size() + TargetObjects.size()));
          EXPECT_EQ(Collect(Target), C.After);
          EXPECT_EQ(Target.TotalBitsSet(), static_cast<int32_t>(C.After.size()));
          for (size_t I = 0; I < C.After.size(); ++I) {
            TKVRBaseObject* Stored = &Target;
            EXPECT_TRUE(Target.BitSet(C.After[I], Stored));
            EXPECT_EQ(Stored, Owns ? nullptr : SourceObjects[I].get());
          }
          for (int32_t B : C.Before)
            EXPECT_EQ(Target.BitSet(B), std::binary_search(C.After.begin(), C.After.end(), B));
          // The tree stays whole: emptied bit by bit, a minimal one frees every node.
          for (int32_t B : C.After) Target.ClearBit(B, false);
          EXPECT_EQ(Target.TotalBitsSet(), 0);
          EXPECT_TRUE(Collect(Target).empty());
          if (Minimal) {
            for (int32_t Child = 1; Child <= 256; ++Child) EXPECT_EQ(Target.RootNode().Child(Child), nullptr);
          }
        }
        EXPECT_EQ(Alive, 0);
      }
    }
  }
}

TEST(KVRSparseBitmapTest, StoredObjectsFollowTheirBits) {
  int Alive = 0;
  {
    TKVRSparseBitmap Bitmap(true, true, 0);
    Bitmap.SetBitCount(INT_MAX);
    auto* First = new TCounted(Alive);
    Bitmap.SetBit(300, First, true);
    TKVRBaseObject* Got = nullptr;
    EXPECT_TRUE(Bitmap.BitSet(300, Got));
    EXPECT_EQ(Got, First);
    EXPECT_FALSE(Bitmap.BitSet(301, Got));
    EXPECT_EQ(Got, nullptr);

    // Replacing without freeing keeps the old object alive, even in an owning bitmap.
    auto* Second = new TCounted(Alive);
    Bitmap.SetBit(300, Second, false);
    EXPECT_EQ(Alive, 2);
    delete First;
    // Storing the object the bit already holds, with freeing asked, keeps it.
    Bitmap.SetBit(300, Second, true);
    EXPECT_EQ(Alive, 1);
    EXPECT_TRUE(Bitmap.BitSet(300, Got));
    EXPECT_EQ(Got, Second);
    // Replacing with freeing frees the old one.
    Bitmap.SetBit(300, new TCounted(Alive), true);
    EXPECT_EQ(Alive, 1);
    // A nil object empties the slot and frees the old one.
    Bitmap.SetBit(300, nullptr, true);
    EXPECT_EQ(Alive, 0);
    EXPECT_TRUE(Bitmap.BitSet(300, Got));
    EXPECT_EQ(Got, nullptr);

    Bitmap.SetBit(5, new TCounted(Alive), true);
    Bitmap.SetBit(70000, new TCounted(Alive), true);
    Bitmap.SetBit(INT_MAX, new TCounted(Alive), true);
    int32_t V = 0;
    std::vector<int32_t> WithObjects;
    while (Bitmap.NextBitSet(V, Got))
      if (Got) WithObjects.push_back(V);
    EXPECT_EQ(WithObjects, (std::vector<int32_t>{5, 70000, INT_MAX}));
    V = INT_MAX;
    EXPECT_TRUE(Bitmap.PriorBitSet(V, Got));
    EXPECT_EQ(V, 70000);
    EXPECT_NE(Got, nullptr);

    // ClearBit without freeing only forgets the object.
    TKVRBaseObject* Kept = nullptr;
    Bitmap.BitSet(5, Kept);
    Bitmap.ClearBit(5, false);
    EXPECT_EQ(Alive, 3);
    delete Kept;
    Bitmap.ClearBit(70000, true);
    EXPECT_EQ(Alive, 1);
    // A bit set again later carries no stale object.
    Bitmap.SetBit(70000);
    EXPECT_TRUE(Bitmap.BitSet(70000, Got));
    EXPECT_EQ(Got, nullptr);
    Bitmap.SetBit(6, new TCounted(Alive), true);
    Bitmap.ClearBits();
    EXPECT_EQ(Alive, 0);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    Bitmap.SetBit(7, new TCounted(Alive), true);
  }
  EXPECT_EQ(Alive, 0);  // destruction frees what the bitmap owns

  // A bitmap that does not own its objects never frees them.
  TCounted Object(Alive);
  {
    TKVRSparseBitmap Bitmap(false, false, 0);
    Bitmap.SetBit(9, &Object, true);
    Bitmap.SetBit(9, nullptr, true);
    Bitmap.SetBit(10, &Object, true);
    Bitmap.ClearBit(10, true);
    Bitmap.SetBit(11, &Object, true);
  }
  EXPECT_EQ(Alive, 1);
}

TEST(KVRSparseBitmapTest, SetOperationsDropTheObjectsOfClearedBits) {
  int Alive = 0;
  TKVRSparseBitmap Bitmap(false, true, 0);
  Bitmap.SetBitCount(1000);
  for (int32_t B : {10, 20, 900, 2000}) Bitmap.SetBit(B, new TCounted(Alive), true);
  TKVRSparseBitmap Other(false, false, 0);
  Other.SetBitCount(1000);
  Other.SetBit(10);
  Other.SetBit(900);
  Bitmap.AndBits(Other);  // 20 leaves, and 2000 lies above BitCount
  EXPECT_EQ(Alive, 2);
  EXPECT_EQ(Walk(Bitmap), (std::vector<int32_t>{10, 900}));
  Bitmap.NotBits();
  EXPECT_EQ(Alive, 0);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 998);
  TKVRBaseObject* Got = &Other;
  EXPECT_TRUE(Bitmap.BitSet(20, Got));
  EXPECT_EQ(Got, nullptr);
}

TEST(KVRSparseBitmapTest, CombiningTreesOfDifferentLevels) {
  TKVRSparseBitmap A(true, false, 0), B(true, false, 2);
  A.SetBitCount(60000);
  B.SetBitCount(60000);
  for (int32_t V : {1, 256, 257, 30000, 59999}) A.SetBit(V);
  for (int32_t V : {256, 300, 30000, 60000}) B.SetBit(V);
  A.OrBits(B);
  EXPECT_EQ(Walk(A), (std::vector<int32_t>{1, 256, 257, 300, 30000, 59999, 60000}));
  A.AndBits(B);
  EXPECT_EQ(Walk(A), (std::vector<int32_t>{256, 300, 30000, 60000}));
  // Combining with itself only cuts the bits above BitCount.
  A.SetBitCount(30000);
  A.AndBits(A);
  A.SetBitCount(60000);
  EXPECT_EQ(Walk(A), (std::vector<int32_t>{256, 300, 30000}));
  A.OrBits(A);
  EXPECT_EQ(Walk(A), (std::vector<int32_t>{256, 300, 30000}));
}

TEST(KVRSparseBitmapTest, AndWithAnEmptySourceFreesTheTreeOfAMinimalBitmap) {
  TKVRSparseBitmap A(true, false, 0), Empty(true, false, 0);
  A.SetBitCount(INT_MAX);
  for (int32_t V : {3, 70000, 20000000, INT_MAX}) A.SetBit(V);
  A.AndBits(Empty);
  EXPECT_EQ(A.TotalBitsSet(), 0);
  for (int32_t C = 1; C <= 256; ++C) EXPECT_EQ(A.RootNode().Child(C), nullptr) << C;
}

TEST(KVRSparseBitmapTest, AssignCopiesBitsAndSharesObjects) {
  int Alive = 0;
  TCounted X(Alive), Y(Alive);
  TKVRSparseBitmap Source(false, false, 2);
  Source.SetBitCount(5000);
  Source.SetBit(1, &X, false);
  Source.SetBit(4000, &Y, false);
  Source.SetBit(4001);

  TKVRSparseBitmap Target(true, false, 0);
  Target.SetBit(77);
  Target.SetBit(20000000);
  Target.Assign(Source);
  EXPECT_EQ(Target.BitCount(), 5000);
  EXPECT_EQ(Target.RootNode().Level(), 2);
  EXPECT_EQ(Walk(Target), (std::vector<int32_t>{1, 4000, 4001}));
  TKVRBaseObject* Got = nullptr;
  EXPECT_TRUE(Target.BitSet(4000, Got));
  EXPECT_EQ(Got, &Y);
  EXPECT_TRUE(Target.BitSet(1, Got));
  EXPECT_EQ(Got, &X);

  // Assigning into the same shape again replaces every bit.
  Source.ClearBit(4000, false);
  Source.SetBit(65536);
  Target.Assign(Source);
  EXPECT_EQ(Walk(Target), (std::vector<int32_t>{1, 4001, 65536}));
  EXPECT_FALSE(Target.BitSet(4000, Got));

  // Children of the target beyond every child of the source are dropped too, freed or cleared.
  for (const bool Minimal : {true, false}) {
    SCOPED_TRACE(Minimal);
    TKVRSparseBitmap Low(true, false, 2);
    Low.SetBitCount(70000);
    Low.SetBit(3);
    TKVRSparseBitmap High(Minimal, false, 2);
    High.SetBitCount(70000);
    High.SetBit(65000);
    High.SetBit(300);
    High.Assign(Low);
    EXPECT_EQ(Walk(High), (std::vector<int32_t>{3}));
    EXPECT_FALSE(High.BitSet(65000));
    EXPECT_EQ(High.RootNode().Child(254) == nullptr, Minimal);
  }

  // An owning target takes the bits but none of the objects, which it would free a second time.
  {
    TKVRSparseBitmap Owner(true, true, 2);
    Owner.SetBit(9, new TCounted(Alive), true);
    Owner.Assign(Source);
    EXPECT_EQ(Alive, 2);
    EXPECT_TRUE(Owner.BitSet(1, Got));
    EXPECT_EQ(Got, nullptr);
  }
  EXPECT_EQ(Alive, 2);
}

// Every bit of the tree (also above BitCount) with the object stored for it.
std::vector<std::pair<int64_t, const TKVRBaseObject*>> AllBits(const TKVRSparseBitmap& Bitmap) {
  std::vector<std::pair<int64_t, const TKVRBaseObject*>> Result;
  int64_t V = 0;
  TKVRBaseObject* Object = nullptr;
  while (Bitmap.RootNode().NextBitSet(V, Object)) Result.emplace_back(V, Object);
  return Result;
}

// A source of a few bits whose count is known is copied bit by bit; the result is the node copy's
// (taken from the same bits with the count unknown): bits, objects shared or not, old bits gone.
TEST(KVRSparseBitmapTest, AssignOfAFewBitsMatchesTheNodeCopy) {
  TKVRBaseObject Objects[3];
  for (const int32_t Count : {0, 1, 2, 8, 9, 40}) {
    for (const bool Minimal : {true, false}) {
      for (const bool Owns : {false, true}) {
        SCOPED_TRACE(testing::Message() << Count << " bits, minimal " << Minimal << ", owning " << Owns);
        TKVRSparseBitmap Counted(true, false, 0);
        TKVRSparseBitmap Uncounted(true, false, 0);
        for (TKVRSparseBitmap* Source : {&Counted, &Uncounted}) {
          Source->SetBitCount(100000);
          // Spread over leaves and inner nodes; the last ones lie above BitCount.
          for (int32_t I = 0; I < Count; ++I) {
            const int32_t Bit = 1 + I * 3001 + (I % 3) * 70000;
            if (I % 2 == 0)
              Source->SetBit(Bit, &Objects[I % 3], false);
            else
              Source->SetBit(Bit);
          }
        }
        // A run leaves the count to be taken again, so that this one is copied node by node.
        Uncounted.SetBitRange(500000, 500001);
        Uncounted.ClearBit(500000, false);
        Uncounted.ClearBit(500001, false);
        ASSERT_EQ(AllBits(Counted), AllBits(Uncounted));
        int Alive = 0;
        TKVRSparseBitmap ByBits(Minimal, Owns, 0);
        TKVRSparseBitmap ByNodes(Minimal, Owns, 0);
        for (TKVRSparseBitmap* Target : {&ByBits, &ByNodes}) {
          Target->SetBitCount(7);
          for (const int32_t Old : {5, 3002, 70000, 16777300}) {
            if (Owns)
              Target->SetBit(Old, new TCounted(Alive), true);
            else
              Target->SetBit(Old);
          }
        }
        ByBits.Assign(Counted);
        ByNodes.Assign(Uncounted);
        EXPECT_EQ(Alive, 0) << "the old objects are freed";
        EXPECT_EQ(ByBits.BitCount(), 100000);
        EXPECT_EQ(AllBits(ByBits), AllBits(ByNodes));
        EXPECT_EQ(ByBits.TotalBitsSet(), Count);
        EXPECT_EQ(ByNodes.TotalBitsSet(), Count);
        if (!Owns) {
          EXPECT_EQ(AllBits(ByBits), AllBits(Counted));
        }
      }
    }
  }
}

// The one bit set into an empty bitmap is kept beside the tree: every operation must answer and
// leave behind what it does for the same bit stored in the tree (set with a second bit that is then
// cleared again), whatever the root's level and kind.
TEST(KVRSparseBitmapTest, ALoneBitActsAsTheSameBitInTheTree) {
  using Answers = std::vector<int64_t>;
  struct Op {
    const char* Name;
    std::function<Answers(TKVRSparseBitmap&, int32_t)> Run;
    // The tree's dump shows stored objects, which differ between two owning bitmaps.
    bool SameDump = true;
  };
  TKVRBaseObject Object;
  int Alive = 0;
  const auto Other = [](int32_t Level, bool WithBit, int32_t Bit) {
    auto Source = std::make_unique<TKVRSparseBitmap>(true, false, Level);
    Source->SetBitCount(300);
    if (WithBit) Source->SetBit(Bit);
    Source->SetBit(Bit == 1 ? 2 : Bit - 1);
    return Source;
  };
  const auto Bits = [](const TKVRSparseBitmap& B) {
    Answers A = {B.TotalBitsSet(), B.BitCount(), B.RootLevel()};
    for (int32_t V = 0; B.NextBitSet(V);) A.push_back(V);
    return A;
  };
  const std::vector<Op> Ops = {
      {"reads",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         Answers A;
         TKVRBaseObject* Stored = &Object;
         for (int32_t From : {-1, 0, Bit - 1, Bit, Bit + 1, 299, 300}) {
           int32_t V = From;
           A.push_back(B.NextBitSet(V));
           A.push_back(V);
           V = From;
           A.push_back(B.PriorBitSet(V));
           A.push_back(V);
           V = From;
           A.push_back(B.NextBitClear(V));
           A.push_back(V);
           V = From;
           A.push_back(B.PriorBitClear(V));
           A.push_back(V);
           A.push_back(B.NextBitsSet(From, 10));
           A.push_back(B.PriorBitsSet(From, 10));
           A.push_back(B.BitSet(From));
           A.push_back(B.BitSet(From, Stored));
           A.push_back(Stored != nullptr);
         }
         return A;
       }},
      {"set it again", [](TKVRSparseBitmap& B, int32_t Bit) { B.SetBit(Bit); return Answers{}; }},
      {"set another", [](TKVRSparseBitmap& B, int32_t Bit) { B.SetBit(Bit + 1); return Answers{}; }},
      {"set with an object",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         TKVRBaseObject* Given = B.OwnsObjects() ? new TCounted(Alive) : &Object;
         B.SetBit(Bit, Given, true);
         TKVRBaseObject* Stored = nullptr;
         return Answers{B.BitSet(Bit, Stored), Stored == Given};
       },
       false},
      {"set a range",
       [](TKVRSparseBitmap& B, int32_t Bit) {
         B.SetBitRange(Bit - 1, Bit + 1);
         return Answers{};
       }},
      {"clear it", [](TKVRSparseBitmap& B, int32_t Bit) { B.ClearBit(Bit, true); return Answers{}; }},
      {"clear another",
       [](TKVRSparseBitmap& B, int32_t Bit) {
         B.ClearBit(Bit + 1, true);
         return Answers{};
       }},
      {"clear all", [](TKVRSparseBitmap& B, int32_t) { B.ClearBits(); return Answers{}; }},
      {"and with it",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         B.AndBits(*Other(B.RootLevel(), true, Bit));
         return Answers{};
       }},
      {"and without it",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         B.AndBits(*Other(B.RootLevel(), false, Bit));
         return Answers{};
       }},
      {"and with another level",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         B.AndBits(*Other(0, true, Bit));
         return Answers{};
       }},
      {"or",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         B.OrBits(*Other(B.RootLevel(), false, Bit));
         return Answers{};
       }},
      {"not", [](TKVRSparseBitmap& B, int32_t) { B.NotBits(); return Answers{}; }},
      {"set all", [](TKVRSparseBitmap& B, int32_t) { B.SetBits(); return Answers{}; }},
      {"copied from",
       [&](TKVRSparseBitmap& B, int32_t Bit) {
         B.Assign(*Other(B.RootLevel(), false, Bit));
         return Answers{};
       }},
      {"copied into its like",
       [&](TKVRSparseBitmap& B, int32_t) {
         TKVRSparseBitmap Copy(B.Minimal(), B.OwnsObjects(), B.RootLevel());
         Copy.SetBit(7);
         Copy.Assign(B);
         return Bits(Copy);
       }},
      {"copied into a level 0 tree",
       [&](TKVRSparseBitmap& B, int32_t) {
         TKVRSparseBitmap Copy(true, false, 0);
         Copy.Assign(B);
         return Bits(Copy);
       }},
      {"saved",
       [](TKVRSparseBitmap& B, int32_t) {
         TKVRMemoryStream Stream;
         B.Save(Stream);
         const Bytes Form = StreamBytes(Stream);
         return Answers(Form.begin(), Form.end());
       }},
  };
  for (const int32_t Level : {0, 3}) {
    for (const bool Minimal : {true, false}) {
      for (const bool Owns : {true, false}) {
        for (const int32_t Bit : {2, 200}) {
          for (const Op& Operation : Ops) {
            SCOPED_TRACE(testing::Message() << Operation.Name << ", level " << Level << ", minimal "
                                            << Minimal << ", owning " << Owns << ", bit " << Bit);
            TKVRSparseBitmap Lone(Minimal, Owns, Level);
            TKVRSparseBitmap InTree(Minimal, Owns, Level);
            for (TKVRSparseBitmap* B : {&Lone, &InTree}) B->SetBitCount(300);
            Lone.SetBit(Bit);
            InTree.SetBit(Bit);
            InTree.SetBit(Bit + 7);
            InTree.ClearBit(Bit + 7, true);
            EXPECT_EQ(Operation.Run(Lone, Bit), Operation.Run(InTree, Bit));
            EXPECT_EQ(Bits(Lone), Bits(InTree));
            if (Operation.SameDump) {
              EXPECT_EQ(Lone.Dump(), InTree.Dump());
            }
            // What is left takes further changes alike.
            Lone.SetBit(150);
            InTree.SetBit(150);
            Lone.ClearBit(Bit, true);
            InTree.ClearBit(Bit, true);
            EXPECT_EQ(Bits(Lone), Bits(InTree));
          }
        }
      }
    }
  }
  EXPECT_EQ(Alive, 0) << "the stored objects are freed";
}

TEST(KVRSparseBitmapTest, SaveWritesLevelsMapsAndChildren) {
  TKVRSparseBitmap Leaf(true, false, 3);
  Leaf.SetBitCount(10);
  Leaf.SetBit(1);
  Leaf.SetBit(33);
  TKVRMemoryStream Stream;
  Leaf.Save(Stream);
  EXPECT_EQ(StreamBytes(Stream), LE({10, 3, 256, 8, 1, 1, 0, 0, 0, 0, 0, 0}));

  TKVRSparseBitmap Tree(true, false, 2);
  Tree.SetBit(300);
  TKVRMemoryStream TreeStream;
  Tree.Save(TreeStream);
  EXPECT_EQ(StreamBytes(TreeStream), Concat({LE({0, 2, 256, 8, 0x02, 0, 0, 0, 0, 0, 0, 0}),
                                             LE({3, 256, 8, 0, 0x00000800, 0, 0, 0, 0, 0, 0})}));
}

// The stream form of one node with the given bits, as Save writes it.
Bytes NodeForm(int32_t Level, std::initializer_list<int32_t> Bits, int32_t MapBits = 256) {
  TKVRBitmap Map;
  Map.SetBitCount(MapBits);
  for (int32_t B : Bits) Map.SetBit(B);
  TKVRMemoryStream Stream;
  Stream.WriteInteger(Level);
  Map.Save(Stream);
  return StreamBytes(Stream);
}

TEST(KVRSparseBitmapTest, LoadRejectsAFormSaveCouldNotHaveWritten) {
  const Bytes Count = LE({1000});
  const CorruptCase Cases[] = {
      {"nothing after the bit count", Count},
      {"root level above 3", Concat({Count, NodeForm(4, {1})})},
      {"negative root level", Concat({Count, NodeForm(-1, {1})})},
      {"child level not one below", Concat({Count, NodeForm(2, {1}), NodeForm(2, {1})})},
      {"child missing", Concat({Count, NodeForm(2, {1, 2}), NodeForm(3, {1})})},
      {"child cut short", Concat({Count, NodeForm(2, {1}), Head(NodeForm(3, {1}), 20)})},
      {"node map not of 256 bits", Concat({Count, NodeForm(3, {1}, 255)})},
      {"node map far too large", Concat({Count, LE({3, 0x7FFFFFFF, 0x04000000})})},
      {"root child beyond the Integers", Concat({Count, NodeForm(0, {129})})},
      {"leaf bit beyond the Integers",
       Concat({Count, NodeForm(0, {128}), NodeForm(1, {256}), NodeForm(2, {256}), NodeForm(3, {255, 256})})},
  };
  for (const CorruptCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRMemoryStream Stream;
    WriteRaw(Stream, Case.Data);
    TKVRSparseBitmap Bitmap(true, false, 0);
    Bitmap.SetBitCount(50);
    Bitmap.SetBit(7);
    try {
      Bitmap.Load(Stream);
      ADD_FAILURE() << "no error raised";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 601);
    }
    // Left empty and usable.
    EXPECT_EQ(Bitmap.BitCount(), 50);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    Bitmap.SetBit(9);
    EXPECT_EQ(Walk(Bitmap), std::vector<int32_t>{9});
  }

  // The highest bit that is still an Integer loads.
  TKVRMemoryStream Stream;
  WriteRaw(Stream, Concat({LE({INT_MAX}), NodeForm(0, {128}), NodeForm(1, {256}), NodeForm(2, {256}),
                           NodeForm(3, {255})}));
  TKVRSparseBitmap Bitmap(true, false, 0);
  Bitmap.Load(Stream);
  EXPECT_TRUE(Bitmap.BitSet(INT_MAX));
  EXPECT_EQ(Bitmap.TotalBitsSet(), 1);
}

// The count is asked after every change, so that a count kept from before a change would show.
TEST(KVRSparseBitmapTest, TotalBitsSetAndBitLooksFollowEveryChange) {
  std::mt19937 Random(41);
  constexpr int32_t Range = 3000;
  TKVRBaseObject Objects[4];
  TKVRSparseBitmap Bitmap(true, false, 2);
  Bitmap.SetBitCount(Range);
  TKVRSparseBitmap Other(true, false, 2);
  Other.SetBitCount(Range);
  Model M;
  Model O;
  std::uniform_int_distribution<int32_t> Bit(1, Range), Op(0, 10);
  for (int32_t Step = 0; Step < 3000; ++Step) {
    SCOPED_TRACE(Step);
    const int32_t V = Bit(Random);
    switch (Op(Random)) {
      case 0:
        Bitmap.SetBit(V);
        M.insert(V);
        break;
      case 1: {
        const int32_t Last = std::min(V + 3, Range);
        Bitmap.SetBitRange(V, Last);
        for (int32_t B = V; B <= Last; ++B) M.insert(B);
        break;
      }
      case 2:
        // One bit of a run, again and again over the same few bits.
        Bitmap.SetBitRange(V % 64 + 1, V % 64 + 1);
        M.insert(V % 64 + 1);
        break;
      case 3:
        Bitmap.SetBit(V, &Objects[V % 4], false);
        M.insert(V);
        break;
      case 4: case 5:
        Bitmap.ClearBit(V, false);
        M.erase(V);
        break;
      case 6:
        Other.SetBit(V);
        O.insert(V);
        if (Step % 3 == 0) {
          Bitmap.OrBits(Other);
          M.insert(O.begin(), O.end());
        }
        break;
      case 7:
        if (Step % 5 == 0) {
          Bitmap.AndBits(Other);
          Model Common;
          std::set_intersection(M.begin(), M.end(), O.begin(), O.end(), std::inserter(Common, Common.end()));
          M.swap(Common);
        } else if (Step % 5 == 1) {
          Bitmap.NotBits();
          Model Flipped;
          for (int32_t B = 1; B <= Range; ++B)
            if (!M.count(B)) Flipped.insert(B);
          M.swap(Flipped);
        }
        break;
      case 8:
        if (Step % 4 == 0) {
          Other.Assign(Bitmap);
          O = M;
        } else if (Step % 4 == 1) {
          Bitmap.Assign(Other);
          M = O;
        }
        break;
      case 9:
        if (Step % 50 == 0) {
          Bitmap.ClearBits();
          M.clear();
        } else if (Step % 50 == 1) {
          Bitmap.SetBits();
          for (int32_t B = 1; B <= Range; ++B) M.insert(B);
        }
        break;
      default:
        if (Step % 7 == 0) {
          TKVRMemoryStream Stream;
          Other.Save(Stream);
          Stream.SetPosition(0);
          Bitmap.Load(Stream);
          M = O;
        }
        break;
    }
    ASSERT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(M.size()));
    ASSERT_EQ(Other.TotalBitsSet(), static_cast<int32_t>(O.size()));
    // A look remembers the leaf it went down to: the next looks, in that leaf and in others, must
    // see the bits as they are after the change (a minimal bitmap may have freed that leaf).
    for (int32_t Near : {V, V + 1, V - 1, V + 256, V - 300}) {
      if (Near < 1 || Near > Range) continue;
      ASSERT_EQ(Bitmap.BitSetNear(Near), M.count(Near) == 1) << Near;
      ASSERT_EQ(Bitmap.BitSet(Near), M.count(Near) == 1) << Near;
      // A forward step starts in the leaf the last look reached, the one before it, or elsewhere.
      for (int32_t From : {Near, Near - 1, Near - 256, Near + 255}) {
        const auto Above = M.upper_bound(From);
        const bool Expected = From < Range && Above != M.end();
        int32_t Found = From;
        ASSERT_EQ(Bitmap.NextBitSet(Found), Expected) << From;
        if (Expected) {
          ASSERT_EQ(Found, *Above) << From;
        }
      }
    }
  }
  EXPECT_EQ(Walk(Bitmap), std::vector<int32_t>(M.begin(), M.end()));
}

// Single-bit changes between two counts: those made while the count is known keep it, those made
// after a set operation leave the count to be taken again.
TEST(KVRSparseBitmapTest, TotalBitsSetAcrossUncountedChanges) {
  TKVRSparseBitmap Bitmap(true, true, 0);
  TKVRSparseBitmap Other(true, true, 0);
  Bitmap.SetBitCount(20000);
  Other.SetBitCount(20000);
  Other.SetBit(7);
  Other.SetBit(19999);
  Bitmap.SetBit(7);
  Bitmap.OrBits(Other);
  Bitmap.SetBit(7);
  Bitmap.SetBit(300);
  Bitmap.ClearBit(301, true);
  Bitmap.ClearBit(19999, true);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 2);
  Bitmap.SetBit(300);
  Bitmap.ClearBit(8, true);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 2);
  Other.Assign(Bitmap);
  Other.ClearBit(7, true);
  EXPECT_EQ(Other.TotalBitsSet(), 1);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 2);
  Other.ClearBit(300, true);
  Other.ClearBit(300, true);
  EXPECT_EQ(Other.TotalBitsSet(), 0);
  EXPECT_FALSE(Other.BitSet(300));
  // Past the bits counted one by one the count is taken again when asked, also with objects.
  TKVRBaseObject Object;
  TKVRSparseBitmap Many(true, false, 0);
  Many.SetBitCount(20000);
  for (int32_t Bit = 1; Bit <= 200; ++Bit) {
    if (Bit % 2 == 0)
      Many.SetBit(Bit * 3, &Object, false);
    else
      Many.SetBitRange(Bit * 3, Bit * 3);
    Many.SetBit(Bit * 3);
    if (Bit % 50 == 0) {
      EXPECT_EQ(Many.TotalBitsSet(), Bit);
    }
  }
  Many.ClearBit(3, false);
  Many.ClearBit(4, false);
  EXPECT_EQ(Many.TotalBitsSet(), 199);
  for (int32_t Bit = 2; Bit <= 200; ++Bit) Many.ClearBit(Bit * 3, false);
  EXPECT_EQ(Many.TotalBitsSet(), 0);
}

TEST(KVRSparseBitmapTest, DumpShowsTheTree) {
  TKVRSparseBitmap Bitmap(true, false, 2);
  Bitmap.SetBit(1);
  Bitmap.SetBit(300);
  EXPECT_EQ(Bitmap.Dump(),
            u"Node: 1\r\nLevel: 2\r\nTotal Bits Set: 2\r\nBit Set: 1 2"
            u"\r\n\r\nNode: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n1: 0"
            u"\r\n\r\nNode: 2\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n44: 0");
}


// A forward walk answers from the leaf its last step reached, and leaves it after steps that found
// nothing there. Runs, gaps that cross leaves, bits spread one to a leaf and a mix of them are
// walked, with a bit cleared and another set ahead of the walk halfway; every step must give
// the next bit as it is at that moment.
TEST(KVRSparseBitmapTest, ForwardWalkFollowsRunsGapsAndChangesAhead) {
  struct TCase {
    const char* Name;
    std::function<bool(int32_t)> Set;
  };
  const TCase Cases[] = {
      {"run", [](int32_t B) { return B >= 300 && B <= 2300; }},
      {"every 40th", [](int32_t B) { return B % 40 == 7; }},
      {"one per leaf", [](int32_t B) { return B % 700 == 5; }},
      {"runs and spread", [](int32_t B) { return (B > 1000 && B < 1100) || B % 999 == 1 || (B > 9000 && B <= 9256); }},
  };
  constexpr int32_t Range = 20000;
  for (const TCase& Case : Cases) {
    for (bool Minimal : {true, false}) {
      TKVRSparseBitmap Bitmap(Minimal, false, 0);
      Bitmap.SetBitCount(Range);
      std::set<int32_t> Model;
      for (int32_t B = 1; B <= Range; ++B)
        if (Case.Set(B)) {
          Bitmap.SetBit(B);
          Model.insert(B);
        }
      std::vector<int32_t> Seen;
      int32_t V = 0;
      bool Changed = false;
      while (Bitmap.NextBitSet(V)) {
        Seen.push_back(V);
        if (!Changed && Seen.size() == Model.size() / 2) {
          // The next bit goes (its leaf may go with it) and one past the end of the run appears.
          const auto Next = Model.upper_bound(V);
          if (Next != Model.end()) {
            Bitmap.ClearBit(*Next, false);
            Model.erase(Next);
          }
          Bitmap.SetBit(V + 3);
          Model.insert(V + 3);
          Changed = true;
        }
      }
      EXPECT_EQ(Seen, std::vector<int32_t>(Model.begin(), Model.end())) << Case.Name << (Minimal ? " minimal" : "");
    }
  }
}

}  // namespace
}  // namespace kvr
