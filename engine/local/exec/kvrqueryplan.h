// The execution-plan text of the statement executors: the lines every plan shares (rulers, the
// banner naming the engine, section headings, filter lines, the closing count and time) and the names
// and SQL texts those lines carry. The SELECT executor's own plan lines are members of
// TKVRQueryManager, written in kvrqueryplan.cpp. A writer serves one executor on its session's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TKVRExecutionManager;
class TKVRExprBuilder;
class TKVRExprToken;
class TKVRLocalFilter;

// The engine version and build execution plans name.
inline constexpr std::u16string_view KVRPlanVersion = u"2.38";
inline constexpr std::u16string_view KVRPlanBuild = u"2";

// Appends lines to one executor's plan through its AddToExecutionPlan, every line wrapped at 80
// columns unless said otherwise.
class TKVRPlanWriter {
 public:
  explicit TKVRPlanWriter(TKVRExecutionManager& Manager) : FManager(Manager) {}

  void Line(std::u16string_view Text);
  // Text as one piece, not wrapped (a plan copied into another).
  void Piece(std::u16string_view Text);
  void Blank() { Line(u""); }
  // 80 equal signs / 80 hyphens.
  void DoubleRuler();
  void SingleRuler();
  // Heading, hyphens as long as it, a blank line.
  void Section(std::u16string_view Heading);
  // Double ruler, "SQL <Kind> (Executed by Kestrel 2.38 Build 2)", a blank line, the note on the SQL
  // shown, a blank line when BlankAfterNote, double ruler, a blank line.
  void Banner(std::u16string_view Kind, bool BlankAfterNote);
  // "The following filter condition was applied to the <table> table:", a blank line, the filter's
  // plan (its condition with the optimiser's notes), a blank line.
  void TableFilter(const TKVRExprToken& Table, TKVRLocalFilter& Filter);
  // The same for a join condition's filter on the joined table; when the joined rows are found by a
  // key search per row, "The rows of the <table> table were found by a key search for each row joined
  // to them" and a blank line follow.
  void JoinFilter(const TKVRExprToken& Table, TKVRLocalFilter& Filter);
  // "The following filter condition was applied to the result set rows as they were generated:", a
  // blank line, the condition's SQL text, a blank line.
  void RowCondition(TKVRExprBuilder& Builder, const TKVRExprToken& Condition);
  // Double ruler, "<Rows> row(s) <PastTense> in <seconds> secs" (after an abort led by "The
  // execution was aborted, "), double ruler, a blank line.
  void Closing(bool Completed, int32_t Rows, std::u16string_view PastTense, uint32_t Milliseconds);

 private:
  TKVRExecutionManager& FManager;
};

// A table as plan lines name it: its name, and its correlation name in parentheses when it has one.
std::u16string PlanTableName(const TKVRExprToken& Table);
// Milliseconds as seconds in general format: 0, 0.015, 1.5.
std::u16string PlanSeconds(uint32_t Milliseconds);
// The session's SQL text builder of the executor's database.
TKVRExprBuilder& PlanBuilder(TKVRExecutionManager& Manager);
// A whole statement (a query, or an INSERT, UPDATE or DELETE root) as the plan shows it: with line
// breaks, without the optimiser's notes or indentation, starting with its first word.
std::u16string PlanStatementText(TKVRExprBuilder& Builder, const TKVRExprToken& Statement);
// One condition on one line, without the optimiser's notes.
std::u16string PlanConditionText(TKVRExprBuilder& Builder, const TKVRExprToken& Condition);

}  // namespace kvr
