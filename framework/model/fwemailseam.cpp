/*
 * Runs the logged-on user's e-mail queue and keeps the one service object that sends it.
 * SendSystemEmails copies the queued rows into memory, looks up the two status IDs, connects, then
 * passes the messages one by one to the transport's SendSingleMessage and writes the outcome to
 * the row, the edit history and the message log. One query object serves the reading, the lookups
 * and the updates in turn, so it is closed before its SQL changes. EmailService creates the
 * service on demand in a static holder, and FreeEmailService empties that holder again.
 */
#include "framework/model/fwemailseam.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace kvr {

namespace {

// A static inside the function is constructed at the first call, so the holder is ready whichever
// unit asks first. It owns the service; the pointers EmailService hands out are borrowed and end
// with FreeEmailService.
std::unique_ptr<TComponent>& ServiceHolder() {
  static std::unique_ptr<TComponent> Holder;
  return Holder;
}

// One queued row as the run reads it before sending anything.
struct TfwQueuedEmail {
  // ID finds the row again for its UPDATE and its log link. The address lists are also kept as raw
  // text, because ListsForLog shows them unsplit.
  int32_t ID = 0;
  std::u16string ToList, CCList, BCCList;
  TfwEmailMessage Message;
};

// A column the result lacks reads as empty text. SendSystemEmails relies on this for BCCList,
// which it selects only where the table has it.
std::u16string QueueField(TfwQuery& aQuery, std::u16string_view aName) {
  TField* Field = aQuery.FindField(aName);
  return Field == nullptr ? std::u16string() : Field->AsString();
}

void LogToMessageLog(const std::u16string& aText, const std::u16string& aClass, const std::u16string& aLink,
                     const std::u16string& aDetail) {
  // The hook is optional: while none is set the entry is dropped and the run goes on.
  if (LogHooks().AddLinkedToMessageLog) LogHooks().AddLinkedToMessageLog(aText, aClass, aLink, aDetail);
}

// Answers 0 when no status has that name, and the lowest ID when several do. The caller's query is
// closed and given new SQL, so its rows must have been read before.
int32_t QueueStatusID(TfwQuery& aQuery, std::u16string_view aName) {
  aQuery.CloseUnprepare();
  aQuery.SetSQLText(u" SELECT ID FROM Status WHERE Name = :Name ORDER BY ID ");
  aQuery.ParamByName(u"Name")->SetAsString(std::u16string(aName));
  aQuery.Open();
  const int32_t Result = aQuery.IsEmpty() ? 0 : aQuery.Fields(0)->AsInteger();
  aQuery.CloseUnprepare();
  return Result;
}

std::u16string ListsForLog(const TfwQueuedEmail& aRow) {
  TfwFrameworkFunctions* F = FrameworkFunctions();
  // Tags are stripped before escaping, since escaping first would hide the angle brackets from
  // StripAngledTags. BCC recipients are left out of the log text.
  return HtmlEscape(F->StripAngledTags(aRow.ToList) + u", " + F->StripAngledTags(aRow.CCList));
}

}  // namespace

// Items that are blank after trimming are dropped, so "a, , b," gives "a" and "b".
std::vector<std::u16string> TfwEmailService::SplitAddressList(std::u16string_view aList) {
  std::vector<std::u16string> Result;
  for (std::u16string_view Part : SplitOn(aList, u',')) {
    const std::u16string_view Item = Trim(Part);
    if (!Item.empty()) Result.emplace_back(Item);
  }
  return Result;
}

std::vector<std::u16string> TfwEmailService::SplitFileList(std::u16string_view aList) {
  std::vector<std::u16string> Result;
  std::u16string Item;
  bool Quoted = false, Started = false;
  // Ends the current item and resets the state. Empty items are not stored, so runs of separators
  // and a bare "" add nothing.
  auto Finish = [&] {
    if (Started && !Item.empty()) Result.push_back(Item);
    Item.clear();
    Started = false;
  };
  for (char16_t C : aList) {
    // Inside quotes, commas and blanks belong to the name: "My File.pdf", b.txt in that form gives
    // My File.pdf and b.txt. A quote that is never closed runs to the end of the text.
    if (Quoted) {
      if (C == u'"')
        Quoted = false;
      else
        Item += C;
      continue;
    }
    if (C == u'"') {
      Quoted = true;
      // A quote does not end an item already begun, so ab"c d" becomes the single name abc d.
      Started = true;
    } else if (C == u',' || C <= u' ') {
      Finish();
    } else {
      Item += C;
      Started = true;
    }
  }
  Finish();
  return Result;
}

int32_t TfwEmailService::SendSystemEmails(TObject* Sender) {
  (void)Sender;
  LogToMessageLog(FormatValues(u"Sending Emails for %s at %s.", HtmlEscape(Application().Title()),
                               DateTimeToStr(Clock().Now())),
                  u"SectionStart", u"", u"");
  auto Q = std::make_unique<TfwQuery>(nullptr);
  // Naming a column the table lacks would fail the whole SELECT, so BCCList is asked for first.
  const bool HasBCC = DBObject()->FieldExists(u"Communications", u"BCCList");
  Q->SetSQLText(
      std::u16string(u" SELECT ID, DateCreated, WhoToList, WhoFrom, EmailCCList, ") +
      (HasBCC ? u"BCCList, " : u"") +
      u"Title, PlainContent, FileAttachments FROM Communications WHERE StatusID IN (SELECT ID FROM Status "
      u"WHERE Name LIKE '%Email Ready%') AND WhoToList LIKE '%@%' AND WhoFrom LIKE '%@%' AND Outgoing = true "
      u"AND Sent = false AND StaffID = :StaffID ORDER BY DateCreated, ID ");
  Q->ParamByName(u"StaffID")->SetAsInteger(DBObject()->AuthorID());
  std::vector<TfwQueuedEmail> Queue;
  int32_t SentStatus = 0, ReadyStatus = 0;
  try {
    Q->Open();
    // The queue is read completely before anything is sent, because the same query later runs the
    // status lookups and the updates.
    for (Q->First(); !Q->Eof(); Q->Next()) {
      TfwQueuedEmail Row;
      Row.ID = Q->FieldByName(u"ID")->AsInteger();
      Row.ToList = QueueField(*Q, u"WhoToList");
      Row.CCList = QueueField(*Q, u"EmailCCList");
      Row.BCCList = QueueField(*Q, u"BCCList");
      Row.Message.From = QueueField(*Q, u"WhoFrom");
      Row.Message.To = SplitAddressList(Row.ToList);
      Row.Message.CC = SplitAddressList(Row.CCList);
      Row.Message.BCC = SplitAddressList(Row.BCCList);
      Row.Message.Subject = QueueField(*Q, u"Title");
      Row.Message.Body = QueueField(*Q, u"PlainContent");
      Row.Message.Attachments = SplitFileList(QueueField(*Q, u"FileAttachments"));
      Queue.push_back(std::move(Row));
    }
    Q->CloseUnprepare();
    if (!Queue.empty()) {
      SentStatus = QueueStatusID(*Q, u"Email Sent");
      ReadyStatus = QueueStatusID(*Q, u"Email Ready To Send");
    }
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  if (Queue.empty()) {
    LogToMessageLog(u"There are no messages to send.", u"SectionEnd", u"", u"");
    return 0;
  }
  // Checked before connecting: without this status a sent message could not be marked, and the
  // next run would send it again.
  if (SentStatus < 1) {
    ShowMessage(
        u"The System needs a \"StatusID\" to be created for \"Email Sent\"\rPlease add this, or ask the IT "
        u"manager to add it.");
    return 0;
  }
  ShowTimedMessage(u"Sending emails now ... ");
  {
    std::u16string Error;
    // DisconnectAfterRun is not called on this path, so a transport whose ConnectForRun fails must
    // itself release what it had opened.
    if (!ConnectForRun(Error)) {
      LogToMessageLog(u"Email Server is not connected", u"Error", u"", HtmlEscape(Error));
      return 0;
    }
  }
  LogToMessageLog(FormatValues(u"%d messages to send.</p>", static_cast<int32_t>(Queue.size())), u"Trying",
                  u"", u"");
  int32_t SentCount = 0;
  for (const TfwQueuedEmail& Row : Queue) {
    // Keeps the windows responsive between messages. Handlers may run here, but the loop works on
    // the copied queue and not on an open result set.
    Application().ProcessMessages();
    std::u16string Error;
    bool Sent = false;
    try {
      // A transport should answer false for a refusal; a standard exception is treated the same
      // way, so the remaining rows still get their turn.
      Sent = SendSingleMessage(Row.Message, Error);
    } catch (const std::exception& E) {
      Sent = false;
      Error = fwErrorText(E);
    }
    const std::u16string Link = FormatValues(u"Communications,%d", Row.ID);
    if (!Sent)
      LogToMessageLog(HtmlEscape(Row.Message.Subject) + u". Sending Failed" + ListsForLog(Row), u"Error",
                      Link, HtmlEscape(Error));
    // A failed row goes back to the ready status with Sent false, so the next run picks it up
    // again.
    const int32_t Status = Sent ? SentStatus : ReadyStatus;
    Q->CloseUnprepare();
    // A refused row keeps its DateSent (NULL until a send succeeds), so the date tells when it went.
    Q->SetSQLText(
        Sent ? u" UPDATE Communications SET StatusID = :StatusID, Sent = TRUE, DateSent = CURRENT_TIMESTAMP "
               u"WHERE ID = :ID "
             : u" UPDATE Communications SET StatusID = :StatusID, Sent = FALSE WHERE ID = :ID ");
    Q->ParamByName(u"StatusID")->SetAsInteger(Status);
    Q->ParamByName(u"ID")->SetAsInteger(Row.ID);
    try {
      Q->ExecSQL();
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
    Q->CloseUnprepare();
    DBObject()->LogEditHistory(u"Communications", Sent ? u"Email Sent" : u"Email Failed", Status, Row.ID);
    if (Sent) {
      ++SentCount;
      // The first 249 UTF-16 units are taken before the line breaks are converted, so the cut
      // falls in the body text and not in the converted text.
      std::u16string Detail = HtmlLineBreaks(Row.Message.Body.substr(0, 249));
      LogToMessageLog(HtmlEscape(Row.Message.Subject) + u"<br>" + ListsForLog(Row), u"Success", Link, Detail);
    }
  }
  DisconnectAfterRun();
  LogToMessageLog(FormatValues(u"Disconnected %s <br> Complete", DateTimeToStr(Clock().Now())), u"SectionEnd",
                  u"", u"");
  ShowTimedMessage(u"Done");
  return SentCount;
}

TfwEmailService* EmailService() {
  std::unique_ptr<TComponent>& Holder = ServiceHolder();
  if (!Holder) {
    const auto Class = FindClass(fwEmailServiceClass);
    if (!Class) return nullptr;
    std::unique_ptr<TComponent> Made = NewComponent(*Class);
    // An object of another class is freed with Made and never reaches the holder, so a later call
    // tries again.
    if (dynamic_cast<TfwEmailService*>(Made.get()) == nullptr) return nullptr;
    Holder = std::move(Made);
    // The service can be made again after FreeEmailService; the flag keeps the exit procedure from
    // being added twice. Without an application it stays false, and a later creation can still add
    // it.
    static bool ExitProcAdded = false;
    if (!ExitProcAdded && ApplicationExists()) {
      ExitProcAdded = true;
      Application().AddExitProc([] { FreeEmailService(); });
    }
  }
  return dynamic_cast<TfwEmailService*>(Holder.get());
}

void FreeEmailService() {
  ServiceHolder().reset();
}

}  // namespace kvr
