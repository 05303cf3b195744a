// Stored forms of configuration objects: the input chooses the kind, the format version and the
// character set, then the rest is loaded as that kind's stored form (an object, or a list of them
// loaded twice, the second time matched by ID against what the first load made). What loads saves
// to a form that loads and saves to the same bytes. A loaded job also works out its next run.
#include <memory>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrjob.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrtextfilter.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

// One configuration per process: loading objects outside its lists leaves it as it is.
TKVRConfig& SharedConfig() {
  static TKVRConfig Config;
  return Config;
}

constexpr int32_t Versions[] = {106, 107, 199, 200, 203, 204, 205};

// 601: a count the remaining bytes cannot hold; 401: an owner ID (forms before 2.00) that no user
// has.
bool Accepted(const EKVRException& E) {
  return E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_DOES_NOT_EXIST;
}

std::unique_ptr<TKVRConfigObject> Make(uint32_t Kind, TKVRConfig& Config) {
  switch (Kind) {
    case 0: return std::make_unique<TKVRUser>(&Config);
    case 1: return std::make_unique<TKVRRole>(&Config);
    case 2: return std::make_unique<TKVRUserRole>(&Config);
    case 3: return std::make_unique<TKVRPrivilege>(&Config);
    case 4: return std::make_unique<TKVRDatabaseContainer>(&Config);
    case 5: return std::make_unique<TKVRStore>(&Config);
    case 6: return std::make_unique<TKVRUsers>(&Config);
    case 7: return std::make_unique<TKVRRoles>(&Config);
    case 8: return std::make_unique<TKVRDatabaseContainers>(&Config);
    case 9: return std::make_unique<TKVRStores>(&Config);
    case 10: return std::make_unique<TKVRModule>(&Config);
    case 11: return std::make_unique<TKVRTextFilter>(&Config);
    case 12: return std::make_unique<TKVRWordGenerator>(&Config);
    case 13: return std::make_unique<TKVRMigrator>(&Config);
    case 14: return std::make_unique<TKVRModules>(&Config);
    case 15: return std::make_unique<TKVRTextFilters>(&Config);
    case 16: return std::make_unique<TKVRWordGenerators>(&Config);
    case 17: return std::make_unique<TKVRMigrators>(&Config);
    case 18: return std::make_unique<TKVRJob>(&Config);
    default: return std::make_unique<TKVRJobs>(&Config);
  }
}

// A loaded schedule answers its next run in bounded time, whatever its stored dates and interval.
void NextRuns(TKVRConfigObject& Object) {
  static const int64_t Now = [] {
    int32_t Date = 0;
    PartsToDate({2027, 3, 2}, false, Date);
    return int64_t{Date} * KVRMSecsPerDay + KVRMSecsPerDay / 2;
  }();
  if (auto* Job = dynamic_cast<TKVRJob*>(&Object)) Job->GetNextRun(Now);
  if (auto* Jobs = dynamic_cast<TKVRJobs*>(&Object))
    for (int32_t I = 0; I < Jobs->Count(); ++I) Jobs->GetJob(I)->GetNextRun(Now);
}

bool IsList(uint32_t Kind) { return (Kind >= 6 && Kind <= 9) || (Kind >= 14 && Kind <= 17) || Kind == 19; }

TKVRBytes SaveForm(TKVRConfigObject& Object, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Object.Save(Stream, false);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

void LoadForm(TKVRConfigObject& Object, const TKVRBytes& Bytes, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  Object.Load(Stream);
}

}  // namespace

KVR_FUZZ_TARGET(configobject) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint32_t Kind = Input.Pick(20);
  const int32_t Version = Versions[Input.Pick(std::size(Versions))];
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const TKVRBytes Bytes = Input.Rest();
  TKVRConfig& Config = SharedConfig();
  Config.SetCharacterSet(CharacterSet);
  Config.SetVersion(VersionOf(Version));
  std::unique_ptr<TKVRConfigObject> Object = Make(Kind, Config);
  // Lists are loaded twice: the second load matches the stored items by ID.
  const int Loads = IsList(Kind) ? 2 : 1;
  try {
    for (int I = 0; I < Loads; ++I) LoadForm(*Object, Bytes, CharacterSet);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(Accepted(E));
    return 0;
  }
  NextRuns(*Object);
  // The round trip in the current format: what is saved loads and saves to the same bytes.
  Config.SetVersion(KVRCatalogVersion);
  const TKVRBytes Form = SaveForm(*Object, CharacterSet);
  std::unique_ptr<TKVRConfigObject> Again = Make(Kind, Config);
  LoadForm(*Again, Form, CharacterSet);
  KVR_FUZZ_CHECK(SaveForm(*Again, CharacterSet) == Form);
  return 0;
}
