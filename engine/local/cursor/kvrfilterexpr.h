// The condition of an expression filter: SQL text compiled over a cursor's columns, and the
// optimisation hook through which the compiler's optimiser learns, per condition, which index of the
// cursor's table answers it, how many rows it selects and what reading them costs. The query form
// holds the WHERE tree a query hands over, without owning it. Used by the thread of the session that
// owns the filter's cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/kvrcatobject.h"

namespace kvr {

class TKVRExprFilter;

class TKVRFilterExpr : public TKVRCatalogExpr {
 public:
  // An expression of the catalog of OwnerFilter's cursor's database, bound to that cursor.
  explicit TKVRFilterExpr(TKVRExprFilter& OwnerFilter);

  TKVRExprFilter& Filter() const { return FFilter; }

  // "filter expression".
  std::u16string TypeName() const override;
  // A Boolean condition (type 4, Booleans transformed).
  void ValidateTokens() override;
  // The cursor's table name.
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override;
  // Column references bind to the cursor's columns by name (the column list's not-found error when
  // missing), taking position and type of the column's source column; other names as in the catalog.
  void ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) override;
  // Row size and row count of the cursor's table manager.
  int32_t GetRowSize() override;
  int32_t GetRowCount() override;
  std::u16string GetOptimizeTableName() override;
  // Marks one condition: index, names and, under cost optimisation, count, cost and the key-search
  // choice (TokenID 1) of LIKE and the text-search operators.
  void OptimizeCondition(TKVRExprToken* Token) override;
  // Uncompiled (the catalog is not marked changed: a filter is no catalog object).
  void Invalidate() override;
  // The session's parser, validater and builder.
  TKVRSQLCompiler Compiler() const override;
  // The cursor's table.
  TKVRConfigObject* GetDefaultTable() const override;
  // The compiler's optimisation, then the filter's OptimizeType becomes the root's.
  void Optimize() override;

 protected:
  // An expression with the text-search operators allowed; no aggregates, parameters, sub-query
  // tables or qualifiers.
  TKVRParseOptions ParseOptions() const override;

 private:
  // Index, names and (with Counted) count and cost of a condition on Column served by IndexNumber.
  void MarkCondition(TKVRExprToken& Token, TKVRExprToken& Column, int32_t IndexNumber);
  void SetCount(TKVRExprToken& Token, int32_t Count, int32_t IndexNumber);

  TKVRExprFilter& FFilter;
};

// The WHERE condition of a query whose result is the filter's cursor.
class TKVRQueryFilterExpr : public TKVRFilterExpr {
 public:
  // CopyTokens false: the tree belongs to the query that hands it over (SetTokens only points at
  // it); the filter neither frees nor resets it. Fixed for the expression's life.
  TKVRQueryFilterExpr(TKVRExprFilter& OwnerFilter, bool CopyTokens)
      : TKVRFilterExpr(OwnerFilter), FCopyTokens(CopyTokens) {}

  bool CopyTokens() const { return FCopyTokens; }
  bool OwnsTokens() const override { return FCopyTokens; }

 private:
  bool FCopyTokens = false;
};

}  // namespace kvr
