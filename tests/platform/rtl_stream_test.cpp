/*
 * Runs memory, byte, string and file streams through the same seeks, reads, writes, resizes and
 * copies, so that code holding a TStream meets one behaviour. The shared tests take their stream
 * from a table of makers; separate tests cover the text side of the string stream and the open
 * modes and error texts of the file stream. TTempFile is declared before the streams that use its
 * name, because locals die in reverse order and the streams must be gone when the file is removed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// The I / 251 term stops the bytes from repeating every 256: byte 0 is 0, but byte 256 is 7936 +
// 1, which the cast cuts to 1.
std::vector<uint8_t> Pattern(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I) Bytes[I] = static_cast<uint8_t>(I * 31 + I / 251);
  return Bytes;
}

// A file name of its own in the temporary folder, removed at the end.
struct TTempFile {
  std::u16string Name;
  TTempFile() {
    const char* Dir = getenv("TMPDIR");
    std::string Test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised tests have names such as "SeekTable/memory", and the slash would point into a
    // folder that does not exist.
    for (char& Ch : Test)
      if (Ch == '/') Ch = '_';
    Name = Utf8ToUtf16(std::string(Dir && *Dir ? Dir : "/tmp") + "/rtl_stream_" + std::to_string(getpid()) + "_" + Test);
  }
  // The result is ignored because the in-memory kinds never create the file.
  ~TTempFile() { unlink(Utf16ToUtf8(Name).c_str()); }
};

// Every kind of stream goes through the same table.
struct TStreamKind {
  const char* Name;
  std::function<std::unique_ptr<TStream>(const std::u16string& File)> Make;
};

const TStreamKind Kinds[] = {
    {"memory", [](const std::u16string&) { return std::make_unique<TMemoryStream>(); }},
    {"bytes", [](const std::u16string&) { return std::make_unique<TBytesStream>(); }},
    {"string", [](const std::u16string&) { return std::make_unique<TStringStream>(); }},
    {"file", [](const std::u16string& File) { return std::make_unique<TFileStream>(File, fmCreate); }},
};

void PrintTo(const TStreamKind& Kind, std::ostream* Out) { *Out << Kind.Name; }

class StreamKinds : public ::testing::TestWithParam<TStreamKind> {};

TEST_P(StreamKinds, SeekTable) {
  TTempFile File;
  auto S = GetParam().Make(File.Name);
  S->WriteBuffer("abcde", 5);
  struct TCase {
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Position;
  } Cases[] = {{-1, soEnd, 4}, {0, soBeginning, 0}, {2, soCurrent, 2}, {-2, soCurrent, 0}, {0, soEnd, 5},
               {3, soBeginning, 3}, {-5, soEnd, 0}};
  // The rows depend on their order: soCurrent starts where the row before stopped, so 0 + 2 gives
  // 2 and then 2 - 2 gives 0.
  for (const TCase& C : Cases) EXPECT_EQ(S->Seek(C.Offset, C.Origin), C.Position);
  EXPECT_EQ(S->Size(), 5);
  // Six back from the end of five bytes would be -1; the refused seek leaves the position at 0
  // from the last row.
  EXPECT_THROW(S->Seek(-6, soEnd), EStreamError);
  EXPECT_EQ(S->Position(), 0);
}

TEST_P(StreamKinds, ShortReadBufferRaisesAndKeepsThePosition) {
  TTempFile File;
  auto S = GetParam().Make(File.Name);
  const std::vector<uint8_t> Bytes = Pattern(16);
  S->WriteBuffer(Bytes.data(), 16);
  S->SetPosition(10);
  uint8_t Buffer[10];
  // Only 6 of the 10 bytes are left. ReadBuffer takes all or raises, while Read below returns 6
  // and then 0.
  EXPECT_THROW(S->ReadBuffer(Buffer, 10), EReadError);
  EXPECT_EQ(S->Position(), 10);
  EXPECT_EQ(S->Read(Buffer, 10), 6);
  EXPECT_EQ(std::memcmp(Buffer, Bytes.data() + 10, 6), 0);
  EXPECT_EQ(S->Read(Buffer, 10), 0);
}

TEST_P(StreamKinds, WritePastTheEndFillsWithZerosAndSetSizeCuts) {
  TTempFile File;
  auto S = GetParam().Make(File.Name);
  S->SetPosition(3);
  S->WriteBuffer("x", 1);
  EXPECT_EQ(S->Size(), 4);
  S->SetPosition(0);
  char Buffer[4];
  S->ReadBuffer(Buffer, 4);
  EXPECT_EQ(std::string(Buffer, 4), std::string("\0\0\0x", 4));
  S->SetSize(2);
  EXPECT_EQ(S->Size(), 2);
  // The read above left the position at 4; cutting to 2 pulls it back to the new end.
  EXPECT_EQ(S->Position(), 2);
  // Growing again must not bring back the old "x" from index 3: bytes 2 to 5 all read as zero.
  S->SetSize(6);
  S->SetPosition(2);
  S->ReadBuffer(Buffer, 4);
  EXPECT_EQ(std::string(Buffer, 4), std::string("\0\0\0\0", 4));
}

TEST_P(StreamKinds, CopyFromZeroCopiesTheWholeSource) {
  TTempFile File;
  auto Dest = GetParam().Make(File.Name);
  const std::vector<uint8_t> Bytes = Pattern(1 << 20);
  TBytesStream Source(Bytes);
  Source.SetPosition(Source.Size());  // 0 means all of it, wherever the source stands
  EXPECT_EQ(Dest->CopyFrom(Source, 0), 1 << 20);
  EXPECT_EQ(Dest->Size(), 1 << 20);
  std::vector<uint8_t> Back(Bytes.size());
  Dest->SetPosition(0);
  Dest->ReadBuffer(Back.data(), static_cast<int64_t>(Back.size()));
  EXPECT_EQ(Back, Bytes);
  // A count copies from the source's position; running short raises.
  Source.SetPosition(100);
  // Emptying must also bring the position back from 1 << 20, or the copy would land behind a gap
  // of zeros and byte 0 would not be Bytes[100].
  Dest->SetSize(0);
  EXPECT_EQ(Dest->CopyFrom(Source, 50), 50);
  Dest->SetPosition(0);
  uint8_t First;
  Dest->ReadBuffer(&First, 1);
  EXPECT_EQ(First, Bytes[100]);
  Source.SetPosition(Source.Size() - 10);
  EXPECT_THROW(Dest->CopyFrom(Source, 20), EReadError);
}

INSTANTIATE_TEST_SUITE_P(Rtl, StreamKinds, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<TStreamKind>& I) { return std::string(I.param.Name); });

TEST(StringStream, TextIsUtf8Bytes) {
  TStringStream S(u"a\u00e9\U0001F600");
  EXPECT_EQ(S.Size(), 1 + 2 + 4);
  EXPECT_EQ(S.Bytes(), (std::vector<uint8_t>{'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(S.DataString(), u"a\u00e9\U0001F600");
  S.SetPosition(S.Size());
  S.WriteString(u"\u20ac");
  EXPECT_EQ(S.DataString(), u"a\u00e9\U0001F600\u20ac");
  S.SetPosition(1);
  // Positions and counts are in bytes: the two bytes from offset 1 make one character. Asking for
  // 100 gives just the 7 that remain.
  EXPECT_EQ(S.ReadString(2), u"\u00e9");
  EXPECT_EQ(S.ReadString(100), u"\U0001F600\u20ac");
}

TEST(FileStream, OpenModesTable) {
  TTempFile File;
  {
    TFileStream Create(File.Name, fmCreate);
    Create.WriteBuffer("hello", 5);
  }
  {
    TFileStream Read(File.Name, fmOpenRead);
    EXPECT_EQ(Read.Size(), 5);
    EXPECT_THROW(Read.WriteBuffer("x", 1), EWriteError);
  }
  {
    TFileStream Both(File.Name, fmOpenReadWrite);
    Both.Seek(0, soEnd);
    Both.WriteBuffer("!", 1);
  }
  TMemoryStream M;
  M.LoadFromFile(File.Name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(M.Memory()), 6), "hello!");
  {
    TFileStream Again(File.Name, fmCreate);  // create empties an existing file
    EXPECT_EQ(Again.Size(), 0);
  }
}

TEST(FileStream, MissingFileNamesTheFileAndTheReason) {
  TTempFile File;
  // The parent folder is missing too, so even fmCreate fails with ENOENT. The accented letter
  // checks that the name reaches the message as UTF-8.
  const std::u16string Missing = File.Name + u"_missing/\u00e9.txt";
  for (TFileMode Mode : {fmOpenRead, fmOpenReadWrite, fmCreate}) {
    try {
      TFileStream S(Missing, Mode);
      FAIL() << "opened " << Mode;
    } catch (const EFOpenError& E) {
      const std::string Text = E.what();
      EXPECT_NE(Text.find("\"" + Utf16ToUtf8(Missing) + "\""), std::string::npos) << Text;
      EXPECT_NE(Text.find(std::strerror(ENOENT)), std::string::npos) << Text;
      // A backward search from index 0 can match only there, so this tests the start of the text.
      EXPECT_EQ(Text.rfind(Mode == fmCreate ? "Cannot create file" : "Cannot open file", 0), 0u) << Text;
    }
  }
  // The three stream errors share their base.
  EXPECT_THROW(TFileStream(Missing, fmOpenRead), EStreamError);
}

}  // namespace
}  // namespace kvr
