/*
 * Decides what happens to an exception that reached the application's handler and to a remote
 * request that runs too long. The handler sorts errors by fragments of their text: a lost session
 * leads to a question and perhaps a reconnection, a lost server to a log entry and an offer to
 * exit, and other errors go to the upload and then to the screen. The upload builds a form body
 * and posts it with libcurl, blocking until the post ends or times out. The methods are reached
 * through hooks, which InstallDBErrorHandling fills.
 */
#include "framework/data/fwdberrors.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/local/database/kvrsqlsecrets.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace kvr {

namespace {

bool Holds(const std::u16string& Message, std::u16string_view Piece) {
  return Message.find(Piece) != std::u16string::npos;
}

bool Yes(std::u16string_view Question) {
  return Dialogs().MessageDlg(std::u16string(Question), mtConfirmation, mbYesNo) == mrYes;
}

// Clearing the flag first makes a later LogExceptionToCloud return at its first test, so nothing
// is uploaded while the program ends.
void EndProgram() {
  DatabaseConnected = false;
  FrameworkServices().TerminateProgram();
}

// libcurl aborts a transfer when the write function returns fewer bytes than it was handed, and
// without a write function it prints the reply to standard output. So the full size is claimed and
// the bytes are dropped.
size_t DropReply(char*, size_t Size, size_t Count, void*) { return Size * Count; }

// Encodes the UTF-8 bytes so that a value cannot split the form: "A&B" becomes "A%26B". libcurl
// allocates the result, so it goes back through curl_free; a failed call gives an empty value.
std::string Escaped(CURL* H, std::u16string_view Text) {
  const std::string Bytes = Utf16ToUtf8(Text);
  char* Out = curl_easy_escape(H, Bytes.data(), static_cast<int>(Bytes.size()));
  std::string Result = Out != nullptr ? Out : "";
  curl_free(Out);
  return Result;
}

// The static is initialised once per process and keeps its result, so after a failed start no post
// is tried again.
bool CurlStarted() {
  static const bool Started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return Started;
}

// One POST of Body to URL; every failure is swallowed.
void PostForm(const std::string& URL, const std::string& Body) {
  if (!CurlStarted()) return;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Handle(curl_easy_init(), &curl_easy_cleanup);
  CURL* H = Handle.get();
  if (H == nullptr) return;
  curl_slist* Headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  curl_easy_setopt(H, CURLOPT_URL, URL.c_str());
  curl_easy_setopt(H, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so Body must live until the perform call returns; the header
  // list follows the same rule and is freed after it.
  curl_easy_setopt(H, CURLOPT_POSTFIELDS, Body.c_str());
  curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE, static_cast<long>(Body.size()));
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers);
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, DropReply);
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  // The post blocks the GUI thread: a dead service must not hold it for long.
  curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(H, CURLOPT_TIMEOUT, 10L);
  // The address comes from a setting; this shuts out the other schemes libcurl may support, such
  // as file.
  curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_perform(H);
  curl_slist_free_all(Headers);
}

}  // namespace

int32_t TracerPidOf(std::string_view aStatus) {
  constexpr std::string_view Key = "TracerPid:";
  size_t At = 0;
  while (At < aStatus.size()) {
    // A last line without a line break ends at the text's size; At then becomes size + 1 and the
    // loop stops.
    const size_t End = std::min(aStatus.find('\n', At), aStatus.size());
    const std::string_view Line = aStatus.substr(At, End - At);
    if (Line.substr(0, Key.size()) == Key) {
      int32_t Pid = 0;
      // "TracerPid:", a tab and "4321" skips the tab and builds 4, 43, 432, 4321; a character that
      // is neither blank nor digit ends the number.
      for (char C : Line.substr(Key.size())) {
        if (C == ' ' || C == '\t') continue;
        if (C < '0' || C > '9') break;
        Pid = Pid * 10 + (C - '0');
      }
      return Pid;
    }
    At = End + 1;
  }
  return 0;
}

// When the status file cannot be opened the text stays empty, which counts as no debugger.
bool DebuggerAttached() {
  std::ifstream Status("/proc/self/status");
  std::stringstream Text;
  Text << Status.rdbuf();
  return TracerPidOf(Text.str()) != 0;
}

std::function<bool()>& DebuggerCheck() {
  static std::function<bool()> Check = DebuggerAttached;
  return Check;
}

std::string ErrorLogForm(std::u16string_view aApp, std::u16string_view aSentBy, std::u16string_view aCustomerCode,
                         std::u16string_view aMessage) {
  if (!CurlStarted()) return {};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Handle(curl_easy_init(), &curl_easy_cleanup);
  CURL* H = Handle.get();
  if (H == nullptr) return {};
  return "App=" + Escaped(H, aApp) + "&SentBy=" + Escaped(H, aSentBy) + "&SubKey=EXE&CustomerCode=" +
         Escaped(H, aCustomerCode) + "&Message=" + Escaped(H, aMessage);
}

void TfwDBObject::AppExceptionCatchDisconnected(TObject* Sender, const std::exception& e) {
  (void)Sender;
  try {
    const std::u16string Message = fwErrorText(e);
    if (Holds(Message, u"Error #1107 The sess")) {
      if (Yes(fwReconnectQuestion)) {
        // The values go first: Connect disconnects and frees the components that hold them.
        // A local session keeps a default remote address that would make the new connection remote.
        const bool Remote = FSess != nullptr && FSess->SessionType() == TKVRSessionType::stRemote;
        const std::u16string Address = Remote ? IPAddress() : std::u16string();
        const std::u16string Database = DatabaseName(), Session = SessionName();
        const std::u16string Password = FSess ? FSess->LoginPassword() : std::u16string();
        const std::u16string Config = ConfigFolder();
        const int32_t Port = FSess ? FSess->RemotePort() : 0;
        const std::u16string User = FSess ? FSess->LoginUser() : std::u16string();
        const std::u16string Signature = FSess ? FSess->RemoteSignature() : std::u16string();
        // The same database, so the same user: the reconnection keeps the log-on that Disconnect clears.
        const int32_t Author = FAuthorID, Level = FSecurityLevel;
        const bool Valid = FSecurityValid;
        Connect(Address, Database, Session, Password, Config, Port, User, Signature);
        // Connect may have failed, so the saved log-on is put back only when the flag says there
        // is a connection again.
        if (DatabaseConnected) {
          FAuthorID = Author;
          FSecurityLevel = Level;
          FSecurityValid = Valid;
        }
      } else {
        EndProgram();
      }
    }
    // These texts mean the server itself is gone, so the upload is skipped: its form needs the
    // user's name and address from the database. Answering no leaves the program running without a
    // connection.
    if (Holds(Message, u"Kestrel Error #1101") || Holds(Message, u"Kestrel Error #1100") ||
        Holds(Message, u"EKVRSocketException ")) {
      if (DBHooks().AddToMessageLog)
        DBHooks().AddToMessageLog(
            u"SERVER SESSION HAS BEEN LOST OR REMOVED. Cannot retrieve data.<br> RESTART REQUIRED <br>" +
                HtmlEscape(MaskStatementPasswords(Message)),
            u"MajorError");
      if (Yes(fwExitQuestion)) EndProgram();
      return;
    }
    LogExceptionToCloud(e);
    Application().ShowException(e);
  } catch (const std::exception&) {
    // The handler of last resort has nobody to raise to.
  }
}

void TfwDBObject::LogExceptionToCloud(const std::exception& e) {
  try {
    if (!DatabaseConnected || FEngine == nullptr || !FEngine->Active()) return;
    // An empty function in DebuggerCheck is passed over and the upload goes on.
    if (DebuggerCheck() && DebuggerCheck()()) return;
    if (AppExiting()) return;
    std::u16string Address(Trim(SysIni()->ReadString(fwErrorLogSection, fwErrorLogAddressKey, u"", false)));
    if (Address.empty()) return;
    while (!Address.empty() && Address.back() == u'/') Address.pop_back();
    // Statement text in an engine message may carry a password.
    const std::u16string Message = MaskStatementPasswords(fwErrorText(e));
    const std::string Body =
        ErrorLogForm(Application().Title(), AuthorName() + u": " + AuthorEmailAddress(), FEngine->EngineVersion(), Message);
    PostForm(Utf16ToUtf8(Address + std::u16string(fwErrorLogPath)), Body);
  } catch (const std::exception&) {
  }
}

void TfwDBObject::SessionRemoteTimeout(TObject* Sender, bool& StayConnected) {
  (void)Sender;
  // Up to a count of 9 the user only sees a passing message and the request goes on; from 10 the
  // user decides.
  if (TimeoutErrors > 9) {
    StayConnected = Yes(fwSlowQuestion);
    return;
  }
  ShowTimedMessage(fwSlowMessage);
  StayConnected = true;
}

void InstallDBErrorHandling() {
  TfwDBHooks& Hooks = DBHooks();
  // The hooks look up DBObject() at each call instead of keeping a pointer to the object.
  Hooks.AppExceptionCatchDisconnected = [](TObject* Sender, const std::exception& E) {
    DBObject()->AppExceptionCatchDisconnected(Sender, E);
  };
  Hooks.SessionRemoteTimeout = [](TObject* Sender, bool& StayConnected) {
    DBObject()->SessionRemoteTimeout(Sender, StayConnected);
  };
  Hooks.LogExceptionToCloud = [](TObject*, const std::exception& E) { DBObject()->LogExceptionToCloud(E); };
}

}  // namespace kvr
