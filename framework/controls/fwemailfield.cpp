/*
 * Shows an e-mail address field with a View button, and opens the record the address belongs to.
 * The button and F2 both lead to ShowLinkedRecord, which looks up the text now in the edit, posted
 * or not, and opens a person, an organisation or the address row itself, in that order of
 * preference.
 */
#include "framework/controls/fwemailfield.h"

#include "engine/base/kvrstredit.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uidbeditors.h"
#include "platform/ui/uidialogs.h"

#include <vector>

namespace kvr {

TfwDBFromEmailEdit::TfwDBFromEmailEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName)
    : TPanel(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetHeight(26);
  SetName(u"DBFromEmailEdit" + FrameworkFunctions()->GetUniqueName());
  SetCaption(u"");
  SetBevelOuter(bvNone);
  const TfwSystemSettings& Settings = SystemSettings();
  Font().SetSize(Settings.GUIFontSize);

  ViewButton = Make<TButton>(this);
  ViewButton->SetParent(this);
  ViewButton->SetAlign(alLeft);
  ViewButton->SetHeight(Height());
  ViewButton->SetCaption(u"View");
  // Width and font follow the GUI font size: size 10 gives a button 40 wide with text of size 8.
  ViewButton->SetWidth(4 * Settings.GUIFontSize);
  ViewButton->Font().SetSize(Settings.GUIFontSize - 2);
  ViewButton->SetShowHint(Settings.ApplicationShowHint);
  ViewButton->SetTabStop(false);
  ViewButton->OnClick = [this](TObject* Sender) { ShowLinkedRecord(Sender); };

  DBEdit = Make<TDBTextEdit>(this);
  DBEdit->SetParent(this);
  DBEdit->SetAlign(alClient);
  DBEdit->SetDataSource(aDatasource);
  DBEdit->SetDataField(aFieldName);
  DBEdit->SetHint(u"View the linked Person (F2) ");
  DBEdit->SetShowHint(true);
  // The widget layer reports presses only: F2 acts as it goes down.
  DBEdit->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
    // Only F2 without modifiers is taken; other combinations stay with the edit.
    if (Key != VK_F2 || !Shift.Empty()) return;
    Key = 0;
    ShowLinkedRecord(Sender);
  };
}

void TfwDBFromEmailEdit::ShowLinkedRecord(TObject*) {
  struct TAddressRow {
    int32_t ID, LinkID;
    std::u16string LinkTable;
    bool Exact;
  };
  const std::u16string Address = DBEdit->Text();
  // Trimmed and upper-cased like the stored addresses below, so case and outer blanks do not
  // matter. A blank address skips the query and ends in the message.
  const std::u16string UpperAddress = UpperCaseStr(Trim(Address));
  std::vector<TAddressRow> Rows;
  if (TfwQueryRunner* Q = FrameworkServices().ExecQ(); Q != nullptr && !UpperAddress.empty()) {
    if (Q->Execute(u"SELECT ID, LinkID, LinkTable, Email FROM EmailAddresses WHERE UPPER(Email) LIKE :Pattern "
                   u"ORDER BY ID",
                   {{u"Pattern", u"%" + UpperAddress + u"%"}}))
      for (; !Q->Eof(); Q->Next())
        Rows.push_back({Q->AsInteger(0), Q->AsInteger(1), Q->AsString(2),
                        UpperCaseStr(Trim(Q->AsString(3))) == UpperAddress});
    // The rows have been copied, so the query is closed before any record window opens.
    Q->Close();
  }
  // a@b.com must not open the owner of aa@b.com: rows holding the address exactly come first.
  bool AnyExact = false;
  for (const TAddressRow& Row : Rows) AnyExact = AnyExact || Row.Exact;
  int32_t FirstID = -1, Person = -1, Organisation = -1;
  // Without an exact row, all partial matches count. FirstID keeps the lowest ID, but a later link
  // replaces an earlier one: row 3 linking person 12 and row 9 linking person 40 give person 40.
  for (const TAddressRow& Row : Rows) {
    if (AnyExact && !Row.Exact) continue;
    if (FirstID == -1) FirstID = Row.ID;
    if (Row.LinkTable == u"Organisations") Organisation = Row.LinkID;
    if (Row.LinkTable == u"People") Person = Row.LinkID;
  }
  if (Person != -1)
    FrameworkServices().OpenRecordFloating(u"People", Person);
  else if (Organisation != -1)
    FrameworkServices().OpenRecordFloating(u"Organisations", Organisation);
  else if (FirstID != -1)
    FrameworkServices().OpenRecordFloating(u"EmailAddresses", FirstID);
  else
    ShowMessage(SfwEmailNotLinked);
}

}  // namespace kvr
