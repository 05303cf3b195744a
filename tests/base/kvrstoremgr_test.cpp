/*
 * Tests the list of store files: saving to and loading from a stream, copying, errors on damaged
 * counts, and the check on file names. MakeFile builds filled entries, which go through Save and
 * Load and are then compared by ExpectSameFields. One test pins the exact bytes, so a change of
 * the stream layout shows up even if Save and Load still agree with each other.
 */
#include "engine/base/kvrstoremgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"

namespace kvr {
namespace {

// Prints the stored bytes from the first one, whatever the stream's position. Blanks stand only
// between bytes, to match the expected text exactly.
std::string Hex(const TKVRMemoryStream& Stream) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (int32_t I = 0; I < Stream.Size(); ++I) {
    if (I > 0) Result += ' ';
    Result += Digits[Stream.Memory()[I] >> 4];
    Result += Digits[Stream.Memory()[I] & 15];
  }
  return Result;
}

// Fills even the fields that some types do not save, so a test can see which ones get lost. The
// type is added to the dates and the size so that entries of different types cannot be confused.
std::unique_ptr<TKVRStoreFile> MakeFile(int32_t Type, std::u16string_view Name) {
  auto File = std::make_unique<TKVRStoreFile>();
  File->SetFileType(Type);
  File->SetName(Name);
  File->SetDescription(u"described");
  File->SetDatabaseName(u"Sales");
  File->SetDatabasePath(u"/data/sales");
  File->SetCreatedOn(1000 + Type);
  File->SetCreatedBy(u"Admin");
  File->SetCompressionLevel(6);
  File->SetSize(4096 + Type);
  File->SetModifiedOn(2000 + Type);
  File->SetIncludesCatalog(true);
  File->SetCatalogVersion(Currency::FromRaw(20500));
  // The count comes first because it makes room for the two entries assigned next.
  File->SetNumTables(2);
  File->Tables(0) = u"Orders\t1";
  File->Tables(1) = u"Lines\t2";
  return File;
}

// Leaves out the description and the catalog flag and version, which the stream does not keep for
// each type; tests check those separately.
void ExpectSameFields(const TKVRStoreFile& A, const TKVRStoreFile& B) {
  EXPECT_EQ(A.FileType(), B.FileType());
  EXPECT_EQ(A.Name(), B.Name());
  EXPECT_EQ(A.DatabaseName(), B.DatabaseName());
  EXPECT_EQ(A.DatabasePath(), B.DatabasePath());
  EXPECT_EQ(A.CreatedOn(), B.CreatedOn());
  EXPECT_EQ(A.CreatedBy(), B.CreatedBy());
  EXPECT_EQ(A.CompressionLevel(), B.CompressionLevel());
  EXPECT_EQ(A.Size(), B.Size());
  EXPECT_EQ(A.ModifiedOn(), B.ModifiedOn());
  EXPECT_EQ(A.Tables(), B.Tables());
}

TEST(StoreFilesListTest, RoundTripsEachTypeWithoutDescriptions) {
  TKVRStoreFilesList List;
  List.AddStoreFile(MakeFile(sfBackup, u"Sales.KVRBkp"));
  List.AddStoreFile(MakeFile(sfUpdate, u"Sales.KVRUpd"));
  List.AddStoreFile(MakeFile(sfOther, u"notes.txt"));
  TKVRMemoryStream Stream(csUnicode);
  List.Save(Stream);
  // Loading starts at the current position, which is the end after saving.
  Stream.SetPosition(0);
  TKVRStoreFilesList Loaded;
  // This entry must be gone afterwards: loading replaces the list instead of adding to it.
  Loaded.AddStoreFile(MakeFile(sfOther, u"stale"));
  Loaded.Load(Stream);
  // Nothing left over means that Load consumed exactly what Save wrote, for each of the three
  // types.
  EXPECT_EQ(Stream.Available(), 0);
  ASSERT_EQ(Loaded.NumStoreFiles(), 3);
  for (int32_t I = 0; I < 3; ++I) {
    const TKVRStoreFile& Original = *List.StoreFiles(I);
    const TKVRStoreFile& Copy = *Loaded.StoreFiles(I);
    EXPECT_TRUE(Copy.Description().empty());
    EXPECT_EQ(Copy.FileType(), Original.FileType());
    EXPECT_EQ(Copy.Name(), Original.Name());
    EXPECT_EQ(Copy.CreatedOn(), Original.CreatedOn());
    EXPECT_EQ(Copy.Size(), Original.Size());
    EXPECT_EQ(Copy.ModifiedOn(), Original.ModifiedOn());
  }
  ExpectSameFields(*Loaded.StoreFiles(0), *List.StoreFiles(0));
  EXPECT_TRUE(Loaded.StoreFiles(0)->IncludesCatalog());
  EXPECT_EQ(Loaded.StoreFiles(0)->CatalogVersion(), Currency::FromRaw(20500));
  ExpectSameFields(*Loaded.StoreFiles(1), *List.StoreFiles(1));
  // Only the backup carries the catalog flag and version.
  EXPECT_FALSE(Loaded.StoreFiles(1)->IncludesCatalog());
  // The other file keeps only its dates and size.
  EXPECT_TRUE(Loaded.StoreFiles(2)->DatabaseName().empty());
  EXPECT_EQ(Loaded.StoreFiles(2)->NumTables(), 0);
}

TEST(StoreFilesListTest, StreamFormByteForByte) {
  TKVRStoreFilesList List;
  auto Other = std::make_unique<TKVRStoreFile>();
  Other->SetName(u"a");
  Other->SetCreatedOn(1);
  Other->SetSize(2);
  Other->SetModifiedOn(3);
  List.AddStoreFile(std::move(Other));
  // An unknown type keeps its type and name only.
  List.AddStoreFile(MakeFile(5, u"b"));
  auto Update = std::make_unique<TKVRStoreFile>();
  Update->SetFileType(sfUpdate);
  Update->SetName(u"u");
  Update->SetNumTables(1);
  Update->Tables(0) = u"T";
  List.AddStoreFile(std::move(Update));
  // In this mode a character takes one byte, so the name a is a length of 1 followed by 61.
  TKVRMemoryStream Stream(csAnsi);
  List.Save(Stream);
  // Numbers are little-endian. The file count comes first, then each entry's type, name length and
  // name. Dates and sizes take eight bytes: the first entry ends with 1, 2, 3 for creation, size
  // and modification. The last one ends with a table count of 1, a length of 1 and 54 for T.
  EXPECT_EQ(Hex(Stream),
            "03 00 00 00 "
            "00 00 00 00 01 00 00 00 61 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 "
            "05 00 00 00 01 00 00 00 62 "
            "02 00 00 00 01 00 00 00 75 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 54");
}

TEST(StoreFilesListTest, AssignCopiesEveryFieldAndTheCapacityGrowsInBlocks) {
  TKVRStoreFilesList List;
  for (int32_t I = 0; I < 65; ++I) List.AddStoreFile(MakeFile(sfBackup, u"f"));
  TKVRStoreFilesList Copy;
  Copy.Assign(List);
  ASSERT_EQ(Copy.NumStoreFiles(), 65);
  ExpectSameFields(*Copy.StoreFiles(64), *List.StoreFiles(64));
  EXPECT_EQ(Copy.StoreFiles(64)->Description(), u"described");
  // The copy must own separate objects, not share them with the source list.
  EXPECT_NE(Copy.StoreFiles(0), List.StoreFiles(0));
  Copy.Clear();
  EXPECT_EQ(Copy.NumStoreFiles(), 0);
}

TEST(StoreFilesListTest, CorruptCountsRaiseTheStreamError) {
  struct TCase {
    const char* Name;
    std::function<void(TKVRMemoryStream&)> Write;
  };
  const TCase Cases[] = {
      {"huge file count", [](TKVRMemoryStream& S) { S.WriteInteger(0x7FFFFFFF); }},
      {"negative file count", [](TKVRMemoryStream& S) { S.WriteInteger(-1); }},
      {"huge table count",
       [](TKVRMemoryStream& S) {
         TKVRStoreFilesList One;
         One.AddStoreFile(MakeFile(sfUpdate, u"x"));
         One.Save(S);
         // Overwrite the table count, which the two counted table texts follow.
         S.SetPosition(S.Size() - (4 + 8) - (4 + 7) - 4);
         // The position is 12 + 11 + 4 = 27 bytes before the end. The new count claims 268435456
         // tables while only 23 bytes follow, so Load must reject it.
         S.WriteInteger(0x10000000);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRMemoryStream Stream(csAnsi);
    Case.Write(Stream);
    Stream.SetPosition(0);
    TKVRStoreFilesList List;
    try {
      List.Load(Stream);
      // Reached only if Load returns normally. The try block is used because the error code has to
      // be checked as well.
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT);
    }
  }
}

TEST(StoreFileNameTest, NamesOutsideTheStoreAreRefused) {
  // Empty names, the two dot names and names with either slash are refused. The last entry gives
  // its length explicitly, since otherwise the view would end before the zero character and hold
  // just a.
  const std::u16string_view Refused[] = {u"",        u".",   u"..", u"../secret", u"a/b", u"..\\x", u"dir\\f.txt",
                                         std::u16string_view(u"a\0b", 3)};
  for (std::u16string_view Name : Refused) {
    try {
      CheckStoreFileName(u"BackUp", Name);
      ADD_FAILURE() << "accepted a name of " << Name.size() << " characters";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_STORE);
      // Searching backwards from position 0 can match only at the start, so this tests the prefix,
      // including the store's name.
      EXPECT_EQ(E.ErrorMsg().rfind(u"Error with the store BackUp (The file name ", 0), 0u);
    }
  }
  // Dots are harmless inside a longer name; only a name that is just one or two dots is refused.
  for (std::u16string_view Name : {u"Sales.KVRBkp", u"a..b", u"..hidden", u"x."}) EXPECT_NO_THROW(CheckStoreFileName(u"S", Name));
}

}  // namespace
}  // namespace kvr
