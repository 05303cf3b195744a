// A business object's commands as actions: its reports, dashboards, work surfaces and exports, saved
// searches, procedure and child-grid commands, each with its kind, where it applies and the lowest user
// level that may use it. Forms build menus and buttons from the list by target and kind; a clicked item
// finds its action again by Tag. GUI thread only.
#pragma once

#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

// The kind of command an action is (the resources share it).
enum TfwActionType : uint8_t {
  atNone, atAction, atSearch, atChildGrid, atNewChild, atNew, atLinkTableGrid, atNewLinkTableItem, atLink,
  atDashboard, atReport, atWorkSurface
};
// Where an action applies: the program, the table as a whole, its current record, and so on.
enum TfwActionTarget : uint8_t {
  atUnknown, atProgramResource, atEntity, atRecord, atScheduler, atSystem, atTreeview
};

// The image a new action of kind aType shows when none is given (-1: none).
int32_t DefaultActionImageIndex(TfwActionType aType);

class TfwActionList;

class TfwAction : public TAction {
 public:
  explicit TfwAction(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwAction"; }

  // One line naming the action, its target and kind, its table and resource.
  std::u16string Details() const;

  TfwActionType ActionType = atNone;
  TfwActionTarget ActionTarget = atUnknown;
  // The command asks before it runs.
  bool CheckFirst = false;
  std::u16string Description;
  // The table the action belongs to or opens.
  std::u16string LinkTable;
  // The Resources or Searches row, or the record, the action stands for; handlers read it (never Tag).
  int32_t ResourceID = 0;
  int32_t SecurityLevel = 0;
  // A search action's SQL and settings text.
  std::u16string SQLStr;
  std::u16string ObjectProperties;
};

// What an action is made from for a row of the Resources table.
struct TfwResourceActionSource {
  int32_t ID = -1;
  std::u16string ResName;
  std::u16string Component;
  std::u16string Description;
  std::u16string LinkTable;
  int32_t SecurityLevel = 0;
  // The component's picture in the framework image list.
  int32_t ImageIndex = -1;
  TfwActionTarget ActionTarget = atUnknown;
};

// The business object's handlers a resource action runs.
enum TfwResourceHandler : uint8_t {
  rhExecuteReport, rhExecuteRecordWorkSurface, rhExecuteRecordDashboard, rhExecuteEntityDashboard
};

// What the action and recent lists learn of a table's business object.
struct TfwBusObjFacts {
  // The record it shows (0: none yet).
  int32_t ID = 0;
  int32_t ImageIndex = -1;
  int32_t SecurityLevel = 0;
};

// What the action and recent lists reach of the business objects, by table name; the business-object
// list fills it. A missing hook means: no business object (FindBusObj, ResourceHandler), nothing done
// (the others), the database object's level (UserSecurityLevel).
struct TfwBusObjHooks {
  // Whether a business object is registered for the table (exact name), and its facts.
  std::function<bool(const std::u16string& aTableName, TfwBusObjFacts& aFacts)> FindBusObj;
  // The handler aHandler of the table's business object; an empty one when it has none.
  std::function<TNotifyEvent(const std::u16string& aTableName, TfwResourceHandler aHandler)> ResourceHandler;
  // Loads record aID into the table's business object (its ID written: checks, recent lists, window).
  std::function<void(const std::u16string& aTableName, int32_t aID)> LoadRecord;
  // Shows the business object's edit window with the record it holds.
  std::function<void(const std::u16string& aTableName)> ShowBusObj;
  // Floats the business object's edit window (no parent) when it cannot take the focus.
  std::function<void(const std::u16string& aTableName)> FloatUnlessFocusable;
  // The logged-on user's security level.
  std::function<int32_t()> UserSecurityLevel;
};
TfwBusObjHooks& BusObjHooks();
// The user's level as the lists filter by it.
int32_t ActionUserSecurityLevel();
// FindBusObj through the hooks; false without them.
bool FindBusObjFacts(const std::u16string& aTableName, TfwBusObjFacts& aFacts);

// A push button that follows its action: caption, Enabled and Visible track it, a click executes it
// (the action is the handler's Sender).
class TfwActionButton : public TButton {
 public:
  explicit TfwActionButton(TComponent* AOwner);
  ~TfwActionButton() override;
  std::u16string ClassName() const override { return u"TfwActionButton"; }
  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);
  void Click() override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ActionChanged();
  TAction* FAction = nullptr;
  int32_t FActionClient = -1;
};

// Owns its actions (an action freed leaves the list). Positions run from 0 to ActionCount() - 1.
class TfwActionList : public TActionList {
 public:
  explicit TfwActionList(TComponent* AOwner);
  ~TfwActionList() override;
  std::u16string ClassName() const override { return u"TfwActionList"; }

  // The image list the actions' ImageIndex points into (not owned; nullptr for none).
  TComponent* Images() const { return FImages; }
  void SetImages(TComponent* Value) { FImages = Value; }

  // A new action owned by the list, its Tag and ResourceID both aResID.
  TfwAction* AddAction(const std::u16string& aCaption, int32_t aResID, TfwActionType aActionType);
  // As above with handler, target, level and image (-1: the kind's default); Tag afterwards is larger
  // than every other Tag in the list, so a menu item's Tag leads back here through ActionByTag.
  TfwAction* AddAction(const std::u16string& aCaption, int32_t aResID, TNotifyEvent aOnClick,
                       TfwActionType aActionType, TfwActionTarget aActionTarget, int32_t aSecurityLevel,
                       int32_t aImageIndex);
  // The action of a resource, its handler a method of the business object of the resource's LinkTable;
  // nullptr when that table has no business object or the user's level is below the resource's. Its Tag
  // is fresh as for the full AddAction; the resource's identity is in ResourceID.
  TfwAction* AddResource(const TfwResourceActionSource& aRes);

  // The first action with that Tag / that exact Caption; nullptr for none.
  TfwAction* ActionByTag(int64_t aTag) const;
  TfwAction* ActionByCaption(std::u16string_view aCaption) const;
  // The action a click came from: the action itself, or the action of the menu item or button (by its
  // Tag) that was clicked; nullptr when Sender leads to none of this list's actions.
  TfwAction* ActionOf(TObject* Sender) const;

  // Every caption followed by ", " and a line break, without the last separator; empty for none.
  std::u16string ActionCaptions() const;
  // The captions of the matching actions, each followed by ", ".
  std::u16string CaptionsByTargetType(TfwActionTarget aTarget, TfwActionType aType) const;
  int32_t CountByTargetType(TfwActionTarget aTarget, TfwActionType aType) const;
  // Frees the matching actions, from the end of the list.
  void ClearByTargetType(TfwActionTarget aTarget, TfwActionType aType);
  // Frees every action, from the end of the list.
  void Clear();
  // Frees the first action whose ResourceID is aID.
  void Delete(int32_t aID);
  // True when aCaption occurs in the captions (a part of a caption matches too).
  bool Exists(std::u16string_view aCaption) const;
  // True when an action's ResourceID is aID.
  bool Exists(int32_t aID) const;
  // 0 for an empty list, else one more than the largest Tag, at least 0.
  int64_t MaxTag() const;

  // Adds to aPopupMenu one item (owned by this list, linked to its action) per action of that target and
  // kind the user's level allows, from the last action to the first when aLastFirst.
  void AssignActions(TPopupMenu& aPopupMenu, TfwActionTarget aTarget, TfwActionType aType, bool aLastFirst);
  // Adds to aContainer one button (owned by this list, linked to its action, 200 wide) per allowed action
  // of that target and kind, in list order, at left 20 and top 20, 50, 80...
  void AssignButtons(TWinControl& aContainer, TfwActionTarget aTarget, TfwActionType aType);

  // By position; outside the list the texts answer an error text, the numbers -1, the handler none.
  std::u16string GetCaption(int32_t Index) const;
  int32_t GetImageIndex(int32_t Index) const;
  std::u16string GetSQLStr(int32_t Index) const;
  int32_t GetSecurityLevel(int32_t Index) const;
  int32_t GetID(int32_t Index) const;
  std::u16string GetObjectProperties(int32_t Index) const;
  std::u16string GetLinkTable(int32_t Index) const;
  TNotifyEvent GetActionExecute(int32_t Index) const;
  std::u16string Caption(int32_t Index) const { return GetCaption(Index); }
  int32_t ImageIndex(int32_t Index) const { return GetImageIndex(Index); }
  std::u16string SQLStr(int32_t Index) const { return GetSQLStr(Index); }
  int32_t SecurityLevel(int32_t Index) const { return GetSecurityLevel(Index); }
  int32_t ID(int32_t Index) const { return GetID(Index); }
  std::u16string ObjectProperties(int32_t Index) const { return GetObjectProperties(Index); }
  std::u16string LinkTable(int32_t Index) const { return GetLinkTable(Index); }
  TNotifyEvent ActionExecute(int32_t Index) const { return GetActionExecute(Index); }

 private:
  TfwAction* FwAction(int32_t Index) const;
  bool InRange(int32_t Index) const { return Index >= 0 && Index < ActionCount(); }
  TComponent* FImages = nullptr;
};

}  // namespace kvr
