/*
 * Two editors tie an HTML document to a database column. TfwDataHtmlEditor runs its own SQL: SetID
 * reads the row's text and PostToDatabase writes it back, so the table and column names must be
 * set before SetID. TfwDBHtmlEditor works through a field link: DataChange brings the field's text
 * in, DocumentChanged puts the record into edit state, and UpdateData hands the markup to the
 * field. Text edited in a pop-out window comes back in EditorFormCloseQuery, which both classes
 * extend to store it.
 */
#include "framework/documents/kvrhtmldataeditors.h"

#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <utility>

namespace kvr {

namespace {

// Adds "Post data to database" (after a separator) once, or enables the item there for Value.
void ShowPostItem(TfwPopupMenu* aMenu, bool Value, TNotifyEvent aClick) {
  if (aMenu == nullptr) return;
  // The caption is the key: when the item is there already, aClick is dropped and the handler from
  // the first call stays.
  if (TMenuItem* Item = aMenu->ItemByCaption(fwPostToDatabaseCaption)) {
    Item->SetEnabled(Value);
    return;
  }
  // Switching off on a menu that never had the item adds nothing, not even the separator.
  if (!Value) return;
  aMenu->AddSpacer();
  aMenu->AddItem(std::u16string(fwPostToDatabaseCaption), std::move(aClick), u"", 6, true);
}

// The markup of the editor in a pop-out window, empty when it has none.
std::u16string PopOutMarkup(TfwHTMLEditorForm* aForm) {
  if (aForm == nullptr || aForm->HtmlEditor == nullptr) return {};
  auto* Editor = dynamic_cast<THtmlEditor*>(aForm->HtmlEditor->Control());
  return Editor != nullptr ? Editor->Markup() : std::u16string();
}

}  // namespace

// ---- TfwDataHtmlEditor ----

TfwDataHtmlEditor::TfwDataHtmlEditor(TComponent* aOwner, std::u16string_view aDataField, std::u16string_view aTableName)
    : TfwHtmlEditor(aOwner), FDatafield(aDataField), FTableName(aTableName) {
  LocalQ = Make<TfwSensitiveQuery>(this);
  // Runs after the base constructor, so the standard sheet replaces the one picked there.
  SetStyleSheet(SystemSettingsObject().HTMLStyleSheet());
  // GetEditorForm hands these properties to the pop-out window when it makes it, so they must be
  // filled in before the first opening.
  EditorFormProperties.EditorClass = fwDataHtmlEditorClass;
  EditorFormProperties.DataField = FDatafield;
  EditorFormProperties.TableName = FTableName;
  EditorFormProperties.PostDirectToDatabase = true;
  EditorFormProperties.ReadOnly = false;
}

TfwDataHtmlEditor::~TfwDataHtmlEditor() = default;

void TfwDataHtmlEditor::SetDataField(std::u16string_view aFieldName) {
  FDatafield = aFieldName;
  EditorFormProperties.DataField = FDatafield;
  // The prepared SELECT names the old column. The text on show stays as it is until the next
  // SetID.
  LocalQ->CloseUnprepare();
}

void TfwDataHtmlEditor::SetTableName(std::u16string_view aTableName) {
  FTableName = aTableName;
  EditorFormProperties.TableName = FTableName;
  LocalQ->CloseUnprepare();
}

void TfwDataHtmlEditor::SetPostDirectToDatabase(bool Value) {
  FPostDirectToDatabase = Value;
  // Read-only follows the switch here, but a later SetID sets it again according to whether there
  // is a row to post to.
  SetReadOnly(!Value);
  ShowPostItem(HTMLMenu, Value, [this](TObject*) { PostToDatabase(); });
}

void TfwDataHtmlEditor::SetID(int32_t Value) {
  // The window must close while FID still holds the old row, because its close query posts. Going
  // from row 7 to row 9 with FID set first would write row 7's text into row 9.
  if (EditorForm != nullptr && EditorForm->Visible()) EditorForm->Close();
  FID = Value;
  if (Value > 0 && !FDatafield.empty() && !FTableName.empty()) {
    // Names go through the identifier quoting: a name holding a double quote stays one name.
    LocalQ->Close();
    // COALESCE turns a NULL column into the empty document, so a NULL and a missing row (Eof
    // below) look the same to the user.
    LocalQ->SetSQLText(u" SELECT COALESCE(" + QuoteIdentifier(FDatafield) + u", '<html></html>') FROM " +
                       QuoteIdentifier(FTableName) + u" WHERE ID = :ID ");
    if (!LocalQ->Prepared()) LocalQ->Prepare();
    LocalQ->ParamByName(u"ID")->SetAsInteger(Value);
    LocalQ->Open();
    std::u16string Text = LocalQ->Eof() ? std::u16string(fwEmptyHtmlDocument) : LocalQ->Fields(0)->AsString();
    LocalQ->Close();
    SetHTMLText(Text);
    // Lifts the lock that an earlier SetID(0) may have set. An editor that does not post directly
    // keeps its read-only state.
    if (FPostDirectToDatabase) SetReadOnly(false);
  } else {
    SetHTMLText(std::u16string(fwEmptyHtmlDocument));
    if (FPostDirectToDatabase) SetReadOnly(true);
  }
}

void TfwDataHtmlEditor::PostToDatabase() {
  const std::u16string Html = HTMLText();
  if (FTableName.empty() || FDatafield.empty() || FID <= 0) {
    ShowMessage(std::u16string(fwPostNotSetMessage));
    return;
  }
  // ExecQ() also serves the base class's image and help-item lookups, so its statement is dropped
  // both before and after use.
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  try {
    // The HTML travels as a parameter, so quotes in it cannot end the SQL text. FID is joined in
    // as plain digits.
    Q->SetSQLText(u" UPDATE " + QuoteIdentifier(FTableName) + u" SET " + QuoteIdentifier(FDatafield) +
                  u" = :Content WHERE ID = " + IntToStr(FID) + u" ");
    Q->Prepare();
    Q->ParamByName(u"Content")->SetAsWideMemo(Html);
    Q->ExecSQL();
  } catch (...) {
    // Releases the query on failure too, then lets the caller see the error.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

void TfwDataHtmlEditor::EditorFormCloseQuery(TObject* Sender, bool& CanClose) {
  if (!EditorFormProperties.PostDirectToDatabase) return;
  // The base copies the window's markup into this editor first. Posting before that would store
  // the text from before the window was opened.
  TfwHtmlEditor::EditorFormCloseQuery(Sender, CanClose);
  PostToDatabase();
}

void TfwDataHtmlEditor::SourceFormCloseQuery(TObject* Sender, bool& CanClose) {
  // The base clears MarkupEdited, so it is copied before the call.
  const bool Markup = MarkupEdited;
  // A style sheet edit is kept even without direct posting; a markup edit is taken over only with
  // it.
  if (StyleSheetEdited || FPostDirectToDatabase) TfwHtmlEditor::SourceFormCloseQuery(Sender, CanClose);
  if (Markup && FPostDirectToDatabase) PostToDatabase();
}

void TfwDataHtmlEditor::OpenEditorWindow(TObject* Sender) {
  TfwHtmlEditor::OpenEditorWindow(Sender);
  if (EditorForm == nullptr || EditorForm->HtmlEditor == nullptr) return;
  // Sets the field rather than calling SetID, which would read the row again and replace the text
  // just copied into the window, unsaved edits included.
  if (auto* Other = dynamic_cast<TfwDataHtmlEditor*>(EditorForm->HtmlEditor)) Other->FID = FID;
}

// ---- TfwDBHtmlEditor ----

TfwDBHtmlEditor::TfwDBHtmlEditor(TComponent* aOwner, bool aReadOnly)
    : TfwHtmlEditor(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChange(); };
  FDataLink->OnUpdateData = [this] { UpdateData(); };
  SetReadOnly(aReadOnly);
  EditorFormProperties.EditorClass = fwHtmlEditorClass;
  EditorFormProperties.TableName.clear();
  EditorFormProperties.PostDirectToDatabase = !aReadOnly;
  EditorFormProperties.ReadOnly = aReadOnly;
  SetStyleSheet(SystemSettingsObject().HTMLStyleSheet());
  // The document's changes and the keys pass here before what the editor does with them.
  TNotifyEvent Changed = std::move(OnChange);
  // The earlier handler is captured and runs second, when the record has already been asked to
  // enter edit state.
  OnChange = [this, Changed](TObject* Sender) {
    DocumentChanged();
    if (Changed) Changed(Sender);
  };
  TKeyEvent Down = std::move(OnKeyDown);
  OnKeyDown = [this, Down](TObject* Sender, uint16_t& Key, TShiftState Shift) {
    KeyDown(Key, Shift);
    // KeyDown sets Key to 0 to swallow a key, and the earlier handler then does not see it.
    if (Key != 0 && Down) Down(Sender, Key, Shift);
  };
  TKeyPressEvent Press = std::move(OnKeyPress);
  OnKeyPress = [this, Press](TObject* Sender, char16_t& Key) {
    KeyPress(Key);
    if (Key != 0 && Press) Press(Sender, Key);
  };
  SetDocumentText(u"");
  SetModified(false);
}

TfwDBHtmlEditor::~TfwDBHtmlEditor() {
  // The handlers come off first, so nothing the link does while it is destroyed calls back into
  // this editor.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  FDataLink.reset();
}

const std::u16string& TfwDBHtmlEditor::DataField() const { return FDataLink->FieldName(); }
TDataSource* TfwDBHtmlEditor::DataSource() const { return FDataLink->DataSource(); }
TField* TfwDBHtmlEditor::Field() const { return FDataLink->Field(); }

void TfwDBHtmlEditor::SetDataField(std::u16string_view aFieldName) {
  FDataLink->SetFieldName(std::u16string(aFieldName));
  EditorFormProperties.DataField = std::u16string(aFieldName);
}

void TfwDBHtmlEditor::SetDataSource(TDataSource* aDataSource) {
  if (TDataSource* Old = FDataLink->DataSource()) Old->RemoveFreeNotification(this);
  FDataLink->SetDataSource(aDataSource);
  // Asks to be told when the source is destroyed, so that Notification can unhook the link from
  // it.
  if (aDataSource != nullptr) aDataSource->FreeNotification(this);
  EditorFormProperties.Datasource = aDataSource;
}

void TfwDBHtmlEditor::SetPostDirectToDatabase(bool Value) {
  FPostDirectToDatabase = Value;
  SetReadOnly(!Value);
  ShowPostItem(HTMLMenu, Value, [this](TObject*) { PostToField(); });
}

void TfwDBHtmlEditor::SetAutoDisplay(bool Value) {
  if (FAutoDisplay == Value) return;
  FAutoDisplay = Value;
  if (Value) LoadMemo();
}

void TfwDBHtmlEditor::SetDocumentText(const std::u16string& aText) {
  // The former value is put back instead of false, so a nested call does not end the outer one's
  // protection.
  const bool Was = fInternalSet;
  fInternalSet = true;
  try {
    // Text of nothing but blanks counts as empty and shows the template.
    SetHTMLText(Trim(aText).empty() ? NewDocumentTemplate : aText);
  } catch (...) {
    fInternalSet = Was;
    throw;
  }
  fInternalSet = Was;
}

void TfwDBHtmlEditor::LoadMemo() {
  TField* F = Field();
  // Other field types are shown by DataChange itself, and a record already loaded is not read
  // again.
  if (FMemoLoaded || F == nullptr || dynamic_cast<TBlobField*>(F) == nullptr) return;
  const std::u16string Text = F->AsString();
  if (Markup() != Text) SetDocumentText(Text);
  SetModified(false);
  FMemoLoaded = true;
}

void TfwDBHtmlEditor::DataChange() {
  // Entering edit state can report a data change. Reloading the field then would wipe out the
  // user's change that caused it.
  if (FStartEditing) return;
  TField* F = Field();
  if (F == nullptr) {
    SetDocumentText(ComponentState().Contains(csDesigning) ? Name() : std::u16string(u"&nbsp;"));
    FMemoLoaded = false;
  } else if (dynamic_cast<TBlobField*>(F) != nullptr) {
    // With AutoDisplay off a BLOB shows just its label, such as "(Notes)" for a field labelled
    // Notes, until Return or AutoDisplay loads it. A loaded record that is being edited is still
    // reloaded.
    if (!FAutoDisplay && (!FDataLink->Editing() || !FMemoLoaded)) {
      SetDocumentText(FormatValues(u"(%s)", F->DisplayLabel()));
      FMemoLoaded = false;
    } else {
      // LoadMemo returns at once while this is true, so it has to be cleared for the new record.
      FMemoLoaded = false;
      LoadMemo();
    }
  } else {
    // A focused, modifiable field shows its raw value for editing; otherwise its display form is
    // shown.
    const std::u16string Text = FFocused && FDataLink->CanModify() ? F->AsString() : F->DisplayText();
    if (Markup() != Text) SetDocumentText(Text);
    FMemoLoaded = true;
  }
  SetModified(false);
}

void TfwDBHtmlEditor::UpdateData() {
  if (TField* F = Field()) F->SetAsString(Markup());
}

bool TfwDBHtmlEditor::EditRecord() {
  if (FDataLink->Editing()) return true;
  FStartEditing = true;
  bool Result = false;
  try {
    Result = FDataLink->Edit();
  } catch (...) {
    // Left set, this flag would make DataChange ignore later records.
    FStartEditing = false;
    throw;
  }
  FStartEditing = false;
  return Result;
}

bool TfwDBHtmlEditor::CanEdit() {
  // FMemoLoaded is required because the document may be showing the label placeholder, which must
  // not be edited as if it were the field's text.
  const bool Result = !ReadOnly() && !FDataLink->ReadOnly() && FDataLink->CanModify() && FMemoLoaded;
  if (Result && !FDataLink->Editing()) return EditRecord();
  return Result;
}

void TfwDBHtmlEditor::DocumentChanged() {
  // Replacing the document from the field is no change of the user's.
  if (fInternalSet || fLoading) return;
  if (!EditRecord()) return;
  if (FMemoLoaded) FDataLink->Modified();
  FMemoLoaded = true;
}

void TfwDBHtmlEditor::KeyDown(uint16_t& Key, TShiftState Shift) {
  // Before the text is loaded every key is swallowed, and Return loads it.
  if (!FMemoLoaded) {
    if (Key == VK_RETURN) LoadMemo();
    Key = 0;
    return;
  }
  if (Key == VK_ESCAPE) {
    FDataLink->Reset();
    Key = 0;
    return;
  }
  // Keys that change the text wait for the record to enter edit state.
  const bool Changes = Key == VK_BACK || Key == VK_DELETE || Key == VK_RETURN ||
                       (Shift.Contains(ssCtrl) && (Key == 'V' || Key == 'X'));
  if (Changes && !CanEdit()) Key = 0;
}

void TfwDBHtmlEditor::KeyPress(char16_t& Key) {
  if (!FMemoLoaded) {
    Key = 0;
    return;
  }
  // Characters below the space are control codes; Backspace and Return were already checked in
  // KeyDown.
  if (Key >= u' ' && !CanEdit()) {
    Application().Beep();
    Key = 0;
  }
}

void TfwDBHtmlEditor::EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  TfwHtmlEditor::EditorKeyUp(Sender, Key, Shift);
  if (!ReadOnly()) EditRecord();
}

void TfwDBHtmlEditor::SetFocused(bool Value) {
  if (FFocused == Value) return;
  FFocused = Value;
  if (Field() == nullptr) FDataLink->Reset();
}

void TfwDBHtmlEditor::DoEnter() {
  SetFocused(true);
  TfwHtmlEditor::DoEnter();
}

void TfwDBHtmlEditor::DoExit() {
  try {
    // Brings pending text into the field before focus leaves. If that fails, focus returns here
    // and FFocused stays set, since the lines below are skipped.
    FDataLink->UpdateRecord();
  } catch (...) {
    SetFocus();
    throw;
  }
  SetFocused(false);
  TfwHtmlEditor::DoExit();
}

void TfwDBHtmlEditor::Loaded() {
  // Changes made while the component loads must not count as the user's; DocumentChanged checks
  // this flag.
  fLoading = true;
  try {
    TfwHtmlEditor::Loaded();
  } catch (...) {
    fLoading = false;
    throw;
  }
  fLoading = false;
  if (ComponentState().Contains(csDesigning)) DataChange();
}

void TfwDBHtmlEditor::Notification(TComponent* AComponent, TOperation Operation) {
  TfwHtmlEditor::Notification(AComponent, Operation);
  if (Operation == opRemove && FDataLink != nullptr && AComponent == FDataLink->DataSource())
    FDataLink->SetDataSource(nullptr);
}

void TfwDBHtmlEditor::EditorFormCloseQuery(TObject* Sender, bool& CanClose) {
  if (TDataSet* Data = FDataLink->DataSet()) {
    // The field can take the text only in edit state, so this comes before UpdateData.
    if (Data->State() != dsEdit && Data->State() != dsInsert) EditRecord();
  }
  const std::u16string Markup = PopOutMarkup(EditorForm);
  if (!Markup.empty()) SetDocumentText(Markup);
  FMemoLoaded = true;
  // SetDocumentText is hidden from DocumentChanged, so the field is written explicitly. The record
  // itself is not posted here.
  UpdateData();
  TfwHtmlEditor::EditorFormCloseQuery(Sender, CanClose);
}

void TfwDBHtmlEditor::PostToField() {
  TField* F = Field();
  TDataSet* Data = FDataLink->DataSet();
  if (F == nullptr || Data == nullptr) return;
  // The markup is taken before the record changes state, so nothing that happens then can alter
  // what is stored.
  const std::u16string Html = Markup();
  if (!EditRecord()) return;
  F->SetAsString(Html);
  Data->Post();
}

void RegisterDataHtmlEditorClasses() {
  if (FindClass(fwDataHtmlEditorClass) == nullptr)
    RegisterClass(fwDataHtmlEditorClass, [](TComponent* Owner) { return std::make_unique<TfwDataHtmlEditor>(Owner); });
  if (FindClass(fwDBHtmlEditorClass) == nullptr)
    RegisterClass(fwDBHtmlEditorClass, [](TComponent* Owner) { return std::make_unique<TfwDBHtmlEditor>(Owner); });
}

}  // namespace kvr
