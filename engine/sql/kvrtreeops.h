// Questions about what a token tree holds, rewrites of conditions (mirroring, negating, pushing NOT
// inward), and the operations on a query's FROM clause that number, move and re-root sources and
// joins. Shared by the validater, the optimiser and the statement executor. A tree is used by one
// thread at a time; none of these raise except GetJoinIndexThreshold.
//
// The common walk of the queries: a ttBINARY is searched in both operands, a ttEXTBINARY, ttFUNCREF or
// ttROWVALUE in its arguments, a ttUNARY in its operand; no other kind of node is entered, so a
// subquery is not searched.
#pragma once

#include <cstdint>

#include "engine/values/kvrexpr.h"

namespace kvr {

// ---- Condition rewrites ----

// GE <-> LE, GT <-> LT; every other operator unchanged.
void MirrorOperator(TKVRExprToken& Token);
// Exchanges the operands (both keep Token as their upper token).
void SwapOperands(TKVRExprToken& Token);
// MirrorOperator, then SwapOperands: 5 < x becomes x > 5.
void FlipComparison(TKVRExprToken& Token);
// FlipComparison on a comparison; on any other ttBINARY both operands, on a ttUNARY its operand.
void FlipComparisons(TKVRExprToken& Token);
// AND <-> OR, EQ <-> NE, GE <-> LT, GT <-> LE; others unchanged.
void NegateOperator(TKVRExprToken& Token);
// Each predicate <-> its NOT form (IS NULL <-> IS NOT NULL); others unchanged.
void NegateExtOperator(TKVRExprToken& Token);
// A takes B's operand place under B's parent and B takes A's place under A's parent. Both must be
// operands (left or right) of a parent, and neither may lie inside the other.
void SwapWith(TKVRExprToken& A, TKVRExprToken& B);
// The condition with NOT pushed inward (negated when Negate): AND and OR are walked and swapped,
// comparisons and predicates negated, NOT nodes removed. A node that cannot be negated in place gets a
// NOT of its own, so the meaning is kept. The result keeps Token's upper token.
TKVRExprTokenPtr RemoveNot(TKVRExprTokenPtr Token, bool Negate);

// ---- Questions about a tree (the common walk) ----

bool HasColumnRefs(const TKVRExprToken* Token);
bool HasSelectColumnRefs(const TKVRExprToken* Token);
bool HasSubqueries(const TKVRExprToken* Token);
bool HasCorrelatedSubqueries(const TKVRExprToken* Token);
bool HasAggregates(const TKVRExprToken* Token);
bool HasUDFCalls(const TKVRExprToken* Token);
// A column reference whose query has a FROM clause and whose source is not the first FROM source.
bool HasJoinedColumnRefs(const TKVRExprToken* Token);
// A ? marker bound to an input parameter; also searched: a join's condition and, in a query, the select
// expressions, derived queries, source conditions and joins, WHERE, HAVING and RANGE values.
bool HasInputParamRefs(const TKVRExprToken* Token);
// Whether Token (a query: also its subqueries) calls a routine or a built-in whose answer can change
// while the tables stay as they are (RAND, the clock, LASTIDENTITY and the other session states).
bool HasVolatileCalls(const TKVRExprToken* Token);
// A column reference, or a row value of column references only.
bool IsColumnRefOnly(const TKVRExprToken* Token);
// Whether an operation other than a comparison combines columns of two sources of Token's query.
bool MixesSources(const TKVRExprToken* Token);
// Up to two different sources of a query read by the column references of a part: two are enough to
// know that some column of another source is there.
struct TKVRSourcePair {
  const TKVRExprToken* First = nullptr;
  const TKVRExprToken* Second = nullptr;
  bool HasRefs = false;

  void Add(const TKVRExprToken* Source);
  void Merge(const TKVRSourcePair& Other);
  // Some source of this part differs from some source of Other.
  bool DiffersFrom(const TKVRSourcePair& Other) const;
};
// The sources of Owner that Token reads, and MixesSources for Token as a part of Owner (the pair is
// incomplete when it mixes). A part of an AND or OR then answers for the whole: the whole mixes when
// a part does or when the two parts' pairs differ.
TKVRSourcePair ReadSources(const TKVRExprToken* Token, const TKVRExprToken* Owner, bool& Mixes);
// Whether the condition refers to Source through a column (AND, OR, comparisons, predicates, calls,
// row values and NOT; any other node answers false).
bool ReferencesSource(const TKVRExprToken* Token, const TKVRExprToken* Source);
// Some argument of Token references Source.
bool ArgumentsReferenceSource(const TKVRExprToken* Token, const TKVRExprToken* Source);
// Going up from the parent: the first query that is not the second operand of a set operation.
TKVRExprToken* OwnerBaseQuery(const TKVRExprToken* Token);
// The query of the statement that Token belongs to: up through subqueries, stopping at a first query
// that is not a derived table.
TKVRExprToken* OwnerStatementQuery(const TKVRExprToken* Token);

// ---- The FROM clause of a query token (nothing, false or nullptr without FROM) ----

bool HasJoins(const TKVRExprToken& Query);
bool HasWhereOrSourceConditions(const TKVRExprToken& Query);
bool HasNoJoinOptimize(const TKVRExprToken& Query);
bool HasJoinOptimizeCosts(const TKVRExprToken& Query);
bool HasJoinIndexThreshold(const TKVRExprToken& Query);
// The threshold hint in percent as a share (25 gives 0.25); 0 without the hint. Raises the conversion
// error when the hint's text is not an integer.
double GetJoinIndexThreshold(const TKVRExprToken& Query);
// The first source in FROM order that owns a join of Operator targeting Target.
TKVRExprToken* FindJoinSource(const TKVRExprToken& Query, TKVRTokenOperator Operator,
                              const TKVRExprToken* Target);
bool IsInnerJoinTarget(const TKVRExprToken& Query, const TKVRExprToken* Source);
// Source, or a source that reaches it through inner joins, is the target of a join of Operator.
bool IsJoinTargetVia(const TKVRExprToken& Query, TKVRTokenOperator Operator, const TKVRExprToken* Source);
// Some join other than Join targets Source.
bool IsTargetOfOtherJoin(const TKVRExprToken& Query, const TKVRExprToken* Join, const TKVRExprToken* Source);
// Position of each source := its index in FROM; with Deep, of each join := its index in its list.
void NumberSources(TKVRExprToken& Query, bool Deep);
// With Move, B leaves its place and is inserted at A's place; without, A and B exchange places. The
// sources are numbered again.
void MoveSource(TKVRExprToken& Query, const TKVRExprToken* A, const TKVRExprToken* B, bool Move);
// Where Join goes in Source's join list: after the last join whose target Join needs; failing that an
// inner join before the first outer join, any other join at the front.
int32_t JoinInsertPosition(const TKVRExprToken& Source, const TKVRExprToken& Join);
// Makes Target the owner of the join of Operator (or a cross join) that points at it: the join moves
// under Target pointing back, a right outer join becoming a left one with its comparisons flipped,
// and Target takes the old owner's place in FROM. False when no such join exists.
bool ReverseJoin(TKVRExprToken& Query, TKVRTokenOperator Operator, TKVRExprToken* Target, bool KeepPosition);
// Every join other than a cross join refers to no source placed after its owner but its own target.
bool JoinsAreOrdered(const TKVRExprToken& Query);
bool JoinRefersToEarlierSources(const TKVRExprToken& Query, const TKVRExprToken& Source,
                                const TKVRExprToken& Join);

// ---- Optimisation levels of combined conditions ----

int32_t AndOptimizeType(int32_t A, int32_t B);
int32_t OrOptimizeType(int32_t A, bool ATextSearch, int32_t B, bool BTextSearch);

}  // namespace kvr
