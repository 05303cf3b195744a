// Configuration files: the first byte chooses whether the engine expects the file enciphered, the
// rest is the whole file (header and body), opened by the file manager into a configuration. What
// opens is written back through an update, read by a second configuration, and both save to the
// same bytes.
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconfigfile.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

constexpr const char16_t* ConfigFileName = u"KVRConfig.KVRCfg";

class TFuzzConfigManager : public TKVRConfigObjectManager {
 public:
  TFuzzConfigManager(TKVRConfig* Config, TKVRLockManager* Locks, TKVRFileManager* Files, bool Encrypt)
      : TKVRConfigObjectManager(Config, Locks, Files), FEncrypt(Encrypt) {
    SetFileName(ConfigFileName);
    SetBackupCopyFileName(u"KVRConfig.Old");
    OnSaveConfigObject = [Config](TKVRConfigObject*) { Config->SetVersion(KVRCatalogVersion); };
  }

 protected:
  void GetSignatureDigest(TKVRDigest& Digest) override { Digest.SetAsString(KVRDefaultSignature); }
  bool ValidateSignature(const TKVRDigest& Digest) override {
    TKVRDigest Mine;
    Mine.SetAsString(KVRDefaultSignature);
    return Digest.Compare(Mine);
  }
  bool GetEncrypted() override { return FEncrypt; }
  void GetPasswordDigest(TKVRDigest& Digest) override { Digest.SetAsString(KVRDefaultEncryptionPassword); }

 private:
  bool FEncrypt;
};

// Two engines' configurations, made once (a new configuration is expensive: the Administrator's
// password is hashed) and brought back to a new one's content before each input.
struct TEngines {
  TEngines() : Pristine(csUnicode) {
    Files.Initialize();
    First.SetCharacterSet(csUnicode);
    Second.SetCharacterSet(csUnicode);
    First.Save(Pristine, false);
  }
  // Both back to a new configuration's content: a failed load leaves a partly loaded tree, and the
  // lists an older stored version lacks would keep it.
  void Reset() {
    for (TKVRConfig* Config : {&First, &Second}) {
      Pristine.SetPosition(0);
      Config->Load(Pristine);
    }
  }
  TKVRMemoryFileManager Files;
  TKVRConfig First;
  TKVRConfig Second;
  TKVRMemoryStream Pristine;
};

TEngines& Engines() {
  static TEngines Shared;
  return Shared;
}

// Damaged or foreign files: 100 (header checks, sizes, newer versions), 601 (counts past the data),
// and what validating a loaded tree refuses.
bool Accepted(const EKVRException& E) {
  switch (E.ErrorCode()) {
    case KVR_ERROR_METADATA:
    case KVR_ERROR_CORRUPT:
    case KVR_ERROR_SYSTEM_OBJECT:
    case KVR_ERROR_ALREADY_EXISTS:
    case KVR_ERROR_DOES_NOT_EXIST:
    case KVR_ERROR_MAXIMUM_REACHED:
    case KVR_ERROR_INVALID_IDENTIFIER:
      return true;
    default:
      return false;
  }
}

TKVRBytes SavedForm(TKVRConfig& Config) {
  TKVRMemoryStream Stream(Config.CharacterSet());
  Config.Save(Stream, false);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

}  // namespace

KVR_FUZZ_TARGET(configfile) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const bool Encrypt = Input.Bool();
  const TKVRBytes File = Input.Rest();
  TEngines& E = Engines();
  E.Reset();
  if (E.Files.FileExists(ConfigFileName, {})) E.Files.DeleteFile(ConfigFileName);
  {
    std::unique_ptr<TKVRFileStream> Stream = E.Files.CreateFile(ConfigFileName, {});
    if (!File.empty()) Stream->Write(File.data(), static_cast<int32_t>(File.size()));
  }

  TTestLockManager FirstLocks(&E.First, &E.Files, u"Config.KVRLck");
  FirstLocks.Open();
  TFuzzConfigManager First(&E.First, &FirstLocks, &E.Files, Encrypt);
  First.Initialize();
  try {
    First.Open();
  } catch (const EKVRException& Error) {
    KVR_FUZZ_CHECK(Accepted(Error));
    KVR_FUZZ_CHECK(!First.Opened());
    return 0;
  }
  // Written back in the current format; what a second engine reads saves to the same bytes.
  First.BeginUpdate();
  E.First.SetModified(true);
  First.EndUpdate();
  const TKVRBytes Written = SavedForm(E.First);
  First.Close();

  TTestLockManager SecondLocks(&E.Second, &E.Files, u"Config.KVRLck");
  SecondLocks.Open();
  TFuzzConfigManager Second(&E.Second, &SecondLocks, &E.Files, Encrypt);
  Second.Initialize();
  Second.Open();
  Second.BeginRead();
  KVR_FUZZ_CHECK(SavedForm(E.Second) == Written);
  Second.EndRead();
  return 0;
}
