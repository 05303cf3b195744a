#include "platform/ui/tiles/uitiles.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiimagelist.h"

#include <vector>

namespace kvr {
namespace {

TPoint StackedMiddle(const TRect& R) { return {R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

// Groups stacked one under the other on cells of 84 by 60: "First" with four small tiles (tags 1-4),
// "Second" with one (tag 5), "Third" with two (tags 6-7), three cells across, on a control 300 high.
class StackedTilesTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TForm>(&Application());
    Form->SetBounds(0, 0, 400, 300);
    Tiles = Make<TTileControl>(Form);
    Tiles->SetParent(Form);
    Tiles->SetBounds(0, 0, 400, 300);
    TTileLayout Look;
    Look.CellWidth = 84;
    Look.CellHeight = 60;
    Look.Gap = 6;
    Look.Indent = 6;
    Look.GroupGap = 10;
    Look.GroupColumns = 3;
    Look.CaptionHeight = 20;
    Look.Stacked = true;
    Look.GlyphAboveText = true;
    Tiles->SetLayout(Look);
    intptr_t Tag = 0;
    for (const auto& [Caption, Count] : std::vector<std::pair<std::u16string, int>>{
             {u"First", 4}, {u"Second", 1}, {u"Third", 2}}) {
      TTileGroup* Group = Tiles->AddGroup(Caption);
      for (int I = 0; I < Count; ++I) Group->AddTile(Caption + u" tile", ++Tag, tsSmall);
    }
    Tiles->OnGroupCaptionClick = [this](TObject*, TTileGroup* G) { CaptionClicks.push_back(G->Caption()); };
    Tiles->OnMouseOver = [this](TObject*, const TTileHit& Hit) { Hovered.push_back(Hit); };
    Form->Show();
  }
  TForm* Form = nullptr;
  TTileControl* Tiles = nullptr;
  std::vector<std::u16string> CaptionClicks;
  std::vector<TTileHit> Hovered;
};

TEST_F(StackedTilesTest, GroupsStackOnCellsOfTheLayoutsSize) {
  TTileGroup* First = Tiles->Groups(0);
  TTileGroup* Second = Tiles->Groups(1);
  EXPECT_EQ(First->CaptionBounds(), (TRect{6, 6, 6 + 3 * 84 + 2 * 6, 26}));
  // Three across, the fourth on a second row.
  EXPECT_EQ(First->Tiles(0)->Bounds(), (TRect{6, 26, 90, 86}));
  EXPECT_EQ(First->Tiles(2)->Bounds(), (TRect{186, 26, 270, 86}));
  EXPECT_EQ(First->Tiles(3)->Bounds(), (TRect{6, 92, 90, 152}));
  // The next group starts a group gap below the last row.
  EXPECT_EQ(Second->CaptionBounds().Top, 152 + 10);
  EXPECT_EQ(Second->Tiles(0)->Bounds().Top, 162 + 20);
  EXPECT_EQ(Tiles->ContentWidth(), 3 * 84 + 2 * 6 + 2 * 6);
  EXPECT_EQ(Tiles->ContentHeight(), Tiles->Groups(2)->Bounds().Bottom + 6);
  // A hidden group closes up: the third takes the second's place.
  Second->SetVisible(false);
  EXPECT_EQ(Tiles->Groups(2)->CaptionBounds().Top, 162);
}

TEST_F(StackedTilesTest, ScrollingRunsUpAndDownWithinTheContent) {
  ASSERT_GT(Tiles->ContentHeight(), Tiles->Height());
  Tiles->SetScrollOffset(10000);
  EXPECT_EQ(Tiles->ScrollOffset(), Tiles->ContentHeight() - Tiles->Height());
  Tiles->SetScrollOffset(0);
  TTile* Last = Tiles->Groups(2)->Tiles(1);
  Tiles->ScrollIntoView(Last);
  EXPECT_LE(Last->Bounds().Bottom, Tiles->Height());
  EXPECT_GE(Last->Bounds().Top, 0);
  EXPECT_EQ(Last->Bounds().Left, 96);
}

TEST_F(StackedTilesTest, ACaptionClickNeedsPressAndReleaseOnTheSameCaption) {
  const TPoint Second = StackedMiddle(Tiles->Groups(1)->CaptionBounds());
  ClickAt(Tiles, Second);
  EXPECT_EQ(CaptionClicks, std::vector<std::u16string>{u"Second"});
  // Pressed on one caption and released on another: no click.
  Drag(Tiles, StackedMiddle(Tiles->Groups(0)->CaptionBounds()), Second);
  EXPECT_EQ(CaptionClicks.size(), 1u);
  // A tile click is no caption click.
  ClickAt(Tiles, StackedMiddle(Tiles->Groups(0)->Tiles(1)->Bounds()));
  EXPECT_EQ(CaptionClicks.size(), 1u);
}

TEST_F(StackedTilesTest, MovingTheMouseReportsWhatIsUnderIt) {
  Hovered.clear();
  MouseMove(Tiles, StackedMiddle(Tiles->Groups(0)->CaptionBounds()));
  MouseMove(Tiles, StackedMiddle(Tiles->Groups(0)->Tiles(3)->Bounds()));
  MouseMove(Tiles, TPoint{380, 5});
  ASSERT_EQ(Hovered.size(), 3u);
  EXPECT_EQ(Hovered[0].Kind, thGroupCaption);
  EXPECT_EQ(Hovered[0].Group, Tiles->Groups(0));
  EXPECT_EQ(Hovered[1].Kind, thTile);
  EXPECT_EQ(Hovered[1].Tile, Tiles->Groups(0)->Tiles(3));
  EXPECT_EQ(Hovered[2].Kind, thNone);
  Tiles->Groups(0)->SetCaptionUnderlined(true);
  EXPECT_TRUE(Tiles->Groups(0)->CaptionUnderlined());
}

}  // namespace
}  // namespace kvr
