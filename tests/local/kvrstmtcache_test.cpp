/*
 * Tests how the statement cache hands out, evicts and frees prepared managers, using a stub
 * statement that only counts its live instances. Prepare asks the cache for a text and creates and
 * adds a manager on a miss; the tests give managers back with Put and compare pointers, the number
 * of compilations and the live count. That count is shared by the tests, zeroed before each one
 * and expected to be zero after it, so a test has to see every manager it prepared freed, by the
 * cache or by its own delete.
 */
#include "engine/local/eval/kvrstmtcache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/values/kvrparam.h"

namespace kvr::test {
namespace {

int32_t LiveManagers = 0;

// A prepared statement that only counts its own lives.
class TCountedStatement : public TKVRStatementManager {
 public:
  explicit TCountedStatement(std::u16string Text) : FText(std::move(Text)) { ++LiveManagers; }
  ~TCountedStatement() override { --LiveManagers; }
  const std::u16string& Text() const { return FText; }
  TKVRCursor* Execute() override { return nullptr; }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(1); }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }

 private:
  std::u16string FText;
};

// Prepares through the cache as a database does: a hit, or a new manager added to the cache.
TKVRStatementManager* Prepare(TKVRCachedStatementManagers& Cache, const std::u16string& Text, int32_t& Compiled) {
  // A hit needs an idle manager with this text; one that is handed out and not yet Put back does
  // not count, so the caller can get a second manager for the same text.
  if (TKVRStatementManager* Hit = Cache.Get(Text)) return Hit;
  ++Compiled;
  auto* Manager = new TCountedStatement(Text);
  Cache.Add(Text, Manager);
  return Manager;
}

class StatementCache : public ::testing::Test {
 protected:
  void SetUp() override { LiveManagers = 0; }
  void TearDown() override { EXPECT_EQ(LiveManagers, 0); }
};

TEST_F(StatementCache, LeastRecentlyUsedIdleManagerIsEvictedAndFreed) {
  TKVRCachedStatementManagers Cache(2);
  int32_t Compiled = 0;
  TKVRStatementManager* A = Prepare(Cache, u"SELECT 'A'", Compiled);
  Cache.Put(A);
  TKVRStatementManager* B = Prepare(Cache, u"SELECT 'B'", Compiled);
  Cache.Put(B);
  // The cache holds two idle managers here, so adding C pushes out A, the one released longest
  // ago, and the live count stays at 2.
  TKVRStatementManager* C = Prepare(Cache, u"SELECT 'C'", Compiled);
  EXPECT_EQ(LiveManagers, 2);
  EXPECT_EQ(Cache.Count(), 2);
  EXPECT_TRUE(C->Cached());
  Cache.Put(C);
  // B is still there, A was compiled anew.
  EXPECT_EQ(Prepare(Cache, u"SELECT 'B'", Compiled), B);
  Cache.Put(B);
  EXPECT_EQ(Compiled, 3);
  // The five Prepare calls ask for A, B, C, B, A; only the second B is a hit, which gives four
  // compilations.
  Cache.Put(Prepare(Cache, u"SELECT 'A'", Compiled));
  EXPECT_EQ(Compiled, 4);
  Cache.Clear(true);
}

TEST_F(StatementCache, ATextInUseIsCompiledAgainAndTheReleasedOneIsReused) {
  TKVRCachedStatementManagers Cache(4);
  int32_t Compiled = 0;
  TKVRStatementManager* First = Prepare(Cache, u"SELECT 1", Compiled);
  TKVRStatementManager* Second = Prepare(Cache, u"SELECT 1", Compiled);
  EXPECT_NE(First, Second);
  EXPECT_EQ(Cache.Count(), 2);
  Cache.Put(First);
  // Second is still handed out, so the idle First is the only manager that can answer, and
  // Compiled stays at 2.
  EXPECT_EQ(Prepare(Cache, u"SELECT 1", Compiled), First);
  EXPECT_EQ(Compiled, 2);
  Cache.Put(First);
  Cache.Put(Second);
  Cache.Clear(true);
}

TEST_F(StatementCache, ClearLeavesAManagerInUseToItsOwner) {
  TKVRCachedStatementManagers Cache(2);
  int32_t Compiled = 0;
  TKVRStatementManager* Busy = Prepare(Cache, u"SELECT 1", Compiled);
  TKVRStatementManager* Idle = Prepare(Cache, u"SELECT 2", Compiled);
  Cache.Put(Idle);
  Cache.Clear(true);
  EXPECT_EQ(Cache.Count(), 0);
  EXPECT_EQ(LiveManagers, 1);
  // Still usable, no longer cached: its owner frees it.
  EXPECT_FALSE(Busy->Cached());
  EXPECT_EQ(Busy->Execute(), nullptr);
  // Put has to leave a manager that is no longer cached alone: if it freed it, the delete below
  // would free it twice.
  Cache.Put(Busy);
  delete Busy;
}

TEST_F(StatementCache, FullCacheOfManagersInUseGrows) {
  TKVRCachedStatementManagers Cache(1);
  int32_t Compiled = 0;
  TKVRStatementManager* A = Prepare(Cache, u"SELECT 1", Compiled);
  TKVRStatementManager* B = Prepare(Cache, u"SELECT 2", Compiled);
  // Neither manager is idle, so there is nothing to evict and the count goes past the limit of 1.
  EXPECT_EQ(Cache.Count(), 2);
  EXPECT_EQ(LiveManagers, 2);
  Cache.Put(A);
  Cache.Put(B);
  Cache.Clear(true);
}

TEST_F(StatementCache, TextsSharingAKeyNeverShareAManager) {
  // Two different texts with one CRC-32.
  const std::u16string X = u"SELECT mcI1v2CLyN";
  const std::u16string Y = u"SELECT xv48JlAgwN";
  ASSERT_EQ(CachedManagerKey(X), CachedManagerKey(Y));
  TKVRCachedStatementManagers Cache(4);
  int32_t Compiled = 0;
  TKVRStatementManager* ForX = Prepare(Cache, X, Compiled);
  // X is idle when Y is asked for, so a lookup that compared keys without texts would return the
  // manager of X.
  Cache.Put(ForX);
  TKVRStatementManager* ForY = Prepare(Cache, Y, Compiled);
  EXPECT_NE(ForX, ForY);
  EXPECT_EQ(static_cast<TCountedStatement*>(ForY)->Text(), Y);
  Cache.Put(ForY);
  TKVRStatementManager* Again = Prepare(Cache, Y, Compiled);
  EXPECT_EQ(Again, ForY);
  Cache.Put(Again);
  // The older text is found behind the newer one under the same key.
  Again = Prepare(Cache, X, Compiled);
  EXPECT_EQ(Again, ForX);
  EXPECT_EQ(Compiled, 2);
  // With X in use, Y is still handed out, and a third prepare of X compiles.
  TKVRStatementManager* YAgain = Prepare(Cache, Y, Compiled);
  EXPECT_EQ(YAgain, ForY);
  TKVRStatementManager* SecondX = Prepare(Cache, X, Compiled);
  EXPECT_NE(SecondX, ForX);
  EXPECT_EQ(Compiled, 3);
  // Clear frees idle managers only; one not put back here would still be alive at TearDown.
  for (TKVRStatementManager* M : {Again, YAgain, SecondX}) Cache.Put(M);
  Cache.Clear(true);
}

TEST_F(StatementCache, FreedManagersGoThroughTheOwnersHandlerAndADropKeepsThem) {
  TKVRCachedStatementManagers Cache(1);
  std::vector<std::u16string> Freed;
  // With a handler set, freeing is the handler's job, so it has to delete the manager after noting
  // its text.
  Cache.SetOnFreeManager([&](TKVRExecutableManager* Manager) {
    Freed.push_back(static_cast<TCountedStatement*>(Manager)->Text());
    delete Manager;
  });
  int32_t Compiled = 0;
  Cache.Put(Prepare(Cache, u"SELECT 1", Compiled));
  // The limit is 1, so adding the second text evicts the idle first one, and the handler sees
  // exactly that text.
  Cache.Put(Prepare(Cache, u"SELECT 2", Compiled));
  ASSERT_EQ(Freed.size(), 1u);
  EXPECT_EQ(Freed[0], u"SELECT 1");
  // Dropping the entries frees nothing: the database frees its managers itself.
  TKVRStatementManager* Kept = Prepare(Cache, u"SELECT 2", Compiled);
  Cache.Put(Kept);
  Cache.Clear(false);
  EXPECT_EQ(Cache.Count(), 0);
  EXPECT_EQ(Freed.size(), 1u);
  EXPECT_FALSE(Kept->Cached());
  delete Kept;
}

TEST_F(StatementCache, KeysAreTheTextCrc) {
  // No bytes leave the starting value as it is, since no final complement is applied.
  EXPECT_EQ(CachedManagerKey(u""), 0xFFFFFFFFu);
  // Reflected CRC-32 of the UTF-16 bytes 41 00, without the final complement.
  EXPECT_EQ(CachedManagerKey(u"A"), ~0xA8BB6CBBu);
}

}  // namespace
}  // namespace kvr::test
