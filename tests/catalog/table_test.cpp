// Base tables: the lock space, size setters and validation, the structure checksum, publishing, the
// stored record (newest form byte for byte, older versions), and the constraint helpers of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

// The cases fit three areas that follow each other without a gap. Shared and exclusive locks use
// 4096 bytes a slot from 12289, so slot 4096 starts at 12289 + 4095 * 4096 = 16785409 and ends at
// 16789504. Transaction locks use one byte a slot from 16789505 to 16793600. Read and write locks
// again use 4096 bytes a slot from 16793601.
TEST(TableLockSpace, SlotsOneAndLast) {
  struct TCase {
    int32_t Slot;
    TKVRLockType Type;
    // Index numbers the ranges through all three areas: slot 1 has 3, 4099 and 8195, and slot 4096
    // lies 4095 higher in each, at 4098, 8194 and 12290. A lock type without a range gives -1.
    int32_t Offset, Range, Index;
  };
  const TCase Cases[] = {
      {1, ltShared, 12289, 4096, 3},           {1, ltExclusive, 12289, 4096, 3},
      {1, ltTransaction, 16789505, 1, 4099},   {1, ltRead, 16793601, 4096, 8195},
      {1, ltWrite, 16793601, 4096, 8195},      {4096, ltShared, 16785409, 4096, 4098},
      {4096, ltTransaction, 16793600, 1, 8194}, {4096, ltWrite, 33566721, 4096, 12290},
      {4096, ltNone, 0, 0, -1},
  };
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  for (const TCase& C : Cases) {
    // SetLockSlot does not depend on the table having been opened or saved; the three lock getters
    // work from the slot alone, so one table serves all cases.
    T->SetLockSlot(C.Slot);
    EXPECT_EQ(T->GetLockSpaceOffset(C.Type), C.Offset) << C.Slot << "/" << int(C.Type);
    EXPECT_EQ(T->GetLockSpaceRange(C.Type), C.Range) << C.Slot << "/" << int(C.Type);
    EXPECT_EQ(T->GetLockIndex(C.Type), C.Index) << C.Slot << "/" << int(C.Type);
  }
}

TEST(TableSizes, DefaultsFollowTheCharacterSet) {
  // Two catalogs side by side, because the character set belongs to the fixture and not to a
  // single table.
  TTablesFixture Ansi(csAnsi), Wide(csUnicode);
  TKVRBaseTable* A = Ansi.AddTable(u"T");
  TKVRBaseTable* W = Wide.AddTable(u"T");
  EXPECT_EQ(A->IndexPageSize(), 4096);
  EXPECT_EQ(W->IndexPageSize(), 8192);
  EXPECT_EQ(A->BlobBlockSize(), 512);
  EXPECT_EQ(W->PublishBlockSize(), 1024);
  EXPECT_EQ(A->MaxRowBufferSize(), 32768);
  EXPECT_EQ(A->MaxIndexBufferSize(), 65536);
  EXPECT_EQ(A->UserVersion(), Currency::FromRaw(10000));
  // The row size has no fixed default, so the test checks the rule it must keep: a multiple of 8
  // even before a column is added.
  EXPECT_EQ(A->RowsetRowSize() % 8, 0);
}

// Two rules are at work. Page, block and row sizes go up to the next multiple of 8, as 65 to 72
// and 1001 to 1008. Buffer sizes are raised to a floor, as 1000 to 8192 for the index buffer and 0
// to 4096 for the publish buffer, while 5000 lies above its floor and is kept.
TEST(TableSizes, SettersRoundAndRaiseToTheFloor) {
  struct TCase {
    const char* What;
    std::function<void(TKVRBaseTable&, int32_t)> Set;
    std::function<int32_t(const TKVRBaseTable&)> Get;
    int32_t Given, Stored;
  };
  const TCase Cases[] = {
      {"index page", &TKVRBaseTable::SetIndexPageSize, &TKVRBaseTable::IndexPageSize, 4100, 4104},
      {"index page", &TKVRBaseTable::SetIndexPageSize, &TKVRBaseTable::IndexPageSize, 4096, 4096},
      {"blob block", &TKVRBaseTable::SetBlobBlockSize, &TKVRBaseTable::BlobBlockSize, 65, 72},
      {"publish block", &TKVRBaseTable::SetPublishBlockSize, &TKVRBaseTable::PublishBlockSize, 129, 136},
      {"row size", &TKVRBaseTable::SetRowsetRowSize, &TKVRBaseTable::RowsetRowSize, 1001, 1008},
      {"index buffer", &TKVRBaseTable::SetMaxIndexBufferSize, &TKVRBaseTable::MaxIndexBufferSize, 1000, 8192},
      {"row buffer", &TKVRBaseTable::SetMaxRowBufferSize, &TKVRBaseTable::MaxRowBufferSize, 10, 4096},
      {"blob buffer", &TKVRBaseTable::SetMaxBlobBufferSize, &TKVRBaseTable::MaxBlobBufferSize, 5000, 5000},
      {"publish buffer", &TKVRBaseTable::SetMaxPublishBufferSize, &TKVRBaseTable::MaxPublishBufferSize, 0, 4096},
  };
  for (const TCase& C : Cases) {
    TTablesFixture F;
    TKVRBaseTable* T = F.AddTable(u"T");
    // Creating the table may itself mark the catalog, so the mark is cleared before the setter
    // under test runs.
    F.Catalog.SetModified(false);
    const int32_t Before = C.Get(*T);
    C.Set(*T, C.Given);
    EXPECT_EQ(C.Get(*T), C.Stored) << C.What << " " << C.Given;
    // What counts is the stored value and not the given one: the catalog is marked when the value
    // after rounding differs from the one before. The case that sets the default 4096 again must
    // leave it unmarked.
    EXPECT_EQ(F.Catalog.Modified(), Before != C.Stored) << C.What;
    // Whatever a setter has rounded or raised here must also pass validation.
    EXPECT_EQ(ErrorOf([&] { T->Validate(); }), u"(none)") << C.What;
  }
}

TEST(TableSizes, SettingTheSameValueLeavesTheCatalogUnmarked) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  F.Catalog.SetModified(false);
  // These are the defaults of an ANSI table, so none of the three calls changes anything and no
  // needless save of the catalog is asked for.
  T->SetIndexPageSize(4096);
  T->SetMaxIndexBufferSize(65536);
  T->SetPublishCompression(0);
  EXPECT_FALSE(F.Catalog.Modified());
}

// The frame around the detail text. It holds the table name T, so the tests that use it must name
// their table T.
std::u16string MetadataText(std::u16string_view Detail) {
  return u"There is an error in the metadata for the table T (" + std::u16string(Detail) + u")";
}

// The spoilt sizes are multiples of 8 already, so the setters store them as given and the minimum
// is what fails. 1536 is refused only because the Unicode minimum is 2048; the ANSI one is 1024.
// Compression is tried just outside its range on both sides, with 10 and -1.
TEST(TableValidate, EveryCheckInOrder) {
  struct TCase {
    int32_t CharacterSet;
    std::function<void(TKVRBaseTable&)> Spoil;
    std::u16string Detail;
  };
  const TCase Cases[] = {
      {csAnsi, [](TKVRBaseTable& T) { T.SetIndexPageSize(1000); }, u"The index page size is below the minimum of 1024"},
      {csUnicode, [](TKVRBaseTable& T) { T.SetIndexPageSize(1536); },
       u"The index page size is below the minimum of 2048"},
      {csAnsi, [](TKVRBaseTable& T) { T.SetBlobBlockSize(56); }, u"The BLOB block size is below the minimum of 64"},
      {csUnicode, [](TKVRBaseTable& T) { T.SetPublishBlockSize(120); },
       u"The published updates log block size is below the minimum of 128"},
      {csAnsi, [](TKVRBaseTable& T) { T.SetPublishCompression(10); }, u"The compression 10 is invalid"},
      {csAnsi, [](TKVRBaseTable& T) { T.SetPublishCompression(-1); }, u"The compression -1 is invalid"},
      // The first failing check wins.
      {csAnsi,
       [](TKVRBaseTable& T) {
         // Compression is spoilt first and the BLOB block second, yet the BLOB message is
         // expected. The order of the checks decides, not the order of the changes.
         T.SetPublishCompression(10);
         T.SetBlobBlockSize(8);
       },
       u"The BLOB block size is below the minimum of 64"},
  };
  for (const TCase& C : Cases) {
    TTablesFixture F(C.CharacterSet);
    TKVRBaseTable* T = F.AddTable(u"T");
    C.Spoil(*T);
    int32_t Code = 0;
    EXPECT_EQ(ErrorOf([&] { T->Validate(); }, &Code), MetadataText(C.Detail));
    EXPECT_EQ(Code, 100);
  }
}

// Setters round, a stored form need not: a loaded size that is no multiple of 8 is refused.
TEST(TableValidate, LoadedSizesThatAreNoMultipleOfEight) {
  struct TCase {
    std::function<void(TKVRBaseTable&)> Set;
    int32_t Value;  // distinctive, so it is found in the record by its bytes
    std::u16string Detail;
  };
  const TCase Cases[] = {
      {[](TKVRBaseTable& T) { T.SetIndexPageSize(4104); }, 4104, u"The index page size must be a multiple of 8"},
      {[](TKVRBaseTable& T) { T.SetBlobBlockSize(1000); }, 1000, u"The BLOB block size must be a multiple of 8"},
      {[](TKVRBaseTable& T) { T.SetPublishBlockSize(2000); }, 2000,
       u"The published updates log block size must be a multiple of 8"},
  };
  for (const TCase& C : Cases) {
    TTablesFixture F;
    TKVRBaseTable* T = F.AddTable(u"T");
    C.Set(*T);
    TKVRMemoryStream Stream(csAnsi);
    T->Save(Stream, false);
    pKVRByteArray Bytes = Stream.Memory();
    int32_t Patched = 0;
    // The record is searched byte by byte because the offset of the field is not fixed: it depends
    // on the strings and lists before it.
    for (int32_t I = 0; I + 4 <= Stream.Size(); ++I) {
      // Puts four bytes together with the lowest first, the order in which the stream writes an
      // integer.
      const int32_t Value = Bytes[I] | Bytes[I + 1] << 8 | Bytes[I + 2] << 16 | Bytes[I + 3] << 24;
      if (Value != C.Value) continue;
      // Taking 2 from the lowest byte needs no borrow for any of the three values: 4104 becomes
      // 4102, 1000 becomes 998 and 2000 becomes 1998. All stay above their minimum, so the
      // multiple of 8 is the check that has to fail.
      Bytes[I] = static_cast<uint8_t>(Bytes[I] - 2);
      ++Patched;
    }
    // Exactly one match shows that the value stands in the record once, so the byte changed was
    // that of the intended field.
    ASSERT_EQ(Patched, 1);
    Stream.SetPosition(0);
    TKVRBaseTable Spoilt(&F.Config, nullptr, &F.Catalog);
    // Loading takes the odd size as it is; the refusal comes from Validate, which therefore has to
    // run on a table that was read.
    Spoilt.Load(Stream);
    Spoilt.SetName(u"T");
    EXPECT_EQ(ErrorOf([&] { Spoilt.Validate(); }), MetadataText(C.Detail));
  }
}

TEST(TableValidate, RowSizeFollowsTheColumns) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  F.AddColumn(T, u"V", dtCharacter, 13);
  // Validate does more than check: it sets the row size from the columns, rounded up to a multiple
  // of 8. Code that changes columns cannot rely on the row size until this has run.
  T->Validate();
  EXPECT_EQ(T->RowsetRowSize(), RoundUpToMultipleOf8(T->Columns().RowsetRowSize()));
  EXPECT_EQ(T->RowsetRowSize() % 8, 0);
  EXPECT_GE(T->RowsetRowSize(), T->Columns().RowsetRowSize());
}

// A name starting with a digit fails with code 406. With the maintenance flag set the same table
// and name pass, so a working copy may carry a name that a user could not give.
TEST(TableValidate, NameRulesAreSkippedForAWorkingCopy) {
  TTablesFixture F;
  TKVRBaseTable T(&F.Config, nullptr, &F.Catalog);
  T.SetName(u"1st");
  int32_t Code = 0;
  ErrorOf([&] { T.Validate(); }, &Code);
  EXPECT_EQ(Code, 406);
  T.SetMaintenance(true);
  EXPECT_EQ(ErrorOf([&] { T.Validate(); }), u"(none)");
}

// CRC32 works out the value from the present definition, SetCheckSum stores it, and CheckSum
// returns what was stored. A change that does not touch the layout of the data must leave the
// value alone, so texts, triggers, constraints, buffer sizes and the lock slot are left out. The
// user version counts although it moves no data.
TEST(TableCheckSum, ChangesWithStructureOnly) {
  struct TCase {
    const char* What;
    std::function<void(TTablesFixture&, TKVRBaseTable&)> Change;
    bool Changes;
  };
  const TCase Cases[] = {
      {"description", [](TTablesFixture&, TKVRBaseTable& T) { T.SetDescription(u"Rows"); }, false},
      {"attributes", [](TTablesFixture&, TKVRBaseTable& T) { T.SetAttributes(u"A=1"); }, false},
      {"trigger", [](TTablesFixture& F, TKVRBaseTable& T) { F.AddTrigger(&T, u"Tr", tatBefore, tatInsert); }, false},
      {"constraint",
       [](TTablesFixture& F, TKVRBaseTable& T) { F.AddConstraint(&T, u"C", ctCheck, {}); }, false},
      {"buffer size", [](TTablesFixture&, TKVRBaseTable& T) { T.SetMaxRowBufferSize(65536); }, false},
      {"lock slot", [](TTablesFixture&, TKVRBaseTable& T) { T.SetLockSlot(7); }, false},
      {"user version", [](TTablesFixture&, TKVRBaseTable& T) { T.SetUserVersion(Currency::FromRaw(20000)); }, true},
      {"column", [](TTablesFixture& F, TKVRBaseTable& T) { F.AddColumn(&T, u"B", dtInteger); }, true},
      {"index",
       [](TTablesFixture& F, TKVRBaseTable& T) { F.AddIndex(&T, u"I", itIndex, {T.Columns().GetColumn(1)}); }, true},
      {"encrypted", [](TTablesFixture&, TKVRBaseTable& T) { T.SetEncrypted(true); }, true},
      {"index page", [](TTablesFixture&, TKVRBaseTable& T) { T.SetIndexPageSize(8192); }, true},
      {"blob block", [](TTablesFixture&, TKVRBaseTable& T) { T.SetBlobBlockSize(1024); }, true},
      {"publish block", [](TTablesFixture&, TKVRBaseTable& T) { T.SetPublishBlockSize(1024); }, true},
      {"compression", [](TTablesFixture&, TKVRBaseTable& T) { T.SetPublishCompression(6); }, true},
      {"published", [](TTablesFixture&, TKVRBaseTable& T) { T.SetIsPublished(true); }, true},
  };
  for (const TCase& C : Cases) {
    TTablesFixture F;
    TKVRBaseTable* T = F.AddTable(u"T");
    // A table has a column at position 0 before any is added, so A stands at position 1, where the
    // index case picks it up with GetColumn(1).
    F.AddColumn(T, u"A", dtInteger);
    T->SetCheckSum();
    const uint32_t Before = T->CheckSum();
    // Right after storing, the worked out value must equal the stored one; otherwise the
    // comparison after the change would prove nothing.
    EXPECT_EQ(T->CRC32(), Before);
    C.Change(F, *T);
    // The stored value is not refreshed by a change. The new CRC32 is therefore held against the
    // one taken before.
    EXPECT_EQ(T->CRC32() != Before, C.Changes) << C.What;
  }
}

TEST(TableCheckSum, AWorkingCopyCountsOnlyIndexesTheTableWillKeep) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRCatalogColumn* A = F.AddColumn(T, u"A", dtInteger);
  F.AddIndex(T, u"I", itIndex, {A});
  const uint32_t Plain = T->CRC32();
  // A key index without its constraint is a left-over of the copy, not part of the structure.
  F.AddIndex(T, u"K", itUniqueKey, {A});
  EXPECT_NE(T->CRC32(), Plain);
  // In the ordinary state K counts like any other index. With the maintenance flag it is skipped,
  // because no constraint owns it, and the flag itself must not change the value.
  T->SetMaintenance(true);
  EXPECT_EQ(T->CRC32(), Plain);
}

TEST(TablePublishing, StampsAndClears) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  T->SetIsPublished(true);
  EXPECT_TRUE(T->IsPublished());
  EXPECT_NE(T->PublishedOn(), 0);
  // 38 characters fit a GUID text in braces: 32 hexadecimal digits, 4 hyphens and the 2 braces.
  ASSERT_EQ(T->PublishID().size(), 38u);
  EXPECT_EQ(T->PublishID().front(), u'{');
  const std::u16string First = T->PublishID();
  // A published table gets a new ID in place of the old one, so copies can be told apart.
  T->ResetPublishID();
  EXPECT_NE(T->PublishID(), First);
  T->SetIsPublished(false);
  // Ending publication clears the time and the ID together; neither may outlive the other.
  EXPECT_EQ(T->PublishedOn(), 0);
  EXPECT_TRUE(T->PublishID().empty());
  T->ResetPublishID();
  EXPECT_TRUE(T->PublishID().empty()) << "an unpublished table gets no publish ID";
}

// Fixes the stored layout, which catalogs already written depend on. Integers stand with the
// lowest byte first, and a string is its length in four bytes followed by one byte a character in
// an ANSI stream, so the name T gives 01 00 00 00 54. A field added or moved must come with a new
// catalog version, as the tests of older records show.
TEST(TableRecord, NewestFormByteForByte) {
  TTablesFixture F;
  TKVRBaseTable T(&F.Config, nullptr, &F.Catalog);
  T.SetName(u"T");
  T.SetID(5);
  // 15000 ten-thousandths are 1.50. In hexadecimal that is 3A98, stored in eight bytes as 98 3A
  // followed by six zeros.
  T.SetUserVersion(Currency::FromRaw(15000));
  T.SetLockSlot(3);
  // Puts in a fixed value without working it out, so the expected bytes do not depend on how the
  // checksum is formed.
  T.AssignCheckSum(0x11223344);
  T.SetEncrypted(true);
  T.SetRowsetRowSize(16);
  T.SetPublishCompression(5);
  T.SetPublishType(1);
  EXPECT_EQ(SavedHex(T),
            "05 00 00 00 01 00 00 00 54 00 00 00 00 00 00 "  // ID, name, description, hidden, read-only
            "00 00 00 00 06 00 00 00 53 79 73 74 65 6D "  // attributes, owner name "System"
            "00 00 00 00 "                                 // privileges
            "98 3A 00 00 00 00 00 00 "                       // user version 1.50
            "00 00 00 00 00 00 00 00 00 00 00 00 "           // columns, indexes, triggers
            "03 00 00 00 44 33 22 11 01 "                    // lock slot, checksum, encrypted
            "10 00 00 00 00 10 00 00 00 02 00 00 00 02 00 00 "  // row, index page, BLOB, publish block
            "00 00 00 00 "                                      // constraints
            "00 80 00 00 00 00 01 00 00 80 00 00 00 80 00 00 "  // buffer sizes
            "05 00 00 00 00 00 00 00 00 00 00 00 00 "           // compression, published, published on
            "00 00 00 00 01 00 00 00");                         // publish ID, publish type
  // The short form leaves out the ID, texts, owner, lock slot, checksum, buffer sizes and publish
  // stamps. It has two empty list counts where the full form has four. What remains matches the
  // settings that change the checksum in ChangesWithStructureOnly, so a setting added here would
  // change the checksum too.
  EXPECT_EQ(SavedHex(T, csAnsi, true),
            "01 00 00 00 54 00 98 3A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // name, hidden, version, lists
            "01 10 00 00 00 00 10 00 00 00 02 00 00 00 02 00 00 05 00 00 00 00");
}

// Copies every part of a table through its record and checks nothing is lost.
TEST(TableRecord, RoundTripWithEveryPart) {
  TTablesFixture F;
  TKVRBaseTable* Customers = F.AddTable(u"Customers");
  TKVRCatalogColumn* Id = F.AddColumn(Customers, u"Id", dtInteger);
  F.AddConstraint(Customers, u"PK", ctPrimaryKey, {Id});
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRCatalogColumn* A = F.AddColumn(T, u"A", dtInteger);
  TKVRCatalogColumn* B = F.AddColumn(T, u"B", dtCharacter, 10);
  F.AddIndex(T, u"IB", itIndex, {B});
  F.AddForeignKey(T, u"FK", {A}, Customers, {Id});
  TKVRConstraint* Check = F.AddConstraint(T, u"CK", ctCheck, {});
  Check->SetCheckText(u"A > 0");
  Check->SetErrorCode(77);
  Check->SetErrorMessage(u"bad");
  // NewTrigger returns a trigger that is not yet in the list of the table. The plain pointer owns
  // it until it is wrapped and passed to AddTo below.
  TKVRTrigger* Tr = F.NewTrigger(T, u"Tr", tatAfter, tatUpdate);
  std::unique_ptr<TKVRConfigObject> Watched(Tr->TriggerColumns().GetNewObject());
  // The trigger has no place in the table yet, so its parent is set by hand before one of its
  // columns is tied to B. Both steps come before AddTo, which then receives a complete trigger.
  Tr->SetParent(&T->Triggers());
  static_cast<TKVRTriggerColumn*>(Watched.get())->SetColumn(B);
  AddTo<TKVRTriggerColumn>(Tr->TriggerColumns(), std::move(Watched));
  // From here on the table owns the trigger, and Tr must not be freed by the test.
  AddTo<TKVRTrigger>(T->Triggers(), std::unique_ptr<TKVRConfigObject>(Tr));
  T->SetIsPublished(true);
  T->SetPublishType(1);
  T->SetMaxBlobBufferSize(9000);
  T->SetCheckSum();

  TKVRMemoryStream Stream(csAnsi);
  T->Save(Stream, false);
  Stream.SetPosition(0);
  // The copy is made by the table list but not added to it, so it can find its surroundings
  // without clashing with the table T that is already there.
  std::unique_ptr<TKVRConfigObject> Made(F.Tables.GetNewObject());
  auto* Copy = static_cast<TKVRBaseTable*>(Made.get());
  Copy->Load(Stream);
  // The reader must stop exactly at the end. A field that is written but not read, or the reverse,
  // would shift everything behind it.
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_TRUE(Copy->Compare(*T, true));
  // Saving the copy again and comparing the bytes catches fields that Compare might pass over.
  EXPECT_EQ(SavedHex(*Copy), SavedHex(*T));
  EXPECT_EQ(Copy->PublishID(), T->PublishID());
  EXPECT_EQ(Copy->Constraints().Count(), 2);
  // A trigger column is stored by the ID of its table column, so the copy must carry the same ID
  // as B.
  EXPECT_EQ(Copy->Triggers().GetTrigger(0)->TriggerColumns().GetTriggerColumn(0)->ColumnID(), B->ID());
}

// A stored lock slot outside 0 to 4096 is refused as corrupt: past it the lock offsets overflow and
// tables share lock bytes.
TEST(TableRecord, ALockSlotOutsideTheLockSpaceIsCorrupt) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  F.AddColumn(T, u"A", dtInteger);
  // Four different bytes that are unlikely to occur elsewhere in the record, used to find the lock
  // slot field. The setter takes any number, which is why this one can be stored at all; the range
  // is checked on loading.
  constexpr int32_t Marker = 0x7A5B5C5D;
  T->SetLockSlot(Marker);
  TKVRMemoryStream Stream(csAnsi);
  T->Save(Stream, false);
  const auto* Begin = static_cast<const uint8_t*>(Stream.Memory());
  const std::vector<uint8_t> Saved(Begin, Begin + Stream.Size());
  // The marker with its lowest byte first, as the stream stores it.
  const uint8_t Pattern[] = {0x5D, 0x5C, 0x5B, 0x7A};
  const auto At = std::search(Saved.begin(), Saved.end(), std::begin(Pattern), std::end(Pattern));
  ASSERT_NE(At, Saved.end());
  const size_t Offset = static_cast<size_t>(At - Saved.begin());
  struct TCase {
    int32_t Slot;
    bool Loads;
  };
  // Both ends of the range load and their neighbours 4097 and -1 do not. 524288 is chosen for the
  // overflow: at 4096 bytes a slot it gives 2147483648, one more than a signed 32-bit integer can
  // hold.
  const TCase Cases[] = {{0, true}, {1, true}, {4096, true}, {4097, false}, {-1, false}, {524288, false},
                         {INT32_MAX, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Slot);
    std::vector<uint8_t> Bytes = Saved;
    // Writes the slot over the marker, lowest byte first. The cast to unsigned makes the shift
    // well defined for a negative slot, so -1 becomes four bytes FF.
    for (int I = 0; I < 4; ++I) Bytes[Offset + I] = static_cast<uint8_t>(static_cast<uint32_t>(C.Slot) >> (8 * I));
    TKVRMemoryStream In(csAnsi);
    In.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    In.SetPosition(0);
    // A new object for each case, so a load that was broken off leaves nothing behind for the next
    // one.
    std::unique_ptr<TKVRConfigObject> Made(F.Tables.GetNewObject());
    auto* Copy = static_cast<TKVRBaseTable*>(Made.get());
    if (C.Loads) {
      Copy->Load(In);
      EXPECT_EQ(Copy->LockSlot(), C.Slot);
    } else {
      try {
        Copy->Load(In);
        // Reached when Load returns without throwing. This is recorded as a failure and does not
        // throw, so the handler below cannot hide it.
        ADD_FAILURE() << "loaded";
      } catch (const EKVRException& E) {
        EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT);
      }
    }
  }
}

// Older records written by hand, field by field, as those versions laid them out.
struct TOldRecord {
  // The version is given in hundredths, so 102 stands for 1.02 and 204 for 2.04.
  explicit TOldRecord(int32_t Hundredths) : Version(VersionOf(Hundredths)) {}
  // Writes the part that opens a table record: ID, name, description, the hidden and read-only
  // flags, then attributes, owner and privileges. It depends on the version, so a caller must
  // create the struct with the version it also sets in the catalog.
  void Base(TKVRMemoryStream& S) const {
    S.WriteInteger(9);
    S.WriteString(u"Old");
    S.WriteString(u"");
    S.WriteBoolean(false);
    S.WriteBoolean(false);
    if (Version >= VersionOf(204)) S.WriteString(u"");  // attributes
    // From 2.00 the owner is stored by name, before that by ID. The two take different lengths in
    // general, and a reader that picks the wrong one loses its place for the rest of the record.
    if (Version >= VersionOf(200))
      S.WriteString(u"");  // owner name
    else
      S.WriteInteger(0);  // owner ID
    S.WriteInteger(0);    // privileges
  }
  // Writes a whole trigger list: the count, then one trigger from its ID to its definition text.
  // It stands apart from Base because its place in the record moved between versions.
  static void Trigger(TKVRMemoryStream& S) {
    S.WriteInteger(1);  // one trigger
    S.WriteInteger(21);
    S.WriteString(u"Tr");
    S.WriteString(u"");
    S.WriteBoolean(false);
    S.WriteBoolean(false);
    S.WriteInteger(tatBefore);
    S.WriteInteger(tatDelete);
    S.WriteString(u"");
    S.WriteString(u"TRIGGER \"Tr\"\r\nBEGIN\r\nEND");
  }
  Currency Version;
};

TEST(TableRecord, Version102HasTriggersAfterConstraintsAndNoLaterFields) {
  TTablesFixture F;
  // The record itself carries no version; the reader goes by that of the catalog. It therefore has
  // to be set before Load.
  F.Catalog.SetVersion(VersionOf(102));
  TOldRecord R(102);
  TKVRMemoryStream S(csAnsi);
  R.Base(S);
  S.WriteInteger(0);  // columns
  S.WriteInteger(0);  // indexes
  // From here the order is lock slot, checksum, user version, encrypted, row size, index page size
  // and BLOB block size. In this version no trigger count stands between the indexes and the lock
  // slot.
  S.WriteInteger(4);  // lock slot
  S.WriteInteger(0x0A0B0C0D);
  S.WriteCurrency(Currency::FromRaw(30000));  // user version at its old place
  S.WriteBoolean(true);
  S.WriteInteger(24);
  S.WriteInteger(2048);
  S.WriteInteger(256);
  S.WriteInteger(0);  // constraints
  TOldRecord::Trigger(S);
  const int32_t End = S.Size();
  S.SetPosition(0);
  std::unique_ptr<TKVRConfigObject> Made(F.Tables.GetNewObject());
  auto* T = static_cast<TKVRBaseTable*>(Made.get());
  T->Load(S);
  // Nothing is left over and nothing beyond the end was asked for, so the reader did not look for
  // the publish block, buffer or publishing fields.
  EXPECT_EQ(S.Position(), End);
  EXPECT_EQ(T->Name(), u"Old");
  EXPECT_EQ(T->LockSlot(), 4);
  EXPECT_EQ(T->CheckSum(), 0x0A0B0C0Du);
  EXPECT_EQ(T->UserVersion(), Currency::FromRaw(30000));
  EXPECT_TRUE(T->Encrypted());
  EXPECT_EQ(T->IndexPageSize(), 2048);
  EXPECT_EQ(T->BlobBlockSize(), 256);
  EXPECT_EQ(T->PublishBlockSize(), 512) << "kept from creation";
  // Buffer sizes are missing from this record too, and the table keeps the defaults it was created
  // with.
  EXPECT_EQ(T->MaxRowBufferSize(), 32768);
  EXPECT_EQ(T->MaxIndexBufferSize(), 65536);
  EXPECT_EQ(T->MaxBlobBufferSize(), 32768);
  EXPECT_EQ(T->MaxPublishBufferSize(), 32768);
  ASSERT_EQ(T->Triggers().Count(), 1);
  EXPECT_EQ(T->Triggers().GetTrigger(0)->ActionType(), tatDelete);
  EXPECT_EQ(T->Triggers().AfterDeleteTriggers().Count(), 0);
  // Loading also sorts the trigger into the list for its time and action: delete and before, hence
  // the empty list for after.
  EXPECT_EQ(T->Triggers().BeforeDeleteTriggers().Count(), 1);
}

TEST(TableRecord, Version203HasUserVersionAfterCheckSumAndIsWrittenBackNewest) {
  TTablesFixture F;
  // In 2.03 the triggers already stand before the lock slot, but the user version still follows
  // the checksum, and there are neither attributes nor a publish type.
  F.Catalog.SetVersion(VersionOf(203));
  TOldRecord R(203);
  TKVRMemoryStream S(csAnsi);
  R.Base(S);
  S.WriteInteger(0);  // columns
  S.WriteInteger(0);  // indexes
  TOldRecord::Trigger(S);
  S.WriteInteger(4);
  S.WriteInteger(77);
  S.WriteCurrency(Currency::FromRaw(25000));
  S.WriteBoolean(false);
  S.WriteInteger(8);
  S.WriteInteger(4096);
  S.WriteInteger(512);
  S.WriteInteger(640);  // publish block size, from 2.00
  S.WriteInteger(0);    // constraints
  // Four buffer sizes in the order row, index, BLOB, publish, which is why 60000 comes back as the
  // publish buffer size.
  S.WriteInteger(40000);
  S.WriteInteger(80000);
  S.WriteInteger(50000);
  S.WriteInteger(60000);
  S.WriteInteger(3);
  S.WriteBoolean(true);
  S.WriteLargeInt(123456789);
  S.WriteString(u"{ID}");
  const int32_t End = S.Size();
  S.SetPosition(0);
  std::unique_ptr<TKVRConfigObject> Made(F.Tables.GetNewObject());
  auto* T = static_cast<TKVRBaseTable*>(Made.get());
  T->Load(S);
  EXPECT_EQ(S.Position(), End);
  EXPECT_EQ(T->UserVersion(), Currency::FromRaw(25000));
  // The checksum is taken from the record and not worked out again, so the made-up value 77
  // survives.
  EXPECT_EQ(T->CheckSum(), 77u);
  EXPECT_EQ(T->PublishBlockSize(), 640);
  EXPECT_EQ(T->MaxPublishBufferSize(), 60000);
  EXPECT_EQ(T->PublishCompression(), 3);
  EXPECT_TRUE(T->IsPublished());
  EXPECT_EQ(T->PublishedOn(), 123456789);
  EXPECT_EQ(T->PublishID(), u"{ID}");
  EXPECT_EQ(T->PublishType(), 0) << "read from 2.04 on only";
  ASSERT_EQ(T->Triggers().Count(), 1);

  // Written back in the newest form: the user version moves into the schema-object part.
  F.Catalog.SetVersion(KVRCatalogVersion);
  TKVRMemoryStream Out(csAnsi);
  T->Save(Out, false);
  Out.SetPosition(0);
  TKVRBaseTable Again(&F.Config, nullptr, &F.Catalog);
  Again.Load(Out);
  // A full read of the new record shows that the user version is written once, at its new place,
  // and not also after the checksum.
  EXPECT_EQ(Out.Position(), Out.Size());
  EXPECT_EQ(Again.UserVersion(), Currency::FromRaw(25000));
  EXPECT_EQ(Again.CheckSum(), 77u);
}

TEST(TableConstraints, NoCandidateKeyNamesTheTargetColumnsInOrder) {
  TTablesFixture F;
  TKVRBaseTable* Customers = F.AddTable(u"Customers");
  TKVRCatalogColumn* A = F.AddColumn(Customers, u"A", dtInteger);
  TKVRCatalogColumn* B = F.AddColumn(Customers, u"B", dtInteger);
  F.AddConstraint(Customers, u"PK", ctPrimaryKey, {A, B});
  TKVRBaseTable* Orders = F.AddTable(u"Orders");
  TKVRCatalogColumn* X = F.AddColumn(Orders, u"X", dtInteger);
  TKVRCatalogColumn* Y = F.AddColumn(Orders, u"Y", dtInteger);
  int32_t Code = 0;
  // The primary key is over A, B and the foreign key asks for B, A. The same columns in another
  // order are no match, and the message lists them in the order asked for.
  EXPECT_EQ(ErrorOf([&] { F.AddForeignKey(Orders, u"FK", {X, Y}, Customers, {B, A}); }, &Code),
            u"There is an error in the metadata for the table Customers (No candidate keys exist in the "
            u"Customers table for the foreign key columns [B,A])");
  EXPECT_EQ(Code, 100);
  // The same source columns with the targets in key order find the key, and the foreign key is
  // linked to it as its target constraint.
  TKVRConstraint* FK = F.AddForeignKey(Orders, u"FK", {X, Y}, Customers, {A, B});
  EXPECT_EQ(FK->TargetTableConstraint()->Name(), u"PK");
}

TEST(TableConstraints, ASecondPrimaryKeyAlreadyExistsWhateverItsName) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRCatalogColumn* A = F.AddColumn(T, u"A", dtInteger);
  F.AddConstraint(T, u"PK", ctPrimaryKey, {A});
  int32_t Code = 0;
  // The clash is over the kind of constraint and not the name, but the message still names the new
  // one, PK2. A unique key over the same column is accepted.
  EXPECT_EQ(ErrorOf([&] { F.AddConstraint(T, u"PK2", ctPrimaryKey, {A}); }, &Code),
            u"The constraint PK2 already exists in the table T");
  EXPECT_EQ(Code, 400);
  EXPECT_EQ(ErrorOf([&] { F.AddConstraint(T, u"U", ctUniqueKey, {A}); }), u"(none)");
}

// C refers to B and B to A. The answer follows foreign keys through any table on the way and goes
// one way only, so A does not depend upon C.
TEST(TableConstraints, DependsUponTableFollowsForeignKeys) {
  TTablesFixture F;
  TKVRBaseTable* A = F.AddTable(u"A");
  TKVRCatalogColumn* AId = F.AddColumn(A, u"Id", dtInteger);
  F.AddConstraint(A, u"PKA", ctPrimaryKey, {AId});
  TKVRBaseTable* B = F.AddTable(u"B");
  TKVRCatalogColumn* BId = F.AddColumn(B, u"Id", dtInteger);
  TKVRCatalogColumn* BA = F.AddColumn(B, u"AId", dtInteger);
  F.AddConstraint(B, u"PKB", ctPrimaryKey, {BId});
  F.AddForeignKey(B, u"FKA", {BA}, A, {AId});
  TKVRBaseTable* C = F.AddTable(u"C");
  TKVRCatalogColumn* CB = F.AddColumn(C, u"BId", dtInteger);
  F.AddForeignKey(C, u"FKB", {CB}, B, {BId});
  TKVRBaseTable* Other = F.AddTable(u"Other");

  EXPECT_TRUE(C->DependsUponTable(A)) << "through B";
  EXPECT_TRUE(C->DependsUponTable(B));
  EXPECT_FALSE(C->DependsUponTable(Other));
  EXPECT_FALSE(A->DependsUponTable(C));

  TKVRBaseTable* Self = F.AddTable(u"Self");
  TKVRCatalogColumn* SId = F.AddColumn(Self, u"Id", dtInteger);
  TKVRCatalogColumn* SParent = F.AddColumn(Self, u"Parent", dtInteger);
  F.AddConstraint(Self, u"PKS", ctPrimaryKey, {SId});
  F.AddForeignKey(Self, u"FKS", {SParent}, Self, {SId});
  // Other has no link to Self at all. A caller that orders tables by this answer has to treat a
  // self reference separately.
  EXPECT_TRUE(Self->DependsUponTable(Other)) << "a foreign key to itself depends upon any table";

  // IsTargetOfForeignKey and ConstraintTables are asked after SetupConstraintTables has run, here
  // and for B below.
  Self->SetupConstraintTables();
  EXPECT_TRUE(Self->IsTargetOfForeignKey());
  B->SetupConstraintTables();
  // Two tables fit both directions of a link: A, which B refers to, and C, which refers to B.
  ASSERT_EQ(B->ConstraintTables().size(), 2u);
  EXPECT_TRUE(B->IsTargetOfForeignKey());
}

TEST(TableConstraints, RemoveSourceConstraintsUnlinksTheReferencedKey) {
  TTablesFixture F;
  TKVRBaseTable* A = F.AddTable(u"A");
  TKVRCatalogColumn* AId = F.AddColumn(A, u"Id", dtInteger);
  TKVRConstraint* PK = F.AddConstraint(A, u"PK", ctPrimaryKey, {AId});
  TKVRBaseTable* B = F.AddTable(u"B");
  TKVRCatalogColumn* BA = F.AddColumn(B, u"AId", dtInteger);
  F.AddForeignKey(B, u"FK", {BA}, A, {AId});
  ASSERT_EQ(PK->SourceConstraints()->Count(), 1);
  // The back link sits in the primary key of A and not in B, so the call changes another table. A
  // is marked as having a constraint altered.
  B->RemoveSourceConstraints();
  EXPECT_EQ(PK->SourceConstraints()->Count(), 0);
  EXPECT_TRUE(A->AlteringConstraint());
  int32_t Code = 0;
  // The foreign key is still in B, so the second call looks for the back link again, and fails
  // with 401. Callers may run this once for a table.
  ErrorOf([&] { B->RemoveSourceConstraints(); }, &Code);
  EXPECT_EQ(Code, 401) << "the link is gone";
}

TEST(TableConstraints, SystemPrimaryKey) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  // Without a system key there is nothing to remove, which is answered with false and no error.
  EXPECT_FALSE(T->RemoveSystemConstraint(false));
  // A table without a primary key gets a hidden one on its first column, with an index to enforce
  // it. The index and the constraint are tied by ID, which the checks below follow.
  T->CheckForPrimaryKeyConstraint();
  ASSERT_EQ(T->Constraints().Count(), 1);
  TKVRConstraint* Key = T->Constraints().GetConstraint(0);
  EXPECT_EQ(Key->Name(), u"__PrimaryKey");
  EXPECT_TRUE(Key->Hidden());
  EXPECT_EQ(Key->ConstraintColumns()->GetConstraintColumn(0)->ColumnID(), T->Columns().GetColumn(0)->ID());
  TKVRCatalogIndex* Index = Key->EnforcingIndex();
  EXPECT_EQ(Index->IndexType(), itPrimaryKey);
  EXPECT_EQ(Index->OwnerConstraintID(), Key->ID());
  T->CheckForPrimaryKeyConstraint();
  EXPECT_EQ(T->Constraints().Count(), 1) << "one primary key is enough";
  // Takes the constraint away together with its index. A left-over index would count as an
  // ordinary part of the table.
  EXPECT_TRUE(T->RemoveSystemConstraint(false));
  EXPECT_EQ(T->Constraints().Count(), 0);
  EXPECT_EQ(T->Indexes().Count(), 0);
}

TEST(TableConstraints, ValidateFillsTheOwnIDOfASelfReference) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRCatalogColumn* Id = F.AddColumn(T, u"Id", dtInteger);
  TKVRCatalogColumn* Parent = F.AddColumn(T, u"Parent", dtInteger);
  TKVRConstraint* PK = F.AddConstraint(T, u"PK", ctPrimaryKey, {Id});
  TKVRConstraint* FK = F.AddForeignKey(T, u"FK", {Parent}, T, {Id});
  // A table being created refers to itself before it has an ID.
  FK->ChangeDependencyID(T, 0);
  ASSERT_EQ(FK->TargetTableID(), 0);
  static_cast<TKVRSourceConstraint*>(PK->SourceConstraints()->Objects(0))->ChangeDependencyID(T, 0);
  ASSERT_EQ(PK->SourceConstraints()->GetSourceConstraint(0)->SourceTableID(), 0);
  // Validate puts the own ID of the table into both ends. If one of them kept 0, the link could
  // not be followed by ID later.
  T->Validate();
  EXPECT_EQ(FK->TargetTableID(), T->ID());
  EXPECT_EQ(PK->SourceConstraints()->GetSourceConstraint(0)->SourceTableID(), T->ID());
}

TEST(TableNames, TypeNames) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  EXPECT_EQ(T->TypeName(), u"table");
  // The flag is passed on to the lists of columns and constraints, which are asked about it below.
  T->SetTemporary(true);
  EXPECT_EQ(T->TypeName(), u"temporary table");
  EXPECT_TRUE(T->Columns().Temporary());
  EXPECT_TRUE(T->Constraints().Temporary());
  T->SetMaintenance(true);
  // The temporary flag is still set, but in TypeName the maintenance flag goes first.
  EXPECT_EQ(T->TypeName(), u"table");
}

TEST(TableNames, AColumnNameIsUniqueIgnoringCase) {
  struct TCase {
    std::u16string Added;
    std::u16string Error;
  };
  // The message spells the name as the existing column has it, so adding aMOUNT is reported as
  // Amount. Amounts and Amoun differ from it by one letter at the end and show that whole names
  // are compared.
  const TCase Cases[] = {
      {u"Amount", u"The column Amount already exists in the table T"},
      {u"aMOUNT", u"The column Amount already exists in the table T"},
      {u"Id", u"The column Id already exists in the table T"},
      {u"Amounts", u"(none)"},
      {u"Amoun", u"(none)"},
      {u"Note", u"(none)"},
  };
  for (const TCase& Case : Cases) {
    TTablesFixture F;
    TKVRBaseTable* T = F.AddTable(u"T");
    F.AddColumn(T, u"Id", dtInteger);
    F.AddColumn(T, u"Name", dtCharacter, 20);
    F.AddColumn(T, u"Amount", dtInteger);
    const int32_t Before = T->Columns().Count();
    const bool Refused = Case.Error != u"(none)";
    int32_t Code = 0;
    // Shows the position of the case in the list when a check fails, as the error text alone does
    // not tell the cases apart.
    SCOPED_TRACE(&Case - Cases);
    EXPECT_EQ(ErrorOf([&] { F.AddColumn(T, Case.Added, dtInteger); }, &Code), Case.Error);
    EXPECT_EQ(Code, Refused ? 400 : 0);
    // A refused column must not stay in the list, not even at its end.
    EXPECT_EQ(T->Columns().Count(), Refused ? Before : Before + 1);
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// An information table is built from a definition supplied by the list it describes, here that of
// the constraints. It is kept small: the row and index buffers sit at the floors the setters
// enforce.
TEST(TableInfo, TheFrameOfAnInformationTable) {
  for (int32_t Set : {csAnsi, csUnicode}) {
    TTablesFixture F(Set);
    TKVRBaseTable* T = F.AddTable(u"Constraints");
    T->BuildInfoTable(*T->Constraints().GetTableDefinition());
    EXPECT_EQ(T->BlobBlockSize(), Set == csUnicode ? 128 : 64);
    EXPECT_EQ(T->MaxRowBufferSize(), 4096);
    EXPECT_EQ(T->MaxIndexBufferSize(), 8192);
    EXPECT_EQ(T->MaxBlobBufferSize(), 4096);
    // The 15 columns include __RowID at position 0, so the columns of the definition start at
    // position 1.
    ASSERT_EQ(T->Columns().Count(), 15);
    EXPECT_EQ(T->Columns().GetColumn(0)->Name(), u"__RowID");
    TKVRCatalogColumn* Name = T->Columns().GetColumn(2);
    EXPECT_EQ(Name->Name(), u"Name");
    EXPECT_EQ(Name->DataType(), dtCharacter);
    EXPECT_EQ(Name->Length(), 80);
    // Bit 20 of the collation stands for ignoring case. It is set for the name column, so a search
    // by name finds any spelling, and not for the description, which is a CLOB.
    EXPECT_NE(Name->Collation() & (1 << 20), 0) << "compared ignoring case";
    TKVRCatalogColumn* Description = T->Columns().GetColumn(3);
    EXPECT_EQ(Description->DataType(), dtLargeObject);
    EXPECT_EQ(Description->SubType(), subCLOB);
    EXPECT_EQ(Description->Collation() & (1 << 20), 0);
    ASSERT_EQ(T->Indexes().Count(), 4);
    // Each of these indexes is an ordinary one over a single column and bears the name of that
    // column, so one list serves to check both names.
    const std::u16string Indexed[] = {u"TableName", u"Name", u"Type", u"TargetTable"};
    for (int32_t I = 0; I < 4; ++I) {
      TKVRCatalogIndex* Index = T->Indexes().GetIndex(I);
      EXPECT_EQ(Index->Name(), Indexed[I]);
      EXPECT_EQ(Index->IndexType(), itIndex);
      ASSERT_EQ(Index->IndexColumns().Count(), 1);
      EXPECT_EQ(Index->IndexColumns().GetIndexColumn(0)->SourceColumn()->Name(), Indexed[I]);
    }
  }
}

}  // namespace
}  // namespace kvr::test
