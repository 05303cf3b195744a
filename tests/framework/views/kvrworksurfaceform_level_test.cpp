// The work surface over a connected database: "Start Editing Diagram" offered only above level 100,
// and hints split at their bar when the part before it names a business object.
#include <gtest/gtest.h>

#include <string>

#include "framework/model/fwbolist.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaceform.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/views/fw_viewsfixture.h"

namespace kvr::test {
namespace {

class WorkSurfaceLevelTest : public ViewsDBTest {
 protected:
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    BusObjList().CreateBOsFromDB();
  }
  void SetUp() override {
    ViewsDBTest::SetUp();
    RegisterDiagramClasses();
    RegisterWorkflowObjects();
    // Not the main form: closing it must not end the run.
    Form = Make<TfwWorkSurfaceForm>(&Application());
    Form->Show();
  }
  void TearDown() override {
    DBObject()->SetSecurityLevel(50);
    ViewsDBTest::TearDown();
    UnregisterAllDiagramControls();
  }
  TfwWorkSurfaceForm* Form = nullptr;
};

TEST_F(WorkSurfaceLevelTest, StartEditingIsOfferedOnlyAboveLevel100) {
  const struct {
    int32_t Level;
    bool Enabled;
  } Cases[] = {{50, false}, {100, false}, {101, true}, {50, false}};
  for (const auto& C : Cases) {
    DBObject()->SetSecurityLevel(C.Level);
    bool Enabled = !C.Enabled;
    ASSERT_TRUE(
        RightClick(Form->Diagram, u"", [&](TPopupMenu&) { Enabled = Form->miStartEditing->Enabled(); }));
    EXPECT_EQ(Enabled, C.Enabled) << C.Level;
  }
  // Picking the disabled item asks nothing and changes nothing.
  EXPECT_FALSE(RightClick(Form->Diagram, u"Start Editing Diagram"));
  EXPECT_FALSE(Form->EditingDiagram);
}

TEST_F(WorkSurfaceLevelTest, HintsSplitAtTheBarForABusinessObject) {
  struct TCase {
    const char16_t* Hint;
    bool Shown;
    const char16_t* Caption;
    const char16_t* Text;
  };
  const TCase Cases[] = {
      {u"", false, u"", u""},
      {u" ", false, u"", u" "},
      {u"Plain hint", true, u"", u"Plain hint"},
      {u"Sales|March sale of 120 bags", true, u"Sales", u"March sale of 120 bags"},
      {u"Nowhere|kept whole", true, u"Nowhere", u"Nowhere|kept whole"},
      {u"Sales|a|b", true, u"Sales", u"a|b"},
  };
  for (const TCase& C : Cases) {
    std::u16string Caption, Text = C.Hint;
    EXPECT_EQ(Form->HintStyleControllerShowHintEx(Caption, Text), C.Shown) << U8(C.Hint);
    EXPECT_EQ(Caption, C.Caption) << U8(C.Hint);
    EXPECT_EQ(Text, C.Text) << U8(C.Hint);
  }

  // The diagram's hints go through it.
  RegisterDiagramClasses();
  auto* Block = Make<TDiagramBlock>(Form->Diagram);
  Block->SetBounds(20, 20, 100, 100);
  Block->SetDiagram(Form->Diagram);
  Block->SetShowHint(true);
  for (const TCase& C : Cases) {
    Block->SetHint(C.Hint);
    const std::u16string Caption = C.Caption;
    EXPECT_EQ(Form->Diagram->ShowHintAt(TDot{60, 60}), !C.Shown          ? u""
                                                       : Caption.empty() ? C.Text
                                                                         : Caption + u"\n" + C.Text)
        << U8(C.Hint);
  }
}

}  // namespace
}  // namespace kvr::test
