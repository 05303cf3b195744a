/*
 * Places tiles on a cell grid inside captioned groups, paints them, and turns mouse and key input
 * into focus moves, scrolling and click events. The control owns its groups and each group owns
 * its tiles; a change of size, order, visibility, layout or scroll goes through LayoutChanged,
 * which runs Place and then asks for a repaint. Place writes bounds with the scroll offset already
 * taken off, and hit testing, arrow keys and painting all read those bounds. FFocused, FPressed
 * and FPressedCaption are plain pointers into the owned objects, so they must be cleared before a
 * tile or group is destroyed.
 */
#include "platform/ui/tiles/uitiles.h"

#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

namespace kvr {

namespace {

// A tile's extent in grid cells, not pixels; Span turns it into pixels.
struct TCells {
  int32_t Columns;
  int32_t Rows;
};

TCells CellsOf(TTileSize Size) {
  switch (Size) {
    case tsSmall: return {1, 1};
    case tsLarge: return {4, 2};
    default: return {2, 2};
  }
}

// Pixels covered by a run of cells, counting the gaps between them but none at the ends: 4 cells
// of 56 with a gap of 8 give 4 * 56 + 3 * 8 = 248.
int32_t Span(int32_t Cells, int32_t Cell, int32_t Gap) {
  return Cells * Cell + (Cells - 1) * Gap;
}

// Right and Bottom are exclusive, so a point on the shared edge of two touching rectangles belongs
// to one of them.
bool Contains(const TRect& R, int32_t X, int32_t Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

}  // namespace

// ---- Tiles and groups ----

void TTile::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  FGroup->Control()->Invalidate();
}
void TTile::SetGlyph(int32_t Value) {
  FGlyph = Value;
  FGroup->Control()->Invalidate();
}
void TTile::SetColor(TColor Value) {
  // Colour does not enter into placement, so a repaint is enough.
  FColor = Value;
  FGroup->Control()->Invalidate();
}
void TTile::SetImages(TImageList* Value) {
  // No free notification is registered for a tile's own list, unlike the control's SetImages, so
  // nothing resets this pointer when the list goes away.
  FImages = Value;
  FGroup->Control()->Invalidate();
}
void TTile::SetSize(TTileSize Value) {
  FSize = Value;
  // A new size can move the tiles after this one and change the group's height, so everything is
  // placed again.
  FGroup->Control()->LayoutChanged();
}

void TTileGroup::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  FControl->Invalidate();
}

int32_t TTileGroup::Position() const {
  const auto& G = FControl->FGroups;
  for (size_t I = 0; I < G.size(); ++I) {
    if (G[I].get() == this) return static_cast<int32_t>(I);
  }
  return -1;
}

void TTileGroup::SetPosition(int32_t Value) {
  auto& G = FControl->FGroups;
  const int32_t From = Position();
  // Out of range values go to the nearest end. To is the index after the move: with A B C D,
  // moving A to 2 erases it (B C D) and inserts at 2, giving B C A D.
  const int32_t To = std::clamp(Value, 0, static_cast<int32_t>(G.size()) - 1);
  if (From == To) return;
  // Self keeps the group alive while its slot is erased; erasing the slot directly would destroy
  // this object.
  auto Self = std::move(G[static_cast<size_t>(From)]);
  G.erase(G.begin() + From);
  G.insert(G.begin() + To, std::move(Self));
  FControl->LayoutChanged();
}

void TTileGroup::SetCaptionUnderlined(bool Value) {
  if (Value == FCaptionUnderlined) return;
  FCaptionUnderlined = Value;
  FControl->Invalidate();
}

void TTileGroup::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  // The focus does not stay on a tile nobody sees.
  if (!Value && FControl->FFocused != nullptr && FControl->FFocused->FGroup == this) FControl->FFocused = nullptr;
  FControl->LayoutChanged();
}

TTile* TTileGroup::AddTile(const std::u16string& Caption, intptr_t Tag, TTileSize Size) {
  // The constructor is private to friends, so std::make_unique could not call it.
  auto Tile = std::unique_ptr<TTile>(new TTile(this));
  Tile->FCaption = Caption;
  Tile->Tag = Tag;
  Tile->FSize = Size;
  FTiles.push_back(std::move(Tile));
  FControl->LayoutChanged();
  // The group keeps ownership. The vector holds pointers, so the returned address stays valid when
  // more tiles are added, until the tile or its group is deleted.
  return FTiles.back().get();
}

void TTileGroup::DeleteTile(TTile* Tile) {
  // Must come before the erase, which destroys the tile and would leave the focus or press pointer
  // dangling.
  FControl->Forget(Tile);
  std::erase_if(FTiles, [Tile](const auto& T) { return T.get() == Tile; });
  FControl->LayoutChanged();
}

// ---- The widget ----

class TTileWidget : public QWidget {
 public:
  explicit TTileWidget(TTileControl* Control) : FControl(Control) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt sends moves only while a button is held, and OnMouseOver would miss
    // plain hovering.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    FControl->PaintTo(Painter);
  }
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) FControl->MouseDown(Event->pos().x(), Event->pos().y());
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) FControl->MouseUp(Event->pos().x(), Event->pos().y());
  }
  void mouseMoveEvent(QMouseEvent* Event) override { FControl->MouseMove(Event->pos().x(), Event->pos().y()); }
  void wheelEvent(QWheelEvent* Event) override {
    // Qt counts 120 units for one notch of a common wheel; a notch away from the user is +1 and
    // scrolls back towards the start.
    FControl->MouseWheel(Event->angleDelta().y() / 120);
    // An accepted event does not go on to the parent widget, so an outer scroll area stays still
    // even when the tiles are at their end.
    Event->accept();
  }

 private:
  TTileControl* FControl;
};

// ---- TTileControl ----

TTileControl::TTileControl(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TTileWidget(this)));
  SetBounds(0, 0, 600, 400);
}

TTileControl::~TTileControl() {
  // Set first, so that SetImages and Notification below do not ask for a repaint of a control that
  // is going away.
  FDestroying = true;
  OnTileClick = nullptr;
  OnGroupCaptionClick = nullptr;
  OnMouseOver = nullptr;
  // Takes this control off the list's free notifications, so a list that lives longer does not
  // notify a destroyed control.
  SetImages(nullptr);
  Destroying();
}

void TTileControl::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FImages) {
    // Cleared directly and not through SetImages, which would call back into the list while it is
    // being removed.
    FImages = nullptr;
    if (!FDestroying) Invalidate();
  }
  TWinControl::Notification(AComponent, Operation);
}

void TTileControl::SetImages(TImageList* Value) {
  if (Value == FImages) return;
  if (FImages != nullptr) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (FImages != nullptr) FImages->FreeNotification(this);
  if (!FDestroying) Invalidate();
}

TTileGroup* TTileControl::AddGroup(const std::u16string& Caption, intptr_t Tag) {
  auto Group = std::unique_ptr<TTileGroup>(new TTileGroup(this));
  Group->FCaption = Caption;
  Group->Tag = Tag;
  FGroups.push_back(std::move(Group));
  LayoutChanged();
  return FGroups.back().get();
}

void TTileControl::DeleteGroup(TTileGroup* Group) {
  if (FPressedCaption == Group) FPressedCaption = nullptr;
  // The tiles die with the group, so the control's pointers to them are cleared while the tiles
  // still exist.
  for (const auto& T : Group->FTiles) Forget(T.get());
  std::erase_if(FGroups, [Group](const auto& G) { return G.get() == Group; });
  LayoutChanged();
}

void TTileControl::Forget(TTile* Tile) {
  if (FFocused == Tile) FFocused = nullptr;
  if (FPressed == Tile) FPressed = nullptr;
}

void TTileControl::Resized() {
  TWinControl::Resized();
  LayoutChanged();
}

void TTileControl::LayoutChanged() {
  Place();
  Invalidate();
}

// Computes all bounds and the content size from the layout, the groups' order and FScroll. Edge
// runs along the scroll direction in unscrolled coordinates; FScroll is subtracted only when
// bounds are written, so the content size does not depend on the scroll position.
void TTileControl::Place() {
  const TTileLayout& L = FLayout;
  // A setting of 0 or less counts as one column, which keeps the group width at one cell or more.
  const int32_t Columns = std::max(1, L.GroupColumns);
  const int32_t GroupWidth = Span(Columns, L.CellWidth, L.Gap);
  // The running edge: left edges side by side, top edges when stacked.
  int32_t Edge = L.Indent;
  int32_t Widest = 0;
  for (const auto& G : FGroups) {
    if (!G->FVisible) {
      G->FCaptionBounds = G->FBounds = TRect{};
      for (const auto& T : G->FTiles) T->FBounds = TRect{};
      // Skips the step of Edge at the loop's end, so the next visible group takes this place.
      continue;
    }
    const int32_t Left = L.Stacked ? L.Indent : Edge - FScroll;
    const int32_t GroupTop = L.Stacked ? Edge - FScroll : L.Indent;
    const int32_t Top = GroupTop + L.CaptionHeight;
    G->FCaptionBounds = Bounds(Left, GroupTop, GroupWidth, L.CaptionHeight);
    // First fit, row by row, on a grid Columns cells wide.
    std::vector<std::vector<bool>> Taken;
    // A group without tiles ends at the bottom of its caption band.
    int32_t Bottom = Top;
    for (const auto& T : G->FTiles) {
      TCells C = CellsOf(T->FSize);
      // A tile wider than the group is narrowed to it. Otherwise no column could pass the test
      // below and the search over rows would never end.
      C.Columns = std::min(C.Columns, Columns);
      // The search restarts at row 0 for each tile, so a later tile can fill an earlier hole. With
      // the default layout, unscrolled, a first group of regular, large, small: the regular tile
      // takes columns 0 and 1 of rows 0 and 1, the large one needs all four columns and lands on
      // row 2 (top 48 + 2 * 64 = 176), and the small one goes back to row 0, column 2 (left 16 + 2
      // * 64 = 144).
      for (int32_t Row = 0;; ++Row) {
        // The grid grows as rows are tried, so the test below never reads past its end.
        if (Taken.size() < static_cast<size_t>(Row + C.Rows))
          Taken.resize(static_cast<size_t>(Row + C.Rows), std::vector<bool>(static_cast<size_t>(Columns), false));
        int32_t Found = -1;
        for (int32_t Col = 0; Col + C.Columns <= Columns && Found < 0; ++Col) {
          bool Free = true;
          for (int32_t R = Row; R < Row + C.Rows && Free; ++R) {
            for (int32_t K = Col; K < Col + C.Columns && Free; ++K) Free = !Taken[static_cast<size_t>(R)][static_cast<size_t>(K)];
          }
          if (Free) Found = Col;
        }
        if (Found < 0) continue;
        for (int32_t R = Row; R < Row + C.Rows; ++R) {
          for (int32_t K = Found; K < Found + C.Columns; ++K) Taken[static_cast<size_t>(R)][static_cast<size_t>(K)] = true;
        }
        T->FBounds = Bounds(Left + Found * (L.CellWidth + L.Gap), Top + Row * (L.CellHeight + L.Gap),
                            Span(C.Columns, L.CellWidth, L.Gap), Span(C.Rows, L.CellHeight, L.Gap));
        // A maximum, because a tile that filled a hole may end above an earlier one.
        Bottom = std::max(Bottom, T->FBounds.Bottom);
        break;
      }
    }
    G->FBounds = TRect{Left, GroupTop, Left + GroupWidth, Bottom};
    Widest = std::max(Widest, GroupWidth);
    // By default a group side by side advances Edge by 248 + 36 = 284, so the second starts at 16
    // + 284 = 300. Stacked groups advance by their own height.
    Edge += L.Stacked ? Bottom - GroupTop + L.GroupGap : GroupWidth + L.GroupGap;
  }
  if (L.Stacked) {
    FContentWidth = Widest + 2 * L.Indent;
    FContentHeight = Edge - L.GroupGap + L.Indent;
  } else {
    // Edge already includes a gap after the last group, which is swapped for the closing margin:
    // two default groups leave Edge at 584, and 584 - 36 + 16 = 564.
    FContentWidth = Edge - L.GroupGap + L.Indent;
    int32_t Lowest = 0;
    // Side by side, the scroll offset shifts only left and right, so the bottoms can be read from
    // the bounds as they are.
    for (const auto& G : FGroups)
      if (G->FVisible) Lowest = std::max(Lowest, G->FBounds.Bottom);
    FContentHeight = Lowest + L.Indent;
  }
}

void TTileControl::SetLayout(const TTileLayout& Value) {
  FLayout = Value;
  FScroll = 0;
  LayoutChanged();
}

void TTileControl::SetScrollOffset(int32_t Value) {
  // The inner max keeps the upper limit from going below 0, which std::clamp does not allow.
  // Content 564 wide in a control 400 wide scrolls up to 164; in one 600 wide it does not scroll.
  Value = FLayout.Stacked ? std::clamp(Value, 0, std::max(0, FContentHeight - Height()))
                          : std::clamp(Value, 0, std::max(0, FContentWidth - Width()));
  if (Value == FScroll) return;
  FScroll = Value;
  // The offset is part of the stored bounds, so a repaint alone would show the tiles at their old
  // places.
  LayoutChanged();
}

void TTileControl::ScrollIntoView(TTile* Tile) {
  if (Tile == nullptr || !Tile->FGroup->FVisible) return;
  // A copy from before any scrolling. The second test in each branch reads Tile->FBounds again,
  // because SetScrollOffset may just have moved the tile; coming last, it lets the leading edge
  // win.
  const TRect B = Tile->FBounds;
  const int32_t Margin = FLayout.Indent;
  if (FLayout.Stacked) {
    if (B.Bottom > Height()) SetScrollOffset(FScroll + B.Bottom - Height() + Margin);
    if (Tile->FBounds.Top < 0) SetScrollOffset(FScroll + Tile->FBounds.Top - Margin);
    return;
  }
  // A tile whose right edge is at 680 in a view 600 wide needs 680 - 600 + 16 = 96 more offset,
  // which leaves the margin beside it unless the scroll limit is reached first.
  if (B.Right > Width()) SetScrollOffset(FScroll + B.Right - Width() + Margin);
  if (Tile->FBounds.Left < 0) SetScrollOffset(FScroll + Tile->FBounds.Left - Margin);
}

TTileHit TTileControl::HitTest(int32_t X, int32_t Y) const {
  for (const auto& G : FGroups) {
    if (!G->FVisible) continue;
    // The group's bounds also cover its caption and tiles, so they are tested last; thGroup then
    // means the gaps and free cells.
    if (Contains(G->FCaptionBounds, X, Y)) return {thGroupCaption, G.get(), nullptr};
    for (const auto& T : G->FTiles) {
      if (Contains(T->FBounds, X, Y)) return {thTile, G.get(), T.get()};
    }
    if (Contains(G->FBounds, X, Y)) return {thGroup, G.get(), nullptr};
  }
  return {};
}

void TTileControl::SetFocusedTile(TTile* Tile) {
  // Focus asked for on a tile of a hidden group clears the focus instead.
  if (Tile != nullptr && !Tile->FGroup->FVisible) Tile = nullptr;
  if (Tile == FFocused) return;
  FFocused = Tile;
  ScrollIntoView(Tile);
  Invalidate();
}

void TTileControl::ClickTile(TTile* Tile) {
  if (Tile == nullptr) return;
  if (OnTileClick) CallEvent([&] { OnTileClick(this, Tile); });
}

void TTileControl::MouseDown(int32_t X, int32_t Y) {
  if (CanFocus()) SetFocus();
  const TTileHit Hit = HitTest(X, Y);
  // A press beside the tiles stores nullptr, so the release that follows clicks nothing.
  FPressed = Hit.Tile;
  FPressedCaption = Hit.Kind == thGroupCaption ? Hit.Group : nullptr;
}

void TTileControl::MouseUp(int32_t X, int32_t Y) {
  // The press state is taken and cleared before any handler runs, so a handler that deletes the
  // tile or group, or a release elsewhere, leaves no old press behind.
  TTile* Pressed = FPressed;
  FPressed = nullptr;
  TTileGroup* PressedCaption = FPressedCaption;
  FPressedCaption = nullptr;
  if (PressedCaption != nullptr) {
    const TTileHit Hit = HitTest(X, Y);
    if (Hit.Kind == thGroupCaption && Hit.Group == PressedCaption && OnGroupCaptionClick)
      CallEvent([&] { OnGroupCaptionClick(this, PressedCaption); });
    return;
  }
  // A click is a press and a release on the same tile.
  if (Pressed == nullptr || HitTest(X, Y).Tile != Pressed) return;
  SetFocusedTile(Pressed);
  // Last on purpose: nothing here uses the tile after its handler has run.
  ClickTile(Pressed);
}

void TTileControl::MouseMove(int32_t X, int32_t Y) {
  if (OnMouseOver) {
    const TTileHit Hit = HitTest(X, Y);
    CallEvent([&] { OnMouseOver(this, Hit); });
  }
}

void TTileControl::MouseWheel(int32_t Steps) {
  // One step is a cell and its gap along the scroll direction, 64 pixels by default. Positive
  // steps lower the offset, and SetScrollOffset keeps the result in range.
  SetScrollOffset(FScroll - Steps * ((FLayout.Stacked ? FLayout.CellHeight : FLayout.CellWidth) + FLayout.Gap));
}

// The order is that of the groups and of adding tiles within them, not of screen position; Home,
// End and ties in Neighbour follow it.
std::vector<TTile*> TTileControl::VisibleTiles() const {
  std::vector<TTile*> Result;
  for (const auto& G : FGroups) {
    if (!G->FVisible) continue;
    for (const auto& T : G->FTiles) Result.push_back(T.get());
  }
  return Result;
}

// Finds the tile with the lowest score in the key's direction, or nullptr when none lies that way.
// Along is the distance between matching left or top edges, Across the distance between centres.
TTile* TTileControl::Neighbour(TTile* From, uint16_t Key) const {
  const TRect F = From->FBounds;
  const int32_t FX = F.Left + F.Width() / 2, FY = F.Top + F.Height() / 2;
  TTile* Best = nullptr;
  int64_t BestScore = INT64_MAX;
  for (TTile* T : VisibleTiles()) {
    if (T == From) continue;
    const TRect B = T->FBounds;
    const int32_t X = B.Left + B.Width() / 2, Y = B.Top + B.Height() / 2;
    // Along the key's direction, then least off its line.
    int32_t Along = 0, Across = 0;
    switch (Key) {
      case VK_RIGHT: Along = B.Left - F.Left, Across = std::abs(Y - FY); break;
      case VK_LEFT: Along = F.Left - B.Left, Across = std::abs(Y - FY); break;
      case VK_DOWN: Along = B.Top - F.Top, Across = std::abs(X - FX); break;
      case VK_UP: Along = F.Top - B.Top, Across = std::abs(X - FX); break;
      default: return nullptr;
    }
    // Tiles level with From or behind it are no candidates.
    if (Along <= 0) continue;
    // Being off the line costs double. Right from a regular tile at 16, 48 (centre height 108) to
    // a small one at 144, 48 (centre height 76) scores 128 + 2 * 32 = 192; a small one at 208, 48
    // scores 256 and loses.
    const int64_t Score = static_cast<int64_t>(Along) + 2 * static_cast<int64_t>(Across);
    // Strictly less, so of two equal scores the earlier tile wins.
    if (Score < BestScore) {
      BestScore = Score;
      Best = T;
    }
  }
  return Best;
}

bool TTileControl::WantsKey(uint16_t Key) const { return Key == VK_RETURN; }

bool TTileControl::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  (void)Shift;
  const std::vector<TTile*> Tiles = VisibleTiles();
  if (Tiles.empty()) return false;
  switch (Key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      // With no focus yet, any arrow key starts at the first tile.
      if (FFocused == nullptr) {
        SetFocusedTile(Tiles.front());
      } else if (TTile* Next = Neighbour(FFocused, Key)) {
        SetFocusedTile(Next);
      }
      // Reported as handled even when there is no neighbour, so an arrow at the edge keeps the
      // focus on its tile.
      return true;
    case VK_HOME: SetFocusedTile(Tiles.front()); return true;
    case VK_END: SetFocusedTile(Tiles.back()); return true;
    case VK_RETURN:
    case VK_SPACE:
      // Without a focused tile the key is reported as unhandled.
      if (FFocused == nullptr) return false;
      ClickTile(FFocused);
      return true;
    default:
      return false;
  }
}

// ---- Painting ----

void TTileControl::PaintTo(QPainter& Painter) const {
  Painter.fillRect(QRect(0, 0, Width(), Height()), QColor(0xF4, 0xF4, 0xF4));
  QFont CaptionFont = Painter.font();
  CaptionFont.setPixelSize(16);
  QFont TileFont = Painter.font();
  TileFont.setPixelSize(12);
  TCanvas Canvas;
  // The image list draws on a TCanvas, not a QPainter. The canvas is pointed at this painter just
  // for each Draw and detached again afterwards.
  TPainterTarget Target(Painter);
  for (const auto& G : FGroups) {
    if (!G->FVisible) continue;
    CaptionFont.setUnderline(G->FCaptionUnderlined);
    Painter.setFont(CaptionFont);
    Painter.setPen(QColor(0x30, 0x30, 0x30));
    Painter.drawText(QtRect(G->FCaptionBounds).adjusted(0, 0, 0, -6), Qt::AlignLeft | Qt::AlignBottom,
                     ToQString(G->FCaption));
    for (const auto& T : G->FTiles) {
      const QRect R = QtRect(T->FBounds);
      Painter.fillRect(R, QColorOf(T->FColor));
      TImageList* Images = T->FImages != nullptr ? T->FImages : FImages;
      // An index of -1 or one past the end of the chosen list paints the tile without a picture.
      const bool HasGlyph = Images != nullptr && T->FGlyph >= 0 && T->FGlyph < Images->Count();
      if (FLayout.GlyphAboveText) {
        int32_t TextTop = R.top() + 4;
        if (HasGlyph) {
          SetCanvasTarget(Canvas, &Target);
          Images->Draw(Canvas, R.left() + (R.width() - Images->Width()) / 2, TextTop, T->FGlyph);
          SetCanvasTarget(Canvas, nullptr);
          // The caption starts 2 pixels below the picture; without one it starts 4 pixels from the
          // tile's top.
          TextTop += Images->Height() + 2;
        }
        Painter.setFont(TileFont);
        Painter.setPen(QColorOf(FLayout.TextColor));
        Painter.drawText(QRect(R.left() + 2, TextTop, R.width() - 4, R.bottom() - TextTop),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, ToQString(T->FCaption));
      } else {
        if (HasGlyph) {
          SetCanvasTarget(Canvas, &Target);
          const int32_t GX = R.left() + (R.width() - Images->Width()) / 2;
          // Larger tiles lift the picture by 8 to leave room for the caption: in a tile 120 high,
          // a picture 32 high starts at (120 - 32) / 2 - 8 = 36.
          const int32_t GY = R.top() + (R.height() - Images->Height()) / 2 - (T->FSize == tsSmall ? 0 : 8);
          Images->Draw(Canvas, GX, GY, T->FGlyph);
          SetCanvasTarget(Canvas, nullptr);
        }
        if (T->FSize != tsSmall) {
          Painter.setFont(TileFont);
          Painter.setPen(QColorOf(FLayout.TextColor));
          Painter.drawText(R.adjusted(8, 0, -8, -6), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                           ToQString(T->FCaption));
        }
      }
      if (T.get() == FFocused) {
        Painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 2, Qt::SolidLine));
        Painter.setBrush(Qt::NoBrush);
        // The frame lies just outside the tile, inside the default gap of 8. The offsets differ,
        // -3 against 2, because drawRect strokes its right and bottom lines one pixel beyond the
        // QRect's last pixel.
        Painter.drawRect(R.adjusted(-3, -3, 2, 2));
      }
    }
  }
}

}  // namespace kvr
