/*
 * Runs one SQL statement with parameters as a data set and reruns it when its master data set
 * moves. A changed SQL text goes through ParseSQL, which produces FText and, when asked, a new
 * parameter list. PrepareHandle turns FText into the engine's statement manager, and Execute needs
 * that manager to copy master values, pass the request flags and read back plan and figures. The
 * data link reports master changes to RefreshParams, which closes and reopens the query so that
 * Execute picks up the new values. The PS methods scan the raw SQL text, so they need no prepared
 * statement.
 */
#include "engine/components/kvrquery.h"

#include <utility>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbindexdefs.h"

namespace kvr {

// ---- Master link ----

TDataSet* TKVRQueryDataLink::DetailDataSet() const { return &FQuery; }

void TKVRQueryDataLink::ActiveChanged() {
  // A closed query stays closed: activity of the master refreshes a detail but does not open one.
  if (FQuery.Active()) FQuery.RefreshParams();
}

void TKVRQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TKVRQueryDataLink::RecordChanged(TField* Field) {
  // A null Field stands for the record as a whole; an edit to a single master field does not rerun
  // the query.
  if (Field == nullptr && FQuery.Active()) FQuery.RefreshParams();
}

// ---- Query ----

namespace {

bool SameWord(std::u16string_view A, std::u16string_view B) { return SameTextNoLocale(A, B); }

// A token of token mode as a column name: a bare identifier, or a quoted one without its quotes.
// Empty for anything else.
std::u16string ColumnNameOf(const std::u16string& Token) {
  if (Token.size() >= 2 && Token.front() == u'"' && Token.back() == u'"') return Token.substr(1, Token.size() - 2);
  if (Token.empty() || Token.front() == u'\'' || Token.front() == u'?' || Token.front() == u':') return {};
  // Code units from 0x80 up pass, so names with non-ASCII letters count as bare identifiers.
  for (char16_t C : Token)
    if (!(C == u'_' || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C >= 0x80))
      return {};
  // Rejects ordinals: the 1 in ORDER BY 1 names no column.
  if (Token.front() >= u'0' && Token.front() <= u'9') return {};
  return Token;
}

}  // namespace

TKVRQuery::TKVRQuery(TComponent* AOwner) : TKVRSQLTextDataSet(AOwner) {}

TKVRQuery::~TKVRQuery() {
  try {
    // Done here rather than left to the base destructor, where virtual calls would no longer reach
    // this class's FreeHandle.
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the database gives back what is left when it closes.
  }
}

void TKVRQuery::SQLTextChanged() {
  // At design time the parameters are rebuilt even with ParamCheck off.
  ParseSQL(FParamCheck || ComponentState().Contains(csDesigning));
  DataEvent(dePropertyChange, 0);
}

void TKVRQuery::ParseSQL(bool BuildParams) {
  TParams Fresh(this);
  TKVRSQLTextOptions Options;
  if (BuildParams) {
    Options.ParamCallback = [this](const std::u16string& Name, int32_t ParamType, void* List) {
      AddParam(Name, ParamType, *static_cast<TParams*>(List));
    };
    Options.Params = &Fresh;
  }
  int32_t Position = 1;
  FText = ProcessSQLText(SQL().Text(), Position, Options);
  if (!BuildParams) return;
  TParams& Own = Params();
  // Must come before Own is cleared below, since the old values are read from it.
  Fresh.AssignValues(Own);
  Own.BeginUpdate();
  try {
    // Taking item 0 each time moves the parameters over in marker order, which PrepareHandle
    // relies on when it pairs them by position.
    Own.Clear();
    while (Fresh.Count() > 0) Own.AddParam(Fresh.RemoveParam(Fresh.Items(0)));
  } catch (...) {
    Own.EndUpdate();
    throw;
  }
  Own.EndUpdate();
}

TKVRSQLStatementType TKVRQuery::StatementType() const {
  // The cast needs the enum's numbering to stay in step with the codes ClassifySQLStatement
  // returns.
  return static_cast<TKVRSQLStatementType>(ClassifySQLStatement(SQL().Text()));
}

// ---- Preparing ----

void TKVRQuery::CheckPreparable() const {
  if (Trim(FText).empty()) DatabaseError(SKVRNoSQLStatement, this);
}

void TKVRQuery::CheckExecutable() const {
  // Counts lines only, so a text of one blank line passes here; CheckPreparable is the one that
  // trims.
  if (SQL().Count() == 0) DatabaseError(SKVRNoSQLStatement, this);
}

void TKVRQuery::PrepareHandle(TKVRDatabaseManager& Database) {
  FStatementHandle = CallEngine(this, [&] { return Database.PrepareStatement(FText); });
  try {
    TKVRParamValues& Values = FStatementHandle->ParamValues();
    TParams& Own = Params();
    // Pairs by position and stops at the shorter list, as Params may hold fewer or more entries
    // than the statement has markers when ParamCheck is off.
    for (int32_t I = 0; I < Values.Count() && I < Own.Count(); ++I) {
      TParam& Param = *Own.Items(I);
      TKVRParamValue& Value = *Values.Items(I);
      Param.SetParamType(EngineToParamType(Value.ParamType()));
      // A data type already set on the parameter wins over the engine's.
      if (Param.DataType() == ftUnknown) SetParamDataTypeFromValue(Param, Value);
    }
  } catch (...) {
    Database.FreeStatementManager(FStatementHandle);
    throw;
  }
}

void TKVRQuery::FreeHandle(TKVRDatabaseManager* Database) {
  if (FStatementHandle == nullptr) return;
  // With no database there is nothing to give the manager back to, so only the pointer is dropped.
  if (Database != nullptr) CallEngine(this, [&] { Database->FreeStatementManager(FStatementHandle); });
  FStatementHandle = nullptr;
}

// ---- Executing ----

void TKVRQuery::SetRequestSensitive(bool Value) {
  // Tested before the open check, so assigning the current value to an open query raises nothing.
  if (Value == FRequestSensitive) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FRequestSensitive = Value;
}

void TKVRQuery::SetRequestPlan(bool Value) {
  if (Value == FRequestPlan) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  FRequestPlan = Value;
}

bool TKVRQuery::Sensitive() const {
  if (FStatementHandle == nullptr) return false;
  return CallEngine(this, [&] { return FStatementHandle->LiveResult(); });
}

std::unique_ptr<TKVRCursor> TKVRQuery::Execute() {
  if (DataSource() != nullptr) SetParamsFromMaster();
  // Dereferenced without a check: the statement must be prepared before Execute is called.
  TKVRStatementManager& Statement = *FStatementHandle;
  Statement.SetWantLiveResult(FRequestSensitive);
  Statement.SetWantConstrained(FConstrained);
  Statement.SetWantExecutionPlan(FRequestPlan);
  return ExecuteManager(Statement, [&] {
    // The engine may leave lines of an earlier execution or of its preparation there when none was
    // asked for.
    FPlan.SetText(FRequestPlan ? Statement.ExecutionPlan() : std::u16string());
    FRowsAffected = Statement.AffectedRowCount();
    FExecutionResult = Statement.StmtResult();
  });
}

void TKVRQuery::ExecSQL() { ExecuteOpening(); }

// ---- Master ----

void TKVRQuery::SetParamsFromMaster() {
  TDataSet* Master = DataSource()->DataSet();
  if (Master == nullptr) return;
  TParams& Own = Params();
  for (int32_t I = 0; I < Own.Count(); ++I) {
    TParam& Param = *Own.Items(I);
    // A bound parameter keeps its own value and needs no master field of its name.
    if (Param.Bound()) continue;
    TField* Field = Master->FieldByName(Param.Name());
    Param.AssignFieldValue(*Field, Field->Value());
    // Cleared again so that the next execution does not skip this parameter and copies the
    // master's new value.
    Param.SetBound(false);
  }
}

void TKVRQuery::RefreshParams() {
  TControlsDisabled Disabled(*this);
  TDataSource* Source = DataSource();
  TDataSet* Master = Source != nullptr ? Source->DataSet() : nullptr;
  // A closed master, or one in dsSetKey whose fields hold search values rather than a row, leaves
  // the query open on its present rows.
  if (Master == nullptr || !Master->Active() || Master->State() == dsSetKey) return;
  Close();
  Open();
}

void TKVRQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* Source = DataSource();
  if (Source == nullptr || Source->DataSet() == nullptr) return;
  for (int32_t I = 0; I < Params().Count(); ++I) {
    const std::u16string& Name = Params().Items(I)->Name();
    TField* Master = Source->DataSet()->FindField(Name);
    if (Master == nullptr) continue;
    MasterFields.push_back(Master);
    if (TField* Detail = FindField(Name)) DetailFields.push_back(Detail);
  }
}

// ---- Provider support ----

std::u16string TKVRQuery::PSGetTableName() {
  const std::u16string Text = SQL().Text();
  int32_t Position = 1;
  for (;;) {
    const std::u16string Word = NextSQLWord(Text, Position);
    if (Word.empty()) return {};
    // The first of these words in the text decides: SELECT * FROM A JOIN B gives A.
    if (SameWord(Word, u"FROM") || SameWord(Word, u"INTO") || SameWord(Word, u"UPDATE"))
      return NextSQLWord(Text, Position);
  }
}

void TKVRQuery::PSSetCommandText(const std::u16string& CommandText) {
  if (!CommandText.empty()) SetSQLText(CommandText);
}

// Traced example: ORDER BY T.Name DESC, Id gives Fields "Name;Id" and DescFields "Name".
std::unique_ptr<TIndexDef> TKVRQuery::PSGetDefaultOrder() {
  if (std::unique_ptr<TIndexDef> Inherited = TKVRDBDataSet::PSGetDefaultOrder()) return Inherited;
  const std::u16string Text = SQL().Text();
  int32_t Position = 1;
  std::u16string Token;
  // To the ORDER BY of the statement.
  for (bool Order = false;;) {
    // Order remembers whether the previous token was ORDER, so BY ends the search only directly
    // after it; GROUP BY passes by.
    Token = NextSQLToken(Text, Position);
    if (Token.empty()) return nullptr;
    if (Order && SameWord(Token, u"BY")) break;
    Order = SameWord(Token, u"ORDER");
  }
  std::u16string Fields;
  std::u16string DescFields;
  auto Append = [](std::u16string& List, const std::u16string& Name) {
    if (!List.empty()) List += u';';
    List += Name;
  };
  for (;;) {
    std::u16string Name = ColumnNameOf(NextSQLToken(Text, Position));
    if (Name.empty()) return nullptr;
    Token = NextSQLToken(Text, Position);
    // A qualified name orders by its column.
    while (Token == u".") {
      // Each further part replaces the name, so A.B.C ends as C.
      Name = ColumnNameOf(NextSQLToken(Text, Position));
      if (Name.empty()) return nullptr;
      Token = NextSQLToken(Text, Position);
    }
    Append(Fields, Name);
    if (SameWord(Token, u"DESC") || SameWord(Token, u"DESCENDING")) {
      Append(DescFields, Name);
      Token = NextSQLToken(Text, Position);
    } else if (SameWord(Token, u"ASC") || SameWord(Token, u"ASCENDING")) {
      Token = NextSQLToken(Text, Position);
    }
    if (Token == u",") continue;
    // The list ends with the text or a clause of its own (RANGE, FOR, ...); anything else is an
    // expression, which orders by no column.
    if (!Token.empty() && ColumnNameOf(Token).empty()) return nullptr;
    break;
  }
  auto Index = std::make_unique<TIndexDef>();
  Index->SetFields(Fields);
  Index->SetDescFields(DescFields);
  return Index;
}

}  // namespace kvr
