// Backup and update file headers as the store listing reads them, in the character set the input
// chooses. The signature is taken from the file's own digest bytes, so that the fuzzer reaches past
// the signature check; a header is either read whole or refused, never read beyond the file.
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/local/session/kvrlocalstore.h"
#include "tests/fuzz/kvrfuzz.h"

KVR_FUZZ_TARGET(storeheader) {
  using namespace kvr;
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const bool Backup = Input.Bool();
  const TKVRBytes Bytes = Input.Rest();
  TKVRMemoryStream File(CharacterSet);
  if (!Bytes.empty()) File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  TKVRDigest Signature;
  if (Bytes.size() >= 20) Signature.Read(Bytes.data() + 4);
  TKVRStoreFile Entry;
  const bool Read = ReadStoreFileHeader(File, CharacterSet, Signature, Backup, Entry);
  KVR_FUZZ_CHECK(Entry.NumTables() <= KVRMaxStoreFileTables);
  if (!Read) {
    KVR_FUZZ_CHECK(Entry.FileType() == sfOther);
    return 0;
  }
  KVR_FUZZ_CHECK(Entry.FileType() == (Backup ? sfBackup : sfUpdate));
  KVR_FUZZ_CHECK(Bytes.size() >= 20);
  for (const std::u16string& Table : Entry.Tables()) KVR_FUZZ_CHECK(Table.find(u'\t') != std::u16string::npos);
  return 0;
}
