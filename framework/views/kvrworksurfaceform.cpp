/*
 * Shows a diagram on a form and lets the user draw on it, load, save, undo, copy, align, style,
 * filter, export and print it. Design commands collect the selected controls, ask for a value
 * where one is needed and make their change inside Edit, which ends in DiagramChanged so that the
 * step can be undone. Undo, file saving and loading share one text form of the diagram, written by
 * DiagramText and read back by LoadDiagramText; controls owned by other components stay out of it.
 * The filter form sets Filter on its surface and then calls SetFiltered, while the line style
 * dialog only reports a pen style.
 */
#include "framework/views/kvrworksurfaceform.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwviewerforms.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaceitems.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uiprint.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

namespace kvr {

namespace {

// Capitals of the letters a to z only, as the title filter compares.
std::u16string WorkSurfaceUpperAZ(std::u16string_view Text) {
  std::u16string Upper(Text);
  // Letters outside a to z keep their case, so a filter of "é" does not find a title that has only
  // "É".
  for (char16_t& C : Upper)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
  return Upper;
}

// Adds the newest text at the back and drops the oldest from the front once the stack is longer
// than UndoDepth. Undo and redo both take from the back, so what gets lost is the step furthest
// from the present.
void WorkSurfacePushBounded(std::deque<std::u16string>& Stack, std::u16string Text) {
  Stack.push_back(std::move(Text));
  while (Stack.size() > TfwWorkSurfaceForm::UndoDepth) Stack.pop_front();
}

// The application's hint handling for the diagrams of work surfaces: each surface's hints go through
// its HintStyleControllerShowHintEx, every other hint to the handler that was there before.
struct TWorkSurfaceHintSplitter {
  // The handler that was in place when the splitter was installed. It may be empty, hence the test
  // before the call.
  TShowHintEvent Previous;
  void operator()(std::u16string& HintStr, bool& CanShow, THintInfo& Info) const {
    TControl* Control = Info.HintControl;
    // The surface is found through the owner of the hinted control, so one handler serves all open
    // surfaces. A surface owns other controls too, such as its toolbar buttons, and their hints
    // must still reach the previous handler; that is why the control is also compared with
    // Diagram.
    auto* Surface = Control != nullptr ? dynamic_cast<TfwWorkSurfaceForm*>(Control->Owner()) : nullptr;
    if (Surface == nullptr || Control != Surface->Diagram) {
      if (Previous) Previous(HintStr, CanShow, Info);
      return;
    }
    std::u16string Caption;
    CanShow = Surface->HintStyleControllerShowHintEx(Caption, HintStr);
    // A caption split off the hint goes on a line of its own above the text: caption "Pump" and
    // hint "Details" are shown as "Pump", then "Details" below it.
    if (CanShow && !Caption.empty()) HintStr = Caption + u"\n" + HintStr;
    Info.HideTimeout = 4000;
  }
};

// Line-style items in the order of the dialog's radio group.
constexpr TPenStyle WorkSurfaceLineStyles[] = {psDash, psDashDot, psDashDotDot, psDot, psSolid};

}  // namespace

// ---- TfrmLineStyle

TfrmLineStyle::TfrmLineStyle(TComponent* AOwner) : TForm(AOwner) {
  SetCaption(u"Line Style");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(416);
  SetClientHeight(240);
  Font().SetName(u"Tahoma");

  rgLineStyle = Make<TRadioGroup>(this);
  rgLineStyle->SetParent(this);
  rgLineStyle->SetBounds(64, 16, 240, 200);
  rgLineStyle->SetCaption(u"Line Style");
  rgLineStyle->Font().SetName(u"Calibri");
  // These items must stay in step with WorkSurfaceLineStyles, since LineStyle uses the item index
  // to look up the pen style. Index 1, "Dash Dot", gives psDashDot, and the index 4 set below
  // preselects the solid line.
  for (const char16_t* Item : {u"Dash", u"Dash Dot", u"Dash Dot Dot", u"Dot", u"Solid"})
    rgLineStyle->Items().Add(Item);
  rgLineStyle->SetItemIndex(4);

  // Each style drawn level with its item.
  imgLInes = Make<TImage>(this);
  imgLInes->SetParent(this);
  imgLInes->SetBounds(16, 28, 41, 178);
  // The bitmap has the size of the image control, so a Y worked out in the control's coordinates
  // can be used on the canvas as it is.
  TBitmap Picture(41, 178);
  for (int32_t I = 0; I < 5; ++I) {
    TRect Item = rgLineStyle->ItemRect(I);
    // Moves the middle of the item from the radio group's coordinates to those of the image. With
    // the group at 16 and the image at 28, an item from 20 to 40 gives 16 + 30 - 28 = 18. The
    // clamp keeps the line inside the 178 pixel high bitmap.
    int32_t Y = std::clamp(rgLineStyle->Top() + (Item.Top + Item.Bottom) / 2 - imgLInes->Top(), 1, 176);
    Picture.Canvas().Pen().SetColor(clBlack);
    Picture.Canvas().Pen().SetStyle(WorkSurfaceLineStyles[I]);
    Picture.Canvas().MoveTo(2, Y);
    Picture.Canvas().LineTo(39, Y);
  }
  imgLInes->Picture().Assign(&Picture);

  btnOK = Make<TButton>(this);
  btnOK->SetParent(this);
  btnOK->SetBounds(320, 192, 80, 28);
  btnOK->SetCaption(u"OK");
  btnOK->Font().SetName(u"Calibri");
  btnOK->SetDefault(true);
  btnOK->OnClick = [this](TObject* Sender) { btnOKClick(Sender); };
}

// Falls back to a solid line when no item is selected (index -1) or the index lies outside the
// five styles, so the table is not read out of range.
TPenStyle TfrmLineStyle::LineStyle() const {
  int32_t Index = rgLineStyle->ItemIndex();
  return Index >= 0 && Index < 5 ? WorkSurfaceLineStyles[Index] : psSolid;
}

void TfrmLineStyle::btnOKClick(TObject*) {
  // A modal result only means something while the form is shown modally; shown any other way, the
  // form has to be closed directly.
  if (Modal())
    SetModalResult(mrOk);
  else
    Close();
}

// ---- TfwWorksurfaceFilterForm

TfwWorksurfaceFilterForm::TfwWorksurfaceFilterForm(TComponent* AOwner) : TForm(AOwner) {}

// Builds the controls and wires them up. SearchEdit doubles as the mark that this has been done,
// so a second call returns at once instead of creating a second set of controls.
void TfwWorksurfaceFilterForm::AfterCreate() {
  if (SearchEdit != nullptr) return;
  SetCaption(SfwWorksurfaceSearchCaption);
  SetClientWidth(420);
  SetClientHeight(50);
  SetPosition(poScreenCenter);
  SetBorderStyle(bsToolWindow);
  SetColor(static_cast<TColor>(0xF0FBFF));

  SearchEdit = Make<TEdit>(this);
  SearchEdit->SetParent(this);
  // The three controls share the row: at a client width of 420 the edit runs from 2 to 342, the
  // search button from 344 to 380 and the clear button from 382 to 418. The anchors keep this
  // layout when the width changes, with the edit taking up the difference.
  SearchEdit->SetBounds(2, 6, ClientWidth() - 80, 24);
  SearchEdit->SetAnchors(TAnchors{akLeft, akTop, akRight});
  TSizeConstraints Limits = SearchEdit->Constraints();
  Limits.MinHeight = 20;
  Limits.MinWidth = 20;
  SearchEdit->SetConstraints(Limits);
  SearchEdit->Font().SetName(SystemSettings().GUIFontName);
  SearchEdit->Font().SetSize(SystemSettings().GUIFontSize);
  SearchEdit->SetTabOrder(0);
  // The prompt is real text in the edit, not an overlay. Every reader of the text therefore has to
  // tell it from a search: EnterEdit removes it, ExitEdit puts it back and SearchClick treats it
  // as no filter.
  SearchEdit->SetText(SfwSearchPrompt);
  SearchEdit->Font().SetColor(clGray);
  SearchEdit->SetHint(u"press enter to run search, escape to clear search");
  SearchEdit->SetShowHint(true);
  SearchEdit->OnEnter = [this](TObject* Sender) { EnterEdit(Sender); };
  SearchEdit->OnExit = [this](TObject* Sender) { ExitEdit(Sender); };
  SearchEdit->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
    SearchEditKeyDown(Sender, Key, Shift);
  };

  auto MakeButton = [this](int32_t Left, const std::u16string& Hint, int32_t Glyph, TNotifyEvent Click) {
    auto* Button = Make<TfwGlyphButton>(this);
    Button->SetParent(this);
    Button->SetBounds(Left, 6, 36, 24);
    Button->SetAnchors(TAnchors{akTop, akRight});
    Button->SetHint(Hint);
    Button->SetShowHint(true);
    Button->SetToolbarGlyph(Glyph);
    Button->OnClick = std::move(Click);
    return Button;
  };
  SearchBtn =
      MakeButton(ClientWidth() - 76, u"run search", 80, [this](TObject* Sender) { SearchClick(Sender); });
  ClearBtn =
      MakeButton(ClientWidth() - 38, u"clear search", 220, [this](TObject* Sender) { ClearClick(Sender); });
  ClearBtn->SetEnabled(true);
  // Leaving the window counts as leaving the edit, so the prompt also returns when the user clicks
  // back into the diagram while the edit still has the focus of this form.
  OnDeactivate = [this](TObject* Sender) { ExitEdit(Sender); };
}

void TfwWorksurfaceFilterForm::EnterEdit(TObject*) {
  SearchEdit->Font().SetColor(clBlack);
  // Only the prompt is removed; a search text typed earlier stays for the user to change.
  if (SearchEdit->Text() == SfwSearchPrompt) SearchEdit->SetText(u"");
}

void TfwWorksurfaceFilterForm::ExitEdit(TObject*) {
  if (SearchEdit == nullptr) return;
  SearchEdit->Font().SetColor(clGray);
  if (SearchEdit->Text().empty()) {
    SearchEdit->SetText(SfwSearchPrompt);
    SearchEdit->SelectAll();
  }
}

// Passes the typed text to the surface. An empty edit or the untouched prompt switches the filter
// off, so pressing enter in an emptied edit shows all records again.
void TfwWorksurfaceFilterForm::SearchClick(TObject*) {
  if (WorkSurface == nullptr) return;
  const std::u16string Text = SearchEdit->Text();
  if (!Text.empty() && Text != SfwSearchPrompt) {
    // Filter has to be set before SetFiltered, which takes no text of its own and reads this
    // field.
    WorkSurface->Filter = Text;
    WorkSurface->SetFiltered(true);
  } else {
    WorkSurface->Filter.clear();
    WorkSurface->SetFiltered(false);
  }
}

void TfwWorksurfaceFilterForm::ClearClick(TObject*) {
  if (WorkSurface != nullptr) {
    WorkSurface->Filter.clear();
    WorkSurface->SetFiltered(false);
  }
  SearchEdit->SetText(SfwSearchPrompt);
  SearchEdit->SelectAll();
  SearchEdit->Font().SetColor(clGray);
}

// Enter searches and escape clears, as the edit's hint promises. Key is a reference, and setting
// it to 0 marks the key as used up so that it gets no further handling; other keys pass through
// unchanged.
void TfwWorksurfaceFilterForm::SearchEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState) {
  SearchEdit->Font().SetColor(clBlack);
  if (Key == VK_RETURN) {
    SearchClick(Sender);
    Key = 0;
  } else if (Key == VK_ESCAPE) {
    ClearClick(Sender);
    Key = 0;
  }
}

// ---- TfwWorkSurfaceForm: construction

TfwWorkSurfaceForm::TfwWorkSurfaceForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption(u"fwWorkSurfaceForm");
  SetBorderStyle(bsNone);
  SetClientWidth(1191);
  SetClientHeight(667);
  Font().SetName(u"Tahoma");

  DiagramToolBar = Make<TToolbar>(this);
  DiagramToolBar->SetParent(this);
  DiagramToolBar->SetButtonWidth(29);
  DiagramToolBar->SetButtonHeight(29);
  DiagramToolBar->SetWrap(true);
  DiagramToolBar->SetAutoSize(true);
  FPaletteImages = Make<TImageList>(this);
  FPaletteImages->SetWidth(24);
  FPaletteImages->SetHeight(24);
  DiagramToolBar->SetImages(FPaletteImages);
  DiagramToolBar->Hide();

  Diagram = Make<TDiagram>(this);
  Diagram->SetParent(this);
  Diagram->SetAlign(alClient);
  Diagram->SetZoom(100);
  // Reports changes made on the diagram itself, such as dragging with the mouse, which do not go
  // through Edit.
  Diagram->OnModified = [this](TObject*) { DiagramChanged(); };

  pmBaseDiagram = Make<TfwPopupMenu>(this);
  pmBaseDiagram->OnPopup = [this](TObject* Sender) { pmBaseDiagramPopup(Sender); };
  pmDesigningDiagram = Make<TfwPopupMenu>(this);
  pmDesigningDiagram->OnPopup = [this](TObject* Sender) { pmDesigningDiagramPopup(Sender); };
  // Both popup menus must exist by now: BuildMenus fills the viewing menu, and BuildActions fills
  // the designing menu and ties its items to the actions.
  BuildMenus();
  BuildActions();
  SetPopupMenu(Diagram, pmBaseDiagram);

  OpenDialog.Title = u"Load Diagram";
  OpenDialog.Filter = SfwDiagramFileFilter;
  OpenDialog.DefaultExt = u"dgr";
  SaveDialog.Title = u"Save Diagram";
  SaveDialog.Filter = SfwDiagramFileFilter;
  SaveDialog.DefaultExt = u"dgr";
  SaveDialog.OverwritePrompt = true;
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };

  RegisterItemBlocks();
  // Gives DiagramChanged its first text to compare with; without it the first edit would be
  // measured against an empty string.
  TakeUndoBase();
  // The handler belongs to the application and is shared by all surfaces. It is installed only if
  // the current one is not a splitter already, or each new form would wrap the last one and the
  // chain would grow with every surface opened.
  if (Application().OnShowHint.target<TWorkSurfaceHintSplitter>() == nullptr)
    Application().OnShowHint = TWorkSurfaceHintSplitter{Application().OnShowHint};
}

TfwWorkSurfaceForm::~TfwWorkSurfaceForm() {
  // The diagram's controls go while the form is whole, so that no notification reaches a half-made one.
  Diagram->OnModified = nullptr;
  // The controls still hidden by the filter were asked to notify this form when they are freed.
  // That is withdrawn here, so they do not call a form that is being taken down.
  for (TDiagramControl* C : FFilterHidden) C->RemoveFreeNotification(this);
  FFilterHidden.clear();
}

// The form owns the item, while Parent only decides where it appears. Callers keep the returned
// pointer in a field when the item must be enabled, disabled or renamed later on.
TMenuItem* TfwWorkSurfaceForm::NewItem(TMenuItem& Parent, const std::u16string& Caption, int32_t ImageIndex,
                                       TNotifyEvent OnClick) {
  auto* Item = Make<TMenuItem>(this);
  Item->SetCaption(Caption);
  Item->SetImageIndex(ImageIndex);
  Item->OnClick = std::move(OnClick);
  Parent.Add(Item);
  return Item;
}

TMenuItem* TfwWorkSurfaceForm::NewSpacer(TMenuItem& Parent) {
  return NewItem(Parent, u"-", -1, nullptr);
}

void TfwWorkSurfaceForm::BuildMenus() {
  // Wraps a method of this form as a click handler. The method pointer is captured by value, so
  // the handler outlives this function's local variables.
  auto Handler = [this](void (TfwWorkSurfaceForm::*Method)(TObject*)) {
    return [this, Method](TObject* Sender) { (this->*Method)(Sender); };
  };
  auto ZoomItems = [&](TMenuItem& Zoom, int32_t Step, int32_t Image100) {
    NewItem(Zoom, u"100%", Image100, Handler(&TfwWorkSurfaceForm::miZoom100Click));
    NewItem(Zoom, u"Zoom To Fit", 167, Handler(&TfwWorkSurfaceForm::miZoomToFitClick));
    NewSpacer(Zoom);
    // Zooming in and out share miZoomOutClick, and the sign of the tag sets the direction. A step
    // of 10 puts 10 on the one item and -10 on the other.
    NewItem(Zoom, u"Zoom In", 178, Handler(&TfwWorkSurfaceForm::miZoomOutClick))->SetTag(Step);
    NewItem(Zoom, u"Zoom Out", 179, Handler(&TfwWorkSurfaceForm::miZoomOutClick))->SetTag(-Step);
    // The last item is handed back because its caption shows the current zoom and is rewritten by
    // ApplyZoomCaptions each time a popup opens.
    return NewItem(Zoom, u"Pick Zoom Percentage", -1,
                   Handler(&TfwWorkSurfaceForm::miPickZoomPercentageClick));
  };

  TMenuItem& View = pmBaseDiagram->Items();
  miStartEditing =
      NewItem(View, u"Start Editing Diagram", 16, [this](TObject* Sender) { StartEditingDiagram(Sender); });
  NewSpacer(View);
  miZoom = NewItem(View, u"Zoom", 178, nullptr);
  miPickZoomPercentage = ZoomItems(*miZoom, 10, -1);
  NewSpacer(View);
  miSaveDiagram = NewItem(View, u"Save Diagram", 60, Handler(&TfwWorkSurfaceForm::miSaveDiagramClick));
  // Nothing has been changed yet; from here on SetDiagramModified keeps the item's state in step
  // with the modified flag.
  miSaveDiagram->SetEnabled(false);
  miLoadDiagram = NewItem(View, u"Load Diagram", 58, Handler(&TfwWorkSurfaceForm::miLoadDiagramClick));
  NewSpacer(View);
  miExport = NewItem(View, u"Export", 60, nullptr);
  NewItem(*miExport, u"Save Image of Diagram", 60, Handler(&TfwWorkSurfaceForm::miSaveImageClick));
  NewItem(*miExport, u"Print Diagram", 26, Handler(&TfwWorkSurfaceForm::miPrintClick));
  NewItem(View, u"Show Diagram Navigator", 40, Handler(&TfwWorkSurfaceForm::miShowDiagramNavClick));
  NewItem(View, u"Search/Filter", 80, Handler(&TfwWorkSurfaceForm::SearchFilter1Click));
}

// Creates an action, stores it in the field passed by reference and ties it to a menu item made
// beforehand. The item is linked last, when the action already has the caption, shortcut and image
// it is to show.
TAction* TfwWorkSurfaceForm::NewAction(TAction*& Field, const std::u16string& Caption, TShortCut ShortCut,
                                       int32_t ImageIndex, TMenuItem* Item, std::function<void()> Execute) {
  Field = Make<TAction>(this);
  Field->SetActionList(alDiagram);
  Field->SetCategory(u"Diagram");
  Field->SetCaption(Caption);
  Field->SetShortCut(ShortCut);
  Field->SetImageIndex(ImageIndex);
  Field->OnExecute = [Execute = std::move(Execute)](TObject*) { Execute(); };
  Item->SetAction(Field);
  return Field;
}

void TfwWorkSurfaceForm::BuildActions() {
  auto Handler = [this](void (TfwWorkSurfaceForm::*Method)(TObject*)) {
    return [this, Method](TObject* Sender) { (this->*Method)(Sender); };
  };
  alDiagram = Make<TActionList>(this);
  TMenuItem& Design = pmDesigningDiagram->Items();
  miStopEditing =
      NewItem(Design, u"Stop Editing Diagram", 177, [this](TObject* Sender) { StopEditingDiagram(Sender); });
  miZoom1 = NewItem(Design, u"Zoom", 80, nullptr);
  NewItem(*miZoom1, u"100%", 80, Handler(&TfwWorkSurfaceForm::miZoom100Click));
  NewItem(*miZoom1, u"Zoom To Fit", 167, Handler(&TfwWorkSurfaceForm::miZoomToFitClick));
  NewSpacer(*miZoom1);
  // The design menu zooms in steps of 20 where the viewing menu uses 10.
  NewItem(*miZoom1, u"Zoom In", 178, Handler(&TfwWorkSurfaceForm::miZoomOutClick))->SetTag(20);
  NewItem(*miZoom1, u"Zoom Out", 179, Handler(&TfwWorkSurfaceForm::miZoomOutClick))->SetTag(-20);
  miPickZoomPercentage1 =
      NewItem(*miZoom1, u"Pick Zoom Percentage", -1, Handler(&TfwWorkSurfaceForm::miPickZoomPercentageClick));
  miBackgroundColour =
      NewItem(Design, u"Background Colour", 243, Handler(&TfwWorkSurfaceForm::miBackgroundColourClick));
  NewSpacer(Design);
  // An item for an action: the action gives it its caption.
  auto Slot = [this](TMenuItem& Parent) { return NewItem(Parent, u"", -1, nullptr); };
  // The items are created first, in the order in which the menu shows them, and get their actions
  // further down. The order of the NewAction calls therefore does not affect the menu.
  TMenuItem* miShowGrid = Slot(Design);
  TMenuItem* miDiagramSelectAll = Slot(Design);
  NewSpacer(Design);
  TMenuItem *miDiagramCut = Slot(Design), *miDiagramCopy = Slot(Design), *miDiagramPaste = Slot(Design);
  NewSpacer(Design);
  miAlign = NewItem(Design, u"Align", -1, nullptr);
  TMenuItem *miAlignLeft = Slot(*miAlign), *miAlignRight = Slot(*miAlign), *miAlignTop = Slot(*miAlign);
  TMenuItem* miAlignBottom = Slot(*miAlign);
  NewSpacer(*miAlign);
  TMenuItem *miCentreHorizontally = Slot(*miAlign), *miCentreVertically = Slot(*miAlign);
  miSize = NewItem(Design, u"Size", -1, nullptr);
  TMenuItem *miSameHeight = Slot(*miSize), *miSameWidth = Slot(*miSize), *miSameSize = Slot(*miSize);
  miSpace = NewItem(Design, u"Space", -1, nullptr);
  TMenuItem *miSameSpaceHorizontally = Slot(*miSpace), *miSameSpaceVertically = Slot(*miSpace);
  NewSpacer(Design);
  TMenuItem *miBringToFront = Slot(Design), *miSendToBack = Slot(Design), *miRedo = Slot(Design);
  TMenuItem* miUndo = Slot(Design);
  NewSpacer(Design);
  TMenuItem *miDiagramEditText = Slot(Design), *miSetFont = Slot(Design), *miShapeColor = Slot(Design);
  miLine = NewItem(Design, u"Line", -1, nullptr);
  miLineColor = Slot(*miLine);
  miLineStyle = NewItem(*miLine, u"Line Style", 346, Handler(&TfwWorkSurfaceForm::miLineStyleClick));
  miLineWidth = NewItem(*miLine, u"Line Width", 348, Handler(&TfwWorkSurfaceForm::miLineWidthClick));
  TMenuItem* miShadow = Slot(Design);
  miTransparency = NewItem(Design, u"Transparency", 347, Handler(&TfwWorkSurfaceForm::miTransparencyClick));

  NewAction(dGrid, u"Show / Hide Grid", 0, 345, miShowGrid, [this] {
    Diagram->SetGridVisible(!Diagram->GridVisible());
    dGrid->SetChecked(Diagram->GridVisible());
  });
  NewAction(dSelectAll, u"Select All", ShortCut('A', TShiftState{ssCtrl}), -1, miDiagramSelectAll,
            [this] { Diagram->SelectAll(); });
  NewAction(dCut, u"Cut", 0, 350, miDiagramCut, [this] { CopySelection(true); });
  NewAction(dCopy, u"Copy", 0, 84, miDiagramCopy, [this] { CopySelection(false); });
  NewAction(dPaste, u"Paste", 0, 12, miDiagramPaste, [this] { Paste(); });
  // One row for each align, size or space command. Field refers to the member that NewAction
  // fills, so the table only needs to live while the loop below runs.
  struct TAlignRow {
    TAction*& Field;
    const char16_t* Caption;
    int32_t Image;
    TMenuItem* Item;
    TAlignKind Kind;
  };
  const TAlignRow Rows[] = {
      {dAlignLeft, u"Left", 145, miAlignLeft, akLeftEdges},
      {dAlignRight, u"Right", 146, miAlignRight, akRightEdges},
      {dAlignTop, u"Top", 147, miAlignTop, akTopEdges},
      {dAlignBottom, u"Bottom", 144, miAlignBottom, akBottomEdges},
      {dCentreHoriz, u"Centre Horizontally", 339, miCentreHorizontally, akHorzCentres},
      {dCentreVert, u"Centre Vertically", 338, miCentreVertically, akVertCentres},
      {dSameHeight, u"Same Height", -1, miSameHeight, akSameHeight},
      {dSameWidth, u"Same Width", -1, miSameWidth, akSameWidth},
      {dSameSize, u"Same Size", -1, miSameSize, akSameSize},
      {dSameSpaceHoriz, u"Same Space Horizontally", -1, miSameSpaceHorizontally, akSameSpaceHorz},
      {dSameSpaceVert, u"Same Space Vertically", -1, miSameSpaceVertically, akSameSpaceVert},
  };
  for (const TAlignRow& Row : Rows) {
    // Copied out of the row because the handler runs long after the local table is gone.
    const TAlignKind Kind = Row.Kind;
    NewAction(Row.Field, Row.Caption, 0, Row.Image, Row.Item, [this, Kind] { AlignSelection(Kind); });
  }
  NewAction(dBringToFront, u"Bring To Front", 0, 340, miBringToFront, [this] {
    Edit([this] {
      // Handled in diagram order, so the last one brought forward ends up in front and the
      // selected controls keep their order among themselves.
      for (TDiagramControl* C : SelectedControls()) Diagram->BringToFront(C);
    });
  });
  NewAction(dSendToBack, u"Send To Back", 0, 341, miSendToBack, [this] {
    Edit([this] {
      std::vector<TDiagramControl*> Selected = SelectedControls();
      // Runs backwards for the same reason: for A, B, C the calls go C, B, A, which leaves A at
      // the very back with B and C following it.
      for (auto It = Selected.rbegin(); It != Selected.rend(); ++It) Diagram->SendToBack(*It);
    });
  });
  NewAction(dRedo, u"Redo", ShortCut('R', TShiftState{ssCtrl}), 343, miRedo, [this] { Redo(); });
  NewAction(dUndo, u"Undo", ShortCut('Z', TShiftState{ssCtrl}), 344, miUndo, [this] { Undo(); });
  NewAction(dEditText, u"Edit Text", 0, 72, miDiagramEditText, [this] { EditSelectedText(); });
  NewAction(dSetFont, u"Font", 0, 82, miSetFont, [this] { SetSelectedFont(); });
  NewAction(dShapeColor, u"Shape Color", 0, 243, miShapeColor, [this] { SetShapeColor(); });
  NewAction(dLineColor, u"Line Color", 0, 243, miLineColor, [this] { SetLineColor(); });
  NewAction(dShadow, u"Shadow", 0, 349, miShadow, [this] { ToggleShadow(); });

  // Editing acts in design mode only; undo and redo while there is something to take back.
  for (int32_t I = 0; I < alDiagram->ActionCount(); ++I) {
    TAction* A = alDiagram->Actions(I);
    A->OnUpdate = [this, A](TObject*) {
      bool Enabled = EditingDiagram;
      if (A == dUndo) Enabled = Enabled && CanUndo();
      if (A == dRedo) Enabled = Enabled && CanRedo();
      if (A == dLineColor) Enabled = Enabled && Diagram->SelectedCount() > 0;
      A->SetEnabled(Enabled);
    };
  }
}

// ---- the palette

void TfwWorkSurfaceForm::BuildPalette() {
  const std::vector<TfwDiagramControlKind> Kinds = DiagramControlKinds(fwWorkflowCategory);
  bool Same = Kinds.size() == FPaletteButtons.size();
  for (size_t I = 0; Same && I < Kinds.size(); ++I) Same = FPaletteButtons[I]->Hint() == Kinds[I].Caption;
  if (Same) return;
  for (TToolButton* Button : FPaletteButtons) Button->Free();
  FPaletteButtons.clear();
  FPaletteImages->Clear();
  for (const TfwDiagramControlKind& Kind : Kinds) {
    // The kind's own look, drawn small on a surface of its own.
    auto Scratch = std::make_unique<TDiagram>(nullptr);
    // The sample belongs to the scratch diagram and goes away with it at the end of each round. A
    // factory that makes something other than a diagram control leaves the icon empty, but the
    // button is still added.
    auto* Sample = dynamic_cast<TDiagramControl*>(MakeWith(Scratch.get(), Kind.Factory));
    TBitmap Icon(24, 24);
    if (Sample != nullptr) {
      if (auto* Line = dynamic_cast<TDiagramLine*>(Sample)) {
        // Gives a line a diagonal from bottom left to top right, so that it fills the icon as a
        // block would.
        Line->SetEndPoint(0, TDot{0, 20});
        Line->SetEndPoint(1, TDot{20, 0});
      }
      Sample->SetDiagram(Scratch.get());
      Scratch->PaintTo(Icon.Canvas(), TRect{2, 2, 22, 22});
    }
    auto* Button = Make<TToolButton>(this);
    Button->SetParent(DiagramToolBar);
    Button->SetImageIndex(FPaletteImages->Add(Icon));
    Button->SetCaption(Kind.Caption);
    Button->SetHint(Kind.Caption);
    Button->SetShowHint(true);
    // The handler keeps its own copy of the id, because Kinds is local to this function.
    const std::u16string Id = Kind.Id;
    Button->OnClick = [this, Id](TObject*) { InsertControl(Id); };
    FPaletteButtons.push_back(Button);
  }
}

// Makes a control of the given kind in the middle of the visible area and leaves it as the only
// selected one. Returns null, with the diagram unchanged, if the id is unknown or the factory
// makes something other than a diagram control.
TDiagramControl* TfwWorkSurfaceForm::InsertControl(std::u16string_view aId) {
  TfwDiagramControlKind Kind;
  if (!FindDiagramControlKind(aId, Kind)) return nullptr;
  TDiagramControl* Made = nullptr;
  Edit([&] {
    TComponent* Component = MakeWith(Diagram, Kind.Factory);
    Made = dynamic_cast<TDiagramControl*>(Component);
    if (Made == nullptr) {
      Component->Free();
      return;
    }
    // Each insert a little further on, so that several do not hide one another.
    const TRect Area = Diagram->VisibleArea();
    // The offset runs from 0 to 90 and then starts over. With a visible area of 0 to 800 by 0 to
    // 600 and a count of 2, the centre moves to 420, 320; a block of 100 by 60 is then placed at
    // 370, 290.
    const int32_t Shift = (FInsertCount++ % 10) * 10;
    const int32_t X = (Area.Left + Area.Right) / 2 + Shift, Y = (Area.Top + Area.Bottom) / 2 + Shift;
    if (auto* Block = dynamic_cast<TDiagramBlock*>(Made)) {
      const TRect R = Block->BoundsRect();
      Block->SetBounds(X - R.Width() / 2, Y - R.Height() / 2, R.Width(), R.Height());
    } else if (auto* Line = dynamic_cast<TDiagramLine*>(Made)) {
      // A line has no size of its own to centre, so it becomes a horizontal stroke 100 long around
      // the same point.
      Line->SetEndPoint(0, TDot{X - 50.0, double(Y)});
      Line->SetEndPoint(1, TDot{X + 50.0, double(Y)});
    }
    Made->SetDiagram(Diagram);
    Diagram->UnselectAll();
    Made->SetSelected(true);
  });
  return Made;
}

// ---- class-level registrations

void TfwWorkSurfaceForm::RegisterBasicBlockObjects() {
  kvr::RegisterBasicBlockObjects();
}
void TfwWorkSurfaceForm::RegisterLineObjects() {
  kvr::RegisterLineObjects();
}
void TfwWorkSurfaceForm::RegisterArrowObjects() {
  kvr::RegisterArrowObjects();
}
void TfwWorkSurfaceForm::RegisterMachineObjects() {
  kvr::RegisterMachineObjects();
}
void TfwWorkSurfaceForm::RegisterWarehouseObjects() {
  kvr::RegisterWarehouseObjects();
}
void TfwWorkSurfaceForm::RegisterItemBlocks() {
  kvr::RegisterItemBlocks();
}
void TfwWorkSurfaceForm::SetBlockDefaults(TDiagramBlock* aBlock) {
  kvr::SetBlockDefaults(aBlock);
}
void TfwWorkSurfaceForm::SetLineDefaults(TDiagramLine* aLine) {
  kvr::SetLineDefaults(aLine);
}

// ---- modes and properties

void TfwWorkSurfaceForm::StartEditingDiagram(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(SfwStartEditingDiagram)) return;
  BuildPalette();
  DiagramToolBar->Show();
  SetPopupMenu(Diagram, pmDesigningDiagram);
  SetFrozen(false);
  EditingDiagram = true;
  // Taken after SetFrozen has changed the restrictions, so that the first real edit is compared
  // with the diagram as it stands in design mode.
  TakeUndoBase();
}

void TfwWorkSurfaceForm::StopEditingDiagram(TObject*) {
  DiagramToolBar->Hide();
  SetPopupMenu(Diagram, pmBaseDiagram);
  SetDiagramModified(true);
  SetFrozen(true);
}

// Freezing adds crNoMove only, so controls can still be selected while viewing. Unfreezing lifts
// crNoMove and crNoSelect, since design commands work on the selection. Only controls present now
// are reached, which is why loading a diagram calls this again.
void TfwWorkSurfaceForm::SetFrozen(bool Value) {
  FFrozen = Value;
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I) {
    TDiagramControl* C = Diagram->Controls(I);
    TDiagramRestrictions R = C->Restrictions();
    if (Value) {
      R.Include(crNoMove);
    } else {
      R.Exclude(crNoMove);
      R.Exclude(crNoSelect);
    }
    C->SetRestrictions(R);
  }
}

void TfwWorkSurfaceForm::SetDiagramModified(bool Value) {
  FDiagramModified = Value;
  // The menu item mirrors the flag, so the flag should be changed through this method and not
  // directly.
  miSaveDiagram->SetEnabled(Value);
}

// Lets other code append its own command to the viewing menu. The design menu is not affected.
TMenuItem* TfwWorkSurfaceForm::AddAction(const std::u16string& aMenuItemCaption, TNotifyEvent aAction,
                                         int32_t aImageIndex, bool aSpacerBefore) {
  if (aSpacerBefore) NewSpacer(pmBaseDiagram->Items());
  return NewItem(pmBaseDiagram->Items(), aMenuItemCaption, aImageIndex, std::move(aAction));
}

// ---- filtering

void TfwWorkSurfaceForm::ClearFilterHidden() {
  // The list is moved out first, so the member is already empty if showing a control leads back
  // into this form.
  std::vector<TDiagramControl*> Hidden = std::move(FFilterHidden);
  FFilterHidden.clear();
  for (TDiagramControl* C : Hidden) {
    // Undoes the FreeNotification made in SetFiltered when the control was hidden.
    C->RemoveFreeNotification(this);
    C->SetVisible(true);
  }
}

// Shows only the records whose title contains Filter and folds away what is joined to records by
// lines. It first restores everything, so a new filter starts from the full view and does not add
// to the one before. With Value false or an empty Filter it stops after that restoring step.
void TfwWorkSurfaceForm::SetFiltered(bool Value) {
  // Collected up front because the set built from this list must know all records before the first
  // attachment is judged.
  std::vector<TfwItemBlock*> Records;
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I)
    if (auto* Record = dynamic_cast<TfwItemBlock*>(Diagram->Controls(I))) Records.push_back(Record);
  auto ShowRecord = [](TfwItemBlock* Record, bool Visible) {
    Record->SetVisible(Visible);
    // A record's name block and group block are optional and follow the visibility of the record.
    if (Record->ResourceNameBlock() != nullptr) Record->ResourceNameBlock()->SetVisible(Visible);
    if (Record->GroupBlock() != nullptr) Record->GroupBlock()->SetVisible(Visible);
  };
  ClearFilterHidden();
  for (TfwItemBlock* Record : Records) ShowRecord(Record, true);
  FFiltered = Value;
  if (!Value || Filter.empty()) return;
  const std::u16string Wanted = WorkSurfaceUpperAZ(Filter);
  std::set<const TDiagramControl*> IsRecord(Records.begin(), Records.end());
  for (TfwItemBlock* Record : Records) {
    // Its attachments fold away: the lines joined to it and what they lead to.
    for (int32_t I = 0; I < Diagram->ControlCount(); ++I) {
      auto* Line = dynamic_cast<TDiagramLine*>(Diagram->Controls(I));
      if (Line == nullptr || (Line->LinkedBlock(0) != Record && Line->LinkedBlock(1) != Record)) continue;
      // The block at the far end of the line, or null if that end is loose. The loop below skips
      // null.
      TDiagramBlock* Other = Line->LinkedBlock(0) == Record ? Line->LinkedBlock(1) : Line->LinkedBlock(0);
      for (TDiagramControl* C : {static_cast<TDiagramControl*>(Line), static_cast<TDiagramControl*>(Other)}) {
        // Other records are left out because their own title decides about them. Controls already
        // hidden are skipped too: ClearFilterHidden would otherwise show something the filter had
        // not hidden, and a block joined to two records would be listed twice.
        if (C == nullptr || IsRecord.count(C) != 0 || !C->Visible()) continue;
        C->SetVisible(false);
        // The form must learn when a hidden control is freed, so that Notification can take its
        // pointer off the list.
        C->FreeNotification(this);
        FFilterHidden.push_back(C);
      }
    }
    // The space put before the title lets a filter that starts with a space match at the start of
    // a word, the first one included. The filter " pu" finds "Pump 7" as " PUMP 7" but not
    // "Input". A record without a title is hidden by any filter.
    const bool Keep = !Record->Title().empty() &&
                      (u" " + WorkSurfaceUpperAZ(Record->Title())).find(Wanted) != std::u16string::npos;
    if (!Keep) ShowRecord(Record, false);
  }
}

// Forgets components that are being freed. The pointers are only compared here, never followed.
// Clearing the two form fields makes the next menu click build a new form instead of using a freed
// one.
void TfwWorkSurfaceForm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  FFilterHidden.erase(std::remove(FFilterHidden.begin(), FFilterHidden.end(), AComponent),
                      FFilterHidden.end());
  if (AComponent == LineStyleSelector) LineStyleSelector = nullptr;
  if (AComponent == WorksurfaceFilterForm) WorksurfaceFilterForm = nullptr;
}

// ---- the selection

std::vector<TDiagramBlock*> TfwWorkSurfaceForm::SelectedBlocks() const {
  std::vector<TDiagramBlock*> Blocks;
  for (TDiagramControl* C : SelectedControls())
    if (auto* B = dynamic_cast<TDiagramBlock*>(C)) Blocks.push_back(B);
  return Blocks;
}

std::vector<TDiagramLine*> TfwWorkSurfaceForm::SelectedLines() const {
  std::vector<TDiagramLine*> Lines;
  for (TDiagramControl* C : SelectedControls())
    if (auto* L = dynamic_cast<TDiagramLine*>(C)) Lines.push_back(L);
  return Lines;
}

// Returns a separate list, so callers can reorder or free controls while walking through it
// without upsetting the loop over the diagram.
std::vector<TDiagramControl*> TfwWorkSurfaceForm::SelectedControls() const {
  std::vector<TDiagramControl*> Selected;
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I)
    if (Diagram->Controls(I)->Selected()) Selected.push_back(Diagram->Controls(I));
  return Selected;
}

// ---- undo and redo

void TfwWorkSurfaceForm::TakeUndoBase() {
  FUndoBase = DiagramText();
}

// Records a step by comparing texts: if the current text differs from FUndoBase, the old base goes
// onto the undo stack and the new text becomes the base. With base A and an edit leading to B,
// FUndo gains A and the base is B. A call that finds no difference does nothing, so one edit may
// be reported both by the diagram and by Edit.
void TfwWorkSurfaceForm::DiagramChanged() {
  if (FRestoring) return;
  std::u16string Now = DiagramText();
  if (Now == FUndoBase) return;
  WorkSurfacePushBounded(FUndo, std::move(FUndoBase));
  // A new edit starts from the present state, and the undone steps no longer follow from it.
  FRedo.clear();
  FUndoBase = std::move(Now);
}

// Runs Change at once and then records the result, which is why callers may capture their local
// variables by reference. Changes to the selection belong in here as well if they should go with
// the step.
void TfwWorkSurfaceForm::Edit(const std::function<void()>& Change) {
  Change();
  DiagramChanged();
}

void TfwWorkSurfaceForm::RestoreText(const std::u16string& Text) {
  // The view stays where the user put it.
  const int32_t Zoom = Diagram->Zoom();
  // Loading changes the diagram, and without this flag DiagramChanged would record the undo itself
  // as a new edit and empty the redo stack.
  FRestoring = true;
  try {
    LoadDiagramText(Text);
  } catch (...) {
    // The flag must be cleared on failure too, or no later edit would be recorded.
    FRestoring = false;
    throw;
  }
  FRestoring = false;
  Diagram->SetZoom(Zoom);
  // The base is written out afresh instead of being set to Text, so that a text which reads back
  // in slightly different form is not taken for an edit.
  FUndoBase = DiagramText();
}

// Takes back one step. With FUndo holding A and the base at B, A is taken off the stack, B goes
// onto FRedo and A is loaded; Redo runs the same exchange the other way round.
void TfwWorkSurfaceForm::Undo() {
  if (FUndo.empty()) return;
  // The text is moved out before the stack shrinks, since popping destroys the element.
  std::u16string Text = std::move(FUndo.back());
  FUndo.pop_back();
  WorkSurfacePushBounded(FRedo, FUndoBase);
  RestoreText(Text);
}

void TfwWorkSurfaceForm::Redo() {
  if (FRedo.empty()) return;
  std::u16string Text = std::move(FRedo.back());
  FRedo.pop_back();
  WorkSurfacePushBounded(FUndo, FUndoBase);
  RestoreText(Text);
}

// ---- the diagram text

std::u16string TfwWorkSurfaceForm::DiagramText() const {
  std::vector<TDiagramControl*> Drawn;
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I)
    if (Diagram->Controls(I)->Owner() == Diagram) Drawn.push_back(Diagram->Controls(I));
  return Diagram->SaveToText(Drawn);
}

void TfwWorkSurfaceForm::LoadDiagramText(std::u16string_view Text) {
  // Read into a surface of its own first: a text that cannot be read leaves the shown one as it was.
  {
    auto Trial = std::make_unique<TDiagram>(nullptr);
    Trial->LoadFromText(Text);
    if (Trial->ForeignText()) throw EDiagramText(SfwDiagramForeignText);
  }
  std::vector<TDiagramControl*> Kept;
  // Controls owned by other components are not part of the text. They are noted before the load
  // and attached to the diagram again after it.
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I)
    if (Diagram->Controls(I)->Owner() != Diagram) Kept.push_back(Diagram->Controls(I));
  Diagram->LoadFromText(Text);
  for (TDiagramControl* C : Kept) C->SetDiagram(Diagram);
}

// Writes the diagram text as UTF-8 to the chosen file. If writing fails, the user is told and the
// modified flag stays set, so the closing question still comes up.
void TfwWorkSurfaceForm::miSaveDiagramClick(TObject*) {
  std::u16string FileName;
  if (!Dialogs().SaveFile(SaveDialog, FileName) || FileName.empty()) return;
  try {
    TOSReplaceOptions Options;
    // Octal 0644 lets the owner read and write and everyone else read. The next option asks for
    // the mode of a file that is already there to be kept.
    Options.Mode = 0644;
    Options.KeepExistingMode = true;
    OSReplaceFile(FileName, Utf16ToUtf8(DiagramText()), Options);
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(SfwDiagramSaveFailed, FileName, Utf8ToUtf16(E.what())));
    return;
  }
  Diagram->MarkSaved();
  SetDiagramModified(false);
}

// Replaces the shown diagram with one from a file, asking first if there are unsaved changes. When
// reading fails, the method returns before it touches the undo history or the restrictions, so the
// old diagram stays usable with its history.
void TfwWorkSurfaceForm::miLoadDiagramClick(TObject*) {
  if (FDiagramModified && !GlobalDialogs()->SimpleCheck(SfwLoadOverModified)) return;
  std::u16string FileName;
  if (!Dialogs().OpenFile(OpenDialog, FileName) || FileName.empty()) return;
  try {
    TMemoryStream Stream;
    Stream.LoadFromFile(FileName);
    const std::string Bytes(reinterpret_cast<const char*>(Stream.Memory()),
                            static_cast<size_t>(Stream.Size()));
    LoadDiagramText(Utf8ToUtf16(Bytes));
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(SfwDiagramLoadFailed, FileName, Utf8ToUtf16(E.what())));
    return;
  }
  // The recorded steps belong to the diagram just replaced; undoing into them would bring that one
  // back.
  FUndo.clear();
  FRedo.clear();
  // Freezing comes before the new undo base is taken, so the restrictions it adds are not seen as
  // an edit.
  SetFrozen(true);
  TakeUndoBase();
  // Nothing goes missing unsaid: a later save would leave these out.
  std::vector<std::u16string> Skipped;
  for (const std::u16string& Name : Diagram->SkippedClasses())
    if (std::find(Skipped.begin(), Skipped.end(), Name) == Skipped.end()) Skipped.push_back(Name);
  if (!Skipped.empty()) {
    std::u16string Names;
    for (const std::u16string& Name : Skipped) Names += (Names.empty() ? u"" : u", ") + Name;
    ShowMessage(FormatValues(SfwDiagramClassesSkipped, FileName, Names));
  }
}

void TfwWorkSurfaceForm::FormCloseQuery(TObject*, bool& CanClose) {
  // The question is asked only when there are unsaved changes; otherwise the form closes without a
  // word.
  CanClose = !FDiagramModified || GlobalDialogs()->SimpleCheck(SfwExitModified);
}

// ---- clipboard

void TfwWorkSurfaceForm::CopySelection(bool Cut) {
  // Only what is drawn goes: record blocks and the like belong to their own components.
  std::set<TDiagramControl*> Chosen;
  std::vector<TDiagramControl*> Pending;
  for (TDiagramControl* C : SelectedControls())
    if (C->Owner() == Diagram && !C->Restrictions().Contains(crNoClipboard)) Pending.push_back(C);
  // Works through the selection and adds the members of groups, including groups within groups.
  // The set refuses what it already holds, so a member that is also selected itself is taken only
  // once.
  while (!Pending.empty()) {
    TDiagramControl* C = Pending.back();
    Pending.pop_back();
    if (!Chosen.insert(C).second) continue;
    if (auto* G = dynamic_cast<TDiagramGroup*>(C))
      for (int32_t I = 0; I < G->MemberCount(); ++I) Pending.push_back(G->Members(I));
  }
  if (Chosen.empty()) return;
  // The set is sorted by address, which says nothing about the drawing. Walking the diagram again
  // puts the controls back into their diagram order before they are written.
  std::vector<TDiagramControl*> Ordered;
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I)
    if (Chosen.count(Diagram->Controls(I)) != 0) Ordered.push_back(Diagram->Controls(I));
  // The text has to be written before cutting starts, because cutting frees the controls.
  Clipboard().SetAsText(Diagram->SaveToText(Ordered));
  if (!Cut) return;
  Edit([&] {
    for (TDiagramControl* C : Ordered)
      if (C->Selected() && !C->Restrictions().Contains(crNoDelete)) C->Free();
  });
}

// Reads the clipboard into a scratch diagram and moves the controls over from there. Text that is
// not a diagram, or cannot be read as one, is ignored without a message and leaves the shown
// diagram and its selection alone.
void TfwWorkSurfaceForm::Paste() {
  const std::u16string Text = Clipboard().AsText();
  if (!IsDiagramText(Text)) return;
  auto Scratch = std::make_unique<TDiagram>(nullptr);
  try {
    Scratch->LoadFromText(Text);
  } catch (const EDiagramText&) {
    return;
  }
  Edit([&] {
    std::vector<TDiagramControl*> Pasted;
    // Listed beforehand, since each RemoveComponent below takes a control away from the scratch
    // diagram.
    for (int32_t I = 0; I < Scratch->ControlCount(); ++I) Pasted.push_back(Scratch->Controls(I));
    std::set<const TDiagramControl*> Members;
    for (TDiagramControl* C : Pasted)
      if (auto* G = dynamic_cast<TDiagramGroup*>(C))
        for (int32_t I = 0; I < G->MemberCount(); ++I) Members.insert(G->Members(I));
    Diagram->UnselectAll();
    for (TDiagramControl* C : Pasted) {
      // Ownership passes from the scratch diagram to the shown one through this pointer. Left with
      // the scratch diagram, the control would be freed together with it when the method ends.
      std::unique_ptr<TComponent> Moved = Scratch->RemoveComponent(C);
      if (Moved == nullptr) continue;
      // The copy drops its name before it gets its new owner, so it cannot clash with the original
      // it was copied from.
      C->SetName(u"");
      Diagram->InsertComponent(std::move(Moved));
      C->SetDiagram(Diagram);
    }
    // A little off the originals; members move with their group, joined line ends with their blocks.
    for (TDiagramControl* C : Pasted) {
      // Shifting a member as well as its group would move it twice. Members are not selected
      // either; the group stands for them.
      if (Members.count(C) != 0) continue;
      if (auto* B = dynamic_cast<TDiagramBlock*>(C)) {
        const TRect R = B->BoundsRect();
        B->SetBounds(R.Left + 10, R.Top + 10, R.Width(), R.Height());
      } else if (auto* L = dynamic_cast<TDiagramLine*>(C)) {
        for (int32_t End = 0; End < 2; ++End)
          if (L->LinkedBlock(End) == nullptr) {
            const TDot P = L->EndPoint(End);
            L->SetEndPoint(End, TDot{P.X + 10, P.Y + 10});
          }
      }
      C->SetSelected(true);
    }
  });
}

// ---- arranging

void TfwWorkSurfaceForm::AlignSelection(TAlignKind Kind) {
  std::vector<TDiagramBlock*> Blocks = SelectedBlocks();
  // Fewer than two blocks have nothing to line up with. The spacing below relies on this too, as
  // it divides by the number of blocks less one.
  if (Blocks.size() < 2) return;
  TRect All = Blocks.front()->BoundsRect();
  int32_t MaxWidth = 0, MaxHeight = 0;
  for (TDiagramBlock* B : Blocks) {
    const TRect R = B->BoundsRect();
    // Grows to the rectangle around all selected blocks. Blocks that may not be moved or resized
    // still count here, so the others can line up with them.
    All = TRect{std::min(All.Left, R.Left), std::min(All.Top, R.Top), std::max(All.Right, R.Right),
                std::max(All.Bottom, R.Bottom)};
    MaxWidth = std::max(MaxWidth, R.Width());
    MaxHeight = std::max(MaxHeight, R.Height());
  }
  const bool Sizes = Kind == akSameHeight || Kind == akSameWidth || Kind == akSameSize;
  Edit([&] {
    if (Kind == akSameSpaceHorz || Kind == akSameSpaceVert) {
      const bool Horz = Kind == akSameSpaceHorz;
      std::vector<TDiagramBlock*> Sorted = Blocks;
      std::stable_sort(Sorted.begin(), Sorted.end(), [Horz](TDiagramBlock* A, TDiagramBlock* B) {
        return Horz ? A->BoundsRect().Left < B->BoundsRect().Left : A->BoundsRect().Top < B->BoundsRect().Top;
      });
      int32_t Total = 0;
      for (TDiagramBlock* B : Sorted) Total += Horz ? B->BoundsRect().Width() : B->BoundsRect().Height();
      const int32_t Span = Horz ? All.Width() : All.Height();
      // The free space is shared evenly between neighbours. Widths of 20, 30 and 10 within a span
      // of 100 leave 40, which makes two gaps of 20 and puts the blocks at 0, 40 and 90. If the
      // blocks are together wider than the span, the gap is negative and they overlap evenly.
      const double Gap = double(Span - Total) / double(Sorted.size() - 1);
      // Kept as a fraction and rounded only for placing, so that rounding errors do not add up
      // along the row.
      double At = Horz ? All.Left : All.Top;
      for (TDiagramBlock* B : Sorted) {
        const TRect R = B->BoundsRect();
        const int32_t Place = static_cast<int32_t>(std::lround(At));
        // A fixed block stays where it is, but its share of the row is still counted, so the
        // others land where they would have been anyway.
        if (!B->Restrictions().Contains(crNoMove)) {
          if (Horz)
            B->SetBounds(Place, R.Top, R.Width(), R.Height());
          else
            B->SetBounds(R.Left, Place, R.Width(), R.Height());
        }
        At += (Horz ? R.Width() : R.Height()) + Gap;
      }
      return;
    }
    for (TDiagramBlock* B : Blocks) {
      // Size commands respect crNoResize and position commands crNoMove; a block barred from one
      // can still take part in the other.
      if (B->Restrictions().Contains(Sizes ? crNoResize : crNoMove)) continue;
      TRect R = B->BoundsRect();
      int32_t Left = R.Left, Top = R.Top, Width = R.Width(), Height = R.Height();
      switch (Kind) {
        case akLeftEdges:
          Left = All.Left;
          break;
        case akRightEdges:
          Left = All.Right - Width;
          break;
        case akTopEdges:
          Top = All.Top;
          break;
        case akBottomEdges:
          Top = All.Bottom - Height;
          break;
        case akHorzCentres:
          // Brings the middles together: between 0 and 100 a block 30 wide goes to 50 - 15 = 35.
          // The vertical case below works alike.
          Left = (All.Left + All.Right) / 2 - Width / 2;
          break;
        case akVertCentres:
          Top = (All.Top + All.Bottom) / 2 - Height / 2;
          break;
        case akSameHeight:
          // Sizes grow to the largest in the selection, while the top left corner stays in place.
          Height = MaxHeight;
          break;
        case akSameWidth:
          Width = MaxWidth;
          break;
        case akSameSize:
          Width = MaxWidth;
          Height = MaxHeight;
          break;
        default:
          break;
      }
      B->SetBounds(Left, Top, Width, Height);
    }
  });
}

// ---- text, font, colours and shadow

void TfwWorkSurfaceForm::EditSelectedText() {
  std::vector<TDiagramBlock*> Blocks = SelectedBlocks();
  if (Blocks.empty()) return;
  // Only the first selected block is edited, and in it only the first text cell.
  TDiagramBlock* Block = Blocks.front();
  std::u16string Value = Block->TextCellCount() > 0 ? Block->TextCells(0).Text : std::u16string();
  if (!Dialogs().InputQuery(u"Edit Text", u"Text", Value)) return;
  Edit([&] {
    if (Block->TextCellCount() == 0) {
      TTextCell Cell;
      Cell.Text = Value;
      Block->AddTextCell(Cell);
    } else {
      // The cell is copied whole and written back, so its font and colour survive the change of
      // text.
      TTextCell Cell = Block->TextCells(0);
      Cell.Text = Value;
      Block->SetTextCells(0, Cell);
    }
  });
}

void TfwWorkSurfaceForm::SetSelectedFont() {
  std::vector<TDiagramBlock*> Blocks = SelectedBlocks();
  if (Blocks.empty()) return;
  // The dialog opens with the font of the first block's first cell, or with the defaults of a new
  // cell if that block has none. The choice then goes to all cells of all selected blocks.
  TTextCell First = Blocks.front()->TextCellCount() > 0 ? Blocks.front()->TextCells(0) : TTextCell();
  TFont Start;
  Start.SetName(First.FontName);
  Start.SetSize(First.FontSize);
  Start.SetColor(First.FontColor);
  Start.SetStyle(First.FontStyle);
  const TFont& Chosen = GlobalDialogs()->GetFont(Start);
  Edit([&] {
    for (TDiagramBlock* B : Blocks)
      for (int32_t I = 0; I < B->TextCellCount(); ++I) {
        TTextCell Cell = B->TextCells(I);
        Cell.FontName = Chosen.Name();
        Cell.FontSize = Chosen.Size();
        Cell.FontColor = Chosen.Color();
        Cell.FontStyle = Chosen.Style();
        B->SetTextCells(I, Cell);
      }
  });
}

void TfwWorkSurfaceForm::SetShapeColor() {
  std::vector<TDiagramBlock*> Blocks = SelectedBlocks();
  if (Blocks.empty()) return;
  const TColor Old = Blocks.front()->Brush().Color;
  const TColor Colour = GlobalDialogs()->GetColour(Old);
  Edit([&] {
    for (TDiagramBlock* B : Blocks) {
      TDiagramBrush Brush = B->Brush();
      Brush.Color = Colour;
      // A clear brush paints nothing, so the new colour would stay invisible unless the style
      // became solid.
      if (Brush.Style == bsClear) Brush.Style = bsSolid;
      B->SetBrush(Brush);
    }
  });
}

void TfwWorkSurfaceForm::SetLineColor() {
  std::vector<TDiagramBlock*> Blocks = SelectedBlocks();
  std::vector<TDiagramLine*> Lines = SelectedLines();
  if (Blocks.empty() && Lines.empty()) return;
  // When both are selected, the colour of the first line is the starting value; a block's outline
  // is used only if there is no line.
  const TColor Old = !Lines.empty() ? Lines.front()->Pen().Color : Blocks.front()->Pen().Color;
  const TColor Colour = GlobalDialogs()->GetColour(Old);
  Edit([&] {
    for (TDiagramLine* L : Lines) {
      TDiagramPenStyle Pen = L->Pen();
      Pen.Color = Colour;
      L->SetPen(Pen);
    }
    for (TDiagramBlock* B : Blocks) {
      TDiagramPenStyle Pen = B->Pen();
      Pen.Color = Colour;
      B->SetPen(Pen);
    }
  });
}

void TfwWorkSurfaceForm::ToggleShadow() {
  std::vector<TDiagramBlock*> Blocks = SelectedBlocks();
  if (Blocks.empty()) return;
  // The first block decides for all, so a mixed selection ends up uniform: if the first has a
  // shadow and the second has none, both end up without.
  const bool Visible = !Blocks.front()->Shadow().Visible;
  Edit([&] {
    for (TDiagramBlock* B : Blocks) {
      TDiagramShadow Shadow = B->Shadow();
      Shadow.Visible = Visible;
      B->SetShadow(Shadow);
    }
  });
}

void TfwWorkSurfaceForm::miBackgroundColourClick(TObject*) {
  const TColor Colour = GlobalDialogs()->GetColour(Diagram->BackgroundColor());
  Edit([&] { Diagram->SetBackgroundColor(Colour); });
}

void TfwWorkSurfaceForm::miLineStyleClick(TObject*) {
  // The dialog is kept for later use, so it opens with the style chosen last time, not with that
  // of the selection. The notification request lets Notification clear the field when the dialog
  // is freed.
  if (LineStyleSelector == nullptr) {
    LineStyleSelector = Make<TfrmLineStyle>(this);
    LineStyleSelector->FreeNotification(this);
  }
  // Closed by OK or by its close box, the style still chosen applies.
  LineStyleSelector->ShowModal();
  const TPenStyle Style = LineStyleSelector->LineStyle();
  Edit([&] {
    for (TDiagramBlock* B : SelectedBlocks()) {
      TDiagramPenStyle Pen = B->Pen();
      Pen.Style = Style;
      B->SetPen(Pen);
    }
    for (TDiagramLine* L : SelectedLines()) {
      TDiagramPenStyle Pen = L->Pen(), Selected = L->SelectedPen();
      Pen.Style = Style;
      // Lines have a second pen for the selected state. It gets the style as well, or the change
      // would not show while the line is still selected.
      Selected.Style = Style;
      L->SetPen(Pen);
      L->SetSelectedPen(Selected);
    }
  });
}

void TfwWorkSurfaceForm::miLineWidthClick(TObject*) {
  if (Diagram->SelectedCount() == 0) return;
  // The dialog starts with the pen width of the first block or line in diagram order, or with 1 if
  // the selection holds neither.
  int32_t Start = 1;
  for (TDiagramControl* C : SelectedControls()) {
    if (auto* B = dynamic_cast<TDiagramBlock*>(C)) {
      Start = B->Pen().Width;
      break;
    }
    if (auto* L = dynamic_cast<TDiagramLine*>(C)) {
      Start = L->Pen().Width;
      break;
    }
  }
  const int32_t Width = GlobalDialogs()->GetIntegerFromUser(SfwNewLineWidth, Start, 100, 1);
  Edit([&] {
    for (TDiagramBlock* B : SelectedBlocks()) {
      TDiagramPenStyle Pen = B->Pen();
      Pen.Width = Width;
      B->SetPen(Pen);
    }
    for (TDiagramLine* L : SelectedLines()) {
      // The selection pen stays as much wider than the pen as it was.
      TDiagramPenStyle Pen = L->Pen(), Selected = L->SelectedPen();
      // A pen of 1 with a selection pen of 3 gives 2 here, so a new width of 5 leads to 5 and 7.
      const int32_t Wider = Selected.Width - Pen.Width;
      Pen.Width = Width == 0 ? 1 : Width;
      Selected.Width = Width + Wider;
      L->SetPen(Pen);
      L->SetSelectedPen(Selected);
    }
  });
}

void TfwWorkSurfaceForm::miTransparencyClick(TObject*) {
  // Applies to every kind of selected control, not only to blocks and lines. The first one
  // supplies the starting value.
  std::vector<TDiagramControl*> Selected = SelectedControls();
  if (Selected.empty()) return;
  const int32_t Value =
      GlobalDialogs()->GetIntegerFromUser(SfwTransparencyPrompt, Selected.front()->Transparency(), 100, 0);
  Edit([&] {
    for (TDiagramControl* C : Selected) C->SetTransparency(Value);
  });
}

// ---- zoom and menus

void TfwWorkSurfaceForm::miZoom100Click(TObject*) {
  Diagram->SetZoom(100);
}

void TfwWorkSurfaceForm::miZoomOutClick(TObject* Sender) {
  auto* Item = dynamic_cast<TComponent*>(Sender);
  if (Item == nullptr) return;
  // The tag carries step and direction: at 100 a tag of -10 leads to 90. Despite its name, the
  // method serves both zoom directions.
  Diagram->SetZoom(Diagram->Zoom() + static_cast<int32_t>(Item->Tag()));
}

void TfwWorkSurfaceForm::miZoomToFitClick(TObject*) {
  Diagram->ZoomToFit(5);
}

void TfwWorkSurfaceForm::miPickZoomPercentageClick(TObject*) {
  Diagram->SetZoom(GlobalDialogs()->GetZoom(Diagram->Zoom(), 10, 500));
}

// Writes the current zoom into the items of both menus. It runs whenever either menu opens,
// because the zoom can change in between without the captions being told.
void TfwWorkSurfaceForm::ApplyZoomCaptions() {
  const std::u16string Caption = FormatValues(SfwPickZoomPercentage, Diagram->Zoom());
  miPickZoomPercentage->SetCaption(Caption);
  miPickZoomPercentage1->SetCaption(Caption);
}

void TfwWorkSurfaceForm::pmBaseDiagramPopup(TObject*) {
  ApplyZoomCaptions();
  // The level is asked for only while a database is connected, and editing then needs a level
  // above 100. Without a connection the item keeps the state it had.
  if (DatabaseConnected) miStartEditing->SetEnabled(DBObject()->SecurityLevel() > 100);
}

// Enables the commands by the size of the selection: one control is enough for line width and
// transparency, two are needed to align, size or space. Lines count here too, whereas
// AlignSelection looks at blocks only and does nothing when it finds fewer than two.
void TfwWorkSurfaceForm::pmDesigningDiagramPopup(TObject*) {
  const int32_t Count = Diagram->SelectedCount();
  miLineWidth->SetEnabled(Count >= 1);
  miTransparency->SetEnabled(Count >= 1);
  dLineColor->SetEnabled(EditingDiagram && Count >= 1);
  miAlign->SetEnabled(Count >= 2);
  miSize->SetEnabled(Count >= 2);
  miSpace->SetEnabled(Count >= 2);
  ApplyZoomCaptions();
}

void TfwWorkSurfaceForm::DiagramMouseWheel(TObject*) {}

// ---- export, navigator and search

void TfwWorkSurfaceForm::miSaveImageClick(TObject*) {
  const std::u16string FileName =
      GlobalDialogs()->GetSaveFileName(u"jpg", SfwDiagramImageName, SfwDiagramImageFilter);
  // An empty name means that no file was chosen.
  if (FileName.empty()) return;
  Diagram->ExportToFile(FileName, gfJPEG, 100);
}

void TfwWorkSurfaceForm::miPrintClick(TObject*) {
  TPrintJob Job;
  Job.SetTitle(Caption());
  Job.SetPaperSize(ppA4);
  Job.SetOrientation(poPortrait);
  Job.SetPageCount(1);
  // The handler refers to the local Job for the page size, so it is valid only until this method
  // returns.
  Job.OnPaintPage = [this, &Job](int32_t, TCanvas& Canvas) {
    // 25.4 mm margins at 96 dpi.
    constexpr int32_t Margin = 96;
    Diagram->PaintTo(Canvas, TRect{Margin, Margin, Job.PageWidth() - Margin, Job.PageHeight() - Margin});
  };
  Job.Preview();
}

void TfwWorkSurfaceForm::miShowDiagramNavClick(TObject*) {
  TfwDiagramNavigatorForm::Execute(Diagram);
}

void TfwWorkSurfaceForm::SearchFilter1Click(TObject*) {
  // The filter form is made on first use and then kept, so the last search text is still there
  // when it is shown again. WorkSurface must be set for its buttons to act, since a search without
  // a surface does nothing.
  if (WorksurfaceFilterForm == nullptr) {
    WorksurfaceFilterForm = Make<TfwWorksurfaceFilterForm>(this);
    WorksurfaceFilterForm->FreeNotification(this);
    WorksurfaceFilterForm->WorkSurface = this;
    WorksurfaceFilterForm->AfterCreate();
  }
  WorksurfaceFilterForm->Show();
}

// Decides whether a hint is shown and splits off its caption; an empty hint or a single space
// shows nothing. A hint without a bar is shown as it is. For "Pump|Details" the caption becomes
// "Pump", and if BusObjByName finds an object of that name, the hint is cut down to "Details".
bool TfwWorkSurfaceForm::HintStyleControllerShowHintEx(std::u16string& aCaption, std::u16string& aHintStr) {
  if (aHintStr.empty() || aHintStr == u" ") return false;
  const size_t Bar = aHintStr.find(u'|');
  if (Bar == std::u16string::npos) return true;
  aCaption = aHintStr.substr(0, Bar);
  if (BusObjByName(aCaption) != nullptr) aHintStr = aHintStr.substr(Bar + 1);
  return true;
}

}  // namespace kvr
