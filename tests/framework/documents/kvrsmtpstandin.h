// An SMTP stand-in on loopback for the e-mail tests: greets, answers EHLO (offering STARTTLS when set
// up to), takes AUTH LOGIN, MAIL, RCPT (refusing the addresses it is told to with 550), DATA, RSET,
// NOOP and QUIT, and records every command line with whether it came over TLS, and every message it
// accepted. Implicit TLS makes the handshake before the greeting.
#pragma once

#include "tests/framework/documents/kvrtestmailserver.h"

#include <set>
#include <string>
#include <vector>

namespace kvr::test {

struct TSmtpStandInOptions {
  TTestCertificate Certificate;
  bool ImplicitTLS = false;
  bool OfferStartTLS = true;
  std::string User, Password;     // the login AUTH LOGIN accepts
  std::set<std::string> Refused;  // recipients answered 550
};

struct TSmtpCommand {
  int32_t Session = 0;
  bool Secure = false;
  std::string Line;
};

struct TSmtpDelivery {
  std::string From;  // the MAIL FROM address, without angle brackets
  std::vector<std::string> Recipients;
  std::string Data;  // the message as sent, dot-stuffing undone, CR LF line ends
};

class TSmtpStandIn : public TTestMailServer {
 public:
  // Listens on aAddress:aPort (0 for an ephemeral port); Listening() tells whether that worked.
  explicit TSmtpStandIn(TSmtpStandInOptions aOptions, const std::string& aAddress = "127.0.0.1",
                        uint16_t aPort = 0);
  ~TSmtpStandIn() override;
  bool Listening() const { return FListening; }

  std::vector<TSmtpCommand> Commands();
  std::vector<TSmtpDelivery> Deliveries();
  // The decoded user names and passwords clients sent with AUTH, in order.
  std::vector<std::string> Logins();

 protected:
  void Serve(TTestMailConnection& aConnection, int32_t aSession) override;

 private:
  bool Login(TTestMailConnection& aConnection, int32_t aSession, const std::string& aInitial);
  bool ReadCommand(TTestMailConnection& aConnection, int32_t aSession, std::string& aLine);
  TSmtpStandInOptions FOptions;
  std::unique_ptr<SSL_CTX, TTestKeyFree> FTls;
  bool FListening = false;
  std::vector<TSmtpCommand> FCommands;
  std::vector<TSmtpDelivery> FDeliveries;
  std::vector<std::string> FLogins;
};

// Base64 as SMTP and MIME write it (no line breaks); Decode ignores line breaks and answers empty for
// text that is no base64.
std::string TestBase64Encode(const std::string& aBytes);
std::string TestBase64Decode(const std::string& aText);

}  // namespace kvr::test
