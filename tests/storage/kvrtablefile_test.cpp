/*
 * Checks the row file of a table down to its bytes: the header layout, the checks made on opening,
 * slot limits, truncation, backup records and encipherment. A session on an in-memory file manager
 * writes the file, and the raw bytes are then read back past the session, or damaged before
 * another session opens them. The manager belongs to the fixture, so a file outlives the session
 * that wrote it, and inner scopes end one session before the next step touches the file. Table
 * flags and owner settings are changed before the open they are meant to affect.
 */
#include "engine/storage/kvrtablefile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrmd5.h"
#include "storage_fixtures.h"

namespace kvr::test {
namespace {

// The path a session for table T looks up in database folder db; direct reads and pokes of the
// file must use the same one.
const std::u16string RowFileName = u"db/T.KVRTbl";

// Every field of a row file header, decoded independently of the code under test.
struct THeader {
  // Bytes 0 to 3, followed by the signature at 4 to 19.
  uint32_t CheckSum;
  TKVRDigestValue Signature, Password;
  int32_t CharacterSet;
  uint8_t Encrypted;
  // NextNumber is the slot the next append takes: 1 in an empty file, 3 after two inserts.
  // NextFree is 0 in a new file.
  int32_t UpdateCounter, NextFree, NextNumber;
  // A nonzero value on disk makes an ordinary open fail and ask for a repair.
  uint8_t Writing;
  int32_t RowCount, LastRowID, LastVersion;
  uint8_t Status;
  // A 64-bit stamp on the same scale as GetCurrentTimeStamp(false), so the two can be compared
  // directly.
  int64_t Updated;
  // One entry per column, counting column 0, which the table has before any AddColumn call.
  std::vector<int32_t> LastValues;
};

// Fields lie packed with no alignment, the 64-bit stamp for instance at offset 67, so they are
// copied out rather than read through a cast struct. B must hold at least 75 + 4 x ColumnCount
// bytes, since no length is checked here, and the bytes must be plain: an enciphered header gives
// meaningless fields.
THeader ParseHeader(const TKVRBytes& B, int32_t ColumnCount) {
  THeader H{};
  std::memcpy(&H.CheckSum, &B[0], 4);
  std::memcpy(H.Signature.data(), &B[4], 16);
  H.CharacterSet = IntAt(B, 20);
  H.Encrypted = B[24];
  std::memcpy(H.Password.data(), &B[25], 16);
  H.UpdateCounter = IntAt(B, 41);
  H.NextFree = IntAt(B, 45);
  H.NextNumber = IntAt(B, 49);
  H.Writing = B[53];
  H.RowCount = IntAt(B, 54);
  H.LastRowID = IntAt(B, 58);
  H.LastVersion = IntAt(B, 62);
  H.Status = B[66];
  std::memcpy(&H.Updated, &B[67], 8);
  // Column 2, for example, is read at 75 + 4 x 2 = 83.
  for (int32_t I = 0; I < ColumnCount; ++I) H.LastValues.push_back(IntAt(B, 75 + 4 * static_cast<size_t>(I)));
  return H;
}

// Gives a table of three columns: the built-in column 0, Name and Counter. GoogleTest builds a new
// fixture for each test, so no file or table flag carries over from one to another.
class TableFileTest : public ::testing::Test {
 protected:
  TableFileTest() {
    Table.AddColumn(u"Name", dtCharacter, subVarLength, 10);
    Table.AddColumn(u"Counter", dtInteger);
    // Column 2 counts from 100 in steps of 5: a new header holds 100, and five values drawn from
    // it leave 125.
    Table.Identities[2] = {true, 100, 5, -1, false};
  }
  TTestFileManager Files;
  TTestTable Table;
};

// The bytes are compared as text first, which pins offsets and byte order, and are then decoded
// for the fields whose values vary or are easier to read as numbers.
TEST_F(TableFileTest, NewFileHoldsExactlyItsHeaderWithEveryFieldInPlace) {
  TSession S(Table, Files);
  // The two readings bracket the create, so the stamp can be checked without knowing its exact
  // value.
  const int64_t Before = GetCurrentTimeStamp(false);
  S.Rows.CreateAndOpen();
  const int64_t After = GetCurrentTimeStamp(false);
  // 75 + 4 x 3 columns = 87, rounded up to 88.
  EXPECT_EQ(S.Rows.ActualHeaderSize(), 88);
  // Read while the session is still open: creating the file must already have written the header,
  // without waiting for a close.
  const TKVRBytes B = FileBytes(Files, RowFileName);
  ASSERT_EQ(B.size(), 88u);
  // These 25 bytes cover the check sum, signature, character set and encrypted flag.
  EXPECT_EQ(Hex(B.data(), 25),
            "04 03 02 01 01 08 0F 16 1D 24 2B 32 39 40 47 4E 55 5C 63 6A 01 00 00 00 00");
  // No key material in a file that is not enciphered; counter 1 after the first write; no buffers.
  EXPECT_EQ(Hex(&B[25], 29), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00");
  const THeader H = ParseHeader(B, 3);
  EXPECT_EQ(H.RowCount, 0);
  EXPECT_EQ(H.LastRowID, 0);
  EXPECT_EQ(H.LastVersion, 0);
  EXPECT_EQ(H.Status, 0);
  // Stamped by the header's write itself.
  EXPECT_GE(H.Updated, Before);
  EXPECT_LE(H.Updated, After);
  // The identity column starts from its seed of 100, the other two from 0.
  EXPECT_EQ(H.LastValues, (std::vector<int32_t>{0, 0, 100}));
  // Byte 87 is the one padding byte between the last column value and the rounded size.
  EXPECT_EQ(Hex(&B[87], 1), "00");
  // The in-memory manager is virtual-only: no warning about the created file.
  EXPECT_TRUE(S.Owner.Events.empty());
  EXPECT_EQ(S.Rows.NextNumber(), 1);
  EXPECT_EQ(S.Rows.NextFreeField(), 0);
}

// The stamp must come from the write that carries the change, not be kept from the header read at
// open.
TEST_F(TableFileTest, AChangeAfterAReopenStampsTheHeaderWithItsOwnTime) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
  }
  // The stamp the create wrote, made older, so that only a new write can bring it into the window.
  {
    std::unique_ptr<TKVRFileStream> F = Files.OpenFile(RowFileName, {});
    const int64_t Old = 1;
    // 67 is the offset of the stamp; the eight bytes are replaced in place and the rest of the
    // header stays valid, so the open below succeeds.
    F->Seek(67, orBeginning);
    F->Write(&Old, 8);
  }
  TSession S(Table, Files);
  S.Rows.Open();
  // Taken after the open, so the window covers the insert alone.
  const int64_t Before = GetCurrentTimeStamp(false);
  int32_t Number = 0, Counter = 0;
  auto& V = S.Nav().RowValues();
  V.Items(0)->SetAsInteger(1);
  S.Change([&] { S.Nav().Insert(1, V, Number, Counter); });
  const int64_t After = GetCurrentTimeStamp(false);
  const THeader H = ParseHeader(FileBytes(Files, RowFileName), 3);
  EXPECT_EQ(H.RowCount, 1);
  EXPECT_GE(H.Updated, Before);
  EXPECT_LE(H.Updated, After);
}

// System tables set aside less room before their first row than the 16384 bytes that ordinary
// tables use here.
TEST_F(TableFileTest, SystemTablesStartTheirRowsAt1024) {
  Table.IsSystem = true;
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  int32_t Number = 0, Counter = 0;
  auto& V = S.Nav().RowValues();
  V.Items(0)->SetAsInteger(1);
  S.Change([&] { S.Nav().Insert(1, V, Number, Counter); });
  // A single row has been written, so the file ends one row size after the start of the rows.
  EXPECT_EQ(FileBytes(Files, RowFileName).size(), 1024u + static_cast<size_t>(Table.RowsetRowSize()));
}

// Some cases break two things at once, because the message then shows which check runs first:
// character set, then signature, then structure.
TEST_F(TableFileTest, OpeningChecksTheHeaderInOrderWithTheExactTexts) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
  }
  struct TCase {
    const char* Name;
    // Runs after the session is built and before it opens, so the checks have to read the table
    // and owner at open time.
    std::function<void(TTestTable&, TTestOwner&)> Break;
    std::u16string Text;
  };
  const TCase Cases[] = {
      {"character set", [](TTestTable&, TTestOwner& O) { O.SessionCharacterSet = csAnsi; },
       SKVRCharacterSetMismatch},
      // The character set is checked before the signature.
      {"character set first",
       [](TTestTable&, TTestOwner& O) {
         O.SessionCharacterSet = csAnsi;
         O.Signature = DigestOf(9);
       },
       SKVRCharacterSetMismatch},
      {"signature", [](TTestTable&, TTestOwner& O) { O.Signature = DigestOf(9); }, SKVRSignatureMismatch},
      {"signature before structure",
       [](TTestTable& T, TTestOwner& O) {
         O.Signature = DigestOf(9);
         T.Sum = 7;
       },
       SKVRSignatureMismatch},
      {"structure", [](TTestTable& T, TTestOwner&) { T.Sum = 7; }, SKVRStructureMismatch},
      {"checksum being updated", [](TTestTable& T, TTestOwner&) {
         // The same wrong sum as in the case before, but a check sum marked as being updated lets
         // the open through.
         T.Sum = 7;
         T.CheckSumUpdating = true;
       },
       u""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case gets its own table, so one case's changes cannot leak into the next; the file
    // itself is shared and stays as created.
    TTestTable Copy;
    Copy.AddColumn(u"Name", dtCharacter, subVarLength, 10);
    Copy.AddColumn(u"Counter", dtInteger);
    TSession S(Copy, Files);
    Case.Break(Copy, S.Owner);
    std::u16string Message;
    const int32_t Code = ErrorOf([&] { S.Rows.Open(); }, &Message);
    // An empty text marks the case that must open without error, for which ErrorOf gives 0.
    if (Case.Text.empty()) {
      EXPECT_EQ(Code, 0);
    } else {
      EXPECT_EQ(Code, KVR_ERROR_METADATA);
      EXPECT_EQ(U8(Message), U8(u"There is an error in the metadata for the table T (" + Case.Text + u")"));
      // A failed open keeps the stream so that Close releases it.
      EXPECT_NE(S.Rows.FileStream(), nullptr);
    }
    // Close must work after a failed open as well as a good one, and leaves no stream in either
    // case.
    S.Rows.Close();
    EXPECT_EQ(S.Rows.FileStream(), nullptr);
  }
}

// Sets byte Offset of the named file to Value.
void PokeByte(TKVRFileManager& Files, const std::u16string& Name, int64_t Offset, uint8_t Value) {
  // The stream is released on return, so the file is closed again before a session opens it. The
  // write bypasses the session's code and changes neither counter nor stamp.
  std::unique_ptr<TKVRFileStream> F = Files.OpenFile(Name, {});
  F->Seek(Offset, orBeginning);
  F->Write(&Value, 1);
}

// Follows the flag through its whole life: set on disk, refused by a normal open, accepted while
// repairing, cleared, and absent for the next reader.
TEST_F(TableFileTest, AnInterruptedWriteRequiresARepairThatVerifyReportsAndClears) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
  }
  // Offset 53 is the Writing byte, set here as if a write had stopped halfway.
  PokeByte(Files, RowFileName, 53, 1);
  {
    TSession S(Table, Files);
    std::u16string Message;
    EXPECT_EQ(ErrorOf([&] { S.Rows.Open(); }, &Message), KVR_ERROR_METADATA);
    EXPECT_EQ(U8(Message),
              "There is an error in the metadata for the table T (A write operation did not complete and a repair "
              "is required)");
  }
  // With this set the open goes on despite the flag, which is the only way here to reach Verify on
  // such a file.
  Table.Repairing = true;
  {
    TSession S(Table, Files);
    S.Rows.Open();
    EXPECT_TRUE(S.Rows.Writing());
    bool Found = false;
    // The result and Found are separate answers: Verify returns true although it found an error,
    // because the second argument let it fix the error.
    EXPECT_TRUE(S.Rows.Verify(Found, true));
    EXPECT_TRUE(Found);
    ASSERT_FALSE(S.Owner.Messages.empty());
    EXPECT_EQ(U8(S.Owner.Messages[0]),
              "Verification error for the T table file db/T.KVRTbl (Write interrupted) - Fixed");
    // The file is inspected after this write, so the cleared flag must have reached the disk and
    // not just the session.
    S.Rows.WriteChanges(true);
  }
  Table.Repairing = false;
  EXPECT_EQ(FileBytes(Files, RowFileName)[53], 0);
  TSession S(Table, Files);
  S.Rows.Open();
  // Starts as true so that Verify has to set it to false itself.
  bool Found = true;
  EXPECT_TRUE(S.Rows.Verify(Found, false));
  EXPECT_FALSE(Found);
}

// The counter must not run over into zero or negative values: 2147483647 is followed by 1.
TEST_F(TableFileTest, UpdateCounterRestartsAtOneAfterTheLargestInteger) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
  }
  // The largest 32-bit integer with its low byte first, as the header stores it, poked into bytes
  // 41 to 44.
  const uint8_t Max[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  for (int I = 0; I < 4; ++I) PokeByte(Files, RowFileName, 41 + I, Max[I]);
  TSession S(Table, Files);
  S.Rows.Open();
  EXPECT_EQ(S.Rows.UpdateCounter(), 2147483647);
  // Marks the file as changed without touching a row, so WriteChanges has a reason to write and to
  // advance the counter.
  S.Rows.SetModified(true);
  S.Rows.WriteChanges(false);
  EXPECT_EQ(S.Rows.UpdateCounter(), 1);
  EXPECT_EQ(IntAt(FileBytes(Files, RowFileName), 41), 1);
  // Nothing changed: nothing is written, the counter stays.
  EXPECT_FALSE(S.Rows.WriteChanges(false));
  EXPECT_EQ(S.Rows.UpdateCounter(), 1);
}

TEST_F(TableFileTest, TheRowFileIsFullWhenTheNextSlotWouldEndPastTheLockedSize) {
  Table.FixedRowSize = 64;
  // The limit is 16384 + 3 x 64 = 16576. Slot 3 ends exactly there; slot 4 would end at 16640 and
  // must be refused.
  TTestFileManager Small(16384 + 3 * 64);
  TSession S(Table, Small);
  S.Rows.CreateAndOpen();
  auto& V = S.Nav().RowValues();
  int32_t Number = 0, Counter = 0;
  for (int I = 1; I <= 3; ++I) {
    V.Items(0)->SetAsInteger(I);
    // The third slot ends exactly at the limit and is allowed.
    S.Change([&] { S.Nav().Insert(I, V, Number, Counter); });
  }
  EXPECT_EQ(Number, 3);
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S.Change([&] { S.Nav().Insert(4, V, Number, Counter); }); }, &Message), KVR_ERROR_FULL);
  EXPECT_EQ(U8(Message), "The table T is full (db/T.KVRTbl)");
  // A refused append must not use up a slot number.
  EXPECT_EQ(S.Rows.LastNumber(), 3);
  // The limit known from earlier appends is not taken as room: after emptying and after opening
  // the file again the fourth slot is refused all the same.
  S.Rows.Empty();
  // Flushes the emptying, after which numbering starts again at slot 1 and the same three slots
  // fit once more.
  S.Rows.WriteChanges(false);
  for (int I = 1; I <= 3; ++I) S.Change([&] { S.Nav().Insert(10 + I, V, Number, Counter); });
  EXPECT_EQ(Number, 3);
  EXPECT_EQ(ErrorOf([&] { S.Change([&] { S.Nav().Insert(20, V, Number, Counter); }); }), KVR_ERROR_FULL);
  S.Rows.Close();
  S.Rows.Open();
  EXPECT_EQ(S.Rows.LastNumber(), 3);
  EXPECT_EQ(ErrorOf([&] { S.Change([&] { S.Nav().Insert(21, V, Number, Counter); }); }), KVR_ERROR_FULL);
  EXPECT_EQ(S.Rows.LastNumber(), 3);
}

// Row count, row IDs and identity values go back to their start, while the version carries on.
TEST_F(TableFileTest, EmptyTruncatesAtTheNextFlushAndKeepsOnlyTheVersions) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  auto& V = S.Nav().RowValues();
  int32_t Number = 0, Counter = 0;
  for (int I = 1; I <= 5; ++I) {
    V.Items(0)->SetAsInteger(S.Rows.GetLastRowID());
    V.Items(2)->SetAsInteger(S.Rows.GetLastValue(2));
    S.Change([&] { S.Nav().Insert(S.Rows.GetLastVersion(), V, Number, Counter); });
  }
  // 100 + 5 x 5 = 125, the value that emptying must bring back to 100.
  EXPECT_EQ(S.Rows.LastValues()[2], 125);
  const int64_t Size = Files.FileSize(RowFileName, {});
  S.Rows.Empty();
  // The file keeps its length until the write.
  EXPECT_EQ(Files.FileSize(RowFileName, {}), Size);
  const int64_t Writes = S.Rows.Writes();
  S.Rows.WriteChanges(false);
  // Exactly one write is counted for the flush, although it also shortens the file.
  EXPECT_EQ(S.Rows.Writes(), Writes + 1);
  // The file is cut back to where the rows start, not to the 88 bytes of its header.
  EXPECT_EQ(Files.FileSize(RowFileName, {}), 16384);
  const THeader H = ParseHeader(FileBytes(Files, RowFileName), 3);
  EXPECT_EQ(H.NextNumber, 1);
  EXPECT_EQ(H.RowCount, 0);
  EXPECT_EQ(H.LastRowID, 0);
  // Five versions were drawn for the five rows, and the last of them is kept.
  EXPECT_EQ(H.LastVersion, 5);
  EXPECT_EQ(H.LastValues[2], 100);
}

// Neither call needs the table to be opened first. Rename moves the file but leaves the session's
// own name alone, so that session can no longer find it.
TEST_F(TableFileTest, RenameAndDropWorkOnTheClosedFileAndKeepTheName) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
  }
  TSession S(Table, Files);
  S.Rows.Rename(u"U");
  EXPECT_FALSE(Files.FileExists(RowFileName, {}));
  EXPECT_TRUE(Files.FileExists(u"db/U.KVRTbl", {}));
  EXPECT_EQ(U8(S.Rows.FileName()), "T.KVRTbl");
  // The next open still looks for the old name.
  EXPECT_EQ(ErrorOf([&] { S.Rows.Open(); }), KVR_ERROR_FILE_MANAGER);
  // A table named U is needed to reach the renamed file, since S goes on looking for T.
  TTestTable Renamed(csUnicode, u"U");
  Renamed.AddColumn(u"Name", dtCharacter, subVarLength, 10);
  Renamed.AddColumn(u"Counter", dtInteger);
  TSession R(Renamed, Files);
  R.Rows.Drop();
  EXPECT_FALSE(Files.FileExists(u"db/U.KVRTbl", {}));
}

TEST_F(TableFileTest, TemporaryTablesAlwaysGetANewFileThatIsNeverReportedAsExisting) {
  Table.IsTemporary = true;
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  EXPECT_EQ(U8(S.Rows.FullFileName()), "proc/db/Temporary/T.KVRTbl");
  // False even though the file was created just above and is open.
  EXPECT_FALSE(S.Rows.FileExists());
  EXPECT_TRUE(S.Owner.Events.empty());
}

// With false the file is copied and the original stays in use; with true it is renamed, so the
// original name disappears until the restore moves it back.
TEST_F(TableFileTest, BackupCopiesByRenameAndByCopy) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  const TKVRBytes Original = FileBytes(Files, RowFileName);
  S.Rows.CreateBackupCopy(false);
  EXPECT_EQ(FileBytes(Files, u"db/T.KVRTbl.Old"), Original);
  // The file is closed from here on, because the rename below takes it away from under its name.
  S.Rows.Close();
  S.Rows.DropBackupCopy();
  EXPECT_FALSE(Files.FileExists(u"db/T.KVRTbl.Old", {}));
  S.Rows.CreateBackupCopy(true);
  EXPECT_FALSE(Files.FileExists(RowFileName, {}));
  EXPECT_EQ(FileBytes(Files, u"db/T.KVRTbl.Old"), Original);
  S.Rows.RestoreBackupCopy(true);
  EXPECT_EQ(FileBytes(Files, RowFileName), Original);
  EXPECT_FALSE(Files.FileExists(u"db/T.KVRTbl.Old", {}));
}

// ---- The per-file backup record ----

class BackupTest : public TableFileTest {
 protected:
  // Sets the row file to Size bytes of a repeating pattern.
  void FillFile(TSession& S, int64_t Size) {
    // The pattern overwrites the header too, so the file is no longer a valid table. That suits
    // backup and restore, which handle it as plain bytes.
    TKVRBytes Bytes(static_cast<size_t>(Size));
    // The I / 7 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0 and byte 65536
    // is 9362 mod 256 = 146, so two swapped chunks would be noticed.
    for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(I * 31 + I / 7);
    // Cut to nothing first, so a short fill leaves no tail of older, longer content.
    S.Rows.FileStream()->SetSize(0);
    S.Rows.FileStream()->Seek(0, orBeginning);
    if (Size > 0) S.Rows.FileStream()->Write(Bytes.data(), static_cast<int32_t>(Size));
  }
};

// The file does hold a header, yet with the last argument true none of it is copied.
TEST_F(BackupTest, WriteEmptyGivesOnlyTheTerminator) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  TKVRMemoryStream Out;
  int64_t Current = 0;
  EXPECT_TRUE(S.Rows.Backup(Out, 100, Current, 0, true));
  EXPECT_EQ(Hex(Out.Memory(), static_cast<size_t>(Out.Size())), "00 00 00 00");
}

// A record is a run of chunks, each a 4-byte count followed by that many bytes, closed by a count
// of 0. The file is an exact multiple of the chunk size, where a stray empty chunk would be read
// as an early end.
TEST_F(BackupTest, WholeChunksOfTheFileThenTheTerminatorAndARoundTripAtEachLevel) {
  for (int32_t Level : {0, 6}) {
    SCOPED_TRACE(Level);
    TTestFileManager Fresh;
    TSession S(Table, Fresh);
    S.Rows.CreateAndOpen();
    FillFile(S, 2 * 65536);
    const TKVRBytes Original = FileBytes(Fresh, RowFileName);
    TKVRMemoryStream Out;
    int64_t Current = 0;
    EXPECT_TRUE(S.Rows.Backup(Out, 2 * 65536, Current, Level, false));
    // Current counts bytes of the file rather than of the record, so it is 131072 at level 6 as
    // well.
    EXPECT_EQ(Current, 2 * 65536);
    // Progress is reported after each chunk as a share of the total passed in: 65536 of 131072 is
    // 50.
    EXPECT_EQ(S.Owner.Progress, (std::vector<int32_t>{50, 100}));
    // Walk the record: two chunks, then 0, and nothing after it.
    Out.SetPosition(0);
    int32_t Chunks = 0;
    for (int32_t Count = Out.ReadInteger(); Count != 0; Count = Out.ReadInteger()) {
      ++Chunks;
      // With compression the count is the stored length, which depends on the data, so it is
      // checked only for level 0.
      if (Level == 0) {
        EXPECT_EQ(Count, 65536);
      }
      Out.SetPosition(Out.Position() + Count);
    }
    EXPECT_EQ(Chunks, 2);
    EXPECT_EQ(Out.Available(), 0);
    // Leaves 10 bytes in the file, so a match afterwards proves that the restore rebuilt the whole
    // of it.
    FillFile(S, 10);
    Out.SetPosition(0);
    Current = 0;
    EXPECT_TRUE(S.Rows.Restore(Out, 2 * 65536, Current, Level));
    EXPECT_EQ(FileBytes(Fresh, RowFileName), Original);
    EXPECT_EQ(Current, 2 * 65536);
  }
}

// The terminator is written even when the owner cancels, so a reader still finds the end of this
// record.
TEST_F(BackupTest, CancelledBackupStillEndsItsRecord) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  FillFile(S, 3 * 65536);
  S.Owner.CancelAfter = 1;
  TKVRMemoryStream Out;
  int64_t Current = 0;
  EXPECT_FALSE(S.Rows.Backup(Out, 3 * 65536, Current, 0, false));
  // One count, one whole chunk and the terminator: cancelling takes effect between chunks.
  EXPECT_EQ(Out.Size(), 4 + 65536 + 4);
  Out.SetPosition(4 + 65536);
  EXPECT_EQ(Out.ReadInteger(), 0);
}

// Without the empty flag, a file of no bytes is reported as a read error instead of yielding a
// bare terminator.
TEST_F(BackupTest, AnEmptyFileCannotBeBackedUp) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  FillFile(S, 0);
  TKVRMemoryStream Out;
  int64_t Current = 0;
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S.Rows.Backup(Out, 1, Current, 0, false); }, &Message), KVR_ERROR_BACKUP);
  EXPECT_EQ(U8(Message), "Error backing up the database db (Error reading the file db/T.KVRTbl)");
}

// The good record is 4 + 1000 + 4 = 1008 bytes. The cases cut it at 1004, 1006, 500 and 0 bytes or
// overwrite its first count, and all must give the same error.
TEST_F(BackupTest, RecordsCutShortOrMalformedAreRestoreErrors) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  FillFile(S, 1000);
  TKVRMemoryStream Good;
  int64_t Current = 0;
  S.Rows.Backup(Good, 1000, Current, 0, false);
  struct TCase {
    const char* Name;
    std::function<void(TKVRMemoryStream&)> Damage;
  };
  const TCase Cases[] = {
      {"no terminator", [](TKVRMemoryStream& M) { M.SetSize(M.Size() - 4); }},
      {"half a terminator", [](TKVRMemoryStream& M) { M.SetSize(M.Size() - 2); }},
      {"chunk cut short", [](TKVRMemoryStream& M) { M.SetSize(500); }},
      {"negative count",
       [](TKVRMemoryStream& M) {
         M.SetPosition(0);
         M.WriteInteger(-5);
       }},
      {"count beyond any chunk",
       [](TKVRMemoryStream& M) {
         M.SetPosition(0);
         // A count this large must be refused as a restore error; the record holds nowhere near
         // that many bytes.
         M.WriteInteger(0x7FFFFFF0);
       }},
      {"empty stream", [](TKVRMemoryStream& M) { M.SetSize(0); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRMemoryStream Damaged;
    Damaged.Write(Good.Memory(), Good.Size());
    Case.Damage(Damaged);
    // Writing the copy and damaging it move the position, and the restore reads from wherever the
    // stream stands.
    Damaged.SetPosition(0);
    std::u16string Message;
    Current = 0;
    EXPECT_EQ(ErrorOf([&] { S.Rows.Restore(Damaged, 1000, Current, 0); }, &Message), KVR_ERROR_RESTORE);
    EXPECT_EQ(U8(Message), "Error restoring the database db (Error reading the file db/T.KVRTbl from the backup)");
  }
  // A chunk that does not inflate at compression 6.
  TKVRMemoryStream Garbage;
  // The framing is correct, three bytes and a terminator, so the failure can come only from
  // inflating them. That is why the text differs from the one above.
  Garbage.WriteInteger(3);
  Garbage.WriteByte(1);
  Garbage.WriteByte(2);
  Garbage.WriteByte(3);
  Garbage.WriteInteger(0);
  Garbage.SetPosition(0);
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S.Rows.Restore(Garbage, 1000, Current, 6); }, &Message), KVR_ERROR_RESTORE);
  EXPECT_EQ(U8(Message),
            "Error restoring the database db (Unknown error occurred with the file db/T.KVRTbl (An error occurred "
            "while uncompressing data (corrupt)))");
}

TEST_F(BackupTest, CancelledRestoreKeepsTheChunksRestoredSoFar) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  FillFile(S, 2 * 65536 + 10);
  TKVRMemoryStream Out;
  int64_t Current = 0;
  // The total of 1 is a dummy: it affects progress alone, and this backup's progress is discarded
  // below.
  S.Rows.Backup(Out, 1, Current, 0, false);
  // Set after the backup, so the record is complete with chunks of 65536, 65536 and 10 bytes.
  S.Owner.CancelAfter = 1;
  S.Owner.Progress.clear();
  Out.SetPosition(0);
  Current = 0;
  EXPECT_FALSE(S.Rows.Restore(Out, 2 * 65536 + 10, Current, 0));
  // The old content is gone as well: the file had 131082 bytes and now ends after the first
  // restored chunk.
  EXPECT_EQ(Files.FileSize(RowFileName, {}), 65536);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// ---- Encipherment ----

class EncryptedTableTest : public TableFileTest {
 protected:
  // Set before a session exists, so files are enciphered from their first write.
  EncryptedTableTest() { Table.IsEncrypted = true; }

  void InsertNamed(TSession& S, std::u16string_view Name) {
    auto& V = S.Nav().RowValues();
    V.Items(0)->SetAsInteger(S.Rows.GetLastRowID());
    V.Items(1)->SetAsString(Name);
    int32_t Number = 0, Counter = 0;
    S.Change([&] { S.Nav().Insert(S.Rows.GetLastVersion(), V, Number, Counter); });
  }
};

// Needle16 holds raw bytes, not text. Its chars are compared with unsigned bytes as integers, so
// it should stay below 0x80, which holds for ASCII with zero bytes between.
bool Contains(const TKVRBytes& Haystack, const std::string& Needle16) {
  return std::search(Haystack.begin(), Haystack.end(), Needle16.begin(), Needle16.end()) != Haystack.end();
}

// The UTF-16LE bytes of an ASCII text.
std::string Utf16Bytes(const std::string& Text) {
  // "Ab" becomes 41 00 62 00. The zeros are appended as single chars, because a string literal
  // would end at the first one.
  std::string Result;
  for (char C : Text) {
    Result += C;
    Result += '\0';
  }
  return Result;
}

TEST_F(EncryptedTableTest, NoPlainRowInTheFileAndReopenedRowsDecode) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
    InsertNamed(S, u"Wanjiku");
    InsertNamed(S, u"Otieno");
  }
  const TKVRBytes B = FileBytes(Files, RowFileName);
  // Enciphering leaves the row size unchanged, so slot offsets are the same as in a plain file.
  ASSERT_EQ(B.size(), 16384u + 2 * static_cast<size_t>(Table.RowsetRowSize()));
  EXPECT_FALSE(Contains(B, Utf16Bytes("Wanjiku")));
  EXPECT_FALSE(Contains(B, Utf16Bytes("Otieno")));
  // Not even the header's counters are plain: byte 24 (the encrypted flag) is enciphered too.
  EXPECT_NE(ParseHeader(B, 3).NextNumber, 3);
  TSession S(Table, Files);
  S.Rows.Open();
  EXPECT_TRUE(S.Rows.Encrypted());
  EXPECT_EQ(S.Rows.NextNumber(), 3);
  bool Changes = false;
  ASSERT_TRUE(S.Nav().First(Changes));
  EXPECT_EQ(U8(S.Nav().RowValues().Items(1)->AsString()), "Wanjiku");
  ASSERT_TRUE(S.Nav().Next(Changes));
  EXPECT_EQ(U8(S.Nav().RowValues().Items(1)->AsString()), "Otieno");
}

TEST_F(EncryptedTableTest, APlainTableRefusesAnEncipheredFile) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
    InsertNamed(S, u"Achieng");
  }
  // The header deciphered in place: a plain reader now sees "enciphered", while the rows stay so.
  TSession Plain(Table, Files);
  {
    // Only the header's bytes are replaced. Plain is never opened; it supplies the header size and
    // the password the file was written with.
    std::unique_ptr<TKVRFileStream> F = Files.OpenFile(RowFileName, {});
    TKVRMemoryStream H;
    H.SetSize(Plain.Rows.ActualHeaderSize());
    F->Read(H.Memory(), H.Size());
    TKVRDigest Key;
    Key.Read(Plain.Owner.Password.data());
    H.InitEncryption(Key);
    H.SetPosition(0);
    H.Decrypt(H.Size());
    F->Seek(0, orBeginning);
    F->Write(H.Memory(), H.Size());
  }
  // From here the table counts as plain, while byte 24 of the readable header says enciphered.
  Table.IsEncrypted = false;
  TSession S(Table, Files);
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S.Rows.Open(); }, &Message), KVR_ERROR_METADATA);
  EXPECT_EQ(U8(Message), U8(std::u16string(u"There is an error in the metadata for the table T (") +
                            SKVREncryptionStatusMismatch + u")"));
}

// Deciphers the header of the row file with Key, lets Edit change the plain bytes, enciphers it again.
void EditEncipheredHeader(TKVRFileManager& Files, const std::u16string& Name, int32_t HeaderSize,
                          const TKVRDigestValue& Key, const std::function<void(uint8_t*)>& Edit) {
  // Key must be the one the file was written with, and Edit must stay within HeaderSize bytes. The
  // header goes back at its old length, so the rows behind it are not touched.
  std::unique_ptr<TKVRFileStream> F = Files.OpenFile(Name, {});
  TKVRMemoryStream Header;
  Header.SetSize(HeaderSize);
  F->Read(Header.Memory(), HeaderSize);
  TKVRDigest Digest;
  Digest.Read(Key.data());
  Header.InitEncryption(Digest);
  Header.SetPosition(0);
  Header.Decrypt(HeaderSize);
  Edit(Header.Memory());
  // Both passes have to start at the first byte, or the header would be enciphered out of step
  // with how it is read.
  Header.SetPosition(0);
  Header.Encrypt(HeaderSize);
  F->Seek(0, orBeginning);
  F->Write(Header.Memory(), HeaderSize);
}

// Status is checked before the password digest, shown by the case that breaks both. In the last
// two cases the header deciphers to noise, and the password text means that the noise in byte 24
// gets past the status check.
TEST_F(EncryptedTableTest, WrongStatusPasswordOrKeyFailInOrderWithTheirTexts) {
  const std::u16string Status = SKVREncryptionStatusMismatch;
  const std::u16string Password = SKVREncryptionPasswordMismatch;
  struct TCase {
    const char* Name;
    bool ClearStatus;
    bool ForeignDigest;
    bool WrongSessionPassword;
    bool PlainFile;
    std::u16string Text;
  };
  const TCase Cases[] = {
      {"status byte clear", true, false, false, false, Status},
      {"foreign password digest", false, true, false, false, Password},
      {"status is checked before the password", true, true, false, false, Status},
      // Another key deciphers the header into noise, whose digest cannot match.
      {"session with another password", false, false, true, false, Password},
      {"file that was never enciphered", false, false, false, true, Password},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestFileManager Fresh;
    // Turned off just for the create in the plain-file case; it must be on again before the open.
    Table.IsEncrypted = !Case.PlainFile;
    {
      TSession S(Table, Fresh);
      S.Rows.CreateAndOpen();
    }
    Table.IsEncrypted = true;
    TSession S(Table, Fresh);
    if (Case.ClearStatus || Case.ForeignDigest)
      EditEncipheredHeader(Fresh, RowFileName, S.Rows.ActualHeaderSize(), S.Owner.Password, [&](uint8_t* H) {
        if (Case.ClearStatus) H[24] = 0;
        // Byte 30 lies inside the password digest at 25 to 40, and XOR with a nonzero value
        // changes it whatever it was.
        if (Case.ForeignDigest) H[30] ^= 0x55;
      });
    // Comes after the header edit, which still needs the original password, and before the open
    // that must fail.
    if (Case.WrongSessionPassword) S.Owner.Password = DigestOf(50);
    std::u16string Message;
    EXPECT_EQ(ErrorOf([&] { S.Rows.Open(); }, &Message), KVR_ERROR_METADATA);
    EXPECT_EQ(U8(Message), U8(u"There is an error in the metadata for the table T (" + Case.Text + u")"));
  }
}

}  // namespace
}  // namespace kvr::test
