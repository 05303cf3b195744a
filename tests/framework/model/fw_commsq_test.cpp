// The communications query's records: statuses found or made, address tidying with its warnings, the
// quoted content limit, the warning before a very large message opens, the organisation an incoming
// e-mail is filed under and the sender's address registered when the organisation is set by hand.
#include "framework/model/fwcommsq.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/model/fw_commsfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

using CommsQueryTest = CommsDBTest;

// Rows are read back by ID, so the expected list also records the order of the calls below; moving
// a call changes it. The stored order 9 of "Email Viewed" shows that a found status keeps its own
// values, while "Email Sent" is made with an empty LogicalOrder.
TEST_F(CommsQueryTest, MissingStatusesAreMadeTheOrderedOnesInOrderAndFoundAfterwards) {
  Run(u"INSERT INTO Status (Name, LogicalOrder) VALUES ('Email Viewed', 9)");
  const int32_t Viewed = StatusNamed(u"Email Viewed");
  TBaseCommunicationsQ Q(nullptr);
  EXPECT_EQ(Q.EmailViewed(), Viewed) << "an existing status is found, not made again";
  const int32_t New = Q.NewCommunication();
  const int32_t Ready = Q.ReadyToSend();
  const int32_t Printed = Q.LetterPrinted();
  const int32_t Sent = Q.EmailSent();
  EXPECT_EQ(Q.EmailNew(), New) << "both members name the same status";
  EXPECT_EQ(Rows(u"SELECT Name, LogicalOrder FROM Status ORDER BY ID"),
            (std::vector<std::string>{"Email Viewed|9", "New Communication|1", "Email Ready To Send|2",
                                      "Letter Printed|4", "Email Sent|"}));
  EXPECT_GT(New, 0);
  EXPECT_NE(New, Ready);
  // Both sides matter here: equal IDs would mean that two differently named statuses share one
  // row.
  EXPECT_NE(Printed, Sent);
  // The status of sent e-mails of this table is never made, and looked up again while missing.
  EXPECT_EQ(Q.EmailSentStatusID(), 0);
  // The row made by EmailSent did not satisfy EmailSentStatusID, which gave 0. Naming the link
  // table on that same row is enough for the next call to return it, so the earlier 0 must not be
  // remembered.
  Run(u"UPDATE Status SET LinkTable = 'Communications' WHERE Name = 'Email Sent'");
  EXPECT_EQ(Q.EmailSentStatusID(), Sent);
  // A second query object starts with nothing looked up, so it has to find the rows in the table.
  // The count of five is the one seeded row plus the four made above.
  TBaseCommunicationsQ Other(nullptr);
  EXPECT_EQ(Other.ReadyToSend(), Ready);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Status"), (std::vector<std::string>{"5"}));
}

// WhoFrom and WhoToList are stored in the row and decide whether it counts as the user's own. List
// is the argument to clean and need not equal the stored recipients.
struct CleanCase {
  const char* Name;
  const char16_t* WhoFrom;
  const char16_t* WhoToList;
  const char16_t* List;
  bool ReadyToSend;
  const char* Expected;
  // The one message shown, or nullptr for none.
  const char16_t* Warning;
};

const CleanCase CleanCases[] = {
    {"ReplyToAllLosesExactlyTheOwnAddress", u"me@coop.example", u"ann@a.example",
     u"ann@a.example, me@coop.example, bob@b.example", false, "ann@a.example, bob@b.example", nullptr},
    {"AnAddressHoldingTheOwnOneIsKept", u"me@coop.example", u"x@a.example",
     u"some.me@coop.example, Me <ME@coop.example>", false, "some.me@coop.example", nullptr},
    {"TheUserAmongTheRecipientsMakesTheRowOwn", u"ann@a.example", u"bob@b.example, me@coop.example",
     u"bob@b.example, me@coop.example", false, "bob@b.example", nullptr},
    {"SomeoneElsesRowKeepsTheListWhole", u"ann@a.example", u"bob@b.example",
     u"ann@a.example, me@coop.example,", false, "ann@a.example, me@coop.example", nullptr},
    {"OneClosingBracketMissingWarnsOnce", u"ann@a.example", u"bob@b.example",
     u"Ann <ann@a.example>, Bob <bob@b.example", false, "Ann <ann@a.example>, Bob <bob@b.example",
     u"Email Address(es) supplied contains a value: \"Ann <ann@a.example>, Bob <bob@b.example\" \rwhich "
     u"appears to "
     u"be poorly formatted.\rEither a \"<\" or a \">\" is missing.\rPLEASE CHECK AND RE-TYPE."},
    {"NoAtWhileReadyToSend", u"ann@a.example", u"bob@b.example", u"bob at b", true, "bob at b",
     u"Email Address supplied: \"bob at b\" does not contain a \"@\" character .\rPLEASE CHECK AND RE-TYPE."},
    {"NoAtInSeveralWhileReadyToSend", u"ann@a.example", u"bob@b.example", u"bob, ann", true, "bob, ann",
     u"Email Addresses supplied: \r\"bob, ann\" \rDo not contain a \"@\" character .\rPLEASE CHECK AND "
     u"RE-TYPE."},
    {"NoAtIsQuietWhileNotQueued", u"ann@a.example", u"bob@b.example", u"bob at b", false, "bob at b",
     nullptr},
};

// The two status IDs are fetched before the loop because the rows refer to them. ReadyToSend is
// the state in which a missing "@" is reported; the same text on a viewed row passes silently.
TEST_F(CommsQueryTest, CleanAddressListDropsTheOwnAddressAndWarnsAboutBadLists) {
  TBaseCommunicationsQ Q(nullptr);
  const int32_t Ready = Q.ReadyToSend();
  const int32_t Viewed = Q.EmailViewed();
  for (const CleanCase& C : CleanCases) {
    SCOPED_TRACE(C.Name);
    const int32_t ID = AddRow(u"Title, WhoFrom, WhoToList, StatusID, Outgoing",
                              u"'T', '" + std::u16string(C.WhoFrom) + u"', '" + std::u16string(C.WhoToList) +
                                  u"', " + IntToStr(C.ReadyToSend ? Ready : Viewed) + u", TRUE");
    Q.SetID(ID);
    ASSERT_TRUE(Q.DataPresent());
    // The message has to be announced before the call that shows it. Verifying inside the loop
    // ties a warning that never came to the case named in the trace.
    if (C.Warning != nullptr) ScriptedDialogs().Expect(dkMessage, C.Warning);
    EXPECT_EQ(U8(Q.CleanAddressList(C.List)), C.Expected);
    ScriptedDialogs().VerifyAllUsed();
  }
}

// Nothing here calls CleanAddressList; Post has to do the tidying. The row is from the user, so
// the own address leaves both lists, and the blanks, commas and line breaks at either end go with
// it.
TEST_F(CommsQueryTest, AnOutgoingRowIsTidiedBeforeItIsSaved) {
  const int32_t ID =
      AddRow(u"Title, WhoFrom, WhoToList, Outgoing", u"'T', 'me@coop.example', 'x@a.example', TRUE");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(ID);
  Q.Edit();
  Q.FieldByName(u"WhoToList")->SetAsString(u" ,\r\nann@a.example, me@coop.example, bob@b.example ,\r\n");
  Q.FieldByName(u"EmailCCList")->SetAsString(u"me@coop.example, cy@c.example,");
  Q.Post();
  EXPECT_EQ(Column(u"WhoToList", ID), "ann@a.example, bob@b.example");
  EXPECT_EQ(Column(u"EmailCCList", ID), "cy@c.example");
}

// The limit lies between 4999 and 5000: a text of 4999 comes back whole without a note, while one
// of 5000 loses its last character and gains the note.
TEST_F(CommsQueryTest, QuotedContentKeepsFewerThan5000CharactersWhole) {
  const struct {
    int32_t Length;
    size_t KeptCharacters;
    bool Note;
  } Cases[] = {{0, 0, false}, {4999, 4999, false}, {5000, 4999, true}, {7000, 4999, true}};
  TBaseCommunicationsQ Q(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Length);
    std::u16string Content;
    // A repeating alphabet makes a wrong starting point visible, which a run of one letter would
    // hide.
    for (int32_t I = 0; I < C.Length; ++I) Content += static_cast<char16_t>(u'a' + I % 26);
    const int32_t ID = AddRow(u"Title, PlainContent", u"'T', '" + Content + u"'");
    Q.SetID(ID);
    const std::u16string Quoted = Q.QuotedContent();
    const std::u16string Note = u"\rContent beyond this point deleted ... ";
    EXPECT_EQ(Quoted, Content.substr(0, C.KeptCharacters) + (C.Note ? Note : u""));
  }
}

// The estimate in the question fits 20000 bytes a second: 420000 / 20000 is 21, while 419999 gives
// 20 in whole seconds and opens without asking.
TEST_F(CommsQueryTest, AVeryLargeMessageAsksBeforeItOpens) {
  const int32_t Small = AddRow(u"Title, FileSize", u"'Twenty seconds', 419999");
  const int32_t Large = AddRow(u"Title, FileSize", u"'Twenty-one seconds', 420000");
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(Small);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Twenty seconds");

  const std::u16string Question =
      u"This is a very large message, it will be very slow to open, it is likely to take about 21 seconds. "
      u"Continue?";
  // The answer must be in place before SetID, since the question comes up during that call.
  Answer(Question, false);
  Q.SetID(Large);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Twenty seconds") << "No keeps the current record";
  EXPECT_EQ(LastTimedMessage(), "Opening slow communication cancelled");

  // A refusal is not remembered: the same ID asks again and needs a fresh answer.
  Answer(Question, true);
  Q.SetID(Large);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Twenty-one seconds");
}

// The organisation is filled in when the row is posted with a sender and has none yet. An empty
// string in the table of cases means the column stayed null or blank.
TEST_F(CommsQueryTest, AnIncomingEmailIsFiledUnderTheOrganisationOfItsDomain) {
  const struct {
    const char* Name;
    const char16_t* WhoFrom;
    const char* Organisation;
  } Cases[] = {
      {"KnownCompanyDomain", u"Sales <sales@acme.example>", "2"},
      {"WebMailKeepsNone", u"somebody@gmail.com", ""},
      {"WebMailOfACountryKeepsNone", u"somebody@yahoo.co.uk", ""},
      // Not the lowest organisation: an unknown company stays unfiled.
      {"UnknownCompanyKeepsNone", u"boss@unknown.example", ""},
      {"NoAddressKeepsNone", u"nobody", ""},
  };
  TBaseCommunicationsQ Q(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Q.SetID(AddRow(u"Title", u"'Incoming'"));
    const int32_t ID = Q.ID();
    Q.Edit();
    Q.FieldByName(u"WhoFrom")->SetAsString(C.WhoFrom);
    Q.Post();
    EXPECT_EQ(Column(u"OrganisationsID", ID), C.Organisation);
  }
  // An organisation already set is left alone.
  Q.SetID(AddRow(u"Title, OrganisationsID", u"'Incoming', 4"));
  // The sender's domain would give organisation 2, as in the first case, so a stored 4 can be told
  // apart from a refiled row.
  const int32_t Kept = Q.ID();
  Q.Edit();
  Q.FieldByName(u"WhoFrom")->SetAsString(u"sales@acme.example");
  Q.Post();
  EXPECT_EQ(Column(u"OrganisationsID", Kept), "4");
}

TEST_F(CommsQueryTest, TheWebMailFragmentsComeFromTheSettings) {
  EXPECT_TRUE(TBaseCommunicationsQ::IsWebMailAddress(u"a@outlook.com"));
  EXPECT_FALSE(TBaseCommunicationsQ::IsWebMailAddress(u"a@acme.example"));
  // The setting replaces the built-in fragments instead of adding to them, so outlook.com stops
  // matching. It also takes effect on the next call, which is why the first two checks must come
  // before it.
  SysIni()->WriteString(fwWebMailSection, fwWebMailKey, u"acme.", false);
  EXPECT_TRUE(TBaseCommunicationsQ::IsWebMailAddress(u"a@acme.example"));
  EXPECT_FALSE(TBaseCommunicationsQ::IsWebMailAddress(u"a@outlook.com"));
}

// Registration needs an incoming row and an organisation ID above 10, so 11 and 10 sit on either
// side of the limit. Every case has its own sender, which lets the query by address see that
// case's result alone.
TEST_F(CommsQueryTest, SettingTheOrganisationOfAnIncomingRowAboveTenRegistersTheSender) {
  const struct {
    const char* Name;
    int32_t Organisation;
    bool Outgoing;
    const char16_t* Sender;
    std::vector<std::string> Registered;
  } Cases[] = {
      {"EmptyTo11", 11, false, u"new@partner.example", {"Organisations|11|new@partner.example|1"}},
      {"EmptyTo10", 10, false, u"ten@partner.example", {}},
      {"OutgoingTo11", 11, true, u"out@partner.example", {}},
  };
  TBaseCommunicationsQ Q(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Q.SetID(AddRow(u"Title, WhoFrom, Outgoing",
                   u"'Incoming', '" + std::u16string(C.Sender) + u"', " + (C.Outgoing ? u"TRUE" : u"FALSE")));
    Q.Edit();
    Q.FieldByName(u"OrganisationsID")->SetAsInteger(C.Organisation);
    Q.Post();
    EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Email, AuthorID FROM EmailAddresses WHERE Email = '" +
                   std::u16string(C.Sender) + u"'"),
              C.Registered);
  }
  // A known address is not registered twice.
  Q.SetID(AddRow(u"Title, WhoFrom", u"'Incoming', 'new@partner.example'"));
  Q.Edit();
  Q.FieldByName(u"OrganisationsID")->SetAsInteger(11);
  Q.Post();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EmailAddresses WHERE Email = 'new@partner.example'"),
            (std::vector<std::string>{"1"}));
}

// The defaults are read straight after Insert, before anything is saved. Complete follows StatusID
// at the moment the field is set, and a title of blanks is refused at the assignment, not at Post.
// Cancel then drops the unfinished row.
TEST_F(CommsQueryTest, ANewRowIsTheUsersAndViewingCompletesIt) {
  TBaseCommunicationsQ Q(nullptr);
  Q.SetID(AddRow(u"Title", u"'Existing'"));
  Q.Insert();
  EXPECT_EQ(U8(Q.FieldByName(u"WhoFrom")->AsString()), "me@coop.example");
  EXPECT_EQ(U8(Q.FieldByName(u"PlainContent")->AsString()), "Dear ,|Regards, Test User");
  EXPECT_EQ(Q.FieldByName(u"StaffID")->AsInteger(), farmers::TestUser);
  Q.FieldByName(u"Title")->SetAsString(u"Hello");
  EXPECT_FALSE(Q.FieldByName(u"Complete")->AsBoolean());
  Q.FieldByName(u"StatusID")->SetAsInteger(Q.EmailViewed());
  EXPECT_TRUE(Q.FieldByName(u"Complete")->AsBoolean());
  EXPECT_THROW(Q.FieldByName(u"Title")->SetAsString(u"  "), std::exception) << "a title must not be blank";
  Q.Cancel();
}

}  // namespace
}  // namespace kvr::test
