// The shortcut links bar on the offscreen platform: link buttons with their caption, identity, image
// and hint, clearing, the bar filled through the business object's interface, and clicks that open
// the linked record floating, load another record of the same table, close the shown one, show a
// picture or do nothing for a table without business object.
#include "framework/controls/fwshortcutlinks.h"

#include "framework/controls/fwdbimages.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

using test::U8;

// Each button as "caption:tag:image:hint".
std::vector<std::string> LinkButtons(const TfwShortcutLinksBar& Bar) {
  std::vector<std::string> Lines;
  for (int32_t I = 0; I < Bar.ToolbarControlCount(); ++I) {
    auto* B = dynamic_cast<TfwShortcutLinksBarButton*>(Bar.ToolbarControls(I));
    if (B == nullptr) {
      Lines.push_back("<not a link button>");
      continue;
    }
    Lines.push_back(U8(B->Caption()) + ":" + std::to_string(B->Tag()) + ":" + std::to_string(B->ImageIndex()) + ":" +
                    U8(B->Hint()));
  }
  return Lines;
}

class ShortcutLinksTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 400, 200);
    Bar = Make<TfwShortcutLinksBar>(Form);
    Bar->SetParent(Form);
  }
  TForm* Form = nullptr;
  TfwShortcutLinksBar* Bar = nullptr;
};

TEST_F(ShortcutLinksTest, LinksAreImageButtonsNamingTheirRecord) {
  EXPECT_EQ(Bar->Align(), alBottom);
  EXPECT_EQ(Bar->TextOptions(), 0) << "pictures without text";
  EXPECT_TRUE(Bar->Wrap());
  EXPECT_TRUE(Bar->ShowHint());
  EXPECT_EQ(Bar->Images(), ImageResources().FrameworkImageList);
  Bar->Clear();
  EXPECT_EQ(Bar->ControlCount(), 0) << "clearing an empty bar does nothing";

  TfwShortcutLinksBarButton* Farmers = Bar->AddLink(815, 4, u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  EXPECT_EQ(Farmers->Parent(), Bar);
  EXPECT_EQ(Farmers->ID(), 815);
  EXPECT_TRUE(Farmers->ShowHint());
  // Two links to one table keep apart: the caption gives no component name to clash.
  Bar->AddLink(3, 12, u"Crops");
  Bar->AddLink(2, 12, u"Crops");
  Bar->AddLink(0, -1, u"Odd \"Name\"");
  // Side by side, in the order added.
  for (int32_t I = 1; I < Bar->ToolbarControlCount(); ++I)
    EXPECT_GE(Bar->ToolbarControls(I)->Left(), Bar->ToolbarControls(I - 1)->Left() + Bar->ToolbarControls(I - 1)->Width()) << I;
  EXPECT_EQ(LinkButtons(*Bar), (std::vector<std::string>{"Farmers:815:4:\"Farmers\" record, ID: 815",
                                                         "Crops:3:12:\"Crops\" record, ID: 3",
                                                         "Crops:2:12:\"Crops\" record, ID: 2",
                                                         "Odd \"Name\":0:-1:\"Odd \"Name\"\" record, ID: 0"}));
  Bar->Clear();
  EXPECT_EQ(Bar->ControlCount(), 0);
  EXPECT_EQ(Bar->ToolbarControlCount(), 0);

  // As the business object fills it.
  IfwShortcutLinksBar& Filled = *Bar;
  Filled.SetShortcutLinksBarVisible(false);
  EXPECT_FALSE(Bar->Visible());
  Filled.AddShortcutLink(9, 98, u"Comments");
  Filled.SetShortcutLinksBarVisible(true);
  EXPECT_TRUE(Bar->Visible());
  EXPECT_EQ(LinkButtons(*Bar), (std::vector<std::string>{"Comments:9:98:\"Comments\" record, ID: 9"}));
  Filled.ClearShortcutLinks();
  EXPECT_EQ(Bar->ControlCount(), 0);
}

class TLinkViewerProbe : public TComponent, public IfwImageViewer {
 public:
  explicit TLinkViewerProbe(TComponent* Owner) : TComponent(Owner) {}
  void ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) override {
    Calls.push_back(U8(aDataField) + " " + std::to_string(aID) + " " + U8(aTableName));
  }
  std::vector<std::string> Calls;
};

class ShortcutLinkClicksTest : public test::FarmersControlsTest {
 protected:
  void SetUp() override {
    test::FarmersControlsTest::SetUp();
    test::RegisterRecordingEditWindows();
    RegisterClass(fwImageViewerClass, [](TComponent* Owner) { return std::make_unique<TLinkViewerProbe>(Owner); });
    BusObjList().CreateBOsFromDB();
    Bar = Make<TfwShortcutLinksBar>(Form);
    Bar->SetParent(Form);
    Form->Show();
  }
  test::TClassesRegistered Classes;
  TfwShortcutLinksBar* Bar = nullptr;
};

TEST_F(ShortcutLinkClicksTest, AClickOpensTheRecordFloatingAndASecondClickClosesIt) {
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  TfwShortcutLinksBarButton* Bram = Bar->AddLink(test::farmers::Bram, 7, u"Farmers");
  TfwShortcutLinksBarButton* Cara = Bar->AddLink(test::farmers::Cara, 7, u"Farmers");
  TfwShortcutLinksBarButton* Nowhere = Bar->AddLink(5, 7, u"Barns");
  TfwShortcutLinksBarButton* Picture = Bar->AddLink(11, 5, u"Images");

  // Docked somewhere first: the click floats it.
  Farmers->SetID(test::farmers::Anna);
  TForm* Host = Make<TForm>(&Application());
  Farmers->SetParent(Host);
  ASSERT_EQ(Farmers->HolderForm()->Parent(), Host);

  const struct {
    TfwShortcutLinksBarButton* Button;
    bool Visible;
    int32_t ID;
  } Steps[] = {
      {Bram, true, test::farmers::Bram},
      // Another record of the same table loads instead of closing.
      {Cara, true, test::farmers::Cara},
      {Cara, false, test::farmers::Cara},
      // Shut, it opens again.
      {Cara, true, test::farmers::Cara},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(U8(S.Button->Hint()) + (S.Visible ? " opens" : " closes"));
    Click(S.Button);
    EXPECT_EQ(Farmers->Visible(), S.Visible);
    if (S.Visible) {
      EXPECT_EQ(Farmers->ID(), S.ID);
      EXPECT_EQ(Farmers->HolderForm()->Parent(), nullptr) << "floating";
      // At the bounds the window keeps for floating.
      EXPECT_EQ(Farmers->HolderForm()->Left(), 10);
      EXPECT_EQ(Farmers->HolderForm()->Width(), 400);
    }
  }

  // No business object for the table: nothing opens, nothing is asked.
  const size_t Asked = ScriptedDialogs().Records().size();
  Click(Nowhere);
  EXPECT_EQ(BusObjByName(u"Barns"), nullptr);
  EXPECT_EQ(ScriptedDialogs().Records().size(), Asked);
  EXPECT_EQ(Farmers->ID(), test::farmers::Cara);

  Click(Picture);
  auto* Viewer = dynamic_cast<TLinkViewerProbe*>(ImageViewer());
  ASSERT_NE(Viewer, nullptr);
  EXPECT_EQ(Viewer->Calls, (std::vector<std::string>{"Image 11 Images"}));
  Viewer->Free();
}

}  // namespace
}  // namespace kvr
