/*
 * Runs the windows that edit a table's pick-list values, built around one embedded list that does
 * the loading, editing and saving. Toolbar clicks are passed on to that list, and its change
 * notification comes back to switch the Save button. The Status editor points the list at a table
 * and loads it. The Types editor first queries the table's constraint names into a second list on
 * the left; a click or navigation key there saves the current rows before another link field is
 * loaded.
 */
#include "framework/forms/fwlinktableforms.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwlinklist.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>

namespace kvr {

// ---- TfwLinkTableListForm ----

TfwLinkTableListForm::TfwLinkTableListForm(TComponent* AOwner, const std::u16string& aTableName,
                                           const std::u16string& aLinkTable, const std::u16string& aLinkField)
    : TfwBaseListForm(AOwner, u"ListForm" + aTableName + aLinkField) {
  ListBox = Make<TfwLinkTableLinkFieldList>(this);
  ListBox->SetAlign(alClient);
  ListBox->TableName = aTableName;
  ListBox->LinkTable = aLinkTable;
  ListBox->LinkFieldValue = aLinkField;
  ListBox->OnModified = [this](TObject*) { UpdateSaveButton(); };
  SetBorderStyle(bsSizeToolWin);
  MainToolbar->SetTextOptions(0);
  MainToolbar->AddButton(u"Delete", 2, [this](TObject* Sender) { DeleteClick(Sender); }, u"");
  MainToolbar->AddButton(u"Insert", 4, [this](TObject* Sender) { InsertClick(Sender); }, u"");
  MainToolbar->AddButton(u"Edit", 16, [this](TObject* Sender) { EditClick(Sender); }, u"");
  MainToolbar->AddButton(u"Save", 6, [this](TObject* Sender) { SaveClick(Sender); }, u"");
  // The call has to follow AddButton, because UpdateSaveButton finds the button by its caption and
  // does nothing when it is absent.
  UpdateSaveButton();
}

void TfwLinkTableListForm::UpdateSaveButton() {
  if (TControl* Save = MainToolbar->ControlByCaption(u"Save")) Save->SetEnabled(ListBox->Modified());
}

void TfwLinkTableListForm::tbCloseClick(TObject* Sender) {
  if (ListBox->Modified() && MessageDlg(std::u16string(SfwSaveChanges), mtConfirmation, mbYesNo) == mrYes)
    SaveClick(Sender);
  TfwBaseListForm::tbCloseClick(Sender);
}

void TfwLinkTableListForm::DeleteClick(TObject*) { ListBox->Delete(); }
void TfwLinkTableListForm::EditClick(TObject*) { ListBox->Edit(); }
void TfwLinkTableListForm::InsertClick(TObject*) { ListBox->Insert(); }

void TfwLinkTableListForm::SaveClick(TObject*) {
  ListBox->Save();
  UpdateSaveButton();
}

void TfwLinkTableListForm::Fetch() {
  ListBox->Fetch();
  SetCaption(FormatValues(u"Editing %s values for %s table in %s", ListBox->LinkFieldValue, ListBox->LinkTable,
                          ListBox->TableName));
}

// ---- TfwStatusEditForm ----

TfwStatusEditForm::TfwStatusEditForm(TComponent* AOwner) : TfwLinkTableListForm(AOwner, u"Status", u"", u"") {}

void TfwStatusEditForm::SetLinkTableName(const std::u16string& Value) {
  FLinkTableName = Value;
  ListBox->LinkTable = Value;
  // This is the list's own Fetch, not the form's, so the window caption is left as it is.
  ListBox->Fetch();
}

// ---- TfwTypesEditForm ----

TfwTypesEditForm::TfwTypesEditForm(TComponent* AOwner) : TfwLinkTableListForm(AOwner, u"Types", u"", u"") {
  TypeList = Make<TListBox>(this);
  TypeList->SetParent(this);
  TypeList->SetAlign(alLeft);
  TypeList->SetWidth(Width() / 2 - 20);
  TypeList->SetIncrementalSearch(false);
  TypeList->OnClick = [this](TObject*) { SelectLinkField(TypeList->ItemIndex()); };
  TypeList->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) { TypeListKeyDown(Key); };
  Splitter = Make<TfwSplitter>(this, alLeft);
  Splitter->SetLeft(Width() / 2 + 30);
}

void TfwTypesEditForm::SetLinkTableName(const std::u16string& Value) {
  FLinkTableName = Value;
  TypeList->Items().Clear();
  ListBox->LinkTable = Value;
  if (TfwQuery* Q = ExecQ()) {
    Q->CloseUnprepare();
    // The table's name enters the statement only as a quoted literal.
    Q->RefreshData(u" SELECT Name  FROM Information.Constraints WHERE TableName = " +
                   TKVRSQLLiterals::QuotedSQLStr(Value) + u" and  TargetTable = 'Types'  ");
    for (; !Q->Eof(); Q->Next()) TypeList->Items().Add(Q->Fields(0)->AsString());
    Q->CloseUnprepare();
  }
  if (TypeList->Count() > 0) SelectLinkField(0);
}

void TfwTypesEditForm::SelectLinkField(int32_t Index) {
  // With no rows the upper bound of the clamp would be -1, below its lower bound, which std::clamp
  // does not allow.
  if (TypeList->Count() == 0) return;
  Index = std::clamp(Index, 0, TypeList->Count() - 1);
  TypeList->SetItemIndex(Index);
  // Saving comes before LinkFieldValue changes, while the list still holds the rows of the field
  // being left.
  SaveClick(this);
  const std::u16string Field = TypeList->Items().Strings(Index);
  // Choosing the current field again has saved its rows by now and needs no reload.
  if (Field == ListBox->LinkFieldValue) return;
  ListBox->LinkFieldValue = Field;
  ListBox->Fetch();
}

void TfwTypesEditForm::TypeListKeyDown(uint16_t& Key) {
  const int32_t Current = TypeList->ItemIndex();
  int32_t RowHeight = TypeList->Count() > 0 ? TypeList->ItemRect(0).Height() : 0;
  if (RowHeight <= 0) RowHeight = 16;
  // Rows in view, at least one so that a page step is not zero: a client height of 200 with rows
  // of 16 gives 12.
  const int32_t Page = std::max(1, TypeList->ClientHeight() / RowHeight);
  int32_t Target = Current;
  switch (Key) {
    case VK_DOWN: Target = Current + 1; break;
    case VK_UP: Target = Current - 1; break;
    case VK_HOME: Target = 0; break;
    case VK_END: Target = TypeList->Count() - 1; break;
    case VK_NEXT: Target = Current + Page; break;
    case VK_PRIOR: Target = Current - Page; break;
    default: return;
  }
  // Clearing the key keeps the list box from moving the selection a second time; the default
  // branch leaves other keys untouched.
  Key = 0;
  // The target may lie outside the rows; SelectLinkField pulls it back. With 5 rows, a page of 12
  // down from row 3 asks for 15 and lands on 4.
  SelectLinkField(Target);
}

}  // namespace kvr
