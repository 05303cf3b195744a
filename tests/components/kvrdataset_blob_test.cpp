// BLOB streams of the data set and the transfer of its rows: write and read modes, no active record,
// truncation, streams that outlive their record or their data set; cursor streams between tables,
// export encodings, import without a reopen, and store file names that leave the store.
#include "engine/components/kvrblobstream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrdataset.h"
#include "engine/components/kvrstreamwrapper.h"
#include "engine/values/kvrrow.h"
#include "platform/data/dberrors.h"
#include "tests/components/kvrdataset_fixtures.h"

namespace kvr::test {
namespace {

// Tests blob streams and row transfer by changing data through a TTestDataSet and checking the
// outcome from a second place: a separate cursor, another data set or the raw bytes of a file. The
// blob tests share table P, which starts empty, is filled by Add and is read back by Stored. The
// transfer tests share two tables of the same shape, A with three rows and B without rows. Streams
// stand in inner blocks where a test checks what holds once they are destroyed. The last test
// needs no database and drives a stream wrapper over a memory stream.
std::vector<uint8_t> Bytes(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

class KVRBlobStreamTest : public DataSetDatabaseTest {
 protected:
  void SetUp() override {
    DataSetDatabaseTest::SetUp();
    Start(csAnsi);
    Run(u"CREATE TABLE \"P\" (\"K\" INTEGER, \"Data\" BLOB, \"Note\" CLOB, CONSTRAINT \"Key\" PRIMARY KEY (\"K\"))");
  }
  // Inserts the key alone, so Data starts out NULL, then finds the row through a data set and
  // fills the blob in an edit. The insert has to come first: the walk stops at nothing but a row
  // whose K matches.
  void Add(int32_t K, const std::string& Data) {
    Run(u"INSERT INTO \"P\" (\"K\") VALUES (" + Utf8ToUtf16(std::to_string(K)) + u")");
    TTestDataSet Writer(Table(u"P"));
    Writer.Open();
    while (Writer.FieldByName(u"K")->AsInteger() != K) Writer.Next();
    Writer.Edit();
    Writer.FieldByName(u"Data")->SetAsBytes(Bytes(Data));
    Writer.Post();
  }
  // The stored bytes of row K, read without the data set.
  std::string Stored(int32_t K) {
    // A cursor of its own reads what reached the table, so bytes still held in the data set under
    // test cannot pass for stored ones.
    std::unique_ptr<TKVRCursor> Cursor(Database->OpenTable(u"", u"P", true, false));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      if (Row->Values().Items(Cursor->Columns().FindByName(u"K", true)->Position())->AsInteger() != K) continue;
      TKVRBytes B = Row->Values().Items(Cursor->Columns().FindByName(u"Data", true)->Position())->AsBytes();
      return std::string(B.begin(), B.end());
    }
    // Tells a missing row from a blob that is empty or NULL, since those two come back as "".
    return "<none>";
  }
  // One read from the current position, cut to the count the stream returns. A stream with more
  // than 256 bytes left would come back shortened, so test data stays below that.
  static std::string ReadAll(TStream& Stream) {
    std::string Out(256, '\0');
    Out.resize(static_cast<size_t>(Stream.Read(Out.data(), static_cast<int64_t>(Out.size()))));
    return Out;
  }
};

TEST_F(KVRBlobStreamTest, WriteModeStartsEmptyAndMarksTheFieldOnCloseUnwritten) {
  Add(1, "payload");
  TTestDataSet DataSet(Table(u"P"));
  DataSet.Open();
  TField& Data = *DataSet.FieldByName(u"Data");
  DataSet.Edit();
  EXPECT_FALSE(DataSet.BlobFieldModified(Data));
  {
    std::unique_ptr<TStream> S = DataSet.CreateBlobStream(Data, bmWrite);
    // The row holds "payload", yet a stream opened with bmWrite shows none of it.
    EXPECT_EQ(S->Size(), 0);
    EXPECT_EQ(ReadAll(*S), "");
  }
  // The stream is gone by now. Nothing was written through it, and still the field counts as
  // modified and reads as NULL, so the post below replaces the payload with nothing.
  EXPECT_TRUE(DataSet.BlobFieldModified(Data));
  EXPECT_TRUE(Data.IsNull());
  DataSet.Post();
  EXPECT_EQ(Stored(1), "");
  // Posting clears the modified mark again.
  EXPECT_FALSE(DataSet.BlobFieldModified(Data));
}

TEST_F(KVRBlobStreamTest, WritingOutsideEditingOrThroughAReadStreamRaises) {
  Add(1, "payload");
  TTestDataSet DataSet(Table(u"P"));
  DataSet.Open();
  TField& Data = *DataSet.FieldByName(u"Data");
  try {
    // Creating the stream is what raises in browse state; no write is needed to get the error.
    DataSet.CreateBlobStream(Data, bmWrite);
    ADD_FAILURE() << "a write stream in browse mode";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Dataset not in edit or insert mode");
  }
  DataSet.Edit();
  // In edit state a read stream can be created, and the refusal moves to its Write.
  std::unique_ptr<TStream> S = DataSet.CreateBlobStream(Data, bmRead);
  try {
    S->Write("x", 1);
    ADD_FAILURE() << "a read stream wrote";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Field 'Data' cannot be modified");
  }
  // The refused write changed neither the content nor the position, so the read still gets the
  // payload from its first byte.
  EXPECT_EQ(ReadAll(*S), "payload");
}

TEST_F(KVRBlobStreamTest, NoActiveRecordReadsNothing) {
  TTestDataSet DataSet(Table(u"P"));
  DataSet.Open();
  // An empty table is how this test gets an open data set without an active record.
  ASSERT_TRUE(DataSet.IsEmpty());
  std::unique_ptr<TStream> S = DataSet.CreateBlobStream(*DataSet.FieldByName(u"Data"), bmRead);
  char Buffer[8];
  EXPECT_EQ(S->Read(Buffer, 8), 0);
  EXPECT_EQ(S->Size(), 0);
  EXPECT_FALSE(static_cast<TKVRBlobStream&>(*S).HasValue());
}

TEST_F(KVRBlobStreamTest, TruncateAfterAPartialReadLeavesAnEmptyBlob) {
  Add(1, "abcdefgh");
  TTestDataSet DataSet(Table(u"P"));
  DataSet.Open();
  DataSet.Edit();
  {
    std::unique_ptr<TStream> S = DataSet.CreateBlobStream(*DataSet.FieldByName(u"Data"), bmReadWrite);
    char Buffer[3];
    // Moves the position to 3 first. Truncate then has to drop the whole content: cutting at the
    // position would leave a size of 3 rather than 0.
    ASSERT_EQ(S->Read(Buffer, 3), 3);
    static_cast<TKVRBlobStream&>(*S).Truncate();
    EXPECT_EQ(S->Size(), 0);
  }
  DataSet.Post();
  EXPECT_EQ(Stored(1), "");
}

TEST_F(KVRBlobStreamTest, AReadLeavesNoBlobLoaded) {
  Add(1, "abcdefgh");
  TTestDataSet DataSet(Table(u"P"));
  DataSet.Open();
  TField& Data = *DataSet.FieldByName(u"Data");
  EXPECT_EQ(Data.AsBytes(), Bytes("abcdefgh"));
  // Looks at the row value beneath the field, which tells whether blob content is being held. The
  // pointer is used to the end of the test, so the data set must not move meanwhile.
  auto* Value = dynamic_cast<TKVRStaticRowValue*>(DataSet.FieldRowValue(DataSet.Active(), Data));
  ASSERT_NE(Value, nullptr);
  // AsBytes above had to fetch the blob, and has let go of it by the time it returns.
  EXPECT_FALSE(Value->BlobStreamLoaded());
  {
    std::unique_ptr<TStream> S = DataSet.CreateBlobStream(Data, bmRead);
    EXPECT_EQ(ReadAll(*S), "abcdefgh");
    EXPECT_TRUE(Value->BlobStreamLoaded());
  }
  // The content stays loaded as long as the stream lives and is released with it.
  EXPECT_FALSE(Value->BlobStreamLoaded());
}

TEST_F(KVRBlobStreamTest, StreamsOutlivingTheirRecordOrDataSetReadAndWriteNothing) {
  Add(1, "first");
  Add(2, "second");
  Add(3, "third");
  // Held by pointer so that the test can destroy the data set while one of its streams still
  // exists.
  auto DataSet = std::make_unique<TTestDataSet>(Table(u"P"));
  DataSet->Open();
  TField& Data = *DataSet->FieldByName(u"Data");
  // In a one-record window the record left becomes the spare buffer, which the next move refills.
  std::unique_ptr<TStream> Moved = DataSet->CreateBlobStream(Data, bmRead);
  char Buffer[8];
  DataSet->Next();
  // After one move the old buffer is the spare and still holds "first", so two bytes can be read.
  EXPECT_EQ(Moved->Read(Buffer, 2), 2);
  DataSet->Next();
  // The second move has reused that buffer. The stream must notice this and report no value,
  // rather than read the bytes of another row.
  EXPECT_FALSE(static_cast<TKVRBlobStream&>(*Moved).HasValue());
  EXPECT_EQ(Moved->Read(Buffer, 8), 0);
  DataSet->Edit();
  // Two streams on row 3 are left open across the close: one is destroyed before the data set, the
  // other after it.
  std::unique_ptr<TStream> Closed = DataSet->CreateBlobStream(Data, bmReadWrite);
  std::unique_ptr<TStream> Freed = DataSet->CreateBlobStream(Data, bmRead);
  DataSet->Close();
  EXPECT_EQ(Closed->Read(Buffer, 8), 0);
  // After the close a write takes 0 bytes and raises nothing, unlike a write through a read stream
  // of an open data set.
  EXPECT_EQ(Closed->Write("zz", 2), 0);
  EXPECT_EQ(Closed->Seek(0, soEnd), 0);
  Closed.reset();
  Moved.reset();
  DataSet.reset();
  EXPECT_EQ(Freed->Read(Buffer, 8), 0);
  Freed.reset();
  // Row 3 was in edit state when the data set closed, and neither the write of "zz" nor the late
  // destruction of the streams changed it.
  EXPECT_EQ(Stored(3), "third");
}

// ---- Transfer ----

class KVRDataSetTransferTest : public DataSetDatabaseTest {
 protected:
  // Gives A and B the same columns and fills A alone. Rows 2 and 3 have their NULL in different
  // columns, so a transfer that shifts or drops NULLs shows up.
  void Make(int32_t CharacterSet) {
    Start(CharacterSet);
    for (const char16_t* Name : {u"A", u"B"})
      Run(u"CREATE TABLE \"" + std::u16string(Name) +
          u"\" (\"K\" INTEGER, \"Name\" VARCHAR(20), \"Note\" CLOB, CONSTRAINT \"Key\" PRIMARY KEY (\"K\"))");
    Run(u"INSERT INTO \"A\" VALUES (1, 'one', 'first note')");
    Run(u"INSERT INTO \"A\" VALUES (2, 'two', NULL)");
    Run(u"INSERT INTO \"A\" VALUES (3, NULL, 'third')");
  }
  // Turns the rows into lines such as "2|two|NULL" for comparison. The walk moves the data set and
  // leaves it at the end.
  static std::vector<std::string> Rows(TKVRDataSet& DataSet) {
    std::vector<std::string> Out;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
      std::string Line;
      for (int32_t I = 0; I < DataSet.FieldCount(); ++I) {
        TField& F = *DataSet.Fields(I);
        Line += (I ? "|" : "") + (F.IsNull() ? std::string("NULL") : U8(F.AsString()));
      }
      Out.push_back(Line);
    }
    return Out;
  }
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, which the callers' size checks catch.
  std::string FileBytesOf(const std::string& Name) {
    std::ifstream In(StorePath() + Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // Names K and Name as the columns, so Note takes no part in an export or import made with these
  // options.
  static TKVRTextFileOptions File(const std::string& Name, TKVRFileEncoding Encoding) {
    TKVRTextFileOptions Options;
    Options.FileName = Utf8ToUtf16(Name);
    Options.StoreName = u"Files";
    Options.Format = CursorFileFormat(ffDelimited);
    Options.Encoding = CursorFileEncoding(Encoding);
    Options.Columns = {u"K", u"Name"};
    return Options;
  }
};

TEST_F(KVRDataSetTransferTest, StreamedRowsLoadIntoAnotherTableFromTheStreamsStart) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet == csUnicode ? "Unicode" : "ANSI");
    Make(CharacterSet);
    TTestDataSet From(Table(u"A"));
    TTestDataSet To(Table(u"B"));
    From.Open();
    To.Open();
    // Leaves the first row, so that the check of K below can show that saving kept the data set on
    // row 2.
    From.Next();
    TMemoryStream Stream;
    Stream.Write("keep", 4);
    From.SaveToStream(Stream);
    // The rows follow what the stream held.
    ASSERT_GT(Stream.Size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Stream.Memory()), 4), "keep");
    EXPECT_EQ(From.FieldByName(u"K")->AsInteger(), 2);
    TMemoryStream Rows;
    // Copies what follows the 4 bytes of "keep". The position is left at the end, so the load has
    // to go back to the start by itself.
    Rows.Write(Stream.Memory() + 4, Stream.Size() - 4);
    ASSERT_EQ(Rows.Position(), Rows.Size());
    To.LoadFromStream(Rows);
    EXPECT_FALSE(To.IsEmpty());
    // The qualified name is needed because the local stream Rows hides the function.
    EXPECT_EQ(KVRDataSetTransferTest::Rows(To), KVRDataSetTransferTest::Rows(From));
    EXPECT_EQ(KVRDataSetTransferTest::Rows(To),
              (std::vector<std::string>{"1|one|first note", "2|two|NULL", "3|NULL|third"}));
  }
}

TEST_F(KVRDataSetTransferTest, ExportEncodingsAndImportShowsTheRowsWithoutAReopen) {
  Make(csUnicode);
  TTestDataSet From(Table(u"A"));
  From.Open();
  From.Export(File("ansi.txt", feAnsi));
  From.Export(File("wide.txt", feUnicode));
  const std::string Ansi = FileBytesOf("ansi.txt");
  const std::string Wide = FileBytesOf("wide.txt");
  ASSERT_FALSE(Ansi.empty());
  EXPECT_EQ(Ansi.find('\0'), std::string::npos) << "ANSI text holds 2-byte characters";
  EXPECT_NE(Ansi.find("one"), std::string::npos);
  ASSERT_GE(Wide.size(), 2u);
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_EQ(Wide.substr(0, 2), "\xFF\xFE");
  // The length of 6 is passed because the text contains zero bytes; without it the string would
  // end after "o".
  EXPECT_NE(Wide.find(std::string("o\0n\0e\0", 6)), std::string::npos);
  TTestDataSet To(Table(u"B"));
  TWindow Window(To, 5);
  To.Open();
  ASSERT_TRUE(To.IsEmpty());
  // The encoding is left to the import to find out from the file, which is the UTF-16 one.
  To.Import(File("wide.txt", feAuto));
  EXPECT_FALSE(To.IsEmpty());
  EXPECT_EQ(To.RecordCount(), 3);
  // Note is NULL in all three rows, as the file carries K and Name alone.
  EXPECT_EQ(KVRDataSetTransferTest::Rows(To), (std::vector<std::string>{"1|one|NULL", "2|two|NULL", "3|NULL|NULL"}));
}

TEST_F(KVRDataSetTransferTest, FileNamesLeavingTheStoreFail) {
  Make(csAnsi);
  TTestDataSet DataSet(Table(u"A"));
  // The name is set so that the error can be checked for naming the component that failed.
  DataSet.SetName(u"Items");
  DataSet.Open();
  for (bool Import : {false, true}) {
    SCOPED_TRACE(Import ? "import" : "export");
    try {
      if (Import)
        DataSet.Import(File("../x", feAuto));
      else
        DataSet.Export(File("../x", feAuto));
      ADD_FAILURE() << "a file outside the store";
    } catch (const EKVRError& E) {
      EXPECT_EQ(E.ErrorCode(), 1306) << U8(E.Message());
      EXPECT_EQ(U8(E.ComponentName()), "Items");
    }
    // The failed transfer leaves the data set open, and the second turn goes on with it.
    EXPECT_TRUE(DataSet.Active());
  }
}

TEST(KVRStreamWrapperTest, PassesPositionSizeAndBytesThrough) {
  TMemoryStream Platform;
  TKVRStreamWrapper Wrapper(Platform);
  EXPECT_EQ(Wrapper.Write("abcdef", 6), 6);
  TKVRBytes Out = {'x', 'y', 'z'};
  // Starts at index 1 and takes two bytes, so y and z follow the six bytes already there and the
  // size becomes 8.
  EXPECT_EQ(Wrapper.Write(Out, 1, 2), 2);
  EXPECT_EQ(Platform.Size(), 8);
  EXPECT_EQ(Wrapper.Size(), 8);
  EXPECT_EQ(Wrapper.Seek(2, orBeginning), 2);
  EXPECT_EQ(Wrapper.Seek(1, orCurrent), 3);
  EXPECT_EQ(Wrapper.Seek(-1, orEnd), 7);
  // An origin that is none of the three above gives 0 and moves nothing: the position stays at 7,
  // which is 8 - 1 from the seek before.
  EXPECT_EQ(Wrapper.Seek(5, static_cast<TKVRStreamOrigin>(7)), 0);
  EXPECT_EQ(Platform.Position(), 7);
  TKVRBytes In(4, 0);
  Wrapper.SetPosition(0);
  // Fills the buffer from index 1, so the zero at index 0 stays.
  EXPECT_EQ(Wrapper.Read(In, 1, 3), 3);
  EXPECT_EQ(In, (TKVRBytes{0, 'a', 'b', 'c'}));
  // The position was 3 after the read; shrinking to 2 bytes pulls it back to 2.
  Wrapper.SetSize(2);
  EXPECT_EQ(Platform.Size(), 2);
  EXPECT_EQ(Wrapper.Position(), 2);
  // The base's CRC works through the wrapper and puts the position back.
  TKVRMemoryStream Engine;
  // Holds the same two bytes that are left in the wrapped stream, so both checksums must agree.
  Engine.Write("ab", 2);
  EXPECT_EQ(Wrapper.CalculateCRC32(0), Engine.CalculateCRC32(0));
  EXPECT_EQ(Wrapper.Position(), 2);
}

}  // namespace
}  // namespace kvr::test
