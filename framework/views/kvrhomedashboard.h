// The home page of the main window ("System Entities"): a dashboard holding tile bars of the business
// objects (one group per standing object with its children as further tiles), the search bar a group
// caption opens, and the cells the main window adds (activity viewer, data viewers). GUI thread only.
//
// Tile-bar settings: per user, section "MainTileBar" of ConfigurationSettings, for each group with
// table name T: "Group" + T (its position in its bar) and "GroupVisible" + T (shown or hidden).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/shell/fwapplicationform.h"
#include "framework/views/kvrdashboards.h"
#include "platform/ui/tiles/uitiles.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

class TEdit;
class TfwBusinessObject;
class TfwGlyphButton;
class TfwSaveablePanel;

inline constexpr std::u16string_view SfwMainTileBarSection = u"MainTileBar";
inline constexpr std::u16string_view SfwShowHideGroup = u"Show / Hide: ";
inline constexpr std::u16string_view SfwReOpenGrid = u"Re-Open %s Grid";
inline constexpr std::u16string_view SfwRecordSearch = u"Record Search: ";
inline constexpr std::u16string_view SfwLargeEntities = u"Large Entities";
inline constexpr std::u16string_view SfwSmallEntities = u"Small Entities";
inline constexpr std::u16string_view SfwSearchBarHint = u"Search: ";

// The "Show / Hide: " caption of a group: a caption of at most 30 characters stands whole, a longer one
// keeps its first 29 characters followed by "...".
std::u16string ShowHideGroupCaption(const std::u16string& aGroupCaption);

// The bar over a tile bar in which typed text finds and opens a record of BOTableName.
class TfwSearchBar : public TPanel {
 public:
  // 34 high, top-aligned, cream; the edit box, the search button and the close button (which hides the
  // bar).
  explicit TfwSearchBar(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwSearchBar"; }

  const std::u16string& BOTableName() const { return FBOTableName; }
  // The search button takes the object's picture and the hint "Search: <table>"; the edit box clears.
  void SetBOTableName(const std::u16string& Value);
  // Puts the keyboard focus into the edit box.
  void Focus();
  // The record search of BOTableName's object for the typed text (Enter and the search button).
  void Search();

  TfwGlyphButton* BusObjBtn = nullptr;
  TfwGlyphButton* CloseBtn = nullptr;
  TEdit* SearchEdit = nullptr;

 private:
  std::u16string FBOTableName;
};

// A tile control with one group per business object added; group and tile tags index BOList, which
// names the object each stands for.
class TfwBOTileBar : public TTileControl, public ISaveable {
 public:
  // Client-aligned, 100 high, over the framework pictures, with its popup menu; its search bar waits,
  // hidden, on the holder panel.
  explicit TfwBOTileBar(TComponent* aOwner);
  ~TfwBOTileBar() override;
  std::u16string ClassName() const override { return u"TfwBOTileBar"; }

  // Once a holder panel exists, another parent takes the holder panel instead.
  void SetParent(TWinControl* AParent) override;
  // The panel holding the bar and its search bar, made on first request (owned by the bar's owner, in
  // the bar's place).
  TfwSaveablePanel* HolderPanel();

  // A group for aBO: the entity, search, actions and reports tiles, then one per child (and, for a
  // master, per child of each extension).
  void AddBO(TfwBusinessObject* aBO);
  // The most tiles across one group.
  void SetGroupColumns(int32_t aColumns);
  // Sizes the holder panel to the shown groups and the search bar.
  void FitHolder();
  // A tile in the last group, tagged with BOList's last index.
  TTile* AddItem(const std::u16string& aCaption, int32_t aImageIndex, int32_t aColor, bool aToolbarImages);

  // Group order and visibility from (into) "MainTileBar", for the current user.
  void LoadSettings() override;
  void SaveSettings() override;
  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;

  // The table name a group or tile stands for; empty for a tag outside BOList.
  std::u16string TableNameOfTag(intptr_t aTag) const;
  // The group of that table name, nullptr for none.
  TTileGroup* GroupOf(std::u16string_view aTableName) const;
  // What a click on a tile or a group caption does (the mouse calls these).
  void TileClick(TTile* aTile);
  void GroupCaptionClick(TTileGroup* aGroup);
  // The popup menu as the tile's click fills it, not shown.
  void FillTileMenu(TTile* aTile);

  TfwPopupMenu* PopupMenu() const { return FPopupMenu; }
  std::unique_ptr<TStringList> BOList;
  TTileGroup* HitGroup = nullptr;
  TfwSearchBar* SearchBar = nullptr;

 private:
  enum TTileKind : uint8_t { tkEntity, tkSearch, tkActions, tkReports, tkChild };
  void MouseOver(const TTileHit& aHit);
  void AddReOpenItem(const std::u16string& aTableName, int32_t aImageIndex, bool aEnabled);
  void AddRecordSearchItem(TfwBusinessObject& aBO);
  void FillEntityMenu(TfwBusinessObject& aBO);
  void FillSearchMenu(TfwBusinessObject& aBO);
  void FillActionsMenu(TfwBusinessObject& aBO);
  void FillReportsMenu(TfwBusinessObject& aBO);
  void FillChildMenu(TfwBusinessObject& aBO);
  void ReOpenClick(TObject* Sender);

  TfwSaveablePanel* FHolderPanel = nullptr;
  std::unique_ptr<TfwMemIni> FIni;
  TfwPopupMenu* FPopupMenu = nullptr;
  std::map<const TTile*, TTileKind> FKinds;
  TTileKind FAddingKind = tkEntity;
};

// The home dashboard.
class TfwViewEntitiesDashboard : public TfwBaseDashboard, public IfwViewEntitiesDashboard {
 public:
  // Named aName (when not blank), with "Show Message Log" second in its popup menu.
  TfwViewEntitiesDashboard(TComponent* aOwner, const std::u16string& aName);
  ~TfwViewEntitiesDashboard() override;
  std::u16string ClassName() const override { return u"TfwViewEntitiesDashboard"; }

  // A control named "Control<n>" when blank, listed in FList and given a layout item of its own.
  void Add(TControl* aControl);
  // The large and small tile bars of the registry's business objects, and their popup items.
  void AddBOTileBars();
  // Every saveable control added takes the dashboard's text and loads (saves into it, and the
  // dashboard keeps its text).
  void ControlsLoadSettings() override;
  void ControlsSaveSettings() override;

  // IfwViewEntitiesDashboard.
  TWinControl* Control() override { return this; }
  void RefreshPage() override {}
  void SetRefreshAll(TNotifyEvent aRefreshAll) override { FRefreshAll = std::move(aRefreshAll); }
  void LoadSettings() override { TfwBaseDashboard::LoadSettings(); }
  void SaveSettings() override { TfwBaseDashboard::SaveSettings(); }
  void SetIniName(std::u16string_view aIniName) override;
  void AddBusObjTileBars() override { AddBOTileBars(); }
  void AddCell(TWinControl* aCell) override { Add(aCell); }
  void LoadArrangement() override { LoadSettings(); }
  void SaveArrangement() override { SaveSettings(); }

  // Empties and refills the "Large Entities" and "Small Entities" items from their bars' groups (the
  // menu's opening does this).
  void RebuildGroupItems();

  std::unique_ptr<TStringList> FList;
  TMenuItem* miShowMessageLog = nullptr;
  TMenuItem* miLargeEntities = nullptr;
  TMenuItem* miSmallEntities = nullptr;
  int32_t PanelCount = 0;
  TfwBOTileBar* LargeEntitiesTB = nullptr;
  TfwBOTileBar* SmallEntitiesTB = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TNotifyEvent FRefreshAll;
};

// Registers TfwViewEntitiesDashboard under the class name the main window asks for.
void RegisterHomeDashboardClasses();

}  // namespace kvr
