/*
 * Editors bound to one field of the current record, together with the look a user can give them.
 * The date edits wire their binder's callbacks when constructed, the ID label follows its field
 * through a data link, and the file-name and colour editors write to the field themselves after
 * putting the data set into an edit state. TfwEditorLook adds a popup menu for bold and emphasis
 * colour and stores the choice per table and field, so an editor has to be bound before its look
 * can be loaded or saved. A file name taken from a record goes through RefuseProgramFile before
 * the shell is asked to open it.
 */
#include "framework/controls/fwdbeditors.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwmemini.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

void SetHintShown(TControl& Control, const std::u16string& Hint) {
  Control.SetHint(Hint);
  Control.SetShowHint(SystemSettings().ApplicationShowHint);
}

// A new record counts as being edited too, so the callers below call Edit only when the data set
// is in neither state.
bool Editing(TDataSet* DataSet) { return DataSet->State() == dsEdit || DataSet->State() == dsInsert; }

// The date edits show the field's whole date-time (an empty field as day 0) and write what they show.
void BindDateEdit(TDBBinder& Binder, TCustomDateEdit& Edit) {
  Binder.ShowValue = [&Edit](const Variant& V) { Edit.SetDateTime(V.IsEmptyOrNull() ? 0 : V.Float()); };
  // Zero is read back as null, so an empty field shown as day 0 is not turned into a real date
  // when the edit is written.
  Binder.ReadValue = [&Edit] { return Edit.DateTime() == 0 ? Variant::Null() : Variant::FromDate(Edit.DateTime()); };
  // The callbacks capture the edit and the binder by reference, so the two must live equally long;
  // both constructors that call this pass their own FBinder with themselves.
  Edit.OnChange = [&Binder](TObject*) { Binder.Changed(); };
}

}  // namespace

// ---- The look ----

TfwEditorLook::TfwEditorLook(TControl& Editor, std::function<TDBBinder*()> Binder, std::function<void()> Changed)
    : FEditor(Editor), FBinder(std::move(Binder)), FChanged(std::move(Changed)), FIni(std::make_unique<TfwMemIni>()) {
  // The editor owns the menu, but the menu's handlers capture this look, so the look has to exist
  // for as long as the menu can be opened.
  FMenu = Make<TfwPopupMenu>(&Editor);
  SetPopupMenu(&Editor, FMenu);
  FMenu->AddItem(u"Set Font Bold", [this](TObject*) { ToggleBold(); }, u"", 180, true);
  FMenu->AddSpacer();
  FMenu->AddItem(u"Set Emphasis Colour Pink", [this](TObject*) { ToggleColour(fwEmphasisPink); }, u"", 148, true);
  FMenu->AddItem(u"Set Emphasis Colour Green", [this](TObject*) { ToggleColour(fwEmphasisGreen); }, u"", 148, true);
}

// Destroying FIni needs the full definition of TfwMemIni, which is available here.
TfwEditorLook::~TfwEditorLook() = default;

// Works from the font's present state and marks the look for SaveSettings. FChanged then lets an
// editor made of several controls pass the new look on, as TfwDateTimePicker does in LookChanged.
void TfwEditorLook::ToggleBold() {
  const bool Bold = FEditor.Font().Style().Contains(fsBold);
  FEditor.Font().SetStyle(Bold ? TFontStyles{} : TFontStyles{fsBold});
  FNeedToSave = true;
  if (FChanged) FChanged();
}

// Choosing the colour already shown goes back to white, while a different one replaces it
// directly: pink then green gives green, and green again gives white.
void TfwEditorLook::ToggleColour(TColor Colour) {
  FEditor.SetColor(FEditor.Color() == Colour ? fwEditorWhite : Colour);
  FNeedToSave = true;
  if (FChanged) FChanged();
}

// Joins table and field into the section name: table Client and field Name give ClientName, so
// editors bound to the same pair share one look. The binder is asked for at each call because the
// data source may be set after construction. False means that there is no data source or that its
// data set is not a TfwLiveQuery; the look is then neither loaded nor saved.
bool TfwEditorLook::Section(std::u16string& Name) const {
  TDBBinder* Binder = FBinder ? FBinder() : nullptr;
  if (Binder == nullptr || Binder->DataSource() == nullptr) return false;
  auto* Live = dynamic_cast<TfwLiveQuery*>(Binder->DataSource()->DataSet());
  if (Live == nullptr) return false;
  Name = Live->TableName() + Binder->DataField();
  return true;
}

// Call it after binding, since without a section nothing changes. A missing colour entry gives
// white, whereas bold is only ever switched on here, so a stored false leaves the font as it is.
// FNeedToSave is not set, so loading alone causes no later write.
void TfwEditorLook::LoadSettings() {
  std::u16string Name;
  if (!Section(Name)) return;
  FEditor.SetColor(static_cast<TColor>(FIni->ReadInteger(Name, u"Color", static_cast<int32_t>(fwEditorWhite))));
  if (FIni->ReadBool(Name, u"FontBold", false)) FEditor.Font().SetStyle(TFontStyles{fsBold});
  if (FChanged) FChanged();
}

// Writes only after a toggle in this editor, so a look that was merely loaded does not overwrite
// what another editor of the same field has stored since.
void TfwEditorLook::SaveSettings() {
  std::u16string Name;
  if (!FNeedToSave || !Section(Name)) return;
  FIni->WriteInteger(Name, u"Color", static_cast<int32_t>(FEditor.Color()));
  FIni->WriteBool(Name, u"FontBold", FEditor.Font().Style().Contains(fsBold));
}

// ---- Date edit ----

TfwDBDateEditBase::TfwDBDateEditBase(TComponent* AOwner) : TDBControl(AOwner, bkDateTime) {
  BindDateEdit(FBinder, *this);
  // The base constructor ran before ShowValue was set, so the field's value is shown from here,
  // once the binder can reach the edit.
  FBinder.ShowField();
}

// Answers with the state after the attempt, so a drop-down that did not open gives false.
bool TfwDBDateEditBase::DropDown() {
  TDateEdit::DropDown();
  return DroppedDown();
}

bool TfwDBDateEditBase::DroppedDown() const { return TDateEdit::DroppedDown(); }

TfwDBDateEdit::TfwDBDateEdit(TComponent* AOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TfwSaveableEditor(AOwner) {
  UseGUIFont(Font());
  SetDataSource(aDatasource);
  SetDataField(aFieldName);
}

bool TfwDBDateEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Shift.Empty() && Key == VK_F2) {
    // A field that cannot be modified still uses up F2: no dialog opens and the base class does
    // not see the key.
    if (!FBinder.CanModify()) return true;
    const double Picked = GlobalDialogs()->GetDate(DateTime(), u"");
    SetDateTime(Picked);
    return true;
  }
  if (Shift.Empty() && (Key == VK_RETURN || Key == VK_SPACE)) {
    DropDown();
    return true;
  }
  return TfwSaveableEditor::ChildKeyDown(Key, Shift);
}

// ---- Numbers and text ----

TfwDBSpinEdit::TfwDBSpinEdit(TComponent* AOwner, TDataSource* aDatasource, const std::u16string& aDataField)
    : TfwSaveableEditor(AOwner) {
  UseGUIFont(Font());
  SetDataSource(aDatasource);
  SetDataField(aDataField);
  SetIncrement(1);
  SetWidth(60);
}

TfwDBCalculatorEdit::TfwDBCalculatorEdit(TComponent* aOwner) : TfwSaveableEditor(aOwner) { UseGUIFont(Font()); }

// Enter and Space open the calculator only while it is closed. Once it is open they must reach the
// base class, or they would be used up here.
bool TfwDBCalculatorEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Shift.Empty() && (Key == VK_RETURN || Key == VK_SPACE) && !DroppedDown()) {
    DropDown();
    return true;
  }
  return TfwSaveableEditor::ChildKeyDown(Key, Shift);
}

TfwDBTextEdit::TfwDBTextEdit(TComponent* aOwner) : TfwSaveableEditor(aOwner) { UseGUIFont(Font()); }

// ---- Date and time picker ----

TfwDBDateTimeEdit::TfwDBDateTimeEdit(TComponent* AOwner) : TDBControl(AOwner, bkDateTime) {
  BindDateEdit(FBinder, *this);
  FBinder.ShowField();
}

TfwDateTimePicker::TfwDateTimePicker(TComponent* aOwner)
    : TPanel(aOwner), FLook(*this, [this]() -> TDBBinder* { return &DatePick->Binder(); }, [this] { LookChanged(); }) {
  // FLook was built before the two edits existed, which is why it received functions and not a
  // binder: they look up DatePick only when called. The look itself works on the panel.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  UseGUIFont(Font());
  SetBounds(Left(), Top(), 172, 23);
  SetBevelOuter(bvLowered);
  SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  SetConstraints(TSizeConstraints{130, 23, 0, 0});

  DatePick = Make<TfwDBDateTimeEdit>(this);
  DatePick->SetParent(this);
  DatePick->SetConstraints(TSizeConstraints{86, 23, 0, 0});
  DatePick->SetBounds(0, 0, 120, 23);
  // The date part takes the width that the right-aligned time part leaves, so widening the panel
  // widens the date only.
  DatePick->SetAlign(alClient);
  DatePick->SetKind(dtkDate);

  TimePick = Make<TfwDBDateTimeEdit>(this);
  TimePick->SetParent(this);
  TimePick->SetConstraints(TSizeConstraints{66, 23, 0, 0});
  TimePick->SetBounds(122, 0, 70, 23);
  TimePick->SetAlign(alRight);
  TimePick->SetKind(dtkTime);
  SetEditColor(fwEditorWhite);
  LookChanged();
}

TfwDateTimePicker::TfwDateTimePicker(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aDataField)
    : TfwDateTimePicker(aOwner) {
  SetDatasource(aDatasource);
  SetDataField(aDataField);
  TimePick->SetKind(dtkTime);
}

void TfwDateTimePicker::SetEditColor(TColor Value) {
  SetColor(Value);
  DatePick->SetColor(Value);
  TimePick->SetColor(Value);
}

// Both parts are bound to the same field, not to a date field and a time field, so this setter and
// SetDatasource must always change the two together.
void TfwDateTimePicker::SetDataField(const std::u16string& Value) {
  TimePick->SetDataField(Value);
  DatePick->SetDataField(Value);
}

void TfwDateTimePicker::SetDatasource(TDataSource* Value) {
  TimePick->SetDataSource(Value);
  DatePick->SetDataSource(Value);
}

// When locked, the parts close up: 90 for the date and 55 for the time fill the width of 145, and
// the time part moves left from 122 to 90. The colour is set here as well, so an emphasis colour
// applied before this call gives way to silver or white.
void TfwDateTimePicker::SetReadOnly(bool Value) {
  DatePick->SetReadOnly(Value);
  TimePick->SetReadOnly(Value);
  // An editable picker returns to its full width and white, so that it does not look locked.
  SetWidth(Value ? 145 : 172);
  SetEditColor(Value ? fwEditorSilver : fwEditorWhite);
  DatePick->SetConstraints(TSizeConstraints{Value ? 84 : 86, 23, 0, 0});
  DatePick->SetWidth(Value ? 90 : 120);
  TimePick->SetWidth(Value ? 55 : 70);
  TimePick->SetLeft(Value ? 90 : 122);
}

// The look changes only the panel's own colour and font, so both are copied to the two edits here,
// after each toggle or load and once at the end of construction.
void TfwDateTimePicker::LookChanged() {
  for (TControl* Edit : {static_cast<TControl*>(DatePick), static_cast<TControl*>(TimePick)}) {
    if (Edit == nullptr) continue;
    Edit->SetColor(Color());
    Edit->Font().Assign(&Font());
  }
}

// ---- Link, check box, file name ----

TfwDBURLCombo::TfwDBURLCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aDataField)
    : TDBHyperLinkEdit(aOwner) {
  // The editor is placed only when its owner can hold controls; with any other owner the caller
  // has to set the parent.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  UseGUIFont(Font());
  Style().SetBorderStyle(ebsSingle);
  SetDataSource(aDatasource);
  SetDataField(aDataField);
  SetHintShown(*this, u"Double click to open link to website");
  Style().SetColor(fwURLBackground);
  OnDblClick = [this](TObject*) { OpenLink(); };
}

TfwDBCheckBox::TfwDBCheckBox(TComponent* AOwner) : TDBCheckBox(AOwner) { UseGUIFont(Font()); }

TfwDBCheckBox::TfwDBCheckBox(TComponent* AOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TfwDBCheckBox(AOwner) {
  SetDataField(aFieldName);
  SetDataSource(aDatasource);
}

TfwDBFileNameEdit::TfwDBFileNameEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TDBButtonEdit(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  UseGUIFont(Font());
  ClearButtons();
  // ButtonClick compares with the indexes returned here, so the buttons can be reordered without
  // changing it.
  ShowFileButton = AddButton(TEditButton{u"View", u"View the file (F2)"});
  LinkFileButton = AddButton(TEditButton{u"Pick", u"Pick a filename (F3)"});
  Style().SetColor(fwFileNameBackground);
  // The height follows the GUI font: size 9 gives 9 * 2 + 4 = 22.
  SetHeight(SystemSettings().GUIFontSize * 2 + 4);
  SetHintShown(*this, u"View the file (F2) or Pick a filename (F3) to paste into this field");
  SetDataSource(aDatasource);
  SetDataField(aFieldName);
}

bool TfwDBFileNameEdit::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Shift.Empty() && Key == VK_F2) {
    ShowFile();
    return true;
  }
  if (Shift.Empty() && Key == VK_F3) {
    LinkFile();
    return true;
  }
  return TDBButtonEdit::ChildKeyDown(Key, Shift);
}

void TfwDBFileNameEdit::ButtonClick(int32_t Index) {
  if (Index == ShowFileButton) ShowFile();
  else if (Index == LinkFileButton) LinkFile();
}

// A status without a text here gives an empty string, for which ShowFile shows no message.
std::u16string ShellOpenMessage(int32_t aStatus) {
  switch (aStatus) {
    case -1: return u"The operating system is out of memory or resources.";
    case 2: return u"The specified file was not found";
    case 3: return u"There is no application associated with the given filename extension.";
    case 4: return u"The filename association is incomplete or invalid.";
    default: return {};
  }
}

// Judges by name or by permission. The .desktop ending counts even when no such file exists;
// otherwise a regular file counts as soon as owner, group or others may execute it, whoever is
// running. Directories carry execute bits too, hence the S_ISREG test, and stat follows symbolic
// links, so a link to a program counts as one.
bool IsProgramFile(std::u16string_view aFileName) {
  std::u16string Lower(aFileName);
  std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](char16_t C) { return C >= u'A' && C <= u'Z' ? C + 32 : C; });
  // The length is tested first because compare throws when its start lies past the end. For
  // Tool.DESKTOP, 12 characters once lowered, the comparison starts at position 4.
  const bool DesktopEntry = Lower.size() >= 8 && Lower.compare(Lower.size() - 8, 8, u".desktop") == 0;
  struct stat Info {};
  const std::string Path = Utf16ToUtf8(aFileName);
  const bool Executable = stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
                          (Info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  return DesktopEntry || Executable;
}

bool RefuseProgramFile(std::u16string_view aFileName) {
  // The name comes from a record other users can write: what would start a program is never opened.
  if (!IsProgramFile(aFileName)) return false;
  ShowMessage(FormatValues(u"File \"%s\" is a program and is not opened from a record", aFileName));
  return true;
}

// Existence is tested before the program check, so a missing .desktop name is reported as missing
// and not as a program. A directory is not a regular file and gets the same message as a blank
// name.
void TfwDBFileNameEdit::ShowFile() {
  const std::u16string Name = Text();
  struct stat Info {};
  const std::string Path = Utf16ToUtf8(Name);
  if (Name.empty() || stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    ShowMessage(FormatValues(u"File \"%s\" does not exist or file-name field is blank", Name));
    return;
  }
  if (RefuseProgramFile(Name)) return;
  std::u16string Error;
  const std::u16string Message = ShellOpenMessage(OSShellOpenStatus(Name, Error));
  if (!Message.empty()) ShowMessage(Message);
}

void TfwDBFileNameEdit::LinkFile() {
  const std::u16string Name = GlobalDialogs()->GetFileName(u"");
  struct stat Info {};
  const std::string Path = Utf16ToUtf8(Name);
  TField* F = Field();
  // No choice in the dialog, an empty name, a path that stat cannot find and an unbound field all
  // end in the same message, with the record left untouched.
  if (!GlobalDialogs()->FileNameChosen || Name.empty() || stat(Path.c_str(), &Info) != 0 || F == nullptr) {
    ShowTimedMessage(u"No Valid File Selected");
    return;
  }
  TDataSet* DataSet = F->DataSet();
  if (!Editing(DataSet)) DataSet->Edit();
  F->SetAsString(Name);
}

// ---- ID label ----

TfwIDLabel::TfwIDLabel(TComponent* aOwner, const std::u16string& aTableName)
    : TLabel(aOwner), TableName(aTableName), FDataLink(std::make_unique<TFieldDataLink>()) {
  UseGUIFont(Font());
  SetHeight(static_cast<int32_t>(SystemSettings().GUIFontSize * 2.5));
  SetAutoSize(false);
  Font().SetStyle(TFontStyles{fsBold});
  SetAlignment(taCenter);
  SetHintShown(*this, u"ID for the current data record");
  SetColor(fwEditorSilver);
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChange(); };
  FMenu = Make<TfwPopupMenu>(this);
  SetPopupMenu(this, FMenu);
  FMenu->AddItem(u"Copy \"ID\" to clip-board", [this](TObject*) {
    // Copies the field's own text, not the caption with its names and grouped digits.
    if (TField* F = FDataLink->Field()) Clipboard().SetAsText(F->AsString());
  }, u"", 12, true);
  // No field is bound yet, so this first call puts up the placeholder.
  DataChange();
}

TfwIDLabel::~TfwIDLabel() {
  // The handlers capture this label, so they are dropped before the link is destroyed; a signal
  // sent while it lets go of its data source would otherwise reach a half-destroyed label.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
}

TDataSource* TfwIDLabel::DataSource() const { return FDataLink->DataSource(); }
void TfwIDLabel::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); DataChange(); }
const std::u16string& TfwIDLabel::DataField() const { return FDataLink->FieldName(); }
void TfwIDLabel::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); DataChange(); }

void TfwIDLabel::DataChange() {
  TField* F = FDataLink->Field();
  if (F == nullptr) {
    SetCaption(u"[no value]");
    return;
  }
  // Groups the digits for reading: 12345 in field ID gives "Client: data ID: 12,345" with the
  // table name Client, and "ID: 12,345" without one.
  const std::u16string Value = FormatFloat(u"#,###", F->AsFloat());
  if (!TableName.empty()) SetCaption(FormatValues(u"%s: data %s: %s", TableName, F->FieldName(), Value));
  else SetCaption(FormatValues(u"%s: %s", F->FieldName(), Value));
}

// ---- Colour edit ----

TfwColourEdit::TfwColourEdit(TComponent* aOwner) : TDBColorEdit(aOwner) {
  UseGUIFont(Font());
  FMenu = Make<TfwPopupMenu>(this);
  SetPopupMenu(this, FMenu);
  FMenu->AddItem(u"Non-standard colours", [this](TObject*) { NonStandardColoursClick(); }, u"", 148, true);
  SetHintShown(*this, u"Right click for non-standard colours");
}

// A read-only control, a binder that forbids changes and a missing field are all refused with one
// message. Otherwise the data set enters its edit state before the dialog opens, because the field
// can take the picked colour only then; it is stored as the colour's integer value.
void TfwColourEdit::NonStandardColoursClick() {
  TField* F = Field();
  if (ReadOnly() || !FBinder.CanModify() || F == nullptr) {
    ShowTimedMessage(u"Data is read-only");
    return;
  }
  TDataSet* DataSet = F->DataSet();
  if (!Editing(DataSet)) DataSet->Edit();
  const TColor Picked = GlobalDialogs()->GetColour(ColorValue());
  SetColorValue(Picked);
  F->SetAsInteger(static_cast<int32_t>(Picked));
}

}  // namespace kvr
