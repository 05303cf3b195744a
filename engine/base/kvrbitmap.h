// Bit sets of the engine, bits numbered from 1: TKVRBitmap, a dense fixed-size set kept in 32-bit
// words, and TKVRSparseBitmap, a tree of 256-bit nodes over the positive Integers whose set bits can
// carry an object. Neither class locks: each bitmap belongs to one owner, who serialises access.
//
// Stream form (engine binary encoding):
//   TKVRBitmap        Integer BitCount, Integer word count (= ceil(BitCount / 32)), then the words,
//                     each 4 bytes little-endian; bit n is bit (n-1) mod 32 of word (n-1) div 32.
//   TKVRSparseBitmap  Integer BitCount, then the root node. A node is Integer level (0 to 3; a child
//                     is one level below its parent), its 256-bit TKVRBitmap, and for an inner node
//                     (level below 3) each child whose bit is set, in ascending child order, in the
//                     same form. Stored objects are not written.
// Load checks every count against the bytes that remain and against the other counts, and raises
// the engine's corrupt-stream error (code 601) for a form that Save could not have written.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"

namespace kvr {

// The number of bits set in Bits, computed inline: std::popcount is a library call in builds for
// processors without the instruction.
inline int32_t BitsSetIn(uint64_t Bits) {
  Bits -= (Bits >> 1) & 0x5555555555555555U;
  Bits = (Bits & 0x3333333333333333U) + ((Bits >> 2) & 0x3333333333333333U);
  Bits = (Bits + (Bits >> 4)) & 0x0F0F0F0F0F0F0F0FU;
  return static_cast<int32_t>((Bits * 0x0101010101010101U) >> 56);
}

// A dense set of BitCount bits. Bits above BitCount in the last word are always clear.
class TKVRBitmap : public TKVRBaseObject {
 public:
  // An empty bitmap: BitCount 0, no words.
  TKVRBitmap() = default;
  TKVRBitmap(const TKVRBitmap&) = delete;
  TKVRBitmap& operator=(const TKVRBitmap&) = delete;

  int32_t BitCount() const { return FBitCount; }
  // Resizes to Value bits (a negative Value is taken as 0). Bits 1 to min(old, new) keep their
  // state; every other bit is clear afterwards, so bits cut off by shrinking are gone.
  void SetBitCount(int32_t Value);

  // Value must lie in 1..BitCount: these four check no range.
  bool BitSet(int32_t Value) const {
    const uint32_t I = static_cast<uint32_t>(Value) - 1;
    return (FBitmap[I >> 5] >> (I & 31)) & 1u;
  }
  void SetBit(int32_t Value) {
    const uint32_t I = static_cast<uint32_t>(Value) - 1;
    FBitmap[I >> 5] |= 1u << (I & 31);
  }
  void ClearBit(int32_t Value) {
    const uint32_t I = static_cast<uint32_t>(Value) - 1;
    FBitmap[I >> 5] &= ~(1u << (I & 31));
  }
  // Sets bits First to Last a word at a time; 1 <= First <= Last <= BitCount, not checked.
  void SetBitRange(int32_t First, int32_t Last);
  // Whether any bit of the 32-bit word holding bit Value is set.
  bool WordOfBitSet(int32_t Value) const { return FBitmap[(static_cast<uint32_t>(Value) - 1) >> 5] != 0; }

  int32_t TotalBitsSet() const;
  // True when any bit is set.
  bool AnyBitSet() const;
  // The 32-bit words holding bits 1 to BitCount, bit 1 in the lowest bit of word 0.
  int32_t WordCount() const { return FWordCount; }
  uint32_t Word(int32_t Index) const { return FBitmap[Index]; }

  // Lowest set bit above Value (Value 0 or less starts at bit 1); on success Value becomes it.
  // False, Value unchanged, when there is none up to BitCount.
  inline bool NextBitSet(int32_t& Value) const;
  // Lowest clear bit above Value, as NextBitSet. The search covers whole words, so when BitCount is
  // not a multiple of 32 the answer can be one of the always-clear bits above BitCount in the last
  // word: a caller of such a bitmap compares the answer with BitCount.
  bool NextBitClear(int32_t& Value) const;
  // Walks the run of set bits that begins at Value+1: for each bit taken Value becomes that bit and
  // ResultValue grows by 1; stops at a clear bit, past BitCount, or when ResultValue reaches MaxBits
  // (no bit is taken when it already has). ResultValue is not reset. True when a bit was taken.
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  // Highest set bit below Value (Value BitCount+1 starts at the last bit; a larger Value is taken as
  // BitCount+1); False, Value unchanged, when there is none or Value is 1 or less.
  bool PriorBitSet(int32_t& Value) const;
  // Highest clear bit below Value, as PriorBitSet.
  bool PriorBitClear(int32_t& Value) const;
  // The run of set bits that ends at Value-1, walked downward as NextBitsSet walks upward.
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

  // Combine bits 1 to BitCount with Source's bits of the same numbers; Source normally has the same
  // BitCount. Source bits that lie beyond Source's words count as clear; bits above BitCount stay
  // clear.
  void AndBits(const TKVRBitmap& Source);
  void OrBits(const TKVRBitmap& Source);
  void XorBits(const TKVRBitmap& Source);
  // Inverts bits 1 to BitCount.
  void NotBits();
  void ClearBits();
  // Sets bits 1 to BitCount.
  void SetBits();
  // Afterwards this bitmap has Source's BitCount and bits.
  void Assign(const TKVRBitmap& Source);

  // Appends the stream form.
  void Save(TKVRStream& Stream) const;
  // Replaces BitCount and bits with the stream form at Stream's position. Raises the corrupt-stream
  // error (601) when the counts are negative, disagree with each other or exceed the remaining bytes;
  // bits above the stored BitCount are dropped.
  void Load(TKVRStream& Stream);

 private:
  // Up to this many words live inside the object: character sets and sparse-bitmap nodes need no
  // allocation of their own.
  static constexpr int32_t InlineWords = 8;

  // The words: FInlineWords while FCapacity is at most InlineWords, else FHeapWords.
  uint32_t* FBitmap = FInlineWords;
  std::unique_ptr<uint32_t[]> FHeapWords;
  uint32_t FInlineWords[InlineWords] = {};
  int32_t FWordCount = 0;
  int32_t FCapacity = 0;
  int32_t FBitCount = 0;
  int32_t FAllocatedBitCount = 0;
  int32_t FEdgeBitCount = 0;

  // Clears the bits above BitCount in the last word.
  void ClearEdgeBits();
  // Moves the words to an allocation of Capacity words, keeping the common ones; new words are zero.
  void Reallocate(int32_t Capacity);
};

class TKVRSparseBitmapNode;
using TKVRSparseBitmapNodes = std::vector<std::unique_ptr<TKVRSparseBitmapNode>>;
using TKVRSparseBitmapObjects = std::vector<TKVRBaseObject*>;

// One node of a sparse bitmap: an inner node (level 0 to 2) whose bit c says that child c holds a
// set bit, or a leaf (level 3) whose 256 bits are the bits themselves and which can store one object
// per bit. Values passed to a node are relative to it (1 to 256 times its child span); 0 is the start
// marker of a search: before the first bit going forward, after the last bit going backward.
class TKVRSparseBitmapNode : public TKVRBaseObject {
 public:
  // A node without bits; a NodeLevel outside 0..3 is taken as the nearest of them.
  TKVRSparseBitmapNode(TKVRSparseBitmapNode* Owner, int32_t NodeLevel, bool Minimal, bool OwnsObjects);
  // Frees the children and, when the node owns them, the stored objects.
  ~TKVRSparseBitmapNode() override;
  TKVRSparseBitmapNode(const TKVRSparseBitmapNode&) = delete;
  TKVRSparseBitmapNode& operator=(const TKVRSparseBitmapNode&) = delete;

  int32_t Level() const { return FLevel; }
  bool IsLeaf() const { return FLevel >= 3; }
  TKVRSparseBitmapNode* UpperNode() const { return FUpperNode; }
  bool Minimal() const { return FMinimal; }
  bool OwnsObjects() const { return FOwnsObjects; }
  // The node's own 256-bit map.
  const TKVRBitmap& Bitmap() const { return FBitmap; }
  // Child Index (1..256) or nullptr; a child may exist without holding bits in a non-minimal tree.
  TKVRSparseBitmapNode* Child(int32_t Index) const;
  // Values covered by one child: 16,777,216 at level 0, 65,536 at 1, 256 at 2, 1 at a leaf.
  int64_t Span() const;

  // Value must lie in 1..256 x Span.
  bool BitSet(int64_t Value) const;
  // The leaf below this node that holds Value (1..256 x Span) and Value's place in it (1..256);
  // nullptr when a node on the way has Value's child bit clear (then the bit is clear too).
  const TKVRSparseBitmapNode* LeafOf(int64_t Value, int32_t& LeafValue) const;
  bool BitSet(int64_t Value, TKVRBaseObject*& StoredObject) const;
  void SetBit(int64_t Value);
  // The same, answering whether the bit was clear before.
  bool SetBitCounted(int64_t Value);
  // Sets the bits First to Last; 1 <= First <= Last <= 256 x Span.
  void SetBitRange(int64_t First, int64_t Last);
  // Sets the bit; StoredObject (nullptr empties the slot) replaces the object held for it. The
  // replaced object is freed when FreeStoredObject is true, the node owns its objects, and it is not
  // StoredObject itself. Answers whether the bit was clear before.
  bool SetBit(int64_t Value, TKVRBaseObject* StoredObject, bool FreeStoredObject);
  // Clears the bit and drops its object (freed when FreeStoredObject and owned); answers whether the
  // node now holds no set bit.
  bool ClearBit(int64_t Value, bool FreeStoredObject);
  int64_t TotalBitsSet() const;
  bool AnyBitSet() const { return FBitmap.AnyBitSet(); }

  // The searches of TKVRBitmap over this node's values, Value relative to the node.
  bool NextBitSet(int64_t& Value) const;
  bool NextBitSet(int64_t& Value, TKVRBaseObject*& StoredObject) const;
  bool NextBitClear(int64_t& Value) const;
  bool NextBitsSet(int64_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitSet(int64_t& Value) const;
  bool PriorBitSet(int64_t& Value, TKVRBaseObject*& StoredObject) const;
  bool PriorBitClear(int64_t& Value) const;
  bool PriorBitsSet(int64_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

  // Set operations over the node's values 1 to Value; afterwards every bit above Value is clear and
  // the objects of cleared bits are dropped (freed when owned). Each answers whether the node still
  // holds a set bit. Source must have this node's level; a nullptr Source of OrBits holds no bits.
  bool AndBits(const TKVRSparseBitmapNode& Source, int64_t Value);
  bool OrBits(const TKVRSparseBitmapNode* Source, int64_t Value);
  bool NotBits(int64_t Value);
  void SetBits(int64_t Value);
  // Clears every bit and drops every object (freed when owned).
  void ClearBits();
  // Takes Source's level and bits. Stored object references are shared with Source unless this
  // node owns its objects: two owners of one object would free it twice, so an owning node keeps
  // no object for the assigned bits.
  void Assign(const TKVRSparseBitmapNode& Source);

  void Save(TKVRStream& Stream) const;
  // Reads this node's bits and children (created as the stream names them) from the stream form.
  // First is the value, in the whole bitmap, of this node's value 1; a bit that would stand for a
  // value above 2147483647 makes the form corrupt, as do a wrong level or a map not of 256 bits.
  void Load(TKVRStream& Stream, int64_t First);

  // Diagnostic text of this node and its subtree; Node is its number within its parent.
  std::u16string Dump(int32_t Node) const;

 private:
  int32_t FLevel;
  TKVRBitmap FBitmap;
  TKVRSparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  TKVRSparseBitmapNodes FNodes;
  TKVRSparseBitmapObjects FObjects;
  // One emptied child of a minimal node kept for reuse (with its own spare below it), so that a bit
  // set and cleared again and again does not allocate and free its path each time.
  std::unique_ptr<TKVRSparseBitmapNode> FSpareChild;

  int32_t Shift() const { return 8 * (3 - FLevel); }
  // SetBit's walk; with Report, whether the bit was clear (else false).
  template <bool Report>
  bool SetBitOnPath(int64_t Value);
  // The child of a search start and the start within it: forward, 0 is before the first child's
  // first bit; backward, 0 (or a value beyond the node) is after the last child's last bit.
  void SplitForward(int64_t Value, int32_t& C, int64_t& Inner) const;
  void SplitBackward(int64_t Value, int32_t& C, int64_t& Inner) const;
  // Child c, created (with this node's flags) when missing.
  TKVRSparseBitmapNode& NeedChild(int32_t Index);
  // Frees (Minimal) or clears child Index and clears its bit.
  void DropChild(int32_t Index);
  // Minimal: child Index (there) goes, emptied into the spare child when there is none yet.
  void FreeChild(int32_t Index);
  // Drops the objects of clear bits of a leaf.
  void DropObjectsOfClearBits();
  void DropObject(int32_t Index, bool FreeStoredObject);
  void DropAllObjects();
  void FreeAllChildren();
  // Drops every child above Index.
  void DropChildrenAbove(int32_t Index);
};

// A set of positive Integers kept as a tree of at most four levels of 256-bit nodes; memory grows
// with the set bits, and a Minimal bitmap frees nodes as soon as they empty. BitCount bounds the
// forward searches and the set operations, not the bits themselves.
class TKVRSparseBitmap : public TKVRBaseObject {
 public:
  // An empty bitmap (BitCount 0) whose root has level InitialLevel (0 covers every positive Integer,
  // 1 the values to 16,777,216, 2 to 65,536, 3 to 256; outside 0..3 the nearest). Minimal frees
  // emptied nodes; OwnsObjects makes the bitmap free the objects stored with its bits.
  TKVRSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel);
  TKVRSparseBitmap(const TKVRSparseBitmap&) = delete;
  TKVRSparseBitmap& operator=(const TKVRSparseBitmap&) = delete;

  int32_t BitCount() const { return FBitCount; }
  void SetBitCount(int32_t Value) { FBitCount = Value; }
  // The root's kind, read without touching the bits.
  int32_t RootLevel() const { return FRootNode->Level(); }
  bool Minimal() const { return FRootNode->Minimal(); }
  bool OwnsObjects() const { return FRootNode->OwnsObjects(); }
  const TKVRSparseBitmapNode& RootNode() const {
    PlantLoneBit();
    return *FRootNode;
  }

  // False for Value below 1 or beyond the root's range.
  bool BitSet(int32_t Value) const;
  // As BitSet, for looks that mostly stay near the last one (a walk over consecutive rows): the
  // leaf the last of them went down to is looked in first.
  bool BitSetNear(int32_t Value) const {
    const uint64_t InLeaf = static_cast<uint64_t>(int64_t{Value} - FLastLeafFirst);
    if (FLastLeaf != nullptr && InLeaf < LeafBits) return FLastLeaf->Bitmap().BitSet(static_cast<int32_t>(InLeaf) + 1);
    return LookDown(Value);
  }
  // Also gives the object stored with a set bit (nullptr when none, or when the bit is clear).
  bool BitSet(int32_t Value, TKVRBaseObject*& StoredObject) const;
  // Ignored for Value below 1 or beyond the root's range; BitCount is not checked.
  void SetBit(int32_t Value);
  // Every bit from First to Last, as SetBit would set each of them (nothing when Last < First).
  void SetBitRange(int32_t First, int32_t Last);
  // As SetBit; StoredObject replaces the object of the bit (nullptr empties the slot), and the
  // replaced object is freed when FreeStoredObject is true and the bitmap owns its objects.
  void SetBit(int32_t Value, TKVRBaseObject* StoredObject, bool FreeStoredObject);
  // Clears the bit and drops its object, freed when FreeStoredObject is true and the bitmap owns
  // its objects. Ignored for Value below 1.
  void ClearBit(int32_t Value, bool FreeStoredObject);
  // Kept through single-bit changes and copies, counted again only after a set operation or a
  // range: filters ask several times per build.
  int32_t TotalBitsSet() const;

  // False, Value unchanged, when Value is not below BitCount; else the lowest set bit above Value
  // (which may lie above BitCount).
  bool NextBitSet(int32_t& Value) const;
  bool NextBitSet(int32_t& Value, TKVRBaseObject*& StoredObject) const;
  // False when Value is not below BitCount; else the lowest clear bit above Value, which may lie
  // above BitCount (callers compare it with their own limit).
  bool NextBitClear(int32_t& Value) const;
  // When Value is below BitCount: the length of the run of set bits beginning at Value+1, at most
  // MaxBits. Always at least 1: 1 when the run is empty or Value is not below BitCount.
  int32_t NextBitsSet(int32_t Value, int32_t MaxBits) const;
  // False when Value is below 1; else the highest set bit below Value (from the end: BitCount+1).
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitSet(int32_t& Value, TKVRBaseObject*& StoredObject) const;
  // False when Value is below 1; else the highest clear bit below Value.
  bool PriorBitClear(int32_t& Value) const;
  // When Value is at least 1: the length of the run of set bits ending at Value-1, at most MaxBits.
  // Always at least 1, as NextBitsSet.
  int32_t PriorBitsSet(int32_t Value, int32_t MaxBits) const;

  // Set operations over bits 1 to BitCount; afterwards no bit above BitCount is set, and the objects
  // of bits that became clear are dropped (freed when owned).
  void AndBits(const TKVRSparseBitmap& Source);
  void OrBits(const TKVRSparseBitmap& Source);
  void NotBits();
  void SetBits();
  // Clears every bit and drops every stored object (freed when owned).
  void ClearBits();
  // Copies BitCount and the bits; stored objects as TKVRSparseBitmapNode::Assign says.
  void Assign(const TKVRSparseBitmap& Source);

  void Save(TKVRStream& Stream) const;
  // Clears the bitmap, then reads BitCount and the tree. On a corrupt form (601) the bitmap is left
  // empty with its BitCount unchanged.
  void Load(TKVRStream& Stream);

  // Diagnostic text of the whole tree.
  std::u16string Dump() const;

 private:
  int32_t FBitCount = 0;
  std::unique_ptr<TKVRSparseBitmapNode> FRootNode;
  // Single bits are counted while there are at most this many (a point lookup's row): a bitmap
  // marking many rows does not pay for a count it is seldom asked.
  static constexpr int32_t CountedBits = 64;
  // The number of set bits; -1 when unknown since a change that did not count its bits.
  mutable int32_t FTotalBitsSet = 0;
  // The leaf that answered the last BitSetNear or NextBitSet and the first value it covers; every
  // change of the bits forgets it first (ForgetLeaf), as a change may free the leaf.
  mutable const TKVRSparseBitmapNode* FLastLeaf = nullptr;
  mutable int64_t FLastLeafFirst = 0;
  // NextBitSet's last look into FLastLeaf found no bit after its start.
  mutable bool FLeafStepMissed = false;

  void ForgetLeaf() { FLastLeaf = nullptr; }

  // Values the root covers: 256 x its span, capped at the largest Integer.
  int64_t RootRange() const;
  // Bits of a leaf.
  static constexpr uint64_t LeafBits = 256;
  // BitSetNear's way down from the root, which remembers the leaf it reaches.
  bool LookDown(int32_t Value) const;
  // The one bit set into an empty bitmap (a point lookup's row), held here instead of in the tree so
  // that reading, copying and clearing it walks no nodes; 0 when none. While it is held the tree has
  // no bit and FTotalBitsSet is 1. Every other operation puts it into the tree first.
  mutable int32_t FLoneBit = 0;

  // Moves the lone bit into the tree (nothing when there is none); the bits stay the same.
  void PlantLoneBit() const {
    if (FLoneBit != 0) PlantLoneBitInTree();
  }
  void PlantLoneBitInTree() const;
};

// Inline: a filtered walk asks at every step.
bool TKVRBitmap::NextBitSet(int32_t& Value) const {
  const int64_t Candidate = std::max<int64_t>(Value, 0) + 1;
  if (Candidate > FBitCount) return false;
  const uint32_t Index = static_cast<uint32_t>(Candidate - 1);
  uint32_t W = Index >> 5;
  uint32_t Word = FBitmap[W] & (~0u << (Index & 31));
  while (Word == 0) {
    if (++W >= static_cast<uint32_t>(FWordCount)) return false;
    Word = FBitmap[W];
  }
  Value = static_cast<int32_t>(W * 32 + std::countr_zero(Word) + 1);
  return true;
}

}  // namespace kvr
