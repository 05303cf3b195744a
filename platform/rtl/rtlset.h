// A set of the members of one enumeration, the one flag-set type of the whole code.
// Plain value type; no shared state, so any thread may use its own copies.
#pragma once

#include <bitset>
#include <cstddef>
#include <initializer_list>

namespace kvr {

// TSet<E, N> holds members of enumeration E whose ordinals are below N.
template <class E, std::size_t N = 64>
class TSet {
 public:
  constexpr TSet() = default;
  TSet(std::initializer_list<E> Members) {
    for (E M : Members) Include(M);
  }

  bool Contains(E M) const { return FBits.test(Index(M)); }
  TSet& Include(E M) {
    FBits.set(Index(M));
    return *this;
  }
  TSet& Exclude(E M) {
    FBits.reset(Index(M));
    return *this;
  }
  bool Empty() const { return FBits.none(); }
  std::size_t Count() const { return FBits.count(); }
  void Clear() { FBits.reset(); }

  TSet operator+(const TSet& B) const { return TSet(FBits | B.FBits); }
  TSet operator-(const TSet& B) const { return TSet(FBits & ~B.FBits); }
  TSet operator*(const TSet& B) const { return TSet(FBits & B.FBits); }
  TSet& operator+=(const TSet& B) {
    FBits |= B.FBits;
    return *this;
  }
  TSet& operator-=(const TSet& B) {
    FBits &= ~B.FBits;
    return *this;
  }
  TSet& operator+=(E M) { return Include(M); }
  TSet& operator-=(E M) { return Exclude(M); }
  bool operator==(const TSet& B) const { return FBits == B.FBits; }

  // Bit i set for the member with ordinal i: the stored form of small sets.
  unsigned long long ToBits() const { return FBits.to_ullong(); }
  static TSet FromBits(unsigned long long Bits) { return TSet(std::bitset<N>(Bits)); }

 private:
  explicit TSet(const std::bitset<N>& Bits) : FBits(Bits) {}
  static std::size_t Index(E M) { return static_cast<std::size_t>(M); }
  std::bitset<N> FBits;
};

}  // namespace kvr
