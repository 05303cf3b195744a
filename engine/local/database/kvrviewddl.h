// Views, functions and procedures as their definition statements make them: the function codes under
// which the statements' failures are logged, and the steps that fill a view or routine handed out by
// the database manager's Begin operation from a compiled CREATE or ALTER statement. The database
// manager's operations themselves are declared with it (kvrdbmanager.h). Used by the thread holding
// the session; no locks of its own.
#pragma once

#include <cstdint>

namespace kvr {

class TKVRExprEvaluator;
class TKVRExprToken;
class TKVRRoutine;
class TKVRView;

constexpr int32_t KVRFunctionCreateView = 130;
constexpr int32_t KVRFunctionAlterView = 131;
constexpr int32_t KVRFunctionDropView = 132;
constexpr int32_t KVRFunctionRenameView = 134;
constexpr int32_t KVRFunctionCreateFunction = 160;
constexpr int32_t KVRFunctionAlterFunction = 161;
constexpr int32_t KVRFunctionDropFunction = 162;
constexpr int32_t KVRFunctionRenameFunction = 163;
constexpr int32_t KVRFunctionCreateProcedure = 170;
constexpr int32_t KVRFunctionAlterProcedure = 171;
constexpr int32_t KVRFunctionDropProcedure = 172;
constexpr int32_t KVRFunctionRenameProcedure = 173;

// CREATE or ALTER VIEW ([0] name, [1] validated query, [2] check option, [3] DESCRIPTION, [4]
// VERSION, [5] ATTRIBUTES; the statement's constant is the query's text as written). A text that
// differs from the view's stored one in any way (case and spacing too) clears the view's columns and
// indexes and derives them again from the query: a query that a cursor over one table can serve
// makes the view updateable, any other one makes it a read-only result. The same text keeps columns
// and indexes. Then the options that are given, each evaluated by Evaluator. Raises on failure.
void AssignViewDefinition(TKVRExprEvaluator& Evaluator, TKVRView& View, TKVRExprToken& Statement);

// CREATE or ALTER FUNCTION and PROCEDURE ([0] routine name token with parameters, result and body or
// EXTERNAL NAME, [1] DESCRIPTION, [2] VERSION, [3] ATTRIBUTES): the stored text becomes the
// statement's constant, parameters, result and module are built from [0], then the options given.
void AssignRoutineDefinition(TKVRExprEvaluator& Evaluator, TKVRRoutine& Routine, TKVRExprToken& Statement);

}  // namespace kvr
