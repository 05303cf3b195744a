/*
 * Keeps a token box and one text field of a record in step. Load turns the field's commas into the
 * box's semicolons and then asks RefreshLookup for the list that suits the master. An edit goes
 * through StartEditing, which brings the record into edit state and marks a change as pending, and
 * Save writes it when the box is left or the data link asks for it. FLoading is the shared guard:
 * while it is set, showing the record neither counts as typing nor overwrites what was typed.
 */
#include "framework/controls/fwtokenedit.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/uListForms.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uiclipboard.h"

namespace kvr {

namespace {

// Replaces in one pass, so a replacement that contains From is not replaced again: the stored
// "a,b," becomes "a;b;" for the box, and "a;b" becomes "a, b" for the clipboard.
std::u16string Replaced(std::u16string_view Text, char16_t From, std::u16string_view To) {
  std::u16string Result;
  for (char16_t C : Text)
    if (C == From)
      Result += To;
    else
      Result += C;
  return Result;
}

// Holds a flag set while it lives, whatever leaves the scope.
struct TFlagScope {
  // The end of the scope sets the flag to false, not back to its earlier value, so two scopes on
  // the same flag must not be nested.
  explicit TFlagScope(bool& aFlag) : Flag(aFlag) { Flag = true; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;
  ~TFlagScope() { Flag = false; }
  bool& Flag;
};

}  // namespace

TfwTokenEdit::TfwTokenEdit(TComponent* aOwner, const std::u16string& aSQLStr, TfwMasterIDSource aMasterLU)
    : TTokenEdit(aOwner), MasterLU(std::move(aMasterLU)), SQLStr(aSQLStr), FDataLink(std::make_unique<TFieldDataLink>()) {
  Font().SetSize(SystemSettings().GUIFontSize);
  SetSeparator(u';');
  FMenu = Make<TfwPopupMenu>(this);
  SetPopupMenu(this, FMenu);
  FMenu->AddItem(u"&Refresh Lookup List", [this](TObject*) {
    // Asked for: read again even for the same master.
    MasterID = 0;
    RefreshLookup();
  }, u"", 48, true);
  FMenu->AddItem(u"&Clear ", [this](TObject*) {
    StartEditing();
    SetText(u"");
  }, u"", 105, true);
  FMenu->AddItem(u"Copy All to Clipboard", [this](TObject*) { Clipboard().SetAsText(Replaced(Text(), u';', u", ")); },
                 u"", 13, true);
  FMenu->AddSpacer();
  SetShowHint(SystemSettings().ApplicationShowHint);
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { Load(); };
  FDataLink->OnUpdateData = [this] {
    // The link asks for the value, so Save must not stop at its DataModified test; its comparison
    // with the field still prevents a needless write.
    DataModified = true;
    Save();
  };
}

TfwTokenEdit::~TfwTokenEdit() {
  // The handlers capture this, and the link is destroyed only after this body, so they are taken
  // off before the object goes.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
}

TDataSource* TfwTokenEdit::DataSource() const { return FDataLink->DataSource(); }
void TfwTokenEdit::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
const std::u16string& TfwTokenEdit::DataField() const { return FDataLink->FieldName(); }
void TfwTokenEdit::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }

void TfwTokenEdit::StartEditing() {
  if (FLoading || FDataLink->Field() == nullptr) return;
  // Going into edit state shows the record again: what is being typed must survive it.
  {
    TFlagScope Loading(FLoading);
    FDataLink->Edit();
  }
  // Marks the link as holding a change, once the edit state is reached and the repeated show of
  // the record is over.
  FDataLink->Modified();
  DataModified = true;
}

void TfwTokenEdit::TokensChanged() { StartEditing(); }

void TfwTokenEdit::DoExit() {
  TTokenEdit::DoExit();
  Save();
}

// Every token gets a comma behind it, the last one too: "a" and "b" give "a,b,", and no tokens
// give an empty text.
std::u16string TfwTokenEdit::StoredText() const {
  std::u16string Stored;
  for (const TToken& Token : Tokens()) Stored += Token.Text + u",";
  return Stored;
}

void TfwTokenEdit::Load() {
  TField* F = FDataLink->Field();
  // A change not yet written belongs to the record it was made on; the data link has written it
  // (OnUpdateData) before another record is shown.
  if (FLoading) return;
  DataModified = false;
  if (F == nullptr) return;
  {
    TFlagScope Loading(FLoading);
    // The flag makes StartEditing return at once if setting the text reports changed tokens;
    // without it, merely showing a record would put it into edit state.
    SetText(Replaced(F->AsString(), u',', u";"));
  }
  RefreshLookup();
}

// Compares the stored forms first, so an edit that was undone leaves the field alone. A field
// holding "a,b" still differs from "a,b,", so a pending change rewrites it with the closing comma.
void TfwTokenEdit::Save() {
  TField* F = FDataLink->Field();
  if (F == nullptr || !DataModified) return;
  const std::u16string Stored = StoredText();
  if (F->AsString() == Stored) {
    DataModified = false;
    return;
  }
  try {
    TDataSet* DataSet = F->DataSet();
    if (DataSet->State() != dsEdit && DataSet->State() != dsInsert) DataSet->Edit();
    {
      // Writing the field can make the link show it again; the flag turns that Load away while the
      // tokens are being stored.
      TFlagScope Loading(FLoading);
      F->SetAsString(Stored);
    }
    // Cleared only after the write has succeeded, so an exception leaves the change pending for
    // the next Save.
    DataModified = false;
  } catch (...) {
    SetFocus();
    throw;
  }
}

void TfwTokenEdit::AddPair(const std::u16string& aName, const std::u16string& aValue) {
  Lookup().push_back({aName, Variant::FromUString(aValue)});
}

void TfwTokenEdit::RefreshLookup() {
  if (!MasterLU) return;
  const int32_t Master = MasterLU();
  if (Master == MasterID) return;
  // Taken over before the read: with no query runner or a failed statement the list stays empty
  // and is not read again until the master changes or the menu's refresh resets MasterID.
  MasterID = Master;
  Lookup().clear();
  TfwQueryRunner* Q = FrameworkServices().ExecQ();
  if (Q == nullptr) return;
  if (Q->Refresh(FormatValues(SQLStr, MasterID)))
    for (; !Q->Eof(); Q->Next())
      AddPair(Q->AsString(0), Q->FieldCount() > 1 ? Q->AsString(1) : Q->AsString(0));
  Q->Close();
}

void TfwTokenEdit::AddFullListItem() {
  // Both setters come here, in either order, but the menu gets a single entry. Its handler looks
  // at FOnShowFullList when clicked, so an event set later still takes over.
  if (FFullListItemAdded) return;
  FFullListItemAdded = true;
  FMenu->AddItem(u"Pick items from full list", [this](TObject* Sender) {
    if (FOnShowFullList)
      FOnShowFullList(Sender);
    else
      PickFromFullList();
  }, u"", FOnShowFullList ? -1 : 93, true);
}

void TfwTokenEdit::SetFullListSQLStr(const std::u16string& Value) {
  FFullListSQLStr = Value;
  AddFullListItem();
}

void TfwTokenEdit::SetOnShowFullList(TNotifyEvent Value) {
  FOnShowFullList = std::move(Value);
  AddFullListItem();
}

void TfwTokenEdit::PickFromFullList() {
  if (SearchableCheckListForm == nullptr) {
    SearchableCheckListForm = Make<TfwSearchableCheckListForm>(this, u"TokenEditFullListForm");
    SearchableCheckListForm->SetMultiSelect(true);
    SearchableCheckListForm->SetSQLStr(FFullListSQLStr);
  }
  SearchableCheckListForm->ShowModal();
  const std::unique_ptr<TStringList> Picked = SearchableCheckListForm->SearchableCheckList->SelectedItemsStringList();
  // An empty pick ends here, before StartEditing, so the record is not put into edit state for
  // nothing.
  if (Picked->Count() == 0) return;
  StartEditing();
  for (int32_t I = 0; I < Picked->Count(); ++I) AddToken(Picked->Strings(I));
  DataModified = true;
  Save();
}

}  // namespace kvr
