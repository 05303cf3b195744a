#include "engine/local/interp/kvrstmtvalues.h"

#include <exception>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/interp/kvrlocalprocmgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrparam.h"

namespace kvr {

namespace {

// The local database the evaluator's current context works in; error 402 naming Token otherwise.
TKVRLocalDatabaseManager& CurrentDatabase(TKVRLocalExprEvaluator& Evaluator, const TKVRExprToken& Token) {
  auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(Evaluator.Context().CurrentDatabaseManager());
  if (Database == nullptr)
    throw EKVRException(KVR_ERROR_MUST_BE_OPEN,
                        FormatString(SKVRErrorMustBeOpen, u"database", std::u16string(), Token.Name()));
  return *Database;
}

// The cursor declaration a statement variable or call stands in, or nullptr.
const TKVRExprToken* DeclaringCursor(const TKVRExprToken& Token) {
  const TKVRExprToken* Upper = Token.UpperToken();
  return Upper != nullptr && Upper->TokenType() == ttCURSOR ? Upper : nullptr;
}

// A row buffer of Cursor holding its current row, read without a lock.
std::unique_ptr<TKVRCursorRow> CurrentRowOf(TKVRCursor& Cursor) {
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, false);
  return Row;
}

// Whether an argument can take a value back: a variable, parameter, array element or row column; a
// constant, an expression or a column of a query's row cannot.
bool Writable(const TKVRExprToken* Argument) {
  if (Argument == nullptr) return false;
  switch (Argument->TokenType()) {
    case ttVARIABLE:
    case ttVARIABLEREF:
    case ttPARAM:
    case ttPARAMREF:
    case ttDYNPARAM:
    case ttDYNPARAMREF:
    case ttARRAYELEMENTREF:
    case ttROWCOLUMNREF:
      return true;
    default:
      return false;
  }
}

// Outputs of Values go back to the writable arguments of ParamsToken only: the others become inputs
// of the copies, which the evaluator's binding then leaves alone.
void KeepOutputsFromUnwritable(TKVRExprToken& ParamsToken, TKVRParamValues& Values) {
  for (int32_t I = 0; I < Values.Count() && I < ParamsToken.NumArguments(); ++I)
    if (IsOutputParamType(Values.Items(I)->ParamType()) && !Writable(ParamsToken.ArgumentTokens(I)))
      Values.Items(I)->SetParamType(ptInput);
}

}  // namespace

std::unique_ptr<TKVRParamValues> CopyParamValues(TKVRParamValues& From, int32_t CharacterSetToUse) {
  auto Copies = std::make_unique<TKVRParamValues>(CharacterSetToUse);
  for (int32_t I = 0; I < From.Count(); ++I) {
    TKVRParamValue& Source = *From.Items(I);
    TKVRParamValue& Copy = *Copies->CreateNew();
    Copy.SetParamType(Source.ParamType());
    Copy.SetDataType(Source.DataType());
    Copy.SetSubType(Source.SubType());
    // The declared length, not the length of the text the parameter holds now.
    Copy.SetLength(Source.DefinedLength() != 0 ? Source.DefinedLength() : Source.Length());
    Copy.SetScale(Source.Scale());
    Copy.SetCollation(Source.Collation());
    Copy.Assign(Source);
  }
  return Copies;
}

// ---- TKVRLocalStatementValue ----

TKVRLocalStatementValue::TKVRLocalStatementValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                                 TKVRExprToken& TokensToUse)
    : TKVRStatementValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse), FNone(CharacterSetToUse) {}

TKVRLocalStatementValue::~TKVRLocalStatementValue() {
  try {
    UnPrepare();
  } catch (...) {
    // The database logged what failed; a value being freed has nobody to tell.
  }
}

void TKVRLocalStatementValue::Prepare(std::u16string_view StatementToPrepare, int32_t StartLine, int32_t StartColumn) {
  UnPrepare();
  TKVRLocalDatabaseManager& Database = CurrentDatabase(FEvaluator, FTokens);
  Database.Open(ltNone);
  try {
    FStatementManager = Database.PrepareStatement(StatementToPrepare, StartLine, StartColumn);
  } catch (...) {
    Database.Close(false);
    throw;
  }
  FDatabaseManager = &Database;
}

void TKVRLocalStatementValue::UnPrepare() {
  CloseResult(true);
  if (FDatabaseManager == nullptr) return;
  TKVRLocalDatabaseManager* Database = FDatabaseManager;
  FDatabaseManager = nullptr;
  try {
    // A cached statement serves the next client under its own name again.
    if (auto* Local = dynamic_cast<TKVRLocalStatementManager*>(FStatementManager)) Local->SetResultCursorName(u"Query");
    Database->FreeStatementManager(FStatementManager);
  } catch (...) {
    FStatementManager = nullptr;
    Database->Close(false);
    throw;
  }
  Database->Close(false);
}

void TKVRLocalStatementValue::Execute(TKVRExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn) {
  CloseResult(true);
  CheckPrepared(StartLine, StartColumn);
  try {
    FStatementManager->SetWantLiveResult(FWantLiveResult);
    TKVRParamValues& Params = FStatementManager->ParamValues();
    if (ParamsToken != nullptr)
      FEvaluator.AssignInputParams(*ParamsToken, Params);
    else
      for (int32_t I = 0; I < Params.Count(); ++I) Params.Items(I)->SetNull(true);
    if (const TKVRExprToken* Cursor = DeclaringCursor(FTokens))
      if (auto* Local = dynamic_cast<TKVRLocalStatementManager*>(FStatementManager))
        Local->SetResultCursorName(Cursor->Name());
    FResultCursor.reset(FStatementManager->Execute());
    if (ParamsToken != nullptr) {
      // Through copies: a literal or an expression given for an output parameter keeps its value.
      std::unique_ptr<TKVRParamValues> Outputs = CopyParamValues(Params, CharacterSet());
      KeepOutputsFromUnwritable(*ParamsToken, *Outputs);
      FEvaluator.AssignOutputParams(*ParamsToken, *Outputs);
    }
    if (FResultCursor) FResultCursorRow = CurrentRowOf(*FResultCursor);
  } catch (const EKVRAbortException&) {
    CloseResult(true);
    throw;
  } catch (const std::exception& E) {
    CloseResult(true);
    RaiseStatementError(E, StartLine, StartColumn);
  }
}

void TKVRLocalStatementValue::CloseResult(bool FreeCursor) {
  FResultCursorRow.reset();
  if (!FreeCursor) (void)FResultCursor.release();
  FResultCursor.reset();
}

int32_t TKVRLocalStatementValue::RowsAffected() {
  return FStatementManager != nullptr ? FStatementManager->AffectedRowCount() : 0;
}

bool TKVRLocalStatementValue::StmtResult() { return FStatementManager != nullptr && FStatementManager->StmtResult(); }

bool TKVRLocalStatementValue::LiveResult() {
  return FResultCursor != nullptr && FStatementManager != nullptr && FStatementManager->LiveResult();
}

void TKVRLocalStatementValue::CheckCursorOpen(std::u16string_view CursorName, int32_t Line, int32_t Column) {
  if (FResultCursor == nullptr) RaiseCursorError(CursorName, SKVRCursorClosed, Line, Column);
}

void TKVRLocalStatementValue::CheckPrepared(int32_t Line, int32_t Column) {
  if (FStatementManager != nullptr) return;
  throw EKVRException(
      KVR_ERROR_STATEMENT,
      FormatString(SKVRErrorStatement, Line, Column, FormatString(SKVRUnpreparedStatement, FTokens.Name())), Line,
      Column);
}

TKVRCursor* TKVRLocalStatementValue::HandOverToResultCursor(std::unique_ptr<TKVRStatementValue> Self) {
  FResultCursorRow.reset();
  TKVRCursor* Cursor = FResultCursor.release();
  // From here on the cursor owns this value: nothing of it is touched once it is handed over.
  if (auto* Local = dynamic_cast<TKVRLocalCursor*>(Cursor)) Local->SetStatementValue(std::move(Self));
  return Cursor;
}

// ---- TKVRLocalRoutineValue ----

TKVRLocalRoutineValue::TKVRLocalRoutineValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                             TKVRExprToken& TokensToUse)
    : TKVRRoutineValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse), FResult(CharacterSetToUse) {
  // The call's length is not the result's: a function result keeps its own.
  DescribeResult(TokensToUse.DataType(), TokensToUse.SubType(), TokensToUse.Scale(), TokensToUse.Collation());
}

void TKVRLocalRoutineValue::DescribeResult(int32_t DataType, int32_t SubType, int32_t Scale, int32_t Collation) {
  // Readers of the call see the value's own descriptors, the datum is the result's.
  for (TKVRValue* Value : {static_cast<TKVRValue*>(this), static_cast<TKVRValue*>(&FResult)}) {
    Value->SetDataType(DataType);
    Value->SetSubType(SubType);
    Value->SetScale(Scale);
    Value->SetCollation(Collation);
  }
}

TKVRLocalRoutineValue::~TKVRLocalRoutineValue() {
  try {
    UnPrepare();
  } catch (...) {
    // The database logged what failed; a value being freed has nobody to tell.
  }
}

TKVRLocalProcedureManager& TKVRLocalRoutineValue::LocalManager() const {
  return static_cast<TKVRLocalProcedureManager&>(*FProcedureManager);
}

void TKVRLocalRoutineValue::FreeResult() {
  FResultCursorRow.reset();
  FResultCursor.reset();
}

void TKVRLocalRoutineValue::Prepare(std::u16string_view RoutineToPrepare) {
  UnPrepare();
  FPrepareTried = true;
  TKVRLocalDatabaseManager& Database = CurrentDatabase(FEvaluator, FTokens);
  Database.Open(ltNone);
  try {
    TKVRProcedureManager* Manager = Database.PrepareProcedure(RoutineToPrepare);
    auto* Local = dynamic_cast<TKVRLocalProcedureManager*>(Manager);
    if (Local == nullptr) {
      Database.FreeProcedureManager(Manager);
      throw EKVRException(KVR_ERROR_ROUTINE,
                          FormatString(SKVRErrorRoutine, FTokens.Name(), FTokens.Line(), FTokens.Col(),
                                       FormatString(SKVRUnpreparedProcedure, FTokens.Name())),
                          FTokens.Line(), FTokens.Col());
    }
    Local->SetInRoutine(true);
    Local->SetFreeReturnCursorStatement(true);
    FProcedureManager = Local;
    // A call compiled before its routine existed (a function calling itself) has no type of its own.
    if (FResult.DataType() == 0)
      if (TKVRValue* Result = Local->GetResultValue())
        DescribeResult(Result->DataType(), Result->SubType(), Result->Scale(), Result->Collation());
  } catch (...) {
    Database.Close(false);
    throw;
  }
  FDatabaseManager = &Database;
}

void TKVRLocalRoutineValue::UnPrepare() {
  FreeResult();
  FResult.SetNull(true);
  if (FDatabaseManager == nullptr) return;
  TKVRLocalDatabaseManager* Database = FDatabaseManager;
  FDatabaseManager = nullptr;
  try {
    // A cached call may be taken by a client next: it reports and hands out its cursor again.
    TKVRLocalProcedureManager& Local = LocalManager();
    Local.SetInRoutine(false);
    Local.SetFreeReturnCursorStatement(false);
    Local.SetResultCursorName(u"");
    Database->FreeProcedureManager(FProcedureManager);
  } catch (...) {
    FProcedureManager = nullptr;
    Database->Close(false);
    throw;
  }
  Database->Close(false);
}

void TKVRLocalRoutineValue::CheckPrepared() {
  if (FProcedureManager != nullptr) return;
  throw EKVRException(KVR_ERROR_ROUTINE,
                      FormatString(SKVRErrorRoutine, FTokens.Name(), FTokens.Line(), FTokens.Col(),
                                   FormatString(SKVRUnpreparedProcedure, FTokens.Name())),
                      FTokens.Line(), FTokens.Col());
}

void TKVRLocalRoutineValue::Execute(TKVRExprToken& ParamsToken) {
  FreeResult();
  // Queries evaluate their calls without initialising the tree first: such a call is prepared at
  // its first run, in the database the statement runs in.
  if (FProcedureManager == nullptr && !FPrepareTried) {
    FPrepareTried = true;
    try {
      Prepare(FTokens.Name());
    } catch (const std::exception& E) {
      RaiseRoutineError(E, FTokens.Name(), FTokens.Line(), FTokens.Col());
    }
  }
  CheckPrepared();
  TKVRLocalProcedureManager& Manager = LocalManager();
  try {
    TKVRParamValues& Params = Manager.ParamValues();
    // The arguments are read before the routine's own parameter values are saved: a recursive call
    // that passes one of its parameters on would otherwise read the fresh value standing in for it.
    std::unique_ptr<TKVRParamValues> Exchange = CopyParamValues(Params, CharacterSet());
    FEvaluator.AssignInputParams(ParamsToken, *Exchange);
    Manager.SaveParameterValues(ParamsToken);
    try {
      for (int32_t I = 0; I < Params.Count() && I < Exchange->Count(); ++I) {
        TKVRParamValue& Param = *Params.Items(I);
        const bool Input = Param.ParamType() == ptInput || Param.ParamType() == ptInputOutput;
        if (Input || I >= ParamsToken.NumArguments()) Param.Assign(*Exchange->Items(I));
      }
      if (const TKVRExprToken* Cursor = DeclaringCursor(FTokens)) Manager.SetResultCursorName(Cursor->Name());
      FResultCursor.reset(Manager.Execute());
      // Outputs travel through the copies too: an argument may be a parameter whose saved value
      // comes back below.
      KeepOutputsFromUnwritable(ParamsToken, *Exchange);
      for (int32_t I = 0; I < Params.Count() && I < Exchange->Count(); ++I)
        if (IsOutputParamType(Exchange->Items(I)->ParamType())) Exchange->Items(I)->Assign(*Params.Items(I));
      if (TKVRValue* Result = Manager.GetResultValue())
        FResult.Assign(*Result);
      else
        FResult.SetNull(true);
      if (FResultCursor) FResultCursorRow = CurrentRowOf(*FResultCursor);
    } catch (...) {
      Manager.RestoreParameterValues(ParamsToken);
      throw;
    }
    Manager.RestoreParameterValues(ParamsToken);
    FEvaluator.AssignOutputParams(ParamsToken, *Exchange);
  } catch (const EKVRAbortException&) {
    FreeResult();
    throw;
  } catch (const std::exception& E) {
    FreeResult();
    RaiseRoutineError(E, FTokens.Name(), FTokens.Line(), FTokens.Col());
  }
}

// ---- Makers ----

void InstallStatementValueMakers(TKVRLocalExprEvaluator& Evaluator) {
  TKVRExecValueMakers& Makers = Evaluator.ValueMakers();
  if (!Makers.StatementValue)
    Makers.StatementValue = [](TKVRLocalExprEvaluator& E, TKVRExprToken& Token) {
      return std::unique_ptr<TKVRStatementValue>(
          std::make_unique<TKVRLocalStatementValue>(E, E.CharacterSet(), Token));
    };
  if (!Makers.RoutineValue)
    Makers.RoutineValue = [](TKVRLocalExprEvaluator& E, TKVRExprToken& Token) {
      return std::unique_ptr<TKVRRoutineValue>(std::make_unique<TKVRLocalRoutineValue>(E, E.CharacterSet(), Token));
    };
}

void PrepareKeepingParams(const std::function<TKVRParamValues&()>& ParamsOf, std::unique_ptr<TKVRParamValues>& Saved,
                          const std::function<void()>& Prepare) {
  try {
    Prepare();
  } catch (...) {
    TKVRParamValues& Params = ParamsOf();
    Params.DeleteAll();
    if (Saved)
      for (int32_t I = 0; I < Saved->Count(); ++I) Params.Add(Saved->Items(I));
    throw;
  }
  if (!Saved) return;
  TKVRParamValues& Params = ParamsOf();
  for (int32_t I = 0; I < Saved->Count() && I < Params.Count(); ++I) Params.Items(I)->Assign(*Saved->Items(I));
  Saved.reset();
}

}  // namespace kvr
