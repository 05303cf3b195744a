// Sending e-mail: the Communications queue and single messages through the e-mail service to an SMTP
// stand-in on loopback, over STARTTLS or implicit TLS with certificates of a CA made at set-up.
#include "framework/data/fwdbhistory.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwemailforms.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwservices.h"
#include "framework/documents/kvremail.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_dbfixtures.h"
#include "tests/framework/documents/kvrsmtpstandin.h"
#include "tests/framework/documents/kvrtestmailserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The queue helper and the From header check spell this address out in their own strings, so a
// change here must be made there too.
constexpr char kSendUser[] = "me@coop.example";
// The queue test searches the logged entries for this text, so it has to be something that
// ordinary log wording would not contain.
constexpr char kSendPassword[] = "s3cret pass";

// The four arguments of the linked-message log hook as UTF-8. The hook fills an entry by position,
// so the fields must stay in this order.
struct TSendLogEntry {
  std::string Text, Class, Link, Detail;
};

// The certificates every case shares: made once per program, as making keys is the slow part.
struct TSendCertificates {
  // The only CA whose certificate SetUp() writes to CAFile, so what it issues can be verified by
  // the service.
  TTestCA Trusted{"Test Mail CA"};
  // Never written to CAFile: a certificate from this CA names the right host but has an unknown
  // issuer.
  TTestCA Rogue{"Rogue CA"};
  std::string Names = "DNS:localhost,IP:127.0.0.1,IP:" + TestLoopbackAddress();
  TTestCertificate Good = Trusted.Issue(Names);
  TTestCertificate Foreign = Rogue.Issue(Names);
  TTestCertificate OtherHost = Trusted.Issue("DNS:mail.other.test");
};
// The static local makes the keys on the first call and keeps them until the program ends, so a
// run that needs no certificate does not pay for them.
const TSendCertificates& SendCertificates() {
  static const TSendCertificates Certificates;
  return Certificates;
}

class EmailSendTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    DBObject()->SetAuthorID(1);
    // The first queue test stores a BCC list in this column, so it must exist before any row is
    // queued.
    Run(u"ALTER TABLE Communications ADD COLUMN BCCList VARCHAR(400)");
    // A filler first: identities below 2 count as missing.
    Run(u"INSERT INTO Status (Name) VALUES ('Filler'), ('Email Ready To Send'), ('Email Sent')");
    // A single column comes back as the bare number. at(0) throws if the row is not there, which
    // fails the set-up instead of letting a test run with a wrong identity.
    ReadyID = std::stoi(Rows(u"SELECT ID FROM Status WHERE Name = 'Email Ready To Send'").at(0));
    SentID = std::stoi(Rows(u"SELECT ID FROM Status WHERE Name = 'Email Sent'").at(0));
    // The hook captures this fixture, so it must not outlive it; TearDown() puts the default hooks
    // back.
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string& aLink, const std::u16string& aDetail) {
      Logged.push_back({U8(aText), U8(aClass), U8(aLink), U8(aDetail)});
    };
    CAFile = Folder.Path() + "/ca.pem";
    SendCertificates().Trusted.WriteCertFile(CAFile);
    InstallEmailServices();
  }
  void TearDown() override {
    FreeEmailService();
    Server.reset();
    LogHooks() = TfwLogHooks();
    UnregisterAllClasses();
    FrameworkDBTest::TearDown();
  }

  // Starts the stand-in (implicit TLS on port 465 of this program's loopback address) and points the
  // user's settings at it. False when port 465 cannot be had.
  bool StartServer(TSmtpStandInOptions Options, std::u16string_view AuthType = u"Simple Login") {
    Options.User = kSendUser;
    Options.Password = kSendPassword;
    // An empty certificate means the test did not choose one; the connection cases set theirs
    // before calling.
    if (Options.Certificate.CertPem.empty()) Options.Certificate = SendCertificates().Good;
    // Read before Options is moved from, as the flag is needed to choose the constructor.
    const bool Implicit = Options.ImplicitTLS;
    Server = Implicit ? std::make_unique<TSmtpStandIn>(std::move(Options), TestLoopbackAddress(),
                                                       fwSMTPImplicitTLSPort)
                      : std::make_unique<TSmtpStandIn>(std::move(Options));
    // Leaves before any setting is written, so a caller that gets false can only skip or fail.
    if (!Server->Listening()) return false;
    TfwSettingsStore& Store = SettingsStore();
    Store.WriteString(u"Smtp", u"ServerName", Utf8ToUtf16(Server->Address()), true);
    Store.WriteInteger(u"Smtp", u"ServerPort", Server->Port(), true);
    Store.WriteString(u"Smtp", u"SMTPAuthenticationType", AuthType, true);
    Store.WriteString(u"Smtp", u"CAFile", Utf8ToUtf16(CAFile), true);
    Store.WriteString(u"UserDetails", u"EmailAddress", Utf8ToUtf16(kSendUser), true);
    Store.WriteString(u"UserDetails", u"EmailPassword", ProtectSecret(Utf8ToUtf16(kSendPassword)), true);
    return true;
  }
  // Every call switches RunAutomatically on again. A test that wants the account dialog must keep
  // the reference and switch it off afterwards, without calling this again.
  TfwEmailFunction& Service() {
    TfwEmailFunction* Found = TfwEmailFunction::Global();
    if (Found == nullptr) throw std::runtime_error("no e-mail service");
    Found->RunAutomatically = true;
    return *Found;
  }

  // A queued row of user 1 unless the values say otherwise; answers its identity.
  int32_t Queue(const std::string& aTo, const std::string& aTitle, const std::string& aExtraColumns = "",
                const std::string& aExtraValues = "", int32_t aStaff = 1) {
    // The values are pasted between quotes, so they must not contain an apostrophe, and the extra
    // columns and values must each begin with a comma. The counter is a single minute digit: the
    // first row gets 10:01:00, the second 10:02:00, so a test can queue nine rows at most.
    Run(Utf8ToUtf16(
        "INSERT INTO Communications (StaffID, StatusID, Outgoing, Sent, WhoFrom, WhoToList, Title, "
        "PlainContent, DateCreated" +
        aExtraColumns + ") VALUES (" + std::to_string(aStaff) + ", " + std::to_string(ReadyID) +
        ", TRUE, FALSE, 'me@coop.example', '" + aTo + "', '" + aTitle + "', 'Body of " + aTitle +
        "', TIMESTAMP '2024-09-15 10:0" + std::to_string(++Queued) + ":00'" + aExtraValues + ")"));
    // Identities grow, so the highest one belongs to the row just inserted.
    return std::stoi(Rows(u"SELECT MAX(ID) FROM Communications").at(0));
  }
  // StatusID|Sent|whether DateSent is NULL.
  std::string State(int32_t aID) {
    // The send time differs from run to run, so only its presence is reported. With a sent status
    // of 3, a sent row reads "3|True|set".
    const std::vector<std::string> Found = Rows(
        u"SELECT StatusID, Sent, CASE WHEN DateSent IS NULL THEN 'null' ELSE 'set' END FROM Communications "
        u"WHERE ID = " +
        Utf8ToUtf16(std::to_string(aID)));
    return Found.empty() ? "<none>" : Found[0];
  }
  // What State() gives for a row just as Queue() left it; comparing with this shows that a run did
  // not touch the row.
  std::string Ready() const { return std::to_string(ReadyID) + "|False|null"; }
  std::string SentState() const { return std::to_string(SentID) + "|True|set"; }
  // Text and class must match exactly, while link and detail are ignored. Tests that need a prefix
  // or the detail search Logged themselves.
  bool WasLogged(const std::string& aClass, const std::string& aText) const {
    return std::any_of(Logged.begin(), Logged.end(),
                       [&](const TSendLogEntry& E) { return E.Class == aClass && E.Text == aText; });
  }
  // Binary mode keeps line ends and zero bytes as given. The temporary stream closes at the end of
  // its statement, so the file is complete before the path is returned.
  std::string WriteFile(const std::string& aName, const std::string& aBytes) {
    const std::string Path = Folder.Path() + "/" + aName;
    std::ofstream(Path, std::ios::binary) << aBytes;
    return Path;
  }
  // The indexes of the commands starting with aVerb.
  static std::vector<size_t> CommandsNamed(const std::vector<TSmtpCommand>& aCommands,
                                           const std::string& aVerb) {
    std::vector<size_t> Found;
    for (size_t I = 0; I < aCommands.size(); ++I)
      if (aCommands[I].Line.rfind(aVerb, 0) == 0) Found.push_back(I);
    return Found;
  }

  // Null until StartServer() is called; tests that need no server leave it so.
  std::unique_ptr<TSmtpStandIn> Server;
  std::vector<TSendLogEntry> Logged;
  std::string CAFile;
  // Queued counts the rows of one test and supplies the minute of their creation times.
  int32_t ReadyID = 0, SentID = 0, Queued = 0;
};

// The header block of a message, and the body of the MIME part whose headers mention aFileName.
std::string HeaderBlock(const std::string& aData) {
  // Keeps the first line end of the blank line, so the last header also ends in "\r\n". Checks
  // that search for "\r\nName: value\r\n" can then match any header except the very first, which
  // has no line end before it.
  return aData.substr(0, aData.find("\r\n\r\n") + 2);
}
std::string AttachmentBody(const std::string& aData, const std::string& aFileName) {
  // Searches from the file name to the blank line that ends the part's headers, then to the next
  // line starting with "--". Base64 text has no hyphen, so that line can only be the boundary. A
  // missing part gives a readable text, which then appears in the failed comparison.
  const size_t Name = aData.find("filename=\"" + aFileName + "\"");
  if (Name == std::string::npos) return "<no part named " + aFileName + ">";
  const size_t Start = aData.find("\r\n\r\n", Name) + 4;
  const size_t End = aData.find("\r\n--", Start);
  return TestBase64Decode(aData.substr(Start, End - Start));
}

// Four rows cover the four outcomes: another user's row, a row without a usable address, one that
// is sent and one the server refuses. The refused row comes after the good one, so the history
// lists them in that order.
TEST_F(EmailSendTest, AQueueOfFourSendsTheGoodRowAndKeepsTheRefusedOneQueued) {
  TSmtpStandInOptions Refusing;
  Refusing.Refused = {"refused@farm.example"};
  ASSERT_TRUE(StartServer(Refusing));
  // Holds a zero byte, a byte above 127 and a line with a single dot, which would end an SMTP
  // message if sent unencoded. The length is taken with sizeof less the terminator, because a
  // plain string conversion would stop at the zero byte.
  static const char PdfBytes[] = "%PDF-1.4\n\x00\x01\xFF binary \r\n.\r\n tail";
  const std::string Pdf(PdfBytes, sizeof PdfBytes - 1);
  const std::string PdfPath = WriteFile("harvest report.pdf", Pdf);
  const int32_t OtherUser = Queue("other@farm.example", "Not mine", "", "", 2);
  const int32_t NoAt = Queue("nobody at all", "No address");
  const int32_t Good =
      Queue("Ann Berg <ann@farm.example>", "Harvest report", ", EmailCCList, BCCList, FileAttachments",
            ", 'cc@farm.example', 'bcc@farm.example', '\"" + PdfPath + "\"'");
  const int32_t Refused = Queue("refused@farm.example", "Refused <b>now</b>");

  // The count covers delivered rows only, so the refused one does not add to it.
  EXPECT_EQ(Service().SendSystemEmails(nullptr), 1);

  const std::vector<TSmtpDelivery> Sent = Server->Deliveries();
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Sent[0].From, kSendUser);
  // The envelope holds bare addresses, without the display name, in the order To, Cc, Bcc.
  EXPECT_EQ(Sent[0].Recipients,
            (std::vector<std::string>{"ann@farm.example", "cc@farm.example", "bcc@farm.example"}));
  const std::string Headers = HeaderBlock(Sent[0].Data);
  EXPECT_NE(Headers.find("\r\nFrom: me@coop.example\r\n"), std::string::npos) << Headers;
  EXPECT_NE(Headers.find("\r\nTo: Ann Berg <ann@farm.example>\r\n"), std::string::npos) << Headers;
  EXPECT_NE(Headers.find("\r\nCc: cc@farm.example\r\n"), std::string::npos) << Headers;
  EXPECT_NE(Headers.find("\r\nSubject: Harvest report\r\n"), std::string::npos) << Headers;
  // The whole message is searched, not just the headers, since the BCC address may appear only in
  // the envelope.
  EXPECT_EQ(Sent[0].Data.find("bcc@farm.example"), std::string::npos) << "a BCC address is never written";
  EXPECT_NE(Sent[0].Data.find("\r\nBody of Harvest report\r\n"), std::string::npos) << Sent[0].Data;
  EXPECT_EQ(AttachmentBody(Sent[0].Data, "harvest report.pdf"), Pdf);

  EXPECT_EQ(State(Good), SentState());
  EXPECT_EQ(State(Refused), Ready()) << "a refused row stays queued, DateSent NULL";
  EXPECT_EQ(State(OtherUser), Ready());
  EXPECT_EQ(State(NoAt), Ready());
  // Only the two rows that were tried leave history. The other user's row and the one without an
  // address are absent, so they were passed over and not counted as failures.
  EXPECT_EQ(Rows(u"SELECT LinkID, ChangeType, StatusID FROM EditHistory WHERE LinkTable = 'Communications' "
                 u"ORDER BY ID"),
            (std::vector<std::string>{std::to_string(Good) + "|Email Sent|" + std::to_string(SentID),
                                      std::to_string(Refused) + "|Email Failed|" + std::to_string(ReadyID)}));

  // The login went over TLS, after the upgrade, once for the run.
  const std::vector<TSmtpCommand> Commands = Server->Commands();
  const std::vector<size_t> StartTls = CommandsNamed(Commands, "STARTTLS"),
                            Auth = CommandsNamed(Commands, "AUTH");
  ASSERT_EQ(StartTls.size(), 1u);
  ASSERT_EQ(Auth.size(), 1u);
  // The index is the position in the command sequence, so a larger one means the login came after
  // the upgrade.
  EXPECT_GT(Auth[0], StartTls[0]);
  EXPECT_TRUE(Commands[Auth[0]].Secure);
  EXPECT_EQ(Server->Logins(), (std::vector<std::string>{std::string(kSendUser) + ":" + kSendPassword}));
  EXPECT_TRUE(std::none_of(Logged.begin(), Logged.end(), [](const TSendLogEntry& E) {
    return (E.Text + E.Detail + E.Link).find(kSendPassword) != std::string::npos;
  }));

  // What came from the row is escaped in the log.
  EXPECT_TRUE(std::any_of(Logged.begin(), Logged.end(), [](const TSendLogEntry& E) {
    return E.Class == "Error" && E.Text.find("Refused &lt;b&gt;now&lt;/b&gt;. Sending Failed") == 0;
  }));
  EXPECT_TRUE(std::none_of(Logged.begin(), Logged.end(), [](const TSendLogEntry& E) {
    return E.Text.find("<b>now") != std::string::npos;
  }));

  // The next run tries the refused row again and leaves the sent one alone.
  Service().SendSystemEmails(nullptr);
  EXPECT_EQ(Server->Deliveries().size(), 1u);
  EXPECT_EQ(CommandsNamed(Server->Commands(), "RCPT TO:<refused@farm.example>").size(), 2u);
  EXPECT_EQ(CommandsNamed(Server->Commands(), "RCPT TO:<ann@farm.example>").size(), 1u);
  EXPECT_EQ(State(Refused), Ready());
}

// Sessions() counts connections, so zero proves that the service decided before contacting the
// server, not that it connected and found nothing to do.
TEST_F(EmailSendTest, AnEmptyQueueOrARunningDownloadConnectsToNothing) {
  ASSERT_TRUE(StartServer({}));
  Queue("someone@farm.example", "Of another user", "", "", 2);
  EXPECT_EQ(Service().SendSystemEmails(nullptr), 0);
  EXPECT_TRUE(WasLogged("SectionEnd", "There are no messages to send."));
  EXPECT_EQ(Server->Sessions(), 0);

  // Nor does a send start while a download runs.
  Queue("ann@farm.example", "Mine");
  // Set by hand to put the service in the state of a running download. The expected message must
  // be registered before the call that shows it.
  Service().Downloading = true;
  ScriptedDialogs().Expect(dkMessage,
                           u"Cannot send emails while emails are being sent or downloaded, please wait "
                           u"until this has finished");
  EXPECT_EQ(Service().SendSystemEmails(nullptr), 0);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Server->Sessions(), 0);
  Service().Downloading = false;
  // The same row goes out once the flag is cleared, so the refused run left it queued.
  EXPECT_EQ(Service().SendSystemEmails(nullptr), 1);
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

// How each way of connecting ends: the transport, the login, the certificate and what the server
// offers.
struct TConnectCase {
  // Used as the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest demands.
  const char* Name;
  bool Implicit;
  // False together with Implicit false leaves no way to encrypt, so the service must give up.
  bool OfferStartTLS;
  // A pointer to member, so that the table can be built at program start without making any keys;
  // the test applies it to the shared certificates when it runs.
  const TTestCertificate TSendCertificates::*Certificate;
  const char16_t* AuthType;
  // Chooses which half of the test's expectations applies.
  bool Connects;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const TConnectCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

// Adds the parameter to the same fixture, leaving EmailSendTest itself usable by the plain tests.
class EmailConnectTest : public EmailSendTest, public ::testing::WithParamInterface<TConnectCase> {};

TEST_P(EmailConnectTest, SendsOnlyOverAVerifiedTLSConnection) {
  const TConnectCase& Case = GetParam();
  TSmtpStandInOptions Options;
  Options.ImplicitTLS = Case.Implicit;
  Options.OfferStartTLS = Case.OfferStartTLS;
  Options.Certificate = SendCertificates().*Case.Certificate;
  if (!StartServer(Options, Case.AuthType))
    GTEST_SKIP() << "port 465 of " << TestLoopbackAddress() << " is not free";
  const int32_t Row = Queue("ann@farm.example", "Report");

  Service().SendSystemEmails(nullptr);

  const std::vector<TSmtpCommand> Commands = Server->Commands();
  const std::vector<size_t> Auth = CommandsNamed(Commands, "AUTH");
  if (Case.Connects) {
    EXPECT_EQ(Server->Deliveries().size(), 1u);
    EXPECT_EQ(State(Row), SentState());
    ASSERT_FALSE(Commands.empty());
    // Everything after the greeting's reply went over TLS: at once, or from the STARTTLS on.
    const std::vector<size_t> StartTls = CommandsNamed(Commands, "STARTTLS");
    EXPECT_EQ(StartTls.empty(), Case.Implicit);
    // STARTTLS itself still travels in clear. For EHLO, STARTTLS, EHLO its index is 1, so commands
    // 0 and 1 must be plain and everything from 2 on secure. With implicit TLS the first command
    // is already secure.
    const size_t FirstSecure = Case.Implicit ? 0 : StartTls.at(0) + 1;
    for (size_t I = 0; I < Commands.size(); ++I)
      EXPECT_EQ(Commands[I].Secure, I >= FirstSecure) << Commands[I].Line;
    // The view makes this a comparison of text; comparing the pointers would not be reliable.
    EXPECT_EQ(Auth.size(), std::u16string_view(Case.AuthType) == u"None" ? 0u : 1u);
    EXPECT_TRUE(WasLogged("Trying", "Attempting SMTP connection"));
    EXPECT_TRUE(std::any_of(Logged.begin(), Logged.end(), [&](const TSendLogEntry& E) {
      return E.Class == "Success" && E.Text == "Connected" &&
             E.Detail == "Host: " + Server->Address() + " <br>User: " + kSendUser;
    }));
  } else {
    EXPECT_TRUE(WasLogged("Error", "Email Server is not connected"));
    // The fixed prefix is 24 characters long, so a longer text means that a reason follows it.
    EXPECT_TRUE(std::any_of(Logged.begin(), Logged.end(), [](const TSendLogEntry& E) {
      return E.Class == "Error" && E.Text.rfind("UNABLE TO CONNECT: <br> ", 0) == 0 && E.Text.size() > 24;
    }));
    EXPECT_TRUE(Server->Deliveries().empty());
    EXPECT_TRUE(Auth.empty()) << "no password goes to a server that is not verified";
    EXPECT_TRUE(Server->Logins().empty());
    EXPECT_TRUE(CommandsNamed(Commands, "MAIL").empty());
    // A failed connection leaves the row queued and writes no history, unlike a refused recipient,
    // which gets an "Email Failed" entry.
    EXPECT_EQ(State(Row), Ready());
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Communications'"),
              (std::vector<std::string>{"0"}));
  }
}

// The first three cases connect, covering each login type once. The others each break one
// condition: the issuer, the host name or the offer of STARTTLS. The bad issuer is tried with both
// transports.
const TConnectCase kConnectCases[] = {
    {"StartTLS", false, true, &TSendCertificates::Good, u"Simple Login", true},
    {"StartTLSWithoutLogin", false, true, &TSendCertificates::Good, u"None", true},
    {"ImplicitTLSOn465", true, false, &TSendCertificates::Good, u"SASL", true},
    {"StartTLSCertificateOfAnotherCA", false, true, &TSendCertificates::Foreign, u"Simple Login", false},
    {"StartTLSCertificateForAnotherHost", false, true, &TSendCertificates::OtherHost, u"Simple Login", false},
    {"NoStartTLSOffered", false, false, &TSendCertificates::Good, u"Simple Login", false},
    {"ImplicitTLSCertificateOfAnotherCA", true, false, &TSendCertificates::Foreign, u"Simple Login", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, EmailConnectTest, ::testing::ValuesIn(kConnectCases),
                         [](const ::testing::TestParamInfo<TConnectCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// A missing attachment is logged as an error but does not stop the message: the call still answers
// true and the file that exists is delivered.
TEST_F(EmailSendTest, AttachmentsAreReadFromAQuotedListAndAMissingFileIsLeftOut) {
  ASSERT_TRUE(StartServer({}));
  const std::string Notes = WriteFile("field notes.txt", "first line\nsecond line\n");
  const std::string Missing = Folder.Path() + "/not here.pdf";

  EXPECT_TRUE(Service().SendSingleMessage(u"ann@farm.example", Utf8ToUtf16(kSendUser), u"Notes",
                                          u"See the notes.", u"", u"",
                                          Utf8ToUtf16("\"" + Notes + "\", \"" + Missing + "\"")));

  const std::vector<TSmtpDelivery> Sent = Server->Deliveries();
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(AttachmentBody(Sent[0].Data, "field notes.txt"), "first line\nsecond line\n");
  EXPECT_EQ(Sent[0].Data.find("not here.pdf"), std::string::npos);
  // The number is that of the listed files, counted whether or not they exist.
  EXPECT_TRUE(WasLogged("Trying", "Adding 2 Attachment(s) please be patient."));
  EXPECT_TRUE(WasLogged("Error", "NOT SENT (Unable to Locate Attachment: \"" + Missing + "\")"));
  // In the logged link every space of the path becomes an underscore, while the logged text is the
  // file name without its extension.
  std::string Link = Notes;
  std::replace(Link.begin(), Link.end(), ' ', '_');
  EXPECT_TRUE(std::any_of(Logged.begin(), Logged.end(), [&](const TSendLogEntry& E) {
    return E.Class == "FileName" && E.Text == "field notes" && E.Link == "Filename=\"" + Link + "\"";
  }));
}

// Sharing a connection is visible from the outside as two deliveries within one session, whose
// last command is QUIT.
TEST_F(EmailSendTest, OneConnectionServesTheWholeRunAndIsClosedAfterIt) {
  ASSERT_TRUE(StartServer({}));
  const int32_t First = Queue("ann@farm.example", "First");
  const int32_t Second = Queue("bob@farm.example", "Second");
  EXPECT_EQ(Service().SendSystemEmails(nullptr), 2);
  EXPECT_EQ(State(First), SentState());
  EXPECT_EQ(State(Second), SentState());
  ASSERT_EQ(Server->Deliveries().size(), 2u);
  // First was queued first, with the lower identity and the earlier creation time, and is
  // delivered first.
  EXPECT_EQ(Server->Deliveries()[0].Recipients, (std::vector<std::string>{"ann@farm.example"}));
  EXPECT_EQ(Server->Deliveries()[1].Recipients, (std::vector<std::string>{"bob@farm.example"}));
  EXPECT_EQ(Server->Sessions(), 1);
  const std::vector<TSmtpCommand> Commands = Server->Commands();
  ASSERT_FALSE(Commands.empty());
  EXPECT_EQ(Commands.back().Line, "QUIT");
  EXPECT_FALSE(Service().SMTPConnected());
}

TEST_F(EmailSendTest, AnAddressCannotCarrySMTPCommands) {
  ASSERT_TRUE(StartServer({}));
  TfwEmailMessage Message;
  Message.From = Utf8ToUtf16(kSendUser);
  // Placed between the brackets of RCPT TO:<...>, this text would read as two complete commands,
  // the second naming another recipient. The address has to be rejected before it reaches the
  // connection.
  Message.To = {u"ann@farm.example>\r\nRCPT TO:<thief@farm.example"};
  Message.Subject = u"Smuggled";
  std::u16string Error;
  EXPECT_FALSE(Service().SendSingleMessage(Message, Error));
  EXPECT_NE(Error.find(u"is not valid"), std::u16string::npos) << U8(Error);
  EXPECT_TRUE(CommandsNamed(Server->Commands(), "RCPT TO:<thief").empty());
  EXPECT_TRUE(Server->Deliveries().empty());

  // Nor can a subject add headers: it is encoded on one header.
  Message.To = {u"ann@farm.example"};
  // The same idea for headers: written as it stands, the line break would start a Bcc header. Here
  // the message is still sent, but with its single recipient and no such header line.
  Message.Subject = u"Hello\r\nBcc: thief@farm.example";
  EXPECT_TRUE(Service().SendSingleMessage(Message, Error)) << U8(Error);
  ASSERT_EQ(Server->Deliveries().size(), 1u);
  EXPECT_EQ(Server->Deliveries()[0].Recipients, (std::vector<std::string>{"ann@farm.example"}));
  const std::string Headers = HeaderBlock(Server->Deliveries()[0].Data);
  EXPECT_EQ(Headers.find("\r\nBcc:"), std::string::npos) << Headers;
}

TEST_F(EmailSendTest, TheSettingsDialogAppliesServerPortAndLoginToTheRunningService) {
  TSmtpStandInOptions Implicit;
  Implicit.ImplicitTLS = true;
  if (!StartServer(Implicit, u"SASL"))
    GTEST_SKIP() << "port 465 of " << TestLoopbackAddress() << " is not free";
  // The service starts with a submission server elsewhere; the dialog moves it to the stand-in.
  SettingsStore().WriteString(u"Smtp", u"ServerName", u"smtp.elsewhere.example", true);
  // These replace what StartServer() stored, before the service is first used, so the dialog has
  // different values to show and to change.
  SettingsStore().WriteInteger(u"Smtp", u"ServerPort", 587, true);
  TfwEmailFunction& Email = Service();
  const std::u16string Downloads = Utf8ToUtf16(Folder.Path() + "/downloads/");
  // The function is only registered here. It runs when ResetEmailSettings() opens the dialog, and
  // the click on OK lets that call return.
  ExpectModal<TfwEmailSettingsForm>([&](TfwEmailSettingsForm& F) {
    EXPECT_EQ(F.SMTPServerName(), u"smtp.elsewhere.example");
    EXPECT_EQ(F.SMTPServerPort(), 587);
    EXPECT_EQ(F.SMTPAuthType(), u"SASL");
    EXPECT_EQ(F.EmailAddress(), Utf8ToUtf16(kSendUser));
    // Emptied first, so that the typed text is the whole content of the field.
    F.edtSMTPServerName->SetText(u"");
    Type(F.edtSMTPServerName, Utf8ToUtf16(Server->Address()));
    F.edtSMTPServerPort->SetText(u"");
    Type(F.edtSMTPServerPort, u"465");
    F.SetSMTPAuthType(u"None");
    F.edtDownloadDir->SetText(u"");
    Type(F.edtDownloadDir, Downloads);
    F.pcSetup->SetActivePage(F.tsSMTP);
    Screenshot(&F, "email_settings_applied");
    Click(F.btnOK);
  });
  Email.ResetEmailSettings(nullptr);
  // The running service must have the new values without being made again; the checks that follow
  // look at the stored copies.
  EXPECT_EQ(Email.SMTPHost(), Utf8ToUtf16(Server->Address()));
  EXPECT_EQ(Email.SMTPPort(), fwSMTPImplicitTLSPort);
  EXPECT_EQ(Email.SmtpAuthType(), satNone);
  // Kept for the next start too, the password still sealed.
  EXPECT_EQ(SettingsStore().ReadString(u"ZTSys", u"EmailDownloadDir", u"", true), Downloads);
  EXPECT_EQ(SettingsStore().ReadInteger(u"Smtp", u"ServerPort", 0, true), fwSMTPImplicitTLSPort);
  EXPECT_EQ(SettingsStore().ReadString(u"Smtp", u"SMTPAuthenticationType", u"", true), u"None");
  const std::u16string Sealed = SettingsStore().ReadString(u"UserDetails", u"EmailPassword", u"", true);
  EXPECT_TRUE(IsProtectedSecret(Sealed));
  EXPECT_EQ(RevealSecret(Sealed), Utf8ToUtf16(kSendPassword));

  // Port 465 now speaks TLS at once, without a login.
  EXPECT_TRUE(
      Email.SendSingleMessage(u"ann@farm.example", Utf8ToUtf16(kSendUser), u"Moved", u"Body", u"", u"", u""));
  const std::vector<TSmtpCommand> Commands = Server->Commands();
  ASSERT_FALSE(Commands.empty());
  // The very first command is secure, so the changed port alone moved the service to implicit TLS.
  EXPECT_TRUE(Commands.front().Secure);
  EXPECT_TRUE(CommandsNamed(Commands, "AUTH").empty());
  EXPECT_EQ(Server->Deliveries().size(), 1u);
}

TEST_F(EmailSendTest, ABlankPasswordAsksForTheAccountBeforeConnecting) {
  ASSERT_TRUE(StartServer({}));
  SettingsStore().WriteString(u"UserDetails", u"EmailPassword", u"", true);
  TfwEmailFunction& Email = Service();
  // Service() has just switched this on; off, the service may ask the user for the missing
  // password.
  Email.RunAutomatically = false;
  ExpectModal<TfwUserEmailDetailsForm>([&](TfwUserEmailDetailsForm& F) {
    EXPECT_EQ(F.EmailAddress(), Utf8ToUtf16(kSendUser));
    Type(F.edtPassword, Utf8ToUtf16(kSendPassword));
    Screenshot(&F, "email_account_asked");
    Click(F.btnOK);
  });
  EXPECT_TRUE(
      Email.SendSingleMessage(u"ann@farm.example", Utf8ToUtf16(kSendUser), u"Asked", u"Body", u"", u"", u""));
  // The typed password was used for this very login, and the next check shows that it was also
  // stored, sealed, for later.
  EXPECT_EQ(Server->Logins(), (std::vector<std::string>{std::string(kSendUser) + ":" + kSendPassword}));
  EXPECT_EQ(Server->Deliveries().size(), 1u);
  EXPECT_EQ(RevealSecret(SettingsStore().ReadString(u"UserDetails", u"EmailPassword", u"", true)),
            Utf8ToUtf16(kSendPassword));
}

// Needs no server, as only the Status table is read.
TEST_F(EmailSendTest, StatusIdentitiesAreLookedUpOnceAndAMissingOneIsShown) {
  TfwEmailFunction& Email = Service();
  EXPECT_EQ(Email.EmailSentStatusID(), SentID);
  // With the name gone a new lookup would find nothing, so the same answer can only come from the
  // kept identity.
  Run(u"UPDATE Status SET Name = 'Renamed' WHERE Name = 'Email Sent'");
  EXPECT_EQ(Email.EmailSentStatusID(), SentID) << "the identity is kept once found";

  Run(u"DELETE FROM Status WHERE Name = 'Email Ready To Send'");
  ScriptedDialogs().Expect(dkMessage,
                           u"The System needs a \"StatusID\" to be created for \"Email Ready To "
                           u"Send\"\rPlease add this, or ask the IT manager to add it.");
  // Zero stands for not found and is not kept. This identity had not been asked for earlier in the
  // test, so no kept value hides the deletion.
  EXPECT_EQ(Email.EmailReadyToSendStatusID(), 0);
  ScriptedDialogs().VerifyAllUsed();
  // Nothing was found, so the next use looks again.
  Run(u"INSERT INTO Status (Name) VALUES ('Email Ready To Send')");
  // The row inserted again gets a new identity, higher than those given out before it.
  EXPECT_GT(Email.EmailReadyToSendStatusID(), SentID);
}

// Plain conversions, so no fixture or database is needed.
TEST(EmailSettingsTest, AuthenticationTypesReadAndWriteAsTheirTexts) {
  const struct {
    const char16_t* Text;
    int32_t Type;
  } Cases[] = {{u"None", satNone}, {u"Simple Login", satSimpleLogin}, {u"SASL", satSASL}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(SmtpAuthTypeFromText(Case.Text), Case.Type);
    EXPECT_EQ(SmtpAuthTypeText(Case.Type), Case.Text);
  }
  // An unknown or empty text falls back to the simple login, not to none, and so does an unknown
  // number such as 7 in the other direction.
  EXPECT_EQ(SmtpAuthTypeFromText(u"CRAM-MD5"), satSimpleLogin);
  EXPECT_EQ(SmtpAuthTypeFromText(u""), satSimpleLogin);
  EXPECT_EQ(SmtpAuthTypeText(7), u"Simple Login");
}

}  // namespace
}  // namespace kvr::test
