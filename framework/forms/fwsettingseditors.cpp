/*
 * Builds and runs three editor windows: for a resource's script, for a spreadsheet held in a
 * database field, and for the look of the data-entry layouts. The first two get their subject from
 * the caller and check for unsaved work on closing; the script form uses its Save button's enabled
 * state as the changed flag, the spreadsheet form the state of the data set. The layout form
 * writes its edits straight into the shared settings and restyles at once, leaving only the
 * storing to its button. Its shared instance is held in a module-level pointer that the destructor
 * clears.
 */
#include "framework/forms/fwsettingseditors.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwspreadsheet.h"
#include "framework/controls/fwsyntaxedit.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwlayouts.h"
#include "framework/model/fwscriptdm.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpexception.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/layout/uilayouttext.h"
#include "platform/ui/sheet/uisheet.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kvr {

namespace {

const TAnchors SettingsEditorsTopRight{akTop, akRight};
const TAnchors SettingsEditorsAllSides{akLeft, akTop, akRight, akBottom};

// A button of the script editor's column at Top, 90 × 50.
TButton* ScriptEditorButton(TWinControl* aParent, const std::u16string& aCaption, int32_t aTop, int32_t aTab) {
  auto* Button = Make<TButton>(aParent);
  Button->SetParent(aParent);
  Button->SetCaption(aCaption);
  // The editor is 880 wide, so a left edge of 885 leaves a gap of 5, and the button ends at 975,
  // inside the form's 1000.
  Button->SetBounds(885, aTop, 90, 50);
  Button->SetAnchors(SettingsEditorsTopRight);
  Button->SetTabOrder(aTab);
  return Button;
}

// The form is owned by a component, not by this pointer; ShowGlobal sets it and the destructor
// resets it, so it does not outlive the form.
TfwLayoutSettingsForm* GLayoutSettingsForm = nullptr;

}  // namespace

// ---- TfwScriptEditorForm ----

// Built here rather than in CreateGUI: the resources command makes the editor unowned, and an unowned
// form never runs its CreateGUI.
TfwScriptEditorForm::TfwScriptEditorForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetBorderIcons(TBorderIcons{});
  SetBorderStyle(bsSizeToolWin);
  SetCaption(u"Quorra Fast Script Editor");
  imgQuorraLogo()->SetVisible(false);
  SetHeight(500);
  SetWidth(1000);
  Font().SetSize(11);

  ScriptEdit = Make<TfwBaseSyntaxEdit>(this, stPascal);
  ScriptEdit->SetName(u"ScriptEdit");
  ScriptEdit->SetParent(this);
  ScriptEdit->SetBounds(0, 0, 880, 471);
  ScriptEdit->SetAlign(alLeft);
  ScriptEdit->SetAnchors(SettingsEditorsAllSides);
  ScriptEdit->SetTabOrder(0);
  ScriptEdit->SetText(u"begin\n  \nend.");
  ScriptEdit->SetReadOnly(false);
  // The editor's own keys (saving to a file, searching) keep working; any key marks unsaved edits.
  TKeyEvent EditorKeys = ScriptEdit->OnKeyDown;
  // EditorKeys is a copy taken before the handler is replaced; calling ScriptEdit->OnKeyDown from
  // inside would call this lambda again without end. btnSave is created further down, which works
  // because it is read when a key is pressed, not here.
  ScriptEdit->OnKeyDown = [this, EditorKeys](TObject* Sender, uint16_t& Key, TShiftState Shift) {
    btnSave->SetEnabled(true);
    if (EditorKeys) EditorKeys(Sender, Key, Shift);
  };

  btnTest = ScriptEditorButton(this, u"&Test", 7, 1);
  btnTest->OnClick = [this](TObject*) { TestClick(); };
  // Compiling needs a script module, which only some callers give.
  btnTest->SetEnabled(DM != nullptr);
  btnSave = ScriptEditorButton(this, u"&Save", 65, 2);
  btnSave->SetEnabled(false);
  btnSave->OnClick = [this](TObject*) { SaveClick(); };
  btnClose = ScriptEditorButton(this, u"&Close", 122, 3);
  btnClose->OnClick = [this](TObject*) { Close(); };
  OnCloseQuery = [this](TObject*, bool& CanClose) { CloseQueryCheck(CanClose); };
}

void TfwScriptEditorForm::SetResourceID(int32_t aID) {
  // The identity is kept even when nothing can be loaded, because SaveClick needs it to address
  // the row.
  FResourceID = aID;
  if (aID < 1 || !FrameworkServices().DBConnected()) return;
  TfwResource* Resource = ResByID(aID);
  if (Resource != nullptr && Resource->ID == aID) SetScriptContent(Resource->ObjectProperties);
}

void TfwScriptEditorForm::SetScriptContent(const std::u16string& aScript) {
  // Setting the text from code does not go through the key handler, so loading a script does not
  // enable Save.
  FScriptContent = aScript;
  ScriptEdit->SetText(aScript);
}

void TfwScriptEditorForm::SetDataModule(TDM* aDM) {
  DM = aDM;
  btnTest->SetEnabled(DM != nullptr);
}

void TfwScriptEditorForm::TestClick() {
  if (DM == nullptr) return;
  // The module gets the editor before it compiles, so that a failure can place the caret there.
  // What is compiled is the text on screen, saved or not.
  DM->SynEdit = ScriptEdit;
  DM->SetScriptContent(ScriptEdit->Text());
  const std::u16string Result = DM->TestScript();
  // A failed compile has shown its error already (and put the caret in the editor).
  if (Result == SfwScriptCompiledOK) ShowMessage(Result);
}

void TfwScriptEditorForm::SaveClick() {
  // Both checks throw before anything is written. If Execute throws as well, the cached resource,
  // FScriptContent and the Save button keep their state, so the form still counts as changed and
  // the save can be repeated.
  if (FResourceID < 1) throw Exception(std::u16string(SfwNoScriptResourceID));
  TfwQueryRunner* Query = FrameworkServices().ExecQ();
  if (Query == nullptr) throw Exception(std::u16string(SfwNotConnectedNoQuery));
  const std::u16string Text = ScriptEdit->Text();
  Query->Execute(u"UPDATE Resources SET ObjectProperties = :ObjectProperties WHERE ID = :ID",
                 {{u"ObjectProperties", Text}, {u"ID", FResourceID}});
  Query->Close();
  TfwResource* Resource = ResByID(FResourceID);
  if (Resource != nullptr && Resource->ID == FResourceID) Resource->ObjectProperties = Text;
  // The caller copies ScriptContent into the cached resource after the run: it must be what was saved.
  FScriptContent = Text;
  ShowTimedMessage(SfwScriptSaved);
  // A disabled Save also tells CloseQueryCheck that there is nothing left to ask about.
  btnSave->SetEnabled(false);
}

void TfwScriptEditorForm::CloseQueryCheck(bool& CanClose) {
  // With Save disabled the question is skipped and the form closes; otherwise the answer to it
  // becomes CanClose.
  CanClose = !btnSave->Enabled() || GlobalDialogs()->SimpleCheck(std::u16string(SfwScriptChangedQuestion));
}

// ---- TfwSpreadsheetForm ----

TfwSpreadsheetForm::TfwSpreadsheetForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetCaption(u"Quorra SpreadSheet Editor Form");
  SetBorderStyle(bsSizeToolWin);
  SetFormStyle(fsStayOnTop);
  // A larger window than the input forms' design: the sheet fills it.
  SetClientWidth(900);
  SetClientHeight(600);
  imgQuorraLogo()->SetVisible(false);

  ActionList = Make<TActionList>(this);
  // Each of these actions hands RestyleCurrentCell a small change to one style field. The cell is
  // looked up when the action runs, so the actions can be made before SpreadSheet exists.
  AlignVerticalTop = AddSheetAction(u"Align Vertical Top", 147, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Vert = svaTop; });
  });
  AlignVerticalCenter = AddSheetAction(u"Align Vertical Center", -1, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Vert = svaCenter; });
  });
  AlignVerticalBottom = AddSheetAction(u"Align Vertical Bottom", 144, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Vert = svaBottom; });
  });
  AlignHorizontalLeft = AddSheetAction(u"Align Horizontal Left", 145, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Horz = shaLeft; });
  });
  AlignHorizontalCenter = AddSheetAction(u"Align Horizontal Center", -1, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Horz = shaCenter; });
  });
  AlignHorizontalRight = AddSheetAction(u"Align Horizontal Right", 146, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Horz = shaRight; });
  });
  TextWrap = AddSheetAction(u"Text Wrap", 42, [this](TObject*) {
    RestyleCurrentCell([](TSheetStyle& S) { S.Wrap = !S.Wrap; });
  });

  PopUpMenu = Make<TfwPopupMenu>(this);
  for (TAction* A : {AlignVerticalTop, AlignVerticalCenter, AlignVerticalBottom, AlignHorizontalLeft,
                     AlignHorizontalCenter, AlignHorizontalRight})
    PopUpMenu->AddActionItem(A);
  PopUpMenu->AddSpacer();
  PopUpMenu->AddActionItem(TextWrap);

  ToolPanel = Make<TPanel>(this);
  ToolPanel->SetParent(this);
  ToolPanel->SetAlign(alTop);
  ToolPanel->SetHeight(25);
  ToolPanel->SetCaption(u"");
  btnMenu = Make<TButton>(ToolPanel);
  btnMenu->SetParent(ToolPanel);
  btnMenu->SetCaption(u"...");
  btnMenu->SetBounds(0, 0, 50, 23);
  btnMenu->SetAlign(alRight);
  btnMenu->SetTabOrder(1);
  SetPopupMenu(btnMenu, PopUpMenu);
  btnMenu->OnClick = [this](TObject*) {
    const TPoint At = Screen().CursorPos();
    PopUpMenu->Popup(At.X, At.Y);
  };
  SpreadSheetFormulaBar = Make<TSheetFormulaBar>(ToolPanel);
  SpreadSheetFormulaBar->SetParent(ToolPanel);
  SpreadSheetFormulaBar->SetAlign(alLeft);
  SpreadSheetFormulaBar->SetHeight(24);
  // Takes what the button leaves free, less 4: a panel of 900 and a button of 50 give 846. The
  // lower bound of 0 covers a panel narrower than the button.
  SpreadSheetFormulaBar->SetWidth(std::max(0, ToolPanel->Width() - btnMenu->Width() - 4));
  SpreadSheetFormulaBar->SetTabOrder(0);
  SetPopupMenu(SpreadSheetFormulaBar, PopUpMenu);

  SpreadSheet = Make<TfwDBSpreadSheet>(this, u"InputFormSpreadSheet");
  SpreadSheet->SetAlign(alClient);
  SpreadSheetFormulaBar->SetSheet(SpreadSheet);
  // These entries come last because the actions and the save handler belong to SpreadSheet, which
  // has only now been made.
  PopUpMenu->AddSpacer();
  PopUpMenu->AddActionItem(SpreadSheet->SheetUndo);
  PopUpMenu->AddActionItem(SpreadSheet->SheetFindAndReplace);
  PopUpMenu->AddItem(u"Save to file", [this](TObject* Sender) { SpreadSheet->SaveToFileClick(Sender); }, u"", 60, true);

  OnCloseQuery = [this](TObject*, bool& CanClose) { CloseQueryCheck(CanClose); };
}

TAction* TfwSpreadsheetForm::AddSheetAction(const std::u16string& aCaption, int32_t aImageIndex,
                                            TNotifyEvent aExecute) {
  auto* Action = Make<TAction>(this);
  Action->SetActionList(ActionList);
  Action->SetCaption(aCaption);
  Action->SetHint(u"");
  Action->SetImageIndex(aImageIndex);
  Action->OnExecute = std::move(aExecute);
  return Action;
}

void TfwSpreadsheetForm::RestyleCurrentCell(const std::function<void(TSheetStyle&)>& Change) {
  const TSheetRef Cell = SpreadSheet->CurrentCell();
  // Works on a copy and writes it back over a range of one cell, so the style fields that Change
  // leaves alone keep their values.
  TSheetStyle Style = SpreadSheet->Book().Style(Cell);
  Change(Style);
  SpreadSheet->Book().SetStyle(Cell, Cell, Style);
}

TDataSource* TfwSpreadsheetForm::DataSource() const { return SpreadSheet->DataSource(); }
void TfwSpreadsheetForm::SetDataSource(TDataSource* Value) { SpreadSheet->SetDataSource(Value); }
std::u16string TfwSpreadsheetForm::DataField() const { return SpreadSheet->DataField(); }
void TfwSpreadsheetForm::SetDataField(const std::u16string& Value) { SpreadSheet->SetDataField(Value); }

void TfwSpreadsheetForm::SetDataBinding(TDataSource* aDataSource, const std::u16string& aDataField) {
  SetDataSource(aDataSource);
  SetDataField(aDataField);
}

void TfwSpreadsheetForm::CloseQueryCheck(bool& CanClose) {
  // The answer does not hold the form open; it only decides whether the record is posted. A no
  // leaves the data set in its edit or insert state, since nothing is cancelled here.
  CanClose = true;
  TDataSource* Source = DataSource();
  TDataSet* Data = Source != nullptr ? Source->DataSet() : nullptr;
  if (Data == nullptr || (Data->State() != dsEdit && Data->State() != dsInsert)) return;
  if (GlobalDialogs()->SimpleCheck(std::u16string(SfwSheetChangedQuestion))) Data->Post();
}

// ---- TfwLayoutSettingsForm ----

std::u16string fwDefaultLayoutSettingsArrangement() {
  std::vector<TLayoutTextEntry> Entries;
  // The returned reference points into Entries, and the next Add may reallocate the vector. Root
  // and G are therefore changed right after their own Add and not touched after a later one.
  auto Add = [&](char16_t aKind, const std::u16string& aName, const std::u16string& aParent,
                 const std::u16string& aCaption, bool aShowCaption) -> TLayoutTextEntry& {
    TLayoutTextEntry E;
    E.Kind = aKind;
    E.Name = aName;
    E.Parent = aParent;
    E.HasCaption = !aCaption.empty();
    E.Caption = aCaption;
    E.ShowCaption = aShowCaption;
    E.Horz = ahClient;
    E.Vert = avTop;
    Entries.push_back(E);
    return Entries.back();
  };
  TLayoutTextEntry& Root = Add(u'R', u"Root", u"", u"", false);
  Root.Hidden = true;
  Root.Vert = avClient;
  Add(u'G', u"GroupLayoutSettings", u"Root", u"Layout Settings", true);
  Add(u'I', u"ItemEditFontSize", u"GroupLayoutSettings", u"EditFontSize", true);
  Add(u'I', u"ItemBackgroundColor", u"GroupLayoutSettings", u"Background Color", true);
  Add(u'I', u"ItemFontName", u"GroupLayoutSettings", u"Font Name", true);
  Add(u'G', u"GroupGroupSettings", u"Root", u"Group Settings", true);
  Add(u'I', u"ItemGroupFontSize", u"GroupGroupSettings", u"Font Size", true);
  Add(u'I', u"ItemGroupFontColor", u"GroupGroupSettings", u"Font Color", true);
  Add(u'G', u"GroupLabelSettings", u"Root", u"Label Settings", true);
  Add(u'I', u"ItemLabelFontSize", u"GroupLabelSettings", u"Font Size", true);
  Add(u'I', u"ItemLabelFontColor", u"GroupLabelSettings", u"Font Color", true);
  // Each pass adds a horizontal group under the label settings and puts two items side by side in
  // it: Pad Right and Pad Top in the first row, Pad Left and Pad Bottom in the second.
  for (auto [Row, First, FirstCaption, Second, SecondCaption] :
       {std::tuple{u"GroupPadRow1", u"ItemPadRight", u"Pad Right", u"ItemPadTop", u"Pad Top"},
        std::tuple{u"GroupPadRow2", u"ItemPadLeft", u"Pad Left", u"ItemPadBottom", u"Pad Bottom"}}) {
    TLayoutTextEntry& G = Add(u'G', Row, u"GroupLabelSettings", u"", false);
    G.Horizontal = true;
    G.Hidden = true;
    Add(u'I', First, Row, FirstCaption, true);
    Add(u'I', Second, Row, SecondCaption, true);
  }
  Add(u'I', u"ItemUpdateStyle", u"Root", u"", false);
  // Edit-text colour is offered only through customisation.
  Add(u'I', u"ItemEditTextColor", u"*", u"EditTextColor", true);
  return WriteLayoutText(Entries);
}

TfwLayoutSettingsForm::TfwLayoutSettingsForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetCaption(u"Layout Settings Form");
  SetBorderStyle(bsSizeToolWin);
  imgQuorraLogo()->SetVisible(false);
  SettingsLayout = Make<TfwBaseLayout>(this, u"SettingsLayout");
  SettingsLayout->SetName(u"SettingsLayout");
  SettingsLayout->SetParent(this);
  SettingsLayout->SetAlign(alClient);

  edEditFontSize = AddSpinEdit(u"EditFontSize");
  edBackgroundColor = AddColorEdit(u"BackgroundColor");
  edEditTextColor = AddColorEdit(u"EditTextColor");
  edFontName = Make<TComboBox>(this);
  edFontName->SetName(u"FontName");
  edFontName->SetParent(SettingsLayout);
  edFontName->OnChange = [this](TObject*) { ApplySettings(); };
  SettingsLayout->AddControl(edFontName, true, false);
  edGroupFontSize = AddSpinEdit(u"GroupFontSize");
  edGroupFontColor = AddColorEdit(u"GroupFontColor");
  edLabelFontSize = AddSpinEdit(u"LabelFontSize");
  edLabelFontColor = AddColorEdit(u"LabelFontColor");
  edPadRight = AddSpinEdit(u"PadRight");
  edPadLeft = AddSpinEdit(u"PadLeft");
  edPadTop = AddSpinEdit(u"PadTop");
  edPadBottom = AddSpinEdit(u"PadBottom");
  btnUpdateStyle = Make<TButton>(this);
  btnUpdateStyle->SetName(u"UpdateStyle");
  btnUpdateStyle->SetParent(SettingsLayout);
  btnUpdateStyle->SetCaption(u"Update and Close");
  btnUpdateStyle->OnClick = [this](TObject*) { UpdateStyleClick(); };
  SettingsLayout->AddControl(btnUpdateStyle, false, false);

  // FillEdits writes to all the edits, so they must exist by now. SetupDone follows it because
  // setting a value can raise OnChange, and ApplySettings would then copy edits not yet filled
  // over the current settings.
  FillEdits();
  SetupDone = true;
  // Runs before LoadSettings so that a first start already finds an arrangement in the store.
  StoreDefaultArrangement();
  SettingsLayout->LoadSettings();
}

TfwLayoutSettingsForm::~TfwLayoutSettingsForm() {
  // A form made through the class registry is not the shared one; freeing it must not clear the
  // pointer to the form that is.
  if (GLayoutSettingsForm == this) GLayoutSettingsForm = nullptr;
}

TColorEdit* TfwLayoutSettingsForm::AddColorEdit(const std::u16string& aName) {
  auto* Edit = Make<TColorEdit>(this);
  Edit->SetName(aName);
  Edit->SetParent(SettingsLayout);
  Edit->SetHint(u"Right click for non-standard colours");
  Edit->SetShowHint(SystemSettings().ApplicationShowHint);
  auto* Menu = Make<TfwPopupMenu>(Edit);
  Menu->AddItem(u"Non-standard colours", [this, Edit](TObject*) { PickNonStandardColour(Edit); }, u"", 148, true);
  SetPopupMenu(Edit, Menu);
  Edit->OnChange = [this](TObject*) { ApplySettings(); };
  SettingsLayout->AddControl(Edit, true, false);
  return Edit;
}

TSpinEdit* TfwLayoutSettingsForm::AddSpinEdit(const std::u16string& aName) {
  auto* Edit = Make<TSpinEdit>(this);
  Edit->SetName(aName);
  Edit->SetParent(SettingsLayout);
  Edit->OnChange = [this](TObject*) { ApplySettings(); };
  SettingsLayout->AddControl(Edit, true, false);
  return Edit;
}

void TfwLayoutSettingsForm::FillEdits() {
  // Font size and name sit on the settings object itself, the colours, the other sizes and the
  // paddings in its LayoutSettings. ApplySettings copies the same pairs back, so a new edit needs
  // a line in both.
  TfwSystemSettingsObject& S = SystemSettingsObject();
  const TfwLayoutSettings& L = S.LayoutSettings;
  edEditFontSize->SetValue(S.GUIFontSize);
  edBackgroundColor->SetColorValue(L.BackgroundColor);
  edEditTextColor->SetColorValue(L.EditFontColor);
  // The names offered; any other installed font can be typed.
  for (const char16_t* Name : {u"Arial", u"Calibri", u"Courier New", u"DejaVu Sans", u"Liberation Sans", u"Segoe UI",
                               u"Tahoma", u"Times New Roman", u"Verdana"})
    edFontName->Items().Add(Name);
  // A font in use that is not among the names above is added, so the list can show the current
  // choice.
  if (edFontName->Items().IndexOf(S.GUIFontName) < 0) edFontName->Items().Add(S.GUIFontName);
  edFontName->SetText(S.GUIFontName);
  edGroupFontSize->SetValue(L.GroupFontSize);
  edGroupFontColor->SetColorValue(L.GroupFontColor);
  edLabelFontSize->SetValue(L.LabelFontSize);
  edLabelFontColor->SetColorValue(L.LabelFontColor);
  edPadRight->SetValue(L.PadRight);
  edPadLeft->SetValue(L.PadLeft);
  edPadTop->SetValue(L.PadTop);
  edPadBottom->SetValue(L.PadBottom);
}

void TfwLayoutSettingsForm::StoreDefaultArrangement() {
  TfwSettingsStore& Store = FrameworkServices().SysIni();
  const std::u16string Section(SfwLayoutSettingsSection), Key(SfwLayoutSettingsKey);
  // An arrangement already in the store is kept; only an empty one is replaced.
  if (!Store.ReadString(Section, Key, u"", false).empty()) return;
  const std::u16string Arrangement = fwDefaultLayoutSettingsArrangement();
  Store.WriteString(Section, Key, Arrangement, false);
  // A layout that reads a file instead (no database) still starts in the built-in arrangement.
  SettingsLayout->LoadFromText(Arrangement);
}

void TfwLayoutSettingsForm::ApplySettings() {
  if (!SetupDone) return;
  // The edits are all copied, whichever one changed. The values live in the shared settings object
  // from now on, and nothing here takes them back when the form is closed without the button.
  TfwSystemSettingsObject& S = SystemSettingsObject();
  TfwLayoutSettings& L = S.LayoutSettings;
  S.GUIFontSize = edEditFontSize->Value();
  L.BackgroundColor = edBackgroundColor->ColorValue();
  L.EditFontColor = edEditTextColor->ColorValue();
  S.GUIFontName = edFontName->Text();
  L.GroupFontSize = edGroupFontSize->Value();
  L.GroupFontColor = edGroupFontColor->ColorValue();
  L.LabelFontSize = edLabelFontSize->Value();
  L.LabelFontColor = edLabelFontColor->ColorValue();
  L.PadRight = edPadRight->Value();
  L.PadLeft = edPadLeft->Value();
  L.PadTop = edPadTop->Value();
  L.PadBottom = edPadBottom->Value();
  SetMainLayoutStyleValues();
}

void TfwLayoutSettingsForm::PickNonStandardColour(TColorEdit* aEdit) {
  const TColor Chosen = GlobalDialogs()->GetColour(aEdit->ColorValue());
  // The same colour is not set again, which spares a needless restyle. A new one reaches the
  // settings through the edit's OnChange.
  if (Chosen != aEdit->ColorValue()) aEdit->SetColorValue(Chosen);
}

void TfwLayoutSettingsForm::UpdateStyleClick() {
  // ApplySettings has already put the edits' values into the object, so only the storing is left.
  SystemSettingsObject().SaveSettings();
  Close();
}

TfwLayoutSettingsForm* TfwLayoutSettingsForm::Global() { return GLayoutSettingsForm; }

void TfwLayoutSettingsForm::ShowGlobal(TObject*) {
  if (GLayoutSettingsForm == nullptr) {
    TComponent* Owner = Application().MainForm();
    // Without a main form the application becomes the owner, so the form has one in either case.
    if (Owner == nullptr) Owner = &Application();
    GLayoutSettingsForm = Make<TfwLayoutSettingsForm>(Owner);
  }
  // A later call shows the same form, with its edits as they were left and not read again from the
  // settings.
  GLayoutSettingsForm->Show();
}

// ---- Registration ----

void RegisterSettingsEditorClasses() {
  // The factories pass Owner on and return a unique_ptr. A layout settings form made this way is a
  // separate one: only ShowGlobal fills GLayoutSettingsForm.
  RegisterClass(fwScriptEditorFormClass, [](TComponent* Owner) { return std::make_unique<TfwScriptEditorForm>(Owner); });
  RegisterClass(fwSpreadsheetFormClass, [](TComponent* Owner) { return std::make_unique<TfwSpreadsheetForm>(Owner); });
  RegisterClass(fwLayoutSettingsFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwLayoutSettingsForm>(Owner); });
}

}  // namespace kvr
