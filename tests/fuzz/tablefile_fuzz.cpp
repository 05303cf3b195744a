// Table files: a row file read from arbitrary bytes (header checked, every row scanned and read,
// then verified and repaired), or a per-file backup record restored into a row file. A record that
// restores is backed up again and restores to the same file.
#include <memory>

#include "engine/base/kvrerror.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/storage/storage_fixtures.h"

namespace {

using namespace kvr;
using namespace kvr::test;

const std::u16string FuzzFileName = u"db/T.KVRTbl";

// [__RowID, Name VarChar(6), Amount Decimal(2), Photo BLOB, Counter Integer identity].
void DefineTable(TTestTable& Table) {
  Table.AddColumn(u"Name", dtCharacter, subVarLength, 6);
  Table.AddColumn(u"Amount", dtDecimal, 0, 0, 2);
  Table.AddColumn(u"Photo", dtLargeObject, subBLOB);
  Table.AddColumn(u"Counter", dtInteger);
  Table.Identities[4] = {true, 0, 1, -1, false};
}

void PutFile(TKVRFileManager& Files, const std::vector<uint8_t>& Bytes) {
  std::unique_ptr<TKVRFileStream> F = Files.CreateFile(FuzzFileName, {});
  if (!Bytes.empty()) F->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

bool Expected(const EKVRException& E, std::initializer_list<int32_t> Codes) {
  for (int32_t Code : Codes)
    if (E.ErrorCode() == Code) return true;
  return false;
}

void ReadRowFile(bool Repair, const std::vector<uint8_t>& Bytes) {
  TTestFileManager Files;
  PutFile(Files, Bytes);
  TTestTable Table;
  DefineTable(Table);
  Table.Repairing = Repair;
  TSession S(Table, Files);
  try {
    S.Rows.Open();
    bool Changes = false;
    for (bool On = S.Nav().First(Changes); On; On = S.Nav().Next(Changes)) {
      TKVRRowsetRowValues& V = S.Nav().RowValues();
      for (int32_t I = 0; I < V.Count(); ++I)
        if (I != 3) V.Items(I)->AsString();
    }
    // Verification runs with the table held, as the table manager holds it.
    S.Owner.Changing = true;
    bool Found = false;
    S.Rows.Verify(Found, Repair);
    S.Rows.WriteChanges(false);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(Expected(E, {KVR_ERROR_METADATA, KVR_ERROR_CORRUPT, KVR_ERROR_FILE_MANAGER, KVR_ERROR_ROW_MODIFIED}));
  }
}

void RestoreRecord(int32_t Compression, const std::vector<uint8_t>& Bytes) {
  TTestFileManager Files;
  TTestTable Table;
  DefineTable(Table);
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  TKVRMemoryStream Record;
  if (!Bytes.empty()) Record.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Record.SetPosition(0);
  int64_t Current = 0;
  try {
    S.Rows.Restore(Record, 1000, Current, Compression);
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_RESTORE);
    return;
  }
  const TKVRBytes Restored = FileBytes(Files, FuzzFileName);
  if (Restored.empty()) return;
  TKVRMemoryStream Again;
  Current = 0;
  KVR_FUZZ_CHECK(S.Rows.Backup(Again, 1000, Current, Compression, false));
  Again.SetPosition(0);
  Current = 0;
  KVR_FUZZ_CHECK(S.Rows.Restore(Again, 1000, Current, Compression));
  KVR_FUZZ_CHECK(FileBytes(Files, FuzzFileName) == Restored);
}

}  // namespace

KVR_FUZZ_TARGET(tablefile) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint8_t Mode = Input.Byte();
  switch (Mode % 3) {
    case 0:
    case 1:
      ReadRowFile(Mode % 3 == 1, Input.Rest());
      break;
    default:
      RestoreRecord((Mode / 3) % 2 == 0 ? 0 : 6, Input.Rest());
      break;
  }
  return 0;
}
