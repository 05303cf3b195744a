// Helpers of the cursor stream tests: a logged-in session of either character set with the open
// database "D" whose tables are made by SQL, cursors over them, rows put and read as text, and a
// parser of the stream's blocks written independently of the reader under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/cursor/kvrcursorstream.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {

class CursorStreamTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  std::vector<std::unique_ptr<TKVRLocalCursor>> Cursors;
  int32_t Started = 0;

  void SetUp() override { Engine.Open(); }
  void TearDown() override { Stop(); }

  // A fresh session of CharacterSet with the database D open shared; whatever ran before is closed.
  void Start(int32_t CharacterSet) {
    Stop();
    const std::string Path = Folder.Path() + "/s" + std::to_string(++Started);
    std::filesystem::create_directories(Path + "/tmp");
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Path + "/tmp/"));
    Session->Settings().SetCharacterSet(CharacterSet);
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Session->SetStatementCacheSize(0);
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
    Database->Open(ltShared);
  }
  void Stop() {
    Cursors.clear();
    Session.reset();
    Database = nullptr;
  }

  void Run(std::u16string_view SQL) { Database->ExecuteStatement(SQL); }

  // A cursor over the table, owned by the fixture.
  TKVRLocalCursor& Open(std::u16string_view Table, bool ReadOnly = false) {
    TKVRCursor* Made = Database->OpenTable(u"", Table, ReadOnly, false);
    auto* Cursor = dynamic_cast<TKVRLocalCursor*>(Made);
    if (Cursor == nullptr) {
      delete Made;
      throw std::logic_error("not a local cursor");
    }
    Cursors.emplace_back(Cursor);
    return *Cursor;
  }

  // Inserts one row through the cursor: each pair names a column and its value as text ("NULL" for
  // NULL).
  static void Put(TKVRLocalCursor& Cursor, const std::vector<std::pair<std::u16string, std::u16string>>& Values) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    for (const auto& [Name, Text] : Values) {
      TKVRValue& Value = *Row->Values().Items(Cursor.Columns().FindByName(Name, true)->Position());
      if (Text == u"NULL")
        Value.SetNull(true);
      else
        Value.SetAsString(Text);
    }
    Cursor.Insert(*Row);
  }

  // The named columns of every row the cursor shows, in its order, as "a:b:..." ("NULL" for NULL).
  static std::vector<std::string> Rows(TKVRLocalCursor& Cursor, const std::vector<std::u16string>& Names) {
    std::vector<std::string> Result;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      std::string Line;
      for (size_t I = 0; I < Names.size(); ++I) {
        TKVRValue& Value = *Row->Values().Items(Cursor.Columns().FindByName(Names[I], true)->Position());
        Line += (I ? ":" : "") + (Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString()));
      }
      Result.push_back(Line);
    }
    return Result;
  }

  // The error events of the session's log, as "<function> <code>".
  std::vector<std::string> Errors() {
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->Category() == lcError)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()));
    return Result;
  }

  // The signature digest of the session's engine settings.
  std::string Digest() {
    TKVRBytes Bytes = Session->Settings().SignatureDigest().AsBytes();
    return std::string(Bytes.begin(), Bytes.end());
  }

  // The whole content of a memory stream.
  static std::string Bytes(const TKVRMemoryStream& Stream) {
    return std::string(reinterpret_cast<const char*>(Stream.Memory()), static_cast<size_t>(Stream.Size()));
  }
  static TKVRMemoryStream& Fill(TKVRMemoryStream& Stream, const std::string& Data) {
    Stream.SetSize(0);
    Stream.Write(Data.data(), static_cast<int32_t>(Data.size()));
    Stream.SetPosition(0);
    return Stream;
  }
};

// Little-endian pieces of a stream as the format gives them.
inline std::string Int32(int32_t Value) {
  std::string Result(4, '\0');
  std::memcpy(Result.data(), &Value, 4);
  return Result;
}
inline std::string Int64(int64_t Value) {
  std::string Result(8, '\0');
  std::memcpy(Result.data(), &Value, 8);
  return Result;
}
// A counted string: one byte a character on an ANSI stream (ASCII text only here), two on a Unicode one.
inline std::string Counted(const std::string& Text, int32_t CharacterSet) {
  std::string Result = Int32(static_cast<int32_t>(Text.size()));
  for (char C : Text) {
    Result += C;
    if (CharacterSet == csUnicode) Result += '\0';
  }
  return Result;
}
inline std::string Block(const std::string& Content) { return Int32(static_cast<int32_t>(Content.size())) + Content; }

// The blocks of a stream, as the lengths in it cut them; false when they do not cut it exactly.
inline bool SplitBlocks(const std::string& Stream, std::vector<std::string>& Blocks) {
  size_t At = 0;
  while (At < Stream.size()) {
    if (Stream.size() - At < 4) return false;
    int32_t Length = 0;
    std::memcpy(&Length, Stream.data() + At, 4);
    if (Length <= 0 || static_cast<size_t>(Length) > Stream.size() - At - 4) return false;
    Blocks.push_back(Stream.substr(At + 4, static_cast<size_t>(Length)));
    At += 4 + static_cast<size_t>(Length);
  }
  return true;
}

}  // namespace kvr::test
