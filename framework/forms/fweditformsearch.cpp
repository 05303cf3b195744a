#include "framework/forms/fweditformsearch.h"

#include "framework/controls/uToolbars.h"

namespace kvr {

TfwEditFormSearchPanel::TfwEditFormSearchPanel(TfwToolbar* aToolbar, const std::u16string& aTableName)
    : TfwDBSearchableIDCombo(aToolbar, u"") {
  SetTableName(aTableName);
}

void TfwEditFormSearchPanel::SetTableName(const std::u16string& Value) { FTableName = Value; }

void TfwEditFormSearchPanel::SetID(int32_t Value) { TfwDBSearchableIDCombo::SetID(Value); }

void TfwEditFormSearchPanel::EnterEdit(TObject*) {}

void TfwEditFormSearchPanel::ExitEdit(TObject*) {}

void TfwEditFormSearchPanel::UpdateData() {}

void TfwEditFormSearchPanel::DoCloseUp(bool Accept) { TfwDBSearchableIDCombo::DoCloseUp(Accept); }

void TfwEditFormSearchPanel::DoInitPopup() { TfwDBSearchableIDCombo::DoInitPopup(); }

}  // namespace kvr
