/*
 * Checks the block cipher and the memory stream that enciphers with it. Test data is written as
 * hex digits and results are turned back into digits, so a mismatch prints readably. The cipher
 * carries a chain from call to call: Init sets the key and the start vector, Encrypt and Decrypt
 * work on eight bytes at an offset and move the chain on, and Reset takes it back to its start,
 * which must happen before changing direction. The stream test rebuilds the same chain by hand and
 * compares.
 */
#include "engine/base/kvrblowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Two digits make one byte, so "F0E1" gives F0, E1. A last odd digit is dropped by the loop
// condition, and text that is not hexadecimal makes stoi throw.
TKVRBytes Hex(const std::string& Text) {
  TKVRBytes Bytes;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) Bytes.push_back(static_cast<uint8_t>(std::stoi(Text.substr(I, 2), nullptr, 16)));
  return Bytes;
}

std::string HexOf(const uint8_t* Bytes, size_t Count) {
  return Utf16ToUtf8(BytesToHexStr(std::span<const uint8_t>(Bytes, Count)));
}

// Plain and Cipher hold one block of 16 digits; Key may be from 1 to 16 bytes long. The digits are
// upper case because results are compared as text.
struct TVector {
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// The published test vectors of the cipher.
const TVector Vectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    // Keys of other lengths.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
};

TEST(KvrBlowfish, PublishedVectors) {
  for (const TVector& V : Vectors) {
    SCOPED_TRACE(V.Key);
    TKVRBlowfish Cipher;
    const TKVRBytes Key = Hex(V.Key);
    // The null vector pointer starts the chain at zero, which the comparison with plain
    // encipherment depends on.
    Cipher.Init(Key, static_cast<int32_t>(Key.size()), nullptr);
    TKVRBytes Block = Hex(V.Plain);
    Cipher.Encrypt(Block, 0);  // the first block of a zero-vector chain is the plain encipherment
    EXPECT_EQ(HexOf(Block.data(), 8), V.Cipher);
    // After Encrypt the chain holds the ciphertext. Without going back to the zero vector, Decrypt
    // would combine its result with that block instead.
    Cipher.Reset();
    Cipher.Decrypt(Block, 0);
    EXPECT_EQ(HexOf(Block.data(), 8), V.Plain);
  }
}

TEST(KvrBlowfish, ChainingFollowsTheUsualDefinition) {
  TKVRBlowfish Cipher;
  const TKVRBytes Key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const TKVRBytes IV = Hex("FEDCBA9876543210");
  Cipher.Init(Key, 16, &IV);
  TKVRBytes Data(24, 0x5A);  // three equal plaintext blocks
  for (int I = 0; I < 3; ++I) Cipher.Encrypt(Data, 8 * I);
  // Each block is the plain encipherment of the plaintext combined with the previous ciphertext.
  uint8_t Expected[24];
  uint8_t Previous[8];
  std::memcpy(Previous, IV.data(), 8);
  for (int I = 0; I < 3; ++I) {
    // For the first block the previous ciphertext is the start vector, so byte 0 becomes 5A xor FE
    // = A4 before it is enciphered.
    for (int B = 0; B < 8; ++B) Expected[8 * I + B] = static_cast<uint8_t>(0x5A ^ Previous[B]);
    Cipher.EncipherBlock(Expected + 8 * I);
    std::memcpy(Previous, Expected + 8 * I, 8);
  }
  EXPECT_EQ(HexOf(Data.data(), 24), HexOf(Expected, 24));
  EXPECT_NE(HexOf(Data.data(), 8), HexOf(Data.data() + 8, 8)) << "equal blocks must encipher differently";
  // Decryption has to start from the vector given to Init again, not from zero, or the first block
  // would come out wrong.
  Cipher.Reset();
  for (int I = 0; I < 3; ++I) Cipher.Decrypt(Data, 8 * I);
  EXPECT_EQ(Data, TKVRBytes(24, 0x5A));
}

TEST(KvrBlowfish, ResetRepeatsTheSameCiphertext) {
  TKVRBlowfish Cipher;
  const TKVRBytes Key = Hex("1234");
  Cipher.Init(Key, 2, nullptr);
  TKVRBytes First(16, 1);
  // Two blocks are used so that the chain has moved beyond its start before Reset.
  TKVRBytes Second(16, 1);
  Cipher.Encrypt(First.data(), 0);
  Cipher.Encrypt(First.data(), 8);
  Cipher.Reset();
  Cipher.Encrypt(Second.data(), 0);
  Cipher.Encrypt(Second.data(), 8);
  EXPECT_EQ(First, Second);
}

TEST(KvrMemoryStreamEncryption, EnciphersWholeBlocksInPlaceFromThePosition) {
  TKVRDigest Password;
  Password.SetAsAnsiString("secret");
  TKVRMemoryStream Stream;
  for (int I = 0; I < 20; ++I) Stream.WriteByte(static_cast<uint8_t>(I));
  // A copy is needed because Encrypt overwrites the stream's own memory.
  const TKVRBytes Plain(Stream.Memory(), Stream.Memory() + 20);
  Stream.InitEncryption(Password);
  // Writing left the position at the end, and Encrypt works from the position onwards. A count of
  // 0 means up to the end: 20 bytes hold two whole blocks, and 4 bytes remain.
  Stream.SetPosition(0);
  Stream.Encrypt(0);
  EXPECT_EQ(Stream.Position(), 16) << "the partial block is left alone";
  EXPECT_EQ(TKVRBytes(Stream.Memory() + 16, Stream.Memory() + 20), TKVRBytes(Plain.begin() + 16, Plain.end()));
  // The same chain built by hand: the key is the digest's 16 bytes, the vector zero.
  TKVRBlowfish Oracle;
  Oracle.Init(Password.AsBytes(), 16, nullptr);
  TKVRBytes Expected = Plain;
  Oracle.Encrypt(Expected, 0);
  Oracle.Encrypt(Expected, 8);
  EXPECT_EQ(TKVRBytes(Stream.Memory(), Stream.Memory() + 16), TKVRBytes(Expected.begin(), Expected.begin() + 16));

  Stream.SetPosition(0);
  Stream.Decrypt(0);
  EXPECT_EQ(TKVRBytes(Stream.Memory(), Stream.Memory() + 20), Plain);
  // From the middle, with a count that is cut to whole blocks and then to what is there.
  Stream.SetPosition(4);
  // 15 is cut to one block of 8, so the position goes from 4 to 12.
  Stream.Encrypt(15);
  EXPECT_EQ(Stream.Position(), 12);
  EXPECT_EQ(TKVRBytes(Stream.Memory() + 12, Stream.Memory() + 20), TKVRBytes(Plain.begin() + 12, Plain.end()));
  Stream.SetPosition(4);
  Stream.Decrypt(15);
  EXPECT_EQ(TKVRBytes(Stream.Memory(), Stream.Memory() + 20), Plain) << "each call starts a fresh chain";
  Stream.SetPosition(4);
  // From position 4 there are 16 bytes left, exactly two blocks, hence the end position of 20.
  Stream.Encrypt(1000);
  EXPECT_EQ(Stream.Position(), 20) << "a count beyond the data takes what is there";
  Stream.SetPosition(4);
  Stream.Decrypt(0);
  EXPECT_EQ(TKVRBytes(Stream.Memory(), Stream.Memory() + 20), Plain);
}

TEST(KvrMemoryStreamEncryption, AStreamWithoutAKeyRefuses) {
  TKVRMemoryStream Stream;
  Stream.WriteInteger(1);
  Stream.WriteInteger(2);
  Stream.SetPosition(0);
  EXPECT_THROW(Stream.Encrypt(0), Exception);
  // Reading back the first integer shows both that the position is still 0 and that the data is
  // unchanged.
  EXPECT_EQ(Stream.ReadInteger(), 1) << "nothing was touched";
}

}  // namespace
}  // namespace kvr
