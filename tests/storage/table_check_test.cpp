// Constraint checks of the table manager over real files: NOT NULL columns, primary and unique keys,
// foreign keys both ways with the referenced key row locked until the change is written, check
// constraints, the table-wide pass, and the check of a cached row against the stored one.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "engine/catalog/kvrconstraint.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

using TFill = std::function<void(TKVRRowValues&)>;

// Row values over a private row of a manager: a new row, or a copy of a stored one.
struct TCheckRow {
  // The values work directly on Row through SetRow, so both must live together. Moving a TCheckRow
  // moves the two pointers and leaves the objects where they are, so it can be returned by value.
  // Values is declared last and is therefore destroyed before the row it points into.
  std::unique_ptr<TKVRRowsetRow> Row;
  std::unique_ptr<TKVRRowsetRowValues> Values;
};

// A new row: every value NULL, then Fill.
TCheckRow NewRow(TKVRTableManager& Manager, const TFill& Fill) {
  // Clear has to come before item 0 is set, because it would wipe the number again. Item 0 is no
  // declared column: it carries the row ID that CheckRow and LockAndRefresh are later given, while
  // Cells fills the columns from item 1 on. Fill runs last and overrides the NULLs it wants to.
  TCheckRow Result{Manager.CreateNewRow(), Manager.CreateRowValues()};
  Result.Values->SetRow(Result.Row.get());
  Result.Values->Clear();
  Result.Values->Items(0)->SetAsInteger(Manager.RowsetManager()->GetLastRowID());
  Fill(*Result.Values);
  return Result;
}

// Stored row Number made current in the manager, as an update or delete finds it, and a copy of it
// with Change applied.
TCheckRow StoredRow(TKVRTableManager& Manager, int32_t Number, const TFill& Change = {}) {
  // A number with no row behind it ends the test here, instead of checking whatever row happened
  // to be current.
  if (!Manager.GotoRow(Number)) throw EKVRException(KVR_ERROR_ROW_DELETED, u"no such row");
  TCheckRow Result{Manager.CreateNewRow(), Manager.CreateRowValues()};
  // Change works on the private copy, so the navigator keeps the stored values while the copy
  // holds the new ones. Columns that Change leaves alone keep their stored value: Cells({2}) on
  // the row (1, one, 1, 5) gives (2, one, 1, 5).
  Result.Row->Assign(Manager.RowsetNavigator().Row());
  Result.Values->SetRow(Result.Row.get());
  // Delete and verify cases pass {} as their change. Calling an empty std::function would throw,
  // hence the test.
  if (Change) Change(*Result.Values);
  return Result;
}

// One value of a row in a case table: NULL, a number or a text.
struct TCell {
  // The default is NULL, and each converting constructor clears the flag. Because the constructors
  // are implicit, a list such as {1, u"one", NullCell, 5} can mix the kinds.
  bool Null = true;
  int32_t Number = 0;
  std::u16string Text;
  TCell() = default;
  TCell(int32_t Value) : Null(false), Number(Value) {}  // NOLINT: cells read as plain values
  TCell(const char16_t* Value) : Null(false), Text(Value) {}  // NOLINT
  // The order of the tests decides the kind: NULL first, then a text that is not empty, then the
  // number. A cell built from an empty text would therefore be written as the number 0, so an
  // empty string cannot be expressed in these tables.
  void Put(TKVRRowValue& Value) const {
    if (Null)
      Value.SetNull(true);
    else if (!Text.empty())
      Value.SetAsString(Text);
    else
      Value.SetAsInteger(Number);
  }
};
const TCell NullCell;

// Builds a fill that runs later, when NewRow or StoredRow calls it. Cell 0 goes to item 1, the
// first column, and a list shorter than the table leaves the remaining columns untouched: NULL in
// a new row, the stored value in a copied one.
TFill Cells(std::initializer_list<TCell> List) {
  // The array behind an initializer_list dies with the expression that made it, while the returned
  // function lives on in a case table. The cells are therefore copied and captured by value.
  std::vector<TCell> Copy(List);
  return [Copy](TKVRRowValues& Values) {
    for (size_t I = 0; I < Copy.size(); ++I) Copy[I].Put(*Values.Items(static_cast<int32_t>(I) + 1));
  };
}

// The code and message a check raises: 0 and "(none)" when it passes.
struct TOutcome {
  int32_t Code = 0;
  std::u16string Message;
};
// Runs Action through ErrorOf, which catches what it raises. A case can then compare code and text
// together, and a passing check needs no separate branch.
template <class F>
TOutcome OutcomeOf(F Action) {
  TOutcome Result;
  Result.Message = ErrorOf(Action, &Result.Code);
  return Result;
}

// Each test gets its own folder and database. The test class is itself a catalog fixture, so the
// Add helpers build into it by default, while tests that need a second session create another
// TTableManagerFixture and pass that to MakeParentAndChild.
class TableCheckTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // A key constraint over Keys enforced by its own index.
  TKVRConstraint* AddKey(TKVRBaseTable* Table, const std::u16string& Name, int32_t Kind,
                         std::initializer_list<TKVRCatalogColumn*> Keys) {
    // The index carries the same name as its constraint, and its kind follows from Kind:
    // ctPrimaryKey gives itPrimaryKey, anything else itUniqueKey. Order of Keys is the order of
    // the values in messages, so (Code, Amount) reads as "1,5".
    TKVRCatalogIndex* Index = AddIndex(Table, Name, Kind == ctPrimaryKey ? itPrimaryKey : itUniqueKey, Keys);
    TKVRConstraint* Key = AddConstraint(Table, Name, Kind, Keys);
    Key->SetEnforcingIndex(Index);
    return Key;
  }
  TKVRConstraint* AddReference(TKVRBaseTable* Table, const std::u16string& Name, TKVRCatalogColumn* Column,
                               TKVRBaseTable* Target, TKVRCatalogColumn* TargetColumn) {
    // The referring side gets an index of its own as well, next to the key index of the target.
    // Target may be Table itself, as SelfReferencingRows uses it.
    TKVRCatalogIndex* Index = AddIndex(Table, Name, itForeignKey, {Column});
    TKVRConstraint* Reference = AddForeignKey(Table, Name, {Column}, Target, {TargetColumn});
    Reference->SetEnforcingIndex(Index);
    return Reference;
  }

  // T (ID, Name NOT NULL, Code, Amount): primary key PK on ID, unique key UQ on (Code, Amount), check
  // Positive that the hook answers from Amount: NULL for NULL, else Amount > 0. Opened.
  TKVRTableManager& OpenT(TKVRBaseTable*& Table) {
    // The table must be made before it is opened, and the expression bound only after that. The 4
    // given to Bind is the place of Amount, counted from 1 after ID, Name and Code; the hook
    // receives it as Position and reads that item.
    Table = MakeT();
    TKVRTableManager& Manager = Open(Database, Table);
    // Opening compiles the constraint afresh: the tree the hook answers goes in afterwards.
    TTableEvaluator::Bind(*Positive->CheckExpr(), 4);
    return Manager;
  }
  TKVRBaseTable* MakeT() {
    TKVRBaseTable* Table = NewTable(u"T", 1);
    TKVRCatalogColumn* ID = AddColumn(Table, u"ID", dtInteger);
    TKVRCatalogColumn* Name = AddColumn(Table, u"Name", dtCharacter, 20);
    TKVRCatalogColumn* Code = AddColumn(Table, u"Code", dtInteger);
    TKVRCatalogColumn* Amount = AddColumn(Table, u"Amount", dtInteger);
    // Required is set before BuildRowLayout runs. A test that changes the flag later has to build
    // the layout again, as the batch fill test does.
    Name->SetRequired(true);
    Table->Columns().BuildRowLayout();
    PrimaryKey = AddKey(Table, u"PK", ctPrimaryKey, {ID});
    AddKey(Table, u"UQ", ctUniqueKey, {Code, Amount});
    Positive = AddConstraint(Table, u"Positive", ctCheck, {});
    // Answers in three ways: 5 gives 1, both 0 and -1 give 0, and NULL gives NULL. The cases below
    // rely on the difference between the last two, since a check that yields NULL lets the row
    // pass. The hook captures nothing, so it may outlive this call.
    Database.Evaluation.Hook = [](int32_t Position, TKVRRowValues& Row, TKVRValue& Result) {
      TKVRRowValue& Amount = *Row.Items(Position);
      if (Amount.IsNull())
        Result.SetNull(true);
      else
        Result.SetAsInteger(Amount.AsInteger() > 0 ? 1 : 0);
    };
    return Table;
  }

  // P (ID, Name) with primary key PK on ID; C (ID, ParentID) with foreign key FK on ParentID referring
  // to P, then primary key CPK on ID.
  void MakeParentAndChild(TTableManagerFixture& Catalog, TKVRBaseTable*& P, TKVRBaseTable*& C) {
    // Catalog is a parameter so that the same two tables, with the same names and numbers, can be
    // built a second time for another session or process over the same folder. The definitions
    // must stay equal, as both sides open the same files.
    P = Catalog.NewTable(u"P", 1);
    TKVRCatalogColumn* ParentKey = Catalog.AddColumn(P, u"ID", dtInteger);
    Catalog.AddColumn(P, u"Name", dtCharacter, 20);
    C = Catalog.NewTable(u"C", 2);
    TKVRCatalogColumn* ChildKey = Catalog.AddColumn(C, u"ID", dtInteger);
    TKVRCatalogColumn* Reference = Catalog.AddColumn(C, u"ParentID", dtInteger);
    // The lambda adds index and constraint under one name, like AddKey, but on the given Catalog
    // instead of on the test object.
    auto Key = [&Catalog](TKVRBaseTable* Table, const std::u16string& Name, TKVRCatalogColumn* Column) {
      TKVRCatalogIndex* Index = Catalog.AddIndex(Table, Name, itPrimaryKey, {Column});
      Catalog.AddConstraint(Table, Name, ctPrimaryKey, {Column})->SetEnforcingIndex(Index);
    };
    // P's key is made before the foreign key that refers to it.
    Key(P, u"PK", ParentKey);
    // The foreign key comes first, so that a failing primary key follows a locked referenced key.
    TKVRCatalogIndex* Index = Catalog.AddIndex(C, u"FK", itForeignKey, {Reference});
    Catalog.AddForeignKey(C, u"FK", {Reference}, P, {ParentKey})->SetEnforcingIndex(Index);
    Key(C, u"CPK", ChildKey);
  }
  TKVRTableManager& ManagerOf(TTestTableDatabase& Db, TKVRBaseTable* Table) {
    // Used after the child has been opened: opening C normally opens P with it, which
    // ForeignKeysBothWays asserts before it relies on it.
    return *static_cast<TKVRTableManager*>(Db.Managers->Get(Table, true));
  }

  // Folder is declared before Database because Database is built from it. Destruction runs the
  // other way round, so the database goes first and the folder after it.
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
  // Set by MakeT, and null in tests that build other tables.
  TKVRConstraint* PrimaryKey = nullptr;
  TKVRConstraint* Positive = nullptr;
};

// The first placeholder takes the row's ID value rather than its row number, as the expected texts
// of the table-wide pass show; the second takes the text of the constraint error.
constexpr const char16_t* EmptyError = u"The empty could not complete due to an error with the row %s (%s)";

TEST_F(TableCheckTest, KeysNotNullColumnsAndChecksOfOneTable) {
  TKVRBaseTable* Table = nullptr;
  TKVRTableManager& M = OpenT(Table);
  // Holds the unique key (1, 5) that the duplicate cases run into and that the row Twin repeats.
  const int32_t First = StoreRow(M, Cells({1, u"one", 1, 5}));
  // This row and the next both have (NULL, NULL) as their unique key. Verifying this one must
  // still pass, which shows that a key with nothing but NULLs is not compared.
  const int32_t AllNull = StoreRow(M, Cells({2, u"two", NullCell, NullCell}));
  StoreRow(M, Cells({3, u"three", NullCell, NullCell}));
  // The single holder of (NULL, 7). A new row with that key must fail, while verifying this row
  // itself must pass, since the one entry found is its own.
  const int32_t PartlyNull = StoreRow(M, Cells({4, u"four", NullCell, 7}));
  // Stored past the checks: a second (1, 5) unique key, and a row no longer valid.
  const int32_t Twin = StoreRow(M, Cells({5, u"five", 1, 5}));
  // Breaks two rules at once, a NULL Name and an Amount of -1. The cases expect the text of the
  // NOT NULL error, which fixes the order: columns are looked at before the check constraint.
  const int32_t Invalid = StoreRow(M, Cells({6, NullCell, 3, -1}));

  const std::u16string PK = u"The primary key constraint PK for the table T has been violated (";
  const std::u16string UQ = u"The unique constraint UQ for the table T has been violated (";
  const std::u16string Check = u"The check constraint Positive for the table T has been violated (Check expression "
                               u"evaluated to False)";
  const std::u16string Name = u"The column Name in the table T cannot be NULL";
  // Number also goes to CheckConstraints as the row being checked, so that a verification can tell
  // the row's own index entry from a foreign one.
  struct TCase {
    const char* What;
    TKVRTableOperation Operation;
    int32_t Number;  // the stored row changed or verified; 0 for an insert
    TFill Values;    // the new row, or the change to the stored one
    int32_t Code;
    std::u16string Message;
  };
  // Apart from Invalid, the failing rows break one rule each, so the message shows which check
  // fired. For example (10, x, 2, -1) has a free ID, a free key (2, -1) and a name, and can fail
  // on Positive alone. "update failing the check" likewise moves the unique key to (1, -5), which
  // no row holds.
  const TCase Cases[] = {
      {"insert that fits", toInsertRow, 0, Cells({10, u"x", 2, 5}), 0, u"(none)"},
      {"duplicate primary key", toInsertRow, 0, Cells({1, u"x", 2, 5}), 1004, PK + u"Duplicate key 1 found)"},
      {"NULL in the primary key", toInsertRow, 0, Cells({NullCell, u"x", 2, 5}), 1004,
       PK + u"NULL values are not allowed in a primary key)"},
      {"duplicate unique key", toInsertRow, 0, Cells({10, u"x", 1, 5}), 1004, UQ + u"Duplicate key 1,5 found)"},
      {"all-NULL unique key", toInsertRow, 0, Cells({10, u"x", NullCell, NullCell}), 0, u"(none)"},
      // A partly NULL key is checked; the text of its NULL value is left open here.
      {"partly NULL unique key", toInsertRow, 0, Cells({10, u"x", NullCell, 7}), 1004, UQ + u"Duplicate key "},
      {"NULL in a NOT NULL column", toInsertRow, 0, Cells({10, NullCell, 2, 5}), 1004, Name},
      {"check evaluated to False", toInsertRow, 0, Cells({10, u"x", 2, -1}), 1004, Check},
      {"check evaluated to NULL", toInsertRow, 0, Cells({10, u"x", 2, NullCell}), 0, u"(none)"},

      {"update of a non-key value", toUpdateRow, First, Cells({1, u"uno", 1, 5}), 0, u"(none)"},
      {"update to a taken primary key", toUpdateRow, First, Cells({2}), 1004, PK + u"Duplicate key 2 found)"},
      {"update to a taken unique key", toUpdateRow, AllNull, Cells({2, u"two", 1, 5}), 1004,
       UQ + u"Duplicate key 1,5 found)"},
      {"update failing the check", toUpdateRow, First, Cells({1, u"one", 1, -5}), 1004, Check},
      {"update to NULL in a NOT NULL column", toUpdateRow, First, Cells({1, NullCell}), 1004, Name},
      // The twin's key is not changed, so it is not looked up.
      {"update keeping a duplicate key", toUpdateRow, Twin, Cells({5, u"cinco", 1, 5}), 0, u"(none)"},

      {"delete of a row failing its own checks", toDeleteRow, Invalid, {}, 0, u"(none)"},

      {"verification skips the row's own entry", toVerifyRow, PartlyNull, {}, 0, u"(none)"},
      {"verification of an all-NULL unique key", toVerifyRow, AllNull, {}, 0, u"(none)"},
      {"verification finds the twin", toVerifyRow, First, {}, 1004, UQ + u"Duplicate key 1,5 found)"},
      {"verification of an invalid row", toVerifyRow, Invalid, {}, 1004, Name},
      {"load of an invalid row", toLoadRow, Invalid, {}, 1004, Name},
  };
  for (const TCase& Case : Cases) {
    // Built afresh for each case, because StoredRow also makes the row current in the manager, and
    // the check of an update needs the stored values to see which keys changed.
    TCheckRow Row = Case.Number == 0 ? NewRow(M, Case.Values) : StoredRow(M, Case.Number, Case.Values);
    const TOutcome Got = OutcomeOf([&] { M.CheckConstraints(*Row.Values, Case.Number, Case.Operation, false); });
    EXPECT_EQ(Got.Code, Case.Code) << Case.What;
    // A message that ends after "Duplicate key " is compared as a prefix. Taking substr from
    // position 0 is valid even when the real message is shorter, so a wrong text shows up as a
    // mismatch and not as an exception.
    if (Case.Message.ends_with(u"Duplicate key "))
      EXPECT_EQ(Utf16ToUtf8(Got.Message.substr(0, Case.Message.size())), Utf16ToUtf8(Case.Message)) << Case.What;
    else
      EXPECT_EQ(Utf16ToUtf8(Got.Message), Utf16ToUtf8(Case.Message)) << Case.What;
    // Must hold after a refused row too: a check that raises may not leave its read lock on the
    // table.
    EXPECT_FALSE(Table->LockState().Contains(lsReadLocked)) << Case.What;
  }

  // The maintenance pass of stored rows looks only at NOT NULL columns and foreign keys.
  for (const int32_t Number : {First, Twin})
    EXPECT_EQ(OutcomeOf([&] { M.CheckConstraints(*StoredRow(M, Number).Values, Number, toVerifyRow, true); }).Code, 0);
  // The last argument limits the pass. First and Twin share the key (1, 5), and First fails a full
  // verification on it, yet both pass here. Invalid is still caught, through its NULL name.
  EXPECT_EQ(OutcomeOf([&] { M.CheckConstraints(*StoredRow(M, Invalid).Values, Invalid, toVerifyRow, true); }).Message,
            Name);

  // A hidden constraint is not enforced.
  Positive->SetHidden(true);
  // The same row is refused with 1004 in the case table while Positive is visible. The temporary
  // TCheckRow lives until the end of the full expression, so its values stay valid during the
  // check.
  EXPECT_EQ(OutcomeOf([&] { M.CheckConstraints(*NewRow(M, Cells({10, u"x", 2, -1})).Values, 0, toInsertRow, false); })
                .Code,
            0);
  Positive->SetHidden(false);
  Close(Database, Table);
}

// A session's own read-only temporary table (an information table) takes its rows in a batch fill:
// a visible constraint is still checked there, a hidden one is not.
TEST_F(TableCheckTest, AFillOfASessionsOwnTableChecksEveryVisibleConstraint) {
  std::filesystem::create_directories(Folder.Path() + "/tmp");
  const std::u16string Check = u"The check constraint Positive for the temporary table T has been violated (Check expression "
                               u"evaluated to False)";
  // CheckHidden is applied to Positive just before the row is appended, so visible and hidden
  // cases share one open table.
  struct TCase {
    const char* What;
    bool CheckHidden;
    TFill Values;
    int32_t Code;
    std::u16string Message;
  };
  const TCase Cases[] = {
      {"row that fits", false, Cells({10, u"x", 2, 5}), 0, u"(none)"},
      {"check evaluated to False", false, Cells({11, u"x", 3, -1}), 1004, Check},
      {"hidden check", true, Cells({12, u"x", 4, -1}), 0, u"(none)"},
      {"hidden check, row that fits", true, Cells({13, u"x", 5, 5}), 0, u"(none)"},
  };
  // MakeT is used instead of OpenT because the flags, the column and the keys have to be changed
  // before the table is opened.
  TKVRBaseTable* Table = MakeT();
  Table->SetTemporary(true);
  Table->SetReadOnly(true);
  // Only the check is left to refuse a row: no NOT NULL column, the keys hidden.
  static_cast<TKVRCatalogColumn*>(Table->Columns().FindByName(u"Name", true))->SetRequired(false);
  // MakeT built the layout while Name was still required, so it is built again after the change.
  Table->Columns().BuildRowLayout();
  for (const char16_t* Key : {u"PK", u"UQ"}) Table->Constraints().FindByName(Key, true)->SetHidden(true);
  TKVRTableManager& M = Open(Database, Table);
  // Has to follow Open for the same reason as in OpenT.
  TTableEvaluator::Bind(*Positive->CheckExpr(), 4);
  // Counts the rows that should be in the table so far. Over the four cases it goes 1, 1, 2, 3,
  // the second row being refused.
  int32_t Stored = 0;
  for (const TCase& Case : Cases) {
    // The expectations in the loop print no case name of their own, so the trace supplies it.
    SCOPED_TRACE(Case.What);
    Positive->SetHidden(Case.CheckHidden);
    TCheckRow Row = NewRow(M, Case.Values);
    // Each case runs in its own batch. A passing row ends the batch and counts as stored; a
    // refused one aborts it, and a batch must be closed one way or the other before the next case
    // begins.
    M.BeginBatchUpdate();
    const TOutcome Got = OutcomeOf([&] { M.AppendBatchRow(*Row.Values); });
    if (Got.Code == 0) {
      M.EndBatchUpdate();
      ++Stored;
    } else {
      M.AbortBatchUpdate();
    }
    EXPECT_EQ(Got.Code, Case.Code);
    EXPECT_EQ(Utf16ToUtf8(Got.Message), Utf16ToUtf8(Case.Message));
    // After a refusal the last row number must be the same as before, so the aborted batch left no
    // row behind.
    EXPECT_EQ(M.RowsetManager()->LastNumber(), Stored);
  }
  Positive->SetHidden(false);
  Close(Database, Table);
}

TEST_F(TableCheckTest, OwnErrorCodesAndTextsReplaceTheMessage) {
  TKVRBaseTable* Table = nullptr;
  TKVRTableManager& M = OpenT(Table);
  StoreRow(M, Cells({1, u"one", 1, 5}));
  // Columns are counted from 1, so 2 is Name.
  TKVRCatalogColumn* Name = Table->Columns().GetColumn(2);
  Name->SetErrorCode(1501);
  Name->SetErrorMessage(u"Every row needs a name");
  Positive->SetErrorCode(1502);
  Positive->SetErrorMessage(u"Amounts are above zero");
  // A code without a text leaves the engine's own error.
  PrimaryKey->SetErrorCode(1503);
  // No operation or row number is needed here: each case is an insert checked with number 0.
  struct TCase {
    const char* What;
    TFill Values;
    int32_t Code;
    std::u16string Message;
  };
  // Each row breaks exactly one rule. (10, NULL, 2, 5) has a free ID, a free unique key and a
  // positive amount, so the own text must come from the column. The last row repeats ID 1 but
  // avoids the unique key (1, 5).
  const TCase Cases[] = {
      {"NOT NULL column", Cells({10, NullCell, 2, 5}), 1501, u"Every row needs a name"},
      {"check", Cells({10, u"x", 2, -1}), 1502, u"Amounts are above zero"},
      {"key with a code only", Cells({1, u"x", 2, 5}), 1004,
       u"The primary key constraint PK for the table T has been violated (Duplicate key 1 found)"},
  };
  for (const TCase& Case : Cases) {
    const TOutcome Got = OutcomeOf([&] { M.CheckConstraints(*NewRow(M, Case.Values).Values, 0, toInsertRow, false); });
    EXPECT_EQ(Got.Code, Case.Code) << Case.What;
    EXPECT_EQ(Utf16ToUtf8(Got.Message), Utf16ToUtf8(Case.Message)) << Case.What;
  }
  Close(Database, Table);
}

TEST_F(TableCheckTest, ForeignKeysBothWays) {
  TKVRBaseTable* P = nullptr;
  TKVRBaseTable* C = nullptr;
  MakeParentAndChild(*this, P, C);
  // The child is opened, not the parent: its foreign key brings P along, and the assertion below
  // stops the test if that did not happen.
  TKVRTableManager& Child = Open(Database, C);
  TKVRTableManager& Parent = ManagerOf(Database, P);
  ASSERT_TRUE(Parent.Opened());
  const int32_t Seven = StoreRow(Parent, Cells({7, u"seven"}));
  const int32_t Eight = StoreRow(Parent, Cells({8, u"eight"}));
  // Kid makes key 7 a referenced one, while key 8 stays free of references. The delete cases
  // depend on that difference.
  const int32_t Kid = StoreRow(Child, Cells({1, 7}));

  const std::u16string Referenced = u"The foreign key constraint FK for the table C has been violated (Foreign keys "
                                    u"exist which refer to the primary or unique key 7 in the table P)";
  const std::u16string Unmatched = u"The foreign key constraint FK for the table C has been violated (The foreign "
                                   u"key 9 does not match any existing primary or unique key in the table P)";
  struct TCase {
    const char* What;
    // Says from which side the constraint is looked at: the child looks for the key it refers to,
    // the parent for rows that refer to its key.
    TKVRTableManager* Manager;
    TKVRTableOperation Operation;
    int32_t Number;
    TFill Values;
    int32_t Code;
    std::u16string Message;
    // Left out by the cases that want the full check; the last one sets it to show that the
    // limited pass still covers foreign keys on a delete.
    bool ForeignKeysOnly = false;
  };
  // When a parent key changes, the old value counts: moving 7 to 70 is refused with a message
  // naming 7, because the child still holds 7. Changing just the name of the same row passes,
  // since the key stays as it was. A NULL reference matches nothing and is not looked up.
  const TCase Cases[] = {
      {"child of an existing key", &Child, toInsertRow, 0, Cells({2, 7}), 0, u"(none)"},
      {"child of a missing key", &Child, toInsertRow, 0, Cells({2, 9}), 1004, Unmatched},
      {"child with a NULL reference", &Child, toInsertRow, 0, Cells({2, NullCell}), 0, u"(none)"},
      {"child moved to a missing key", &Child, toUpdateRow, Kid, Cells({1, 9}), 1004, Unmatched},
      {"child moved to another key", &Child, toUpdateRow, Kid, Cells({1, 8}), 0, u"(none)"},
      {"delete of a referenced parent", &Parent, toDeleteRow, Seven, {}, 1004, Referenced},
      {"delete of a parent no child refers to", &Parent, toDeleteRow, Eight, {}, 0, u"(none)"},
      {"referenced key changed", &Parent, toUpdateRow, Seven, Cells({70}), 1004, Referenced},
      {"referenced row changed elsewhere", &Parent, toUpdateRow, Seven, Cells({7, u"SEVEN"}), 0, u"(none)"},
      {"the maintenance pass of a delete", &Parent, toDeleteRow, Seven, {}, 1004, Referenced, true},
  };
  for (const TCase& Case : Cases) {
    TKVRTableManager& M = *Case.Manager;
    TCheckRow Row = Case.Number == 0 ? NewRow(M, Case.Values) : StoredRow(M, Case.Number, Case.Values);
    const TOutcome Got =
        OutcomeOf([&] { M.CheckConstraints(*Row.Values, Case.Number, Case.Operation, Case.ForeignKeysOnly); });
    EXPECT_EQ(Got.Code, Case.Code) << Case.What;
    EXPECT_EQ(Utf16ToUtf8(Got.Message), Utf16ToUtf8(Case.Message)) << Case.What;
    // A child check that passes keeps the referenced row locked. Giving the locks back here keeps
    // one case from affecting the next and lets the expectations below test for a released row.
    M.UnlockConstraintKeys();
    EXPECT_FALSE(Parent.IsRowLocked(Seven, true)) << Case.What;
    EXPECT_FALSE(P->LockState().Contains(lsReadLocked)) << Case.What;
    EXPECT_FALSE(C->LockState().Contains(lsReadLocked)) << Case.What;
  }

  // A referenced table in maintenance is not looked at: the check is left to the alteration.
  P->SetMaintenance(true);
  // The row (2, 9) fails with 1004 in the cases above. With P in maintenance it passes, and the
  // child table is marked so that the missed check can be made up later.
  TCheckRow Orphan = NewRow(Child, Cells({2, 9}));
  EXPECT_EQ(OutcomeOf([&] { Child.CheckConstraints(*Orphan.Values, 0, toInsertRow, false); }).Code, 0);
  EXPECT_TRUE(C->DelayedConstraintCheck());
  // Cleared by hand, because no alteration follows in this test that would deal with the mark.
  C->SetDelayedConstraintCheck(false);
  P->SetMaintenance(false);
  Close(Database, C);
}

TEST_F(TableCheckTest, ClosedConstraintTableIsRefused) {
  TKVRBaseTable* P = nullptr;
  TKVRBaseTable* C = nullptr;
  MakeParentAndChild(*this, P, C);
  {
    // The rows are stored during a normal opening, with both tables open, and then closed again.
    // The block keeps the reference to the manager from being used after Close.
    TKVRTableManager& Child = Open(Database, C);
    StoreRow(ManagerOf(Database, P), Cells({7, u"seven"}));
    StoreRow(Child, Cells({1, 7}));
    Close(Database, C);
  }
  struct TCase {
    const char* What;
    // The one table that is opened for the case. Its counterpart stays closed: P when a child is
    // inserted, C when a parent is deleted.
    TKVRBaseTable* Opened;
    TKVRTableOperation Operation;
    TFill Values;
    std::u16string Message;
  };
  const TCase Cases[] = {
      {"insert of a child", C, toInsertRow, Cells({2, 7}),
       u"The table P must be open in order to perform this operation (CHECK CONSTRAINT)"},
      {"delete of a parent", P, toDeleteRow, {},
       u"The table C must be open in order to perform this operation (CHECK CONSTRAINT)"},
  };
  for (const TCase& Case : Cases) {
    // In a batch operation a table opens without its constraint tables.
    Case.Opened->SetBatchOperation(true);
    // The flag must be set before this call, since it decides whether the tables of the
    // constraints are opened as well.
    TKVRTableManager& M = Open(Database, Case.Opened);
    // Each table had one row stored above, so number 1 is the parent with key 7 that the delete
    // case needs.
    TCheckRow Row = Case.Operation == toInsertRow ? NewRow(M, Case.Values) : StoredRow(M, 1);
    const TOutcome Got = OutcomeOf([&] { M.CheckConstraints(*Row.Values, 1, Case.Operation, false); });
    // The error of the closed table comes through with its own code and text. It is not wrapped as
    // a violated constraint, which would give 1004.
    EXPECT_EQ(Got.Code, 402) << Case.What;
    EXPECT_EQ(Utf16ToUtf8(Got.Message), Utf16ToUtf8(Case.Message)) << Case.What;
    Close(Database, Case.Opened);
    // The flag is taken back after Close, so the table objects do not carry it into the next case.
    Case.Opened->SetBatchOperation(false);
  }
}

TEST_F(TableCheckTest, SelfReferencingRows) {
  TKVRBaseTable* N = NewTable(u"N", 1);
  TKVRCatalogColumn* ID = AddColumn(N, u"ID", dtInteger);
  TKVRCatalogColumn* ParentID = AddColumn(N, u"ParentID", dtInteger);
  AddKey(N, u"PK", ctPrimaryKey, {ID});
  AddReference(N, u"FK", ParentID, N, ID);
  TKVRTableManager& M = Open(Database, N);
  // Root refers to itself and is also referred to by Leaf. Alone refers just to itself, and
  // nothing refers to Leaf. These are the situations the delete cases tell apart.
  const int32_t Root = StoreRow(M, Cells({1, 1}));
  const int32_t Leaf = StoreRow(M, Cells({2, 1}));
  const int32_t Alone = StoreRow(M, Cells({3, 3}));

  const std::u16string FK = u"The foreign key constraint FK for the table N has been violated (";
  struct TCase {
    const char* What;
    TKVRTableOperation Operation;
    int32_t Number;
    TFill Values;
    std::u16string Message;
  };
  // A row's own new values count as a match: (4, 4) passes although no row with ID 4 is stored
  // yet. The same holds for a key change. Alone as (30, 3) would refer to a key that is gone and
  // is refused, while (30, 30) carries its reference along and passes.
  const TCase Cases[] = {
      {"row referring to itself", toInsertRow, 0, Cells({4, 4}), u"(none)"},
      {"row referring to another row", toInsertRow, 0, Cells({4, 1}), u"(none)"},
      {"row referring to a missing row", toInsertRow, 0, Cells({4, 9}),
       FK + u"The foreign key 9 does not match any existing primary or unique key in the table N)"},
      {"delete of a row others refer to", toDeleteRow, Root, {},
       FK + u"Foreign keys exist which refer to the primary or unique key 1 in the table N)"},
      {"delete of a row only itself refers to", toDeleteRow, Alone, {}, u"(none)"},
      {"delete of a leaf", toDeleteRow, Leaf, {}, u"(none)"},
      {"key change of a row referring to its old key", toUpdateRow, Alone, Cells({30}),
       FK + u"Foreign keys exist which refer to the primary or unique key 3 in the table N)"},
      {"key and reference changed together", toUpdateRow, Alone, Cells({30, 30}), u"(none)"},
  };
  for (const TCase& Case : Cases) {
    TCheckRow Row = Case.Number == 0 ? NewRow(M, Case.Values) : StoredRow(M, Case.Number, Case.Values);
    const TOutcome Got = OutcomeOf([&] { M.CheckConstraints(*Row.Values, Case.Number, Case.Operation, false); });
    EXPECT_EQ(Utf16ToUtf8(Got.Message), Utf16ToUtf8(Case.Message)) << Case.What;
    // Key rows locked by a passing insert, such as row 1 for (4, 1), are given back before the
    // next case.
    M.UnlockConstraintKeys();
  }
  // Emptying the table removes the referring rows too.
  EXPECT_TRUE(M.CheckTableConstraints(toDeleteRow, u"Checking constraints", EmptyError));
  Close(Database, N);
}

TEST_F(TableCheckTest, ReferencedKeyRowStaysLockedUntilTheChangeIsWritten) {
  TKVRBaseTable* P = nullptr;
  TKVRBaseTable* C = nullptr;
  MakeParentAndChild(*this, P, C);
  TKVRTableManager& Child = Open(Database, C);
  TKVRTableManager& Parent = ManagerOf(Database, P);
  const int32_t Seven = StoreRow(Parent, Cells({7, u"seven"}));

  // A second catalog and database over the same folder act as another session. It shares the files
  // with the first one but no objects, so what it learns about locks must come through the files.
  TTableManagerFixture OtherCatalog;
  TTestTableDatabase Other(Folder);
  TKVRBaseTable* OtherP = nullptr;
  TKVRBaseTable* OtherC = nullptr;
  MakeParentAndChild(OtherCatalog, OtherP, OtherC);
  TKVRTableManager& B = Open(Other, OtherP);
  TKVRBaseObject Cursor;
  // The code another session's delete meets when it locks the parent row; 0 when it got the lock.
  auto OtherDeleteCode = [&] {
    // Going to the row first gives the version, update counter and row ID as stored now. An error
    // is then due to the lock and not to outdated values, which CheckRow reports with other codes.
    EXPECT_TRUE(B.GotoRow(Seven));
    TKVRRowsetNavigator& Nav = B.RowsetNavigator();
    // Stays 0 if nothing is raised. In that case the lock was granted and is released at once, so
    // the probe leaves no trace and can be repeated.
    int32_t Code = 0;
    ErrorOf(
        [&] {
          if (B.LockAndRefresh(&Cursor, Seven, Nav.Row().Version(), Nav.Row().UpdateCounter(),
                               Nav.RowValues().Items(0)->AsInteger(), false, true, true))
            B.Unlock(Seven);
        },
        &Code);
    return Code;
  };

  // Outside a transaction the key is held from the check until the change is written.
  TCheckRow Kid = NewRow(Child, Cells({1, 7}));
  // Called without a following write, so that the state between check and write can be observed.
  Child.CheckConstraints(*Kid.Values, 0, toInsertRow, false);
  EXPECT_TRUE(Parent.IsRowLocked(Seven, false));
  EXPECT_EQ(OtherDeleteCode(), 1005);
  // A second check of this session finds the row locked already.
  TCheckRow Sibling = NewRow(Child, Cells({2, 7}));
  // Must not fail on the session's own lock, as it does for another session. The single
  // UnlockConstraintKeys after it is enough to free the row that two checks had asked for.
  Child.CheckConstraints(*Sibling.Values, 0, toInsertRow, false);
  Child.UnlockConstraintKeys();
  EXPECT_FALSE(Parent.IsRowLocked(Seven, true));
  EXPECT_EQ(OtherDeleteCode(), 0);

  // A key row another session holds cannot be locked for the check.
  {
    ASSERT_TRUE(B.GotoRow(Seven));
    TKVRRowsetNavigator& Nav = B.RowsetNavigator();
    // The other session takes the lock and keeps it, unlike the probe above. An assertion is used
    // because the rest of the block means nothing without the lock.
    ASSERT_TRUE(B.LockAndRefresh(&Cursor, Seven, Nav.Row().Version(), Nav.Row().UpdateCounter(),
                                 Nav.RowValues().Items(0)->AsInteger(), false, true, false));
    const TOutcome Held = OutcomeOf([&] { Child.CheckConstraints(*Kid.Values, 0, toInsertRow, false); });
    EXPECT_EQ(Held.Code, 1005);
    EXPECT_EQ(Utf16ToUtf8(Held.Message),
              "The foreign key constraint FK for the table C has been violated (Cannot lock the matching primary or "
              "unique key 7 in the table P)");
    // The refused attempt leaves no lock of its own behind, although UnlockConstraintKeys was not
    // called.
    EXPECT_FALSE(Parent.IsRowLocked(Seven, true));
    B.Unlock(Seven);
  }

  // A failing check gives back the keys it had locked: the key of P is found and locked, then the
  // child's own primary key is a duplicate.
  StoreRow(Child, Cells({5, 7}));
  TCheckRow Twin = NewRow(Child, Cells({5, 7}));
  // The foreign key was added before CPK, so key 7 is found and locked before the duplicate ID 5
  // is noticed. The released row below is the work of the failing check itself, as no unlock is
  // called here.
  EXPECT_EQ(OutcomeOf([&] { Child.CheckConstraints(*Twin.Values, 0, toInsertRow, false); }).Code, 1004);
  EXPECT_FALSE(Parent.IsRowLocked(Seven, true));

  // Inside a transaction the key stays held until it ends.
  for (const bool CommitIt : {true, false}) {
    // Both tables take part, since the key row belongs to P while the change belongs to C. The
    // transactions are ended in the opposite order, child first.
    P->StartTransaction();
    Parent.StartTransaction(true);
    C->StartTransaction();
    Child.StartTransaction(true);
    Child.CheckConstraints(*Kid.Values, 0, toInsertRow, false);
    // The same call that freed the row outside a transaction must leave it locked here, otherwise
    // another session could delete the parent before the commit.
    Child.UnlockConstraintKeys();
    EXPECT_TRUE(Parent.IsRowLocked(Seven, true));
    EXPECT_EQ(OtherDeleteCode(), 1005);
    {
      // Another process meets the same lock.
      TChildProcess Process([&](TChildProcess&) {
        // The process builds its own catalog and session instead of using those of the test. Its
        // outcome travels back as an exit code: 3 when the row is not found, 1 when the lock is
        // refused with 1005, 2 for anything else.
        TTableManagerFixture ProcessCatalog;
        TTestTableDatabase Session(Folder);
        TKVRBaseTable* SameP = nullptr;
        TKVRBaseTable* SameC = nullptr;
        MakeParentAndChild(ProcessCatalog, SameP, SameC);
        TKVRTableManager& D = Open(Session, SameP);
        if (!D.GotoRow(Seven)) return 3;
        TKVRRowsetNavigator& Nav = D.RowsetNavigator();
        int32_t Code = 0;
        ErrorOf([&] { D.LockAndRefresh(&Cursor, Seven, Nav.Row().Version(), Nav.Row().UpdateCounter(),
                                       Nav.RowValues().Items(0)->AsInteger(), false, true, true); },
                &Code);
        return Code == 1005 ? 1 : 2;
      });
      // Waits for the process to finish before the transaction ends, so it surely met the lock
      // while it was held.
      EXPECT_EQ(Process.Wait(), 1);
    }
    // Both endings must release the key row: the lock protects the reference during the
    // transaction, whatever becomes of the change.
    if (CommitIt) {
      Child.Commit(false);
      Parent.Commit(false);
    } else {
      Child.Rollback();
      Parent.Rollback();
    }
    C->EndTransaction();
    P->EndTransaction();
    EXPECT_FALSE(Parent.IsRowLocked(Seven, true));
    EXPECT_EQ(OtherDeleteCode(), 0) << (CommitIt ? "after commit" : "after rollback");
  }

  // A row change made outside a transaction gives back the key row its check locked once written.
  const int32_t Eight = StoreRow(Parent, Cells({8, u"eight"}));
  // Filled by the insert and read by the update after it, so the two changes depend on their
  // order.
  int32_t KidNumber = 0;
  struct TChange {
    const char* What;
    // The parent row whose key the change has to look up. The update moves the reference from 7 to
    // 8, so it is the row of key 8 that its check locks.
    int32_t KeyRow;
    std::function<void()> Run;
  };
  const TChange Changes[] = {
      {"insert of a referring row", Seven,
       [&] {
         TCheckRow New = NewRow(Child, Cells({3, 7}));
         int32_t Version = 0, Counter = 0;
         Child.InsertRow(*New.Values, KidNumber, Version, Counter, false);
       }},
      {"update of its reference", Eight,
       [&] {
         TCheckRow Stored = StoredRow(Child, KidNumber, Cells({3, 8}));
         int32_t Counter = Stored.Row->UpdateCounter();
         Child.UpdateRow(*Stored.Values, KidNumber, Stored.Row->Version(), Counter);
       }},
  };
  for (const TChange& Change : Changes) {
    // InsertRow and UpdateRow run the check and the write together. No UnlockConstraintKeys
    // follows, so a released row shows that they gave the lock back themselves.
    Change.Run();
    EXPECT_FALSE(Parent.IsRowLocked(Change.KeyRow, true)) << Change.What;
  }
  EXPECT_EQ(OtherDeleteCode(), 0);
  Close(Other, OtherP);
  Close(Database, C);
}

TEST_F(TableCheckTest, TableWidePassStopsAtTheFirstFailingRow) {
  TKVRBaseTable* P = nullptr;
  TKVRBaseTable* C = nullptr;
  MakeParentAndChild(*this, P, C);
  TKVRTableManager& Child = Open(Database, C);
  TKVRTableManager& Parent = ManagerOf(Database, P);
  // The parents get row numbers 1 to 3 for the IDs 6 to 8. The child refers to 7, so the pass goes
  // through row 1 and fails at row 2.
  StoreRow(Parent, Cells({6, u"six"}));
  StoreRow(Parent, Cells({7, u"seven"}));
  StoreRow(Parent, Cells({8, u"eight"}));
  StoreRow(Child, Cells({1, 7}));

  // Emptying the parent: the first referenced row stops the pass; no status text for a delete.
  Database.Messages.clear();
  Database.Progress.clear();
  EXPECT_EQ(OutcomeOf([&] { Parent.CheckTableConstraints(toDeleteRow, u"Checking constraints", EmptyError); }).Code,
            1004);
  ASSERT_EQ(Database.Messages.size(), 1u);
  // The row is named by its ID 7, although its row number is 2. The whole constraint error stands
  // in the parentheses.
  EXPECT_EQ(Utf16ToUtf8(Database.Messages[0]),
            "The empty could not complete due to an error with the row 7 (The foreign key constraint FK for the "
            "table C has been violated (Foreign keys exist which refer to the primary or unique key 7 in the table "
            "P))");
  // One of three rows was finished, and 1/3 is reported as 33. The failing row adds no progress of
  // its own.
  EXPECT_EQ(Database.Progress, std::vector<int32_t>({33})) << "the pass stopped at row 2";
  // The progress display must be closed again even though the pass ended with an error.
  EXPECT_EQ(Database.ProgressDepth, 0);
  EXPECT_FALSE(Parent.IsRowLocked(2, true));

  // The child: every stored reference is checked again; a dangling one stops the pass.
  Database.Messages.clear();
  Database.Progress.clear();
  // A pass for anything but a delete announces itself with the status text. With one stored row
  // the progress goes straight to 100.
  EXPECT_TRUE(Child.CheckTableConstraints(toInsertRow, u"Checking constraints", u"Row %s: %s"));
  EXPECT_EQ(Database.Messages, std::vector<std::u16string>({u"Checking constraints"}));
  EXPECT_EQ(Database.Progress, std::vector<int32_t>({100}));
  EXPECT_FALSE(Parent.IsRowLocked(2, true)) << "each row's key locks are given back";
  StoreRow(Child, Cells({2, 9}));
  Database.Messages.clear();
  EXPECT_EQ(OutcomeOf([&] { Child.CheckTableConstraints(toInsertRow, u"Checking constraints", u"Row %s: %s"); }).Code,
            1004);
  // The last message is compared because the status text comes before it.
  EXPECT_EQ(Database.Messages.back(),
            u"Row 2: The foreign key constraint FK for the table C has been violated (The foreign key 9 does not match "
            u"any existing primary or unique key in the table P)");

  // Without referenced rows the parent's pass runs to the end, and stops when the progress asks.
  Database.Progress.clear();
  // With both references set to NULL no parent row is referred to any more. The two child rows
  // remain, so the parent's pass still has rows to look through.
  ChangeRow(Child, 1, Cells({1, NullCell}));
  ChangeRow(Child, 2, Cells({2, NullCell}));
  EXPECT_TRUE(Parent.CheckTableConstraints(toDeleteRow, u"Checking constraints", EmptyError));
  // Whole percentages, cut off and not rounded: 2 of 3 rows gives 66.
  EXPECT_EQ(Database.Progress, std::vector<int32_t>({33, 66, 100}));
  Database.Progress.clear();
  // Asks the pass to stop after the first progress report. Stopping is no error, so the call
  // returns false and raises nothing.
  Database.StopAfter = 1;
  EXPECT_FALSE(Parent.CheckTableConstraints(toDeleteRow, u"Checking constraints", EmptyError));
  EXPECT_EQ(Database.Progress.size(), 1u);
  // Taken back at once, because the pass further down has to get as far as the fourth parent row.
  Database.StopAfter = -1;
  EXPECT_FALSE(P->LockState().Contains(lsReadLocked));

  // Rows another session stored since this one last looked are checked too.
  {
    // The other session adds parent 9 and a child referring to it, then closes. The first session
    // has not touched either table since, so its pass finds them just by looking at the files
    // again.
    TTableManagerFixture OtherCatalog;
    TTestTableDatabase Other(Folder);
    TKVRBaseTable* OtherP = nullptr;
    TKVRBaseTable* OtherC = nullptr;
    MakeParentAndChild(OtherCatalog, OtherP, OtherC);
    TKVRTableManager& OtherChild = Open(Other, OtherC);
    StoreRow(ManagerOf(Other, OtherP), Cells({9, u"nine"}));
    StoreRow(OtherChild, Cells({3, 9}));
    Close(Other, OtherC);
  }
  Database.Messages.clear();
  EXPECT_EQ(OutcomeOf([&] { Parent.CheckTableConstraints(toDeleteRow, u"Checking constraints", EmptyError); }).Code,
            1004);
  ASSERT_EQ(Database.Messages.size(), 1u);
  // The first 66 characters reach just into the constraint text, enough to show which row stopped
  // the pass: the one with ID 9, stored fourth.
  EXPECT_EQ(Database.Messages[0].substr(0, 66), u"The empty could not complete due to an error with the row 9 (The f");
  EXPECT_FALSE(P->LockState().Contains(lsReadLocked));
  Close(Database, C);
}

TEST_F(TableCheckTest, CachedRowCheckedAgainstTheStoredRow) {
  // A table without constraints, so that the outcome depends on the comparison of the row alone.
  TKVRBaseTable* Table = NewTable(u"Notes", 1);
  AddColumn(Table, u"Amount", dtInteger);
  TKVRTableManager& M = Open(Database, Table);
  for (int32_t I = 1; I <= 3; ++I) StoreRow(M, Cells({I}));
  // Returns what a session remembers of a row: number, version, update counter and row ID, in the
  // order in which CheckRow and Refresh take them. It also moves the navigator to that row.
  auto Cached = [&M](int32_t Number) {
    EXPECT_TRUE(M.GotoRow(Number));
    TKVRRowsetNavigator& Nav = M.RowsetNavigator();
    return std::array<int32_t, 4>{Number, Nav.Row().Version(), Nav.Row().UpdateCounter(),
                                  Nav.RowValues().Items(0)->AsInteger()};
  };
  // Must be taken before ChangeRow, so that it keeps the old update counter. The version still
  // matches, which makes the row count as changed in place and not as replaced.
  const auto Changed = Cached(2);
  ChangeRow(M, 2, Cells({20}));
  // Remembered while the row still exists; GotoRow could not reach it after the delete.
  const auto Deleted = Cached(3);
  int32_t Counter = 0;
  // The row is deleted directly through the navigator, between StartWriting and Write, so it is
  // marked deleted in the file with no further check.
  M.StartWriting();
  M.RowsetNavigator().Delete(3, Counter);
  M.Write(false);

  struct TCase {
    const char* What;
    std::array<int32_t, 4> Row;
    // Skip and Force are arguments of the two calls, while Detect is set on the database. A change
    // in place is reported when Force or Detect asks for it, and Skip overrides both.
    bool Skip, Force, Detect;
    // CheckRow returns its finding as a number and Refresh raises an error for the same finding,
    // so each case lists both: 0 goes with no error, 1 with 1007, 3 with 1008 and 5 with 1012.
    int32_t Result;
    int32_t Code;
  };
  // The made-up rows differ from a stored one in a single respect. A version one higher stands for
  // a row stored anew, number 9 lies beyond the three rows, and the last case pairs the version
  // and counter of row 1 with the row ID of row 2. These are found even when no search for changes
  // was asked for.
  const TCase Cases[] = {
      {"unchanged", Cached(1), false, true, true, 0, 0},
      {"changed in place, not asked", Changed, false, false, false, 0, 0},
      {"changed in place, forced", Changed, false, true, false, 3, 1008},
      {"changed in place, detected", Changed, false, false, true, 3, 1008},
      {"changed in place, skipped", Changed, true, true, true, 0, 0},
      {"marked deleted", Deleted, false, false, false, 1, 1007},
      {"stored anew", {1, Cached(1)[1] + 1, Cached(1)[2], Cached(1)[3]}, false, false, false, 1, 1007},
      {"past the file", {9, Changed[1], Changed[2], Changed[3]}, false, false, false, 1, 1007},
      {"slot of another row", {1, Cached(1)[1], Cached(1)[2], Changed[3]}, false, false, false, 5, 1012},
  };
  for (const TCase& Case : Cases) {
    Database.DetectChanges = Case.Detect;
    const auto& R = Case.Row;
    EXPECT_EQ(M.CheckRow(R[0], R[1], R[2], R[3], Case.Skip, Case.Force), Case.Result) << Case.What;
    int32_t Code = 0;
    // The text is dropped, as the code alone tells the findings apart. It stays 0 when Refresh
    // accepts the row.
    ErrorOf([&] { M.Refresh(R[0], R[1], R[2], R[3], Case.Skip, Case.Force); }, &Code);
    EXPECT_EQ(Code, Case.Code) << Case.What;
    // Neither call may leave anything locked, whether it accepted the row or raised an error.
    EXPECT_FALSE(Table->LockState().Contains(lsReadLocked)) << Case.What;
    EXPECT_FALSE(M.IsRowLocked(R[0], true)) << Case.What;
  }
  Database.DetectChanges = false;
  Close(Database, Table);
}

}  // namespace
}  // namespace kvr::test
