// Update records from another site, loaded into a table that holds three rows: the first byte
// chooses the way in (an update file section read record by record, plain or deflated; an update
// stream; or the records listed as rows of another table), the second the load options, and the
// rest is the section. Every failure is error 1305, and a record that is refused leaves the rows as
// they were.
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/storage/table_manager_fixtures.h"
#include "tests/storage/table_row_fixture.h"

namespace {

using namespace kvr;

// Parts receives the updates; Listing can hold the same records as plain rows. Both are defined in
// the catalog, but a table has no manager to close until Open is called for it.
struct TSite {
  TSite() {
    Parts = Catalog.NewTable(u"Parts", 1);
    TKVRCatalogColumn* Code = Catalog.AddColumn(Parts, u"Code", dtInteger);
    TKVRCatalogColumn* Name = Catalog.AddColumn(Parts, u"Name", dtCharacter, 20);
    Catalog.AddColumn(Parts, u"Qty", dtInteger);
    Catalog.AddColumn(Parts, u"Price", dtFloat);
    // The key spans both columns, so a record with Code 1 and another Name does not collide with
    // the row (1, "one").
    Catalog.AddIndex(Parts, u"Key", itPrimaryKey, {Code, Name});
    Listing = Catalog.NewTable(u"Listing", 2);
    Catalog.AddColumn(Listing, u"TableName", dtCharacter, 40);
    Catalog.AddColumn(Listing, u"Operation", dtCharacter, 10);
    Catalog.AddColumn(Listing, u"Stamp", dtTimeStamp);
    Catalog.AddColumn(Listing, u"IDs", dtCharacter, 200);
    Catalog.AddColumn(Listing, u"KeyText", dtCharacter, 200);
    Catalog.AddColumn(Listing, u"ColumnText", dtCharacter, 200);
  }
  // Listing is opened in mode 3 only, so its lookup may give null. Closing here comes before the
  // members are destroyed, while the catalog and database still exist.
  ~TSite() {
    for (TKVRBaseTable* Table : {Parts, Listing})
      if (TKVRSchemaObjectManager* Manager = Database.Managers->Get(Table, false)) Manager->Close(false, true, true);
  }
  TKVRTableManager& Open(TKVRBaseTable* Table) { return test::TTableManagerFixture::Open(Database, Table); }

  test::TTableManagerFixture Catalog;
  // Declared ahead of Database, which is built on it: members are destroyed in reverse order, so
  // the folder outlives the database.
  TScratchFolder Folder;
  test::TTestTableDatabase Database{Folder};
  TKVRBaseTable* Parts;
  TKVRBaseTable* Listing;
};

// Values are set from item 1, where the columns added by TSite begin; Price, item 4, is not set.
void InsertPart(TKVRTableManager& Manager, int32_t Code, const std::u16string& Name, int32_t Qty) {
  TTableRow New(Manager);
  New.Values->Items(1)->SetAsInteger(Code);
  New.Values->Items(2)->SetAsString(Name);
  New.Values->Items(3)->SetAsInteger(Qty);
  int32_t Number = 0, Version = 0, Counter = 0;
  Manager.InsertRow(*New.Values, Number, Version, Counter, false);
}

// Every row slot as text, deleted ones marked, so any change shows.
std::u16string Rows(TKVRTableManager& Manager) {
  // Slots are numbered from 1 and item 0 is left out of the text. A live row with a null Price
  // gives "live|1|one|10|-".
  std::u16string Result;
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    TTableRow Row(Manager);
    Manager.CopyRow(Number, *Row.Row);
    Row.Values->SetRow(nullptr);
    Row.Values->SetRow(Row.Row.get());
    Result += Row.Row->Status() == rsDeleted ? u"deleted" : u"live";
    for (int32_t I = 1; I < Row.Values->Count(); ++I)
      Result += u"|" + (Row.Values->Items(I)->IsNull() ? std::u16string(u"-") : Row.Values->Items(I)->AsString());
    Result += u"\n";
  }
  return Result;
}

void CheckLoadError(const EKVRException& E) { KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_LOAD_UPDATES); }

}  // namespace

KVR_FUZZ_TARGET(updaterecords) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint32_t Mode = Input.Pick(4);
  const uint8_t OptionBits = Input.Byte();
  TKVRLoadUpdatesOptions Options;
  // The bits combine freely: 5 merges duplicate inserts and inserts missing updates. Higher bits
  // are ignored.
  if (OptionBits & 1) Options.Include(loMergeDuplicateInserts);
  if (OptionBits & 2) Options.Include(loIgnoreMissingUpdates);
  if (OptionBits & 4) Options.Include(loInsertMissingUpdates);
  const std::vector<uint8_t> Bytes = Input.Rest();
  TKVRMemoryStream Section(csAnsi);
  if (!Bytes.empty()) Section.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Section.SetPosition(0);

  TSite Site;
  TKVRTableManager& Parts = Site.Open(Site.Parts);
  InsertPart(Parts, 1, u"one", 10);
  InsertPart(Parts, 2, u"two", 20);
  InsertPart(Parts, 5, u"abc", 50);
  Parts.BeginLoadUpdates(false);
  // The stream form takes the whole section in one call, so only the error code is checked and the
  // rows are not compared.
  if (Mode == 2) {
    try {
      Parts.LoadUpdatesFromStream(Section, Section.Size(), Options);
    } catch (const EKVRException& E) {
      CheckLoadError(E);
    }
  } else {
    TKVRTableManager* Listing = Mode == 3 ? &Site.Open(Site.Listing) : nullptr;
    const int32_t Compression = Mode == 1 ? 6 : 0;
    int64_t Current = 0;
    // Each successful read moves on by at least 4 bytes, so the loop ends; an empty section never
    // enters it.
    while (Section.Position() < Section.Size()) {
      // Taken anew for each record, since the one before may have changed the rows.
      const std::u16string Before = Rows(Parts);
      const int64_t Position = Section.Position();
      try {
        const int32_t Consumed = Parts.LoadNextUpdate(Section, Section.Size(), Current, Compression);
        KVR_FUZZ_CHECK(Consumed >= 4 && Section.Position() == Position + Consumed);
      } catch (const EKVRException& E) {
        CheckLoadError(E);
        KVR_FUZZ_CHECK(Rows(Parts) == Before);
        // After a failed read the start of the next record is unknown, so the walk stops. A record
        // refused in the step below is already consumed, so the loop goes on to the next.
        break;
      }
      try {
        if (Listing)
          Parts.LoadUpdatesIntoTable(*Listing);
        else
          Parts.LoadUpdate(Options);
      } catch (const EKVRException& E) {
        CheckLoadError(E);
        KVR_FUZZ_CHECK(Rows(Parts) == Before);
      }
      // Listing a record writes to the other table, so Parts must stay the same even on success.
      if (Listing) KVR_FUZZ_CHECK(Rows(Parts) == Before);
    }
  }
  // Reached after load errors too, because the handlers above break or carry on and do not return;
  // it pairs with BeginLoadUpdates.
  Parts.EndLoadUpdates(false);
  return 0;
}
