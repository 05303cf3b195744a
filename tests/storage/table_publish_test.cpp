// Publishing a table, saving its logged update records into update files and streams, and a
// table's section of a database backup, over real table files and plain memory streams.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "engine/base/kvrstring.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "tests/storage/table_manager_fixtures.h"

namespace kvr::test {
namespace {

// From counts from the start of the stream's memory, not from its position, and the position stays
// where it was. A negative Count takes everything from From to the end.
std::string Bytes(const TKVRMemoryStream& Stream, int32_t From = 0, int32_t Count = -1) {
  if (Count < 0) Count = Stream.Size() - From;
  return std::string(reinterpret_cast<const char*>(Stream.Memory()) + From, static_cast<size_t>(Count));
}

// A stream that takes only Room more bytes.
class TShortStream : public TKVRMemoryStream {
 public:
  // Room is a budget for the whole life of the stream, used up write by write.
  explicit TShortStream(int32_t Room) : FRoom(Room) {}
  using TKVRMemoryStream::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    // With Room 100, two writes of 60 bytes take 60 and then 40, and a third takes 0. Nothing is
    // raised, so a caller notices the loss only by comparing the returned count with the one it
    // asked for.
    const int32_t Taken = std::min(Count, FRoom);
    FRoom -= Taken;
    return TKVRMemoryStream::Write(Buffer, Taken);
  }

 private:
  int32_t FRoom;
};

// A memory stream that cannot grow past Room bytes, raising as a memory stream does at the Integer range.
class TFullStream : public TKVRMemoryStream {
 public:
  explicit TFullStream(int32_t Room) : FRoom(Room) {}
  using TKVRMemoryStream::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    // The sum is made in 64 bits so that it cannot overflow. With Room 100, a write of 4 bytes at
    // position 96 fits and one of 5 raises before a byte is stored. The limit is on the position,
    // so bytes already written can still be overwritten.
    if (static_cast<int64_t>(Position()) + Count > FRoom) throw std::bad_alloc();
    return TKVRMemoryStream::Write(Buffer, Count);
  }

 private:
  int32_t FRoom;
};

// Each test works on a table Orders whose files lie in a scratch folder of its own. Log puts
// hand-made records into the update log, and ReadSection takes a saved section apart again, so
// that what went in can be compared with what comes out.
class TablePublishFileTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  // Orders (Name, Amount) with an index on Name; Note a BLOB column when asked.
  TKVRBaseTable* MakeOrders(bool WithBlob = false) {
    TKVRBaseTable* Table = NewTable(u"Orders", 1);
    TKVRCatalogColumn* Name = AddColumn(Table, u"Name", dtCharacter, 20);
    AddColumn(Table, u"Amount", dtInteger);
    if (WithBlob) AddColumn(Table, u"Note", dtLargeObject);
    AddIndex(Table, u"ByName", itIndex, {Name});
    // Taken last, once the columns and the index are part of the definition.
    Table->SetCheckSum();
    return Table;
  }
  static void StoreOrder(TKVRTableManager& Manager, const std::u16string& Name, int32_t Amount) {
    StoreRow(Manager, [&](TKVRRowValues& Values) {
      // Item 0 is the RowID, so the table's own columns start at 1.
      Values.Items(1)->SetAsString(Name);
      Values.Items(2)->SetAsInteger(Amount);
    });
  }
  // A record as the log holds it: the publish-ID list, the operation and the time stamp, then
  // Filler bytes standing for the blocks.
  static std::string MakeRecord(const std::u16string& ID, int32_t Operation, int64_t Stamp, int32_t Filler) {
    TKVRMemoryStream Record(csAnsi);
    // The list of publish IDs is its count, here 1, followed by the IDs.
    Record.WriteInteger(1);
    Record.WriteString(ID);
    Record.WriteInteger(Operation);
    Record.WriteLargeInt(Stamp);
    // The cast keeps the low byte: with Operation 1 the bytes run 1, 8, 15 and so on, and at I =
    // 37 the sum 260 becomes 4. The operation shifts the pattern, so records of different
    // operations differ in their filler too.
    for (int32_t I = 0; I < Filler; ++I) Record.WriteByte(static_cast<uint8_t>(I * 7 + Operation));
    return Bytes(Record);
  }
  static void Log(TKVRTableManager& Manager, const std::string& Record) {
    TKVRMemoryStream Stream(csAnsi);
    Stream.Write(Record.data(), static_cast<int32_t>(Record.size()));
    Manager.StartWriting();
    // The compression is read from the table at each call, so a record is logged with the setting
    // in force at that moment.
    Manager.WritePublishedUpdatesStream(Stream, Manager.Table().PublishCompression());
    Manager.Write(false);
  }
  // The records of an update section: Integer L and L bytes each, inflated when Compressed.
  static std::vector<std::string> ReadSection(TKVRMemoryStream& Section, int32_t From, bool Compressed) {
    std::vector<std::string> Result;
    Section.SetPosition(From);
    while (Section.Available() > 0) {
      const int32_t Size = Section.ReadInteger();
      // The expectation only reports a size that runs past the end. The break below is what keeps
      // Bytes from reading outside the stream's memory, and it leaves the result short.
      EXPECT_GE(Section.Available(), Size);
      if (Section.Available() < Size) break;
      std::string Stored = Bytes(Section, Section.Position(), Size);
      // Bytes does not move the position, so the record just copied has to be stepped over by
      // hand.
      Section.SetPosition(Section.Position() + Size);
      if (Compressed) {
        TKVRMemoryStream In(csAnsi);
        In.Write(Stored.data(), Size);
        // Writing left the position at the end, and inflating has to start at the first byte.
        In.SetPosition(0);
        TKVRMemoryStream Out(csAnsi);
        ZlibDecompress(In, Out);
        Stored = Bytes(Out);
      }
      Result.push_back(Stored);
    }
    return Result;
  }
  // Every failure of saving shares this outer text, and only the detail in the parentheses
  // differs. Data is the name of the test database.
  std::u16string SaveErrorMessage(const std::u16string& Detail) {
    return u"Error saving updates for the database Data (" + Detail + u")";
  }

  // Declared before Database, which is built on it. Members are destroyed in reverse order, so the
  // folder also outlives the database.
  TScratchFolder Folder;
  TTestTableDatabase Database{Folder};
};

TEST_F(TablePublishFileTest, PublishAndUnpublishKeepEveryFileHeaderInStepWithTheChecksum) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"a", 1);
  Close(Database, Table);
  const uint32_t Before = Table->CheckSum();

  // Called with the table closed. Publish opens the files it needs itself, since every header has
  // to receive the checksum that publishing changes.
  Manager.Publish(1);
  EXPECT_TRUE(Table->IsPublished());
  EXPECT_EQ(Table->PublishType(), 1);
  // A copy, because Unpublish clears the ID in the table and the last part of the test still
  // compares the new ID with this one.
  const std::u16string ID = Table->PublishID();
  // Fatal on a mismatch, because front and back of an empty string are undefined.
  ASSERT_EQ(ID.size(), 38u);
  EXPECT_EQ(ID.front(), u'{');
  EXPECT_EQ(ID.back(), u'}');
  EXPECT_NE(Table->CheckSum(), Before);
  EXPECT_EQ(FileNames(Folder), (std::set<std::string>{"Orders.KVRIdx", "Orders.KVRPbl", "Orders.KVRTbl"}));
  EXPECT_EQ(Manager.RowsetManager(), nullptr) << "the files are closed again";

  // Reopening compares each header with the catalog's checksum (error 100 on a mismatch).
  ASSERT_NO_THROW(Open(Database, Table));
  EXPECT_EQ(Manager.RowCount(), 1);
  EXPECT_EQ(Manager.RowsetManager()->CheckSum(), Table->CheckSum());
  EXPECT_EQ(Manager.IndexManager()->CheckSum(), Table->CheckSum());
  EXPECT_EQ(Manager.PublishedUpdatesManager()->CheckSum(), Table->CheckSum());
  // One record in the log gives the file contents that can be recognized after it has been
  // renamed.
  Log(Manager, MakeRecord(ID, 1, 5, 10));
  Close(Database, Table);
  // Read after the close, so that the bytes are the final ones the renamed file has to match.
  const std::string Logged = ReadFile(Folder.Path() + "/Orders.KVRPbl");

  // Publishing again (after an unpublish) draws a new ID; unpublishing keeps the old log aside.
  const uint32_t Published = Table->CheckSum();
  // Again on a closed table. The row and index headers must follow the checksum a second time,
  // which the reopening below proves, while the log is only renamed and keeps its bytes.
  Manager.Unpublish();
  EXPECT_FALSE(Table->IsPublished());
  EXPECT_TRUE(Table->PublishID().empty());
  EXPECT_NE(Table->CheckSum(), Published);
  EXPECT_EQ(FileNames(Folder), (std::set<std::string>{"Orders.KVRIdx", "Orders.KVRPbl.Old", "Orders.KVRTbl"}));
  EXPECT_EQ(ReadFile(Folder.Path() + "/Orders.KVRPbl.Old"), Logged);
  ASSERT_NO_THROW(Open(Database, Table));
  EXPECT_EQ(Manager.RowsetManager()->CheckSum(), Table->CheckSum());
  EXPECT_EQ(Manager.IndexManager()->CheckSum(), Table->CheckSum());
  EXPECT_EQ(Manager.RowCount(), 1);
  Close(Database, Table);

  // The renamed log is still in the folder at this point. The new log must not take over its
  // record, hence the last number of 0 below.
  Manager.Publish(0);
  EXPECT_EQ(Table->PublishType(), 0);
  EXPECT_NE(Table->PublishID(), ID);
  ASSERT_NO_THROW(Open(Database, Table));
  EXPECT_EQ(Manager.PublishedUpdatesManager()->LastNumber(), 0) << "a new log starts empty";
  Close(Database, Table);
}

TEST_F(TablePublishFileTest, SaveUpdatesWritesEachRecordAloneAtTheFileLevel) {
  struct TCase {
    int32_t PublishCompression, UpdatesCompression;
  };
  // The two levels are independent: the first is how the log stores its records, the second how
  // the section stores them. The cases cover neither, only the section, only the log, and both at
  // different levels. With 6/0 the records must come out inflated, and with 6/9 a single inflation
  // must give back the original record.
  const TCase Cases[] = {{0, 0}, {0, 6}, {6, 0}, {6, 9}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.PublishCompression << "/" << Case.UpdatesCompression);
    // A catalog, folder and database for each case, so that no log file of one case is found by
    // the next.
    TTableManagerFixture Catalog;
    TScratchFolder CaseFolder;
    TTestTableDatabase CaseDatabase(CaseFolder);
    TKVRBaseTable* Table = Catalog.NewTable(u"Orders", 1);
    Catalog.AddColumn(Table, u"Name", dtCharacter, 20);
    Table->SetPublishCompression(Case.PublishCompression);
    Table->SetIsPublished(true);
    TKVRTableManager& Manager = Open(CaseDatabase, Table);
    // Small, block-spanning and large records; the large one crosses the 64 KiB flush point.
    const std::vector<std::string> Records = {MakeRecord(Table->PublishID(), 1, 101, 3),
                                              MakeRecord(Table->PublishID(), 2, 102, 1500),
                                              MakeRecord(Table->PublishID(), 3, 103, 70000),
                                              MakeRecord(Table->PublishID(), 1, 104, 0)};
    for (const std::string& Record : Records) Log(Manager, Record);

    TKVRMemoryStream Target(csAnsi);
    Target.WriteInteger(0x55AA55AA);  // the caller's bytes before the section stay
    // Starts at 7 rather than 0 to show that SaveUpdates adds to the caller's running count
    // instead of setting it.
    int64_t CurrentSize = 7;
    int64_t LastTimeStamp = 0;
    const int64_t Total = Manager.PublishedUpdatesSize();
    CaseDatabase.Progress.clear();
    EXPECT_TRUE(Manager.SaveUpdates(Target, Total, CurrentSize, LastTimeStamp, Case.UpdatesCompression));
    // The stamp of the last record saved; the four records carry 101 to 104.
    EXPECT_EQ(LastTimeStamp, 104);
    EXPECT_EQ(CurrentSize, 7 + Total) << "every log block is counted once";
    // Progress is reported once for each record, whatever its size.
    EXPECT_EQ(CaseDatabase.Progress.size(), Records.size());
    // The Integer is stored low byte first, so 0x55AA55AA reads AA 55 AA 55.
    EXPECT_EQ(Bytes(Target, 0, 4), std::string("\xAA\x55\xAA\x55", 4));
    EXPECT_EQ(ReadSection(Target, 4, Case.UpdatesCompression > 0), Records);
    // Deflated means deflated one by one: the section of a compressed save is smaller.
    if (Case.UpdatesCompression > 0) {
      // The third record alone has 70000 filler bytes, so a plain section is always longer than
      // this. The filler repeats every 256 bytes and deflates to far less.
      EXPECT_LT(Target.Size(), 70000);
    }
    Close(CaseDatabase, Table);
  }
}

TEST_F(TablePublishFileTest, SaveUpdatesGoesToTheLastRecordWhenProgressAsksToStop) {
  TKVRBaseTable* Table = MakeOrders();
  Table->SetIsPublished(true);
  TKVRTableManager& Manager = Open(Database, Table);
  for (int64_t Stamp = 1; Stamp <= 3; ++Stamp) Log(Manager, MakeRecord(Table->PublishID(), 1, Stamp, 5));
  // The very first progress answer asks to stop.
  Database.StopAfter = 1;
  TKVRMemoryStream Target(csAnsi);
  int64_t CurrentSize = 0;
  int64_t LastTimeStamp = 0;
  // The request to stop shows only in the result. All three records are still written and the time
  // stamp is that of the last one, so false does not mean a partial section.
  EXPECT_FALSE(Manager.SaveUpdates(Target, Manager.PublishedUpdatesSize(), CurrentSize, LastTimeStamp, 0));
  EXPECT_EQ(ReadSection(Target, 0, false).size(), 3u);
  EXPECT_EQ(LastTimeStamp, 3);
  Database.StopAfter = -1;
  Close(Database, Table);
}

TEST_F(TablePublishFileTest, EmptyLogWritesNothingOrALoneZeroSize) {
  TKVRBaseTable* Table = MakeOrders();
  Table->SetIsPublished(true);
  TKVRTableManager& Manager = Open(Database, Table);
  // The second pass goes on with the same open table: its log has held two records and been
  // emptied, and must behave just like one that never held any.
  for (bool Emptied : {false, true}) {
    SCOPED_TRACE(Emptied ? "emptied log" : "new log");
    if (Emptied) {
      Log(Manager, MakeRecord(Table->PublishID(), 1, 9, 5));
      Log(Manager, MakeRecord(Table->PublishID(), 1, 10, 5));
      Manager.EmptyUpdates();
      EXPECT_EQ(Manager.PublishedUpdatesSize(), 0);
    }
    TKVRMemoryStream Target(csAnsi);
    int64_t CurrentSize = 0;
    // A value no record carries. It must survive, since without a record there is no stamp to
    // report, not even the 10 of a record that was emptied away.
    int64_t LastTimeStamp = 77;
    EXPECT_TRUE(Manager.SaveUpdates(Target, 0, CurrentSize, LastTimeStamp, 6));
    EXPECT_EQ(Target.Size(), 0);
    EXPECT_EQ(LastTimeStamp, 77);
    EXPECT_EQ(CurrentSize, 0);

    Manager.SaveUpdatesToStream(Target, false);
    EXPECT_EQ(Target.Size(), 0);
    // The target is still empty here, so the four zero bytes checked next are all that this call
    // wrote: a total of 0 that does not count its own four bytes.
    Manager.SaveUpdatesToStream(Target, true);
    EXPECT_EQ(Bytes(Target), std::string(4, '\0'));
  }
  Close(Database, Table);
}

TEST_F(TablePublishFileTest, SaveUpdatesToStreamPutsTheTotalFirstAndNeverDeflates) {
  TKVRBaseTable* Table = MakeOrders();
  // The log is deflated and the stream must not be, so the records have to be inflated on the way.
  // ReadSection is therefore told to expect plain ones.
  Table->SetPublishCompression(6);
  Table->SetIsPublished(true);
  TKVRTableManager& Manager = Open(Database, Table);
  const std::vector<std::string> Records = {MakeRecord(Table->PublishID(), 1, 1, 40),
                                            MakeRecord(Table->PublishID(), 3, 2, 900)};
  for (const std::string& Record : Records) Log(Manager, Record);
  for (bool WriteSize : {false, true}) {
    SCOPED_TRACE(WriteSize);
    TKVRMemoryStream Target(csAnsi);
    // One byte in front shows that the total goes to where the section begins, not to the start of
    // the stream.
    Target.WriteByte(0xEE);
    Manager.SaveUpdatesToStream(Target, WriteSize);
    EXPECT_EQ(Target.Position(), Target.Size()) << "the stream is left at its end";
    int32_t From = 1;
    if (WriteSize) {
      Target.SetPosition(1);
      // The 8 is the two Integer sizes in front of the records. The total leaves out its own four
      // bytes, which is why the records start at 1 + 4 = 5.
      EXPECT_EQ(Target.ReadInteger(), static_cast<int32_t>(8 + Records[0].size() + Records[1].size()));
      From = 5;
    }
    EXPECT_EQ(ReadSection(Target, From, false), Records);
  }
  Close(Database, Table);
}

TEST_F(TablePublishFileTest, SavingFailuresAreErrorOneThreeOhFour) {
  TKVRBaseTable* Table = MakeOrders();
  TKVRTableManager& Manager = Open(Database, Table);
  const std::u16string NotPublished = SaveErrorMessage(u"The table Orders is not published");
  TKVRMemoryStream Target(csAnsi);
  int64_t CurrentSize = 0;
  int64_t LastTimeStamp = 0;
  struct TCase {
    const char* Name;
    std::function<void()> Run;
    std::u16string Message;
  };
  std::vector<TCase> Cases = {
      {"save unpublished", [&] { Manager.SaveUpdates(Target, 0, CurrentSize, LastTimeStamp, 0); }, NotPublished},
      {"stream unpublished", [&] { Manager.SaveUpdatesToStream(Target, true); }, NotPublished},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      Case.Run();
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_SAVE_UPDATES);
      EXPECT_EQ(E.ErrorMsg(), Case.Message);
    }
  }
  // The check for publishing comes before any output, so not even the leading size was written.
  EXPECT_EQ(Target.Size(), 0);
  Close(Database, Table);

  // A target that takes fewer bytes than it was given.
  Manager.Publish(0);
  TKVRTableManager& Published = Open(Database, Table);
  // With 300 filler bytes the record cannot fit into the 100 bytes the streams below have room
  // for.
  Log(Published, MakeRecord(Table->PublishID(), 1, 1, 300));
  const std::u16string Short = SaveErrorMessage(u"Error writing the table Orders to the update file");
  // The entries run in this order on one open table. The last one changes the table and the
  // database for good, so an entry placed after it would run with those settings still on.
  std::vector<TCase> Writes = {
      {"file", [&] {
         TShortStream Small(100);
         Published.SaveUpdates(Small, 1, CurrentSize, LastTimeStamp, 0);
       }, Short},
      {"stream", [&] {
         TShortStream Small(100);
         Published.SaveUpdatesToStream(Small, true);
       }, Short},
      {"stream past the buffer size", [&] {
         // This target raises instead of taking less, and the error must then name the buffer
         // limit, 2147483647 being the largest Integer, rather than a failed write.
         TFullStream Full(100);
         Published.SaveUpdatesToStream(Full, true);
       }, SaveErrorMessage(u"Updates buffer size of 2147483647 exceeded in the table Orders")},
      // Any other failure keeps its message inside the unknown-error detail.
      {"inflate", [&] {
         // The record was logged plain. Raising the level now makes the save go through inflation,
         // which the database is told to fail with the text corrupt.
         Table->SetPublishCompression(6);
         Database.FailDecompress = true;
         TKVRMemoryStream Any(csAnsi);
         Published.SaveUpdatesToStream(Any, false);
       }, SaveErrorMessage(u"Unknown error occurred with the table Orders (corrupt)")},
  };
  for (const TCase& Case : Writes) {
    SCOPED_TRACE(Case.Name);
    try {
      Case.Run();
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_SAVE_UPDATES);
      EXPECT_EQ(E.ErrorMsg(), Case.Message);
    }
  }
  // Undoes what the last entry left set before the table is closed.
  Database.FailDecompress = false;
  Table->SetPublishCompression(0);
  Close(Database, Table);
}

// ---- Backup sections ----

// The per-file records of a section: each a run of (Integer count, bytes) ended by an Integer 0.
std::vector<std::string> SectionRecords(TKVRMemoryStream& Section) {
  // A returned record includes its counts and its closing 0. A file stored as one chunk of 5 bytes
  // gives 4 + 5 + 4 = 13 bytes, and an empty file just the four zero bytes.
  std::vector<std::string> Result;
  Section.SetPosition(0);
  // A count needs four bytes. Fewer than that left over end the loop and are reported by the check
  // after it.
  while (Section.Available() >= 4) {
    const int32_t Start = Section.Position();
    for (int32_t Count = Section.ReadInteger(); Count != 0; Count = Section.ReadInteger()) {
      // A negative count would move the position backwards and could read the same bytes forever,
      // so the walk ends here with the records found so far.
      if (Count < 0 || Section.Available() < Count) {
        ADD_FAILURE() << "a record runs past the section";
        return Result;
      }
      Section.SetPosition(Section.Position() + Count);
    }
    Result.push_back(Bytes(Section, Start, Section.Position() - Start));
  }
  EXPECT_EQ(Section.Available(), 0);
  return Result;
}

TEST_F(TablePublishFileTest, BackupSectionHoldsTheRecordsOfTheFilesTheTableHasAndRestoresThemExactly) {
  struct TCase {
    bool Blob, Published, BackupUpdates;
    int32_t Compression;
    size_t Records;
  };
  // Records is 2 for rows and index, plus 1 with a BLOB column and 1 when published. Leaving the
  // updates out does not lower it: the log keeps its place as an empty record, as in the last two
  // cases.
  const TCase Cases[] = {{false, false, true, 0, 2}, {true, false, true, 6, 3}, {false, true, true, 0, 3},
                         {true, true, true, 1, 4},   {true, true, false, 0, 4}, {false, true, false, 6, 3}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Blob << Case.Published << Case.BackupUpdates << Case.Compression);
    TTableManagerFixture Catalog;
    TScratchFolder CaseFolder;
    TTestTableDatabase CaseDatabase(CaseFolder);
    TKVRBaseTable* Table = Catalog.NewTable(u"Orders", 1);
    Catalog.AddColumn(Table, u"Name", dtCharacter, 20);
    if (Case.Blob) Catalog.AddColumn(Table, u"Note", dtLargeObject);
    if (Case.Published) Table->SetIsPublished(true);
    TKVRTableManager& Manager = Open(CaseDatabase, Table);
    for (int32_t I = 0; I < 30; ++I)
      StoreRow(Manager, [I](TKVRRowValues& Values) { Values.Items(1)->SetAsString(u"row " + IntegerToStr(I)); });
    if (Case.Published) Log(Manager, MakeRecord(Table->PublishID(), 1, 3, 50));
    Close(CaseDatabase, Table);
    // Taken with the table closed, as is the snapshot after the restore, so the two compare
    // finished files.
    const std::map<std::string, std::string> Before = Snapshot(CaseFolder);

    Open(CaseDatabase, Table);
    TKVRMemoryStream Section(csAnsi);
    int64_t CurrentSize = 0;
    // The size depends on whether the log's contents are included, so it takes the same flag as
    // the backup.
    const int64_t Total = Manager.GetFilesSize(Case.BackupUpdates);
    ASSERT_TRUE(Manager.Backup(Section, Total, CurrentSize, Case.Compression, Case.BackupUpdates));
    EXPECT_EQ(CurrentSize, Total);
    Close(CaseDatabase, Table);
    const std::vector<std::string> Records = SectionRecords(Section);
    // Fatal on a mismatch, since the next check reads the last record.
    ASSERT_EQ(Records.size(), Case.Records);
    if (Case.Published && !Case.BackupUpdates) {
      // The log's record comes last in a section, and here it is nothing but the closing 0.
      EXPECT_EQ(Records.back(), std::string(4, '\0'));
    }

    // The restore side: files dropped, the table opened (new empty files), the section read back.
    Manager.Drop(true);
    Open(CaseDatabase, Table);
    Section.SetPosition(0);
    CurrentSize = 0;
    // Restore is not told whether the updates were backed up. It has to find that out from the
    // empty log record.
    ASSERT_TRUE(Manager.Restore(Section, Total, CurrentSize, Case.Compression));
    EXPECT_EQ(Section.Position(), Section.Size()) << "the whole section is read, nothing more";
    Close(CaseDatabase, Table);
    if (Case.Published && !Case.BackupUpdates) {
      std::map<std::string, std::string> After = Snapshot(CaseFolder);
      // The log was left out of the backup on purpose, so its file cannot match the old one. It is
      // taken out of both sides, and the rest must still agree byte for byte.
      After.erase("Orders.KVRPbl");
      std::map<std::string, std::string> Expected = Before;
      Expected.erase("Orders.KVRPbl");
      EXPECT_EQ(After, Expected);
      ASSERT_NO_THROW(Open(CaseDatabase, Table)) << "the empty log got a valid header";
      EXPECT_EQ(Manager.PublishedUpdatesManager()->LastNumber(), 0);
      EXPECT_EQ(Manager.PublishedUpdatesManager()->CheckSum(), Table->CheckSum());
      TKVRMemoryStream Saved(csAnsi);
      Manager.SaveUpdatesToStream(Saved, true);
      EXPECT_EQ(Bytes(Saved), std::string(4, '\0'));
      EXPECT_EQ(Manager.RowCount(), 30);
      Close(CaseDatabase, Table);
    } else {
      EXPECT_EQ(Snapshot(CaseFolder), Before) << "byte-identical files";
    }
  }
}

TEST_F(TablePublishFileTest, RestoreDropsTheFilesTheCatalogNoLongerHas) {
  TKVRBaseTable* Table = MakeOrders(true);
  Table->SetIsPublished(true);
  Table->SetCheckSum();
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"kept", 4);
  TKVRMemoryStream Section(csAnsi);
  int64_t CurrentSize = 0;
  ASSERT_TRUE(Manager.Backup(Section, 1, CurrentSize, 0, true));
  Close(Database, Table);
  const std::string Blobs = ReadFile(Folder.Path() + "/Orders.KVRBlb");

  // The catalog restored with the backup no longer has the BLOB column nor publishing: a section of
  // such a table holds only the row and index records.
  TTableManagerFixture Later;
  TKVRBaseTable* Plain = Later.NewTable(u"Orders", 1);
  TKVRCatalogColumn* Name = Later.AddColumn(Plain, u"Name", dtCharacter, 20);
  Later.AddColumn(Plain, u"Amount", dtInteger);
  Later.AddIndex(Plain, u"ByName", itIndex, {Name});
  Plain->SetCheckSum();
  TScratchFolder PlainFolder;
  TTestTableDatabase PlainDatabase(PlainFolder);
  TKVRTableManager& Source = Open(PlainDatabase, Plain);
  StoreOrder(Source, u"plain", 5);
  TKVRMemoryStream PlainSection(csAnsi);
  CurrentSize = 0;
  ASSERT_TRUE(Source.Backup(PlainSection, 1, CurrentSize, 0, true));
  EXPECT_EQ(SectionRecords(PlainSection).size(), 2u);
  Close(PlainDatabase, Plain);
  // These files are what the restored folder has to equal in the end.
  const std::map<std::string, std::string> PlainFiles = Snapshot(PlainFolder);

  // Into a folder that still holds the BLOB and log files of the earlier definition.
  TTableManagerFixture TargetCatalog;
  TScratchFolder Target;
  TTestTableDatabase TargetDatabase(Target);
  {
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the table is opened.
    std::ofstream(Target.Path() + "/Orders.KVRBlb", std::ios::binary) << Blobs;
    std::ofstream(Target.Path() + "/Orders.KVRPbl", std::ios::binary) << "old log";
  }
  // The definition is repeated exactly. The files carry the catalog's checksum in their headers,
  // and the comparison at the end needs them to be identical.
  TKVRBaseTable* Restored = TargetCatalog.NewTable(u"Orders", 1);
  TKVRCatalogColumn* RestoredName = TargetCatalog.AddColumn(Restored, u"Name", dtCharacter, 20);
  TargetCatalog.AddColumn(Restored, u"Amount", dtInteger);
  TargetCatalog.AddIndex(Restored, u"ByName", itIndex, {RestoredName});
  Restored->SetCheckSum();
  TKVRTableManager& Into = Open(TargetDatabase, Restored);
  PlainSection.SetPosition(0);
  CurrentSize = 0;
  ASSERT_TRUE(Into.Restore(PlainSection, 1, CurrentSize, 0));
  Close(TargetDatabase, Restored);
  // The leftover files are gone altogether. Unlike after an unpublish, no log is kept aside under
  // another name.
  EXPECT_EQ(FileNames(Target), (std::set<std::string>{"Orders.KVRIdx", "Orders.KVRTbl"}));
  EXPECT_EQ(Snapshot(Target), PlainFiles);
}

TEST_F(TablePublishFileTest, CancelDuringTheIndexRecordWritesNothingMore) {
  TKVRBaseTable* Table = MakeOrders(true);
  Table->SetIsPublished(true);
  Table->SetCheckSum();
  TKVRTableManager& Manager = Open(Database, Table);
  StoreOrder(Manager, u"x", 1);
  Log(Manager, MakeRecord(Table->PublishID(), 1, 1, 10));
  // Small files are one chunk each: the second progress answer is the index record's.
  Database.Progress.clear();
  // The first answer, for the row record, lets the backup go on; the second asks it to stop.
  Database.StopAfter = 2;
  TKVRMemoryStream Section(csAnsi);
  int64_t CurrentSize = 0;
  EXPECT_FALSE(Manager.Backup(Section, Manager.GetFilesSize(true), CurrentSize, 0, true));
  Database.StopAfter = -1;
  EXPECT_EQ(Database.Progress.size(), 2u);
  // The index record is finished with its closing 0 before the backup stops, so the shortened
  // section can still be walked record by record.
  EXPECT_EQ(SectionRecords(Section).size(), 2u) << "row and index records only";

  // The same answer while restoring stops before the BLOB and log records are read.
  Database.Progress.clear();
  Database.StopAfter = 2;
  // The backup left the position at the end of what it wrote.
  Section.SetPosition(0);
  CurrentSize = 0;
  // The section holds no BLOB record, so reading on would fail.
  EXPECT_FALSE(Manager.Restore(Section, 1, CurrentSize, 0));
  Database.StopAfter = -1;
  EXPECT_EQ(Database.Progress.size(), 2u);
  Close(Database, Table);
}

}  // namespace
}  // namespace kvr::test
