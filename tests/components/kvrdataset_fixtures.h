// Helpers of the data-set tests: a data set whose cursor a test hands in, a data link of a chosen
// window, an in-memory cursor of integer rows that logs its calls and fails on request, and a
// session of either character set with the open database "D" (real executors) and the store "Files".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/components/kvrdataset.h"
#include "engine/local/database/kvrdbmanager.h"
#include "platform/data/dbdatasource.h"
#include "platform/rtl/rtlutf.h"
#include "tests/components/kvr_test_text.h"
#include "tests/local/db_fixtures.h"
#include "tests/local/store_fixtures.h"
#include "tests/values/inert_cursor.h"

namespace kvr::test {

// A data set over whatever cursor Maker makes.
class TTestDataSet : public TKVRDataSet {
 public:
  explicit TTestDataSet(std::function<std::unique_ptr<TKVRCursor>()> MakerToUse)
      : TKVRDataSet(nullptr), Maker(std::move(MakerToUse)) {}
  ~TTestDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::function<std::unique_ptr<TKVRCursor>()> Maker;
  using TKVRDataSet::BufferRow;
  using TKVRDataSet::ResetRecordBuffers;
  using TKVRDataSet::ClearFilterState;
  using TKVRDataSet::RestoreFilterState;
  using TKVRDataSet::SaveFilterState;
  TRecordBuffer Active() const { return ActiveBuffer(); }
  // Keys are entered into the active record, as a table data set enters them into its key buffer.
  TRecordBuffer GetActiveRecordBuffer() const override {
    return State() == dsSetKey ? ActiveBuffer() : TKVRDataSet::GetActiveRecordBuffer();
  }
  // Runs Call with the data set in State for its duration.
  template <class F>
  void InState(TDataSetState State, F&& Call) {
    const TDataSetState Saved = SetTempState(State);
    try {
      Call();
    } catch (...) {
      RestoreState(Saved);
      throw;
    }
    RestoreState(Saved);
  }

 protected:
  std::unique_ptr<TKVRCursor> CreateHandle() override { return Maker ? Maker() : nullptr; }
};

// A link that makes its data set keep Count records.
struct TWindow {
  TDataSource Source{nullptr};
  TDataLink Link;
  TWindow(TDataSet& DataSet, int32_t Count) {
    Source.SetDataSet(&DataSet);
    Link.SetBufferCount(Count);
    Link.SetDataSource(&Source);
  }
};

// Integer rows 10, 20, ... in memory, one INTEGER column "N" under a primary key on it. The cursor
// stands on a row always; BoF and EoF say it reached an edge by First, Last or by stepping past it.
// Every call is logged; Fail, when set, is asked first and may raise.
class TListCursor : public TInertCursor {
 public:
  explicit TListCursor(int32_t RowCount) : TInertCursor(u"List", csAnsi, false, false) {
    for (int32_t I = 0; I < RowCount; ++I) Values.push_back((I + 1) * 10);
    TKVRColumn* Column = Columns().Add();
    Column->SetID(1);
    Column->SetName(u"N");
    Column->SetDataType(dtInteger);
    MapDefaultTableColumns();
    TKVRIndex* Key = Indexes().Add();
    Key->SetName(u"Key");
    Key->SetIndexType(itPrimaryKey);
    Key->IndexColumns().Add()->SetSourceColumnID(1);
    SetActiveIndex(0);
    First();
    Log.clear();
  }

  int32_t ActiveIndex() override { return Active; }
  void SetActiveIndex(int32_t Value) override {
    TKVRCursor::SetActiveIndex(Value);
    Active = Value;
  }
  bool QueryBoF() override { return AtBoF; }
  bool QueryEoF() override { return AtEoF; }
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }

  void First() override {
    Call("First");
    Pos = 0;
    Flags(true, Values.empty());
  }
  void Last() override {
    Call("Last");
    Pos = static_cast<int32_t>(Values.size()) - 1;
    Flags(Values.empty(), true);
  }
  void Next() override {
    Call("Next");
    if (Values.empty()) return Flags(true, true);
    if (Pos >= static_cast<int32_t>(Values.size()) - 1) return Flags(false, true);
    ++Pos;
    Flags(false, false);
  }
  void Prior() override {
    Call("Prior");
    if (Values.empty()) return Flags(true, true);
    if (Pos <= 0) return Flags(true, false);
    --Pos;
    Flags(false, false);
  }
  void GetCurrentRow(TKVRCursorRow& Row, bool) override {
    Call("Read");
    Row.Values().Items(0)->SetAsInteger(Values[static_cast<size_t>(Pos)]);
    Row.SetNumber(Pos + 1);
  }
  bool SetToBookmark(TKVRKeyValues& Bookmark) override {
    Call("SetToBookmark");
    const int32_t Wanted = Bookmark.Items(0)->AsInteger();
    for (size_t I = 0; I < Values.size(); ++I)
      if (Values[I] == Wanted) {
        Pos = static_cast<int32_t>(I);
        Flags(false, false);
        return true;
      }
    return false;
  }
  void SetToSequenceNumber(int32_t Value) override {
    Call("SetToSequenceNumber");
    if (Value >= 1 && Value <= static_cast<int32_t>(Values.size())) {
      Pos = Value - 1;
      Flags(false, false);
    }
  }
  int32_t RowCount() override {
    Call("RowCount");
    return static_cast<int32_t>(Values.size());
  }
  void Flush() override { Call("Flush"); }
  void Import(const TKVRTextFileOptions& Options) override {
    Call("Import");
    File = Options;
  }
  void Export(const TKVRTextFileOptions& Options) override {
    Call("Export");
    File = Options;
  }
  bool Delete(TKVRCursorRow& Row) override {
    Call("Delete");
    const int32_t Wanted = Row.Values().Items(0)->AsInteger();
    std::erase(Values, Wanted);
    Pos = std::min<int32_t>(Pos, static_cast<int32_t>(Values.size()) - 1);
    return true;
  }

  std::vector<int32_t> Values;
  std::vector<std::string> Log;
  // What the last import or export was given.
  TKVRTextFileOptions File;
  // Asked with the operation's name before it runs.
  std::function<void(const std::string& Operation)> Fail;
  int32_t Pos = 0;
  int32_t Active = -1;
  bool AtBoF = false;
  bool AtEoF = false;

 private:
  void Call(const std::string& Operation) {
    Log.push_back(Operation);
    if (Fail) Fail(Operation);
  }
  void Flags(bool B, bool E) {
    AtBoF = B;
    AtEoF = E;
    UpdateBoFEoF();
  }
};

// The session with its stores working.
class TStoreTestSession : public kvr::TTestSession {
 public:
  using kvr::TTestSession::TTestSession;
  TKVRStoreManager* OpenStore(std::u16string_view StoreName, TKVRLockType LockType, bool LocalOnly) override {
    return TKVRLocalSessionManager::OpenStore(StoreName, LockType, LocalOnly);
  }
};

// A logged-in session of a character set with the database "D" open shared and the store "Files".
class DataSetDatabaseTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TStoreTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  int32_t Started = 0;

  void SetUp() override { Engine.Open(); }
  void TearDown() override { Stop(); }

  void Start(int32_t CharacterSet) {
    Stop();
    const std::string Path = Folder.Path() + "/s" + std::to_string(++Started);
    std::filesystem::create_directories(Path + "/tmp");
    std::filesystem::create_directories(Path + "/files");
    Session = std::make_unique<TStoreTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Path + "/tmp/"));
    Session->Settings().SetCharacterSet(CharacterSet);
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetStatementCacheSize(0);
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
    Database->Open(ltShared);
    AddStore(*Session, u"Files", u"files", stLocal, true);
  }
  void Stop() {
    Session.reset();
    Database = nullptr;
  }
  std::string StorePath() { return Folder.Path() + "/s" + std::to_string(Started) + "/files/"; }

  void Run(std::u16string_view SQL) { Database->ExecuteStatement(SQL); }
  // A maker of cursors over the table; Adjust, when given, changes the cursor before the data set
  // takes it.
  std::function<std::unique_ptr<TKVRCursor>()> Table(std::u16string Name,
                                                     std::function<void(TKVRCursor&)> Adjust = nullptr) {
    return [this, Name, Adjust]() {
      std::unique_ptr<TKVRCursor> Cursor(Database->OpenTable(u"", Name, false, false));
      if (Adjust) Adjust(*Cursor);
      return Cursor;
    };
  }
  // A maker of result cursors of a prepared SELECT; the statement stays prepared while the test runs.
  std::function<std::unique_ptr<TKVRCursor>()> Query(std::u16string SQL) {
    return [this, SQL]() {
      TKVRStatementManager* Statement = Database->PrepareStatement(SQL);
      return std::unique_ptr<TKVRCursor>(Statement->Execute());
    };
  }
};

}  // namespace kvr::test
