// A FROM clause built by hand as the compiler leaves it (a clause of table references, each with its
// join clause as argument 2), its sources' cursor values opened through the session's evaluator, and
// join conditions made query filters on the inner sources' cursors as the query manager makes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/local/cursor/kvrcursorvalue.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/session/kvrsession.h"
#include "kvrfilter_fixtures.h"

namespace kvr::test {

class TJoinSources {
 public:
  // The session's evaluator runs under a copy of Db's context (its database current) while this lives.
  explicit TJoinSources(TFilterDatabase& Db) : FDb(Db), FFrame(Db.Session->Evaluator(), Db.Context) {}
  // The values hold cursors and database uses: they go before the context.
  ~TJoinSources() { Sources.reset(); }
  TJoinSources(const TJoinSources&) = delete;
  TJoinSources& operator=(const TJoinSources&) = delete;

  TKVRLocalExprEvaluator& Evaluator() { return FDb.Session->Evaluator(); }

  // The FROM clause with a table reference per name, at line 1 and column 10 * (position + 1).
  void MakeSources(const std::vector<std::u16string>& Names) {
    Sources = std::make_unique<TKVRExprToken>();
    Sources->SetTokenType(ttCLAUSE);
    for (const std::u16string& Name : Names) {
      auto Source = std::make_unique<TKVRExprToken>();
      Source->SetTokenType(ttTABLEREF);
      Source->SetName(Name);
      Source->SetLine(1);
      Source->SetCol(10 * (Sources->NumArguments() + 1));
      Source->SetPosition(Sources->NumArguments());
      Source->AddArgument(nullptr);
      for (int I = 0; I < 2; ++I) {
        auto Clause = std::make_unique<TKVRExprToken>();
        Clause->SetTokenType(ttCLAUSE);
        Source->AddArgument(std::move(Clause));
      }
      Sources->AddArgument(std::move(Source));
    }
  }

  TKVRExprToken& Source(int32_t Index) { return *Sources->ArgumentTokens(Index); }
  TKVRCursorValue& Value(int32_t Index) { return *static_cast<TKVRCursorValue*>(Source(Index).Value()); }

  // Each source opened through the evaluator (the table-reference hook).
  void OpenAll() {
    for (int32_t I = 0; I < Sources->NumArguments(); ++I) Evaluator().Evaluate(Sources->ArgumentTokens(I));
  }

  // A join from source From to source Inner; unless it is a CROSS JOIN, its condition "InnerColumn =
  // column OuterPosition of source Outer" becomes a query filter of the inner source's cursor. The
  // sources must be open.
  TKVRExprToken& AddJoin(int32_t From, TKVRTokenOperator Operator, int32_t Inner, const std::u16string& InnerColumn = u"",
                         int32_t Outer = 0, int32_t OuterPosition = 0) {
    TKVRExprToken& Target = Source(Inner);
    auto Made = std::make_unique<TKVRExprToken>();
    Made->SetTokenType(ttJOIN);
    Made->SetTokenOperator(Operator);
    Made->SetTargetToken(&Target);
    TKVRExprToken& Joins = *Source(From).ArgumentTokens(2);
    Made->SetPosition(Joins.NumArguments());
    TKVRExprToken& Join = *Joins.AddArgument(std::move(Made));
    if (Operator == toCROSSJOIN) return Join;
    TKVRLocalCursor& Cursor = *Value(Inner).Cursor();
    // The condition compiled over the inner cursor, its right side then made a reference to the outer
    // source's column, as the validater binds a column of another source.
    TKVRExprFilter Scratch(Cursor, Evaluator().Context());
    Scratch.Expr().SetExpression(InnerColumn + u" = 0");
    Scratch.Expr().Compile();
    std::unique_ptr<TKVRExprToken> Condition = Scratch.Expr().ReleaseTokens();
    auto Reference = std::make_unique<TKVRExprToken>();
    Reference->SetTokenType(ttCOLUMNREF);
    Reference->SetName(u"Outer");
    Reference->AssignType(*Condition->LeftToken());
    Reference->SetPosition(OuterPosition);
    Reference->SetSourceToken(&Source(Outer));
    Condition->SetRightToken(std::move(Reference));
    Join.AddArgument(std::move(Condition));
    TKVRQueryFilterOptions Options;
    Options.TargetTableToken = &Target;
    TKVRLocalFilter& Filter = Cursor.CreateQueryFilter(Evaluator().Context(), Join.ArgumentTokens(0), Options);
    Filter.Prepare(0);
    Join.SetFilterObject(&Filter);
    return Join;
  }

  std::unique_ptr<TKVRExprToken> Sources;

 private:
  TFilterDatabase& FDb;
  TKVRContextFrame FFrame;
};

}  // namespace kvr::test
