// TKVRCompiledExpr: a piece of SQL held as its text and the token tree compiled from it, with the
// compile cycle between the two. Every stored definition (view, routine, job, trigger, default, check,
// filter, session statement) is a subclass that answers the hooks below: which parser entry reads the
// text, how names are bound, which table a filter runs against. The base class keeps the text, runs
// the cycle, reports errors with line and column, prepares conditions for index matching, renames
// symbols in the text and stores the text. An expression is compiled and used by one thread at a time.
//
// Stored form (Save/Load): the text as one counted string of the stream's character set; no tree,
// flag or option is stored, so a loaded expression is uncompiled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/kvrparser.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

// What RenameSymbols does with one reference named OldName: leaves it, renames it, or renames it
// and, unless an alias follows it in the text, writes " AS <old name>" after it, so that the select
// column the reference makes keeps its name.
enum TKVRRenameAction : uint8_t { raSkip, raRename, raRenameKeepingName };

class TKVRCompiledExpr : public TKVRExpr, public TKVRParseSubject {
 public:
  // Uncompiled, empty text, ";" as the line terminator, every option off.
  TKVRCompiledExpr() = default;
  TKVRCompiledExpr(const TKVRCompiledExpr&) = delete;
  TKVRCompiledExpr& operator=(const TKVRCompiledExpr&) = delete;
  // Frees the tree. The hooks of a subclass are no longer reached here: a subclass whose ReleaseToken
  // must see the tree calls Clear in its own destructor.
  ~TKVRCompiledExpr() override = default;

  // ---- Text and compile cycle ----
  const std::u16string& Expression() const { return FExpression; }
  int32_t ExpressionLength() const { return FExpressionLength; }
  // A text that differs (letter case counts) is stored and the expression invalidated (Invalidate);
  // the same text keeps the tree.
  void SetExpression(std::u16string_view Value);
  bool Compiled() const { return FCompiled; }
  // True: parses (ParseTokens) and, when a tree came back, validates it (ValidateTokens, then
  // AfterCompile); a text that gives no tree counts as compiled. A failure leaves the expression
  // uncompiled without a tree and passes the error on. False: drops the tree (AfterDecompile). Nothing
  // happens for the current state, or while a change is already under way.
  void SetCompiled(bool Value);
  void Compile() { SetCompiled(true); }
  void Decompile() { SetCompiled(false); }

  // ---- Options ----
  bool CostOptimization() const { return FCostOptimization; }
  void SetCostOptimization(bool Value) { FCostOptimization = Value; }
  // Share of the rows (0 to 1) above which an index is not worth using.
  double NoIndexThreshhold() const { return FNoIndexThreshhold; }
  void SetNoIndexThreshhold(double Value) { FNoIndexThreshhold = Value; }
  char16_t LineTerm() const { return FLineTerm; }
  void SetLineTerm(char16_t Value) { FLineTerm = Value; }
  // When not 0, reported for every error instead of the error's own line and column (the text is part
  // of a larger one whose place is reported).
  int32_t StartLine() const { return FStartLine; }
  void SetStartLine(int32_t Value) { FStartLine = Value; }
  int32_t StartColumn() const { return FStartColumn; }
  void SetStartColumn(int32_t Value) { FStartColumn = Value; }
  // The tree written with the optimiser's notes (Build with Plan and parameter values).
  std::u16string Plan() { return Build(Tokens(), true, FCostOptimization, true); }

  // ---- TKVRExpr ----
  // Always raises engine error 700, "An error was found in the <TypeName> at line <L> and column <C>
  // (<Message>)", with StartLine and StartColumn in place of Line and Column when they are set.
  void ExprError(const std::u16string& Message, int32_t Line, int32_t Column) override;
  // Holds a copy of Value's tree (nullptr empties it); afterwards the text is the source text that
  // Value's parent captured (empty without a parent) and the expression counts as compiled exactly
  // when Value is not nullptr.
  void SetTokens(TKVRExprToken* Value) override;
  // ReleaseToken for every token of an owned tree (operands and arguments before the token) while
  // ReleasesTokens is true, then the tree is freed.
  void Clear() override;
  // The tree as TKVRExpr::Assign does; from another compiled expression also its text, and its
  // compiled state with CopyReferences (uncompiled without).
  void Assign(const TKVRExpr& FromExpr, bool CopyReferences) override;
  // The texts, equal ignoring letter case, trailing blanks and trailing line breaks; trees are not
  // compared.
  bool Compare(const TKVRExpr& ExprToCompare) const override;
  void Save(TKVRMemoryStream& Stream) override;
  // Reads the text; a different text makes the expression uncompiled.
  void Load(TKVRMemoryStream& Stream) override;
  int64_t GetMemorySize() const override;

  // ---- TKVRParseSubject ----
  const std::u16string& ParseText() const override { return FExpression; }
  char16_t ParseLineTerm() const override { return FLineTerm; }
  std::u16string ParseTypeName() const override { return TypeName(); }
  void ParseError(const std::u16string& Message, int32_t Line, int32_t Column) override {
    ExprError(Message, Line, Column);
  }

  // ---- Work on the compiled tree; each does nothing while the expression is uncompiled ----
  // Prepares a filter condition for index matching. A comparison with columns on one side only gets
  // them on the left; compared by = or <> with a Char constant, that side takes CaseInsensitiveMatch
  // as its ignore-case option unless it has it already, and, unless NoPartialMatch, a constant whose
  // only asterisk is its last character becomes a prefix match (PartialLength, the asterisk removed),
  // while Name = '*' becomes Name IS NOT NULL (Name <> '*' stays as written). A predicate's tested
  // value takes the option the same way. Last, NOT is pushed into the condition.
  void Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch);
  // Afterwards exactly the column references bound to a source other than TargetTableToken are
  // ttLINKEDCOLUMNREF (all are ttCOLUMNREF when TargetTableToken is nullptr).
  void SetupLinkedColumns(const TKVRExprToken* TargetTableToken);
  // Frees the row bitmaps of the condition's tokens.
  void ResetBitmaps();
  // Compiles, then every token of kind SymbolType named OldName (ignoring case) is named NewName in
  // the tree and in the text. In the text the name part of the reference is replaced where it was
  // written, whether qualified, in double quotes or both, written again the same way (quoted when it
  // was, or when NewName needs it); a reference whose written name is not OldName is left alone. The
  // positions of the tree follow the changed text. Choose, when given, decides for each reference
  // (see TKVRRenameAction); without it every one is renamed.
  void RenameSymbols(TKVRTokenType SymbolType, std::u16string_view OldName, std::u16string_view NewName,
                     const std::function<TKVRRenameAction(const TKVRExprToken&)>& Choose = {});

  // ---- Hooks ----
  // The tree of the text, parsed with the subclass's parser and options; nullptr in this base.
  virtual std::unique_ptr<TKVRExprToken> ParseTokens() { return nullptr; }
  // Binds and types the tree in place; raises on an error.
  virtual void ValidateTokens() {}
  // The qualifiers a name without one gets: for a column reference whose query has a FROM clause, the
  // first source's database; for any token of such a query the first source's schema and name.
  virtual std::u16string GetDefaultDatabaseName(const TKVRExprToken* Token);
  virtual std::u16string GetDefaultSchemaName(const TKVRExprToken* Token);
  virtual std::u16string GetDefaultTableName(const TKVRExprToken* Token);
  // Name lookup switches to the database Token names (back to the own one for nullptr), and back.
  virtual void BeginUseDatabase(TKVRExprToken* /*Token*/) {}
  virtual void EndUseDatabase(TKVRExprToken* /*Token*/) {}
  // Replaces the select item at Position by the columns of Source (of every source when nullptr),
  // leaving Position after them.
  virtual void ExpandSelectAll(TKVRExprToken* /*Query*/, TKVRExprToken* /*Source*/,
                               TKVRExprToken* /*SelectColumn*/, int32_t& /*Position*/) {}
  // Fills ColumnList with a reference to each column of the table.
  virtual void ExpandInsertColumns(TKVRExprToken* /*TableRef*/, TKVRExprToken* /*ColumnList*/) {}
  // Opens the database a qualified name names (setting the token's DatabaseOpen when it did), and
  // undoes that.
  virtual void OpenQualifiedDatabase(TKVRExprToken* /*Token*/) {}
  virtual void CloseQualifiedDatabase(TKVRExprToken* /*Token*/) {}
  // A new token for parameter Index of the function (or, for the second, function or procedure) Name,
  // carrying its position and type; nullptr when there is none.
  virtual std::unique_ptr<TKVRExprToken> FindFunctionParam(std::u16string_view /*Name*/, int32_t /*Index*/) {
    return nullptr;
  }
  virtual std::unique_ptr<TKVRExprToken> FindRoutineParam(std::u16string_view /*Name*/, int32_t /*Index*/) {
    return nullptr;
  }
  // Whether Source's table or view has a column named as Column.
  virtual bool SourceHasColumn(TKVRExprToken* /*Source*/, TKVRExprToken* /*Column*/) { return false; }
  // Binds a name of kind Kind and fills the token's type, position and identity.
  virtual void ResolveSymbol(TKVRExprToken* /*Token*/, TKVRTokenType /*Kind*/, bool /*IncludeTemporary*/) {}
  // Called for every token before the tree is freed, while ReleasesTokens answers true.
  virtual void ReleaseToken(TKVRExprToken* /*Token*/) {}
  // Whether ReleaseToken may do anything now; false lets Clear free the tree without visiting it.
  virtual bool ReleasesTokens() const { return true; }
  // Whether the column has a text index with a matching collation.
  virtual bool CheckTextIndex(TKVRExprToken* /*Token*/) { return false; }
  // Binds a column of a trigger's old or new row; this base only clears the operator.
  virtual void ResolveRowColumn(TKVRExprToken* Token) { Token->SetTokenOperator(toNONE); }
  // Told of every table, column, function and procedure reference bound.
  virtual void TableFound(TKVRExprToken* /*Token*/) {}
  virtual void ColumnFound(TKVRExprToken* /*Token*/) {}
  virtual void FunctionFound(TKVRExprToken* /*Token*/) {}
  virtual void ProcedureFound(TKVRExprToken* /*Token*/) {}
  // The optimiser's figures: cost of reading one row, rows of the filtered table, and the name of a
  // condition met by reading rows.
  virtual int32_t GetRowSize() { return 0; }
  virtual int32_t GetRowCount() { return 0; }
  virtual std::u16string GetOptimizeTableName() { return std::u16string(); }
  // Judges one condition: sets its OptimizeType (2 when an index serves it), OptimizeNumber,
  // OptimizeName, OptimizeHintName and, with cost optimisation, OptimizeCount and OptimizeCost. This
  // base marks it as not optimised.
  virtual void OptimizeCondition(TKVRExprToken* Token);
  // The text changed: this base drops the tree (subclasses also mark their owner changed).
  virtual void Invalidate() { SetCompiled(false); }
  virtual void AfterCompile() {}
  virtual void AfterDecompile() {}
  // The text of a tree; empty in this base.
  virtual std::u16string Build(const TKVRExprToken* /*Token*/, bool /*Plan*/, bool /*PlanCosts*/,
                               bool /*ShowParameterValues*/) {
    return std::u16string();
  }
  // Rates the compiled condition for the executor: every condition gets its optimisation level,
  // name, counts and costs (OptimizeCondition for the ones an index may serve, CheckIndexThreshold
  // against NoIndexThreshhold), the best condition of each chain of AND is moved to the front, and,
  // with cost optimisation, an AND drops the index of a side that reading the other side's rows
  // makes cheaper.
  virtual void Optimize();
  // Releases what validation locked.
  virtual void Unlock() {}

 private:
  void NormalizeToken(TKVRExprToken* Root, bool CaseInsensitiveMatch, bool NoPartialMatch);
  // One node of NormalizeToken; the nodes it wants handled as well go to Pending.
  void NormalizeNode(TKVRExprToken* Token, bool CaseInsensitiveMatch, bool NoPartialMatch,
                     std::vector<TKVRExprToken*>& Pending);
  void AnalyseConditions(TKVRExprToken* Root);
  // One node of AnalyseConditions, after its operands when it is an AND or OR with column references.
  void AnalyseCondition(TKVRExprToken* Token, const std::function<bool(const TKVRExprToken*)>& HasColumns);
  void CheckIndexThreshold(TKVRExprToken* Token);
  bool ReorderConditions(TKVRExprToken* Token);
  TKVRExprToken* BetterCondition(TKVRExprToken* A, TKVRExprToken* B) const;
  void BalanceConditionCosts(TKVRExprToken* Root);
  // One AND or OR with column references, after its operands.
  void BalanceCondition(TKVRExprToken* Token);
  // Makes Side read the rows the other side of its AND selects (Count rows) instead of its index.
  void GiveUpIndex(TKVRExprToken* Side, int32_t Count);

  std::u16string FExpression;
  int32_t FExpressionLength = 0;
  bool FCompiled = false;
  bool FCompiling = false;
  bool FCostOptimization = false;
  double FNoIndexThreshhold = 0;
  char16_t FLineTerm = u';';
  int32_t FStartLine = 0;
  int32_t FStartColumn = 0;
};

}  // namespace kvr
