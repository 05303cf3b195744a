/*
 * Sends e-mail over SMTP with libcurl, builds the MIME text with GMime, and keeps the account
 * settings and status lookups that go with it. A send copies the caller's message into a
 * TfwIDMessage, which loads the attachments and encodes itself; Transmit then checks the envelope
 * addresses and uploads the result. The connection lives in FSession, opened by ConnectSMTP and
 * reused between sends until DisconnectSMTP drops it. Changing the server, port or log-in also
 * drops it, so the next send connects with the new values.
 */
#include "framework/documents/kvremail.h"

#include "engine/base/kvrpath.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/controls/fwframeworktrees.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwemailforms.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrdownloadgrid.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <curl/curl.h>
#include <gmime/gmime.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace kvr {

namespace {

// Indexed by the authentication type, so the order must follow satNone to satSASL. The settings
// are matched against these texts too: rewording one makes a stored value fall back to Simple
// Login.
constexpr const char16_t* kEmailAuthTypeTexts[] = {u"None", u"Simple Login", u"SASL"};
constexpr long kEmailConnectTimeoutMs = 30000;
// A server that stops answering for this long fails the transfer instead of hanging the program.
constexpr long kEmailStallSeconds = 60;

// An envelope address goes into an SMTP command line as it stands: control characters, blanks and
// angle brackets would let a stored row write commands of its own.
bool EmailEnvelopeAddressIsSafe(std::u16string_view aAddress) {
  // Needed on its own, because none_of is true for an empty range and would let an empty address
  // through.
  if (aAddress.empty()) return false;
  return std::none_of(aAddress.begin(), aAddress.end(),
                      [](char16_t C) { return C <= u' ' || C == 0x7F || C == u'<' || C == u'>'; });
}

// The MIME type of an attached file by its extension.
std::pair<const char*, const char*> EmailAttachmentType(std::u16string_view aFileName) {
  std::u16string Ext = ExtractFromLastDot(aFileName);
  // Only ASCII letters are lowered, so ".PDF" finds ".pdf"; the test also keeps larger codes away
  // from std::tolower, which is undefined for values outside the unsigned char range.
  for (char16_t& C : Ext) C = static_cast<char16_t>(C < 128 ? std::tolower(static_cast<int>(C)) : C);
  static const struct {
    const char16_t* Ext;
    const char* Type;
    const char* Subtype;
  } Types[] = {{u".pdf", "application", "pdf"},
               {u".ics", "text", "calendar"},
               {u".txt", "text", "plain"},
               {u".htm", "text", "html"},
               {u".html", "text", "html"},
               {u".jpg", "image", "jpeg"},
               {u".jpeg", "image", "jpeg"},
               {u".png", "image", "png"},
               {u".gif", "image", "gif"},
               {u".csv", "text", "csv"},
               {u".xlsx", "application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
               {u".zip", "application", "zip"}};
  for (const auto& T : Types)
    if (Ext == T.Ext) return {T.Type, T.Subtype};
  // An unknown or absent extension is sent as plain binary data, so such a file is still attached.
  return {"application", "octet-stream"};
}

// Reads the whole file in binary mode, so no line end is changed. An empty file succeeds with no
// bytes; when the file cannot be opened, aBytes stays as it was.
bool EmailReadFile(const std::u16string& aFileName, std::string& aBytes) {
  std::ifstream In(Utf16ToUtf8(aFileName), std::ios::binary);
  if (!In) return false;
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  if (In.bad()) return false;
  aBytes = std::move(Buffer).str();
  return true;
}

void AppendAddresses(InternetAddressList* aList, const std::vector<std::u16string>& aAddresses) {
  for (const std::u16string& Address : aAddresses) {
    const std::string Text = Utf16ToUtf8(Address);
    InternetAddressList* Parsed = internet_address_list_parse(nullptr, Text.c_str());
    if (Parsed == nullptr) {
      // Not an address GMime can read: kept as a bare mailbox so that nothing the row named is lost.
      internet_address_list_add(
          aList, internet_address_mailbox_new(nullptr, Utf16ToUtf8(EmailSimpleAddress(Address)).c_str()));
      continue;
    }
    // One text can hold several addresses, and each of them is added to the list.
    internet_address_list_append(aList, Parsed);
    g_object_unref(Parsed);
  }
}

size_t EmailDiscard(char*, size_t Size, size_t Count, void*) {
  // Claims every byte as handled, because curl takes a smaller count for a write error and ends
  // the transfer.
  return Size * Count;
}

// The read position in an encoded message during one upload; the text itself belongs to Transmit
// and must outlive the transfer.
struct TEmailUpload {
  const std::string* Data = nullptr;
  size_t Position = 0;
};

// Curl calls this until it returns 0, which marks the end of the message. With 20000 bytes and a
// buffer of 16384 the calls return 16384, 3616 and 0.
size_t EmailReadUpload(char* Buffer, size_t Size, size_t Count, void* User) {
  auto* Upload = static_cast<TEmailUpload*>(User);
  const size_t Left = Upload->Data->size() - Upload->Position;
  const size_t Take = std::min(Left, Size * Count);
  std::memcpy(Buffer, Upload->Data->data() + Upload->Position, Take);
  Upload->Position += Take;
  return Take;
}

// Adds the CA file to the trusted roots curl has already loaded from the system store.
CURLcode EmailAddCAFile(CURL*, void* SslCtx, void* User) {
  // The pointer registered in ApplyMailTls, read here whenever curl sets up a TLS context, which
  // can be long after that call returned.
  const auto* Options = static_cast<const TfwMailTlsOptions*>(User);
  if (Options->CAFile.empty()) return CURLE_OK;
  X509_STORE* Store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(SslCtx));
  // A configured file that cannot be loaded fails the connection instead of carrying on with the
  // system roots alone.
  if (Store == nullptr || X509_STORE_load_file(Store, Options->CAFile.c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

void EmailLog(std::u16string_view aClass, std::u16string_view aText, std::u16string_view aLink,
              std::u16string_view aDetail) {
  // Without an installed hook the entry is dropped, so logging never stops a send.
  if (LogHooks().AddLinkedToMessageLog)
    LogHooks().AddLinkedToMessageLog(std::u16string(aText), std::u16string(aClass), std::u16string(aLink),
                                     std::u16string(aDetail));
}

// The address part of "Name <a@b>", else the text itself, trimmed.
std::u16string EmailSimpleAddress(std::u16string_view aAddress) {
  // The search runs from the end so that brackets inside a display name do not matter: "A <b>
  // <a@b>" gives "a@b". Without a complete pair the whole text counts as the address.
  const size_t Close = aAddress.rfind(u'>');
  if (Close != std::u16string_view::npos) {
    const size_t Open = aAddress.rfind(u'<', Close);
    if (Open != std::u16string_view::npos)
      return std::u16string(Trim(aAddress.substr(Open + 1, Close - Open - 1)));
  }
  return std::u16string(Trim(aAddress));
}

void EnsureGMime() {
  // A function-local static runs the initialiser once, at the first call, however many messages
  // are encoded later.
  static const bool Ready = [] {
    g_mime_init();
    return true;
  }();
  (void)Ready;
}

void EnsureCurl() {
  // The outcome is kept, so after a failed start every later call throws as well without trying
  // again.
  static const bool Ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!Ready) throw Exception(u"The mail transport could not be initialised.");
}

std::u16string CurlErrorText(int Code, const char* Buffer) {
  // Curl's buffer has the detail of this particular failure; the general text for the code stands
  // in when the buffer is absent or empty.
  std::string Text =
      Buffer != nullptr && Buffer[0] != '\0' ? Buffer : curl_easy_strerror(static_cast<CURLcode>(Code));
  return Utf8ToUtf16(Text);
}

std::u16string SmtpAuthTypeText(int32_t aType) {
  // The range check protects the array access: a number outside satNone to satSASL gives the
  // Simple Login text.
  return aType >= satNone && aType <= satSASL ? kEmailAuthTypeTexts[aType]
                                              : kEmailAuthTypeTexts[satSimpleLogin];
}

int32_t SmtpAuthTypeFromText(std::u16string_view aText) {
  // The match is exact, including case, so "none" is not "None" and ends as Simple Login.
  for (int32_t I = satNone; I <= satSASL; ++I)
    if (aText == kEmailAuthTypeTexts[I]) return I;
  return satSimpleLogin;
}

// Sets the TLS rules on a curl handle. Curl keeps the address of aOptions rather than a copy, so
// the options must live as long as the handle makes transfers; TSmtpSession holds both for that
// reason.
void ApplyMailTls(void* aCurl, const TfwMailTlsOptions& aOptions) {
  CURL* Curl = static_cast<CURL*>(aCurl);
  // Implicit TLS comes from the smtps/pop3s scheme; with the plain scheme the upgrade is required, so a
  // server that offers none fails before a password is sent.
  curl_easy_setopt(Curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // One option carries both ends of the range, the lowest version and the highest, so the two
  // values are combined with an or.
  curl_easy_setopt(
      Curl, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  // The certificate must lead to a trusted root, either from the system store or from the file
  // that EmailAddCAFile adds.
  curl_easy_setopt(Curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 also requires the certificate to be issued for the host name in the URL.
  curl_easy_setopt(Curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(Curl, CURLOPT_SSL_CTX_FUNCTION, &EmailAddCAFile);
  // The cast only satisfies curl's untyped parameter; EmailAddCAFile reads the options as const.
  curl_easy_setopt(Curl, CURLOPT_SSL_CTX_DATA, const_cast<TfwMailTlsOptions*>(&aOptions));
}

std::string MailCAFile() {
  // A blank setting gives an empty path, for which EmailAddCAFile leaves the system roots as they
  // are.
  return Utf16ToUtf8(Trim(SettingsStore().ReadString(u"Smtp", u"CAFile", u"", true)));
}

// ---- TfwIDMessage ----

TfwIDMessage::TfwIDMessage(TComponent* AOwner) : TComponent(AOwner) {}
TfwIDMessage::~TfwIDMessage() = default;

void TfwIDMessage::Clear() {
  Recipients.clear();
  CCList.clear();
  BCCList.clear();
  From.clear();
  Subject.clear();
  Body.clear();
  AttachmentList.clear();
  // Must be emptied together with AttachmentList, since EncodedMessage reads both lists with the
  // same index.
  FAttachmentBytes.clear();
}

// From may hold a display name. The header is written from the full text, while this address part
// goes into the SMTP envelope and the message ID.
std::u16string TfwIDMessage::SimpleFromAddress() const {
  return EmailSimpleAddress(From);
}
void TfwIDMessage::SetSimpleFromAddress(const std::u16string& Value) {
  From = Value;
}

// Joins the recipients as they stand, display names included, with a comma and no blank: "Ann
// <a@x>" and "b@y" give "Ann <a@x>,b@y".
std::u16string TfwIDMessage::SimpleToAddress() const {
  std::u16string Result;
  for (const std::u16string& Address : Recipients) {
    if (!Result.empty()) Result += u',';
    Result += Address;
  }
  return Result;
}

void TfwIDMessage::SetSimpleToAddress(const std::u16string& Value) {
  Recipients = TfwEmailService::SplitAddressList(Value);
}

// Loads the files now rather than at encoding time, so the message carries their content as of
// this call. Calling it again adds to the attachments already there.
void TfwIDMessage::AddAttachments(const std::vector<std::u16string>& aAttachmentList) {
  EmailLog(u"Trying", FormatValues(u"Adding %d Attachment(s) please be patient.",
                                   static_cast<int32_t>(aAttachmentList.size())));
  for (const std::u16string& Item : aAttachmentList) {
    std::u16string FileName = Item;
    // Stored paths may be written with backslashes; the file is opened, and later typed by its
    // extension, under the form with forward slashes.
    std::replace(FileName.begin(), FileName.end(), u'\\', u'/');
    std::string Bytes;
    if (!EmailReadFile(FileName, Bytes)) {
      EmailLog(u"Error", u"NOT SENT (Unable to Locate Attachment: \"" + HtmlEscape(Item) + u"\")");
      // An unreadable file gets no entry in either list, so names and bytes stay in step for those
      // that follow.
      continue;
    }
    AttachmentList.push_back(FileName);
    FAttachmentBytes.push_back(std::move(Bytes));
    std::u16string Link = Item;
    // Blanks are replaced only in the link written to the log; the path kept in AttachmentList
    // retains them.
    std::replace(Link.begin(), Link.end(), u' ', u'_');
    EmailLog(u"FileName", HtmlEscape(RemoveFileExtension(ExtractAfterLastBackslash(FileName), u"")),
             u"Filename=\"" + Link + u"\"");
  }
  EmailLog(u"Standard", u"Email includes attachment(s):");
}

// The body's length in whole thousands of characters, counting one line end between entries and no
// attachments. Entries of 400 and 700 characters give 1101, hence 1; a body under 1000 gives 0.
int32_t TfwIDMessage::Size() const {
  size_t Length = 0;
  for (size_t I = 0; I < Body.size(); ++I) Length += Body[I].size() + (I > 0 ? 1 : 0);
  return static_cast<int32_t>(Length / 1000);
}

// Builds the complete message as text with CR LF line ends, ready for the upload. GMime objects
// are reference counted: a container takes its own reference when a part is added, so each part
// made here is released once it has been handed over.
std::string TfwIDMessage::EncodedMessage() const {
  EnsureGMime();
  GMimeMessage* Message = g_mime_message_new(TRUE);
  AppendAddresses(g_mime_message_get_from(Message), {From});
  AppendAddresses(g_mime_message_get_addresses(Message, GMIME_ADDRESS_TYPE_TO), Recipients);
  // The blind copies are left out of the headers on purpose: BCCList reaches the server only
  // through the envelope recipients in Transmit, so no reader sees it.
  AppendAddresses(g_mime_message_get_addresses(Message, GMIME_ADDRESS_TYPE_CC), CCList);
  g_mime_message_set_subject(Message, Utf16ToUtf8(Subject).c_str(), "utf-8");
  GDateTime* Now = g_date_time_new_now_local();
  g_mime_message_set_date(Message, Now);
  g_date_time_unref(Now);
  std::string Domain = Utf16ToUtf8(SimpleFromAddress());
  const size_t At = Domain.rfind('@');
  Domain = At == std::string::npos ? std::string("localhost") : Domain.substr(At + 1);
  char* MessageID = g_mime_utils_generate_message_id(Domain.c_str());
  g_mime_message_set_message_id(Message, MessageID);
  g_free(MessageID);

  std::u16string Text;
  for (size_t I = 0; I < Body.size(); ++I) {
    if (I > 0) Text += u'\n';
    Text += Body[I];
  }
  // Stored text may carry CR LF or lone CRs; GMime writes the line ends itself.
  std::u16string Lines;
  // Brings each kind of line end to a single line feed: "a", CR LF, "b", CR, "c" becomes three
  // lines, with CR LF counted as one end and not two.
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == u'\r') {
      Lines += u'\n';
      if (I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
    } else {
      Lines += Text[I];
    }
  }
  GMimeTextPart* BodyPart = g_mime_text_part_new_with_subtype("plain");
  g_mime_text_part_set_text(BodyPart, Utf16ToUtf8(Lines).c_str());
  // Without attachments the text is the whole body; otherwise it becomes the first part of a
  // multipart message, ahead of the files.
  if (AttachmentList.empty()) {
    g_mime_message_set_mime_part(Message, GMIME_OBJECT(BodyPart));
  } else {
    GMimeMultipart* Mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(Mixed, GMIME_OBJECT(BodyPart));
    for (size_t I = 0; I < AttachmentList.size(); ++I) {
      const auto [Type, Subtype] = EmailAttachmentType(AttachmentList[I]);
      GMimePart* Part = g_mime_part_new_with_type(Type, Subtype);
      g_mime_part_set_filename(Part, Utf16ToUtf8(ExtractAfterLastBackslash(AttachmentList[I])).c_str());
      GMimeStream* Content =
          g_mime_stream_mem_new_with_buffer(FAttachmentBytes[I].data(), FAttachmentBytes[I].size());
      GMimeDataWrapper* Wrapper =
          g_mime_data_wrapper_new_with_stream(Content, GMIME_CONTENT_ENCODING_DEFAULT);
      g_mime_part_set_content(Part, Wrapper);
      // Base64 turns any file content into plain ASCII lines, which a seven-bit mail path can
      // carry.
      g_mime_part_set_content_encoding(Part, GMIME_CONTENT_ENCODING_BASE64);
      g_object_unref(Wrapper);
      g_object_unref(Content);
      g_mime_multipart_add(Mixed, GMIME_OBJECT(Part));
      g_object_unref(Part);
    }
    g_mime_message_set_mime_part(Message, GMIME_OBJECT(Mixed));
    g_object_unref(Mixed);
  }
  g_object_unref(BodyPart);
  // Seven-bit transfer encodings throughout: the server need not take 8BITMIME.
  g_mime_object_encode(GMIME_OBJECT(Message), GMIME_ENCODING_CONSTRAINT_7BIT);

  GMimeFormatOptions* Options = g_mime_format_options_new();
  // SMTP requires CR LF at the end of each line, whatever the platform's own line end is.
  g_mime_format_options_set_newline_format(Options, GMIME_NEWLINE_FORMAT_DOS);
  GMimeStream* Out = g_mime_stream_mem_new();
  const ssize_t Written = g_mime_object_write_to_stream(GMIME_OBJECT(Message), Options, Out);
  std::string Result;
  if (Written >= 0) {
    GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Out));
    // The byte array belongs to the stream, so it is copied before the stream is released below.
    Result.assign(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
  }
  g_object_unref(Out);
  g_mime_format_options_free(Options);
  g_object_unref(Message);
  // Thrown only after the releases above, so a failed write does not leak the message, the stream
  // or the options.
  if (Written < 0) throw Exception(u"The message could not be encoded.");
  return Result;
}

// ---- TfwEmailFunction ----

// One SMTP connection as libcurl keeps it: the easy handle holds the connection open between sends.
struct TfwEmailFunction::TSmtpSession {
  // Owned by the session and released in its destructor; the other members hold what the handle is
  // set up with.
  CURL* Curl = nullptr;
  TfwMailTlsOptions Tls;
  std::string Url, User, Password;
  // Curl writes its error text here during a transfer, so the buffer must stay at one address for
  // the handle's whole life. That is why a session cannot be copied.
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TSmtpSession() = default;
  TSmtpSession(const TSmtpSession&) = delete;
  TSmtpSession& operator=(const TSmtpSession&) = delete;
  ~TSmtpSession() {
    // Runs while the buffer and the TLS options still exist, because members are destroyed after
    // the destructor's body; closing the connection may still use them.
    if (Curl != nullptr) curl_easy_cleanup(Curl);
    // The password leaves memory with the session.
    std::fill(Password.begin(), Password.end(), '\0');
  }
};

TfwEmailFunction::TfwEmailFunction(TComponent* AOwner) : TfwEmailService(AOwner) {
  ReadSettings();
  EmailLog(u"SectionHeading", u"Email Systems Set Up");
  ShowTimedMessage(u"Email Send + Receive Function Systems created");
}

TfwEmailFunction::~TfwEmailFunction() = default;

// Null when no e-mail service is there or when it is of another class, so callers must check the
// result.
TfwEmailFunction* TfwEmailFunction::Global() {
  return dynamic_cast<TfwEmailFunction*>(EmailService());
}

// Loads servers, ports and account from the settings store. The setters are used where a change
// has to drop an open connection.
void TfwEmailFunction::ReadSettings() {
  TfwSettingsStore& Store = SettingsStore();
  SetPopHost(Store.ReadString(u"Pop3", u"ServerName", fwDefaultPOPServer, true));
  SetPopPort(Store.ReadInteger(u"Pop3", u"ServerPort", 110, true));
  SetSMTPHost(Store.ReadString(u"Smtp", u"ServerName", fwDefaultSMTPServer, true));
  SetSMTPPort(Store.ReadInteger(u"Smtp", u"ServerPort", 587, true));
  SetSmtpAuthType(
      SmtpAuthTypeFromText(Store.ReadString(u"Smtp", u"SMTPAuthenticationType", u"Simple Login", true)));
  // This one user name and password serve the SMTP log-in as well, as ConnectSMTP shows.
  FPopUserID = Store.ReadString(u"UserDetails", u"EmailAddress", u"", true);
  // The stored password is not in its usable form and has to pass through RevealSecret first.
  FPOPPassword = RevealSecret(Store.ReadString(u"UserDetails", u"EmailPassword", u"", true));
}

void TfwEmailFunction::SetPopHost(const std::u16string& Value) {
  FPopHost = Value;
}
void TfwEmailFunction::SetPopPort(int32_t Value) {
  FPopPort = Value;
}

void TfwEmailFunction::SetSMTPHost(const std::u16string& Value) {
  // An open connection belongs to the old server, so a real change drops it; setting the same
  // value again keeps it.
  if (Value != FSMTPHost) DisconnectSMTP();
  FSMTPHost = Value;
}

void TfwEmailFunction::SetSMTPPort(int32_t Value) {
  if (Value != FSMTPPort) DisconnectSMTP();
  FSMTPPort = Value;
}

void TfwEmailFunction::SetSmtpAuthType(int32_t Value) {
  // Brought into range before the comparison, so that an invalid number while Simple Login is
  // active changes nothing and keeps the connection.
  const int32_t Type = Value >= satNone && Value <= satSASL ? Value : satSimpleLogin;
  if (Type != FSmtpAuthType) DisconnectSMTP();
  FSmtpAuthType = Type;
}

// Fetches the account from the stored settings and, in an attended run, lets the user change it.
// The form is made once and refilled at each call.
void TfwEmailFunction::AskUserDetails() {
  if (!FUserDetailsForm) {
    FUserDetailsForm = Make<TfwUserEmailDetailsForm>(this);
  }
  TfwSettingsStore& Store = SettingsStore();
  FUserDetailsForm->SetPassword(RevealSecret(Store.ReadString(u"UserDetails", u"EmailPassword", u"", true)));
  FUserDetailsForm->SetEmailAddress(Store.ReadString(u"UserDetails", u"EmailAddress", u"", true));
  // An automatic run has nobody to answer a dialog, so the stored values just loaded into the form
  // are used as they are.
  if (!RunAutomatically) FUserDetailsForm->ShowModal();
  SetPopHost(Store.ReadString(u"Pop3", u"ServerName", fwDefaultPOPServer, true));
  FPOPPassword = FUserDetailsForm->Password();
  FPopUserID = FUserDetailsForm->EmailAddress();
}

// Opens and logs in a new connection, always dropping the previous one first. On failure it
// returns false with the reason in aError, and no session remains.
bool TfwEmailFunction::ConnectSMTP(std::u16string& aError) {
  DisconnectSMTP();
  // A blank password is asked for only when the server needs a log-in.
  if (Trim(FPOPPassword).empty() && FSmtpAuthType != satNone) AskUserDetails();
  EmailLog(u"Trying", u"Attempting SMTP connection");
  try {
    EnsureCurl();
    auto Session = std::make_unique<TSmtpSession>();
    Session->Curl = curl_easy_init();
    if (Session->Curl == nullptr) throw Exception(u"The mail transport could not be initialised.");
    CURL* Curl = Session->Curl;
    std::string Host = Utf16ToUtf8(Trim(FSMTPHost));
    if (Host.find(':') != std::string::npos && Host.front() != '[') Host = "[" + Host + "]";
    // The port alone decides the kind of TLS: on this one encryption starts at once through smtps,
    // on others the plain connection is upgraded before the log-in.
    Session->Tls.ImplicitTLS = FSMTPPort == fwSMTPImplicitTLSPort;
    Session->Tls.CAFile = MailCAFile();
    Session->Url =
        (Session->Tls.ImplicitTLS ? "smtps://" : "smtp://") + Host + ":" + std::to_string(FSMTPPort);
    curl_easy_setopt(Curl, CURLOPT_URL, Session->Url.c_str());
    curl_easy_setopt(Curl, CURLOPT_ERRORBUFFER, Session->ErrorBuffer);
    // Keeps curl from using signals for its timeouts, since those would affect the whole process.
    curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Curl, CURLOPT_CONNECTTIMEOUT_MS, kEmailConnectTimeoutMs);
    // Works together with the next option: less than 1 byte per second for 60 seconds ends the
    // transfer with an error.
    curl_easy_setopt(Curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(Curl, CURLOPT_LOW_SPEED_TIME, kEmailStallSeconds);
    // Without a write function curl would print the server's replies to standard output.
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, &EmailDiscard);
    ApplyMailTls(Curl, Session->Tls);
    // With type None no user name or password is given to curl, so it does not try to log in.
    if (FSmtpAuthType != satNone) {
      Session->User = Utf16ToUtf8(FPopUserID);
      Session->Password = Utf16ToUtf8(FPOPPassword);
      curl_easy_setopt(Curl, CURLOPT_USERNAME, Session->User.c_str());
      curl_easy_setopt(Curl, CURLOPT_PASSWORD, Session->Password.c_str());
      curl_easy_setopt(Curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    // NOOP makes curl connect, secure and log in; the handle then keeps the connection for the sends.
    curl_easy_setopt(Curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    const CURLcode Code = curl_easy_perform(Curl);
    // Thrown to the handler below so that a refused connection and a failed set-up are logged and
    // reported the same way; leaving the block frees the session.
    if (Code != CURLE_OK) throw Exception(CurlErrorText(Code, Session->ErrorBuffer));
    // Takes the NOOP away again; left in place, it would be sent instead of the normal mail
    // commands in Transmit.
    curl_easy_setopt(Curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    // Stored only after a successful log-in. Moving the pointer leaves the session object where it
    // is, so the addresses curl holds stay valid.
    FSession = std::move(Session);
    FSMTPConnected = true;
  } catch (const std::exception& E) {
    Application().Beep();
    aError = fwErrorText(E);
    EmailLog(u"Error", u"UNABLE TO CONNECT: <br> " + HtmlEscape(aError));
    return false;
  }
  EmailLog(u"Success", u"Connected", u"",
           FormatValues(u"Host: %s <br>User: %s", HtmlEscape(FSMTPHost), HtmlEscape(FPopUserID)));
  return true;
}

// Can be called at any time, also when nothing is connected; FSession and FSMTPConnected must
// change together, because SendSingleMessage relies on the flag before Transmit uses the session.
void TfwEmailFunction::DisconnectSMTP() {
  // Freeing the handle says QUIT on a connection still open.
  FSession.reset();
  FSMTPConnected = false;
}

int32_t TfwEmailFunction::SendSystemEmails(TObject* Sender) {
  // Only one run at a time: a second request during a send or download tells the user and returns
  // 0 without touching the connection.
  if (Downloading || Sending) {
    ShowMessage(
        u"Cannot send emails while emails are being sent or downloaded, please wait until this has finished");
    return 0;
  }
  Sending = true;
  const TCursor OldCursor = Screen().Cursor();
  Screen().SetCursor(crHourGlass);
  // Undoes the run's state on both ways out. Without it an exception would leave Sending set, and
  // every later run would be refused.
  auto Finish = [&] {
    DisconnectSMTP();
    Screen().SetCursor(OldCursor);
    Sending = false;
    if (FCommsTree != nullptr) FCommsTree->Refresh();
  };
  int32_t Result = 0;
  try {
    Result = TfwEmailService::SendSystemEmails(Sender);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  return Result;
}

// The tree is not owned. Registering for its removal lets Notification clear the pointer, and the
// registration with the previous tree is withdrawn first.
void TfwEmailFunction::SetCommsTree(TfwCommunicationsTree* Value) {
  if (FCommsTree != nullptr) RemoveFreeNotification(FCommsTree);
  FCommsTree = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TfwEmailFunction::SetPageControl(TfwPageControl* Value) {
  if (FPageControl != nullptr) RemoveFreeNotification(FPageControl);
  FPageControl = Value;
  if (Value != nullptr) FreeNotification(Value);
}

// Clears pointers to components that are being freed, so that a tree closed during a run, for
// example, is not refreshed when the run ends.
void TfwEmailFunction::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == FCommsTree) FCommsTree = nullptr;
    if (AComponent == FPageControl) FPageControl = nullptr;
    if (FDownloadManager != nullptr && AComponent == FDownloadManager) FDownloadManager = nullptr;
  }
  TfwEmailService::Notification(AComponent, Operation);
}

bool TfwEmailFunction::ConnectForRun(std::u16string& aError) {
  return ConnectSMTP(aError);
}
void TfwEmailFunction::DisconnectAfterRun() {
  DisconnectSMTP();
}

// Sends one message over the open session. FSession must be set, which SendSingleMessage ensures
// by connecting first; the session stays open afterwards for the next message.
bool TfwEmailFunction::Transmit(const TfwIDMessage& aMessage, std::u16string& aError) {
  const std::u16string Sender = aMessage.SimpleFromAddress();
  if (!EmailEnvelopeAddressIsSafe(Sender)) {
    aError = u"The sender address \"" + Sender + u"\" is not valid.";
    return false;
  }
  curl_slist* Rcpt = nullptr;
  std::u16string Bad;
  // All three kinds of recipient become equal envelope entries; this is the only place where the
  // blind copies are used for sending.
  for (const auto* List : {&aMessage.Recipients, &aMessage.CCList, &aMessage.BCCList})
    for (const std::u16string& Address : *List) {
      const std::u16string Simple = EmailSimpleAddress(Address);
      if (!EmailEnvelopeAddressIsSafe(Simple)) {
        // Only the first bad address is kept for the error text, in the form in which the caller
        // gave it.
        if (Bad.empty()) Bad = Address;
        continue;
      }
      Rcpt = curl_slist_append(Rcpt, ("<" + Utf16ToUtf8(Simple) + ">").c_str());
    }
  // One bad address refuses the whole message, so it never goes to just some of its recipients. A
  // message with no recipient at all is refused here too.
  if (!Bad.empty() || Rcpt == nullptr) {
    curl_slist_free_all(Rcpt);
    aError = Bad.empty() ? std::u16string(u"The message has no recipient.")
                         : u"The recipient address \"" + Bad + u"\" is not valid.";
    return false;
  }
  std::string Data;
  try {
    Data = aMessage.EncodedMessage();
  } catch (...) {
    // The recipient list is a plain C list without a destructor, so it must be freed by hand
    // before the exception goes on.
    curl_slist_free_all(Rcpt);
    throw;
  }
  CURL* Curl = FSession->Curl;
  const std::string From = "<" + Utf16ToUtf8(Sender) + ">";
  TEmailUpload Upload{&Data, 0};
  // Clears the text of an earlier failure on this reused session, which might otherwise be
  // reported for this message.
  FSession->ErrorBuffer[0] = '\0';
  curl_easy_setopt(Curl, CURLOPT_MAIL_FROM, From.c_str());
  curl_easy_setopt(Curl, CURLOPT_MAIL_RCPT, Rcpt);
  curl_easy_setopt(Curl, CURLOPT_READFUNCTION, &EmailReadUpload);
  curl_easy_setopt(Curl, CURLOPT_READDATA, &Upload);
  // Tells curl the exact length of the encoded text, attachments included, which the read function
  // then delivers.
  curl_easy_setopt(Curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Data.size()));
  curl_easy_setopt(Curl, CURLOPT_UPLOAD, 1L);
  const CURLcode Code = curl_easy_perform(Curl);
  curl_easy_setopt(Curl, CURLOPT_UPLOAD, 0L);
  // Curl keeps only the pointers to the list and to Upload. Both end with this call while the
  // handle lives on, so they are withdrawn before the list is freed.
  curl_easy_setopt(Curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(Curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
  curl_slist_free_all(Rcpt);
  if (Code == CURLE_OK) return true;
  aError = CurlErrorText(Code, FSession->ErrorBuffer);
  return false;
}

bool TfwEmailFunction::SendSingleMessage(const TfwEmailMessage& aMessage, std::u16string& aError) {
  // Connects on demand, so single sends work without a prepared run. A failed connection returns
  // at once, as ConnectSMTP has already logged it.
  if (!FSMTPConnected && !ConnectSMTP(aError)) return false;
  IdMess = std::make_unique<TfwIDMessage>(nullptr);
  IdMess->Clear();
  IdMess->Recipients = aMessage.To;
  IdMess->SetSimpleFromAddress(aMessage.From);
  IdMess->Subject = aMessage.Subject;
  // The whole text becomes one entry; its inner line ends are sorted out when the message is
  // encoded.
  IdMess->Body = {aMessage.Body};
  IdMess->CCList = aMessage.CC;
  IdMess->BCCList = aMessage.BCC;
  if (!aMessage.Attachments.empty()) IdMess->AddAttachments(aMessage.Attachments);
  bool Sent = false;
  try {
    Sent = Transmit(*IdMess, aError);
  } catch (const std::exception& E) {
    aError = fwErrorText(E);
  }
  // Releases the message and the attachment bytes it holds as soon as the attempt is over.
  IdMess.reset();
  if (!Sent)
    EmailLog(u"Error",
             FormatValues(u"Error Sending Email: %s <br> %s <br>Please note you may need to reformat this "
                          u"email and try again to get it to send succesfully.",
                          HtmlEscape(aMessage.Subject), HtmlEscape(aError)));
  return Sent;
}

bool TfwEmailFunction::SendSingleMessage(const std::u16string& aTo, const std::u16string& aFrom,
                                         const std::u16string& aSubject, const std::u16string& aBody,
                                         const std::u16string& aCCList, const std::u16string& aBCCList,
                                         const std::u16string& aAttachmentList) {
  TfwEmailMessage Message;
  Message.To = SplitAddressList(aTo);
  Message.From = aFrom;
  Message.Subject = aSubject;
  Message.Body = aBody;
  Message.CC = SplitAddressList(aCCList);
  Message.BCC = SplitAddressList(aBCCList);
  Message.Attachments = SplitFileList(aAttachmentList);
  // This form returns only success or failure; the reason is found in the log entries written by
  // the call below.
  std::u16string Error;
  return SendSingleMessage(Message, Error);
}

// Finds a status ID by name and remembers it in aCache. Since 0 means not known yet, a missing
// status is looked up and reported again at each call, and one added meanwhile is found without a
// restart.
int32_t TfwEmailFunction::LookUpStatus(int32_t& aCache, const char16_t* aName) {
  if (aCache != 0) return aCache;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  // With several rows of the same name the ordering makes the lowest ID win.
  Q->SetSQLText(u" SELECT ID FROM Status WHERE Name = :Name ORDER BY ID ");
  Q->ParamByName(u"Name")->SetAsString(aName);
  int32_t Found = 0;
  try {
    Q->Open();
    Found = Q->IsEmpty() ? 0 : Q->Fields(0)->AsInteger();
  } catch (...) {
    // The query is closed on the error path too, so that its next user does not find it open.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  // IDs below 2 count as missing: a row with ID 1 brings the same message and result 0 as no row
  // at all.
  if (Found < 2) {
    ShowMessage(
        FormatValues(u"The System needs a \"StatusID\" to be created for \"%s\"\rPlease add this, or ask the "
                     u"IT manager to add it.",
                     std::u16string(aName)));
    Found = 0;
  }
  aCache = Found;
  return Found;
}

int32_t TfwEmailFunction::EmailSentStatusID() {
  return LookUpStatus(FEmailSentStatusID, u"Email Sent");
}
int32_t TfwEmailFunction::EmailReadyToSendStatusID() {
  return LookUpStatus(FEmailReadyToSendStatusID, u"Email Ready To Send");
}

int32_t TfwEmailFunction::NewEmailMessageStatusID() {
  if (FNewEmailMessageStatusID == 0) {
    FNewEmailMessageStatusID = DBObject()->FindStatusIDByName(u"New Communication");
    // The second name is tried only when the first is not found. If both are absent the result is
    // 0 without a message, and the next call searches again.
    if (FNewEmailMessageStatusID == 0)
      FNewEmailMessageStatusID = DBObject()->FindStatusIDByName(u"New Email");
  }
  return FNewEmailMessageStatusID;
}

void TfwEmailFunction::ResetEmailSettings(TObject* Sender) {
  (void)Sender;
  if (FEmailSettingsForm == nullptr) FEmailSettingsForm = Make<TfwEmailSettingsForm>(this);
  TfwEmailSettingsForm& Form = *FEmailSettingsForm;
  TfwSettingsStore& Store = SettingsStore();
  // The stored settings (folders, account) first, then what the running service uses.
  Form.LoadSettings(Store);
  Form.SetPOPServerName(FPopHost);
  Form.SetPOPServerPort(FPopPort);
  Form.SetSMTPServerName(FSMTPHost);
  Form.SetSMTPServerPort(FSMTPPort);
  Form.SetSMTPAuthType(SmtpAuthTypeText(FSmtpAuthType));
  // With no address in the running service, the stored one loaded above stays in the form.
  if (!FPopUserID.empty()) Form.SetEmailAddress(FPopUserID);
  Form.ShowModal();
  // However the dialog closed, what it holds is kept, so that it is what the next start reads; a port
  // that is no number stores nothing and is reported.
  try {
    Form.SaveSettings(Store);
  } catch (const EConvertError& E) {
    ShowMessage(E.Message());
  }
  SetPopHost(Form.POPServerName());
  SetSMTPHost(Form.SMTPServerName());
  try {
    // A port that is no number throws here, and the service keeps the port it had; the user has
    // already been told when the settings were saved.
    SetPopPort(Form.POPServerPort());
  } catch (const EConvertError&) {
  }
  try {
    SetSMTPPort(Form.SMTPServerPort());
  } catch (const EConvertError&) {
  }
  SetSmtpAuthType(SmtpAuthTypeFromText(Form.SMTPAuthType()));
  // Compared before the new values are assigned: the open connection is logged in as the old user,
  // so a changed address or password must end it.
  if (Form.EmailAddress() != FPopUserID || Form.PWD() != FPOPPassword) DisconnectSMTP();
  FPopUserID = Form.EmailAddress();
  FPOPPassword = Form.PWD();
}

void InstallEmailServices() {
  // Registers a factory under the service's class name, so that code which creates the component
  // by that name gets a TfwEmailFunction without depending on this class.
  RegisterClass(fwEmailServiceClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TfwEmailFunction>(Owner);
  });
}

}  // namespace kvr
