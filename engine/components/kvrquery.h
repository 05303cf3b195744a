// The query data set: one SQL statement with named parameters, prepared once through its database's
// statement manager and executed with the parameter values; a statement with a result set opens the
// data set over its cursor. It reports the plan, rows affected and statement kind, and can take its
// parameter values from the current row of a master data set.
// Threads: the thread that owns the query's session, as every data set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrsqlscan.h"
#include "engine/components/kvrstmtdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVRQuery;
class TKVRStatementManager;

inline constexpr std::u16string_view SKVRNoSQLStatement = u"No SQL statement specified";

// The master link of a query: a new row, scroll or reopening of the master reopens the query.
class TKVRQueryDataLink : public TDetailDataLink {
 public:
  explicit TKVRQueryDataLink(TKVRQuery& Query) : FQuery(Query) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;

 private:
  TKVRQuery& FQuery;
};

class TKVRQuery : public TKVRSQLTextDataSet {
 public:
  explicit TKVRQuery(TComponent* AOwner);
  // Disconnects (closes, then unprepares).
  ~TKVRQuery() override;
  std::u16string ClassName() const override { return u"TKVRQuery"; }

  // ---- SQL text and parameters ----
  // A changed SQL text rewrites Text and, with ParamCheck, rebuilds Params (one input parameter of
  // unknown type per marker, in text order; values of same-named old parameters kept).
  // The SQL as prepared: each parameter marker written as "?".
  const std::u16string& Text() const { return FText; }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  // The kind of statement the SQL lines hold (stScript and stProcedureCall beyond the named kinds).
  TKVRSQLStatementType StatementType() const;

  // ---- Preparing (Prepare: "No SQL statement specified" for an empty Text; Params take the engine's
  // kinds, and its types where theirs are unknown) ----
  TKVRStatementManager* StatementHandle() const { return FStatementHandle; }

  // ---- Executing ----
  // Closed required: takes dbfOpened, prepares when needed, copies the master's values and runs the
  // statement. A result set leaves the data set open on it (the flag kept until it closes); none gives
  // the flag back at once, as does a failure.
  void ExecSQL();
  // Ask for a live result, constrained rows written through it, and the plan; changing one needs the
  // query closed.
  bool RequestSensitive() const { return FRequestSensitive; }
  void SetRequestSensitive(bool Value);
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  bool RequestPlan() const { return FRequestPlan; }
  void SetRequestPlan(bool Value);
  // Whether the last execution returned a live result; false while unprepared.
  bool Sensitive() const;
  // Figures of the last execution: the plan (empty unless asked for), rows affected, seconds taken
  // and the statement's result flag.
  const TStrings& Plan() const { return FPlan; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool ExecutionResult() const { return FExecutionResult; }

  // ---- Master ----
  // "Circular datalinks are not allowed" when Value shows this query or one that follows it.
  void SetDataSource(TDataSource* Value) { FDataLink.SetMasterSource(Value); }
  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }
  // For each parameter, in order, named as a field of the master: that master field, and the query's
  // field of the same name when it has one.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  // ---- Provider support ----
  // The first name after FROM, INTO or UPDATE in the SQL text.
  std::u16string PSGetTableName() override;
  void PSSetCommandText(const std::u16string& CommandText) override;
  void PSExecute() override { ExecSQL(); }
  // The ORDER BY columns of a plain column list (descending ones in DescFields); nullptr otherwise.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;

 protected:
  friend class TKVRQueryDataLink;
  void CheckPreparable() const override;
  void CheckExecutable() const override;
  void PrepareHandle(TKVRDatabaseManager& Database) override;
  void FreeHandle(TKVRDatabaseManager* Database) override;
  // The master's values copied in first, the request flags set, the plan and figures read after.
  std::unique_ptr<TKVRCursor> Execute() override;
  // The master moved or reopened: an open query closes and opens again with its new values.
  void RefreshParams();

 private:
  void SQLTextLoaded() override { ParseSQL(false); }
  void SQLTextChanged() override;
  // Text from the SQL lines; with BuildParams a fresh parameter list as well.
  void ParseSQL(bool BuildParams);
  void SetParamsFromMaster();

  TKVRStatementManager* FStatementHandle = nullptr;
  TStringList FPlan;
  bool FRequestPlan = false;
  std::u16string FText;
  TKVRQueryDataLink FDataLink{*this};
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};

}  // namespace kvr
