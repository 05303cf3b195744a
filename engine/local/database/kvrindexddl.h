// The index and trigger definition statements as the interpreter runs them: the function codes
// their failures are logged under, and the steps that fill an index, text index or trigger handed
// out by the database manager's Begin operations from the statement token (CREATE on the new
// object, ALTER INDEX on a new copy, ALTER TRIGGER on the catalog's own trigger). Used by the thread
// holding the session; no locks of its own.
#pragma once

#include <cstdint>

namespace kvr {

class TKVRBaseTable;
class TKVRCatalogIndex;
class TKVRConfig;
class TKVRExprEvaluator;
class TKVRExprToken;
class TKVRTrigger;
class TKVRUser;
class TKVRVirtualTable;

// Function codes under which failed statements are logged.
constexpr int32_t KVRFunctionCreateIndex = 140;
constexpr int32_t KVRFunctionAlterIndex = 141;
constexpr int32_t KVRFunctionDropIndex = 142;
constexpr int32_t KVRFunctionRenameIndex = 143;
constexpr int32_t KVRFunctionCreateTrigger = 150;
constexpr int32_t KVRFunctionAlterTrigger = 151;
constexpr int32_t KVRFunctionDropTrigger = 152;
constexpr int32_t KVRFunctionRenameTrigger = 154;
constexpr int32_t KVRFunctionEnableTrigger = 155;
constexpr int32_t KVRFunctionDisableTrigger = 156;
constexpr int32_t KVRFunctionEnableDefaults = 270;
constexpr int32_t KVRFunctionDisableDefaults = 271;
constexpr int32_t KVRFunctionEnableGenerated = 272;
constexpr int32_t KVRFunctionDisableGenerated = 273;

// Fills indexes and triggers from the tokens of CREATE and ALTER INDEX, TEXT INDEX and TRIGGER.
// Expressions of the statement (word length, position) are evaluated by Evaluator; collations are
// bound for CurrentUser; word generators are looked up in Config. Every step raises on failure; an
// index or trigger column made by a step and not yet in its list is freed by that step.
class TKVRIndexDefiner {
 public:
  TKVRIndexDefiner(TKVRExprEvaluator& Evaluator, TKVRUser* CurrentUser, TKVRConfig* Config)
      : FEvaluator(Evaluator), FCurrentUser(CurrentUser), FConfig(Config) {}
  TKVRIndexDefiner(const TKVRIndexDefiner&) = delete;
  TKVRIndexDefiner& operator=(const TKVRIndexDefiner&) = delete;

  // INDEX: alter state emptied, a plain index (type 0), its key columns replaced by those of [2] in
  // order, DESCRIPTION [3] when given.
  void AssignIndexDefinition(TKVRVirtualTable& Table, TKVRCatalogIndex& Index, TKVRExprToken& Statement);
  // TEXT INDEX: type 4, INDEXED WORD LENGTH [4], the key column of [2], DESCRIPTION [3]; FILTER TYPE
  // COLUMN [5] and WORD GENERATOR [6] set the property when they name one and clear it when they name
  // none. An absent clause leaves the property as the index has it.
  void AssignTextIndexDefinition(TKVRVirtualTable& Table, TKVRCatalogIndex& Index, TKVRExprToken& Statement);
  // A key column on the table's column that the index column entry names (401 when none), with its
  // COLLATE [1] and descending when the direction [2] is DESC.
  void AddIndexColumn(TKVRVirtualTable& Table, TKVRCatalogIndex& Index, TKVRExprToken& ColumnSpecification);

  // The action time and type from the name token [0], the watched columns of [1], the position of
  // AT [2] (1-based in the statement, stored 0-based, marked as changed with the old position kept),
  // the condition text of WHEN [4] (empty without), the definition text of the statement and
  // DESCRIPTION [5].
  void AssignTriggerDefinition(TKVRBaseTable& Table, TKVRTrigger& Trigger, TKVRExprToken& Statement);
  // A watched column on the table's column of that name (401 when none).
  void AddTriggerColumn(TKVRBaseTable& Table, TKVRTrigger& Trigger, TKVRExprToken& ColumnName);

 private:
  // The key columns of Index replaced by those of the statement's [2].
  void AssignIndexColumns(TKVRVirtualTable& Table, TKVRCatalogIndex& Index, TKVRExprToken& Statement);
  // Evaluates an expression clause of the statement; a clause without a value raises.
  TKVRExprToken& Evaluated(TKVRExprToken& Token);

  TKVRExprEvaluator& FEvaluator;
  TKVRUser* FCurrentUser;
  TKVRConfig* FConfig;
};

}  // namespace kvr
