// Loading update records into a table: records saved by one copy of a table and applied in
// another, the load options, records from elsewhere that are cut short, and the listing of records
// as rows of another table.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/base/kvrstring.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_manager_fixtures.h"
#include "tests/storage/table_row_fixture.h"

namespace kvr::test {
namespace {

// One copy of the database: its catalog, folder and session.
struct TSite {
  // The primary key spans Code and Name because an update or delete record finds its row by key
  // values, the one thing two copies of the table share. Publishing is switched on before the
  // manager is opened, so changes made through it go into the log that Save reads.
  explicit TSite(int32_t PublishType = 1) {
    Parts = Catalog.NewTable(u"Parts", 1);
    TKVRCatalogColumn* Code = Catalog.AddColumn(Parts, u"Code", dtInteger);
    TKVRCatalogColumn* Name = Catalog.AddColumn(Parts, u"Name", dtCharacter, 20);
    Catalog.AddColumn(Parts, u"Qty", dtInteger);
    Catalog.AddIndex(Parts, u"Key", itPrimaryKey, {Code, Name});
    Parts->SetIsPublished(true);
    Parts->SetPublishType(PublishType);
  }
  // The table stays open until TTableManagerFixture::Close is called with the same Database and
  // Parts, so a test that calls this has to close the site before it ends.
  TKVRTableManager& Manager() { return TTableManagerFixture::Open(Database, Parts); }

  // Declaration order matters here. Database is built from Folder, so Folder must come first, and
  // since members are destroyed in reverse order Database is gone before its folder is.
  TTableManagerFixture Catalog;
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
  TKVRBaseTable* Parts;
};

// Items are numbered from 1 in the order TSite adds the columns, so 1 is Code, 2 is Name and 3 is
// Qty. The number, version and counter that InsertRow takes by name are dropped here; callers that
// need a row number get it from LiveRows.
void InsertPart(TKVRTableManager& Manager, int32_t Code, const std::u16string& Name, int32_t Qty) {
  TTableRow New(Manager);
  New.Values->Items(1)->SetAsInteger(Code);
  New.Values->Items(2)->SetAsString(Name);
  New.Values->Items(3)->SetAsInteger(Qty);
  int32_t Number = 0, Version = 0, Counter = 0;
  Manager.InsertRow(*New.Values, Number, Version, Counter, false);
}

// The live row numbers with their code.
std::vector<std::pair<int32_t, int32_t>> LiveRows(TKVRTableManager& Manager) {
  std::vector<std::pair<int32_t, int32_t>> Result;
  // Row numbers start at 1 and the upper bound is included. A deleted row still occupies its
  // number, which is why the status is tested after the copy and why the numbers returned can have
  // gaps.
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    TTableRow Row(Manager);
    Manager.CopyRow(Number, *Row.Row);
    if (Row.Row->Status() == rsDeleted) continue;
    Row.Values->SetRow(nullptr);
    Row.Values->SetRow(Row.Row.get());
    Result.emplace_back(Number, Row.Values->Items(1)->AsInteger());
  }
  return Result;
}

// Reads the stored row first, because the update and delete calls both take the version and update
// counter of the row they change. Qty is ignored when Remove is true.
void ChangePart(TKVRTableManager& Manager, int32_t Number, int32_t Qty, bool Remove) {
  TTableRow Old(Manager);
  Manager.CopyRow(Number, *Old.Row);
  Old.Values->SetRow(nullptr);
  Old.Values->SetRow(Old.Row.get());
  // Cleared before Qty is assigned, so that what counts as modified from here on is the change
  // made below and not the binding of the stored row.
  Old.Values->SetModified(false);
  int32_t Counter = Old.Row->UpdateCounter();
  if (Remove) {
    Manager.DeleteRow(*Old.Values, Number, Old.Row->Version(), Counter);
  } else {
    Old.Values->Items(3)->SetAsInteger(Qty);
    Manager.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
  }
}

// "code/name/qty" of every live row, sorted.
std::string Rows(TKVRTableManager& Manager) {
  std::vector<std::string> Lines;
  for (int32_t Number = 1; Number <= Manager.PhysicalRowCount(); ++Number) {
    TTableRow Row(Manager);
    Manager.CopyRow(Number, *Row.Row);
    if (Row.Row->Status() == rsDeleted) continue;
    Row.Values->SetRow(nullptr);
    Row.Values->SetRow(Row.Row.get());
    Lines.push_back(Utf16ToUtf8(Row.Values->Items(1)->AsString() + u"/" + Row.Values->Items(2)->AsString() + u"/" +
                                Row.Values->Items(3)->AsString()));
  }
  // Copies of a table may hold the same rows under different row numbers, so the lines are sorted
  // before two sites are compared. The order is that of text, with 10/... ahead of 2/..., and an
  // empty table gives an empty string.
  std::sort(Lines.begin(), Lines.end());
  std::string Result;
  for (const std::string& Line : Lines) Result += Line + " ";
  return Result;
}

// The update section of the table's log at Compression, the log emptied afterwards.
std::unique_ptr<TKVRMemoryStream> Save(TKVRTableManager& Manager, int32_t Compression) {
  auto Section = std::make_unique<TKVRMemoryStream>(csAnsi);
  int64_t Current = 0, Last = 0;
  // The full size of the log is passed, so the section holds everything logged so far, including
  // records that arrived by loading. Because the log is emptied next, a later Save or IDCounts
  // sees only what was logged after this call.
  EXPECT_TRUE(Manager.SaveUpdates(*Section, Manager.PublishedUpdatesSize(), Current, Last, Compression));
  Manager.EmptyUpdates();
  return Section;
}

void Load(TKVRTableManager& Manager, TKVRMemoryStream& Section, int32_t Compression,
          TKVRLoadUpdatesOptions Options = {}) {
  Manager.BeginLoadUpdates(false);
  // Rewinding lets one section be loaded into several tables in turn. Compression must be the
  // level the section was saved with.
  Section.SetPosition(0);
  int64_t Current = 0;
  while (Section.Position() < Section.Size()) {
    // Each record takes two steps: LoadNextUpdate reads it from the section and moves the position
    // on, which is what ends the loop, and LoadUpdate then applies the record just read.
    Manager.LoadNextUpdate(Section, Section.Size(), Current, Compression);
    Manager.LoadUpdate(Options);
  }
  Manager.EndLoadUpdates(false);
}

// The publish-ID counts of the records in the log.
std::vector<int32_t> IDCounts(TKVRTableManager& Manager) {
  std::vector<int32_t> Result;
  TKVRMemoryStream Record(csAnsi);
  int32_t Block = 1;
  while (Block <= Manager.PublishedUpdatesManager()->LastNumber()) {
    Record.SetSize(0);
    // Block goes in as the start of a record and comes back moved past it; the loop has no other
    // step. The stream is emptied beforehand so that a short record isn't followed by bytes of a
    // longer one.
    Manager.ReadPublishedUpdatesStream(Block, Record, false);
    Record.SetPosition(0);
    // A record opens with the number of publish IDs it carries, the same layout that Record below
    // writes by hand.
    Result.push_back(Record.ReadInteger());
  }
  return Result;
}

// Changes travel from A to B, and then B's section goes to C, back to A and into B itself. Each
// table that applies a record logs it again with its own ID added, and a table that finds its own
// ID in a record skips it. That is what stops changes from circling between sites.
TEST(TableLoadTest, TwoSitesPublishingToEachOtherEndEqualWithEachChangeAppliedOnce) {
  for (int32_t Compression : {0, 6}) {
    SCOPED_TRACE(Compression);
    TSite A, B, C;
    TKVRTableManager& MA = A.Manager();
    TKVRTableManager& MB = B.Manager();
    TKVRTableManager& MC = C.Manager();
    uint32_t Seed = 12345;
    auto Next = [&Seed](uint32_t Range) {
      // A fixed seed makes each run repeat the same changes, and unsigned overflow simply wraps.
      // The high half is used because the low bits of such a generator repeat quickly. The first
      // step from 12345 gives 3554416254, whose high half is 54236, so Next(100) returns 36 and
      // A's first row is 1/p1/36.
      Seed = Seed * 1103515245u + 12345u;
      return (Seed >> 16) % Range;
    };
    auto RandomChanges = [&](TKVRTableManager& M, int32_t FirstCode, int32_t Count) {
      for (int32_t I = 0; I < Count; ++I) {
        const auto Live = LiveRows(M);
        // Kind 0 inserts, 1 updates and 2 deletes. An empty table has to insert, since there is no
        // row to pick and Next(0) would divide by zero.
        const uint32_t Kind = Live.empty() ? 0 : Next(3);
        if (Kind == 0) {
          // Codes follow the loop counter, so A uses 1 to 40 and B uses 1000 to 1024. Inserts at
          // the two sites therefore can't collide on the primary key.
          InsertPart(M, FirstCode + I, u"p" + IntegerToStr(FirstCode + I), static_cast<int32_t>(Next(100)));
        } else {
          ChangePart(M, Live[Next(static_cast<uint32_t>(Live.size()))].first, static_cast<int32_t>(Next(100)),
                     Kind == 2);
        }
      }
    };
    RandomChanges(MA, 1, 40);
    auto FromA = Save(MA, Compression);
    Load(MB, *FromA, Compression);
    EXPECT_EQ(Rows(MB), Rows(MA));
    const std::vector<int32_t> OneHop = IDCounts(MB);
    // Checked first because all_of is true for an empty list, which would let the next check pass
    // without a single logged record.
    ASSERT_FALSE(OneHop.empty());
    // Two IDs on each record: A's from the original change and B's added while loading.
    EXPECT_TRUE(std::all_of(OneHop.begin(), OneHop.end(), [](int32_t N) { return N == 2; }));

    // B passes A's changes on with its own; C sees A's after two hops.
    RandomChanges(MB, 1000, 25);
    auto FromB = Save(MB, Compression);
    Load(MC, *FromB, Compression);
    const std::vector<int32_t> Counts = IDCounts(MC);
    // In C's log, A's changes carry three IDs (A, B, C) and B's own carry two (B, C). Counting the
    // threes shows that each record B took from A was passed on once.
    EXPECT_EQ(std::count(Counts.begin(), Counts.end(), 3), static_cast<std::ptrdiff_t>(OneHop.size()));
    EXPECT_EQ(Rows(MC), Rows(MB));

    // A skips its own changes coming back and takes B's.
    Load(MA, *FromB, Compression);
    EXPECT_EQ(Rows(MA), Rows(MB));
    // A's log was emptied by Save, so it now holds just what this load applied. C logged every
    // record of the section, which makes Counts.size() the section's total; taking away the
    // records that began at A leaves B's own.
    EXPECT_EQ(IDCounts(MA).size(), Counts.size() - OneHop.size()) << "only B's own changes pass through A";

    // A section loaded into the table that wrote it changes nothing.
    const std::string Before = Rows(MB);
    const int64_t LogBefore = MB.PublishedUpdatesSize();
    // Records passed on from A and records made at B both carry B's ID by now, so all of them are
    // skipped. An unchanged log size shows that skipped records aren't logged again either.
    Load(MB, *FromB, Compression);
    EXPECT_EQ(Rows(MB), Before);
    EXPECT_EQ(MB.PublishedUpdatesSize(), LogBefore);
    TTableManagerFixture::Close(A.Database, A.Parts);
    TTableManagerFixture::Close(B.Database, B.Parts);
    TTableManagerFixture::Close(C.Database, C.Parts);
  }
}

// ---- Hand-made records ----

struct TEntry {
  std::u16string Name;
  int32_t DataType;
  // An empty text is still not NULL: TextForm("") is four bytes of length, so it takes the branch
  // that writes a value.
  std::string Value;  // the stream form after the null flag; empty: NULL
};

// The bytes are copied as they lie in memory, so on a little-endian machine IntForm(5) is 05 00 00
// 00. TextForm puts such a length in front of the characters, which makes "abc" seven bytes long.
std::string IntForm(int32_t Value) { return std::string(reinterpret_cast<const char*>(&Value), 4); }
std::string TextForm(const std::string& Value) { return IntForm(static_cast<int32_t>(Value.size())) + Value; }

void WriteBlock(TKVRMemoryStream& S, const std::vector<TEntry>& Entries) {
  S.WriteInteger(static_cast<int32_t>(Entries.size()));
  for (const TEntry& E : Entries) {
    S.WriteString(E.Name);
    S.WriteInteger(E.DataType);
    S.WriteInteger(0);
    S.WriteBoolean(E.Value.empty());
    if (!E.Value.empty()) S.Write(E.Value.data(), static_cast<int32_t>(E.Value.size()));
  }
}

// Operation 1 is an insert, 2 an update and 3 a delete. An insert carries no key block and a
// delete no column block, so the argument that doesn't apply is ignored. The single ID differs
// from that of the loading table, which keeps the record from being skipped as the table's own,
// and 77 is the timestamp.
std::string Record(int32_t Operation, const std::vector<TEntry>& Key, const std::vector<TEntry>& Columns) {
  TKVRMemoryStream S(csAnsi);
  S.WriteInteger(1);
  S.WriteString(u"{elsewhere}");
  S.WriteInteger(Operation);
  S.WriteLargeInt(77);
  if (Operation != 1) WriteBlock(S, Key);
  if (Operation != 3) WriteBlock(S, Columns);
  return std::string(reinterpret_cast<const char*>(S.Memory()), static_cast<size_t>(S.Size()));
}

// The record as a sized update stream.
void LoadRecord(TKVRTableManager& Manager, const std::string& Bytes, TKVRLoadUpdatesOptions Options) {
  TKVRMemoryStream S(csAnsi);
  S.WriteInteger(static_cast<int32_t>(Bytes.size()));
  S.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  S.SetPosition(0);
  Manager.BeginLoadUpdates(false);
  try {
    Manager.LoadUpdatesFromStream(S, S.Size(), Options);
  } catch (...) {
    // The load is ended on failure too, so the table doesn't stay in its loading state, and the
    // exception then goes on to the caller to be checked.
    Manager.EndLoadUpdates(false);
    throw;
  }
  Manager.EndLoadUpdates(false);
}

// The key of a row that the option cases don't have in their table beforehand. Its two entries
// also serve as column values in the insert records.
const std::vector<TEntry> Key5 = {{u"Code", dtInteger, IntForm(5)}, {u"Name", dtCharacter, TextForm("abc")}};

TEST(TableLoadTest, LoadOptionsDecideWhatMissingAndDuplicateRowsBecome) {
  const std::u16string Prefix = u"Error loading the updates for the database Data (";
  struct TCase {
    const char* Name;
    std::string Bytes;
    TKVRLoadUpdatesOptions Options;
    // A single asterisk means an error is expected but just the start of its message is compared.
    std::u16string Error;  // empty: none
    std::string Rows;
  };
  const std::string Existing = "1/x/3 ";
  // Each case starts from the one row 1/x/3. An update of 5/abc with Qty 9 finds no row: without
  // options it fails, while either missing-update option inserts a row from the key block and the
  // column block together, giving 5/abc/9. A delete of a missing row passes silently whatever the
  // options are.
  const TCase Cases[] = {
      {"update of a missing row", Record(2, Key5, {{u"Qty", dtInteger, IntForm(9)}}), {},
       Prefix + u"No row found in the table Parts with the primary key values of 5,abc)", Existing},
      {"update inserts the missing row", Record(2, Key5, {{u"Qty", dtInteger, IntForm(9)}}), {loInsertMissingUpdates},
       u"", "1/x/3 5/abc/9 "},
      {"update ignores the missing row by inserting it", Record(2, Key5, {{u"Qty", dtInteger, IntForm(9)}}),
       {loIgnoreMissingUpdates}, u"", "1/x/3 5/abc/9 "},
      {"delete of a missing row", Record(3, Key5, {}), {}, u"", Existing},
      {"delete of a missing row with options", Record(3, Key5, {}),
       {loMergeDuplicateInserts, loIgnoreMissingUpdates, loInsertMissingUpdates}, u"", Existing},
      {"dropped column skipped",
       Record(1, {}, {Key5[0], Key5[1], {u"Gone", dtCharacter, TextForm("zz")}, {u"Qty", dtInteger, IntForm(4)}}),
       {}, u"", "1/x/3 5/abc/4 "},
      {"changed data type", Record(1, {}, {Key5[0], Key5[1], {u"Qty", dtCharacter, TextForm("4")}}), {},
       Prefix + u"Invalid or mismatched metadata for the column Qty in the table Parts in the update file)", Existing},
      {"duplicate insert", Record(1, {}, {{u"Code", dtInteger, IntForm(1)}, {u"Name", dtCharacter, TextForm("x")}}),
       {}, u"*", Existing},
      // The record's values are laid over the stored row.
      {"duplicate insert merged",
       Record(1, {}, {{u"Code", dtInteger, IntForm(1)}, {u"Name", dtCharacter, TextForm("x")},
                      {u"Qty", dtInteger, IntForm(8)}}),
       {loMergeDuplicateInserts}, u"", "1/x/8 "},
      {"update of a found row", Record(2, {{u"Code", dtInteger, IntForm(1)}, {u"Name", dtCharacter, TextForm("x")}},
                                       {{u"Qty", dtInteger, IntForm(6)}}),
       {}, u"", "1/x/6 "},
      {"delete of a found row",
       Record(3, {{u"Code", dtInteger, IntForm(1)}, {u"Name", dtCharacter, TextForm("x")}}, {}), {}, u"", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSite Site;
    TKVRTableManager& M = Site.Manager();
    InsertPart(M, 1, u"x", 3);
    std::u16string Error;
    try {
      LoadRecord(M, Case.Bytes, Case.Options);
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_LOAD_UPDATES);
      Error = E.ErrorMsg();
    }
    if (Case.Error == u"*") {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The rest of the message is the nested text of the storage error.
      EXPECT_EQ(Error.rfind(Prefix + u"Unknown error occurred with the table Parts (", 0), 0u) << Utf16ToUtf8(Error);
    } else {
      EXPECT_EQ(Error, Case.Error);
    }
    // Checked after failures as well: a refused record must leave the row that was there
    // untouched.
    EXPECT_EQ(Rows(M), Case.Rows);
    EXPECT_FALSE(Site.Parts->LoadingUpdates());
    TTableManagerFixture::Close(Site.Database, Site.Parts);
  }
}

TEST(TableLoadTest, RecordsThatRunPastTheirEndApplyNothing) {
  const std::u16string Short = u"Error loading the updates for the database Data (Error reading the table Parts from the "
                               u"update file)";
  std::string Good = Record(1, {}, {Key5[0], Key5[1], {u"Qty", dtInteger, IntForm(4)}});
  struct TCase {
    const char* Name;
    std::function<void(TKVRTableManager&)> Run;
  };
  // The column count says 3 entries and the record ends after 2.
  std::string TwoOfThree = Record(1, {}, {Key5[0], Key5[1]});
  {
    // The offset of the column count is 31: the ID count (4), the ID's length (4) and its 11
    // characters, the operation (4) and the timestamp (8). An insert has no key block in between.
    // The writes below change just the lowest byte of a little-endian integer, here turning 2 into
    // 3.
    const size_t CountAt = 4 + 4 + 11 + 4 + 8;
    TwoOfThree[CountAt] = 3;
  }
  // A name whose length runs past the record.
  std::string LongName = Record(1, {}, {Key5[0]});
  // Four bytes past the count lies the length of the first name, so "Code" now claims 100
  // characters instead of 4.
  LongName[4 + 4 + 11 + 4 + 8 + 4] = 100;
  // A text value whose length runs past the record.
  std::string LongText = Record(1, {}, {Key5[0], Key5[1]});
  // The record ends with the seven bytes of TextForm("abc"), so this hits the low byte of its
  // length. The value claims 60 characters where 3 remain.
  LongText[LongText.size() - 7] = 60;
  const TCase Cases[] = {
      {"count past the record", [&](TKVRTableManager& M) { LoadRecord(M, TwoOfThree, {}); }},
      {"name past the record", [&](TKVRTableManager& M) { LoadRecord(M, LongName, {}); }},
      {"text past the record", [&](TKVRTableManager& M) { LoadRecord(M, LongText, {}); }},
      {"cut in the file section",
       [&](TKVRTableManager& M) {
         TKVRMemoryStream S(csAnsi);
         S.WriteInteger(static_cast<int32_t>(Good.size()));
         // The size in front is that of the whole record but three bytes fewer follow. Reading
         // alone has to fail here, as LoadUpdate is not called.
         S.Write(Good.data(), static_cast<int32_t>(Good.size()) - 3);
         S.SetPosition(0);
         int64_t Current = 0;
         M.LoadNextUpdate(S, S.Size(), Current, 0);
       }},
      {"size past the stream section",
       [&](TKVRTableManager& M) {
         TKVRMemoryStream S(csAnsi);
         S.WriteInteger(static_cast<int32_t>(Good.size()) + 10);
         S.Write(Good.data(), static_cast<int32_t>(Good.size()));
         S.SetPosition(0);
         M.LoadUpdatesFromStream(S, S.Size(), {});
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSite Site;
    TKVRTableManager& M = Site.Manager();
    InsertPart(M, 1, u"x", 3);
    // The last two cases call the manager directly and need a load already begun; the first three
    // go through LoadRecord, which begins and ends one of its own inside this one.
    M.BeginLoadUpdates(false);
    try {
      Case.Run(M);
      // Reached only if the case didn't throw. It records a failure and carries on, so the load is
      // still ended and the table closed.
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_LOAD_UPDATES);
      EXPECT_EQ(E.ErrorMsg(), Short);
    }
    M.EndLoadUpdates(false);
    EXPECT_EQ(Rows(M), "1/x/3 ");
    TTableManagerFixture::Close(Site.Database, Site.Parts);
  }
}

TEST(TableLoadTest, ARecordInflatingPastTheUpdateBufferIsRefusedBeforeAnythingIsApplied) {
  TSite Source;
  TKVRTableManager& From = Source.Manager();
  InsertPart(From, 7, u"new", 1);
  std::unique_ptr<TKVRMemoryStream> Section = Save(From, 6);
  TSite Site;
  TKVRTableManager& M = Site.Manager();
  InsertPart(M, 1, u"x", 3);
  // Makes the test database report the inflated record as too large, so the limit of 2147483647
  // bytes can be exercised without a record of that size.
  Site.Database.InflateTooLarge = true;
  M.BeginLoadUpdates(false);
  Section->SetPosition(0);
  int64_t Current = 0;
  try {
    M.LoadNextUpdate(*Section, Section->Size(), Current, 6);
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_LOAD_UPDATES);
    EXPECT_EQ(E.ErrorMsg(), u"Error loading the updates for the database Data (Updates buffer size of 2147483647 "
                            u"exceeded in the table Parts)");
  }
  // The progress count stays at zero because the refused record was not taken.
  EXPECT_EQ(Current, 0);
  M.EndLoadUpdates(false);
  EXPECT_EQ(Rows(M), "1/x/3 ");
  // The same section inflates and applies once the buffer can hold it.
  Site.Database.InflateTooLarge = false;
  Load(M, *Section, 6);
  EXPECT_EQ(Rows(M), "1/x/3 7/new/1 ");
  TTableManagerFixture::Close(Site.Database, Site.Parts);
  TTableManagerFixture::Close(Source.Database, Source.Parts);
}

TEST(TableLoadTest, LoadingNeedsAPrimaryKey) {
  TTableManagerFixture Catalog;
  TScratchFolder Folder;
  TTestTableDatabase Database(Folder);
  TKVRBaseTable* Plain = Catalog.NewTable(u"Plain", 1);
  Catalog.AddColumn(Plain, u"Name", dtCharacter, 20);
  // A pointer rather than the reference used in the other tests, because it is set again when the
  // table is reopened under its changed key.
  TKVRTableManager* M = &TTableManagerFixture::Open(Database, Plain);
  try {
    M->BeginLoadUpdates(false);
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(), u"Error loading the updates for the database Data (No primary key constraint present "
                            u"in the table Plain)");
  }
  TTableManagerFixture::Close(Database, Plain);

  // Keyed only by the hidden row key: row IDs differ between copies, so an update or delete would
  // hit another row. Inserts still load.
  Plain->CheckForPrimaryKeyConstraint();
  Plain->SetCheckSum();
  M->Drop(true);
  M = &TTableManagerFixture::Open(Database, Plain);
  M->BeginLoadUpdates(false);
  auto Load = [&](const std::string& Bytes) {
    TKVRMemoryStream S(csAnsi);
    S.WriteInteger(static_cast<int32_t>(Bytes.size()));
    S.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    S.SetPosition(0);
    // With loInsertMissingUpdates set, a row that isn't found would not be an error, so the
    // failure expected below can come only from the kind of key.
    M->LoadUpdatesFromStream(S, S.Size(), {loInsertMissingUpdates});
  };
  Load(Record(1, {}, {{u"Name", dtCharacter, TextForm("kept")}}));
  EXPECT_EQ(M->RowCount(), 1);
  // Both operations are tried inside the load begun above, after an insert has gone through, so a
  // refusal must leave that insert in place. For the delete, Record drops the column block.
  for (int32_t Operation : {2, 3}) {
    try {
      Load(Record(Operation, {{u"__RowID", dtInteger, IntForm(1)}}, {{u"Name", dtCharacter, TextForm("other")}}));
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorMsg(), u"Error loading the updates for the database Data (Updates and deletes need a primary "
                              u"key of the table's own columns in the table Plain)");
    }
  }
  EXPECT_EQ(M->RowCount(), 1);
  M->EndLoadUpdates(false);
  TTableManagerFixture::Close(Database, Plain);
}

// The same rule seen from the writing side: a change that other copies couldn't match to a row is
// refused when it is made, so it never reaches the log.
TEST(TableLoadTest, PublishedTableKeyedOnlyByTheRowKeyLogsInsertsAndRefusesUpdatesAndDeletes) {
  TTableManagerFixture Catalog;
  TScratchFolder Folder;
  TTestTableDatabase Database(Folder);
  TKVRBaseTable* Plain = Catalog.NewTable(u"Plain", 1);
  Catalog.AddColumn(Plain, u"Name", dtCharacter, 20);
  Plain->CheckForPrimaryKeyConstraint();
  Plain->SetIsPublished(true);
  TKVRTableManager& M = TTableManagerFixture::Open(Database, Plain);
  TTableRow New(M);
  New.Values->Items(1)->SetAsString(u"kept");
  int32_t Number = 0, Version = 0, Counter = 0;
  M.InsertRow(*New.Values, Number, Version, Counter, false);
  ASSERT_EQ(IDCounts(M).size(), 1u) << "the insert is logged";
  for (bool Deleting : {false, true}) {
    TTableRow Old(M);
    // InsertRow has set Number to the new row. The row is read afresh on each pass, so the delete
    // doesn't start from the values or counter of the refused update.
    M.CopyRow(Number, *Old.Row);
    Old.Values->SetRow(nullptr);
    Old.Values->SetRow(Old.Row.get());
    Old.Values->SetModified(false);
    Old.Values->Items(1)->SetAsString(u"other");
    Counter = Old.Row->UpdateCounter();
    try {
      if (Deleting)
        M.DeleteRow(*Old.Values, Number, Old.Row->Version(), Counter);
      else
        M.UpdateRow(*Old.Values, Number, Old.Row->Version(), Counter);
      ADD_FAILURE() << "logged by the row key";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_SAVE_UPDATES);
      EXPECT_EQ(E.ErrorMsg(), u"Error saving updates for the database Data (Updates and deletes need a primary key "
                              u"of the table's own columns in the table Plain)");
    }
  }
  // Read back from the table into a new buffer, since Old holds the changed text whether or not
  // the update was stored.
  TTableRow Stored(M);
  M.CopyRow(Number, *Stored.Row);
  Stored.Values->SetRow(nullptr);
  Stored.Values->SetRow(Stored.Row.get());
  EXPECT_EQ(Stored.Values->Items(1)->AsString(), u"kept");
  EXPECT_EQ(M.RowCount(), 1);
  // The log still holds just the insert, so neither refused change left a record behind.
  EXPECT_EQ(IDCounts(M).size(), 1u);
  TTableManagerFixture::Close(Database, Plain);
}

TEST(TableLoadTest, RecordsListedAsRowsOfAnotherTable) {
  TSite Site;
  TKVRBaseTable* Listing = Site.Catalog.NewTable(u"Listing", 2);
  Site.Catalog.AddColumn(Listing, u"TableName", dtCharacter, 40);
  Site.Catalog.AddColumn(Listing, u"Operation", dtCharacter, 10);
  Site.Catalog.AddColumn(Listing, u"Stamp", dtTimeStamp);
  Site.Catalog.AddColumn(Listing, u"IDs", dtCharacter, 200);
  Site.Catalog.AddColumn(Listing, u"KeyText", dtCharacter, 200);
  Site.Catalog.AddColumn(Listing, u"ColumnText", dtCharacter, 200);
  TKVRTableManager& M = Site.Manager();
  TKVRTableManager& Target = TTableManagerFixture::Open(Site.Database, Listing);
  const std::string Records[] = {Record(1, {}, {Key5[0], Key5[1], {u"Qty", dtInteger, IntForm(4)}}),
                                 Record(2, Key5, {{u"Qty", dtInteger, IntForm(6)}}), Record(3, Key5, {})};
  M.BeginLoadUpdates(false);
  for (const std::string& Bytes : Records) {
    TKVRMemoryStream S(csAnsi);
    S.WriteInteger(static_cast<int32_t>(Bytes.size()));
    S.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    S.SetPosition(0);
    int64_t Current = 0;
    M.LoadNextUpdate(S, S.Size(), Current, 0);
    // Takes the place of LoadUpdate after the same reading step: the record becomes a row of
    // Target, and the loading table gets no change.
    M.LoadUpdatesIntoTable(Target);
  }
  M.EndLoadUpdates(false);
  EXPECT_EQ(Rows(M), "") << "nothing applied to the loading table";
  std::vector<std::string> Lines;
  for (int32_t Number = 1; Number <= Target.PhysicalRowCount(); ++Number) {
    TTableRow Row(Target);
    Target.CopyRow(Number, *Row.Row);
    Row.Values->SetRow(nullptr);
    Row.Values->SetRow(Row.Row.get());
    std::u16string Line;
    // NULL is shown as a dash, so a block that the record doesn't have can be told from empty
    // text. The insert has a dash for KeyText and the delete has one for ColumnText.
    for (int32_t I = 1; I <= 6; ++I) Line += (Row.Values->Items(I)->IsNull() ? u"-" : Row.Values->Items(I)->AsString()) + u"|";
    EXPECT_EQ(Row.Values->Items(3)->AsTimeStamp(), 77);
    Lines.push_back(Utf16ToUtf8(Line));
  }
  // Stops the test on a wrong count, because the checks below index three lines. They also rely on
  // the rows lying in the order the records were loaded.
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_NE(Lines[0].find("Parts|Insert|"), std::string::npos) << Lines[0];
  EXPECT_NE(Lines[0].find("|{elsewhere}|-|Code: 5\r\nName: abc\r\nQty: 4\r\n|"), std::string::npos) << Lines[0];
  EXPECT_NE(Lines[1].find("Parts|Update|"), std::string::npos) << Lines[1];
  EXPECT_NE(Lines[1].find("|{elsewhere}|Code: 5\r\nName: abc\r\n|Qty: 6\r\n|"), std::string::npos) << Lines[1];
  EXPECT_NE(Lines[2].find("Parts|Delete|"), std::string::npos) << Lines[2];
  EXPECT_NE(Lines[2].find("|{elsewhere}|Code: 5\r\nName: abc\r\n|-|"), std::string::npos) << Lines[2];
  TTableManagerFixture::Close(Site.Database, Listing);
  TTableManagerFixture::Close(Site.Database, Site.Parts);
}

TEST(TableLoadTest, NoTriggersDisablesEveryTriggerUntilTheLoadEnds) {
  TSite Site;
  TKVRTrigger* On = Site.Catalog.AddTrigger(Site.Parts, u"On", tatBefore, tatLoadUpdate);
  TKVRTrigger* Off = Site.Catalog.AddTrigger(Site.Parts, u"Off", tatAfter, tatInsert);
  // Disabled by hand before the load. It shows that ending the load restores the state each
  // trigger had and doesn't simply enable them all.
  Off->SetEnabled(false);
  TKVRTableManager& M = Site.Manager();
  M.BeginLoadUpdates(true);
  EXPECT_FALSE(On->Enabled());
  EXPECT_FALSE(Off->Enabled());
  // Passes the same flag as BeginLoadUpdates, so the triggers switched off there are brought back
  // here.
  M.EndLoadUpdates(true);
  EXPECT_TRUE(On->Enabled());
  EXPECT_FALSE(Off->Enabled());
  TTableManagerFixture::Close(Site.Database, Site.Parts);
}

}  // namespace
}  // namespace kvr::test
