/*
 * Lets the user jump to another record of a business object from a toolbar combo. SetTableName
 * fetches the object's scripts and data source, while SetID shows a record's text without moving
 * the object. DoCloseUp carries a picked row to the object and then checks which record it really
 * opened. The object is looked up by FTableName when needed, and no pointer to it is kept.
 */
#include "framework/forms/fweditformsearch.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbdatasource.h"

namespace kvr {

TfwEditFormSearchPanel::TfwEditFormSearchPanel(TComponent* aToolbar, const std::u16string& aTableName)
    : TfwDBSearchableIDCombo(aToolbar, u"") {
  if (auto* Bar = dynamic_cast<TfwToolbar*>(aToolbar)) Bar->AddControl(this);
  SetTableName(aTableName);
  SetHeight(28);
  SetDataField(u"ID");
  SetWidth(100);
  DropDownWidth = fwEditFormSearchDropDownWidth;
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 20;
  Limits.MinWidth = 20;
  SetConstraints(Limits);
  UseGUIFont(Font());
  SetAnchors(TAnchors{akLeft, akTop, akRight});
  OnEnter = [this](TObject* Sender) { EnterEdit(Sender); };
  OnExit = [this](TObject* Sender) { ExitEdit(Sender); };
  SetHint(SfwEditFormSearchHint);
  SetShowHint(true);
  SetTabStop(false);
}

void TfwEditFormSearchPanel::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  TfwBusinessObject* BO = Value.empty() ? nullptr : BusObjByName(Value);
  TfwLiveQuery* Rows = BO != nullptr ? BO->Dataset() : nullptr;
  SetDataSource(Rows != nullptr ? Rows->GetDataSource() : nullptr);
  SQLStr = BO != nullptr ? BO->GetDisplayScript() : std::u16string();
  const std::u16string List = BO != nullptr ? BO->GetListScript() : std::u16string();
  // An unchanged list script leaves the list and its Filled flag alone, so binding the same table
  // again does not force a reload of the rows.
  if (List != SearchableIDList->SQLStr()) {
    SearchableIDList->SetSQLStr(List);
    // Another object's rows: the next drop-down reads them afresh.
    SearchableIDList->Filled = false;
  }
  SetDataField(u"ID");
}

void TfwEditFormSearchPanel::SetID(int32_t Value) { ShowDisplayText(Value); }

void TfwEditFormSearchPanel::EnterEdit(TObject*) { Font().SetColor(clBlack); }

void TfwEditFormSearchPanel::ExitEdit(TObject*) { Font().SetColor(fwEditFormSearchIdleColor); }

void TfwEditFormSearchPanel::UpdateData() {}

void TfwEditFormSearchPanel::DoCloseUp(bool Accept) {
  if (Accept && !DataField().empty() && SearchableIDList->ItemIndex() >= 0) {
    const int32_t Chosen = SearchableIDList->ID();
    // Picking the row already shown skips the business object, so its record is not opened a
    // second time.
    if (Chosen != ID()) {
      SetID(Chosen);
      if (TfwBusinessObject* BO = BusObjByName(FTableName)) {
        BO->SetID(Chosen);
        // A record the object refused to open is not the one the window shows.
        if (BO->ID() != Chosen) SetID(BO->ID());
      }
    }
  }
  // Taken after a cancelled drop-down too: DoInitPopup gives this width to the next one. The
  // search text is cleared before FillItems so that the refill runs without the last search.
  DropDownWidth = SearchableIDList->HolderPanel->Width();
  SearchableIDList->SearchText.clear();
  SearchableIDList->FillItems();
}

void TfwEditFormSearchPanel::DoExit() { TWinControl::DoExit(); }

void TfwEditFormSearchPanel::DoInitPopup() { SearchableIDList->HolderPanel->SetWidth(DropDownWidth); }

}  // namespace kvr
