/*
 * Lets the user pick, and in two of the windows also maintain, short texts in searchable check
 * lists. The comment and type pickers follow one path: Execute stores the link it was given,
 * builds the list's SQL from it, shows the window modally and returns the selected text. Their Add
 * buttons reuse the stored link, so Execute has to run before them. The e-mail picker is filled by
 * one of its two load methods before it is shown. Inserts and updates go through one shared query
 * runner, which is closed again after each use.
 */
#include "framework/forms/fwtextpickers.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

// Runs a statement with its values as parameters on the shared query, closed before and after.
void RunWithParams(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) {
  // The runner is shared, so whatever an earlier user left open is closed first. On an exception
  // it is closed too before the error goes on to the caller, and the next user finds it free.
  TfwQueryRunner* Q = FrameworkServices().ExecQ();
  if (Q == nullptr) return;
  Q->Close();
  try {
    Q->Execute(SQL, Params);
  } catch (...) {
    Q->Close();
    throw;
  }
  Q->Close();
}

// Asks for a changed text starting from Current; "cancelled" and false for an empty or unchanged one.
bool AskChangedText(const std::u16string& Current, std::u16string& Answer) {
  Answer = GlobalDialogs()->GetStringInput(Current, u"Update value", false);
  // The comparison is exact, so a change of case alone counts as a change. Answer is overwritten
  // in every case and is meant for use only when the result is true.
  if (Answer.empty() || Answer == Current) {
    ShowTimedMessage(u"cancelled");
    return false;
  }
  return true;
}

// Gives both text pickers the same three buttons in the same order; the handlers are taken by
// value and moved into the toolbar.
void AddEditButtons(TfwToolbar* Toolbar, TNotifyEvent Add, TNotifyEvent Edit, TNotifyEvent Delete) {
  Toolbar->AddButton(u"Add", 105, std::move(Add), u"");
  Toolbar->AddButton(u"Edit", 16, std::move(Edit), u"");
  Toolbar->AddButton(u"Delete", 2, std::move(Delete), u"");
}

// The one picker handed out by Global: created there on first use and reset by the destructor, so
// the pointer does not outlive the window.
TfwAddTextFromTypesForm* GGlobalTypesPicker = nullptr;

}  // namespace

// ---- TfwAddTextFromCommentsForm ----

TfwAddTextFromCommentsForm::TfwAddTextFromCommentsForm(TComponent* AOwner)
    : TfwSearchableCheckListForm(AOwner, u"AddTextFromCommentsForm") {
  AddEditButtons(
      MainToolbar, [this](TObject* Sender) { AddClick(Sender); }, [this](TObject* Sender) { EditClick(Sender); },
      [this](TObject* Sender) { DeleteClick(Sender); });
}

std::u16string TfwAddTextFromCommentsForm::Execute(const std::u16string& aLinkTable, int32_t aLinkID) {
  // The link is kept beyond this call's SQL because AddClick stores new comments under the same
  // table and ID.
  LinkTable = aLinkTable;
  LinkID = aLinkID;
  const std::u16string Table = TKVRSQLLiterals::QuotedSQLStr(aLinkTable);
  // A link ID of 0 stands for the table as a whole: comments of all its records are listed,
  // without the ID filter and without an ordering.
  if (aLinkID == 0)
    SetSQLStr(u"SELECT Memo, ID from Comments WHERE UPPER(LinkTable) = UPPER(" + Table + u") ");
  else
    SetSQLStr(FormatValues(u" SELECT Memo, ID  FROM Comments WHERE UPPER(LinkTable) = UPPER(%s) AND LinkID = %d  "
                           u"ORDER BY CAST(Memo as VARCHAR(20)) ",
                           Table, aLinkID));
  ShowModal();
  // The selection is read after the modal window has closed, and the modal result is not consulted
  // here.
  return SelectedItems();
}

void TfwAddTextFromCommentsForm::AddClick(TObject*) {
  const std::u16string Text = GlobalDialogs()->GetStringInput(u"", u"Enter a new value", false);
  // For the whole-table case the LinkID column is left out of the insert instead of being written
  // as 0. The parameter names "1" to "4" match the numbered markers in the statement.
  if (LinkID != 0)
    RunWithParams(u" INSERT INTO \"Comments\" (LinkTable, Name, Memo, LinkID) VALUES (:1, :2, :3, :4) ",
                  {{u"1", LinkTable}, {u"2", u"Linked Comment"}, {u"3", Text}, {u"4", LinkID}});
  else
    RunWithParams(u" INSERT INTO \"Comments\" (LinkTable, Name, Memo) VALUES (:1, :2, :3) ",
                  {{u"1", LinkTable}, {u"2", u"Linked Comment"}, {u"3", Text}});
  ShowTimedMessage(u"done");
}

void TfwAddTextFromCommentsForm::EditClick(TObject*) {
  const std::u16string Current = SelectedItems();
  // The selected text serves as the starting value and one ID as the target, so exactly one
  // comment may be selected; with several, text and ID would not describe the same row.
  if (Current.empty() || SearchableCheckList->SelectedCount() > 1) {
    ShowMessage(std::u16string(SfwSelectOneToEdit));
    return;
  }
  std::u16string Text;
  if (!AskChangedText(Current, Text)) return;
  RunWithParams(u" UPDATE Comments SET Memo = :1 WHERE ID = :2 ", {{u"1", Text}, {u"2", SelectedID()}});
  ShowTimedMessage(u"Done");
}

void TfwAddTextFromCommentsForm::DeleteClick(TObject*) {
  if (SearchableCheckList->SelectedCount() == 0) {
    ShowMessage(std::u16string(SfwSelectToDelete));
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(u"Delete selected item(s). Are you sure?")) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  // The identities are the list's own integers, never typed text.
  if (!fwExecChecked(FormatValues(u" DELETE FROM Comments WHERE ID IN (%s) ", SearchableCheckList->SelectedIDs()),
                     u"Delete"))
    return;
  SearchableCheckList->Refresh(true);
  ShowTimedMessage(u"done");
}

// ---- TfwAddTextFromTypesForm ----

TfwAddTextFromTypesForm::TfwAddTextFromTypesForm(TComponent* AOwner)
    : TfwSearchableCheckListForm(AOwner, u"AddTextFromTypesForm") {
  AddEditButtons(
      MainToolbar, [this](TObject* Sender) { AddClick(Sender); }, [this](TObject* Sender) { EditClick(Sender); },
      [this](TObject* Sender) { DeleteClick(Sender); });
}

TfwAddTextFromTypesForm::~TfwAddTextFromTypesForm() {
  // Pickers can also be created through the class registry, so only the shared instance may clear
  // the global pointer.
  if (GGlobalTypesPicker == this) GGlobalTypesPicker = nullptr;
}

TfwAddTextFromTypesForm* TfwAddTextFromTypesForm::Global() {
  // Application owns the picker. If it has been destroyed meanwhile, the pointer is null again and
  // the next call makes a new one.
  if (GGlobalTypesPicker == nullptr) GGlobalTypesPicker = Make<TfwAddTextFromTypesForm>(&Application());
  return GGlobalTypesPicker;
}

std::u16string TfwAddTextFromTypesForm::Execute(const std::u16string& aLinkTable, const std::u16string& aLinkField) {
  LinkTable = aLinkTable;
  LinkField = aLinkField;
  // The name and description are joined for display, so "Urgent" with the description "call first"
  // is listed as "Urgent: call first". The IF is needed because joining with a null description
  // would make the whole text null. Execute returns this joined text, not the bare name.
  SetSQLStr(FormatValues(u"SELECT   IF(\"Description\" IS NULL     THEN Name ELSE Name + ': ' + "
                         u"CAST(\"Description\" AS VARCHAR(500))) as Name, ID  FROM \"Types\" WHERE "
                         u"UPPER(LinkTable) = UPPER(%s) AND UPPER(LinkField) = UPPER(%s)  ORDER BY Name ",
                         TKVRSQLLiterals::QuotedSQLStr(aLinkTable), TKVRSQLLiterals::QuotedSQLStr(aLinkField)));
  ShowModal();
  return SelectedItems();
}

void TfwAddTextFromTypesForm::AddClick(TObject*) {
  const std::u16string Text = GlobalDialogs()->GetStringInput(u"", u"Enter a new value", false);
  RunWithParams(u" INSERT INTO \"Types\" (LinkTable, LinkField, Name) VALUES (:1, :2, :3) ",
                {{u"1", LinkTable}, {u"2", LinkField}, {u"3", Text}});
  ShowTimedMessage(u"Done");
}

void TfwAddTextFromTypesForm::EditClick(TObject*) {
  // The selected text is used here only to see whether there is a selection; the value offered for
  // editing is read from the table below.
  if (SelectedItems().empty() || SearchableCheckList->SelectedCount() > 1) {
    ShowMessage(std::u16string(SfwSelectOneToEdit));
    return;
  }
  // The shown text carries the description; only the stored name is renamed.
  std::u16string Current;
  // The query is closed before and after the read, since it is shared as well. If the row is no
  // longer there, Current stays empty and any non-empty answer counts as a change.
  if (TfwQuery* Q = ExecQ()) {
    Q->CloseUnprepare();
    Q->RefreshData(FormatValues(u"SELECT Name FROM Types WHERE ID = %d", SelectedID()));
    if (!Q->Eof()) Current = Q->Fields(0)->AsString();
    Q->CloseUnprepare();
  }
  std::u16string Text;
  if (!AskChangedText(Current, Text)) return;
  RunWithParams(u" UPDATE Types SET Name = :1 WHERE ID = :2 ", {{u"1", Text}, {u"2", SelectedID()}});
  ShowTimedMessage(u"Done");
}

void TfwAddTextFromTypesForm::DeleteClick(TObject*) {
  // The statement below deletes by a single ID, so unlike the comments picker this one insists on
  // exactly one selected row.
  if (SearchableCheckList->SelectedCount() != 1) {
    ShowMessage(std::u16string(SfwSelectOneToEdit));
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(u"Delete selected item. Are you sure?")) {
    ShowTimedMessage(u"cancelled");
    return;
  }
  if (!fwExecChecked(FormatValues(u" DELETE FROM Types WHERE ID = %d ", SelectedID()), u"Delete")) return;
  SearchableCheckList->Refresh(true);
  ShowTimedMessage(u"done");
}

// ---- TfwEmailAddressesListForm ----

TfwEmailAddressesListForm::TfwEmailAddressesListForm(TComponent* AOwner)
    : TfwSearchableCheckListForm(AOwner, u"EmailAddressesListForm") {
  ShowTimedMessage(u"Setting up email lists for first use");
  MainToolbar->AddButton(u"Refresh Email Lists", 48, [this](TObject*) { SearchableCheckList->Refresh(true); },
                         u"Click to ensure emails you have newly added this session are included in the list");
  // Two thirds of the screen height, starting a quarter of the way down: on a screen 1200 high the
  // window is 800 high with its top at 300, which leaves 100 free below.
  SetHeight(Screen().Height() * 2 / 3);
  SetTop(Screen().Height() / 4);
  SetWidth(1000);
}

void TfwEmailAddressesListForm::LoadAllEmails() {
  // An earlier search text is dropped first so that it does not narrow the new list. The statement
  // joins organisations and people into lines of name and bracketed address; addresses whose owner
  // is not found or has no name are filtered out by the null tests.
  SearchableCheckList->SearchText.clear();
  SearchableCheckList->SetSQLStr(
      u"SELECT     O.Name + ' <' + E.ShortEmail + '>' as Name   FROM   EmailAddresses E   LEFT JOIN Organisations O "
      u"ON (O.ID = E.LinkID)   WHERE E.LinkTable = 'Organisations'   AND NOT O.Name IS NULL   AND E.Email LIKE "
      u"'%@%' UNION ALL SELECT     P.FullName + ' <' + E.ShortEmail  + '>' as Name   FROM   EmailAddresses E   "
      u"LEFT JOIN People P ON (P.ID = E.LinkID)   WHERE E.LinkTable = 'People'   AND NOT P.FullName IS NULL   AND "
      u"E.ShortEmail LIKE '%@%' GROUP BY Name ORDER BY Name ");
  SearchableCheckList->Refresh(false);
  SearchableCheckList->Find(-1);
}

void TfwEmailAddressesListForm::LoadLinkedEmails(const std::u16string& aEmailAddress) {
  TfwQueryRunner* Q = FrameworkServices().ExecQ();
  // Leaves the list as it was, as does the case further down where no matching communication is
  // found.
  if (Q == nullptr) return;
  std::u16string Linked;
  Q->Close();
  try {
    // The address is a value of the statement, never part of its text.
    if (Q->Execute(u" SELECT  REPLACE('<' WITH '' IN   REPLACE('>' WITH '' IN   REPLACE('''' WITH '' IN   "
                   u"REPLACE('\"' WITH '' IN   REPLACE(' ' WITH ',' IN     LIST(DISTINCT WhoToList + ', ' + "
                   u"EmailCCList) ))))) FROM Communications  WHERE DateCreated >= Current_Date - INTERVAL '1' YEAR  "
                   u"AND UPPER(WhoToList + ', ' + EmailCCList) LIKE UPPER(:1) ",
                   {{u"1", u"%" + aEmailAddress + u"%"}}) &&
        !Q->Eof())
      Linked = Q->AsString(0);
  } catch (...) {
    Q->Close();
    throw;
  }
  Q->Close();
  // Linked is still empty if the statement did not succeed, returned no row or gave an empty list;
  // all three cases end in the same message.
  if (Linked.empty()) {
    ShowMessage(FormatValues(u"No emails to or from \"%s\" found, no links to show", aEmailAddress));
    return;
  }
  // The SQL removed brackets and quotes and turned spaces into commas, so a display name arrives
  // as separate pieces next to its address. Only pieces with an at sign are kept, which drops the
  // name words and the empty pieces between adjoining commas.
  TStringList Pieces;
  Pieces.SetCommaText(Linked);
  std::u16string Joined;
  for (int32_t I = 0; I < Pieces.Count(); ++I) {
    const std::u16string& Piece = Pieces.Strings(I);
    if (Piece.find(u'@') == std::u16string::npos) continue;
    if (!Joined.empty()) Joined += u',';
    Joined += Piece;
  }
  SearchableCheckList->SearchText.clear();
  // Here the list is filled directly from text, not from a statement as in LoadAllEmails.
  SearchableCheckList->SetCommaText(Joined);
  SearchableCheckList->FillItems();
  SearchableCheckList->Find(-1);
}

std::unique_ptr<TStringList> TfwEmailAddressesListForm::SelectedEmails() const {
  // The caller owns the returned list.
  return SearchableCheckList->SelectedItemsStringList();
}

std::unique_ptr<TStringList> TfwEmailAddressesListForm::Execute() {
  // Nothing is loaded here, so LoadAllEmails or LoadLinkedEmails has to be called beforehand; the
  // window shows whatever the list then holds.
  ShowModal();
  return SelectedEmails();
}

void RegisterTextPickerClasses() {
  // Each registered name gets a factory that makes a new window for the given owner. The types
  // picker made this way is separate from the one returned by Global.
  RegisterClass(fwAddTextFromCommentsFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwAddTextFromCommentsForm>(Owner); });
  RegisterClass(fwAddTextFromTypesFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwAddTextFromTypesForm>(Owner); });
  RegisterClass(fwEmailAddressesListFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwEmailAddressesListForm>(Owner); });
}

}  // namespace kvr
