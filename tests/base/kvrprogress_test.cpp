#include "engine/base/kvrprogress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// A progress object on a clock the test sets, recording every call that reaches its owner as
// "P<percent>", "A", "S:<text>" or "L:<text>".
class TTestProgress : public TKVRProgress {
 public:
  uint32_t Now = 0;
  bool ProgressAnswer = true;
  bool AbortAnswer = true;
  std::vector<std::string> Calls;

 protected:
  bool DoProgress() override {
    Calls.push_back("P" + std::to_string(ProgressInfo().PercentDone()));
    return ProgressAnswer;
  }
  bool DoAbortCheck() override {
    Calls.push_back("A");
    return AbortAnswer;
  }
  void DoStatusMessage(std::u16string_view StatusMsg, bool UserStatus) override {
    (void)UserStatus;
    Calls.push_back("S:" + std::string(StatusMsg.begin(), StatusMsg.end()));
  }
  void DoLogMessage(std::u16string_view LogMsg) override {
    Calls.push_back("L:" + std::string(LogMsg.begin(), LogMsg.end()));
  }
  uint32_t GetTickCount() override { return Now; }
};

using Calls = std::vector<std::string>;

TEST(ProgressTest, ReportsAtTheIntervalAndCompletesAtTheOuterFinish) {
  TTestProgress P;
  EXPECT_EQ(P.Interval(), 1000u);
  P.Start();
  EXPECT_EQ(P.Calls, Calls({"P0"}));
  P.ProgressInfo().SetPercentDone(30);
  P.Now = 500;
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Calls.size(), 1u);
  P.Now = 1200;
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Calls, Calls({"P0", "P30"}));
  // The next report is due 1000 ms after the last one, not after the start.
  P.Now = 2199;
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Calls.size(), 2u);
  P.ProgressInfo().SetPercentDone(70);
  P.Now = 2200;
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Calls.back(), "P70");
  EXPECT_EQ(P.TotalTime(), 0u);
  P.Now = 2500;
  P.Finish();
  EXPECT_EQ(P.Calls.back(), "P100");
  EXPECT_EQ(P.TotalTime(), 2500u);
  EXPECT_EQ(P.UseCount(), 0);
}

TEST(ProgressTest, NestedUseMakesAbortChecksOnly) {
  TTestProgress P;
  P.Now = 100;
  P.Start();
  P.Now = 300;
  P.Start();  // nested: no 0 % report
  EXPECT_EQ(P.Calls, Calls({"P0", "A"}));
  P.Now = 900;
  EXPECT_TRUE(P.CheckInterval());  // the abort interval started at the outer Start
  EXPECT_EQ(P.Calls.size(), 2u);
  P.Now = 1100;
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Calls.back(), "A");
  EXPECT_EQ(P.Calls.size(), 3u);
  EXPECT_TRUE(P.UpdateProgress());  // nested: an abort check at once
  EXPECT_EQ(P.Calls.size(), 4u);
  P.Finish();  // the inner Finish makes one abort check and sets no total time
  EXPECT_EQ(P.Calls, Calls({"P0", "A", "A", "A", "A"}));
  EXPECT_EQ(P.TotalTime(), 0u);
  P.Now = 1600;
  P.Finish();
  EXPECT_EQ(P.Calls.back(), "P100");
  EXPECT_EQ(P.TotalTime(), 1500u);
}

TEST(ProgressTest, FinishWithoutStartAndCheckWithoutStart) {
  TTestProgress P;
  P.Finish();
  EXPECT_TRUE(P.Calls.empty());
  EXPECT_EQ(P.UseCount(), 0);
  EXPECT_EQ(P.TotalTime(), 0u);
  // Not started: checks are abort checks on their own interval.
  P.Now = 1000;
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Calls, Calls({"A"}));
}

TEST(ProgressTest, AnAbortAnswerStopsTheOperation) {
  TTestProgress P;
  P.Start();
  P.ProgressAnswer = false;
  P.Now = 1000;
  EXPECT_FALSE(P.CheckInterval());
  EXPECT_FALSE(P.UpdateProgress());
  P.Start();
  P.AbortAnswer = false;
  P.Now = 2000;
  EXPECT_FALSE(P.CheckInterval());
  P.Finish();
  P.Finish();
  EXPECT_EQ(P.Calls.back(), "P100");
  EXPECT_EQ(P.UseCount(), 0);
}

TEST(ProgressTest, TotalTimeSurvivesTheTickCounterWrap) {
  TTestProgress P;
  P.Now = 0xFFFFFF00u;
  P.Start();
  P.Now = 0x100;
  P.Finish();
  EXPECT_EQ(P.TotalTime(), 0x200u);
}

TEST(ProgressTest, StatusPassesOnlyOutsideOrAtTheOuterLevelForTheUser) {
  TTestProgress P;
  P.Status(u"idle", false);
  P.Start();
  P.Status(u"dropped", false);
  P.Status(u"user", true);
  P.Log(u"log1");
  P.Start();
  P.Status(u"nested", true);
  P.Log(u"log2");
  P.Finish();
  P.Finish();
  P.Status(u"after", false);
  EXPECT_EQ(P.Calls, Calls({"S:idle", "P0", "S:user", "L:log1", "A", "L:log2", "A", "P100", "S:after"}));
}

// A progress-info kind of its own, as message transfers add a byte count.
class TByteProgressInfo : public TKVRProgressInfo {
 public:
  int64_t Bytes = 0;
  void Reset() override {
    TKVRProgressInfo::Reset();
    Bytes = 0;
  }
};

class TByteProgress : public TTestProgress {
 protected:
  std::unique_ptr<TKVRProgressInfo> CreateProgressInfo() override { return std::make_unique<TByteProgressInfo>(); }
};

TEST(ProgressTest, TheFactoryMakesTheSubclassesInfo) {
  TByteProgress P;
  auto* Info = dynamic_cast<TByteProgressInfo*>(&P.ProgressInfo());
  ASSERT_NE(Info, nullptr);
  Info->Bytes = 99;
  Info->SetPercentDone(40);
  P.Start();
  EXPECT_EQ(Info->Bytes, 0);
  EXPECT_EQ(Info->PercentDone(), 0);
  P.Finish();
  EXPECT_EQ(Info->PercentDone(), 100);
}

}  // namespace
}  // namespace kvr
