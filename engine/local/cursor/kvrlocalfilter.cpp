#include "engine/local/cursor/kvrlocalfilter.h"

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrindex.h"
#include "engine/local/cursor/kvrfilterexpr.h"
#include "engine/local/cursor/kvrfilternav.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrvalue.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// ---- TKVRLocalFilter ----

TKVRLocalFilter::TKVRLocalFilter(TKVRLocalCursor& OwnerCursor)
    : FCursor(OwnerCursor),
      FNumIndexNavigators(OwnerCursor.TableManager().Indexes().Count()) {
  FIndexNavigators.resize(static_cast<size_t>(FNumIndexNavigators));
}

TKVRLocalFilter::~TKVRLocalFilter() { FreeNavigators(); }

TKVRVirtualTableManager& TKVRLocalFilter::TableManager() const { return FCursor.TableManager(); }

void TKVRLocalFilter::FindSession() const {
  // The cursor's database is fixed for its life, and with it the answer. The local manager, the usual
  // one, is told apart without the cross cast.
  TKVRManagerDatabase& Manager = FCursor.DatabaseManager();
  TKVREvaluatorDatabase* Database = typeid(Manager) == typeid(TKVRLocalDatabaseManager)
                                        ? static_cast<TKVRLocalDatabaseManager*>(&Manager)
                                        : dynamic_cast<TKVREvaluatorDatabase*>(&Manager);
  FSession = Database ? &Database->EvaluatorSession() : nullptr;
  FSessionKnown = true;
}

bool TKVRLocalFilter::CheckProgressInterval() {
  TKVRSessionServices* Services = Session();
  return Services ? Services->CheckProgressInterval() : true;
}

void TKVRLocalFilter::SetProgress(int32_t PercentDone, bool& Continue) {
  TableManager().SetProgress(PercentDone, Continue);
}

void TKVRLocalFilter::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  if (!Value) FBitmap.ClearBits();
}

bool TKVRLocalFilter::CheckRow(TKVRRowValues& RowValues) {
  (void)RowValues;
  return true;
}

void TKVRLocalFilter::CoverRow(int32_t RowNumber) {
  if (FBitmap.BitCount() < RowNumber) FBitmap.SetBitCount(RowNumber);
}

bool TKVRLocalFilter::ValidateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  CoverRow(RowNumber);
  const bool Result = CheckRow(RowValues);
  if (Result)
    FBitmap.SetBit(RowNumber);
  else
    FBitmap.ClearBit(RowNumber, true);
  return Result;
}

void TKVRLocalFilter::UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  (void)RowValues;
  CoverRow(RowNumber);
  FBitmap.SetBit(RowNumber);
}

void TKVRLocalFilter::DeleteRow(int32_t RowNumber) {
  CoverRow(RowNumber);
  FBitmap.ClearBit(RowNumber, true);
}

TKVRFilterRowsetNavigator& TKVRLocalFilter::GetRowsetNavigator() {
  if (!FRowsetNavigator) FRowsetNavigator = std::make_unique<TKVRFilterRowsetNavigator>(*this);
  return *FRowsetNavigator;
}

TKVRFilterIndexNavigator& TKVRLocalFilter::GetIndexNavigator(int32_t IndexNumber) {
  if (IndexNumber < 0 || IndexNumber >= FNumIndexNavigators) throw ERangeError();
  std::unique_ptr<TKVRFilterIndexNavigator>& Slot = FIndexNavigators[static_cast<size_t>(IndexNumber)];
  if (!Slot) Slot = std::make_unique<TKVRFilterIndexNavigator>(*this, IndexNumber);
  Slot->IndexManager().SetIndexNumber(IndexNumber);
  return *Slot;
}

void TKVRLocalFilter::FreeNavigators() {
  FRowsetNavigator.reset();
  for (auto& Navigator : FIndexNavigators) Navigator.reset();
}

// ---- TKVRExprFilter ----

namespace {

bool IsTrue(TKVRValue* Value) { return Value != nullptr && !Value->Null() && Value->AsBoolean(); }

TKVRExprToken* ArgumentOf(TKVRExprToken& Token, int32_t Index) {
  return Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

void EvaluateArguments(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token, int32_t From) {
  for (int32_t I = From; I < Token.NumArguments(); ++I)
    if (Token.ArgumentTokens(I) != nullptr) Evaluator.Evaluate(Token.ArgumentTokens(I));
}

// Installs the filter's context with no current row for one build or check.
class TFilterFrame {
 public:
  TFilterFrame(TKVRLocalExprEvaluator& Evaluator, TKVREvaluatorContext& Context, TKVRRowValues* Row)
      : FFrame(Evaluator, Context) {
    FFrame.Current().SetCurrentRowValues(Row);
  }

 private:
  TKVRContextFrame FFrame;
};

}  // namespace

TKVRExprFilter::TKVRExprFilter(TKVRLocalCursor& OwnerCursor, TKVREvaluatorContext& ContextToUse)
    : TKVRExprFilter(OwnerCursor, ContextToUse,
                     [](TKVRExprFilter& Filter) { return std::make_unique<TKVRFilterExpr>(Filter); }) {}

TKVRExprFilter::TKVRExprFilter(TKVRLocalCursor& OwnerCursor, TKVREvaluatorContext& ContextToUse,
                               const TKVRExprMaker& MakeExpr)
    : TKVRLocalFilter(OwnerCursor) {
  if (Session() == nullptr) OwnerCursor.FilterError(u"The cursor does not belong to a local session");
  SetExecutionType(KVRFilterExpression);
  FEvaluator = &Session()->Evaluator();
  FContext = std::make_unique<TKVREvaluatorContext>();
  FContext->SetDatabaseManager(ContextToUse.CurrentDatabaseManager());
  FContext->SetCurrentTable(ContextToUse.CurrentTable());
  FExpr = MakeExpr(*this);
  FExpr->SetEffectiveUser(Session()->CurrentUser());
}

TKVRExprFilter::~TKVRExprFilter() {
  try {
    Unprepare();
  } catch (...) {
  }
  FExpr.reset();
  FContext.reset();
}

void TKVRExprFilter::Prepare(int32_t IndexNumber) {
  (void)IndexNumber;
  TFilterFrame Frame(*FEvaluator, *FContext, nullptr);
  FEvaluator->Initialize(FExpr->Tokens());
}

void TKVRExprFilter::Unprepare() {
  if (FExpr->OwnsTokens() && FExpr->Tokens() != nullptr) {
    TFilterFrame Frame(*FEvaluator, *FContext, nullptr);
    FEvaluator->Reset(FExpr->Tokens());
  }
  FExpr->ResetBitmaps();
  FSpanToken = nullptr;
  // The kept key answers are of this tree's condition.
  ForgetEqualRows();
  FEqualRowsRoot = nullptr;
}

void TKVRExprFilter::Optimize() { FExpr->Optimize(); }

bool TKVRExprFilter::EvaluateOnRow(TKVRRowValues& RowValues) {
  TKVRExprToken* Root = FExpr->Tokens();
  if (Root == nullptr) return true;
  TFilterFrame Frame(*FEvaluator, *FContext, &RowValues);
  FEvaluator->Evaluate(Root);
  return IsTrue(Root->Value());
}

bool TKVRExprFilter::CheckRow(TKVRRowValues& RowValues) {
  return TKVRLocalFilter::CheckRow(RowValues) && EvaluateOnRow(RowValues);
}

void TKVRExprFilter::UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  FSpanToken = nullptr;
  TKVRLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!EvaluateOnRow(RowValues)) Bitmap().ClearBit(RowNumber, true);
}

bool TKVRExprFilter::ValidateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  FSpanToken = nullptr;
  return TKVRLocalFilter::ValidateRow(RowNumber, RowValues);
}

namespace {

// Whether Target is Token or lies under it through AND alone, so that Token's rows are among its.
bool UnderAndOnly(TKVRExprToken* Token, const TKVRExprToken* Target) {
  if (Token == nullptr || Target == nullptr) return false;
  // Up from Target, so that a chain of any length takes no stack: every step must be an operand of
  // an AND until Token is reached.
  for (const TKVRExprToken* Node = Target; Node != Token;) {
    const TKVRExprToken* Upper = Node->UpperToken();
    if (Upper == nullptr || Upper->TokenType() != ttBINARY || Upper->TokenOperator() != toAND ||
        (Upper->LeftToken() != Node && Upper->RightToken() != Node))
      return false;
    Node = Upper;
  }
  return true;
}

// A condition whose index walk marks one unbroken run of keys.
bool SpanCondition(const TKVRExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toEQ:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
      return Token.TokenType() == ttBINARY;
    case toBETWEEN:
      return Token.TokenType() == ttEXTBINARY;
    default:
      return false;
  }
}

}  // namespace

void TKVRExprFilter::TakeSpan(TKVRExprToken& Token, TKVRFilterIndexNavigator& Navigator) {
  if (!SpanCondition(Token) || !Navigator.SpanMarked()) {
    if (FSpanToken == &Token) FSpanToken = nullptr;
    return;
  }
  FSpanOneKey = Navigator.SpanIsOneKey();
  // The navigator's own keys, not copies: it marks its next span in the pair it gets back.
  Navigator.HandOverSpan(FSpanStart, FSpanEnd);
  FSpanIndex = Navigator.IndexNumber();
  FSpanToken = &Token;
}

bool TKVRExprFilter::KeySpan(int32_t IndexNumber, TKVRKeyValues*& Start, TKVRKeyValues*& End, bool* OneKey) {
  if (FSpanToken == nullptr || FSpanIndex != IndexNumber || !UnderAndOnly(FExpr->Tokens(), FSpanToken)) return false;
  Start = FSpanStart.get();
  // One key's end is its start (the navigator copied no end).
  End = FSpanOneKey ? FSpanStart.get() : FSpanEnd.get();
  if (OneKey != nullptr) *OneKey = FSpanOneKey;
  return true;
}

void TKVRExprFilter::RefreshBitmaps(bool ForceUpdate) { FEvaluator->RefreshBitmaps(FExpr->Tokens(), ForceUpdate); }

int32_t TKVRExprFilter::GetIndexNumber(TKVRExprToken& Token) {
  return TableManager().Indexes().GetIndexNumberForToken(&Token);
}

int32_t TKVRExprFilter::GetTextIndexNumber(TKVRExprToken& Token) {
  return TableManager().Indexes().GetTextIndexNumberForToken(&Token);
}

TKVRFilterIndexNavigator* TKVRExprFilter::NavigatorForIndex(int32_t IndexNumber) {
  return IndexNumber < 0 ? nullptr : &GetIndexNavigator(IndexNumber);
}

TKVRFilterIndexNavigator* TKVRExprFilter::GetPrimaryIndexNavigator() {
  TKVRCatalogIndexes& Indexes = TableManager().Indexes();
  int32_t Number = Indexes.GetIndexNumberForType(itPrimaryKey);
  if (Number < 0 && Indexes.Count() > 0) Number = 0;
  return NavigatorForIndex(Number);
}

bool TKVRExprFilter::Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
                            bool WantProgress) {
  (void)IndexNumberToUse;
  RefreshBitmaps(ForceUpdate);
  TKVRExprToken* Root = FExpr->Tokens();
  if (Root == nullptr) return true;
  bool Built = false;
  const bool Continue =
      BuildTokenBitmap(*Root, UpperOperator == toAND ? &Bitmap() : nullptr, Built, WantProgress);
  if (TKVRSparseBitmap* Rows = Root->Bitmap()) {
    if (UpperOperator == toAND)
      Bitmap().AndBits(*Rows);
    else
      Bitmap().Assign(*Rows);
  }
  // A stopped build leaves partial condition bitmaps; none of them may pass for a complete one
  // at the next update.
  if (!Continue) {
    FExpr->ResetBitmaps();
    FSpanToken = nullptr;
  }
  return Continue;
}

bool TKVRExprFilter::BuildTokenBitmap(TKVRExprToken& Token, TKVRSparseBitmap* Source, bool& Built,
                                      bool WantProgress) {
  Built = false;
  if (Bitmap().BitCount() == 0) return true;
  TFilterFrame Frame(*FEvaluator, *FContext, nullptr);
  return BuildToken(Token, Source, Built, WantProgress);
}

int32_t TKVRExprFilter::ConditionIndex(TKVRExprToken& Token, TKVRExprToken& Column, bool TextIndex) {
  int32_t Number = Token.OptimizeNumber();
  if (Number == -1) {
    Number = TextIndex ? GetTextIndexNumber(Column) : GetIndexNumber(Column);
    Token.SetOptimizeNumber(Number);
  }
  return Number;
}

namespace {
// An AND or OR whose operands an index meets, in part or whole: its bitmap is built from theirs. It
// reads columns, since only a condition on a column is met by an index.
bool IsOptimizedJunction(const TKVRExprToken& Token) {
  return Token.OptimizeType() != 0 && Token.TokenType() == ttBINARY &&
         (Token.TokenOperator() == toAND || Token.TokenOperator() == toOR);
}
}  // namespace

bool TKVRExprFilter::BuildToken(TKVRExprToken& Token, TKVRSparseBitmap* Source, bool& Built, bool WantProgress) {
  Built = false;
  if (!IsOptimizedJunction(Token)) return BuildCondition(Token, Source, Built, WantProgress);
  // Each junction's operands before the junction, the left one first and its rows the candidates of
  // the right one under an AND, as by recursion, with a stack of its own: a chain of thousands of
  // conditions nests as deep as it is long, down either operand once reordered.
  struct TStep {
    TKVRExprToken* Node;
    TKVRSparseBitmap* Source;
    bool Created;
    int32_t Next;  // 0 the left operand, 1 the right one, 2 both built
    bool Built;
  };
  std::vector<TStep> Steps;
  const auto Enter = [&](TKVRExprToken& Node, TKVRSparseBitmap* From) {
    const bool Created = Node.CheckBitmap();
    Node.Bitmap()->SetBitCount(Bitmap().BitCount());
    FEvaluator->AllocateTokenValue(Node);
    Steps.push_back({&Node, From, Created, 0, false});
  };
  Enter(Token, Source);
  for (;;) {
    TStep& Step = Steps.back();
    TKVRExprToken& Node = *Step.Node;
    const bool And = Node.TokenOperator() == toAND;
    if (Step.Next < 2) {
      const int32_t Index = Step.Next++;
      TKVRExprToken& Operand = Index == 0 ? *Node.LeftToken() : *Node.RightToken();
      TKVRSparseBitmap* From = Index == 0 ? Step.Source : And ? Node.LeftToken()->Bitmap() : nullptr;
      if (IsOptimizedJunction(Operand)) {
        Enter(Operand, From);
        continue;
      }
      bool OperandBuilt = false;
      if (!BuildCondition(Operand, From, OperandBuilt, WantProgress)) return false;
      Step.Built = Step.Built || OperandBuilt;
      continue;
    }
    if (Step.Built || Step.Created) {
      TKVRSparseBitmap& Rows = *Node.Bitmap();
      Rows.Assign(*Node.LeftToken()->Bitmap());
      if (And)
        Rows.AndBits(*Node.RightToken()->Bitmap());
      else
        Rows.OrBits(*Node.RightToken()->Bitmap());
    }
    const bool NodeBuilt = Step.Built;
    Steps.pop_back();
    if (Steps.empty()) {
      Built = NodeBuilt;
      return true;
    }
    Steps.back().Built = Steps.back().Built || NodeBuilt;
  }
}

bool TKVRExprFilter::BuildCondition(TKVRExprToken& Token, TKVRSparseBitmap* Source, bool& Built, bool WantProgress) {
  Built = false;
  const bool Created = Token.CheckBitmap();
  TKVRSparseBitmap& Rows = *Token.Bitmap();
  Rows.SetBitCount(Bitmap().BitCount());
  const TKVRTokenType Type = Token.TokenType();
  const TKVRTokenOperator Operator = Token.TokenOperator();

  if (Type == ttFUNCREF && (Operator == toMIN || Operator == toMAX)) {
    if (!Created && Source == nullptr) return true;
    Built = true;
    TKVRExprToken* Column = ArgumentOf(Token, 0);
    TKVRFilterIndexNavigator* Navigator =
        Column != nullptr ? NavigatorForIndex(ConditionIndex(Token, *Column, false)) : nullptr;
    if (Navigator == nullptr) {
      Rows.ClearBits();
      return true;
    }
    if (Source != nullptr) Rows.Assign(*Source);
    return Navigator->BuildUnoptimizedBitmap(Rows, Source != nullptr ? toAND : toNONE, Token, WantProgress);
  }

  if (!HasColumnRefs(&Token)) {
    if (!Created && Source == nullptr) return true;
    Built = true;
    FEvaluator->Evaluate(&Token);
    if (!IsTrue(Token.Value())) {
      Rows.ClearBits();
      return true;
    }
    if (Source != nullptr) {
      Rows.Assign(*Source);
      return true;
    }
    if (TKVRFilterIndexNavigator* Navigator = GetPrimaryIndexNavigator())
      return Navigator->BuildNonDeletedBitmap(Rows, WantProgress);
    return GetRowsetNavigator().BuildNonDeletedBitmap(Rows, toNONE, WantProgress);
  }

  if (Token.OptimizeType() != 0) {
    FEvaluator->AllocateTokenValue(Token);
    if (BuildIndexedToken(Token, Created, Built, WantProgress, Rows)) return !FAborted;
  }

  // Evaluated row by row: on the candidate rows only when there are any.
  if (!Created && Source == nullptr) return true;
  Built = true;
  if (Source != nullptr) {
    Rows.Assign(*Source);
    return GetRowsetNavigator().BuildUnoptimizedBitmap(Rows, toAND, Token, *FEvaluator, WantProgress);
  }
  return GetRowsetNavigator().BuildUnoptimizedBitmap(Rows, toNONE, Token, *FEvaluator, WantProgress);
}

int32_t TKVRExprFilter::EqualKeyIndex() {
  // The conditions BuildToken hands to BuildIndexedToken, of those only the plain comparison "=".
  TKVRExprToken* Root = FExpr->Tokens();
  if (Root == nullptr || Root->TokenType() != ttBINARY || Root->TokenOperator() != toEQ) return -1;
  if (Root->OptimizeType() == 0 || Root->LeftToken() == nullptr) return -1;
  // A join's key column stands on the left as itself: the walk of the whole condition would find it
  // first anyway.
  if (Root->LeftToken()->TokenType() != ttCOLUMNREF && !HasColumnRefs(Root)) return -1;
  const int32_t Number = ConditionIndex(*Root, *Root->LeftToken(), false);
  return Number >= 0 && Number < NumIndexNavigators() ? Number : -1;
}

bool TKVRExprFilter::CollectEqualRows(std::vector<int32_t>& Rows) {
  // The answers kept: at most this many row numbers, and past this many values only while they are
  // met again at least as often as new ones come.
  constexpr size_t MaxEqualRowsKept = 65536;
  constexpr size_t EqualRowsTrial = 1024;
  const int32_t Number = EqualKeyIndex();
  if (Number < 0) return false;
  TKVRExprToken& Root = *FExpr->Tokens();
  TKVRExprToken* Right = Root.RightToken();
  // A column of another source, once given its value, reads that source's row whatever the context:
  // a join's key taken from the outer row needs no frame and no evaluation. Anything else is
  // evaluated in the filter's context.
  std::optional<TFilterFrame> Frame;
  if (Right == nullptr || Right->TokenType() != ttLINKEDCOLUMNREF || Right->Value() == nullptr) {
    Frame.emplace(*FEvaluator, *FContext, nullptr);
    FEvaluator->Evaluate(Right);
  }
  TKVRValue* Operand = Right != nullptr && Right->TokenType() != ttROWVALUE ? Right->Value() : nullptr;
  // A column of another source is read where it stands, not through its reference at each read.
  if (Operand != nullptr) Operand = &Operand->DatumSource();
  const int32_t Type = Operand != nullptr ? Operand->DataType() : dtNone;
  const bool Keyed = (Type == dtSmallInt || Type == dtInteger || Type == dtBigInt) && !Operand->IsNull();
  TKVRVirtualTableManager& Table = TableManager();
  const int32_t Counter = Table.UpdateCounter();
  int64_t Key = 0;
  if (Keyed) {
    if (Counter != FEqualRowsCounter || Type != FEqualRowsType || &Root != FEqualRowsRoot) {
      FEqualRows.Clear();
      FEqualRowsKept = 0;
      FEqualRowsHits = 0;
      FEqualRowsCounter = Counter;
      FEqualRowsType = Type;
      FEqualRowsRoot = &Root;
    }
    Key = Operand->AsLargeInt();
    if (const TEqualRows* Found = FEqualRows.Find(Key)) {
      Found->CopyTo(Rows);
      ++FEqualRowsHits;
      return true;
    }
  }
  if (!Frame) Frame.emplace(*FEvaluator, *FContext, nullptr);
  GetIndexNavigator(Number).CollectEqualRows(Root, Table.PhysicalRowCount(), Rows);
  // An answer found while the table changed is not kept.
  if (Keyed && Table.UpdateCounter() == Counter && FEqualRowsKept + Rows.size() < MaxEqualRowsKept &&
      (FEqualRows.Size() < EqualRowsTrial || FEqualRowsHits >= FEqualRows.Size())) {
    TEqualRows& Kept = FEqualRows.Add(Key);
    for (const int32_t Row : Rows) Kept.Add(Row);
    FEqualRowsKept += Rows.size() + 1;
  }
  return true;
}

bool TKVRExprFilter::KeptEqualRows(int32_t Counter, std::vector<int32_t>& Rows) {
  const TEqualRows* Kept = FindKeptEqualRows(Counter);
  if (Kept == nullptr) return false;
  Kept->CopyTo(Rows);
  ++FEqualRowsHits;
  return true;
}

TKVRValue* TKVRExprFilter::KeptEqualRowsOperand(int32_t& Position) {
  TKVRExprToken* Root = FExpr->Tokens();
  TKVRExprToken* Right = Root != nullptr ? Root->RightToken() : nullptr;
  if (Right == nullptr || Right->TokenType() != ttLINKEDCOLUMNREF || Right->Value() == nullptr) return nullptr;
  Position = Right->Position();
  return &Right->Value()->DatumSource();
}

int32_t TKVRExprFilter::EqualRowsFillType(int32_t Counter, int32_t Rows) const {
  if (Counter == 0 || Counter == FEqualRowsFilled || Rows < 1) return dtNone;
  // A walk reads each row about as fast as an eighth of a search: once keys for one row in eight
  // were sought the rest would cost more than the walk. With as many keys to come as the table has
  // rows, one walk costs about what a tenth of their searches would: it runs at the first search
  // after one answer was kept (the copies' room is made by then).
  const size_t Eighth = std::max<size_t>(1, static_cast<size_t>(Rows) / 8);
  const size_t Kept = FEqualRows.Size();
  if (Counter == FEqualRowsCounter && Kept >= 1 && (Kept >= Eighth || FExpectedEqualSearches >= Rows))
    return FEqualRowsType;
  // A table of fewer rows than that is walked at its first key, for about the cost of that key's
  // search, when the key is a column of another source: its type is known without evaluating it,
  // as validated until it was first read (a type found otherwise then only drops the answers).
  if (static_cast<size_t>(Rows) >= EqualRowsFillSought) return dtNone;
  const TKVRExprToken* Right = FExpr->Tokens() != nullptr ? FExpr->Tokens()->RightToken() : nullptr;
  if (Right == nullptr || Right->TokenType() != ttLINKEDCOLUMNREF) return dtNone;
  return Right->Value() != nullptr ? Right->Value()->DatumSource().DataType() : Right->DataType();
}

int32_t TKVRExprFilter::EqualRowsFillColumn(int32_t Counter, int32_t Rows) {
  const int32_t Type = EqualRowsFillType(Counter, Rows);
  if (Type != dtSmallInt && Type != dtInteger && Type != dtBigInt) return -1;
  if (EqualKeyIndex() < 0) return -1;
  const TKVRExprToken* Left = FExpr->Tokens()->LeftToken();
  if (Left == nullptr || Left->TokenType() != ttCOLUMNREF) return -1;
  return Left->Position();
}

void TKVRExprFilter::TEqualRows::Add(int32_t Number) {
  if (First == 0)
    First = Number;
  else
    More.push_back(Number);
}

void TKVRExprFilter::TEqualRows::CopyTo(std::vector<int32_t>& Rows) const {
  Rows.clear();
  if (First == 0) return;
  Rows.push_back(First);
  Rows.insert(Rows.end(), More.begin(), More.end());
}

void TKVRExprFilter::TEqualRowsTable::Clear() {
  if (FCount == 0) return;
  for (TSlot& Slot : FSlots) {
    if (!Slot.Used) continue;
    Slot.Used = false;
    Slot.Rows.First = 0;
    Slot.Rows.More.clear();
  }
  FCount = 0;
}

void TKVRExprFilter::TEqualRowsTable::Reserve(size_t Count) {
  size_t Slots = 16;
  while (Slots < Count * 2) Slots *= 2;
  if (Slots > FSlots.size()) Resize(Slots);
}

TKVRExprFilter::TEqualRows& TKVRExprFilter::TEqualRowsTable::Add(int64_t Value) {
  if ((FCount + 1) * 2 > FSlots.size()) Resize(std::max<size_t>(16, FSlots.size() * 2));
  const size_t Mask = FSlots.size() - 1;
  for (size_t I = Home(Value);; I = (I + 1) & Mask) {
    TSlot& Slot = FSlots[I];
    if (Slot.Used && Slot.Value == Value) return Slot.Rows;
    if (Slot.Used) continue;
    Slot.Used = true;
    Slot.Value = Value;
    ++FCount;
    return Slot.Rows;
  }
}

void TKVRExprFilter::TEqualRowsTable::Resize(size_t Slots) {
  std::vector<TSlot> Old(Slots);
  Old.swap(FSlots);
  FCount = 0;
  for (TSlot& Slot : Old)
    if (Slot.Used) std::swap(Add(Slot.Value), Slot.Rows);
}

void TKVRExprFilter::StartEqualRowsFill(int32_t Counter, int32_t Rows) {
  FEqualRowsType = EqualRowsFillType(Counter, Rows);
  FEqualRows.Clear();
  FEqualRows.Reserve(static_cast<size_t>(std::max(Rows, 0)));
  FEqualRowsKept = 0;
  FEqualRowsHits = 0;
  FEqualRowsCounter = Counter;
  FEqualRowsFilled = Counter;
  FEqualRowsRoot = FExpr->Tokens();
}

void TKVRExprFilter::AddEqualRow(int64_t Value, int32_t Number) {
  FEqualRows.Add(Value).Add(Number);
  ++FEqualRowsKept;
}

void TKVRExprFilter::ForgetEqualRows() {
  FEqualRows.Clear();
  FEqualRowsKept = 0;
  FEqualRowsHits = 0;
}

bool TKVRExprFilter::BuildIndexedToken(TKVRExprToken& Token, bool Created, bool& Built, bool WantProgress,
                                       TKVRSparseBitmap& Rows) {
  FAborted = false;
  const TKVRTokenType Type = Token.TokenType();
  const TKVRTokenOperator Operator = Token.TokenOperator();
  TKVRExprToken* Column = Type == ttBINARY ? Token.LeftToken() : ArgumentOf(Token, 0);
  if (Column == nullptr) return false;
  const bool TextSearch = Type == ttEXTBINARY && IsTextSearchOperator(Operator);
  if (Type != ttBINARY && Type != ttEXTBINARY) return false;
  TKVRFilterIndexNavigator* Navigator = NavigatorForIndex(ConditionIndex(Token, *Column, TextSearch));
  // A condition no index answers any more is evaluated row by row.
  if (Navigator == nullptr) return false;
  // An optimised condition always marks all its rows: it is computed only when its bitmap is new.
  if (!Created) return true;
  Built = true;
  ++FOptimizedBuildCount;
  if (Type == ttBINARY) {
    FEvaluator->Evaluate(Token.RightToken());
    Navigator->BuildOptimizedBitmap(Rows, Token, WantProgress);
    TakeSpan(Token, *Navigator);
    return true;
  }
  switch (Operator) {
    case toBETWEEN:
      EvaluateArguments(*FEvaluator, Token, 1);
      Navigator->BuildOptimizedBitmap(Rows, Token, WantProgress);
      TakeSpan(Token, *Navigator);
      return true;
    case toNOTBETWEEN:
    case toIN:
    case toISNULL:
    case toISNOTNULL:
      EvaluateArguments(*FEvaluator, Token, 1);
      Navigator->BuildOptimizedBitmap(Rows, Token, WantProgress);
      return true;
    case toNOTIN:
      EvaluateArguments(*FEvaluator, Token, 1);
      FAborted = !Navigator->BuildUnoptimizedBitmap(Rows, toNONE, Token, WantProgress);
      return true;
    case toLIKE:
    case toNOTLIKE: {
      EvaluateArguments(*FEvaluator, Token, 1);
      // The pattern may have changed since the condition was judged: a key search is taken only for
      // a pattern that still allows one.
      TKVRValue* Pattern = Token.NumArguments() > 1 ? Token.ArgumentTokens(1)->Value() : nullptr;
      std::u16string Scratch;
      const bool KeySearch =
          Token.TokenID() == 1 && (Pattern == nullptr || Pattern->Null() ||
                                   LikeKeySearchable(Column->Collation(), Pattern->AsString(),
                                                     LikeEscapeChar(Token, Scratch)));
      if (KeySearch)
        Navigator->BuildOptimizedBitmap(Rows, Token, WantProgress);
      else
        FAborted = !Navigator->BuildUnoptimizedBitmap(Rows, toNONE, Token, WantProgress);
      return true;
    }
    default:
      break;
  }
  if (!TextSearch) {
    // Not a condition an index answers: evaluated row by row.
    Built = false;
    --FOptimizedBuildCount;
    return false;
  }
  TKVRExprToken* Search = ArgumentOf(Token, 1);
  if (Search != nullptr) FEvaluator->Evaluate(Search);
  TKVRValue* Text = Search != nullptr ? Search->Value() : nullptr;
  std::unique_ptr<TKVRWordList> Words = TableManager().Indexes().GetIndex(Navigator->IndexNumber())->BuildWordList(
      Text == nullptr || Text->Null() ? std::u16string() : Text->AsString(), true);
  if (Token.TokenID() == 1 && WordsKeySearchable(Column->Collation(), *Words))
    Navigator->BuildOptimizedContainsBitmap(Rows, Token, *Words, WantProgress);
  else
    FAborted = !Navigator->BuildUnoptimizedContainsBitmap(Rows, Token, *Words, WantProgress);
  if (!FAborted && (Operator == toNOTCONTAINS || Operator == toNOTCONTAINSANY)) {
    Rows.NotBits();
    // A row whose text is NULL has no words, yet it does not pass a negated search either.
    FAborted = Column->TokenType() == ttCOLUMNREF
                   ? !GetRowsetNavigator().BuildNonNullBitmap(Rows, Column->Position(), WantProgress)
                   : !GetRowsetNavigator().BuildNonDeletedBitmap(Rows, toAND, WantProgress);
  }
  return true;
}

}  // namespace kvr
