/*
 * Builds the diagram blocks that stand for records, and the layout settings that place them. A
 * record block creates its icon, group and menu on demand as its resource and table names are set,
 * so its diagram and bounds must be in place first. Layout settings travel as text: parsing fills
 * the property fields, which the designing block turns into block bounds, and saving reads the
 * bounds back into the fields and writes the text to the resource row. Raw pointers to other
 * components are cleared in the Notification overrides, on which the null checks elsewhere depend.
 */
#include "framework/views/kvrworksurfaceitems.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwmemini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwimageviewer.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwinieditors.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uishell.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kvr {

namespace {

// Gives a factory without captured state: each call makes a new T with the given owner and hands
// it over as a unique_ptr.
template <class T>
TComponentFactory ItemBlockFactory() {
  return [](TComponent* Owner) { return std::make_unique<T>(Owner); };
}

// The keys of "[Properties]" in their written order, with their defaults.
struct TItemPropertyKey {
  // The member pointer lets one loop read or write every field, so writing and parsing share the
  // same names and order.
  const char16_t* Name;
  double TfwItemBlockProperties::*Member;
  double Default;
};
const TItemPropertyKey ItemPropertyKeys[] = {
    {u"BoundsTop", &TfwItemBlockProperties::BoundsTop, 100},
    {u"BoundsLeft", &TfwItemBlockProperties::BoundsLeft, 100},
    {u"BoundsHeight", &TfwItemBlockProperties::BoundsHeight, 1000},
    {u"BoundsWidth", &TfwItemBlockProperties::BoundsWidth, 1000},
    {u"StackXShift", &TfwItemBlockProperties::StackXShift, 30},
    {u"StackYShift", &TfwItemBlockProperties::StackYShift, 0},
    {u"Height", &TfwItemBlockProperties::Height, 120},
    {u"Width", &TfwItemBlockProperties::Width, 80},
};

// A real of "[Properties]": the "." form first, then the "," form that texts written under a
// decimal-comma locale hold.
double ReadItemReal(TfwMemIni* Ini, const char16_t* Key, double Default) {
  if (Ini == nullptr) return Default;
  // A text such as "30,5" fails with the point settings and is then read as 30.5 with the comma
  // settings.
  std::u16string Text = Ini->ReadString(fwItemPropertiesSection, Key, std::u16string());
  TFormatSettings Point, Comma;
  Comma.DecimalSeparator = u',';
  double Value = 0;
  // NAN and INF read as numbers but place nothing anywhere.
  if ((TryStrToFloat(Text, Value, Point) || TryStrToFloat(Text, Value, Comma)) && std::isfinite(Value)) return Value;
  return Default;
}

// Clamps before rounding, so that a huge setting cannot overflow the integer conversion. Halves
// round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t RoundCoord(double Value) {
  constexpr double Limit = TDiagramBlock::MaxExtent;
  return static_cast<int32_t>(std::lround(std::clamp(Value, -Limit, Limit)));
}

// Works on a copy of the set. Callers pass the block's current restrictions, so those already
// present are kept and the new ones are added.
TDiagramRestrictions WithRestrictions(TDiagramRestrictions Set, std::initializer_list<TDiagramRestriction> Added) {
  for (TDiagramRestriction R : Added) Set.Include(R);
  return Set;
}

// Copies the first cell and changes its text alone, so clipping, width and alignment chosen in a
// constructor survive every later text change. A block without cells gets a default one.
void SetCellText(TDiagramBlock& Block, const std::u16string& Text) {
  TTextCell Cell = Block.TextCellCount() > 0 ? Block.TextCells(0) : TTextCell{};
  Cell.Text = Text;
  if (Block.TextCellCount() == 0) Block.AddTextCell(Cell);
  else Block.SetTextCells(0, Cell);
}

}  // namespace

// For the Tfw classes the registered name equals what ClassName returns, so a renamed class needs
// both changed.
void RegisterItemBlocks() {
  RegisterDiagramControl(u"TfwCommentBlock", ItemBlockFactory<TfwCommentBlock>(), u"", fwUnusedCategory);
  RegisterDiagramControl(u"TfwItemBlock", ItemBlockFactory<TfwItemBlock>(), u"", fwUnusedCategory);
  RegisterDiagramControl(u"TfwLinkLine", ItemBlockFactory<TfwLinkLine>(), u"", fwUnusedCategory);
  RegisterDiagramControl(u"TGroupBlock", ItemBlockFactory<TDiagramGroup>(), u"", fwUnusedCategory);
  RegisterDiagramControl(u"TfwImageBlock", ItemBlockFactory<TfwImageBlock>(), u"", fwUnusedCategory);
}

// TfwItemBlock, TfwCommentBlock and TfwLinkLine are registered in RegisterItemBlocks as well,
// under another category, so a change to one of them usually concerns both lists.
void RegisterVariableItemBlocks() {
  RegisterDiagramControl(u"TfwItemBlock", ItemBlockFactory<TfwItemBlock>(), u"Variable Item", fwVariableCategory);
  RegisterDiagramControl(u"TfwCommentBlock", ItemBlockFactory<TfwCommentBlock>(), u"Comment", fwVariableCategory);
  RegisterDiagramControl(u"TfwLinkLine", ItemBlockFactory<TfwLinkLine>(), u"Link to Comment", fwVariableCategory);
  RegisterDiagramControl(u"TfwDesigningItemBlock", ItemBlockFactory<TfwDesigningItemBlock>(), u"",
                         fwVariableCategory);
}

// ---- record block

TfwItemBlock::TfwItemBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetShape(bsRoundRect);
  SetBounds(BoundsRect().Left, BoundsRect().Top, 120, 200);
  // Adding the cell here fixes its clipping and width; SetTitle and SetMemo later replace only its
  // text.
  TTextCell Cell;
  Cell.Clip = true;
  Cell.Width = 96;
  AddTextCell(Cell);
  SetRestrictions(WithRestrictions(Restrictions(), {crNoRotation, crNoDelete}));
  SetCursor(crHandPoint);
  SetShowHint(true);
}

TfwItemBlock::~TfwItemBlock() = default;

// Forgets a helper object once it is removed, so that the setters make a new one instead of using
// a dead pointer. SetTableName relies on this: it frees the menu without resetting the field
// itself.
void TfwItemBlock::Notification(TComponent* AComponent, TOperation Operation) {
  TDiagramBlock::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FResourceNameBlock) FResourceNameBlock = nullptr;
  if (AComponent == FGroupBlock) FGroupBlock = nullptr;
  if (AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// Writes the title alone into the cell, so set the title before the memo. SetMemo ignores a value
// equal to the stored one and would not put the same memo back.
void TfwItemBlock::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  SetCellText(*this, Value);
}

// With title "A", memo "B" shows "A\rB", a following memo "C" shows "A\rC", and an empty memo
// shows "A" again.
void TfwItemBlock::SetMemo(const std::u16string& Value) {
  if (Value == FMemo) return;
  FMemo = Value;
  // Built from the title each time, so that a second memo replaces the first instead of adding to it.
  if (FMemo.empty()) SetCellText(*this, FTitle);
  else if (FTitle.empty()) SetCellText(*this, FMemo);
  else SetCellText(*this, FTitle + u"\r" + FMemo);
}

// A blank value returns at once and leaves an earlier name and its icon as they are. Later calls
// reuse the icon block and refresh its data, picture and place.
void TfwItemBlock::SetResourceName(const std::u16string& Value) {
  if (Trim(Value).empty()) return;
  FResourceName = Value;
  if (FResourceNameBlock == nullptr) {
    FResourceNameBlock = Make<TfwResourceNameBlock>(this);
    FResourceNameBlock->SetDiagram(Diagram());
  }
  FResourceNameBlock->ResourceName = Value;
  FResourceNameBlock->ID = ID;
  // The resource is looked up only while connected; otherwise -1 makes SetIconID clear the
  // picture.
  FResourceNameBlock->SetIconID(DBObject()->Connected() ? ResByName(Value)->ImageIndex() : -1);
  TRect R = BoundsRect();
  // The position is worked out from the bounds at this moment. With Left 100 and Bottom 300 the
  // icon starts at 110, 258 and ends at 290, which leaves 10 units to the left and lower edges.
  FResourceNameBlock->SetBounds(R.Left + 10, R.Bottom - 42, 32, 32);
  // Grouping needs a diagram and is done once; the null check keeps later calls from adding the
  // same members to a second group.
  if (FGroupBlock == nullptr && Diagram() != nullptr) {
    FGroupBlock = Make<TDiagramGroup>(this);
    FGroupBlock->SetDiagram(Diagram());
    FGroupBlock->Add(this);
    FGroupBlock->Add(FResourceNameBlock);
  }
  // The icon lies within the record's area, so it has to be in front to be seen.
  if (Diagram() != nullptr) Diagram()->BringToFront(FResourceNameBlock);
}

void TfwItemBlock::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  // A record of a table that is no business object has nothing to open or check its rights against.
  if (BusObjByName(FTableName) == nullptr) {
    if (FPopupMenu != nullptr) FPopupMenu->Free();
    return;
  }
  if (FPopupMenu == nullptr) {
    // The menu starts empty. PopupMenuPopup fills it on each opening, so rights, connection and
    // selection count are those of that moment.
    FPopupMenu = Make<TfwPopupMenu>(this);
    FPopupMenu->OnPopup = [this](TObject*) { PopupMenuPopup(); };
    TDiagramBlock::SetPopupMenu(FPopupMenu);
  }
}

// Starts at the diagram itself and climbs its owners until one also implements the host interface.
// The result is nullptr without a diagram or when no owner implements it, so callers must check
// it.
IfwItemBlockHost* TfwItemBlock::Host() const {
  for (TComponent* C = Diagram(); C != nullptr; C = C->Owner())
    if (auto* H = dynamic_cast<IfwItemBlockHost*>(C)) return H;
  return nullptr;
}

void TfwItemBlock::PopupMenuPopup() {
  if (FPopupMenu == nullptr) return;
  // Empties the menu from the end. An item is taken out before it is freed, so the menu does not
  // hold a dead item.
  while (FPopupMenu->Items().Count() > 0) {
    TMenuItem* Old = FPopupMenu->Items().Items(FPopupMenu->Items().Count() - 1);
    FPopupMenu->Items().Remove(Old);
    Old->Free();
  }
  TfwBusinessObject* BO = BusObjByName(FTableName);
  // The comparison is strict: for an object of level 2 a user needs level 3 or more. The order
  // matters too, as the object and the connection are checked before the levels are read.
  const bool Allowed =
      BO != nullptr && DBObject()->Connected() && DBObject()->SecurityLevel() > BO->SecurityLevel();
  FPopupMenu->AddItem(SfwViewEditRecord, [this](TObject*) { ViewEditRecordClick(); }, u"", 16, Allowed);
  FPopupMenu->AddSpacer();
  IfwItemBlockHost* H = Host();
  if (H != nullptr && H->CanChangeItemDates()) {
    // With 0 or 1 selected the caption speaks of this record; with 3 selected it reads "Change
    // Date of Selected 3 records".
    const int32_t Selected = Diagram() != nullptr ? Diagram()->SelectedCount() : 0;
    std::u16string Caption = Selected < 2 ? std::u16string(SfwChangeDateOfRecord)
                                          : FormatValues(SfwChangeDateOfSelected, Selected);
    FPopupMenu->AddItem(Caption, [this](TObject*) { ChangeDateClick(); }, u"", 62, Allowed);
  }
}

// Looks the business object up again at the click and passes it this record's ID; without such an
// object nothing happens.
void TfwItemBlock::ViewEditRecordClick() {
  if (TfwBusinessObject* BO = BusObjByName(FTableName)) BO->SetID(ID);
}

// Finds the host afresh rather than keeping a pointer from the time the menu opened.
void TfwItemBlock::ChangeDateClick() {
  if (IfwItemBlockHost* H = Host()) H->ChangeItemDates(this);
}

// ---- resource-name block

TfwResourceNameBlock::TfwResourceNameBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  // Only the picture shows.
  SetPen(TDiagramPenStyle{clBlack, 1, psClear});
  SetBrush(TDiagramBrush{clWhite, bsClear, hsNone});
  SetRestrictions(WithRestrictions(Restrictions(), {crNoResize}));
  SetCursor(crHandPoint);
  SetBounds(BoundsRect().Left, BoundsRect().Top, 32, 32);
}

// A negative number is kept as the icon ID but clears the picture, so no image lookup is made for
// it.
void TfwResourceNameBlock::SetIconID(int32_t Value) {
  FIconID = Value;
  SetPicture(Value >= 0 ? ImageResources().FrameworkImageBMP(Value) : nullptr);
}

// ---- picture block

TfwImageBlock::TfwImageBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  // Clear pen and brush leave no frame or fill around the picture.
  SetPen(TDiagramPenStyle{clBlack, 1, psClear});
  SetBrush(TDiagramBrush{clWhite, bsClear, hsNone});
  SetRestrictions(WithRestrictions(Restrictions(), {crNoResize}));
  SetCursor(crHandPoint);
}

// The two conditions are independent: a block with both a positive ID and a file name shows the
// viewer and also opens the file.
void TfwImageBlock::Execute() {
  if (ID > 0) TfwImageViewerForm::Global()->ShowImage(u"Image", ID, u"Images");
  if (!FFileName.empty()) ShellOpen(FFileName);
}

// ---- comment block

TfwCommentBlock::TfwCommentBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  // Has to run first: the lines below read the first text cell and the pen as the defaults leave
  // them, and alter only some of their parts.
  SetBlockDefaults(this);
  TTextCell Cell = TextCells(0);
  Cell.Clip = true;
  Cell.Alignment = chLeft;
  Cell.VertAlign = cvTop;
  Cell.Width = 90;
  SetTextCells(0, Cell);
  constexpr TColor PaleYellow = 0xBDEAF0;
  SetBrush(TDiagramBrush{PaleYellow, bsSolid, hsNone});
  // The same brush serves the selected state, so selecting a comment does not change its fill.
  SetSelBrush(TDiagramBrush{PaleYellow, bsSolid, hsNone});
  TDiagramPenStyle P = Pen();
  P.Width = 1;
  SetPen(P);
}

// ---- link line

TfwLinkLine::TfwLinkLine(TComponent* AOwner) : TDiagramLine(AOwner) {
  // Edits a copy of the current pen, so that colour and width stay as the base class set them.
  TDiagramPenStyle P = Pen();
  P.Style = psDot;
  SetPen(P);
}

// ---- item properties

TfwItemBlockProperties::TfwItemBlockProperties(TComponent* AOwner) : TComponent(AOwner) {}

TfwItemBlockProperties::~TfwItemBlockProperties() = default;

// Driven by ItemPropertyKeys, so a key added to that table is written here and read in
// SetObjectProperties without further changes.
std::u16string TfwItemBlockProperties::ObjectProperties() const {
  const TFormatSettings Point;
  std::u16string Text = u"[Properties]\r";
  for (const TItemPropertyKey& K : ItemPropertyKeys)
    Text += std::u16string(K.Name) + u"=" + FloatToStr(this->*K.Member, Point) + u"\r";
  return Text;
}

void TfwItemBlockProperties::SetObjectProperties(std::u16string_view Value) {
  if (FIni == nullptr) FIni = std::make_unique<TfwMemIni>();
  FIni->SetAsString(Value);
  // Every key is assigned, so one absent from Value falls back to its default and not to its
  // former value: a text with only Width=200 puts Height back to 120.
  for (const TItemPropertyKey& K : ItemPropertyKeys) this->*K.Member = ReadItemReal(FIni.get(), K.Name, K.Default);
  // This only warns; the values stay in force as read.
  if (Width > BoundsWidth) ShowMessage(SfwItemBoundsNarrower);
  // Comes last because placing the first record uses the sizes and bounds just read.
  ResetProperties();
}

// Returns to the start of the area as held in the settings text, not in the Bounds fields, so
// unsaved changes to those are not used for the start. Top is set before Left because SetLeft may
// add to it. With BoundsWidth 100, Width 120 and Height 120, the first record already wraps, and
// Top becomes 230.
void TfwItemBlockProperties::ResetProperties() {
  Top = ReadItemReal(FIni.get(), u"BoundsTop", 100);
  SetLeft(ReadItemReal(FIni.get(), u"BoundsLeft", 100));
}

void TfwItemBlockProperties::SetLeft(double Value) {
  FLeft = Value;
  // With the defaults the right edge is 1100: Left 1020 ends exactly there and stays, while 1021
  // wraps to Left 100 and moves Top from 100 to 230. The area's lower edge is not checked here.
  if (FLeft + Width > BoundsLeft + BoundsWidth) {
    Top += Height + 10;
    FLeft = BoundsLeft;
  }
}

void TfwItemBlockProperties::SaveSettings() {
  // One text goes to both the resource row and the ini, so a later ResetProperties starts from
  // what was saved.
  std::u16string Text = ObjectProperties();
  ResByID(ResourceID)->UpdateObjectProperties(Text);
  if (FIni == nullptr) FIni = std::make_unique<TfwMemIni>();
  FIni->SetAsString(Text);
}

// ---- designing block

TfwDesigningItemBlock::TfwDesigningItemBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetPen(TDiagramPenStyle{Pen().Color, 2, psDot});
  SetTransparency(50);
  SetHint(SfwDesigningBlockHint);
  SetShowHint(true);
  SetRestrictions(WithRestrictions(Restrictions(), {crNoRotation, crNoDelete}));
  // LayOut reads cell 0 without a check, so the cell must exist from construction on.
  AddTextCell(TTextCell{});
  FPopupMenu = Make<TfwPopupMenu>(this);
  FPopupMenu->AddItem(SfwEditPropertiesOfGroup, [this](TObject*) { EditPropertiesClick(); }, u"", -1, true);
  TDiagramBlock::SetPopupMenu(FPopupMenu);
}

TfwDesigningItemBlock::~TfwDesigningItemBlock() = default;

// The samples and the menu are owned here, but the properties are not; their removal is reported
// because SetProperties asked for it with FreeNotification.
void TfwDesigningItemBlock::Notification(TComponent* AComponent, TOperation Operation) {
  TDiagramBlock::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FProperties) FProperties = nullptr;
  if (AComponent == FItemBlock) FItemBlock = nullptr;
  if (AComponent == FStackBlock) FStackBlock = nullptr;
  if (AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// Stops listening to the previous object before taking the new one. Passing the same object again
// keeps the registration and lays the blocks out anew.
void TfwDesigningItemBlock::SetProperties(TfwItemBlockProperties* Value) {
  if (FProperties != nullptr && FProperties != Value) RemoveFreeNotification(FProperties);
  FProperties = Value;
  if (FProperties != nullptr) FreeNotification(FProperties);
  LayOut();
}

void TfwDesigningItemBlock::LayOut() {
  if (FProperties == nullptr) return;
  const TfwItemBlockProperties& P = *FProperties;
  if (FItemBlock == nullptr) {
    FItemBlock = Make<TfwItemBlock>(this);
    FItemBlock->SetDiagram(Diagram());
  }
  // BoundsHeight is a lower edge, so the top is subtracted: 1000 - 100 gives a block 900 high.
  SetBounds(RoundCoord(P.BoundsLeft), RoundCoord(P.BoundsTop), RoundCoord(P.BoundsWidth),
            RoundCoord(P.BoundsHeight - P.BoundsTop));
  TTextCell Cell = TextCells(0);
  Cell.Text = FormatValues(SfwDesigningBlockText, P.ItemName);
  Cell.VertAlign = cvCenter;
  SetTextCells(0, Cell);
  // The sample sits in the area's upper left corner, where the first record of a row goes.
  FItemBlock->SetBounds(RoundCoord(P.BoundsLeft), RoundCoord(P.BoundsTop), RoundCoord(P.Width), RoundCoord(P.Height));
  // Goes straight to the cell, so the sample's Title and Memo stay unset.
  SetCellText(*FItemBlock, u"DUMMY\r" + P.ItemName);
  FItemBlock->SetBrush(TDiagramBrush{clGray, bsSolid, hsNone});
  FItemBlock->SetSelBrush(TDiagramBrush{clGray, bsSolid, hsNone});
  if (P.IsStacked && FStackBlock == nullptr) {
    FStackBlock = Make<TDiagramBlock>(this);
    FStackBlock->SetDiagram(Diagram());
    FStackBlock->SetShape(FItemBlock->Shape());
    // With the default values the copy lies at 130, 100, shifted 30 to the right of the sample at
    // 100, 100.
    FStackBlock->SetBounds(RoundCoord(P.Left() + P.StackXShift), RoundCoord(P.Top + P.StackYShift),
                           RoundCoord(P.Width), RoundCoord(P.Height));
    FStackBlock->SetTransparency(25);
    FStackBlock->SetBrush(TDiagramBrush{clGray, bsSolid, hsNone});
    FStackBlock->SetSelBrush(TDiagramBrush{clGray, bsSolid, hsNone});
    FStackBlock->AddTextCell(TTextCell{});
    SetCellText(*FStackBlock, u"StackItem\r" + P.ItemName);
    FStackBlock->SetRestrictions(WithRestrictions(FStackBlock->Restrictions(), {crNoRotation, crNoDelete}));
  }
  // The sample record stays in front of its stack copy, as records are drawn over theirs.
  if (Diagram() != nullptr) Diagram()->BringToFront(FItemBlock);
}

// The reverse of LayOut: takes positions and sizes from the blocks as they now stand, so the
// blocks must be laid out before this runs.
void TfwDesigningItemBlock::SaveSettings() {
  if (FProperties == nullptr) return;
  TfwItemBlockProperties& P = *FProperties;
  const TRect R = BoundsRect();
  P.Top = R.Top;
  P.SetLeft(R.Left);
  if (FItemBlock != nullptr) {
    P.Height = std::max(40, FItemBlock->BoundsRect().Height());
    P.Width = std::max(40, FItemBlock->BoundsRect().Width());
  }
  if (FStackBlock != nullptr && FItemBlock != nullptr) {
    // The shift is the distance between the two samples: a copy at 130, 100 and a record at 100,
    // 100 give 30 and 0. Without both samples zero shifts are stored.
    P.StackXShift = FStackBlock->BoundsRect().Left - FItemBlock->BoundsRect().Left;
    P.StackYShift = FStackBlock->BoundsRect().Top - FItemBlock->BoundsRect().Top;
  } else {
    P.StackXShift = 0;
    P.StackYShift = 0;
  }
  P.BoundsTop = R.Top;
  P.BoundsLeft = R.Left;
  // Turns the height back into a lower edge: top 200 and height 700 are stored as 900, from which
  // LayOut gets 700 again.
  P.BoundsHeight = std::max(40, R.Top + R.Height());
  P.BoundsWidth = std::max(40, R.Width());
  P.SaveSettings();
}

void TfwDesigningItemBlock::EditPropertiesClick() {
  if (FProperties == nullptr) return;
  auto Editor = std::make_unique<TfwIniSettingsForm>(nullptr, fwDesigningBlockSettingsName);
  // The editor works on a text copy, so leaving it without changes touches neither the properties
  // nor the resource row.
  Editor->SetIniString(FProperties->ObjectProperties());
  Editor->ShowModal();
  if (!Editor->ChangesMade) return;
  FProperties->SetObjectProperties(Editor->GetIniString());
  // Must come between the two calls around it: SaveSettings reads the blocks' geometry, and blocks
  // not laid out again would overwrite the edited values with old ones. Passing through the blocks
  // also rounds, so a Width of 80.6 is saved as 81.
  LayOut();
  SaveSettings();
}

}  // namespace kvr
