// Result generation of insensitive results: one walk of the driver source (whose cursor value walks
// the joined sources too), each combined row passing WHERE evaluated into the result table, with groups,
// distinct rows and set operations found through the result table's hidden indexes.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrlocalvalues.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrrow.h"

namespace kvr {

namespace {

// The result table's rows are flushed after this many combined rows read.
constexpr int32_t FlushInterval = 65536;
// The "__Distinct" index covers this many select columns.
constexpr int32_t DistinctKeyColumns = 128;
// The combined rows read between two looks at the progress clock when an interval is set.
constexpr int32_t KVRDriverProgressRun = 32;

TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

TKVRTableManager& TableOf(TKVRVirtualTableManager* Manager) { return *static_cast<TKVRTableManager*>(Manager); }

// The groups already in the result, by the bytes of their group-by slots in a freshly cleared result
// row: a combined row whose slots hold exactly the bytes of an earlier one's belongs to that row's
// group, found without an index search. Rows with other bytes go to the __GroupBy index, which also
// decides equality under collations. Float columns keep the index (NaN and signed zeros have several
// patterns); so do large objects and computed columns, whose slots do not hold the value.
class TGroupRows {
 public:
  // GroupBy: the query's GROUP BY clause, whose items name the result columns as
  // EvaluateGroupByColumns fills them.
  TGroupRows(TKVRRowValues& Values, TKVRExprToken* GroupBy) : FValues(Values) {
    if (GroupBy == nullptr) return;
    for (int32_t I = 0; I < GroupBy->NumArguments(); ++I) {
      TKVRExprToken* Reference = Arg(GroupBy->ArgumentTokens(I), 0);
      TKVRExprToken* Source = Reference != nullptr ? Reference->SourceToken() : nullptr;
      if (Source == nullptr || Arg(Source, 0) == nullptr) continue;
      const int32_t Position = Source->Position() + 1;
      if (Position < 1 || Position >= Values.Count()) return;
      const TKVRColumn& Column = Values.Items(Position)->Column();
      const int32_t Type = Column.DataType();
      if (Column.Computed() || Type == dtFloat || Type == dtLargeObject || Type == dtNone) return;
      FSlots.push_back({Column.RowOffset(), Column.RowsetSize()});
    }
    FUsable = !FSlots.empty();
  }

  // The result row of the group whose slot bytes the row values hold now, or 0 when unknown.
  int32_t Find() {
    if (!FUsable) return 0;
    const uint8_t* Row = FValues.BufferStream()->Memory();
    FKey.clear();
    for (const TSlot& Slot : FSlots)
      FKey.append(reinterpret_cast<const char*>(Row + Slot.Offset), static_cast<size_t>(Slot.Size));
    const auto Found = FRows.find(FKey);
    return Found != FRows.end() ? Found->second : 0;
  }
  // The bytes of the last Find belong to result row Number.
  void Remember(int32_t Number) {
    if (FUsable && Number > 0) FRows.emplace(FKey, Number);
  }

 private:
  struct TSlot {
    int32_t Offset;
    int32_t Size;
  };
  TKVRRowValues& FValues;
  std::vector<TSlot> FSlots;
  bool FUsable = false;
  std::string FKey;
  std::unordered_map<std::string, int32_t> FRows;
};

// The rows of the groups a walk keeps changing, held here instead of being written back to the
// result table for every row read: each held row reaches the table once, when the walk ends or when
// the held rows fill their budget. Nothing reads the aggregates of the table's rows before that (the
// group indexes hold only group-by columns; HAVING, select-column references, DISTINCT and the cursor
// come after the walk). Results with large objects, whose values keep streams of their own, or with
// computed columns hold nothing.
class THeldGroupRows {
 public:
  // Work and Values: the result's work row and the values bound to it.
  THeldGroupRows(TKVRTableManager& Manager, TKVRRowsetRow& Work, TKVRRowValues& Values)
      : FManager(Manager), FWork(Work), FValues(Values) {
    for (int32_t I = 0; I < Values.Count() && FUsable; ++I) {
      const TKVRColumn& Column = Values.Items(I)->Column();
      FUsable = !Column.Computed() && Column.DataType() != dtLargeObject;
    }
    const int32_t RowBytes = std::max(Work.BufferStream().Size(), 1);
    FLimit = std::max<size_t>(64, HeldBytes / static_cast<size_t>(RowBytes));
  }

  bool Usable() const { return FUsable; }
  // Loads the held row of result row Number into the work row (the values reset to it); false when
  // that row is not held.
  bool Load(int32_t Number) {
    const auto Found = FPlaces.find(Number);
    if (Found == FPlaces.end()) return false;
    FWork.Assign(*FRows[Found->second]);
    FValues.Reset();
    return true;
  }
  // The work row, result row Number with its aggregates brought up to date, becomes the held row.
  void Hold(int32_t Number) {
    const auto Found = FPlaces.find(Number);
    if (Found != FPlaces.end()) {
      FRows[Found->second]->Assign(FWork);
      return;
    }
    if (FCount == FLimit) {
      // Full: this row goes to the table now, and so do the rows held so far.
      Write(Number);
      WriteBack();
      return;
    }
    if (FCount == FRows.size()) FRows.push_back(FManager.CreateNewRow());
    FRows[FCount]->Assign(FWork);
    FPlaces.emplace(Number, FCount);
    ++FCount;
  }
  // Every held row into the table (through the work row), none held afterwards.
  void WriteBack() {
    for (const auto& [Number, Place] : FPlaces) {
      FWork.Assign(*FRows[Place]);
      FValues.Reset();
      Write(Number);
    }
    FPlaces.clear();
    FCount = 0;
  }

 private:
  // The rows held take at most about this many bytes.
  static constexpr size_t HeldBytes = size_t{4} << 20;

  // The work row into result row Number. Every value counts as changed: the indexes over aggregates
  // (an ORDER BY of one) compare only the changed values with the stored row.
  void Write(int32_t Number) {
    FValues.SetModified(true);
    FManager.GotoRow(Number);
    int32_t Counter = FWork.UpdateCounter();
    FManager.UpdateRow(FValues, Number, FWork.Version(), Counter);
  }

  TKVRTableManager& FManager;
  TKVRRowsetRow& FWork;
  TKVRRowValues& FValues;
  bool FUsable = true;
  size_t FLimit = 64;
  size_t FCount = 0;
  // The row objects are kept when the held rows are written, for the next ones.
  std::vector<std::unique_ptr<TKVRRowsetRow>> FRows;
  std::unordered_map<int32_t, size_t> FPlaces;
};

int32_t IndexNumberOf(TKVRTableManager& Manager, std::u16string_view Name) {
  TKVRCatalogIndexes& Indexes = Manager.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (SameTextNoLocale(Indexes.GetIndex(I)->Name(), Name)) return I;
  return -1;
}

bool IsCount(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttFUNCREF && Token->TokenOperator() == toCOUNT;
}

}  // namespace

int32_t TKVRQueryManager::SelectCount() const {
  TKVRExprToken* Select = Arg(Tokens(), qarg::SelectList);
  return Select != nullptr ? Select->NumArguments() : 0;
}

TKVRExprToken* TKVRQueryManager::SelectColumn(int32_t Index) const {
  return Arg(Arg(Tokens(), qarg::SelectList), Index);
}

// ---- Work rows ----

void TKVRQueryManager::MakeResultRow(std::unique_ptr<TKVRRowsetRow>& Row,
                                     std::unique_ptr<TKVRRowsetRowValues>& Values) {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  std::unique_ptr<TKVRRowsetRow> NewRow = Manager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> NewValues = Manager.CreateRowValues();
  NewValues->SetRaiseTruncationErrors(false);
  NewValues->SetRow(NewRow.get());
  // The old values refer to the old row: they go first.
  Values.reset();
  Row = std::move(NewRow);
  Values = std::move(NewValues);
}

void TKVRQueryManager::CreateResultCompareRow() {
  if (!FResultCompareRowValues) MakeResultRow(FResultCompareRow, FResultCompareRowValues);
}

void TKVRQueryManager::CreateResultRows() {
  MakeResultRow(FResultRow, FResultRowValues);
  // Most results never compare two rows whole: the compare row waits for its first use.
  FResultCompareRowValues.reset();
  FResultCompareRow.reset();
  const int32_t Count = SelectCount();
  FSelectRefs.assign(static_cast<size_t>(Count), 0);
  for (int32_t I = 0; I < Count; ++I) {
    const TKVRExprToken* Expression = Arg(SelectColumn(I), 0);
    FSelectRefs[static_cast<size_t>(I)] =
        static_cast<uint8_t>((HasColumnRefs(Expression) ? 1 : 0) | (HasSelectColumnRefs(Expression) ? 2 : 0) |
                             (HasAggregates(Expression) ? 4 : 0));
  }
}

void TKVRQueryManager::FreeResultRows() {
  FResultRowValues.reset();
  FResultRow.reset();
  FResultCompareRowValues.reset();
  FResultCompareRow.reset();
}

// Lookups go through the table manager's own key buffer of the index; nothing to make here.
void TKVRQueryManager::CreateResultKeyValues() {}
void TKVRQueryManager::FreeResultKeyValues() { FResultKeyValues.reset(); }

void TKVRQueryManager::SelectGroupByIndex() { FResultIndex = IndexNumberOf(TableOf(FResultTableManager), u"__GroupBy"); }

void TKVRQueryManager::SelectDistinctIndex() {
  FResultIndex = IndexNumberOf(TableOf(FResultTableManager), u"__Distinct");
}

void TKVRQueryManager::SelectOrderByIndex() {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  const int32_t Index = IndexNumberOf(Manager, u"__OrderBy");
  if (Index >= 0)
    FResultIndex = Index;
  else if (Manager.Indexes().Count() == 0)
    FResultIndex = -1;
}

// ---- Evaluation into the result row ----

TKVRExprToken* TKVRQueryManager::RowConditions() const {
  TKVRExprToken* Where = WhereClause();
  return Where != nullptr && Where->NumArguments() > 0 ? Where : nullptr;
}

bool TKVRQueryManager::EvaluateWhere(TKVRExprToken* Conditions) {
  if (Conditions == nullptr) return true;
  for (int32_t I = 0; I < Conditions->NumArguments(); ++I) {
    TKVRExprToken* Condition = Conditions->ArgumentTokens(I);
    if (Condition == nullptr) continue;
    Evaluator().EvaluateToken(*Condition);
    if (!Condition->Value()->AsBoolean()) return false;
  }
  return true;
}

void TKVRQueryManager::EvaluateSelectColumns() {
  FResultRow->Initialize();
  FResultRowValues->Clear();
  const int32_t Count = SelectCount();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken* Expression = Arg(SelectColumn(I), 0);
    if (Expression == nullptr) continue;
    Evaluator().EvaluateToken(*Expression);
    FResultRowValues->Items(I + 1)->Assign(*Expression->Value());
  }
}

namespace {

// The fixed-size types an assignment between equal types copies slot to slot as well
// (TKVRStaticRowValue::Assign).
bool IsSlotCopyType(int32_t DataType) {
  switch (DataType) {
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TKVRQueryManager::PlanSelectSlotCopies() {
  FSelectSlotCopies.clear();
  FSelectSlotsCopied = false;
  FSelectSlotsStored = false;
  // A reference reads the context's current row when there is one: only source rows are copied.
  if (Evaluator().Context().CurrentRowValues() != nullptr) return;
  const int32_t Count = SelectCount();
  if (Count == 0 || FResultRowValues->Count() != Count + 1) return;
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken* Expression = Arg(SelectColumn(I), 0);
    if (Expression == nullptr || Expression->TokenType() != ttCOLUMNREF) return;
    if (Expression->Value() == nullptr) Evaluator().EvaluateToken(*Expression);
    auto* Reference = ExactOrCast<TKVRColumnReferenceValue, TKVRReferenceValue>(Expression->Value());
    TKVRExprToken* Source = Expression->SourceToken();
    if (Reference == nullptr || Source == nullptr || Source->TokenType() != ttTABLEREF ||
        AsCursorValue(Source->Value()) == nullptr)
      return;
    auto* From = ExactOrCast<TKVRStaticRowValue, TKVRRowValue>(Reference->GetReferencedValue());
    TKVRRowValue* To = FResultRowValues->Items(I + 1);
    if (From == nullptr || !From->Stored() || !To->Stored() || From->RowValues().BufferStream() == nullptr) return;
    const TKVRColumn& FromColumn = From->Column();
    const TKVRColumn& ToColumn = To->Column();
    if (FromColumn.Computed() || ToColumn.Computed() || ToColumn.Hidden() || !IsSlotCopyType(ToColumn.DataType()) ||
        FromColumn.DataType() != ToColumn.DataType() || FromColumn.SubType() != ToColumn.SubType() ||
        FromColumn.Scale() != ToColumn.Scale() || FromColumn.RowsetSize() != ToColumn.RowsetSize())
      return;
    // One entry per select column when all qualify: room for them at the first.
    if (FSelectSlotCopies.empty()) FSelectSlotCopies.reserve(static_cast<size_t>(Count));
    FSelectSlotCopies.push_back({&From->RowValues(), FromColumn.RowOffset(), ToColumn.RowOffset(), ToColumn.RowsetSize()});
  }
  // Every slot must lie inside both buffers.
  const int32_t ToSize = FResultRowValues->BufferStream()->Size();
  for (const TKVRRowSlotCopy& Copy : FSelectSlotCopies)
    if (Copy.From < 0 || Copy.From + Copy.Size > Copy.Source->BufferStream()->Size() || Copy.To < 0 ||
        Copy.To + Copy.Size > ToSize)
      return;
  FSelectSlotsCopied = true;
  FSelectSlotsStored = TableOf(FResultTableManager).CanAppendBatchSlots(*FResultRowValues);
}

void TKVRQueryManager::CopySelectSlots() {
  FResultRow->Initialize();
  FResultRowValues->Clear();
  CopyRowSlots(FSelectSlotCopies, FResultRowValues->BufferStream()->Memory());
}

void TKVRQueryManager::EvaluateGroupByColumns() {
  TKVRExprToken* GroupBy = Arg(Tokens(), qarg::GroupBy);
  if (GroupBy == nullptr) return;
  for (int32_t I = 0; I < GroupBy->NumArguments(); ++I) {
    TKVRExprToken* Item = GroupBy->ArgumentTokens(I);
    TKVRExprToken* Reference = Arg(Item, 0);
    TKVRExprToken* Column = Reference != nullptr ? Reference->SourceToken() : nullptr;
    TKVRExprToken* Expression = Arg(Column, 0);
    if (Expression == nullptr) continue;
    Evaluator().EvaluateToken(*Expression);
    FResultRowValues->Items(Column->Position() + 1)->Assign(*Expression->Value());
  }
}

void TKVRQueryManager::EvaluateAggregates(bool NoRows) {
  const int32_t Count = SelectCount();
  for (int32_t I = 0; I < Count; ++I) {
    TKVRExprToken* Expression = Arg(SelectColumn(I), 0);
    if (Expression == nullptr || SelectHasSelectRefs(I)) continue;
    // Over no rows an aggregate stays NULL: evaluating it would take its argument in once.
    if (NoRows && (SelectHasColumnRefs(I) || SelectHasAggregates(I))) continue;
    Evaluator().EvaluateToken(*Expression);
    TKVRValue* Value = Expression->Value();
    TKVRValue* Target = FResultRowValues->Items(I + 1);
    if (FSelectValueCasts.size() < static_cast<size_t>(Count)) FSelectValueCasts.resize(static_cast<size_t>(Count));
    TSelectValueCast& Cast = FSelectValueCasts[static_cast<size_t>(I)];
    if (Cast.Value != Value) {
      Cast.Value = Value;
      Cast.Reference = dynamic_cast<TKVRReferenceValue*>(Value);
    }
    // An aggregate's running result is the result row's value itself.
    if (Cast.Reference != nullptr && Cast.Reference->GetReferencedValue() == Target) continue;
    Target->Assign(*Value);
  }
}

void TKVRQueryManager::EvaluateSelectColumnRefs() {
  for (int32_t I = SelectCount() - 1; I >= 0; --I) {
    TKVRExprToken* Expression = Arg(SelectColumn(I), 0);
    if (Expression == nullptr || !SelectHasSelectRefs(I)) continue;
    Evaluator().EvaluateToken(*Expression);
    FResultRowValues->Items(I + 1)->Assign(*Expression->Value());
  }
}

bool TKVRQueryManager::IsNewResultRow(bool LoadRow) {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  if (SelectCount() <= DistinctKeyColumns) return !Manager.FindRowByKey(*FResultRow, *FResultRowValues, FResultIndex, LoadRow);
  // The key holds only the first 128 columns: the rows sharing it are compared whole.
  CreateResultCompareRow();
  if (!Manager.FindRowByKey(*FResultCompareRow, *FResultRowValues, FResultIndex, true)) return true;
  const int32_t Count = std::min(FResultRowValues->Count(), FResultCompareRowValues->Count());
  const int32_t KeyCount = std::min(Count, DistinctKeyColumns + 1);
  for (;;) {
    FResultCompareRowValues->Reset();
    bool SameKey = true;
    bool Same = true;
    for (int32_t I = 1; I < Count && Same; ++I) {
      const bool Equal = FResultRowValues->Items(I)->Compare(*FResultCompareRowValues->Items(I), 0, false,
                                                             FResultRowValues->Items(I)->Collation()) == 0;
      if (!Equal) {
        Same = false;
        if (I < KeyCount) SameKey = false;
      }
    }
    if (Same && FResultCompareRow->Status() == 0) {
      if (LoadRow) {
        FResultRow->Assign(*FResultCompareRow);
        FResultRowValues->Reset();
      }
      return false;
    }
    if (!SameKey || !Manager.GetNextIndexRow(*FResultCompareRow, FResultIndex)) return true;
  }
}

void TKVRQueryManager::CopyRowValues(TKVRRowValues& Values, bool LimitKey) {
  FResultRow->Initialize();
  FResultRowValues->Clear();
  int32_t Count = std::min(Values.Count(), FResultRowValues->Count());
  // A row wider than the key is compared whole after the key search (IsNewResultRow): it is copied whole.
  if (LimitKey && SelectCount() <= DistinctKeyColumns) Count = std::min(Count, DistinctKeyColumns + 1);
  TKVRColumns& Own = FResultRowValues->Columns();
  TKVRColumns& Other = Values.Columns();
  for (int32_t I = 1; I < Count; ++I) {
    if (Own.Items(I)->Hidden() || Other.Items(I)->Hidden()) continue;
    FResultRowValues->Items(I)->Assign(*Values.Items(I));
  }
}

int32_t TKVRQueryManager::InsertResultRow() { return TableOf(FResultTableManager).AppendBatchRow(*FResultRowValues); }

// ---- The driver ----

bool TKVRQueryManager::FirstDriverRow() {
  TKVRCursorValue* Driver = GetSourceCursorValue(0);
  FDriver = Driver;
  bool Continue = true;
  const bool Found = Driver->FirstRow(FWantProgress, Continue);
  if (!Continue) return false;
  if (!Found) return false;
  FRowsRead = 1;
  FDriverRowsSeen = 1;
  FLastDriverRow = Driver->ActiveRow() != nullptr ? Driver->ActiveRow()->Number() : 0;
  FDriverRowCount = Driver->Cursor() != nullptr ? Driver->Cursor()->RowCount() : 0;
  return true;
}

bool TKVRQueryManager::NextDriverRow() {
  TKVRCursorValue* Driver = FDriver;
  bool Continue = true;
  if (FWantProgress && --FProgressDue <= 0) {
    FProgressDue = FProgressEvery;
    const int32_t Percent =
        FDriverRowCount > 0 ? static_cast<int32_t>(static_cast<int64_t>(FDriverRowsSeen) * 100 / FDriverRowCount) : 0;
    if (FProgressSession != nullptr) Continue = FProgressSession->CheckProgressInterval(Percent);
    if (!Continue) {
      FAborted = true;
      return false;
    }
  }
  const bool Found = Driver->NextRow(FWantProgress, Continue);
  if (!Continue) FAborted = true;
  if (!Found || !Continue) return false;
  const TKVRCursorRow* Row = Driver->ActiveRow();
  const int32_t Number = Row != nullptr ? Row->Number() : 0;
  if (Number != FLastDriverRow) {
    FLastDriverRow = Number;
    ++FDriverRowsSeen;
  }
  ++FRowsRead;
  return true;
}

// ---- Generation ----

bool TKVRQueryManager::GenerateFunctionResult() {
  TKVRCursorValue* Driver = GetSourceCursorValue(0);
  TKVRLocalCursor& Cursor = *Driver->Cursor();
  FResultRow->SetNumber(0);
  FResultRow->Initialize();
  FResultRowValues->Clear();
  TKVRExprToken* Expression = Arg(SelectColumn(0), 0);
  if (Expression->TokenOperator() == toCOUNT) {
    FResultRowValues->Items(1)->SetAsLargeInt(Cursor.RowCount());
  } else {
    // MIN or MAX: a filter made of the aggregate itself leaves the one row that answers it.
    TKVRQueryFilterOptions Options;
    Options.NoIndexThreshhold = 2.0;
    TKVRLocalFilter& Filter = Cursor.CreateQueryFilter(Context(), Expression, Options);
    const int32_t Handle = Filter.Handle();
    TFinally Drop([&] { Cursor.DropQueryFilter(Handle); });
    Cursor.ActivateQueryFilter(Handle, false);
    bool Continue = true;
    if (Driver->FirstRow(FWantProgress, Continue) && Continue) {
      TKVRExprToken* Column = Arg(Expression, 0);
      FResultRowValues->Items(1)->Assign(Driver->CurrentRowValue(Column->Position()));
    }
    if (!Continue) FAborted = true;
  }
  InsertResultRow();
  // The answer taken from the source still has to pass HAVING.
  if (!FAborted) FinishResultRows();
  return !FAborted;
}

bool TKVRQueryManager::GenerateRows() {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  if (FKind.NoTable) {
    if (!PrepareSources(FWantProgress)) return false;
    if (FKind.SingleRow) {
      FResultRow->SetNumber(0);
      FResultRow->Initialize();
      FResultRowValues->Clear();
      // A select without FROM has one row: its aggregates take that row in once (COUNT(*) is 1).
      EvaluateAggregates(false);
      InsertResultRow();
      FinishResultRows();
    } else {
      EvaluateSelectColumns();
      InsertResultRow();
    }
    return true;
  }
  if (FKind.Grouped) {
    if (!PrepareSources(FWantProgress)) return false;
    SelectGroupByIndex();
    TGroupRows Groups(*FResultRowValues, Arg(Tokens(), qarg::GroupBy));
    THeldGroupRows Held(Manager, *FResultRow, *FResultRowValues);
    TKVRExprToken* Conditions = RowConditions();
    if (FirstDriverRow()) {
      do {
        if (!EvaluateWhere(Conditions)) continue;
        FResultRow->SetNumber(0);
        FResultRow->Initialize();
        FResultRowValues->Clear();
        EvaluateGroupByColumns();
        const int32_t Known = Groups.Find();
        bool Found = false;
        if (Known > 0) {
          Found = Held.Load(Known);
          if (!Found && Manager.CopyRow(Known, *FResultRow)) {
            FResultRowValues->Reset();
            Found = true;
          }
        } else if (Manager.FindRowByKey(*FResultRow, *FResultRowValues, FResultIndex, true)) {
          // A group found through the index may be held with newer aggregates than the table's.
          if (!Held.Load(FResultRow->Number())) FResultRowValues->Reset();
          Found = true;
        }
        if (Found) {
          const int32_t Number = FResultRow->Number();
          EvaluateAggregates(false);
          if (Known == 0) Groups.Remember(Number);
          if (Held.Usable()) {
            Held.Hold(Number);
          } else {
            Manager.GotoRow(Number);
            int32_t Counter = FResultRow->UpdateCounter();
            Manager.UpdateRow(*FResultRowValues, Number, FResultRow->Version(), Counter);
          }
        } else {
          EvaluateAggregates(false);
          Groups.Remember(InsertResultRow());
        }
        if (FRowsRead % FlushInterval == 0) Manager.FlushBatchUpdate();
      } while (NextDriverRow());
    }
    if (FAborted) return false;
    Held.WriteBack();
    SelectOrderByIndex();
    FinishResultRows();
    if (FKind.Distinct) RemoveDuplicateGroups();
    return true;
  }
  if (FKind.Distinct) {
    if (!PrepareSources(FWantProgress)) return false;
    SelectDistinctIndex();
    CreateResultKeyValues();
    TFinally Free([this] { FreeResultKeyValues(); });
    TKVRExprToken* Conditions = RowConditions();
    if (FirstDriverRow()) {
      do {
        if (!EvaluateWhere(Conditions)) continue;
        EvaluateSelectColumns();
        if (IsNewResultRow(false)) InsertResultRow();
        if (FRowsRead % FlushInterval == 0) Manager.FlushBatchUpdate();
      } while (NextDriverRow());
    }
    if (FAborted) return false;
    SelectOrderByIndex();
    return true;
  }
  if (FKind.SingleRow) {
    if (!PrepareSources(FWantProgress)) return false;
    if (FKind.Function) return GenerateFunctionResult();
    FResultRow->SetNumber(0);
    FResultRow->Initialize();
    FResultRowValues->Clear();
    bool Seen = false;
    TKVRExprToken* Conditions = RowConditions();
    if (FirstDriverRow()) {
      do {
        if (!EvaluateWhere(Conditions)) continue;
        EvaluateAggregates(false);
        Seen = true;
      } while (NextDriverRow());
    }
    if (FAborted) return false;
    if (!Seen) {
      EvaluateAggregates(true);
      for (int32_t I = 0; I < SelectCount(); ++I)
        if (IsCount(Arg(SelectColumn(I), 0))) FResultRowValues->Items(I + 1)->SetAsLargeInt(0);
    }
    InsertResultRow();
    SelectOrderByIndex();
    FinishResultRows();
    return true;
  }
  // Plain rows, ordered or not. A continued result starts from the row where the last one stopped.
  bool Found;
  if (FContinuingResult) {
    TKVRCursorValue* Driver = GetSourceCursorValue(0);
    FDriver = Driver;
    Found = Driver->ActiveRow() != nullptr && !Driver->Cursor()->QueryEoF();
    FRowsRead = 1;
    FDriverRowsSeen = 1;
    FDriverRowCount = Driver->Cursor()->RowCount();
  } else {
    if (!PrepareSources(FWantProgress)) return false;
    Found = FirstDriverRow();
  }
  if (Found) {
    PlanSelectSlotCopies();
    TKVRExprToken* Conditions = RowConditions();
    // A driver's row gives about one result row (a key lookup's join, a filter already applied).
    int32_t Expected = FDriverRowCount;
    if (!FKind.Ordered && FEndRange != -1) Expected = std::min(Expected, FEndRange);
    Manager.ReserveBatchRows(Expected);
    do {
      if (!FKind.Ordered && FEndRange != -1 && Manager.RowCount() >= FEndRange) break;
      if (!EvaluateWhere(Conditions)) continue;
      if (FSelectSlotsStored) {
        Manager.AppendBatchSlots(FSelectSlotCopies);
      } else {
        if (FSelectSlotsCopied)
          CopySelectSlots();
        else
          EvaluateSelectColumns();
        InsertResultRow();
      }
      if (FRowsRead % FlushInterval == 0) Manager.FlushBatchUpdate();
    } while (NextDriverRow());
  }
  if (FAborted) return false;
  SelectOrderByIndex();
  return true;
}

bool TKVRQueryManager::GenerateResult(bool WantProgress) {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  FWantProgress = WantProgress;
  FAborted = false;
  FRowsRead = 0;
  FDriverRowsSeen = 0;
  FLastDriverRow = 0;
  FDriverRowCount = 0;
  // Set again only when this generation completes: a result ended by an error or an abort is never
  // reused or continued.
  FResultCreated = false;
  FProgressSession = nullptr;
  if (auto* Database = dynamic_cast<TKVRLocalDatabaseManager*>(Context().DatabaseManager()))
    FProgressSession = &Database->SessionManager();
  // With an interval set the clock is read once per run of steps, a look a few rows later changes
  // nothing anyone could see; without one every step is reported, as before.
  FProgressEvery = FProgressSession != nullptr && FProgressSession->ProgressInterval() > 0 ? KVRDriverProgressRun : 1;
  FProgressDue = FProgressEvery;
  Manager.BeginBatchUpdate();
  bool Completed = false;
  {
    TFinally End([&] {
      FreeResultRows();
      Manager.EndBatchUpdate();
    });
    CreateResultRows();
    TKVRContextFrame Frame(Evaluator(), Context());
    Evaluator().Context().SetResultRowValues(FResultRowValues.get());
    {
      // The sources' read locks stay from step to step while the rows are produced; a routine
      // called on the way may write to a source, so then each step gives its lock back.
      TKVRReadLockHold Hold(!HasUDFCalls(Tokens()));
      Completed = GenerateRows();
    }
    if (Completed) {
      FResultCreated = true;
      FLastMaxRows = FEndRange;
      if (TKVRExprToken* Next = Arg(Tokens(), qarg::NextQuery)) {
        auto* Source = dynamic_cast<TKVRQueryManagerSource*>(Next->Value());
        TKVRQueryManager* Other = Source != nullptr ? Source->SourceQueryManager() : nullptr;
        auto* Value = dynamic_cast<TKVRQueryManagerValue*>(Next->Value());
        if (Other != nullptr && Value != nullptr) {
          Other->SetWantExecutionPlan(FGenerateExecutionPlan);
          Value->Execute();
          if (FGenerateExecutionPlan) PlanMergedQuery(*Other);
          const TKVRExprToken* SetClause = Arg(Next, qarg::SetOperation);
          const TKVRTokenOperator Operator = SetClause != nullptr ? SetClause->TokenOperator() : toUNIONALL;
          if (Other->ResultCreated()) {
            MergeResult(Operator, *Other);
          } else {
            FResultCreated = false;
            Completed = false;
          }
        }
      }
    }
  }
  if (!Completed) FResultCreated = false;
  return Completed;
}

void TKVRQueryManager::FinishResultRows() {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  bool AnyRefs = false;
  for (int32_t I = 0; I < SelectCount() && !AnyRefs; ++I) AnyRefs = SelectHasSelectRefs(I);
  if (AnyRefs) {
    const int32_t Last = Manager.PhysicalRowCount();
    for (int32_t Number = 1; Number <= Last; ++Number) {
      if (!Manager.CopyRow(Number, *FResultRow) || FResultRow->Status() != 0) continue;
      FResultRowValues->Reset();
      EvaluateSelectColumnRefs();
      Manager.GotoRow(Number);
      int32_t Counter = FResultRow->UpdateCounter();
      Manager.UpdateRow(*FResultRowValues, Number, FResultRow->Version(), Counter);
    }
  }
  TKVRExprToken* Having = Arg(Tokens(), qarg::Having);
  if (Having == nullptr) return;
  const int32_t Last = Manager.PhysicalRowCount();
  for (int32_t Number = 1; Number <= Last; ++Number) {
    if (!Manager.CopyRow(Number, *FResultRow) || FResultRow->Status() != 0) continue;
    FResultRowValues->Reset();
    bool Keep = true;
    if (Having->TokenType() == ttCLAUSE) {
      for (int32_t I = 0; I < Having->NumArguments() && Keep; ++I) {
        TKVRExprToken* Condition = Having->ArgumentTokens(I);
        if (Condition == nullptr) continue;
        Evaluator().EvaluateToken(*Condition);
        Keep = Condition->Value()->AsBoolean();
      }
    } else {
      Evaluator().EvaluateToken(*Having);
      Keep = Having->Value()->AsBoolean();
    }
    if (Keep) continue;
    Manager.GotoRow(Number);
    int32_t Counter = FResultRow->UpdateCounter();
    Manager.DeleteRow(*FResultRowValues, Number, FResultRow->Version(), Counter);
  }
}

void TKVRQueryManager::RemoveDuplicateGroups() {
  TKVRTableManager& Manager = TableOf(FResultTableManager);
  const int32_t Kept = FResultIndex;
  TFinally Restore([&] { FResultIndex = Kept; });
  SelectDistinctIndex();
  if (FResultIndex < 0) return;
  CreateResultCompareRow();
  TKVRColumns& Columns = FResultRowValues->Columns();
  const int32_t Count = std::min(FResultRowValues->Count(), FResultCompareRowValues->Count());
  const int32_t KeyCount = std::min(Count, DistinctKeyColumns + 1);
  const int32_t Last = Manager.PhysicalRowCount();
  for (int32_t Number = 1; Number <= Last; ++Number) {
    if (!Manager.CopyRow(Number, *FResultRow) || FResultRow->Status() != 0) continue;
    FResultRowValues->Reset();
    // The first row in index order equal to this one in every visible column stays; deleting the
    // others never moves it, so each set keeps exactly that row. Past 128 columns the rows sharing
    // the key are compared whole.
    int32_t First = 0;
    if (Manager.FindRowByKey(*FResultCompareRow, *FResultRowValues, FResultIndex, true)) {
      do {
        FResultCompareRowValues->Reset();
        bool Same = true;
        bool SameKey = true;
        for (int32_t I = 1; I < Count && Same; ++I) {
          if (Columns.Items(I)->Hidden()) continue;
          TKVRValue& Value = *FResultRowValues->Items(I);
          if (Value.Compare(*FResultCompareRowValues->Items(I), 0, false, Value.Collation()) != 0) {
            Same = false;
            SameKey = I < KeyCount ? false : SameKey;
          }
        }
        if (Same && FResultCompareRow->Status() == 0) {
          First = FResultCompareRow->Number();
          break;
        }
        if (!SameKey) break;
      } while (Manager.GetNextIndexRow(*FResultCompareRow, FResultIndex));
    }
    if (First == 0 || First == Number) continue;
    Manager.GotoRow(Number);
    int32_t Counter = FResultRow->UpdateCounter();
    Manager.DeleteRow(*FResultRowValues, Number, FResultRow->Version(), Counter);
  }
}

void TKVRQueryManager::MergeResult(TKVRTokenOperator SetOperator, TKVRQueryManager& Other) {
  TKVRTableManager& Left = TableOf(FResultTableManager);
  TKVRTableManager& Right = TableOf(Other.FResultTableManager);
  // The other side's rows are read into its own work row.
  Other.CreateResultRows();
  TFinally FreeOther([&] { Other.FreeResultRows(); });
  auto ForEachRow = [](TKVRTableManager& Manager, TKVRRowsetRow& Row, TKVRRowsetRowValues& Values, auto&& Work) {
    const int32_t Last = Manager.PhysicalRowCount();
    for (int32_t Number = 1; Number <= Last; ++Number) {
      if (!Manager.CopyRow(Number, Row) || Row.Status() != 0) continue;
      Values.Reset();
      Work(Number);
    }
  };
  switch (SetOperator) {
    case toEXCEPT:
    case toEXCEPTALL: {
      SelectDistinctIndex();
      // One left row goes per equal right row: EXCEPT ALL subtracts counts.
      ForEachRow(Right, *Other.FResultRow, *Other.FResultRowValues, [&](int32_t) {
        CopyRowValues(*Other.FResultRowValues, true);
        if (IsNewResultRow(true)) return;
        const int32_t Number = FResultRow->Number();
        FResultRowValues->Reset();
        Left.GotoRow(Number);
        int32_t Counter = FResultRow->UpdateCounter();
        Left.DeleteRow(*FResultRowValues, Number, FResultRow->Version(), Counter);
      });
      SelectOrderByIndex();
      break;
    }
    case toINTERSECT:
    case toINTERSECTALL: {
      Other.SelectDistinctIndex();
      // Each right row answers one left row, so INTERSECT ALL keeps min(m, n) copies; the right
      // result is used up and made again by its next execution.
      Other.FResultCreated = false;
      CreateResultCompareRow();
      ForEachRow(Left, *FResultCompareRow, *FResultCompareRowValues, [&](int32_t Number) {
        Other.CopyRowValues(*FResultCompareRowValues, true);
        if (Other.IsNewResultRow(true)) {
          Left.GotoRow(Number);
          int32_t Counter = FResultCompareRow->UpdateCounter();
          Left.DeleteRow(*FResultCompareRowValues, Number, FResultCompareRow->Version(), Counter);
          return;
        }
        const int32_t Matched = Other.FResultRow->Number();
        Other.FResultRowValues->Reset();
        Right.GotoRow(Matched);
        int32_t Counter = Other.FResultRow->UpdateCounter();
        Right.DeleteRow(*Other.FResultRowValues, Matched, Other.FResultRow->Version(), Counter);
      });
      Other.SelectOrderByIndex();
      break;
    }
    case toUNION:
      SelectDistinctIndex();
      ForEachRow(Right, *Other.FResultRow, *Other.FResultRowValues, [&](int32_t) {
        CopyRowValues(*Other.FResultRowValues, false);
        if (IsNewResultRow(false)) InsertResultRow();
      });
      SelectOrderByIndex();
      break;
    default:
      ForEachRow(Right, *Other.FResultRow, *Other.FResultRowValues, [&](int32_t) {
        CopyRowValues(*Other.FResultRowValues, false);
        InsertResultRow();
      });
      break;
  }
}

}  // namespace kvr
