// The live query: the rules it reads from the catalog, loading a record by identity, the completion
// lock, inserts and cancels with their history, the author and level rules, the row-lock report
// against the database server, and the record operations.
#include "tests/framework/data/fw_jobsfixture.h"

#include "engine/components/kvrquery.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/process/process_worker.h"

#include <algorithm>

namespace kvr::test {
namespace {

// A recording edit form.
class TRecordingStateForm : public TComponent, public IfwStateForm {
 public:
  // No owner is passed, so the form's lifetime belongs to the test: a local in two tests, a
  // unique_ptr in the one that frees it early.
  TRecordingStateForm() : TComponent(nullptr) {}
  // Values are kept in call order, so a test can check the first and the last without fixing how
  // many calls come between.
  void SetDataButtons(bool aEditing) override { Calls.push_back(aEditing); }
  std::vector<bool> Calls;
};

TEST_F(LiveQueryTest, RulesComeFromColumnsAndDescriptionsOnly) {
  Run(u"CREATE TABLE Plain (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  // "=" without "Properties" in the table's description, no "=" in the column's: both ignored.
  Run(u"CREATE TABLE Noted (ID INTEGER, Name VARCHAR(20) DESCRIPTION 'ReuseLast is wanted', PRIMARY KEY (ID)) "
      u"DESCRIPTION 'LockIfCompleteSecurityLevel=50'");
  // Both tables must give exactly these three moments. Equality with the plain table's list shows
  // that the malformed descriptions of Noted added no rule, and the level stays at 0 although the
  // text names 50.
  const std::vector<TfwConstraintType> History = {ctAfterPost, ctBeforeDelete, ctAfterInsert};
  for (const char16_t* Table : {u"Plain", u"Noted"}) {
    TfwLiveQuery& Q = Live(Table);
    EXPECT_EQ(Moments(Q.Constraints()), History) << U8(Table);
    EXPECT_EQ(Q.Constraints().ItemsCount, 3) << U8(Table);
    EXPECT_EQ(Q.Constraints().LockIfCompleteSecurityLevel(), 0);
    EXPECT_TRUE(Q.Constraints().ReuseLastDataFieldNames.empty());
  }
  TfwLiveQuery& Jobs = Live(u"Jobs");
  TfwConstraintCollection& Rules = Jobs.Constraints();
  // The whole list is compared, order included: 3 + 2 + 2 + 1 + 2 + 1 + 1 = 12 rules. A rule that
  // is added, dropped or moved changes this list and also the count of 13 in the next test.
  const std::vector<TfwConstraintType> Expected = {
      ctAfterPost,   ctBeforeDelete, ctAfterInsert,  // edit history
      ctAfterInsert, ctBeforePost,                   // author in new rows, author on post
      ctBeforeEdit,  ctBeforeDelete,                 // completion lock
      ctBeforePost,                                  // date edited
      ctBeforePost,  ctBeforeEdit,                   // lock-if-complete warning and check
      ctAfterInsert,                                 // Title reused
      ctAfterInsert,                                 // FarmersID, the parent link
  };
  EXPECT_EQ(Moments(Rules), Expected);
  EXPECT_EQ(Rules.AuthorFieldsList, std::vector<std::u16string>{u"AuthorID"});
  EXPECT_EQ(Rules.AuthorEditFieldName, u"AuthorID");
  EXPECT_EQ(Rules.DateEditedFieldName, u"DateEdited");
  EXPECT_EQ(Rules.ReuseLastDataFieldNames, std::vector<std::u16string>{u"Title"});
  // The completion tests below are built around this 50: level 40 is refused outright, level 60 is
  // asked whether to reset the flag.
  EXPECT_EQ(Rules.LockIfCompleteSecurityLevel(), 50);
  ASSERT_EQ(Rules.AfterInsertList.size(), 1u);
  EXPECT_EQ(Rules.AfterInsertList[0].FieldName, u"FarmersID");
  EXPECT_EQ(Rules.AfterInsertList[0].ReferenceTable, u"Farmers");
  // Jobs starts with the author rule on for deletes and off for edits, which is why the test of
  // another user's row has to switch the edit rule on itself.
  EXPECT_TRUE(Jobs.OnlyAuthorDeletes());
  EXPECT_FALSE(Jobs.OnlyAuthorEdits());
  EXPECT_FALSE(Rules.CompleteFieldIsGenerated);
}

TEST_F(LiveQueryTest, SubclassRulesJoinAfterTheCatalogsOnce) {
  // A base constructor cannot reach this override, so AfterCreate has to run once construction is
  // over, and its rule must be in place by the first read of Constraints() below.
  struct TJobsQ : TfwLiveQuery {
    TJobsQ() : TfwLiveQuery(nullptr, u"Jobs") {}
    void AfterCreate() override {
      ++Calls;
      Constraints().AddParentIDConstraint();
    }
    int Calls = 0;
  } Q;
  // The catalog gives 12 rules and AfterCreate adds one, so the added rule sits last, at index 12.
  EXPECT_EQ(Q.Constraints().Count(), 13);
  EXPECT_EQ(Q.Constraints().Items(12)->ConstraintType, ctBeforePost);
  // Loading a row afterwards must not run AfterCreate again; a second run would add the parent
  // rule twice.
  Q.SetID(7);
  EXPECT_EQ(Q.Calls, 1);
}

TEST_F(LiveQueryTest, IDLoadsTheRowWithTheCatalogFieldList) {
  TfwLiveQuery& Q = Live(u"Jobs");
  EXPECT_EQ(Q.ID(), -1) << "closed";
  EXPECT_EQ(U8(Q.FieldsList()),
            "\"ID\", \"AuthorID\", \"StatusID\", \"Complete\", \"DateEdited\", \"Title\", \"Amount\", \"FarmersID\"");
  Q.SetID(7);
  ASSERT_TRUE(Q.Active());
  EXPECT_EQ(Q.ID(), 7);
  EXPECT_EQ(Q.RecordCount(), 1);
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Plough");
  // The statement holds the identity as a literal 7. The comparison is exact, so the leading and
  // trailing spaces count too.
  EXPECT_EQ(U8(Q.ReplaceParamsSQLStr), " SELECT " + U8(Q.FieldsList()) + " FROM \"Jobs\" WHERE ID = 7 ");
  // A change in progress is posted before the next row is loaded.
  Q.Edit();
  Q.FieldByName(u"Title")->SetAsString(u"Plough twice");
  // Execute moves the query to row 15 while row 7 is still in edit. The changed title is then read
  // back with a separate SELECT, which proves it was stored and not just held in the record
  // buffer.
  Q.Execute(15);
  EXPECT_EQ(Q.ID(), 15);
  EXPECT_EQ(Rows(u"SELECT Title FROM Jobs WHERE ID = 7"), std::vector<std::string>{"Plough twice"});
  Q.Close();
  EXPECT_EQ(Q.ID(), -1);
}

TEST_F(LiveQueryTest, NoIdentityAsksBeforeOpeningAnyRow) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Run(u"INSERT INTO Jobs (ID, AuthorID, Title, Amount) VALUES (1, 3, 'Unrelated', 1)");
  // A row is opened first, so that the No answer below has something to take away: the query must
  // end up closed, not still showing row 7.
  Q.SetID(7);
  ScriptedDialogs().Expect(dkMessage, u"No record selected, insert new record?").Result = mrNo;
  Q.SetID(0);
  EXPECT_FALSE(Q.Active()) << "No leaves no unrelated row on screen";
  EXPECT_EQ(Q.ID(), -1);
  ScriptedDialogs().Expect(dkMessage, u"No record selected, insert new record?").Result = mrYes;
  // A negative identity leads to the same question as 0. After Yes the query is open in insert
  // state, and the Cancel below ends that insert without storing a row.
  Q.SetID(-4);
  ASSERT_TRUE(Q.Active());
  EXPECT_EQ(Q.State(), dsInsert);
  Q.Cancel();
}

TEST_F(LiveQueryTest, CompletionLockRefusesLowLevelsAndResetsOnYes) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(20);
  DBObject()->SetSecurityLevel(40);
  // The answer is queued before the call, because Edit() shows its message while it runs. The same
  // holds for the other scripted dialogs in these tests.
  ScriptedDialogs().Expect(dkMessage, u"Record already marked as complete and LOCKED, cannot edit without Security of: 50.");
  // The refusal arrives as EAbort after the message. The checks below make sure nothing was half
  // done: still browsing, Complete still set, no history entry.
  EXPECT_THROW(Q.Edit(), EAbort);
  EXPECT_EQ(Q.State(), dsBrowse);
  EXPECT_TRUE(Q.FieldByName(u"Complete")->AsBoolean());
  EXPECT_TRUE(History().empty());

  // 60 is above the required 50, so the same Edit() now asks a question instead of refusing.
  DBObject()->SetSecurityLevel(60);
  const std::u16string Ask =
      u" Record already marked as complete, cannot edit data.\r Reset Complete = \"false\" to allow further editing?";
  ScriptedDialogs().Expect(dkMessage, Ask).Result = mrNo;
  EXPECT_THROW(Q.Edit(), EAbort);
  EXPECT_EQ(Q.State(), dsBrowse);
  // After No the user gets a second, timed message. It is not a scripted dialog, so it is read
  // through its own helper.
  EXPECT_EQ(LastTimedMessage(), "Record already marked as complete, no further editing");
  EXPECT_EQ(Rows(u"SELECT Complete FROM Jobs WHERE ID = 20"), std::vector<std::string>{"True"});

  ScriptedDialogs().Expect(dkMessage, Ask).Result = mrYes;
  Q.Edit();
  EXPECT_EQ(Q.State(), dsEdit);
  EXPECT_FALSE(Q.FieldByName(u"Complete")->AsBoolean());
  // Nothing has been posted yet, but the stored row already says False: the reset is written
  // during Edit(), ahead of the user's own changes. The Cancel at the end therefore concerns just
  // the edit that followed.
  EXPECT_EQ(Rows(u"SELECT Complete FROM Jobs WHERE ID = 20"), std::vector<std::string>{"False"});
  // A history entry reads table, change, status, record identity.
  EXPECT_EQ(History(), std::vector<std::string>{"Jobs|ResetComplete|0|20"});
  Q.Cancel();
}

TEST_F(LiveQueryTest, SettingCompleteWarnsOnceAndNoKeepsItOpen) {
  const std::u16string Warning =
      u"WARNING: This data-record will be \"Locked\" once a record is set complete.\rEditing will no longer be "
      u"possible for users with SecurityLevel below 50.\rContinue?";
  // Both answers let the post finish. With No the row is still posted, but with Complete put back
  // to False; with Yes it is stored as True.
  struct {
    TModalResult Answer;
    const char* Stored;
  } Cases[] = {{mrNo, "False"}, {mrYes, "True"}};
  for (const auto& Case : Cases) {
    // Both cases start from the same stored value, so that setting the field to true is a real
    // change from open to complete.
    Run(u"UPDATE Jobs SET Complete = FALSE WHERE ID = 7");
    TfwLiveQuery& Q = Live(u"Jobs");
    Q.SetID(7);
    Q.Edit();
    Q.FieldByName(u"Complete")->SetAsBoolean(true);
    ScriptedDialogs().Expect(dkMessage, Warning).Result = Case.Answer;
    Q.Post();
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Rows(u"SELECT Complete FROM Jobs WHERE ID = 7"), std::vector<std::string>{Case.Stored});
    // The dialog records are not emptied between the two cases, so the count runs on: 1 after the
    // No case, 2 after the Yes case. A warning asked twice in one post would give 2 already in the
    // first.
    const auto Asked = std::count_if(ScriptedDialogs().Records().begin(), ScriptedDialogs().Records().end(),
                                     [&](const TDialogRecord& R) { return R.Text == Warning; });
    EXPECT_EQ(Asked, Case.Answer == mrNo ? 1 : 2) << "one question per post";
  }
}

TEST_F(LiveQueryTest, InsertAfterARowReusesItsTitleAndStampsAuthorAndDate) {
  TfwLiveQuery& Q = Live(u"Jobs");
  TRecordingStateForm Form;
  Q.SetStateForm(&Form);
  // Row 15 has to be current before Insert(), because the reused title, Harvest, comes from the
  // row the insert leaves behind; LastID keeps that row's identity.
  Q.SetID(15);
  Q.Insert();
  EXPECT_EQ(Q.LastID, 15);
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Harvest");
  EXPECT_EQ(Q.FieldByName(u"AuthorID")->AsInteger(), 3);
  EXPECT_TRUE(Q.FieldByName(u"DateEdited")->IsNull()) << "stamped at post";
  // The insert rules have already filled fields, so the new record counts as modified before the
  // user types anything.
  EXPECT_TRUE(Q.Modified());
  const int32_t NewID = Q.FieldByName(u"ID")->AsInteger();
  ASSERT_GT(NewID, 0);
  Q.FieldByName(u"Amount")->SetAsFloat(3);
  // The clock is moved between Insert() and Post(). The stored 14:00:00 therefore shows that the
  // date is taken at post time.
  HarnessClock().SetNow(EncodeDate(2024, 3, 8) + EncodeTime(14, 0, 0, 0));
  Q.Post();
  // The value after the last bar is empty: no business object supplies a current parent in this
  // test, so FarmersID stays null.
  EXPECT_EQ(Rows(u"SELECT Title, AuthorID, DateEdited, FarmersID FROM Jobs WHERE ID = " + IntToStr(NewID)),
            std::vector<std::string>{"Harvest|3|2024-03-08 14:00:00|"});
  // One new record leaves two entries, Ins when the insert begins and Edt when it is posted.
  EXPECT_EQ(History(), (std::vector<std::string>{"Jobs|Ins|0|" + std::to_string(NewID),
                                                 "Jobs|Edt|0|" + std::to_string(NewID)}));
  // The buttons followed: on at insert, off after post.
  ASSERT_FALSE(Form.Calls.empty());
  EXPECT_TRUE(Form.Calls.front());
  EXPECT_FALSE(Form.Calls.back());
}

TEST_F(LiveQueryTest, CancellingAnInsertLogsOnceAndAnEditNever) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(7);
  Q.Edit();
  Q.FieldByName(u"Title")->SetAsString(u"Changed");
  // Leaving an edit writes no history, although a field had been changed.
  Q.Cancel();
  EXPECT_TRUE(History().empty());
  Q.Insert();
  const int32_t NewID = Q.FieldByName(u"ID")->AsInteger();
  // Insert() has already written its own Ins entry. Clearing the table here leaves the entry made
  // by Cancel() as the sole one to compare.
  Run(u"DELETE FROM EditHistory");
  Q.Cancel();
  EXPECT_EQ(History(), std::vector<std::string>{"Jobs|InsCancel|0|" + std::to_string(NewID)});
  // The four rows are the fixture's own 7, 15, 20 and 21; the cancelled record did not reach the
  // table.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Jobs"), std::vector<std::string>{"4"});
}

TEST_F(LiveQueryTest, ParentLinksAndInsertBookkeepingGoThroughTheBusinessObjects) {
  std::vector<std::string> Recent;
  LiveQueryHooks().BusObjExists = [](const std::u16string& T) { return T == u"Farmers" || T == u"Jobs"; };
  // Farmers answers 2 and any other table 0. The 2 is what must turn up in FarmersID of the new
  // Jobs record.
  LiveQueryHooks().BusObjCurrentID = [](const std::u16string& T) { return T == u"Farmers" ? 2 : 0; };
  LiveQueryHooks().AddToRecentList = [&](const std::u16string& T, const std::u16string& Caption, int32_t ID) {
    Recent.push_back(U8(T) + "|" + U8(Caption) + "|" + std::to_string(ID));
  };
  // This is set before the insert, because the activity row checked below is read straight after
  // Insert(), with no post in between. The recent-list entry is expected just as early.
  DBObject()->LogApplicationActivities = true;
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(7);
  Q.Insert();
  const int32_t NewID = Q.FieldByName(u"ID")->AsInteger();
  EXPECT_EQ(Q.FieldByName(u"FarmersID")->AsInteger(), 2);
  EXPECT_EQ(Recent, std::vector<std::string>{"Jobs|NEW RECORD: Jobs|" + std::to_string(NewID)});
  EXPECT_EQ(Rows(u"SELECT LinkTable, Name, ApplicationActivitiesTypeID, RecordID FROM SystemDB.ApplicationActivities"),
            std::vector<std::string>{"Jobs|Insert|3|" + std::to_string(NewID)});
  Q.Cancel();
  // Without a current parent nothing is filled.
  LiveQueryHooks().BusObjCurrentID = [](const std::u16string&) { return 0; };
  // The same query is used with a replaced hook, which shows that the parent is looked up at each
  // insert and not remembered from the first. A current ID of 0 must leave the field null and not
  // store 0 as a link.
  Q.Insert();
  EXPECT_TRUE(Q.FieldByName(u"FarmersID")->IsNull());
  Q.Cancel();
}

TEST_F(LiveQueryTest, AnotherUsersRowCannotBeEditedNorDeleted) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetOnlyAuthorEdits(true);
  // Row 21 belongs to author 9, while the session works as author 3.
  Q.SetID(21);
  ScriptedDialogs().Expect(dkMessage, u"Cannot edit, record can only be edited by its original author");
  EXPECT_THROW(Q.Edit(), EAbort);
  EXPECT_EQ(Q.State(), dsBrowse);
  ScriptedDialogs().Expect(dkMessage, u"Cannot delete, record can only be deleted by its original author");
  // The query's own Delete tells the user and returns without an exception when the author rule
  // refuses.
  Q.Delete();
  // Through the plain data set the rule holds too.
  ScriptedDialogs().Expect(dkMessage, u"Cannot delete, record can only be deleted by its original author");
  // The cast selects the base class's Delete, which code holding a plain TDataSet would call. The
  // same refusal comes out as EAbort there, so such callers must expect an exception.
  EXPECT_THROW(static_cast<TDataSet&>(Q).Delete(), EAbort);
  EXPECT_EQ(Rows(u"SELECT AuthorID, Title FROM Jobs WHERE ID = 21"), std::vector<std::string>{"9|Weed"});
  EXPECT_TRUE(History().empty());
  // The author may.
  DBObject()->SetAuthorID(9);
  // The row was not loaded again after the author changed. The author is compared when Edit() is
  // called, so the new identity counts at once.
  Q.Edit();
  EXPECT_EQ(Q.State(), dsEdit);
  Q.Cancel();
}

TEST_F(LiveQueryTest, DeleteLevelIsInclusiveAndOnlyDoneDeletesAreLoggedAsDone) {
  // Level 50 against a required 50 is allowed, which makes the limit inclusive; 40 is refused. The
  // refused attempt still leaves an entry, marked Del-BLOCKED.
  struct {
    int32_t Level;
    bool Deleted;
    const char* History;
  } Cases[] = {{50, true, "Jobs|Del|11|7"}, {40, false, "Jobs|Del-BLOCKED|11|7"}};
  for (const auto& Case : Cases) {
    Run(u"DELETE FROM EditHistory");
    // The first case really deletes row 7, so it is rebuilt for every pass. Deleting first keeps
    // the insert from meeting an existing key. Author 3 satisfies the author rule, and status 11
    // is what the history entry must repeat.
    Run(u"DELETE FROM Jobs WHERE ID = 7");
    Run(u"INSERT INTO Jobs (ID, AuthorID, StatusID, Title, Amount) VALUES (7, 3, 11, 'Plough', 10)");
    TfwLiveQuery& Q = Live(u"Jobs");
    // The third level is the one that governs deletes here: the refusal below names 50 as the
    // required level, not 1.
    Q.CreateSecurityConstraints(1, 1, 50);
    DBObject()->SetSecurityLevel(Case.Level);
    Q.SetID(7);
    if (Case.Deleted) {
      Q.Delete();
    } else {
      // A delete refused for its level is an EfwDBError that carries the text itself, with no
      // dialog. It is caught by hand so the message can be compared, and ADD_FAILURE covers the
      // case where nothing is thrown.
      try {
        Q.Delete();
        ADD_FAILURE() << "the delete went through";
      } catch (const EfwDBError& E) {
        EXPECT_EQ(U8(E.Message()),
                  "You do not have adequate security to delete records in this table.\rYour SecurityLevel: 40\r"
                  "Required Level: 50");
      }
    }
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Jobs WHERE ID = 7"), std::vector<std::string>{Case.Deleted ? "0" : "1"});
    EXPECT_EQ(History(), std::vector<std::string>{Case.History}) << Case.Level;
  }
}

TEST_F(LiveQueryTest, ARefusedDeleteForAnyReasonIsNotLoggedAsDone) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(20);
  DBObject()->SetSecurityLevel(40);
  ScriptedDialogs().Expect(dkMessage, u"Record already marked as complete and LOCKED, cannot edit without Security of: 50.");
  // Here the completion lock refuses, not the delete level. This refusal shows a dialog, throws
  // EAbort even through the query's own Delete, and leaves no history entry, not even a blocked
  // one.
  EXPECT_THROW(Q.Delete(), EAbort);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Jobs WHERE ID = 20"), std::vector<std::string>{"1"});
  EXPECT_TRUE(History().empty());
}

TEST_F(LiveQueryTest, StartAndStopEditingReadTheRowBack) {
  TfwLiveQuery& Q = Live(u"Jobs");
  TRecordingStateForm Form;
  Q.SetStateForm(&Form);
  Q.SetID(15);
  Q.StartEditing();
  EXPECT_EQ(Q.State(), dsEdit);
  Q.FieldByName(u"Title")->SetAsString(u"Harvest early");
  // StopEditing posts the change and leaves the same row current, so ID and Title can be read
  // directly afterwards. The form's last call must be false, to switch the buttons back.
  Q.StopEditing();
  EXPECT_EQ(Q.State(), dsBrowse);
  EXPECT_EQ(Q.ID(), 15);
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Harvest early");
  EXPECT_FALSE(Form.Calls.back());
  // The state is already browse, so a second call must change nothing and raise nothing.
  Q.StopEditing();  // nothing to stop
  EXPECT_EQ(Q.State(), dsBrowse);
}

TEST_F(LiveQueryTest, TheStateFormIsForgottenWhenFreed) {
  TfwLiveQuery& Q = Live(u"Jobs");
  auto Form = std::make_unique<TRecordingStateForm>();
  Q.SetStateForm(Form.get());
  // The query holds a plain pointer to a form it does not own. Freeing the form has to clear that
  // pointer.
  Form.reset();
  EXPECT_EQ(Q.StateForm(), nullptr);
  // These calls move through load, modified, edit and cancel, the changes a form would be told
  // about. With no form set they must still work.
  Q.SetID(7);
  Q.SetModified(true);
  Q.StartEditing();
  Q.Cancel();
}

TEST_F(LiveQueryTest, EditHistoryNeedsATableName) {
  TfwLiveQuery& Q = Live(u"");
  EXPECT_THROW(Q.LogEditHistory(u"Edt", 0), EfwDBError);
  EXPECT_EQ(Q.CurrentUID(), -1);
  TfwLiveQuery& Jobs = Live(u"Jobs");
  Jobs.SetID(15);
  // A status of 0 is not stored as such: the entry shows 12. A status other than 0 goes in as
  // given, here 5.
  Jobs.LogEditHistory(u"Checked", 0);
  Jobs.LogEditHistory(u"Checked", 5);
  EXPECT_EQ(History(), (std::vector<std::string>{"Jobs|Checked|12|15", "Jobs|Checked|5|15"}));
}

// ---- Record operations ----

TEST_F(LiveQueryTest, CommentsAreLinkedToTheRowByTheUser) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(15);
  // The apostrophes in the memo would end an SQL string early if the text were pasted in
  // unescaped; the stored memo must match to the letter.
  Q.AddComment(u"Late", u"Rain held it up, 'again'");
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Name, Memo, AuthorID FROM Comments"),
            std::vector<std::string>{"Jobs|15|Late|Rain held it up, 'again'|3"});
}

TEST_F(LiveQueryTest, LinkedRowsAreDeletedOnlyAfterYes) {
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(15);
  const std::u16string Ask = u"Records linked to this one in the \"Crops\" table will be deleted, continue?";
  // No must leave the linked table untouched, so all three crops are still there before the second
  // try.
  ScriptedDialogs().Expect(dkMessage, Ask).Result = mrNo;
  Q.DeleteLinkedRecords(u"Crops", u"");
  EXPECT_EQ(Rows(u"SELECT ID FROM Crops ORDER BY ID"), (std::vector<std::string>{"7", "8", "9"}));
  ScriptedDialogs().Expect(dkMessage, Ask).Result = mrYes;
  Q.DeleteLinkedRecords(u"Crops", u"");
  // Crops 7 and 8 are linked to job 15 and go; 9 is not and must survive.
  EXPECT_EQ(Rows(u"SELECT ID FROM Crops ORDER BY ID"), std::vector<std::string>{"9"});
}

TEST_F(LiveQueryTest, NamesFromOutsideAreQuotedAndFailuresAreTold) {
  // Both the table name and the link column contain a space, so the update can work only if the
  // two names are quoted.
  Run(u"CREATE TABLE \"Odd Kids\" (ID INTEGER, \"Jobs Ref\" INTEGER, Complete BOOLEAN, PRIMARY KEY (ID))");
  // Row 1 points at job 15 and row 2 at job 7. Row 2 staying False proves that the update is
  // limited to the current record's children.
  Run(u"INSERT INTO \"Odd Kids\" VALUES (1, 15, FALSE), (2, 7, FALSE)");
  std::vector<std::string> Logged;
  DBHooks().AddToMessageLog = [&](const std::u16string& Text, const std::u16string&) { Logged.push_back(U8(Text)); };
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(15);
  Q.SyncComplete(u"Odd Kids", u"Jobs Ref");
  EXPECT_EQ(Rows(u"SELECT ID, Complete FROM \"Odd Kids\" ORDER BY ID"), (std::vector<std::string>{"1|True", "2|False"}));
  EXPECT_TRUE(Logged.empty());
  // A table that is not there: the user hears of it and the message log keeps it.
  const std::u16string SQL = u" UPDATE \"No Such\" SET \"Complete\" = TRUE WHERE \"JobsID\" = 15 ";
  std::u16string Error;
  try {
    // The same statement is run directly first, to obtain the engine's own error text. The
    // expected message is then built from it instead of repeating the engine's wording here.
    DBObject()->DB()->Execute(SQL);
  } catch (const std::exception& E) {
    Error = fwErrorText(E);
  }
  ASSERT_FALSE(Error.empty());
  const std::u16string Told = u"\"Sync Complete\" could not update the database.\r" + SQL + u"\rFULL ERROR: \r" + Error;
  ScriptedDialogs().Expect(dkMessage, Told);
  // The failed update does not throw. The user's dialog and the message log must both receive the
  // same full text, statement and error included.
  Q.SyncComplete(u"No Such", u"");
  EXPECT_EQ(Logged, std::vector<std::string>{U8(Told)});
}


// The template-text picker: answers its text and records what it was asked for.
class TRecordingPicker : public TComponent, public IfwAddTextFromTypesForm {
 public:
  explicit TRecordingPicker(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string Execute(const std::u16string& aTableName, const std::u16string& aFieldName) override {
    Asked.push_back(U8(aTableName) + "." + U8(aFieldName));
    return Answer;
  }
  // The query has the registry create the picker, so the test holds no instance to inspect.
  // Requests and answer are therefore static, and have to be reset at the start of the test.
  static inline std::vector<std::string> Asked;
  static inline std::u16string Answer;
};

TEST_F(LiveQueryTest, PickedTemplateTextIsAppendedAfterAComma) {
  TRecordingPicker::Asked.clear();
  TRecordingPicker::Answer = u"Dry season";
  RegisterClass(fwAddTextFromTypesFormClass,
                [](TComponent* Owner) { return std::make_unique<TRecordingPicker>(Owner); });
  // Crop 10 is given no Name. Its case checks that picked text stands alone in an empty field,
  // without a leading comma, whereas Harvest becomes "Harvest, Dry season".
  Run(u"INSERT INTO Crops (ID, JobsID) VALUES (10, 7)");
  struct {
    const char16_t* Table;
    int32_t ID;
    const char16_t* Field;
    const char* Text;
  } Cases[] = {{u"Jobs", 15, u"Title", "Harvest, Dry season"}, {u"Crops", 10, u"Name", "Dry season"}};
  for (const auto& Case : Cases) {
    TfwLiveQuery& Q = Live(Case.Table);
    Q.SetID(Case.ID);
    Q.AddTextFromTypesTable(Case.Field);
    // The text is placed in the record but not posted. The Cancel below drops it, which is why job
    // 15 still reads Harvest further on.
    EXPECT_EQ(Q.State(), dsEdit);
    EXPECT_EQ(U8(Q.FieldByName(Case.Field)->AsString()), Case.Text);
    Q.Cancel();
  }
  EXPECT_EQ(TRecordingPicker::Asked, (std::vector<std::string>{"Jobs.Title", "Crops.Name"}));
  // Nothing picked changes nothing.
  TRecordingPicker::Answer.clear();
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(15);
  Q.AddTextFromTypesTable(u"Title");
  EXPECT_EQ(U8(Q.FieldByName(u"Title")->AsString()), "Harvest");
  Q.Cancel();
  ScriptedDialogs().Expect(dkMessage, u"Database does not contain field Notes in table Jobs. Cannot add stored text.");
  Q.AddTextFromTypesTable(u"Notes");
  // Two cases plus the empty pick make three requests. The missing field Notes is reported before
  // the picker opens, so it adds none.
  EXPECT_EQ(TRecordingPicker::Asked.size(), 3u);
  // The class registry is shared by the whole program; without this, later tests could be handed
  // this recording picker.
  UnregisterAllClasses();
}

TEST_F(LiveQueryTest, RowsAsCommaLinesLeaveEmptyValuesOut) {
  Run(u"CREATE TABLE Pairs (ID INTEGER, A VARCHAR(10), B VARCHAR(10), PRIMARY KEY (ID))");
  Run(u"INSERT INTO Pairs VALUES (1, 'x', NULL), (2, '', 'y, z'), (3, NULL, NULL)");
  TfwLiveQuery& Q = Live(u"Pairs");
  Q.RefreshData(u"SELECT A, B FROM Pairs ORDER BY ID");
  ASSERT_TRUE(Q.Active());
  // Moving to the second row gives the check below something to prove: building the text runs
  // through all rows and must come back to this one.
  Q.Next();
  // Row 1 gives x, row 2 gives "y, z" as its empty A is skipped, and row 3 has no values and gives
  // a bare line end. A comma inside a value is not quoted, so the text cannot be split back into
  // columns reliably.
  EXPECT_EQ(U8(Q.ToCommaString()), "x\ry, z\r\r");
  EXPECT_EQ(U8(Q.FieldByName(u"B")->AsString()), "y, z") << "the current row stays";
  Q.RefreshData(u"SELECT ID, A FROM Pairs WHERE ID < 3 ORDER BY ID");
  // Row 2 has an identity but an empty A, so its line is just 2, with no comma left hanging.
  EXPECT_EQ(U8(Q.ToCommaString()), "1, x\r2\r");
}

TEST_F(LiveQueryTest, TestDataFillsTheRequiredColumnsOrNothing) {
  Run(u"CREATE TABLE Loose (ID INTEGER DEFAULT UID(), Note VARCHAR(20) DEFAULT 'n', PRIMARY KEY (ID))");
  TfwLiveQuery& Bare = Live(u"Loose");
  Bare.SetID(1);
  Bare.Insert();
  // No column of Loose is declared NOT NULL, so there is nothing to fill. The call answers false
  // and leaves the insert open for the caller to finish or cancel.
  EXPECT_FALSE(Bare.AddTestData());
  EXPECT_EQ(Bare.State(), dsInsert) << "nothing posted";
  Bare.Cancel();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Loose"), std::vector<std::string>{"0"});

  Run(u"CREATE TABLE Visits (ID INTEGER DEFAULT UID(), JobsID INTEGER NOT NULL, Place VARCHAR(20) NOT NULL, "
      u"LinkTable VARCHAR(60), Memo CLOB NOT NULL, Cost DECIMAL(19,2) NOT NULL, Seen DATE NOT NULL, Spare INTEGER, "
      u"PRIMARY KEY (ID), CONSTRAINT JobsID FOREIGN KEY (JobsID) REFERENCES Jobs (ID))");
  TfwLiveQuery& Q = Live(u"Visits");
  Q.SetID(1);
  Q.Insert();
  ASSERT_TRUE(Q.AddTestData());
  EXPECT_EQ(Q.State(), dsBrowse);
  // JobsID takes 21, an existing job, so the foreign key holds. LinkTable is filled with People
  // although it may be null, while Spare, an ordinary nullable column, stays empty.
  const auto Stored = Rows(u"SELECT JobsID, Place, LinkTable, Cost, Seen, Spare FROM Visits");
  EXPECT_EQ(Stored, std::vector<std::string>{"21|Test Data|People|1.23|2024-03-07|"});
  // The memo is read separately because just its length is checked; the short "Test Data" used for
  // Place has 9 characters and would fail.
  const auto Memo = Rows(u"SELECT Memo FROM Visits");
  ASSERT_EQ(Memo.size(), 1u);
  EXPECT_GT(Memo[0].size(), 40u) << "a paragraph, not a word";

  TfwLiveQuery& Jobs = Live(u"Jobs");
  Jobs.SetID(7);
  Jobs.Insert();
  const int32_t NewID = Jobs.FieldByName(u"ID")->AsInteger();
  ASSERT_TRUE(Jobs.AddTestData());
  // The insert began from row 7, whose title would be reused, yet Test Data is stored: the test
  // values replace what the insert rule put in. The author stays 3.
  EXPECT_EQ(Rows(u"SELECT Title, Amount, AuthorID, Complete FROM Jobs WHERE ID = " + IntToStr(NewID)),
            std::vector<std::string>{"Test Data|1.23|3|False"});
}

TEST_F(LiveQueryTest, IssueRecordsAndReportsGoToTheirOwners) {
  std::vector<std::string> Calls;
  TfwLiveQuery& Q = Live(u"Jobs");
  Q.SetID(15);
  Q.AddCIClick(nullptr);  // no business objects: nothing
  // Returning false for other tables stands for a table without a business object, which is what
  // the Crops call at the end relies on.
  LiveQueryHooks().FullNameFromID = [&](const std::u16string& T, int32_t ID, std::u16string& Name) {
    if (T != u"Jobs") return false;
    Name = u"Harvest (" + IntToStr(ID) + u")";
    return true;
  };
  LiveQueryHooks().AddCIRecord = [&](const std::u16string& T, int32_t ID, const std::u16string& Name,
                                     const std::u16string& Memo) {
    Calls.push_back(U8(T) + "|" + std::to_string(ID) + "|" + U8(Name) + "|" + U8(Memo));
    return true;
  };
  LiveQueryHooks().PrintReport = [&](const std::u16string& Report, const std::u16string& T, int32_t ID) {
    Calls.push_back("print " + U8(Report) + "|" + U8(T) + "|" + std::to_string(ID));
  };
  Q.AddCIClick(nullptr);
  Q.Print(u"Job sheet", 15);
  Live(u"Crops").AddCIClick(nullptr);  // closed, and no business object of Crops
  // The Crops call adds no line. For Jobs the name comes from the FullNameFromID hook, while the
  // memo is built from the table name and the identity.
  EXPECT_EQ(Calls, (std::vector<std::string>{"Jobs|15|Harvest (15)|Issue with Jobs 15", "print Job sheet|Jobs|15"}));
}

// ---- The row-lock report, against the database server ----

using LiveQueryRemoteTest = FrameworkDBTest;

TEST_F(LiveQueryRemoteTest, ALockedRowIsReportedWithItsTablesHoldersAndTheEditAborted) {
  // The server works on a database set of its own inside the test's folder. It is a separate
  // process, so the port is checked before connecting.
  InstallDatabases(Folder.Path() + "/srv", "config", 1);
  std::filesystem::create_directories(Folder.Path() + "/srv/tmp");
  TServerProcess Server(Folder.Path() + "/srv");
  ASSERT_GT(Server.Port(), 0);
  DBObject()->SetCharacterSet(1);
  DBObject()->Connect(u"127.0.0.1", u"Data", u"Data", KVRDefaultAdminPassword, u"", Server.Port(), u"Administrator",
                      fwBuiltInSignature);
  ASSERT_TRUE(DatabaseConnected);
  DBObject()->SetAuthorID(3);
  DBObject()->SetSecurityLevel(60);
  // A held row fails at once instead of after the retries.
  DBObject()->Sess()->SetRecordLockRetryCount(0);
  Run(u"CREATE TABLE Farmers (ID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))");
  Run(u"CREATE TABLE Crops (ID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))");
  Run(u"INSERT INTO Farmers VALUES (1, 'Banda'), (2, 'Phiri')");
  Run(u"INSERT INTO Crops VALUES (1, 'Maize')");
  {
    // A session does not block itself, so the competing lock needs a second session with its own
    // name and log-in.
    TKVRSession Holder(nullptr);
    Holder.SetSessionName(u"Holder");
    Holder.SetSessionType(TKVRSessionType::stRemote);
    Holder.SetRemoteAddress(u"127.0.0.1");
    Holder.SetRemotePort(Server.Port());
    Holder.SetRemotePing(false);
    Holder.SetRemoteSignature(fwBuiltInSignature);
    Holder.SetCharacterSet(1);
    Holder.SetLoginUser(u"Administrator");
    Holder.SetLoginPassword(KVRDefaultAdminPassword);
    Holder.SetConnected(true);
    TKVRDatabase* HoldDB = Make<TKVRDatabase>(&Holder);
    HoldDB->SetDatabaseName(u"HoldDB");
    HoldDB->SetDatabase(u"Data");
    // Opens an updatable result and goes into edit without posting. The row stays locked for as
    // long as the returned query is left in that state, so the caller has to keep it.
    auto Hold = [&](const std::u16string& SQL) {
      auto Q = std::make_unique<TKVRQuery>(nullptr);
      Q->SetSessionName(u"Holder");
      Q->SetDatabaseName(u"HoldDB");
      Q->SetRequestSensitive(true);
      Q->SetSQLText(SQL);
      Q->Open();
      Q->Edit();
      return Q;
    };
    auto FarmLock = Hold(u"SELECT * FROM Farmers WHERE ID = 2");
    // This second lock is a decoy: it appears in the server's list too, but must not turn up in a
    // report about Farmers.
    auto CropLock = Hold(u"SELECT * FROM Crops WHERE ID = 1");
    // The holders as the server lists them, picked out here by table (the server may list none).
    std::u16string Expected = u"CANNOT EDIT RECORD, OTHER USERS ARE ACCESSING IT: \r";
    // The server's lock list is joined to its sessions to name the user and process. The same rows
    // in the same field order make up the expected report.
    for (const std::string& Line :
         Rows(u"SELECT L.SessionName, L.ObjectName, L.LockType, L.Number, S.\"User\", S.Process "
              u"FROM Configuration.ServerSessionLocks L INNER JOIN Configuration.ServerSessions S "
              u"ON S.ID = L.SessionID WHERE L.LockType = 'Row'")) {
      std::string Text = Line;
      std::replace(Text.begin(), Text.end(), '|', ',');
      // Rows() separates fields with bars and the report with commas, hence the replacement above.
      // Searching with a comma on both sides matches Farmers as a whole field.
      if (Text.find(",Farmers,") != std::string::npos) Expected += Utf8ToUtf16(Text) + u"\r\n";
    }
    TfwLiveQuery Q(nullptr, u"Farmers");
    Q.SetID(2);
    ASSERT_TRUE(Q.Active());
    ScriptedDialogs().Expect(dkMessage, Expected);
    EXPECT_THROW(Q.Edit(), EAbort);
    EXPECT_EQ(Q.State(), dsBrowse);
    // Another row of the table is free.
    Q.SetID(1);
    // The lock covers row 2 alone, so row 1 of the same table can be edited meanwhile.
    Q.Edit();
    EXPECT_EQ(Q.State(), dsEdit);
    Q.Cancel();
    // The locks are given up and both queries freed before Holder goes at the end of the block,
    // since they work through its session.
    FarmLock->Cancel();
    CropLock->Cancel();
    FarmLock.reset();
    CropLock.reset();
  }
  DBObject()->Disconnect();
  // The client disconnects first, so the server is stopped with no session of this test left on
  // it. A result of 0 is expected for a normal stop.
  EXPECT_EQ(Server.Stop(), 0);
}

}  // namespace
}  // namespace kvr::test
