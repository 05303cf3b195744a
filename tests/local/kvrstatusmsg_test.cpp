/*
 * Checks the wording of the status texts that a session sends while it works. A table pairs each
 * call with the exact text expected, or with null where nothing may be sent, and one loop runs the
 * calls on a single session whose handler collects what arrives. Small stand-alone objects supply
 * the kind and name that the texts mention, so no configuration, database or open session is
 * needed. Two further tests cover a rename, where the name changes between two messages, and a
 * fixed pair of words.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/catalog/kvrconfigobj.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrexpr.h"
#include "local_fixtures.h"

namespace kvr {
namespace {

// A configuration or catalog object of a given kind and name.
class TNamed : public TKVRConfigObject {
 public:
  // The kind is free text that appears in the messages just before the name, as in "the table
  // Orders". The object is given no parent, since the messages use nothing but its kind and name.
  TNamed(std::u16string Kind, std::u16string_view Name) : TKVRConfigObject(nullptr), FKind(std::move(Kind)) {
    SetName(Name);
  }
  std::u16string GetTypeName() const override { return FKind; }

 private:
  std::u16string FKind;
};

// A compiled piece of code of a given kind ("statement", "routine", "script").
class TCode : public TKVRExpr {
 public:
  // Code has a kind but no name, so its messages read "the statement" or "the script" with nothing
  // after it.
  explicit TCode(std::u16string Kind) : FKind(std::move(Kind)) {}
  std::u16string TypeName() const override { return FKind; }

 private:
  std::u16string FKind;
};

class StatusMessageTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  // Declared after the engine it refers to, so it is destroyed first. It is never opened, because
  // sending a status text takes just the handler.
  TTestSession Session{Engine};
  std::vector<std::u16string> Sent;

  void SetUp() override {
    Session.SetOnStatusMessage([this](const std::u16string& Text) { Sent.push_back(Text); });
  }
};

TEST_F(StatusMessageTest, CaseTable) {
  // These objects are captured by reference in the table's functions, so they have to live until
  // the loop has finished.
  TNamed Orders(u"table", u"Orders");
  TNamed Target(u"database", u"Archive");
  TNamed Source(u"database", u"Sales");
  TNamed Ann(u"user", u"Ann");
  TNamed Managers(u"role", u"Managers");
  TNamed Store(u"store", u"BackUp");
  TNamed Job(u"job", u"Nightly");
  TCode Statement(u"statement");
  TCode Routine(u"routine");
  TCode Script(u"script");
  using S = TKVRLocalSessionManager;
  struct TCase {
    // The session is passed in by the loop, while the objects come from the captures, so a row
    // holds a complete call and can be read next to its text.
    std::function<void(S&)> Send;
    const char16_t* Text;  // nullptr: nothing is sent
  };
  // In the phased messages 0 announces the work, 1 says that it did not complete and 2 that it
  // succeeded; other numbers, such as -1, 3 or 7, send nothing. For ExecuteStatusMessage the first
  // flag turns on the details and the second adds the row count. The time is given in milliseconds
  // and shown in seconds without trailing zeros: 1500 becomes 1.5, 250 becomes 0.25 and 2000
  // becomes 2. With the first flag false, neither time nor rows appear, even if the second is
  // true. Phase 0 ignores both flags.
  const TCase Cases[] = {
      {[&](S& X) { X.ExecuteStatusMessage(2, Statement, true, 1500, true, 3); },
       u"The statement was executed successfully, 3 rows were affected in 1.5 seconds"},
      {[&](S& X) { X.ExecuteStatusMessage(0, Script, true, 1500, true, 3); }, u"Executing the script..."},
      {[&](S& X) { X.ExecuteStatusMessage(1, Routine, false, 1500, true, 3); },
       u"The execution of the routine did not complete"},
      {[&](S& X) { X.ExecuteStatusMessage(1, Statement, true, 250, true, 0); },
       u"The execution of the statement did not complete, 0 rows were affected in 0.25 seconds"},
      {[&](S& X) { X.ExecuteStatusMessage(1, Routine, true, 2000, false, 0); },
       u"The execution of the routine did not complete and was stopped at 2 seconds"},
      {[&](S& X) { X.ExecuteStatusMessage(2, Script, false, 0, false, 0); }, u"The script was executed successfully"},
      {[&](S& X) { X.ExecuteStatusMessage(2, Routine, true, 12345, false, 0); },
       u"The routine was executed successfully in 12.345 seconds"},
      {[&](S& X) { X.ExecuteStatusMessage(3, Statement, true, 1500, true, 3); }, nullptr},
      {[&](S& X) { X.AlterStatusMessage(0, Orders, u"Rebuilding indexes"); },
       u"Altering the table Orders - Rebuilding indexes..."},
      {[&](S& X) { X.AlterStatusMessage(0, Orders, u""); }, u"Altering the table Orders..."},
      {[&](S& X) { X.AlterStatusMessage(1, Orders, u"Rebuilding indexes"); },
       u"The alteration of the table Orders did not complete"},
      {[&](S& X) { X.AlterStatusMessage(2, Orders, u"Rebuilding indexes"); },
       u"The table Orders was altered successfully"},
      {[&](S& X) { X.VerifyStatusMessage(0, Orders, u"Checking rows"); }, u"Verifying the table Orders - Checking rows..."},
      {[&](S& X) { X.CreateStatusMessage(2, Orders); }, u"The table Orders was created successfully"},
      {[&](S& X) { X.DropStatusMessage(1, Orders); }, u"The drop of the table Orders did not complete"},
      {[&](S& X) { X.EmptyStatusMessage(2, Orders); }, u"The table Orders was emptied successfully"},
      {[&](S& X) { X.OptimizeStatusMessage(1, Orders); }, u"The optimization of the table Orders did not complete"},
      {[&](S& X) { X.BackupStatusMessage(0, Source); }, u"Backing up the database Sales..."},
      {[&](S& X) { X.BackupStatusMessage(1, Source); }, u"The back up of the database Sales did not complete"},
      {[&](S& X) { X.RestoreStatusMessage(2, Source); }, u"The database Sales was restored successfully"},
      {[&](S& X) { X.SaveUpdatesStatusMessage(0, Source); }, u"Saving updates for the database Sales..."},
      {[&](S& X) { X.SaveUpdatesStatusMessage(1, Source); }, u"The updates save of the database Sales did not complete"},
      {[&](S& X) { X.LoadUpdatesStatusMessage(2, Source); }, u"The database Sales was loaded successfully"},
      {[&](S& X) { X.PublishStatusMessage(2, Orders); }, u"The table Orders was published successfully"},
      {[&](S& X) { X.UnpublishStatusMessage(0, Orders); }, u"Unpublishing the table Orders..."},
      {[&](S& X) { X.MigrateStatusMessage(1, Source); }, u"The migrate of the database Sales did not complete"},
      {[&](S& X) { X.ImportStatusMessage(0, Orders); }, u"Importing the table Orders..."},
      {[&](S& X) { X.ExportStatusMessage(2, Orders); }, u"The table Orders was exported successfully"},
      {[&](S& X) { X.CompareStatusMessage(0, Source, Target); }, u"Comparing the database Sales to the database Archive..."},
      {[&](S& X) { X.CompareStatusMessage(1, Source, Target); },
       u"The comparison of the database Sales to the database Archive did not complete"},
      {[&](S& X) { X.CompareStatusMessage(2, Source, Target); },
       u"The database Sales was compared successfully to the database Archive"},
      {[&](S& X) { X.CopyFileStatusMessage(0, Store, u"a.KVRBkp"); }, u"Copying the file a.KVRBkp in the store BackUp..."},
      {[&](S& X) { X.DeleteFileStatusMessage(1, Store, u"a.KVRBkp"); },
       u"The deletion of the file a.KVRBkp in the store BackUp did not complete"},
      {[&](S& X) { X.RenameFileStatusMessage(2, Store, u"a.KVRBkp"); },
       u"The file a.KVRBkp in the store BackUp was renamed successfully"},
      {[&](S& X) { X.GrantRoleStatusMessage(0, Ann, Managers); }, u"Granting the role Managers on the user Ann..."},
      {[&](S& X) { X.RevokeRoleStatusMessage(2, Ann, Managers); },
       u"The role Managers was revoked successfully on the user Ann"},
      {[&](S& X) { X.GrantPrivilegeStatusMessage(0, Orders, u"Select"); },
       u"Granting the privilege Select on the table Orders..."},
      {[&](S& X) { X.RevokePrivilegeStatusMessage(1, Orders, u"All"); },
       u"The revoke of the privilege All on the table Orders did not complete"},
      {[&](S& X) { X.GrantPrivilegeStatusMessage(2, Orders, u"Insert"); },
       u"The privilege Insert was granted successfully on the table Orders"},
      {[&](S& X) { X.FeatureEnabledStatusMessage(Orders, u"defaults"); },
       u"The table Orders was defaults enabled successfully"},
      {[&](S& X) { X.FeatureDisabledStatusMessage(Orders, u"generated"); },
       u"The table Orders was generated disabled successfully"},
      {[&](S& X) { X.SetStatusMessage(u"backups store"); }, u"The backups store setting was set successfully"},
      {[&](S& X) { X.ResetStatusMessage(Job); }, u"The job Nightly was reset successfully"},
      {[&](S& X) { X.EnabledStatusMessage(Job); }, u"The job Nightly was enabled successfully"},
      {[&](S& X) { X.DisabledStatusMessage(Job); }, u"The job Nightly was disabled successfully"},
      {[&](S& X) { X.CreateStatusMessage(-1, Orders); }, nullptr},
      {[&](S& X) { X.CopyFileStatusMessage(7, Store, u"a"); }, nullptr},
      {[&](S& X) { X.GrantRoleStatusMessage(3, Ann, Managers); }, nullptr},
  };
  for (const TCase& Case : Cases) {
    // The handler appends to one list shared by all rows, so without this a text from an earlier
    // row would be taken for this one's.
    Sent.clear();
    Case.Send(Session);
    if (Case.Text == nullptr) {
      EXPECT_TRUE(Sent.empty()) << Utf8(Sent.empty() ? u"" : Sent[0]);
    } else {
      // Exactly one text is allowed, so a message sent twice fails too. It has to be an ASSERT,
      // since the next line reads the first element; a failure ends the test and leaves the
      // remaining rows unchecked.
      ASSERT_EQ(Sent.size(), 1u) << Utf8(Case.Text);
      // Both sides are converted to UTF-8 so that a mismatch is printed as readable text.
      EXPECT_EQ(Utf8(Sent[0]), Utf8(Case.Text));
    }
  }
}

// The name is read when the message is built: a rename starts under the old name and ends under the
// new one.
TEST_F(StatusMessageTest, ARenameStartsWithTheOldNameAndEndsWithTheNew) {
  TNamed Orders(u"table", u"Orders");
  Session.RenameStatusMessage(0, Orders);
  // The object itself is renamed between the two calls, as a real rename would do it. A session
  // that kept the name from phase 0 would report Orders at the end.
  Orders.SetName(u"Sales");
  Session.RenameStatusMessage(2, Orders);
  ASSERT_EQ(Sent.size(), 2u);
  EXPECT_EQ(Sent[0], u"Renaming the table Orders...");
  EXPECT_EQ(Sent[1], u"The table Sales was renamed successfully");
}

// The function is static, so this test needs neither an engine nor a session and does not use the
// fixture.
TEST(StatusTexts, FixedText) {
  EXPECT_EQ(TKVRLocalSessionManager::GetFixedText(true), u"Fixed");
  EXPECT_EQ(TKVRLocalSessionManager::GetFixedText(false), u"Not Fixed");
}

}  // namespace
}  // namespace kvr
