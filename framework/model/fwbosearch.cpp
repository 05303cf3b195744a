#include "framework/model/fwbosearch.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <string>

namespace kvr {

namespace {

IfwSearchableListForm* ListFormOf(TCustomForm* aForm) { return dynamic_cast<IfwSearchableListForm*>(aForm); }

bool Contains(std::u16string_view aText, std::u16string_view aPart) {
  return aText.find(aPart) != std::u16string_view::npos;
}

}  // namespace

TCustomForm* TfwBusinessObject::SearchListForm() {
  if (FBusObjSearchForm != nullptr) return FBusObjSearchForm;
  auto Class = FindClass(fwSearchableListFormClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, this);
  auto* Form = dynamic_cast<TCustomForm*>(Made);
  IfwSearchableListForm* List = ListFormOf(Form);
  if (List == nullptr) {
    delete Made;
    return nullptr;
  }
  FBusObjSearchForm = Form;
  List->SetSettingsName(FTableName + u"SearchableListForm");
  List->SetBusObjTableName(FTableName);
  Form->SetCaption(u"SEARCH FORM: " + FTableName);
  List->SetIconImageIndex(FImageIndex);
  return Form;
}

int32_t TfwBusinessObject::TableRecordCount() {
  if (FTableRecordCount == 0) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT COUNT(*) FROM " + QuoteIdentifier(FTableName) + u" ");
    if (Q->DataPresent()) FTableRecordCount = Q->Fields(0)->AsInteger();
    Q->CloseUnprepare();
  }
  return FTableRecordCount;
}

const std::u16string& TfwBusinessObject::ListScriptNameField() {
  if (Trim(FListScriptNameField).empty()) {
    const std::u16string Script = UpperCaseStr(GetListScript());
    std::u16string Found;
    if (Contains(Script, u"ORDER BY NAME")) Found = u"Name";
    if (Contains(Script, u"ORDER BY FULLNAME")) Found = u"FullName";
    if (Contains(Script, u"ORDER BY TITLE")) Found = u"Title";
    if (Found.empty())
      throw Exception(FormatValues(
          u"Business-Object \"%s\" does not include a \"Name\", \"FullName\" or \"Title\" field in its "
          u"\"ListScript\"\rCannot complete search.\rPlease ask your administrator to update the ListScript "
          u"to include this field.",
          FTableName));
    FListScriptNameField = Found;
  }
  return FListScriptNameField;
}

void TfwBusinessObject::RecordSearch(TObject* /*Sender*/) { ExecuteIntelligentSearch(std::u16string()); }

void TfwBusinessObject::ExecuteIntelligentSearch(const std::u16string& aText) {
  const std::u16string Script = GetListScript();
  if (Trim(Script).empty()) {
    ShowMessage(FormatValues(u"Business Object \"%s\" does not have a \"ListScript\", cannot search.\rIf you want "
                             u"this feature to work, please ask the administrator to add a \"ListScript\"",
                             FTableName));
    return;
  }
  int32_t V = 0;
  if (TryStrToInt(aText, V)) {
    ShowTimedMessageFmt(u" ... searching database for OID, Barcode or ID: %d ...", V);
    const std::u16string Fields = FieldsList();
    const std::u16string Table = QuoteIdentifier(FTableName);
    TfwQuery* Q = ExecQ();
    if (Contains(Fields, u"OID")) {
      Q->RefreshData(u"SELECT ID FROM " + Table + u" WHERE OID = " + IntToStr(V) + u" ");
      if (Q->DataPresent()) {
        const int32_t Found = Q->Fields(0)->AsInteger();
        Q->CloseUnprepare();
        SetID(Found);
        return;
      }
      Q->CloseUnprepare();
    }
    if (Contains(Fields, u"\"BarCode\",")) {
      // One statement counts the matches and gives the newest, so both answers come from the same rows.
      Q->RefreshData(u"SELECT COUNT(*), MAX(ID) FROM " + Table + u" WHERE BarCode LIKE " +
                     TKVRSQLLiterals::QuotedSQLStr(u"%" + IntToStr(V) + u"%") + u" ");
      const int32_t Matches = Q->DataPresent() ? Q->Fields(0)->AsInteger() : 0;
      const int32_t Newest = Matches > 0 ? Q->Fields(1)->AsInteger() : 0;
      Q->CloseUnprepare();
      if (Matches > 1)
        ShowMessage(u"Multiple products have this bar-code ... please review products with this barcode in the "
                    u"system and correct it.\rThe System will now return the most recent item entered with this "
                    u"bar-code");
      if (Matches > 0) {
        SetID(Newest);
        return;
      }
    }
    if (V > 1) {
      SetID(V);
      return;
    }
  }
  if (TableRecordCount() > fwListFormRowLimit) {
    NameColumnSearch(aText);
    return;
  }
  TCustomForm* Form = SearchListForm();
  IfwSearchableListForm* List = ListFormOf(Form);
  if (List == nullptr) return;
  Form->Show();
  List->SetSQL(Script);
  List->SetSearchText(aText);
  const int32_t Items = List->ItemCount();
  if (Items == 0)
    ShowMessage(FormatValues(u"Search of the table \"%s\" with the text: \"%s\" returned no records", FTableName,
                             aText));
  else if (Items == 1)
    SetID(List->ItemID(0));
}

void TfwBusinessObject::NameColumnSearch(std::u16string aText) {
  const std::u16string NameField = ListScriptNameField();
  if (aText.empty()) {
    InputQuery(u"Searching " + FTableName, u"Enter Text:", aText);
    if (aText.empty() &&
        MessageDlg(FormatValues(u"No Search Text Entered! \r\n%d records in this table ... may be slow.\r\nAre you "
                                u"sure you want to continue?",
                                TableRecordCount()),
                   mtConfirmation, mbYesNo) != mrYes) {
      ShowTimedMessage(u"Cancelled");
      return;
    }
  }
  const std::u16string Script = GetListScript();
  const std::u16string Upper = UpperCaseStr(Script);
  // The text enters the statement only as a quoted literal.
  const std::u16string Condition = std::u16string(Contains(Upper, u"WHERE") ? u" AND " : u" WHERE ") + u"UPPER(" +
                                   QuoteIdentifier(NameField) + u") LIKE UPPER(" +
                                   TKVRSQLLiterals::QuotedSQLStr(u"%" + aText + u"%") + u")";
  std::u16string Statement;
  const size_t OrderBy = Upper.find(u"ORDER BY");
  if (OrderBy == std::u16string::npos)
    Statement = Script + u" " + Condition;
  else
    Statement = Script.substr(0, OrderBy) + Condition + u" ORDER BY " + Script.substr(OrderBy + 8);
  TCustomForm* Form = SearchListForm();
  IfwSearchableListForm* List = ListFormOf(Form);
  if (List == nullptr) return;
  Form->Show();
  List->SetSQL(Statement);
  List->SetSearchText(aText);
  Form->SetCaption(FormatValues(u"RECORD Search: %s ... searching on \"%s\"", FTableName, aText));
  const int32_t Items = List->ItemCount();
  if (Items == 0) {
    ShowMessage(u"Search returned no records ...");
  } else if (Items == 1) {
    SetID(List->ItemID(0));
    Form->Close();
  }
}

int32_t TfwBusinessObject::PickID() {
  TCustomForm* Form = SearchListForm();
  IfwSearchableListForm* List = ListFormOf(Form);
  if (List == nullptr) return -1;
  List->SetSQL(GetListScript());
  if (Form->Visible()) Form->Close();
  List->SetOpenButtonVisible(false);
  TNotifyEvent DblClick = List->ListDblClick();
  List->SetListDblClick(nullptr);
  auto Restore = [&] {
    if (DblClick) {
      List->SetListDblClick(DblClick);
      List->SetOpenButtonVisible(true);
    }
  };
  try {
    Form->ShowModal();
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  return List->SelectedID();
}

}  // namespace kvr
