// Stored base tables with their columns, indexes, triggers and constraints: the input chooses the
// catalog version and the character set, then the rest is loaded as one table record. What loads
// saves in the newest form to bytes that load and save to the same bytes.
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

TKVRConfig& SharedConfig() {
  static TKVRConfig Config;
  return Config;
}

constexpr int32_t Versions[] = {102, 103, 105, 200, 203, 204, 205};

class TTables : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRConfigObject* CreateObject() override { return new TKVRBaseTable(Config(), nullptr, Catalog()); }
};

// A catalog holding one list of tables; the loaded table lives in it, so its foreign keys can look
// their neighbours up.
struct TSchema {
  explicit TSchema(Currency Version) {
    Catalog.SetVersion(Version);
    Tables.SetParent(&Catalog);
    Table = static_cast<TKVRBaseTable*>(Tables.GetNewObject());
    Table->SetName(u"T");
    Tables.Insert(0, Table);
  }
  TKVRCatalog Catalog{&SharedConfig()};
  TTables Tables{&SharedConfig(), &Catalog};
  TKVRBaseTable* Table = nullptr;
};

TKVRBytes SaveForm(TKVRBaseTable& Table, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Table.Save(Stream, false);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

void LoadForm(TKVRBaseTable& Table, const TKVRBytes& Bytes, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  Table.Load(Stream);
}

}  // namespace

KVR_FUZZ_TARGET(tablerecords) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const int32_t Version = Versions[Input.Pick(std::size(Versions))];
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const TKVRBytes Bytes = Input.Rest();
  SharedConfig().SetCharacterSet(CharacterSet);
  auto Schema = std::make_unique<TSchema>(VersionOf(Version));
  try {
    LoadForm(*Schema->Table, Bytes, CharacterSet);
  } catch (const EKVRException& E) {
    // A record may name an owner (user or object) this configuration does not hold: 401, as loading
    // any catalog of another configuration answers.
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT || E.ErrorCode() == KVR_ERROR_DOES_NOT_EXIST);
    return 0;
  }
  Schema->Catalog.SetVersion(KVRCatalogVersion);
  const TKVRBytes Form = SaveForm(*Schema->Table, CharacterSet);
  auto Again = std::make_unique<TSchema>(KVRCatalogVersion);
  LoadForm(*Again->Table, Form, CharacterSet);
  KVR_FUZZ_CHECK(SaveForm(*Again->Table, CharacterSet) == Form);
  return 0;
}
