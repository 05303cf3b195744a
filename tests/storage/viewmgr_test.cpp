// View managers: a view compiled and its query run when it opens, the table under views over views,
// row operations passed to that table, changes refused where the result is a copy or the view is not
// open, the view's own triggers prepared and released with it, and cursors over the view's query.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrtablelists.h"
#include "engine/catalog/kvruser.h"
#include "engine/catalog/kvrview.h"
#include "engine/storage/kvrviewmgr.h"
#include "tests/catalog/catalog_schema_fixture.h"
#include "tests/storage/vtable_fixtures.h"

namespace kvr::test {
namespace {

// Drives view managers over in-memory rows and a hand-written view query, and judges them by the
// calls, log lines and messages they leave. TViewWorld builds table T and four views, and its
// database hands a manager a TTestViewQuery. Prepare opens the query's source: T's recording row
// source, or another view through the world's manager list, so opening V2 opens V1 and ends at T.
// PrepareResult then passes that source on or chooses a separate result table. The world's Log and
// the sources' Calls keep growing, so tests clear them before the step they check.
std::string Utf8(std::u16string_view Text) { return std::string(Text.begin(), Text.end()); }

// A row source that records every call the in-memory source does not, with its arguments, and
// answers with values a test can tell apart.
class TRecordingSource : public TTestRowSource {
 public:
  using TTestRowSource::TTestRowSource;

  bool CheckForChanges(bool ManualRefresh) override { return Record("CheckForChanges", {ManualRefresh}, true); }
  void BeginBatchUpdate() override { Record("BeginBatchUpdate", {}); }
  void FlushBatchUpdate() override { Record("FlushBatchUpdate", {}); }
  void EndBatchUpdate() override { Record("EndBatchUpdate", {}); }
  void AbortBatchUpdate() override { Record("AbortBatchUpdate", {}); }
  void Flush() override { Record("Flush", {}); }
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID, bool Skip,
               bool Force) override {
    Record("Refresh", {RowNumber, RowVersion, RowUpdateCounter, RowID, Skip, Force});
  }
  bool LockAndRefresh(TKVRBaseObject* Owner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      int32_t RowID, bool Skip, bool Force, bool Keep) override {
    LastOwner = Owner;
    return Record("LockAndRefresh", {RowNumber, RowVersion, RowUpdateCounter, RowID, Skip, Force, Keep}, TakesLock);
  }
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override {
    Record("CheckLockVisibility", {LockedRowNumber, RowNumber});
  }
  void UnlockAll(TKVRBaseObject* Owner) override {
    LastOwner = Owner;
    Record("UnlockAll", {});
  }
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override {
    // Answers false, so a view that returned a fixed true would show.
    return Record("CreateIndex", {IndexNumber, CreateEmpty}, false);
  }
  void BeginAlterIndex(int32_t IndexNumber) override { Record("BeginAlterIndex", {IndexNumber}); }
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override {
    return Record("EndAlterIndex", {IndexNumber, RemoveDuplicateRows}, true);
  }
  void CancelAlterIndex(int32_t IndexNumber) override { Record("CancelAlterIndex", {IndexNumber}); }
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override {
    return Record("DropIndex", {IndexNumber, CreateBackup}, false);
  }
  bool Empty(bool IgnoreConstraints) override { return Record("Empty", {IgnoreConstraints}, EmptyAnswer); }
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& Stream, bool Decompress) override {
    LastStream = &Stream;
    Record("ReadBlobStream", {RowVersion, BlockNumber, Decompress});
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& Stream, int32_t Compression,
                       int32_t& CompressedSize) override {
    LastStream = &Stream;
    // Recorded before the assignments, so the line holds the block number passed in. A call with 5
    // logs 5 and hands back 71 and 72.
    Record("WriteBlobStream", {RowVersion, BlockNumber, Compression});
    BlockNumber = 71;
    CompressedSize = 72;
  }
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TKVRMemoryStream& Stream, bool Decompress) override {
    LastStream = &Stream;
    Record("ReadPublishedUpdatesStream", {BlockNumber, Decompress});
    BlockNumber = 73;
  }
  void WritePublishedUpdatesStream(TKVRMemoryStream& Stream, int32_t Compression) override {
    LastStream = &Stream;
    Record("WritePublishedUpdatesStream", {Compression});
  }

  TKVRBaseObject* LastOwner = nullptr;
  // The address of the last stream, to show that the caller's own stream came through and not a
  // copy.
  TKVRMemoryStream* LastStream = nullptr;
  // Lets a test choose what Empty answers; the row operation test turns it to false.
  bool EmptyAnswer = true;

 private:
  // Builds one line from the name and the arguments, with bools turned into 0 or 1: Refresh(5, 6,
  // 7, 8, true, false) becomes "Refresh 5 6 7 8 1 0". The lines go into the inherited list that
  // the base class also writes to, so both kinds of call stand in the order they were made.
  bool Record(const std::string& Name, std::initializer_list<int32_t> Arguments, bool Answer = false) {
    std::string Line = Name;
    for (int32_t Argument : Arguments) Line += " " + std::to_string(Argument);
    Calls.push_back(Line);
    return Answer;
  }
};

// Declared ahead because the query and the database keep references to the world, while the world
// holds its database by value and needs that class complete.
struct TViewWorld;

// The query of a view as statement execution would run it, over the world's row sources: its one FROM
// source is opened by Prepare (a view through the view manager list, shared), and the result is that
// source when the view is updateable and a live result was asked for, else a result table of its own.
class TTestViewQuery : public TKVRViewQuery {
 public:
  TTestViewQuery(TViewWorld& World, TKVRViewManager& Owner);
  ~TTestViewQuery() override;

  void SetWantLiveResult(bool Value) override { WantLiveResult = Value; }
  void SetWantConstrained(bool Value) override { WantConstrained = Value; }
  void Prepare() override;
  void Unprepare() override { Log("Unprepare"); }
  bool PrepareResult(bool GenerateCursor) override;
  bool LiveResult() override { return Live; }
  TKVRVirtualTableManager* ResultTableManager() override { return Result; }
  void CloseResultTable() override;
  bool Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor,
               std::unique_ptr<TKVRCursor>& ResultCursor, bool& FoundChanges, bool ShowProgress) override;
  void PushQueryFilters(TKVRCursor& Cursor) override { Log("PushQueryFilters " + Utf8(Cursor.Name())); }
  void InitializeTokenValue(TKVRExprToken& Token) override;
  void ResetTokenValue(TKVRExprToken& Token) override;

  bool WantLiveResult = false;
  bool WantConstrained = false;

 private:
  void Log(const std::string& Text);

  TViewWorld& FWorld;
  TKVRViewManager& FOwner;
  // Set by Prepare and cleared by CloseResultTable. The query does not own it.
  TKVRVirtualTableManager* Source = nullptr;
  // Tells CloseResultTable whether the source was opened as a view and has to be closed again.
  bool SourceIsView = false;
  // Equals Source for a live result; otherwise it points to rows that the world owns.
  TKVRVirtualTableManager* Result = nullptr;
  bool Live = false;
};

class TViewDatabase : public TTestDatabase {
 public:
  // Runs while the world is still under construction, so it just binds the reference.
  TViewDatabase(TViewWorld& World, std::u16string LockFileName)
      : TTestDatabase(std::move(LockFileName)), FWorld(World) {}
  // Makes a new query per request and passes its ownership to the caller; tests reach it through
  // the world's Queries.
  std::unique_ptr<TKVRViewQuery> CreateViewQuery(TKVRViewManager& OwnerViewManager) override {
    return std::make_unique<TTestViewQuery>(FWorld, OwnerViewManager);
  }

 private:
  TViewWorld& FWorld;
};

// T(a Integer, b VarChar(20)) with its primary key on a, two rows in an in-memory source; the views
// V1 = SELECT a, b FROM T (with check option), V2 = SELECT a FROM V1, G = SELECT b, COUNT(*) FROM T
// GROUP BY b (not updateable: its result is a copy) and V3 = SELECT b FROM G. The session's effective
// user is Caller.
struct TViewWorld : TCatalogSchemaFixture {
  // Compiles the views in order of dependence, V1 before V2 and G before V3, since a view needs
  // the columns of its source. The rows go in last: row 1 is (1, x) and row 2 is (2, y), values
  // the tests below rely on.
  TViewWorld() {
    T = AddSchemaTable(u"T", 1);
    A = AddColumn(T, u"a", dtInteger);
    AddColumn(T, u"b", dtCharacter, 20);
    AddIndex(T, u"PK", itPrimaryKey, {A});
    V1 = AddView(u"V1", u"SELECT a, b FROM T", 2);
    V1->SetWithCheck(true);
    V2 = AddView(u"V2", u"SELECT a FROM V1", 3);
    G = AddView(u"G", u"SELECT b, COUNT(*) AS n FROM T GROUP BY b", 4);
    V3 = AddView(u"V3", u"SELECT b FROM G", 5);
    // As loaded from the catalog: columns stored, queries not compiled.
    for (TKVRView* View : {V1, V2, G, V3}) View->Compile();
    for (TKVRView* View : {V1, V2, G, V3}) View->Decompile();
    Database.System = Config.SystemUser();
    auto User = std::make_unique<TKVRUser>(&Config);
    User->SetName(u"Caller");
    User->SetLockSlot(Config.GetNewUserLockSlot());
    // Add comes before release: if it threw, the unique_ptr would still free the user. From the
    // release on, the list owns it.
    Config.Users().Add(User.get());
    Caller = User.release();
    Database.Effective = Caller;
    UseRecordingCursors(Database);
    StoreRow(1, u"x");
    StoreRow(2, u"y");
  }
  // Destroys the managers first. Their queries write to Log and Queries when freed, and both are
  // declared after Views, so the default order would destroy them before the managers.
  ~TViewWorld() { Views.reset(); }

  // Adds a view that is not compiled yet. The pointer stays valid after the move, as the object
  // itself now belongs to the list.
  TKVRView* AddView(const std::u16string& Name, const std::u16string& Text, int32_t LockSlot) {
    auto& List = static_cast<TKVRViews&>(Default().Views());
    std::unique_ptr<TKVRConfigObject> Made(List.GetNewObject(nullptr));
    auto* View = static_cast<TKVRView*>(Made.get());
    View->SetName(Name);
    View->Definition().SetExpression(Text);
    AddTo<TKVRView>(List, std::move(Made));
    View->SetLockSlot(LockSlot);
    return View;
  }

  // The in-memory rows of a table: T's, or the result table of a view whose result is a copy.
  TRecordingSource& RowsOf(TKVRVirtualTable* Table) {
    // A reference to the map's slot: the first request fills it and later ones return the same
    // source, so a test and a query see the same rows and calls.
    std::unique_ptr<TRecordingSource>& Rows = Sources[Table];
    if (!Rows) {
      TKVRVirtualTable* Stored = Table;
      // A table other than T is a view with a copied result. It gets a stored table of its own
      // with the columns of G, b and n, after the system columns, and starts without rows.
      if (Table != T) {
        ResultTables.push_back(std::make_unique<TKVRBaseTable>(&Config, nullptr, &Catalog));
        TKVRBaseTable* Made = ResultTables.back().get();
        Made->SetName(Table->Name() + u"Result");
        Made->CreateSystemColumns();
        AddColumn(Made, u"b", dtCharacter, 20);
        AddColumn(Made, u"n", dtInteger);
        Stored = Made;
      }
      Rows = std::make_unique<TRecordingSource>(&Database, Stored);
    }
    return *Rows;
  }
  TRecordingSource& TRows() { return RowsOf(T); }
  void StoreRow(int32_t AValue, const std::u16string& BValue) {
    TTestRowSource::TRow Row = TRows().NewRow();
    // Positions 1 and 2 hold a and b; position 0 is the system row ID column.
    Row.Values->Items(1)->SetAsInteger(AValue);
    Row.Values->Items(2)->SetAsString(BValue);
    TRows().Store(*Row.Values);
  }

  TKVRViewManager& Open(TKVRView* View) { return static_cast<TKVRViewManager&>(*Views->Open(View, ltShared)); }
  // Registers a manager when the view has none, but does not open it.
  TKVRViewManager& ManagerOf(TKVRView* View) { return static_cast<TKVRViewManager&>(*Views->Get(View, true)); }
  void Close(TKVRView* View) { ManagerOf(View).Close(false, true, true); }
  bool Holds(TKVRView* View, TKVRLockState State) const { return View->LockState().Contains(State); }
  TTestEvaluator& Evaluation() { return Database.Evaluation; }

  TKVRBaseTable* T;
  TKVRCatalogColumn* A;
  TKVRView *V1, *V2, *G, *V3;
  TKVRUser* Caller = nullptr;
  TScratchFolder Folder;
  TViewDatabase Database{*this, Folder.Name("Data.KVRLck")};
  std::map<TKVRVirtualTable*, std::unique_ptr<TRecordingSource>> Sources;
  std::vector<std::unique_ptr<TKVRBaseTable>> ResultTables;
  std::unique_ptr<TKVRViewManagers> Views = std::make_unique<TKVRViewManagers>(&Database);
  // What the view queries did, each line led by the view's name.
  std::vector<std::string> Log;
  // The query alive for a view, entered by the query's constructor and erased by its destructor,
  // so an empty map shows that none is left.
  std::map<TKVRView*, TTestViewQuery*> Queries;
  // Makes Prepare throw error 700.
  bool FailPrepare = false;
  // A view whose query answers live whether it is updateable or not.
  TKVRView* LiveAnyway = nullptr;
  // Makes Execute answer false without a cursor.
  bool AbortExecute = false;
  // The session's state while the last query ran: the effective user and the contexts installed.
  TKVRUser* UserDuringExecute = nullptr;
  size_t ContextsDuringExecute = 0;
  std::vector<TKVRExprToken*> InitializedValues;
  std::vector<TKVRExprToken*> ResetValues;
};

TTestViewQuery::TTestViewQuery(TViewWorld& World, TKVRViewManager& Owner) : FWorld(World), FOwner(Owner) {
  FWorld.Queries[Owner.View()] = this;
}

TTestViewQuery::~TTestViewQuery() {
  Log("free");
  FWorld.Queries.erase(FOwner.View());
}

void TTestViewQuery::Log(const std::string& Text) { FWorld.Log.push_back(Utf8(FOwner.View()->Name()) + " " + Text); }

// Throws, when told to, before a source is opened, so a failed open has no source to close. The
// log line comes earlier still and shows the attempt.
void TTestViewQuery::Prepare() {
  Log("Prepare");
  if (FWorld.FailPrepare) throw EKVRException(700, u"prepare failed");
  TKVRVirtualTable* From = FOwner.View()->ReferencedTables().GetVirtualTable(0);
  if (auto* View = dynamic_cast<TKVRView*>(From)) {
    // Opens the inner view from inside the outer one's Prepare, which raises its use count; the
    // inner view's PrepareResult therefore runs before the outer one's.
    Source = &FWorld.Open(View);
    SourceIsView = true;
  } else {
    Source = &FWorld.RowsOf(From);
  }
}

bool TTestViewQuery::PrepareResult(bool GenerateCursor) {
  Log(GenerateCursor ? "PrepareResult cursor" : "PrepareResult");
  // V1 and V2 are updateable and live when asked. G groups its rows, so it gets a copy; V3 becomes
  // live through LiveAnyway alone.
  Live = WantLiveResult && (FOwner.View()->Updateable() || FWorld.LiveAnyway == FOwner.View());
  // For V2 the result is V1's manager, not T's rows, so V2's manager has to go down another level
  // to find the table.
  Result = Live ? Source : &FWorld.RowsOf(FOwner.View());
  return true;
}

// Undoes Prepare: a view source is closed once for the one open, while T's row source belongs to
// the world and is just let go. Call it once per Prepare, as it leaves Source null.
void TTestViewQuery::CloseResultTable() {
  Log("CloseResultTable");
  if (SourceIsView) static_cast<TKVRViewManager*>(Source)->Close(false, true, true);
  Source = nullptr;
  Result = nullptr;
}

bool TTestViewQuery::Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                             bool IndexedCursor, std::unique_ptr<TKVRCursor>& ResultCursor, bool& FoundChanges,
                             bool ShowProgress) {
  Log("Execute " + std::to_string(GenerateCursor) + " " + Utf8(ResultCursorName) + " " +
      std::to_string(ReadOnlyCursor) + " " + std::to_string(IndexedCursor) + " " + std::to_string(ShowProgress));
  // The session state is captured before the abort is looked at, so the checks on it hold for an
  // aborted run too.
  FWorld.UserDuringExecute = FWorld.Database.Effective;
  FWorld.ContextsDuringExecute = FWorld.Evaluation().Installed.size();
  FoundChanges = true;
  if (FWorld.AbortExecute) return false;
  // The cursor is built on the result's columns, which for a live view are T's.
  ResultCursor = std::make_unique<TRecordingCursor>(Result->Columns(), ResultCursorName, ReadOnlyCursor, false,
                                                    IndexedCursor);
  return true;
}

void TTestViewQuery::InitializeTokenValue(TKVRExprToken& Token) { FWorld.InitializedValues.push_back(&Token); }
void TTestViewQuery::ResetTokenValue(TKVRExprToken& Token) { FWorld.ResetValues.push_back(&Token); }

// Runs the action and returns its error code, or 0 when nothing was thrown, so 0 stands for
// success in the case tables. An exception of another type passes through and fails the test.
// Message keeps its old text when nothing is thrown.
int32_t CodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// ---- Opening and the table under the view ----

TEST(ViewManagers, AViewOverAViewOverATableAnswersTheTablesManagerAndColumns) {
  // Opens V2, which pulls in V1 and ends at T, then closes it and checks that neither view leaves
  // anything open behind it.
  TViewWorld W;
  TKVRViewManager& Outer = W.Open(W.V2);
  TKVRViewManager& Inner = W.ManagerOf(W.V1);
  EXPECT_EQ(Outer.BaseTableManager(), &W.TRows());
  EXPECT_EQ(Inner.BaseTableManager(), &W.TRows());
  EXPECT_TRUE(Outer.LiveResult());
  EXPECT_EQ(&Outer.Columns(), &W.T->Columns()) << "the table's columns, not the view's";
  EXPECT_EQ(&Outer.Indexes(), &W.T->Indexes());
  EXPECT_EQ(Outer.RowCount(), 2);
  EXPECT_EQ(Inner.UseCount(), 1) << "the outer query holds the inner view open";
  EXPECT_TRUE(W.Holds(W.V1, lsSharedLocked));
  EXPECT_TRUE(W.Holds(W.V2, lsSharedLocked));
  // Both queries ask for a live result; the check option is each view's own.
  ASSERT_EQ(W.Queries.size(), 2u);
  EXPECT_TRUE(W.Queries[W.V2]->WantLiveResult);
  // V2 lacks the check option and must not take it over from V1.
  EXPECT_FALSE(W.Queries[W.V2]->WantConstrained);
  EXPECT_TRUE(W.Queries[W.V1]->WantLiveResult);
  EXPECT_TRUE(W.Queries[W.V1]->WantConstrained);
  // The inner view is prepared completely while the outer Prepare is still running, so V1's lines
  // stand between the two of V2.
  EXPECT_EQ(W.Log, (std::vector<std::string>{"V2 Prepare", "V1 Prepare", "V1 PrepareResult cursor",
                                             "V2 PrepareResult cursor"}));
  // Compiled and prepared as System, the caller's user back afterwards.
  EXPECT_EQ(W.Database.EffectiveUsers.front(), W.Config.SystemUser());
  EXPECT_EQ(W.Database.Effective, W.Caller);
  // No user switch and no installed context may remain once the open has returned.
  EXPECT_TRUE(W.Database.Users.empty());
  EXPECT_TRUE(W.Evaluation().Installed.empty());

  TKVRExprToken* OuterQuery = W.V2->Definition().Tokens();
  TKVRExprToken* InnerQuery = W.V1->Definition().Tokens();
  W.Log.clear();
  W.Close(W.V2);
  // V2 closes its result table first, which closes V1 all the way down to freeing its query; then
  // V2's own query goes.
  EXPECT_EQ(W.Log, (std::vector<std::string>{"V2 CloseResultTable", "V1 CloseResultTable", "V1 Unprepare",
                                             "V1 free", "V2 Unprepare", "V2 free"}));
  EXPECT_FALSE(Outer.Opened());
  EXPECT_FALSE(Inner.Opened());
  EXPECT_EQ(Outer.BaseTableManager(), nullptr);
  EXPECT_FALSE(W.V1->Definition().Compiled());
  EXPECT_FALSE(W.V2->Definition().Compiled());
  EXPECT_FALSE(W.Holds(W.V1, lsSharedLocked));
  EXPECT_FALSE(W.Holds(W.V2, lsSharedLocked)) << "a view manager never stays open unused";
  EXPECT_EQ(W.Evaluation().Released, (std::vector<TKVRExprToken*>{InnerQuery, OuterQuery}));
}

// Fails the open at two points: no query can be made, or the query throws in Prepare. Either way
// the view must end without manager, lock, compiled tree or query, and with the caller's user
// back.
TEST(ViewManagers, AFailedOpenLeavesTheViewClosedUnlockedAndDecompiled) {
  struct TCase {
    const char* Name;
    bool NoExecutor, FailPrepare;
    int32_t Code;
    std::u16string Message;
  };
  const TCase Cases[] = {
      {"no executor for view queries", true, false, 902,
       u"An error occurred with the view V1 (No query executor is available for the view's query)"},
      {"the query cannot be prepared", false, true, 700, u"prepare failed"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TViewWorld W;
    // The plain test database has no query to offer, unlike the world's own database, which leads
    // to error 902.
    TTestDatabase Plain(W.Folder.Name("Plain.KVRLck"));
    Plain.System = W.Config.SystemUser();
    Plain.Effective = W.Caller;
    TKVRViewManagers PlainViews(&Plain);
    TKVRViewManagers& List = C.NoExecutor ? PlainViews : *W.Views;
    W.FailPrepare = C.FailPrepare;
    std::u16string Message;
    EXPECT_EQ(CodeOf([&] { List.Open(W.V1, ltShared); }, &Message), C.Code);
    EXPECT_EQ(Message, C.Message);
    EXPECT_EQ(W.V1->ManagerHandle(), 0) << "the unused manager left the list";
    EXPECT_FALSE(W.Holds(W.V1, lsSharedLocked));
    EXPECT_FALSE(W.V1->Definition().Compiled());
    EXPECT_TRUE(W.Queries.empty()) << "the query is freed";
    EXPECT_EQ(Plain.Effective, W.Caller);
    EXPECT_EQ(W.Database.Effective, W.Caller);
  }
}

// ---- Row operations ----

// One operation of the row-source interface on Manager; the answer as text ("" for none).
struct TPassCase {
  const char* Name;
  // Takes the base interface, so the same case can run on a view manager that is open or closed.
  std::function<std::string(TKVRVirtualTableManager& Manager, TKVRMemoryStream& Stream)> Call;
  std::string Recorded;  // the base source's record of it
  std::string Answer;
};

// The numbers within a call differ, so a swapped pair would change the recorded line: Refresh gets
// 5, 6, 7 and 8. Where a method returns or changes a value, the answer text holds it.
std::vector<TPassCase> PassCases() {
  using M = TKVRVirtualTableManager;
  using S = TKVRMemoryStream;
  return {
      {"CheckForChanges", [](M& V, S&) { return std::to_string(V.CheckForChanges(true)); }, "CheckForChanges 1", "1"},
      {"BeginBatchUpdate", [](M& V, S&) { V.BeginBatchUpdate(); return std::string(); }, "BeginBatchUpdate", ""},
      {"FlushBatchUpdate", [](M& V, S&) { V.FlushBatchUpdate(); return std::string(); }, "FlushBatchUpdate", ""},
      {"EndBatchUpdate", [](M& V, S&) { V.EndBatchUpdate(); return std::string(); }, "EndBatchUpdate", ""},
      {"AbortBatchUpdate", [](M& V, S&) { V.AbortBatchUpdate(); return std::string(); }, "AbortBatchUpdate", ""},
      {"Flush", [](M& V, S&) { V.Flush(); return std::string(); }, "Flush", ""},
      {"Refresh", [](M& V, S&) { V.Refresh(5, 6, 7, 8, true, false); return std::string(); },
       "Refresh 5 6 7 8 1 0", ""},
      {"LockAndRefresh",
       [](M& V, S&) { return std::to_string(V.LockAndRefresh(nullptr, 5, 6, 7, 8, false, true, true)); },
       "LockAndRefresh 5 6 7 8 0 1 1", "1"},
      {"CheckLockVisibility", [](M& V, S&) { V.CheckLockVisibility(3, 4); return std::string(); },
       "CheckLockVisibility 3 4", ""},
      {"Unlock", [](M& V, S&) { V.Unlock(9); return std::string(); }, "Unlock 9", ""},
      {"UnlockAll", [](M& V, S&) { V.UnlockAll(nullptr); return std::string(); }, "UnlockAll", ""},
      {"CreateIndex", [](M& V, S&) { return std::to_string(V.CreateIndex(2, true)); }, "CreateIndex 2 1", "0"},
      {"BeginAlterIndex", [](M& V, S&) { V.BeginAlterIndex(2); return std::string(); }, "BeginAlterIndex 2", ""},
      {"EndAlterIndex", [](M& V, S&) { return std::to_string(V.EndAlterIndex(2, false)); }, "EndAlterIndex 2 0",
       "1"},
      {"CancelAlterIndex", [](M& V, S&) { V.CancelAlterIndex(3); return std::string(); }, "CancelAlterIndex 3", ""},
      {"DropIndex", [](M& V, S&) { return std::to_string(V.DropIndex(4, true)); }, "DropIndex 4 1", "0"},
      {"Empty", [](M& V, S&) { return std::to_string(V.Empty(true)); }, "Empty 1", "0"},
      {"ReadBlobStream", [](M& V, S& Stream) { V.ReadBlobStream(1, 2, Stream, true); return std::string(); },
       "ReadBlobStream 1 2 1", ""},
      {"WriteBlobStream",
       [](M& V, S& Stream) {
         // Goes in as 5 and must come back as 71, with the size 72, both set by the recording
         // source.
         int32_t Block = 5, Size = 0;
         V.WriteBlobStream(1, Block, Stream, 3, Size);
         return std::to_string(Block) + " " + std::to_string(Size);
       },
       "WriteBlobStream 1 5 3", "71 72"},
      {"ReadPublishedUpdatesStream",
       [](M& V, S& Stream) {
         int32_t Block = 6;
         V.ReadPublishedUpdatesStream(Block, Stream, false);
         return std::to_string(Block);
       },
       "ReadPublishedUpdatesStream 6 0", "73"},
      {"WritePublishedUpdatesStream", [](M& V, S& Stream) { V.WritePublishedUpdatesStream(Stream, 4); return std::string(); },
       "WritePublishedUpdatesStream 4", ""},
  };
}

// Works through V2, so a call has to pass two views before it reaches T.
TEST(ViewManagers, RowOperationsReachTheTableUnderTheViewsWithTheirArgumentsAndAnswers) {
  TViewWorld W;
  TKVRViewManager& View = W.Open(W.V2);
  TRecordingSource& Table = W.TRows();
  // False differs from the source's default of true, so the answer "0" must come from T.
  Table.EmptyAnswer = false;
  for (const TPassCase& C : PassCases()) {
    SCOPED_TRACE(C.Name);
    Table.Calls.clear();
    Table.LastStream = nullptr;
    TKVRMemoryStream Stream(csAnsi);
    EXPECT_EQ(C.Call(View, Stream), C.Answer);
    // Compares the whole list: one call in, one call out, with nothing added on the way.
    EXPECT_EQ(Table.Calls, std::vector<std::string>{C.Recorded});
    if (Table.LastStream) {
      EXPECT_EQ(Table.LastStream, &Stream);
    }
  }
  // The file managers, storage and sizes are the table's.
  EXPECT_EQ(View.GetRowsetManager(), Table.GetRowsetManager());
  EXPECT_EQ(View.GetIndexManager(), Table.GetIndexManager());
  EXPECT_EQ(&View.GetStorageOwner(), &Table.GetStorageOwner());
  EXPECT_EQ(View.PhysicalRowCount(), Table.PhysicalRowCount());
  EXPECT_EQ(View.RowSize(), Table.RowSize());
  EXPECT_EQ(View.UpdateCounter(), Table.UpdateCounter());
  EXPECT_EQ(View.BatchSize(), Table.GetRowsetManager()->GetMaxBufferCount());
  EXPECT_NE(View.BatchSize(), Table.BatchSize()) << "the row file's buffers, not the source's own answer";
  // A stored row is lent and given back through the view.
  TKVRRowsetRow* Row = View.GetRow(1, 0);
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row, Table.Stored.at(1).get());
  // One row is out on loan until PutRow returns it; a row not given back would leave Held at 1.
  EXPECT_EQ(Table.Held, 1);
  View.PutRow(Row);
  EXPECT_EQ(Table.Held, 0);
  W.Close(W.V2);
}

// Checks the same refusals in two states: a manager that is registered but not yet opened, and one
// whose last close is past. The manager object is kept through the close, so one reference serves
// both.
TEST(ViewManagers, AViewThatIsNotOpenRaisesMustBeOpen) {
  TViewWorld W;
  TKVRViewManager& Registered = W.ManagerOf(W.V1);
  auto Check = [&](const char* When) {
    SCOPED_TRACE(When);
    for (const TPassCase& C : PassCases()) {
      SCOPED_TRACE(C.Name);
      TKVRMemoryStream Stream(csAnsi);
      std::u16string Message;
      EXPECT_EQ(CodeOf([&] { C.Call(Registered, Stream); }, &Message), 402);
      // A position of 0 means that the message starts with this text; the operation named in
      // parentheses differs by case.
      EXPECT_EQ(Message.rfind(u"The view V1 must be open in order to perform this operation (", 0), 0u) << Utf8(Message);
    }
    std::u16string Message;
    EXPECT_EQ(CodeOf([&] { Registered.Columns(); }, &Message), 402);
    EXPECT_EQ(Message, u"The view V1 must be open in order to perform this operation (READ)");
    EXPECT_EQ(CodeOf([&] { Registered.CreateCursor(u"C", false, false, false); }), 402);
    // The closed view has no columns to build a row from, so T's source supplies one.
    TTestRowSource::TRow Row = W.TRows().NewRow();
    int32_t Number = 0, Version = 0, Counter = 0;
    EXPECT_EQ(CodeOf([&] { Registered.Insert(*Row.Values, Number, Version, Counter, false); }, &Message), 402);
    EXPECT_EQ(Message, u"The view V1 must be open in order to perform this operation (INSERT)");
    EXPECT_EQ(CodeOf([&] { Registered.InsertRow(*Row.Values, Number, Version, Counter, false); }), 402);
    EXPECT_TRUE(W.TRows().Calls.empty()) << "nothing reached a table";
  };
  Check("registered, never opened");
  W.Open(W.V1);
  W.Close(W.V1);
  Check("after its last close");
}

// The views a change goes through: V1 over T gives a live result; G's result is a copy, and V3 is a
// live query over G, so its changes would reach G's copy too.
TEST(ViewManagers, ChangesReachTheTableOnlyThroughLiveResults) {
  struct TCase {
    const char* Name;
    // A member pointer, because each run builds a new world and the view belongs to that world.
    TKVRView* TViewWorld::*View;
    bool ReadOnlyView, Granted;
    int32_t Code;
  };
  // The code 403 stands for read-only and 503 for a missing privilege. The two cases with both
  // obstacles expect 403, which fixes the order of the checks.
  const TCase Cases[] = {
      {"live result: the change reaches T", &TViewWorld::V1, false, true, 0},
      {"the result is a copy", &TViewWorld::G, false, true, 403},
      {"a live query over a copy", &TViewWorld::V3, false, true, 403},
      {"a read-only view comes before the privilege check", &TViewWorld::V1, true, false, 403},
      {"no privilege on a live view", &TViewWorld::V1, false, false, 503},
      {"a copy is refused before the privilege check", &TViewWorld::G, false, false, 403},
  };
  struct TOperation {
    const char* Name;
    std::function<bool(TViewWorld& W, TKVRViewManager& View)> Run;
    std::string LastCall;
  };
  const TOperation Operations[] = {
      {"INSERT",
       [](TViewWorld& W, TKVRViewManager& View) {
         TTestRowSource::TRow Row = W.TRows().NewRow();
         Row.Values->Items(1)->SetAsInteger(3);
         Row.Values->Items(2)->SetAsString(u"z");
         int32_t Number = 0, Version = 0, Counter = 0;
         return View.Insert(*Row.Values, Number, Version, Counter, false);
       },
       "InsertRow"},
      {"UPDATE",
       [](TViewWorld& W, TKVRViewManager& View) {
         TTestRowSource::TRow Row = W.TRows().EditRow(1);
         Row.Values->Items(2)->SetAsString(u"changed");
         // Counter and version are those of the stored row, so the update does not look like one
         // made from an outdated copy.
         int32_t Counter = Row.Row->UpdateCounter();
         return View.Update(nullptr, *Row.Values, 1, Row.Row->Version(), Counter);
       },
       "UpdateRow 1"},
      {"DELETE",
       [](TViewWorld& W, TKVRViewManager& View) {
         TTestRowSource::TRow Row = W.TRows().EditRow(1);
         int32_t Counter = Row.Row->UpdateCounter();
         return View.Delete(nullptr, *Row.Values, 1, Row.Row->Version(), Counter);
       },
       "DeleteRow 1"},
  };
  for (const TCase& C : Cases) {
    for (const TOperation& Op : Operations) {
      SCOPED_TRACE(std::string(C.Name) + ", " + Op.Name);
      // A new world per combination keeps a stored change or a removed row from reaching the next
      // one.
      TViewWorld W;
      TKVRView* Target = W.*C.View;
      // A query over a view whose result is a copy is never live; were it so, the view must still not
      // change the copy.
      if (Target == W.V3) W.LiveAnyway = W.V3;
      Target->SetReadOnly(C.ReadOnlyView);
      W.Database.Granted = C.Granted;
      // LiveAnyway has to be set by now, since PrepareResult reads it during the open.
      TKVRViewManager& View = W.Open(Target);
      // V3's query answers live here, yet its manager must not, because the table it stands on is
      // G's copy.
      EXPECT_EQ(View.LiveResult(), Target == W.V1);
      TRecordingSource& Under = *static_cast<TRecordingSource*>(View.BaseTableManager());
      EXPECT_EQ(&Under, Target == W.V1 ? &W.TRows() : &W.RowsOf(W.G)) << "V3 stands on G's copy";
      W.TRows().Calls.clear();
      bool Done = false;
      std::u16string Message;
      EXPECT_EQ(CodeOf([&] { Done = Op.Run(W, View); }, &Message), C.Code);
      if (C.Code == 0) {
        EXPECT_TRUE(Done);
        // Searched for and not compared as a whole, since a change may make other calls on the
        // source as well.
        EXPECT_NE(std::find(Under.Calls.begin(), Under.Calls.end(), Op.LastCall), Under.Calls.end());
      } else {
        EXPECT_TRUE(W.TRows().Calls.empty());
        EXPECT_TRUE(Under.Calls.empty()) << "the copy is not changed either";
      }
      if (C.Code == 403) {
        EXPECT_EQ(Utf8(Message), "The view " + Utf8(Target->Name()) +
                                     " is read-only and this operation cannot be performed (" + Op.Name + ")");
      }
      W.Close(Target);
    }
  }
}

// InsertRow, UpdateRow and DeleteRow can be called directly, so the refusal must not rest on
// Insert, Update and Delete alone.
TEST(ViewManagers, TheLowLevelChangesOfACopyAreRefusedToo) {
  TViewWorld W;
  TKVRViewManager& View = W.Open(W.G);
  TRecordingSource& Copy = W.RowsOf(W.G);
  TTestRowSource::TRow Row = Copy.NewRow();
  int32_t Number = 0, Version = 0, Counter = 0;
  // Pairs the operation named in the message with the call; Empty is reported as a DELETE.
  const std::pair<const char*, std::function<void()>> Changes[] = {
      {"INSERT", [&] { View.InsertRow(*Row.Values, Number, Version, Counter, false); }},
      {"UPDATE", [&] { View.UpdateRow(*Row.Values, 1, 1, Counter); }},
      {"DELETE", [&] { View.DeleteRow(*Row.Values, 1, 1, Counter); }},
      {"DELETE", [&] { View.Empty(false); }},
  };
  for (const auto& [Name, Change] : Changes) {
    SCOPED_TRACE(Name);
    std::u16string Message;
    EXPECT_EQ(CodeOf(Change, &Message), 403);
    EXPECT_EQ(Utf8(Message), std::string("The view G is read-only and this operation cannot be performed (") + Name + ")");
  }
  EXPECT_TRUE(Copy.Calls.empty());
  // Reading the copy stays possible.
  EXPECT_EQ(View.RowCount(), Copy.RowCount());
  EXPECT_EQ(&View.Columns(), &Copy.Columns());
  W.Close(W.G);
}

// ---- Triggers ----

TEST(ViewManagers, AViewsOwnTriggersArePreparedWithItsManagerAndRunOnItsChanges) {
  TViewWorld W;
  // Compiled before the triggers are added, as they refer to the view's columns.
  W.V1->Compile();
  std::vector<std::string> Ran;
  int32_t OldA = -1;
  auto AddViewTrigger = [&](const std::u16string& Name, int32_t Type, const std::u16string& Condition) {
    std::unique_ptr<TKVRConfigObject> Made(W.V1->Triggers().GetNewObject());
    auto* Trigger = static_cast<TKVRTrigger*>(Made.get());
    Trigger->SetName(Name);
    Trigger->SetActionTime(tatBefore);
    Trigger->SetActionType(Type);
    // The trigger's text has an empty body; what runs is the function entered under its tree's
    // root in Bodies.
    Trigger->Definition().SetExpression(u"TRIGGER \"" + Name + u"\"\r\nBEGIN\r\nEND");
    Trigger->ConditionExpr().SetExpression(Condition);
    AddTo<TKVRTrigger>(W.V1->Triggers(), std::move(Made));
    Trigger->Compile();
    return Trigger;
  };
  TKVRTrigger* OnInsert = AddViewTrigger(u"VI", tatInsert, u"");
  TKVRTrigger* OnUpdate = AddViewTrigger(u"VU", tatUpdate, u"1 = 1");
  OnUpdate->ReferencedOldRowColumns().Add(W.V1->Columns().GetColumn(1));
  W.Evaluation().Bodies[OnInsert->Definition().Tokens()] = [&] { Ran.push_back("VI"); };
  TKVRExprToken* OldRow = OnUpdate->Definition().Tokens()->ArgumentTokens(1)->ArgumentTokens(0);
  W.Evaluation().Bodies[OnUpdate->Definition().Tokens()] = [&] {
    Ran.push_back("VU");
    TKVRRowValues* Old = W.Evaluation().BoundTo(OldRow);
    // The value -2 means that no OLD row was bound; the initial -1 would mean that the trigger did
    // not run.
    OldA = Old ? Old->Items(1)->AsInteger() : -2;
  };
  // The insert trigger has no condition, so the two triggers give three trees.
  const std::vector<TKVRExprToken*> TriggerTrees{OnInsert->Definition().Tokens(), OnUpdate->ConditionExpr().Tokens(),
                                                 OnUpdate->Definition().Tokens()};
  auto Contains = [](const std::vector<TKVRExprToken*>& List, TKVRExprToken* Tree) {
    return std::find(List.begin(), List.end(), Tree) != List.end();
  };

  TKVRViewManager& View = W.Open(W.V1);
  for (TKVRExprToken* Tree : TriggerTrees) EXPECT_TRUE(Contains(W.Evaluation().Prepared, Tree));
  EXPECT_TRUE(W.Evaluation().Released.empty());

  TTestRowSource::TRow Row = W.TRows().NewRow();
  Row.Values->Items(1)->SetAsInteger(3);
  int32_t Number = 0, Version = 0, Counter = 0;
  EXPECT_TRUE(View.Insert(*Row.Values, Number, Version, Counter, false));
  TTestRowSource::TRow Edited = W.TRows().EditRow(1);
  Edited.Values->Items(2)->SetAsString(u"changed");
  int32_t EditedCounter = Edited.Row->UpdateCounter();
  EXPECT_TRUE(View.Update(nullptr, *Edited.Values, 1, Edited.Row->Version(), EditedCounter));
  EXPECT_EQ(Ran, (std::vector<std::string>{"VI", "VU"}));
  EXPECT_EQ(OldA, 1) << "the OLD row holds the stored value the trigger reads";
  EXPECT_EQ(W.TRows().Held, 0);
  EXPECT_EQ(W.Database.Effective, W.Caller);

  W.Close(W.V1);
  for (TKVRExprToken* Tree : TriggerTrees) EXPECT_TRUE(Contains(W.Evaluation().Released, Tree));
}

// R lists b, named Name, before a, the reverse of T. Its triggers name R's columns but are handed
// T's rows, so positions have to be translated.
TEST(ViewManagers, TriggersOfAViewThatReordersColumnsReadAndWatchTheColumnsTheyName) {
  TViewWorld W;
  // R's columns: __RowID, Name (T.b), a (T.a); in T's rows a is at 1 and b at 2.
  TKVRView* R = W.AddView(u"R", u"SELECT b AS Name, a FROM T", 6);
  R->Compile();
  TKVRCatalogColumn* RA = R->Columns().GetColumn(2);
  ASSERT_EQ(RA->Name(), u"a");
  std::vector<std::string> Ran;
  std::vector<int32_t> OldA;
  auto AddViewTrigger = [&](const std::u16string& Name) {
    std::unique_ptr<TKVRConfigObject> Made(R->Triggers().GetNewObject());
    auto* Trigger = static_cast<TKVRTrigger*>(Made.get());
    Trigger->SetName(Name);
    Trigger->SetActionTime(tatBefore);
    Trigger->SetActionType(tatUpdate);
    Trigger->Definition().SetExpression(u"TRIGGER \"" + Name + u"\"\r\nBEGIN\r\nEND");
    AddTo<TKVRTrigger>(R->Triggers(), std::move(Made));
    Trigger->Compile();
    return Trigger;
  };
  // Reads OldRow.a; the other runs only when a changes.
  TKVRTrigger* Reads = AddViewTrigger(u"Reads");
  Reads->ReferencedOldRowColumns().Add(RA);
  TKVRTrigger* Watches = AddViewTrigger(u"Watches");
  std::unique_ptr<TKVRConfigObject> Part(Watches->TriggerColumns().GetNewObject());
  static_cast<TKVRTriggerColumn*>(Part.get())->SetColumn(RA);
  AddTo<TKVRTriggerColumn>(Watches->TriggerColumns(), std::move(Part));
  TKVRExprToken* OldRow = Reads->Definition().Tokens()->ArgumentTokens(1)->ArgumentTokens(0);
  W.Evaluation().Bodies[Reads->Definition().Tokens()] = [&] {
    TKVRRowValues* Old = W.Evaluation().BoundTo(OldRow);
    // Reads position 1, where T's rows hold a; R itself has a at 2. A -1 marks a missing or null
    // value.
    OldA.push_back(Old && !Old->Items(1)->IsNull() ? Old->Items(1)->AsInteger() : -1);
  };
  W.Evaluation().Bodies[Watches->Definition().Tokens()] = [&] { Ran.push_back("Watches"); };
  // R's a, at 2, maps to 1, and R's Name, at 1, maps to 2.
  EXPECT_EQ(W.Open(R).TriggerRowPosition(*RA), 1);
  EXPECT_EQ(W.ManagerOf(R).TriggerRowPosition(*R->Columns().GetColumn(1)), 2);

  TKVRViewManager& View = W.ManagerOf(R);
  // Only b changes: the watching trigger stays out.
  TTestRowSource::TRow Edited = W.TRows().EditRow(1);
  Edited.Values->Items(2)->SetAsString(u"changed");
  int32_t Counter = Edited.Row->UpdateCounter();
  EXPECT_TRUE(View.Update(nullptr, *Edited.Values, 1, Edited.Row->Version(), Counter));
  // If the column were looked up at R's own position 2, the change to T's b there would be taken
  // for a change of a, and Watches would run.
  EXPECT_TRUE(Ran.empty());
  // a changes: it runs.
  TTestRowSource::TRow Again = W.TRows().EditRow(1);
  Again.Values->Items(1)->SetAsInteger(5);
  Counter = Again.Row->UpdateCounter();
  EXPECT_TRUE(View.Update(nullptr, *Again.Values, 1, Again.Row->Version(), Counter));
  EXPECT_EQ(Ran, std::vector<std::string>{"Watches"});
  // Reads watches no column, so it ran for both updates. The second run sees 1 as well, since the
  // first update left a alone and the 5 was not stored yet.
  EXPECT_EQ(OldA, (std::vector<int32_t>{1, 1})) << "the OLD row holds the stored a where T's rows hold it";
  W.Close(R);
}

// ---- Cursors ----

TEST(ViewManagers, ACursorRunsTheViewsQueryAsSystemInTheManagersContext) {
  // The logged numbers after the name are read-only, indexed and progress. Exclusive does not
  // appear among them, so the third case logs the same as the first.
  struct TCase {
    bool ReadOnly, Exclusive, Indexed, Abort;
    std::vector<std::string> Log;
  };
  const TCase Cases[] = {
      {false, false, false, false, {"V1 Execute 1 C 0 0 0", "V1 PushQueryFilters C"}},
      {true, false, true, false, {"V1 Execute 1 C 1 1 0", "V1 PushQueryFilters C"}},
      {false, true, false, false, {"V1 Execute 1 C 0 0 0", "V1 PushQueryFilters C"}},
      {true, true, true, false, {"V1 Execute 1 C 1 1 0", "V1 PushQueryFilters C"}},
      {false, false, false, true, {"V1 Execute 1 C 0 0 0"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.ReadOnly) + std::to_string(C.Exclusive) + std::to_string(C.Indexed) +
                 std::to_string(C.Abort));
    TViewWorld W;
    TKVRViewManager& View = W.Open(W.V1);
    W.Log.clear();
    W.AbortExecute = C.Abort;
    std::unique_ptr<TKVRCursor> Cursor = View.CreateCursor(u"C", C.ReadOnly, C.Exclusive, C.Indexed);
    EXPECT_EQ(W.Log, C.Log);
    EXPECT_EQ(W.UserDuringExecute, W.Config.SystemUser());
    // One context is installed while the query runs, and none is left after it.
    EXPECT_EQ(W.ContextsDuringExecute, 1u);
    EXPECT_EQ(W.Database.Effective, W.Caller);
    EXPECT_TRUE(W.Evaluation().Installed.empty());
    if (C.Abort) {
      // An aborted query gives no cursor, and no filters are pushed, as the shorter log of that
      // case shows.
      EXPECT_EQ(Cursor, nullptr);
    } else {
      ASSERT_NE(Cursor, nullptr);
      auto& Made = static_cast<TRecordingCursor&>(*Cursor);
      EXPECT_EQ(Made.Name(), u"C");
      EXPECT_EQ(Made.ReadOnly(), C.ReadOnly);
      EXPECT_EQ(Made.IsIndexed, C.Indexed);
    }
    // The cursor was built on the result's columns, so it goes before the view closes and lets go
    // of the result.
    Cursor.reset();
    W.Close(W.V1);
  }
}

// A token of kind Type (and Operator) with the given operands and arguments.
std::unique_ptr<TKVRExprToken> Node(TKVRTokenType Type, TKVRTokenOperator Operator = toNONE,
                                    std::unique_ptr<TKVRExprToken> Left = nullptr,
                                    std::unique_ptr<TKVRExprToken> Right = nullptr,
                                    std::vector<std::unique_ptr<TKVRExprToken>> Arguments = {}) {
  // Operands may be null, which makes a leaf; a node takes over the operands and arguments given
  // to it.
  auto Made = std::make_unique<TKVRExprToken>();
  Made->SetTokenType(Type);
  Made->SetTokenOperator(Operator);
  Made->SetLeftToken(std::move(Left));
  Made->SetRightToken(std::move(Right));
  for (auto& Argument : Arguments) Made->AddArgument(std::move(Argument));
  return Made;
}

std::vector<std::unique_ptr<TKVRExprToken>> List(std::unique_ptr<TKVRExprToken> A,
                                                 std::unique_ptr<TKVRExprToken> B = nullptr) {
  // Filled by push_back, since a unique_ptr cannot be copied out of an initializer list. A null B
  // gives a list of one.
  std::vector<std::unique_ptr<TKVRExprToken>> Result;
  Result.push_back(std::move(A));
  if (B) Result.push_back(std::move(B));
  return Result;
}

// Puts a hand-built tree in place of the view's own, runs a cursor and closes the view, once as an
// ordinary view and once as a temporary one, to see which tokens get their run-time value set up
// and released.
TEST(ViewManagers, TheRunTimeValuesOfTheViewsTreeStartAfreshAndAreReleasedWithIt) {
  for (bool Temporary : {false, true}) {
    SCOPED_TRACE(Temporary ? "a derived table keeps its values" : "a view releases its values");
    TViewWorld W;
    TKVRViewManager& View = W.Open(W.V1);
    // query(left: RUNSUM(query), right: table ref, args: [column(SUM), table ref(query)])
    auto Root = Node(ttQUERY, toNONE, Node(ttFUNCREF, toRUNSUM, Node(ttQUERY)), Node(ttTABLEREF),
                     List(Node(ttCOLUMNREF, toNONE, Node(ttFUNCREF, toSUM)),
                          Node(ttTABLEREF, toNONE, Node(ttQUERY))));
    // The digits follow a depth-first walk: left, right, then arguments. Numbers 4 and 5 are the
    // column reference and its SUM, which need no pointer here. The pointers are taken now because
    // the root is moved away below.
    TKVRExprToken* Q0 = Root.get();
    TKVRExprToken* R1 = Q0->LeftToken();
    TKVRExprToken* Q2 = R1->LeftToken();
    TKVRExprToken* T3 = Q0->RightToken();
    TKVRExprToken* T6 = Q0->ArgumentTokens(1);
    TKVRExprToken* Q7 = T6->LeftToken();
    W.V1->Definition().AdoptTokens(std::move(Root));
    W.V1->SetTemporary(Temporary);

    View.CreateCursor(u"C", false, false, false);
    // Six of the eight tokens, in walk order: the queries, the table references and the running
    // sum. The column reference and its SUM are not set up.
    EXPECT_EQ(W.InitializedValues, (std::vector<TKVRExprToken*>{Q0, R1, Q2, T3, T6, Q7}));
    EXPECT_TRUE(W.ResetValues.empty());
    W.Log.clear();
    W.Close(W.V1);
    // A derived table does not own its tree; this one was only lent the view's for the test.
    W.V1->SetTemporary(false);
    if (Temporary) {
      // A temporary view leaves the tree alone: no reset, no release and no Unprepare line in the
      // log.
      EXPECT_TRUE(W.ResetValues.empty());
      EXPECT_EQ(W.Log, (std::vector<std::string>{"V1 CloseResultTable", "V1 free"}));
      EXPECT_TRUE(W.Evaluation().Released.empty());
    } else {
      // The tokens set up before, in the same order but without R1.
      EXPECT_EQ(W.ResetValues, (std::vector<TKVRExprToken*>{Q0, Q2, T3, T6, Q7})) << "running sums are not reset";
      EXPECT_EQ(W.Log, (std::vector<std::string>{"V1 CloseResultTable", "V1 Unprepare", "V1 free"}));
      EXPECT_EQ(W.Evaluation().Released, std::vector<TKVRExprToken*>{Q0});
    }
  }
}

}  // namespace
}  // namespace kvr::test
