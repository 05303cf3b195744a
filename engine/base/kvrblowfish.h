// The Blowfish block cipher (64-bit blocks, 16 rounds) in cipher-block-chaining mode, keyed with the
// MD5 digest of a password. Callers encipher whole 8-byte blocks only; a trailing partial block stays
// in clear. A cipher object is used by one thread at a time.
//
// Block layout: the first four bytes of a block are the left 32-bit half and the next four the right
// one, most significant byte first, before and after the rounds. CBC: each plaintext block is combined
// by exclusive or with the previous ciphertext block (the initialisation vector for the first) before
// it is enciphered.
#pragma once

#include <array>
#include <cstdint>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRBlowfish : public TKVRBaseObject {
 public:
  // Unkeyed: the initial boxes and a zero initialisation vector. Init before use.
  TKVRBlowfish();
  TKVRBlowfish(const TKVRBlowfish&) = delete;
  TKVRBlowfish& operator=(const TKVRBlowfish&) = delete;

  // Expands the first Len bytes of Key (Len at least 1; the key is taken cyclically) by the standard key
  // schedule; the initialisation vector and the chaining value become the 8 bytes at IV, or zeros.
  void Init(const uint8_t* Key, int32_t Len, const uint8_t* IV);
  // As above; IV nullptr (or shorter than 8 bytes) means eight zero bytes. Len is cut to Key's size.
  void Init(const TKVRBytes& Key, int32_t Len, const TKVRBytes* IV);
  // Enciphers the 8 bytes at Block + Offset in place; they become the chaining value.
  void Encrypt(TKVRBytes& Block, int32_t Offset);
  void Encrypt(pKVRByteArray Block, int32_t Offset);
  // Deciphers the 8 bytes at Block + Offset in place; their ciphertext becomes the chaining value.
  void Decrypt(TKVRBytes& Block, int32_t Offset);
  void Decrypt(pKVRByteArray Block, int32_t Offset);
  // The chaining value goes back to the initialisation vector.
  void Reset();
  // The plain block function (no chaining) on the 8 bytes at Block.
  void EncipherBlock(uint8_t* Block) const;

 private:
  std::array<uint8_t, 8> FInitBlock{};
  std::array<uint8_t, 8> FLastBlock{};
  std::array<uint32_t, 18> FPBox{};
  std::array<std::array<uint32_t, 256>, 4> FSBox{};

  uint32_t Round(uint32_t X) const;
  void EncipherHalves(uint32_t& Left, uint32_t& Right) const;
  void DecipherHalves(uint32_t& Left, uint32_t& Right) const;
};

}  // namespace kvr
