// The database object's log-on through the scripted log-on form over the framework's installed
// database: the log-on row of the edit history, a wrong password that ends the connection, the cached
// name and e-mail address of each user in turn, the e-mail warnings, and the log-offs.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/controls/fwcombobox.h"
#include "framework/data/fwdblogon.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uInputForms.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uistdctrls.h"

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The data services, with the program's end counted instead of done.
class TLogOnTestServices : public TfwDataServices {
 public:
  void TerminateProgram() override { ++Terminations; }
  int Terminations = 0;
};

// Password is the text as typed in the form; SetUp stores it scrambled. Level ends up in
// SecurityLevelID.
struct TLogOnPerson {
  std::u16string Name;
  std::u16string Password;
  int32_t Level;
};

class LogOnTest : public FrameworkDBTest {
 protected:
  // The replacement services go in before the connection is made, so that everything from the
  // log-on onwards meets them.
  void SetUp() override {
    FrameworkDBTest::SetUp();
    RegisterComboBoxClasses();
    Previous = SetFrameworkServices(&Services);
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    // Six who have left, then Ann (7, level 60) and Bob (8, level 20).
    for (int I = 0; I < 6; ++I)
      Run(FormatValues(u"INSERT INTO People (FullName, Password, \"Current\") VALUES ('Gone %d', 'x', false)", I));
    // The scrambling takes the first two letters of the name as its second argument, "An" for Ann
    // Archer. A person added here with another name needs no change, but a name altered later in
    // the table would no longer fit its stored password.
    for (const TLogOnPerson& P : People)
      Run(FormatValues(u"INSERT INTO People (FullName, Password, \"Current\", SecurityLevelID) VALUES ('%s', '%s', true, %d)",
                       P.Name, ScramblePassword(P.Password, P.Name.substr(0, 2)), P.Level));
  }
  void TearDown() override {
    FreeListIDStore();
    // Services is a member of this fixture, so the earlier services must be back before it is
    // destroyed; otherwise the framework would keep a pointer to a dead object.
    SetFrameworkServices(Previous);
    FrameworkDBTest::TearDown();
  }
  // Goes to the top with as many key presses as there are rows, then down until the name shows.
  // The row count also bounds the second loop, so a missing name ends in the assertion and not in
  // an endless loop. That assertion leaves only this helper; the caller carries on.
  void Choose(TfwDBLogOnForm& F, const std::u16string& Name) {
    F.AuthorCombo->SetFocus();
    const int32_t Rows = F.AuthorCombo->Items().Count();
    for (int I = 0; I < Rows; ++I) Key(VK_UP, {}, F.AuthorCombo);
    for (int I = 0; I < Rows && F.AuthorCombo->Text() != Name; ++I) Key(VK_DOWN, {}, F.AuthorCombo);
    ASSERT_EQ(F.AuthorCombo->Text(), Name);
  }
  // Logs on as Name with Password through the form; the form's own questions go in Script.
  bool LogOnAs(const std::u16string& Name, const std::u16string& Password, std::function<void()> Script = {}) {
    // The handler is registered first and runs once LogOn() below shows the form. Script is called
    // before the OK click, because that click raises the questions it has to answer.
    ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
      Choose(F, Name);
      Type(F.edtPassword, Password);
      if (Script) Script();
      Click(F.btnOK);
    });
    return DBObject()->LogOn();
  }
  // Rows come in identity order, as table, change, status, linked record and author separated by
  // bars.
  static std::vector<std::u16string> EditHistoryRows() {
    std::vector<std::u16string> Rows;
    TfwQuery Q(nullptr);
    Q.RefreshData(u"SELECT LinkTable, ChangeType, StatusID, LinkID, AuthorID FROM EditHistory ORDER BY ID");
    for (Q.First(); !Q.Eof(); Q.Next())
      Rows.push_back(FormatValues(u"%s|%s|%d|%d|%d", Q.Fields(0)->AsString(), Q.Fields(1)->AsString(),
                                  Q.Fields(2)->AsInteger(), Q.Fields(3)->AsInteger(), Q.Fields(4)->AsInteger()));
    return Rows;
  }

  const std::vector<TLogOnPerson> People = {{u"Ann Archer", u"secret1", 60}, {u"Bob Brown", u"hunter22", 20}};
  TLogOnTestServices Services;
  TfwFrameworkServices* Previous = nullptr;
};

TEST_F(LogOnTest, RightPasswordLogsOnAndWritesTheLogOnRow) {
  ASSERT_TRUE(LogOnAs(u"Ann Archer", u"secret1"));
  TfwDBObject* D = DBObject();
  EXPECT_EQ(D->AuthorID(), 7);
  EXPECT_EQ(D->SecurityLevel(), 60);
  EXPECT_TRUE(D->SecurityValid());
  // For a log-on the status column carries the security level, so the entry ends in 60 for the
  // level, then 7 as the linked person and 7 as the author.
  EXPECT_EQ(EditHistoryRows(), (std::vector<std::u16string>{u"People|Log On " + std::u16string(fwFileVersion) + u"|60|7|7"}));
  EXPECT_EQ(Services.Terminations, 0);
  // Logged on: no form, no change, no row.
  EXPECT_FALSE(D->LogOn());
  EXPECT_EQ(D->AuthorID(), 7);
  EXPECT_EQ(EditHistoryRows().size(), 1u);
  EXPECT_TRUE(DatabaseConnected);
}

TEST_F(LogOnTest, ReadingAnUnknownLevelLogsOnFirst) {
  // No call to LogOn() appears in this test. Reading SecurityLevel() is what brings up the form,
  // so the handler has to be waiting before that read.
  ExpectModal<TfwDBLogOnForm>([&](TfwDBLogOnForm& F) {
    Choose(F, u"Bob Brown");
    Type(F.edtPassword, u"hunter22");
    Click(F.btnOK);
  });
  EXPECT_EQ(DBObject()->SecurityLevel(), 20);
  EXPECT_EQ(DBObject()->AuthorID(), 8);
  EXPECT_EQ(DBObject()->AuthorName(), u"Bob Brown");
}

TEST_F(LogOnTest, WithoutAnEditHistoryTableTheLogOnStillSucceeds) {
  // The log-on entry now has no table to go to. Losing the entry must not cost the user the
  // log-on.
  Run(u"DROP TABLE EditHistory");
  ASSERT_TRUE(LogOnAs(u"Bob Brown", u"hunter22"));
  EXPECT_EQ(DBObject()->AuthorID(), 8);
  EXPECT_EQ(DBObject()->SecurityLevel(), 20);
}

TEST_F(LogOnTest, WrongPasswordSaysSoAndDisconnects) {
  // A wrong password runs through three dialogs in this order: the error, the retry question, and
  // after No the final failure message.
  const bool LoggedOn = LogOnAs(u"Ann Archer", u"secret2", [&] {
    ScriptedDialogs().Expect(dkMessage, u"Password Incorrect");
    ScriptedDialogs().Expect(dkMessage, u"Incorrect Password, retry?").Result = mrNo;
    ScriptedDialogs().Expect(dkMessage, std::u16string(fwLogOnFailed));
  });
  EXPECT_FALSE(LoggedOn);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_FALSE(DBObject()->Connected());
  EXPECT_EQ(DBObject()->AuthorID(), 0);
  EXPECT_FALSE(DBObject()->SecurityValid());
  // Ending the program is part of a failed log-on. The counter shows that it was requested exactly
  // once, after the connection had been closed.
  EXPECT_EQ(Services.Terminations, 1);
  // Not connected: the level is 0 with a message, and nobody is asked to log on.
  ScriptedDialogs().Expect(dkMessage, u"Database is not yet connected, cannot access Security Level");
  // Unlike the read of an unknown level while connected, this one must not open the log-on form;
  // it reports and gives 0.
  EXPECT_EQ(DBObject()->SecurityLevel(), 0);
  EXPECT_EQ(DBObject()->AuthorName(), u"");
}

TEST_F(LogOnTest, NameAndAddressFollowTheUserAcrossLogOffs) {
  // Ann also has an address that is not current, stored ahead of the current one. It must be
  // passed over, and must not set off the warning about several addresses.
  Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, \"Current\") VALUES ('People', 7, 'old@ann.org', false),"
      u" ('People', 7, 'ann@ann.org', true), ('People', 8, 'bob@bob.org', true)");
  ASSERT_TRUE(LogOnAs(u"Ann Archer", u"secret1"));
  EXPECT_EQ(DBObject()->AuthorName(), u"Ann Archer");
  EXPECT_EQ(DBObject()->AuthorEmailAddress(), u"ann@ann.org");

  struct TStep {
    const char* Name;
    std::function<void()> LogOff;
  };
  const TStep Steps[] = {
      {"LogOffButKeepDB", [] { DBObject()->LogOffButKeepDB(); }},
      {"Disconnect", [] { DBObject()->Disconnect(); }},
  };
  // Ann is logged on when the loop starts, so the first log-off is followed by Bob and the second
  // by Ann again. The user changes at each step, and a name or address left in the cache would
  // show up as the wrong person's.
  bool AsBob = true;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Name);
    Step.LogOff();
    EXPECT_EQ(DBObject()->AuthorID(), 0);
    ConnectLocal();
    const TLogOnPerson& P = People[AsBob ? 1 : 0];
    ASSERT_TRUE(LogOnAs(P.Name, P.Password));
    EXPECT_EQ(DBObject()->AuthorName(), P.Name);
    EXPECT_EQ(DBObject()->AuthorEmailAddress(), AsBob ? u"bob@bob.org" : u"ann@ann.org");
    AsBob = !AsBob;
  }
}

TEST_F(LogOnTest, AddressProblemsAreToldOncePerUserAndTheFirstAddressServes) {
  struct TCase {
    const char* Title;
    std::vector<std::u16string> Addresses;
    std::u16string Warning;
    std::u16string Address;
  };
  const TCase Cases[] = {
      {"none", {}, u"User: Ann Archer currently has no EmailAddress set in the system, please add an email address, so they "
                   u"system can provide email functionality for this user.",
       u""},
      {"two", {u"a1@ann.org", u"a2@ann.org"},
       u"User: Ann Archer currently has 2 EmailAddresses set \"current\" in the system, they should only have 1. Please "
       u"correct email entries for this user so there is only one which is ticked \"Current\".",
       u"a1@ann.org"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Title);
    Run(u"DELETE FROM EmailAddresses");
    for (const std::u16string& A : C.Addresses)
      Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, \"Current\") VALUES ('People', 7, '" + A + u"', true)");
    // Both cases use the same user, so the log-off is needed to have the address looked up afresh;
    // without it the result of the first case would still be in use.
    DBObject()->Disconnect();
    ConnectLocal();
    ASSERT_TRUE(LogOnAs(u"Ann Archer", u"secret1"));
    ScriptedDialogs().Expect(dkMessage, C.Warning);
    EXPECT_EQ(DBObject()->AuthorEmailAddress(), C.Address);
    ScriptedDialogs().VerifyAllUsed();
    // Told once: the second read asks nothing.
    EXPECT_EQ(DBObject()->AuthorEmailAddress(), C.Address);
  }
}

TEST_F(LogOnTest, StaffCheckTellsWhatIsMissing) {
  struct TCase {
    const char* Title;
    bool LogOn;
    bool StaffRow;
    std::u16string Report;
  };
  const TCase Cases[] = {
      {"nobody", false, false, u"No \"AuthorID\", user has not logged on.\r"},
      {"no row", true, false,
       u"Logged on user does not have a \"Staff\" data-record, and this is required for the next steps.\rPlease correct "
       u"this and add a \"Staff\" record for \"Ann Archer\"now."},
      {"row", true, true, u""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Title);
    DBObject()->Disconnect();
    ConnectLocal();
    // Staff is emptied in every case, so that the "no row" case really finds no record for Ann.
    Run(u"DELETE FROM Staff");
    // Staff identities follow People's: seven rows make Ann's.
    if (C.StaffRow) {
      // Ann's identity is 7, so seven inserts are needed before a Staff row carries the same
      // number.
      for (int I = 0; I < 7; ++I) Run(u"INSERT INTO Staff (FullName) VALUES ('S')");
    }
    if (C.LogOn) {
      ASSERT_TRUE(LogOnAs(u"Ann Archer", u"secret1"));
    }
    // In the last case no message is queued, because a user who is logged on and has a Staff row
    // must pass the check silently.
    if (!C.Report.empty()) ScriptedDialogs().Expect(dkMessage, C.Report);
    DBObject()->VerifyAuthorHasStaffID();
    ScriptedDialogs().VerifyAllUsed();
  }
}

}  // namespace
}  // namespace kvr::test
