// The business object's five levels over the Farmers sample: the one-time hand-over to the data set's
// edit rules (with its trace and its refusal of an insert level below the edit level), and the gates of
// loading, inserting, deleting and starting an edit.
#include "framework/data/fwconstraints.h"
#include "framework/data/fwlivequery.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosecurity.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/ui/uiapplication.h"
#include "tests/framework/dialogs/fwtestsupport.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives one business object per case through a full life: Crops() creates it with chosen levels,
// SetID loads a record and thereby hands the levels to the data set's rules, the gates are asked
// or tried, and FreeBusObjList drops it. The hand-over happens once per object, so a case that
// reused the object of the case before would not see its own levels reach the rules. Messages the
// object shows are scripted before the call that raises them.
class BOSecurityTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    ConnectFarmers(0);
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  // The Crops object for a user of aUserLevel, with its five levels set before any load.
  TfwBusinessObject& Crops(int32_t aUserLevel, int32_t aLevel, int32_t aOpen, int32_t aEdit, int32_t aInsert,
                           int32_t aDelete) {
    // The order matters: the user's level is in place before the objects are made, and the
    // object's levels before the first SetID, since a level changed after that load no longer
    // reaches the rules.
    DBObject()->SetSecurityLevel(aUserLevel);
    BusObjList().CreateBOsFromDB();
    TfwBusinessObject& BO = *BusObjByName(u"Crops", true);
    BO.SetSecurityLevel(aLevel);
    BO.SecurityLevelOpen = aOpen;
    BO.SecurityLevelEdit = aEdit;
    BO.SecurityLevelInsert = aInsert;
    BO.SecurityLevelDelete = aDelete;
    return BO;
  }
  // Matches a part of the line, so whatever the trace puts before or after the phrase does not
  // affect the count.
  static int32_t LevelTraces(TTraceCapture& aTrace) {
    int32_t Count = 0;
    for (const std::u16string& Line : aTrace.Lines())
      if (Line.find(u"SecurityLevels Set for BusinessObject") != std::u16string::npos) ++Count;
    return Count;
  }
};

struct HandOverCase {
  const char* Name;
  int32_t Level, Open, Edit, Insert, Delete;
  // What the rules carry after the first load (the collection's own defaults are 1, 1, 0, 0).
  int32_t RuleOpen, RuleEdit, RuleInsert, RuleDelete;
  // Growth of the rule collection during the first load, checked as a difference so that entries
  // already present do not count.
  int32_t AddedEntries;
  // A value above zero also makes the test script the refusal message.
  int32_t Beeps;
  const char* Trace;
};

// In the first row the object level 50 exceeds the open level 10, so the open rule becomes 50. In
// EveryLevel 10 is below 20, so 20 stays. In the last row insert 20 is below edit 30: the edit
// rule still becomes 30, the insert rule keeps its default 0, and the trace reports the 20 as it
// was set.
const HandOverCase HandOverCases[] = {
    {"ObjectLevelRaisesTheOpenLevel", 50, 10, 0, 0, 0, 50, 1, 0, 0, 1, 0,
     "SecurityLevels Set for BusinessObject \"Crops\", Del: 0, Open 50, Ins: 0, Edt: 0, BusObj: 50."},
    {"AllZeroAddsNothing", 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, ""},
    {"EveryLevel", 10, 20, 30, 40, 45, 20, 30, 40, 45, 5, 0,
     "SecurityLevels Set for BusinessObject \"Crops\", Del: 45, Open 20, Ins: 40, Edt: 30, BusObj: 10."},
    {"InsertBelowEditIsRefused", 0, 0, 30, 20, 0, 1, 30, 0, 0, 2, 1,
     "SecurityLevels Set for BusinessObject \"Crops\", Del: 0, Open 0, Ins: 20, Edt: 30, BusObj: 0."},
};

// The user level 90 lies above every level in the table, so no gate stops the load and only the
// hand-over is under test.
TEST_F(BOSecurityTest, TheFirstLoadHandsTheLevelsToTheRules) {
  for (const HandOverCase& C : HandOverCases) {
    SCOPED_TRACE(C.Name);
    TfwBusinessObject& BO = Crops(90, C.Level, C.Open, C.Edit, C.Insert, C.Delete);
    TfwConstraintCollection& Rules = BO.Dataset()->Constraints();
    const int32_t Before = Rules.ItemsCount;
    const int32_t BeepsBefore = Application().BeepCount();
    // The message comes up during SetID, so it has to be scripted first. Its text holds the 20 and
    // 30 of the refused row; another row with a beep would need its own text.
    if (C.Beeps > 0)
      ScriptedDialogs().Expect(
          dkMessage,
          u"BusinessObject properties for \"SecurityLevelInsert\" and \"SecurityLevelEdit\" are not "
          u"set correctly\rInsert is set to: 20 and Edit is set to 30, Edit should never be higher "
          u"than Insert.\rPlease ask your administrator to correct this.");
    // Capturing starts after Crops(), so the lines gathered come from the load and not from
    // creating the objects.
    TTraceCapture Trace;
    BO.SetID(farmers::Maize);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_TRUE(BO.SecurityLevelsSetupDone);
    EXPECT_EQ(Rules.SecurityLevelOpen, C.RuleOpen);
    EXPECT_EQ(Rules.SecurityLevelEdit, C.RuleEdit);
    EXPECT_EQ(Rules.SecurityLevelInsert, C.RuleInsert);
    EXPECT_EQ(Rules.SecurityLevelDelete, C.RuleDelete);
    EXPECT_EQ(Rules.ItemsCount - Before, C.AddedEntries);
    EXPECT_EQ(Application().BeepCount() - BeepsBefore, C.Beeps);
    // The raised open level is written back to the object too: with 50 over 10, SecurityLevelOpen
    // itself reads 50 after the load.
    if (C.Level > C.Open) {
      EXPECT_EQ(BO.SecurityLevelOpen, C.Level);
    }
    std::vector<std::u16string> Levels;
    for (const std::u16string& Line : Trace.Lines())
      if (Line.find(u"SecurityLevels Set") != std::u16string::npos) Levels.push_back(Line);
    if (*C.Trace == 0) {
      EXPECT_TRUE(Levels.empty());
    } else {
      // Stops the test here on a wrong count, because the next line reads element 0.
      ASSERT_EQ(Levels.size(), 1u);
      EXPECT_NE(Levels[0].find(Utf8ToUtf16(C.Trace)), std::u16string::npos) << U8(Levels[0]);
    }
    // A second load, also after a level changed, hands nothing over again.
    BO.SecurityLevelDelete = 70;
    Trace.Clear();
    BO.SetID(farmers::Barley);
    EXPECT_EQ(Rules.ItemsCount - Before, C.AddedEntries);
    // In EveryLevel the object now says 70 while the rule keeps 45.
    EXPECT_EQ(Rules.SecurityLevelDelete, C.RuleDelete);
    EXPECT_EQ(LevelTraces(Trace), 0);
    EXPECT_EQ(Application().BeepCount() - BeepsBefore, C.Beeps);
    // The next row needs an object whose hand-over has not run. BO and Rules refer into the freed
    // objects and must not be used after this.
    FreeBusObjList();
  }
}

// Two different comparisons meet at edit level 30: StartEditing wants a user strictly above it, so
// 30 is refused and 31 passes, while Edit on the data set accepts both.
TEST_F(BOSecurityTest, StartEditingNeedsALevelAboveTheEditLevel) {
  const struct {
    int32_t User;
    bool Started;
  } Cases[] = {{30, false}, {31, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.User);
    TfwBusinessObject& BO = Crops(C.User, 0, 0, 30, 0, 0);
    BO.SetID(farmers::Maize);
    BO.StartEditing();
    EXPECT_EQ(BO.State() == dsEdit, C.Started);
    EXPECT_EQ(UserMayStartEditing(BO), C.Started);
    // The data set's own rule admits a user at the level.
    BO.Dataset()->Edit();
    EXPECT_EQ(BO.State(), dsEdit);
    // Ends the edit that the data set began, before the object is freed.
    BO.Cancel();
    FreeBusObjList();
  }
}

// These gates admit a user who is exactly at the level, as AtEveryLevel shows with 30 against 30.
// The object level covers all three actions (20 against 30 refuses each), while the open level 25
// stops only viewing and the insert level 21 only inserting.
TEST_F(BOSecurityTest, LoadingInsertingAndDeletingAreGatedByTheLevels) {
  const struct {
    const char* Name;
    int32_t User, Level, Open, Insert;
    // Null means the action is allowed; otherwise it is the exact message expected.
    const char16_t* ViewRefusal;
    const char16_t* InsertRefusal;
    // Only whether this is null is read: deleting is asked through UserMayDelete and not carried
    // out.
    const char16_t* DeleteRefusal;
  } Cases[] = {
      {"BelowTheObjectLevel", 20, 30, 0, 0, u"sorry you do not have adequate security to view this item",
       u"sorry you do not have adequate security to insert this item",
       u"sorry you do not have adequate security to delete this item"},
      {"BelowTheOpenLevel", 20, 0, 25, 0, u"sorry you do not have adequate security to view this item", nullptr,
       nullptr},
      {"BelowTheInsertLevel", 20, 0, 0, 21, nullptr, u"sorry you do not have adequate security to insert this item",
       nullptr},
      {"AtEveryLevel", 30, 30, 30, 30, nullptr, nullptr, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TfwBusinessObject& BO = Crops(C.User, C.Level, C.Open, 0, C.Insert, 0);
    if (C.ViewRefusal != nullptr) ScriptedDialogs().Expect(dkMessage, C.ViewRefusal);
    BO.SetID(farmers::Maize);
    EXPECT_EQ(BO.UserMayView(), C.ViewRefusal == nullptr);
    // A refused view leaves the object without data, rather than merely hiding a loaded record.
    EXPECT_EQ(BO.DataPresent(), C.ViewRefusal == nullptr);
    if (C.InsertRefusal != nullptr) {
      ScriptedDialogs().Expect(dkMessage, C.InsertRefusal);
      BO.Insert();
      EXPECT_NE(BO.State(), dsInsert);
    }
    // Where inserting is allowed only the question is asked, so no row of the table leaves a new
    // record pending.
    EXPECT_EQ(UserMayInsert(BO), C.InsertRefusal == nullptr);
    EXPECT_EQ(UserMayDelete(BO), C.DeleteRefusal == nullptr);
    ScriptedDialogs().VerifyAllUsed();
    FreeBusObjList();
  }
}

}  // namespace
}  // namespace kvr::test
