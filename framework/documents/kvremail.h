// The program's e-mail service, TfwEmailFunction: its settings, the SMTP connection and the sending of
// single messages and of the Communications queue (the run itself is TfwEmailService's). SMTP goes
// over libcurl: port 465 speaks TLS at once, every other port must upgrade with STARTTLS; only TLS 1.2
// and 1.3; the server's certificate and host name are checked against the system's roots plus the
// optional CA file of "Smtp"/"CAFile". Messages are built as MIME by TfwIDMessage. GUI thread only.
#pragma once

#include "framework/model/fwemailseam.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TClientDataSet;
class TfwCommunicationsTree;
class TfwDownLoadGrid;
class TfwEmailSettingsForm;
class TfwPageControl;
class TfwQuery;
class TfwUserEmailDetailsForm;

inline constexpr int32_t fwSMTPImplicitTLSPort = 465;
// Values of SmtpAuthType; the stored texts are "None", "Simple Login" and "SASL". Both logins use
// AUTH LOGIN.
enum TfwSmtpAuthType : int32_t { satNone = 0, satSimpleLogin = 1, satSASL = 2 };
// The stored text of an authentication type ("Simple Login" for an unknown value) and back (1 for any
// text that is none of the three).
std::u16string SmtpAuthTypeText(int32_t aType);
int32_t SmtpAuthTypeFromText(std::u16string_view aText);

// How a mail connection is secured; shared by the SMTP and POP3 clients.
struct TfwMailTlsOptions {
  bool ImplicitTLS = false;  // TLS from the first byte; else STARTTLS (STLS) is required
  std::string CAFile;        // extra trusted roots (PEM) besides the system's; empty for none
};
// Sets a libcurl easy handle (CURL*) up for those options: TLS required, 1.2 or 1.3 only, peer and
// host name verified against the system store plus CAFile. The options must outlive the handle's use.
void ApplyMailTls(void* aCurl, const TfwMailTlsOptions& aOptions);
// The CA file setting ("Smtp"/"CAFile") of the current user, as a file name; empty when unset.
std::string MailCAFile();

// ---- Shared by the sending and the receiving half ----
// A message-log entry (texts already escaped where they came from outside); nothing without a log.
void EmailLog(std::u16string_view aClass, std::u16string_view aText, std::u16string_view aLink = {},
              std::u16string_view aDetail = {});
// The address part of "Name <a@b>", else the text itself, trimmed.
std::u16string EmailSimpleAddress(std::u16string_view aAddress);
// The mail libraries, set up once per process (EnsureCurl raises when it cannot be).
void EnsureGMime();
void EnsureCurl();
// A libcurl result (CURLcode) as text: the error buffer when it holds one, else the code's own text.
std::u16string CurlErrorText(int Code, const char* Buffer);

// One leaf part of a received message, in the order the message holds it.
struct TfwMessagePart {
  bool IsText = false;       // a text part without a file name
  std::string ContentType;   // "type/subtype", lower case
  std::u16string Text;       // a text part's text, decoded
  std::u16string FileName;   // an attachment's name as the message gives it
  std::string Bytes;         // an attachment's content, decoded
  std::u16string ContentID;  // without angle brackets; empty for none
  bool Inline = false;       // its disposition is "inline"
};

// A message being built for sending or read from a server. The receiving members (LoadFromText and
// what follows it) are defined in kvremailreceive.cpp.
class TfwIDMessage : public TComponent {
 public:
  explicit TfwIDMessage(TComponent* AOwner);
  ~TfwIDMessage() override;
  std::u16string ClassName() const override { return u"TfwIDMessage"; }

  // Empties every field and the attachments.
  void Clear();

  // The From address without a display name: the text between the angle brackets when it holds a
  // closing angle bracket, else the address itself. Writing sets the From address as given.
  std::u16string SimpleFromAddress() const;
  void SetSimpleFromAddress(const std::u16string& Value);
  // The To list as one comma-separated text; writing splits it into addresses.
  std::u16string SimpleToAddress() const;
  void SetSimpleToAddress(const std::u16string& Value);

  std::vector<std::u16string> Recipients, CCList, BCCList;
  std::u16string From, Subject;
  std::vector<std::u16string> Body;  // lines
  // The files attached by AddAttachments, full names, in order; of a received message, the files its
  // attachments were saved as, each full name in double quotes.
  std::vector<std::u16string> AttachmentList;

  // Attaches each file of the list that exists, logging each; a missing or unreadable file is logged
  // "NOT SENT (Unable to Locate Attachment: ...)" and left out.
  void AddAttachments(const std::vector<std::u16string>& aAttachmentList);
  // The body's comma text length divided by 1000.
  int32_t Size() const;

  // The message as MIME bytes (CRLF lines): headers From, To, Cc, Subject, Date, Message-ID; a plain
  // UTF-8 body, multipart/mixed with base64 file parts when there are attachments. BCC addresses are
  // never written. Raises Exception when an attached file cannot be read.
  std::string EncodedMessage() const;

  // ---- Receiving (kvremailreceive.cpp) ----
  // Reads a message, or only its headers, as a server sent it (dot-stuffing undone): Subject, From,
  // the address lists, Date, MessageID and Parts. A text that is no message leaves them empty and
  // makes SaveMessage fail.
  void LoadFromText(std::string aRaw);
  const std::string& RawMessage() const { return FRawMessage; }
  std::u16string MessageID;
  double Date = 0;  // the Date header as local time; 0 without one
  std::vector<TfwMessagePart> Parts;
  std::u16string BodyText;  // the text of a message without parts

  // Files the message: a Communications row, attachments in the month folder, a body calendar event
  // of a known sender in Events. True when the row was written; otherwise the message is saved as
  // "mm-dd_N.eml" in the month folder and "MajorError" is logged. With the setting
  // "MakeEmergencyBackups" (read here) a copy goes to the month folder's "BackupEmails".
  bool SaveMessage();
  // NonHTMLBody without its tags, cut to 249 characters: a preview for the message log (not escaped).
  std::u16string FirstPartOfEmail() const;
  // The month folder: setting "EmailDownloadDir", "/", yyyy-mm, "/"; read once.
  const std::u16string& AttachPath();
  void ParseMessageParts();
  // Saves the part under a free name in the month folder (never over a file); true when saved.
  bool SaveAttachmentPart(const TfwMessagePart& aPart, int32_t aPartNumber);
  void ReadCalendarEvent(const std::u16string& aText);
  void StoreInCommunications();
  static std::u16string PartText(std::u16string_view aText);
  // The name after its last slash or backslash, blanks as underscores.
  static std::u16string AttachmentFileName(std::u16string_view aFileName);

  std::u16string CalendarEvent;
  int32_t LinkedEventID = 0;
  int32_t CommunicationsID = 0;  // the row written by StoreInCommunications; 0 before
  bool MakeEmergencyBackUps = false;
  // Whether the sender's address is one the database holds (set while parsing).
  bool SenderKnown = false;
  std::u16string MessageBody, NonHTMLBody, HTMLBody;

 private:
  // The bytes of each attached file, read when it was attached.
  std::vector<std::string> FAttachmentBytes;
  std::string FRawMessage;
  std::u16string FLoadError;  // why the text read is no message; SaveMessage then fails
  std::u16string FAttachPath;
  TfwQuery* SaveEmailQ = nullptr;
  // Writes the raw message to a new file in aFolder named aName (a counter added on a clash).
  std::u16string SaveRawMessage(const std::u16string& aFolder, const std::u16string& aName) const;
};

class TfwEmailFunction : public TfwEmailService {
 public:
  // Reads the POP3 and SMTP settings of the current user and logs "Email Systems Set Up".
  explicit TfwEmailFunction(TComponent* AOwner);
  ~TfwEmailFunction() override;
  TfwEmailFunction(const TfwEmailFunction&) = delete;
  TfwEmailFunction& operator=(const TfwEmailFunction&) = delete;
  std::u16string ClassName() const override { return u"TfwEmailFunction"; }

  // The service made by the registered class (EmailService()), as this class; nullptr when another
  // class serves.
  static TfwEmailFunction* Global();

  // The Part-shaped send: lists as comma texts, attachments as a FileAttachments text.
  bool SendSingleMessage(const std::u16string& aTo, const std::u16string& aFrom,
                         const std::u16string& aSubject, const std::u16string& aBody,
                         const std::u16string& aCCList, const std::u16string& aBCCList,
                         const std::u16string& aAttachmentList);
  // Connects when not connected, sends, and logs a failure "Error Sending Email: ...". False with
  // aError when the connection or the server refused it (any recipient refused refuses the message).
  bool SendSingleMessage(const TfwEmailMessage& aMessage, std::u16string& aError) override;
  // The queue run (TfwEmailService) under the hourglass; refused with a message while a download or
  // another send runs. The communications tree is refreshed afterwards.
  int32_t SendSystemEmails(TObject* Sender) override;
  bool ConnectForRun(std::u16string& aError) override;
  void DisconnectAfterRun() override;

  // Connects and authenticates (asking the account first when the password is blank); logs the outcome.
  // aError gets the reason of a failure.
  bool ConnectSMTP(std::u16string& aError);
  bool SMTPConnected() const { return FSMTPConnected; }
  void DisconnectSMTP();

  // Shows the settings dialog over the stored and running settings; what it holds afterwards is stored
  // and applied to the running service (TLS follows the port).
  void ResetEmailSettings(TObject* Sender);
  // Asks the account's address and password (shown unless RunAutomatically).
  void AskUserDetails();

  // Status identities, looked up once; a missing one shows its message and answers 0 (looked up again
  // next time).
  int32_t EmailSentStatusID();
  int32_t EmailReadyToSendStatusID();
  int32_t NewEmailMessageStatusID();

  std::u16string PopHost() const { return FPopHost; }
  void SetPopHost(const std::u16string& Value);
  int32_t PopPort() const { return FPopPort; }
  void SetPopPort(int32_t Value);
  std::u16string SMTPHost() const { return FSMTPHost; }
  void SetSMTPHost(const std::u16string& Value);
  int32_t SMTPPort() const { return FSMTPPort; }
  // Port 465 connects with TLS at once; any other port requires the STARTTLS upgrade.
  void SetSMTPPort(int32_t Value);
  int32_t SmtpAuthType() const { return FSmtpAuthType; }
  void SetSmtpAuthType(int32_t Value);
  std::u16string PopUserID() const { return FPopUserID; }
  void SetPopUserID(const std::u16string& Value) { FPopUserID = Value; }
  std::u16string POPPassword() const { return FPOPPassword; }
  void SetPOPPassword(const std::u16string& Value) { FPOPPassword = Value; }
  // Borrowed: both are forgotten when they are freed.
  TfwCommunicationsTree* CommsTree() const { return FCommsTree; }
  void SetCommsTree(TfwCommunicationsTree* Value);
  TfwPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TfwPageControl* Value);

  bool Downloading = false;
  bool Sending = false;
  bool RunAutomatically = false;

  // ---- Receiving (kvremailreceive.cpp) ----
  // Reads the headers of every message on the POP3 server into EmailHeaderDataset and shows the
  // download list on PageControl; refused while a download or a send runs.
  void ConnectRetrieveMessagesAndShowDownloadGrid(TObject* Sender);
  // Fetches and files every message ticked "DownLoad", deletes those ticked "Delete" that did not fail,
  // and signs off (the server deletes then). Stops before the next message once CancelDownloads ran.
  void DownloadEmail(TObject* Sender);
  void CancelDownloads(TObject* Sender);
  bool TestPopConnection();
  // Whether an EmailAddresses row holds exactly this address, ignoring case.
  static bool TestEmailGood(const std::u16string& aEmailAddress);
  bool ConnectPOP();
  void DisconnectPOP();
  bool POPConnected() const;
  bool CheckDownloadFolders();
  void FillHeaderList();
  // Made on first use, owned by the service: ID, Delete, DownLoad, Subject, From, To, Size.
  TClientDataSet* EmailHeaderDataset();
  TfwDownLoadGrid* DownloadManager() const { return FDownloadManager; }
  int32_t MessageCount() const { return FMessageCount; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  struct TSmtpSession;
  // Reads the POP3, SMTP and account settings through the setters.
  void ReadSettings();
  int32_t LookUpStatus(int32_t& aCache, const char16_t* aName);
  // Sends aMessage over the open session; false with aError when refused.
  bool Transmit(const TfwIDMessage& aMessage, std::u16string& aError);

  std::u16string FPOPPassword, FPopUserID, FPopHost, FSMTPHost;
  int32_t FPopPort = 110;
  int32_t FSMTPPort = 587;
  int32_t FSmtpAuthType = satSimpleLogin;
  int32_t FMessageCount = 0;
  TfwCommunicationsTree* FCommsTree = nullptr;
  TfwPageControl* FPageControl = nullptr;
  // Both dialogs are owned by the service, made on first use.
  TfwEmailSettingsForm* FEmailSettingsForm = nullptr;
  TfwUserEmailDetailsForm* FUserDetailsForm = nullptr;
  int32_t FEmailSentStatusID = 0, FEmailReadyToSendStatusID = 0, FNewEmailMessageStatusID = 0;
  std::unique_ptr<TSmtpSession> FSession;
  bool FSMTPConnected = false;
  std::unique_ptr<TfwIDMessage> IdMess;
  // The POP3 connection (kvremailreceive.cpp).
  struct TPopSession;
  struct TPopSessionFree {
    void operator()(TPopSession* aSession) const;
  };
  std::unique_ptr<TPopSession, TPopSessionFree> FPop;
  TClientDataSet* FEmailHeaderDataset = nullptr;
  TfwDownLoadGrid* FDownloadManager = nullptr;
  bool FCancelDownloads = false;
  // Fetches message aNumber whole (aHeadersOnly: TOP n 0); false with aError.
  bool PopRetrieve(int32_t aNumber, bool aHeadersOnly, std::string& aText, std::u16string& aError);
  bool PopCommand(const std::string& aCommand, std::string* aReply, std::u16string& aError);
};

// Registers TfwEmailFunction as the program's e-mail service.
void InstallEmailServices();

}  // namespace kvr
