/*
 * Runs a stored procedure component against a database holding two procedures, one that answers
 * through its parameters and one that returns a cursor. Prepare, CopyParams, ExecProc and
 * PSExecute can each fill the parameter list from the catalog, and the tests follow how long that
 * list outlives the prepared state. Database flags are checked alongside, because they show
 * whether the component still holds its database after a call, a close or a failure. The last
 * tests cover errors, events passed through the shared session manager, and the provider methods.
 */
#include "engine/components/kvrstoredproc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/kvrsessionmgr.h"
#include "tests/components/kvrquery_fixtures.h"

namespace kvr::test {
namespace {

struct TParamInfo {
  std::string Name;
  TParamType Kind;
  TFieldType Type;
  bool operator==(const TParamInfo&) const = default;
};

// Flattens the parameters into plain values, so that one comparison of vectors covers count,
// order, names, kinds and types.
std::vector<TParamInfo> Infos(const TParams& Params) {
  std::vector<TParamInfo> Result;
  for (int32_t I = 0; I < Params.Count(); ++I) {
    const TParam& P = *Params.Items(I);
    // Either text type: the session's character set decides.
    const TFieldType Type = P.DataType() == ftWideString ? ftString : P.DataType();
    Result.push_back({U8(P.Name()), P.ParamType(), Type});
  }
  return Result;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TParamInfo.
void PrintTo(const TParamInfo& I, std::ostream* Out) {
  *Out << I.Name << " kind " << static_cast<int>(I.Kind) << " type " << static_cast<int>(I.Type);
}

class StoredProcTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Exec(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
    Exec(u"INSERT INTO Orders VALUES ('bolt', 3), ('nut', 5)");
    // Each kind of parameter appears once. With Item 'abc' and Note 'hi', Total becomes 3 * 2 = 6
    // and Note becomes 'hi!'.
    Exec(u"CREATE PROCEDURE Three (IN Item VARCHAR(20), OUT Total INTEGER, INOUT Note VARCHAR(40))\n"
         u"BEGIN\n"
         u"  SET Total = LENGTH(Item) * 2;\n"
         u"  SET Note = CONCAT(Note, '!');\n"
         u"END");
    // The cursor is declared WITH RETURN and left open, which gives the caller a result set. Least
    // filters on Qty: 4 keeps only 'nut', 0 keeps both rows.
    Exec(u"CREATE PROCEDURE Listing (IN Least INTEGER)\n"
         u"BEGIN\n"
         u"  DECLARE c CURSOR WITH RETURN FOR s;\n"
         u"  PREPARE s FROM 'SELECT Item, Qty FROM Orders WHERE Qty >= ? ORDER BY Qty';\n"
         u"  OPEN c USING Least;\n"
         u"END");
  }
  const std::vector<TParamInfo> ThreeParams{
      {"Item", ptInput, ftString}, {"Total", ptOutput, ftInteger}, {"Note", ptInputOutput, ftString}};
};

TEST_F(StoredProcTest, PrepareFillsParamsFromTheCatalogInOrder) {
  TKVRStoredProc* Proc = NewProc(u"Three");
  EXPECT_EQ(Proc->ParamCount(), 0);
  Proc->Prepare();
  EXPECT_TRUE(Proc->Prepared());
  EXPECT_NE(Proc->ProcedureHandle(), nullptr);
  EXPECT_TRUE(Proc->DatabaseFlags().Contains(dbfPrepared));
  EXPECT_EQ(Infos(Proc->Params()), ThreeParams);
  // Preparing again keeps names and kinds of what is there.
  Proc->UnPrepare();
  EXPECT_TRUE(Proc->DatabaseFlags().Empty());
  // The changed name is a marker: had the second Prepare rebuilt the list from the catalog, it
  // would read "Item" again.
  Proc->Params().Items(0)->SetName(u"Mine");
  Proc->Prepare();
  EXPECT_EQ(U8(Proc->Params().Items(0)->Name()), "Mine");
  EXPECT_EQ(Proc->ParamCount(), 3);
}

TEST_F(StoredProcTest, TheSameNameInAnotherCaseKeepsParamsButDisconnects) {
  TKVRStoredProc* Proc = NewProc(u"Three");
  Proc->Prepare();
  Proc->SetStoredProcName(u"THREE");
  EXPECT_FALSE(Proc->Prepared());
  EXPECT_EQ(Proc->ProcedureHandle(), nullptr);
  EXPECT_TRUE(Proc->DatabaseFlags().Empty());
  EXPECT_EQ(Proc->ParamCount(), 3);
  // A name differing only in case does not replace the stored spelling, though the procedure is
  // still unprepared. A different name also empties the parameters.
  EXPECT_EQ(U8(Proc->StoredProcName()), "Three");
  Proc->SetStoredProcName(u"Listing");
  EXPECT_EQ(Proc->ParamCount(), 0);
}

TEST_F(StoredProcTest, CopyParamsPreparesOnlyForTheCopy) {
  TKVRStoredProc* Proc = NewProc(u"Three");
  int32_t Prepares = 0;
  Proc->BeforePrepare = [&](TObject*) { ++Prepares; };
  TParams Target;
  // The list is empty here, so the copy has to prepare, fill both lists and unprepare again, which
  // the counter records as one prepare.
  Proc->CopyParams(Target);
  EXPECT_EQ(Infos(Target), ThreeParams);
  EXPECT_EQ(Infos(Proc->Params()), ThreeParams);
  EXPECT_FALSE(Proc->Prepared());
  EXPECT_TRUE(Proc->DatabaseFlags().Empty());
  EXPECT_EQ(Prepares, 1);
  // With parameters already there nothing is prepared.
  TParams Again;
  Proc->CopyParams(Again);
  EXPECT_EQ(Again.Count(), 3);
  EXPECT_EQ(Prepares, 1);
}

TEST_F(StoredProcTest, ExecProcBringsBackOutputsOrOpensOnAResultSet) {
  TKVRStoredProc* Proc = NewProc(u"Three");
  Proc->Prepare();
  Proc->ParamByName(u"Item")->SetAsString(u"abc");
  Proc->ParamByName(u"Note")->SetAsString(u"hi");
  Proc->ExecProc();
  EXPECT_FALSE(Proc->Active());
  EXPECT_EQ(Proc->ParamByName(u"Total")->AsInteger(), 6);
  EXPECT_EQ(U8(Proc->ParamByName(u"Note")->AsString()), "hi!");
  EXPECT_GE(Proc->ExecutionTime(), 0.0);
  EXPECT_TRUE(Proc->Prepared());
  // Three returns no cursor, so it can be executed but not opened as a dataset.
  EXPECT_EQ(Failure([&] { Proc->Open(); }), "Error creating table handle");
  TKVRStoredProc* Listing = NewProc(u"Listing");
  TParams Scratch;
  // The copy is made for its side effect: Listing gets its own parameters without staying
  // prepared, so ExecProc must prepare by itself and Close must undo that.
  Listing->CopyParams(Scratch);
  Listing->ParamByName(u"Least")->SetAsInteger(4);
  Listing->ExecProc();
  ASSERT_TRUE(Listing->Active());
  EXPECT_EQ(Rows(*Listing), std::vector<std::string>{"nut|5"});
  EXPECT_TRUE(Listing->DatabaseFlags().Contains(dbfOpened));
  EXPECT_FALSE(Listing->DatabaseFlags().Contains(dbfPrepared));
  Listing->Close();
  EXPECT_TRUE(Listing->DatabaseFlags().Empty());
  EXPECT_FALSE(Listing->Prepared());
  Listing->ParamByName(u"Least")->SetAsInteger(0);
  Listing->Open();
  EXPECT_EQ(Rows(*Listing), (std::vector<std::string>{"bolt|3", "nut|5"}));
}

TEST_F(StoredProcTest, NoNameOrAnUnknownOneRaises) {
  TKVRStoredProc* Proc = NewProc();
  Proc->SetName(u"Caller");
  EXPECT_EQ(Failure([&] { Proc->Prepare(); }), "No procedure name specified");
  EXPECT_EQ(Failure([&] { Proc->ExecProc(); }), "No procedure name specified");
  EXPECT_TRUE(Proc->DatabaseFlags().Empty());
  Proc->SetStoredProcName(u"Missing");
  try {
    Proc->Prepare();
    // Without this line the test would pass silently when no exception is raised.
    ADD_FAILURE() << "an unknown procedure prepares";
  } catch (const EKVRError& E) {
    EXPECT_EQ(E.ErrorCode(), 401) << U8(E.Message());
    EXPECT_EQ(U8(E.ComponentName()), "Caller");
  }
  EXPECT_FALSE(Proc->Prepared());
  EXPECT_TRUE(Proc->DatabaseFlags().Empty());
  EXPECT_EQ(Failure([&] { Proc->ExecProc(); }).substr(0, 8), "kvr 401:");
  EXPECT_TRUE(Proc->DatabaseFlags().Empty());
  // A count of zero shows that the failed calls gave back their references to the database.
  EXPECT_EQ(Session->FindDatabase(u"D")->RefCount(), 0);
}

TEST_F(StoredProcTest, EventsReachTheProcedureForItsCallOnly) {
  TKVRStoredProc* Proc = NewProc(u"Three");
  std::vector<std::string> Status;
  Proc->OnStatusMessage = [&](TObject* Sender, const std::u16string& Text) {
    EXPECT_EQ(Sender, Proc);
    Status.push_back(U8(Text));
  };
  Proc->ExecProc();
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Status[0], "Executing the Three procedure...");
  TKVRSessionManager& Manager = *Session->Handle();
  // The manager's handlers are empty again after the call, so later work in the session cannot
  // reach this procedure's handler.
  EXPECT_FALSE(static_cast<bool>(Manager.OnStatusMessage()));
  EXPECT_FALSE(static_cast<bool>(Manager.OnProgress()));
  EXPECT_FALSE(static_cast<bool>(Manager.OnLogMessage()));
}

TEST_F(StoredProcTest, ProviderNamesTheProcedureAndRunsIt) {
  TKVRStoredProc* Proc = NewProc();
  EXPECT_EQ(U8(Proc->PSGetTableName()), "");
  Proc->PSSetCommandText(u"Three");
  EXPECT_EQ(U8(Proc->StoredProcName()), "Three");
  // An empty command text is ignored and does not clear the name.
  Proc->PSSetCommandText(u"");
  EXPECT_EQ(U8(Proc->StoredProcName()), "Three");
  EXPECT_EQ(Proc->PSGetParams(), &Proc->Params());
  Proc->PSExecute();
  EXPECT_EQ(Infos(Proc->Params()), ThreeParams);
  EXPECT_EQ(Proc->ParamByName(u"Total")->AsInteger(), 0);
}

}  // namespace
}  // namespace kvr::test
