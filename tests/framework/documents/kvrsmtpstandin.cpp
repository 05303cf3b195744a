/*
 * Plays the server side of an SMTP conversation for tests and keeps a record of what the client
 * did. Serve runs one session: it reads verbs through ReadCommand, which logs each line with its
 * session number and TLS state, and answers according to FOptions. Login handles the AUTH
 * exchange, and a completed DATA adds an entry to the deliveries. The three logs are shared
 * between sessions and the test's own calls, so they are touched only under FMutex.
 */
#include "tests/framework/documents/kvrsmtpstandin.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace kvr::test {

namespace {

// toupper is undefined for negative values, hence the unsigned char parameter for bytes above 127.
std::string SmtpUpper(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char C) { return std::toupper(C); });
  return aText;
}

// The address inside the angle brackets of "MAIL FROM:<a@b> SIZE=1" or "RCPT TO:<a@b>".
std::string SmtpPathOf(const std::string& aLine) {
  // For "RCPT TO:<a@b>" Open is 8 and Close is 12, giving "a@b". The null sender "<>" and a line
  // without brackets both give an empty string.
  const size_t Open = aLine.find('<');
  const size_t Close = aLine.find('>', Open == std::string::npos ? 0 : Open);
  if (Open == std::string::npos || Close == std::string::npos) return {};
  return aLine.substr(Open + 1, Close - Open - 1);
}

}  // namespace

std::string TestBase64Encode(const std::string& aBytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends. Five bytes need 8 + 1, and the resize below drops the NUL.
  std::string Out(4 * ((aBytes.size() + 2) / 3) + 1, '\0');
  const int Length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                      reinterpret_cast<const unsigned char*>(aBytes.data()), static_cast<int>(aBytes.size()));
  Out.resize(static_cast<size_t>(Length));
  return Out;
}

// Malformed input gives an empty string, the same result as empty input.
std::string TestBase64Decode(const std::string& aText) {
  std::string Clean;
  for (char C : aText)
    if (C != '\r' && C != '\n' && C != ' ') Clean += C;
  if (Clean.size() % 4 != 0) return {};
  std::string Out(Clean.size() / 4 * 3 + 1, '\0');
  const int Length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                      reinterpret_cast<const unsigned char*>(Clean.data()), static_cast<int>(Clean.size()));
  if (Length < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "YQ==" reports
  // 3, has 2 padding characters and leaves 1 byte.
  size_t Padding = 0;
  if (!Clean.empty() && Clean.back() == '=') ++Padding;
  if (Clean.size() > 1 && Clean[Clean.size() - 2] == '=') ++Padding;
  Out.resize(static_cast<size_t>(Length) - Padding);
  return Out;
}

// FTls is built from FOptions, not from the moved-from parameter, so FOptions must be declared
// before FTls in the class. Start comes last because Serve uses both.
TSmtpStandIn::TSmtpStandIn(TSmtpStandInOptions aOptions, const std::string& aAddress, uint16_t aPort)
    : FOptions(std::move(aOptions)), FTls(NewTestServerTls(FOptions.Certificate)) {
  FListening = Start(aAddress, aPort);
}

// Stop has to run while the logs, mutex and TLS context that Serve uses still exist.
TSmtpStandIn::~TSmtpStandIn() {
  Stop();
}

// Returns a copy made under the lock, so the caller can inspect it while sessions go on adding
// entries.
std::vector<TSmtpCommand> TSmtpStandIn::Commands() {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FCommands;
}

std::vector<TSmtpDelivery> TSmtpStandIn::Deliveries() {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FDeliveries;
}

std::vector<std::string> TSmtpStandIn::Logins() {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FLogins;
}

bool TSmtpStandIn::ReadCommand(TTestMailConnection& aConnection, int32_t aSession, std::string& aLine) {
  if (!aConnection.ReadLine(aLine)) return false;
  // Locked only after the read, so a silent client does not block other sessions or the accessors.
  std::lock_guard<std::mutex> Lock(FMutex);
  FCommands.push_back({aSession, aConnection.Secure(), aLine});
  return true;
}

// An empty aInitial means the client sent no user name with AUTH, so it is asked for first. False
// means either a lost connection or wrong credentials.
bool TSmtpStandIn::Login(TTestMailConnection& aConnection, int32_t aSession, const std::string& aInitial) {
  std::string User = aInitial, Password;
  if (User.empty()) {
    aConnection.WriteLine("334 VXNlcm5hbWU6");
    if (!ReadCommand(aConnection, aSession, User)) return false;
  }
  aConnection.WriteLine("334 UGFzc3dvcmQ6");
  if (!ReadCommand(aConnection, aSession, Password)) return false;
  User = TestBase64Decode(User);
  Password = TestBase64Decode(Password);
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // Recorded before the check, so refused attempts show up in Logins too.
    FLogins.push_back(User + ":" + Password);
  }
  const bool Ok = User == FOptions.User && Password == FOptions.Password;
  aConnection.WriteLine(Ok ? "235 2.7.0 Authentication successful"
                           : "535 5.7.8 Authentication credentials invalid");
  return Ok;
}

void TSmtpStandIn::Serve(TTestMailConnection& aConnection, int32_t aSession) {
  // With implicit TLS the handshake precedes the greeting.
  if (FOptions.ImplicitTLS && !aConnection.StartTLS(FTls.get())) return;
  aConnection.WriteLine("220 standin.test ESMTP");
  TSmtpDelivery Current;
  bool InMail = false;
  std::string Line;
  while (ReadCommand(aConnection, aSession, Line)) {
    const std::string Verb = SmtpUpper(Line.substr(0, Line.find(' ')));
    if (Verb == "EHLO") {
      aConnection.WriteLine("250-standin.test");
      if (FOptions.OfferStartTLS && !aConnection.Secure()) aConnection.WriteLine("250-STARTTLS");
      // Offered in clear as well, so that a client that logs in before the upgrade would show.
      aConnection.WriteLine("250-AUTH LOGIN");
      aConnection.WriteLine("250 8BITMIME");
    } else if (Verb == "HELO") {
      aConnection.WriteLine("250 standin.test");
    } else if (Verb == "STARTTLS") {
      if (!FOptions.OfferStartTLS || aConnection.Secure()) {
        aConnection.WriteLine("502 5.5.1 Not offered");
        continue;
      }
      aConnection.WriteLine("220 2.0.0 Ready to start TLS");
      // Input already buffered here was sent in clear ahead of the handshake, so the session ends
      // instead of carrying it into the encrypted part.
      if (aConnection.HasBufferedInput() || !aConnection.StartTLS(FTls.get())) return;
      InMail = false;
    } else if (Verb == "AUTH") {
      // For "AUTH LOGIN YQ==" Rest is "LOGIN YQ==" and Initial, taken after "LOGIN ", is "YQ==".
      const std::string Rest = Line.size() > 5 ? Line.substr(5) : std::string();
      if (SmtpUpper(Rest.substr(0, 5)) != "LOGIN") {
        aConnection.WriteLine("504 5.5.4 Mechanism not supported");
        continue;
      }
      const std::string Initial = Rest.size() > 6 ? Rest.substr(6) : std::string();
      if (!Login(aConnection, aSession, Initial)) continue;
    } else if (Verb == "MAIL") {
      // A new MAIL discards the sender and recipients of any earlier transaction, which is why
      // clearing InMail is enough elsewhere.
      Current = TSmtpDelivery();
      Current.From = SmtpPathOf(Line);
      InMail = true;
      aConnection.WriteLine("250 2.1.0 Ok");
    } else if (Verb == "RCPT") {
      const std::string To = SmtpPathOf(Line);
      if (!InMail) {
        aConnection.WriteLine("503 5.5.1 MAIL first");
      } else if (FOptions.Refused.count(To) != 0) {
        aConnection.WriteLine("550 5.1.1 Mailbox unavailable");
      } else {
        Current.Recipients.push_back(To);
        aConnection.WriteLine("250 2.1.5 Ok");
      }
    } else if (Verb == "DATA") {
      if (!InMail || Current.Recipients.empty()) {
        aConnection.WriteLine("554 5.5.1 No valid recipients");
        continue;
      }
      aConnection.WriteLine("354 End data with <CR><LF>.<CR><LF>");
      std::string Data;
      bool Complete = false;
      // Body lines bypass ReadCommand and so stay out of Commands.
      while (aConnection.ReadLine(Line)) {
        if (Line == ".") {
          Complete = true;
          break;
        }
        // Undoes SMTP dot-stuffing: "..x" becomes ".x". The lone "." was already taken as the end
        // marker above.
        if (!Line.empty() && Line[0] == '.') Line.erase(0, 1);
        Data += Line + "\r\n";
      }
      // A connection lost in mid-message leaves no delivery behind.
      if (!Complete) return;
      Current.Data = std::move(Data);
      {
        // Stored before the 250 reply, so a client that has seen the reply can rely on Deliveries
        // holding the message.
        std::lock_guard<std::mutex> Lock(FMutex);
        FDeliveries.push_back(Current);
      }
      InMail = false;
      aConnection.WriteLine("250 2.0.0 Ok: queued");
    } else if (Verb == "RSET") {
      InMail = false;
      aConnection.WriteLine("250 2.0.0 Ok");
    } else if (Verb == "NOOP") {
      aConnection.WriteLine("250 2.0.0 Ok");
    } else if (Verb == "QUIT") {
      aConnection.WriteLine("221 2.0.0 Bye");
      return;
    } else {
      aConnection.WriteLine("502 5.5.2 Command not recognised");
    }
  }
}

}  // namespace kvr::test
