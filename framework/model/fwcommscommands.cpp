/*
 * Carries out the commands a user runs on a communications record: replying, forwarding, queueing,
 * sending, reading, printing, collecting addresses and taking calendar attachments into the diary.
 * The commands edit the current row of the live query itself, while lookups and direct inserts go
 * through a second query that has to be closed again after use. Replies and forwards insert a new
 * row and then move the live query to it, so values of the original must be read before that move.
 * Several commands leave the row in edit, so their last changes are not yet posted when they
 * return. HTML content passes through a filter that rebuilds its tags before the viewer gets it.
 * The installation function at the end publishes two commands by name and sets the hook through
 * which other code creates an e-mail.
 */
#include "framework/model/fwcommscommands.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwtextpickerseam.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwemailforms.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwcommsq.h"
#include "framework/model/fwemailseam.h"
#include "framework/shell/fwresourcerunner.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace kvr {

namespace {

// The search is case-sensitive, so the HTML filter passes lower-cased text, while the type names
// in ReplyTemplate must match in case.
bool CommandTextHas(std::u16string_view aText, std::u16string_view aPart) {
  return aText.find(aPart) != std::u16string_view::npos;
}

// A column the query does not have reads as empty text instead of failing, so a command can run on
// a query that selects fewer columns.
std::u16string CommandField(TfwQuery& aQuery, std::u16string_view aName) {
  TField* Field = aQuery.FindField(aName);
  return Field == nullptr ? std::u16string() : Field->AsString();
}

// Missing and null both read as 0, which is why callers test links with "< 1" or "> 0" and need no
// separate null check.
int32_t CommandInt(TfwQuery& aQuery, std::u16string_view aName) {
  TField* Field = aQuery.FindField(aName);
  return Field == nullptr || Field->IsNull() ? 0 : Field->AsInteger();
}

// The three setters skip a column the query lacks, without any report. Callers put the row into
// edit or insert first, through StartEditing or Insert.
void SetCommandField(TfwQuery& aQuery, std::u16string_view aName, const std::u16string& aValue) {
  if (TField* Field = aQuery.FindField(aName)) Field->SetAsString(aValue);
}
void SetCommandInt(TfwQuery& aQuery, std::u16string_view aName, int32_t aValue) {
  if (TField* Field = aQuery.FindField(aName)) Field->SetAsInteger(aValue);
}
void SetCommandBool(TfwQuery& aQuery, std::u16string_view aName, bool aValue) {
  if (TField* Field = aQuery.FindField(aName)) Field->SetAsBoolean(aValue);
}

// The Active test comes first, so a closed query counts as not editing and its callers skip the
// Post.
bool Editing(TfwQuery& aQuery) { return aQuery.Active() && (aQuery.State() == dsEdit || aQuery.State() == dsInsert); }

// Runs an INSERT whose ID parameter is an output one; answers the new ID. The query is left closed.
int32_t InsertReturningID(TfwQuery& aQuery) {
  try {
    // On failure the query is closed before the exception goes on, so the next command that
    // borrows the same query does not find this statement still prepared.
    aQuery.ExecSQL();
  } catch (...) {
    aQuery.CloseUnprepare();
    throw;
  }
  // The new ID is copied out of the output parameter before the query is closed.
  const int32_t Result = aQuery.ParamByName(u"ID")->AsInteger();
  aQuery.CloseUnprepare();
  return Result;
}

// First half of a pair with InsertReturningID. The SQL must name an :ID parameter, which is
// declared here as an integer output; the caller then fills the other parameters and runs the
// insert.
void PrepareInsert(TfwQuery& aQuery, std::u16string_view aSQL) {
  aQuery.CloseUnprepare();
  aQuery.SetSQLText(aSQL);
  aQuery.ParamByName(u"ID")->SetParamType(ptOutput);
  aQuery.ParamByName(u"ID")->SetDataType(ftInteger);
}

// The search resumes at the place of the erasure, because the text that slid into the gap may
// match again: removing "RE: " from "RE: RE: Quote" finds a match at 0 twice and leaves "Quote".
// aWhat must not be empty, since an empty part would match at the same place for ever.
std::u16string ReplaceEvery(std::u16string aText, std::u16string_view aWhat) {
  for (size_t Pos = aText.find(aWhat); Pos != std::u16string::npos; Pos = aText.find(aWhat, Pos))
    aText.erase(Pos, aWhat.size());
  return aText;
}

// ---- The e-mail HTML filter ----

char16_t LowerAscii(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

// Changes only A to Z and keeps the length, so a position found in the lowered copy is valid in
// the original text. SafeEmailHtml depends on this when it searches one and copies from the other.
std::u16string LowerAsciiText(std::u16string_view aText) {
  std::u16string Result(aText);
  for (char16_t& C : Result) C = LowerAscii(C);
  return Result;
}

// The colon is accepted so that a prefixed tag such as "o:p" is read as one name.
bool IsNameChar(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'-' || C == u':' ||
         C == u'_';
}

// Elements dropped with everything inside them, and elements dropped alone.
constexpr std::u16string_view SDroppedBlocks[] = {u"script", u"iframe", u"frame", u"frameset", u"object",
                                                   u"embed",  u"applet", u"noscript", u"svg"};
// These are void elements in HTML, with no end tag and no content, so dropping the tag itself is
// enough.
constexpr std::u16string_view SDroppedTags[] = {u"link", u"meta", u"base", u"param", u"source", u"track"};
// Attributes whose value is fetched.
constexpr std::u16string_view SFetchedAttributes[] = {u"src",    u"srcset", u"background", u"poster",
                                                      u"lowsrc", u"dynsrc", u"data",       u"longdesc"};

// Compares exactly, so aName must already be lower case like the lists.
template <size_t N>
bool OneOf(const std::u16string& aName, const std::u16string_view (&aList)[N]) {
  for (std::u16string_view Item : aList)
    if (aName == Item) return true;
  return false;
}

// A value that reaches outside the message: any scheme but cid: and data:, or a protocol-relative one.
bool IsRemoteValue(std::u16string_view aValue) {
  // Trimmed and lowered first, so that leading blanks or capitals do not hide a scheme from the
  // prefix tests below.
  const std::u16string V = LowerAsciiText(Trim(aValue));
  if (V.rfind(u"cid:", 0) == 0 || V.rfind(u"data:", 0) == 0) return false;
  if (V.rfind(u"//", 0) == 0) return true;
  const size_t Colon = V.find(u':');
  if (Colon == std::u16string::npos) return false;
  for (size_t I = 0; I < Colon; ++I)
    if (!IsNameChar(V[I]) || V[I] == u':') return false;
  return true;
}

// One start tag's text (without '<' and '>') rebuilt without the unsafe attributes.
std::u16string SafeTag(const std::u16string& aName, std::u16string_view aRest) {
  // aName is expected in lower case, and aRest is what follows the name inside the tag. Each
  // attribute is parsed and then either skipped or written again with a lower-case name and a
  // double-quoted value: for the name "img" and the rest " SRC='cid:a1' onload=x" the result is
  // <img src="cid:a1">.
  std::u16string Result = u"<" + aName;
  size_t I = 0;
  while (I < aRest.size()) {
    // Slashes are skipped along with the blanks, so a self-closing <br/> comes out as <br>.
    while (I < aRest.size() && (aRest[I] == u' ' || aRest[I] == u'\t' || aRest[I] == u'\r' || aRest[I] == u'\n' ||
                                aRest[I] == u'/'))
      ++I;
    const size_t NameStart = I;
    while (I < aRest.size() && aRest[I] != u'=' && aRest[I] != u' ' && aRest[I] != u'\t' && aRest[I] != u'\r' &&
           aRest[I] != u'\n' && aRest[I] != u'/')
      ++I;
    if (I == NameStart) break;
    const std::u16string Attribute = LowerAsciiText(aRest.substr(NameStart, I - NameStart));
    std::u16string Value;
    bool HasValue = false;
    if (I < aRest.size() && aRest[I] == u'=') {
      HasValue = true;
      ++I;
      if (I < aRest.size() && (aRest[I] == u'"' || aRest[I] == u'\'')) {
        const char16_t Quote = aRest[I++];
        // A value whose closing quote is missing takes the rest of the tag.
        const size_t End = aRest.find(Quote, I);
        const size_t Stop = End == std::u16string_view::npos ? aRest.size() : End;
        Value = std::u16string(aRest.substr(I, Stop - I));
        I = End == std::u16string_view::npos ? aRest.size() : End + 1;
      } else {
        const size_t Start = I;
        while (I < aRest.size() && aRest[I] != u' ' && aRest[I] != u'\t' && aRest[I] != u'\r' && aRest[I] != u'\n')
          ++I;
        Value = std::u16string(aRest.substr(Start, I - Start));
      }
    }
    // The tests use this lowered and trimmed copy, while the value written out keeps its own case,
    // which matters in paths and in visible text such as titles.
    const std::u16string LowerValue = LowerAsciiText(Trim(Value));
    // Each of these tests drops the whole attribute and keeps the tag, so an image with a remote
    // source stays as an <img> without src.
    if (Attribute.rfind(u"on", 0) == 0) continue;
    if (CommandTextHas(LowerValue, u"javascript:") || CommandTextHas(LowerValue, u"vbscript:")) continue;
    if (OneOf(Attribute, SFetchedAttributes) && IsRemoteValue(Value)) continue;
    if (Attribute == u"style" && (CommandTextHas(LowerValue, u"url(") || CommandTextHas(LowerValue, u"expression(")))
      continue;
    Result += u" " + Attribute;
    // An attribute without "=", such as nowrap, is written without a value. Other values are
    // escaped because they are put in double quotes even when they came in single quotes or in
    // none.
    if (HasValue) Result += u"=\"" + HtmlEscape(Value) + u"\"";
  }
  return Result + u">";
}

}  // namespace

std::u16string SafeEmailHtml(std::u16string_view aHtml) {
  std::u16string Result;
  Result.reserve(aHtml.size());
  const std::u16string Lower = LowerAsciiText(aHtml);
  size_t I = 0;
  while (I < aHtml.size()) {
    const size_t Open = aHtml.find(u'<', I);
    if (Open == std::u16string_view::npos) {
      Result.append(aHtml.substr(I));
      break;
    }
    Result.append(aHtml.substr(I, Open - I));
    if (Lower.compare(Open, 4, u"<!--") == 0) {
      // A comment is skipped up to its "-->"; one that is never closed takes the rest of the
      // message with it.
      const size_t End = Lower.find(u"-->", Open + 4);
      I = End == std::u16string::npos ? aHtml.size() : End + 3;
      continue;
    }
    const size_t Close = aHtml.find(u'>', Open);
    if (Close == std::u16string_view::npos) {
      // An unclosed tag is dropped rather than guessed at.
      break;
    }
    size_t NameEnd = Open + 1;
    const bool EndTag = NameEnd < aHtml.size() && aHtml[NameEnd] == u'/';
    if (EndTag) ++NameEnd;
    const size_t NameStart = NameEnd;
    while (NameEnd < Close && IsNameChar(aHtml[NameEnd])) ++NameEnd;
    const std::u16string Name = Lower.substr(NameStart, NameEnd - NameStart);
    I = Close + 1;
    // The name is empty for declarations such as <!DOCTYPE html>, since "!" is not a name
    // character.
    if (Name.empty()) continue;
    if (OneOf(Name, SDroppedBlocks)) {
      // A start tag takes its content along: in "<script>a()</script>Hi" the end tag is found at
      // 11, its ">" is at 19, and copying resumes at 20 with "Hi". Without an end tag the rest of
      // the message is dropped. A stray end tag is dropped alone.
      if (!EndTag) {
        const size_t End = Lower.find(u"</" + Name, I);
        const size_t EndClose = End == std::u16string::npos ? std::u16string::npos : Lower.find(u'>', End);
        I = EndClose == std::u16string::npos ? aHtml.size() : EndClose + 1;
      }
      continue;
    }
    if (OneOf(Name, SDroppedTags)) continue;
    // A style sheet is judged as a whole. When it refers to outside content or holds an
    // expression, it goes together with its end tag; otherwise the tag is rebuilt below and the
    // rules are copied as ordinary text on the next round.
    if (Name == u"style" && !EndTag) {
      const size_t End = Lower.find(u"</style", I);
      const std::u16string_view Sheet = std::u16string_view(Lower).substr(I, End == std::u16string::npos ? std::u16string::npos : End - I);
      if (CommandTextHas(Sheet, u"url(") || CommandTextHas(Sheet, u"@import") || CommandTextHas(Sheet, u"expression(")) {
        const size_t EndClose = End == std::u16string::npos ? std::u16string::npos : Lower.find(u'>', End);
        I = EndClose == std::u16string::npos ? aHtml.size() : EndClose + 1;
        continue;
      }
    }
    // An end tag is written again from its name alone, so anything else inside it is lost.
    if (EndTag)
      Result += u"</" + Name + u">";
    else
      Result += SafeTag(Name, aHtml.substr(NameEnd, Close - NameEnd));
  }
  return Result;
}

// ---- Replies ----

std::u16string TBaseCommunicationsQ::ReplyTemplate(int32_t aOrganisationsID) {
  // Without an organisation there is no type to look up, so the database is not asked.
  if (aOrganisationsID < 1) return OfficialContentTemplate;
  TfwQuery* Q = LocalQ();
  Q->CloseUnprepare();
  Q->SetSQLText(
      u" SELECT t.Name FROM Organisations o JOIN Types t ON t.ID = o.OrganisationsTypeID WHERE o.ID = :ID ");
  Q->ParamByName(u"ID")->SetAsInteger(aOrganisationsID);
  std::u16string TypeName;
  // A failed lookup is only traced and must not stop the reply: TypeName stays empty, which
  // selects the official template.
  try {
    Q->Open();
    if (!Q->IsEmpty()) TypeName = Q->Fields(0)->AsString();
  } catch (const std::exception& E) {
    DebugTrace(u"Reading the organisation's type failed: %s", fwErrorText(E));
  }
  Q->CloseUnprepare();
  // A part of the type's name is enough, so a type called "Social club" also gets the personal
  // template.
  const bool Personal = CommandTextHas(TypeName, u"Social") || CommandTextHas(TypeName, u"Friend");
  // A blank personal template gives way to the official one.
  return Personal && !Trim(PersonalContentTemplate).empty() ? PersonalContentTemplate : OfficialContentTemplate;
}

void TBaseCommunicationsQ::SendReply() {
  if (!Active() || IsEmpty()) return;
  // The body is built completely before CreateReply, which moves the query to a new row, after
  // which QuotedContent would no longer see the original. The empty first value stands where
  // SendReplyIncludingCopiedText puts the quoted clipboard text.
  const std::u16string Body =
      FormatValues(ReplyTemplate(CommandInt(*this, u"OrganisationsID")), std::u16string(), DBObject()->AuthorName()) +
      ReplyHeadingTemplate + QuotedContent();
  CreateReply(Body);
}

void TBaseCommunicationsQ::SendReplyIncludingCopiedText(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  std::u16string Quoted;
  const std::u16string Copied = Clipboard().AsText();
  if (!Copied.empty()) {
    std::u16string Normalised = Copied;
    // Line ends are reduced to "\n" in two steps. The "\r" of each pair has to go first, or the
    // next loop would turn "\r\n" into two line breaks.
    for (size_t Pos = Normalised.find(u"\r\n"); Pos != std::u16string::npos; Pos = Normalised.find(u"\r\n", Pos))
      Normalised.erase(Pos, 1);
    for (char16_t& C : Normalised)
      if (C == u'\r') C = u'\n';
    // The lines are joined again with "\r\n" and a mark before each: "a\r\nb" becomes ">> a\r\n>>
    // b". An empty clipboard leaves Quoted empty, so no mark is added.
    for (std::u16string_view Line : SplitOn(Normalised, u'\n')) {
      if (!Quoted.empty()) Quoted += u"\r\n";
      Quoted += u">> " + std::u16string(Line);
    }
  }
  const std::u16string Body =
      FormatValues(ReplyTemplate(CommandInt(*this, u"OrganisationsID")), Quoted, DBObject()->AuthorName()) +
      ReplyHeadingTemplate + QuotedContent();
  CreateReply(Body);
}

// Closes the original as answered and creates the reply as a row of its own. Both callers have
// checked that there is a current record.
void TBaseCommunicationsQ::CreateReply(const std::u16string& aBody) {
  StartEditing();
  // Everything the reply needs from the original is copied into locals here, because after Insert
  // the same field reads refer to the new row.
  const int32_t OriginalID = CommandInt(*this, u"ID");
  const std::u16string Title = CommandField(*this, u"Title");
  const int32_t Organisation = CommandInt(*this, u"OrganisationsID");
  const bool HasLink = FindField(u"LinkID") != nullptr && FindField(u"LinkTable") != nullptr;
  const std::u16string LinkTable = HasLink ? CommandField(*this, u"LinkTable") : std::u16string();
  const int32_t LinkID = HasLink ? CommandInt(*this, u"LinkID") : 0;
  const std::u16string ToList = CleanAddressList(CommandField(*this, u"WhoFrom"));
  // The sender becomes the recipient of the reply, and the earlier recipients and copies all go to
  // its copy list.
  const std::u16string CCList =
      CleanAddressList(CommandField(*this, u"WhoToList") + u", " + CommandField(*this, u"EmailCCList"));
  // The original keeps its status when no sent status is known, but it is marked complete either
  // way.
  if (EmailSentStatusID() > 0) SetCommandInt(*this, u"StatusID", EmailSentStatusID());
  SetCommandBool(*this, u"Complete", true);
  const int32_t NewStatus = EmailNew();
  // Saves the original before Insert starts the new row.
  Post();
  Insert();
  SetCommandInt(*this, u"ReplyToID", OriginalID);
  if (HasLink && LinkID > 0) {
    SetCommandInt(*this, u"LinkID", LinkID);
    SetCommandField(*this, u"LinkTable", LinkTable);
  }
  SetCommandInt(*this, u"StatusID", NewStatus);
  SetCommandBool(*this, u"Outgoing", true);
  SetCommandBool(*this, u"Sent", false);
  SetCommandField(*this, u"Title", u"RE: " + Title);
  SetCommandField(*this, u"PlainContent", aBody);
  SetCommandField(*this, u"WhoFrom", DBObject()->AuthorEmailAddress());
  SetCommandField(*this, u"WhoToList", ToList);
  SetCommandField(*this, u"EmailCCList", CCList);
  if (TField* Created = FindField(u"DateCreated")) Created->SetAsDateTime(Clock().Now());
  Post();
  // The ID is known only after the Post. The query then moves to the new row and opens it for
  // editing, so the organisation set last is not yet posted when the method returns.
  const int32_t NewID = LastIdentity(std::u16string(fwCommunicationsTable));
  SetID(NewID);
  StartEditing();
  if (Organisation > 0) SetCommandInt(*this, u"OrganisationsID", Organisation);
}

// ---- Forwarding, queueing and sending ----

void TBaseCommunicationsQ::ForwardEmail(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  if (!GlobalDialogs()->SimpleCheck(u"Forward email? Please pick who to send it to ...")) return;
  // The original is marked as sent and complete before an organisation is picked.
  if (CommandInt(*this, u"StatusID") != EmailSent()) {
    StartEditing();
    SetCommandInt(*this, u"StatusID", EmailSent());
    SetCommandBool(*this, u"Complete", true);
  }
  TfwBusinessObject* Organisations = BusObjByName(u"Organisations");
  const int32_t Picked = Organisations != nullptr ? Organisations->PickID() : 0;
  // Comes before the cancel check, so the changed status is saved even when no organisation is
  // picked.
  if (Editing(*this)) Post();
  if (Picked <= 0) return;

  TfwQuery* Q = LocalQ();
  Q->CloseUnprepare();
  Q->SetSQLText(
      u" SELECT p.ID, p.FullName FROM Organisations o JOIN People p ON p.ID = o.MainContactID WHERE o.ID = :ID ");
  Q->ParamByName(u"ID")->SetAsInteger(Picked);
  // Stays 0 when the organisation has no main contact. The forward is then still created, with an
  // empty name and recipient list, and the closing message reminds the user to pick addresses.
  int32_t ContactID = 0;
  std::u16string ContactName, ContactEmail;
  try {
    Q->Open();
    if (!Q->IsEmpty()) {
      ContactID = Q->Fields(0)->AsInteger();
      ContactName = Q->Fields(1)->AsString();
    }
    Q->CloseUnprepare();
    if (ContactID > 0) {
      // With several addresses the one with the lowest ID is used. The query was closed above so
      // that it can take this second statement.
      Q->SetSQLText(u" SELECT Email FROM EmailAddresses WHERE LinkTable = 'People' AND LinkID = :ID ORDER BY ID ");
      Q->ParamByName(u"ID")->SetAsInteger(ContactID);
      Q->Open();
      if (!Q->IsEmpty()) ContactEmail = Q->Fields(0)->AsString();
    }
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();

  const std::u16string UserEmail = DBObject()->AuthorEmailAddress();
  const std::u16string Content = FormatValues(OfficialContentTemplate, ContactName, DBObject()->AuthorName()) +
                                 ForwardTemplate + FormatValues(u"(Forwarded by: %s)\n\r", UserEmail) + QuotedContent();
  // The insert runs on the second query, so the live query stays on the original and its title,
  // link and attachment list can still be read while the parameters are filled. Only the SetID
  // afterwards moves to the new row.
  PrepareInsert(*Q,
                u" INSERT INTO Communications (ID, StatusID, Outgoing, Sent, OrganisationsID, Title, StaffID, WhoFrom, "
                u"WhoToList, LinkID, LinkTable, FileAttachments, PlainContent, DateCreated) VALUES (:ID, :StatusID, "
                u":Outgoing, :Sent, :OrganisationsID, :Title, :StaffID, :WhoFrom, :WhoToList, :LinkID, :LinkTable, "
                u":FileAttachments, :PlainContent, :DateCreated) ");
  Q->ParamByName(u"StatusID")->SetAsInteger(EmailNew());
  Q->ParamByName(u"Outgoing")->SetAsBoolean(true);
  Q->ParamByName(u"Sent")->SetAsBoolean(false);
  Q->ParamByName(u"OrganisationsID")->SetAsInteger(Picked);
  Q->ParamByName(u"Title")->SetAsString(u"FWD: " + CommandField(*this, u"Title"));
  Q->ParamByName(u"StaffID")->SetAsInteger(DBObject()->AuthorID());
  Q->ParamByName(u"WhoFrom")->SetAsString(UserEmail);
  Q->ParamByName(u"WhoToList")->SetAsString(ContactEmail);
  Q->ParamByName(u"LinkID")->SetAsInteger(CommandInt(*this, u"LinkID"));
  Q->ParamByName(u"LinkTable")->SetAsString(CommandField(*this, u"LinkTable"));
  Q->ParamByName(u"FileAttachments")->SetAsMemo(CommandField(*this, u"FileAttachments"));
  Q->ParamByName(u"PlainContent")->SetAsMemo(Content);
  Q->ParamByName(u"DateCreated")->SetAsDateTime(Clock().Now());
  const int32_t NewID = InsertReturningID(*Q);
  SetID(NewID);
  ShowMessage(
      u"Remember to pick some email addresses for this email. It will be sent automatically the next time you "
      u"\"Send waiting emails now\"");
}

void TBaseCommunicationsQ::SendEmailLater(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  StopEditing();
  // Looks only for an "@" in each field. It runs before StartEditing, so a refused record keeps
  // its status.
  if (!CommandTextHas(CommandField(*this, u"WhoToList"), u"@") || !CommandTextHas(CommandField(*this, u"WhoFrom"), u"@")) {
    ShowTimedMessage(
        u"\"WhoToList\" or \"WhoFrom\" field do not contain a valid email address, please reformat", 3000);
    return;
  }
  StartEditing();
  // The Sent flag is read before it is cleared below, because it is what tells a repeated sending
  // from a first one.
  if (TField* Sent = FindField(u"Sent"); Sent != nullptr && Sent->AsBoolean())
    SetCommandField(*this, u"Title", CommandField(*this, u"Title") + u" (resending)");
  // Nothing is sent here: the record is marked as ready and stays in edit, and a later sending run
  // picks it up.
  SetCommandInt(*this, u"StatusID", ReadyToSend());
  SetCommandBool(*this, u"Outgoing", true);
  SetCommandBool(*this, u"Sent", false);
  ShowTimedMessage(FormatValues(u"This message will be emailed to: %s. Next time the server runs",
                                CommandField(*this, u"WhoToList") + u", " + CommandField(*this, u"EmailCCList")));
}

void TBaseCommunicationsQ::SendAllEmailsNow() {
  if (!GlobalDialogs()->SimpleCheck(u"Send pending emails now, including the current record?")) return;
  int32_t Current = -1;
  if (Active() && !IsEmpty()) {
    Current = CommandInt(*this, u"ID");
    const bool IsNew = CommandInt(*this, u"StatusID") == NewCommunication();
    // A new communication is queued first and then posted; a record that is merely being edited is
    // posted with the status it has. Both happen before the service is asked for, so the change
    // stays saved even when there is none.
    if (Editing(*this) || IsNew) {
      if (IsNew) {
        StartEditing();
        SetCommandInt(*this, u"StatusID", ReadyToSend());
      }
      Post();
    }
  }
  TfwEmailService* Service = EmailService();
  if (Service == nullptr) {
    ShowMessage(std::u16string(SfwNoEmailService));
    return;
  }
  Service->SendSystemEmails(Application().MainForm());
  // The run changed the rows behind the query's back.
  if (Current > 0) TfwLiveQuery::SetID(Current);
  ShowTimedMessage(u"Done");
  // The activity is logged with record 0 when there was no current record to return to.
  DBObject()->LogActivity(aatActions, u"Send Emails Now", fwCommunicationsTable, Current > 0 ? Current : 0, 1);
}

// ---- Reading ----

void TBaseCommunicationsQ::MarkAsRead(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  // The row is left in edit, so the new status is not posted by this method.
  StartEditing();
  SetCommandInt(*this, u"StatusID", EmailViewed());
  SetCommandBool(*this, u"Complete", true);
  const std::u16string Title = CommandField(*this, u"Title");
  const std::u16string From = CommandField(*this, u"WhoFrom");
  if (CommandInt(*this, u"OrganisationsID") < 1)
    ShowTimedMessage(FormatValues(u"%s from %s:  marked as read, NOTE: this communication has no \"Organisation\" set "
                                  u"so it may be hard to locate in the future.  ",
                                  Title, From));
  else
    ShowTimedMessage(FormatValues(u"%s from %s:  marked as read", Title, From));
}

void TBaseCommunicationsQ::OpenInBrowser(TObject* Sender) {
  TfwQuery* Q = LocalQ();
  bool Found = false;
  std::u16string Html;
  try {
    // The HTML is read from the table by ID through the second query, so this does not need the
    // column in the live query.
    Q->RefreshData(FormatValues(u" SELECT HTMLContent FROM Communications WHERE ID = %d ", ID()));
    Found = Q->DataPresent();
    if (Found) Html = Q->Fields(0)->AsString();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  if (!Found) {
    ShowTimedMessage(u"Unable to find \"HTMLContent / Web-version\" of this email, sorry");
    return;
  }
  // Content of four characters or fewer is treated as none.
  if (Html.size() <= 4) {
    ShowMessage(u"No content present to show in browser, sorry.");
    return;
  }
  // The question comes before the record is touched, so declining leaves its status as it was.
  if (!GlobalDialogs()->SimpleCheck(u"Open the HTML portion to view?")) return;
  StartEditing();
  SetCommandBool(*this, u"Complete", true);
  MarkAsRead(Sender);
  // Created without an owner, so the unique_ptr frees the viewer once ShowModal has returned.
  auto Viewer = std::make_unique<TfwHtmlViewer>(nullptr, u"EmailViewer");
  Viewer->SetName(u"EmailViewer");
  // The panel asks for every picture; nothing is fetched for an e-mail.
  Viewer->HTMLViewer->OnImageRequest = nullptr;
  Viewer->SetContent(SafeEmailHtml(Html));
  Viewer->ShowModal();
}

// Gives the command a form without parameters, as the registration at the end of the file lists
// it.
void TBaseCommunicationsQ::View_Web_Version_Of_This_Email() { OpenInBrowser(nullptr); }

void TBaseCommunicationsQ::PrintLetter(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  // Printing comes first, so an exception from it leaves the letter unmarked.
  Print(u"Print Letter", ID());
  StartEditing();
  SetCommandInt(*this, u"StatusID", LetterPrinted());
  SetCommandBool(*this, u"Sent", true);
}

// ---- Addresses ----

void TBaseCommunicationsQ::SaveEmailAddresses(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  const int32_t Organisation = CommandInt(*this, u"OrganisationsID");
  // The organisation's ID becomes the LinkID of the saved row, so it is required before any
  // question is asked.
  if (Organisation <= 0) {
    ShowMessage(u"Please link this email to one Organisation before saving emails");
    return;
  }
  TfwQuery* Q = LocalQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" SELECT Name FROM Organisations WHERE ID = :ID ");
  Q->ParamByName(u"ID")->SetAsInteger(Organisation);
  std::u16string Name;
  try {
    Q->Open();
    if (!Q->IsEmpty()) Name = Q->Fields(0)->AsString();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  if (!GlobalDialogs()->SimpleCheck(FormatValues(
          u"Save email addresses used on this email to the email database, associated with \"%s\"?", Name)))
    return;
  std::u16string Group;
  // Leaving this prompt, or declining the question before it, ends the command with nothing
  // written.
  if (!InputQuery(u"SAVE EMAIL ADDRESSES", u"Please enter a NAME / DESCRIPTION for this email group", Group)) return;
  const std::u16string ToList = CommandField(*this, u"WhoToList");
  // The whole group is stored as one row: recipients "a" and copies "b, c" give the single Email
  // value "a, b, c", with the entered description as its memo.
  const std::u16string Addresses = ToList + (ToList.empty() ? u"" : u", ") + CommandField(*this, u"EmailCCList");
  PrepareInsert(*Q, u" INSERT INTO EmailAddresses (ID, LinkTable, LinkID, Email, Memo, AuthorID) VALUES (:ID, "
                    u":LinkTable, :LinkID, :Email, :Memo, :AuthorID) ");
  Q->ParamByName(u"LinkTable")->SetAsString(u"Organisations");
  Q->ParamByName(u"LinkID")->SetAsInteger(Organisation);
  Q->ParamByName(u"Email")->SetAsString(Addresses);
  Q->ParamByName(u"Memo")->SetAsMemo(Group);
  Q->ParamByName(u"AuthorID")->SetAsInteger(DBObject()->AuthorID());
  const int32_t NewID = InsertReturningID(*Q);
  if (GlobalDialogs()->SimpleCheck(u"Done: Edit these EmailAddress records now? "))
    if (TfwBusinessObject* BO = BusObjByName(u"EmailAddresses")) BO->Execute(NewID);
}

// Brings the record into a known state before a picker opens: pending changes are posted, the
// query goes back to the same record if posting moved it, and editing starts again so that the
// picked addresses can be written. On false the caller must not go on.
bool TBaseCommunicationsQ::PrepareForPicking() {
  if (!Active() || IsEmpty()) return false;
  const int32_t Remembered = ID();
  if (Editing(*this)) Post();
  if (ID() != Remembered) TfwLiveQuery::SetID(Remembered);
  StartEditing();
  return true;
}

void TBaseCommunicationsQ::AddLinkedEmailAddresses(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  if (Trim(CommandField(*this, u"WhoToList")).empty()) {
    ShowMessage(u"No email address added in the \"WhoToList\", cannot generate list of linked emails");
    return;
  }
  if (!PrepareForPicking()) return;
  IfwEmailAddressesListForm* Picker = EmailPickerForm();
  if (Picker == nullptr) return;
  // The list must be loaded before PickAddresses, which fetches the picker form again and runs it.
  Picker->LoadLinkedEmails(CommandField(*this, u"WhoToList"));
  PickAddresses();
}

void TBaseCommunicationsQ::AddEmailAddresses(TObject* Sender) {
  (void)Sender;
  if (!PrepareForPicking()) return;
  IfwEmailAddressesListForm* Picker = EmailPickerForm();
  if (Picker == nullptr) return;
  Picker->LoadAllEmails();
  PickAddresses();
}

void TBaseCommunicationsQ::PickAddresses() {
  IfwEmailAddressesListForm* Picker = EmailPickerForm();
  if (Picker == nullptr) return;
  const std::unique_ptr<TStringList> Chosen = Picker->Execute();
  // A null list adds nothing, but both address fields are still tidied below.
  if (Chosen) {
    for (int32_t I = 0; I < Chosen->Count(); ++I) {
      const std::u16string& Entry = Chosen->Strings(I);
      if (!CommandTextHas(Entry, u"@")) continue;
      // The first usable entry fills an empty recipient field and the others go to the copies:
      // picking a, b and c gives recipient "a" and copies "b, c". With a recipient already
      // present, all three become copies.
      if (CommandField(*this, u"WhoToList").empty()) {
        SetCommandField(*this, u"WhoToList", Entry);
        continue;
      }
      const std::u16string CC = CommandField(*this, u"EmailCCList");
      SetCommandField(*this, u"EmailCCList", Trim(CC).empty() ? Entry : CC + u", " + Entry);
    }
  }
  SetCommandField(*this, u"WhoToList", CleanAddressList(CommandField(*this, u"WhoToList")));
  SetCommandField(*this, u"EmailCCList", CleanAddressList(CommandField(*this, u"EmailCCList")));
}

void TBaseCommunicationsQ::Add_Sender_Email_Address_to_this_Organisation() {
  if (!Active() || IsEmpty()) return;
  AddSenderAddress(true);
}

// ---- Diary invitations ----

void TBaseCommunicationsQ::AddAttachedEventInvitationToDiary(TObject* Sender) {
  (void)Sender;
  if (!Active() || IsEmpty()) return;
  TfwSysIni* Ini = SysIni();
  std::u16string Folder = Ini != nullptr ? Ini->ReadString(Application().Title(), u"EmailDownloadDir",
                                                           DefaultEmailDownloadDir(), true)
                                         : DefaultEmailDownloadDir();
  // Folder and file names are brought to forward slashes so that they can be joined: "C:\Mail"
  // becomes "C:/Mail/", and "a.ics" in it becomes "C:/Mail/a.ics".
  for (char16_t& C : Folder)
    if (C == u'\\') C = u'/';
  if (!Folder.empty() && Folder.back() != u'/') Folder += u'/';
  for (std::u16string Name : TfwEmailService::SplitFileList(CommandField(*this, u"FileAttachments"))) {
    for (char16_t& C : Name)
      if (C == u'\\') C = u'/';
    // The name is upper-cased for this test, so ".ics" matches in any case. Another kind of
    // attachment shows the message and the loop goes on with the next one.
    if (!CommandTextHas(UpperCaseStr(Name), u".ICS")) {
      ShowMessage(std::u16string(SfwCalendarNotFound));
      continue;
    }
    // A name that starts with a slash is used as a full path; any other is taken relative to the
    // download folder.
    const std::u16string Path = !Name.empty() && Name.front() == u'/' ? Name : Folder + Name;
    DBObject()->InsertExternalCalendarEventToDatabase(Path, false);
  }
}

// ---- Automatic e-mails and titles ----

int32_t TBaseCommunicationsQ::CreateEmail(const TfwCreateEmailOptions& aOptions) {
  // Uses a query of its own, because this runs without a communications object and so has no
  // current record to work on.
  auto Q = std::make_unique<TfwQuery>(nullptr);
  Q->SetSQLText(u" SELECT ID FROM Status WHERE Name = 'Email Ready To Send' ORDER BY ID ");
  int32_t Status = 0;
  try {
    Q->Open();
    if (!Q->IsEmpty()) Status = Q->Fields(0)->AsInteger();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  // Without the status the e-mail could not be queued, so nothing is inserted and the caller gets
  // -1 instead of an ID.
  if (Status <= 0) {
    ShowMessage(std::u16string(SfwNoReadyToSendStatus));
    return -1;
  }
  // The attachment column and its parameter are part of the SQL only when a name is given, so the
  // same flag must guard the assignment of the parameter further down. Blanks alone count as no
  // name.
  const bool Attach = !Trim(aOptions.FileNames).empty();
  PrepareInsert(*Q, std::u16string(u" INSERT INTO Communications (ID, OrganisationsID, DateSent, DateCreated, Title, "
                                   u"PlainContent, WhoToList, WhoFrom, StaffID, StatusID, Outgoing, Sent, LinkID, "
                                   u"LinkTable") +
                        (Attach ? u", FileAttachments" : u"") +
                        u") VALUES (:ID, :OrganisationsID, :DateSent, :DateCreated, :Title, :PlainContent, :WhoToList, "
                        u":WhoFrom, :StaffID, :StatusID, :Outgoing, :Sent, :LinkID, :LinkTable" +
                        (Attach ? u", :FileAttachments" : u"") + u") ");
  // Read once, so both dates of the row are equal.
  const double Now = Clock().Now();
  Q->ParamByName(u"OrganisationsID")->SetAsInteger(aOptions.OrganisationsID);
  Q->ParamByName(u"DateSent")->SetAsDateTime(Now);
  Q->ParamByName(u"DateCreated")->SetAsDateTime(Now);
  Q->ParamByName(u"Title")->SetAsString(u"AUTO-EMAIL " + aOptions.Title);
  Q->ParamByName(u"PlainContent")->SetAsMemo(aOptions.EmailContent);
  Q->ParamByName(u"WhoToList")->SetAsString(aOptions.ToList);
  Q->ParamByName(u"WhoFrom")->SetAsString(aOptions.FromEmail);
  Q->ParamByName(u"StaffID")->SetAsInteger(DBObject()->AuthorID());
  Q->ParamByName(u"StatusID")->SetAsInteger(Status);
  Q->ParamByName(u"Outgoing")->SetAsBoolean(true);
  Q->ParamByName(u"Sent")->SetAsBoolean(false);
  Q->ParamByName(u"LinkID")->SetAsInteger(aOptions.LinkID);
  Q->ParamByName(u"LinkTable")->SetAsString(aOptions.LinkTable);
  // The text is put in quotes as a whole, which makes it one entry even when the path contains
  // blanks.
  if (Attach) Q->ParamByName(u"FileAttachments")->SetAsMemo(u"\"" + aOptions.FileNames + u"\"");
  return InsertReturningID(*Q);
}

// Takes the prefixes out wherever they stand, matching case, one after the other: "RE: FWD: Quote"
// loses "RE: " and then "FWD: ", which leaves "Quote". The trailing blank is part of each prefix,
// so "RE:Quote" stays as it is.
std::u16string TBaseCommunicationsQ::RemoveREandFWD(const std::u16string& aValue) {
  std::u16string Result = aValue;
  for (std::u16string_view Prefix : {u"RE: ", u"Re: ", u"FW: ", u"FWD: "}) Result = ReplaceEvery(Result, Prefix);
  return Result;
}

// ---- Installation ----

void InstallCommunicationsCommands() {
  RegisterRecordCommands<TBaseCommunicationsQ>(
      u"TBaseCommunicationsQ",
      {{u"Add_Sender_Email_Address_to_this_Organisation",
        &TBaseCommunicationsQ::Add_Sender_Email_Address_to_this_Organisation},
       {u"View_Web_Version_Of_This_Email", &TBaseCommunicationsQ::View_Web_Version_Of_This_Email}});
  // Code that knows only the hook can create an e-mail once this has run. The user is both sender
  // and recipient, and the other options keep their defaults. The new ID is dropped, so a missing
  // status is noticed only through the message CreateEmail shows.
  CreateEmailSeam() = [](const std::u16string& aSubject, const std::u16string& aBody, const std::u16string& aAttachment) {
    TfwCreateEmailOptions Options;
    Options.Title = aSubject;
    Options.EmailContent = aBody;
    Options.ToList = DBObject()->AuthorEmailAddress();
    Options.FromEmail = Options.ToList;
    Options.FileNames = aAttachment;
    TBaseCommunicationsQ::CreateEmail(Options);
  };
}

}  // namespace kvr
