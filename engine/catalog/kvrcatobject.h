// The catalog-bound bases of every metadata object of one database (tables, views, columns, indexes,
// constraints, triggers, routines, schemas) and of their lists: they take object IDs, the format
// version and the modified mark from the database's catalog instead of the configuration. Lists that
// live without a catalog (the column and index lists of a remote cursor) carry their own version and
// character set. Also the stored SQL of catalog objects (TKVRCatalogExpr and its kinds), compiled
// against the catalog. Not synchronised: one thread works on a catalog at a time, under the catalog
// file's read and update locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrprivilege.h"
#include "engine/sql/kvrcompiled.h"

namespace kvr {

class TKVRCatalog;
class TKVRDatabaseContainer;
class TKVRExprBuilder;
class TKVRExprParser;
class TKVRExprValidater;
class TKVRUser;

// What an alteration of a table must do; bit n of the 32-bit set is member n.
enum TKVRAlterState : uint8_t {
  asRebuild, asRebuildAll, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes, asRebuildUpdates,
  asIdentityColumnsAltered, asColumnsAltered, asColumnAdded, asColumnAltered, asColumnDropped,
  asIndexesAltered, asIndexesDropped, asConstraintsAltered, asKeyConstraintAdded, asKeyConstraintAltered,
  asKeyConstraintDropped, asCheckConstraintAdded, asCheckConstraintAltered, asCheckConstraintDropped,
  asIndexAltered, asRebuildIndex,
};
using TKVRAlterStates = TSet<TKVRAlterState, 32>;

class TKVRCatalogColumn;

// An object that depends on a column and is rebuilt when the column's type, collation or expression
// changes (indexes and constraints): it marks itself altered, follows the column, and answers what
// the table's alteration must do for it.
class TKVRColumnDependent {
 public:
  virtual ~TKVRColumnDependent() = default;
  virtual TKVRAlterStates ColumnAltered(TKVRCatalogColumn& Column) = 0;
};

class TKVRCatalogObject : public TKVRConfigObject {
 public:
  // OwnerCatalog may be nullptr; it never changes afterwards.
  TKVRCatalogObject(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  TKVRCatalog* Catalog() const { return FCatalog; }

  // The catalog's version; 0 without a catalog.
  Currency GetConfigVersion() const override;
  // The owning catalog list's character set; otherwise the configuration's.
  int32_t GetConfigCharacterSet() const override;
  // The catalog's mark; false without a catalog.
  bool GetModified() const override;
  // Reaches the catalog only when there is one and a parent, and the object is neither a system nor
  // a temporary nor a session-temporary object.
  void SetModified(bool Value) override;
  // With a catalog and ID 0: the catalog's next ID.
  void AssignID() override;

 private:
  TKVRCatalog* FCatalog;
};

class TKVRCatalogObjects : public TKVRConfigObjects {
 public:
  TKVRCatalogObjects(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog, bool OwnsObjects = true);

  TKVRCatalog* Catalog() const { return FCatalog; }
  // The catalog's version when a catalog is bound, else the list's own (a remote cursor's lists take
  // the server's engine version). Stored forms of the items gate their optional fields on it.
  Currency CatalogVersion() const;
  void SetCatalogVersion(Currency Value) { FCatalogVersion = Value; }
  // The catalog's character set when bound, else the list's own.
  int32_t CatalogCharacterSet() const;
  void SetCatalogCharacterSet(int32_t Value) { FCatalogCharacterSet = Value; }

  Currency GetConfigVersion() const override { return CatalogVersion(); }
  int32_t GetConfigCharacterSet() const override { return CatalogCharacterSet(); }
  bool GetModified() const override;
  void SetModified(bool Value) override;

 private:
  TKVRCatalog* FCatalog;
  Currency FCatalogVersion = Currency::FromRaw(0);
  int32_t FCatalogCharacterSet = csAnsi;
};

class TKVRPrivilegedCatalogObject : public TKVRPrivilegedConfigObject {
 public:
  TKVRPrivilegedCatalogObject(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  TKVRPrivilegedCatalogObject(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);

  TKVRCatalog* Catalog() const { return FCatalog; }

  Currency GetConfigVersion() const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;
  void AssignID() override;

 private:
  TKVRCatalog* FCatalog;
};

class TKVRPrivilegedCatalogObjects : public TKVRPrivilegedConfigObjects {
 public:
  // A list that does not own its items (OwnsObjects false) only refers to them.
  TKVRPrivilegedCatalogObjects(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog, bool OwnsObjects = true);

  TKVRCatalog* Catalog() const { return FCatalog; }
  bool GetModified() const override;
  void SetModified(bool Value) override;

 private:
  TKVRCatalog* FCatalog;
};

// The compiler objects a compile uses; not owned.
struct TKVRSQLCompiler {
  TKVRExprParser* Parser = nullptr;
  TKVRExprValidater* Validater = nullptr;
  TKVRExprBuilder* Builder = nullptr;
};

// Stored SQL of a catalog object: its names bind to objects of the catalog (or of another database of
// the same configuration), its errors carry its own kind word and place, and the objects it references
// are reported to its owner.
class TKVRCatalogExpr : public TKVRCompiledExpr {
 public:
  // ParentObject owns the expression (not owned here); it may be nullptr.
  explicit TKVRCatalogExpr(TKVRConfigObject* ParentObject);
  // Frees the tree while the hooks are still this class's.
  ~TKVRCatalogExpr() override;

  TKVRConfigObject* Parent() const { return FParent; }
  // The catalog names are bound in; setting it the first time also sets OriginalCatalog.
  TKVRCatalog* Catalog() const { return FCatalog; }
  void SetCatalog(TKVRCatalog* Value);
  TKVRCatalog* OriginalCatalog() const { return FOriginalCatalog; }
  // The user whose privileges lookups apply; may be nullptr.
  TKVRUser* EffectiveUser() const { return FEffectiveUser; }
  void SetEffectiveUser(TKVRUser* Value) { FEffectiveUser = Value; }

  // "expression".
  std::u16string TypeName() const override;
  // ParseExpr with schema and table qualifiers allowed.
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  // Validates with no required type; a failure unlocks the validater before it passes on.
  void ValidateTokens() override;
  // Uncompiles, then marks the parent modified.
  void Invalidate() override;
  // The tree (the whole one for nullptr) as one line of SQL text through the builder.
  std::u16string Build(const TKVRExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;
  // Restores Catalog and releases what validation locked.
  void Unlock() override;

  // ---- Other databases: USE in procedural code and database-qualified names ----
  // USE: the named database's catalog becomes current (read through the configuration's catalog
  // events when it is another one); nullptr restores the own catalog.
  void BeginUseDatabase(TKVRExprToken* Token) override;
  void EndUseDatabase(TKVRExprToken* Token) override;
  void OpenQualifiedDatabase(TKVRExprToken* Token) override;
  void CloseQualifiedDatabase(TKVRExprToken* Token) override;
  // The catalog a token's names are bound in: its database's, its source's, its query's first
  // source's, else the current one.
  TKVRCatalog* GetTokenCatalog(const TKVRExprToken* Token);

  // ---- Name binding through the catalog; every failure becomes error 700 at the token ----
  void ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) override;
  bool SourceHasColumn(TKVRExprToken* Source, TKVRExprToken* Column) override;
  bool CheckTextIndex(TKVRExprToken* Token) override;
  // Select-all items and INSERT without a column list take the visible columns of the tables.
  void ExpandSelectAll(TKVRExprToken* Query, TKVRExprToken* Source, TKVRExprToken* SelectColumn,
                       int32_t& Position) override;
  void ExpandInsertColumns(TKVRExprToken* TableRef, TKVRExprToken* ColumnList) override;
  // A derived table's temporary view is announced as no longer needed.
  void ReleaseToken(TKVRExprToken* Token) override;
  // Only once the process has made a derived table's view: before that no token has one to release.
  bool ReleasesTokens() const override;
  std::unique_ptr<TKVRExprToken> FindFunctionParam(std::u16string_view Name, int32_t Index) override;
  std::unique_ptr<TKVRExprToken> FindRoutineParam(std::u16string_view Name, int32_t Index) override;

  // The compiler of the catalog's configuration; empty without one.
  virtual TKVRSQLCompiler Compiler() const;
  // The table that unqualified column references fall back to; nullptr here.
  virtual TKVRConfigObject* GetDefaultTable() const { return nullptr; }

 protected:
  // Catalog back to OriginalCatalog.
  void RestoreCatalog() { FCatalog = FOriginalCatalog; }
  // Runs Bind, turning any failure into error 700 at Token's place (StartLine/StartColumn first).
  template <class F>
  void BindGuarded(const TKVRExprToken* Token, F Bind);
  // Whether statement entries (rather than the expression entry) write the tree.
  virtual bool BuildsStatements() const { return false; }
  // The parse options of this kind.
  virtual TKVRParseOptions ParseOptions() const;

 private:
  struct TTableLookups;
  // The table or view a FROM source names, as Owner's FindVirtualTable answers it (raising as it
  // does); while a validation runs, a look-up it made already is answered again without a search.
  TKVRConfigObject* FindSourceTable(TKVRCatalog& Owner, const TKVRExprToken& Source, bool IncludeTemporary);
  // What such a look-up this validation made answered, with the generation and count it read before
  // the search; nullptr when none is kept.
  TKVRConfigObject* KeptSourceTable(const TKVRCatalog& Owner, const TKVRExprToken& Source,
                                    bool IncludeTemporary, uint32_t Privileges, uint32_t DerivedTables) const;

  TKVRConfigObject* FParent;
  TKVRCatalog* FCatalog = nullptr;
  TKVRCatalog* FOriginalCatalog = nullptr;
  TKVRUser* FEffectiveUser = nullptr;
  // The running validation's look-ups (on its stack); nullptr outside ValidateTokens.
  TTableLookups* FLookups = nullptr;
};

// A statement: queries allowed; inside CREATE or ALTER TRIGGER the row names bind to the trigger's
// table.
class TKVRCatalogStatement : public TKVRCatalogExpr {
 public:
  using TKVRCatalogExpr::TKVRCatalogExpr;
  std::u16string TypeName() const override;
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override;
  // In a CREATE or ALTER TRIGGER statement: "NewRow" binds in INSERT triggers, "OldRow" in DELETE
  // triggers, both (OldRow first) in UPDATE, ALL and LOAD UPDATE triggers; any other qualifier is
  // left unbound for the validater to refuse.
  void ResolveRowColumn(TKVRExprToken* Token) override;

 protected:
  bool BuildsStatements() const override { return true; }
};

// What a routine's stored text needs of the object that owns it (a procedure, function or job).
class TKVRRoutineTextOwner {
 public:
  virtual ~TKVRRoutineTextOwner() = default;
  // The owner is a function (parsed without cursor returns).
  virtual bool RoutineIsFunction() const = 0;
  // The engine version that stored the text; below 2.04 dynamic statements are converted.
  virtual Currency RoutineVersion() const = 0;
  // Told of each user-defined function or procedure the text calls, and of the compile's start and
  // end, so the owner keeps its referenced routines.
  virtual void RoutineFunctionFound(TKVRExprToken* Token) { (void)Token; }
  virtual void RoutineProcedureFound(TKVRExprToken* Token) { (void)Token; }
  virtual void RoutineCompiled() {}
  virtual void RoutineDecompiled() {}
};

class TKVRCatalogRoutine : public TKVRCatalogStatement {
 public:
  using TKVRCatalogStatement::TKVRCatalogStatement;
  std::u16string TypeName() const override;
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  // The text's second word (the routine's name) becomes NewName, in double quotes when the old name
  // was quoted; the compiled form is dropped and the owner marked modified.
  void Rename(std::u16string_view NewName);

 protected:
  // The owner's routine contract; nullptr when the parent has none.
  TKVRRoutineTextOwner* TextOwner() const;
};

class TKVRUserRoutine : public TKVRCatalogRoutine {
 public:
  using TKVRCatalogRoutine::TKVRCatalogRoutine;
  void FunctionFound(TKVRExprToken* Token) override;
  void ProcedureFound(TKVRExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

class TKVRProcedureRoutine : public TKVRUserRoutine {
 public:
  using TKVRUserRoutine::TKVRUserRoutine;
  // "<name> procedure".
  std::u16string TypeName() const override;
};

class TKVRFunctionRoutine : public TKVRUserRoutine {
 public:
  using TKVRUserRoutine::TKVRUserRoutine;
  // "<name> function".
  std::u16string TypeName() const override;
};

// A job's or a script's body: no parameters, USE allowed. (The job's own routine lives with the job.)
class TKVRConfigRoutine : public TKVRCatalogRoutine {
 public:
  using TKVRCatalogRoutine::TKVRCatalogRoutine;
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
};

class TKVRScriptRoutine : public TKVRConfigRoutine {
 public:
  using TKVRConfigRoutine::TKVRConfigRoutine;
  std::u16string TypeName() const override { return u"script"; }
};

}  // namespace kvr
