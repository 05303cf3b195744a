#include "engine/components/kvrquery.h"

#include <exception>
#include <utility>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbindexdefs.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// ---- Event routing ----

TKVRSessionEventRoute::TKVRSessionEventRoute(TKVRSessionManager& Session, TKVRExecutableManager* Manager,
                                             THandlers Handlers)
    : FSession(Session),
      FSavedProgress(Session.OnProgress()),
      FSavedStatus(Session.OnStatusMessage()),
      FSavedLog(Session.OnLogMessage()),
      FHandlers(std::move(Handlers)) {
  if (Manager != nullptr) {
    Manager->SetWantProgress(static_cast<bool>(FHandlers.Progress));
    Manager->SetWantStatusMessages(static_cast<bool>(FHandlers.StatusMessage));
    Manager->SetWantLogMessages(static_cast<bool>(FHandlers.LogMessage));
  }
  // The handlers stay here, the session holds only a pointer to this route: a call started inside a
  // handler replaces the session's function while it runs, so each one reads the route out of its
  // closure before calling and touches the closure no more.
  if (FHandlers.Progress)
    Session.SetOnProgress([Self = this](int32_t PercentDone, bool& Continue) {
      TKVRSessionEventRoute* Route = Self;
      Route->FHandlers.Progress(PercentDone, Continue);
      if (!Continue) Route->FCancelled = true;
    });
  else
    Session.SetOnProgress(nullptr);
  if (FHandlers.StatusMessage)
    Session.SetOnStatusMessage([Self = this](const std::u16string& Text) {
      TKVRSessionEventRoute* Route = Self;
      Route->FHandlers.StatusMessage(Text);
    });
  else
    Session.SetOnStatusMessage(nullptr);
  if (FHandlers.LogMessage)
    Session.SetOnLogMessage([Self = this](const std::u16string& Text) {
      TKVRSessionEventRoute* Route = Self;
      Route->FHandlers.LogMessage(Text);
    });
  else
    Session.SetOnLogMessage(nullptr);
}

TKVRSessionEventRoute::~TKVRSessionEventRoute() {
  FSession.SetOnProgress(std::move(FSavedProgress));
  FSession.SetOnStatusMessage(std::move(FSavedStatus));
  FSession.SetOnLogMessage(std::move(FSavedLog));
}

TKVRSessionManager& BorrowedSessionManager(const TKVRDBDataSet& DataSet) {
  TKVRDatabase* Database = DataSet.Database();
  if (Database == nullptr || Database->Session() == nullptr || Database->Handle() == nullptr)
    DatabaseError(SKVRDatabaseClosed, &DataSet);
  return *Database->Session()->Handle();
}

void PrepareUnderFlag(TKVRDBDataSet& DataSet, const std::function<void()>& Change) {
  try {
    DataSet.SetDBFlag(dbfPrepared, true);
    Change();
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      DataSet.SetDBFlag(dbfPrepared, false);
    } catch (...) {
      // The preparation's own failure is the one to report.
    }
    try {
      std::rethrow_exception(Failure);
    } catch (...) {
      RaiseComponentError(&DataSet);
    }
  }
}

void UnPrepareUnderFlag(TKVRDBDataSet& DataSet, const std::function<void()>& Change) {
  try {
    Change();
    DataSet.SetDBFlag(dbfPrepared, false);
  } catch (const EKVRAbortException&) {
  } catch (const EAbort&) {
  } catch (...) {
    RaiseComponentError(&DataSet);
  }
}

void ExecuteUnderFlag(TKVRDBDataSet& DataSet, const std::function<std::unique_ptr<TKVRCursor>()>& Run) {
  if (DataSet.Active()) DatabaseError(SDataSetOpen, &DataSet);
  DataSet.SetDBFlag(dbfOpened, true);
  try {
    DataSet.OpenWithHandle(Run());
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      DataSet.SetDBFlag(dbfOpened, false);
    } catch (...) {
      // The execution's own failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
}

bool ClearsLastFlag(const TKVRDBDataSet& DataSet, TKVRDatabaseFlag Flag, bool Value) {
  if (Value || !DataSet.DatabaseFlags().Contains(Flag)) return false;
  TKVRDatabaseFlags Rest = DataSet.DatabaseFlags();
  Rest.Exclude(Flag);
  return Rest.Empty();
}

// ---- Master link ----

TDataSet* TKVRQueryDataLink::DetailDataSet() const { return &FQuery; }

void TKVRQueryDataLink::ActiveChanged() {
  if (FQuery.Active()) FQuery.RefreshParams();
}

void TKVRQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TKVRQueryDataLink::RecordChanged(TField* Field) {
  if (Field == nullptr && FQuery.Active()) FQuery.RefreshParams();
}

// ---- Query ----

namespace {

void AddScannedParam(const std::u16string& Name, int32_t ParamType, void* Params) {
  (void)ParamType;
  static_cast<TParams*>(Params)->CreateParam(ftUnknown, Name, ptInput);
}

bool SameWord(std::u16string_view A, std::u16string_view B) { return SameTextNoLocale(A, B); }

// A token of token mode as a column name: a bare identifier, or a quoted one without its quotes.
// Empty for anything else.
std::u16string ColumnNameOf(const std::u16string& Token) {
  if (Token.size() >= 2 && Token.front() == u'"' && Token.back() == u'"') return Token.substr(1, Token.size() - 2);
  if (Token.empty() || Token.front() == u'\'' || Token.front() == u'?' || Token.front() == u':') return {};
  for (char16_t C : Token)
    if (!(C == u'_' || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C >= 0x80))
      return {};
  if (Token.front() >= u'0' && Token.front() <= u'9') return {};
  return Token;
}

}  // namespace

TKVRQuery::TKVRQuery(TComponent* AOwner) : TKVRDBDataSet(AOwner) {
  FSQL.OnChange = [this](TObject*) { SQLChanged(); };
}

TKVRQuery::~TKVRQuery() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the database gives back what is left when it closes.
  }
  FSQL.OnChange = nullptr;
}

void TKVRQuery::SetSQL(const TStrings& Value) {
  if (TrimBlanksAndLineBreaks(Value.Text()) == TrimBlanksAndLineBreaks(FSQL.Text())) return;
  Disconnect();
  FSQL.BeginUpdate();
  try {
    FSQL.Assign(&Value);
  } catch (...) {
    FSQL.EndUpdate();
    throw;
  }
  FSQL.EndUpdate();
}

void TKVRQuery::SetSQLText(std::u16string_view Value) {
  TStringList Lines;
  Lines.SetText(Value);
  SetSQL(Lines);
}

void TKVRQuery::SQLChanged() {
  std::u16string NewText = FSQL.Text();
  if (TrimBlanksAndLineBreaks(NewText) == TrimBlanksAndLineBreaks(FOldSQL)) return;
  FOldSQL = std::move(NewText);
  if (ComponentState().Contains(csLoading)) {
    ParseSQL(false);
    return;
  }
  Disconnect();
  ParseSQL(FParamCheck || ComponentState().Contains(csDesigning));
  DataEvent(dePropertyChange, 0);
}

void TKVRQuery::ParseSQL(bool BuildParams) {
  TParams Fresh(this);
  TKVRSQLTextOptions Options;
  if (BuildParams) {
    Options.ParamCallback = AddScannedParam;
    Options.Params = &Fresh;
  }
  int32_t Position = 1;
  FText = ProcessSQLText(FSQL.Text(), Position, Options);
  if (!BuildParams) return;
  Fresh.AssignValues(FParams);
  FParams.BeginUpdate();
  try {
    FParams.Clear();
    while (Fresh.Count() > 0) FParams.AddParam(Fresh.RemoveParam(Fresh.Items(0)));
  } catch (...) {
    FParams.EndUpdate();
    throw;
  }
  FParams.EndUpdate();
}

TKVRSQLStatementType TKVRQuery::StatementType() const {
  return static_cast<TKVRSQLStatementType>(ClassifySQLStatement(FSQL.Text()));
}

// ---- Preparing ----

void TKVRQuery::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TKVRQuery::ChangePrepared(bool Value) {
  if (Active()) DatabaseError(SDataSetOpen, this);
  if (FPrepared == Value) return;
  if (Value) {
    if (Trim(FText).empty()) DatabaseError(SKVRNoSQLStatement, this);
    TKVRDatabaseManager* Database = DBHandle();
    if (Database == nullptr) DatabaseError(SKVRDatabaseClosed, this);
    DoBeforePrepare();
    FStatementHandle = CallEngine(this, [&] { return Database->PrepareStatement(FText); });
    try {
      TKVRParamValues& Values = FStatementHandle->ParamValues();
      for (int32_t I = 0; I < Values.Count() && I < FParams.Count(); ++I) {
        TParam& Param = *FParams.Items(I);
        TKVRParamValue& Value = *Values.Items(I);
        Param.SetParamType(EngineToParamType(Value.ParamType()));
        if (Param.DataType() == ftUnknown) SetParamDataTypeFromValue(Param, Value);
      }
    } catch (...) {
      Database->FreeStatementManager(FStatementHandle);
      throw;
    }
    FPrepared = true;
    DoAfterPrepare();
    return;
  }
  DoBeforeUnPrepare();
  if (FStatementHandle != nullptr) {
    // Without a database the statement went with it (the database component is being freed).
    if (TKVRDatabaseManager* Database = DBHandle())
      CallEngine(this, [&] { Database->FreeStatementManager(FStatementHandle); });
    FStatementHandle = nullptr;
  }
  FPrepared = false;
  DoAfterUnPrepare();
}

void TKVRQuery::Prepare() {
  PrepareUnderFlag(*this, [this] { ChangePrepared(true); });
}

void TKVRQuery::UnPrepare() {
  UnPrepareUnderFlag(*this, [this] { ChangePrepared(false); });
}

bool TKVRQuery::SetDBFlag(TKVRDatabaseFlag Flag, bool Value) {
  if (ClearsLastFlag(*this, Flag, Value)) ChangePrepared(false);
  return TKVRDBDataSet::SetDBFlag(Flag, Value);
}

void TKVRQuery::Disconnect() {
  TKVRDBDataSet::Disconnect();
  UnPrepare();
}

// ---- Executing ----

void TKVRQuery::SetRequestSensitive(bool Value) {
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

std::unique_ptr<TKVRCursor> TKVRQuery::CreateHandle() {
  if (UseExistingHandle()) return TKVRDBDataSet::CreateHandle();
  return PrepareAndExecute();
}

std::unique_ptr<TKVRCursor> TKVRQuery::PrepareAndExecute() {
  if (FSQL.Count() == 0) DatabaseError(SKVRNoSQLStatement, this);
  try {
    ChangePrepared(true);
    if (DataSource() != nullptr) SetParamsFromMaster();
    return Execute();
  } catch (...) {
    RaiseComponentError(this);
  }
}

TKVRSessionEventRoute::THandlers TKVRQuery::Handlers(bool Always) {
  TKVRSessionEventRoute::THandlers Result;
  if (Always || OnProgress)
    Result.Progress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  if (Always || OnStatusMessage) Result.StatusMessage = [this](const std::u16string& Text) { DoStatusMessage(Text); };
  if (Always || OnLogMessage) Result.LogMessage = [this](const std::u16string& Text) { DoLogMessage(Text); };
  return Result;
}

std::unique_ptr<TKVRCursor> TKVRQuery::Execute() {
  TKVRStatementManager& Statement = *FStatementHandle;
  Statement.SetWantLiveResult(FRequestSensitive);
  Statement.SetWantConstrained(FConstrained);
  Statement.SetWantExecutionPlan(FRequestPlan);
  TKVRSessionEventRoute Route(BorrowedSessionManager(*this), &Statement, Handlers(false));
  TKVRParamValues& Values = Statement.ParamValues();
  AssignParamsToValues(FParams, Values);
  std::unique_ptr<TKVRCursor> Cursor(Statement.Execute());
  AssignOutputValuesToParams(FParams, Values);
  // The engine may leave lines of an earlier execution or its preparation there when none was asked
  // for.
  FPlan.SetText(FRequestPlan ? Statement.ExecutionPlan() : std::u16string());
  FRowsAffected = Statement.AffectedRowCount();
  FExecutionTime = Statement.ElapsedTime() / 1000.0;
  FExecutionResult = Statement.StmtResult();
  // The engine may stop short without raising when the handler cancels: the call still ends as
  // cancelled, and a partial result is not shown.
  if (Route.Cancelled()) {
    Cursor.reset();
    throw EAbort();
  }
  return Cursor;
}

void TKVRQuery::ExecSQL() {
  ExecuteUnderFlag(*this, [this] { return PrepareAndExecute(); });
}

// ---- Master ----

void TKVRQuery::SetParamsFromMaster() {
  TDataSet* Master = DataSource()->DataSet();
  if (Master == nullptr) return;
  for (int32_t I = 0; I < FParams.Count(); ++I) {
    TParam& Param = *FParams.Items(I);
    if (Param.Bound()) continue;
    TField* Field = Master->FieldByName(Param.Name());
    Param.AssignFieldValue(*Field, Field->Value());
    Param.SetBound(false);
  }
}

void TKVRQuery::RefreshParams() {
  TControlsDisabled Disabled(*this);
  TDataSource* Source = DataSource();
  TDataSet* Master = Source != nullptr ? Source->DataSet() : nullptr;
  if (Master == nullptr || !Master->Active() || Master->State() == dsSetKey) return;
  Close();
  Open();
}

void TKVRQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* Source = DataSource();
  if (Source == nullptr || Source->DataSet() == nullptr) return;
  for (int32_t I = 0; I < FParams.Count(); ++I) {
    const std::u16string& Name = FParams.Items(I)->Name();
    TField* Master = Source->DataSet()->FindField(Name);
    if (Master == nullptr) continue;
    MasterFields.push_back(Master);
    if (TField* Detail = FindField(Name)) DetailFields.push_back(Detail);
  }
}

// ---- Transfer ----

void TKVRQuery::Import(const TKVRTextFileOptions& Options) {
  CheckActive();
  TKVRSessionEventRoute Route(BorrowedSessionManager(*this), nullptr, Handlers(true));
  TKVRDBDataSet::Import(Options);
}

void TKVRQuery::Export(const TKVRTextFileOptions& Options) {
  CheckActive();
  TKVRSessionEventRoute Route(BorrowedSessionManager(*this), nullptr, Handlers(true));
  TKVRDBDataSet::Export(Options);
}

// ---- Provider support ----

std::u16string TKVRQuery::PSGetTableName() {
  const std::u16string Text = FSQL.Text();
  int32_t Position = 1;
  for (;;) {
    const std::u16string Word = NextSQLWord(Text, Position);
    if (Word.empty()) return {};
    if (SameWord(Word, u"FROM") || SameWord(Word, u"INTO") || SameWord(Word, u"UPDATE"))
      return NextSQLWord(Text, Position);
  }
}

void TKVRQuery::PSSetCommandText(const std::u16string& CommandText) {
  if (!CommandText.empty()) SetSQLText(CommandText);
}

std::unique_ptr<TIndexDef> TKVRQuery::PSGetDefaultOrder() {
  if (std::unique_ptr<TIndexDef> Inherited = TKVRDBDataSet::PSGetDefaultOrder()) return Inherited;
  const std::u16string Text = FSQL.Text();
  int32_t Position = 1;
  std::u16string Token;
  // To the ORDER BY of the statement.
  for (bool Order = false;;) {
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

void TKVRQuery::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() > 0) FParams.Assign(AParams);
  Close();
}

// ---- Events ----

void TKVRQuery::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}

void TKVRQuery::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}

void TKVRQuery::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

void TKVRQuery::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}

void TKVRQuery::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}

void TKVRQuery::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}

void TKVRQuery::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}

}  // namespace kvr
