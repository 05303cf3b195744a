// The constraint collection's rules on the Jobs fixture: value validations, the soft-unique check, the
// complete condition, flags synchronised to child tables, reuse of the last values, marking complete,
// and the open, edit and insert levels.
#include "tests/framework/data/fw_jobsfixture.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"

#include <cmath>

namespace kvr::test {
namespace {

using ConstraintsTest = LiveQueryTest;

// Every case runs inside one edit, so the refusals are judged one value at a time and never reach
// a post. The six-month check is a count of days: 183 either side of today passes, 184 is refused.
TEST_F(ConstraintsTest, ValidationsRefuseWithTheFieldsLabel) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(7);
  TField& Date = *Q.FieldByName(u"DateEdited");
  TField& Amount = *Q.FieldByName(u"Amount");
  TField& Title = *Q.FieldByName(u"Title");
  // Only Amount gets a display label, so its refusal must say "Job amount", while DateEdited and
  // Title appear under their field names.
  Amount.SetDisplayLabel(u"Job amount");
  Q.Constraints().AddValidation(Date, vWithinSixMonths);
  Q.Constraints().AddValidation(Amount, vGreaterThanZero);
  Q.Constraints().AddValidation(Title, vNotEmptyStr);
  // Dropping the time of day makes the offsets below exact whole days, so 183 and 184 fall on
  // either side of the limit whatever the clock's hour.
  const double Today = std::floor(HarnessClock().Now());
  struct {
    std::function<void()> Set;
    const char* Refusal;  // nullptr: accepted
  } Cases[] = {
      {[&] { Date.SetAsDateTime(Today + 183); }, nullptr},
      {[&] { Date.SetAsDateTime(Today - 183); }, nullptr},
      {[&] { Date.SetAsDateTime(Today + 184); }, "Value DateEdited is well outside normal range, please correct."},
      {[&] { Date.SetAsDateTime(Today - 184); }, "Value DateEdited is well outside normal range, please correct."},
      {[&] { Amount.SetAsFloat(0.01); }, nullptr},
      {[&] { Amount.SetAsFloat(0); }, "Value of Job amount must be greater 0, please re-edit data."},
      {[&] { Amount.SetAsFloat(-2); }, "Value of Job amount must be greater 0, please re-edit data."},
      {[&] { Title.SetAsString(u"x"); }, nullptr},
      {[&] { Title.SetAsString(u"   "); }, "Value of Title must not be blank, please re-edit data."},
  };
  Q.Edit();
  for (size_t I = 0; I < std::size(Cases); ++I) {
    if (Cases[I].Refusal == nullptr) {
      EXPECT_NO_THROW(Cases[I].Set()) << I;
      continue;
    }
    // Only EfwDBError counts as a refusal; an exception of another type leaves the loop and fails
    // the test. The index in each message tells which case went wrong.
    try {
      Cases[I].Set();
      ADD_FAILURE() << "accepted case " << I;
    } catch (const EfwDBError& E) {
      EXPECT_EQ(U8(E.Message()), Cases[I].Refusal) << I;
    }
  }
  Q.Cancel();
}

TEST_F(ConstraintsTest, DaysAroundTodayAreJudgedAtMidnight) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(7);
  TField& Date = *Q.FieldByName(u"DateEdited");
  // Dates count in days with the time as the fraction, so the floor is the midnight that began
  // today.
  const double Today = std::floor(HarnessClock().Now());
  const std::u16string TodayText = DateToStr(Today);
  Q.Edit();
  Q.Constraints().AddValidation(Date, vGreaterThanToday);
  EXPECT_NO_THROW(Date.SetAsDateTime(Today + 1));
  try {
    Date.SetAsDateTime(Today);
    ADD_FAILURE() << "today is not later than today";
  } catch (const EfwDBError& E) {
    EXPECT_EQ(E.Message(),
              u"Value of DateEdited must be greater than today's date: " + TodayText + u", please re-edit data.");
  }
  // The second validation takes the place of the first on this field. If vGreaterThanToday still
  // applied, the next line would throw, because that rule has just refused the same value.
  Q.Constraints().AddValidation(Date, vLessThanToday);
  EXPECT_NO_THROW(Date.SetAsDateTime(Today));
  // Half a day is noon. vLessThanToday therefore lets midnight of today pass but refuses a later
  // time on the same day, so its limit includes midnight itself.
  EXPECT_THROW(Date.SetAsDateTime(Today + 0.5), EfwDBError);
  Q.Cancel();
}

TEST_F(ConstraintsTest, SoftUniqueNamesTheSimilarRowsAndLetsTheEditGoOn) {
  TfwLiveQuery& Q = Live(u"Crops");
  // Nothing in this test adds the check; the collection already lists Name once the Crops query is
  // set up.
  EXPECT_EQ(Q.Constraints().SoftUniqueFieldNames, std::vector<std::u16string>{u"Name"});
  Q.SetID(9);
  Q.Edit();
  // The dialog has to be scripted before the assignment, since the check runs while the field is
  // being set and not at the post. It names row 7 for a value typed in lower case.
  ScriptedDialogs().Expect(dkMessage,
                           u"Other records similar to this one exist in the table: \rCrops\rID7\r does this record "
                           u"duplicate another one already in the table?\rIf so, do not enter this record, go to the "
                           u"other record & add data there.\rOr: Please change this field so it is unique.");
  Q.FieldByName(u"Name")->SetAsString(u"maize");
  EXPECT_EQ(Q.State(), dsEdit);
  // The row itself does not count, nor do blank values.
  Q.FieldByName(u"Name")->SetAsString(u"Rice");
  Q.FieldByName(u"Name")->SetAsString(u" ");
  Q.Post();
  // The single space is stored as typed: a blank skips the similarity check and is not turned into
  // NULL.
  EXPECT_EQ(Rows(u"SELECT Name FROM Crops WHERE ID = 9"), std::vector<std::string>{" "});
}

TEST_F(ConstraintsTest, ResourcesAreNeverCheckedForNearDuplicates) {
  // Two equal names ensure that, whichever row is current, another one matches "SALES" apart from
  // case.
  Run(u"INSERT INTO Resources (Name) VALUES ('Sales'), ('Sales')");
  TfwLiveQuery& Q = Live(u"Resources");
  Q.RefreshData(u"SELECT * FROM Resources");
  ASSERT_TRUE(Q.Active());
  // The check is asked for explicitly, so the absence of a dialog below comes from the table being
  // Resources and not from nobody having requested the rule.
  Q.Constraints().AddSoftUniqueCheck(*Q.FieldByName(u"Name"));
  Q.Edit();
  Q.FieldByName(u"Name")->SetAsString(u"SALES");
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
  Q.Cancel();
}

class CompleteConditionTest : public ConstraintsTest {
 protected:
  // Call this before Live(u"Tasks"), which needs the table and takes the condition from its
  // description. The condition is pasted into a quoted SQL literal, so an apostrophe in it would
  // have to be doubled. The amounts 150 and 50 lie on either side of a limit of 100, and Complete
  // starts as FALSE in both rows because the insert leaves it out.
  void Make(const std::u16string& Condition) {
    Run(u"CREATE TABLE Tasks (ID INTEGER, Complete BOOLEAN DEFAULT FALSE, Amount INTEGER, Note VARCHAR(20), "
        u"PRIMARY KEY (ID)) DESCRIPTION '[Properties]\rCompleteCondition=" + Condition + u"'");
    Run(u"INSERT INTO Tasks (ID, Amount) VALUES (1, 150), (2, 50)");
  }
};

TEST_F(CompleteConditionTest, TheStoredRowDecidesAtPost) {
  Make(u"Amount > 100");
  TfwLiveQuery& Q = Live(u"Tasks");
  EXPECT_EQ(Q.Constraints().CompleteCondition(), u"Amount > 100");
  struct {
    int32_t ID;
    const char* Stored;
  } Cases[] = {{1, "True"}, {2, "False"}};
  // Only Note is edited, so a change in Complete can come from the condition alone: 150 > 100 sets
  // row 1 to True, and 50 leaves row 2 False.
  for (const auto& Case : Cases) {
    Q.SetID(Case.ID);
    Q.Edit();
    Q.FieldByName(u"Note")->SetAsString(u"seen");
    Q.Post();
    EXPECT_EQ(Rows(u"SELECT Complete, Note FROM Tasks WHERE ID = " + IntToStr(Case.ID)),
              std::vector<std::string>{std::string(Case.Stored) + "|seen"});
  }
  // Row 2 was posted last, yet the message from row 1 is still the latest one, so a row that fails
  // the condition is not announced.
  EXPECT_EQ(LastTimedMessage(), "This record is now set \"Complete\" by the system.");
}

TEST_F(CompleteConditionTest, ABrokenConditionIsReportedAndThePostGoesOn) {
  Make(u"NoSuchColumn > 1");
  TfwLiveQuery& Q = Live(u"Tasks");
  Q.SetID(1);
  Q.Edit();
  Q.FieldByName(u"Note")->SetAsString(u"kept");
  // The engine's own words for the failure, read by running the same statement.
  std::u16string Error;
  try {
    Run(u" SELECT ID FROM \"Tasks\" WHERE ID = 1 AND NoSuchColumn > 1 ");
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  // Had the statement succeeded, Error would be empty and the dialog text expected below would
  // prove nothing.
  ASSERT_FALSE(Error.empty());
  ScriptedDialogs().Expect(dkMessage,
                           u"Call to \"Complete Condition Constraint\" raised an error. The \"CompleteCondition\" "
                           u"provided for the table\"Tasks\":\r\"NoSuchColumn > 1\"\rmay be incorrect. Please tell your "
                           u"administrator to update it.\rFULL ERROR: \r" + Error);
  Q.Post();
  // The failed check costs the row only its flag: Complete keeps its default and the edited note
  // is stored.
  EXPECT_EQ(Rows(u"SELECT Complete, Note FROM Tasks WHERE ID = 1"), std::vector<std::string>{"False|kept"});
}

TEST_F(ConstraintsTest, CurrentFollowsIntoEveryListedChildTable) {
  Run(u"CREATE TABLE KidsA (ID INTEGER, ParentID INTEGER, \"Current\" BOOLEAN, PRIMARY KEY (ID))");
  Run(u"CREATE TABLE KidsB (ID INTEGER, OwnerID INTEGER, \"Current\" BOOLEAN, PRIMARY KEY (ID))");
  // The two lists pair up by position, KidsA with ParentID and KidsB with OwnerID, and a space
  // after the comma is allowed.
  Run(u"CREATE TABLE Parents (ID INTEGER, \"Current\" BOOLEAN, PRIMARY KEY (ID)) DESCRIPTION "
      u"'[Properties]\rSyncCurrentTables=KidsA, KidsB\rSyncCurrentFields=ParentID, OwnerID'");
  Run(u"INSERT INTO Parents VALUES (1, TRUE), (2, TRUE)");
  Run(u"INSERT INTO KidsA VALUES (1, 1, TRUE), (2, 2, TRUE)");
  Run(u"INSERT INTO KidsB VALUES (1, 1, TRUE), (2, 1, TRUE), (3, 2, TRUE)");
  TfwLiveQuery& Q = Live(u"Parents");
  // The first three moments also open the list of the Visits table further down, which has no sync
  // settings; the final ctAfterPost is the sync entry.
  const std::vector<TfwConstraintType> Expected = {ctAfterPost, ctBeforeDelete, ctAfterInsert, ctAfterPost};
  EXPECT_EQ(Moments(Q.Constraints()), Expected) << "one entry for both tables";
  Q.SetID(1);
  Q.Edit();
  Q.FieldByName(u"Current")->SetAsBoolean(false);
  Q.Post();
  // Parent 2 keeps its flag, so its children, row 2 here and row 3 in KidsB, must stay True. They
  // show that the update is limited to the posted parent.
  EXPECT_EQ(Rows(u"SELECT ID, \"Current\" FROM KidsA ORDER BY ID"), (std::vector<std::string>{"1|False", "2|True"}));
  EXPECT_EQ(Rows(u"SELECT ID, \"Current\" FROM KidsB ORDER BY ID"),
            (std::vector<std::string>{"1|False", "2|False", "3|True"}));
}

TEST_F(ConstraintsTest, AFailedChildUpdateIsToldAndThePostStands) {
  Run(u"CREATE TABLE Parents (ID INTEGER, Complete BOOLEAN, Note VARCHAR(10), PRIMARY KEY (ID)) DESCRIPTION "
      u"'[Properties]\rSyncCompleteTables=Gone Kids\rSyncCompleteFields=Parent ID'");
  Run(u"INSERT INTO Parents VALUES (1, FALSE, NULL)");
  std::vector<std::string> Logged;
  DBHooks().AddToMessageLog = [&](const std::u16string& Text, const std::u16string&) { Logged.push_back(U8(Text)); };
  TfwLiveQuery& Q = Live(u"Parents");
  Q.SetID(1);
  Q.Edit();
  Q.FieldByName(u"Note")->SetAsString(u"posted");
  // The test edits only Note, yet the update is still sent with the unchanged FALSE: the sync
  // follows each post, not just a change of the flag. Names with spaces arrive quoted.
  const std::u16string SQL = u"UPDATE \"Gone Kids\" SET \"Complete\" = FALSE WHERE \"Parent ID\" = 1";
  std::u16string Error;
  try {
    Run(SQL);
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  ASSERT_FALSE(Error.empty());
  const std::u16string Told = u"\"Sync Complete\" could not update the database.\r" + SQL + u"\rFULL ERROR: \r" + Error;
  ScriptedDialogs().Expect(dkMessage, Told);
  Q.Post();
  // The same text goes to the dialog and to the message log, once each.
  EXPECT_EQ(Logged, std::vector<std::string>{U8(Told)});
  EXPECT_EQ(Rows(u"SELECT Note FROM Parents"), std::vector<std::string>{"posted"});
}

TEST_F(ConstraintsTest, SyncListsOfDifferentLengthsAreRefused) {
  Run(u"CREATE TABLE Parents (ID INTEGER, \"Current\" BOOLEAN, PRIMARY KEY (ID)) DESCRIPTION "
      u"'[Properties]\rSyncCurrentTables=KidsA,KidsB\rSyncCurrentFields=ParentID'");
  // The refusal comes while the query's constraints are being set up, before a row is selected,
  // and it repeats both lists so the unequal lengths can be seen.
  try {
    Live(u"Parents");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()),
              "System is attempting to add \"Sync Current\" constraints to the database in error for the table "
              "\"Parents\".\rSync Table(s): \"KidsA,KidsB\"\rSync Field(s): \"ParentID\"");
  }
  // A collection can also stand alone with just a table name. One table against no fields is
  // refused before an entry is added, hence the count of 0.
  TfwConstraintCollection Rules(u"Parents");
  Rules.SyncCompleteTableNames = {u"A"};
  EXPECT_THROW(Rules.AddSyncConstraints(stComplete), Exception);
  EXPECT_EQ(Rules.Count(), 0);
  // stNormal names no flag to synchronise, so the call adds nothing and does not raise.
  Rules.AddSyncConstraint(u"A", u"ParentID", stNormal);
  EXPECT_EQ(Rules.Count(), 0);
}

TEST_F(ConstraintsTest, TwoReusedColumnsShareOneEntryAndNeedARowBefore) {
  Run(u"CREATE TABLE Visits (ID INTEGER DEFAULT UID(), Place VARCHAR(20) DESCRIPTION '[Properties]\rReuseLast=1', "
      u"Visits INTEGER DESCRIPTION '[Properties]\rReuseLast=1', Seen TIMESTAMP, PRIMARY KEY (ID))");
  Run(u"INSERT INTO Visits (ID, Place, Visits) VALUES (15, 'Mzuzu', 4)");
  TfwLiveQuery& Q = Live(u"Visits");
  // Place and Visits both ask for reuse, but only one ctAfterInsert is added to the three standard
  // entries.
  const std::vector<TfwConstraintType> Expected = {ctAfterPost, ctBeforeDelete, ctAfterInsert, ctAfterInsert};
  EXPECT_EQ(Moments(Q.Constraints()), Expected);
  // No current row: nothing to copy.
  ScriptedDialogs().Expect(dkMessage, u"No record selected, insert new record?").Result = mrYes;
  // ID 0 finds no row, so the query offers an insert, and the scripted mrYes accepts it. LastID is
  // then -1, which marks that there is no earlier row to copy from.
  Q.SetID(0);
  ASSERT_EQ(Q.State(), dsInsert);
  EXPECT_EQ(Q.LastID, -1);
  EXPECT_TRUE(Q.FieldByName(u"Place")->IsNull());
  Q.Cancel();
  // With row 15 current before the insert, the new row starts with its values, "Mzuzu" and 4.
  Q.SetID(15);
  Q.Insert();
  EXPECT_EQ(U8(Q.FieldByName(u"Place")->AsString()), "Mzuzu");
  EXPECT_EQ(Q.FieldByName(u"Visits")->AsInteger(), 4);
  Q.Cancel();
}

TEST_F(ConstraintsTest, ColumnPropertiesGuardAndStampFields) {
  Run(u"CREATE TABLE Wages (ID INTEGER DEFAULT UID(), Rate INTEGER DESCRIPTION '[Properties]\rSecurityLevelEdit=70', "
      u"Grade INTEGER DESCRIPTION '[Properties]\rSecurityLevelEdit=60', "
      u"ClerkID INTEGER DESCRIPTION '[Properties]\rCurrentUser=1', Memo VARCHAR(20), PRIMARY KEY (ID))");
  Run(u"INSERT INTO Wages (ID, Rate, Grade) VALUES (1, 5, 2)");
  TfwLiveQuery& Q = Live(u"Wages");
  EXPECT_EQ(Q.Constraints().ReadOnlyFieldNames, std::vector<std::u16string>{u"Rate"}) << "level 60 reaches 60 only";
  EXPECT_EQ(Q.Constraints().AuthorFieldsList, std::vector<std::u16string>{u"ClerkID"});
  // Hidden fields are registered before SetID opens the data, and the table below checks them on
  // the opened query.
  Q.Constraints().AddHiddenField(u"Memo");
  Q.Constraints().AddHiddenField(u"Grade");
  Q.SetID(1);
  // Hiding and locking are separate: Grade and Memo are invisible but not read-only, while Rate is
  // read-only but visible.
  struct {
    const char16_t* Field;
    bool ReadOnly, Visible;
  } Cases[] = {{u"Rate", true, true}, {u"Grade", false, false}, {u"Memo", false, false}, {u"ClerkID", false, true}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(Q.FieldByName(Case.Field)->ReadOnly(), Case.ReadOnly) << U8(Case.Field);
    EXPECT_EQ(Q.FieldByName(Case.Field)->Visible(), Case.Visible) << U8(Case.Field);
  }
  Q.Insert();
  // The stamp is already there after Insert, before a post; 3 is the ID of the user in this
  // session.
  EXPECT_EQ(Q.FieldByName(u"ClerkID")->AsInteger(), 3);
  Q.Cancel();
}

TEST_F(ConstraintsTest, MarkCompleteSetsTheFlagAndLogsIt) {
  TfwConstraintCollection Rules(u"Jobs");
  Rules.MarkComplete(15);
  // Row 7 is read as well, to show that only the requested ID was changed.
  EXPECT_EQ(Rows(u"SELECT ID, Complete FROM Jobs WHERE ID IN (7, 15) ORDER BY ID"),
            (std::vector<std::string>{"7|False", "15|True"}));
  EXPECT_EQ(History(), std::vector<std::string>{"Jobs|Complete|-1|15"});
  // A name of nothing but spaces counts as no table name, so the call is refused.
  TfwConstraintCollection Unnamed(u"  ");
  EXPECT_THROW(Unnamed.MarkComplete(15), EfwDBError);
}

TEST_F(ConstraintsTest, OpenEditAndInsertLevelsRefuseBelowAndPassAtTheLevel) {
  // Each level is the lowest that passes its own action: 19 fails to open, while 20, 30 and 40
  // each allow one more step.
  struct {
    int32_t Level;
    bool Opens, Edits, Inserts;
    const char* Refusal;  // the last timed message
  } Cases[] = {
      {19, false, false, false, "You do not have adequate security rights to open this database"},
      {20, true, false, false, "You do not have adequate security rights to edit this database"},
      {30, true, true, false, "You do not have adequate security rights to add records to this database"},
      {40, true, true, true, ""},
  };
  for (const auto& Case : Cases) {
    TfwLiveQuery& Q = Live(u"Jobs");
    // The levels must be in place before SetID, because opening is itself one of the guarded
    // actions.
    Q.Constraints().AddSecurityLevelOpen(20);
    Q.Constraints().AddSecurityLevelEdit(30);
    Q.Constraints().AddSecurityLevelInsert(40);
    DBObject()->SetSecurityLevel(Case.Level);
    Q.SetID(7);
    // A refused open does not raise; the query simply stays inactive. Refused edits and inserts
    // raise EfwDBError.
    EXPECT_EQ(Q.Active(), Case.Opens) << Case.Level;
    if (Q.Active()) {
      if (Case.Edits) {
        Q.Edit();
        EXPECT_EQ(Q.State(), dsEdit);
        Q.Cancel();
      } else {
        EXPECT_THROW(Q.Edit(), EfwDBError);
      }
      if (Case.Inserts) {
        Q.Insert();
        EXPECT_EQ(Q.State(), dsInsert);
        Q.Cancel();
      } else {
        // At level 20 this insert is refused after the edit, yet the last message is still the one
        // about editing. The message about adding records appears only from level 30, where
        // editing is allowed.
        EXPECT_THROW(Q.Insert(), EfwDBError);
      }
      EXPECT_EQ(Q.State(), dsBrowse);
    }
    // Level 40 refuses nothing, so the last message is not compared; it may still be the one left
    // by the case before.
    if (*Case.Refusal != 0) {
      EXPECT_EQ(LastTimedMessage(), Case.Refusal) << Case.Level;
    }
  }
}

}  // namespace
}  // namespace kvr::test
