/*
 * Shows business objects as groups of tiles on a dashboard page: a tile click opens a menu of
 * searches, actions or reports, a caption click a search bar for that object. AddBO appends table
 * names to BOList; groups and tiles carry an index into it as their tag, and FKinds records which
 * menu a tile gets. A click resolves tag to name and name to object through BusObjList at that
 * moment. Bar and search bar share a holder panel, so a change of content height or search bar
 * visibility must be followed by FitHolder. The dashboard hands its settings text through its
 * controls, while group order and visibility go through SysIni.
 */
#include "framework/views/kvrhomedashboard.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwmessagelog.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"

namespace kvr {

namespace {

// Colour values are written blue, green, red: 0xF0FBFF is blue F0, green FB, red FF.
constexpr TColor HomeCream = static_cast<TColor>(0xF0FBFF);
constexpr TColor HomeSkyBlue = static_cast<TColor>(0xF0CAA6);
constexpr TColor HomeMoneyGreen = static_cast<TColor>(0xC0DCC0);
constexpr size_t HomeGroupCaptionWhole = 30, HomeGroupCaptionKept = 29;
constexpr int32_t HomeReOpenTag = -2;
constexpr int32_t HomeTileWidth = 84, HomeTileHeight = 60, HomeIndent = 6, HomeCaptionHeight = 26;
constexpr int32_t HomeSmallColumns = 5, HomeLargeColumns = 6;

std::u16string HomeSpaced(std::u16string_view aName) {
  return FrameworkFunctions()->AddSpacesToMultiCapWords(aName);
}

// Empties a menu item's sub-items, freeing those that have an owner (the action and recent lists own
// theirs and forget them when freed).
void HomeClearItems(TMenuItem& aRoot) {
  while (aRoot.Count() > 0) {
    TMenuItem* Item = aRoot.Items(aRoot.Count() - 1);
    // Detached before being freed, so the root never holds a dead item. Items without an owner are
    // only detached, since their list frees them.
    aRoot.Remove(Item);
    if (Item->Owner() != nullptr) Item->Free();
  }
}

TMenuItem* HomeAddSeparator(TPopupMenu& aMenu) {
  // Owned by the menu, so HomeClearItems frees it together with the other items the next time the
  // menu is filled.
  auto* Item = Make<TMenuItem>(&aMenu);
  Item->SetCaption(u"-");
  aMenu.Items().Add(Item);
  return Item;
}

// The extensions of a master object; none for another kind.
std::vector<TfwBusinessObject*> HomeExtensions(TfwBusinessObject& aBO) {
  std::vector<TfwBusinessObject*> Found;
  // The cast yields null for anything but a master, which leaves the result empty. Null entries
  // are dropped, so callers may dereference what they get.
  if (auto* Master = dynamic_cast<TfwMasterBO*>(&aBO))
    for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I)
      if (TfwBusinessObject* E = Master->ExtensionBOList().BO(I)) Found.push_back(E);
  return Found;
}

std::vector<TfwBusinessObject*> HomeChildren(TfwBusinessObject& aBO) {
  std::vector<TfwBusinessObject*> Found;
  for (int32_t I = 0; I < aBO.ChildBOList().Count(); ++I)
    if (TfwBusinessObject* C = aBO.GetChildBO(I)) Found.push_back(C);
  return Found;
}

}  // namespace

// Up to 30 characters stay whole; a longer caption keeps its first 29 and gets three dots. A
// caption of 31 characters therefore becomes 32 characters after the prefix, not fewer.
std::u16string ShowHideGroupCaption(const std::u16string& aGroupCaption) {
  std::u16string Caption(SfwShowHideGroup);
  if (aGroupCaption.size() <= HomeGroupCaptionWhole) return Caption + aGroupCaption;
  return Caption + aGroupCaption.substr(0, HomeGroupCaptionKept) + u"...";
}

// ---- TfwSearchBar ----

TfwSearchBar::TfwSearchBar(TComponent* aOwner) : TPanel(aOwner) {
  // The width must be set before the children are placed, because their bounds derive from it. At
  // 400 the edit covers 12 to 320, the search button 320 to 354 and the close button 360 to 394;
  // the anchors then keep these right margins when the bar is stretched.
  SetBounds(0, 0, 400, 34);
  SetAlign(alTop);
  SetCaption(u"");
  SetColor(HomeCream);
  SearchEdit = Make<TEdit>(this);
  SearchEdit->SetParent(this);
  SearchEdit->SetBounds(12, 4, Width() - 92, 26);
  SearchEdit->SetAnchors(TAnchors{akLeft, akTop, akRight});
  SearchEdit->SetConstraints(TSizeConstraints{20, 20, 0, 0});
  SearchEdit->Font().SetName(SystemSettings().GUIFontName);
  // The large font size counts only when it is above 0; otherwise the edit is two points larger
  // than the normal GUI font.
  SearchEdit->Font().SetSize(SystemSettingsObject().GUILargeFontSize > 0 ? SystemSettingsObject().GUILargeFontSize
                                                                         : SystemSettings().GUIFontSize + 2);
  SearchEdit->SetTabOrder(0);
  SearchEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key != VK_RETURN) return;
    // Zeroing the key marks Return as handled, so it is not processed further after the search has
    // started.
    Key = 0;
    Search();
  };
  BusObjBtn = Make<TfwGlyphButton>(this);
  BusObjBtn->SetParent(this);
  BusObjBtn->SetBounds(Width() - 80, 4, 34, 26);
  BusObjBtn->SetAnchors(TAnchors{akTop, akRight});
  BusObjBtn->SetCaption(u"");
  BusObjBtn->SetHint(u"Search Business Object for selected Text");
  BusObjBtn->SetShowHint(true);
  BusObjBtn->OnClick = [this](TObject*) { Search(); };
  CloseBtn = Make<TfwGlyphButton>(this);
  CloseBtn->SetParent(this);
  CloseBtn->SetBounds(Width() - 40, 4, 34, 26);
  CloseBtn->SetAnchors(TAnchors{akTop, akRight});
  CloseBtn->SetCaption(u"");
  CloseBtn->SetHint(u"Hide search bar");
  CloseBtn->SetShowHint(true);
  CloseBtn->SetGlyphGraphic(ImageResources().FrameworkImageBMP(96));
  CloseBtn->OnClick = [this](TObject*) {
    // Hidden first, because FitHolder counts the search bar's height only while it is visible.
    // Under an owner that is not a tile bar the panel just disappears.
    SetVisible(false);
    if (auto* Bar = dynamic_cast<TfwBOTileBar*>(Owner())) Bar->FitHolder();
  };
}

// Points the bar at another table and drops the text typed for the previous one. For a name the
// registry does not hold, the old glyph stays and Search later does nothing.
void TfwSearchBar::SetBOTableName(const std::u16string& Value) {
  FBOTableName = Value;
  if (TfwBusinessObject* BO = BusObjList().Find(Value))
    BusObjBtn->SetGlyphGraphic(ImageResources().FrameworkImageJPG(BO->ImageIndex()));
  BusObjBtn->SetHint(std::u16string(SfwSearchBarHint) + Value);
  SearchEdit->SetText(u"");
}

void TfwSearchBar::Focus() {
  if (SearchEdit->CanFocus()) SearchEdit->SetFocus();
}

void TfwSearchBar::Search() {
  // Looked up by name on each search instead of keeping a pointer, so an unknown or empty table
  // name ends quietly here.
  TfwBusinessObject* BO = BusObjList().Find(FBOTableName);
  if (BO == nullptr) return;
  BO->ExecuteIntelligentSearch(SearchEdit->Text());
}

// ---- TfwBOTileBar ----

TfwBOTileBar::TfwBOTileBar(TComponent* aOwner)
    : TTileControl(aOwner), BOList(std::make_unique<TStringList>()), FIni(std::make_unique<TfwMemIni>()) {
  SetColor(HomeCream);
  SetImages(ImageResources().FrameworkImageList);
  TTileLayout Look;
  Look.CellWidth = HomeTileWidth;
  Look.CellHeight = HomeTileHeight;
  Look.Gap = HomeIndent;
  Look.Indent = HomeIndent;
  Look.GroupGap = HomeIndent;
  Look.GroupColumns = HomeSmallColumns;
  Look.CaptionHeight = HomeCaptionHeight;
  Look.Stacked = true;
  Look.GlyphAboveText = true;
  Look.TextColor = clBlack;
  SetLayout(Look);
  SetHeight(100);
  SetAlign(alClient);
  SearchBar = Make<TfwSearchBar>(this);
  // HolderPanel() creates the holder here, while the bar has no parent yet. A later SetParent from
  // outside is passed on to the holder.
  SearchBar->SetParent(HolderPanel());
  SearchBar->SetVisible(false);
  FPopupMenu = Make<TfwPopupMenu>(this);
  FPopupMenu->SetImages(ImageResources().FrameworkImageList);
  OnTileClick = [this](TObject*, TTile* Tile) { TileClick(Tile); };
  OnGroupCaptionClick = [this](TObject*, TTileGroup* Group) { GroupCaptionClick(Group); };
  OnMouseOver = [this](TObject*, const TTileHit& Hit) { MouseOver(Hit); };
}

TfwBOTileBar::~TfwBOTileBar() {
  // The handler captures this, so it is cut before the base class tears down the control.
  OnMouseOver = nullptr;
  // With a caption still under the mouse no further mouse event would put the cursor back, and the
  // hand would stay on the screen.
  if (HitGroup != nullptr && Screen().Cursor() == crHandPoint) Screen().SetCursor(crDefault);
}

// Made on first use and slipped between the bar and its parent: the holder takes over the bar's
// bounds and parent, then the bar moves inside and fills it. The holder belongs to the bar's
// owner, not to the bar, so freeing the bar alone does not free it.
TfwSaveablePanel* TfwBOTileBar::HolderPanel() {
  if (FHolderPanel == nullptr) {
    FHolderPanel = Make<TfwSaveablePanel>(Owner());
    FHolderPanel->SetCaption(u"");
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    FHolderPanel->MainControl = this;
    // The holder already has the old parent at this point; reversing the two steps would make
    // Parent() return the holder itself.
    TTileControl::SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

void TfwBOTileBar::SetParent(TWinControl* AParent) {
  // Taken out of its holder (the holder being freed does that) the bar really leaves.
  if (FHolderPanel != nullptr && AParent != nullptr && AParent != FHolderPanel) {
    // Whoever places the bar on a page really places the holder, so that the search bar moves
    // along with the tiles.
    FHolderPanel->SetParent(AParent);
    return;
  }
  // Leaving the holder also forgets it, since it may be in the middle of being freed; a later
  // HolderPanel() call builds a new one.
  if (AParent == nullptr && Parent() == FHolderPanel) FHolderPanel = nullptr;
  TTileControl::SetParent(AParent);
}

TfwSettingsIni& TfwBOTileBar::Ini() {
  return *FIni;
}

void TfwBOTileBar::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  AdoptSettingsIni(FIni, std::move(Value));
}

// Tags are positions in BOList, so entries may only be appended: removing or sorting them would
// make existing groups and tiles refer to other tables. A tag out of range gives an empty name.
std::u16string TfwBOTileBar::TableNameOfTag(intptr_t aTag) const {
  if (aTag < 0 || aTag >= BOList->Count()) return u"";
  return BOList->Strings(static_cast<int32_t>(aTag));
}

TTileGroup* TfwBOTileBar::GroupOf(std::u16string_view aTableName) const {
  for (int32_t I = 0; I < GroupCount(); ++I)
    if (TableNameOfTag(Groups(I)->Tag) == aTableName) return Groups(I);
  return nullptr;
}

// Adds one group for aBO. The order matters, because AddGroup and AddItem tag with the last BOList
// entry. On an empty bar, an object with two children takes entry 0 for its group and its own
// tiles, and the children take entries 1 and 2.
void TfwBOTileBar::AddBO(TfwBusinessObject* aBO) {
  if (aBO == nullptr) return;
  const std::u16string Table = aBO->GetTableName();
  BOList->Add(Table);
  // Each name is spaced on its own: spacing the joined text would double the blank after each comma.
  std::u16string Caption;
  const std::u16string Names = aBO->TableNamesCommaString();
  // Running up to and including the size handles an empty list or a trailing comma as one empty
  // piece, which is skipped. "A, B" gives "A" and " B", the latter trimmed to "B".
  for (size_t Start = 0; Start <= Names.size();) {
    size_t End = Names.find(u',', Start);
    if (End == std::u16string::npos) End = Names.size();
    const std::u16string Name(Trim(Names.substr(Start, End - Start)));
    if (!Name.empty()) Caption += (Caption.empty() ? u"" : u", ") + HomeSpaced(Name);
    Start = End + 1;
  }
  AddGroup(Caption, BOList->Count() - 1);
  SetShowHint(true);
  // FAddingKind works as a hidden argument of AddItem, which files it under the new tile; it must
  // be set before each change of tile kind.
  FAddingKind = tkEntity;
  AddItem(HomeSpaced(Table), aBO->ImageIndex(), static_cast<int32_t>(aBO->Color), false);
  FAddingKind = tkSearch;
  // True takes the glyph from the toolbar images instead of the framework image list, so the index
  // 46 is meaningful only in that list.
  AddItem(u"Search / Recent", 46, static_cast<int32_t>(aBO->Color), true);
  // Only the object's own actions decide whether this tile exists; once opened, its menu lists
  // those of the children as well.
  if (aBO->ActionsPresent(atEntity, atAction) || aBO->ActionsPresent(atEntity, atNew)) {
    FAddingKind = tkActions;
    AddItem(u"Actions", 30, static_cast<int32_t>(aBO->Color), true);
  }
  if (aBO->EntityReportsDashboardsPresent()) {
    FAddingKind = tkReports;
    AddItem(u"Reports / Dashboards", 26, static_cast<int32_t>(aBO->Color), true);
  }
  FAddingKind = tkChild;
  std::vector<TfwBusinessObject*> Children = HomeChildren(*aBO);
  // Children of the extensions follow the object's own, so a master's group shows both levels side
  // by side.
  for (TfwBusinessObject* Extension : HomeExtensions(*aBO))
    for (TfwBusinessObject* Child : HomeChildren(*Extension)) Children.push_back(Child);
  for (TfwBusinessObject* Child : Children) {
    // The child's name must be appended before AddItem, or the tile would carry the index of the
    // previous table.
    BOList->Add(Child->GetTableName());
    AddItem(HomeSpaced(Child->GetTableName()), Child->ImageIndex(), static_cast<int32_t>(Child->Color), false);
  }
  FitHolder();
}

void TfwBOTileBar::FitHolder() {
  // The page shows every group: the holder is as high as the groups stacked in it and the search bar.
  const int32_t Search = SearchBar != nullptr && SearchBar->Visible() ? SearchBar->Height() : 0;
  // The 2 pixels match the surplus HolderPanel() starts with. Content 300 high with a visible
  // search bar of 34 gives a holder of 336.
  HolderPanel()->SetHeight(ContentHeight() + 2 + Search);
}

void TfwBOTileBar::SetGroupColumns(int32_t aColumns) {
  // Changes a copy of the present layout, so the other measures survive. Fewer or more columns
  // change how tiles wrap and thus the height, hence the refit.
  TTileLayout Look = Layout();
  Look.GroupColumns = aColumns;
  SetLayout(Look);
  FitHolder();
}

// Puts the tile into the group added last and returns null when there is none. A colour below 1,
// which includes 0 for an unset or black one, becomes the default green.
TTile* TfwBOTileBar::AddItem(const std::u16string& aCaption, int32_t aImageIndex, int32_t aColor,
                             bool aToolbarImages) {
  if (GroupCount() == 0) return nullptr;
  TTileGroup* Group = Groups(GroupCount() - 1);
  TTile* Tile = Group->AddTile(aCaption, BOList->Count() - 1, tsSmall);
  Tile->SetColor(aColor < 1 ? HomeMoneyGreen : static_cast<TColor>(aColor));
  if (aToolbarImages) Tile->SetImages(ImageResources().ToolbarImages);
  Tile->SetGlyph(aImageIndex);
  FKinds[Tile] = FAddingKind;
  return Tile;
}

void TfwBOTileBar::MouseOver(const TTileHit& aHit) {
  TTileGroup* Over = aHit.Kind == thGroupCaption ? aHit.Group : nullptr;
  // Work is done only when the hovered caption changes, so moving within one caption does not set
  // the cursor again. Moving onto a tile or empty space counts as leaving it. The hint keeps the
  // last tile's caption until another tile is hit.
  if (Over != HitGroup) {
    if (HitGroup != nullptr) HitGroup->SetCaptionUnderlined(false);
    HitGroup = Over;
    if (HitGroup != nullptr) HitGroup->SetCaptionUnderlined(true);
    Screen().SetCursor(HitGroup != nullptr ? crHandPoint : crDefault);
  }
  if (aHit.Tile != nullptr) SetHint(aHit.Tile->Caption());
}

// Moves the group to the top and opens the search bar for its table. The new place is what
// SaveSettings stores later. The bar is shown before FitHolder, which measures it, and focused
// last, once it is visible and its text is cleared.
void TfwBOTileBar::GroupCaptionClick(TTileGroup* aGroup) {
  if (aGroup == nullptr) return;
  HitGroup = aGroup;
  aGroup->SetPosition(0);
  SetScrollOffset(0);
  SearchBar->SetVisible(true);
  FitHolder();
  SearchBar->SetBOTableName(TableNameOfTag(aGroup->Tag));
  SearchBar->Focus();
}

void TfwBOTileBar::TileClick(TTile* aTile) {
  FillTileMenu(aTile);
  const TPoint At = Screen().CursorPos();
  FPopupMenu->Popup(At.X, At.Y);
}

// Rebuilds the one menu shared by the tiles. It is emptied before any check, so a null tile or an
// unknown table leaves an empty menu and not the previous tile's commands.
void TfwBOTileBar::FillTileMenu(TTile* aTile) {
  HomeClearItems(FPopupMenu->Items());
  if (aTile == nullptr) return;
  TfwBusinessObject* BO = BusObjList().Find(TableNameOfTag(aTile->Tag));
  const auto Kind = FKinds.find(aTile);
  if (BO == nullptr || Kind == FKinds.end()) return;
  switch (Kind->second) {
    case tkEntity: FillEntityMenu(*BO); break;
    case tkSearch: FillSearchMenu(*BO); break;
    case tkActions: FillActionsMenu(*BO); break;
    case tkReports: FillReportsMenu(*BO); break;
    case tkChild: FillChildMenu(*BO); break;
  }
}

void TfwBOTileBar::AddReOpenItem(const std::u16string& aTableName, int32_t aImageIndex, bool aEnabled) {
  // ReOpenClick reads the table name back out of this caption, so the wording of SfwReOpenGrid and
  // the two texts removed there must stay in step.
  TMenuItem* Item = FPopupMenu->AddItem(
      FormatValues(SfwReOpenGrid, aTableName), [this](TObject* S) { ReOpenClick(S); }, u"", aImageIndex, aEnabled);
  Item->SetTag(HomeReOpenTag);
}

void TfwBOTileBar::ReOpenClick(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  TfwPageControl* Pages = MainPageControl();
  if (Item == nullptr || Pages == nullptr) return;
  // Hot key markers go first, since one inside the words would keep them from matching. "Re-Open
  // Orders Grid" becomes "Orders", the page to focus.
  const std::u16string Page =
      ReplaceAllStr(ReplaceAllStr(RemoveHotKeyMarkers(Item->Caption()), u"Re-Open ", u"", false), u" Grid", u"", false);
  Pages->SendFocusToPage(Page);
}

void TfwBOTileBar::AddRecordSearchItem(TfwBusinessObject& aBO) {
  // The handler keeps this pointer, so the object must outlive the menu item. The item is disabled
  // for an object without a list script.
  TfwBusinessObject* BO = &aBO;
  FPopupMenu->AddItem(
      std::u16string(SfwRecordSearch) + HomeSpaced(aBO.GetTableName()), [BO](TObject* S) { BO->RecordSearch(S); }, u"",
      55, !aBO.GetListScript().empty());
}

void TfwBOTileBar::FillEntityMenu(TfwBusinessObject& aBO) {
  TfwPageControl* Pages = MainPageControl();
  AddReOpenItem(aBO.GetTableName(), aBO.ImageIndex(), aBO.GridVisible());
  // The object's own item is enabled by its visible grid, an extension's by an existing page of
  // its table name; without a main page control the extension items are disabled.
  for (TfwBusinessObject* Extension : HomeExtensions(aBO))
    AddReOpenItem(Extension->GetTableName(), Extension->ImageIndex(),
                  Pages != nullptr && Pages->PageExists(Extension->GetTableName()));
  HomeAddSeparator(*FPopupMenu);
  aBO.AssignActions(*FPopupMenu, atSearch, atEntity);
}

void TfwBOTileBar::FillChildMenu(TfwBusinessObject& aBO) {
  AddReOpenItem(aBO.GetTableName(), aBO.ImageIndex(), aBO.GridVisible());
  HomeAddSeparator(*FPopupMenu);
  aBO.AssignActions(*FPopupMenu, atSearch, atEntity);
}

void TfwBOTileBar::FillSearchMenu(TfwBusinessObject& aBO) {
  const std::vector<TfwBusinessObject*> Extensions = HomeExtensions(aBO);
  AddRecordSearchItem(aBO);
  for (TfwBusinessObject* Extension : Extensions) AddRecordSearchItem(*Extension);
  const std::vector<TfwBusinessObject*> Children = HomeChildren(aBO);
  if (!Children.empty()) {
    HomeAddSeparator(*FPopupMenu);
    for (TfwBusinessObject* Child : Children) AddRecordSearchItem(*Child);
  }
  if (!Extensions.empty()) {
    HomeAddSeparator(*FPopupMenu);
    for (TfwBusinessObject* Extension : Extensions) {
      const std::vector<TfwBusinessObject*> Grand = HomeChildren(*Extension);
      if (Grand.empty()) continue;
      HomeAddSeparator(*FPopupMenu);
      for (TfwBusinessObject* Child : Grand) AddRecordSearchItem(*Child);
    }
  }
  if (aBO.RecentList() != nullptr && aBO.RecentList()->Count() > 0) {
    HomeAddSeparator(*FPopupMenu);
    // Has no handler: it only heads the recent records that AssignList appends below it.
    FPopupMenu->AddItem(u"RECENT RECORDS:", nullptr, u"", 94, true);
    aBO.RecentList()->AssignList(*FPopupMenu, false);
  }
}

void TfwBOTileBar::FillActionsMenu(TfwBusinessObject& aBO) {
  std::vector<TfwBusinessObject*> Children = HomeChildren(aBO);
  for (TfwBusinessObject* Extension : HomeExtensions(aBO))
    for (TfwBusinessObject* Child : HomeChildren(*Extension)) Children.push_back(Child);
  aBO.AssignActions(*FPopupMenu, atNew, atEntity);
  // The count tells whether the object added any "new" items, which holds because FillTileMenu
  // emptied the menu just before.
  if (FPopupMenu->Items().Count() > 0) HomeAddSeparator(*FPopupMenu);
  for (TfwBusinessObject* Child : Children) Child->AssignActions(*FPopupMenu, atNew, atEntity);
  if (aBO.ActionsPresent(atEntity, atAction)) {
    HomeAddSeparator(*FPopupMenu);
    aBO.AssignActions(*FPopupMenu, atAction, atEntity);
  }
  for (TfwBusinessObject* Child : Children)
    if (Child->ActionsPresent(atEntity, atAction)) Child->AssignActions(*FPopupMenu, atAction, atEntity);
}

void TfwBOTileBar::FillReportsMenu(TfwBusinessObject& aBO) {
  // Fixes the menu order: the object, its children, then each extension followed by its own
  // children. For each of them the reports come before the dashboards.
  std::vector<TfwBusinessObject*> Objects{&aBO};
  for (TfwBusinessObject* Child : HomeChildren(aBO)) Objects.push_back(Child);
  for (TfwBusinessObject* Extension : HomeExtensions(aBO)) {
    Objects.push_back(Extension);
    for (TfwBusinessObject* Child : HomeChildren(*Extension)) Objects.push_back(Child);
  }
  for (TfwBusinessObject* BO : Objects)
    for (TfwActionType Type : {atReport, atDashboard})
      if (BO->ActionsPresent(atEntity, Type)) BO->AssignActions(*FPopupMenu, Type, atEntity);
}

// Restores the order and visibility of the groups, and does nothing while the database is not
// connected. Positions are gathered before any group moves, because a move changes the indexes
// being read.
void TfwBOTileBar::LoadSettings() {
  if (!FrameworkServices().DBConnected()) return;
  struct TPlace {
    int32_t Wanted;
    int32_t Now;
    TTileGroup* Group;
  };
  std::vector<TPlace> Places;
  for (int32_t I = 0; I < GroupCount(); ++I) {
    TTileGroup* Group = Groups(I);
    const std::u16string T = TableNameOfTag(Group->Tag);
    // The present index is the default, so a group without a stored position keeps its place as
    // far as possible. With A stored as 2, B not stored at index 1 and C stored as 1, B and C tie
    // and the order becomes B, C, A.
    Places.push_back({SysIni()->ReadInteger(SfwMainTileBarSection, u"Group" + T, I, true), I, Group});
    Group->SetVisible(SysIni()->ReadBool(SfwMainTileBarSection, u"GroupVisible" + T, true, true));
  }
  // Stored positions first, ties in the present order, so that every group gets one place.
  std::stable_sort(Places.begin(), Places.end(), [](const TPlace& A, const TPlace& B) {
    return A.Wanted != B.Wanted ? A.Wanted < B.Wanted : A.Now < B.Now;
  });
  // Assigned from the front, so a later move does not disturb the places already given.
  for (size_t I = 0; I < Places.size(); ++I) Places[I].Group->SetPosition(static_cast<int32_t>(I));
  FitHolder();
}

// Writes each group's present index and visibility under the same keys LoadSettings reads, so the
// table name in the key must stay the same for a setting to be found again.
void TfwBOTileBar::SaveSettings() {
  if (!FrameworkServices().DBConnected()) return;
  for (int32_t I = 0; I < GroupCount(); ++I) {
    TTileGroup* Group = Groups(I);
    const std::u16string T = TableNameOfTag(Group->Tag);
    SysIni()->WriteInteger(SfwMainTileBarSection, u"Group" + T, I, true);
    SysIni()->WriteBool(SfwMainTileBarSection, u"GroupVisible" + T, Group->Visible(), true);
  }
}

// ---- TfwViewEntitiesDashboard ----

TfwViewEntitiesDashboard::TfwViewEntitiesDashboard(TComponent* aOwner, const std::u16string& aName)
    : TfwBaseDashboard(aOwner), FList(std::make_unique<TStringList>()) {
  if (!Trim(aName).empty()) SetName(aName);
  miShowMessageLog = Make<TMenuItem>(PopupMenu());
  miShowMessageLog->SetCaption(u"Show Message Log");
  miShowMessageLog->SetImageIndex(16);
  miShowMessageLog->OnClick = [](TObject*) { AddToMessageLog(u"Standard", u"", u"", u"", true, true); };
  // Second place in the menu, or first when the menu is still empty.
  PopupMenu()->Items().Insert(std::min(1, PopupMenu()->Items().Count()), miShowMessageLog);
  // Rebuilding at each popup keeps captions, icons and indexes in line with groups that were moved
  // or hidden since.
  PopupMenu()->OnPopup = [this](TObject*) { RebuildGroupItems(); };
}

TfwViewEntitiesDashboard::~TfwViewEntitiesDashboard() {
  // The handler captures this and must not run once the dashboard is going away.
  PopupMenu()->OnPopup = nullptr;
}

void TfwViewEntitiesDashboard::Notification(TComponent* AComponent, TOperation Operation) {
  TfwBaseDashboard::Notification(AComponent, Operation);
  if (Operation != opRemove || FList == nullptr) return;
  // FList holds plain pointers, so a freed control has to leave it, or the settings passes would
  // cast a dead object. The loop covers a control that was added more than once.
  for (int32_t I = FList->IndexOfObject(AComponent); I >= 0; I = FList->IndexOfObject(AComponent)) FList->Delete(I);
  if (AComponent == LargeEntitiesTB) LargeEntitiesTB = nullptr;
  if (AComponent == SmallEntitiesTB) SmallEntitiesTB = nullptr;
}

void TfwViewEntitiesDashboard::SetIniName(std::u16string_view aIniName) {
  SetName(std::u16string(aIniName));
}

// Registers a control for the settings passes and gives it a layout item. The name is settled
// first, because both the list entry and the item name use it: the first unnamed control becomes
// "Control0" with the item "ItemControl0".
void TfwViewEntitiesDashboard::Add(TControl* aControl) {
  if (aControl == nullptr) return;
  if (Trim(aControl->Name()).empty()) aControl->SetName(u"Control" + IntToStr(PanelCount++));
  FList->Add(aControl->Name(), aControl);
  // Asks to be told when the control is freed, even if another component owns it; Notification
  // relies on this.
  aControl->FreeNotification(this);
  BeginUpdate();
  TLayoutItem* Item = Root()->CreateItem(aControl, u"Item" + aControl->Name());
  Item->SetShowCaption(false);
  Item->SetVisible(true);
  EndUpdate();
}

// Meant to run once, since a further call would create new bars and overwrite the pointers to the
// first ones. A bar is made only when the registry counts at least one object for it.
void TfwViewEntitiesDashboard::AddBOTileBars() {
  TfwBusinessObjectList& List = BusObjList();
  const int32_t UserLevel = TfwBusinessObject::UserSecurityLevel();
  if (List.MasterLargerBOCount() >= 1) {
    LargeEntitiesTB = Make<TfwBOTileBar>(this);
    LargeEntitiesTB->SetName(u"LargeEntities");
    LargeEntitiesTB->SetColor(HomeSkyBlue);
    for (int32_t I = 0; I < List.Count(); ++I) {
      TfwBusinessObject* BO = List.Items(I);
      // A master qualifies by its type alone; a normal object needs two or more children and a
      // user level that reaches its security level. The small bar takes normal objects with at
      // most one child, so no object lands in both.
      const bool Large = BO->BusinessObjectType == botMaster ||
                         (BO->BusinessObjectType == botNormal && BO->ChildBOList().Count() >= 2 &&
                          UserLevel >= BO->SecurityLevel());
      if (Large) {
        LargeEntitiesTB->AddBO(BO);
        LargeEntitiesTB->SetGroupColumns(HomeLargeColumns);
      }
    }
    // The holder is added, not the bar, so the layout places tiles and search bar as one control.
    Add(LargeEntitiesTB->HolderPanel());
    // Has no handler of its own; RebuildGroupItems hangs one sub-item per group under it.
    miLargeEntities = PopupMenu()->AddItem(std::u16string(SfwLargeEntities), nullptr, u"", 24, true);
  }
  if (List.NormalSmallerBOCount() >= 1) {
    SmallEntitiesTB = Make<TfwBOTileBar>(this);
    SmallEntitiesTB->SetName(u"SmallEntities");
    for (int32_t I = 0; I < List.Count(); ++I) {
      TfwBusinessObject* BO = List.Items(I);
      if (BO->BusinessObjectType == botNormal && BO->ChildBOList().Count() <= 1 && UserLevel >= BO->SecurityLevel()) {
        SmallEntitiesTB->AddBO(BO);
        SmallEntitiesTB->SetGroupColumns(HomeSmallColumns);
      }
    }
    Add(SmallEntitiesTB->HolderPanel());
    miSmallEntities = PopupMenu()->AddItem(std::u16string(SfwSmallEntities), nullptr, u"", 24, true);
  }
}

void TfwViewEntitiesDashboard::RebuildGroupItems() {
  for (auto [Item, Bar] : {std::pair{miLargeEntities, LargeEntitiesTB}, std::pair{miSmallEntities, SmallEntitiesTB}}) {
    if (Item == nullptr || Bar == nullptr) continue;
    // The old sub-items are owned by the popup menu, so this frees them too; otherwise each popup
    // would leave another set behind.
    HomeClearItems(*Item);
    for (int32_t I = 0; I < Bar->GroupCount(); ++I) {
      TTileGroup* Group = Bar->Groups(I);
      auto* Sub = Make<TMenuItem>(PopupMenu());
      Sub->SetCaption(ShowHideGroupCaption(Group->Caption()));
      Sub->SetImageIndex(Group->Visible() ? 78 : 67);
      Sub->SetTag(I);
      TfwBOTileBar* Owner = Bar;
      Sub->OnClick = [Owner, I](TObject*) {
        // The item refers to its group by index, which is fresh because the menu is rebuilt before
        // it opens; the check covers a bar that has lost groups in between.
        if (I >= Owner->GroupCount()) return;
        Owner->Groups(I)->SetVisible(!Owner->Groups(I)->Visible());
        Owner->FitHolder();
      };
      Item->Add(Sub);
    }
  }
}

void TfwViewEntitiesDashboard::ControlsLoadSettings() {
  // Every control of the page came through Add, so FList alone is visited (the base pass would load
  // each twice).
  for (int32_t I = 0; I < FList->Count(); ++I) {
    auto* Saveable = dynamic_cast<ISaveable*>(FList->Objects(I));
    if (Saveable == nullptr) continue;
    // The control gets a copy of the dashboard's settings text before it reads, so its own store
    // must be filled ahead of LoadSettings.
    Saveable->Ini().SetAsString(MemIni().AsString());
    Saveable->LoadSettings();
  }
}

void TfwViewEntitiesDashboard::ControlsSaveSettings() {
  for (int32_t I = 0; I < FList->Count(); ++I) {
    auto* Saveable = dynamic_cast<ISaveable*>(FList->Objects(I));
    if (Saveable == nullptr) continue;
    // The text makes a round trip: copied into the control, extended by its SaveSettings, then
    // copied back. The next control thus starts from a text that holds the earlier ones' entries,
    // and skipping the first copy would lose them.
    Saveable->Ini().SetAsString(MemIni().AsString());
    Saveable->SaveSettings();
    MemIni().SetAsString(Saveable->Ini().AsString());
  }
}

void RegisterHomeDashboardClasses() {
  RegisterClass(fwViewEntitiesDashboardClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    // The empty name makes the constructor skip SetName, leaving the naming to whoever creates the
    // dashboard by class name.
    return std::make_unique<TfwViewEntitiesDashboard>(Owner, u"");
  });
}

}  // namespace kvr
