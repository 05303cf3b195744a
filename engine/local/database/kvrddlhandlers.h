// The definition statements of tables as the interpreter runs them: the handlers of CREATE, ALTER,
// DROP and RENAME TABLE, of the table maintenance statements and of the session's SET and RESET
// statements (installed in the evaluator's tables by FillDDLHandlers), and the steps that turn a
// compiled CREATE or ALTER TABLE statement into a catalog table: options, columns with their types
// and value rules, constraints with the indexes that enforce them, LIKE copies, and for ALTER TABLE
// the column and constraint changes with the alter state that tells the database manager what to
// rebuild. Used by the thread holding the session; no locks of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatobject.h"

namespace kvr {

class TKVRBaseTable;
class TKVRCatalogColumn;
class TKVRCatalogIndex;
class TKVRConstraint;
class TKVRExprEvaluator;
class TKVRExprToken;
class TKVRLocalDatabaseManager;
class TKVRLocalExprEvaluator;
class TKVRSessionServices;
class TKVRUser;

// ---- Shared by the handlers of every definition statement ----
// Argument Index of a statement or clause token; nullptr for an empty slot or one past the end.
TKVRExprToken* DDLArgument(const TKVRExprToken& Token, int32_t Index);
// The name of the name clause at Index; empty when the clause is absent.
std::u16string DDLName(const TKVRExprToken& Token, int32_t Index);
// The local database the statement runs against; 402 naming Operation when there is none.
TKVRLocalDatabaseManager& DDLDatabase(TKVRLocalExprEvaluator& Evaluator, std::u16string_view Operation);
// Runs Work; a failure is logged under FunctionCode (the session leaves out 1005) and raised again.
void RunLoggedDDL(TKVRSessionServices& Session, int32_t FunctionCode, const std::function<void()>& Work);

// Function codes under which failed statements are logged.
constexpr int32_t KVRFunctionSetInformationCollate = 10;
constexpr int32_t KVRFunctionSetMigrator = 50;
constexpr int32_t KVRFunctionSetBackupsStore = 52;
constexpr int32_t KVRFunctionSetUpdatesStore = 58;
constexpr int32_t KVRFunctionVerifyTable = 119;
constexpr int32_t KVRFunctionCreateTable = 120;
constexpr int32_t KVRFunctionAlterTable = 121;
constexpr int32_t KVRFunctionDropTable = 122;
constexpr int32_t KVRFunctionRepairTable = 124;
constexpr int32_t KVRFunctionOptimizeTable = 125;
constexpr int32_t KVRFunctionRenameTable = 128;
constexpr int32_t KVRFunctionEmptyTable = 129;
constexpr int32_t KVRFunctionSetFilesStore = 400;

// Alter states as the table steps add them, by their 32-bit masks.
constexpr uint32_t KVRAlterColumnAdded = 0x185;      // rebuild, rows, columns altered, column added
constexpr uint32_t KVRAlterColumnDropped = 0x485;    // rebuild, rows, columns altered, column dropped
constexpr uint32_t KVRAlterColumnMoved = 0x85;       // rebuild, rows, columns altered
constexpr uint32_t KVRAlterColumnRenamed = 0x280;    // columns altered, column altered
constexpr uint32_t KVRAlterIdentityRestart = 0x40;   // identity columns altered
constexpr uint32_t KVRAlterCheckAdded = 0x22000;     // constraints altered, check added
constexpr uint32_t KVRAlterKeyAdded = 0x6000;        // constraints altered, key added
constexpr uint32_t KVRAlterKeyIndexAdded = 0x9;      // rebuild, indexes
constexpr uint32_t KVRAlterKeyAddedAltering = 0x6009;
constexpr uint32_t KVRAlterKeyDroppedSystem = 0x10000;
constexpr uint32_t KVRAlterConstraintRenamed = 0x42000;
constexpr uint32_t KVRAlterCheckDropped = 0x82000;
constexpr uint32_t KVRAlterKeyDropped = 0x12009;

// Builds table definitions from the tokens of CREATE TABLE and ALTER TABLE. Expressions of the
// statement (positions, sizes, seeds, error codes, descriptions) are evaluated by Evaluator;
// foreign-key targets and LIKE sources are looked up for CurrentUser; a LIKE source in another
// database is read through Session (refused without one). Every step raises on failure; an object
// made by a step and not yet added to its list is freed by that step.
class TKVRTableDefiner {
 public:
  TKVRTableDefiner(TKVRExprEvaluator& Evaluator, TKVRUser* CurrentUser, TKVRSessionServices* Session)
      : FEvaluator(Evaluator), FCurrentUser(CurrentUser), FSession(Session) {}
  TKVRTableDefiner(const TKVRTableDefiner&) = delete;
  TKVRTableDefiner& operator=(const TKVRTableDefiner&) = delete;

  // CREATE TABLE with a definition list, on a new table that is in no list yet: the system columns,
  // the options, every column, constraint and LIKE reference in order, then Compile, Decompile,
  // CheckForPrimaryKeyConstraint and Validate.
  void DefineTable(TKVRBaseTable& Table, TKVRExprToken& Statement);
  // ALTER TABLE on Copy, the working copy of Existing (its alter state emptied by the caller): the
  // options, the backup choice, the alter state of the options, every change in order, then Decompile
  // and Compile. Existing is read only.
  void AlterTable(TKVRBaseTable& Existing, TKVRBaseTable& Copy, TKVRExprToken& Statement);
  // The options [4] to [16] that are present, evaluated and set in order.
  void AssignTableOptions(TKVRBaseTable& Table, TKVRExprToken& Statement);

  // ---- Columns ----
  // A new column from ColumnToken at its AT position (1 for 0 or less, appended past the end or
  // without one), with its inline constraints.
  void AddColumn(TKVRBaseTable& Table, TKVRExprToken& ColumnToken, bool Altering);
  void AssignColumnDefinition(TKVRCatalogColumn& Column, TKVRExprToken& ColumnToken);
  // The inline constraints of ColumnToken on Column; unless Altering each key gets its index.
  void AddColumnConstraints(TKVRBaseTable& Table, TKVRCatalogColumn& Column, TKVRExprToken& ColumnToken,
                            bool Altering);
  // ALTER COLUMN ... AS: the column takes the new definition, keeping its ID and position.
  void AlterColumn(TKVRBaseTable& Table, TKVRCatalogColumn& ExistingColumn, TKVRExprToken& ColumnToken);
  // ALTER COLUMN ... MOVE TO n: in front of the column that held position n (last past the end,
  // first after the system column for n below 1); its own position changes nothing.
  void MoveColumn(TKVRBaseTable& Table, TKVRCatalogColumn& Column, TKVRExprToken& ColumnToken);
  void RenameColumn(TKVRBaseTable& Table, TKVRExprToken& Token);
  void DropColumn(TKVRBaseTable& Table, TKVRExprToken& Token);

  // ---- Constraints ----
  void AddConstraint(TKVRBaseTable& Table, TKVRExprToken& ConstraintToken, bool Altering);
  void AssignConstraintDefinition(TKVRBaseTable& Table, TKVRConstraint& Constraint, TKVRExprToken& ConstraintToken);
  void AssignKeyIndex(TKVRBaseTable& Table, TKVRConstraint& Constraint, TKVRCatalogIndex& Index,
                      TKVRExprToken& ConstraintToken);
  void AssignForeignKeyTarget(TKVRBaseTable& Table, TKVRConstraint& Constraint, TKVRExprToken& ConstraintToken);
  void AlterConstraint(TKVRBaseTable& Table, TKVRConstraint& ExistingConstraint, TKVRExprToken& ConstraintToken);
  void RenameConstraint(TKVRBaseTable& Table, TKVRExprToken& Token);
  void DropConstraint(TKVRBaseTable& Table, TKVRExprToken& Token);

  // ---- Copies and collations ----
  void AddLikeColumns(TKVRBaseTable& Table, TKVRExprToken& LikeToken);
  // The COLLATE token's collation number with its ignore flags, from the configuration of Table's
  // catalog.
  void ResolveCollation(TKVRBaseTable& Table, TKVRExprToken& CollateToken);

 private:
  // Adds the mask to the table's alter state.
  static void AddAlterState(TKVRBaseTable& Table, uint32_t Mask);
  // Evaluates an expression clause of the statement.
  TKVRExprToken& Evaluated(TKVRExprToken& Token);
  // The collation of a text or CLOB type token resolved, then the column token typed from it.
  void AssignColumnType(TKVRBaseTable& Table, TKVRExprToken& ColumnToken);
  // A new enforcing index of a key constraint, added to the table and set as the constraint's.
  void AddKeyIndex(TKVRBaseTable& Table, TKVRConstraint& Constraint, TKVRExprToken& ConstraintToken);
  // Code and message of an ERROR CODE ... MESSAGE clause (nothing for nullptr).
  template <class T>
  void AssignErrorClause(T& Target, TKVRExprToken* Clause);

  TKVRExprEvaluator& FEvaluator;
  TKVRUser* FCurrentUser;
  TKVRSessionServices* FSession;
};

}  // namespace kvr
