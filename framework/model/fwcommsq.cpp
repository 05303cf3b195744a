/*
 * Fills, checks and tidies rows of the Communications table as they are opened, inserted, edited
 * and posted. Each open attaches change handlers to the status and organisation fields; starting
 * an edit records the organisation, so that the handler can tell a first assignment from a later
 * one. Posting trims the address lists and, for a row without an organisation, tries to find one
 * from the sender's domain, which can in turn fire that handler. Status identities are looked up
 * by name on first need and kept in members. Searches made on behalf of the current row run on a
 * separate query, so the open data set is not disturbed.
 */
#include "framework/model/fwcommsq.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwtextpickerseam.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <algorithm>
#include <memory>
#include <string>

namespace kvr {

namespace {

// Used for one application title only, see AfterCreate. It holds each column that the field
// handlers here look up by name; a column removed from it makes the matching FindField test fail
// and its handling stop silently.
constexpr std::u16string_view SCommsFieldList =
    u" ID, DateSent, OrganisationsID, StaffID, Title, PlainContent, WhoToList,   EmailCCList, WhoFrom, StatusID, "
    u"Outgoing, Important, Sent, DateCreated,  Complete, FullName, LinkTable, LinkID, FileAttachments,  FileSize, "
    u"ReplyToID ";

bool CommsHas(std::u16string_view aText, std::u16string_view aPart) {
  return aText.find(aPart) != std::u16string_view::npos;
}

// The comma belongs to the set because address lists are built with ", " after each item and so
// end in a separator.
bool IsAddressEdgeChar(char16_t C) { return C == u' ' || C == u',' || C == u'\r' || C == u'\n' || C == u'\t'; }

// Without blanks, commas and line breaks at either end.
std::u16string TrimAddressEdges(std::u16string_view aText) {
  size_t Start = 0, End = aText.size();
  while (Start < End && IsAddressEdgeChar(aText[Start])) ++Start;
  while (End > Start && IsAddressEdgeChar(aText[End - 1])) --End;
  return std::u16string(aText.substr(Start, End - Start));
}

// Keeps the front as it is; CleanAddressList needs only the separator after its last item removed.
std::u16string TrimAddressEnd(std::u16string_view aText) {
  size_t End = aText.size();
  while (End > 0 && IsAddressEdgeChar(aText[End - 1])) --End;
  return std::u16string(aText.substr(0, End));
}

// The bare address of one list item: the text inside angle brackets when it has them, trimmed.
std::u16string BareAddress(std::u16string_view aItem) {
  const size_t Open = aItem.find(u'<');
  const size_t Close = aItem.rfind(u'>');
  if (Open != std::u16string_view::npos && Close != std::u16string_view::npos && Close > Open)
    aItem = aItem.substr(Open + 1, Close - Open - 1);
  return UpperCaseStr(TrimAddressEdges(aItem));
}

// Whether the comma-separated list holds aAddress as one of its addresses (not merely inside another).
bool ListHoldsAddress(std::u16string_view aList, const std::u16string& aUpperAddress) {
  for (std::u16string_view Item : SplitOn(aList, u','))
    if (BareAddress(Item) == aUpperAddress) return true;
  return false;
}

int32_t CountChar(std::u16string_view aText, char16_t aChar) {
  return static_cast<int32_t>(std::count(aText.begin(), aText.end(), aChar));
}

// A column that was not selected, a NULL and a stored 0 all read as 0, which the callers take as
// "none".
int32_t FieldInt(TfwQuery& aQuery, std::u16string_view aName) {
  TField* Field = aQuery.FindField(aName);
  return Field == nullptr || Field->IsNull() ? 0 : Field->AsInteger();
}

std::u16string FieldText(TfwQuery& aQuery, std::u16string_view aName) {
  TField* Field = aQuery.FindField(aName);
  return Field == nullptr ? std::u16string() : Field->AsString();
}

// The hook may be unset; the caller then gets empty text and must cope with a blank template or
// statement.
std::u16string ResourceText(const std::u16string& aName) {
  return DBHooks().ResourceSQL ? DBHooks().ResourceSQL(aName) : std::u16string();
}

}  // namespace

TBaseCommunicationsQ::TBaseCommunicationsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, fwCommunicationsTable) {}

TBaseCommunicationsQ::~TBaseCommunicationsQ() = default;

void TBaseCommunicationsQ::AfterCreate() {
  TfwLiveQuery::AfterCreate();
  // The resource hook has to be in place before the query is created: a template that comes back
  // empty here is not read again by this class.
  OfficialContentTemplate = ResourceText(u"EmailOfficialContentTemplate");
  PersonalContentTemplate = ResourceText(u"EmailPersonalContentTemplate");
  ReplyHeadingTemplate = ResourceText(u"EmailReplyTemplate");
  ForwardTemplate = ResourceText(u"EmailForwardTemplate");
  if (Application().Title() == u"QuorraBilling") SetFieldsList(SCommsFieldList);
}

// ---- Statuses ----

int32_t TBaseCommunicationsQ::StatusLookup(int32_t& aMember, std::u16string_view aName, int32_t aLogicalOrder) {
  // The member is the cache and 0 means "not known yet", so the database is asked only until an
  // identity has been found or made.
  if (aMember != 0) return aMember;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  // Where several rows share the name, the order makes the lowest ID win, so repeated runs agree
  // on one status.
  Q->SetSQLText(u" SELECT ID FROM Status WHERE Name = :Name ORDER BY ID ");
  Q->ParamByName(u"Name")->SetAsString(std::u16string(aName));
  try {
    Q->Open();
    if (!Q->IsEmpty()) aMember = Q->Fields(0)->AsInteger();
    Q->CloseUnprepare();
    if (aMember != 0) return aMember;
    // An order of 0 leaves LogicalOrder out of the insert altogether instead of storing a 0.
    Q->SetSQLText(aLogicalOrder > 0 ? u" INSERT INTO Status (ID, LogicalOrder, Name) VALUES (:ID, :LogicalOrder, :Name) "
                                    : u" INSERT INTO Status (ID, Name) VALUES (:ID, :Name) ");
    // ID is an output parameter: the insert supplies no identity, and the new one is read back
    // from it after ExecSQL.
    Q->ParamByName(u"ID")->SetParamType(ptOutput);
    Q->ParamByName(u"ID")->SetDataType(ftInteger);
    if (aLogicalOrder > 0) Q->ParamByName(u"LogicalOrder")->SetAsInteger(aLogicalOrder);
    Q->ParamByName(u"Name")->SetAsString(std::u16string(aName));
    Q->ExecSQL();
    aMember = Q->ParamByName(u"ID")->AsInteger();
  } catch (...) {
    // Releases the statement before the error goes on to the caller. If no identity was read,
    // aMember is still 0 and the next call tries again.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return aMember;
}

int32_t TBaseCommunicationsQ::EmailSent() { return StatusLookup(FEmailSent, u"Email Sent", 0); }
// Shares its name with NewCommunication, so whichever runs first makes a missing row and the other
// finds it; the order is stored only when NewCommunication is the one that inserts.
int32_t TBaseCommunicationsQ::EmailNew() { return StatusLookup(FEmailNew, u"New Communication", 0); }
int32_t TBaseCommunicationsQ::NewCommunication() { return StatusLookup(FNewCommunication, u"New Communication", 1); }
int32_t TBaseCommunicationsQ::ReadyToSend() { return StatusLookup(FReadyToSend, u"Email Ready To Send", 2); }
int32_t TBaseCommunicationsQ::EmailViewed() { return StatusLookup(FEmailViewed, u"Email Viewed", 3); }
int32_t TBaseCommunicationsQ::LetterPrinted() { return StatusLookup(FLetterPrinted, u"Letter Printed", 4); }

// May differ from EmailSent, which takes the lowest ID of that name whatever its LinkTable.
int32_t TBaseCommunicationsQ::EmailSentStatusID() {
  if (FEmailSentStatusID != 0) return FEmailSentStatusID;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" SELECT ID FROM Status WHERE Name = 'Email Sent' AND LinkTable = 'Communications' ORDER BY ID ");
  try {
    Q->Open();
    if (!Q->IsEmpty()) FEmailSentStatusID = Q->Fields(0)->AsInteger();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return FEmailSentStatusID;
}

// ---- Hooks ----

void TBaseCommunicationsQ::OnAfterOpen(TDataSet& DataSet) {
  // Fields are looked up afresh on each open and each is optional, since the field list can vary.
  // The handlers capture this query, so the fields must not outlive it.
  if (TField* Title = FindField(u"Title")) Constraints().AddValidation(*Title, vNotEmptyStr);
  if (TField* Status = FindField(u"StatusID")) Status->OnChange = [this](TField& F) { StatusIDChange(&F); };
  if (TField* Org = FindField(u"OrganisationsID")) Org->OnChange = [this](TField& F) { OrganisationsIDChange(&F); };
  TfwLiveQuery::OnAfterOpen(DataSet);
}

void TBaseCommunicationsQ::OnBeforeEdit(TDataSet& DataSet) {
  TfwLiveQuery::OnBeforeEdit(DataSet);
  // OrganisationsIDChange compares with this value, because by the time it runs the field already
  // holds the new one.
  FOrganisationBeforeEdit = FieldInt(*this, u"OrganisationsID");
}

void TBaseCommunicationsQ::OnAfterInsert(TDataSet& DataSet) {
  // The defaults go in before the inherited handler runs, so that it sees a filled row.
  if (TField* From = FindField(u"WhoFrom")) From->SetAsString(DBObject()->AuthorEmailAddress());
  if (TField* Content = FindField(u"PlainContent"))
    Content->SetAsString(FormatValues(OfficialContentTemplate, std::u16string(), DBObject()->AuthorName()));
  if (TField* Staff = FindField(u"StaffID")) Staff->SetAsInteger(DBObject()->AuthorID());
  TfwLiveQuery::OnAfterInsert(DataSet);
}

void TBaseCommunicationsQ::OnBeforePost(TDataSet& DataSet) {
  // Runs before the inherited step, which therefore works on the tidied addresses and any
  // organisation found.
  TidyAddressesBeforePost();
  TfwLiveQuery::OnBeforePost(DataSet);
}

void TBaseCommunicationsQ::StatusIDChange(TField* Sender) {
  const int32_t Value = Sender->IsNull() ? 0 : Sender->AsInteger();
  // Leaving early for an empty status also avoids the lookups below, which may query the database
  // and even insert a status row.
  if (Value == 0) return;
  // Complete is only ever switched on here; moving on to another status leaves it as it was.
  if (Value == EmailViewed() || Value == EmailSent())
    if (TField* Complete = FindField(u"Complete")) Complete->SetAsBoolean(true);
}

void TBaseCommunicationsQ::OrganisationsIDChange(TField* Sender) {
  // Inserts are ignored. The assignment made by TidyAddressesBeforePost while an edit is being
  // posted does pass this test.
  if (State() != dsEdit) return;
  if (TField* Outgoing = FindField(u"Outgoing"); Outgoing != nullptr && Outgoing->AsBoolean()) return;
  const int32_t Value = Sender->IsNull() ? 0 : Sender->AsInteger();
  // Registers the sender only when the row had no organisation and now gets one above 10: 0 to 57
  // does, 0 to 7 and 12 to 57 do not.
  if (FOrganisationBeforeEdit < 1 && Value > 10) AddSenderAddress(false);
}

void TBaseCommunicationsQ::TidyAddressesBeforePost() {
  TField* ToList = FindField(u"WhoToList");
  TField* CCList = FindField(u"EmailCCList");
  if (ToList != nullptr) ToList->SetAsString(TrimAddressEdges(ToList->AsString()));
  if (CCList != nullptr) CCList->SetAsString(TrimAddressEdges(CCList->AsString()));
  TField* Outgoing = FindField(u"Outgoing");
  // Only outgoing rows lose the user's own address and get the format warnings; on received mail
  // the lists are merely trimmed.
  if (Outgoing != nullptr && Outgoing->AsBoolean()) {
    if (ToList != nullptr) ToList->SetAsString(CleanAddressList(ToList->AsString()));
    if (CCList != nullptr && !CCList->AsString().empty()) CCList->SetAsString(CleanAddressList(CCList->AsString()));
  }
  TField* Org = FindField(u"OrganisationsID");
  // An organisation of 1 or more is kept; only an empty one is worked out from the sender.
  if (Org == nullptr || (!Org->IsNull() && Org->AsInteger() >= 1)) return;
  const std::u16string From = FieldText(*this, u"WhoFrom");
  const size_t At = From.find(u'@');
  // Unrelated people share a web-mail domain, so it says nothing about the organisation and is not
  // searched for.
  if (At == std::u16string::npos || IsWebMailAddress(From)) return;
  const std::u16string Domain = TrimAddressEdges(From.substr(At));
  if (Domain.size() < 2) return;
  const int32_t Found = FindOrganisationID(Domain);
  // Nothing is written when no organisation was found, so a NULL stays NULL.
  if (Found > 0) Org->SetAsInteger(Found);
}

// ---- Row helpers ----

bool TBaseCommunicationsQ::IsWebMailAddress(const std::u16string& aAddress) {
  const size_t At = aAddress.find(u'@');
  if (At == std::u16string::npos) return false;
  const std::u16string Domain = UpperCaseStr(BareAddress(aAddress.substr(At + 1)));
  TfwSysIni* Ini = SysIni();
  const std::u16string List = Ini != nullptr ? Ini->ReadString(fwWebMailSection, fwWebMailKey, fwDefaultWebMailDomains, false)
                                             : std::u16string(fwDefaultWebMailDomains);
  // With the fragment "gmail.", GMAIL.COM and MAIL.GMAIL.COM match but NOTGMAIL.COM does not.
  for (std::u16string_view Part : SplitOn(List, u',')) {
    const std::u16string Fragment = UpperCaseStr(Trim(Part));
    // An empty fragment, as after a trailing comma, would match the start of every domain.
    if (Fragment.empty()) continue;
    // A provider's domain or its beginning, at the start of the domain or of one of its labels.
    if (Domain.rfind(Fragment, 0) == 0 || CommsHas(Domain, u"." + Fragment)) return true;
  }
  return false;
}

std::u16string TBaseCommunicationsQ::CleanAddressList(const std::u16string& aList) {
  const std::u16string Own = DBObject()->AuthorEmailAddress();
  const std::u16string OwnUpper = UpperCaseStr(Trim(Own));
  std::u16string Result = aList;
  if (!OwnUpper.empty()) {
    const bool UsersOwnRow = UpperCaseStr(Trim(FieldText(*this, u"WhoFrom"))) == OwnUpper ||
                             ListHoldsAddress(FieldText(*this, u"WhoToList"), OwnUpper);
    if (UsersOwnRow && ListHoldsAddress(aList, OwnUpper)) {
      Result.clear();
      for (std::u16string_view Item : SplitOn(aList, u',')) {
        const std::u16string Piece = TrimAddressEdges(Item);
        if (Piece.find(u'@') == std::u16string::npos || BareAddress(Piece) == OwnUpper) continue;
        Result += Piece + u", ";
      }
    }
  }
  const bool HasAt = Result.find(u'@') != std::u16string::npos;
  Result = TrimAddressEnd(Result);
  if ((CommsHas(Result, u"<") || CommsHas(Result, u">")) && CountChar(Result, u'<') != CountChar(Result, u'>')) {
    Application().Beep();
    ShowMessage(FormatValues(u"Email Address(es) supplied contains a value: \"%s\" \rwhich appears to be poorly "
                             u"formatted.\rEither a \"<\" or a \">\" is missing.\rPLEASE CHECK AND RE-TYPE.",
                             Result));
  }
  // The test for 0 comes before ReadyToSend, which may have to query for or insert its status row,
  // so a row without a status costs nothing.
  if (!HasAt && Active() && FieldInt(*this, u"StatusID") != 0 && FieldInt(*this, u"StatusID") == ReadyToSend()) {
    Application().Beep();
    // The trailing separators are gone by now, so a remaining comma means several items and
    // selects the plural wording.
    if (!CommsHas(Result, u","))
      ShowMessage(FormatValues(
          u"Email Address supplied: \"%s\" does not contain a \"@\" character .\rPLEASE CHECK AND RE-TYPE.", Result));
    else
      ShowMessage(FormatValues(
          u"Email Addresses supplied: \r\"%s\" \rDo not contain a \"@\" character .\rPLEASE CHECK AND RE-TYPE.",
          Result));
  }
  return Result;
}

std::u16string TBaseCommunicationsQ::QuotedContent() {
  const std::u16string Content = FieldText(*this, u"PlainContent");
  if (static_cast<int32_t>(Content.size()) < fwQuotedContentLimit) return Content;
  return Content.substr(0, fwQuotedContentLimit - 1) + u"\rContent beyond this point deleted ... ";
}

int32_t TBaseCommunicationsQ::FindOrganisationID(const std::u16string& aDomain) {
  const std::u16string SQL = ResourceText(u"FindOrganisationIDFromEmailBasic");
  // Without the resource there is nothing to search with, and the sender counts as unknown.
  if (Trim(SQL).empty()) return 0;
  TfwQuery* Q = LocalQ();
  // The pattern ends up inside a quoted SQL literal, so its quotes are doubled: "@o'neil.com"
  // becomes "%@o''neil.com%".
  const std::u16string Pattern = DoubleChar(u'\'', u"%" + aDomain + u"%");
  std::u16string Filled = SQL;
  // Only the first "%s" is replaced; other percent signs in the statement stay as they are.
  if (const size_t Pos = Filled.find(u"%s"); Pos != std::u16string::npos) Filled.replace(Pos, 2, Pattern);
  int32_t Result = 0;
  try {
    Q->RefreshData(Filled);
    if (Q->DataPresent() && !Q->Fields(0)->IsNull()) Result = Q->Fields(0)->AsInteger();
  } catch (const std::exception& E) {
    // A failed search is traced and treated as "not found", so that it does not stop the row from
    // being posted.
    DebugTrace(u"FindOrganisationID: %s", fwErrorText(E));
  }
  Q->CloseUnprepare();
  return Result > 0 ? Result : 0;
}

void TBaseCommunicationsQ::AddSenderAddress(bool aAskToEdit) {
  const std::u16string From(Trim(FieldText(*this, u"WhoFrom")));
  if (From.find(u'@') == std::u16string::npos) return;
  const int32_t Organisation = FieldInt(*this, u"OrganisationsID");
  TfwQuery* Q = LocalQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" SELECT ID FROM EmailAddresses WHERE Email = :Email ");
  Q->ParamByName(u"Email")->SetAsString(From);
  bool Known = false;
  int32_t NewID = 0;
  try {
    Q->Open();
    // A match under any organisation counts as known; the existing row is not moved to this one.
    Known = !Q->IsEmpty();
    Q->CloseUnprepare();
    if (!Known) {
      Q->SetSQLText(u" INSERT INTO EmailAddresses (ID, LinkTable, LinkID, Email, AuthorID) VALUES (:ID, :LinkTable, "
                    u":LinkID, :Email, :AuthorID) ");
      Q->ParamByName(u"ID")->SetParamType(ptOutput);
      Q->ParamByName(u"ID")->SetDataType(ftInteger);
      Q->ParamByName(u"LinkTable")->SetAsString(u"Organisations");
      Q->ParamByName(u"LinkID")->SetAsInteger(Organisation);
      Q->ParamByName(u"Email")->SetAsString(From);
      Q->ParamByName(u"AuthorID")->SetAsInteger(DBObject()->AuthorID());
      Q->ExecSQL();
      NewID = Q->ParamByName(u"ID")->AsInteger();
    }
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  // The change handler passes false, so no question interrupts an edit or a post.
  if (Known || !aAskToEdit) return;
  if (GlobalDialogs()->SimpleCheck(FormatValues(u"\"%s\" email added to the database ... Edit this now?", From)))
    if (TfwBusinessObject* BO = BusObjByName(u"EmailAddresses")) BO->Execute(NewID);
}

IfwEmailAddressesListForm* TBaseCommunicationsQ::EmailPickerForm() {
  if (!FEmailPickerForm) {
    // The form is found by its registered name. While it is unregistered the result is nullptr,
    // and each call looks again.
    const auto Class = FindClass(fwEmailAddressesListFormClass);
    if (!Class) return nullptr;
    FEmailPickerForm = NewComponent(*Class);
    if (auto* Form = dynamic_cast<TCustomForm*>(FEmailPickerForm.get())) Form->SetWidth(650);
  }
  // Also nullptr when the registered component lacks this interface. The form stays owned by this
  // query, so callers must not delete it.
  return dynamic_cast<IfwEmailAddressesListForm*>(FEmailPickerForm.get());
}

// One query serves FindOrganisationID, AddSenderAddress and SetID in turn, each closing it when
// done; a result must be read before another of them runs. It has no component owner, so the
// pointer alone frees it.
TfwQuery* TBaseCommunicationsQ::LocalQ() {
  if (!FLocalQ) FLocalQ = std::make_unique<TfwQuery>(nullptr);
  return FLocalQ.get();
}

void TBaseCommunicationsQ::SetID(int32_t Value) {
  // The column is checked first because a database may lack it; the row then opens without a
  // warning.
  if (Value > 0 && DBObject()->FieldExists(fwCommunicationsTable, u"FileSize")) {
    TfwQuery* Q = LocalQ();
    Q->RefreshData(FormatValues(u" SELECT FileSize FROM Communications WHERE ID = %d ", Value));
    const int32_t Size = Q->DataPresent() && !Q->Fields(0)->IsNull() ? Q->Fields(0)->AsInteger() : 0;
    Q->CloseUnprepare();
    // Whole-number division: 419,999 bytes give 20 seconds and no question, 420,000 give 21 and
    // ask.
    const int32_t Seconds = Size / fwBytesPerOpeningSecond;
    if (Seconds > fwSlowOpeningSeconds &&
        !GlobalDialogs()->SimpleCheck(FormatValues(
            u"This is a very large message, it will be very slow to open, it is likely to take about %d seconds. "
            u"Continue?",
            Seconds))) {
      ShowTimedMessage(u"Opening slow communication cancelled");
      return;
    }
  }
  TfwLiveQuery::SetID(Value);
}

}  // namespace kvr
