// The work surface window: one diagram that users look at and, after switching to design mode, draw on
// with the palette of registered "Workflow" kinds; its view and design menus with the editing actions
// (clipboard, alignment, order, undo and redo over a bounded stack of diagram texts, text, font,
// colours, shadow), zoom, line style, width and transparency of the selection, the diagram text saved to
// and loaded from files, a JPEG picture, print preview, the navigator and a title filter over record
// blocks; with it the search window of that filter and the line-style dialog. GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/diagram/uidiagram.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

namespace kvr {

class TButton;
class TEdit;
class TImage;
class TImageList;
class TRadioGroup;
class TToolbar;
class TToolButton;
class TfwGlyphButton;
class TfwPopupMenu;
class TfwWorkSurfaceForm;

inline constexpr char16_t SfwStartEditingDiagram[] =
    u"Switch to \"design mode\" to edit the position of elements of this WorkSurface?\rAre you sure?";
inline constexpr char16_t SfwLoadOverModified[] =
    u"Are you sure?\rDiagram has been modified, if you load changes will be lost.";
inline constexpr char16_t SfwExitModified[] =
    u"Exit: Are you sure?\rDiagram has been modified, if you exit changes will be lost.";
inline constexpr char16_t SfwPickZoomPercentage[] = u"Pick Zoom Percentage (%d%%)";
inline constexpr char16_t SfwNewLineWidth[] = u"New Line Width";
inline constexpr char16_t SfwTransparencyPrompt[] = u"Transparency (Higher number is more transparent)";
inline constexpr char16_t SfwDiagramImageName[] = u"Quorra WorkSurface";
inline constexpr char16_t SfwDiagramImageFilter[] = u"JPG Image|*.jpg";
// The file name, then the reason.
inline constexpr char16_t SfwDiagramLoadFailed[] = u"The diagram file %s could not be read: %s";
inline constexpr char16_t SfwDiagramSaveFailed[] = u"The diagram file %s could not be written: %s";
// The file name, then the class names.
inline constexpr char16_t SfwDiagramClassesSkipped[] =
    u"The diagram file %s holds controls of kinds this program does not know (%s); they are not shown and "
    u"saving the diagram leaves them out";
inline constexpr char16_t SfwDiagramForeignText[] =
    u"it holds a diagram in a form this program does not read";
inline constexpr char16_t SfwSearchPrompt[] = u"type to search";
inline constexpr char16_t SfwWorksurfaceSearchCaption[] = u"Worksurface Search / Filter";
inline constexpr char16_t SfwDiagramFileFilter[] = u"Diagram files (*.dgr)|*.dgr|All files (*)|*";

// The modal dialog that picks the pen style "Line Style" applies. Reused, so the choice stays.
class TfrmLineStyle : public TForm {
 public:
  explicit TfrmLineStyle(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfrmLineStyle"; }
  // The style of the chosen item ("Dash", "Dash Dot", "Dash Dot Dot", "Dot", "Solid"); solid for none.
  TPenStyle LineStyle() const;
  // Ends the dialog.
  void btnOKClick(TObject* Sender);

  TImage* imgLInes = nullptr;
  TRadioGroup* rgLineStyle = nullptr;
  TButton* btnOK = nullptr;
};

// The search bar of a work surface: Enter (or the search button) filters its record blocks by the text
// typed, Escape (or the clear button) shows them all again with the prompt back.
class TfwWorksurfaceFilterForm : public TForm {
 public:
  explicit TfwWorksurfaceFilterForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwWorksurfaceFilterForm"; }
  // Builds the window and its controls; a second call does nothing.
  void AfterCreate();

  // The edit's enter and exit handlers; ExitEdit also runs when the window stops being the active one.
  void EnterEdit(TObject* Sender);
  void ExitEdit(TObject* Sender);
  // A text other than the prompt filters; otherwise filtering is switched off.
  void SearchClick(TObject* Sender);
  // Filtering off, the prompt back, all selected, in grey.
  void ClearClick(TObject* Sender);
  // Every key turns the text black; Enter searches, Escape clears.
  void SearchEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);

  TEdit* SearchEdit = nullptr;
  TfwGlyphButton* SearchBtn = nullptr;
  TfwGlyphButton* ClearBtn = nullptr;
  // The surface filtered; set by it after creation.
  TfwWorkSurfaceForm* WorkSurface = nullptr;
};

class TfwWorkSurfaceForm : public TForm {
 public:
  // Builds the window (no border, 1191 × 667, Tahoma) with the hidden palette, the diagram, both menus
  // and the 25 editing actions; registers the record blocks' classes.
  explicit TfwWorkSurfaceForm(TComponent* AOwner);
  ~TfwWorkSurfaceForm() override;
  std::u16string ClassName() const override { return u"TfwWorkSurfaceForm"; }

  // Asks SfwStartEditingDiagram; on Yes: palette shown, design menu on the diagram, unfrozen, editing.
  virtual void StartEditingDiagram(TObject* Sender);
  // Palette hidden, view menu on the diagram, DiagramModified and Frozen set. EditingDiagram is left
  // to the descendants.
  virtual void StopEditingDiagram(TObject* Sender);

  // Appends an item to the view menu, after a separator when aSpacerBefore.
  TMenuItem* AddAction(const std::u16string& aMenuItemCaption, TNotifyEvent aAction, int32_t aImageIndex,
                       bool aSpacerBefore);

  // The registrations of the palette groups and the record blocks; no window needed.
  static void RegisterBasicBlockObjects();
  static void RegisterLineObjects();
  static void RegisterArrowObjects();
  static void RegisterMachineObjects();
  static void RegisterWarehouseObjects();
  static void RegisterItemBlocks();
  static void SetBlockDefaults(TDiagramBlock* aBlock);
  static void SetLineDefaults(TDiagramLine* aLine);

  bool Frozen() const { return FFrozen; }
  // True adds crNoMove to every control; false takes crNoMove and crNoSelect off every control.
  void SetFrozen(bool Value);
  bool DiagramModified() const { return FDiagramModified; }
  // Also enables or disables "Save Diagram".
  void SetDiagramModified(bool Value);
  bool Filtered() const { return FFiltered; }
  // Every record block is shown again; then, when Value and Filter is not empty, a record block stays
  // visible only when its title is not empty and " " + title contains Filter (letters a to z compared
  // as capitals); the others are hidden with their icon, and the attachments of every block examined
  // are hidden until the filter is written again. Other controls are never touched.
  void SetFiltered(bool Value);
  std::u16string Filter;
  bool EditingDiagram = false;

  // Made on first use, owned by the form.
  TfrmLineStyle* LineStyleSelector = nullptr;
  TfwWorksurfaceFilterForm* WorksurfaceFilterForm = nullptr;

  TToolbar* DiagramToolBar = nullptr;
  TDiagram* Diagram = nullptr;
  TfwPopupMenu* pmBaseDiagram = nullptr;
  TfwPopupMenu* pmDesigningDiagram = nullptr;
  TFileDialogOptions OpenDialog;
  TFileDialogOptions SaveDialog;
  TActionList* alDiagram = nullptr;
  TAction *dGrid = nullptr, *dSelectAll = nullptr, *dCut = nullptr, *dCopy = nullptr, *dPaste = nullptr;
  TAction *dAlignLeft = nullptr, *dAlignRight = nullptr, *dAlignTop = nullptr, *dAlignBottom = nullptr;
  TAction *dCentreHoriz = nullptr, *dCentreVert = nullptr, *dSameHeight = nullptr, *dSameWidth = nullptr;
  TAction *dSameSize = nullptr, *dSameSpaceHoriz = nullptr, *dSameSpaceVert = nullptr;
  TAction *dBringToFront = nullptr, *dSendToBack = nullptr, *dRedo = nullptr, *dUndo = nullptr;
  TAction *dEditText = nullptr, *dSetFont = nullptr, *dShapeColor = nullptr, *dLineColor = nullptr;
  TAction* dShadow = nullptr;

  // Items of the two menus that the handlers and preparations change.
  TMenuItem *miStartEditing = nullptr, *miZoom = nullptr, *miPickZoomPercentage = nullptr;
  TMenuItem *miSaveDiagram = nullptr, *miLoadDiagram = nullptr, *miExport = nullptr;
  TMenuItem *miStopEditing = nullptr, *miZoom1 = nullptr, *miPickZoomPercentage1 = nullptr;
  TMenuItem *miAlign = nullptr, *miSize = nullptr, *miSpace = nullptr, *miLine = nullptr;
  TMenuItem *miLineStyle = nullptr, *miLineWidth = nullptr, *miTransparency = nullptr;
  TMenuItem *miLineColor = nullptr, *miBackgroundColour = nullptr;

  // The published handlers.
  void DiagramMouseWheel(TObject* Sender);
  // Answers whether the window may close.
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  // A hint that is empty or one blank is not shown. A text with a '|' splits: the part before it is
  // the caption; when a business object of that name exists the text becomes the part after it. The
  // diagram's hints are shown through it, the caption as their first line, for 4 seconds.
  bool HintStyleControllerShowHintEx(std::u16string& aCaption, std::u16string& aHintStr);
  void miBackgroundColourClick(TObject* Sender);
  void miLineStyleClick(TObject* Sender);
  void miLineWidthClick(TObject* Sender);
  // Reads the chosen file into a new diagram first; the shown one is replaced only when that worked,
  // otherwise a message names the file.
  void miLoadDiagramClick(TObject* Sender);
  void miPickZoomPercentageClick(TObject* Sender);
  void miSaveDiagramClick(TObject* Sender);
  void miTransparencyClick(TObject* Sender);
  void miZoom100Click(TObject* Sender);
  // Adds the item's tag (Sender is the menu item) to the zoom.
  void miZoomOutClick(TObject* Sender);
  void miZoomToFitClick(TObject* Sender);
  void pmBaseDiagramPopup(TObject* Sender);
  void pmDesigningDiagramPopup(TObject* Sender);
  void miPrintClick(TObject* Sender);
  void miSaveImageClick(TObject* Sender);
  void miShowDiagramNavClick(TObject* Sender);
  void SearchFilter1Click(TObject* Sender);

  // Undo and redo keep at most this many diagram texts each.
  static constexpr size_t UndoDepth = 50;
  bool CanUndo() const { return !FUndo.empty(); }
  bool CanRedo() const { return !FRedo.empty(); }
  size_t UndoCount() const { return FUndo.size(); }
  // The palette's buttons, one per "Workflow" kind in registration order; each inserts one control.
  int32_t PaletteButtonCount() const { return static_cast<int32_t>(FPaletteButtons.size()); }
  TToolButton* PaletteButtons(int32_t Index) const { return FPaletteButtons.at(static_cast<size_t>(Index)); }
  // Inserts a control of the registered kind aId selected in the middle of the visible part of the
  // diagram (a new block gets the block defaults' place, a line runs 100 pixels); nullptr for an
  // unknown kind.
  TDiagramControl* InsertControl(std::u16string_view aId);

 protected:
  // The text of the controls the diagram owns (what is drawn; blocks that other components own and
  // place, such as record blocks, are not part of it).
  virtual std::u16string DiagramText() const;
  // Replaces the controls the diagram owns by those of Text, keeping the others on the diagram; raises
  // what the diagram's reader raises, with the shown controls untouched.
  virtual void LoadDiagramText(std::u16string_view Text);
  // After every change of the drawing: the undo stack takes the text before it.
  virtual void DiagramChanged();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void BuildMenus();
  void BuildActions();
  void BuildPalette();
  TAction* NewAction(TAction*& Field, const std::u16string& Caption, TShortCut ShortCut, int32_t ImageIndex,
                     TMenuItem* Item, std::function<void()> Execute);
  TMenuItem* NewItem(TMenuItem& Parent, const std::u16string& Caption, int32_t ImageIndex,
                     TNotifyEvent OnClick);
  TMenuItem* NewSpacer(TMenuItem& Parent);
  void ApplyZoomCaptions();
  // The selection split by kind, in stacking order.
  std::vector<TDiagramBlock*> SelectedBlocks() const;
  std::vector<TDiagramLine*> SelectedLines() const;
  std::vector<TDiagramControl*> SelectedControls() const;
  // Runs Change and records the text before it for undo when the drawing changed.
  void Edit(const std::function<void()>& Change);
  void TakeUndoBase();
  void RestoreText(const std::u16string& Text);
  void Undo();
  void Redo();
  void CopySelection(bool Cut);
  void Paste();
  enum TAlignKind : uint8_t {
    akLeftEdges,
    akRightEdges,
    akTopEdges,
    akBottomEdges,
    akHorzCentres,
    akVertCentres,
    akSameHeight,
    akSameWidth,
    akSameSize,
    akSameSpaceHorz,
    akSameSpaceVert
  };
  void AlignSelection(TAlignKind Kind);
  void EditSelectedText();
  void SetSelectedFont();
  void SetShapeColor();
  void SetLineColor();
  void ToggleShadow();
  void ClearFilterHidden();

  bool FFrozen = false;
  bool FDiagramModified = false;
  bool FFiltered = false;
  // The text the last change left, and the texts before it (newest last) and undone ones.
  std::u16string FUndoBase;
  std::deque<std::u16string> FUndo;
  std::deque<std::u16string> FRedo;
  bool FRestoring = false;
  std::vector<TToolButton*> FPaletteButtons;
  TImageList* FPaletteImages = nullptr;
  // Attachments the filter hid, shown again when it is next written.
  std::vector<TDiagramControl*> FFilterHidden;
  int32_t FInsertCount = 0;
};

}  // namespace kvr
