// Receiving e-mail: messages made by the tests filed into Communications, Events and the month folder,
// and the download list over a POP3 stand-in on loopback with STLS and certificates of a CA made at
// set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/data/fwdbhistory.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrdownloadgrid.h"
#include "framework/documents/kvremail.h"
#include "framework/documents/kvricalendar.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/data/fw_dbfixtures.h"
#include "tests/framework/documents/kvrpop3standin.h"
#include "tests/framework/documents/kvrsmtpstandin.h"
#include "tests/framework/documents/kvrtestmailserver.h"

namespace kvr::test {
namespace {

// StartServer gives this address and the password below both to the test server and to the user's
// settings, so a login succeeds only if the service sends exactly what it was configured with.
constexpr char kReceiveUser[] = "me@coop.example";
constexpr char kReceivePassword[] = "pop pass 7";
// The spelling differs in case from the address SetUp stores for Ann. Rows and log entries are
// expected to keep the sender's own spelling, so the comparison must ignore case without rewriting
// the value.
constexpr char kKnownSender[] = "Ann.Known@Acme.example";

// One call of the log hook, its four arguments converted to UTF-8 and kept in the order the hook
// receives them.
struct TReceiveLogEntry {
  std::string Text, Class, Link, Detail;
};

// The two authorities must stay declared ahead of the certificates, because members are
// initialised in declaration order and Good and Foreign are issued by them. Both certificates
// carry the same host names, so the issuer is what sets them apart.
struct TReceiveCertificates {
  TTestCA Trusted{"Test POP CA"};
  TTestCA Rogue{"Rogue POP CA"};
  TTestCertificate Good = Trusted.Issue("DNS:localhost,IP:127.0.0.1");
  TTestCertificate Foreign = Rogue.Issue("DNS:localhost,IP:127.0.0.1");
};
// Built on the first call and then shared by the tests of the process, so keys and certificates
// are not made again for each test.
const TReceiveCertificates& ReceiveCertificates() {
  static const TReceiveCertificates Certificates;
  return Certificates;
}

// A message as the tests write it: LF line ends turned into CR LF.
std::string Eml(const std::string& aText) {
  // The input must hold bare LF only: a CR LF passed in would come out as CR CR LF.
  std::string Out;
  for (char C : aText) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

// A multipart/mixed message of a plain body and the given parts (each a full MIME part text).
std::string MixedMessage(const std::string& aFrom, const std::string& aSubject, const std::string& aBody,
                         const std::vector<std::string>& aParts, const std::string& aExtraHeaders = "") {
  // aExtraHeaders is followed directly by the Subject line, so when it is not empty it must end
  // with a line end. The Message-ID takes the first 8 characters of the subject, so "Invitation
  // one" and "Invitation two" both get <Invitati@test>, and both are still expected to be filed.
  std::string Text = "From: " + aFrom + "\nTo: me@coop.example, Board <board@coop.example>\n" +
                     aExtraHeaders + "Subject: " + aSubject +
                     "\nDate: Tue, 10 Sep 2024 09:30:00 +0000\nMessage-ID: <" + aSubject.substr(0, 8) +
                     "@test>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
                     "Content-Type: text/plain; charset=utf-8\n\n" +
                     aBody + "\n";
  // Each part must bring its own headers and end with a line end, because the next delimiter is
  // appended straight after it. A nested multipart needs a boundary other than b1.
  for (const std::string& Part : aParts) Text += "--b1\n" + Part;
  return Eml(Text + "--b1--\n");
}

// The name goes unescaped into both headers, so a name with folders in it reaches the receiving
// code as written. The content is base64 because Eml would otherwise turn each LF byte of a binary
// file into CR LF.
std::string FilePart(const std::string& aName, const std::string& aBytes,
                     const std::string& aType = "application/pdf") {
  return "Content-Type: " + aType + "; name=\"" + aName + "\"\nContent-Disposition: attachment; filename=\"" +
         aName + "\"\nContent-Transfer-Encoding: base64\n\n" + TestBase64Encode(aBytes) + "\n";
}

// A message without MIME headers. The Message-ID comes from the length of the subject, so "One"
// and "Two" share <plain.3@test>; filing is expected not to depend on the ID being unique.
std::string PlainMessage(const std::string& aFrom, const std::string& aSubject, const std::string& aBody) {
  return Eml("From: " + aFrom + "\nTo: me@coop.example\nSubject: " + aSubject + "\nMessage-ID: <plain." +
             std::to_string(aSubject.size()) + "@test>\n\n" + aBody + "\n");
}

// One event on 12 September 2024 from 10:00 to 11:30. The text serves as a message body and,
// through FilePart, as an attached file; it has no final line end because MixedMessage adds one
// after a body.
const char kEventText[] =
    "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nDTSTART:20240912T100000\nDTEND:20240912T113000\n"
    "SUMMARY:Board meeting\nLOCATION:Depot 4\nDESCRIPTION:Quarterly figures\nEND:VEVENT\nEND:VCALENDAR";

// Binary mode keeps CR LF and NUL bytes as they are, so the result can be compared byte for byte.
// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& aPath) {
  std::ifstream In(aPath, std::ios::binary);
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  return Buffer.str();
}

class EmailReceiveTest : public FrameworkDBTest {
 protected:
  // The order matters: the connection comes before the SQL, the status and organisation IDs are
  // read back before they are used, and the log hook, download folder and CA file are in place
  // before the services are installed.
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    // The filed communications and diary events are expected to carry this number as their
    // StaffID.
    DBObject()->SetAuthorID(1);
    Run(u"ALTER TABLE People ADD COLUMN OrganisationsID INTEGER");
    // Filler is inserted ahead of the wanted status, so that a StatusID equal to NewID speaks for
    // a look-up by name and not for the first row being taken.
    Run(u"INSERT INTO Status (Name) VALUES ('Filler'), ('New Communication')");
    NewID = std::stoi(Rows(u"SELECT ID FROM Status WHERE Name = 'New Communication'").at(0));
    Run(u"INSERT INTO Organisations (Name) VALUES ('Co-op'), ('Acme Farms')");
    // The organisation with the lowest ID is the one expected for a message whose sender is not
    // known.
    CoopID = std::stoi(Rows(u"SELECT MIN(ID) FROM Organisations").at(0));
    AcmeID = std::stoi(Rows(u"SELECT ID FROM Organisations WHERE Name = 'Acme Farms'").at(0));
    Run(Utf8ToUtf16("INSERT INTO People (FullName, OrganisationsID) VALUES ('Ann Known', " +
                    std::to_string(AcmeID) + ")"));
    // Two routes lead to Acme: Ann's address belongs to a person, whose OrganisationsID names it,
    // while the office address is linked to the organisation itself.
    const std::string Ann = Rows(u"SELECT ID FROM People WHERE FullName = 'Ann Known'").at(0);
    // The stored address differs in case only; a near miss must not count.
    Run(Utf8ToUtf16("INSERT INTO EmailAddresses (LinkTable, LinkID, Email) VALUES ('People', " + Ann +
                    ", 'ann.known@acme.EXAMPLE'), ('Organisations', " + std::to_string(AcmeID) +
                    ", 'office@acme.example')"));
    // OnLog runs inside the service's own logging call, which lets a test act in the middle of a
    // download. Its argument refers to an element of Logged, and a further entry may move that
    // element, so a callback must read it before doing anything that logs.
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string& aLink, const std::u16string& aDetail) {
      Logged.push_back({U8(aText), U8(aClass), U8(aLink), U8(aDetail)});
      if (OnLog) OnLog(Logged.back());
    };
    // The slash at the end is needed, because file paths are made from this and MonthFolder by
    // plain concatenation.
    Downloads = Folder.Path() + "/downloads/";
    TfwSettingsStore& Store = SettingsStore();
    Store.WriteString(Application().Title(), u"EmailDownloadDir", Utf8ToUtf16(Downloads), true);
    // Year and month of the application's clock, for example "2024-09/". Only the name is worked
    // out here; a test that puts files there beforehand creates the folder itself.
    MonthFolder = Downloads + U8(FormatDateTime(u"yyyy-mm", Clock().Now())) + "/";
    CAFile = Folder.Path() + "/ca.pem";
    // Only the Trusted authority is written, so a certificate issued by Rogue has no issuer in
    // this file.
    ReceiveCertificates().Trusted.WriteCertFile(CAFile);
    InstallEmailServices();
    InstallCalendarServices();
  }
  // OnLog goes first, since a callback may refer to locals of a test that has ended and freeing
  // the service may still log. The service is freed before the server it may be connected to, and
  // the hooks, which hold this fixture, are reset before the fixture goes.
  void TearDown() override {
    OnLog = nullptr;
    FreeEmailService();
    Server.reset();
    LogHooks() = TfwLogHooks();
    UnregisterAllClasses();
    FrameworkDBTest::TearDown();
  }

  // Throws because a reference cannot stand for a missing service. RunAutomatically is set on each
  // call, since some tests free the service and the next call may hand back a new one.
  TfwEmailFunction& Service() {
    TfwEmailFunction* Found = TfwEmailFunction::Global();
    if (Found == nullptr) throw std::runtime_error("no e-mail service");
    Found->RunAutomatically = true;
    return *Found;
  }
  // Files aRaw as a downloaded message; answers SaveMessage's result.
  bool File(const std::string& aRaw, int32_t* aID = nullptr) {
    // No server takes part: the text is loaded straight into the message. aID is written even when
    // filing fails, so a test should look at the answer before using it.
    TfwIDMessage Message(nullptr);
    Message.LoadFromText(aRaw);
    const bool Filed = Message.SaveMessage();
    if (aID != nullptr) *aID = Message.CommunicationsID;
    return Filed;
  }
  std::vector<std::string> Row(int32_t aID, const std::u16string& aColumns) {
    // The columns of a row come back as one string joined by "|", so the result has one element
    // for a filed message. For an ID without a row it is empty, and the at(0) used by the tests
    // then throws.
    return Rows(u"SELECT " + aColumns + u" FROM Communications WHERE ID = " +
                Utf8ToUtf16(std::to_string(aID)));
  }
  // Lists the direct entries only, folders marked with a slash at the end. Sorting is needed
  // because the directory iterator promises no order. A folder that does not exist gives an empty
  // list, because the error code overload does not throw.
  std::vector<std::string> Files(const std::string& aFolder) const {
    std::vector<std::string> Names;
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator(aFolder, Ignored))
      Names.push_back(Entry.path().filename().string() + (Entry.is_directory() ? "/" : ""));
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  // Gives the first entry of that class containing the text. The pointer leads into Logged and is
  // good only until another entry is added or the list is cleared.
  const TReceiveLogEntry* Find(const std::string& aClass, const std::string& aTextPart) const {
    for (const TReceiveLogEntry& E : Logged)
      if (E.Class == aClass && E.Text.find(aTextPart) != std::string::npos) return &E;
    return nullptr;
  }

  // Starts the stand-in over aMailbox and points the user's settings at it.
  void StartServer(std::vector<std::string> aMailbox, bool aOfferSTLS = true, bool aRogue = false,
                   std::string aDropAfter = {}) {
    // A non-empty aDropAfter is the command line after which the server hangs up, for example "TOP
    // 2 0".
    TPop3StandInOptions Options;
    Options.DropAfter = std::move(aDropAfter);
    // Foreign names the right host but comes from the authority that is not in CAFile, so checking
    // the host name alone would not turn it down.
    Options.Certificate = aRogue ? ReceiveCertificates().Foreign : ReceiveCertificates().Good;
    Options.OfferSTLS = aOfferSTLS;
    Options.User = kReceiveUser;
    Options.Password = kReceivePassword;
    Options.Mailbox = std::move(aMailbox);
    // A server from an earlier call is replaced, so the recorded commands, passwords and sessions
    // start afresh.
    Server = std::make_unique<TPop3StandIn>(std::move(Options));
    // A failed ASSERT leaves this helper only, not the test that called it; the settings below
    // then stay unwritten.
    ASSERT_TRUE(Server->Listening());
    TfwSettingsStore& Store = SettingsStore();
    Store.WriteString(u"Pop3", u"ServerName", u"127.0.0.1", true);
    Store.WriteInteger(u"Pop3", u"ServerPort", Server->Port(), true);
    // The POP3 connection takes its CA file from the Smtp section, so the setting has to be
    // written there.
    Store.WriteString(u"Smtp", u"CAFile", Utf8ToUtf16(CAFile), true);
    Store.WriteString(u"UserDetails", u"EmailAddress", Utf8ToUtf16(kReceiveUser), true);
    // The settings hold the password in protected form while the server was given the plain one. A
    // login therefore also shows that the service unprotects it correctly.
    Store.WriteString(u"UserDetails", u"EmailPassword", ProtectSecret(Utf8ToUtf16(kReceivePassword)), true);
  }
  // A form holding a page control for the download list.
  TfwPageControl& Pages() {
    // Made at the first call and reused afterwards, so a test may call this as often as it likes
    // and gets the same control.
    if (Form == nullptr) {
      Form = Make<TForm>(&Application());
      Form->SetBounds(0, 0, 900, 420);
      PageControl = Make<TfwPageControl>(Form, alClient, pcsNiceColor);
      PageControl->SetParent(Form);
      // With a page already present, a test can tell that the download page was added and also
      // made the active one.
      PageControl->NewTab(u"System Entities", 1, false);
      Form->Show();
    }
    return *PageControl;
  }
  // Gives each row as From|Subject|DownLoad|Delete. The walk moves the dataset's cursor and leaves
  // it on the first row, so a test that edits a row must find its place after this call.
  std::vector<std::string> HeaderRows() {
    std::vector<std::string> Result;
    TClientDataSet* D = Service().EmailHeaderDataset();
    for (D->First(); !D->Eof(); D->Next())
      Result.push_back(
          U8(D->FieldByName(u"From")->AsString() + u"|" + D->FieldByName(u"Subject")->AsString() + u"|" +
             D->FieldByName(u"DownLoad")->AsString() + u"|" + D->FieldByName(u"Delete")->AsString()));
    D->First();
    return Result;
  }
  // Cuts each line at its first blank: "TOP 1 0" gives "TOP". A line without a blank, such as
  // "QUIT", is kept whole because substr then receives npos.
  static std::vector<std::string> Verbs(const std::vector<TPop3Command>& aCommands) {
    std::vector<std::string> Result;
    for (const TPop3Command& C : aCommands) Result.push_back(C.Line.substr(0, C.Line.find(' ')));
    return Result;
  }

  std::unique_ptr<TPop3StandIn> Server;
  std::vector<TReceiveLogEntry> Logged;
  // Empty unless a test sets it; called for each entry after it has been stored in Logged.
  std::function<void(const TReceiveLogEntry&)> OnLog;
  std::string Downloads, MonthFolder, CAFile;
  // Row IDs read back in SetUp: the status of new communications, the organisation of unknown
  // senders, and the organisation of Ann.
  int32_t NewID = 0, CoopID = 0, AcmeID = 0;
  // Null until a test first calls Pages(), so tests without a download list open no window.
  TForm* Form = nullptr;
  TfwPageControl* PageControl = nullptr;
};

TEST_F(EmailReceiveTest, AKnownSendersMessageIsFiledWithItsFilesAndItsEvent) {
  // The length is given because the text holds a NUL byte, at which a plain C string would stop
  // after 9 characters. The literal has 18 characters, so 19 also takes in its terminating NUL.
  const std::string Pdf("%PDF-1.4\n\x00\x01 binary", 19);
  std::filesystem::create_directories(MonthFolder);
  // The attachment "quarterly report.xlsx" is saved with a hyphen for the blank and so meets this
  // file. It must move to quarterly-report001.xlsx and leave this content alone.
  std::ofstream(MonthFolder + "quarterly-report.xlsx") << "taken";
  // The image sits in a related part and has a Content-ID that the HTML refers to. It is expected
  // neither among the attachments nor in the month folder, unlike image001.jpg, which is attached
  // in the ordinary way.
  const std::string Related =
      "Content-Type: multipart/related; boundary=\"r1\"\n\n--r1\nContent-Type: text/html; charset=utf-8\n\n"
      "<p>Logo <img src=\"cid:logo@x\"></p>\n--r1\nContent-Type: image/png\nContent-ID: <logo@x>\n"
      "Content-Disposition: inline; filename=\"logo.png\"\nContent-Transfer-Encoding: base64\n\n" +
      TestBase64Encode("png bytes") + "\n--r1--\n";
  // Two of the names hold folders: "../../x.sh" and "a/b.pdf" must be cut to "x.sh" and "b.pdf"
  // and land in the month folder. The blank in the third name and the markup in the subject are
  // checked further down.
  const std::string Raw =
      MixedMessage("Ann Known <" + std::string(kKnownSender) + ">", "Quarterly <b>figures</b>",
                   std::string("Dear all,\n") + kEventText,
                   {Related, FilePart("report.pdf", Pdf),
                    FilePart("quarterly report.xlsx", "xlsx", "application/octet-stream"),
                    FilePart("../../x.sh", "#!/bin/sh", "text/x-sh"), FilePart("a/b.pdf", "b"),
                    FilePart("image001.jpg", "jpeg", "image/jpeg")},
                   "Cc: Carl <carl@acme.example>\n");
  int32_t ID = 0;
  ASSERT_TRUE(File(Raw, &ID));
  ASSERT_GT(ID, 0);

  // WhoFrom holds the bare address without the display name. The organisation is reached through
  // Ann's person row. The recipients are joined by a comma without a blank, and names are kept in
  // both lists.
  EXPECT_EQ(
      Row(ID, u"Title, WhoFrom, OrganisationsID, StatusID, StaffID, Outgoing, Sent, EmailCCList, WhoToList"),
      (std::vector<std::string>{"Quarterly <b>figures</b>|" + std::string(kKnownSender) + "|" +
                                std::to_string(AcmeID) + "|" + std::to_string(NewID) +
                                "|1|False|True|Carl <carl@acme.example>|"
                                "me@coop.example,Board <board@coop.example>"}));
  // The paths stand in the order of the message's parts, each in quotes and joined by a comma and
  // a blank.
  const std::string Attached = Row(ID, u"FileAttachments").at(0);
  EXPECT_EQ(Attached, "\"" + MonthFolder + "report.pdf\", \"" + MonthFolder +
                          "quarterly-report001.xlsx\", \"" + MonthFolder + "x.sh\", \"" + MonthFolder +
                          "b.pdf\", \"" + MonthFolder + "image001.jpg\"");
  EXPECT_EQ(Files(MonthFolder), (std::vector<std::string>{"b.pdf", "image001.jpg", "quarterly-report.xlsx",
                                                          "quarterly-report001.xlsx", "report.pdf", "x.sh"}));
  EXPECT_EQ(ReadFile(MonthFolder + "report.pdf"), Pdf);
  EXPECT_EQ(ReadFile(MonthFolder + "quarterly-report.xlsx"), "taken");
  EXPECT_EQ(Files(Downloads), (std::vector<std::string>{U8(FormatDateTime(u"yyyy-mm", Clock().Now())) + "/"}))
      << "nothing leaves the month folder";
  const std::string Plain = Row(ID, u"PlainContent").at(0);
  // A rfind from position 0 that answers 0 is a test for "starts with". The stored text has a
  // blank before the line break that the message did not have.
  EXPECT_EQ(Plain.rfind("Dear all, \r\nBEGIN:VCALENDAR", 0), 0u) << Plain;
  EXPECT_NE(Plain.find("EMAIL INCLUDED AN EVENT NOTIFICATION: \rBoard meeting"), std::string::npos) << Plain;
  EXPECT_NE(Row(ID, u"HTMLContent").at(0).find("<img src=\"cid:logo@x\">"), std::string::npos);

  // The event of the body is in the diary, pointing at its communication.
  const std::vector<std::string> Events = Rows(u"SELECT DateStart, DateEnd, StaffID, Memo FROM Events");
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].rfind("2024-09-12 10:00:00|2024-09-12 11:30:00|1|", 0), 0u) << Events[0];
  // The memo ends with the table name and ID of the communication, which leads from the diary
  // entry back to its message.
  const std::string Suffix = "\r\r[Communications " + std::to_string(ID) + "]";
  EXPECT_EQ(Events[0].substr(Events[0].size() - Suffix.size()), Suffix) << Events[0];
  // The whole table is read, so this also shows that adding the event and saving the files leave
  // no history rows of their own.
  EXPECT_EQ(
      Rows(u"SELECT LinkTable, LinkID, ChangeType, StatusID FROM EditHistory"),
      (std::vector<std::string>{"Communications|" + std::to_string(ID) + "|Ins|" + std::to_string(NewID)}));

  // The log shows what came from outside escaped.
  const TReceiveLogEntry* Filed = Find("Standard", " from ");
  ASSERT_NE(Filed, nullptr);
  EXPECT_EQ(Filed->Text, "Quarterly &lt;b&gt;figures&lt;/b&gt; from " + std::string(kKnownSender));
  EXPECT_EQ(Filed->Link, "Communications, " + std::to_string(ID));
  // Entries of every class are looked at, not just the one found above, so the subject may not
  // appear unescaped anywhere in the log's text.
  EXPECT_TRUE(std::none_of(Logged.begin(), Logged.end(), [](const TReceiveLogEntry& E) {
    return E.Text.find("<b>") != std::string::npos;
  }));
  ASSERT_NE(Find("Note", "Event, Board meeting"), nullptr);

  // The same files again are numbered; the second message goes to the organisation's own address.
  int32_t Second = 0;
  // report.pdf exists from the first message, so this one becomes report001.pdf. The sender's
  // address is linked straight to Acme, with no person in between.
  ASSERT_TRUE(File(MixedMessage("office@acme.example", "Again", "Again", {FilePart("report.pdf", "second")}),
                   &Second));
  EXPECT_EQ(Row(Second, u"FileAttachments, OrganisationsID"),
            (std::vector<std::string>{"\"" + MonthFolder + "report001.pdf\"|" + std::to_string(AcmeID)}));
  EXPECT_EQ(ReadFile(MonthFolder + "report001.pdf"), "second");
}

TEST_F(EmailReceiveTest, AnUnknownSendersEventStaysInTheBodyOnly) {
  // A stored address that merely contains the sender's, or the sender's with wildcards, is no match.
  Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email) VALUES ('People', 1, 'xann@acme.example.org')");
  for (const char* Sender :
       {"ann@acme.example", "%@acme.example", "ann.known@acme.exampl_", "o'neil@farm.example"}) {
    SCOPED_TRACE(Sender);
    EXPECT_FALSE(TfwEmailFunction::TestEmailGood(Utf8ToUtf16(Sender)));
    int32_t ID = 0;
    ASSERT_TRUE(File(MixedMessage(Sender, "Invitation", kEventText, {}), &ID));
    // Without a match the message is still filed, under the organisation with the lowest ID, and
    // the sender is stored as given.
    EXPECT_EQ(Row(ID, u"OrganisationsID, WhoFrom"),
              (std::vector<std::string>{std::to_string(CoopID) + "|" + Sender}));
    // The event is still described in the stored text; only the diary entry is withheld, as the
    // count after the loop shows.
    EXPECT_NE(Row(ID, u"PlainContent").at(0).find("EMAIL INCLUDED AN EVENT NOTIFICATION: \r\nBoard meeting"),
              std::string::npos);
  }
  // A display name around the address and a difference in case do not prevent a match.
  EXPECT_TRUE(TfwEmailFunction::TestEmailGood(u"Ann <ANN.KNOWN@acme.example>"));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events"), (std::vector<std::string>{"0"}));
}

TEST_F(EmailReceiveTest, TitlesAndAddressListsFollowTheirRules) {
  // A subject of up to 98 characters is kept whole; from 99 on it is cut to 97, so a title of 99
  // characters comes out shorter than one of 98.
  struct TCase {
    std::string Subject, Title;
  } Cases[] = {{"", "{No Title}"},
               {std::string(98, 'a'), std::string(98, 'a')},
               {std::string(99, 'b'), std::string(97, 'b')},
               {std::string(120, 'c'), std::string(97, 'c')}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Subject.size());
    int32_t ID = 0;
    ASSERT_TRUE(File(PlainMessage(kKnownSender, Case.Subject, "Hello"), &ID));
    EXPECT_EQ(Row(ID, u"Title").at(0), Case.Title);
  }
  // A long recipient list keeps its first 497 characters, and no more than its column holds; blind
  // copies with an address follow the copies.
  std::string To;
  // The list ends between 560 and 581 characters long: more than the limit of 497, yet less than
  // the 600 the column is widened to below. The cut seen there is therefore made by the code and
  // not by the column.
  for (int I = 0; To.size() < 560; ++I)
    To += (I ? "," : "") + std::string("member") + std::to_string(I) + "@coop.example";
  const std::string Raw = Eml("From: " + std::string(kKnownSender) + "\nTo: " + To +
                              "\nCc: cc@coop.example\nBcc: hidden@coop.example\nSubject: Many\n\nBody\n");
  int32_t ID = 0;
  ASSERT_TRUE(File(Raw, &ID));
  // With the column as the fixture made it, 400 characters is the smaller limit and decides.
  EXPECT_EQ(Row(ID, u"WhoToList").at(0), To.substr(0, 400));
  // Widening the column takes its limit out of the way, so the same message now shows the limit of
  // 497.
  Run(u"ALTER TABLE Communications ALTER COLUMN WhoToList AS VARCHAR(600)");
  ASSERT_TRUE(File(Raw, &ID));
  EXPECT_EQ(Row(ID, u"WhoToList").at(0), To.substr(0, 497));
  EXPECT_EQ(Row(ID, u"EmailCCList, PlainContent"),
            (std::vector<std::string>{"cc@coop.example, hidden@coop.example|Body\r"}));
}

TEST_F(EmailReceiveTest, FirstPartOfEmailDropsTags) {
  // A complete tag is removed, a lone ">" is dropped as well, which leaves two blanks in "a  b c",
  // and a "<" that is never closed stays. The preview ends at 249 characters: 250 letters and a
  // tag give 249 letters.
  struct TCase {
    std::string Body, Preview;
  } Cases[] = {{"<b>Hello</b> world", "Hello world"},
               {"a > b <i>c</i>", "a  b c"},
               {"x <unclosed", "x <unclosed"},
               {std::string(260, 'z'), std::string(249, 'z')},
               {std::string(250, 'y') + "<b>", std::string(249, 'y')}};
  for (const TCase& Case : Cases) {
    TfwIDMessage Message(nullptr);
    // The body is set directly, so the preview is tested without parsing a message.
    Message.NonHTMLBody = Utf8ToUtf16(Case.Body);
    EXPECT_EQ(U8(Message.FirstPartOfEmail()), Case.Preview) << Case.Body;
  }
}

TEST_F(EmailReceiveTest, AMessageThatCannotBeFiledIsKeptAsAnEmlFile) {
  // The trigger makes the insert itself fail for titles starting with "Refused", so the message
  // has been read and understood by then and only its filing goes wrong.
  Run(u"CREATE TRIGGER RefuseFiling BEFORE INSERT ON Communications WHEN NewRow.Title LIKE 'Refused%' BEGIN "
      u"RAISE ERROR CODE 10001 MESSAGE 'Refused by the test'; END");
  SettingsStore().WriteBool(Application().Title(), u"MakeEmergencyBackups", true, true);
  std::filesystem::create_directories(MonthFolder + "BackupEmails");
  const std::string Refused = PlainMessage("Eve <eve@evil.example>", "Refused <i>now</i>", "Nothing");
  // The name the counter gives next is taken already, by a copy of an earlier run.
  const int Counter = std::stoi(U8(FrameworkFunctions()->GetUniqueName()).substr(1));
  const std::string Taken =
      MonthFolder + U8(FormatDateTime(u"mm-dd", Clock().Now())) + "_" + std::to_string(Counter + 1) + ".eml";
  std::filesystem::create_directories(MonthFolder);
  std::ofstream(Taken) << "earlier run";
  EXPECT_FALSE(File(Refused));
  EXPECT_EQ(ReadFile(Taken), "earlier run");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Communications"), (std::vector<std::string>{"0"}));
  // The entry's text is the path of the saved file. The link and the content check below both rely
  // on that.
  const TReceiveLogEntry* Failure = Find("MajorError", ".eml");
  ASSERT_NE(Failure, nullptr);
  const std::string Name = U8(FormatDateTime(u"mm-dd", Clock().Now())) + "_";
  EXPECT_EQ(Failure->Text.rfind(MonthFolder + Name, 0), 0u) << Failure->Text;
  EXPECT_EQ(Failure->Link, "File=\"" + Failure->Text + "\"");
  // The saved file must equal the message byte for byte, so that it can be read again later.
  EXPECT_EQ(ReadFile(Failure->Text), Refused);
  // The subject comes from outside, so its markup must be escaped in the detail too. The sender is
  // given without a display name.
  EXPECT_NE(Failure->Detail.find(
                "Problem Downloading: file in \"Refused &lt;i&gt;now&lt;/i&gt;\" From eve@evil.example"),
            std::string::npos)
      << Failure->Detail;
  EXPECT_NE(Failure->Detail.find("Refused by the test"), std::string::npos);

  // Emergency copies: named after the filed row, never over another file.
  for (const char* Old : {"1.eml", "2.eml", "3.eml"})
    std::ofstream(MonthFolder + "BackupEmails/" + Old) << "older copy";
  // The bodies differ, so the loop below can tell by its content which message a copy belongs to.
  const std::string One = PlainMessage(kKnownSender, "One", "1"),
                    Two = PlainMessage(kKnownSender, "Two", "22");
  int32_t First = 0, Second = 0;
  ASSERT_TRUE(File(One, &First));
  ASSERT_TRUE(File(Two, &Second));
  std::vector<std::string> Copies = Files(MonthFolder + "BackupEmails");
  // Three older copies, one copy each of One and Two, and one of the refused message, which is
  // backed up although its filing failed.
  ASSERT_EQ(Copies.size(), 6u);
  int32_t Olds = 0;
  for (const std::string& Copy : Copies) {
    const std::string Content = ReadFile(MonthFolder + "BackupEmails/" + Copy);
    if (Content == "older copy") {
      ++Olds;
      continue;
    }
    // A copy whose plain name is taken gets a suffix, so the ID is what stands before the first
    // "_" or ".": both "1.eml" and a name starting "1_" give "1".
    const std::string Stem = Copy.substr(0, Copy.find_first_of("_."));
    if (Content == One)
      EXPECT_EQ(Stem, std::to_string(First));
    else if (Content == Two)
      EXPECT_EQ(Stem, std::to_string(Second));
    else
      EXPECT_EQ(Content, Refused) << Copy;
  }
  // Had a new copy replaced an older one, fewer than three would be left.
  EXPECT_EQ(Olds, 3);
}

TEST_F(EmailReceiveTest, AMailboxOfThreeIsListedDownloadedAndLeavesTheUnfiledOnTheServer) {
  // Lets the third message fail in the database, after it has been fetched from the server.
  Run(u"CREATE TRIGGER RefuseFiling BEFORE INSERT ON Communications WHEN NewRow.Title LIKE 'Refused%' BEGIN "
      u"RAISE ERROR CODE 10001 MESSAGE 'Refused by the test'; END");
  const std::string Known =
      MixedMessage("Ann Known <" + std::string(kKnownSender) + ">", "Harvest figures",
                   std::string("See the report.\n") + kEventText, {FilePart("report.pdf", "%PDF report")});
  const std::string Stranger = PlainMessage("Stranger <stranger@else.example>", "Cheap offers", "Buy now");
  const std::string Refused = PlainMessage("o'neil@farm.example", "Refused filing", "Cannot be filed");
  // The order gives the messages the numbers 1, 2 and 3, which the command list near the end
  // refers to.
  StartServer({Known, Stranger, Refused});
  TfwPageControl& Tabs = Pages();
  // Must come before connecting: without a page control the service refuses to start.
  Service().SetPageControl(&Tabs);

  Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
  // A known sender's message starts ticked for both download and deletion; the others start
  // unticked and wait for the user's choice.
  EXPECT_EQ(HeaderRows(), (std::vector<std::string>{std::string(kKnownSender) + "|Harvest figures|True|True",
                                                    "stranger@else.example|Cheap offers|False|False",
                                                    "o'neil@farm.example|Refused filing|False|False"}));
  ASSERT_NE(Find("Trying", "3 messages to download<br>Downloading at: "), nullptr);
  TfwDownLoadGrid* List = Service().DownloadManager();
  ASSERT_NE(List, nullptr);
  TTabSheet* Sheet = Tabs.PageByCaption(u"Download Emails");
  ASSERT_NE(Sheet, nullptr);
  EXPECT_EQ(Tabs.ActivePage(), Sheet);
  EXPECT_EQ(List->View().RecordCount(), 3);
  EXPECT_FALSE(List->View().ColumnByField(u"ID")->Visible());
  EXPECT_FALSE(List->tbCancel->Enabled());
  Screenshot(Form, "email_download_list");

  // The user ticks the third message for download and deletion; its filing fails, so it stays.
  TClientDataSet* Headers = Service().EmailHeaderDataset();
  // The break leaves the cursor on the wanted row, and the edit below applies to that row. The
  // check on Eof stops the test if the row was not found.
  for (Headers->First(); !Headers->Eof(); Headers->Next())
    if (Headers->FieldByName(u"Subject")->AsString() == u"Refused filing") break;
  ASSERT_FALSE(Headers->Eof());
  Headers->Edit();
  // Field names are found without regard to case: this is the "DownLoad" that HeaderRows reads.
  Headers->FieldByName(u"Download")->SetAsBoolean(true);
  Headers->FieldByName(u"Delete")->SetAsBoolean(true);
  Headers->Post();
  // The download runs to its end inside the click, so the results can be read straight afterwards.
  Click(List->tbDownLoadToServer);

  const std::vector<std::string> Filed = Rows(u"SELECT ID, Title, WhoFrom FROM Communications");
  ASSERT_EQ(Filed.size(), 1u);
  const std::string ID = Filed[0].substr(0, Filed[0].find('|'));
  EXPECT_EQ(Filed[0], ID + "|Harvest figures|" + kKnownSender);
  EXPECT_EQ(ReadFile(MonthFolder + "report.pdf"), "%PDF report");
  const std::string Memo = Rows(u"SELECT Memo FROM Events").at(0);
  // "[Communications " has 16 characters and "]" has 1, so the last 17 characters plus the length
  // of the ID make up the whole reference.
  EXPECT_EQ(Memo.substr(Memo.size() - ID.size() - 17), "[Communications " + ID + "]");
  const TReceiveLogEntry* Failure = Find("MajorError", ".eml");
  ASSERT_NE(Failure, nullptr);
  EXPECT_EQ(ReadFile(Failure->Text), Refused);
  ASSERT_NE(Find("Standard", "<i>Ignored: \"Cheap offers\" from stranger@else.example.</i>"), nullptr);
  // Only the filed message is gone. The refused one was ticked for deletion too, but a failed
  // filing must keep it on the server, where it can be fetched again.
  EXPECT_EQ(Server->Mailbox(), (std::vector<std::string>{Stranger, Refused}));

  // One connection: secured before the login, the deletion sent once, applied at sign-off.
  const std::vector<TPop3Command> Commands = Server->Commands();
  EXPECT_EQ(Server->Sessions(), 1);
  const std::vector<std::string> Said = Verbs(Commands);
  // Gives the position of the first such command, or the length of the list if there is none. A
  // missing STLS therefore fails the comparison below instead of passing unseen.
  const auto At = [&](const std::string& aVerb) {
    return std::find(Said.begin(), Said.end(), aVerb) - Said.begin();
  };
  EXPECT_LT(At("STLS"), At("USER"));
  // The order alone would not show that the upgrade took effect, so each login command must also
  // have arrived over the secured connection.
  for (const TPop3Command& C : Commands) {
    if (C.Line.rfind("USER", 0) == 0 || C.Line.rfind("PASS", 0) == 0) {
      EXPECT_TRUE(C.Secure) << C.Line;
    }
  }
  std::vector<std::string> Work;
  for (const TPop3Command& C : Commands)
    if (C.Line.rfind("TOP", 0) == 0 || C.Line.rfind("RETR", 0) == 0 || C.Line.rfind("DELE", 0) == 0 ||
        C.Line == "STAT" || C.Line == "QUIT")
      Work.push_back(C.Line);
  // Listing reads only headers with TOP. DELE 1 follows RETR 1 once the message is filed, RETR 3
  // has no DELE after it, and message 2 is never fetched.
  EXPECT_EQ(Work, (std::vector<std::string>{"STAT", "TOP 1 0", "TOP 2 0", "TOP 3 0", "RETR 1", "DELE 1",
                                            "RETR 3", "QUIT"}));
  EXPECT_EQ(Server->Passwords(), (std::vector<std::string>{kReceivePassword}));
  // Text, detail and link are joined before the search, so the password may appear in none of the
  // three.
  EXPECT_TRUE(std::none_of(Logged.begin(), Logged.end(), [](const TReceiveLogEntry& E) {
    return (E.Text + E.Detail + E.Link).find(kReceivePassword) != std::string::npos;
  }));
  // After the run the list is emptied, and the flag, the cancel button and the mouse pointer are
  // back in their resting state, ready for another download.
  EXPECT_EQ(Headers->RecordCount(), 0);
  EXPECT_FALSE(Service().Downloading);
  EXPECT_FALSE(List->tbCancel->Enabled());
  EXPECT_EQ(Screen().Cursor(), crDefault);
  ASSERT_NE(Find("SectionEnd", "Complete<br>Disconnected"), nullptr);
}

TEST_F(EmailReceiveTest, ADownloadRefusesASecondOneAndStopsWhenCancelled) {
  const std::string First = PlainMessage(kKnownSender, "First", "one");
  const std::string Second = PlainMessage(kKnownSender, "Second one", "two");
  StartServer({First, Second});
  Service().SetPageControl(&Pages());
  Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
  TfwDownLoadGrid* List = Service().DownloadManager();
  ASSERT_NE(List, nullptr);
  // Makes the callback act once only. The calls inside it can log as well and would otherwise
  // enter it again.
  bool Checked = false;
  // Waits for the entry that links to the first filed communication, a moment when the download is
  // surely still running.
  OnLog = [&](const TReceiveLogEntry& aEntry) {
    if (Checked || aEntry.Link.rfind("Communications, ", 0) != 0) return;
    Checked = true;
    Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
    EXPECT_EQ(LastTimedMessage(),
              "Cannot download, already downloading, please wait until this has finished");
    ScriptedDialogs().Expect(dkMessage,
                             u"Cannot send emails while emails are being sent or downloaded, please wait "
                             u"until this has finished");
    // Sending is refused during a download as well: a dialog explains it and 0 messages are
    // reported as sent.
    EXPECT_EQ(Service().SendSystemEmails(nullptr), 0);
    EXPECT_TRUE(List->tbCancel->Enabled());
    // Cancelling does not break off the message in hand: the first is still filed and removed from
    // the server, and the second is never requested.
    Click(List->tbCancel);
  };
  Click(List->tbDownLoadToServer);
  EXPECT_TRUE(Checked);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT Title FROM Communications"), (std::vector<std::string>{"First"}));
  EXPECT_EQ(Server->Mailbox(), (std::vector<std::string>{Second}));
  EXPECT_EQ(Server->Sessions(), 1) << "the refused second start connected to nothing";
  for (const TPop3Command& C : Server->Commands()) EXPECT_NE(C.Line, "RETR 2");
  EXPECT_FALSE(Service().Downloading);
}

TEST_F(EmailReceiveTest, AConnectionThatIsNotSecuredSendsNoPassword) {
  // In the first case the server cannot secure the connection at all; in the second it offers to,
  // but with a certificate the CA file does not vouch for.
  struct TCase {
    const char* Name;
    bool OfferSTLS, Rogue;
  } Cases[] = {{"no STLS", false, false}, {"foreign certificate", true, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Logged.clear();
    // A fresh service for each case, so that no connection or page control is carried over from
    // the one before.
    FreeEmailService();
    StartServer({PlainMessage(kKnownSender, "Waiting", "x")}, Case.OfferSTLS, Case.Rogue);
    Service().SetPageControl(&Pages());
    Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
    ASSERT_NE(Find("Error", "UNABLE TO CONNECT:<br>"), nullptr);
    EXPECT_EQ(Server->Passwords(), std::vector<std::string>{});
    // Not even the user name may be sent, so the service must give up before the login begins.
    for (const TPop3Command& C : Server->Commands()) EXPECT_NE(C.Line.substr(0, 4), "USER");
    EXPECT_EQ(Service().DownloadManager(), nullptr);
    EXPECT_EQ(Server->Mailbox().size(), 1u);
  }
  // An empty mailbox says so and shows no list.
  Logged.clear();
  FreeEmailService();
  StartServer({});
  Service().SetPageControl(&Pages());
  Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
  ASSERT_NE(Find("Trying", "0 messages to download"), nullptr);
  EXPECT_EQ(Service().DownloadManager(), nullptr);
  // The connection test logs in and reports the number of messages, and an empty mailbox counts as
  // success.
  EXPECT_TRUE(Service().TestPopConnection());
  ASSERT_NE(Find("Standard", "0 email messages found on server"), nullptr);

  // Without a place for the list nothing connects.
  const int32_t Sessions = Server->Sessions();
  // Freeing the service also drops its page control, and SetPageControl is deliberately not called
  // again before the next start.
  FreeEmailService();
  ScriptedDialogs().Expect(
      dkMessage,
      u"ERROR: System has not assigned a Control to show the email list.\rSorry, exiting.\rPlease "
      u"ask your system admin to \"Allocate a PageControl ERR EmailFunctions-470\"");
  Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // The session count has not moved, so the check for a page control comes before any connection.
  EXPECT_EQ(Server->Sessions(), Sessions);
}

TEST_F(EmailReceiveTest, TheToggleButtonsUntickThenTickEveryRow) {
  TClientDataSet* Headers = Service().EmailHeaderDataset();
  // One row with both ticks and one with neither, a mixed start that tells setting all rows alike
  // apart from inverting each row.
  for (const bool Ticked : {true, false}) {
    Headers->Append();
    Headers->FieldByName(u"From")->SetAsString(Ticked ? u"a@x.example" : u"b@x.example");
    Headers->FieldByName(u"Subject")->SetAsString(u"S");
    Headers->FieldByName(u"Delete")->SetAsBoolean(Ticked);
    Headers->FieldByName(u"DownLoad")->SetAsBoolean(Ticked);
    Headers->Post();
  }
  // The list is built by hand, not by the service, so nothing is attached to its download button.
  // That is what the message "Download action not specified" further down depends on.
  auto* List = Make<TfwDownLoadGrid>(&Pages(), u"Download Emails");
  List->SetDataSet(Headers);
  Pages().AddTab(u"Download Emails", List, 35, clWhite, true);
  // The first click clears the column in both rows and the next sets it in both. Inverting row by
  // row would have given False and True here.
  Click(List->tbToggleDelete);
  EXPECT_EQ(HeaderRows(),
            (std::vector<std::string>{"a@x.example|S|True|False", "b@x.example|S|False|False"}));
  Click(List->tbToggleDelete);
  EXPECT_EQ(HeaderRows(), (std::vector<std::string>{"a@x.example|S|True|True", "b@x.example|S|False|True"}));
  // The download column has a state of its own: its first click unticks, although the delete
  // button has already been used twice.
  Click(List->tbToggleDownload);
  EXPECT_EQ(HeaderRows(), (std::vector<std::string>{"a@x.example|S|False|True", "b@x.example|S|False|True"}));
  EXPECT_EQ(List->View().RecordCount(), 2);
  Click(List->tbDownLoadToServer);
  EXPECT_EQ(LastTimedMessage(), "Download action not specified");
  EXPECT_FALSE(List->tbCancel->Enabled());
  // The dataset comes from the service, which TearDown frees, so the list lets go of it first.
  List->SetDataSet(nullptr);
}

TEST_F(EmailReceiveTest, AListFromALostConnectionTouchesNoOtherMessage) {
  const std::string First = PlainMessage(kKnownSender, "First", "one");
  const std::string Second = PlainMessage(kKnownSender, "Second one", "two");
  // The server hangs up after the list was read; meanwhile another client removes the first message.
  StartServer({First, Second}, true, false, "TOP 2 0");
  Service().SetPageControl(&Pages());
  Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
  ASSERT_EQ(HeaderRows().size(), 2u);
  // With the first message gone, number 1 on the server now means "Second one", while the list
  // still shows "First" under that number.
  Server->SetMailbox({Second});
  // The old connection was dropped, so the service has to connect again and must compare its list
  // with the server before acting on a message number.
  Click(Service().DownloadManager()->tbDownLoadToServer);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Communications"), (std::vector<std::string>{"0"}))
      << "the second message is not filed as the first";
  EXPECT_EQ(Server->Mailbox(), (std::vector<std::string>{Second}));
  // No DELE may be sent at all, since deleting number 1 would now remove the wrong message.
  for (const TPop3Command& C : Server->Commands()) EXPECT_EQ(C.Line.rfind("DELE", 0), std::string::npos);
  EXPECT_NE(Find("Error", "Message 1 on the server is no longer \"First\""), nullptr);
}

TEST_F(EmailReceiveTest, AnAttachedCalendarFileIsOfferedToTheDiary) {
  // The calendar text gets its CR LF before it is encoded, because the conversion of the finished
  // message cannot reach inside the base64 text.
  const std::string Invite = FilePart("invite.ics", Eml(kEventText), "text/calendar");
  // The dates go through DateTimeToStr so that the expected question follows whatever date format
  // is in force.
  const std::u16string Question =
      FormatValues(u"Add Event dated %s to %s to your diary?",
                   DateTimeToStr(EncodeDate(2024, 9, 12) + EncodeTime(10, 0, 0, 0)),
                   DateTimeToStr(EncodeDate(2024, 9, 12) + EncodeTime(11, 30, 0, 0)));
  // The first copy is accepted; the second, saved under a numbered name, is still offered, and refused.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  // Expected dialogs are answered in order: yes for the first message, no for the second. The
  // single row in Events shows that the refusal was respected.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  int32_t First = 0, Second = 0;
  ASSERT_TRUE(File(MixedMessage(kKnownSender, "Invitation one", "Please come", {Invite}), &First));
  ASSERT_TRUE(File(MixedMessage(kKnownSender, "Invitation two", "Please come", {Invite}), &Second));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events"), (std::vector<std::string>{"1"}));
  // The second file is saved under a numbered name even though its event was refused; saving does
  // not depend on the answer.
  EXPECT_EQ(Files(MonthFolder), (std::vector<std::string>{"invite.ics", "invite001.ics"}));
  const std::string Plain = Row(First, u"PlainContent").at(0);
  EXPECT_NE(Plain.find("\r\rCalendar event added: \r"), std::string::npos) << Plain;
  EXPECT_NE(Plain.find("\r\rMESSAGE INCLUDES A CALENDAR EVENT\r\rSAVED AS:\r\rinvite.ics"), std::string::npos)
      << Plain;

  // Without an Events table a body event files nothing more and raises nothing.
  Run(u"DROP TABLE Events");
  // The list of tables is read anew after the drop, so that the dropped table no longer counts as
  // present.
  DBObject()->RefreshTablesList();
  int32_t Third = 0;
  ASSERT_TRUE(File(MixedMessage(kKnownSender, "Body event", kEventText, {}), &Third));
  // Without the table the note about an event is left out of the stored text as well, although the
  // sender is known.
  EXPECT_EQ(Row(Third, u"PlainContent").at(0).find("EMAIL INCLUDED AN EVENT"), std::string::npos);
  EXPECT_EQ(Find("Error", "CALENDAR EVENT"), nullptr);
}

TEST_F(EmailReceiveTest, AMessageTickedOnlyForDeletionIsDeletedUnfiled) {
  const std::string Offer = PlainMessage("Stranger <stranger@else.example>", "Cheap offers", "Buy now");
  const std::string Kept = PlainMessage("other@else.example", "Keep me", "Stay");
  StartServer({Offer, Kept});
  Service().SetPageControl(&Pages());
  Service().ConnectRetrieveMessagesAndShowDownloadGrid(nullptr);
  TClientDataSet* Headers = Service().EmailHeaderDataset();
  // Puts the cursor on message 1, the offer. Its download tick is off because the sender is
  // unknown, so only the delete tick is set.
  Headers->First();
  Headers->Edit();
  Headers->FieldByName(u"Delete")->SetAsBoolean(true);
  Headers->Post();
  Click(Service().DownloadManager()->tbDownLoadToServer);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Communications"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Server->Mailbox(), (std::vector<std::string>{Kept}));
  // Only a row with neither tick is reported as ignored, and its message stays on the server.
  ASSERT_NE(Find("Standard", "<i>Ignored: \"Keep me\" from other@else.example.</i>"), nullptr);
}

}  // namespace
}  // namespace kvr::test
