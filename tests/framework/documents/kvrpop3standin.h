// A POP3 stand-in on loopback for the e-mail tests: greets, answers CAPA (offering STLS when set up
// to), STLS, USER and PASS (only over TLS), STAT, LIST, UIDL, TOP, RETR, DELE, NOOP, RSET and QUIT, over
// a mailbox the test hands it. Deletions take effect at QUIT only, as the protocol says. Every command
// line is recorded with whether it came over TLS (the password as "PASS ***").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/framework/documents/kvrtestmailserver.h"

namespace kvr::test {

struct TPop3StandInOptions {
  TTestCertificate Certificate;
  bool OfferSTLS = true;
  std::string User, Password;        // the login USER and PASS accept
  std::vector<std::string> Mailbox;  // messages with CR LF line ends, not dot-stuffed
  std::string DropAfter;             // a command line after whose answer the session just ends
};

struct TPop3Command {
  int32_t Session = 0;
  bool Secure = false;
  std::string Line;
};

class TPop3StandIn : public TTestMailServer {
 public:
  explicit TPop3StandIn(TPop3StandInOptions aOptions);
  ~TPop3StandIn() override;
  bool Listening() const { return FListening; }

  std::vector<TPop3Command> Commands();
  // The messages left in the mailbox (after the deletions of sessions that ended with QUIT).
  std::vector<std::string> Mailbox();
  // Replaces the mailbox as another client would; the next session sees it.
  void SetMailbox(std::vector<std::string> aMailbox);
  // The passwords clients sent with PASS, in order.
  std::vector<std::string> Passwords();
  // Runs aAction on the server thread before the answer to the next RETR (then forgets it).
  void BeforeNextRetrieve(std::function<void()> aAction);

 protected:
  void Serve(TTestMailConnection& aConnection, int32_t aSession) override;

 private:
  TPop3StandInOptions FOptions;
  std::unique_ptr<SSL_CTX, TTestKeyFree> FTls;
  bool FListening = false;
  std::vector<TPop3Command> FCommands;
  std::vector<std::string> FPasswords;
  std::function<void()> FBeforeRetrieve;
};

}  // namespace kvr::test
