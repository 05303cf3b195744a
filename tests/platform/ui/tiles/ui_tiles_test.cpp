/*
 * Tests a control that lays out captioned groups of tiles side by side, using a form with two
 * groups of three and the mouse, keyboard and screen pictures of the GUI test base. Expected
 * places are mostly taken from the control's own bounds and not from fixed pixels, so the tests
 * check relations: no overlap, gaps that close, tiles scrolled into view. Clicks and Enter both
 * end in OnTileClick, which the fixture records as tile tags. Bounds follow the current layout and
 * scroll offset, so a test that compares before and after has to copy them first.
 */
#include "platform/ui/tiles/uitiles.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipeer.h"

#include <QImage>

namespace kvr {
namespace {

TPoint Middle(const TRect& R) { return {R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

// Two groups of three tiles: "Records" (tags 11–13) and "Reports" (tags 21–23).
class TTileForm : public TForm {
 public:
  explicit TTileForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 620, 360);
    // The client area is set apart from the outer size because the tiles and the screen picture
    // are measured by it: 600 wide, not 620.
    SetClientWidth(600);
    SetClientHeight(340);
    Images = Make<TImageList>(this);
    Images->SetWidth(32);
    Images->SetHeight(32);
    Tiles = Make<TTileControl>(this);
    Tiles->SetParent(this);
    Tiles->SetBounds(0, 0, 600, 340);
    Tiles->SetImages(Images);
    Records = Tiles->AddGroup(u"Records", 1);
    Reports = Tiles->AddGroup(u"Reports", 2);
    const char16_t* Names[2][3] = {{u"Customers", u"Orders", u"Stock"}, {u"Sales", u"Debtors", u"Daily"}};
    TTileGroup* Groups[2] = {Records, Reports};
    for (int G = 0; G < 2; ++G) {
      for (int T = 0; T < 3; ++T) {
        // The tag tells group and place: the second tile of the second group is 2*10 + 1 + 1 = 22.
        // The third tile in each group is large, which puts it on a row of its own.
        TTile* Tile = Groups[G]->AddTile(Names[G][T], (G + 1) * 10 + T + 1, T == 2 ? tsLarge : tsRegular);
        Tile->SetGlyph(G * 3 + T);
        Tile->SetColor(G == 0 ? static_cast<TColor>(0x9A5A1E) : static_cast<TColor>(0x3C8C2E));
      }
    }
  }
  TImageList* Images;
  TTileControl* Tiles;
  TTileGroup* Records;
  TTileGroup* Reports;
};

class TilesTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TTileForm>(&Application());
    // Six glyphs, one for each index from 0 to 5 that the form gave its tiles. The tiles only keep
    // indexes, so the pictures may be added after them.
    for (int32_t I = 0; I < 6; ++I) {
      TBitmap Glyph;
      DrawIndexGlyph(Glyph, 32, 32, I);
      Form->Images->Add(Glyph);
    }
    Form->Show();
    Tiles = Form->Tiles;
    Tiles->OnTileClick = [this](TObject*, TTile* T) { Clicked.push_back(T->Tag); };
  }
  TTileForm* Form = nullptr;
  TTileControl* Tiles = nullptr;
  std::vector<intptr_t> Clicked;
};

TEST_F(TilesTest, AClickOnATileReportsItsTag) {
  ClickAt(Tiles, Middle(Form->Reports->Tiles(1)->Bounds()));
  ClickAt(Tiles, Middle(Form->Records->Tiles(2)->Bounds()));
  EXPECT_EQ(Clicked, (std::vector<intptr_t>{22, 13}));
  // A click also moves the focus to the tile, and the last one clicked keeps it.
  EXPECT_EQ(Tiles->FocusedTile(), Form->Records->Tiles(2));
  // A click on a caption or between tiles clicks nothing.
  ClickAt(Tiles, Middle(Form->Records->CaptionBounds()));
  ClickAt(Tiles, {5, 5});
  EXPECT_EQ(Clicked.size(), 2u);
}

TEST_F(TilesTest, TheHitTestTellsACaptionFromATile) {
  struct TCase {
    TPoint At;
    TTileHitKind Kind;
    TTileGroup* Group;
    TTile* Tile;
  };
  TTileGroup* Records = Form->Records;
  TTileGroup* Reports = Form->Reports;
  // The strip between the two groups, from the right edge of one to the left edge of the other;
  // its middle belongs to neither.
  const TRect Gap{Records->Bounds().Right, Records->Bounds().Top, Reports->Bounds().Left, Records->Bounds().Bottom};
  const TCase Cases[] = {
      {Middle(Records->CaptionBounds()), thGroupCaption, Records, nullptr},
      {{Reports->CaptionBounds().Left + 1, Reports->CaptionBounds().Top + 1}, thGroupCaption, Reports, nullptr},
      {Middle(Records->Tiles(0)->Bounds()), thTile, Records, Records->Tiles(0)},
      {Middle(Reports->Tiles(2)->Bounds()), thTile, Reports, Reports->Tiles(2)},
      // Between two tiles of a group.
      {{Records->Tiles(0)->Bounds().Right + 2, Records->Tiles(0)->Bounds().Top + 5}, thGroup, Records, nullptr},
      {Middle(Gap), thNone, nullptr, nullptr},
      {{590, 330}, thNone, nullptr, nullptr},
  };
  for (const TCase& C : Cases) {
    const TTileHit Hit = Tiles->HitTest(C.At.X, C.At.Y);
    EXPECT_EQ(Hit.Kind, C.Kind) << C.At.X << "," << C.At.Y;
    // The group is reported for its caption, its tiles and the space between them, the tile only
    // when the point is on one.
    EXPECT_EQ(Hit.Group, C.Group) << C.At.X << "," << C.At.Y;
    EXPECT_EQ(Hit.Tile, C.Tile) << C.At.X << "," << C.At.Y;
  }
}

TEST_F(TilesTest, TilesFillTheGroupsGridWithoutOverlap) {
  for (TTileGroup* G : {Form->Records, Form->Reports}) {
    for (int32_t I = 0; I < G->TileCount(); ++I) {
      const TRect A = G->Tiles(I)->Bounds();
      EXPECT_GE(A.Left, G->Bounds().Left);
      EXPECT_LE(A.Right, G->Bounds().Right);
      EXPECT_GE(A.Top, G->CaptionBounds().Bottom);
      for (int32_t J = I + 1; J < G->TileCount(); ++J) {
        const TRect B = G->Tiles(J)->Bounds();
        // Two rectangles are apart if one ends before the other begins, across or down. Touching
        // edges are allowed, since right and bottom lie just outside.
        EXPECT_TRUE(A.Right <= B.Left || B.Right <= A.Left || A.Bottom <= B.Top || B.Bottom <= A.Top) << I << " " << J;
      }
    }
  }
  // Two regular tiles share the first row; the large one spans the row below.
  EXPECT_EQ(Form->Records->Tiles(0)->Bounds().Top, Form->Records->Tiles(1)->Bounds().Top);
  EXPECT_EQ(Form->Records->Tiles(2)->Bounds().Left, Form->Records->Tiles(0)->Bounds().Left);
  EXPECT_EQ(Form->Records->Tiles(2)->Bounds().Width(), Form->Records->Bounds().Width());
}

TEST_F(TilesTest, HidingAGroupClosesItsGap) {
  TTileGroup* Third = Tiles->AddGroup(u"Settings", 3);
  Third->AddTile(u"Users", 31);
  // Copied before anything is hidden, because Bounds gives the new places afterwards.
  const TRect RecordsAt = Form->Records->Bounds();
  const TRect ReportsAt = Form->Reports->Bounds();
  const TRect ThirdAt = Third->Bounds();
  Form->Records->SetVisible(false);
  EXPECT_EQ(Form->Reports->Bounds().Left, RecordsAt.Left);
  EXPECT_EQ(Third->Bounds().Left, ReportsAt.Left);
  // The point that was the middle of the hidden group now finds the one that moved into its place.
  EXPECT_EQ(Tiles->HitTest(Middle(RecordsAt).X, Middle(RecordsAt).Y).Group, Form->Reports);
  // Tiles of a hidden group have an empty rectangle, so they cannot be hit.
  EXPECT_EQ(Form->Records->Tiles(0)->Bounds(), TRect{});
  EXPECT_LT(Tiles->ContentWidth(), ThirdAt.Right + TTileControl::Indent);
  Form->Records->SetVisible(true);
  EXPECT_EQ(Form->Reports->Bounds(), ReportsAt);
  // Moving a group moves its place.
  Third->SetPosition(0);
  // Putting the last group first pushes the others along by one instead of swapping two of them.
  EXPECT_EQ(Third->Position(), 0);
  EXPECT_EQ(Form->Records->Position(), 1);
  EXPECT_EQ(Third->Bounds().Left, RecordsAt.Left);
}

TEST_F(TilesTest, ArrowKeysMoveTheFocusAndEnterClicks) {
  Tiles->SetFocus();
  TTileGroup* R = Form->Records;
  TTileGroup* P = Form->Reports;
  struct TStep {
    uint16_t Key;
    TTile* Focus;
  };
  // Each step starts from the focus the one before left, so the order matters. Left and right
  // cross into the next group on the same row: from the large tile of one to the large tile of the
  // other, and from the first tile of Reports back to the second of Records.
  const TStep Steps[] = {
      {VK_RIGHT, R->Tiles(0)},  // the first key focuses the first tile
      {VK_RIGHT, R->Tiles(1)}, {VK_DOWN, R->Tiles(2)}, {VK_RIGHT, P->Tiles(2)}, {VK_UP, P->Tiles(0)},
      {VK_RIGHT, P->Tiles(1)}, {VK_RIGHT, P->Tiles(1)},  // nothing further right
      {VK_LEFT, P->Tiles(0)},  {VK_LEFT, R->Tiles(1)},  {VK_HOME, R->Tiles(0)}, {VK_END, P->Tiles(2)},
  };
  for (const TStep& S : Steps) {
    Key(S.Key, {}, Tiles);
    EXPECT_EQ(Tiles->FocusedTile(), S.Focus) << S.Key << " to " << std::string(S.Focus->Caption().begin(), S.Focus->Caption().end());
  }
  // The steps ended on the large tile of Reports; up goes to its first tile and right to its
  // second, whose tag is 22.
  Key(VK_UP, {}, Tiles);
  Key(VK_RIGHT, {}, Tiles);
  ASSERT_EQ(Tiles->FocusedTile(), P->Tiles(1));
  Key(VK_RETURN, {}, Tiles);
  EXPECT_EQ(Clicked, std::vector<intptr_t>{22});
  // Hiding the focused tile's group drops the focus.
  P->SetVisible(false);
  EXPECT_EQ(Tiles->FocusedTile(), nullptr);
  Key(VK_RETURN, {}, Tiles);
  // Enter without a focused tile clicks nothing, so the count stays at one.
  EXPECT_EQ(Clicked.size(), 1u);
}

TEST_F(TilesTest, ScrollIntoViewBringsAFarTileIn) {
  // Made narrow so that the second group reaches past the right edge; the assertion below makes
  // sure of it, or the scrolling would prove nothing.
  Tiles->SetBounds(0, 0, 300, 340);
  TTile* Far = Form->Reports->Tiles(1);
  ASSERT_GT(Far->Bounds().Right, 300);
  Tiles->ScrollIntoView(Far);
  EXPECT_LE(Far->Bounds().Right, 300);
  EXPECT_GE(Far->Bounds().Left, 0);
  EXPECT_GT(Tiles->ScrollOffset(), 0);
  // The bounds have moved with the scrolling, so the middle is asked for again here and the click
  // lands on the tile where it is now shown.
  ClickAt(Tiles, Middle(Far->Bounds()));
  EXPECT_EQ(Clicked, std::vector<intptr_t>{22});
  TTile* First = Form->Records->Tiles(0);
  Tiles->ScrollIntoView(First);
  // Going back to the first tile scrolls right to the start, margin included, not just until the
  // tile shows.
  EXPECT_EQ(Tiles->ScrollOffset(), 0);
  EXPECT_EQ(First->Bounds().Left, TTileControl::Indent);
  // Focus moved by keys follows the same way.
  Tiles->SetFocus();
  Key(VK_END, {}, Tiles);
  EXPECT_LE(Form->Reports->Tiles(2)->Bounds().Right, 300);
}

TEST_F(TilesTest, TheControlsPictureShowsTheTiles) {
  Tiles->SetFocusedTile(Form->Reports->Tiles(1));
  const std::string Path = Screenshot(Form, "tile_control");
  QImage Image(QString::fromStdString(Path));
  ASSERT_FALSE(Image.isNull());
  EXPECT_EQ(Image.width(), 600);
  // A tile's corner shows its colour; the glyph list freed later leaves the tiles drawn without it.
  const TRect B = Form->Reports->Tiles(0)->Bounds();
  // Two pixels in from the corner is clear of the glyph and the caption, so the pixel has the
  // tile's own colour.
  EXPECT_EQ(Image.pixelColor(B.Left + 2, B.Top + 2), QColorOf(Form->Reports->Tiles(0)->Color()));
  delete Form->Images;
  // The control lets go of the list when it is freed, which is what makes drawing after this point
  // possible.
  EXPECT_EQ(Tiles->Images(), nullptr);
  EXPECT_NO_FATAL_FAILURE(Screenshot(Form, "tile_control_no_glyphs"));
}

}  // namespace
}  // namespace kvr
