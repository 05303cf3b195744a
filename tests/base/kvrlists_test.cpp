/*
 * Checks the engine's containers: lists and stacks of objects, lists and stacks of running
 * threads, a use-counted object cache and a sparse index from numbers to pointers. Most tests rest
 * on a payload whose destructor appends its name to a log, so the log shows what was freed and in
 * which order. An owning container and the test must not both delete an object, so the test says
 * which pointers went to a container and which it deletes itself. The number index holds plain int
 * pointers instead and is compared with a std::map through random edits.
 */
#include "engine/base/kvrlists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/rtlexcept.h"

namespace kvr {
namespace {

using namespace std::chrono_literals;

// Records its name in a shared log when it is freed.
class TTracked : public TKVRBaseObject {
 public:
  TTracked(std::string Name, std::vector<std::string>* Log) : FName(std::move(Name)), FLog(Log) {}
  // The entry is made whoever deletes the object. The destructor is virtual, so a delete through a
  // TKVRBaseObject pointer also ends up here, and the borrowed log must still exist then.
  ~TTracked() override { FLog->push_back(FName); }
  const std::string& Name() const { return FName; }

 private:
  std::string FName;
  std::vector<std::string>* FLog;
};

// A set of named tracked objects for one test; frees those no container took.
class TObjects {
 public:
  // The first use of a name creates its object and later uses return the same pointer. After
  // Release or Disown the name is unknown again, and asking for it would create a new object.
  TTracked* operator[](const std::string& Name) {
    auto& Slot = FByName[Name];
    if (!Slot) Slot = new TTracked(Name, &Freed);
    return Slot;
  }
  // The test frees these itself at the end, since no container owns them.
  void Release(const std::string& Name) {
    // Name must be one the pool still knows, since the iterator is used without a check. The
    // delete appends the name to Freed, and dropping that last entry restores the log: {"C"}
    // becomes {"C", "B"} and then {"C"} again.
    auto It = FByName.find(Name);
    delete It->second;
    Freed.pop_back();  // only frees by a container are logged
    FByName.erase(It);
  }
  // Forgets objects a container freed or keeps.
  void Disown(const std::string& Name) { FByName.erase(Name); }

  std::vector<std::string> Freed;

 private:
  std::map<std::string, TTracked*> FByName;
};

std::string Names(const TKVRObjectList& List) {
  std::string Text;
  for (int32_t I = 0; I < List.Count(); ++I) {
    auto* Object = static_cast<TTracked*>(List.GetObject(I));
    Text += Object ? Object->Name() : "-";
  }
  return Text;
}

// ---- Object list ----

TEST(KvrObjectList, EditsShiftExactlyTheEntriesBehindTheIndex) {
  struct Case {
    const char* Start;
    char Op;  // 'i' insert X at Index, 'd' delete at Index
    int32_t Index;
    const char* Expected;
  };
  // Deletes hit the first, the last, a middle and the only entry; inserts hit the middle, the
  // front, the position just behind the last entry and an empty list. For {"ABCD", 'd', 1}, C and
  // D move down to slots 1 and 2, giving "ACD", and slot 3 must read as null.
  const Case Cases[] = {
      {"ABCD", 'd', 0, "BCD"}, {"ABCD", 'd', 3, "ABC"}, {"ABCD", 'd', 1, "ACD"}, {"A", 'd', 0, ""},
      {"ABC", 'i', 1, "AXBC"}, {"ABC", 'i', 0, "XABC"}, {"ABC", 'i', 3, "ABCX"}, {"", 'i', 0, "X"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Start) + " " + C.Op + std::to_string(C.Index));
    std::vector<std::string> Freed;
    std::vector<TTracked> Pool;
    // The list keeps pointers into Pool, so the vector must not reallocate: that would leave them
    // dangling and log the destroyed old elements. The longest start has four entries, so eight
    // places are enough.
    Pool.reserve(8);
    TKVRObjectList List(false);
    for (const char* P = C.Start; *P; ++P) {
      Pool.emplace_back(std::string(1, *P), &Freed);
      List.Add(&Pool.back());
    }
    TTracked X("X", &Freed);
    // The delete passes true although the list was built with false: the empty log afterwards
    // shows that the flag of the call does not override ownership.
    if (C.Op == 'i')
      List.Insert(C.Index, &X);
    else
      List.Delete(C.Index, true);
    EXPECT_EQ(Names(List), C.Expected);
    EXPECT_TRUE(Freed.empty()) << "a list that does not own its objects frees nothing";
    // The slot behind the last entry is empty again after a delete.
    EXPECT_EQ(List.GetObject(List.Count()), nullptr);
  }
}

TEST(KvrObjectList, FindAndRemove) {
  TObjects O;
  TKVRObjectList List(true);
  for (const char* Name : {"A", "B", "A", "C"}) List.Add(O[Name]);
  EXPECT_EQ(List.Find(O["A"]), 0) << "the lowest index of a reference held twice";
  EXPECT_EQ(List.Find(O["C"]), 3);
  EXPECT_EQ(List.Find(nullptr), -1);

  TTracked* Absent = O["Z"];
  EXPECT_FALSE(List.Remove(Absent, true));
  EXPECT_EQ(Names(List), "ABAC");

  EXPECT_TRUE(List.Remove(O["B"], false));
  EXPECT_EQ(Names(List), "AAC");
  EXPECT_TRUE(O.Freed.empty()) << "Remove without FreeObject keeps the object";
  O.Release("B");

  EXPECT_TRUE(List.Remove(O["C"], true));
  EXPECT_EQ(O.Freed, std::vector<std::string>{"C"});
  O.Disown("C");

  List.Delete(0, false);  // the list holds A twice: only one of them is freed below
  List.Clear();
  EXPECT_EQ(O.Freed, (std::vector<std::string>{"C", "A"}));
  O.Disown("A");
  O.Release("Z");
}

TEST(KvrObjectList, ClearFreesOwnedObjectsLastFirstAndNothingOtherwise) {
  for (bool Owns : {true, false}) {
    SCOPED_TRACE(Owns);
    std::vector<std::string> Freed;
    // A list that owns nothing needs another owner for its objects. Keep deletes them at the end
    // of the loop body, after the log was compared and while Freed, declared first, still exists.
    std::vector<std::unique_ptr<TTracked>> Keep;
    TKVRObjectList List(Owns);
    for (const char* Name : {"A", "B", "C"}) {
      auto* Object = new TTracked(Name, &Freed);
      if (!Owns) Keep.emplace_back(Object);
      List.Add(Object);
    }
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    const std::vector<std::string> Expected = Owns ? std::vector<std::string>{"C", "B", "A"} : std::vector<std::string>{};
    EXPECT_EQ(Freed, Expected);
  }
}

TEST(KvrObjectList, DestroyFreesWhatAnOwningListHolds) {
  std::vector<std::string> Freed;
  {
    TKVRObjectList List(true);
    List.Add(new TTracked("A", &Freed));
    List.Add(nullptr);
    List.Add(new TTracked("B", &Freed));
  }
  EXPECT_EQ(Freed, (std::vector<std::string>{"B", "A"}));
}

TEST(KvrObjectList, GrowsPastItsStepAndChecksIndexes) {
  std::vector<std::string> Freed;
  std::vector<TTracked> Pool;
  Pool.reserve(300);
  TKVRObjectList List(false);
  for (int I = 0; I < 300; ++I) {
    Pool.emplace_back(std::to_string(I), &Freed);
    List.Add(&Pool.back());
  }
  ASSERT_EQ(List.Count(), 300);
  for (int I = 0; I < 300; ++I) ASSERT_EQ(List.GetObject(I), &Pool[I]);
  // Capacity is 512: the slots past Count read as empty; past the capacity is a range error.
  EXPECT_EQ(List.GetObject(511), nullptr);
  EXPECT_THROW(List.GetObject(512), Exception);
  EXPECT_THROW(List.GetObject(-1), Exception);
  EXPECT_THROW(List.SetObject(512, nullptr), Exception);
  // Reading and replacing are bounded by the capacity, edits by Count. With 300 entries, Insert
  // takes 0 to 300, where 300 appends, and Delete takes 0 to 299, so 301 and 300 are the first
  // values refused.
  EXPECT_THROW(List.Insert(301, nullptr), Exception);
  EXPECT_THROW(List.Insert(-1, nullptr), Exception);
  EXPECT_THROW(List.Delete(300, false), Exception);
  EXPECT_EQ(List.Count(), 300) << "refused edits change nothing";
  TTracked Other("other", &Freed);
  List.SetObject(5, &Other);
  EXPECT_EQ(List.Objects(5), &Other);
  EXPECT_TRUE(Freed.empty());
  try {
    List.GetObject(1000);
    FAIL() << "no range error";
  } catch (const ERangeError& E) {
    EXPECT_EQ(E.Message(), u"Range check error");
  }
}

// ---- Object stack ----

TEST(KvrObjectStack, EmptyStackAnswersNull) {
  TKVRObjectStack Stack;
  EXPECT_EQ(Stack.Pop(), nullptr);
  EXPECT_EQ(Stack.Peek(), nullptr);
  EXPECT_EQ(Stack.Count(), 0);
}

TEST(KvrObjectStack, PushOfAnArrayLeavesItsLastObjectOnTop) {
  std::vector<std::string> Freed;
  TKVRObjectStack Stack;
  Stack.Push(new TTracked("A", &Freed));
  Stack.Push(TKVRObjectsArray{new TTracked("X", &Freed), new TTracked("Y", &Freed)});
  EXPECT_EQ(Stack.Count(), 3);
  EXPECT_EQ(static_cast<TTracked*>(Stack.Peek())->Name(), "Y");
  std::string Order;
  // A null from Pop ends the loop, which works because no null was pushed. A popped object belongs
  // to the caller, so it is deleted here once its name was read.
  while (TKVRBaseObject* Top = Stack.Pop()) {
    Order += static_cast<TTracked*>(Top)->Name();
    delete Top;
  }
  EXPECT_EQ(Order, "YXA");
}

TEST(KvrObjectStack, DestroyFreesFromTheTopDown) {
  std::vector<std::string> Freed;
  {
    TKVRObjectStack Stack;
    TKVRObjectsArray Many;
    for (int I = 0; I < 300; ++I) Many.push_back(new TTracked(std::to_string(I), &Freed));
    Stack.Push(Many);
    Stack.Push(new TTracked("top", &Freed));
    EXPECT_EQ(Stack.Count(), 301);
    // Deleting the popped object makes "top" the first log entry. The stack's destructor then
    // frees the other 300 from 299 down to 0, giving 301 entries.
    delete Stack.Pop();
  }
  ASSERT_EQ(Freed.size(), 301u);
  EXPECT_EQ(Freed[0], "top");
  EXPECT_EQ(Freed[1], "299");
  EXPECT_EQ(Freed.back(), "0");
}

// ---- Thread list and stack ----

// Waits for messages until terminated; logs its name when freed.
class TLoggedThread : public TKVRThread {
 public:
  TLoggedThread(std::string Name, std::vector<std::string>* Log, std::mutex* LogMutex)
      : TKVRThread(tpNormal), FName(std::move(Name)), FLog(Log), FLogMutex(LogMutex) {
    // Starting in the constructor body works because the members are set by then and Execute
    // already resolves to this class's version. A further derived class with its own Execute could
    // not rely on that.
    Start();
  }
  ~TLoggedThread() override {
    // The thread has to be over before the members go. Terminate must precede WaitFor, or the wait
    // would last as long as Execute sits in GetMsg. The name is logged after both, so a name in
    // the log also shows that its thread has finished.
    Terminate();
    WaitFor();
    std::lock_guard<std::mutex> Lock(*FLogMutex);
    FLog->push_back(FName);
  }

 protected:
  void Execute() override {
    TKVRThreadMessage M;
    while (GetMsg(M, KVRInfiniteWait)) {
    }
  }

 private:
  std::string FName;
  std::vector<std::string>* FLog;
  std::mutex* FLogMutex;
};

// Pairs the log with the mutex that guards it. Threads made by New keep pointers to both, so a
// TThreadLog must be declared before the list or stack that ends them.
struct TThreadLog {
  std::mutex Mutex;
  std::vector<std::string> Freed;
  TLoggedThread* New(const std::string& Name) { return new TLoggedThread(Name, &Freed, &Mutex); }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> Lock(Mutex);
    return Freed;
  }
};

TEST(KvrThreadList, RemoveEndsAndFreesOnlyAListedThread) {
  TThreadLog Log;
  TKVRThreadList List;
  TLoggedThread* A = Log.New("A");
  TLoggedThread* B = Log.New("B");
  TLoggedThread* C = Log.New("C");
  List.Add(A);
  List.Add(C);
  List.Insert(1, B);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.GetThread(0), A);
  EXPECT_EQ(List.Threads(1), B);
  EXPECT_EQ(List.GetThread(2), C);

  B->SetFreeOnTerminate(true);  // cleared by Remove, so B is freed exactly once
  // The log is read directly after Remove and must already hold B, so the thread has to be ended
  // and freed before the call returns. A and C are left to the list's destructor.
  EXPECT_TRUE(List.Remove(B));
  EXPECT_EQ(Log.Snapshot(), std::vector<std::string>{"B"});
  EXPECT_EQ(List.Count(), 2);

  TThreadLog Outside;
  TLoggedThread* Stranger = Outside.New("S");
  EXPECT_FALSE(List.Remove(Stranger));
  EXPECT_EQ(List.Count(), 2);
  EXPECT_TRUE(Outside.Snapshot().empty());
  delete Stranger;
}

TEST(KvrThreadList, ClearEndsEveryThreadLastFirst) {
  TThreadLog Log;
  {
    TKVRThreadList List;
    for (const char* Name : {"A", "B", "C"}) List.Add(Log.New(Name));
    List.Lock();  // the owner may walk the list while holding it
    for (int32_t I = 0; I < List.Count(); ++I) EXPECT_TRUE(List.GetThread(I)->Started());
    List.Unlock();
    auto Cleared = std::async(std::launch::async, [&] { List.Clear(); });
    ASSERT_EQ(Cleared.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(Log.Snapshot(), (std::vector<std::string>{"C", "B", "A"}));
    List.Add(Log.New("D"));
  }
  EXPECT_EQ(Log.Snapshot().back(), "D") << "destroying the list ends what it still holds";
}

TEST(KvrThreadStack, PopHandsBackTheTopAndClearEndsTheRest) {
  TThreadLog Log;
  TKVRThreadStack Stack;
  EXPECT_EQ(Stack.Pop(), nullptr);
  for (const char* Name : {"A", "B", "C"}) Stack.Push(Log.New(Name));
  EXPECT_EQ(Stack.Count(), 3);
  TKVRThread* Top = Stack.Pop();
  EXPECT_EQ(Stack.Count(), 2);
  EXPECT_TRUE(Log.Snapshot().empty()) << "a popped thread is the caller's";
  delete Top;
  EXPECT_EQ(Log.Snapshot(), std::vector<std::string>{"C"});
  Stack.Clear();
  EXPECT_EQ(Stack.Count(), 0);
  EXPECT_EQ(Log.Snapshot(), (std::vector<std::string>{"C", "B", "A"}));
}

TEST(KvrThreadList, ConcurrentAddsAreAllKept) {
  TThreadLog Log;
  TKVRThreadList List;
  std::vector<std::thread> Adders;
  // Four adders with five threads each give the names 0 to 19, for example 3 * 5 + 4 = 19. T is
  // captured by value because the loop changes it while the lambdas run.
  for (int T = 0; T < 4; ++T)
    Adders.emplace_back([&, T] {
      // New needs no lock here: it only passes addresses on, and the log is first written when the
      // threads are freed, after the joins.
      for (int I = 0; I < 5; ++I) List.Add(Log.New(std::to_string(T * 5 + I)));
    });
  for (auto& A : Adders) A.join();
  EXPECT_EQ(List.Count(), 20);
  List.Clear();
  EXPECT_EQ(Log.Snapshot().size(), 20u);
}

// ---- Object cache ----

TEST(KvrObjectCache, GrowsPastItsMaximumWhileEveryEntryIsInUseAndReusesTheFirstIdleOne) {
  TObjects O;
  TKVRObjectCache Cache(2);
  // An added entry starts in use with a count of one, and only a Put makes it idle. With a maximum
  // of two, the third Add finds nothing idle and grows the cache to three; after the Put of A, the
  // fourth takes over the entry at position 0 and frees A.
  Cache.Add(1, O["A"]);
  Cache.Add(2, O["B"]);
  Cache.Add(3, O["C"]);
  EXPECT_EQ(Cache.Count(), 3) << "both entries were in use";
  Cache.Put(O["A"]);
  Cache.Add(4, O["D"]);
  EXPECT_EQ(Cache.Count(), 3) << "the idle entry was reused";
  EXPECT_EQ(O.Freed, std::vector<std::string>{"A"});
  O.Disown("A");
  EXPECT_EQ(Cache.Entries(0)->ID(), 4u);
  EXPECT_EQ(Cache.Entries(0)->ObjectRef(), O["D"]);
  EXPECT_EQ(Cache.FirstObject(), Cache.Entries(0)) << "the reused entry is the most recently used";
  EXPECT_EQ(Cache.Get(4), nullptr) << "D is still in use";
  Cache.Put(O["D"]);
  EXPECT_EQ(Cache.Get(4), O["D"]);
  Cache.Clear(false);
  EXPECT_EQ(Cache.Count(), 0);
  EXPECT_EQ(O.Freed.size(), 1u) << "clearing without AFreeObjectRefs frees no object";
  for (const char* Name : {"B", "C", "D"}) O.Release(Name);
}

TEST(KvrObjectCache, GetAnswersTheNewestIdleEntryOfTheIdentifier) {
  TObjects O;
  TKVRObjectCache Cache(10);
  Cache.Add(1, O["A"]);
  EXPECT_EQ(Cache.Get(1), nullptr) << "the only entry is in use";
  // Identifiers need not be unique: A and B share 1. A successful Get puts its entry in use, so
  // the calls for 1 answer B, then A, then null.
  Cache.Add(1, O["B"]);
  Cache.Add(2, O["C"]);
  for (const char* Name : {"A", "B", "C"}) Cache.Put(O[Name]);
  EXPECT_EQ(Cache.Get(1), O["B"]);
  EXPECT_EQ(Cache.Get(1), O["A"]);
  EXPECT_EQ(Cache.Get(1), nullptr);
  EXPECT_EQ(Cache.Get(7), nullptr);
  EXPECT_EQ(Cache.Get(2), O["C"]);
  Cache.Clear(true);
  EXPECT_TRUE(O.Freed.empty()) << "objects in use are not freed";
  for (const char* Name : {"A", "B", "C"}) O.Release(Name);
}

TEST(KvrObjectCache, ReusesTheLeastRecentlyUsedIdleEntry) {
  TObjects O;
  TKVRObjectCache Cache(2);
  Cache.Add(1, O["A"]);
  Cache.Put(O["A"]);
  Cache.Add(2, O["B"]);
  Cache.Put(O["B"]);
  // Recency runs from FirstObject to LastObject. After the two adds it is B, A; the Get turns it
  // into A, B, so the next Add takes over B's entry and the order becomes C, A.
  EXPECT_EQ(Cache.LastObject()->ObjectRef(), O["A"]);
  ASSERT_EQ(Cache.Get(1), O["A"]);  // A becomes the most recently used
  Cache.Put(O["A"]);
  EXPECT_EQ(Cache.FirstObject()->ObjectRef(), O["A"]);
  EXPECT_EQ(Cache.LastObject()->ObjectRef(), O["B"]);
  Cache.Add(3, O["C"]);
  EXPECT_EQ(O.Freed, std::vector<std::string>{"B"});
  O.Disown("B");
  EXPECT_EQ(Cache.FirstObject()->ObjectRef(), O["C"]);
  EXPECT_EQ(Cache.LastObject()->ObjectRef(), O["A"]);
  Cache.Put(O["C"]);
  Cache.Clear(true);
  EXPECT_EQ(O.Freed, (std::vector<std::string>{"B", "C", "A"})) << "idle objects freed newest entry first";
  O.Disown("A");
  O.Disown("C");
}

TEST(KvrObjectCache, ObjectAddedAgainToItsOwnIdleEntryIsNotFreed) {
  TObjects O;
  TKVRObjectCache Cache(1);
  Cache.Add(1, O["A"]);
  Cache.Put(O["A"]);
  // The cache is full and its one entry is idle, so the Add reuses it. Old and new reference are
  // the same object here, and freeing the old one would leave a dangling pointer in the entry.
  Cache.Add(2, O["A"]);
  EXPECT_TRUE(O.Freed.empty());
  Cache.Put(O["A"]);
  EXPECT_EQ(Cache.Get(2), O["A"]);
  EXPECT_EQ(Cache.Get(1), nullptr);
  Cache.Put(O["A"]);
  Cache.Clear(true);
  EXPECT_EQ(O.Freed, std::vector<std::string>{"A"});
  O.Disown("A");
}

TEST(KvrObjectCache, PutCountsDownOnceAndNeverBelowZero) {
  TObjects O;
  TKVRObjectCache Cache(4);
  Cache.Add(1, O["A"]);
  Cache.Add(1, O["B"]);
  Cache.Put(nullptr);
  Cache.Put(O["Z"]);
  EXPECT_EQ(Cache.Entries(0)->UseCount(), 1);
  EXPECT_EQ(Cache.Entries(1)->UseCount(), 1);
  Cache.Put(O["A"]);
  // The second Put for A finds its count at 0 and leaves it there. It must not go on to B, which
  // has the same identifier but is still in use.
  Cache.Put(O["A"]);
  EXPECT_EQ(Cache.Entries(0)->UseCount(), 0);
  EXPECT_EQ(Cache.Entries(1)->UseCount(), 1);
  EXPECT_EQ(Cache.Get(1), O["A"]);
  EXPECT_EQ(Cache.Entries(0)->UseCount(), 1);
  Cache.Clear(false);
  for (const char* Name : {"A", "B", "Z"}) O.Release(Name);
}

TEST(KvrObjectCache, ClearFreesIdleObjectsAndHandsBusyOnesToOnRemove) {
  TObjects O;
  TKVRObjectCache Cache(4);
  std::vector<TKVRBaseObject*> Handed;
  // A busy object is not freed by the clear but passed to the handler, and the test releases it
  // afterwards. The nested clear comes while entries are being removed; the single item in Handed
  // shows that it did not hand the object out again.
  Cache.SetOnRemove([&](TKVRBaseObject* Object) {
    Handed.push_back(Object);
    Cache.Clear(true);  // a clear from the handler is ignored
  });
  Cache.Add(1, O["Idle"]);
  Cache.Put(O["Idle"]);
  Cache.Add(2, O["Busy"]);
  Cache.Clear(true);
  EXPECT_EQ(Cache.Count(), 0);
  EXPECT_EQ(Cache.FirstObject(), nullptr);
  EXPECT_EQ(Cache.LastObject(), nullptr);
  EXPECT_EQ(O.Freed, std::vector<std::string>{"Idle"});
  O.Disown("Idle");
  ASSERT_EQ(Handed.size(), 1u);
  EXPECT_EQ(Handed[0], O["Busy"]);
  O.Release("Busy");
  // The cache works normally after a clear.
  Cache.Add(3, O["New"]);
  Cache.Put(O["New"]);
  EXPECT_EQ(Cache.Get(3), O["New"]);
  Cache.Put(O["New"]);
  Cache.Clear(true);
  EXPECT_EQ(O.Freed.back(), "New");
  O.Disown("New");
}

TEST(KvrObjectCache, DestroyFreesEntriesButNotObjects) {
  TObjects O;
  {
    // A is idle, so a clear with true would have freed it; the destructor must not.
    TKVRObjectCache Cache(2);
    Cache.Add(1, O["A"]);
    Cache.Put(O["A"]);
  }
  EXPECT_TRUE(O.Freed.empty());
  O.Release("A");
}

// ---- TKVRNumberIndex ----

// Every entry of Index against the reference: each number found with its value, nothing else held.
void ExpectSameEntries(const TKVRNumberIndex<int>& Index, const std::map<int32_t, int*>& Reference,
                       int32_t Highest) {
  // Find is probed only up to Highest, including numbers that must be absent. ForEach covers the
  // rest: comparing the maps catches missing or surplus entries, and a failed emplace catches a
  // number visited twice.
  ASSERT_EQ(Index.Count(), Reference.size());
  for (int32_t N = 1; N <= Highest; ++N) {
    auto It = Reference.find(N);
    ASSERT_EQ(Index.Find(N), It == Reference.end() ? nullptr : It->second) << "number " << N;
  }
  std::map<int32_t, int*> Visited;
  Index.ForEach([&](int32_t Number, int* Value) { EXPECT_TRUE(Visited.emplace(Number, Value).second); });
  EXPECT_EQ(Visited, Reference);
}

TEST(KvrNumberIndex, FollowsEveryChangeThroughGrowthRemovalsAndClear) {
  // Runs of consecutive numbers as a cache holds them (across block edges), numbers scattered over
  // many blocks, and churn that empties blocks and fills them again (an emptied block is kept for
  // reuse and must come back holding nothing).
  struct TCase {
    const char* Name;
    int32_t Highest;
    int32_t Steps;
    int RemoveEvery;  // of every RemoveEvery steps, one removes
  };
  // The columns set the mix. In churn about half of the 20000 steps remove, so some 45 of the 90
  // numbers are held at a time; sparse spreads 5000 steps over a million numbers, so a remove
  // there mostly meets a number that is not held.
  const TCase Cases[] = {{"dense", 300, 5000, 3}, {"sparse", 1000000, 5000, 4}, {"churn", 90, 20000, 2},
                         {"one block edge", 129, 3000, 2}};
  std::vector<int> Values(16);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::mt19937 Random(12345);
    TKVRNumberIndex<int> Index;
    std::map<int32_t, int*> Reference;
    std::uniform_int_distribution<int32_t> Pick(1, Case.Highest);
    for (int32_t Step = 0; Step < Case.Steps; ++Step) {
      const int32_t N = Pick(Random);
      if (static_cast<int>(Random() % Case.RemoveEvery) == 0) {
        EXPECT_EQ(Index.Remove(N), Reference.erase(N) == 1);
      } else {
        int* Value = &Values[Random() % Values.size()];
        Index.Set(N, Value);
        Reference[N] = Value;
      }
      // The full comparison probes each number in range, so it runs at intervals: for 5000 steps
      // at 0, 997, 1994, 2991, 3988 and 4985. The cap of 2000 limits the probing for sparse, whose
      // higher numbers ForEach still checks.
      if (Step % 997 == 0) ExpectSameEntries(Index, Reference, std::min(Case.Highest, 2000));
    }
    if (Case.Highest <= 2000) ExpectSameEntries(Index, Reference, Case.Highest);
    for (const auto& [Number, Value] : Reference) ASSERT_EQ(Index.Find(Number), Value);
    // Emptied one by one, then refilled and cleared at once.
    for (const auto& Entry : Reference) ASSERT_TRUE(Index.Remove(Entry.first));
    EXPECT_EQ(Index.Count(), 0u);
    for (const auto& Entry : Reference) EXPECT_EQ(Index.Find(Entry.first), nullptr);
    for (const auto& [Number, Value] : Reference) Index.Set(Number, Value);
    Index.Clear();
    EXPECT_EQ(Index.Count(), 0u);
    for (const auto& Entry : Reference) EXPECT_EQ(Index.Find(Entry.first), nullptr);
    EXPECT_FALSE(Index.Remove(1));
    // A block kept from before the clear comes back empty: one new entry, nothing else found.
    Index.Set(1, &Values[0]);
    EXPECT_EQ(Index.Count(), 1u);
    for (const auto& Entry : Reference) {
      if (Entry.first != 1) {
        ASSERT_EQ(Index.Find(Entry.first), nullptr) << Entry.first;
      }
    }
  }
}

TEST(KvrNumberIndex, NumbersBelowOneAreNeverHeld) {
  TKVRNumberIndex<int> Index;
  int Value = 0;
  EXPECT_EQ(Index.Find(1), nullptr);
  Index.Set(0, &Value);
  Index.Set(-5, &Value);
  EXPECT_EQ(Index.Count(), 0u);
  Index.Set(1, &Value);
  // The low numbers are asked for now that the index holds an entry, so a miss cannot come from
  // the index being empty.
  EXPECT_EQ(Index.Find(0), nullptr);
  EXPECT_EQ(Index.Find(-5), nullptr);
  EXPECT_FALSE(Index.Remove(0));
  EXPECT_EQ(Index.Find(1), &Value);
}

}  // namespace
}  // namespace kvr
