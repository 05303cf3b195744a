// The steps that build a table definition from a compiled CREATE TABLE or ALTER TABLE statement.
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrddlhandlers.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/values/kvreval.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Argument positions of the table statements and of their column and constraint tokens.
constexpr int32_t stTableName = 0, stDefinitions = 3, stFirstOption = 4, stNoBackupFiles = 17;
// The colValue slot holds a column's COMPUTED, DEFAULT, IDENTITY or GENERATED clause, told apart
// by the clause's operator, so a column definition carries at most one of them.
constexpr int32_t colType = 0, colCompression = 1, colValue = 2, colNotNull = 3, colConstraints = 4,
                  colDescription = 5, colPlace = 6, colRestart = 7;
// Table-level and column-level constraint tokens share these positions. For a constraint written
// inside a column definition conColumns is not read, because the column it belongs to is already
// at hand.
constexpr int32_t conColumns = 0, conTargetTable = 1, conTargetColumns = 2, conOnUpdate = 3, conOnDelete = 4,
                  conError = 5, conDescription = 6;

// An optional clause can be missing in two ways: the argument list ends before it, or its place
// holds a null token. Both come back as nullptr here, so callers test one thing. A statement with
// 10 arguments answers nullptr for index 17 just as it does for an empty place at index 5.
TKVRExprToken* Slot(const TKVRExprToken& Token, int32_t Index) {
  return Index >= 0 && Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

// An owned catalog object made by a list and not yet in it; freed unless released.
template <class T>
std::unique_ptr<T> NewItem(TKVRConfigObjects& List) {
  // The cast is unchecked, so T has to be the very type that List makes, such as TKVRConstraint
  // for a table's Constraints(). The usual sequence after this is to fill the item, add get() to
  // the list, then release(): if a step before the release raises, the item is freed here.
  return std::unique_ptr<T>(static_cast<T*>(List.GetNewObject()));
}

// Any operator other than the three key operators counts as a check constraint, so a new kind of
// constraint needs its own case here or its text will be stored as a check.
int32_t ConstraintTypeOf(TKVRTokenOperator Operator) {
  switch (Operator) {
    case toPRIMARYKEY: return ctPrimaryKey;
    case toFOREIGNKEY: return ctForeignKey;
    case toUNIQUE: return ctUniqueKey;
    default: return ctCheck;
  }
}

// Meant for key constraints alone. A check would fall through to the unique key type, so each
// caller sorts checks out before an index is made or refilled.
int32_t IndexTypeOf(int32_t ConstraintType) {
  switch (ConstraintType) {
    case ctPrimaryKey: return itPrimaryKey;
    case ctForeignKey: return itForeignKey;
    default: return itUniqueKey;
  }
}

bool IsKeyConstraint(int32_t ConstraintType) { return ConstraintType != ctCheck; }

// The action of an ON UPDATE or ON DELETE clause; -1 for none.
int32_t ReferentialAction(const TKVRExprToken* Clause) {
  // The answer -1 covers both a missing clause and an operator not listed here.
  // AssignForeignKeyTarget tests for Action >= 0 and in that case leaves the constraint's action
  // as it stands.
  if (Clause == nullptr) return -1;
  switch (Clause->TokenOperator()) {
    case toCASCADE: return faCascade;
    case toSETNULL: return faSetNull;
    case toSETDEFAULT: return faSetDefault;
    case toRESTRICT: return faRestrict;
    default: return -1;
  }
}

// The stored text of a value rule or check: the compiler's source text runs on to the next clause,
// trailing blanks included.
std::u16string ExpressionText(const TKVRExprToken& Token) { return TrimText(Token.TokenConstant()); }

// The table's hidden primary key is a system constraint, whatever its flags say.
void CheckSystemConstraint(const TKVRConstraint& Constraint) {
  Constraint.CheckSystemObject();
  if (Constraint.Hidden()) Constraint.SystemObjectError();
}

// The result is dereferenced without a test, which relies on the true argument making FindByName
// raise for an unknown name. Compare AssignKeyIndex, which passes false and then tests for null.
TKVRCatalogColumn& ColumnNamed(TKVRBaseTable& Table, std::u16string_view Name) {
  return *static_cast<TKVRCatalogColumn*>(Table.Columns().FindByName(Name, true));
}

// Same contract as ColumnNamed: an unknown name has to end in an exception inside FindByName,
// since the pointer is used straight away.
TKVRConstraint& ConstraintNamed(TKVRBaseTable& Table, std::u16string_view Name) {
  return *static_cast<TKVRConstraint*>(Table.Constraints().FindByName(Name, true));
}

}  // namespace

// The new bits are joined to those already set, so the states of several changes in one statement
// add up. Assigning Mask directly would lose what earlier changes recorded.
void TKVRTableDefiner::AddAlterState(TKVRBaseTable& Table, uint32_t Mask) {
  Table.SetAlterState(Table.AlterState() + TKVRAlterStates::FromBits(Mask));
}

// Evaluates the token in place and hands the same token back, so that callers can chain to
// Value(). Once it returns, Value() is not null; an expression that yields no value object raises
// a statement error instead.
TKVRExprToken& TKVRTableDefiner::Evaluated(TKVRExprToken& Token) {
  FEvaluator.EvaluateToken(Token);
  if (Token.Value() == nullptr)
    throw EKVRException(KVR_ERROR_STATEMENT, u"The expression of the table definition has no value");
  return Token;
}

// Shared by columns, for their NOT NULL clause, and by constraints. Code and message are
// independent: a clause with the code alone leaves the target's message untouched, and a null
// Clause changes nothing.
template <class T>
void TKVRTableDefiner::AssignErrorClause(T& Target, TKVRExprToken* Clause) {
  if (Clause == nullptr) return;
  if (TKVRExprToken* Code = Slot(*Clause, 0)) Target.SetErrorCode(Evaluated(*Code).Value()->AsInteger());
  if (TKVRExprToken* Message = Slot(*Clause, 1)) Target.SetErrorMessage(Evaluated(*Message).Value()->AsString());
}

// ---- Whole statements ----

void TKVRTableDefiner::DefineTable(TKVRBaseTable& Table, TKVRExprToken& Statement) {
  // System columns go in before anything from the statement, so that they hold the front of the
  // list. AddColumn and MoveColumn count on this when they keep position 0 out of reach.
  Table.CreateSystemColumns();
  AssignTableOptions(Table, Statement);
  if (TKVRExprToken* Definitions = Slot(Statement, stDefinitions)) {
    // Definitions are applied in the order written, and key constraints look their columns up by
    // name in Table as it stands at that moment. A key over a column that is defined further on
    // therefore does not find it, while one over a column copied by an earlier LIKE does.
    for (int32_t I = 0; I < Definitions->NumArguments(); ++I) {
      // Each definition is a wrapper whose argument 0 is the real item. The item's token type
      // tells a column, a constraint and a LIKE source table apart; an empty wrapper is skipped.
      TKVRExprToken* Item = Slot(*Definitions->ArgumentTokens(I), 0);
      if (Item == nullptr) continue;
      switch (Item->TokenType()) {
        case ttCOLUMN: AddColumn(Table, *Item, false); break;
        case ttCONSTRAINT: AddConstraint(Table, *Item, false); break;
        case ttTABLE: AddLikeColumns(Table, *Item); break;
        default: break;
      }
    }
  }
  Table.Compile();
  Table.Decompile();
  // Has to wait until the loop is over, since only then is it known whether the statement supplied
  // a primary key. Validate comes last and so sees the finished definition.
  Table.CheckForPrimaryKeyConstraint();
  Table.Validate();
}

// Used for both CREATE and ALTER. An option that the statement leaves out is skipped and not
// reset, so an altered table keeps the value its copy came with.
void TKVRTableDefiner::AssignTableOptions(TKVRBaseTable& Table, TKVRExprToken& Statement) {
  // The case numbers below are argument positions in the statement, so they must stay in step with
  // the compiler's order. The loop stops at 16, which the default case handles; position 17 is the
  // backup file clause, which AlterTable reads itself.
  for (int32_t Position = stFirstOption; Position <= 16; ++Position) {
    TKVRExprToken* Option = Slot(Statement, Position);
    if (Option == nullptr) continue;
    TKVRValue& Value = *Evaluated(*Option).Value();
    switch (Position) {
      case 4: Table.SetDescription(Value.AsString()); break;
      case 5: Table.SetUserVersion(Value.AsCurrency()); break;
      case 6: Table.SetReadOnly(Value.AsBoolean()); break;
      case 7: Table.SetEncrypted(Value.AsBoolean()); break;
      case 8: Table.SetIndexPageSize(Value.AsInteger()); break;
      case 9: Table.SetBlobBlockSize(Value.AsInteger()); break;
      case 10: Table.SetPublishBlockSize(Value.AsInteger()); break;
      case 11: Table.SetPublishCompression(Value.AsInteger()); break;
      case 12: Table.SetMaxRowBufferSize(Value.AsInteger()); break;
      case 13: Table.SetMaxIndexBufferSize(Value.AsInteger()); break;
      case 14: Table.SetMaxBlobBufferSize(Value.AsInteger()); break;
      case 15: Table.SetMaxPublishBufferSize(Value.AsInteger()); break;
      default: Table.SetAttributes(Value.AsString()); break;
    }
  }
}

// All changes are made to Copy; Existing serves only for the comparison that gives the starting
// alter state. If a change raises, Existing has not been edited by the steps here, although a
// foreign key change may already have marked or relinked its target table.
void TKVRTableDefiner::AlterTable(TKVRBaseTable& Existing, TKVRBaseTable& Copy, TKVRExprToken& Statement) {
  AssignTableOptions(Copy, Statement);
  // The mere presence of the clause turns backup files off; its value is not evaluated. A
  // statement with 17 arguments, positions 0 to 16, has no such slot and so keeps backups on.
  Copy.SetAlterBackupFiles(Slot(Statement, stNoBackupFiles) == nullptr);
  // This replaces the whole alter state, so it belongs after the table options, whose differences
  // it can then pick up, and before the loop, whose changes add their bits to it. Moved below the
  // loop, it would wipe out what the changes recorded.
  Copy.SetAlterState(Copy.GetAlterState(Existing));
  TKVRExprToken* Changes = Slot(Statement, stDefinitions);
  // Changes take effect one after another on the same copy, so each one sees the results of those
  // before it. After RENAME of column A to B, a later ALTER in the same statement has to call the
  // column B.
  for (int32_t I = 0; Changes != nullptr && I < Changes->NumArguments(); ++I) {
    TKVRExprToken& Change = *Changes->ArgumentTokens(I);
    TKVRExprToken* Item = Slot(Change, 0);
    if (Item == nullptr) continue;
    const bool IsColumn = Item->TokenType() == ttCOLUMN;
    switch (Change.TokenOperator()) {
      case toADD:
        if (IsColumn)
          AddColumn(Copy, *Item, true);
        else
          AddConstraint(Copy, *Item, true);
        break;
      case toALTER:
        if (IsColumn) {
          // These cases edit the column directly and touch just the property named. The default
          // case is different: it takes the token as a full new definition and goes through
          // AlterColumn.
          TKVRCatalogColumn& Column = ColumnNamed(Copy, Item->Name());
          Column.CheckSystemObject();
          switch (Item->TokenOperator()) {
            case toDROPDEFAULT:
              Column.SetDefaulted(false);
              break;
            case toSETDEFAULT:
              Column.SetDefaulted(true);
              if (TKVRExprToken* Value = Slot(*Item, colValue)) Column.DefaultExpr()->SetExpression(ExpressionText(*Value));
              break;
            case toSETDESC:
              if (TKVRExprToken* Description = Slot(*Item, colDescription))
                Column.SetDescription(Evaluated(*Description).Value()->AsString());
              break;
            case toRESTARTIDENTITY:
              // The new seed is optional. RESTART IDENTITY without a value keeps the column's
              // present seed and still requests the restart through the flag and the alter state.
              if (TKVRExprToken* Seed = Slot(*Item, colRestart)) Column.SetSeedValue(Evaluated(*Seed).Value()->AsInteger());
              Column.SetAlterRestartIdentity(true);
              AddAlterState(Copy, KVRAlterIdentityRestart);
              break;
            case toMOVECOLUMN:
              MoveColumn(Copy, Column, *Item);
              break;
            default:
              AlterColumn(Copy, Column, *Item);
              break;
          }
        } else {
          TKVRConstraint& Constraint = ConstraintNamed(Copy, Item->Name());
          // Runs before either branch, so even a change of description is refused for the table's
          // hidden key.
          CheckSystemConstraint(Constraint);
          if (Item->TokenOperator() == toSETDESC) {
            if (TKVRExprToken* Description = Slot(*Item, conDescription))
              Constraint.SetDescription(Evaluated(*Description).Value()->AsString());
          } else {
            AlterConstraint(Copy, Constraint, *Item);
          }
        }
        break;
      case toDROP:
        if (IsColumn)
          DropColumn(Copy, *Item);
        else
          DropConstraint(Copy, *Item);
        break;
      case toRENAME:
        if (IsColumn)
          RenameColumn(Copy, *Item);
        else
          RenameConstraint(Copy, *Item);
        break;
      default:
        break;
    }
  }
  Copy.Decompile();
  Copy.Compile();
}

// ---- Columns ----

void TKVRTableDefiner::ResolveCollation(TKVRBaseTable& Table, TKVRExprToken& CollateToken) {
  // The catalog is needed to look the collation up. A table that belongs to none gets the
  // does-not-exist error with the collation's name, not a null dereference.
  TKVRCatalog* Catalog = Table.Catalog();
  if (Catalog == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"collation", CollateToken.Name()));
  // Binding leaves its result on CollateToken itself; AssignColumnType reads it from there through
  // Collation().
  Catalog->BindToken(&CollateToken, ttCOLLATIONREF, false, FCurrentUser, nullptr, u"", u"");
}

// Must run before AssignColumnDefinition, which takes type, length, scale and collation from
// ColumnToken and not from the type token. Without a type token the column token keeps the type
// information it already has.
void TKVRTableDefiner::AssignColumnType(TKVRBaseTable& Table, TKVRExprToken& ColumnToken) {
  TKVRExprToken* Type = Slot(ColumnToken, colType);
  if (Type == nullptr) return;
  const bool Text = Type->DataType() == dtCharacter || (Type->DataType() == dtLargeObject && Type->SubType() == subCLOB);
  // Argument 1 of the type is read as a collation for character and CLOB columns alone. The
  // collation is set on the type first because AssignType below then passes the whole type on to
  // the column token in one step.
  if (Text) {
    if (TKVRExprToken* Collate = Slot(*Type, 1)) {
      ResolveCollation(Table, *Collate);
      Type->SetCollation(Collate->Collation());
    }
  }
  ColumnToken.AssignType(*Type);
}

// Flags such as Computed, Identity and Required are switched on here but not off, so Column should
// be a newly made object. That is why AlterColumn fills a scratch column and does not call this on
// the existing one, where a dropped NOT NULL would otherwise survive.
void TKVRTableDefiner::AssignColumnDefinition(TKVRCatalogColumn& Column, TKVRExprToken& ColumnToken) {
  Column.SetName(ColumnToken.Name());
  Column.SetDataType(ColumnToken.DataType());
  Column.SetSubType(ColumnToken.SubType());
  Column.SetLength(ColumnToken.Length());
  Column.SetScale(ColumnToken.Scale());
  Column.SetCollation(ColumnToken.Collation());
  if (TKVRExprToken* Compression = Slot(ColumnToken, colCompression))
    if (TKVRExprToken* Level = Slot(*Compression, 0)) Column.SetBlobCompression(Evaluated(*Level).Value()->AsInteger());
  if (TKVRExprToken* Value = Slot(ColumnToken, colValue)) {
    switch (Value->TokenOperator()) {
      case toCOMPUTED:
        Column.SetComputed(true);
        Column.ComputeExpr()->SetExpression(ExpressionText(*Value));
        // Computed and generated columns get their values from their expression, so they are
        // closed to direct writes. A column with a plain default stays writable, as its expression
        // only supplies a value.
        Column.SetReadOnly(true);
        break;
      case toDEFAULT:
        Column.SetDefaulted(true);
        Column.DefaultExpr()->SetExpression(ExpressionText(*Value));
        break;
      case toIDENTITY:
      case toDEFAULTIDENTITY:
        Column.SetIdentity(true);
        // The two identity forms differ in who may supply the value: the default form leaves the
        // column writable, the other makes it read-only. AddLikeColumns has to undo this read-only
        // flag when it strips the identity from a copied column.
        if (Value->TokenOperator() == toDEFAULTIDENTITY)
          Column.SetDefaultIdentity(true);
        else
          Column.SetReadOnly(true);
        if (TKVRExprToken* Seed = Slot(*Value, 0)) Column.SetSeedValue(Evaluated(*Seed).Value()->AsInteger());
        if (TKVRExprToken* Increment = Slot(*Value, 1))
          Column.SetIncrementValue(Evaluated(*Increment).Value()->AsInteger());
        break;
      case toGENERATED:
        Column.SetGenerated(true);
        Column.GenerateExpr()->SetExpression(ExpressionText(*Value));
        Column.SetReadOnly(true);
        break;
      default:
        break;
    }
  }
  if (TKVRExprToken* NotNull = Slot(ColumnToken, colNotNull)) {
    Column.SetRequired(true);
    AssignErrorClause(Column, NotNull);
  }
  if (TKVRExprToken* Description = Slot(ColumnToken, colDescription))
    Column.SetDescription(Evaluated(*Description).Value()->AsString());
}

void TKVRTableDefiner::AddColumn(TKVRBaseTable& Table, TKVRExprToken& ColumnToken, bool Altering) {
  AssignColumnType(Table, ColumnToken);
  TKVRCatalogColumns& Columns = Table.Columns();
  std::unique_ptr<TKVRCatalogColumn> Made = NewItem<TKVRCatalogColumn>(Columns);
  AssignColumnDefinition(*Made, ColumnToken);
  // Without a place clause the column goes to the end. With one, the position is forced into the
  // range 1 to Count(): in a table of 3 columns, 9 becomes 3, which appends, and 0 or -2 becomes
  // 1, directly behind the system column.
  int32_t Position = Columns.Count();
  if (TKVRExprToken* At = Slot(ColumnToken, colPlace)) {
    Position = Evaluated(*At).Value()->AsInteger();
    // Never in front of the system column.
    if (Position > Columns.Count())
      Position = Columns.Count();
    else if (Position <= 0)
      Position = 1;
  }
  // The value -1 marks a column that had no position in the table before, unlike AlterColumn,
  // which carries the old position over.
  Made->SetOldPosition(-1);
  Columns.Insert(Position, Made.get());
  TKVRCatalogColumn& Column = *Made.release();
  AddAlterState(Table, KVRAlterColumnAdded);
  // Comes after the insertion because the keys and indexes made there refer to the column object.
  // From the release on, the column belongs to the table's list, so a constraint that raises does
  // not free it a second time.
  AddColumnConstraints(Table, Column, ColumnToken, Altering);
}

// Handles constraints written inside a column definition; each key made here covers that one
// column. Constraints listed on their own go through AddConstraint, which can take several
// columns.
void TKVRTableDefiner::AddColumnConstraints(TKVRBaseTable& Table, TKVRCatalogColumn& Column,
                                            TKVRExprToken& ColumnToken, bool Altering) {
  TKVRExprToken* Constraints = Slot(ColumnToken, colConstraints);
  for (int32_t I = 0; Constraints != nullptr && I < Constraints->NumArguments(); ++I) {
    TKVRExprToken& Token = *Constraints->ArgumentTokens(I);
    std::unique_ptr<TKVRConstraint> Made = NewItem<TKVRConstraint>(Table.Constraints());
    TKVRConstraint& Constraint = *Made;
    const int32_t Type = ConstraintTypeOf(Token.TokenOperator());
    Constraint.SetConstraintType(Type);
    std::u16string Name = Token.Name();
    // Unnamed constraints are named after their column: a check on City becomes Check_City, a
    // unique key UniqueKey_City. The primary key gets a fixed name because a table can have just
    // one.
    if (Name.empty()) {
      switch (Type) {
        case ctCheck: Name = u"Check_" + Column.Name(); break;
        case ctPrimaryKey: Name = u"PrimaryKey"; break;
        case ctForeignKey: Name = u"ForeignKey_" + Column.Name(); break;
        default: Name = u"UniqueKey_" + Column.Name(); break;
      }
    }
    Constraint.SetName(Name);
    AssignErrorClause(Constraint, Slot(Token, conError));
    if (Type == ctCheck) {
      Constraint.SetCheckText(ExpressionText(Token));
      Table.Constraints().Add(&Constraint);
      Made.release();
      AddAlterState(Table, KVRAlterCheckAdded);
      // Checks stop here: they have no key columns, no index and no target table, and the code
      // below treats whatever reaches it as a key.
      continue;
    }
    std::unique_ptr<TKVRConstraintColumn> Key = NewItem<TKVRConstraintColumn>(*Constraint.ConstraintColumns());
    Key->SetColumn(&Column);
    Constraint.ConstraintColumns()->Add(Key.get());
    Key.release();
    Table.Constraints().Add(&Constraint);
    Made.release();
    AddAlterState(Table, KVRAlterKeyAdded);
    if (!Altering) {
      std::unique_ptr<TKVRCatalogIndex> Index = NewItem<TKVRCatalogIndex>(Table.Indexes());
      Index->SetName(Constraint.Name());
      Index->SetIndexType(IndexTypeOf(Type));
      // The index points back to its constraint by ID while the constraint points to the index
      // through SetEnforcingIndex below. Both links are needed for either side to find the other,
      // so change them together.
      Index->SetOwnerConstraintID(Constraint.ID());
      std::unique_ptr<TKVRCatalogIndexColumn> Part = NewItem<TKVRCatalogIndexColumn>(Index->IndexColumns());
      Part->SetSourceColumn(&Column);
      Index->IndexColumns().Add(Part.get());
      Part.release();
      Table.Indexes().Add(Index.get());
      TKVRCatalogIndex& Added = *Index.release();
      AddAlterState(Table, KVRAlterKeyIndexAdded);
      Constraint.SetEnforcingIndex(&Added);
    }
    if (Type == ctForeignKey) AssignForeignKeyTarget(Table, Constraint, Token);
  }
}

void TKVRTableDefiner::AlterColumn(TKVRBaseTable& Table, TKVRCatalogColumn& ExistingColumn,
                                   TKVRExprToken& ColumnToken) {
  AssignColumnType(Table, ColumnToken);
  // The new definition is built on the side so that it can be compared with the old one. Its ID
  // and positions are copied from the existing column first, since the statement does not state
  // them and they should not show up as differences.
  std::unique_ptr<TKVRCatalogColumn> Scratch = NewItem<TKVRCatalogColumn>(Table.Columns());
  Scratch->SetID(ExistingColumn.ID());
  Scratch->SetPosition(ExistingColumn.Position());
  Scratch->SetOldPosition(ExistingColumn.OldPosition());
  AssignColumnDefinition(*Scratch, ColumnToken);
  // The comparison has to come before Assign; afterwards both objects hold the new definition and
  // the difference would be gone.
  AddAlterState(Table, static_cast<uint32_t>(Scratch->GetAlterState(ExistingColumn).ToBits()));
  // The definition is written into the existing object instead of putting the scratch in its
  // place, so the column keeps its slot in the list and its identity for whatever refers to it.
  ExistingColumn.Assign(static_cast<const TKVRConfigObject&>(*Scratch), true);
  ExistingColumn.SetOldPosition(Scratch->OldPosition());
  Scratch.reset();
  AddColumnConstraints(Table, ExistingColumn, ColumnToken, false);
}

// Positions are given as they were before the move. With columns S, A, B, C, D at 0 to 4, moving A
// to 4 gives NewPosition 3 and the order S, B, C, A, D; moving D to 2 gives S, A, D, B, C. Moving
// A to 2 computes 1, its present place, so nothing changes and no state is recorded.
void TKVRTableDefiner::MoveColumn(TKVRBaseTable& Table, TKVRCatalogColumn& Column, TKVRExprToken& ColumnToken) {
  TKVRExprToken* Place = Slot(ColumnToken, colPlace);
  if (Place == nullptr) return;
  TKVRCatalogColumns& Columns = Table.Columns();
  int32_t Position = Evaluated(*Place).Value()->AsInteger();
  if (Position > Columns.Count()) Position = Columns.Count();
  // Position 0 belongs to the system column.
  if (Position < 1) Position = 1;
  const int32_t OldPosition = Column.Position();
  // In front of the column that held Position: one less once the column is out, when it moves on.
  const int32_t NewPosition = Position < OldPosition ? Position : Position - 1;
  if (Position == OldPosition || NewPosition == OldPosition) return;
  // Delete takes the column out of the list without freeing it, as DropColumn's separate delete
  // shows. The unique_ptr owns it for the moment between the two lists operations, so that a
  // failing Insert does not leak it.
  Columns.Delete(OldPosition);
  std::unique_ptr<TKVRCatalogColumn> Moving(&Column);
  Columns.Insert(NewPosition, Moving.get());
  Moving.release();
  AddAlterState(Table, KVRAlterColumnMoved);
}

void TKVRTableDefiner::RenameColumn(TKVRBaseTable& Table, TKVRExprToken& Token) {
  TKVRCatalogColumn& Column = ColumnNamed(Table, Token.Name());
  Column.CheckSystemObject();
  TKVRExprToken* NewName = Slot(Token, 0);
  if (NewName == nullptr) return;
  // The new name is checked first, before anything is changed. The dependencies are then altered
  // while the column still carries its old name, and the column itself is renamed last.
  Table.Columns().CheckRename(&Column, NewName->Name());
  Column.AlterDependencies(NewName->Name());
  Column.SetName(NewName->Name());
  AddAlterState(Table, KVRAlterColumnRenamed);
}

void TKVRTableDefiner::DropColumn(TKVRBaseTable& Table, TKVRExprToken& Token) {
  TKVRCatalogColumn& Column = ColumnNamed(Table, Token.Name());
  Column.CheckSystemObject();
  // Must precede the removal: a column still in use raises here, with the list untouched. After
  // that the list gives the column up and it is freed by hand, so Column must not be used below.
  Column.CheckDependencies(u"dropped");
  Table.Columns().Delete(Column.Position());
  delete &Column;
  AddAlterState(Table, KVRAlterColumnDropped);
}

// ---- Constraints ----

void TKVRTableDefiner::AssignConstraintDefinition(TKVRBaseTable& Table, TKVRConstraint& Constraint,
                                                  TKVRExprToken& ConstraintToken) {
  // Fills in everything except a foreign key's target, which AssignForeignKeyTarget adds later on
  // the constraint that stays in the table. The object may be a new constraint or the scratch of
  // AlterConstraint, so it should not yet be relied on as part of the table.
  const int32_t Type = ConstraintTypeOf(ConstraintToken.TokenOperator());
  Constraint.SetConstraintType(Type);
  std::u16string Name = ConstraintToken.Name();
  if (Name.empty()) {
    switch (Type) {
      case ctCheck: Name = Table.Constraints().GetUniqueName(u"Check_"); break;
      case ctForeignKey: Name = Table.Constraints().GetUniqueName(u"ForeignKey_"); break;
      case ctUniqueKey: Name = Table.Constraints().GetUniqueName(u"UniqueKey_"); break;
      default: Name = u"PrimaryKey"; break;
    }
  }
  Constraint.SetName(Name);
  if (Type == ctCheck) {
    Constraint.SetCheckText(ExpressionText(ConstraintToken));
  } else if (TKVRExprToken* Names = Slot(ConstraintToken, conColumns)) {
    TKVRConstraintColumns& Keys = *Constraint.ConstraintColumns();
    // The key columns are rebuilt from the statement in its order, which is also the order
    // AssignKeyIndex gives the index.
    Keys.Clear();
    for (int32_t I = 0; I < Names->NumArguments(); ++I) {
      TKVRCatalogColumn& Column = ColumnNamed(Table, Names->ArgumentTokens(I)->Name());
      std::unique_ptr<TKVRConstraintColumn> Key = NewItem<TKVRConstraintColumn>(Keys);
      Key->SetColumn(&Column);
      Keys.Add(Key.get());
      Key.release();
    }
  }
  AssignErrorClause(Constraint, Slot(ConstraintToken, conError));
  if (TKVRExprToken* Description = Slot(ConstraintToken, conDescription))
    Constraint.SetDescription(Evaluated(*Description).Value()->AsString());
}

// Appends the key's columns to whatever the index already holds. AddKeyIndex passes an empty new
// index; AlterConstraint, which reuses the old one, has to clear its columns first or they would
// be listed twice.
void TKVRTableDefiner::AssignKeyIndex(TKVRBaseTable& Table, TKVRConstraint& Constraint, TKVRCatalogIndex& Index,
                                      TKVRExprToken& ConstraintToken) {
  TKVRConfigObject* Clash = Table.Indexes().FindByName(Constraint.Name(), false);
  // The index takes the constraint's name unless a different index already has it, in which case a
  // unique name is derived. The comparison with &Index matters on alteration: the index found may
  // be the constraint's own, and that is no clash.
  Index.SetName(Clash != nullptr && Clash != &Index ? Table.Indexes().GetUniqueName(Constraint.Name())
                                                     : Constraint.Name());
  Index.SetIndexType(IndexTypeOf(Constraint.ConstraintType()));
  Index.SetOwnerConstraintID(Constraint.ID());
  TKVRExprToken* Names = Slot(ConstraintToken, conColumns);
  for (int32_t I = 0; Names != nullptr && I < Names->NumArguments(); ++I) {
    std::unique_ptr<TKVRCatalogIndexColumn> Part = NewItem<TKVRCatalogIndexColumn>(Index.IndexColumns());
    Part->SetSourceColumn(&ColumnNamed(Table, Names->ArgumentTokens(I)->Name()));
    Index.IndexColumns().Add(Part.get());
    Part.release();
  }
}

void TKVRTableDefiner::AddKeyIndex(TKVRBaseTable& Table, TKVRConstraint& Constraint, TKVRExprToken& ConstraintToken) {
  std::unique_ptr<TKVRCatalogIndex> Index = NewItem<TKVRCatalogIndex>(Table.Indexes());
  AssignKeyIndex(Table, Constraint, *Index, ConstraintToken);
  Table.Indexes().Add(Index.get());
  // The list has taken the index by now, so release() gives up ownership and supplies the pointer
  // in one step. A failure in AssignKeyIndex or Add before this frees the index.
  Constraint.SetEnforcingIndex(Index.release());
}

void TKVRTableDefiner::AddConstraint(TKVRBaseTable& Table, TKVRExprToken& ConstraintToken, bool Altering) {
  const int32_t Type = ConstraintTypeOf(ConstraintToken.TokenOperator());
  // An explicit primary key displaces the system one, so that must go before the new key is added.
  // The order of the conditions matters: RemoveSystemConstraint runs for every primary key, on
  // creation too, while the state is recorded only if it answers true during an alteration.
  if (Type == ctPrimaryKey && Table.RemoveSystemConstraint(Altering) && Altering)
    AddAlterState(Table, KVRAlterKeyDroppedSystem);
  std::unique_ptr<TKVRConstraint> Made = NewItem<TKVRConstraint>(Table.Constraints());
  AssignConstraintDefinition(Table, *Made, ConstraintToken);
  Table.Constraints().Add(Made.get());
  TKVRConstraint& Constraint = *Made.release();
  if (Type == ctCheck) {
    if (Altering) AddAlterState(Table, KVRAlterCheckAdded);
    return;
  }
  // During an alteration no index is made here, and the state bits alone tell that a key was
  // added. On creation the index is built at once, after the constraint has joined the table,
  // since the index stores the constraint's ID.
  if (Altering)
    AddAlterState(Table, KVRAlterKeyAddedAltering);
  else
    AddKeyIndex(Table, Constraint, ConstraintToken);
  if (Type == ctForeignKey) AssignForeignKeyTarget(Table, Constraint, ConstraintToken);
}

void TKVRTableDefiner::AssignForeignKeyTarget(TKVRBaseTable& Table, TKVRConstraint& Constraint,
                                              TKVRExprToken& ConstraintToken) {
  TKVRExprToken* TargetName = Slot(ConstraintToken, conTargetTable);
  if (TargetName == nullptr) return;
  TKVRBaseTable* Target = &Table;
  // A key onto its own table is bound to Table itself, the object being built, and not to whatever
  // the catalog holds under that name. Other targets are looked up in the default schema.
  if (!SameTextNoLocale(TargetName->Name(), Table.Name())) {
    TKVRCatalog* Catalog = Table.Catalog();
    TKVRConfigObject* Found =
        Catalog != nullptr ? Catalog->FindTable(Catalog->DefaultSchema(), TargetName->Name(), FCurrentUser, true, true)
                           : nullptr;
    // The cast turns both an unknown table and an object that is not a base table into null, so
    // the two end in the same error.
    Target = dynamic_cast<TKVRBaseTable*>(Found);
    if (Target == nullptr)
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TargetName->Name()));
  }
  Target->SetAlteringConstraint(true);
  Constraint.SetTargetTable(Target);
  TKVRTargetTableColumns& TargetColumns = *Constraint.TargetTableColumns();
  // AlterConstraint calls this on a constraint that may still hold its former target columns, so
  // the list starts afresh. With no column list in the statement it stays empty, and
  // GetConstraintForColumns receives it that way.
  TargetColumns.Clear();
  TKVRExprToken* Names = Slot(ConstraintToken, conTargetColumns);
  for (int32_t I = 0; Names != nullptr && I < Names->NumArguments(); ++I) {
    TKVRCatalogColumn& Column = ColumnNamed(*Target, Names->ArgumentTokens(I)->Name());
    std::unique_ptr<TKVRTargetTableColumn> Part = NewItem<TKVRTargetTableColumn>(TargetColumns);
    Part->SetTargetColumn(&Column);
    TargetColumns.Add(Part.get());
    Part.release();
  }
  TKVRConstraint* Key = Target->GetConstraintForColumns(TargetColumns);
  Constraint.SetTargetTableConstraint(Key);
  // The link is kept on both sides: the foreign key knows its target key, and the target key lists
  // the foreign keys that refer to it. AlterConstraint and DropConstraint must take this entry out
  // again, or the target would go on listing a constraint that has changed or been freed.
  std::unique_ptr<TKVRSourceConstraint> Source = NewItem<TKVRSourceConstraint>(*Key->SourceConstraints());
  Source->SetSourceTable(&Table);
  Source->SetSourceTableConstraint(&Constraint);
  Key->SourceConstraints()->Add(Source.get());
  Source.release();
  if (const int32_t Action = ReferentialAction(Slot(ConstraintToken, conOnUpdate)); Action >= 0)
    Constraint.SetUpdateAction(Action);
  if (const int32_t Action = ReferentialAction(Slot(ConstraintToken, conOnDelete)); Action >= 0)
    Constraint.SetDeleteAction(Action);
}

void TKVRTableDefiner::AlterConstraint(TKVRBaseTable& Table, TKVRConstraint& ExistingConstraint,
                                       TKVRExprToken& ConstraintToken) {
  // Works in a fixed order: detach a foreign key from its old target, build and compare a scratch
  // definition, copy it over the existing constraint, refill the enforcing index, then attach the
  // new target. The detaching has to come first, while the constraint still knows its old target.
  const int32_t Type = ConstraintTypeOf(ConstraintToken.TokenOperator());
  ExistingConstraint.CheckConstraintTypeAlter(Type);
  if (Type == ctForeignKey && ExistingConstraint.TargetTableID() != 0) {
    TKVRBaseTable* OldTarget = ExistingConstraint.TargetTable();
    OldTarget->SetAlteringConstraint(true);
    ExistingConstraint.TargetTableConstraint()->RemoveSourceConstraint(&ExistingConstraint);
  }
  {
    std::unique_ptr<TKVRConstraint> Scratch = NewItem<TKVRConstraint>(Table.Constraints());
    Scratch->SetID(ExistingConstraint.ID());
    Scratch->SetPosition(ExistingConstraint.Position());
    Scratch->SetConstraintType(Type);
    if (IsKeyConstraint(Type) && ExistingConstraint.EnforcingIndexSet())
      Scratch->SetEnforcingIndex(ExistingConstraint.EnforcingIndex());
    AssignConstraintDefinition(Table, *Scratch, ConstraintToken);
    AddAlterState(Table, static_cast<uint32_t>(Scratch->GetAlterState(ExistingConstraint).ToBits()));
    // The statement says nothing about the foreign keys that refer to this key, so their list is
    // carried into the scratch before the scratch is assigned back over the constraint.
    if (Type == ctPrimaryKey || Type == ctUniqueKey)
      Scratch->SourceConstraints()->Assign(*ExistingConstraint.SourceConstraints(), true);
    ExistingConstraint.Assign(*Scratch, true);
    ExistingConstraint.SetAltered(Scratch->Altered());
  }
  if (IsKeyConstraint(Type) && ExistingConstraint.EnforcingIndexSet()) {
    TKVRCatalogIndex& Index = *ExistingConstraint.EnforcingIndex();
    // The enforcing index object is kept and only its contents are replaced, so the constraint's
    // link to it stays valid.
    Index.IndexColumns().Clear();
    AssignKeyIndex(Table, ExistingConstraint, Index, ConstraintToken);
  }
  if (Type == ctForeignKey) AssignForeignKeyTarget(Table, ExistingConstraint, ConstraintToken);
}

void TKVRTableDefiner::RenameConstraint(TKVRBaseTable& Table, TKVRExprToken& Token) {
  TKVRConstraint& Constraint = ConstraintNamed(Table, Token.Name());
  // The system key is found again by its name.
  CheckSystemConstraint(Constraint);
  TKVRExprToken* NewName = Slot(Token, 0);
  if (NewName == nullptr) return;
  // Checked before the name is set, so a refused name leaves the constraint as it was.
  Table.Constraints().CheckRename(&Constraint, NewName->Name());
  Constraint.SetName(NewName->Name());
  AddAlterState(Table, KVRAlterConstraintRenamed);
}

void TKVRTableDefiner::DropConstraint(TKVRBaseTable& Table, TKVRExprToken& Token) {
  TKVRConstraint& Constraint = ConstraintNamed(Table, Token.Name());
  Constraint.CheckDependencies(u"dropped");
  // The type is saved up front because it is still needed after the constraint has been freed, to
  // decide on the system key.
  const int32_t Type = Constraint.ConstraintType();
  AddAlterState(Table, Type == ctCheck ? KVRAlterCheckDropped : KVRAlterKeyDropped);
  // The system key takes the dropped primary key's place.
  if (Type == ctPrimaryKey) Table.SetAlterState(Table.AlterState() + TKVRAlterStates{asKeyConstraintAdded});
  if (Type == ctForeignKey && Constraint.TargetTableID() != 0) {
    // A foreign key is unlinked from its target while it still exists; its entry there refers to
    // this object, which is deleted a few lines down.
    Constraint.TargetTable()->SetAlteringConstraint(true);
    Constraint.TargetTableConstraint()->RemoveSourceConstraint(&Constraint);
  }
  Table.Constraints().Delete(Constraint.Position());
  delete &Constraint;
  // Has to follow the removal, so that the system key takes over only once the old primary key has
  // left the list.
  if (Type == ctPrimaryKey) Table.CreateSystemConstraint(true);
}

// ---- Copies of another table ----

void TKVRTableDefiner::AddLikeColumns(TKVRBaseTable& Table, TKVRExprToken& LikeToken) {
  TKVRCatalog* Catalog = Table.Catalog();
  TKVRLocalDatabaseManager* Other = nullptr;
  bool Reading = false;
  // Undoes exactly as much as was reached: Other is set only after Open succeeds and Reading only
  // after BeginRead does. It is called on both the normal and the failing path, with the read
  // ended before the database is closed.
  const auto Release = [&]() {
    if (Other == nullptr) return;
    if (Reading) Other->CatalogManager().EndRead();
    Other->Close(false);
  };
  try {
    // Without a database name the source is sought in the catalog of the table being defined, and
    // nothing is opened. With one, that database stays open and under its read until the last
    // column has been copied.
    if (!LikeToken.DatabaseName().empty()) {
      if (FSession == nullptr)
        throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"database", LikeToken.DatabaseName()));
      auto* Database = static_cast<TKVRDatabaseContainer*>(
          FSession->Config()->Databases().TKVRConfigObjects::FindByName(LikeToken.DatabaseName(), true));
      TKVRLocalDatabaseManager* Manager = FSession->GetDatabaseManager(Database);
      Manager->Open(ltShared);
      Other = Manager;
      Other->CatalogManager().BeginRead();
      Reading = true;
      Catalog = &Other->Catalog();
    }
    if (Catalog == nullptr)
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", LikeToken.Name()));
    TKVRConfigObject* Schema = LikeToken.SourceName().empty()
                                   ? Catalog->DefaultSchema()
                                   : Catalog->Schemas()->FindByName(LikeToken.SourceName(), true);
    auto* Source = dynamic_cast<TKVRVirtualTable*>(Catalog->FindTable(Schema, LikeToken.Name(), FCurrentUser, true, true));
    if (Source == nullptr)
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", LikeToken.Name()));
    // For the three INCLUDING options presence alone counts; their tokens are not evaluated.
    const bool IncludingIdentity = Slot(LikeToken, 0) != nullptr;
    const bool IncludingDefaults = Slot(LikeToken, 1) != nullptr;
    const bool IncludingGenerated = Slot(LikeToken, 2) != nullptr;
    TKVRCatalogColumns& Columns = Table.Columns();
    for (int32_t I = 0; I < Source->Columns().Count(); ++I) {
      TKVRCatalogColumn& From = *Source->Columns().GetColumn(I);
      // Hidden columns of the source are left out, as DefineTable has already given the new table
      // its own system columns.
      if (From.Hidden()) continue;
      std::unique_ptr<TKVRCatalogColumn> Made = NewItem<TKVRCatalogColumn>(Columns);
      Made->Assign(static_cast<const TKVRConfigObject&>(From), false);
      // The copy must not keep the ID of the source column, which belongs to another table.
      Made->SetID(0);
      // A column that loses the rule that filled it becomes writable, or nothing could ever set it.
      if (Made->Identity() && !IncludingIdentity) {
        Made->SetIdentity(false);
        Made->SetDefaultIdentity(false);
        Made->SetSeedValue(0);
        Made->SetIncrementValue(0);
        Made->SetReadOnly(false);
      } else if (Made->Defaulted() && !IncludingDefaults) {
        Made->SetDefaulted(false);
      } else if (Made->Generated() && !IncludingGenerated) {
        Made->SetGenerated(false);
        Made->SetReadOnly(false);
      }
      Columns.Add(Made.get());
      Made.release();
    }
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

}  // namespace kvr
