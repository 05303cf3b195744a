// Cursor streams from outside, loaded into a local cursor over a real table of several types that
// holds two rows. The first byte chooses the character set (bit 0: Unicode) and whether the stream
// starts with its size prefix, which is then passed as BytesToLoad (bit 1); the rest is the stream.
// A refused stream leaves the table as it was; a loaded one saves, loads into an empty table of the
// same definition and saves again to the same bytes.
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "tests/base/kvr_test_process.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/local/backup_fixtures.h"

namespace {

using namespace kvr;

const std::vector<TColumnSpec> StreamColumns = {
    {u"Code", dtInteger},  {u"Name", dtCharacter, 20}, {u"Note", dtLargeObject, 0, subCLOB},
    {u"Price", dtDecimal}, {u"Flag", dtBoolean},        {u"Ratio", dtFloat},
    {u"Data", dtByte, 8},  {u"Stamp", dtTimeStamp},
};

std::unique_ptr<TKVRLocalCursor> OpenCursor(TKVRLocalDatabaseManager& M, std::u16string_view Name) {
  return std::unique_ptr<TKVRLocalCursor>(dynamic_cast<TKVRLocalCursor*>(M.OpenTable(u"", Name, false, false)));
}

std::string Contents(TKVRLocalDatabaseManager& M) {
  auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(FindTable(M, u"Items"), ltShared));
  std::string Result = TableRows(Manager);
  Manager.Close(false, true, true);
  return Result;
}

std::string Saved(TKVRLocalCursor& Cursor) {
  TKVRMemoryStream Stream(Cursor.CharacterSet());
  Cursor.SaveToStream(Stream, false);
  return std::string(reinterpret_cast<const char*>(Stream.Memory()), static_cast<size_t>(Stream.Size()));
}

}  // namespace

KVR_FUZZ_TARGET(cursorstream) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const uint8_t Mode = Input.Byte();
  const int32_t CharacterSet = (Mode & 1) != 0 ? csUnicode : csAnsi;
  const bool Prefixed = (Mode & 2) != 0;
  const std::vector<uint8_t> Bytes = Input.Rest();
  TKVREngineManager Engine;
  Engine.Open();
  TScratchFolder Folder;
  TDataSession Session(Engine);
  Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Session.Settings().SetCharacterSet(CharacterSet);
  Session.Open(u"host:1", u"S", u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  AddDatabase(Session, u"D", u"d", true, true);
  TKVRLocalDatabaseManager& M = *Session.GetDatabaseManager(FindDatabase(Session, u"D"));
  M.Open(ltShared);
  CreateKeyedTable(M, u"Items", StreamColumns);
  CreateKeyedTable(M, u"Empty", StreamColumns);
  {
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(FindTable(M, u"Items"), ltShared));
    InsertValues(Manager, {u"1", u"one", u"a note", u"1.5", u"True", u"0.25", u"ab"});
    InsertValues(Manager, {u"2", u"two", u"", u"-7", u"False", u"-3", u"0c0d"});
    Manager.Close(false, true, true);
  }
  const std::string Before = Contents(M);
  {
    std::unique_ptr<TKVRLocalCursor> Cursor = OpenCursor(M, u"Items");
    KVR_FUZZ_CHECK(Cursor != nullptr);
    TKVRMemoryStream Stream(CharacterSet);
    if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
    int32_t BytesToLoad = 0;
    if (Prefixed) BytesToLoad = Stream.ReadInteger();
    bool Loaded = true;
    try {
      Cursor->LoadFromStream(Stream, BytesToLoad);
    } catch (const EKVRException&) {
      Loaded = false;
    }
    if (!Loaded) {
      KVR_FUZZ_CHECK(Contents(M) == Before);
    } else {
      const std::string First = Saved(*Cursor);
      std::unique_ptr<TKVRLocalCursor> Copy = OpenCursor(M, u"Empty");
      TKVRMemoryStream Again(CharacterSet);
      Again.Write(First.data(), static_cast<int32_t>(First.size()));
      Again.SetPosition(0);
      Copy->LoadFromStream(Again, 0);
      KVR_FUZZ_CHECK(Saved(*Copy) == First);
    }
  }
  M.TableManagers().CloseAllUnused();
  while (M.Opened()) M.Close(true);
  return 0;
}
