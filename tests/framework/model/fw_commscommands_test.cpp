// The e-mail commands over the Farmers sample: replies with the template of the organisation's type,
// forwarding to a main contact, queueing and sending through the recording service (envelope, content,
// a refused recipient), reading the HTML part in the viewer, address groups and picking, diary
// invitations, automatic e-mails and the resource runner's e-mail branch.
#include "framework/controls/fwframeworktrees.h"
#include "framework/data/fwdblookups.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwtextpickerseam.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbosearch.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwcommscommands.h"
#include "framework/model/fwcommsq.h"
#include "framework/shell/fwresourcerunner.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiclipboard.h"
#include "tests/framework/model/fw_commsfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The organisation list the user picks from: answers Chosen for the next modal run.
class TPickingListForm : public TForm, public IfwSearchableListForm {
 public:
  explicit TPickingListForm(TComponent* AOwner) : TForm(AOwner) {}
  std::u16string ClassName() const override { return u"TPickingListForm"; }
  void SetSettingsName(const std::u16string&) override {}
  void SetBusObjTableName(const std::u16string&) override {}
  void SetIconImageIndex(int32_t) override {}
  void SetSQL(const std::u16string&) override {}
  void SetSearchText(const std::u16string&) override {}
  // The list reports itself empty because the choice comes from Chosen, not from rows; SetSQL and
  // SetSearchText above are ignored for the same reason.
  int32_t ItemCount() override { return 0; }
  int32_t ItemID(int32_t) override { return -1; }
  int32_t SelectedID() override { return Chosen(); }
  void SetOpenButtonVisible(bool) override {}
  // The handler is kept so that the getter answers what was set, but this form does not call it: a
  // pick comes from ShowModal and SelectedID, not from a double click.
  TNotifyEvent ListDblClick() const override { return FDblClick; }
  void SetListDblClick(TNotifyEvent aHandler) override { FDblClick = std::move(aHandler); }
  // Answers OK at once without running a modal loop. A user who picks nothing is therefore played
  // by Chosen staying at -1, not by a cancelled form.
  TModalResult ShowModal() override { return mrOk; }
  // Static, since the form is built by the registered factory and a test has no instance to set up
  // beforehand. The value outlives the form and the test, so SetUp puts it back to -1.
  static int32_t& Chosen() {
    static int32_t Value = -1;
    return Value;
  }

 private:
  TNotifyEvent FDblClick;
};

// The address picker: lists what it was asked to load and hands back the entries set beforehand.
class TPickingAddressForm : public TComponent, public IfwEmailAddressesListForm {
 public:
  explicit TPickingAddressForm(TComponent* AOwner) : TComponent(AOwner) {}
  void LoadAllEmails() override { Loads().push_back("all"); }
  void LoadLinkedEmails(const std::u16string& aEmailAddress) override {
    Loads().push_back("linked:" + U8(aEmailAddress));
  }
  // No dialog is shown; the result is what SelectedEmails gives. Picked is not emptied by this, so
  // a second call hands back the same entries until the test sets others.
  std::unique_ptr<TStringList> Execute() override { return SelectedEmails(); }
  // Builds a new list on each call and passes its ownership to the caller, so the static Picked
  // entries stay untouched whatever the caller does with it.
  std::unique_ptr<TStringList> SelectedEmails() const override {
    auto List = std::make_unique<TStringList>();
    for (const std::u16string& Entry : Picked()) List->Add(Entry);
    return List;
  }
  static std::vector<std::string>& Loads() {
    static std::vector<std::string> List;
    return List;
  }
  static std::vector<std::u16string>& Picked() {
    static std::vector<std::u16string> List;
    return List;
  }
};

// The calendar reader: an event for every file that exists, each path it was given kept.
class TStandInCalendarReader : public TfwCalendarEventReader {
 public:
  explicit TStandInCalendarReader(TComponent* AOwner) : TfwCalendarEventReader(AOwner) {}
  bool LoadEventFromFile(const std::u16string& aFileName) override {
    // The path is kept before the file is looked for, so even a path that leads nowhere shows up
    // in Paths.
    Paths().push_back(U8(aFileName));
    if (!std::filesystem::exists(U8(aFileName))) return false;
    // Day numbers with the time as a fraction: .5 is noon and .75 is 18:00 on the same day. The
    // diary test builds its expected question from the same two numbers, so they must change
    // together.
    DateStart = 46700.5;
    DateEnd = 46700.75;
    Summary = u"Harvest meeting";
    LongDescription = u"Location: Barn";
    EventText = Summary;
    return true;
  }
  static std::vector<std::string>& Paths() {
    static std::vector<std::string> List;
    return List;
  }
};

class CommsCommandsTest : public CommsDBTest {
 protected:
  // The base goes first, as it opens the database and registers the recording service. The static
  // lists are emptied because they survive from test to test, and the three classes are registered
  // each time because the base TearDown unregisters all of them.
  void SetUp() override {
    CommsDBTest::SetUp();
    TPickingListForm::Chosen() = -1;
    TPickingAddressForm::Loads().clear();
    TPickingAddressForm::Picked().clear();
    TStandInCalendarReader::Paths().clear();
    RegisterClass(fwSearchableListFormClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TPickingListForm>(O);
    });
    RegisterClass(fwEmailAddressesListFormClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TPickingAddressForm>(O);
    });
    RegisterClass(fwCalendarReaderClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TStandInCalendarReader>(O);
    });
  }
  void TearDown() override {
    // InstallCommunicationsCommands fills this global hook in one of the tests; emptying it keeps
    // the hook from reaching later tests. It is done before the base takes the database down.
    CreateEmailSeam() = nullptr;
    CommsDBTest::TearDown();
  }
  // The input shared by the automatic e-mail tests. The only part that varies is the attachment
  // text; a test that needs another title changes the returned copy.
  static TfwCreateEmailOptions Offer(const std::u16string& aFileNames) {
    TfwCreateEmailOptions Options;
    Options.Title = u"Offer";
    Options.EmailContent = u"Our prices for the season.";
    Options.ToList = u"ann@a.example";
    Options.FromEmail = u"me@coop.example";
    Options.LinkTable = u"Farmers";
    Options.LinkID = farmers::Anna;
    Options.FileNames = aFileNames;
    return Options;
  }
  // Makes the statuses the commands use, so that the rows below can name them.
  void MakeStatuses() {
    // The getters are called for their side effect, that the status rows exist afterwards, so
    // their answers are dropped. Call this before StatusNamed: a missing name gives 0 there, and
    // that 0 would end up in a test row.
    TBaseCommunicationsQ Q(nullptr);
    (void)Q.NewCommunication();
    (void)Q.ReadyToSend();
    (void)Q.EmailViewed();
    (void)Q.EmailSent();
    Run(u"INSERT INTO Status (Name, LinkTable) VALUES ('Email Sent', 'Communications')");
  }
};

TEST_F(CommsCommandsTest, AReplyUsesTheTemplateOfTheOrganisationsTypeAndTheLookedUpStatus) {
  MakeStatuses();
  const int32_t NewStatus = StatusNamed(u"New Communication");
  // Read by name and LinkTable together, where StatusNamed looks at the name alone and answers the
  // lowest ID. This pins the exact row the original message must point to after the reply.
  const std::vector<std::string> LinkSent =
      Rows(u"SELECT ID FROM Status WHERE Name = 'Email Sent' AND LinkTable = 'Communications'");
  // The organisation decides the wording: 3 is of type Social Club and takes the personal
  // template, while 4, a supplier, and no organisation at all take the official one. The first %s
  // is filled with nothing here, hence "Hi !" and "Dear ,", and the second with the user's name.
  const struct {
    const char* Name;
    const char16_t* Organisation;
    const char* Greeting;
  } Cases[] = {
      {"SocialClubIsPersonal", u"3", "Hi !|Cheers, Test User"},
      {"SupplierIsOfficial", u"4", "Dear ,|Regards, Test User"},
      {"NoOrganisationIsOfficial", u"NULL", "Dear ,|Regards, Test User"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const int32_t Original = AddRow(
        u"Title, WhoFrom, WhoToList, EmailCCList, PlainContent, OrganisationsID, LinkTable, LinkID, Outgoing",
        u"'Prices', 'ann@a.example', 'me@coop.example, bob@b.example', 'me@coop.example', 'What do you "
        u"charge?', " +
            std::u16string(C.Organisation) + u", 'Farmers', 2, FALSE");
    TBaseCommunicationsQ Q(nullptr);
    Q.SetID(Original);
    Q.SendReply();
    ASSERT_TRUE(Q.Active());
    EXPECT_EQ(Q.State(), dsEdit) << "the user goes on editing the reply";
    const int32_t Reply = Q.ID();
    EXPECT_NE(Reply, Original);
    // SendReply leaves the query on the new row in edit state. Column reads through its own SQL,
    // so the row is posted before its values are compared.
    Q.Post();
    EXPECT_EQ(
        Column(
            u"Title, ReplyToID, StatusID, Outgoing, Sent, WhoFrom, WhoToList, EmailCCList, LinkTable, LinkID",
            Reply),
        "RE: Prices|" + std::to_string(Original) + "|" + std::to_string(NewStatus) +
            "|True|False|me@coop.example|ann@a.example|bob@b.example|Farmers|2");
    EXPECT_EQ(Column(u"PlainContent", Reply),
              std::string(C.Greeting) + "|--- you wrote ---|What do you charge?");
    // A NULL organisation reads back as empty text, so the word NULL used to build the INSERT is
    // turned into "" for the comparison.
    EXPECT_EQ(Column(u"OrganisationsID", Reply), U8(C.Organisation) == "NULL" ? "" : U8(C.Organisation));
    // The reply also changes the message it answers: that row gets the looked-up "Email Sent"
    // status and is marked complete.
    EXPECT_EQ(Column(u"StatusID, Complete", Original), LinkSent.at(0) + "|True");
  }
}

TEST_F(CommsCommandsTest, AReplyWithCopiedTextQuotesEachLine) {
  MakeStatuses();
  const int32_t Original = AddRow(u"Title, WhoFrom, WhoToList, PlainContent, OrganisationsID",
                                  u"'Visit', 'club@chess.example', 'me@coop.example', 'Come on Friday', 3");
  // Two lines joined by CR LF, so the test can see that each one gets its own ">> ". The quoted
  // text fills the first %s of "Hi %s!", which gives "Hi >> Friday works", a line break, then ">>
  // See you!".
  Clipboard().SetAsText(u"Friday works\r\nSee you");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Original);
  Q.SendReplyIncludingCopiedText(nullptr);
  Q.Post();
  EXPECT_EQ(Column(u"PlainContent", Q.ID()),
            "Hi >> Friday works\r\n>> See you!|Cheers, Test User|--- you wrote ---|Come on Friday");
  // The clipboard is shared by the whole process, so the text is removed before another test can
  // find it.
  Clipboard().Clear();
}

TEST_F(CommsCommandsTest, RemoveREandFWDTakesOutExactPrefixesOnly) {
  // Matching is by exact case: "RE: ", "Re: ", "FWD: " and "FW: " go, while "Fwd: " and "re: "
  // stay. Prefixes are taken off repeatedly, so "RE: RE: Offer" ends as "Offer".
  const struct {
    const char16_t* Title;
    const char* Expected;
  } Cases[] = {
      {u"RE: FWD: Offer", "Offer"}, {u"Re: FW: Offer", "Offer"}, {u"Fwd: Offer", "Fwd: Offer"},
      {u"re: Offer", "re: Offer"},  {u"Offer", "Offer"},         {u"RE: RE: Offer", "Offer"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(U8(TBaseCommunicationsQ::RemoveREandFWD(C.Title)), C.Expected) << U8(C.Title);
}

TEST_F(CommsCommandsTest, ForwardingMakesARowForTheMainContact) {
  MakeStatuses();
  // The user already holds identity 1 in People, so Greta becomes 2, the number that the address
  // row and MainContactID below rely on.
  Run(u"INSERT INTO People (FullName) VALUES ('Greta Green')");
  Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email) VALUES ('People', 2, 'greta@seeds.example')");
  Run(u"UPDATE Organisations SET MainContactID = 2 WHERE ID = 4");
  BusObjList().CreateBOsFromDB();
  const int32_t Original =
      AddRow(u"Title, WhoFrom, PlainContent, StatusID, FileAttachments, LinkTable, LinkID",
             u"'Seed order', 'ann@a.example', 'Ten bags', " + IntToStr(StatusNamed(u"Email Sent")) +
                 u", '\"/tmp/order.pdf\"', 'Farmers', 1");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Original);
  // The refusal comes first: with No, the command must leave the table at its one row, which also
  // gives the second half of the test a known start.
  Answer(u"Forward email? Please pick who to send it to ...", false);
  Q.ForwardEmail(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Communications"), (std::vector<std::string>{"1"}));

  // Seed Supplies has Greta as its main contact since the UPDATE above, so picking organisation 4
  // is enough to give both the recipient address and the name in the greeting.
  TPickingListForm::Chosen() = comms::Supplier;
  Answer(u"Forward email? Please pick who to send it to ...", true);
  ScriptedDialogs().Expect(
      dkMessage,
      u"Remember to pick some email addresses for this email. It will be sent automatically the "
      u"next time you \"Send waiting emails now\"");
  Q.ForwardEmail(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // After a forward the query stands on the new row, so its ID is the forwarded message and no
  // longer Original.
  const int32_t Forwarded = Q.ID();
  ASSERT_NE(Forwarded, Original);
  // The attachment and the Farmers link come over from the original. The organisation and
  // recipient come from the pick, the sender and StaffID from the current user, and the status
  // starts again at "New Communication".
  EXPECT_EQ(
      Column(u"Title, StatusID, OrganisationsID, WhoFrom, WhoToList, FileAttachments, LinkTable, LinkID, "
             u"Outgoing, Sent, StaffID",
             Forwarded),
      "FWD: Seed order|" + std::to_string(StatusNamed(u"New Communication")) +
          "|4|me@coop.example|greta@seeds.example|\"/tmp/order.pdf\"|Farmers|1|True|False|1");
  EXPECT_EQ(
      Column(u"PlainContent", Forwarded),
      "Dear Greta Green,|Regards, Test User|--- forwarded ---|(Forwarded by: me@coop.example)\n\rTen bags");
  EXPECT_EQ(Column(u"StatusID", Original), std::to_string(StatusNamed(u"Email Sent")))
      << "an e-mail already sent keeps its status";
}

TEST_F(CommsCommandsTest, SendEmailLaterQueuesTheRowAndMarksEachResend) {
  MakeStatuses();
  const int32_t ID = AddRow(u"Title, WhoFrom, WhoToList, EmailCCList, Sent, Outgoing",
                            u"'Invoice', 'me@coop.example', 'ann@a.example', 'bob@b.example', TRUE, TRUE");
  TBaseCommunicationsQ Q(nullptr);
  // The mark is added once for each time a sent row is queued: "Invoice" becomes "Invoice
  // (resending)", and the second pass adds the same words to that title.
  for (const char* Expected : {"Invoice (resending)", "Invoice (resending) (resending)"}) {
    // SendEmailLater sets Sent back to False, so each pass must first make the row look sent
    // again; otherwise the second pass would add no mark.
    Run(u"UPDATE Communications SET Sent = TRUE WHERE ID = " + IntToStr(ID));
    Q.SetID(ID);
    Q.SendEmailLater(nullptr);
    // The command changes the row but does not save it. The caller posts, as the user would,
    // before the database shows the new title and status.
    EXPECT_EQ(Q.State(), dsEdit);
    EXPECT_EQ(LastTimedMessage(),
              "This message will be emailed to: ann@a.example, bob@b.example. Next time the server runs");
    Q.Post();
    EXPECT_EQ(
        Column(u"Title, StatusID, Outgoing, Sent", ID),
        std::string(Expected) + "|" + std::to_string(StatusNamed(u"Email Ready To Send")) + "|True|False");
  }
  // Queued again without being sent in between: nothing more is appended.
  Q.SendEmailLater(nullptr);
  Q.Post();
  EXPECT_EQ(Column(u"Title", ID), "Invoice (resending) (resending)");

  // "ann" has no domain and so does not count as an address. The command then gives its message
  // and leaves StatusID NULL, which Column shows as empty text.
  const int32_t NoAddress = AddRow(u"Title, WhoFrom, WhoToList", u"'Draft', 'me@coop.example', 'ann'");
  Q.SetID(NoAddress);
  Q.SendEmailLater(nullptr);
  EXPECT_EQ(LastTimedMessage(),
            "\"WhoToList\" or \"WhoFrom\" field do not contain a valid email address, please reformat");
  EXPECT_EQ(Column(u"StatusID", NoAddress), "");
}

TEST_F(CommsCommandsTest, CreateEmailQueuesAnAutomaticEmail) {
  // Runs before MakeStatuses, while no ready-to-send status exists. CreateEmail then answers -1
  // after telling the user, and adds no row; callers must check for that -1 before using the ID.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwNoReadyToSendStatus));
  EXPECT_EQ(TBaseCommunicationsQ::CreateEmail(Offer(u"")), -1);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Communications"), (std::vector<std::string>{"0"}));

  MakeStatuses();
  const std::string Ready = std::to_string(StatusNamed(u"Email Ready To Send"));
  // Blank and empty file names are both stored as nothing. A real path is stored in double quotes,
  // so that the space in "offer 2027.pdf" does not split it when the list is read back.
  const struct {
    const char16_t* FileNames;
    const char* Stored;
  } Cases[] = {{u"   ", ""}, {u"", ""}, {u"/data/offer 2027.pdf", "\"/data/offer 2027.pdf\""}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.FileNames));
    const int32_t ID = TBaseCommunicationsQ::CreateEmail(Offer(C.FileNames));
    ASSERT_GT(ID, 0);
    EXPECT_EQ(
        Column(
            u"Title, PlainContent, WhoToList, WhoFrom, StaffID, StatusID, Outgoing, Sent, LinkTable, LinkID, "
            u"FileAttachments",
            ID),
        "AUTO-EMAIL Offer|Our prices for the season.|ann@a.example|me@coop.example|1|" + Ready +
            "|True|False|Farmers|1|" + C.Stored);
    // DateSent is filled as soon as the e-mail is queued, although Sent is still False, so a date
    // in that column does not show that the message went out.
    EXPECT_NE(Column(u"DateSent", ID), "");
  }
}

TEST_F(CommsCommandsTest, SendAllEmailsNowHandsTheQueueToTheServiceAndMarksTheRowSent) {
  MakeStatuses();
  // The name holds a space to follow it all the way: CreateEmail stores it quoted, and the service
  // must receive one path without the quotes. The recording service notes the name and does not
  // open the file.
  const std::string Attachment = Folder.Path() + "/offer 2027.pdf";
  const int32_t ID = TBaseCommunicationsQ::CreateEmail(Offer(Utf8ToUtf16(Attachment)));
  Run(u"UPDATE Communications SET EmailCCList = 'bob@b.example, cy@c.example' WHERE ID = " + IntToStr(ID));
  // Another user's queued row is not sent.
  Run(u"INSERT INTO Communications (Title, WhoFrom, WhoToList, StatusID, Outgoing, Sent, StaffID) VALUES "
      u"('Theirs', "
      u"'x@coop.example', 'y@y.example', " +
      IntToStr(StatusNamed(u"Email Ready To Send")) + u", TRUE, FALSE, 7)");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(ID);
  // With No, nothing may reach the service, although a row is ready and waiting. The row stays
  // queued for the second call below.
  Answer(u"Send pending emails now, including the current record?", false);
  Q.SendAllEmailsNow();
  EXPECT_TRUE(TRecordingEmailService::Delivered().empty());

  Answer(u"Send pending emails now, including the current record?", true);
  Q.SendAllEmailsNow();
  ScriptedDialogs().VerifyAllUsed();
  // Exactly one message also shows that the row with StaffID 7 was passed over, though its status,
  // Outgoing and Sent match those of the user's own row. ASSERT is used because the next line
  // takes element 0.
  ASSERT_EQ(TRecordingEmailService::Delivered().size(), 1u);
  const TRecordedMessage& M = TRecordingEmailService::Delivered()[0];
  EXPECT_EQ(M.From, "me@coop.example");
  // The recorder lists To before CC, so the order is fixed: ann from WhoToList, then bob and cy,
  // split at the comma from the one EmailCCList text.
  EXPECT_EQ(M.Envelope, (std::vector<std::string>{"ann@a.example", "bob@b.example", "cy@c.example"}));
  EXPECT_EQ(M.Subject, "AUTO-EMAIL Offer");
  EXPECT_EQ(M.Body, "Our prices for the season.");
  EXPECT_EQ(M.Attachments, (std::vector<std::string>{Attachment}));
  EXPECT_EQ(Column(u"Sent, StatusID", ID), "True|" + std::to_string(StatusNamed(u"Email Sent")));
  EXPECT_TRUE(Q.FieldByName(u"Sent")->AsBoolean()) << "the query shows the row as the run left it";
  // Each attempt is noted in EditHistory against the row. A success leaves a single "Email Sent"
  // entry; the refused recipient test expects "Email Failed" in the same place.
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkTable = 'Communications' AND LinkID = " +
                 IntToStr(ID)),
            (std::vector<std::string>{"Email Sent"}));
  EXPECT_EQ(LastTimedMessage(), "Done");

  // A second run finds nothing of this user's to send.
  Answer(u"Send pending emails now, including the current record?", true);
  Q.SendAllEmailsNow();
  EXPECT_EQ(TRecordingEmailService::Delivered().size(), 1u);
  // Logged.back() on an empty vector is undefined behaviour, so the test stops here if nothing was
  // logged.
  ASSERT_FALSE(Logged.empty());
  EXPECT_EQ(Logged.back().Text, "There are no messages to send.");
}

TEST_F(CommsCommandsTest, ARefusedRecipientLeavesTheRowQueuedAndReportsTheFailure) {
  MakeStatuses();
  const int32_t Refused = TBaseCommunicationsQ::CreateEmail(Offer(u""));
  // One good and one refused address in the same message. The recorder returns False at the
  // refused one before it stores anything, so ann gets no copy either and the message fails as a
  // whole.
  Run(u"UPDATE Communications SET WhoToList = 'ann@a.example, bad@x.example' WHERE ID = " +
      IntToStr(Refused));
  TfwCreateEmailOptions Good = Offer(u"");
  Good.Title = u"Second";
  const int32_t Accepted = TBaseCommunicationsQ::CreateEmail(Good);
  // Must be set before the run, since the recorder checks this set for every recipient while it is
  // being handed the message.
  TRecordingEmailService::Refused().insert("bad@x.example");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Accepted);
  Answer(u"Send pending emails now, including the current record?", true);
  Q.SendAllEmailsNow();
  ScriptedDialogs().VerifyAllUsed();
  const std::string Ready = std::to_string(StatusNamed(u"Email Ready To Send"));
  // A failed row keeps the status and Sent value it was queued with. That is what lets the next
  // run pick it up again without the user doing anything.
  EXPECT_EQ(Column(u"Sent, StatusID", Refused), "False|" + Ready);
  EXPECT_EQ(Column(u"Sent", Accepted), "True") << "one failure does not stop the run";
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkID = " + IntToStr(Refused)),
            (std::vector<std::string>{"Email Failed"}));
  // Searched by class because the run may log other entries around the failure. The ASSERT after
  // it keeps the iterator from being read when no error was logged.
  const auto Failure =
      std::find_if(Logged.begin(), Logged.end(), [](const TLoggedEntry& E) { return E.Class == "Error"; });
  ASSERT_NE(Failure, Logged.end());
  // The text is the title, ". Sending Failed", then each recipient followed by ", ", which is why
  // it ends in a comma and a space. The service's own error text goes to Detail, not here.
  EXPECT_EQ(Failure->Text, "AUTO-EMAIL Offer. Sending Failedann@a.example, bad@x.example, ");
  EXPECT_EQ(Failure->Link, "Communications," + std::to_string(Refused));
  EXPECT_EQ(Failure->Detail, "550 mailbox unavailable: bad@x.example");
  // Once the recipient is accepted the next run sends it.
  TRecordingEmailService::Refused().clear();
  Answer(u"Send pending emails now, including the current record?", true);
  Q.SendAllEmailsNow();
  EXPECT_EQ(Column(u"Sent", Refused), "True");
}

TEST_F(CommsCommandsTest, SendAllEmailsNowQueuesANewRowFirstAndLeavesOthersAlone) {
  MakeStatuses();
  // Outgoing but still "New Communication", so it is not in the queue yet. It can be sent only
  // after the command has queued it as the current record.
  const int32_t Fresh = AddRow(u"Title, WhoFrom, WhoToList, StatusID, Outgoing, StaffID",
                               u"'Fresh', 'me@coop.example', 'ann@a.example', " +
                                   IntToStr(StatusNamed(u"New Communication")) + u", TRUE, 1");
  // An incoming message that has been read. Being the current record must not be enough to send it
  // or to change its status.
  const int32_t Viewed = AddRow(u"Title, WhoFrom, WhoToList, StatusID, Outgoing, StaffID",
                                u"'Read one', 'ann@a.example', 'me@coop.example', " +
                                    IntToStr(StatusNamed(u"Email Viewed")) + u", FALSE, 1");
  TBaseCommunicationsQ Q(nullptr);
  // Viewed comes first on purpose: Fresh already exists, so the empty Delivered list also shows
  // that an unqueued row is left alone while another record is current.
  Q.SetID(Viewed);
  Answer(u"Send pending emails now, including the current record?", true);
  Q.SendAllEmailsNow();
  EXPECT_TRUE(TRecordingEmailService::Delivered().empty());
  EXPECT_EQ(Column(u"StatusID", Viewed), std::to_string(StatusNamed(u"Email Viewed")));
  Q.SetID(Fresh);
  Answer(u"Send pending emails now, including the current record?", true);
  Q.SendAllEmailsNow();
  ASSERT_EQ(TRecordingEmailService::Delivered().size(), 1u);
  EXPECT_EQ(TRecordingEmailService::Delivered()[0].Subject, "Fresh");
  EXPECT_EQ(Column(u"Sent", Fresh), "True");
}

TEST_F(CommsCommandsTest, TheCommunicationsTreeSendsThroughTheQuery) {
  MakeStatuses();
  // The sample needs a Communications business object, and CreateBOsFromDB builds the objects from
  // this table, so the row must be there before that call for BusObjByName to find it.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Communications', 'N', "
      u"0, 30)");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* BO = BusObjByName(u"Communications");
  ASSERT_NE(BO, nullptr);
  BO->SetDataset(new TBaseCommunicationsQ(nullptr));
  const int32_t ID = TBaseCommunicationsQ::CreateEmail(Offer(u""));
  // The tree acts through the business object's dataset, so the object is placed on the queued row
  // before the command asks about "the current record".
  BO->SetID(ID);
  auto Form = std::make_unique<TForm>(nullptr);
  TfwCommunicationsTree* Tree = TfwCommunicationsTree::Create(Form.get());
  Answer(u"Send pending emails now, including the current record?", true);
  Tree->SendEmailsNow(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  ASSERT_EQ(TRecordingEmailService::Delivered().size(), 1u);
  EXPECT_EQ(Column(u"Sent", ID), "True");
  // The tree was made on this form, so the form goes first; freeing the business objects before it
  // could leave the tree pointing at objects that are gone.
  Form.reset();
  FreeBusObjList();
}

TEST_F(CommsCommandsTest, WithoutAServiceNothingIsSentAndTheUserIsTold) {
  MakeStatuses();
  // Takes away the service class that the base SetUp registered. Queueing still works, as
  // CreateEmail needs no service; the lack shows when sending starts, and the row then stays
  // unsent.
  UnregisterAllClasses();
  const int32_t ID = TBaseCommunicationsQ::CreateEmail(Offer(u""));
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(ID);
  Answer(u"Send pending emails now, including the current record?", true);
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwNoEmailService));
  Q.SendAllEmailsNow();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Column(u"Sent", ID), "False");
}

TEST_F(CommsCommandsTest, TheHtmlPartIsShownWithoutScriptsOrRemoteContent) {
  MakeStatuses();
  const int32_t ID = AddRow(u"Title, WhoFrom, OrganisationsID, HTMLContent",
                            u"'Newsletter', 'news@acme.example', 2, '<p onclick=\"steal()\">Harvest "
                            u"<b>news</b></p><script>steal()</script>"
                            u"<img src=\"http://tracker.example/pixel.gif\"><img src=\"cid:logo\"><a "
                            u"href=\"javascript:steal()\">x</a>'");
  // A lone opening tag holds nothing to display, so the command stops at its message, without
  // asking the question or opening the viewer.
  const int32_t Empty = AddRow(u"Title, HTMLContent", u"'Plain', '<p>'");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Empty);
  ScriptedDialogs().Expect(dkMessage, u"No content present to show in browser, sorry.");
  Q.OpenInBrowser(nullptr);
  ScriptedDialogs().VerifyAllUsed();

  Q.SetID(ID);
  Answer(u"Open the HTML portion to view?", true);
  std::string Shown;
  // The callback runs while the viewer is open, so the content is copied into Shown for the checks
  // made after the form has closed. Setting the modal result is what ends the modal run and lets
  // OpenInBrowser return.
  ExpectModal<TfwHtmlViewer>([&](TfwHtmlViewer& Viewer) {
    Shown = U8(Viewer.Content());
    EXPECT_EQ(U8(Viewer.Name()), "EmailViewer");
    EXPECT_FALSE(static_cast<bool>(Viewer.HTMLViewer->OnImageRequest)) << "no picture is fetched";
    Screenshot(&Viewer, "fw_comms_emailviewer");
    Viewer.SetModalResult(mrOk);
  });
  Q.OpenInBrowser(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_NE(Shown.find("Harvest"), std::string::npos);
  // The words are looked for anywhere in the text, so "script" covers both the script element and
  // the "javascript:" link, and "steal" covers every handler in the sample.
  for (const char* Unsafe : {"script", "steal", "tracker.example", "onclick"})
    EXPECT_EQ(Shown.find(Unsafe), std::string::npos) << Unsafe << " in " << Shown;
  Q.Post();
  // Viewing counts as reading. The row has an organisation, so the timed message below is the
  // short one, without the note that the next test expects for an unfiled e-mail.
  EXPECT_EQ(Column(u"StatusID, Complete", ID), std::to_string(StatusNamed(u"Email Viewed")) + "|True");
  EXPECT_EQ(LastTimedMessage(), "Newsletter from news@acme.example:  marked as read");
}

TEST_F(CommsCommandsTest, ALetterIsPrintedAndAnUnfiledEmailIsMarkedReadWithANote) {
  MakeStatuses();
  std::vector<std::string> Printed;
  // The hook is global and holds a reference to the local Printed, so it is cleared right after
  // the call; left in place, it would write to a vector that no longer exists once the test ends.
  LiveQueryHooks().PrintReport = [&Printed](const std::u16string& aReportName,
                                            const std::u16string& aLinkTable, int32_t aID) {
    Printed.push_back(U8(aReportName) + "|" + U8(aLinkTable) + "|" + std::to_string(aID));
  };
  const int32_t ID = AddRow(u"Title, WhoFrom", u"'Rent', 'landlord@estate.example'");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(ID);
  Q.PrintLetter(nullptr);
  LiveQueryHooks().PrintReport = nullptr;
  Q.Post();
  EXPECT_EQ(Printed, (std::vector<std::string>{"Print Letter|Communications|" + std::to_string(ID)}));
  // MakeStatuses does not ask for "Letter Printed", so its ID is looked up here, after PrintLetter
  // has run, and not at the top of the test.
  EXPECT_EQ(Column(u"StatusID, Sent", ID), std::to_string(StatusNamed(u"Letter Printed")) + "|True");
  Q.MarkAsRead(nullptr);
  Q.Post();
  EXPECT_EQ(LastTimedMessage(),
            "Rent from landlord@estate.example:  marked as read, NOTE: this communication has no "
            "\"Organisation\" set "
            "so it may be hard to locate in the future.  ");
  EXPECT_EQ(Column(u"StatusID, Complete", ID), std::to_string(StatusNamed(u"Email Viewed")) + "|True");
}

TEST(SafeEmailHtml, KeepsTextAndMarkupButNothingThatRunsOrFetches) {
  // A remote or protocol-relative picture goes as a whole, while a "cid:" one stays. Handlers,
  // remote backgrounds and script links lose just the attribute, so the link text "l" survives. A
  // style block goes only if it imports, a bare "<" becomes "&lt;", an unfinished tag is dropped,
  // and an open body gets its end tag.
  const struct {
    const char16_t* Html;
    const char* Expected;
  } Cases[] = {
      {u"<p class=\"x\">Hi</p>", "<p class=\"x\">Hi</p>"},
      {u"<SCRIPT type=\"text/javascript\">alert(1)</SCRIPT>after", "after"},
      {u"<img src='https://t.example/a.png' alt=\"a\">", ""},
      {u"<img src=\"cid:part1\">", "<img src=\"cid:part1\">"},
      {u"<img src=//t.example/a.png>x", "x"},
      {u"<body onload=\"x()\" background=\"http://t.example/b.jpg\">", "<body></body>"},
      {u"<a href=\"JavaScript:x()\">l</a>", "<a>l</a>"},
      {u"<a href=\"https://acme.example/\">l</a>", "<a href=\"https://acme.example/\">l</a>"},
      {u"<div style=\"background:url(http://t.example/c)\">d</div>", "<div>d</div>"},
      {u"<style>p{color:red}</style>", "<style>p{color:red}</style>"},
      {u"<style>@import url(http://t.example/s.css);</style>ok", "ok"},
      {u"<iframe src=\"http://t.example\"></iframe><link rel=stylesheet href=\"http://t.example\">ok", "ok"},
      {u"<!-- <script>x</script> -->ok", "ok"},
      {u"a < b and <unclosed", "a &lt; b and "},
  };
  for (const auto& C : Cases) EXPECT_EQ(U8(SafeEmailHtml(C.Html)), C.Expected) << U8(C.Html);
}

TEST_F(CommsCommandsTest, AddressesAreSavedAsAGroupOnlyWhenTheUserAgrees) {
  MakeStatuses();
  // Without an organisation there is nothing to attach the group to, so the command gives its
  // message and asks no question.
  const int32_t Unlinked = AddRow(u"Title, WhoToList", u"'No organisation', 'ann@a.example'");
  const int32_t ID = AddRow(u"Title, WhoToList, EmailCCList, OrganisationsID",
                            u"'Board', 'ann@a.example', 'bob@b.example', 2");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Unlinked);
  ScriptedDialogs().Expect(dkMessage, u"Please link this email to one Organisation before saving emails");
  Q.SaveEmailAddresses(nullptr);
  Q.SetID(ID);
  const std::u16string Question =
      u"Save email addresses used on this email to the email database, associated with \"Acme Ltd\"?";
  Answer(Question, false);
  Q.SaveEmailAddresses(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // The addresses put in by the fixture have no Memo, whereas a saved group stores its name there,
  // so this condition counts groups alone.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EmailAddresses WHERE Memo IS NOT NULL"),
            (std::vector<std::string>{"0"}));

  Answer(Question, true);
  // The typed name becomes the Memo of the new row. The three dialogs must be scripted before the
  // call, because the command shows them all before it returns.
  ScriptedDialogs().Expect(dkInput, u"Please enter a NAME / DESCRIPTION for this email group").Value =
      u"Board";
  Answer(u"Done: Edit these EmailAddress records now? ", false);
  Q.SaveEmailAddresses(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // One row holds the whole group: the recipients and the copies are joined into a single Email
  // text, linked to organisation 2, with the current user as author.
  EXPECT_EQ(
      Rows(u"SELECT LinkTable, LinkID, Email, Memo, AuthorID FROM EmailAddresses WHERE Memo IS NOT NULL"),
      (std::vector<std::string>{"Organisations|2|ann@a.example, bob@b.example|Board|1"}));
}

TEST_F(CommsCommandsTest, PickedAddressesFillTheRecipientsThenTheCopies) {
  MakeStatuses();
  const int32_t Empty = AddRow(u"Title, WhoFrom, Outgoing", u"'New', 'me@coop.example', TRUE");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Empty);
  ScriptedDialogs().Expect(
      dkMessage, u"No email address added in the \"WhoToList\", cannot generate list of linked emails");
  Q.AddLinkedEmailAddresses(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // The missing recipient is noticed before the picker is asked to load anything, so no load is
  // recorded.
  EXPECT_TRUE(TPickingAddressForm::Loads().empty());

  // Traced through: ann fills the empty WhoToList, "Board group" is skipped as it holds no
  // address, bob goes to EmailCCList, and the user's own address is left out.
  TPickingAddressForm::Picked() = {u"ann@a.example", u"Board group", u"bob@b.example", u"me@coop.example"};
  Q.AddEmailAddresses(nullptr);
  EXPECT_EQ(U8(Q.FieldByName(u"WhoToList")->AsString()), "ann@a.example");
  EXPECT_EQ(U8(Q.FieldByName(u"EmailCCList")->AsString()), "bob@b.example")
      << "the user's own address is left out of an own e-mail";
  Q.Post();
  // WhoToList is filled by now, so the new address is added behind bob in EmailCCList, and the
  // linked load is made for ann, the recipient.
  TPickingAddressForm::Picked() = {u"cy@c.example"};
  Q.AddLinkedEmailAddresses(nullptr);
  EXPECT_EQ(TPickingAddressForm::Loads(), (std::vector<std::string>{"all", "linked:ann@a.example"}));
  Q.Post();
  EXPECT_EQ(Column(u"WhoToList, EmailCCList", Empty), "ann@a.example|bob@b.example, cy@c.example");
}

TEST_F(CommsCommandsTest, ACalendarAttachmentGoesToTheDiaryAndAPictureIsNotFound) {
  MakeStatuses();
  const std::string Downloads = Folder.Path() + "/downloads";
  std::filesystem::create_directories(Downloads);
  std::ofstream(Downloads + "/invite.ics") << "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  // The row names its attachments without a folder; the command looks for them in the directory
  // stored under this setting, so it must be written before the command runs.
  SysIni()->WriteString(Application().Title(), u"EmailDownloadDir", Utf8ToUtf16(Downloads), true);
  // One name is bare and one is quoted because of its space, so both ways of writing an attachment
  // are split and read.
  const int32_t ID = AddRow(u"Title, FileAttachments", u"'Invitation', 'invite.ics, \"farm photo.jpg\"'");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(ID);
  ScriptedDialogs()
      .Expect(dkMessage, u"Add Event dated " + DateTimeToStr(46700.5) + u" to " + DateTimeToStr(46700.75) +
                             u" to your diary?")
      .Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwCalendarNotFound));
  Q.AddAttachedEventInvitationToDiary(nullptr);
  ScriptedDialogs().VerifyAllUsed();
  // One path alone: the picture does not reach the reader and instead leads to the not-found
  // message scripted above.
  EXPECT_EQ(TStandInCalendarReader::Paths(), (std::vector<std::string>{Downloads + "/invite.ics"}));
  // The memo is the summary, a line break and the long description of the event that the reader
  // filled in, stored for the current user.
  EXPECT_EQ(Rows(u"SELECT StaffID, Memo FROM Events"),
            (std::vector<std::string>{"1|Harvest meeting\r\nLocation: Barn"}));
}

TEST_F(CommsCommandsTest, TheRecordCommandsAndTheRunnersEmailBranchAreInstalled) {
  MakeStatuses();
  InstallCommunicationsCommands();
  std::vector<std::string> Captions;
  for (const TfwRecordCommand& Command : RecordCommandsOf(u"TBaseCommunicationsQ"))
    Captions.push_back(U8(RecordCommandCaption(Command)));
  // The order matters as well as the names, because the calls below take the sender command by its
  // position, at(0).
  EXPECT_EQ(Captions, (std::vector<std::string>{"Add Sender Email Address to this Organisation",
                                                "View Web Version Of This Email"}));
  // Calling an empty std::function throws, so the test stops here if installing the commands did
  // not set the hook.
  ASSERT_TRUE(static_cast<bool>(CreateEmailSeam()));
  // The hook gets a title, a text and a file but no addresses, so the user's own address becomes
  // both sender and recipient.
  CreateEmailSeam()(u"Crops Report", u"Every crop", u"/reports/crops.pdf");
  EXPECT_EQ(
      Rows(u"SELECT Title, PlainContent, WhoToList, WhoFrom, FileAttachments FROM Communications"),
      (std::vector<std::string>{
          "AUTO-EMAIL Crops Report|Every crop|me@coop.example|me@coop.example|\"/reports/crops.pdf\""}));
  // The record command registers the sender with the row's organisation, offering to edit it; without
  // an organisation it registers nothing.
  Run(u"UPDATE Communications SET WhoFrom = 'sales@acme.example'");
  TBaseCommunicationsQ Q(nullptr);
  // The e-mail made through the hook is the first row of the table in this test, hence identity 1.
  Q.SetID(1);
  ScriptedDialogs().Expect(dkMessage, u"Please link this email to one Organisation before saving emails");
  RecordCommandsOf(u"TBaseCommunicationsQ").at(0).Run(Q);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EmailAddresses WHERE Email = 'sales@acme.example'"),
            (std::vector<std::string>{"0"}));
  Run(u"UPDATE Communications SET OrganisationsID = 2");
  // Set again after the direct UPDATE, so that the command works on the row with its organisation
  // filled in. The new address must then be linked to organisation 2.
  Q.SetID(1);
  Answer(u"\"sales@acme.example\" email added to the database ... Edit this now?", false);
  RecordCommandsOf(u"TBaseCommunicationsQ").at(0).Run(Q);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT LinkID FROM EmailAddresses WHERE Email = 'sales@acme.example'"),
            (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace kvr::test
