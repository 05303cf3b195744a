// Validating whole statements and routines in tests: the catalog expression of validate_fixture.h
// reading its text through a statement or routine entry, with a procedure p(a INTEGER, b VARCHAR(10))
// and a function f(x INTEGER) RETURNS INTEGER in its catalog, and counters of what validation opened:
// every OpenQualifiedDatabase counts as an open (as if each name lay in another database) and every
// BeginUseDatabase as a switch, so a test sees whether the release walk undoes each one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/sql/validate_fixture.h"

namespace kvr::test {

enum class TEntry { Statement, Procedure, Function, Script, Job, Trigger };

class TStatementExpr : public TCatalogExpr {
 public:
  explicit TStatementExpr(std::u16string Text, TEntry Entry = TEntry::Statement)
      : TCatalogExpr(std::move(Text)), FEntry(Entry) {
    // Statements and routines have no table their unqualified names default to.
    DefaultTable.clear();
    Options = Entry == TEntry::Statement
                  ? TKVRParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                                     poAllowParameters, poAllowInto}
                  : TKVRParseOptions{poCheckEndRoutine,      poAllowCursorReturn, poAllowTableQualifier,
                                     poAllowSchemaQualifier, poAllowDatabaseUse,  poAllowQueries};
  }
  ~TStatementExpr() override { Clear(); }

  std::unique_ptr<TKVRExprToken> ParseTokens() override {
    TKVRExprParser Parser;
    Parser.Initialize(this);
    switch (FEntry) {
      case TEntry::Statement:
        return Parser.ParseStatement(Options);
      case TEntry::Procedure:
        return Parser.ParseProcedureRoutine(Options);
      case TEntry::Function:
        return Parser.ParseFunctionRoutine(Options);
      case TEntry::Script:
        return Parser.ParseScriptRoutine(Options);
      case TEntry::Job:
        return Parser.ParseJobRoutine(Options);
      case TEntry::Trigger:
        return Parser.ParseTriggerRoutine(Options);
    }
    return nullptr;
  }

  void OpenQualifiedDatabase(TKVRExprToken* Token) override {
    ++Opens;
    Token->SetDatabaseOpen(true);
  }
  void CloseQualifiedDatabase(TKVRExprToken* Token) override {
    if (!Token->DatabaseOpen()) return;
    Token->SetDatabaseOpen(false);
    ++Closes;
  }
  void BeginUseDatabase(TKVRExprToken*) override { ++UsesBegun; }
  void EndUseDatabase(TKVRExprToken*) override { ++UsesEnded; }

  void ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) override {
    if (Kind == ttPROCREF && !SameTextNoLocale(Token->Name(), u"p"))
      ExprError(u"the procedure " + Token->Name() + u" does not exist", Token->Line(), Token->Col());
    if (Kind == ttFUNCREF) {
      if (!SameTextNoLocale(Token->Name(), u"f"))
        ExprError(u"the function " + Token->Name() + u" does not exist", Token->Line(), Token->Col());
      Token->SetDataType(dtInteger);
    }
    TCatalogExpr::ResolveSymbol(Token, Kind, IncludeTemporary);
  }
  std::unique_ptr<TKVRExprToken> FindRoutineParam(std::u16string_view Name, int32_t Index) override {
    if (!SameTextNoLocale(Name, u"p") || Index > 1) return nullptr;
    return Param(Index == 0 ? u"a" : u"b", Index == 0 ? dtInteger : dtCharacter, Index == 0 ? 0 : 10);
  }
  std::unique_ptr<TKVRExprToken> FindFunctionParam(std::u16string_view Name, int32_t Index) override {
    if (!SameTextNoLocale(Name, u"f") || Index > 0) return nullptr;
    return Param(u"x", dtInteger, 0);
  }
  void ExpandInsertColumns(TKVRExprToken* TableRef, TKVRExprToken* ColumnList) override {
    const auto Found = TestCatalog().find(TableRef->Name());
    if (Found == TestCatalog().end()) return;
    for (const TCatalogColumn& Column : Found->second) {
      auto Reference = std::make_unique<TKVRExprToken>();
      Reference->SetTokenType(ttCOLUMNREF);
      Reference->SetName(Column.Name);
      Reference->SetSourceToken(TableRef);
      Reference->SetDataType(Column.DataType);
      Reference->SetSubType(Column.SubType);
      Reference->SetLength(Column.Length);
      ColumnList->AddArgument(std::move(Reference));
    }
  }
  void ProcedureFound(TKVRExprToken* Token) override { ProceduresFound.push_back(Token->Name()); }

  // Runs the release walk a caller runs when it drops a compiled tree.
  void Release() {
    Validater.Initialize(this);
    Validater.Unlock();
  }

  int32_t Opens = 0;
  int32_t Closes = 0;
  int32_t UsesBegun = 0;
  int32_t UsesEnded = 0;
  std::vector<std::u16string> ProceduresFound;

 private:
  static std::unique_ptr<TKVRExprToken> Param(std::u16string Name, int32_t DataType, int32_t Length) {
    auto Token = std::make_unique<TKVRExprToken>();
    Token->SetTokenType(ttPARAM);
    Token->SetTokenOperator(toINPUT);
    Token->SetName(std::move(Name));
    Token->SetDataType(DataType);
    Token->SetLength(Length);
    return Token;
  }

  TEntry FEntry;
};

// Compiles the text: "ok", or the error as "error L:C <inner message>".
inline std::string CompileResult(TStatementExpr& Expr) {
  try {
    Expr.Compile();
    return "ok";
  } catch (const EKVRException& E) {
    return DescribeCompileError(E);
  }
}

inline std::string CompileResult(std::u16string Text, TEntry Entry = TEntry::Statement) {
  TStatementExpr Expr(std::move(Text), Entry);
  return CompileResult(Expr);
}

}  // namespace kvr::test
