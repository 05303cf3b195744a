// The blocks through which a business-object work surface shows records on its diagram (record,
// resource-name, picture, comment and link-line blocks), the layout settings of one kind of record
// (TfwItemBlockProperties with its "[Properties]" text) and the block that stands for such a kind in
// design mode. None of these blocks belongs in a saved diagram text: the work surface takes them off
// before it saves. GUI thread only.
//
// The "[Properties]" text (the ObjectProperties column of the item's Resources row): the line
// "[Properties]" and one "key=value" line per key in this order, every line ended by a CR alone:
//   [Properties]\rBoundsTop=100\rBoundsLeft=100\rBoundsHeight=1000\rBoundsWidth=1000\r
//   StackXShift=30\rStackYShift=0\rHeight=120\rWidth=80\r
// Values are written in the shortest text that reads back exactly, with a "." whatever the user's
// locale; reading accepts "." or "," as the decimal separator, and a missing or unreadable key takes
// the default shown (BoundsHeight is the area's lower edge, not its height).
#pragma once

#include "platform/ui/diagram/uidiagram.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwItemBlock;
class TfwItemBlockProperties;
class TfwMemIni;
class TfwPopupMenu;

inline constexpr char16_t SfwItemBoundsNarrower[] =
    u"Block has been set with Boundary-Area narrower than itself, please change";
inline constexpr char16_t SfwDesigningBlockHint[] = u"Bounds area for display of Diagram Item";
inline constexpr char16_t SfwDesigningBlockText[] = u"Boundary area for \"%s\" Items";
inline constexpr char16_t SfwEditPropertiesOfGroup[] = u"Edit Properties of this Group";
inline constexpr char16_t SfwViewEditRecord[] = u"View/Edit Record";
inline constexpr char16_t SfwChangeDateOfRecord[] = u"Change Date of this record";
inline constexpr char16_t SfwChangeDateOfSelected[] = u"Change Date of Selected %d records";
inline constexpr char16_t fwDesigningBlockSettingsName[] = u"DesigningBlockSettingsForm";
inline constexpr char16_t fwItemPropertiesSection[] = u"Properties";

// Registers TfwCommentBlock, TfwItemBlock, TfwLinkLine, TGroupBlock and TfwImageBlock in the category
// "Unused" without captions, so that record blocks can live on a diagram and be read from text.
void RegisterItemBlocks();
// The business-object work surface's registrations in the category "Variable": TfwItemBlock
// ("Variable Item"), TfwCommentBlock ("Comment"), TfwLinkLine ("Link to Comment"), TfwDesigningItemBlock.
void RegisterVariableItemBlocks();

// Implemented by a window whose diagram shows record blocks when it can change the dates of records
// (the calendar work surface). A record's menu finds it by walking up the owners of its diagram.
class IfwItemBlockHost {
 public:
  virtual ~IfwItemBlockHost() = default;
  // Whether the record menu offers the change-date item.
  virtual bool CanChangeItemDates() const { return false; }
  // The change-date item was chosen on aBlock's menu (the selection says which records).
  virtual void ChangeItemDates(TfwItemBlock* aBlock) { (void)aBlock; }
};

// One record: a rounded square 120 × 200 whose first text cell (clipped, 96 per cent wide) shows the
// title and memo; it shows its hint and cannot be rotated or deleted by the user.
class TfwItemBlock : public TDiagramBlock {
 public:
  explicit TfwItemBlock(TComponent* AOwner);
  ~TfwItemBlock() override;
  std::u16string ClassName() const override { return u"TfwItemBlock"; }

  const std::u16string& Title() const { return FTitle; }
  // Stores the title and makes it the first cell's text.
  void SetTitle(const std::u16string& Value);
  const std::u16string& Memo() const { return FMemo; }
  // Only a different value acts: an empty cell becomes the memo; a cell with text and a non-empty memo
  // becomes that text, a CR and the memo; an empty memo puts the title back.
  void SetMemo(const std::u16string& Value);
  const std::u16string& ResourceName() const { return FResourceName; }
  // Only a value that is not blank acts: stores it and adds the icon block (left + 10, bottom − 42,
  // image of that resource's kind) grouped with this block on its diagram, icon in front. Call it after
  // the block has its bounds and diagram.
  void SetResourceName(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  // Stores the name and, when a business object of that name exists, makes the record's menu; a table
  // that names no business object gets none.
  void SetTableName(const std::u16string& Value);

  int32_t ID = 0;
  bool IsStackBlock = false;
  bool ReadOnly = false;
  // The icon block, nullptr until a resource name was set; owned by this block.
  class TfwResourceNameBlock* ResourceNameBlock() const { return FResourceNameBlock; }
  // The group of this block and its icon; owned by this block.
  TDiagramGroup* GroupBlock() const { return FGroupBlock; }
  // The record's menu, nullptr until a table naming a business object was set; owned by this block and
  // shown by a right click on it.
  TfwPopupMenu* PopupMenu() const { return FPopupMenu; }
  // Refills the menu as before it opens: "View/Edit Record" (image 16), a separator, and on a window
  // that changes dates the change-date item (image 62); each enabled only above the object's level.
  void PopupMenuPopup();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ViewEditRecordClick();
  void ChangeDateClick();
  IfwItemBlockHost* Host() const;
  std::u16string FTitle, FMemo, FResourceName, FTableName;
  class TfwResourceNameBlock* FResourceNameBlock = nullptr;
  TDiagramGroup* FGroupBlock = nullptr;
  TfwPopupMenu* FPopupMenu = nullptr;
};

// The 32 × 32 icon of a record that runs a stored resource; it cannot be resized.
class TfwResourceNameBlock : public TDiagramBlock {
 public:
  explicit TfwResourceNameBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwResourceNameBlock"; }
  int32_t IconID() const { return FIconID; }
  // Stores the value and shows the framework image of that number, centred.
  void SetIconID(int32_t Value);
  int32_t ID = 0;
  std::u16string ResourceName;

 private:
  int32_t FIconID = -1;
};

// A picture of the record kept in the Images table.
class TfwImageBlock : public TDiagramBlock {
 public:
  explicit TfwImageBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwImageBlock"; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(const std::u16string& Value) { FFileName = Value; }
  // ID above 0: shows the row's "Image" in the shared image viewer; a FileName: opens that file.
  void Execute();
  int32_t ID = 0;
  std::u16string ResourceName;
  std::u16string TableName = u"Images";

 private:
  std::u16string FFileName;
};

// A comment (Comments) or file note (FileNotes) of a record: block defaults, then pale yellow with
// left- and top-aligned text 90 per cent wide, clipped, and pen width 1.
class TfwCommentBlock : public TDiagramBlock {
 public:
  explicit TfwCommentBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCommentBlock"; }
  std::u16string FileName;
  int32_t ID = 0;
  std::u16string TableName;
};

// The dotted line from a record block to one of its attachments.
class TfwLinkLine : public TDiagramLine {
 public:
  explicit TfwLinkLine(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwLinkLine"; }
};

// Where and how large the records of one what-to-show item are drawn, in block coordinates.
class TfwItemBlockProperties : public TComponent {
 public:
  explicit TfwItemBlockProperties(TComponent* AOwner);
  ~TfwItemBlockProperties() override;
  std::u16string ClassName() const override { return u"TfwItemBlockProperties"; }

  // The "[Properties]" text of the current values (format at the top).
  std::u16string ObjectProperties() const;
  // Loads Value into Ini (made when missing), reads the eight keys with their defaults, shows
  // SfwItemBoundsNarrower when Width exceeds BoundsWidth, then ResetProperties.
  void SetObjectProperties(std::u16string_view Value);
  // Top := BoundsTop and Left := BoundsLeft as Ini holds them (100 each when missing or without Ini).
  void ResetProperties();
  double Left() const { return FLeft; }
  // Stores Value; when Value + Width lies beyond BoundsLeft + BoundsWidth a new row starts: Top grows by
  // Height + 10 and Left becomes BoundsLeft.
  void SetLeft(double Value);
  // Stores ObjectProperties in the ObjectProperties of Resources row ResourceID and loads it into Ini.
  void SaveSettings();
  // The settings text as last set or saved; nullptr before the first.
  TfwMemIni* Ini() const { return FIni.get(); }

  int32_t ResourceID = 0;
  std::u16string ItemName;
  std::u16string SQLStr;
  int32_t Index = 0;
  double BoundsTop = 100, BoundsLeft = 100, BoundsWidth = 1000, BoundsHeight = 1000;
  double Height = 120, Width = 80;
  double StackXShift = 30, StackYShift = 0;
  double Top = 100;
  TColor Color = clWhite;
  bool IsStacked = false;

 private:
  double FLeft = 100;
  std::unique_ptr<TfwMemIni> FIni;
};

// The area of one what-to-show item in design mode, with a sample record block (and a sample stack copy
// for stacked items) that the designer sizes; dotted, half transparent, cannot be rotated or deleted.
class TfwDesigningItemBlock : public TDiagramBlock {
 public:
  explicit TfwDesigningItemBlock(TComponent* AOwner);
  ~TfwDesigningItemBlock() override;
  std::u16string ClassName() const override { return u"TfwDesigningItemBlock"; }

  TfwItemBlockProperties* Properties() const { return FProperties; }
  // Keeps Value (owned elsewhere) and lays out this block and its samples from it, on this block's
  // diagram; set the diagram first.
  void SetProperties(TfwItemBlockProperties* Value);
  // Samples owned by this block; StackBlock only for stacked items.
  TfwItemBlock* ItemBlock() const { return FItemBlock; }
  TDiagramBlock* StackBlock() const { return FStackBlock; }
  // "Edit Properties of this Group", shown by a right click on the block.
  TfwPopupMenu* PopupMenu() const { return FPopupMenu; }
  // Copies this block's and the samples' geometry into the properties (sizes at least 40) and saves them.
  void SaveSettings();
  // "Edit Properties of this Group": edits the "[Properties]" text in the settings editor; on changes
  // the properties take it, the blocks are laid out again and SaveSettings runs.
  void EditPropertiesClick();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void LayOut();
  TfwItemBlockProperties* FProperties = nullptr;
  TfwItemBlock* FItemBlock = nullptr;
  TDiagramBlock* FStackBlock = nullptr;
  TfwPopupMenu* FPopupMenu = nullptr;
};

}  // namespace kvr
