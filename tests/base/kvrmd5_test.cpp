/*
 * Checks the MD5 digest class against fixed hexadecimal results. The inputs are 8-bit text, UTF-16
 * text and raw bytes, and the result is read back as hexadecimal text, as 16 raw bytes, or through
 * a stream or buffer. The setters take the complete input in one call and replace the former
 * digest, so the tests reuse objects on purpose to expose state left from an earlier write.
 */
#include "engine/base/kvrmd5.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/kvrcommon.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

struct TDigestCase {
  const char* Text;
  const char* Ansi;     // MD5 of the text's bytes (RFC 1321's test suite)
  const char* Unicode;  // MD5 of its UTF-16LE bytes
};

const TDigestCase DigestCases[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661", "4144E195F46DE78A3623DA7364D04F11"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72", "CE1473CF80C6B3FDA8E3DFC006ADC315"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0", "6F9AB83227F65F9B86C380E2C9C33031"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B", "35020D67A52D8E915330F0A77F676BBF"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F",
     "86056D805455C8448F6C09404C3DB624"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A", "903F43F5C1F384FC267110BF07CAEC04"},
};

TEST(KvrDigest, KnownDigestsOfEightBitAndUnicodeText) {
  for (const TDigestCase& C : DigestCases) {
    SCOPED_TRACE(C.Text);
    // One object takes all three inputs in turn, so a setter that kept earlier input would spoil
    // the next expected value.
    TKVRDigest Digest;
    Digest.SetAsAnsiString(C.Text);
    EXPECT_EQ(Digest.AsAnsiString(), C.Ansi);
    EXPECT_EQ(Utf16ToUtf8(Digest.AsString()), C.Ansi);
    Digest.SetAsString(Utf8ToUtf16(C.Text));
    EXPECT_EQ(Utf16ToUtf8(Digest.AsString()), C.Unicode);
    EXPECT_EQ(Utf16ToUtf8(Digest.AsUnicodeString()), C.Unicode);
    const std::string Text = C.Text;
    Digest.SetAsBytes(TKVRBytes(Text.begin(), Text.end()));
    EXPECT_EQ(Digest.AsAnsiString(), C.Ansi) << "bytes digest like 8-bit text";
  }
}

// MD5 appends one marker byte and an 8-byte length, so 55 bytes still fit one 64-byte block (55 +
// 1 + 8), while 56 need a second. 119 and 120 repeat that edge one block later.
TEST(KvrDigest, EveryWriteStartsAfreshAcrossBlockBoundaries) {
  // Lengths around the 56-byte padding limit and the 64-byte block.
  for (size_t Length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    SCOPED_TRACE(Length);
    const std::string Text(Length, 'x');
    TKVRDigest Once;
    Once.SetAsAnsiString(Text);
    TKVRDigest Again;
    Again.SetAsAnsiString("something else first");
    Again.SetAsAnsiString(Text);
    EXPECT_TRUE(Once.Compare(Again)) << "a digest accumulated input across writes";
  }
  TKVRDigest Digest;
  Digest.SetAsAnsiString(std::string(1000000, 'a'));
  EXPECT_EQ(Digest.AsAnsiString(), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(KvrDigest, NewDigestsAreZeroAndEqual) {
  TKVRDigest A;
  TKVRDigest B;
  EXPECT_EQ(A.AsAnsiString(), std::string(32, '0'));
  EXPECT_TRUE(A.Compare(B));
  B.SetAsAnsiString("");
  // A new object holds sixteen zero bytes, but hashing empty text gives D41D8CD9..., so an unset
  // digest can be told from one of empty input.
  EXPECT_FALSE(A.Compare(B)) << "the digest of nothing is not the zero digest";
  A.Assign(B);
  EXPECT_TRUE(A.Compare(B));
}

TEST(KvrDigest, StreamAndBufferForms) {
  TKVRDigest Source;
  Source.SetAsAnsiString("abc");
  TKVRMemoryStream Stream;
  Stream.WriteByte(0xEE);
  Source.Save(Stream);
  // One leading byte plus the 16 of the digest: Save writes at the stream's current position and
  // adds no length or header.
  EXPECT_EQ(Stream.Size(), 17);
  EXPECT_EQ(CompareByteBuffers(Stream.Memory() + 1, 16, Source.AsBytes().data(), 16), 0);
  Stream.SetPosition(1);
  TKVRDigest Loaded;
  Loaded.Load(Stream);
  EXPECT_TRUE(Loaded.Compare(Source));
  EXPECT_EQ(Stream.Position(), 17);

  // A short stream leaves the bytes it lacks as they were.
  TKVRMemoryStream Short;
  // Loaded still equals Source here, so after two bytes are read the first four hex digits change
  // and the other 28 stay Source's.
  Short.WriteByte(0x11);
  Short.WriteByte(0x22);
  Short.SetPosition(0);
  Loaded.Load(Short);
  EXPECT_EQ(Loaded.AsAnsiString(), "1122" + Source.AsAnsiString().substr(4));

  uint8_t Buffer[16];
  Source.Write(Buffer);
  TKVRDigest FromBuffer;
  FromBuffer.Read(Buffer);
  EXPECT_TRUE(FromBuffer.Compare(Source));
}

}  // namespace
}  // namespace kvr
