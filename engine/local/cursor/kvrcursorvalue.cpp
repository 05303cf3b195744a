#include "engine/local/cursor/kvrcursorvalue.h"

#include <optional>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

namespace {

// The join clause of a table reference.
constexpr int32_t JoinsArgument = 2;

// The cursor value of a join's inner source.
TKVRCursorValue* InnerValue(TKVRExprToken& Join) {
  TKVRExprToken* Target = Join.TargetToken();
  return Target != nullptr ? static_cast<TKVRCursorValue*>(Target->Value()) : nullptr;
}

// The inner source of Join and every source joined below it read as no row.
void ClearJoinedRows(TKVRExprToken& Join) {
  TKVRCursorValue* Inner = InnerValue(Join);
  if (Inner == nullptr || Inner->ActiveRow() == nullptr) return;
  Inner->ActiveRow()->ClearRow();
  const TKVRExprToken& Target = *Join.TargetToken();
  const TKVRExprToken* Joins = Target.NumArguments() > JoinsArgument ? Target.ArgumentTokens(JoinsArgument) : nullptr;
  if (Joins == nullptr) return;
  for (int32_t I = 0; I < Joins->NumArguments(); ++I)
    if (TKVRExprToken* Each = Joins->ArgumentTokens(I)) ClearJoinedRows(*Each);
}

}  // namespace

TKVRLocalCursorValue::TKVRLocalCursorValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                           TKVRExprToken& TableToken)
    : TKVRCursorValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(TableToken) {}

TKVRLocalCursorValue::~TKVRLocalCursorValue() {
  // The row refers to the cursor, the cursor to the database's managers.
  FActiveRow.reset();
  FCursor.reset();
  if (FDatabaseManager == nullptr) return;
  TKVRLocalDatabaseManager* Database = std::exchange(FDatabaseManager, nullptr);
  try {
    Database->Close(false);
  } catch (...) {
    // Destructors do not throw: a failure to close is dropped.
  }
}

// ---- Opening ----

void TKVRLocalCursorValue::Open() {
  const TKVRExprToken* Read = std::exchange(FReadColumns, nullptr);
  // Outside every scope the read lock that opens the source table's files stays for the first row
  // read below, and goes when that read is done.
  std::optional<TKVRReadLockHold> OpenToFirstRead;
  if (!FCursor && TKVRReadLockHold::Current() == nullptr)
    OpenToFirstRead.emplace(TKVRReadLockHold::OneSource);
  if (FCursor) {
    FCursor->Refresh();
  } else {
    // Error 402 for a database that is not open here.
    auto NotOpen = [&] {
      return EKVRException(KVR_ERROR_MUST_BE_OPEN,
                           FormatString(SKVRErrorMustBeOpen, u"database", FToken.DatabaseName(), u"SELECT"));
    };
    TKVREvaluatorDatabase* Current = FEvaluator.Context().CurrentDatabaseManager();
    TKVRLocalDatabaseManager* Database = nullptr;
    if (!FToken.DatabaseName().empty()) {
      if (Current == nullptr) throw NotOpen();
      TKVRDatabaseManager* Opened = Current->EvaluatorSession().OpenDatabase(FToken.DatabaseName(), ltShared);
      Database = dynamic_cast<TKVRLocalDatabaseManager*>(Opened);
      if (Database == nullptr) {
        if (Opened != nullptr) Opened->Close(false);
        throw NotOpen();
      }
    } else {
      Database = dynamic_cast<TKVRLocalDatabaseManager*>(Current);
      if (Database == nullptr) throw NotOpen();
      Database->Open(ltShared);
    }
    FDatabaseManager = Database;
    try {
      std::unique_ptr<TKVRCursor> Opened(
          Database->OpenQueryTable(FToken.SourceName(), FToken.Name(), false, Read));
      if (!Opened)
        throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                            FormatString(SKVRErrorDoesNotExist, u"table or view", FToken.Name()));
      auto* Local = dynamic_cast<TKVRLocalCursor*>(Opened.get());
      if (Local == nullptr) RaiseClosedCursor();
      Opened.release();
      FCursor.reset(Local);
      FActiveRow = FCursor->CreateRow(true);
    } catch (...) {
      FActiveRow.reset();
      FCursor.reset();
      FDatabaseManager = nullptr;
      try {
        Database->Close(false);
      } catch (...) {
        // The opening failure is the one the caller learns of.
      }
      throw;
    }
  }
  FCombination = false;
  FSeeking = false;
  FCursor->First();
  OpenToFirstRead.reset();
  ReadActiveRow();
  // Without making the cursor's columns: a join's source cursor is never asked for them.
  DescribeReferencedColumn(FCursor->FirstCursorColumnSource());
}

void TKVRLocalCursorValue::OpenForRowWrites() {
  if (!FCursor) {
    Open();
    return;
  }
  FCursor->Refresh();
  FCombination = false;
  FSeeking = false;
  // Asked at every row written: the cursor's columns are made once and read from then on.
  TKVRCursorColumns& Columns = FCursor->CursorColumns();
  DescribeReferencedColumn(Columns.Count() > 0 ? Columns.Items(0)->SourceColumn() : nullptr);
}

void TKVRLocalCursorValue::DescribeReferencedColumn(const TKVRColumn* First) {
  if (First == nullptr) return;
  TKVRValue& Referenced = *FActiveRow->Values().Items(First->Position());
  TKVRValue::SetDataType(Referenced.DataType());
  TKVRValue::SetSubType(Referenced.SubType());
  TKVRValue::SetScale(Referenced.Scale());
  TKVRValue::SetCollation(Referenced.Collation());
}

void TKVRLocalCursorValue::RaiseClosedCursor() const {
  TKVRStatementValue::RaiseCursorError(FToken.Name(), SKVRCursorClosed, FToken.Line(), FToken.Col());
}

TKVRValue* TKVRLocalCursorValue::GetReferencedValue() {
  if (!FCursor) RaiseClosedCursor();
  TKVRCursorColumns& Columns = FCursor->CursorColumns();
  if (Columns.Count() == 0) RaiseClosedCursor();
  return FActiveRow->Values().Items(Columns.Items(0)->SourceColumn()->Position());
}

TKVRValue& TKVRLocalCursorValue::CurrentRowValue(int32_t Position) {
  if (!FActiveRow) RaiseClosedCursor();
  return *FActiveRow->Values().Items(Position);
}

// ---- Temporary views ----

TKVRViewResultQuery* TKVRLocalCursorValue::TemporaryViewQuery() const {
  if (!FCursor) return nullptr;
  auto* Query = dynamic_cast<TKVRViewResultQuery*>(FCursor->QueryManager());
  return Query != nullptr && Query->TemporaryView() ? Query : nullptr;
}

void TKVRLocalCursorValue::Initialize() {
  if (TKVRViewResultQuery* Query = TemporaryViewQuery()) Query->SetExecutionCount(0);
}

void TKVRLocalCursorValue::Reset() {
  if (TKVRViewResultQuery* Query = TemporaryViewQuery()) Query->ReleaseResult();
}

// ---- The source alone ----

void TKVRLocalCursorValue::ReadActiveRow() { FCursor->GetCurrentRow(*FActiveRow, false); }

bool TKVRLocalCursorValue::AtEnd(bool Forward) {
  if (FSeeking) return Forward ? FSeekPosition >= static_cast<int32_t>(FSeekRows.size()) : FSeekPosition < 0;
  return Forward ? FCursor->EoF() : FCursor->BoF();
}

bool TKVRLocalCursorValue::SeekJoinRows(int32_t FilterHandle) {
  if (!FCursor) RaiseClosedCursor();
  FSeeking = FCursor->SeekQueryFilterRows(FilterHandle, FSeekRows, FActiveRow.get());
  FSeekPosition = 0;
  FSeekStands = FSeeking && !FSeekRows.empty();
  FSeekRead = FSeekStands;
  return FSeeking;
}

bool TKVRLocalCursorValue::TakeKeptJoinRow(int32_t FilterHandle, TKVRValue* Key) {
  // Joined to nothing itself, the source's only combination is that row, whichever end is asked for.
  if (!FCursor || JoinCount() != 0) return false;
  const int32_t Number = FCursor->SeekKeptRow(FilterHandle, *FActiveRow, Key);
  if (Number == 0) return false;
  // As SeekJoinRows and then FirstRow or LastRow leave the source.
  FSeeking = true;
  FSeekRows.resize(1);
  FSeekRows[0] = Number;
  FSeekPosition = 0;
  FSeekStands = false;
  FSeekRead = false;
  FCombination = false;
  return true;
}

void TKVRLocalCursorValue::SeekRow(bool Forward) {
  const int32_t Count = static_cast<int32_t>(FSeekRows.size());
  for (; FSeekPosition >= 0 && FSeekPosition < Count; FSeekPosition += Forward ? 1 : -1) {
    const int32_t Number = FSeekRows[static_cast<size_t>(FSeekPosition)];
    // The search found its first row and left the cursor on it, or took it from the cursor's copy
    // without moving the cursor: either way the row is there.
    const bool Stands = std::exchange(FSeekStands, false) && FSeekPosition == 0;
    if (!Stands) {
      const int32_t Next = FSeekPosition + (Forward ? 1 : -1);
      const bool Follows = Forward && Next < Count && FSeekRows[static_cast<size_t>(Next)] == Number + 1;
      FCursor->SetRowNumberAlone(Number, Follows);
    }
    // A row another session deleted since the search is passed over.
    if (!Stands && FCursor->RowNumber() != Number) {
      FSeekRead = false;
      continue;
    }
    // The search read its first row into the active row already.
    if (!std::exchange(FSeekRead, false) || FSeekPosition != 0) ReadActiveRow();
    if (FActiveRow->Status() == 0) return;
  }
  // Past the end the source stands on no row, as its cursor would.
  FActiveRow->ClearRow();
}

void TKVRLocalCursorValue::MoveFirst() {
  if (FSeeking) {
    FSeekPosition = 0;
    return SeekRow(true);
  }
  FCursor->First();
  ReadActiveRow();
  while (FActiveRow->Status() != 0 && !FCursor->EoF()) {
    FCursor->Next();
    ReadActiveRow();
  }
}

void TKVRLocalCursorValue::MoveLast() {
  if (FSeeking) {
    FSeekPosition = static_cast<int32_t>(FSeekRows.size()) - 1;
    return SeekRow(false);
  }
  FCursor->Last();
  ReadActiveRow();
  while (FActiveRow->Status() != 0 && !FCursor->BoF()) {
    FCursor->Prior();
    ReadActiveRow();
  }
}

void TKVRLocalCursorValue::MoveNext() {
  if (FSeeking) {
    if (FSeekPosition < static_cast<int32_t>(FSeekRows.size())) ++FSeekPosition;
    return SeekRow(true);
  }
  do {
    FCursor->NextReading(*FActiveRow);
  } while (FActiveRow->Status() != 0 && !FCursor->EoF());
}

void TKVRLocalCursorValue::MovePrior() {
  if (FSeeking) {
    if (FSeekPosition >= 0) --FSeekPosition;
    return SeekRow(false);
  }
  do {
    FCursor->Prior();
    ReadActiveRow();
  } while (FActiveRow->Status() != 0 && !FCursor->BoF());
}

// ---- Joins ----

int32_t TKVRLocalCursorValue::JoinCount() const {
  if (FToken.NumArguments() <= JoinsArgument) return 0;
  const TKVRExprToken* Joins = FToken.ArgumentTokens(JoinsArgument);
  return Joins != nullptr ? Joins->NumArguments() : 0;
}

TKVRExprToken& TKVRLocalCursorValue::Joins(int32_t Index) const {
  return *FToken.ArgumentTokens(JoinsArgument)->ArgumentTokens(Index);
}

// Inline, as CheckJoins: the positioning of every outer row stays in the join loop's frame.
inline bool TKVRLocalCursorValue::FirstJoinRow(TKVRExprToken& Join, bool Last, bool WantProgress, bool& Continue,
                                               TKeptJoin* Kept) {
  TKVRCursorValue* Inner = InnerValue(Join);
  TKVRLocalCursorValue* Local = Inner != nullptr ? Inner->AsLocalCursorValue() : nullptr;
  // A local source's cursor is read in place, the join's usual case taking no second virtual call.
  if (Inner == nullptr || (Local != nullptr ? !Local->FCursor : Inner->Cursor() == nullptr)) {
    TKVRExprToken* Target = Join.TargetToken();
    const TKVRExprToken& Named = Target != nullptr ? *Target : Join;
    TKVRStatementValue::RaiseCursorError(Named.Name(), SKVRCursorClosed, Named.Line(), Named.Col());
  }
  if (Join.TokenOperator() != toCROSSJOIN && Join.FilterObject() != nullptr) {
    const int32_t Handle = static_cast<TKVRFilter*>(Join.FilterObject())->Handle();
    // A key met before whose one row is kept: the inner source stands on that row's copy at once.
    if (Local != nullptr && Local->TakeKeptJoinRow(Handle)) {
      if (Kept != nullptr) *Kept = {Local, Handle, KeptKeyPosition(*Local, Handle)};
      return true;
    }
    // An equality an index answers is looked up for this row rather than made into the inner
    // cursor's filter again.
    if (Local == nullptr || !Local->SeekJoinRows(Handle)) {
      Continue = Inner->Cursor()->ActivateQueryFilter(Handle, WantProgress);
      // A join whose condition was not evaluated to the end stands on nothing.
      if (!Continue) return false;
    }
  } else if (Local != nullptr) {
    Local->StopSeeking();
  }
  const bool Found = Last ? Inner->LastRow(WantProgress, Continue) : Inner->FirstRow(WantProgress, Continue);
  if (!Continue) return false;
  if (Found) return true;
  if (Join.TokenOperator() != toLEFTOUTERJOIN) return false;
  // The inner source may stand on a row whose own joins found nothing: the outer row is joined to
  // no row of it, nor of the sources below it.
  ClearJoinedRows(Join);
  return true;
}

inline bool TKVRLocalCursorValue::CheckJoins(bool Last, bool WantProgress, bool& Continue) {
  bool Found = true;
  const int32_t Count = JoinCount();
  FKeptJoins.clear();
  for (int32_t I = 0; I < Count && Continue; ++I) {
    // Once one join failed the later ones are still positioned, so that no inner source is left on a
    // row of an earlier combination.
    TKeptJoin Kept;
    const bool Joined = FirstJoinRow(Joins(I), Last, WantProgress, Continue, &Kept);
    Found = Found && Joined;
    if (Kept.Inner != nullptr) FKeptJoins.push_back(Kept);
  }
  FJoinsOnKeptRows = Found && Continue && static_cast<int32_t>(FKeptJoins.size()) == Count;
  return Found && Continue;
}

int32_t TKVRLocalCursorValue::KeptKeyPosition(TKVRLocalCursorValue& Inner, int32_t Handle) {
  int32_t Position = -1;
  const TKVRValue* Operand = Inner.FCursor->KeptRowsOperand(Handle, Position);
  // The condition's reference reads this very value of the active row: it does for every later row.
  TKVRRowValues& Values = FActiveRow->Values();
  return Operand != nullptr && Position >= 0 && Position < Values.Count() && Operand == Values.Items(Position)
             ? Position
             : -1;
}

bool TKVRLocalCursorValue::TakeKeptJoinRows() {
  TKVRRowValues& Values = FActiveRow->Values();
  for (const TKeptJoin& Each : FKeptJoins) {
    TKVRValue* Key = Each.KeyPosition >= 0 ? Values.Items(Each.KeyPosition) : nullptr;
    if (!Each.Inner->TakeKeptJoinRow(Each.Handle, Key)) return false;
  }
  return true;
}

void TKVRLocalCursorValue::ResetJoins(bool Last, bool WantProgress, bool& Continue) {
  const int32_t Count = JoinCount();
  for (int32_t I = 0; I < Count && Continue; ++I) FirstJoinRow(Joins(I), Last, WantProgress, Continue);
}

bool TKVRLocalCursorValue::StepJoins(int32_t Index, bool Forward, bool WantProgress, bool& Continue) {
  if (Index < 0 || !Continue) return false;
  TKVRExprToken& Join = Joins(Index);
  TKVRCursorValue* Inner = InnerValue(Join);
  if (Inner == nullptr || Inner->Cursor() == nullptr) return FirstJoinRow(Join, !Forward, WantProgress, Continue);
  if (Forward ? Inner->NextRow(WantProgress, Continue) : Inner->PriorRow(WantProgress, Continue)) return Continue;
  if (!StepJoins(Index - 1, Forward, WantProgress, Continue)) return false;
  // An earlier join moved: this one's condition may read its inner source, so it is evaluated again
  // (unchanged conditions keep their cached bitmaps).
  return FirstJoinRow(Join, !Forward, WantProgress, Continue);
}

bool TKVRLocalCursorValue::SearchJoins(bool Forward, bool WantProgress, bool& Continue) {
  bool Result = false;
  while (Continue && !AtEnd(Forward)) {
    Result = CheckJoins(!Forward, WantProgress, Continue);
    if (Result || !Continue) break;
    if (Forward)
      MoveNext();
    else
      MovePrior();
    if (WantProgress) Continue = FDatabaseManager->SessionManager().CheckProgressInterval();
  }
  return Result && Continue;
}

// ---- Row combinations ----

bool TKVRLocalCursorValue::FirstRow(bool WantProgress, bool& Continue) {
  if (!FCursor) RaiseClosedCursor();
  if (!Continue) return false;
  FCombination = false;
  MoveFirst();
  if (AtEnd(true)) {
    const TKVRExprToken* Sources = FToken.UpperToken();
    const bool FirstSource = Sources == nullptr || Sources->NumArguments() == 0 || Sources->ArgumentTokens(0) == &FToken;
    if (!FirstSource) ResetJoins(false, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return FCombination = SearchJoins(true, WantProgress, Continue);
}

bool TKVRLocalCursorValue::LastRow(bool WantProgress, bool& Continue) {
  if (!FCursor) RaiseClosedCursor();
  if (!Continue) return false;
  FCombination = false;
  MoveLast();
  if (AtEnd(false)) {
    ResetJoins(true, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return FCombination = SearchJoins(false, WantProgress, Continue);
}

bool TKVRLocalCursorValue::NextRow(bool WantProgress, bool& Continue) {
  return StepRow(true, WantProgress, Continue);
}

bool TKVRLocalCursorValue::PriorRow(bool WantProgress, bool& Continue) {
  return StepRow(false, WantProgress, Continue);
}

bool TKVRLocalCursorValue::StepRow(bool Forward, bool WantProgress, bool& Continue) {
  if (!FCursor) RaiseClosedCursor();
  if (!Continue) return false;
  const int32_t Count = JoinCount();
  // When every join stands on the last row its key search found, stepping them only runs each out
  // (the next row's search positions them all again): they are run out only if no row follows.
  bool JoinsRunOut = false;
  // Every join took a kept row for the last row: the next row's keys are likely kept as well.
  bool TakeKept = false;
  // The joins are stepped only from a combination they stand on: after a move that found none, some
  // of them may stand on rows that belong to no combination.
  if (Count > 0 && FCombination) {
    TakeKept = Forward && FJoinsOnKeptRows;
    JoinsRunOut = TakeKept || (Forward && JoinsOnLastSoughtRow());
    FJoinsOnKeptRows = false;
    if (!JoinsRunOut && StepJoins(Count - 1, Forward, WantProgress, Continue)) return true;
    FCombination = false;
    if (!Continue) return false;
  }
  if (Forward)
    MoveNext();
  else
    MovePrior();
  if (Count == 0) return !AtEnd(Forward);
  if (JoinsRunOut && AtEnd(Forward)) {
    for (int32_t I = Count - 1; I >= 0 && Continue; --I) InnerValue(Joins(I))->NextRow(WantProgress, Continue);
    return false;
  }
  // As SearchJoins' first positioning would find them, in the same order, without looking the joins up.
  if (TakeKept && TakeKeptJoinRows()) return FCombination = FJoinsOnKeptRows = true;
  return FCombination = SearchJoins(Forward, WantProgress, Continue);
}

bool TKVRLocalCursorValue::OnLastSoughtRow() const {
  if (!FCursor || !FSeeking || FSeekRows.empty() || FSeekPosition != static_cast<int32_t>(FSeekRows.size()) - 1)
    return false;
  // Joined itself, its step would only run its joins out as well when they stand so too.
  return JoinCount() == 0 || (FCombination && JoinsOnLastSoughtRow());
}

bool TKVRLocalCursorValue::JoinsOnLastSoughtRow() const {
  const int32_t Count = JoinCount();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRCursorValue* Inner = InnerValue(Joins(I));
    const TKVRLocalCursorValue* Local = Inner != nullptr ? Inner->AsLocalCursorValue() : nullptr;
    if (Local == nullptr || !Local->OnLastSoughtRow()) return false;
  }
  return true;
}

bool TKVRLocalCursorValue::RefreshRow(bool WantProgress, bool& Continue) {
  if (!FCursor) RaiseClosedCursor();
  if (!Continue) return false;
  FCombination = false;
  if (FSeeking) {
    SeekRow(true);
  } else {
    ReadActiveRow();
    // A row that no longer counts is stepped over as the other moves do.
    while (FActiveRow->Status() != 0 && !FCursor->EoF()) {
      FCursor->Next();
      ReadActiveRow();
    }
  }
  if (AtEnd(true)) {
    ResetJoins(false, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return FCombination = SearchJoins(true, WantProgress, Continue);
}

std::unique_ptr<TKVRCursorValue> MakeCursorValue(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  return std::make_unique<TKVRLocalCursorValue>(Evaluator, Evaluator.CharacterSet(), Token);
}

}  // namespace kvr
