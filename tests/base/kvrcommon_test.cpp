/*
 * Checks the byte helpers, the in-memory stream, the CRC and the stream base class through exact
 * byte patterns, sizes and raised exceptions. Stream tests share one course: write or size a
 * stream, set the position explicitly, run an operation, then compare contents, position and
 * capacity, because an operation may be right in one and wrong in another. Several expectations
 * depend on state left by the lines above them, so statements within a test cannot be reordered
 * freely. The base class is exercised through a small vector-backed stream that supplies the
 * primitive operations and can be made to fail while reading.
 */
#include "engine/base/kvrcommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlexcept.h"

namespace kvr {
namespace {

// Copies from offset 0 up to the size, whatever the position, so a test can compare contents
// without disturbing the stream. Bytes between size and capacity are left out.
TKVRBytes Contents(const TKVRMemoryStream& S) { return TKVRBytes(S.Memory(), S.Memory() + S.Size()); }

// Each probe holds the address of the variable that owns it, and its destructor looks back through
// that address. SawEmpty starts false, so the test also fails if the destructor does not run. The
// smart pointer and the raw pointer are checked separately.
TEST(Helpers, FreeAndClearEmptiesTheVariableBeforeTheDestructorRuns) {
  struct Probe {
    std::unique_ptr<Probe>* Owner;
    bool* SawEmpty;
    ~Probe() { *SawEmpty = (*Owner == nullptr); }
  };
  bool SawEmpty = false;
  std::unique_ptr<Probe> P;
  P.reset(new Probe{&P, &SawEmpty});
  EXPECT_EQ(FreeAndClear(P), nullptr);
  EXPECT_TRUE(SawEmpty);
  EXPECT_EQ(P, nullptr);
  EXPECT_EQ(FreeAndClear(P), nullptr);  // nil stays nil

  struct Raw {
    Raw** Owner;
    bool* SawEmpty;
    ~Raw() { *SawEmpty = (*Owner == nullptr); }
  };
  Raw* R = nullptr;
  // Reset because the first half left it true; otherwise the raw-pointer check would pass without
  // proving anything.
  SawEmpty = false;
  R = new Raw{&R, &SawEmpty};
  FreeAndClear(R);
  EXPECT_TRUE(SawEmpty);
  EXPECT_EQ(R, nullptr);
}

// The order is lexicographic over unsigned bytes, and length decides only when one array is a
// prefix of the other: {1, 3} beats the longer {1, 2, 3}, while {1, 2} loses to it. The results
// are exactly -1, 0 or 1, so swapping the arguments must negate them.
TEST(Helpers, CompareByteArrays) {
  struct Case {
    TKVRBytes A, B;
    int32_t Expected;
  } Cases[] = {
      {{1, 2}, {1, 2, 3}, -1}, {{1, 3}, {1, 2, 3}, 1}, {{}, {}, 0},
      {{0xFF}, {0x01}, 1},     {{1, 2, 3}, {1, 2, 3}, 0}, {{}, {0}, -1},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CompareByteArrays(C.A, C.B), C.Expected);
    EXPECT_EQ(CompareByteArrays(C.B, C.A), -C.Expected);
  }
}

TEST(Helpers, MoveElementsHandlesOverlapAndClearsRanges) {
  std::vector<uint32_t> A = {1, 2, 3, 4, 5, 6};
  // The arguments are source, source index, target, target index, count and element size. Elements
  // 0 to 3 land on 2 to 5, overlapping their source; a plain ascending copy would reread
  // overwritten elements and end in 1, 2, 1, 2, 1, 2. The next move goes down, which needs the
  // opposite copy direction.
  MoveElements(A.data(), 0, A.data(), 2, 4, 4);
  EXPECT_EQ(A, (std::vector<uint32_t>{1, 2, 1, 2, 3, 4}));
  MoveElements(A.data(), 2, A.data(), 0, 4, 4);
  EXPECT_EQ(A, (std::vector<uint32_t>{1, 2, 3, 4, 3, 4}));
  // The arguments after the array are a start index and a count. The byte version below shows that
  // the last one is not an end index: 0, 3 clears three bytes and leaves the fourth.
  ClearLongWordRange(A, 1, 2);
  EXPECT_EQ(A, (std::vector<uint32_t>{1, 0, 0, 4, 3, 4}));
  ClearLongWordRange(A, 0, 0);
  EXPECT_EQ(A[0], 1u);

  TKVRBytes B = {9, 9, 9, 9};
  const uint8_t Src[] = {1, 2, 3};
  MoveBufferBytes(Src, 1, B, 2, 2);
  EXPECT_EQ(B, (TKVRBytes{9, 9, 2, 3}));
  ClearByteRange(B, 0, 3);
  EXPECT_EQ(B, (TKVRBytes{0, 0, 0, 3}));
  MoveBufferBytes(Src, 0, B, 0, 0);  // nothing for a count below 1
  EXPECT_EQ(B, (TKVRBytes{0, 0, 0, 3}));
  TKVRBytes None;
  MoveBufferBytes(Src, 0, None, 0, 3);  // nor for an empty array
  EXPECT_TRUE(None.empty());

  std::vector<uint16_t> W = {1, 2, 3, 4};
  ClearWordRange(W, 2, 2);
  EXPECT_EQ(W, (std::vector<uint16_t>{1, 2, 0, 0}));
  ClearWordRange(W, 0, -1);
  EXPECT_EQ(W[0], 1);
  // Elements of any size: byte offsets are index times size.
  uint8_t Raw[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // Index 1, count 2 and size 3 clear bytes 3 to 8. The move below takes element 3, which is bytes
  // 9 to 11, to bytes 0 to 2.
  ClearElements(Raw, 1, 2, 3);
  const uint8_t Cleared[12] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 4, 4, 4};
  EXPECT_EQ(CompareByteBuffers(Raw, 12, Cleared, 12), 0);
  MoveElements(Raw, 3, Raw, 0, 1, 3);
  EXPECT_EQ(Raw[0], 4);
  EXPECT_EQ(Raw[2], 4);
}

TEST(Helpers, RoundUpToMultiple) {
  // Each row is value, multiple, result. Exact multiples and zero stay as they are, while -3 with
  // 8 gives 8 and not 0, so a negative value is not rounded to the nearest multiple above it.
  const int64_t Cases[][3] = {{9, 8, 16}, {16, 8, 16}, {0, 8, 0}, {1, 16384, 16384}, {-3, 8, 8}};
  for (const auto& C : Cases) EXPECT_EQ(RoundUpToMultiple(C[0], C[1]), C[2]) << C[0] << " " << C[1];
}

TEST(MemoryStream, GrowsByBlocksAndKeepsMemoryUntilTruncated) {
  TKVRMemoryStream S(csAnsi);
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Position(), 0);
  EXPECT_EQ(S.Capacity(), 0);
  S.WriteByte(7);
  EXPECT_EQ(S.Size(), 1);
  EXPECT_EQ(S.Capacity(), 8);
  // Going back to 0 makes the nine writes replace the first byte, so the size becomes 9 and not
  // 10. Nine bytes need a second block of 8, hence the capacity of 16.
  S.SetPosition(0);
  for (int I = 0; I < 9; ++I) S.WriteByte(static_cast<uint8_t>(I));
  EXPECT_EQ(S.Capacity(), 16);
  S.SetCapacity(8);  // shrinking not allowed: ignored
  EXPECT_EQ(S.Capacity(), 16);
  EXPECT_EQ(S.Size(), 9);
  S.SetSize(2);  // capacity kept, old bytes stay beyond the size
  EXPECT_EQ(S.Capacity(), 16);
  // Growing again within the capacity does not clear anything: the byte written at offset 8 before
  // the size was cut to 2 is visible again.
  S.SetSize(9);
  EXPECT_EQ(S.Memory()[8], 8);
  S.SetShrinkAllowed(true);
  // With shrinking allowed, a capacity below the size cuts the size as well, from 9 to 8.
  S.SetCapacity(8);
  EXPECT_EQ(S.Capacity(), 8);
  EXPECT_EQ(S.Size(), 8);
  S.Truncate();
  EXPECT_EQ(S.Capacity(), 0);
  EXPECT_EQ(S.Memory(), nullptr);
  EXPECT_EQ(S.Position(), 0);

  TKVRMemoryStream Big(csAnsi);
  Big.SetBlockSize(16384);
  Big.WriteByte(1);
  EXPECT_EQ(Big.Capacity(), 16384);
}

// A size set for overwriting grows like SetSize, never shrinks the memory, and keeps SetSize's checks.
TEST(MemoryStream, ASizeForOverwritingGrowsByBlocksAndKeepsItsMemory) {
  TKVRMemoryStream S(csAnsi);
  // The position is put beyond the coming size to show that it is pulled back to 3, as SetSize
  // does.
  S.SetPosition(5);
  S.SetSizeForOverwrite(3);
  EXPECT_EQ(S.Size(), 3);
  EXPECT_EQ(S.Capacity(), 8);
  EXPECT_EQ(S.Position(), 3);
  std::memset(S.Memory(), 0xAB, 3);
  // Twenty bytes round up to three blocks of 8, giving 24.
  S.SetSizeForOverwrite(20);
  EXPECT_EQ(S.Capacity(), 24);
  std::memset(S.Memory(), 0xCD, 20);  // all of it is writable
  const pKVRByteArray Kept = S.Memory();
  // Shrinking is switched on so that the kept capacity and unchanged pointer show this call's own
  // rule, not the default setting. Going to 0 and back to 24 must leave the old 0xCD at offset 19.
  S.SetShrinkAllowed(true);
  S.SetSizeForOverwrite(0);
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Capacity(), 24);
  EXPECT_EQ(S.Memory(), Kept);
  S.SetSizeForOverwrite(24);
  EXPECT_EQ(S.Memory(), Kept);
  EXPECT_EQ(S.Memory()[19], 0xCD);
  EXPECT_THROW(S.SetSizeForOverwrite(-1), ERangeError);
  EXPECT_EQ(S.Size(), 24);

  uint8_t Foreign[4] = {};
  TKVRMemoryStream F(csAnsi);
  F.SetMemory(Foreign, 4);
  // Memory the stream does not own is refused even for a smaller size that would fit in it.
  EXPECT_THROW(F.SetSizeForOverwrite(2), Exception);
  EXPECT_EQ(F.Size(), 4);
}

TEST(MemoryStream, TypedValuesAreLittleEndianAndRoundTrip) {
  TKVRMemoryStream S(csUnicode);
  S.WriteInteger(0x12345678);
  EXPECT_EQ(Contents(S), (TKVRBytes{0x78, 0x56, 0x34, 0x12}));
  S.WriteByte(0xAB);
  S.WriteBoolean(true);
  S.WriteSmallInt(-2);
  S.WriteWord(0xBEEF);
  S.WriteTKVRLongWord(0xFFFFFFFEu);
  S.WriteLargeInt(-1234567890123LL);
  S.WriteDouble(-2.5);
  S.WriteCurrency(Currency::FromRaw(123456));
  S.WriteChar(u'\u20AC');
  EXPECT_EQ(S.Size(), 4 + 1 + 1 + 2 + 2 + 4 + 8 + 8 + 8 + 2);
  // -2.5 is 0xC004000000000000 as an IEEE double, so its last two bytes in little-endian order are
  // 04 and C0. It starts at offset 22, after 4 + 1 + 1 + 2 + 2 + 4 + 8 bytes.
  const uint8_t DoubleBytes[] = {0, 0, 0, 0, 0, 0, 0x04, 0xC0};
  EXPECT_EQ(CompareByteBuffers(S.Memory() + 22, 8, DoubleBytes, 8), 0);

  // Values must be read back in the order written, since the stream stores no type or length with
  // them.
  S.SetPosition(0);
  EXPECT_EQ(S.ReadInteger(), 0x12345678);
  EXPECT_EQ(S.ReadByte(), 0xAB);
  EXPECT_TRUE(S.ReadBoolean());
  EXPECT_EQ(S.ReadSmallInt(), -2);
  EXPECT_EQ(S.ReadWord(), 0xBEEF);
  EXPECT_EQ(S.ReadLongWord(), 0xFFFFFFFEu);
  EXPECT_EQ(S.ReadLargeInt(), -1234567890123LL);
  EXPECT_EQ(S.ReadDouble(), -2.5);
  EXPECT_EQ(S.ReadCurrency().Raw(), 123456);
  EXPECT_EQ(S.ReadChar(), u'\u20AC');
  EXPECT_EQ(S.Available(), 0);
}

TEST(MemoryStream, ShortReadsYieldZeroAndKeepThePosition) {
  TKVRMemoryStream S(csAnsi);
  S.WriteByte(1);
  S.WriteByte(2);
  S.WriteByte(3);
  S.SetPosition(0);
  // Three bytes are too few for an integer, so the result is 0 and not a value built from part of
  // the data. The position stays at 0, which lets the wider reads that follow start from the same
  // place.
  EXPECT_EQ(S.ReadInteger(), 0);
  EXPECT_EQ(S.Position(), 0);
  EXPECT_EQ(S.ReadLargeInt(), 0);
  EXPECT_EQ(S.ReadDouble(), 0.0);
  int32_t V = -1;
  // The cast selects the base-class form, which returns the number of bytes that arrived. A count
  // of 3 with a value of 0 tells a short read from a stored zero.
  EXPECT_EQ(static_cast<TKVRStream&>(S).ReadInteger(V), 3);
  EXPECT_EQ(V, 0);
  S.SetPosition(2);
  EXPECT_EQ(S.ReadWord(), 0);
  EXPECT_EQ(S.Position(), 2);
  EXPECT_EQ(S.ReadByte(), 3);
  EXPECT_FALSE(S.ReadBoolean());
}

// A position before the start (the 32-bit position and Seek do not clamp) holds no data: reads find
// nothing there rather than the bytes before the buffer.
TEST(MemoryStream, ReadsBeforeTheStartFindNothing) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet);
    TKVRMemoryStream S(CharacterSet);
    // Sixteen nonzero bytes make a wrongly accepted read visible. At position -1 an integer would
    // end at offset 3, well inside the size, so a check of the end alone would let it through.
    for (int I = 0; I < 4; ++I) S.WriteInteger(0x01010101);
    for (int32_t Position : {-1, -3, -8}) {
      S.SetPosition(Position);
      EXPECT_EQ(S.ReadInteger(), 0);
      EXPECT_EQ(S.ReadLargeInt(), 0);
      EXPECT_EQ(S.ReadByte(), 0);
      EXPECT_EQ(S.ReadChar(), 0);
      // The targets start out filled to show the difference between the calls: the raw read leaves
      // its buffer untouched, whereas the string and byte-array reads empty theirs.
      uint8_t Raw[4] = {9, 9, 9, 9};
      EXPECT_EQ(S.Read(Raw, 4), 0);
      EXPECT_EQ(Raw[0], 9);
      std::u16string Text = u"x";
      S.ReadString(Text);
      EXPECT_EQ(Text, u"");
      S.ReadFixedString(Text, 2);
      EXPECT_EQ(Text, u"");
      std::string Ansi = "x";
      S.ReadAnsiString(Ansi);
      EXPECT_EQ(Ansi, "");
      TKVRBytes Bytes{1};
      S.ReadFixedBytes(Bytes, 4);
      EXPECT_TRUE(Bytes.empty());
      TKVRMemoryStream Target(csAnsi);
      EXPECT_EQ(S.CopyToStream(Target), 0);
      EXPECT_EQ(Target.Size(), 0);
      EXPECT_EQ(S.Position(), Position);
    }
  }
}

// The stream's character set decides the stored width, not the type of the string passed in, so
// both write methods must give identical bytes. The prefix counts characters: "AB" is stored with
// 2 in a Unicode stream although four bytes follow. It takes four bytes, or two when word-sized.
TEST(MemoryStream, StringsInBothCharacterSets) {
  struct Case {
    int32_t CharacterSet;
    bool WordSized;
    TKVRBytes Expected;
  } Cases[] = {
      {csUnicode, false, {2, 0, 0, 0, 0x41, 0, 0x42, 0}},
      {csAnsi, false, {2, 0, 0, 0, 0x41, 0x42}},
      {csUnicode, true, {2, 0, 0x41, 0, 0x42, 0}},
      {csAnsi, true, {2, 0, 0x41, 0x42}},
  };
  for (const Case& C : Cases) {
    TKVRMemoryStream S(C.CharacterSet);
    // A count of 0 means the whole string.
    S.WriteString(u"AB", 0, C.WordSized, 1252);
    EXPECT_EQ(Contents(S), C.Expected);
    TKVRMemoryStream A(C.CharacterSet);
    A.WriteAnsiString("AB", 0, C.WordSized, 1252);
    EXPECT_EQ(Contents(A), C.Expected);
    S.SetPosition(0);
    std::u16string Back;
    S.ReadString(Back, C.WordSized);
    EXPECT_EQ(Back, u"AB");
    A.SetPosition(0);
    std::string AnsiBack;
    A.ReadAnsiString(AnsiBack, C.WordSized);
    EXPECT_EQ(AnsiBack, "AB");
  }
}

TEST(MemoryStream, StringConversionsKeepEveryCharacter) {
  // The explicit length of 5 is needed because the text holds a null character, where a plain
  // literal would end. The characters cover ASCII, Latin-1, the null and one beyond Latin-1.
  const std::u16string Text(u"a\u00e9\0\u20ACz", 5);
  TKVRMemoryStream Ansi(csAnsi);
  Ansi.WriteString(Text);
  EXPECT_EQ(Ansi.Size(), 4 + 5);
  EXPECT_EQ(Ansi.Memory()[4 + 3], 0x80);  // euro sign in Windows-1252
  Ansi.SetPosition(0);
  std::u16string Back;
  Ansi.ReadString(Back);
  EXPECT_EQ(Back, Text);

  TKVRMemoryStream Wide(csUnicode);
  Wide.WriteString(Text, 3);  // only the first three characters
  Wide.SetPosition(0);
  Wide.ReadString(Back);
  EXPECT_EQ(Back, Text.substr(0, 3));

  // A count beyond the data yields what was there.
  TKVRMemoryStream Cut(csUnicode);
  // The count promises ten characters, but only one whole character and half of another follow.
  // The odd byte is dropped and the result is the single "x".
  Cut.WriteInteger(10);
  Cut.WriteChar(u'x');
  Cut.WriteByte(0x41);
  Cut.SetPosition(0);
  Cut.ReadString(Back);
  EXPECT_EQ(Back, u"x");
}

TEST(MemoryStream, WordSizedCountsThatDoNotFitRaiseBeforeWriting) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TKVRMemoryStream S(CharacterSet);
    // 65535 is the largest count a 16-bit prefix can hold, so it must pass while 65536 raises. The
    // unchanged size afterwards proves that neither the prefix nor any data was written.
    S.WriteString(std::u16string(65535, u'a'), 0, true);
    const int32_t Size = S.Size();
    EXPECT_THROW(S.WriteString(std::u16string(65536, u'a'), 0, true), ERangeError);
    EXPECT_THROW(S.WriteAnsiString(std::string(70000, 'a'), 0, true), ERangeError);
    EXPECT_THROW(S.WriteBytes(TKVRBytes(65536), 0, true), ERangeError);
    EXPECT_EQ(S.Size(), Size);
    S.SetPosition(0);
    std::u16string Back;
    S.ReadString(Back, true);
    EXPECT_EQ(Back.size(), 65535u);
  }
}

TEST(MemoryStream, FixedStringsAndBytes) {
  TKVRMemoryStream S(csAnsi);
  // Fixed strings have no prefix; the given count rules. A short text is padded with spaces and a
  // long one is cut. Unlike in WriteString, a count of 0 writes nothing here, so the size ends at
  // 4 + 1 + 0 = 5.
  S.WriteFixedString(u"AB", 4);
  EXPECT_EQ(Contents(S), (TKVRBytes{0x41, 0x42, 0x20, 0x20}));
  S.WriteFixedString(u"AB", 1);
  S.WriteFixedString(u"AB", 0);
  EXPECT_EQ(S.Size(), 5);
  EXPECT_EQ(S.Memory()[4], 0x41);
  S.SetPosition(0);
  std::u16string F;
  // Reading does not trim, so the padding comes back as part of the text.
  S.ReadFixedString(F, 4);
  EXPECT_EQ(F, u"AB  ");

  TKVRMemoryStream U(csUnicode);
  U.WriteFixedString(u"ABC", 2);
  EXPECT_EQ(Contents(U), (TKVRBytes{0x41, 0, 0x42, 0}));

  TKVRMemoryStream B(csAnsi);
  // Byte arrays are padded with zeros, not spaces. The next call writes a two-byte count of 2 and
  // then the first two of its three bytes.
  B.WriteFixedBytes({1, 2}, 4);
  B.WriteBytes({7, 8, 9}, 2, true);
  EXPECT_EQ(Contents(B), (TKVRBytes{1, 2, 0, 0, 2, 0, 7, 8}));
  B.SetPosition(4);
  TKVRBytes Read;
  B.ReadBytes(Read, true);
  EXPECT_EQ(Read, (TKVRBytes{7, 8}));
  B.SetPosition(6);
  B.ReadFixedBytes(Read, 10);
  EXPECT_EQ(Read, (TKVRBytes{7, 8}));
}

TEST(MemoryStream, PositioningAndSeek) {
  TKVRMemoryStream S(csAnsi);
  S.SetSize(10);
  EXPECT_EQ(S.Seek(-4, orEnd), 6);
  EXPECT_EQ(S.Seek(2, orCurrent), 8);
  EXPECT_EQ(S.Seek(3, orBeginning), 3);
  // The two setters differ by the static type of the stream: through the base class a position is
  // clamped to 0 and the size, while the memory stream's own setter keeps it as given.
  TKVRStream& Base = S;
  Base.SetPosition(-5);
  EXPECT_EQ(S.Position(), 0);
  Base.SetPosition(50);
  EXPECT_EQ(S.Position(), 10);
  S.SetPosition(20);  // the 32-bit position does not clamp
  EXPECT_EQ(S.Position(), 20);
  S.SetSize(4);  // a position beyond the new size is pulled back
  EXPECT_EQ(S.Position(), 4);
}

TEST(MemoryStream, ForeignMemoryCannotGrow) {
  // Given through SetMemory to a stream that owned bytes of its own, and through the constructor;
  // either way the stream never frees it.
  for (const bool ByConstructor : {false, true}) {
    SCOPED_TRACE(ByConstructor);
    uint8_t Buffer[4] = {1, 2, 3, 4};
    std::unique_ptr<TKVRMemoryStream> Made;
    if (ByConstructor) {
      Made = std::make_unique<TKVRMemoryStream>(csUnicode, Buffer, 4);
    } else {
      Made = std::make_unique<TKVRMemoryStream>(csUnicode);
      // Gives the stream memory of its own first, so that SetMemory is tested replacing owned
      // bytes and not just filling an empty stream.
      Made->WriteInteger(5);
      Made->SetMemory(Buffer, 4);
    }
    TKVRMemoryStream& S = *Made;
    EXPECT_EQ(S.CharacterSet(), csUnicode);
    EXPECT_EQ(S.Size(), 4);
    EXPECT_EQ(S.Capacity(), 4);
    EXPECT_EQ(S.Position(), 0);
    EXPECT_EQ(S.ReadInteger(), 0x04030201);
    // The read above moved the position to 4, the end of the buffer, so this one-byte write would
    // have to grow it.
    EXPECT_THROW(S.WriteByte(1), Exception);
    EXPECT_THROW(S.Truncate(), Exception);
    EXPECT_THROW(S.SetCapacity(16), Exception);
    EXPECT_EQ(S.Size(), 4);
    EXPECT_EQ(S.Memory(), Buffer);
    try {
      S.SetSize(8);
      FAIL();
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"Cannot reallocate memory stream when stream does not own memory");
    }
  }
  uint8_t Negative[4] = {};
  EXPECT_THROW(TKVRMemoryStream(csAnsi, Negative, -1), ERangeError);
}

TEST(MemoryStream, SpaceOperations) {
  TKVRMemoryStream S(csAnsi);
  for (uint8_t I = 1; I <= 8; ++I) S.WriteByte(I);
  S.SetPosition(2);
  // Bytes 2 to 5 move up to 4 to 7, overwriting the old 7 and 8. The size stays at 8, and the
  // opened gap is not cleared: it still shows 3 and 4.
  S.InsertSpace(2, 6);
  EXPECT_EQ(Contents(S), (TKVRBytes{1, 2, 3, 4, 3, 4, 5, 6}));
  // Bytes 4 to 7 move down to 2 to 5, and the two places freed at the end are zeroed. The position
  // is still 2 from the insert.
  S.DeleteSpace(2, 8);
  EXPECT_EQ(Contents(S), (TKVRBytes{1, 2, 3, 4, 5, 6, 0, 0}));
  // Copies two bytes from the position to offset 6, which counts from the start of the buffer and
  // not from the position.
  S.MoveSpace(2, 6);
  EXPECT_EQ(Contents(S), (TKVRBytes{1, 2, 3, 4, 5, 6, 3, 4}));
  S.SetPosition(1);
  S.Clear(2);
  EXPECT_EQ(S.Position(), 3);
  EXPECT_EQ(Contents(S), (TKVRBytes{1, 0, 0, 4, 5, 6, 3, 4}));

  TKVRMemoryStream D(csAnsi);
  D.SetSize(4);
  D.SetPosition(1);
  S.SetPosition(3);
  // Takes the bytes 4 and 5 at this stream's position 3 and puts them at the target's position 1.
  // Neither position moves, unlike with Clear or CopyToStream.
  S.MoveTo(D, 2);
  EXPECT_EQ(Contents(D), (TKVRBytes{0, 4, 5, 0}));
  EXPECT_EQ(S.Position(), 3);
  EXPECT_EQ(D.Position(), 1);
}

// Nothing is written outside the buffer: an operation that would reach before its start or past its
// capacity raises before it changes anything, whatever the stream held around it.
TEST(MemoryStream, OperationsOutsideTheBufferRaiseAndChangeNothing) {
  struct Case {
    const char* Name;
    int32_t Position;
    std::function<void(TKVRMemoryStream&)> Operation;
  };
  // Each row reaches outside a full buffer of 8 bytes. Some ranges straddle an edge, such as two
  // bytes written at -1, and some lie wholly outside, such as the integer at -5. For example,
  // moving four bytes to offset 6 would end at 10.
  const Case Cases[] = {
      {"write before the start", -5, [](TKVRMemoryStream& S) { S.WriteInteger(0x7F7F7F7F); }},
      {"raw write before the start", -1, [](TKVRMemoryStream& S) { S.Write("xy", 2); }},
      {"string before the start", -3, [](TKVRMemoryStream& S) { S.WriteString(u"abc"); }},
      {"clear before the start", -4, [](TKVRMemoryStream& S) { S.Clear(2); }},
      {"clear past the capacity", 6, [](TKVRMemoryStream& S) { S.Clear(20); }},
      {"insert before the start", -2, [](TKVRMemoryStream& S) { S.InsertSpace(2, 4); }},
      {"insert past the capacity", 2, [](TKVRMemoryStream& S) { S.InsertSpace(4, 8); }},
      {"move from before the start", -3, [](TKVRMemoryStream& S) { S.MoveSpace(2, 0); }},
      {"move to before the start", 0, [](TKVRMemoryStream& S) { S.MoveSpace(2, -6); }},
      {"move past the capacity", 0, [](TKVRMemoryStream& S) { S.MoveSpace(4, 6); }},
      {"delete before the start", -2, [](TKVRMemoryStream& S) { S.DeleteSpace(1, 6); }},
      {"delete past the capacity", 2, [](TKVRMemoryStream& S) { S.DeleteSpace(1, 30); }},
      {"move into another before its start", 0,
       [](TKVRMemoryStream& S) {
         TKVRMemoryStream D(csAnsi);
         D.SetSize(8);
         D.SetPosition(-1);
         S.MoveTo(D, 2);
       }},
      {"move into another past its capacity", 0,
       [](TKVRMemoryStream& S) {
         TKVRMemoryStream D(csAnsi);
         D.SetSize(8);
         D.SetPosition(7);
         S.MoveTo(D, 4);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The stream's buffer sits inside a larger block, so a write outside it lands on known bytes.
    TKVRMemoryStream S(csAnsi);
    for (uint8_t I = 1; I <= 8; ++I) S.WriteByte(I);
    // The cases are measured against a capacity of 8. In a larger buffer some would fit, such as
    // the four bytes moved to offset 6, and would not raise.
    ASSERT_EQ(S.Capacity(), 8);
    const TKVRBytes Before = Contents(S);
    S.SetPosition(C.Position);
    EXPECT_THROW(C.Operation(S), ERangeError);
    EXPECT_EQ(S.Position(), C.Position);
    EXPECT_EQ(S.Size(), 8);
    EXPECT_EQ(Contents(S), Before);
  }
}

TEST(MemoryStream, SizesAndPositionsAreNeverNarrowed) {
  TKVRMemoryStream S(csAnsi);
  S.SetSize(10);
  S.SetPosition(4);
  // Seek to an offset past 32 bits: no landing on the low bits.
  EXPECT_THROW(S.Seek(int64_t{1} << 32, orBeginning), ERangeError);
  // From position 4 this gives 2^32 + 6, whose low 32 bits would look like a valid 6. The
  // INT64_MAX case below would overflow even 64 bits when the size of 10 is added.
  EXPECT_THROW(S.Seek((int64_t{1} << 32) + 2, orCurrent), ERangeError);
  EXPECT_THROW(S.Seek(INT64_MAX, orEnd), ERangeError);
  EXPECT_EQ(S.Position(), 4);
  EXPECT_EQ(S.Seek(-4, orEnd), 6);
  // A negative size or capacity is refused, not kept.
  EXPECT_THROW(S.SetSize(-5), ERangeError);
  EXPECT_THROW(S.SetCapacity(-1), ERangeError);
  EXPECT_EQ(S.Size(), 10);
  EXPECT_EQ(S.Capacity(), 16);
  // 64-bit and unsigned arguments of the 32-bit setters are checked, not cut.
  EXPECT_THROW(S.SetSize(int64_t{1} << 32), std::bad_alloc);
  EXPECT_THROW(S.SetSize(uint64_t{0xFFFFFFFFu}), std::bad_alloc);
  EXPECT_THROW(S.SetSize(int64_t{-1}), ERangeError);
  EXPECT_THROW(S.SetPosition((int64_t{1} << 32) + 3), ERangeError);
  EXPECT_THROW(S.SetPosition(uint32_t{0x80000000u}), ERangeError);
  EXPECT_EQ(S.Size(), 10);
  EXPECT_EQ(S.Position(), 6);
  // Wide argument types are accepted as long as the value itself fits.
  S.SetSize(size_t{3});
  S.SetPosition(int64_t{2});
  EXPECT_EQ(S.Size(), 3);
  EXPECT_EQ(S.Position(), 2);
  uint8_t Foreign[4] = {};
  EXPECT_THROW(S.SetMemory(Foreign, -1), ERangeError);
  EXPECT_EQ(S.Size(), 3);
}

TEST(MemoryStream, NegativeCountsRaiseBeforeAnythingIsWritten) {
  for (bool WordSized : {false, true}) {
    SCOPED_TRACE(WordSized);
    TKVRMemoryStream S(csAnsi);
    S.WriteByte(9);
    // Zero asks for the whole value, but a negative count is not read that way. The single byte 9
    // left at the end shows that no prefix was written before the count was refused.
    EXPECT_THROW(S.WriteBytes({1, 2, 3}, -3, WordSized), ERangeError);
    EXPECT_THROW(S.WriteString(u"abc", -1, WordSized), ERangeError);
    EXPECT_THROW(S.WriteAnsiString("abc", -2, WordSized), ERangeError);
    EXPECT_EQ(Contents(S), (TKVRBytes{9}));
  }
}

TEST(MemoryStream, StreamToStream) {
  TKVRMemoryStream A(csAnsi);
  for (uint8_t I = 0; I < 10; ++I) A.WriteByte(I);
  A.SetPosition(4);
  TKVRMemoryStream B(csAnsi);
  // Copies from the position to the end, 10 - 4 = 6 bytes, and moves the source along.
  EXPECT_EQ(A.CopyToStream(B), 6);
  EXPECT_EQ(A.Position(), 10);
  EXPECT_EQ(Contents(B), (TKVRBytes{4, 5, 6, 7, 8, 9}));

  TKVRMemoryStream C(csAnsi);
  A.SetPosition(3);
  // Saving starts at offset 0 whatever the position is, and leaves the position at 3.
  EXPECT_EQ(A.SaveToStream(C, 2), 2);
  EXPECT_EQ(A.Position(), 3);
  EXPECT_EQ(Contents(C), (TKVRBytes{0, 1}));

  TKVRMemoryStream D(csAnsi);
  B.SetPosition(5);
  // Loading also takes the source from its start, although B stands at 5, and leaves the loaded
  // stream at position 0.
  EXPECT_EQ(D.LoadFromStream(B), 6);
  EXPECT_EQ(Contents(D), Contents(B));
  EXPECT_EQ(D.Position(), 0);

  TKVRMemoryStream E(csAnsi);
  E.SetSize(3);
  B.SetPosition(2);
  // This copy starts at the source's position and does not enlarge the target: six bytes are left
  // in B, but E has room for three.
  EXPECT_EQ(E.CopyFromStream(B), 3);  // limited by the room before E's size
  EXPECT_EQ(Contents(E), (TKVRBytes{6, 7, 8}));

  TKVRMemoryStream Big(csAnsi);
  Big.SetSize(200000);
  for (int32_t I = 0; I < 200000; ++I) Big.Memory()[I] = static_cast<uint8_t>(I * 7);
  TKVRMemoryStream F(csAnsi);
  EXPECT_EQ(F.CopyFrom(Big, 0), 200000);
  EXPECT_EQ(CompareByteBuffers(F.Memory(), F.Size(), Big.Memory(), Big.Size()), 0);
}

// Bytes taken from the stream's own memory are written correctly even when the write grows (and so
// reallocates) that memory.
TEST(MemoryStream, WritesPartsOfItselfIntoItself) {
  struct Case {
    const char* Name;
    int32_t Position;
    int32_t From;
    int32_t Count;
    bool Save;  // through SaveToStream of the whole stream
    TKVRBytes Expected;
  };
  // The appending cases start with a full buffer, so the source pointer refers to memory that
  // growth may replace. In the last case, six bytes from offset 2 go to offset 6; an ascending
  // copy would reread the bytes it had just written and end in 3, 4 instead of 7, 8.
  const Case Cases[] = {
      {"append a copy, growing", 8, 0, 8, false, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"save into itself", 8, 0, 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"overlapping, moving down", 2, 4, 4, false, {1, 2, 5, 6, 7, 8, 7, 8}},
      {"overlapping, moving up and growing", 6, 2, 6, false, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRMemoryStream S(csAnsi);
    for (uint8_t I = 1; I <= 8; ++I) S.WriteByte(I);
    // Without a capacity of exactly 8, the cases meant to grow might fit in place and miss the
    // reallocation.
    ASSERT_EQ(S.Capacity(), 8);
    S.SetPosition(C.Position);
    if (C.Save)
      S.SaveToStream(S);
    else
      S.Write(S.Memory() + C.From, C.Count);
    EXPECT_EQ(Contents(S), C.Expected);
  }
}

TEST(MemoryStream, GrowthZeroFillsAndKeepsTheSize) {
  TKVRMemoryStream S(csAnsi);
  S.SetPosition(5);  // writing beyond the end leaves zeros in the gap
  S.WriteByte(9);
  EXPECT_EQ(Contents(S), (TKVRBytes{0, 0, 0, 0, 0, 9}));
  // A larger block makes a capacity request below the size grow the buffer; the size stays.
  S.SetBlockSize(16);
  // The request for 3 rounds up to one block of 16, which is more than the 8 bytes held so far, so
  // the buffer grows.
  S.SetCapacity(3);
  EXPECT_EQ(S.Capacity(), 16);
  EXPECT_EQ(S.Size(), 6);
  EXPECT_EQ(S.Memory()[5], 9);
  EXPECT_EQ(S.Memory()[15], 0);
  // Reads at a position beyond the end find nothing, whatever the item.
  TKVRMemoryStream Empty(csAnsi);
  Empty.SetPosition(5);
  TKVRBytes Bytes{1};
  std::string Text = "x";
  Empty.ReadBytes(Bytes);
  Empty.ReadAnsiString(Text);
  EXPECT_TRUE(Bytes.empty());
  EXPECT_TRUE(Text.empty());
  Empty.ReadFixedBytes(Bytes, 3);
  Empty.ReadFixedAnsiString(Text, 3);
  EXPECT_TRUE(Bytes.empty());
  EXPECT_TRUE(Text.empty());
  EXPECT_EQ(Empty.Position(), 5);
}

TEST(MemoryStream, CRC32) {
  TKVRMemoryStream S(csAnsi);
  // The result is the raw register: it starts at 0xFFFFFFFF and is not inverted at the end, so no
  // data gives the start value. For the same reason the value for "abc" below is the complement of
  // the usual CRC-32, 0x352441C2.
  EXPECT_EQ(S.CalculateCRC32(0), 0xFFFFFFFFu);
  S.WriteAnsiString("abc");
  // Only the three bytes after the count.
  TKVRMemoryStream T(csAnsi);
  T.WriteFixedAnsiString("abc", 3);
  EXPECT_EQ(T.CalculateCRC32(0), 0xCADBBE3Du);
  EXPECT_EQ(T.CalculateCRC32(3), 0xCADBBE3Du);
  // The base-class form reads through the stream and restores the position.
  T.SetPosition(1);
  EXPECT_EQ(T.TKVRStream::CalculateCRC32(0), 0xCADBBE3Du);
  EXPECT_EQ(T.Position(), 1);
  // A string is summed over its UTF-16 bytes in little-endian order, so "a" counts as 61 00. The
  // explicit length of 2 includes that zero.
  EXPECT_EQ(CalculateStringCRC32(u"a"), CalculateBufferCRC32("a\0", 2));
  EXPECT_EQ(CalculateStringCRC32(u""), 0xFFFFFFFFu);
}

// The buffer CRC against a bit-at-a-time register over the same polynomial: every length around the
// word steps a fast CRC takes, at every alignment, started afresh and chained from a register.
TEST(BufferCRC32, MatchesBitwiseRegister) {
  // The reference works in reflected form: the byte enters at the low end and bits leave to the
  // right, so the polynomial constant is bit-reversed too. R is both start value and result, which
  // is what makes chaining possible.
  const auto Bitwise = [](const uint8_t* P, size_t Count, uint32_t R) {
    for (size_t I = 0; I < Count; ++I) {
      R ^= P[I];
      for (int K = 0; K < 8; ++K) R = (R & 1) ? (0xEDB88320u ^ (R >> 1)) : (R >> 1);
    }
    return R;
  };
  std::vector<uint8_t> Data(5000);
  uint32_t Seed = 12345;
  // The fixed seed gives the same data on each run, so a failure can be repeated. The shift takes
  // higher bits because the low bits of such a generator repeat after short periods.
  for (uint8_t& B : Data) B = static_cast<uint8_t>((Seed = Seed * 1103515245u + 12345u) >> 16);
  for (const uint32_t Start : {0xFFFFFFFFu, 0u, 0x12345678u})
    for (size_t Offset = 0; Offset < 8; ++Offset)
      for (const size_t Count : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{31},
                                 size_t{63}, size_t{64}, size_t{65}, size_t{79}, size_t{80}, size_t{127}, size_t{128},
                                 size_t{129}, size_t{143}, size_t{200}, size_t{256}, size_t{4096}, size_t{4990}}) {
        SCOPED_TRACE(testing::Message() << "start " << Start << " offset " << Offset << " count " << Count);
        EXPECT_EQ(CalculateBufferCRC32(Data.data() + Offset, Count, Start),
                  Bitwise(Data.data() + Offset, Count, Start));
      }
  // Chained pieces give the CRC of the whole.
  EXPECT_EQ(CalculateBufferCRC32(Data.data() + 100, 900, CalculateBufferCRC32(Data.data(), 100)),
            CalculateBufferCRC32(Data.data(), 1000));
}

// A stream with nothing but the abstract operations, so that the base class's own integer forms,
// checksum and copy run; it can be told to fail reading after a number of bytes.
class VectorStream : public TKVRStream {
 public:
  TKVRBytes Data;
  int64_t Pos = 0;
  int64_t FailAfter = -1;  // a read reaching this offset raises
  int32_t ReadCalls = 0;
  int32_t LargestRead = 0;

  int64_t GetPosition() const override { return Pos; }
  void SetPositionValue(int64_t Value) override { Pos = Value; }
  int64_t GetSize() const override { return static_cast<int64_t>(Data.size()); }
  void SetSizeValue(int64_t Value) override { Data.resize(static_cast<size_t>(Value)); }
  // The origin is ignored and the offset taken as absolute, so relative seeks cannot be tested
  // with this class.
  int64_t Seek(int64_t Offset, TKVRStreamOrigin) override { return Pos = Offset; }
  int32_t Read(TKVRBytes& Buffer, int32_t Offset, int32_t Count) override {
    return Read(Buffer.data() + Offset, Count);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    ++ReadCalls;
    // Records the size asked for, not the size delivered, so tests can check how large the
    // caller's pieces are.
    LargestRead = std::max(LargestRead, Count);
    const int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, GetSize() - Pos));
    // At or past the end the read returns 0 before the failure check, so FailAfter has no effect
    // there.
    if (N <= 0) return 0;
    // Raises before copying or moving Pos, so a failing read leaves the stream where the last
    // successful one ended.
    if (FailAfter >= 0 && Pos + N > FailAfter) throw Exception(u"read failed");
    std::memcpy(Buffer, Data.data() + Pos, static_cast<size_t>(N));
    Pos += N;
    return N;
  }
  int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) override {
    return Write(Buffer.data() + Offset, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Pos + Count > GetSize()) Data.resize(static_cast<size_t>(Pos + Count));
    std::memcpy(Data.data() + Pos, Buffer, static_cast<size_t>(Count));
    Pos += Count;
    return Count;
  }
};

TEST(Stream, BaseIntegerFormsAreLittleEndianAndShortReadsGiveZero) {
  VectorStream S;
  EXPECT_EQ(S.WriteInteger(0x12345678), 4);
  EXPECT_EQ(S.WriteTKVRLongWord(0xFEDCBA98u), 4);
  EXPECT_EQ(S.WriteInteger(-2), 4);
  EXPECT_EQ(S.Data, (TKVRBytes{0x78, 0x56, 0x34, 0x12, 0x98, 0xBA, 0xDC, 0xFE, 0xFE, 0xFF, 0xFF, 0xFF}));
  S.Pos = 0;
  int32_t I = 0;
  uint32_t L = 0;
  EXPECT_EQ(S.ReadInteger(I), 4);
  EXPECT_EQ(I, 0x12345678);
  EXPECT_EQ(S.ReadLongWord(L), 4);
  EXPECT_EQ(L, 0xFEDCBA98u);
  EXPECT_EQ(S.ReadInteger(I), 4);
  EXPECT_EQ(I, -2);
  S.Data.resize(14);  // two bytes left: the value is 0 and the count tells what arrived
  S.Pos = 12;
  EXPECT_EQ(S.ReadInteger(I), 2);
  EXPECT_EQ(I, 0);
  // Reading advances Pos, so it is set again to give the unsigned form the same two remaining
  // bytes.
  S.Pos = 12;
  EXPECT_EQ(S.ReadLongWord(L), 2);
  EXPECT_EQ(L, 0u);
}

TEST(Stream, BaseChecksumReadsInPiecesAndRestoresThePosition) {
  VectorStream S;
  S.Data.resize(200000);
  for (size_t I = 0; I < S.Data.size(); ++I) S.Data[I] = static_cast<uint8_t>(I * 13 + 1);
  const uint32_t Whole = CalculateBufferCRC32(S.Data.data(), S.Data.size());
  const uint32_t Part = CalculateBufferCRC32(S.Data.data(), 70000);
  struct Case {
    int64_t Count;
    uint32_t Expected;
  };
  // 0 takes the whole stream, 70000 needs more than one piece of at most 65536 bytes, and 300000
  // exceeds the 200000 bytes present and stops at the end. The sums start at offset 0 even though
  // Pos is 1234.
  const Case Cases[] = {{0, Whole}, {70000, Part}, {300000, Whole}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Count);
    S.Pos = 1234;
    S.LargestRead = 0;
    EXPECT_EQ(S.CalculateCRC32(C.Count), C.Expected);
    EXPECT_EQ(S.Pos, 1234);
    EXPECT_LE(S.LargestRead, 65536);
  }
  VectorStream Empty;
  EXPECT_EQ(Empty.CalculateCRC32(0), 0xFFFFFFFFu);
  // A failing read still puts the position back.
  S.Pos = 77;
  // The limit lies beyond the largest permitted piece of 65536 bytes, so at least one read
  // succeeds and moves Pos before the failure. Getting 77 back therefore needs a real restore.
  S.FailAfter = 100000;
  EXPECT_THROW(S.CalculateCRC32(0), Exception);
  EXPECT_EQ(S.Pos, 77);
}

TEST(Stream, BaseCopyFromStopsAtTheEndOfTheSource) {
  struct Case {
    int64_t SourcePosition;
    int64_t Count;
    int64_t Copied;
    size_t FirstByte;
  };
  const Case Cases[] = {
      {5000, 0, 150000, 0},        // 0: rewinds and takes the whole size
      {5000, 1000, 1000, 5000},    // otherwise from the source's position
      {149990, 100, 10, 149990},   // stops when the source runs out
      {150000, 10, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Count);
    VectorStream Source;
    Source.Data.resize(150000);
    // A period of 251 does not divide the 65536-byte piece size, so a piece copied from the wrong
    // place shows up. With a period of 256, such a shift would leave the bytes equal.
    for (size_t I = 0; I < Source.Data.size(); ++I) Source.Data[I] = static_cast<uint8_t>(I % 251);
    Source.Pos = C.SourcePosition;
    TKVRMemoryStream Target(csAnsi);
    EXPECT_EQ(Target.CopyFrom(Source, C.Count), C.Copied);
    EXPECT_LE(Source.LargestRead, 65536);
    // Stops the test on a wrong size, because the comparison below relies on it to stay within the
    // source data.
    ASSERT_EQ(Target.Size(), C.Copied);
    if (C.Copied > 0) {
      EXPECT_EQ(CompareByteBuffers(Target.Memory(), Target.Size(), Source.Data.data() + C.FirstByte,
                                   static_cast<int32_t>(C.Copied)),
                0);
    }
  }
}

TEST(Stream, AbstractOperationsRaise) {
  // Bare overrides nothing and can still be created, so the base operations are not pure virtual:
  // a missing override shows up as EAbstractError at run time, not as a compile error.
  struct Bare : TKVRStream {};
  Bare B;
  EXPECT_THROW(B.Size(), EAbstractError);
  EXPECT_THROW(B.Write(nullptr, 1), EAbstractError);
}

}  // namespace
}  // namespace kvr
