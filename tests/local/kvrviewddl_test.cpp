// Views, functions and procedures defined, altered, renamed and dropped from SQL text on a real local
// database: the statement compiled, prepared by the database, run through the evaluator to its handler
// and on to the database's operations and the catalog file. Failures change nothing and are logged
// once under the statement's function code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrviewddl.h"
#include "engine/values/kvrtype.h"
#include "kvrddl_fixtures.h"
#include "tableddl_fixtures.h"

namespace kvr::test {
namespace {

// The tests share one small table T and a log of the status messages their statements produce. The
// lookup helpers go straight to the schema's collections, so a test can compare what SQL text did
// with the objects it left behind.
class ViewDDLTest : public DDLTest {
 protected:
  void SetUp() override {
    DDLTest::SetUp();
    // Messages have to be both switched on and given a handler. The lambda captures this, so it
    // appends to the fixture's own Status.
    Session->SetWantStatusMessages(true);
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    Run(u"CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(20), \"Amount\" INTEGER, "
        u"PRIMARY KEY (\"ID\"))");
    // The handler is already in place when CREATE TABLE runs, so whatever that statement reported
    // is dropped here and a test starts with an empty list.
    Status.clear();
  }

  // Looks among the stored views first and then the temporary ones, and gives nullptr when neither
  // holds the name. The cast down is unchecked and relies on both collections holding views only.
  // The schema keeps ownership of what is returned.
  TKVRView* ViewNamed(std::u16string_view Name) {
    TKVRConfigObject* Found = Schema().SchemaViews().TKVRConfigObjects::FindByName(Name, false);
    if (Found == nullptr) Found = Schema().SchemaTemporaryViews().FindByName(Name, false);
    return static_cast<TKVRView*>(Found);
  }
  TKVRFunction* FunctionNamed(std::u16string_view Name) {
    return static_cast<TKVRFunction*>(Schema().SchemaFunctions().TKVRConfigObjects::FindByName(Name, false));
  }
  TKVRProcedure* ProcedureNamed(std::u16string_view Name) {
    return static_cast<TKVRProcedure*>(Schema().SchemaProcedures().TKVRConfigObjects::FindByName(Name, false));
  }
  // The catalog as the file holds it: the database closed and opened again.
  void Reread() {
    // Tests look their objects up by name again after this call and do not go on using a pointer
    // or reference taken before it. Values needed on both sides, such as an ID or a lock slot, are
    // copied out first.
    Database->Close(true);
    Database->Open(ltShared);
  }

  // Messages in order of arrival. The list grows until a test clears it, so exact comparisons need
  // a clear() just before the statement under test.
  std::vector<std::u16string> Status;
};

// "Name:type" of every visible column.
std::string ColumnsOf(const TKVRVirtualTable& Table) {
  std::string Result;
  for (int32_t I = 0; I < Table.Columns().Count(); ++I) {
    const TKVRCatalogColumn& Column = *Table.Columns().GetColumn(I);
    // Views carry a leading __RowID column that NamesOf lists. It is hidden, so it does not show
    // up here.
    if (Column.Hidden()) continue;
    // The type is written as its numeric value, so two columns ID and Name give "ID:" with the
    // number of dtInteger, a space, then "Name:" with the number of dtCharacter.
    Result += (Result.empty() ? "" : " ") + Utf8(Column.Name()) + ":" + std::to_string(Column.DataType());
  }
  return Result;
}

// An index of the view on its first visible column, added as CREATE INDEX would.
void AddViewIndex(TKVRView& View, std::u16string_view Name) {
  // The unique_ptr holds the new index until the collection has accepted it. An exception on the
  // way frees it instead of leaking it.
  std::unique_ptr<TKVRCatalogIndex> Index(static_cast<TKVRCatalogIndex*>(View.Indexes().GetNewObject()));
  Index->SetName(Name);
  std::unique_ptr<TKVRCatalogIndexColumn> Part(
      static_cast<TKVRCatalogIndexColumn*>(Index->IndexColumns().GetNewObject()));
  // Position 0 is the __RowID column, so position 1 is the first one a query names.
  Part->SetSourceColumn(View.Columns().GetColumn(1));
  // Add comes before release: if Add throws, the unique_ptr still owns the part. Releasing first
  // would leave nobody to free it.
  Index->IndexColumns().Add(Part.get());
  Part.release();
  // The index goes into the view only once its column part is in place, so the view's collection
  // is handed a complete index.
  View.Indexes().Add(Index.get());
  Index.release();
}

// ---- Views ----

TEST_F(ViewDDLTest, AViewTakesItsColumnsFromItsQuery) {
  // Expected types are built from the enumeration's values, in the same form ColumnsOf writes
  // them.
  const std::string Int = std::to_string(dtInteger), Big = std::to_string(dtBigInt),
                    Text = std::to_string(dtCharacter);
  // The order of the cases matters: OfView selects from Renamed, which must exist by then. Grouped
  // covers two rules at once: SUM over an INTEGER column yields BIGINT, and a grouped query makes
  // the view not updateable.
  struct TCase {
    const char16_t* SQL;
    const char16_t* Name;
    std::string Columns;
    bool Updateable;
  } Cases[] = {
      {u"CREATE VIEW \"Plain\" AS SELECT \"ID\", \"Name\" FROM \"T\"", u"Plain", "ID:" + Int + " Name:" + Text, true},
      {u"CREATE VIEW \"Renamed\" AS SELECT \"Amount\" AS \"Total\", \"ID\" FROM \"T\" WHERE \"Amount\" > 5",
       u"Renamed", "Total:" + Int + " ID:" + Int, true},
      {u"CREATE VIEW \"Grouped\" AS SELECT \"Name\", SUM(\"Amount\") AS \"Sum\" FROM \"T\" GROUP BY \"Name\"",
       u"Grouped", "Name:" + Text + " Sum:" + Big, false},
      {u"CREATE VIEW \"OfView\" AS SELECT \"Total\" FROM \"Renamed\"", u"OfView", "Total:" + Int, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    Status.clear();
    Run(C.SQL);
    TKVRView* View = ViewNamed(C.Name);
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(View->Updateable(), C.Updateable);
    EXPECT_GT(View->LockSlot(), 0);
    EXPECT_EQ(View->OwnerName(), u"Administrator");
    const std::u16string Name(C.Name);
    // Exactly two messages are expected, one before the work and one after it, so an additional or
    // repeated message fails the comparison too.
    EXPECT_EQ(Status, (std::vector<std::u16string>{u"Creating the view " + Name + u"...",
                                                   u"The view " + Name + u" was created successfully"}));
  }
  Reread();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Name));
    TKVRView* View = ViewNamed(C.Name);
    ASSERT_NE(View, nullptr) << "the view is in the catalog file";
    // The reopened view is compiled before its columns are read, so the comparison covers what the
    // stored query resolves to and not what was left in memory by the CREATE.
    View->Compile();
    EXPECT_EQ(ColumnsOf(*View), C.Columns);
    EXPECT_EQ(View->Updateable(), C.Updateable);
  }
  // Two views must not share a lock slot, also after the slots have been read back from the file.
  EXPECT_NE(ViewNamed(u"Plain")->LockSlot(), ViewNamed(u"Grouped")->LockSlot());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewDDLTest, TheOptionsAreStored) {
  // WITH CHECK OPTION stands directly after the query here, ahead of the other options.
  // FailedCreatesLeaveNoTraceAndAreLoggedOnce shows that the same clause at the end is refused.
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\" WITH CHECK OPTION DESCRIPTION 'ids' VERSION 2.5 "
      u"ATTRIBUTES 'a=1'");
  Reread();
  TKVRView& View = *ViewNamed(u"V");
  EXPECT_TRUE(View.WithCheck());
  EXPECT_EQ(View.Description(), u"ids");
  EXPECT_EQ(View.UserVersion(), StrToCurrency(u"2.5"));
  EXPECT_EQ(View.Attributes(), u"a=1");
  // The definition keeps the bare query: neither the CREATE VIEW part in front nor the options
  // behind it belong to the stored text.
  EXPECT_EQ(View.Definition().Expression(), u"SELECT \"ID\" FROM \"T\"");
  // The query is the one already stored, so the check option is the one thing this statement
  // changes.
  Run(u"ALTER VIEW \"V\" AS SELECT \"ID\" FROM \"T\" WITHOUT CHECK OPTION");
  Reread();
  EXPECT_FALSE(ViewNamed(u"V")->WithCheck());
  EXPECT_EQ(ViewNamed(u"V")->Description(), u"ids") << "an option not given stays";
}

TEST_F(ViewDDLTest, FailedCreatesLeaveNoTraceAndAreLoggedOnce) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  // Taken after V exists. It serves as the reference for all the cases, since none of them may
  // change the file.
  const std::string Catalog = CatalogBytes();
  // A Code of 0 does not mean success: it marks the statement that fails in the compiler, which
  // the loop checks on a separate branch. The second case shows that a view cannot take the name
  // of an existing table.
  struct TCase {
    const char16_t* SQL;
    int32_t Code;
    const char16_t* Message;  // "" : not compared
  } Cases[] = {
      {u"CREATE VIEW \"V\" AS SELECT \"Name\" FROM \"T\"", 400, u"Kestrel Error #400 The view V already exists in the schema Default"},
      {u"CREATE VIEW \"T\" AS SELECT \"Name\" FROM \"T\"", 400, u""},
      {u"CREATE VIEW \"W\" AS SELECT \"ID\" FROM \"T\" DESCRIPTION 'x' VERSION 1.5 ATTRIBUTES 'y' WITH CHECK OPTION", 0,
       u""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    // The error log is cumulative, so each case compares its length with the length before it. One
    // more entry means logged once, not once per layer the exception passed through.
    const size_t Before = Errors().size();
    Status.clear();
    auto [Message, Code] = RunError(C.SQL);
    if (C.Code == 0) {
      // A statement the compiler refuses never reaches the database: its failure is the prepare's.
      EXPECT_EQ(Code, 700) << Utf8(Message);
      ASSERT_EQ(Errors().size(), Before + 1);
      // An entry is the function code, a space and the error code: 250 is logged for a failed
      // prepare, while the other branch expects 130 for the creation of a view.
      EXPECT_EQ(Errors().back(), "250 700");
      EXPECT_TRUE(Status.empty());
    } else {
      EXPECT_EQ(Code, C.Code) << Utf8(Message);
      if (*C.Message) {
        EXPECT_EQ(Utf8(Message), Utf8(C.Message));
      }
      ASSERT_EQ(Errors().size(), Before + 1);
      EXPECT_EQ(Errors().back(), "130 " + std::to_string(C.Code));
      // The opening message is followed by one about the failure, even though nothing was created.
      // A refusal in the compiler, by contrast, sends no message.
      ASSERT_EQ(Status.size(), 2u);
      EXPECT_EQ(Status.back().find(u"The creation of the view "), 0u) << Utf8(Status.back());
    }
    EXPECT_EQ(CatalogBytes(), Catalog) << "the catalog file is as it was";
    // An update left open after the failure would show up here, even where the file's bytes are
    // still right.
    EXPECT_FALSE(Database->CatalogManager().Updating());
    EXPECT_EQ(Schema().SchemaViews().Count(), 1);
  }
}

TEST_F(ViewDDLTest, ACancelledCreationConsumesNoLockSlot) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  const std::string Catalog = CatalogBytes();
  // Each kind in turn: the slot the cancelled object had is the one the next object gets.
  struct TCase {
    const char* Kind;
    std::function<int32_t()> BeginAndCancel;
    std::function<int32_t()> Create;
  } Cases[] = {
      {"view",
       [&] {
         TKVRView* View = Database->BeginCreateView(u"W");
         // The slot is read before the cancel, because the object is given up there and must not
         // be touched afterwards.
         const int32_t Slot = View->LockSlot();
         Database->CancelCreateView(View);
         return Slot;
       },
       [&] {
         Run(u"CREATE VIEW \"X\" AS SELECT \"ID\" FROM \"T\"");
         return ViewNamed(u"X")->LockSlot();
       }},
      {"function",
       [&] {
         TKVRFunction* Function = Database->BeginCreateFunction(u"F");
         const int32_t Slot = Function->LockSlot();
         Database->CancelCreateFunction(Function);
         return Slot;
       },
       [&] {
         Run(u"CREATE FUNCTION \"G\" () RETURNS INTEGER BEGIN RETURN 1; END");
         return FunctionNamed(u"G")->LockSlot();
       }},
      {"procedure",
       [&] {
         TKVRProcedure* Procedure = Database->BeginCreateProcedure(u"P");
         const int32_t Slot = Procedure->LockSlot();
         Database->CancelCreateProcedure(Procedure);
         return Slot;
       },
       [&] {
         Run(u"CREATE PROCEDURE \"Q\" () BEGIN END");
         return ProcedureNamed(u"Q")->LockSlot();
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Kind);
    // Taken anew for each kind, since the object created at the end of the previous case has
    // changed the file.
    const std::string Before = CatalogBytes();
    const int32_t Cancelled = C.BeginAndCancel();
    EXPECT_GT(Cancelled, 0);
    EXPECT_EQ(CatalogBytes(), Before) << "a cancelled creation leaves the catalog file as it was";
    EXPECT_FALSE(Database->CatalogManager().Updating());
    // If the cancelled object held slot n, the next one must hold n as well. A slot used up by the
    // cancel would make the two differ.
    EXPECT_EQ(C.Create(), Cancelled);
  }
  EXPECT_EQ(ViewNamed(u"W"), nullptr);
  EXPECT_EQ(FunctionNamed(u"F"), nullptr);
  EXPECT_EQ(ProcedureNamed(u"P"), nullptr);
  // The successful creations must show in the bytes. This confirms that the equality checks above
  // compare something that does change.
  EXPECT_NE(CatalogBytes(), Catalog);
}

TEST_F(ViewDDLTest, AViewAnotherViewReadsCannotBeDropped) {
  Run(u"CREATE VIEW \"Base\" AS SELECT \"ID\", \"Amount\" FROM \"T\"");
  Run(u"CREATE VIEW \"Top\" AS SELECT \"Amount\" FROM \"Base\"");
  const std::string Catalog = CatalogBytes();
  Status.clear();
  auto [Message, Code] = RunError(u"DROP VIEW \"Base\"");
  EXPECT_EQ(Code, 201) << Utf8(Message);
  // The refusal names the view that stands in the way, so the user knows what to drop first.
  EXPECT_NE(Message.find(u"Top"), std::u16string::npos) << Utf8(Message);
  EXPECT_EQ(Status, (std::vector<std::u16string>{u"Dropping the view Base...", u"The drop of the view Base did not complete"}));
  EXPECT_EQ(CatalogBytes(), Catalog);
  // 132 is the function code logged for dropping a view and 201 the error for an object others
  // still depend on.
  ASSERT_EQ(Errors(), (std::vector<std::string>{"132 201"}));
  Reread();
  EXPECT_NE(ViewNamed(u"Base"), nullptr);
  EXPECT_NE(ViewNamed(u"Top"), nullptr);
  // The reader first, then the view it read.
  Run(u"DROP VIEW \"Top\"");
  Run(u"DROP VIEW \"Base\"");
  Reread();
  EXPECT_EQ(Schema().SchemaViews().Count(), 0);
  // With the view gone the same statement fails differently: 401 for a name that is not found
  // instead of 201 for a dependency.
  EXPECT_EQ(RunError(u"DROP VIEW \"Base\"").second, 401);
}

TEST_F(ViewDDLTest, AlterViewWithTheStoredTextKeepsColumnsAndIndexes) {
  const std::u16string Query = u"SELECT \"Name\", SUM(\"Amount\") AS \"Sum\" FROM \"T\" GROUP BY \"Name\"";
  Run(u"CREATE VIEW \"V\" AS " + Query);
  TKVRView* View = ViewNamed(u"V");
  ASSERT_FALSE(View->Updateable()) << "only a view that is not updateable carries indexes";
  // A direct change to catalog objects has to sit between BeginUpdate and EndUpdate. SQL
  // statements do this for themselves, but AddViewIndex does not.
  Database->CatalogManager().BeginUpdate();
  AddViewIndex(*View, u"ByName");
  Database->CatalogManager().EndUpdate();
  // Kept says whether the index and the column IDs survive. The query text is compared exactly as
  // written, so "select" for "SELECT" or a second space is enough to rebuild the columns, although
  // the meaning is the same. An option after the query does not count as a change of it.
  struct TCase {
    const char* What;
    std::u16string Text;
    bool Kept;
  } Cases[] = {
      {"the same text", Query, true},
      {"the same text with an option", Query + u" DESCRIPTION 'changed'", true},
      {"another letter case", u"select \"Name\", SUM(\"Amount\") AS \"Sum\" FROM \"T\" GROUP BY \"Name\"", false},
      {"other spacing", u"SELECT \"Name\",  SUM(\"Amount\") AS \"Sum\" FROM \"T\" GROUP BY \"Name\"", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    View = ViewNamed(u"V");
    // A case that rebuilt the view also lost the index. It is put back so that the next case again
    // has one to keep or lose: after "another letter case" this branch runs for "other spacing".
    if (View->Indexes().FindByName(u"ByName", false) == nullptr) {
      Database->CatalogManager().BeginUpdate();
      AddViewIndex(*View, u"ByName");
      Database->CatalogManager().EndUpdate();
    }
    // The ID is copied out before the ALTER. Column names come out the same either way, so only
    // the ID tells a kept column from a rebuilt one.
    const int32_t ColumnID = View->Columns().GetColumn(1)->ID();
    Run(u"ALTER VIEW \"V\" AS " + C.Text);
    Reread();
    View = ViewNamed(u"V");
    EXPECT_EQ(View->Indexes().FindByName(u"ByName", false) != nullptr, C.Kept);
    EXPECT_EQ(View->Columns().GetColumn(1)->ID() == ColumnID, C.Kept) << "rebuilt columns are new columns";
    EXPECT_EQ(NamesOf(View->Columns()), "__RowID Name Sum");
  }
  // Set by the second case, and still there after two later alterations that gave no description.
  EXPECT_EQ(ViewNamed(u"V")->Description(), u"changed");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewDDLTest, AFailedAlterationLeavesTheViewAsItWas) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\", \"Name\" FROM \"T\" DESCRIPTION 'first'");
  const std::string Catalog = CatalogBytes();
  // The refusal that follows must leave this list empty, which shows that the database operation
  // was not started.
  Status.clear();
  // The query names a view that is not there: the error comes from compiling the statement, before
  // the database is asked.
  EXPECT_EQ(RunError(u"ALTER VIEW \"V\" AS SELECT \"ID\" FROM \"Nowhere\"").second, 700);
  EXPECT_TRUE(Status.empty());
  // A version the catalog cannot hold fails while the view is being filled, after its query changed.
  auto [Message, Code] = RunError(u"ALTER VIEW \"V\" AS SELECT \"ID\" FROM \"T\" VERSION 99999999999999999");
  // The exact code is not fixed here. It is reused below, where the log entry must carry the same
  // code the caller received.
  EXPECT_NE(Code, 0) << Utf8(Message);
  EXPECT_EQ(CatalogBytes(), Catalog);
  // Looked up after the failure and not before it, since the catalog objects may have been
  // replaced while the alteration was undone.
  TKVRView* View = ViewNamed(u"V");
  EXPECT_EQ(View->Definition().Expression(), u"SELECT \"ID\", \"Name\" FROM \"T\"") << "the catalog was read again";
  EXPECT_EQ(View->Description(), u"first");
  EXPECT_FALSE(Database->CatalogManager().Updating());
  // The two failures are logged under different function codes: 250 for the one stopped in the
  // prepare, 131 for the one that reached the alteration.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"250 700", "131 " + std::to_string(Code)}));
  EXPECT_EQ(Status.back(), u"The alteration of the view V did not complete");
}

TEST_F(ViewDDLTest, AViewThatWouldReadItselfIsRefused) {
  Run(u"CREATE VIEW A AS SELECT ID FROM T");
  Run(u"CREATE VIEW B AS SELECT ID FROM A");
  const std::string Catalog = CatalogBytes();
  // The first statement makes A read itself directly. The second closes a loop through another
  // view: A would read B, which already reads A.
  const char16_t* Loops[] = {
      u"ALTER VIEW A AS SELECT ID FROM A",
      u"ALTER VIEW A AS SELECT ID FROM B",
  };
  for (const char16_t* SQL : Loops) {
    SCOPED_TRACE(Utf8(SQL));
    auto [Message, Code] = RunError(SQL);
    EXPECT_EQ(Code, 700) << Utf8(Message);
    EXPECT_EQ(CatalogBytes(), Catalog);
    EXPECT_FALSE(Database->CatalogManager().Updating());
    EXPECT_EQ(ViewNamed(u"A")->Definition().Expression(), u"SELECT ID FROM T");
  }
  Reread();
  // The chain C, B, A, T has no loop and must still compile after the refusals, so reading views
  // through several levels stays allowed.
  Run(u"CREATE VIEW C AS SELECT ID FROM B");
  TKVRView& C = *ViewNamed(u"C");
  C.Compile();
  EXPECT_EQ(NamesOf(C.Columns()), "__RowID ID");
}

// ---- Functions and procedures ----

TEST_F(ViewDDLTest, RoutinesTakeParametersResultAndOptions) {
  Run(u"CREATE FUNCTION \"Twice\" (IN \"x\" INTEGER) RETURNS INTEGER BEGIN RETURN \"x\" * 2; END "
      u"DESCRIPTION 'doubles' VERSION 1.5 ATTRIBUTES 'pure'");
  Run(u"CREATE PROCEDURE \"Put\" (IN \"a\" INTEGER, OUT \"b\" VARCHAR(10)) BEGIN END");
  Reread();
  TKVRFunction& Twice = *FunctionNamed(u"Twice");
  // rfind with position 0 tests for a prefix. The stored text starts at FUNCTION with the quoted
  // name, without the CREATE in front of it.
  EXPECT_EQ(Twice.Definition().Expression().rfind(u"FUNCTION \"Twice\" ", 0), 0u) << Utf8(Twice.Definition().Expression());
  ASSERT_EQ(Twice.Params().Count(), 1);
  EXPECT_EQ(Twice.Params().GetParam(0)->Name(), u"x");
  EXPECT_EQ(Twice.Params().GetParam(0)->ParamType(), ptInput);
  EXPECT_EQ(Twice.ResultParam().ParamType(), ptResult);
  EXPECT_EQ(Twice.ResultParam().DataType(), dtInteger);
  EXPECT_EQ(Twice.Description(), u"doubles");
  EXPECT_EQ(Twice.UserVersion(), StrToCurrency(u"1.5"));
  EXPECT_EQ(Twice.Attributes(), u"pure");
  EXPECT_EQ(Twice.ImplementationType(), KVRRoutineSQL);
  TKVRProcedure& Put = *ProcedureNamed(u"Put");
  ASSERT_EQ(Put.Params().Count(), 2);
  EXPECT_EQ(Put.Params().GetParam(1)->ParamType(), ptOutput);
  EXPECT_EQ(Put.Params().GetParam(1)->DataType(), dtCharacter);
  // A procedure returns nothing, so its result parameter keeps the unknown type, where the
  // function's is ptResult.
  EXPECT_EQ(Put.ResultParam().ParamType(), ptUnknown);
  // Functions and procedures live in separate collections, yet their lock slots must still differ.
  EXPECT_NE(Twice.LockSlot(), Put.LockSlot());

  // ALTER changes the routine in place: its ID and lock slot stay.
  const int32_t ID = Twice.ID(), Slot = Twice.LockSlot();
  Run(u"ALTER FUNCTION \"Twice\" (IN \"x\" INTEGER, IN \"y\" INTEGER) RETURNS BIGINT BEGIN RETURN \"x\" + \"y\"; END");
  Reread();
  TKVRFunction& Altered = *FunctionNamed(u"Twice");
  EXPECT_EQ(Altered.ID(), ID);
  EXPECT_EQ(Altered.LockSlot(), Slot);
  EXPECT_EQ(Altered.Params().Count(), 2);
  EXPECT_EQ(Altered.ResultParam().DataType(), dtBigInt);
  // As with views, an option the ALTER leaves out keeps its stored value.
  EXPECT_EQ(Altered.Description(), u"doubles");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewDDLTest, ABodyTheStoredRoutineCannotHoldIsRefusedAtOnce) {
  // A body with a variable and an assignment but no query is accepted. It gives the ALTER case a
  // stored routine whose text must survive the refusal.
  Run(u"CREATE PROCEDURE \"Kept\" () BEGIN DECLARE \"n\" INTEGER; SET \"n\" = 1; END");
  const std::string Catalog = CatalogBytes();
  const std::u16string KeptText = ProcedureNamed(u"Kept")->Definition().Expression();
  // The three cases put a query in different places: an assignment, a RETURN and an IF EXISTS
  // condition. The last is an ALTER, so it also checks that existing text is not overwritten.
  struct TCase {
    const char16_t* SQL;
    const char* Refusal;  // what the message holds
  } Cases[] = {
      {u"CREATE PROCEDURE \"P\" () BEGIN DECLARE \"n\" INTEGER; SET \"n\" = (SELECT COUNT(*) FROM \"T\"); END",
       "query expression not allowed"},
      {u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN (SELECT MAX(\"ID\") FROM \"T\"); END",
       "query expression not allowed"},
      {u"ALTER PROCEDURE \"Kept\" () BEGIN DECLARE \"n\" INTEGER; "
       u"IF EXISTS (SELECT \"ID\" FROM \"T\") THEN SET \"n\" = 2; END IF; END",
       "query expression not allowed"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const size_t Before = Errors().size();
    auto [Message, Code] = RunError(C.SQL);
    EXPECT_NE(Code, 0);
    EXPECT_NE(Utf8(Message).find(C.Refusal), std::string::npos) << Utf8(Message);
    EXPECT_EQ(Errors().size(), Before + 1) << "logged once";
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files' bytes.
    EXPECT_TRUE(CatalogBytes() == Catalog) << "the catalog file is as it was";
    EXPECT_FALSE(Database->CatalogManager().Updating());
  }
  EXPECT_EQ(ProcedureNamed(u"P"), nullptr);
  EXPECT_EQ(FunctionNamed(u"F"), nullptr);
  EXPECT_EQ(ProcedureNamed(u"Kept")->Definition().Expression(), KeptText);
  // What was accepted opens: the kept procedure compiles from its stored text.
  Reread();
  ProcedureNamed(u"Kept")->Compile();
  EXPECT_TRUE(ProcedureNamed(u"Kept")->Definition().Compiled());
}

TEST_F(ViewDDLTest, RenamingAFunctionRenamesItsCallersAndItsOwnText) {
  // Twice is called from a procedure body and from a view's query, so the rename has to rewrite
  // two kinds of stored text besides the function's own.
  Run(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  Run(u"CREATE PROCEDURE Caller (OUT r INTEGER) BEGIN SET r = Twice(4); END");
  Run(u"CREATE VIEW Doubled AS SELECT Twice(Amount) AS D FROM T");
  Status.clear();
  Run(u"RENAME FUNCTION Twice TO Doubler");
  // The first message uses the old name and the second the new one.
  EXPECT_EQ(Status, (std::vector<std::u16string>{u"Renaming the function Twice...",
                                                 u"The function Doubler was renamed successfully"}));
  Reread();
  EXPECT_EQ(FunctionNamed(u"Twice"), nullptr);
  TKVRFunction& Function = *FunctionNamed(u"Doubler");
  // The function's text contains its own name, so a rename that changed only the catalog entry
  // would leave the two in disagreement.
  EXPECT_EQ(Function.Definition().Expression().rfind(u"FUNCTION \"Doubler\" ", 0), 0u)
      << Utf8(Function.Definition().Expression());
  EXPECT_EQ(Function.InternalName(), u"Doubler");
  const std::u16string Caller = ProcedureNamed(u"Caller")->Definition().Expression();
  // The call's argument must come through unchanged: Twice(4) becomes Doubler(4).
  EXPECT_NE(Caller.find(u"Doubler(4)"), std::u16string::npos) << Utf8(Caller);
  EXPECT_EQ(Caller.find(u"Twice"), std::u16string::npos) << Utf8(Caller);
  const std::u16string View = ViewNamed(u"Doubled")->Definition().Expression();
  EXPECT_EQ(View.find(u"Twice"), std::u16string::npos) << Utf8(View);
  // Every one of them still compiles against the catalog.
  ProcedureNamed(u"Caller")->Compile();
  ViewNamed(u"Doubled")->Compile();
  FunctionNamed(u"Doubler")->Compile();
  // The function is still the one the others depend on.
  EXPECT_EQ(RunError(u"DROP FUNCTION Doubler").second, 201);
  // The single entry belongs to the refused drop, so the rename itself logged nothing.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"162 201"}));
}

TEST_F(ViewDDLTest, RenamingAViewRenamesTheViewsThatReadIt) {
  Run(u"CREATE VIEW \"Base\" AS SELECT \"ID\", \"Amount\" FROM \"T\"");
  Run(u"CREATE VIEW \"Top\" AS SELECT \"Amount\" FROM \"Base\"");
  Run(u"RENAME VIEW \"Base\" TO \"Bottom\"");
  Reread();
  EXPECT_EQ(ViewNamed(u"Base"), nullptr);
  ASSERT_NE(ViewNamed(u"Bottom"), nullptr);
  EXPECT_EQ(ViewNamed(u"Bottom")->InternalName(), u"Bottom");
  TKVRView& Top = *ViewNamed(u"Top");
  // The reading view's query must no longer mention the old name. Compiling it afterwards proves
  // that the new name in it can be resolved.
  EXPECT_EQ(Top.Definition().Expression().find(u"Base"), std::u16string::npos) << Utf8(Top.Definition().Expression());
  Top.Compile();
  EXPECT_EQ(NamesOf(Top.Columns()), "__RowID Amount");
}

TEST_F(ViewDDLTest, DropAndRenameOfEachKind) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  Run(u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  Run(u"CREATE PROCEDURE \"P\" () BEGIN END");
  // The refusals come first, while V, F and P still have their names. The renames follow, and the
  // drops then use the new names W, G and Q, so the cases cannot be reordered freely. A function
  // and a procedure cannot share a name, and a view cannot take a table's.
  struct TCase {
    const char16_t* SQL;
    int32_t Code;
    const char* Logged;  // the error event, when it fails
  } Cases[] = {
      {u"RENAME VIEW \"V\" TO \"T\"", 400, "134 400"},
      {u"RENAME FUNCTION \"F\" TO \"P\"", 400, "163 400"},
      {u"RENAME PROCEDURE \"P\" TO \"F\"", 400, "173 400"},
      {u"RENAME VIEW \"Nope\" TO \"W\"", 401, "134 401"},
      {u"DROP FUNCTION \"Nope\"", 401, "162 401"},
      {u"DROP PROCEDURE \"Nope\"", 401, "172 401"},
      {u"ALTER PROCEDURE \"Nope\" () BEGIN END", 401, "171 401"},
      {u"RENAME VIEW \"V\" TO \"W\"", 0, ""},
      {u"RENAME FUNCTION \"F\" TO \"G\"", 0, ""},
      {u"RENAME PROCEDURE \"P\" TO \"Q\"", 0, ""},
      {u"DROP VIEW \"W\"", 0, ""},
      {u"DROP FUNCTION \"G\"", 0, ""},
      {u"DROP PROCEDURE \"Q\"", 0, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const size_t Before = Errors().size();
    // Taken for each case, because the successful ones change the file and the next comparison
    // must start from there.
    const std::string Catalog = CatalogBytes();
    auto [Message, Code] = RunError(C.SQL);
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    if (C.Code != 0) {
      ASSERT_EQ(Errors().size(), Before + 1);
      EXPECT_EQ(Errors().back(), C.Logged);
      EXPECT_EQ(CatalogBytes(), Catalog);
    } else {
      EXPECT_NE(CatalogBytes(), Catalog);
    }
    EXPECT_FALSE(Database->CatalogManager().Updating());
  }
  Reread();
  EXPECT_EQ(Schema().SchemaViews().Count(), 0);
  EXPECT_EQ(Schema().SchemaFunctions().Count(), 0);
  EXPECT_EQ(Schema().SchemaProcedures().Count(), 0);
}

// ---- Refusals ----

TEST_F(ViewDDLTest, EveryOperationNamesItsStatementWhenRefused) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  Run(u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  Run(u"CREATE PROCEDURE \"P\" () BEGIN END");
  // Detail is the statement as the error message shows it in parentheses, without quotes. The
  // actions call the database's operations directly, so the checks made there are tested without a
  // compiler in front.
  struct TCase {
    const char16_t* Detail;
    std::function<void()> Action;
  } Cases[] = {
      {u"CREATE VIEW W", [&] { Database->BeginCreateView(u"W"); }},
      {u"ALTER VIEW V", [&] { Database->BeginAlterView(u"V"); }},
      {u"DROP VIEW V", [&] { Database->DropView(u"V"); }},
      {u"RENAME VIEW V TO W", [&] { Database->RenameView(u"V", u"W"); }},
      {u"CREATE FUNCTION G", [&] { Database->BeginCreateFunction(u"G"); }},
      {u"ALTER FUNCTION F", [&] { Database->BeginAlterFunction(u"F"); }},
      {u"DROP FUNCTION F", [&] { Database->DropFunction(u"F"); }},
      {u"RENAME FUNCTION F TO G", [&] { Database->RenameFunction(u"F", u"G"); }},
      {u"CREATE PROCEDURE Q", [&] { Database->BeginCreateProcedure(u"Q"); }},
      {u"ALTER PROCEDURE P", [&] { Database->BeginAlterProcedure(u"P"); }},
      {u"DROP PROCEDURE P", [&] { Database->DropProcedure(u"P"); }},
      {u"RENAME PROCEDURE P TO Q", [&] { Database->RenameProcedure(u"P", u"Q"); }},
  };
  const std::string Catalog = CatalogBytes();
  // With a transaction active, the twelve operations must be refused before they change anything.
  // The Begin calls raise as well, so they return no object that would need cancelling.
  Database->StartTransaction({}, 0);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Detail));
    auto [Message, Code] = Raised(C.Action);
    EXPECT_EQ(Code, 404);
    EXPECT_EQ(Message, u"Kestrel Error #404 Transaction error: This operation cannot be performed while the "
                       u"database D has an active transaction (" +
                           std::u16string(C.Detail) + u")");
  }
  // The transaction has to end before the database is closed for the second round, in which the
  // same actions meet a closed database and give 402 instead of 404.
  Database->Rollback();
  Database->Close(true);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Detail));
    auto [Message, Code] = Raised(C.Action);
    EXPECT_EQ(Code, 402);
    EXPECT_NE(Message.find(u"(" + std::u16string(C.Detail) + u")"), std::u16string::npos) << Utf8(Message);
  }
  Database->Open(ltShared);
  // Neither round of refusals may have reached the file, which is compared once after reopening.
  EXPECT_EQ(CatalogBytes(), Catalog);
  EXPECT_FALSE(Database->CatalogManager().Updating());
}

TEST_F(ViewDDLTest, SystemViewsAndRoutinesAreTheEnginesOwn) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  Run(u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  Run(u"CREATE PROCEDURE \"P\" () BEGIN END");
  // The three flags are set in one catalog update. The reference bytes are taken after it, so they
  // already contain the flags.
  Database->CatalogManager().BeginUpdate();
  ViewNamed(u"V")->SetSystemObject(true);
  FunctionNamed(u"F")->SetSystemObject(true);
  ProcedureNamed(u"P")->SetSystemObject(true);
  Database->CatalogManager().EndUpdate();
  const std::string Catalog = CatalogBytes();
  // One alteration, drop and rename for each kind. Since none may succeed, the objects keep their
  // names throughout the list.
  const char16_t* Refused[] = {
      u"ALTER VIEW \"V\" AS SELECT \"Name\" FROM \"T\"",
      u"ALTER FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 2; END",
      u"ALTER PROCEDURE \"P\" (IN \"a\" INTEGER) BEGIN END",
      u"DROP VIEW \"V\"",
      u"DROP FUNCTION \"F\"",
      u"DROP PROCEDURE \"P\"",
      u"RENAME VIEW \"V\" TO \"W\"",
      u"RENAME FUNCTION \"F\" TO \"G\"",
      u"RENAME PROCEDURE \"P\" TO \"Q\"",
  };
  for (const char16_t* SQL : Refused) {
    SCOPED_TRACE(Utf8(SQL));
    auto [Message, Code] = RunError(SQL);
    EXPECT_EQ(Code, 200) << Utf8(Message);
    EXPECT_EQ(CatalogBytes(), Catalog);
    EXPECT_FALSE(Database->CatalogManager().Updating());
  }
  EXPECT_EQ(ViewNamed(u"V")->Definition().Expression(), u"SELECT \"ID\" FROM \"T\"");
  EXPECT_EQ(FunctionNamed(u"F")->Definition().Expression().find(u"RETURN 2"), std::u16string::npos);
  // The System user may change them.
  {
    // The change of user is confined to this block, and the statements after it run as the
    // session's own user again.
    TKVREffectiveUser AsSystem(*Session, Session->Config()->SystemUser());
    Run(u"ALTER VIEW \"V\" AS SELECT \"Name\" FROM \"T\"");
    Run(u"ALTER FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 2; END");
    Run(u"RENAME PROCEDURE \"P\" TO \"Q\"");
  }
  Reread();
  EXPECT_EQ(ViewNamed(u"V")->Definition().Expression(), u"SELECT \"Name\" FROM \"T\"");
  EXPECT_NE(FunctionNamed(u"F")->Definition().Expression().find(u"RETURN 2"), std::u16string::npos);
  EXPECT_NE(ProcedureNamed(u"Q"), nullptr);
}

TEST_F(ViewDDLTest, NothingIsCreatedInASystemDatabaseButByTheSystemUser) {
  // The flag is set directly on the open database with no catalog update around it, and is taken
  // back at the end of the test.
  Database->Database().SetSystemObject(true);
  const std::string Catalog = CatalogBytes();
  const char16_t* Creations[] = {
      u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"",
      u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END",
      u"CREATE PROCEDURE \"P\" () BEGIN END",
  };
  for (const char16_t* SQL : Creations) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_EQ(RunError(SQL).second, 200);
    EXPECT_EQ(CatalogBytes(), Catalog);
    EXPECT_FALSE(Database->CatalogManager().Updating());
  }
  {
    TKVREffectiveUser AsSystem(*Session, Session->Config()->SystemUser());
    // The same statements that were just refused now go through, so the user was the only reason
    // for the refusal.
    for (const char16_t* SQL : Creations) Run(SQL);
  }
  EXPECT_NE(ViewNamed(u"V"), nullptr);
  EXPECT_NE(FunctionNamed(u"F"), nullptr);
  EXPECT_NE(ProcedureNamed(u"P"), nullptr);
  Database->Database().SetSystemObject(false);
}

TEST_F(ViewDDLTest, AUserWithoutRightsCreatesNothing) {
  Run(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  Run(u"CREATE FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  CreateUser(*Session, u"Ann", u"Secret1");
  // A second session on the same engine and folder, logged in as the new user. The fixture's own
  // session created the objects and stays open beside it.
  auto Ann = DDLSession(Engine, Folder.Path(), u"Ann", u"Ann", u"Secret1");
  // The maker is set before a database manager is requested, so that it is in place when this
  // session's manager is obtained.
  Ann->SetManagerMaker(std::make_unique<TDDLMaker>());
  // With a cache size of 0 no prepared statement is kept for reuse between the cases.
  Ann->SetStatementCacheSize(0);
  TKVRLocalDatabaseManager& D = *Ann->GetDatabaseManager(FindDatabase(*Ann, u"D"));
  D.Open(ltShared);
  const std::string Catalog = CatalogBytes();
  struct TCase {
    const char16_t* SQL;
    int32_t Code;
    const char16_t* Detail;
  } Cases[] = {
      {u"CREATE VIEW \"W\" AS SELECT \"ID\" FROM \"T\"", 503, u"(CREATE VIEW W)"},
      {u"CREATE PROCEDURE \"P\" () BEGIN END", 503, u"(CREATE PROCEDURE P)"},
      {u"ALTER FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 2; END", 503, u"(ALTER FUNCTION F)"},
      {u"DROP VIEW \"V\"", 503, u"(DROP VIEW V)"},
      {u"RENAME FUNCTION \"F\" TO \"G\"", 503, u"(RENAME FUNCTION F TO G)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    // Executed through the second session's manager, so the rights checked are the new user's and
    // not the administrator's.
    auto [Message, Code] = Raised([&] { D.ExecuteStatement(C.SQL); });
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    if (*C.Detail) {
      EXPECT_NE(Message.find(C.Detail), std::u16string::npos) << Utf8(Message);
    }
    EXPECT_EQ(CatalogBytes(), Catalog);
  }
}

}  // namespace
}  // namespace kvr::test
