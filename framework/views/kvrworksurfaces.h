// The work surfaces users open from resources: the business-object work surface, which draws one record
// block per row of each "WorkSurface Item" of a "WorkSurface" resource (with the records' comments, file
// notes and pictures), and the calendar work surface, which shows the records of one chosen day and
// moves records to another date. Both are made by class name (InstallWorkSurfaceClasses). GUI thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwresourcerunner.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrworksurfaceform.h"
#include "framework/views/kvrworksurfaceitems.h"

namespace kvr {

class TCheckGroup;
class TDateNavigator;
class TField;
class TJPEGImage;
class TPanel;
class TfwQuery;

inline constexpr char16_t SfwWorksurfaceBadSQL[] =
    u"\"Worksurface\" failed to load due to incorrect Database SQL.\rPlease rewrite the SQL in the resources "
    u"data-table";
inline constexpr char16_t SfwWorksurfaceManyItems[] =
    u"There are %d items to display ... adding them all may take some time!";
inline constexpr char16_t SfwWorksurfaceLoadFailed[] = u"Failed to load \"%s\" Worksurface ... ";
inline constexpr char16_t SfwWorksurfaceFaultyText[] =
    u"Problem loading Worksurface from ResourceID %d\rIt is possible the Resource ObjectProperties are "
    u"faulty.\r[ERR: uWorksurfaces 2927]";
inline constexpr char16_t SfwImageReferenceFailed[] =
    u"Attempt to add reference to Image: %d failed. The image may have been deleted";
inline constexpr char16_t SfwAutoAddFailed[] =
    u"Unable to auto-add event, as attempt to post the record created an error.";
inline constexpr char16_t SfwDummyRecord[] = u"Dummy \"%s\" Record";
inline constexpr char16_t SfwPickNewDate[] = u"Pick a new date for the item(s)";
inline constexpr char16_t SfwSameDate[] = u"New date is the same as the current date, no changes made";
inline constexpr char16_t SfwRecordsUpdated[] = u"%d records updated";
// The records passed over, one "<table> <identity>: <reason>" line each.
inline constexpr char16_t SfwDateChangePassedOver[] = u"These records were not moved:\r%s";
inline constexpr char16_t SfwDateChangeFailed[] = u"No records were moved: %s";
inline constexpr char16_t SfwNoDateValue[] = u"it has no date";
inline constexpr char16_t SfwNoDateColumn[] = u"its table has no date column";
inline constexpr char16_t SfwNotEditable[] = u"you may not edit it";
inline constexpr char16_t SfwAlreadyOnDate[] = u"it is already on that day";
inline constexpr char16_t SfwWhatToShowCaption[] = u"What To Show";
inline constexpr char16_t SfwShowHideExtraControls[] = u"Show/Hide \"What to Show\" panel";
inline constexpr char16_t SfwShowHideExtraControlsAndCalendar[] = u"Show/Hide \"What to Show\" panel and Calendar";
inline constexpr char16_t SfwShowHideItemsLayer[] = u"Show / Hide \"Items\" Layer";

// Registers both surfaces under their class names, for the resource runner and the application form.
void InstallWorkSurfaceClasses();

class TfwBOWorkSurfaceForm : public TfwWorkSurfaceForm,
                             public IfwResourceWorkSurface,
                             public IfwResourceRecordWindow {
 public:
  explicit TfwBOWorkSurfaceForm(TComponent* AOwner);
  ~TfwBOWorkSurfaceForm() override;
  std::u16string ClassName() const override { return u"TfwBOWorkSurfaceForm"; }

  // Asks as the plain surface does; on Yes the records go and one designing block per item comes.
  void StartEditingDiagram(TObject* Sender) override;
  // With a resource bound: every item's "[Properties]" and the diagram text are stored, then the
  // records are drawn again.
  void StopEditingDiagram(TObject* Sender) override;

  // An "Add <name>" item: a record of that business object is inserted and posted and drawn as a
  // dummy block; a failure is shown and nothing is drawn.
  virtual void AddRecordClick(TObject* Sender);
  // One entry per "WorkSurface Item" row of this surface's name, ticked as the user's settings say.
  virtual void LoadWhatToShow();
  virtual void DiagramControlDblClick(TObject* Sender, TDiagramControl* Control);
  // The resource aResName runs in a window of its own with VariableID aID.
  virtual void RunItemResource(const std::u16string& aResName, int32_t aID);
  // LocalQ holds the rows of aSQL formatted with SelectedID; a faulty SQL shows SfwWorksurfaceBadSQL
  // and leaves it closed.
  virtual void OpenItemQuery(const std::u16string& aSQL);
  int32_t ResourceID() const { return FResourceID; }
  // Binds the form to the work surface's Resources row: name, panel, what-to-show list, diagram text
  // (a faulty one is named in a message and the diagram stays empty), comment sizes.
  void SetResourceID(int32_t aID) override;
  // Registers the palette groups and the record blocks.
  void AddAllObjects() override;
  // Frees every record block and attachment and draws the ticked items' rows again.
  void LoadDiagramItems() override;
  void SetSelectedDate(double aDate) override { (void)aDate; }
  void SetSelectedRecordID(int32_t aID) override { SetSelectedID(aID); }

  const std::u16string& ObjectProperties() const { return FObjectProperties; }
  // A non-empty text replaces the drawing; a faulty one raises SfwWorksurfaceFaultyText.
  void SetObjectProperties(const std::u16string& Value);
  int32_t SelectedID() const { return FSelectedID; }
  void SetSelectedID(int32_t Value);

  // The zoom, read once per form, and written.
  void LoadSettings();
  void SaveSettings();
  void RefreshClick(TObject* Sender);

  // A record block of the item, owned by the form, at the item's place and size, in front.
  TfwItemBlock* AddItemBlock(TfwItemBlockProperties* aProps);
  // Attachments of aBlock, hung on a dotted link line behind its collapsed link point.
  TfwCommentBlock* AddCommentBlock(int32_t aUserClickedID, const std::u16string& aTitle, const std::u16string& aMemo,
                                   TColor aColor, TfwItemBlock* aBlock);
  TfwCommentBlock* AddFileNoteBlock(int32_t aUserClickedID, const std::u16string& aTitle, const std::u16string& aMemo,
                                    TColor aColor, TfwItemBlock* aBlock);
  TfwImageBlock* AddImageBlock(int32_t aUserClickedID, TField* aThumbImage, TfwItemBlock* aBlock);

  // The what-to-show items in list order, owned by the form.
  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TfwItemBlockProperties* Items(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  bool ItemTicked(int32_t Index) const;
  // Ticks or unticks an entry as a click on it does.
  void SetItemTicked(int32_t Index, bool Value);
  // The record blocks drawn (stack copies included), and the attachments and link lines of one block.
  const std::vector<TfwItemBlock*>& RecordBlocks() const { return FRecordBlocks; }
  std::vector<TDiagramControl*> Attachments(const TfwItemBlock* aBlock) const;
  // Whether aBlock's attachments are collapsed (hidden); a click on the block flips it.
  bool Collapsed(const TfwItemBlock* aBlock) const;
  void SetCollapsed(TfwItemBlock* aBlock, bool Value);
  const std::vector<TfwDesigningItemBlock*>& DesigningBlocks() const { return FDesigningBlocks; }
  // The identity of the record the last successful "Add" made (0 before any).
  int32_t LastAddedID = 0;

  // The menu handlers.
  void miShowHideExtraControlsClick(TObject* Sender);
  void miShowHideItemsClick(TObject* Sender);
  void CollapseCommentsClick(TObject* Sender);
  // Selected comment blocks give their size to the next comments.
  void DiagramControlResized(TDiagramControl* Control);
  // The "Add <name>" item of the view menu for that item name; nullptr when none.
  TMenuItem* AddItemMenu(std::u16string_view aItemName) const;

  std::u16string WorksurfaceName;
  TPanel* pnlExtraControls = nullptr;
  TCheckGroup* cgWhatToShow = nullptr;
  std::unique_ptr<TfwQuery> LocalQ;
  std::unique_ptr<TJPEGImage> JPGImage;
  int32_t UserClickedID = 0;
  int32_t CommentHeight = 350, CommentWidth = 250;
  int32_t CommentXOffSet = 50, CommentYOffSet = 50, LinkOffset = 8;
  bool ItemsVisible = true;
  bool SettingsLoaded = false, SettingWhatToShow = false;
  TMenuItem *miShowHideItems = nullptr, *miItemShowHideExtraControls = nullptr, *miRefresh = nullptr;

 protected:
  // The item SQL with its argument filled in.
  virtual std::u16string FormatItemSQL(const std::u16string& aSQL) const;
  // The name of the business object of an "Add" item (the caption without "Add ").
  static std::u16string AddItemName(TObject* Sender);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Inserts and posts a record of the item's business object and draws it; false (after a message) when
  // that failed.
  bool AddDummyRecord(const std::u16string& aName);

 private:
  void AddWhatToShowItem(int32_t aID, const std::u16string& aName, const std::u16string& aSQL,
                         const std::u16string& aProperties);
  void WhatToShowClick(int32_t Index);
  void FreeRecordBlocks();
  // A record block of the item, owned by the form and listed, not yet on the diagram.
  TfwItemBlock* NewItemBlock(TfwItemBlockProperties* aProps);
  void DrawItem(TfwItemBlockProperties* aProps);
  void ArrangeLayers();
  void LoadAttachments();
  void LoadAttachmentsOf(TfwItemBlock* aBlock);
  // Places aAttachment beside aBlock and links it.
  void PlaceAttachment(TDiagramBlock* aAttachment, TfwItemBlock* aBlock);
  void ControlClick(TDiagramControl* Control);
  std::u16string SettingsSection() const { return WorksurfaceName; }

  int32_t FResourceID = 0;
  std::u16string FObjectProperties;
  int32_t FSelectedID = -1;
  std::vector<TfwItemBlockProperties*> FItems;
  std::vector<TMenuItem*> FAddItems;
  std::vector<TfwItemBlock*> FRecordBlocks;
  // Comments, file notes, pictures and link lines; each with its record block.
  struct TAttachment {
    TfwItemBlock* Block;
    TDiagramControl* Control;
  };
  std::vector<TAttachment> FAttachments;
  std::vector<const TfwItemBlock*> FExpanded;
  std::vector<TfwDesigningItemBlock*> FDesigningBlocks;
};

class TfwBOCalendarWorkSurfaceForm : public TfwBOWorkSurfaceForm,
                                     public IfwItemBlockHost,
                                     public IfwCalendarWorkSurface {
 public:
  explicit TfwBOCalendarWorkSurfaceForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBOCalendarWorkSurfaceForm"; }

  double SelectedDate() const { return FSelectedDate; }
  // Moves the navigator to the day and draws the records again.
  void SetSelectedDate(double Value) override;
  void DateNavigatorChanged(TObject* Sender);

  // The inherited add, then a shown record of a table with date columns is put in edit state with
  // the chosen day in them (DateEnd one hour later) for the user to save.
  void AddRecordClick(TObject* Sender) override;
  // MinDate is the selected day, VariableID the record last double-clicked.
  void RunItemResource(const std::u16string& aResName, int32_t aID) override;
  // Asks for the new date, then moves every selected record's date (and DateEnd with DateStart) by the
  // days between, in one transaction: records without a date, already on the day or not editable by
  // the user are passed over and named; a failure moves none. The window reloads.
  void ChangeDateClick(TfwItemBlock* aBlock);

  bool CanChangeItemDates() const override { return true; }
  void ChangeItemDates(TfwItemBlock* aBlock) override { ChangeDateClick(aBlock); }

  // The daily-activity page.
  void SetResourceID(int32_t aID) override { TfwBOWorkSurfaceForm::SetResourceID(aID); }
  void AddAllObjects() override { TfwBOWorkSurfaceForm::AddAllObjects(); }
  void SelectToday() override;
  TWinControl* Control() override { return this; }
  void RefreshPage() override { LoadDiagramItems(); }
  void SetRefreshAll(TNotifyEvent aRefreshAll) override;
  void LoadSettings() override { TfwBOWorkSurfaceForm::LoadSettings(); }
  void SaveSettings() override { TfwBOWorkSurfaceForm::SaveSettings(); }

  TDateNavigator* DateNavigator = nullptr;

 protected:
  std::u16string FormatItemSQL(const std::u16string& aSQL) const override;

 private:
  double FSelectedDate = 0;
  TNotifyEvent FRefreshAll;
};

}  // namespace kvr
