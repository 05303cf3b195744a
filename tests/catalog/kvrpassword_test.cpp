#include "engine/catalog/kvrpassword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

std::u16string HexOf(std::span<const uint8_t> Bytes) { return BytesToHexStr(Bytes); }

std::span<const uint8_t> BytesOf(std::string_view Text) {
  return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

TEST(PasswordHash, SHA256PublishedVectors) {
  EXPECT_EQ(HexOf(SHA256Digest(BytesOf(""))), u"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(HexOf(SHA256Digest(BytesOf("abc"))), u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(HexOf(SHA256Digest(BytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            u"248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
}

TEST(PasswordHash, PBKDF2PublishedVectors) {
  struct Case {
    int32_t Iterations;
    const char16_t* Expected;
  };
  const Case Cases[] = {
      {1, u"120FB6CFFCF8B32C43E7225256C4F837A86548C92CCC35480805987CB70BE17B"},
      {2, u"AE4D0C95AF6B46D32D0ADFF928F06DD02A303F8EF3C251DFD6E2D85A95474C43"},
      {4096, u"C5E478D59288C841AA530DB6845C4C8D962893A001CE4E11A4963873AA98134A"},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> Derived(32);
    PBKDF2SHA256(BytesOf("password"), BytesOf("salt"), C.Iterations, Derived);
    EXPECT_EQ(HexOf(Derived), C.Expected) << C.Iterations;
  }
  // Longer output spans two blocks.
  std::vector<uint8_t> Long(40);
  PBKDF2SHA256(BytesOf("passwordPASSWORDpassword"), BytesOf("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096, Long);
  EXPECT_EQ(HexOf(Long), u"348C89DBCBD32B2F32D814B8116E84CF2B17347EBC1800181C4E2A1FB8DD53E1C635518C7DAC47E9");
}

// The process's cost goes into every new hash; a hash verifies with the count it carries, so
// hashes of an older cost (10,000 in older files) still verify after the cost changed.
TEST(PasswordHash, NewHashesCarryTheProcessCostAndOlderCostsStillVerify) {
  const int32_t Saved = PasswordIterations();
  struct TRestore {
    int32_t Value;
    ~TRestore() { SetPasswordIterations(Value); }
  } Restore{Saved};
  struct TCase {
    int32_t Made;
    int32_t Later;
  } Cases[] = {{10000, 2000}, {1234, 20000}, {3, 1}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Made);
    SetPasswordIterations(C.Made);
    const std::u16string Stored = HashPassword(u"Secret");
    EXPECT_EQ(Stored.substr(0, 7 + std::to_string(C.Made).size()),
              u"$kvr1$" + Utf8ToUtf16(std::to_string(C.Made)) + u"$");
    SetPasswordIterations(C.Later);
    const uint64_t Before = PasswordDerivations();
    EXPECT_TRUE(VerifyPassword(u"Secret", Stored));
    EXPECT_FALSE(VerifyPassword(u"Secret!", Stored));
    EXPECT_EQ(PasswordDerivations() - Before, 2u);
    // Hashing it again, as a changed password is, takes the new cost.
    EXPECT_EQ(HashPassword(u"Secret").substr(0, 7 + std::to_string(C.Later).size()),
              u"$kvr1$" + Utf8ToUtf16(std::to_string(C.Later)) + u"$");
  }
  // No cost below one round.
  SetPasswordIterations(0);
  EXPECT_EQ(PasswordIterations(), 1);
}

TEST(PasswordHash, StoredFormVerifiesAndHidesThePassword) {
  const std::u16string Stored = HashPassword(u"Secret");
  EXPECT_TRUE(IsPasswordHash(Stored));
  EXPECT_EQ(Stored.find(u"Secret"), std::u16string::npos);
  EXPECT_EQ(Stored.substr(0, 6), u"$kvr1$");
  EXPECT_NE(HashPassword(u"Secret"), Stored);  // a fresh salt each time
  EXPECT_TRUE(VerifyPassword(u"Secret", Stored));
  EXPECT_TRUE(VerifyPassword(u"Secret  ", Stored));
  EXPECT_FALSE(VerifyPassword(u"secret", Stored));
  EXPECT_FALSE(VerifyPassword(u"", Stored));
  // A clear password from an older file.
  EXPECT_FALSE(IsPasswordHash(u"Secret"));
  EXPECT_TRUE(VerifyPassword(u"Secret ", u"Secret"));
  EXPECT_FALSE(VerifyPassword(u"SECRET", u"Secret"));
  // Texts that only look like a hash are clear passwords.
  EXPECT_FALSE(IsPasswordHash(u"$kvr1$10$00$00"));
  EXPECT_FALSE(IsPasswordHash(Stored.substr(0, Stored.size() - 1)));
}

}  // namespace
}  // namespace kvr
