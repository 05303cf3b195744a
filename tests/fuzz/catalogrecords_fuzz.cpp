// Stored column and index lists of a table, a schema's procedure, function and view lists and the
// record of a whole schema: the input chooses which, the catalog version and the character set, then
// the rest is loaded as that form (an index list over a table of three columns of IDs 1 to 3; a schema
// record into the catalog's Default schema). What loads saves in the newest form to bytes that load
// and save to the same bytes.
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrview.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

TKVRConfig& SharedConfig() {
  static TKVRConfig Config;
  return Config;
}

constexpr int32_t Versions[] = {100, 105, 107, 202, 203, 204, 205};

// Which list the input is loaded as; the first two keep the meaning of the first byte's low bit.
enum TListKind : uint8_t { lkColumns, lkIndexes, lkProcedures, lkFunctions, lkSchema, lkViews, lkCount };

// A table as the lists see it: columns first, then indexes over them; and a schema's routines.
struct TTable {
  explicit TTable(Currency Version) {
    Catalog.SetVersion(Version);
    Indexes.SetColumns(&Columns);
    Columns.SetParent(&Owner);
    Indexes.SetParent(&Owner);
    Procedures.SetParent(&Owner);
    Functions.SetParent(&Owner);
    Views.SetParent(&Owner);
  }
  void AddColumns() {
    const int32_t Types[] = {dtInteger, dtCharacter, dtLargeObject};
    for (int32_t I = 0; I < 3; ++I) {
      std::unique_ptr<TKVRConfigObject> Made(Columns.GetNewObject());
      auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
      Column->SetName(u"C" + std::u16string(1, char16_t(u'1' + I)));
      Column->SetDataType(Types[I]);
      if (Types[I] == dtCharacter) Column->SetLength(20);
      Columns.Add(Column);
      Made.release();
      Column->SetID(I + 1);
    }
  }
  TKVRConfigObject& List(TListKind Kind) {
    switch (Kind) {
      case lkIndexes: return Indexes;
      case lkProcedures: return Procedures;
      case lkFunctions: return Functions;
      case lkSchema: return *Catalog.DefaultSchema();
      case lkViews: return Views;
      default: return Columns;
    }
  }

  TKVRCatalog Catalog{&SharedConfig()};
  TKVRConfigObject Owner{&SharedConfig()};
  TKVRCatalogColumns Columns{&SharedConfig(), &Catalog};
  TKVRCatalogIndexes Indexes{&SharedConfig(), &Catalog};
  TKVRProcedures Procedures{&SharedConfig(), &Catalog};
  TKVRFunctions Functions{&SharedConfig(), &Catalog};
  TKVRViews Views{&SharedConfig(), &Catalog};
};

TKVRBytes SaveForm(TKVRConfigObject& List, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  List.Save(Stream, false);
  return TKVRBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

void LoadForm(TKVRConfigObject& List, const TKVRBytes& Bytes, int32_t CharacterSet) {
  TKVRMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  List.Load(Stream);
}

}  // namespace

KVR_FUZZ_TARGET(catalogrecords) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const auto Kind = static_cast<TListKind>(Input.Pick(lkCount));
  const bool IndexList = Kind == lkIndexes;
  const int32_t Version = Versions[Input.Pick(std::size(Versions))];
  const int32_t CharacterSet = Input.Bool() ? csUnicode : csAnsi;
  const TKVRBytes Bytes = Input.Rest();
  SharedConfig().SetCharacterSet(CharacterSet);
  auto Table = std::make_unique<TTable>(VersionOf(Version));
  if (IndexList) Table->AddColumns();
  try {
    LoadForm(Table->List(Kind), Bytes, CharacterSet);
  } catch (const EKVRException& E) {
    // A routine, view or schema record older than 2.00 names its owner by user ID, which must exist;
    // a schema holds at most 4095 tables and views.
    const bool OwnerByID =
        (Kind == lkProcedures || Kind == lkFunctions || Kind == lkSchema || Kind == lkViews) && Version < 200;
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_CORRUPT || (OwnerByID && E.ErrorCode() == KVR_ERROR_DOES_NOT_EXIST) ||
                   (Kind == lkSchema && E.ErrorCode() == KVR_ERROR_MAXIMUM_REACHED));
    return 0;
  }
  // Sizes come from the descriptors, never from the stored bytes: the layout stays inside the row.
  const TKVRColumns& Rows = Table->Columns;
  for (int32_t I = 0; I < Rows.Count(); ++I)
    KVR_FUZZ_CHECK(Rows.Items(I)->RowOffset() >= RowHeaderSize && Rows.Items(I)->RowOffset() <= Rows.RowsetRowSize());
  if (Kind == lkSchema) {
    // The list of all tables and views follows what loaded: every table, then every view.
    auto& Schema = static_cast<TKVRSchema&>(Table->List(Kind));
    KVR_FUZZ_CHECK(Schema.VirtualTables().Count() == Schema.Tables().Count() + Schema.Views().Count());
  }

  Table->Catalog.SetVersion(KVRCatalogVersion);
  const TKVRBytes Form = SaveForm(Table->List(Kind), CharacterSet);
  auto Again = std::make_unique<TTable>(KVRCatalogVersion);
  if (IndexList) Again->AddColumns();
  LoadForm(Again->List(Kind), Form, CharacterSet);
  KVR_FUZZ_CHECK(SaveForm(Again->List(Kind), CharacterSet) == Form);
  return 0;
}
