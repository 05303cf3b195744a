// How the model reaches the program's one e-mail service: the service class lives in the documents
// layer and is made by its registered class name on first use; the queue run is shared here so that
// every transport marks the Communications rows the same way. The iCalendar reader used for diary
// invitations is the database object's (TfwCalendarEventReader, framework/data/fwdblookups.h).
// GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

inline constexpr std::u16string_view fwEmailServiceClass = u"TfwEmailFunction";

// One outgoing message as a queued Communications row gives it.
struct TfwEmailMessage {
  std::u16string From;                    // WhoFrom: the envelope sender
  std::vector<std::u16string> To;         // WhoToList, one address each
  std::vector<std::u16string> CC;         // EmailCCList
  std::vector<std::u16string> BCC;        // BCCList where the table has it
  std::u16string Subject;                 // Title
  std::u16string Body;                    // PlainContent
  std::vector<std::u16string> Attachments;  // FileAttachments, one file name each, quotes removed
};

// The e-mail service. A transport derives from it, registers under fwEmailServiceClass and provides
// SendSingleMessage; the queue run below is the same for every transport.
class TfwEmailService : public TComponent {
 public:
  explicit TfwEmailService(TComponent* AOwner) : TComponent(AOwner) {}

  // Sends the logged-on user's queue: the outgoing, unsent Communications rows of status
  // "Email Ready To Send" whose WhoToList and WhoFrom hold "@", in DateCreated order, each through
  // SendSingleMessage. An accepted row gets status "Email Sent", Sent true and DateSent now; a refused
  // one keeps its status, Sent stays false and DateSent is left as it was. Each outcome is written to
  // the edit history ("Email Sent" / "Email Failed") and to the message log, a failure with its reason.
  // Answers the number of rows sent. A failure of one row never stops the run. An empty queue connects
  // to nothing; when ConnectForRun fails the run ends, logged "Email Server is not connected", before
  // any row changes.
  virtual int32_t SendSystemEmails(TObject* Sender);

  // The transport's connection for a queue run, made before the first row is touched: false with
  // aError saying why when the server cannot be reached or refuses the login. DisconnectAfterRun ends
  // it after the last row.
  virtual bool ConnectForRun(std::u16string& aError) {
    (void)aError;
    return true;
  }
  virtual void DisconnectAfterRun() {}

  // Sends one message. True when the server took it for every recipient; false with aError saying why
  // (a refused recipient, no connection). Must not raise for a refusal.
  virtual bool SendSingleMessage(const TfwEmailMessage& aMessage, std::u16string& aError) = 0;

  // Splits an address list (comma separated, blanks around items ignored) into its addresses.
  static std::vector<std::u16string> SplitAddressList(std::u16string_view aList);
  // Splits a FileAttachments text: items separated by commas or blanks unless enclosed in double quotes.
  static std::vector<std::u16string> SplitFileList(std::u16string_view aList);
};

// The program's one service, made on first use from the class registered under fwEmailServiceClass;
// nullptr while none is registered (nothing is made then).
TfwEmailService* EmailService();
// Frees the service (at the end of the program, and between tests); the next EmailService makes it again.
void FreeEmailService();

}  // namespace kvr
