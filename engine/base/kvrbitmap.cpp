#include "engine/base/kvrbitmap.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

constexpr int32_t NodeBits = 256;
constexpr int32_t NodeBlock = 32;  // growth step of the child and object arrays
constexpr int64_t MaxValue = INT32_MAX;

// Bits 0 .. Count-1 of a word (Count 0..32).
inline uint32_t LowMask(int32_t Count) { return Count >= 32 ? ~0u : ((1u << Count) - 1u); }

// Bytes the stream still holds after its position.
int64_t Remaining(const TKVRStream& Stream) { return Stream.Size() - Stream.Position(); }

int32_t ReadCheckedInteger(TKVRStream& Stream) {
  int32_t Value = 0;
  if (Stream.ReadInteger(Value) != 4) RaiseStreamCorrupt(u"bitmap");
  return Value;
}

// A node-relative Value capped at a leaf's last bit; as the start of a forward search, 0 is before
// the first bit.
// Calls Visit(C) for each bit C set in Words (one word per call of Word), lowest first; Visit
// answers false to stop. Bits Visit changes at or below C do not disturb the walk.
template <typename TWord, typename TVisit>
void ForEachBitSet(int32_t WordCount, TWord&& Word, TVisit&& Visit) {
  for (int32_t W = 0; W < WordCount; ++W)
    for (uint32_t Bits = Word(W); Bits != 0; Bits &= Bits - 1)
      if (!Visit(W * 32 + std::countr_zero(Bits) + 1)) return;
}

int32_t CapToLeaf(int64_t Value) { return static_cast<int32_t>(std::min<int64_t>(Value, NodeBits)); }
// The start of a backward search in a leaf: 0 or a value beyond the leaf is after the last bit.
int32_t LeafStartBackward(int64_t Value) {
  return Value <= 0 || Value > NodeBits ? NodeBits + 1 : static_cast<int32_t>(Value);
}

// The last child of an inner node that holds any of its values 1 to Value.
int32_t LastChild(int64_t Value, int64_t Span) {
  return static_cast<int32_t>(std::min<int64_t>((Value - 1) / Span + 1, NodeBits));
}

// How many of child C's values lie within 1 to Value: all of them before the last child.
int64_t ValuesInChild(int32_t C, int32_t Last, int64_t Value, int64_t Span) {
  return C < Last ? Span : Value - (C - 1) * Span;
}

// Applies Operation (none for nullptr) to bits 1 to Value of a leaf's map; afterwards every bit
// above Value is clear, since resizing down and back clears them.
void ApplyUpTo(TKVRBitmap& Bitmap, int64_t Value, void (TKVRBitmap::*Operation)()) {
  Bitmap.SetBitCount(CapToLeaf(Value));
  if (Operation) (Bitmap.*Operation)();
  Bitmap.SetBitCount(NodeBits);
}

}  // namespace

// ---- TKVRBitmap ----

void TKVRBitmap::Reallocate(int32_t Capacity) {
  const int32_t Keep = std::min(FCapacity, Capacity);
  if (Capacity <= InlineWords) {
    if (FBitmap != FInlineWords) {
      std::copy(FBitmap, FBitmap + Keep, FInlineWords);
      FHeapWords.reset();
      FBitmap = FInlineWords;
    }
    std::fill(FInlineWords + Keep, FInlineWords + InlineWords, 0u);
  } else {
    auto Words = std::make_unique<uint32_t[]>(static_cast<size_t>(Capacity));  // zeroed
    std::copy(FBitmap, FBitmap + Keep, Words.get());
    FHeapWords = std::move(Words);
    FBitmap = FHeapWords.get();
  }
  FCapacity = Capacity;
}

void TKVRBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  const int32_t OldWordCount = FWordCount;
  FBitCount = Value;
  FEdgeBitCount = Value % 32;
  FAllocatedBitCount = FEdgeBitCount == 0 ? Value : static_cast<int32_t>(int64_t(Value / 32) * 32 + 32);
  FWordCount = static_cast<int32_t>((int64_t(Value) + 31) / 32);
  const int32_t NewCapacity = static_cast<int32_t>(RoundUpToMultiple(FWordCount, 8));
  if (NewCapacity != FCapacity) Reallocate(NewCapacity);
  // Words that come back into use may hold bits from before a shrink within the same allocation.
  if (FWordCount > OldWordCount) std::fill(FBitmap + std::min(OldWordCount, FCapacity), FBitmap + FWordCount, 0u);
  ClearEdgeBits();
}

void TKVRBitmap::ClearEdgeBits() {
  if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= LowMask(FEdgeBitCount);
}

int32_t TKVRBitmap::TotalBitsSet() const {
  int32_t Total = 0;
  for (int32_t I = 0; I < FWordCount; ++I) Total += BitsSetIn(FBitmap[I]);
  return Total;
}

bool TKVRBitmap::AnyBitSet() const {
  for (int32_t I = 0; I < FWordCount; ++I)
    if (FBitmap[I] != 0) return true;
  return false;
}

bool TKVRBitmap::NextBitClear(int32_t& Value) const {
  const int64_t Candidate = std::max<int64_t>(Value, 0) + 1;
  if (Candidate > FBitCount) return false;
  const uint32_t Index = static_cast<uint32_t>(Candidate - 1);
  uint32_t W = Index >> 5;
  uint32_t Word = ~FBitmap[W] & (~0u << (Index & 31));
  while (Word == 0) {
    if (++W >= static_cast<uint32_t>(FWordCount)) return false;
    Word = ~FBitmap[W];
  }
  Value = static_cast<int32_t>(W * 32 + std::countr_zero(Word) + 1);
  return true;
}

bool TKVRBitmap::PriorBitSet(int32_t& Value) const {
  const int64_t Candidate = std::min<int64_t>(int64_t(Value) - 1, FBitCount);
  if (Candidate <= 0) return false;
  const uint32_t Index = static_cast<uint32_t>(Candidate - 1);
  int64_t W = Index >> 5;
  uint32_t Word = FBitmap[W] & LowMask(static_cast<int32_t>(Index & 31) + 1);
  while (Word == 0) {
    if (--W < 0) return false;
    Word = FBitmap[W];
  }
  Value = static_cast<int32_t>(W * 32 + (31 - std::countl_zero(Word)) + 1);
  return true;
}

bool TKVRBitmap::PriorBitClear(int32_t& Value) const {
  const int64_t Candidate = std::min<int64_t>(int64_t(Value) - 1, FBitCount);
  if (Candidate <= 0) return false;
  const uint32_t Index = static_cast<uint32_t>(Candidate - 1);
  int64_t W = Index >> 5;
  uint32_t Word = ~FBitmap[W] & LowMask(static_cast<int32_t>(Index & 31) + 1);
  while (Word == 0) {
    if (--W < 0) return false;
    Word = ~FBitmap[W];
  }
  Value = static_cast<int32_t>(W * 32 + (31 - std::countl_zero(Word)) + 1);
  return true;
}

bool TKVRBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool Result = false;
  while (ResultValue < MaxBits) {
    const int64_t Next = std::max<int64_t>(Value, 0) + 1;
    if (Next > FBitCount) break;
    const uint32_t Index = static_cast<uint32_t>(Next - 1);
    const int32_t Offset = static_cast<int32_t>(Index & 31);
    // Set bits from Next upward within its word; zeros shifted in from the top end the run there.
    const int32_t Ones = std::countr_one(FBitmap[Index >> 5] >> Offset);
    if (Ones == 0) break;
    const int32_t Take = static_cast<int32_t>(std::min<int64_t>(Ones, int64_t(MaxBits) - ResultValue));
    Value = static_cast<int32_t>(Next + Take - 1);
    ResultValue += Take;
    Result = true;
    if (Ones < 32 - Offset) break;  // a clear bit ends the run inside this word
  }
  return Result;
}

bool TKVRBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool Result = false;
  while (ResultValue < MaxBits) {
    const int64_t Prior = int64_t(Value) - 1;
    if (Prior < 1 || Prior > FBitCount) break;
    const uint32_t Index = static_cast<uint32_t>(Prior - 1);
    const int32_t Offset = static_cast<int32_t>(Index & 31);
    const int32_t Ones = std::countl_one(FBitmap[Index >> 5] << (31 - Offset));
    if (Ones == 0) break;
    const int32_t Take = static_cast<int32_t>(std::min<int64_t>(Ones, int64_t(MaxBits) - ResultValue));
    Value = static_cast<int32_t>(Prior - Take + 1);
    ResultValue += Take;
    Result = true;
    if (Ones < Offset + 1) break;
  }
  return Result;
}

void TKVRBitmap::AndBits(const TKVRBitmap& Source) {
  const int32_t Common = std::min(FWordCount, Source.FWordCount);
  for (int32_t I = 0; I < Common; ++I) FBitmap[I] &= Source.FBitmap[I];
  for (int32_t I = Common; I < FWordCount; ++I) FBitmap[I] = 0;
}

void TKVRBitmap::OrBits(const TKVRBitmap& Source) {
  const int32_t Common = std::min(FWordCount, Source.FWordCount);
  for (int32_t I = 0; I < Common; ++I) FBitmap[I] |= Source.FBitmap[I];
  ClearEdgeBits();
}

void TKVRBitmap::XorBits(const TKVRBitmap& Source) {
  const int32_t Common = std::min(FWordCount, Source.FWordCount);
  for (int32_t I = 0; I < Common; ++I) FBitmap[I] ^= Source.FBitmap[I];
  ClearEdgeBits();
}

void TKVRBitmap::NotBits() {
  for (int32_t I = 0; I < FWordCount; ++I) FBitmap[I] = ~FBitmap[I];
  ClearEdgeBits();
}

void TKVRBitmap::ClearBits() { std::fill(FBitmap, FBitmap + FWordCount, 0u); }

void TKVRBitmap::SetBitRange(int32_t First, int32_t Last) {
  const uint32_t From = static_cast<uint32_t>(First) - 1;
  const uint32_t To = static_cast<uint32_t>(Last) - 1;
  const uint32_t FirstWord = From >> 5;
  const uint32_t LastWord = To >> 5;
  const uint32_t Head = ~0u << (From & 31);
  const uint32_t Tail = LowMask(static_cast<int32_t>(To & 31) + 1);
  if (FirstWord == LastWord) {
    FBitmap[FirstWord] |= Head & Tail;
    return;
  }
  FBitmap[FirstWord] |= Head;
  std::fill(FBitmap + FirstWord + 1, FBitmap + LastWord, ~0u);
  FBitmap[LastWord] |= Tail;
}

void TKVRBitmap::SetBits() {
  std::fill(FBitmap, FBitmap + FWordCount, ~0u);
  ClearEdgeBits();
}

void TKVRBitmap::Assign(const TKVRBitmap& Source) {
  if (this == &Source) return;
  SetBitCount(Source.FBitCount);
  std::copy(Source.FBitmap, Source.FBitmap + FWordCount, FBitmap);
}

void TKVRBitmap::Save(TKVRStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  Stream.WriteInteger(FWordCount);
  if constexpr (std::endian::native == std::endian::little) {
    if (FWordCount > 0) Stream.Write(FBitmap, FWordCount * 4);
  } else {
    for (int32_t I = 0; I < FWordCount; ++I) Stream.WriteTKVRLongWord(FBitmap[I]);
  }
}

void TKVRBitmap::Load(TKVRStream& Stream) {
  if (Remaining(Stream) < 8) RaiseStreamCorrupt(u"bitmap");
  const int32_t NewBitCount = ReadCheckedInteger(Stream);
  const int32_t StoredWords = ReadCheckedInteger(Stream);
  // Checked before anything is allocated: the form may come from the network.
  if (NewBitCount < 0 || StoredWords != (int64_t(NewBitCount) + 31) / 32 ||
      int64_t(StoredWords) * 4 > Remaining(Stream))
    RaiseStreamCorrupt(u"bitmap");
  SetBitCount(NewBitCount);
  ClearBits();
  if (FWordCount > 0) {
    if (Stream.Read(FBitmap, FWordCount * 4) != FWordCount * 4) {
      ClearBits();
      RaiseStreamCorrupt(u"bitmap");
    }
    if constexpr (std::endian::native != std::endian::little)
      for (int32_t I = 0; I < FWordCount; ++I) FBitmap[I] = __builtin_bswap32(FBitmap[I]);
  }
  ClearEdgeBits();
}

// ---- TKVRSparseBitmapNode ----

TKVRSparseBitmapNode::TKVRSparseBitmapNode(TKVRSparseBitmapNode* Owner, int32_t NodeLevel, bool Minimal,
                                           bool OwnsObjects)
    : FLevel(std::clamp(NodeLevel, 0, 3)), FUpperNode(Owner), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {
  FBitmap.SetBitCount(NodeBits);
}

TKVRSparseBitmapNode::~TKVRSparseBitmapNode() { DropAllObjects(); }

TKVRSparseBitmapNode* TKVRSparseBitmapNode::Child(int32_t Index) const {
  if (Index < 1 || static_cast<size_t>(Index) >= FNodes.size()) return nullptr;
  return FNodes[Index].get();
}

int64_t TKVRSparseBitmapNode::Span() const { return IsLeaf() ? 1 : int64_t(1) << Shift(); }

TKVRSparseBitmapNode& TKVRSparseBitmapNode::NeedChild(int32_t Index) {
  if (static_cast<size_t>(Index) >= FNodes.size())
    FNodes.resize(static_cast<size_t>(RoundUpToMultiple(Index + 1, NodeBlock)));
  std::unique_ptr<TKVRSparseBitmapNode>& Slot = FNodes[Index];
  if (Slot) return *Slot;
  Slot = FSpareChild ? std::move(FSpareChild) : std::make_unique<TKVRSparseBitmapNode>(this, FLevel + 1, FMinimal, FOwnsObjects);
  return *Slot;
}

void TKVRSparseBitmapNode::DropChild(int32_t Index) {
  if (TKVRSparseBitmapNode* Node = Child(Index)) {
    if (FMinimal)
      FreeChild(Index);
    else
      Node->ClearBits();
  }
  FBitmap.ClearBit(Index);
}

void TKVRSparseBitmapNode::FreeChild(int32_t Index) {
  std::unique_ptr<TKVRSparseBitmapNode>& Slot = FNodes[static_cast<size_t>(Index)];
  if (FSpareChild) {
    Slot.reset();
    return;
  }
  // Emptied, it waits for the next child made here, as a cleared bit's child does.
  Slot->ClearBits();
  FSpareChild = std::move(Slot);
}

void TKVRSparseBitmapNode::DropChildrenAbove(int32_t Index) {
  int32_t C = Index;
  while (FBitmap.NextBitSet(C)) DropChild(C);
}

void TKVRSparseBitmapNode::DropObject(int32_t Index, bool FreeStoredObject) {
  if (static_cast<size_t>(Index) >= FObjects.size()) return;
  TKVRBaseObject* Old = std::exchange(FObjects[Index], nullptr);
  if (Old && FreeStoredObject && FOwnsObjects) delete Old;
}

void TKVRSparseBitmapNode::DropAllObjects() {
  for (size_t I = 0; I < FObjects.size(); ++I) DropObject(static_cast<int32_t>(I), true);
  FObjects.clear();
}

void TKVRSparseBitmapNode::DropObjectsOfClearBits() {
  for (size_t I = 1; I < FObjects.size(); ++I)
    if (FObjects[I] && !FBitmap.BitSet(static_cast<int32_t>(I))) DropObject(static_cast<int32_t>(I), true);
}

void TKVRSparseBitmapNode::FreeAllChildren() {
  FNodes.clear();
  FSpareChild.reset();
}

bool TKVRSparseBitmapNode::BitSet(int64_t Value) const {
  const TKVRSparseBitmapNode* Node = this;
  while (!Node->IsLeaf()) {
    const int32_t S = Node->Shift();
    const int32_t C = static_cast<int32_t>((Value - 1) >> S) + 1;
    if (!Node->FBitmap.BitSet(C)) return false;
    Value = ((Value - 1) & ((int64_t(1) << S) - 1)) + 1;
    Node = Node->FNodes[C].get();
  }
  return Node->FBitmap.BitSet(static_cast<int32_t>(Value));
}

const TKVRSparseBitmapNode* TKVRSparseBitmapNode::LeafOf(int64_t Value, int32_t& LeafValue) const {
  const TKVRSparseBitmapNode* Node = this;
  while (!Node->IsLeaf()) {
    const int32_t S = Node->Shift();
    const int32_t C = static_cast<int32_t>((Value - 1) >> S) + 1;
    if (!Node->FBitmap.BitSet(C)) return nullptr;
    Value = ((Value - 1) & ((int64_t(1) << S) - 1)) + 1;
    Node = Node->FNodes[C].get();
  }
  LeafValue = static_cast<int32_t>(Value);
  return Node;
}

bool TKVRSparseBitmapNode::BitSet(int64_t Value, TKVRBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  const TKVRSparseBitmapNode* Node = this;
  while (!Node->IsLeaf()) {
    const int32_t S = Node->Shift();
    const int32_t C = static_cast<int32_t>((Value - 1) >> S) + 1;
    if (!Node->FBitmap.BitSet(C)) return false;
    Value = ((Value - 1) & ((int64_t(1) << S) - 1)) + 1;
    Node = Node->FNodes[C].get();
  }
  const int32_t B = static_cast<int32_t>(Value);
  if (!Node->FBitmap.BitSet(B)) return false;
  if (static_cast<size_t>(B) < Node->FObjects.size()) StoredObject = Node->FObjects[B];
  return true;
}

void TKVRSparseBitmapNode::SetBit(int64_t Value) { SetBitOnPath<false>(Value); }

bool TKVRSparseBitmapNode::SetBitCounted(int64_t Value) { return SetBitOnPath<true>(Value); }

template <bool Report>
bool TKVRSparseBitmapNode::SetBitOnPath(int64_t Value) {
  TKVRSparseBitmapNode* Node = this;
  while (!Node->IsLeaf()) {
    const int32_t S = Node->Shift();
    const int32_t C = static_cast<int32_t>((Value - 1) >> S) + 1;
    Value = ((Value - 1) & ((int64_t(1) << S) - 1)) + 1;
    TKVRSparseBitmapNode& Next = Node->NeedChild(C);
    Node->FBitmap.SetBit(C);
    Node = &Next;
  }
  const int32_t B = static_cast<int32_t>(Value);
  const bool WasClear = Report && !Node->FBitmap.BitSet(B);
  Node->FBitmap.SetBit(B);
  return WasClear;
}

void TKVRSparseBitmapNode::SetBitRange(int64_t First, int64_t Last) {
  if (IsLeaf()) {
    FBitmap.SetBitRange(static_cast<int32_t>(First), static_cast<int32_t>(Last));
    return;
  }
  const int32_t S = Shift();
  const int64_t Mask = (int64_t(1) << S) - 1;
  const int32_t FirstChild = static_cast<int32_t>((First - 1) >> S) + 1;
  const int32_t LastChild = static_cast<int32_t>((Last - 1) >> S) + 1;
  for (int32_t C = FirstChild; C <= LastChild; ++C) {
    const int64_t From = C == FirstChild ? ((First - 1) & Mask) + 1 : 1;
    const int64_t To = C == LastChild ? ((Last - 1) & Mask) + 1 : Mask + 1;
    NeedChild(C).SetBitRange(From, To);
    FBitmap.SetBit(C);
  }
}

bool TKVRSparseBitmapNode::SetBit(int64_t Value, TKVRBaseObject* StoredObject, bool FreeStoredObject) {
  TKVRSparseBitmapNode* Node = this;
  while (!Node->IsLeaf()) {
    const int32_t S = Node->Shift();
    const int32_t C = static_cast<int32_t>((Value - 1) >> S) + 1;
    Value = ((Value - 1) & ((int64_t(1) << S) - 1)) + 1;
    TKVRSparseBitmapNode& Next = Node->NeedChild(C);
    Node->FBitmap.SetBit(C);
    Node = &Next;
  }
  const int32_t B = static_cast<int32_t>(Value);
  const bool WasClear = !Node->FBitmap.BitSet(B);
  Node->FBitmap.SetBit(B);
  if (static_cast<size_t>(B) >= Node->FObjects.size()) {
    if (!StoredObject) return WasClear;
    Node->FObjects.resize(static_cast<size_t>(RoundUpToMultiple(B + 1, NodeBlock)), nullptr);
  }
  TKVRBaseObject* Old = std::exchange(Node->FObjects[B], StoredObject);
  // Storing the object a bit already holds must not free it.
  if (Old && Old != StoredObject && FreeStoredObject && Node->FOwnsObjects) delete Old;
  return WasClear;
}

bool TKVRSparseBitmapNode::ClearBit(int64_t Value, bool FreeStoredObject) {
  // Whether the node is empty now is asked of the word just changed first: a whole scan of the node
  // is needed only when that word went empty.
  if (IsLeaf()) {
    const int32_t B = static_cast<int32_t>(Value);
    DropObject(B, FreeStoredObject);
    FBitmap.ClearBit(B);
    return !FBitmap.WordOfBitSet(B) && !FBitmap.AnyBitSet();
  }
  const int32_t S = Shift();
  const int32_t C = static_cast<int32_t>((Value - 1) >> S) + 1;
  if (!FBitmap.BitSet(C)) return !FBitmap.AnyBitSet();
  // A child that keeps bits keeps its own bit here set.
  if (!FNodes[C]->ClearBit(((Value - 1) & ((int64_t(1) << S) - 1)) + 1, FreeStoredObject)) return false;
  if (FMinimal && !FSpareChild) {
    // The child's last bit went, and with it its last object (a clear bit keeps none): it waits
    // for the next child made here, so that a bit set and cleared again allocates nothing.
    FSpareChild = std::move(FNodes[C]);
    FBitmap.ClearBit(C);
  } else {
    DropChild(C);
  }
  return !FBitmap.WordOfBitSet(C) && !FBitmap.AnyBitSet();
}

int64_t TKVRSparseBitmapNode::TotalBitsSet() const {
  if (IsLeaf()) return FBitmap.TotalBitsSet();
  int64_t Total = 0;
  ForEachBitSet(FBitmap.WordCount(), [this](int32_t W) { return FBitmap.Word(W); }, [&](int32_t C) {
    Total += FNodes[C]->TotalBitsSet();
    return true;
  });
  return Total;
}

void TKVRSparseBitmapNode::SplitForward(int64_t Value, int32_t& C, int64_t& Inner) const {
  if (Value <= 0) {
    C = 1;
    Inner = 0;
  } else {
    C = static_cast<int32_t>((Value - 1) >> Shift()) + 1;
    Inner = ((Value - 1) & (Span() - 1)) + 1;
  }
}

void TKVRSparseBitmapNode::SplitBackward(int64_t Value, int32_t& C, int64_t& Inner) const {
  if (Value <= 0 || Value > NodeBits * Span()) {
    C = NodeBits;
    Inner = 0;
  } else {
    C = static_cast<int32_t>((Value - 1) >> Shift()) + 1;
    Inner = ((Value - 1) & (Span() - 1)) + 1;
  }
}

bool TKVRSparseBitmapNode::NextBitSet(int64_t& Value) const {
  TKVRBaseObject* Unused;
  return NextBitSet(Value, Unused);
}

bool TKVRSparseBitmapNode::NextBitSet(int64_t& Value, TKVRBaseObject*& StoredObject) const {
  if (IsLeaf()) {
    int32_t V = CapToLeaf(Value);
    if (!FBitmap.NextBitSet(V)) return false;
    Value = V;
    StoredObject = static_cast<size_t>(V) < FObjects.size() ? FObjects[V] : nullptr;
    return true;
  }
  int32_t C;
  int64_t Inner;
  SplitForward(Value, C, Inner);
  if (C > NodeBits) return false;
  const int64_t Sp = Span();
  if (FBitmap.BitSet(C) && FNodes[C]->NextBitSet(Inner, StoredObject)) {
    Value = (C - 1) * Sp + Inner;
    return true;
  }
  while (FBitmap.NextBitSet(C)) {
    int64_t V = 0;
    if (FNodes[C]->NextBitSet(V, StoredObject)) {
      Value = (C - 1) * Sp + V;
      return true;
    }
  }
  return false;
}

bool TKVRSparseBitmapNode::PriorBitSet(int64_t& Value) const {
  TKVRBaseObject* Unused;
  return PriorBitSet(Value, Unused);
}

bool TKVRSparseBitmapNode::PriorBitSet(int64_t& Value, TKVRBaseObject*& StoredObject) const {
  if (IsLeaf()) {
    int32_t V = LeafStartBackward(Value);
    if (!FBitmap.PriorBitSet(V)) return false;
    Value = V;
    StoredObject = static_cast<size_t>(V) < FObjects.size() ? FObjects[V] : nullptr;
    return true;
  }
  int32_t C;
  int64_t Inner;
  SplitBackward(Value, C, Inner);
  const int64_t Sp = Span();
  if (FBitmap.BitSet(C) && FNodes[C]->PriorBitSet(Inner, StoredObject)) {
    Value = (C - 1) * Sp + Inner;
    return true;
  }
  while (FBitmap.PriorBitSet(C)) {
    int64_t V = 0;
    if (FNodes[C]->PriorBitSet(V, StoredObject)) {
      Value = (C - 1) * Sp + V;
      return true;
    }
  }
  return false;
}

bool TKVRSparseBitmapNode::NextBitClear(int64_t& Value) const {
  if (IsLeaf()) {
    int32_t V = CapToLeaf(Value);
    if (!FBitmap.NextBitClear(V)) return false;
    Value = V;
    return true;
  }
  int32_t C;
  int64_t Inner;
  SplitForward(Value, C, Inner);
  const int64_t Sp = Span();
  for (; C <= NodeBits; ++C, Inner = 0) {
    if (!FBitmap.BitSet(C)) {
      // A child without set bits: its first bit after the start is clear.
      if (Inner < Sp) {
        Value = (C - 1) * Sp + Inner + 1;
        return true;
      }
    } else if (FNodes[C]->NextBitClear(Inner)) {
      Value = (C - 1) * Sp + Inner;
      return true;
    }
  }
  return false;
}

bool TKVRSparseBitmapNode::PriorBitClear(int64_t& Value) const {
  if (IsLeaf()) {
    int32_t V = LeafStartBackward(Value);
    if (!FBitmap.PriorBitClear(V)) return false;
    Value = V;
    return true;
  }
  int32_t C;
  int64_t Inner;
  SplitBackward(Value, C, Inner);
  const int64_t Sp = Span();
  for (; C >= 1; --C, Inner = 0) {
    if (!FBitmap.BitSet(C)) {
      if (Inner == 0) {
        Value = C * Sp;
        return true;
      }
      if (Inner > 1) {
        Value = (C - 1) * Sp + Inner - 1;
        return true;
      }
    } else if (FNodes[C]->PriorBitClear(Inner)) {
      Value = (C - 1) * Sp + Inner;
      return true;
    }
  }
  return false;
}

bool TKVRSparseBitmapNode::NextBitsSet(int64_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (IsLeaf()) {
    int32_t V = CapToLeaf(Value);
    if (!FBitmap.NextBitsSet(V, ResultValue, MaxBits)) return false;
    Value = V;
    return true;
  }
  int32_t C;
  int64_t Inner;
  SplitForward(Value, C, Inner);
  const int64_t Sp = Span();
  bool Result = false;
  if (Inner == Sp) {  // the run begins in the next child
    ++C;
    Inner = 0;
  }
  // A run that reaches the last bit of a child goes on in the next child when that one is set.
  while (C <= NodeBits && FBitmap.BitSet(C)) {
    if (FNodes[C]->NextBitsSet(Inner, ResultValue, MaxBits)) {
      Value = (C - 1) * Sp + Inner;
      Result = true;
    }
    if (Inner != Sp || ResultValue >= MaxBits) break;
    ++C;
    Inner = 0;
  }
  return Result;
}

bool TKVRSparseBitmapNode::PriorBitsSet(int64_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (IsLeaf()) {
    int32_t V = LeafStartBackward(Value);
    if (!FBitmap.PriorBitsSet(V, ResultValue, MaxBits)) return false;
    Value = V;
    return true;
  }
  int32_t C;
  int64_t Inner;
  SplitBackward(Value, C, Inner);
  const int64_t Sp = Span();
  bool Result = false;
  if (Inner == 1) {  // the run ends in the previous child
    --C;
    Inner = 0;
  }
  while (C >= 1 && FBitmap.BitSet(C)) {
    if (FNodes[C]->PriorBitsSet(Inner, ResultValue, MaxBits)) {
      Value = (C - 1) * Sp + Inner;
      Result = true;
    }
    if (Inner != 1 || ResultValue >= MaxBits) break;
    --C;
    Inner = 0;
  }
  return Result;
}

bool TKVRSparseBitmapNode::AndBits(const TKVRSparseBitmapNode& Source, int64_t Value) {
  if (Value <= 0) {
    ClearBits();
    return false;
  }
  if (IsLeaf()) {
    FBitmap.AndBits(Source.FBitmap);
    ApplyUpTo(FBitmap, Value, nullptr);
    DropObjectsOfClearBits();
    return FBitmap.AnyBitSet();
  }
  const int64_t Sp = Span();
  const int32_t Last = LastChild(Value, Sp);
  // Children of bits Source lacks go without a visit to their subtrees.
  ForEachBitSet(FBitmap.WordCount(), [&](int32_t W) { return FBitmap.Word(W); }, [&](int32_t C) {
    if (C > Last) return false;
    const int64_t Count = ValuesInChild(C, Last, Value, Sp);
    if (!Source.FBitmap.BitSet(C) || !FNodes[C]->AndBits(*Source.FNodes[C], Count)) DropChild(C);
    return true;
  });
  DropChildrenAbove(Last);
  return FBitmap.AnyBitSet();
}

bool TKVRSparseBitmapNode::OrBits(const TKVRSparseBitmapNode* Source, int64_t Value) {
  if (Value <= 0) {
    ClearBits();
    return false;
  }
  if (IsLeaf()) {
    if (Source) FBitmap.OrBits(Source->FBitmap);
    if (Value < NodeBits) {
      ApplyUpTo(FBitmap, Value, nullptr);
      DropObjectsOfClearBits();
    }
    return FBitmap.AnyBitSet();
  }
  const int64_t Sp = Span();
  const int32_t Last = LastChild(Value, Sp);
  if (Source) {
    int32_t C = 0;
    while (Source->FBitmap.NextBitSet(C) && C <= Last) {
      const int64_t Count = ValuesInChild(C, Last, Value, Sp);
      if (NeedChild(C).OrBits(Source->FNodes[C].get(), Count))
        FBitmap.SetBit(C);
      else
        DropChild(C);
    }
  }
  // The last treated child keeps only the bits up to Value even where Source has nothing.
  if (FBitmap.BitSet(Last) && !(Source && Source->FBitmap.BitSet(Last)) &&
      !FNodes[Last]->OrBits(nullptr, ValuesInChild(Last, Last, Value, Sp)))
    DropChild(Last);
  DropChildrenAbove(Last);
  return FBitmap.AnyBitSet();
}

bool TKVRSparseBitmapNode::NotBits(int64_t Value) {
  if (Value <= 0) {
    ClearBits();
    return false;
  }
  if (IsLeaf()) {
    ApplyUpTo(FBitmap, Value, &TKVRBitmap::NotBits);
    DropObjectsOfClearBits();
    return FBitmap.AnyBitSet();
  }
  const int64_t Sp = Span();
  const int32_t Last = LastChild(Value, Sp);
  for (int32_t C = 1; C <= Last; ++C) {
    const int64_t Count = ValuesInChild(C, Last, Value, Sp);
    // A child whose bit is clear holds no set bits (a kept, cleared one included).
    if (NeedChild(C).NotBits(Count))
      FBitmap.SetBit(C);
    else
      DropChild(C);
  }
  DropChildrenAbove(Last);
  return FBitmap.AnyBitSet();
}

void TKVRSparseBitmapNode::SetBits(int64_t Value) {
  if (Value <= 0) {
    ClearBits();
    return;
  }
  if (IsLeaf()) {
    ApplyUpTo(FBitmap, Value, &TKVRBitmap::SetBits);
    DropObjectsOfClearBits();
    return;
  }
  const int64_t Sp = Span();
  const int32_t Last = LastChild(Value, Sp);
  for (int32_t C = 1; C <= Last; ++C) {
    NeedChild(C).SetBits(ValuesInChild(C, Last, Value, Sp));
    FBitmap.SetBit(C);
  }
  DropChildrenAbove(Last);
}

void TKVRSparseBitmapNode::ClearBits() {
  if (IsLeaf()) {
    DropAllObjects();
    FBitmap.ClearBits();
    return;
  }
  ForEachBitSet(FBitmap.WordCount(), [this](int32_t W) { return FBitmap.Word(W); }, [this](int32_t C) {
    DropChild(C);
    return true;
  });
}

void TKVRSparseBitmapNode::Assign(const TKVRSparseBitmapNode& Source) {
  if (this == &Source) return;
  if (FLevel != Source.FLevel) {
    // Children and objects of the old level have no meaning at the new one.
    DropAllObjects();
    FreeAllChildren();
    FLevel = Source.FLevel;
  }
  if (IsLeaf()) {
    FBitmap.Assign(Source.FBitmap);
    if (FOwnsObjects) {
      DropAllObjects();
    } else {
      FObjects.assign(Source.FObjects.begin(), Source.FObjects.end());
      DropObjectsOfClearBits();
    }
    return;
  }
  // A child of a clear bit holds no set bit, so only the children of bits set here or in Source
  // count: those of bits Source lacks go, those of Source's bits (each with its child in Source's
  // array) take its children. A going child moves to a bit only Source has that has no child yet,
  // rather than being freed or emptied where it is, as the copy below replaces all it holds: a set
  // that moves (a filter's next range) then makes no node.
  int32_t Added = 0;  // the last bit only Source has that took a moved child
  const auto NextAdded = [&] {
    for (int32_t W = Added / 32; W < FBitmap.WordCount(); ++W) {
      uint32_t Bits = Source.FBitmap.Word(W) & ~FBitmap.Word(W);
      if (W == Added / 32) Bits &= ~0u << (Added % 32);
      for (; Bits != 0; Bits &= Bits - 1) {
        const int32_t C = W * 32 + std::countr_zero(Bits) + 1;
        if (Child(C) == nullptr) return Added = C;
      }
    }
    return Added = 0;
  };
  ForEachBitSet(
      FBitmap.WordCount(), [&](int32_t W) { return FBitmap.Word(W) & ~Source.FBitmap.Word(W); },
      [&](int32_t C) {
        TKVRSparseBitmapNode* Node = Child(C);
        if (Node == nullptr) return true;
        if (Added >= 0 && NextAdded() > 0) {
          if (static_cast<size_t>(Added) >= FNodes.size())
            FNodes.resize(static_cast<size_t>(RoundUpToMultiple(Added + 1, NodeBlock)));
          FNodes[static_cast<size_t>(Added)] = std::move(FNodes[static_cast<size_t>(C)]);
          return true;
        }
        Added = -1;  // no bit left to take one
        if (FMinimal)
          FreeChild(C);
        else
          Node->ClearBits();
        return true;
      });
  FBitmap.Assign(Source.FBitmap);
  ForEachBitSet(FBitmap.WordCount(), [this](int32_t W) { return FBitmap.Word(W); }, [&](int32_t C) {
    NeedChild(C).Assign(*Source.FNodes[C]);
    return true;
  });
}

void TKVRSparseBitmapNode::Save(TKVRStream& Stream) const {
  Stream.WriteInteger(FLevel);
  FBitmap.Save(Stream);
  if (IsLeaf()) return;
  int32_t C = 0;
  while (FBitmap.NextBitSet(C)) FNodes[C]->Save(Stream);
}

void TKVRSparseBitmapNode::Load(TKVRStream& Stream, int64_t First) {
  FBitmap.Load(Stream);
  if (FBitmap.BitCount() != NodeBits) RaiseStreamCorrupt(u"bitmap");
  const int64_t Sp = Span();
  int32_t Highest = NodeBits + 1;
  // No bit may stand for a value beyond the largest Integer.
  if (FBitmap.PriorBitSet(Highest) && First + (Highest - 1) * Sp > MaxValue) RaiseStreamCorrupt(u"bitmap");
  if (IsLeaf()) return;
  int32_t C = 0;
  while (FBitmap.NextBitSet(C)) {
    if (Remaining(Stream) < 4) RaiseStreamCorrupt(u"bitmap");
    int32_t ChildLevel = 0;
    Stream.ReadInteger(ChildLevel);
    if (ChildLevel != FLevel + 1) RaiseStreamCorrupt(u"bitmap");
    TKVRSparseBitmapNode& Node = NeedChild(C);
    Node.Load(Stream, First + (C - 1) * Sp);
  }
}

std::u16string TKVRSparseBitmapNode::Dump(int32_t Node) const {
  std::u16string Result = u"Node: ";
  Result += IntegerToStr(Node);
  Result += u"\r\nLevel: ";
  Result += IntegerToStr(FLevel);
  Result += u"\r\nTotal Bits Set: ";
  Result += IntegerToStr(FBitmap.TotalBitsSet());
  Result += u"\r\nBit Set:";
  int32_t B = 0;
  if (IsLeaf()) {
    while (FBitmap.NextBitSet(B)) {
      const TKVRBaseObject* Object = static_cast<size_t>(B) < FObjects.size() ? FObjects[B] : nullptr;
      Result += u"\r\n\r\n";
      Result += IntegerToStr(B);
      Result += u": ";
      Result += IntegerToStr(static_cast<int32_t>(reinterpret_cast<uintptr_t>(Object)));
    }
    return Result;
  }
  while (FBitmap.NextBitSet(B)) {
    Result += u' ';
    Result += IntegerToStr(B);
  }
  B = 0;
  while (FBitmap.NextBitSet(B)) {
    Result += u"\r\n\r\n";
    Result += FNodes[B]->Dump(B);
  }
  return Result;
}

// ---- TKVRSparseBitmap ----

TKVRSparseBitmap::TKVRSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel)
    : FRootNode(std::make_unique<TKVRSparseBitmapNode>(nullptr, InitialLevel, Minimal, OwnsObjects)) {}

int64_t TKVRSparseBitmap::RootRange() const {
  return std::min<int64_t>(NodeBits * FRootNode->Span(), MaxValue);
}

void TKVRSparseBitmap::PlantLoneBitInTree() const {
  const int32_t Value = FLoneBit;
  FLoneBit = 0;
  // The count stays 1: the tree was empty.
  FRootNode->SetBit(Value);
}

bool TKVRSparseBitmap::BitSet(int32_t Value) const {
  if (FLoneBit != 0) return Value == FLoneBit;
  return Value >= 1 && Value <= RootRange() && FRootNode->BitSet(Value);
}

bool TKVRSparseBitmap::LookDown(int32_t Value) const {
  if (FLoneBit != 0) return Value == FLoneBit;
  if (Value < 1 || Value > RootRange()) return false;
  int32_t LeafValue = 0;
  const TKVRSparseBitmapNode* Leaf = FRootNode->LeafOf(Value, LeafValue);
  if (Leaf == nullptr) return false;
  FLastLeaf = Leaf;
  FLastLeafFirst = int64_t{Value} - LeafValue + 1;
  return Leaf->Bitmap().BitSet(LeafValue);
}

bool TKVRSparseBitmap::BitSet(int32_t Value, TKVRBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  if (FLoneBit != 0) return Value == FLoneBit;
  return Value >= 1 && Value <= RootRange() && FRootNode->BitSet(Value, StoredObject);
}

void TKVRSparseBitmap::SetBit(int32_t Value) {
  ForgetLeaf();
  if (Value < 1 || Value > RootRange()) return;
  if (FLoneBit == Value) return;
  if (FLoneBit == 0 && FTotalBitsSet == 0) {
    FLoneBit = Value;
    FTotalBitsSet = 1;
    return;
  }
  PlantLoneBit();
  if (FTotalBitsSet >= 0 && FTotalBitsSet < CountedBits) {
    if (FRootNode->SetBitCounted(Value)) ++FTotalBitsSet;
    return;
  }
  FTotalBitsSet = -1;
  FRootNode->SetBit(Value);
}

void TKVRSparseBitmap::SetBitRange(int32_t First, int32_t Last) {
  ForgetLeaf();
  const int64_t From = std::max<int64_t>(First, 1);
  const int64_t To = std::min<int64_t>(Last, RootRange());
  if (To < From) return;
  // A run of one bit, as rows scattered over the file give, takes the plain path.
  if (From == To) {
    SetBit(static_cast<int32_t>(From));
    return;
  }
  PlantLoneBit();
  FTotalBitsSet = -1;
  FRootNode->SetBitRange(From, To);
}

void TKVRSparseBitmap::SetBit(int32_t Value, TKVRBaseObject* StoredObject, bool FreeStoredObject) {
  ForgetLeaf();
  if (Value < 1 || Value > RootRange()) return;
  PlantLoneBit();
  const bool WasClear = FRootNode->SetBit(Value, StoredObject, FreeStoredObject);
  if (FTotalBitsSet >= 0 && FTotalBitsSet < CountedBits && WasClear)
    ++FTotalBitsSet;
  else if (FTotalBitsSet >= CountedBits)
    FTotalBitsSet = -1;
}

void TKVRSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
  ForgetLeaf();
  if (Value < 1 || Value > RootRange()) return;
  if (FLoneBit != 0) {
    // The lone bit has no object; the tree holds no bit to clear.
    if (Value == FLoneBit) {
      FLoneBit = 0;
      FTotalBitsSet = 0;
    }
    return;
  }
  // A small count known is kept: only a bit that was set lowers it.
  if (FTotalBitsSet > CountedBits)
    FTotalBitsSet = -1;
  else if (FTotalBitsSet > 0 && FRootNode->BitSet(Value))
    --FTotalBitsSet;
  FRootNode->ClearBit(Value, FreeStoredObject);
}

int32_t TKVRSparseBitmap::TotalBitsSet() const {
  if (FTotalBitsSet < 0) FTotalBitsSet = static_cast<int32_t>(FRootNode->TotalBitsSet());
  return FTotalBitsSet;
}

namespace {
// Bits at most this far apart make a forward walk take up its leaf again.
constexpr int64_t KVRLeafStepCloseBits = 32;
}  // namespace

bool TKVRSparseBitmap::NextBitSet(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  // A walk over the rows of a filter steps along one leaf at a time: the leaf the last step reached
  // answers first, and only a step past its end goes down from the root. Bits spread one to a leaf
  // would make every step look there in vain: after a look that found nothing, the leaf is taken
  // up again only once a step from the root finds the next bit close to the last.
  if (!FLeafStepMissed && FLastLeaf != nullptr && FLoneBit == 0) {
    const int64_t InLeaf = int64_t{std::max(Value, 0)} - FLastLeafFirst + 1;
    if (InLeaf >= 0 && static_cast<uint64_t>(InLeaf) < LeafBits) {
      int32_t Found = static_cast<int32_t>(InLeaf);
      if (FLastLeaf->Bitmap().NextBitSet(Found)) {
        Value = static_cast<int32_t>(FLastLeafFirst + Found - 1);
        return true;
      }
      FLeafStepMissed = true;
    }
  }
  const int32_t From = Value;
  TKVRBaseObject* Unused;
  if (!NextBitSet(Value, Unused)) return false;
  if (FLoneBit == 0 && (!FLeafStepMissed || int64_t{Value} - From <= KVRLeafStepCloseBits) && LookDown(Value))
    FLeafStepMissed = false;
  return true;
}

bool TKVRSparseBitmap::NextBitSet(int32_t& Value, TKVRBaseObject*& StoredObject) const {
  if (Value >= FBitCount) return false;
  if (FLoneBit != 0) {
    if (FLoneBit <= Value) return false;
    Value = FLoneBit;
    StoredObject = nullptr;
    return true;
  }
  int64_t V = std::max(Value, 0);
  TKVRBaseObject* Object = nullptr;
  if (!FRootNode->NextBitSet(V, Object)) return false;
  Value = static_cast<int32_t>(V);
  StoredObject = Object;
  return true;
}

bool TKVRSparseBitmap::NextBitClear(int32_t& Value) const {
  PlantLoneBit();
  if (Value >= FBitCount) return false;
  int64_t V = std::max(Value, 0);
  // Past the largest Integer there is no bit number to answer.
  if (!FRootNode->NextBitClear(V) || V > MaxValue) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

int32_t TKVRSparseBitmap::NextBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value >= FBitCount || Value < 0) return 1;
  // A run of the lone bit alone is never longer than the least answer.
  if (FLoneBit != 0) return 1;
  int64_t V = Value;
  int32_t Result = 0;
  FRootNode->NextBitsSet(V, Result, MaxBits);
  return std::max(Result, 1);
}

bool TKVRSparseBitmap::PriorBitSet(int32_t& Value) const {
  TKVRBaseObject* Unused;
  return PriorBitSet(Value, Unused);
}

bool TKVRSparseBitmap::PriorBitSet(int32_t& Value, TKVRBaseObject*& StoredObject) const {
  PlantLoneBit();
  if (Value < 1) return false;
  int64_t V = std::min<int64_t>(Value, RootRange() + 1);
  TKVRBaseObject* Object = nullptr;
  if (!FRootNode->PriorBitSet(V, Object)) return false;
  Value = static_cast<int32_t>(V);
  StoredObject = Object;
  return true;
}

bool TKVRSparseBitmap::PriorBitClear(int32_t& Value) const {
  PlantLoneBit();
  if (Value < 1) return false;
  int64_t V = std::min<int64_t>(Value, RootRange() + 1);
  if (!FRootNode->PriorBitClear(V)) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

int32_t TKVRSparseBitmap::PriorBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value < 1 || FLoneBit != 0) return 1;
  int64_t V = std::min<int64_t>(Value, RootRange() + 1);
  int32_t Result = 0;
  FRootNode->PriorBitsSet(V, Result, MaxBits);
  return std::max(Result, 1);
}

void TKVRSparseBitmap::AndBits(const TKVRSparseBitmap& Source) {
  ForgetLeaf();
  PlantLoneBit();
  Source.PlantLoneBit();
  FTotalBitsSet = -1;
  if (&Source == this) {
    OrBits(Source);
    return;
  }
  if (Source.FRootNode->Level() == FRootNode->Level()) {
    FRootNode->AndBits(*Source.FRootNode, std::min<int64_t>(FBitCount, RootRange()));
    return;
  }
  // Trees of different shapes: bit by bit.
  FRootNode->OrBits(nullptr, std::min<int64_t>(FBitCount, RootRange()));
  int32_t V = 0;
  while (NextBitSet(V))
    if (!Source.BitSet(V)) ClearBit(V, true);
}

void TKVRSparseBitmap::OrBits(const TKVRSparseBitmap& Source) {
  ForgetLeaf();
  PlantLoneBit();
  Source.PlantLoneBit();
  FTotalBitsSet = -1;
  const int64_t Count = std::min<int64_t>(FBitCount, RootRange());
  if (Source.FRootNode->Level() == FRootNode->Level()) {
    // OR with itself changes nothing but the cut above BitCount.
    FRootNode->OrBits(&Source == this ? nullptr : Source.FRootNode.get(), Count);
    return;
  }
  FRootNode->OrBits(nullptr, Count);
  int64_t V = 0;
  while (Source.FRootNode->NextBitSet(V) && V <= Count) FRootNode->SetBit(V);
}

void TKVRSparseBitmap::NotBits() {
  ForgetLeaf();
  PlantLoneBit();
  FTotalBitsSet = -1;
  FRootNode->NotBits(std::min<int64_t>(FBitCount, RootRange()));
}

void TKVRSparseBitmap::SetBits() {
  ForgetLeaf();
  PlantLoneBit();
  FTotalBitsSet = -1;
  FRootNode->SetBits(std::min<int64_t>(FBitCount, RootRange()));
}

void TKVRSparseBitmap::ClearBits() {
  ForgetLeaf();
  if (FLoneBit != 0) {
    FLoneBit = 0;
    FTotalBitsSet = 0;
    return;
  }
  // Counted empty (a filter's range reset with no bit): objects are held at set bits only, so there
  // is neither a bit nor an object to drop.
  if (FTotalBitsSet == 0) return;
  // No child below a root that is no leaf (a filter's bound never filled): there is nothing to clear.
  if (!FRootNode->IsLeaf() && !FRootNode->AnyBitSet()) {
    FTotalBitsSet = 0;
    return;
  }
  FTotalBitsSet = -1;
  FRootNode->ClearBits();
  FTotalBitsSet = 0;
}

void TKVRSparseBitmap::Assign(const TKVRSparseBitmap& Source) {
  // Up to this many bits (a point lookup's one row) are set one by one, which is cheaper than a walk
  // over both trees' nodes.
  constexpr int32_t FewBits = 8;
  if (&Source == this) return;
  ForgetLeaf();
  if (Source.FLoneBit != 0 && Source.FRootNode->Level() == FRootNode->Level()) {
    ClearBits();
    FBitCount = Source.FBitCount;
    FLoneBit = Source.FLoneBit;
    FTotalBitsSet = 1;
    return;
  }
  Source.PlantLoneBit();
  // Every bit of this bitmap is replaced.
  FLoneBit = 0;
  FBitCount = Source.FBitCount;
  if (Source.FTotalBitsSet >= 0 && Source.FTotalBitsSet <= FewBits && Source.FRootNode->Level() == FRootNode->Level()) {
    // Unknown until the copy is complete: a copy broken off must not read as counted empty.
    FTotalBitsSet = -1;
    FRootNode->ClearBits();
    const bool Owns = FRootNode->OwnsObjects();
    int64_t V = 0;
    TKVRBaseObject* Object = nullptr;
    for (int32_t I = 0; I < Source.FTotalBitsSet && Source.FRootNode->NextBitSet(V, Object); ++I) {
      // An owning bitmap keeps no object of another's, as the node copy keeps none.
      if (Owns)
        FRootNode->SetBit(V);
      else
        FRootNode->SetBit(V, Object, false);
    }
    FTotalBitsSet = Source.FTotalBitsSet;
    return;
  }
  FTotalBitsSet = -1;
  FRootNode->Assign(*Source.FRootNode);
  FTotalBitsSet = Source.FTotalBitsSet;
}

void TKVRSparseBitmap::Save(TKVRStream& Stream) const {
  PlantLoneBit();
  Stream.WriteInteger(FBitCount);
  FRootNode->Save(Stream);
}

void TKVRSparseBitmap::Load(TKVRStream& Stream) {
  ForgetLeaf();
  ClearBits();
  if (Remaining(Stream) < 8) RaiseStreamCorrupt(u"bitmap");
  const int32_t NewBitCount = ReadCheckedInteger(Stream);
  const int32_t Level = ReadCheckedInteger(Stream);
  if (Level < 0 || Level > 3) RaiseStreamCorrupt(u"bitmap");
  // Built aside, so that a corrupt form never leaves a half-read tree behind.
  auto Root = std::make_unique<TKVRSparseBitmapNode>(nullptr, Level, FRootNode->Minimal(), FRootNode->OwnsObjects());
  Root->Load(Stream, 1);
  FRootNode = std::move(Root);
  FBitCount = NewBitCount;
  FTotalBitsSet = -1;
}

std::u16string TKVRSparseBitmap::Dump() const {
  PlantLoneBit();
  return FRootNode->Dump(1);
}

}  // namespace kvr
