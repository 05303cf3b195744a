/*
 * Shows text in windows that edit either a plain string or a field of a data set. The memo form is
 * a shared single window: both ShowMemo overloads bind its one memo through MemoSource, to the
 * caller's data set or to a private one-row data set, and ShowingField tells the two apart. That
 * test decides whether Post and Cancel can be enabled and what closing must write back. The two
 * syntax windows share their placement and editing buttons; the data-bound one can also exchange
 * its editor for another syntax and must then rebuild the buttons tied to it.
 */
#include "framework/shell/fwmemoforms.h"

#include "framework/controls/fwmemo.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltools.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwtextpickers.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <algorithm>

namespace kvr {

namespace {

// Returns a reference, so the constructor and destructor can set the slot as well as read it.
TfwMemoForm*& GMemoForm() {
  static TfwMemoForm* Form = nullptr;
  return Form;
}

// Browsing or having no data set counts as not changing; callers use this to decide whether a
// field may be written without calling Edit first.
bool Changing(const TDataSet* aDataSet) {
  return aDataSet != nullptr && (aDataSet->State() == dsEdit || aDataSet->State() == dsInsert);
}

// Both syntax windows start one eighth of the screen down, three quarters of it high, so that the first
// show (before stored settings) stays on the screen.
void PlaceSyntaxWindow(TfwForm& aForm) {
  aForm.SetWidth(900);
  // On a screen 1080 high this gives a top of 135 and a height of 810, so the lower edge lies at
  // 945.
  aForm.SetTop(Screen().Height() / 8);
  aForm.SetHeight(Screen().Height() * 3 / 4);
}

// The font-size buttons and the search drop-down both syntax windows carry.
TfwPopupMenu* AddEditingButtons(TfwForm& aForm, TCodeEdit& aEditor, TfwSyntaxSearch& aSearch) {
  TfwToolbar& Bar = *aForm.MainToolbar;
  // Builds a click handler for one step in size. The handler holds a reference to the editor, so
  // the button must not be used after that editor is freed. At size 1 a further step down stays at
  // 1.
  auto Resize = [&aEditor](int32_t Delta) {
    return [&aEditor, Delta](TObject*) { aEditor.Font().SetSize(std::max(1, aEditor.Font().Size() + Delta)); };
  };
  Bar.AddButton(u"Larger Font", 178, Resize(1), u"");
  Bar.AddButton(u"Smaller Font", 179, Resize(-1), u"");
  auto* Menu = Make<TfwPopupMenu>(&aForm);
  for (TAction* Action : {aSearch.actSearch, aSearch.actSearchNext, aSearch.actSearchReplace}) {
    if (Action == nullptr) continue;
    // The menu item keeps a pointer to the search action and runs it, so the menu depends on the
    // search object that belongs to the editor.
    Menu->AddItem(Action->Caption(), [Action](TObject*) { Action->Execute(); }, Action->Hint(), Action->ImageIndex(),
                  true);
  }
  Bar.AddDropButton(u"Find/Replace", 28, Menu, u"Search, find and replace text ... ");
  return Menu;
}

}  // namespace

// ---- TfwMemoForm ----

TfwMemoForm::TfwMemoForm(TComponent* AOwner) : TfwForm(AOwner, u"MemoFormSingleton") {
  // The newest form takes the slot. The GUI is built at once rather than at the first show,
  // because ShowMemo uses the memo and buttons before showing. Settings load last, so that a
  // stored width can replace the 500.
  GMemoForm() = this;
  CreateGUIOnce();
  SetPopupParent(Application().MainForm());
  SetWidth(500);
  LoadSettings();
}

TfwMemoForm::~TfwMemoForm() {
  // Cleared only if this form still holds the slot, since one made later may have taken it.
  if (GMemoForm() == this) GMemoForm() = nullptr;
  // The source outlives the memo while the form's components go.
  if (MemoSource != nullptr) MemoSource->OnStateChange = {};
}

// The constructor fills the slot, so the result of Make is not needed. After the form is
// destroyed, the next call makes a new one.
TfwMemoForm* TfwMemoForm::Global() {
  if (GMemoForm() == nullptr) Make<TfwMemoForm>(&Application());
  return GMemoForm();
}

void TfwMemoForm::CreateGUI() {
  TfwForm::CreateGUI();
  tbCancel = MainToolbar->AddButton(u"C&ancel", 8, [this](TObject* S) { CancelClick(S); }, u"Cancel current changes");
  tbCancel->SetEnabled(false);
  tbPost = MainToolbar->AddButton(u"&Post", 6, [this](TObject* S) { PostClick(S); }, u"Save Changes to Database");
  tbPost->SetEnabled(false);
  // The extra items are added only if the window's menu is of the framework's own kind.
  if (auto* Menu = dynamic_cast<TfwPopupMenu*>(PopupMenuOf(this))) {
    Menu->AddSpacer();
    Menu->AddItem(
        u"Toggle Live Spelling", [](TObject*) { ShowMessage(u"Sorry, spelling not yet supported"); },
        u"Switch On/Off the red underline for misspelled words", -1, true);
    Menu->AddItem(
        u"Add Text From Template", [this](TObject* S) { AddTextFromCommentsClick(S); },
        u"Click to show a list of your saved template text items for this database, from which you can insert text",
        -1, true);
  }
  MemoSource = Make<TDataSource>(this);
  Memo = Make<TfwDBCLOBEditor>(this);
  Memo->SetParent(this);
  Memo->SetAlign(alClient);
  // A size of zero or less in the settings leaves the memo's own font size alone.
  if (SystemSettingsObject().GUILargeFontSize > 0) Memo->Font().SetSize(SystemSettingsObject().GUILargeFontSize);
  Memo->SetTagSearching(true);
  Memo->OnChange = [this](TObject*) {
    if (Editing()) SetDataButtons(true);
  };
  // The memo's first change puts the data set into edit only after its change event.
  MemoSource->OnStateChange = [this](TDataSource&) {
    if (ShowingField()) SetDataButtons(Editing());
  };
  // Comes after the memo is made, because the text controls are given that memo to work on.
  MainToolbar->AddTextControls(Memo);
  MainToolbar->SetTextOptions(2);
}

// True only for a caller's data set. The private row in FContent also passes through edit states,
// and without the last test it would enable Post and Cancel for plain text.
bool TfwMemoForm::ShowingField() const {
  return Memo->DataSource() != nullptr && MemoSource->DataSet() != nullptr && MemoSource->DataSet() != FContent;
}

bool TfwMemoForm::Editing() const { return ShowingField() && Changing(MemoSource->DataSet()); }

void TfwMemoForm::SetDataButtons(bool aEnabled) {
  tbPost->SetEnabled(aEnabled);
  tbCancel->SetEnabled(aEnabled);
}

// Modal use with a plain string: the private row is filled first, and the text is read from the
// memo after the window closes. This works because tbCloseClick leaves the memo bound to that row.
std::u16string TfwMemoForm::ShowMemo(const std::u16string& aContent, const std::u16string& aCaption) {
  tbPost->SetVisible(false);
  tbCancel->SetVisible(false);
  SetCaption(aCaption);
  AddContent(aContent);
  ShowModal();
  return Memo->Text();
}

void TfwMemoForm::ShowMemo(TDataSet* aDataSet, const std::u16string& aDataField, bool aReadOnly) {
  // A record still being edited from an earlier call is posted before the window moves on to
  // another data set.
  if (Editing()) MemoSource->DataSet()->Post();
  // Source and field name are cleared before the data set changes, so the memo never looks up the
  // old field name in the new data set.
  Memo->SetDataSource(nullptr);
  Memo->SetDataField(u"");
  MemoSource->SetDataSet(aDataSet);
  Memo->SetDataSource(MemoSource);
  Memo->SetDataField(aDataField);
  Memo->SetReadOnly(aReadOnly);
  Show();
  tbPost->SetVisible(!aReadOnly);
  tbCancel->SetVisible(!aReadOnly);
  // The caller's data set may already be in edit or insert, in which case there is something to
  // post at once.
  SetDataButtons(Changing(aDataSet));
}

void TfwMemoForm::AddContent(const std::u16string& aText) {
  // A data-aware memo takes no text without a field: a shown text is the one row of the window's own
  // data set.
  if (FContent == nullptr) {
    auto* Content = Make<TClientDataSet>(this);
    Content->FieldDefs().Add(u"Content", ftWideMemo, 0);
    // A fixed-size field too: a row of BLOB fields alone has no fixed part to copy.
    Content->FieldDefs().Add(u"ID", ftInteger, 0);
    Content->CreateDataSet();
    Content->Append();
    Content->Post();
    FContent = Content;
  }
  // The memo is detached while the row is written, then bound again to the finished text.
  Memo->SetDataSource(nullptr);
  MemoSource->SetDataSet(FContent);
  // The single row is reused, so each new text replaces the one before it.
  FContent->Edit();
  FContent->Fields(0)->SetAsString(aText);
  FContent->Post();
  Memo->SetDataSource(MemoSource);
  Memo->SetDataField(u"Content");
  // Undoes a read-only state left by an earlier showing of a field.
  Memo->SetReadOnly(false);
}

std::u16string TfwMemoForm::MemoContent() const { return Memo->Text(); }

void TfwMemoForm::DoShow() {
  TfwForm::DoShow();
  if (Memo->CanFocus()) Memo->SetFocus();
  // The shared window is shown again and again, so the buttons are set from the present data set
  // state each time.
  SetDataButtons(Editing());
}

void TfwMemoForm::PostClick(TObject*) {
  BringToFront();
  if (Memo->CanFocus()) Memo->SetFocus();
  // The memo writes its text to the field when it is left; a post from the toolbar must not lose it.
  if (Editing() && Memo->Field() != nullptr && Memo->Field()->AsString() != Memo->Text())
    Memo->Field()->SetAsString(Memo->Text());
  if (Editing()) MemoSource->DataSet()->Post();
  Application().SetHint(u"Data Posted to Database");
  SetDataButtons(false);
}

void TfwMemoForm::CancelClick(TObject*) {
  // Cancel drops the whole pending record, including changes made to its other fields elsewhere.
  if (Editing()) MemoSource->DataSet()->Cancel();
  SetDataButtons(false);
}

// Each missing condition ends the call before the memo is touched: no table name, no stored text
// for the table, or nothing picked.
void TfwMemoForm::AddTextFromCommentsClick(TObject*) {
  if (TableName.empty()) {
    ShowTimedMessage(SfwNoTableNameForText);
    return;
  }
  if (DBObject()->CommentsCountForTable(TableName) < 1) {
    ShowMessage(SfwNoLinkedText);
    return;
  }
  auto* Picker = Make<TfwAddTextFromCommentsForm>(this);
  const std::u16string Picked = Picker->Execute(TableName);
  Picker->Free();
  if (Picked.empty()) return;
  const std::u16string Text = Memo->Text();
  // The position is kept between 0 and the text's length, and the negative case is removed before
  // the cast, which would turn it into a huge number. With "abcd", position 2 and "X" picked, the
  // result is "abXcd".
  const size_t At = std::min(static_cast<size_t>(std::max(0, Memo->SelStart())), Text.size());
  const std::u16string Joined = Text.substr(0, At) + Picked + Text.substr(At);
  if (TField* Field = Memo->Field()) {
    TDataSet* DataSet = MemoSource->DataSet();
    // A field can be assigned only while its data set is in edit or insert. Writing to the field
    // rather than the memo makes the insertion part of the record.
    if (!Changing(DataSet)) DataSet->Edit();
    Field->SetAsString(Joined);
  }
}

void TfwMemoForm::tbCloseClick(TObject* Sender) {
  // A shown text is the window's own: it stays for ShowMemo to answer.
  if (ShowingField()) {
    if (Editing() && Memo->Field() != nullptr && Memo->Field()->AsString() != Memo->Text())
      Memo->Field()->SetAsString(Memo->Text());
    Memo->SetDataSource(nullptr);
    MemoSource->SetDataSet(nullptr);
  }
  TfwForm::tbCloseClick(Sender);
}

// ---- TfwSyntaxMemoForm ----

TfwSyntaxMemoForm::TfwSyntaxMemoForm(TComponent* AOwner, TfwSyntaxType aSyntaxType)
    : TfwForm(AOwner, u"SyntaxEditingForm") {
  SyntaxMemo = Make<TfwSyntaxEdit>(this, aSyntaxType);
  SyntaxMemo->SetAlign(alClient);
  // The editor can be typed in from the start; it carries the read-only colour only until the
  // first change turns it white.
  SyntaxMemo->SetColor(SystemSettingsObject().ReadOnlyColor);
  SyntaxMemo->SetReadOnly(false);
  SyntaxMemo->OnChange = [this](TObject*) { SyntaxMemo->SetColor(clWhite); };
  PlaceSyntaxWindow(*this);
}

void TfwSyntaxMemoForm::CreateGUI() {
  TfwForm::CreateGUI();
  // The SQL menu belongs to the editor, which must therefore exist before the GUI is built.
  if (SyntaxMemo->SyntaxType() == stSQL) MainToolbar->AddDropButton(u"SQL", 32, SyntaxMemo->PopupMenu(), u"");
  SearchMenu = AddEditingButtons(*this, *SyntaxMemo, SyntaxMemo->Search());
}

// ---- TfwDBSyntaxMemoForm ----

TfwDBSyntaxMemoForm::TfwDBSyntaxMemoForm(TComponent* AOwner, TfwSyntaxType aSyntaxType)
    : TfwForm(AOwner, u"SyntaxEditingForm") {
  MakeEditor(aSyntaxType);
  PlaceSyntaxWindow(*this);
}

// Used by the constructor and by SetSyntaxType, so that a replaced editor gets the same handlers
// as the first. The handlers look up SyntaxMemo when they run.
void TfwDBSyntaxMemoForm::MakeEditor(TfwSyntaxType aSyntaxType) {
  SyntaxMemo = Make<TfwDBSyntaxEdit>(this, aSyntaxType);
  SyntaxMemo->SetAlign(alClient);
  SyntaxMemo->OnChange = [this](TObject*) { SetDataButtons(true); };
  if (aSyntaxType == stSQL) SyntaxMemo->OnDblClick = [this](TObject* S) { SyntaxMemo->ShowSQLModeller(S); };
  else SyntaxMemo->OnDblClick = [](TObject*) {};
}

void TfwDBSyntaxMemoForm::CreateGUI() {
  TfwForm::CreateGUI();
  tbCancel = MainToolbar->AddButton(u"Cancel", 8, [this](TObject* S) { CancelClick(S); }, u"Cancel current changes");
  tbCancel->SetEnabled(false);
  tbPost = MainToolbar->AddButton(u"Post", 6, [this](TObject* S) { PostClick(S); }, u"Save changes to database");
  tbPost->SetEnabled(false);
  MainToolbar->AddDropButton(u"SQL", 32, SyntaxMemo->PopupMenu(), u"");
  SearchMenu = AddEditingButtons(*this, *SyntaxMemo, SyntaxMemo->Search());
}

void TfwDBSyntaxMemoForm::SetSyntaxType(TfwSyntaxType aSyntaxType) {
  if (SyntaxMemo->SyntaxType() == aSyntaxType) return;
  // The binding is read before the old editor is freed and given to the new one afterwards.
  TDataSource* Source = SyntaxMemo->DataSource();
  const std::u16string Field = SyntaxMemo->DataField();
  // Tells whether the toolbar already exists. If not, CreateGUI will build it later over the new
  // editor and nothing needs replacing.
  const bool Built = SettingsLoaded;
  SyntaxMemo->Free();
  MakeEditor(aSyntaxType);
  BindField(Source, Field);
  // The toolbar's menus belong to the editor made first; rebuild them over the new one.
  if (Built) {
    // These buttons and the search menu refer to the freed editor or its search actions, so they
    // go before new ones are added.
    if (TControl* SQL = MainToolbar->ControlByCaption(u"SQL")) SQL->Free();
    if (TControl* Find = MainToolbar->ControlByCaption(u"Find/Replace")) Find->Free();
    if (TControl* Larger = MainToolbar->ControlByCaption(u"Larger Font")) Larger->Free();
    if (TControl* Smaller = MainToolbar->ControlByCaption(u"Smaller Font")) Smaller->Free();
    if (SearchMenu != nullptr) SearchMenu->Free();
    MainToolbar->AddDropButton(u"SQL", 32, SyntaxMemo->PopupMenu(), u"");
    SearchMenu = AddEditingButtons(*this, *SyntaxMemo, SyntaxMemo->Search());
  }
}

void TfwDBSyntaxMemoForm::BindField(TDataSource* aDataSource, const std::u16string& aDataField) {
  SyntaxMemo->SetDataSource(aDataSource);
  SyntaxMemo->SetDataField(aDataField);
}

void TfwDBSyntaxMemoForm::SetDataButtons(bool aEnabled) {
  // The buttons are null until CreateGUI has run, while a change in the editor can arrive earlier.
  // The editor's modified mark follows the buttons' state.
  if (tbPost != nullptr) tbPost->SetEnabled(aEnabled);
  if (tbCancel != nullptr) tbCancel->SetEnabled(aEnabled);
  SyntaxMemo->SetModified(aEnabled);
}

void TfwDBSyntaxMemoForm::CancelClick(TObject*) {
  // Cancel works on the editor's text and calls nothing on the data set.
  SyntaxMemo->Undo();
  SetDataButtons(false);
}

void TfwDBSyntaxMemoForm::PostClick(TObject*) {
  SetDataButtons(false);
  TDataSource* Source = SyntaxMemo->DataSource();
  TDataSet* DataSet = Source != nullptr ? Source->DataSet() : nullptr;
  if (DataSet == nullptr) return;
  // The field assignment below needs edit or insert state; a data set already in one of them keeps
  // its pending changes.
  if (!Changing(DataSet)) DataSet->Edit();
  // The editor writes its text when it is left; the post must carry what is shown.
  if (TField* Field = SyntaxMemo->Field(); Field != nullptr && Field->AsString() != SyntaxMemo->Text())
    Field->SetAsString(SyntaxMemo->Text());
  DataSet->Post();
  // Reached only when Post returned without an exception, so the handler hears of completed posts
  // alone.
  if (OnAfterPost) OnAfterPost(SyntaxMemo->DataField(), SyntaxMemo->Text());
}

void TfwDBSyntaxMemoForm::tbCloseClick(TObject* Sender) {
  // An enabled Post button marks unposted text. A No skips only the posting, and the close goes
  // on.
  if (tbPost != nullptr && tbPost->Enabled() && GlobalDialogs()->SimpleCheck(SfwPostEditedData)) PostClick(Sender);
  TfwForm::tbCloseClick(Sender);
}

void RegisterMemoFormClasses() {
  // The registry passes nothing but an owner, so the window starts with SQL; SetSyntaxType can
  // change that afterwards.
  RegisterClass(fwDBSyntaxMemoFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwDBSyntaxMemoForm>(Owner, stSQL); });
}

}  // namespace kvr
