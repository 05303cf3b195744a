// The model's framework services over the Farmers sample: which tables are business objects (exact
// names), their icons, and opening or searching a record into a floating edit window.
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwmodelservices.h"
#include "platform/component/cmpregistry.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr::test {
namespace {

// Runs the calls that dialogs make through FrameworkServices() against real business objects and
// recording windows. SetUp connects before it installs the model's services, and TearDown puts the
// data services back so that later tests don't reach the model. The object list is left to each
// test, because the first one needs it unbuilt.
class ModelServicesTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    ConnectFarmers(50);
    InstallModelServices();
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    InstallDataServices();
    UnregisterAllClasses();
  }
  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
};

TEST_F(ModelServicesTest, ExactTableNamesAreBusinessObjects) {
  TfwFrameworkServices& S = FrameworkServices();
  // Before the list is built there is none, and asking does not build it.
  EXPECT_FALSE(S.BusObjExists(u"Farmers"));
  EXPECT_EQ(S.BusObjImageIndex(u"Farmers"), -1);
  EXPECT_FALSE(BusObjListExists());
  BusObjList().CreateBOsFromDB();
  // Case and trailing blanks count, so "farmers" and "Farmers " are both unknown. An unknown name
  // gives -1 as its image instead of an error.
  struct TCase {
    const char16_t* Name;
    bool Exists;
    int32_t Image;
  } Cases[] = {
      {u"Farmers", true, 7}, {u"Crops", true, 12}, {u"Comments", true, 98}, {u"farmers", false, -1},
      {u"Farmers ", false, -1}, {u"Payroll", false, -1},  // above the user's level: never built
      {u"Nothing", false, -1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Name));
    EXPECT_EQ(S.BusObjExists(C.Name), C.Exists);
    EXPECT_EQ(S.BusObjImageIndex(C.Name), C.Image);
  }
}

TEST_F(ModelServicesTest, OpeningARecordFloatsAndShowsItsWindow) {
  BusObjList().CreateBOsFromDB();
  TfwFrameworkServices& S = FrameworkServices();
  // The name has to match exactly here too: false means that no such business object was found.
  EXPECT_FALSE(S.OpenRecordFloating(u"crops", farmers::Wheat));
  ASSERT_TRUE(S.OpenRecordFloating(u"Crops", farmers::Wheat));
  TfwBusinessObject& Crops = BO(u"Crops");
  EXPECT_EQ(Crops.ID(), farmers::Wheat);
  TRecordingEditWindow* Window = RecordingWindow(Crops);
  ASSERT_NE(Window, nullptr);
  EXPECT_TRUE(Window->Visible());
  // No parent means that the window stands on its own and isn't docked in another form.
  EXPECT_EQ(Window->Parent(), nullptr);
  EXPECT_EQ(U8(Window->Caption()), "Data for: Wheat");
  // Loading more than once is allowed; what matters is that the items were loaded at all.
  EXPECT_GE(Window->ItemLoads, 1);
}

TEST_F(ModelServicesTest, ARefusedOpenShowsNoWindow) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Crops = BO(u"Crops");
  // 60 is above the 50 that SetUp connects with, so opening is refused.
  Crops.SecurityLevelOpen = 60;
  ScriptedDialogs().Expect(dkMessage, u"sorry you do not have adequate security to view this item");
  // True even though the record was refused: the result says that the business object exists, not
  // that a window opened.
  EXPECT_TRUE(FrameworkServices().OpenRecordFloating(u"Crops", farmers::Maize));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_NE(Crops.ID(), farmers::Maize);
  EXPECT_FALSE(Crops.Visible());
}

TEST_F(ModelServicesTest, SearchingFloatsTheRecordItFound) {
  BusObjList().CreateBOsFromDB();
  TfwFrameworkServices& S = FrameworkServices();
  EXPECT_FALSE(S.SearchRecordFloating(u"Nothing", u"2"));
  TfwBusinessObject& Crops = BO(u"Crops");
  // A text that finds nothing (no list form in this program) shows no window.
  ASSERT_TRUE(S.SearchRecordFloating(u"Crops", u"Rye"));
  // The search returned true without a hit, so visibility is what tells the two outcomes apart.
  EXPECT_FALSE(Crops.Visible());
  ASSERT_TRUE(S.SearchRecordFloating(u"Crops", u"2"));
  EXPECT_EQ(Crops.ID(), farmers::Barley);
  TRecordingEditWindow* Window = RecordingWindow(Crops);
  ASSERT_NE(Window, nullptr);
  EXPECT_TRUE(Window->Visible());
  EXPECT_EQ(Window->Parent(), nullptr);
  EXPECT_EQ(U8(Window->Caption()), "Data for: Barley");
}

}  // namespace
}  // namespace kvr::test
