// The tile control: groups of coloured tiles side by side, each group under its caption, scrolled
// sideways when they do not fit. A tile is clicked with the mouse or with Enter after the arrow keys
// moved the focus to it. Placement is computed on the model, so bounds read back exactly. GUI thread
// only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace kvr {

class TImageList;
class TTileControl;
class TTileGroup;

// A small tile takes one cell, a regular one two by two, a large one four by two.
enum TTileSize : uint8_t { tsSmall, tsRegular, tsLarge };

class TTile {
 public:
  TTileGroup* Group() const { return FGroup; }
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  // Index into the control's image list; -1 for none.
  int32_t Glyph() const { return FGlyph; }
  void SetGlyph(int32_t Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TTileSize Size() const { return FSize; }
  void SetSize(TTileSize Value);
  // The tile's own picture list for its glyph, in place of the control's; nullptr for the control's.
  // The list must outlive the tile.
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  intptr_t Tag = 0;
  // In the control's coordinates (scrolling applied); empty while its group is hidden.
  TRect Bounds() const { return FBounds; }

 private:
  friend class TTileControl;
  friend class TTileGroup;
  explicit TTile(TTileGroup* Group) : FGroup(Group) {}
  TTileGroup* FGroup;
  std::u16string FCaption;
  int32_t FGlyph = -1;
  TColor FColor = static_cast<TColor>(0x9A5A1E);  // a dark blue (BGR)
  TTileSize FSize = tsRegular;
  TImageList* FImages = nullptr;
  TRect FBounds;
};

class TTileGroup {
 public:
  TTileControl* Control() const { return FControl; }
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  // Place among the control's groups, counted from 0; setting moves the group there.
  int32_t Position() const;
  void SetPosition(int32_t Value);
  bool Visible() const { return FVisible; }
  // A hidden group takes no room: the groups after it close up.
  void SetVisible(bool Value);
  bool CaptionUnderlined() const { return FCaptionUnderlined; }
  void SetCaptionUnderlined(bool Value);
  intptr_t Tag = 0;

  TTile* AddTile(const std::u16string& Caption, intptr_t Tag = 0, TTileSize Size = tsRegular);
  void DeleteTile(TTile* Tile);
  int32_t TileCount() const { return static_cast<int32_t>(FTiles.size()); }
  TTile* Tiles(int32_t Index) const { return FTiles.at(static_cast<size_t>(Index)).get(); }
  // The caption band and the whole group, in the control's coordinates.
  TRect CaptionBounds() const { return FCaptionBounds; }
  TRect Bounds() const { return FBounds; }

 private:
  friend class TTileControl;
  explicit TTileGroup(TTileControl* Control) : FControl(Control) {}
  TTileControl* FControl;
  std::u16string FCaption;
  bool FVisible = true;
  bool FCaptionUnderlined = false;
  std::vector<std::unique_ptr<TTile>> FTiles;
  TRect FCaptionBounds;
  TRect FBounds;
};

enum TTileHitKind : uint8_t { thNone, thGroupCaption, thGroup, thTile };
struct TTileHit {
  TTileHitKind Kind = thNone;
  TTileGroup* Group = nullptr;
  TTile* Tile = nullptr;
};

// How a control places its groups and tiles; the defaults are the control's constants below.
struct TTileLayout {
  // One cell of the tile grid, the gap between cells, the margin around the content, the room
  // between groups, the cells across one group and the height of a group's caption band.
  int32_t CellWidth = 56, CellHeight = 56, Gap = 8, Indent = 16, GroupGap = 36, GroupColumns = 4,
          CaptionHeight = 32;
  // Groups one under the other, scrolled up and down (else side by side, scrolled sideways).
  bool Stacked = false;
  // The glyph at the tile's top centre with the caption word-wrapped below it, on tiles of every size
  // (else the caption at the bottom left of regular and large tiles only).
  bool GlyphAboveText = false;
  TColor TextColor = static_cast<TColor>(0xFFFFFF);
};

using TTileEvent = std::function<void(TObject* Sender, TTile* Tile)>;
using TTileGroupEvent = std::function<void(TObject* Sender, TTileGroup* Group)>;
using TTileHitEvent = std::function<void(TObject* Sender, const TTileHit& Hit)>;

class TTileControl : public TWinControl {
 public:
  explicit TTileControl(TComponent* AOwner);
  ~TTileControl() override;
  std::u16string ClassName() const override { return u"TTileControl"; }

  TTileGroup* AddGroup(const std::u16string& Caption, intptr_t Tag = 0);
  void DeleteGroup(TTileGroup* Group);
  int32_t GroupCount() const { return static_cast<int32_t>(FGroups.size()); }
  TTileGroup* Groups(int32_t Index) const { return FGroups.at(static_cast<size_t>(Index)).get(); }

  // The glyphs' pictures; the control forgets a list that is freed.
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);

  // What lies under a point of the control.
  TTileHit HitTest(int32_t X, int32_t Y) const;
  // The tile the arrow keys move and Enter clicks; nullptr for none.
  TTile* FocusedTile() const { return FFocused; }
  void SetFocusedTile(TTile* Tile);
  // Scrolls (sideways, or up and down when stacked) until Tile is wholly in view (or its leading edge
  // is, when larger than the view).
  void ScrollIntoView(TTile* Tile);
  int32_t ScrollOffset() const { return FScroll; }
  void SetScrollOffset(int32_t Value);
  // The width of all visible groups side by side (stacked: of the widest), and their height.
  int32_t ContentWidth() const { return FContentWidth; }
  int32_t ContentHeight() const { return FContentHeight; }
  const TTileLayout& Layout() const { return FLayout; }
  // Places everything anew; the scroll offset goes back to 0.
  void SetLayout(const TTileLayout& Value);

  // Runs OnTileClick for Tile.
  void ClickTile(TTile* Tile);

  bool WantsKey(uint16_t Key) const override;
  // Arrows move the focus to the nearest tile that way, Home and End to the first and last, Enter and
  // Space click the focused tile.
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void PaintTo(QPainter& Painter) const;
  // Mouse input in the control's coordinates; the widget calls these.
  void MouseDown(int32_t X, int32_t Y);
  void MouseUp(int32_t X, int32_t Y);
  void MouseMove(int32_t X, int32_t Y);
  void MouseWheel(int32_t Steps);

  TTileEvent OnTileClick;
  // A press and a release on the same group caption.
  TTileGroupEvent OnGroupCaptionClick;
  // The mouse moved over the control (buttons up or down), with what lies under it.
  TTileHitEvent OnMouseOver;

  // Cell size and gaps of the placement, in pixels.
  static constexpr int32_t CellSize = 56, CellGap = 8, GroupColumns = 4, GroupGap = 36, Indent = 16,
                           CaptionHeight = 32;

 protected:
  void Resized() override;

 private:
  friend class TTile;
  friend class TTileGroup;
  void LayoutChanged();
  void Place();
  void Forget(TTile* Tile);
  std::vector<TTile*> VisibleTiles() const;
  TTile* Neighbour(TTile* From, uint16_t Key) const;

  std::vector<std::unique_ptr<TTileGroup>> FGroups;
  TImageList* FImages = nullptr;
  TTile* FFocused = nullptr;
  TTile* FPressed = nullptr;
  TTileGroup* FPressedCaption = nullptr;
  int32_t FScroll = 0;
  int32_t FContentWidth = 0;
  int32_t FContentHeight = 0;
  TTileLayout FLayout;
  bool FDestroying = false;
};

}  // namespace kvr
