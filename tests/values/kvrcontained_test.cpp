/*
 * Checks what contained values keep, cut, pad or refuse when text, bytes and large objects are
 * written under a declared type, how many bytes their storage takes, and how a reference value
 * passes access on to its target. The tests mostly build a value with the Typed fixture, write
 * through a SetAs method and read back through AsString, AsBytes, Length or Size. Typed takes data
 * type, subtype, length, scale, character set, collation and a flag marking the value as declared.
 * Tables of cases build a new value for every row, so no row depends on what an earlier one
 * stored.
 */
#include "engine/values/kvrcontained.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/os/oscodepage.h"
#include "tests/values/value_fixtures.h"

namespace kvr {
namespace {

using namespace kvr::test;

// ---- Declared lengths, trailing blanks and truncation ----

struct TTextWrite {
  const char* Name;
  // A factory rather than a value, so the row's value is built when the row runs and starts out
  // NULL.
  std::function<TValuePtr()> Make;
  std::u16string Written;
  const char16_t* Stored;              // the text read back, when the write succeeds
  const char16_t* Error = nullptr;     // the error message, when it must fail
};

TEST(ContainedText, LengthRulesOfTheTextWriters) {
  // Returns a closure for the table. It captures by copy because these parameters are gone by the
  // time the row calls it.
  auto Declared = [](int32_t SubType, int32_t Length, int32_t CharacterSet, bool Raise) {
    return [=] {
      auto V = Typed(dtCharacter, SubType, Length, 0, CharacterSet, 0, true);
      V->SetRaiseTruncationErrors(Raise);
      return V;
    };
  };
  // Leaves out the declared flag. For such a value the length binds the fixed subtypes, while
  // variable text may exceed it.
  auto Plain = [](int32_t SubType, int32_t Length, int32_t CharacterSet) {
    return [=] { return Typed(dtCharacter, SubType, Length, 0, CharacterSet); };
  };
  // Blanks are the exception to the refusal: "pqr" with four blanks is seven characters, and the
  // cut to 5 loses two blanks, so "pqr  " is stored even with truncation errors on. Losing a
  // letter from declared variable text raises instead. The fixed subtype 130 cuts without raising.
  const TTextWrite Cases[] = {
      {"declared VarChar(5) refuses seven letters", Declared(0, 5, csUnicode, true), u"pqrstuv", nullptr,
       u"An error occurred with the value  (The value pqrstuv would result in truncation)"},
      {"declared ANSI VarChar(5) refuses them too", Declared(0, 5, csAnsi, true), u"pqrstuv", nullptr,
       u"An error occurred with the value  (The value pqrstuv would result in truncation)"},
      {"trailing blanks beyond the length are dropped", Declared(0, 5, csUnicode, true), u"pqr    ", u"pqr  "},
      {"without truncation errors the text is cut", Declared(0, 5, csUnicode, false), u"pqrstuv", u"pqrst"},
      {"a declared length of 0 takes the whole text", Declared(0, 0, csUnicode, true), u"pqrstuv", u"pqrstuv"},
      {"a plain value stores the whole text", Plain(0, 5, csUnicode), u"pqrstuv", u"pqrstuv"},
      {"Char(5) pads with blanks", Plain(130, 5, csUnicode), u"pq", u"pq   "},
      {"Char(5) cuts a longer text", Plain(130, 5, csAnsi), u"pqrstuv", u"pqrst"},
      {"declared Char(3) cuts without error", Declared(130, 3, csUnicode, true), u"abcdef", u"abc"},
      {"GUID keeps 38 characters", Plain(140, 38, csUnicode), u"{00000000-0000-0000-0000-000000000000}X",
       u"{00000000-0000-0000-0000-000000000000}"},
      {"CLOB has no length check", [] { return Typed(dtLargeObject, subCLOB, 3, 0, csUnicode, 0, true); }, u"abcdef",
       u"abcdef"},
  };
  for (const TTextWrite& C : Cases) {
    auto V = C.Make();
    try {
      V->SetAsString(C.Written);
      EXPECT_EQ(C.Error, nullptr) << C.Name << ": raised nothing";
      // Rows that expect an error carry no stored text. If their write wrongly succeeds, the line
      // above reports it and this check keeps the null pointer from being read.
      if (C.Stored) {
        EXPECT_EQ(Utf8(V->AsString()), Utf8(C.Stored)) << C.Name;
      }
    } catch (const EKVRException& E) {
      // ASSERT leaves the test here on an unexpected error, so the comparison of messages below
      // does not get a null C.Error.
      ASSERT_NE(C.Error, nullptr) << C.Name << ": " << E.what();
      EXPECT_EQ(E.ErrorCode(), 1011) << C.Name;
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Error)) << C.Name;
      EXPECT_TRUE(V->Null()) << C.Name << ": a refused write made the value non-NULL";
    }
  }
}

// Contained values cut text only between characters, as row values do: not after half a surrogate
// pair in Unicode, not inside a double-byte character of the value's code page in ANSI.
TEST(ContainedText, TextIsCutOnlyBetweenCharacters) {
  constexpr int32_t Japanese = 1041;  // code page 932
  // One character in two UTF-16 units, D83D and DE00, so it uses up 2 of a Unicode length.
  const std::u16string Smile = u"\U0001F600";
  struct TCase {
    const char* What;
    int32_t CharacterSet;
    int32_t SubType;
    int32_t Length;
    int32_t Collation;
    std::u16string Text;
    std::u16string Stored;
  };
  // ANSI lengths count bytes. The two Japanese characters take two bytes each in code page 932, so
  // a limit of 3 falls inside the second one and only the first is kept; Char then adds one blank
  // byte to reach 3, VarChar does not. In the Unicode VarChar(3) row the limit falls just after
  // the pair, which stays whole.
  const TCase Cases[] = {
      {"Unicode Char(1) given a pair", csUnicode, subFixedLength, 1, 0, Smile, u" "},
      {"Unicode VarChar(1) given a pair", csUnicode, subVarLength, 1, 0, Smile, u""},
      {"Unicode VarChar(3) keeps a whole pair", csUnicode, subVarLength, 3, 0, u"x" + Smile + u"y", u"x" + Smile},
      {"ANSI Char(3) in code page 932", csAnsi, subFixedLength, 3, Japanese, u"\u65E5\u672C", u"\u65E5 "},
      {"ANSI VarChar(3) in code page 932", csAnsi, subVarLength, 3, Japanese, u"\u65E5\u672C", u"\u65E5"},
      {"ANSI cut inside trailing blanks", csAnsi, subVarLength, 3, Japanese, u"\u65E5   ", u"\u65E5 "},
      {"ANSI single-byte code page", csAnsi, subFixedLength, 2, 0, u"abc", u"ab"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TValuePtr Value = Typed(dtCharacter, Case.SubType, Case.Length, 0, Case.CharacterSet, Case.Collation, true);
    // With truncation errors on, the declared variable rows that lose a letter would raise and the
    // place of the cut could not be seen.
    Value->SetRaiseTruncationErrors(false);
    Value->SetAsString(Case.Text);
    EXPECT_EQ(Value->AsString(), Case.Stored);
    // The ANSI form holds whole characters of the code page: it converts back without a stray byte.
    if (Case.CharacterSet == csAnsi) {
      // The last row has collation 0, but its text is plain ASCII, whose letters have the same
      // bytes in code page 932, so one conversion serves all ANSI rows.
      EXPECT_EQ(AnsiToUnicode(Value->AsAnsiString(), 932), Case.Stored);
    }
  }
}

TEST(ContainedText, ATruncationErrorStoresNothing) {
  // The truncation setting is not touched here, so the test relies on a declared value from Typed
  // raising as it comes.
  auto V = Typed(dtCharacter, 0, 3, 0, csUnicode, 0, true);
  V->SetAsString(u"abc");
  // Four characters against a length of 3. The length has to be checked before the old text is
  // overwritten, or the "abc" read back next would be lost.
  EXPECT_THROW(V->SetAsString(u"abcd"), EKVRException);
  EXPECT_EQ(V->AsString(), u"abc");
  // The other two text writers must refuse in the same way and also leave "abc" in place.
  EXPECT_THROW(V->SetAsUnicodeString(u"wxyz"), EKVRException);
  EXPECT_THROW(V->SetAsAnsiString("wxyz"), EKVRException);
  EXPECT_EQ(V->AsString(), u"abc");
}

TEST(ContainedBytes, LengthRulesOfTheByteWriter) {
  const TKVRBytes Seven{1, 2, 3, 4, 5, 6, 7};
  struct TCase {
    const char* Name;
    int32_t SubType;
    bool Declared;
    bool Raise;
    // The bytes read back as hexadecimal text, two digits a byte. A row sets either this or Error,
    // and the other is null.
    const char16_t* Stored;
    const char16_t* Error;
  } Cases[] = {
      {"declared VarByte(4) refuses 7 bytes", 0, true, true, nullptr,
       u"An error occurred with the value  (The value 01020304050607 would result in truncation)"},
      {"declared VarByte(4) without truncation errors keeps 4", 0, true, false, u"01020304", nullptr},
      {"plain VarByte(4) keeps all 7", 0, false, true, u"01020304050607", nullptr},
      {"Byte(4) keeps the first 4", 130, false, true, u"01020304", nullptr},
      {"declared Byte(4) keeps the first 4", 130, true, true, u"01020304", nullptr},
  };
  for (const TCase& C : Cases) {
    auto V = Typed(dtByte, C.SubType, 4, 0, csUnicode, 0, C.Declared);
    // Set on plain values too, where it makes no difference: the plain VarByte(4) row has it on
    // and still keeps all seven bytes.
    V->SetRaiseTruncationErrors(C.Raise);
    try {
      V->SetAsBytes(Seven);
      EXPECT_EQ(C.Error, nullptr) << C.Name;
      EXPECT_EQ(Utf8(V->AsString()), Utf8(C.Stored)) << C.Name;
    } catch (const EKVRException& E) {
      ASSERT_NE(C.Error, nullptr) << C.Name << ": " << E.what();
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Error)) << C.Name;
      EXPECT_TRUE(V->Null()) << C.Name;
    }
  }
  auto Fixed = Typed(dtByte, 130, 4);
  Fixed->SetAsBytes({9});
  // Fixed bytes are filled up with zero bytes: one byte 09 in a Byte(4) leaves three to fill.
  EXPECT_EQ(Fixed->AsString(), u"09000000");
}

TEST(ContainedBytes, CharacterValuesTakeBytesInTheirWidth) {
  auto Unicode = Typed(dtCharacter);
  Unicode->SetAsBytes({0x41, 0x00, 0x42, 0x00, 0x43});  // the odd byte is no character
  EXPECT_EQ(Unicode->AsString(), u"AB");
  // Five bytes hold two whole 16-bit units, low byte first: 41 00 is A and 42 00 is B. The fifth
  // byte is dropped, not completed with a zero.
  EXPECT_EQ(Hex(Unicode->AsBytes()), "41 00 42 00");
  // An ANSI length of 1 allows one byte, so two bytes are too many. The message shows the bytes as
  // written, 4142, and not the text AB.
  auto Declared = Typed(dtCharacter, 0, 1, 0, csAnsi, 0, true);
  try {
    Declared->SetAsBytes({0x41, 0x42});
    // Reached when the write did not raise. The catch form is used because the message is compared
    // as well as the throw.
    ADD_FAILURE() << "raised nothing";
  } catch (const EKVRException& E) {
    EXPECT_EQ(Utf8(E.ErrorMsg()), "An error occurred with the value  (The value 4142 would result in truncation)");
  }
  auto Fixed = Typed(dtCharacter, subFixedLength, 3, 0, csUnicode);
  Fixed->SetAsBytes({0x41, 0x00});
  // Bytes written to fixed text are padded with zero bytes, not with the blanks that SetAsString
  // adds. Three Unicode characters take 6 bytes; 2 are given and 4 are filled.
  EXPECT_EQ(Hex(Fixed->AsBytes()), "41 00 00 00 00 00");
}

// ---- Large objects ----

TEST(ContainedLargeObject, EachTextWriterLeavesExactlyTheNewText) {
  struct TWriter {
    const char* Name;
    std::function<void(TKVRValue&, std::u16string_view)> Write;
  } Writers[] = {
      {"AsString", [](TKVRValue& V, std::u16string_view S) { V.SetAsString(S); }},
      {"AsUnicodeString", [](TKVRValue& V, std::u16string_view S) { V.SetAsUnicodeString(S); }},
      {"AsAnsiString", [](TKVRValue& V, std::u16string_view S) { V.SetAsAnsiString(Utf8(S)); }},
  };
  for (int32_t CharacterSet : {csAnsi, csUnicode})
    for (const TWriter& W : Writers) {
      // Starts with 18 characters, so a writer that overwrote the front without shortening the
      // stream would leave the tail of the old text behind "short".
      auto V = Clob(u"a much longer text", CharacterSet);
      W.Write(*V, u"short");
      EXPECT_EQ(V->AsString(), u"short") << W.Name << " charset " << CharacterSet;
      EXPECT_EQ(V->Length(), 5) << W.Name;
      // Length counts characters and Size counts bytes, so the Unicode rows need 10 bytes for the
      // same 5 characters.
      EXPECT_EQ(V->Size(), 5 * CharacterWidth(CharacterSet)) << W.Name;
    }
}

TEST(ContainedLargeObject, UnicodeClobSizes) {
  auto V = Clob(u"abc");
  EXPECT_EQ(V->Length(), 3);
  // Two bytes for each of the three characters and nothing more: a CLOB has no count stored in
  // front of its text.
  EXPECT_EQ(V->Size(), 6);
  const char16_t* Buffer = nullptr;
  int32_t Count = 0;
  V->GetRawUnicodeBuffer(Buffer, Count);
  EXPECT_EQ(Count, 3);
  // The count is in 16-bit units and is passed on explicitly, so the buffer need not end in a
  // zero.
  EXPECT_EQ(std::u16string(Buffer, Count), u"abc");
  auto B = Blob({1, 2, 3, 4, 5});
  EXPECT_EQ(B->Length(), 5);
  EXPECT_EQ(B->Size(), 5);
}

TEST(ContainedLargeObject, LoadRawBlobSizesAndFills) {
  TKVRMemoryStream Source(csAnsi);
  for (uint8_t B : {1, 2, 3, 4, 5}) Source.WriteByte(B);
  auto V = Typed(dtLargeObject);
  // Writing left the position at the end. From position 1 the next three bytes are 02, 03 and 04.
  Source.SetPosition(1);
  V->LoadRawBlob(&Source, 3);  // three bytes from the source's position
  EXPECT_EQ(V->AsString(), u"020304");
  V->LoadRawBlob(&Source, 0);  // the whole source from its start
  EXPECT_EQ(V->AsString(), u"0102030405");
  // A second full load has to replace the content; appending would give ten bytes.
  V->LoadRawBlob(&Source, 0);
  EXPECT_EQ(V->AsString(), u"0102030405");
  Source.SetPosition(4);
  V->LoadRawBlob(&Source, 3);  // fewer bytes than asked remain
  // One byte remains from position 4 of 5, and the value shrinks to that byte instead of keeping
  // room for the three asked for.
  EXPECT_EQ(V->AsString(), u"05");
  // Without a source the count alone sets the size. The content of the two bytes is not checked.
  V->LoadRawBlob(nullptr, 2);
  EXPECT_EQ(V->Size(), 2);
  // Emptying the value before copying would destroy the source here, since both are the same
  // stream.
  V->LoadRawBlob(V->GetRawBlobStream(), 0);  // from itself: unchanged
  EXPECT_EQ(V->Size(), 2);
}

// ---- Descriptors and storage sizes ----

TEST(ContainedDescriptors, StreamSizesFollowTheDeclaredLength) {
  struct TCase {
    const char* Name;
    int32_t CharacterSet, DataType, SubType, Length;
    // Bytes taken before anything is written. Variable text and bytes add 8 to their data, so ANSI
    // VarChar(10) needs 10 + 4 + 4 = 18. Fixed types and large objects take the data alone, and
    // Integer and Decimal have a set size.
    int32_t Size;
  } Cases[] = {
      {"Unicode VarChar(10): 20 + 4 + 4", csUnicode, dtCharacter, 0, 10, 28},
      {"ANSI VarChar(10)", csAnsi, dtCharacter, 0, 10, 18},
      {"Unicode Char(10)", csUnicode, dtCharacter, 130, 10, 20},
      {"VarByte(10)", csUnicode, dtByte, 0, 10, 18},
      {"Byte(10)", csUnicode, dtByte, 130, 10, 10},
      {"Unicode CLOB(10)", csUnicode, dtLargeObject, 150, 10, 20},
      {"BLOB(10)", csUnicode, dtLargeObject, 0, 10, 10},
      {"Integer ignores a length", csUnicode, dtInteger, 0, 10, 4},
      {"Decimal", csUnicode, dtDecimal, 0, 0, 8},
  };
  for (const TCase& C : Cases) {
    auto V = Typed(C.DataType, C.SubType, C.Length, 0, C.CharacterSet);
    EXPECT_EQ(V->Size(), C.Size) << C.Name;
  }
}

// Storage is measured in bytes, so a length that fits 32 bits may still need too much. 0x7FFFFFF0
// Unicode characters need twice that many bytes, and INT32_MAX - 4 bytes plus the 8 extra of a
// VarByte pass INT32_MAX by 4.
TEST(ContainedDescriptors, LengthsOutsideTheStreamsRange) {
  struct TCase {
    const char* Name;
    int32_t CharacterSet, DataType, SubType, Length;
    bool Refused;        // the stream cannot hold the length's storage
    int32_t NewLength;   // Length() afterwards, for an accepted length
  } Cases[] = {
      {"negative VarChar length counts as 0", csUnicode, dtCharacter, 0, -3, false, 0},
      {"negative Char length counts as 0", csUnicode, dtCharacter, subFixedLength, -3, false, 0},
      {"negative VarByte length", csAnsi, dtByte, 0, INT32_MIN, false, 0},
      {"Unicode VarChar past the 32-bit range", csUnicode, dtCharacter, 0, 0x7FFFFFF0, true, 0},
      {"VarByte whose prefix leaves the range", csAnsi, dtByte, 0, INT32_MAX - 4, true, 0},
      {"Unicode CLOB", csUnicode, dtLargeObject, subCLOB, INT32_MAX, true, 0},
  };
  for (const TCase& C : Cases) {
    auto V = Typed(C.DataType, C.SubType, 2, 0, C.CharacterSet, 0, true);
    // Fills the declared length of 2 exactly: two characters, or two bytes given as hexadecimal
    // text.
    V->SetAsString(C.DataType == dtByte ? u"0A0B" : u"ab");
    // The saved form is taken after the write, so comparing it later covers content and descriptor
    // fields that Size and Length would not reveal.
    const std::string Before = Saved(*V);
    const int32_t SizeBefore = V->Size();
    const int32_t LengthBefore = V->Length();
    if (C.Refused) {
      // The size must be refused before the new length is recorded, or the value would describe
      // storage it does not have.
      EXPECT_THROW(V->SetLength(C.Length), std::bad_alloc) << C.Name;
      // The value is as it was, declared length included.
      EXPECT_EQ(V->Size(), SizeBefore) << C.Name;
      EXPECT_EQ(V->Length(), LengthBefore) << C.Name;
      EXPECT_EQ(V->DefinedLength(), 2) << C.Name;
      EXPECT_EQ(Saved(*V), Before) << C.Name;
      continue;
    }
    V->SetLength(C.Length);
    EXPECT_EQ(V->DefinedLength(), C.NewLength) << C.Name;
    EXPECT_GE(V->Size(), 0) << C.Name;
    // A length of 0 declares no limit on variable text and bytes, and a fixed one of no characters.
    V->SetAsString(C.DataType == dtByte ? u"0A0B0C" : u"abc");
    EXPECT_EQ(Utf8(V->AsString()), C.SubType == subFixedLength ? "" : (C.DataType == dtByte ? "0A0B0C" : "abc")) << C.Name;
  }
}

TEST(ContainedDescriptors, SubTypeChangesKeepTheGUIDLength) {
  auto V = Typed(dtCharacter, 0, 10);
  // The GUID subtype brings its own length of 38 and overwrites the 10. Going back to variable
  // text does not restore the 10.
  V->SetSubType(subGUID);
  EXPECT_EQ(V->Length(), 38);
  V->SetSubType(subVarLength);
  EXPECT_EQ(V->SubType(), subVarLength);
  V->SetAsString(std::u16string(38, u'x'));
  EXPECT_EQ(V->AsString().size(), 38u);
  // DefinedLength answers 0 for values that are not declared, so the recorded 38 is checked on a
  // declared one.
  auto Declared = Typed(dtCharacter, 0, 10, 0, csUnicode, 0, true);
  Declared->SetSubType(subGUID);
  Declared->SetSubType(subVarLength);
  EXPECT_EQ(Declared->DefinedLength(), 38);
}

TEST(ContainedDescriptors, TypeWritersApplyTheRules) {
  auto V = Typed(dtDecimal, 0, 0, 3);
  EXPECT_EQ(V->Scale(), 3);
  V->SetScale(5);  // out of range: kept
  EXPECT_EQ(V->Scale(), 3);
  // Integer has no scale, so the 3 is reset to 0 and does not return with the change back to
  // Decimal.
  V->SetDataType(dtInteger);
  EXPECT_EQ(V->Scale(), 0);
  V->SetDataType(dtDecimal);
  EXPECT_EQ(V->Scale(), 0);
  auto Clobby = Typed(dtLargeObject, subCLOB, 0, 0, csUnicode, 1033);
  EXPECT_EQ(Clobby->Collation(), 1033);
  // Leaving CLOB drops the collation at once, not just on the next write to it.
  Clobby->SetSubType(subBLOB);
  EXPECT_EQ(Clobby->Collation(), 0);
  Clobby->SetCollation(1033);  // a BLOB carries no collation
  EXPECT_EQ(Clobby->Collation(), 0);
  Clobby->SetSubType(7);
  EXPECT_EQ(Clobby->SubType(), subBLOB);
}

TEST(ContainedDescriptors, RetypingDoesNotConvertTheDatum) {
  auto V = Int(12345);
  V->SetDataType(dtCharacter);
  // The integer's bytes stay and are now read as text storage, so the result is not the number in
  // digits.
  EXPECT_NE(V->AsString(), u"12345");
  // Clear discards the leftover bytes. After it the value reads as empty text and takes new text
  // normally.
  V->Clear();
  EXPECT_EQ(V->AsString(), u"");
  V->SetAsString(u"ok");
  EXPECT_EQ(V->AsString(), u"ok");
}

TEST(ContainedDescriptors, DefinedLengthOnlyForDeclaredItems) {
  EXPECT_EQ(Typed(dtCharacter, 0, 5)->DefinedLength(), 0);
  EXPECT_EQ(Typed(dtCharacter, 0, 5, 0, csUnicode, 0, true)->DefinedLength(), 5);
  // The flag alone is not enough: a length means nothing for an Integer, so 0 is reported even for
  // a declared one.
  EXPECT_EQ(Typed(dtInteger, 0, 5, 0, csUnicode, 0, true)->DefinedLength(), 0);
}

TEST(ContainedDescriptors, TheCollationChoosesTheCodePage) {
  // Greek (1032) text in an ANSI value is stored in the Greek code page.
  auto Greek = Typed(dtCharacter, 0, 0, 0, csAnsi, 1032);
  EXPECT_EQ(Greek->CodePage(), 1253);
  Greek->SetAsString(u"\u03b1\u03b2");
  // One byte for each letter, the values alpha and beta have in code page 1253.
  EXPECT_EQ(Hex(Greek->AsBytes()), "E1 E2");
  EXPECT_EQ(Greek->AsString(), u"\u03b1\u03b2");
  auto Binary = Typed(dtCharacter, 0, 0, 0, csAnsi, 1 << 20);
  EXPECT_EQ(Binary->CodePage(), 0);
}

// ---- Raw buffers stay inside the stored bytes ----

TEST(ContainedRawBuffers, CountsNeverReachPastTheStream) {
  // An Integer re-typed as VarChar leaves its number where the count goes.
  auto V = Int(1000000);
  V->SetDataType(dtCharacter);
  const char16_t* Wide = nullptr;
  const char* Narrow = nullptr;
  const uint8_t* Raw = nullptr;
  int32_t Count = 0;
  V->GetRawUnicodeBuffer(Wide, Count);
  // The wide count is in 16-bit units, hence the doubling, and 4 bytes of the stream hold the
  // count itself. The leftover 1000000 must be brought down to what remains.
  EXPECT_LE(Count * 2, V->Size() - 4);
  V->GetRawAnsiBuffer(Narrow, Count);
  EXPECT_LE(Count, V->Size() - 4);
  V->GetRawByteBuffer(Raw, Count);
  EXPECT_LE(Count, V->Size() - 4);
  auto Other = Text(u"abc");
  V->SetNullFlag(false);
  (void)V->Compare(*Other, 0, false, 0);  // must stay within the buffers (checked by the sanitizers)
  // An ANSI value answers a 16-bit count that fits in its bytes.
  auto Ansi = Text(u"abcde", csAnsi);
  Ansi->GetRawUnicodeBuffer(Wide, Count);
  // Five bytes hold two whole 16-bit units, and the odd fifth byte is not counted.
  EXPECT_EQ(Count, 2);
  Ansi->GetRawAnsiBuffer(Narrow, Count);
  EXPECT_EQ(Count, 5);
}

// ---- Reference values ----

class TPointingValue : public TKVRReferenceValue {
 public:
  // Copies the target's type once, but not its length. FTarget is bound before the body runs, so
  // the setters may already call GetReferencedValue.
  TPointingValue(TKVRValue& Target) : TKVRReferenceValue(Target.CharacterSet()), FTarget(Target) {
    SetDataType(Target.DataType());
    SetSubType(Target.SubType());
    SetScale(Target.Scale());
    SetCollation(Target.Collation());
  }
  // The base class reaches the target through this override.
  TKVRValue* GetReferencedValue() override { return &FTarget; }

 private:
  // Not owned: the target has to outlive the reference value.
  TKVRValue& FTarget;
};

TEST(ReferenceValue, ForwardsEveryRawAccess) {
  auto Target = Typed(dtCharacter, 0, 5, 0, csUnicode, 0, true);
  TPointingValue Ref(*Target);
  EXPECT_TRUE(Ref.Null());
  Ref.SetAsString(u"abc");
  EXPECT_FALSE(Target->Null());
  EXPECT_EQ(Target->AsString(), u"abc");
  EXPECT_EQ(Ref.Length(), 3);
  // The target's length rule applies through the reference.
  EXPECT_THROW(Ref.SetAsString(u"abcdef"), EKVRException);
  Target->SetAsString(u"xyz");
  // The new text was written to the target directly, so the reference must read through and not
  // keep a copy from its own earlier write.
  EXPECT_EQ(Ref.AsString(), u"xyz");
  auto Other = Text(u"xyz");
  EXPECT_EQ(Ref.Compare(*Other, 0, false, 0), 0);
  EXPECT_EQ(Saved(Ref), Saved(*Target));
  Ref.SetNull(true);
  EXPECT_TRUE(Target->Null());
  // Assigning a value to a reference of itself keeps it.
  Target->SetAsString(u"same");
  // Ref reads from Target itself, so clearing Target before copying would lose the text.
  Target->Assign(Ref);
  EXPECT_EQ(Target->AsString(), u"same");
}

}  // namespace
}  // namespace kvr
