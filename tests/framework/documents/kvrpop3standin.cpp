/*
 * Plays a POP3 server for tests, answering from a mailbox held in memory and recording what the
 * client sends. Each session works on its own copy of the mailbox, and deletions reach the shared
 * one only when a logged-in client sends QUIT. Logging in needs TLS first, then USER and PASS. The
 * shared mailbox, the command log, the passwords and the retrieve action are guarded by FMutex, so
 * a test can read or change them while a session runs.
 */
#include "tests/framework/documents/kvrpop3standin.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <utility>

namespace kvr::test {

namespace {

std::string PopStandInUpper(std::string aText) {
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char C) { return std::toupper(C); });
  return aText;
}

// Writes a message as a multi-line answer: dot-stuffed, ended by a lone dot. aBodyLines < 0 sends it
// whole, otherwise the headers, the blank line and that many body lines.
void PopStandInSend(TTestMailConnection& aConnection, const std::string& aMessage, int aBodyLines) {
  size_t Start = 0;
  bool InBody = false;
  int BodyLines = 0;
  while (Start < aMessage.size()) {
    size_t End = aMessage.find("\r\n", Start);
    if (End == std::string::npos) End = aMessage.size();
    const std::string Line = aMessage.substr(Start, End - Start);
    // Skips the CRLF. After a last line without one, Start lands beyond the end, which also ends
    // the loop.
    Start = End + 2;
    // Counts body lines only, and only when a limit is given. With a limit of 0 the headers and
    // the blank line go out and the first body line stops the loop.
    if (InBody && aBodyLines >= 0 && BodyLines++ >= aBodyLines) break;
    // A line starting with a dot gets a second one, otherwise a body line of "." would end the
    // answer early.
    aConnection.WriteLine(!Line.empty() && Line[0] == '.' ? "." + Line : Line);
    // Set after the blank line is written, so that line does not count towards the limit.
    if (Line.empty()) InBody = true;
  }
  aConnection.WriteLine(".");
}

}  // namespace

TPop3StandIn::TPop3StandIn(TPop3StandInOptions aOptions)
    : FOptions(std::move(aOptions)), FTls(NewTestServerTls(FOptions.Certificate)) {
  FListening = Start();
}

TPop3StandIn::~TPop3StandIn() {
  // Ends serving while the members used by Serve still exist.
  Stop();
}

std::vector<TPop3Command> TPop3StandIn::Commands() {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FCommands;
}

std::vector<std::string> TPop3StandIn::Mailbox() {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FOptions.Mailbox;
}

// Holds the argument of each PASS received, refused ones included; the command log shows only
// "PASS ***".
std::vector<std::string> TPop3StandIn::Passwords() {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FPasswords;
}

// Seen by sessions that start later. One already running keeps its copy, and its QUIT after a
// login replaces the mailbox set here.
void TPop3StandIn::SetMailbox(std::vector<std::string> aMailbox) {
  std::lock_guard<std::mutex> Lock(FMutex);
  FOptions.Mailbox = std::move(aMailbox);
}

// The action runs once, before the answer to the next RETR that names an existing message; TOP
// does not set it off.
void TPop3StandIn::BeforeNextRetrieve(std::function<void()> aAction) {
  std::lock_guard<std::mutex> Lock(FMutex);
  FBeforeRetrieve = std::move(aAction);
}

void TPop3StandIn::Serve(TTestMailConnection& aConnection, int32_t aSession) {
  aConnection.WriteLine("+OK standin POP3 ready");
  std::vector<std::string> Box;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    Box = FOptions.Mailbox;
  }
  // Deleted messages are flagged and not erased, so the numbers of the others hold for the whole
  // session: after DELE 1, message 2 is still number 2.
  std::vector<bool> Deleted(Box.size(), false);
  std::string User;
  bool LoggedIn = false;
  std::string Line;
  // The message of a 1-based number that is not deleted, or nullptr.
  auto Message = [&](const std::string& aNumber) -> const std::string* {
    // Parsing stops at the space, so the "2 10" of a TOP command finds message 2. Text that is no
    // number gives 0 and is rejected below.
    const long N = std::strtol(aNumber.c_str(), nullptr, 10);
    if (N < 1 || static_cast<size_t>(N) > Box.size() || Deleted[static_cast<size_t>(N - 1)]) return nullptr;
    return &Box[static_cast<size_t>(N - 1)];
  };
  while (aConnection.ReadLine(Line)) {
    const std::string Verb = PopStandInUpper(Line.substr(0, Line.find(' ')));
    const std::string Argument = Line.find(' ') == std::string::npos ? "" : Line.substr(Line.find(' ') + 1);
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      // Logged before the command is handled, so refused commands appear too, and STLS itself is
      // recorded as sent in the clear.
      FCommands.push_back({aSession, aConnection.Secure(), Verb == "PASS" ? "PASS ***" : Line});
      if (Verb == "PASS") FPasswords.push_back(Argument);
    }
    if (Verb == "CAPA") {
      aConnection.WriteLine("+OK Capability list follows");
      if (FOptions.OfferSTLS && !aConnection.Secure()) aConnection.WriteLine("STLS");
      aConnection.WriteLine("USER");
      aConnection.WriteLine("TOP");
      aConnection.WriteLine("UIDL");
      aConnection.WriteLine(".");
    } else if (Verb == "STLS" && FOptions.OfferSTLS && !aConnection.Secure() && !LoggedIn) {
      aConnection.WriteLine("+OK Begin TLS negotiation");
      // Ends the session if the client sent anything ahead of the handshake, or if the handshake
      // fails.
      if (aConnection.HasBufferedInput() || !aConnection.StartTLS(FTls.get())) return;
    } else if (Verb == "QUIT") {
      // A QUIT before login leaves the mailbox alone.
      if (LoggedIn) {
        std::lock_guard<std::mutex> Lock(FMutex);
        std::vector<std::string> Kept;
        for (size_t I = 0; I < Box.size(); ++I)
          if (!Deleted[I]) Kept.push_back(Box[I]);
        // Messages another session removed meanwhile are not put back: the box is this session's view.
        FOptions.Mailbox = std::move(Kept);
      }
      aConnection.WriteLine("+OK bye");
      return;
    } else if (!LoggedIn) {
      if (Verb == "USER" && aConnection.Secure()) {
        // Any name gets +OK here; it is checked together with the password at PASS.
        User = Argument;
        aConnection.WriteLine("+OK");
      } else if (Verb == "PASS" && aConnection.Secure() && User == FOptions.User &&
                 Argument == FOptions.Password) {
        LoggedIn = true;
        aConnection.WriteLine("+OK logged in");
      } else {
        aConnection.WriteLine("-ERR not now");
      }
    } else if (Verb == "STAT") {
      size_t Count = 0, Octets = 0;
      for (size_t I = 0; I < Box.size(); ++I)
        if (!Deleted[I]) ++Count, Octets += Box[I].size();
      aConnection.WriteLine("+OK " + std::to_string(Count) + " " + std::to_string(Octets));
    } else if (Verb == "LIST" || Verb == "UIDL") {
      aConnection.WriteLine("+OK");
      for (size_t I = 0; I < Box.size(); ++I)
        if (!Deleted[I])
          aConnection.WriteLine(
              std::to_string(I + 1) + " " +
              (Verb == "LIST" ? std::to_string(Box[I].size()) : "uid" + std::to_string(I + 1)));
      aConnection.WriteLine(".");
    } else if (Verb == "TOP" || Verb == "RETR") {
      const std::string* Found = Message(Argument);
      if (Found == nullptr) {
        aConnection.WriteLine("-ERR no such message");
        continue;
      }
      std::function<void()> Before;
      if (Verb == "RETR") {
        std::lock_guard<std::mutex> Lock(FMutex);
        // Taken out under the lock but run after its release, because the action may call
        // SetMailbox, which locks the same mutex.
        Before = std::move(FBeforeRetrieve);
        FBeforeRetrieve = nullptr;
      }
      if (Before) Before();
      aConnection.WriteLine("+OK");
      const size_t Blank = Argument.find(' ');
      PopStandInSend(
          aConnection, *Found,
          Verb == "TOP" ? std::atoi(Blank == std::string::npos ? "0" : Argument.c_str() + Blank + 1) : -1);
    } else if (Verb == "DELE") {
      if (Message(Argument) == nullptr) {
        aConnection.WriteLine("-ERR no such message");
        continue;
      }
      Deleted[static_cast<size_t>(std::atoi(Argument.c_str()) - 1)] = true;
      aConnection.WriteLine("+OK deleted");
    } else if (Verb == "RSET") {
      std::fill(Deleted.begin(), Deleted.end(), false);
      aConnection.WriteLine("+OK");
    } else if (Verb == "NOOP") {
      aConnection.WriteLine("+OK");
    } else {
      aConnection.WriteLine("-ERR unknown command");
    }
    // Compares the whole line as received and drops the connection after the answer has gone out.
    // Clearing the option makes this happen once, and deletions flagged so far are lost because no
    // QUIT was handled.
    if (!FOptions.DropAfter.empty() && Line == FOptions.DropAfter) {
      FOptions.DropAfter.clear();
      return;
    }
  }
}

}  // namespace kvr::test
