/*
 * Checks what a session does when its configuration is read, updated, cancelled or changed by
 * someone else, and when modules load and call back. Each test starts with an engine, a scratch
 * folder and one open session. A second session on the same folder, or a child process, plays the
 * other party, so effects travel through files and locks instead of shared objects. Changes from
 * outside are looked at after a BeginRead and EndRead pair, or after CheckForChanges for the log.
 * Error codes and loaded flags serve as the evidence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrinfotable.h"
#include "engine/catalog/kvrmodule.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/module_fixtures.h"

namespace kvr {
namespace {

// Members are destroyed in reverse order, so Session goes before the scratch folder and the engine
// it was built on. Keep Engine and Folder declared ahead of it.
class ConfigHooksTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  std::vector<std::u16string> Status;

  // The engine is opened first because NewSession builds on it. The status handler is attached
  // after the session has opened, so Status holds nothing from the opening itself.
  void SetUp() override {
    Engine.Open();
    Session = NewSession(u"S");
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
  }

  // Sessions of the Unicode character set keep their configuration in a folder of their own.
  std::unique_ptr<TTestSession> NewSession(std::u16string_view Name, int32_t CharacterSet = csAnsi) {
    // The configuration path and character set are in place before Open is called. Two sessions
    // made with the same character set share one folder and so one configuration, which lets the
    // second act as another client.
    auto Result = std::make_unique<TTestSession>(Engine);
    // With csAnsi the path is the scratch folder plus "/", otherwise the folder plus "/wide/".
    // Creating a directory that exists already is no error, so later sessions can repeat this.
    const std::string Path = Folder.Path() + (CharacterSet == csAnsi ? "/" : "/wide/");
    std::filesystem::create_directories(Path);
    Result->Settings().SetConfigPath(Utf8ToUtf16(Path));
    Result->Settings().SetCharacterSet(CharacterSet);
    Result->Open(u"host:1", Name, u"");
    return Result;
  }

  // The error events of the session's log, as "<function> <code>".
  std::vector<std::string> Errors(TKVRLocalSessionManager& S) {
    std::vector<std::string> Result;
    // Events of other categories are skipped and the log's order is kept. An error with function
    // code 1 and error code 202 becomes "1 202".
    for (const auto& Event : ReadEvents(S))
      if (Event->Category() == lcError)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()));
    return Result;
  }
};

TEST_F(ConfigHooksTest, CatalogEventsOpenTheDatabaseForTheirLength) {
  TKVRDatabaseContainer* Database = AddDatabase(*Session, u"D", u"d");
  TKVRConfig& Config = *Session->Config();
  TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(Database);

  // Without its folder on disk the database has no catalog to read: nothing is opened or made.
  Config.DoBeginReadCatalog(Database);
  EXPECT_FALSE(M.Opened());
  // The end calls also come after a begin that opened nothing. They must then do nothing, and
  // above all must not create the folder.
  Config.DoEndReadCatalog(Database);
  Config.DoBeginUpdateCatalog(Database);
  EXPECT_FALSE(M.CatalogManager().Updating());
  Config.DoEndUpdateCatalog(Database);
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/d"));

  std::filesystem::create_directories(Folder.Path() + "/d");
  // With the folder present the same begin opens the database, with a shared lock on it and a read
  // lock on its catalog. The matching end has to give back all three.
  Config.DoBeginReadCatalog(Database);
  EXPECT_TRUE(M.Opened());
  EXPECT_TRUE(Database->LockState().Contains(lsSharedLocked));
  EXPECT_TRUE(M.Catalog().LockState().Contains(lsReadLocked));
  Config.DoEndReadCatalog(Database);
  EXPECT_FALSE(M.Opened());
  EXPECT_FALSE(M.Catalog().LockState().Contains(lsReadLocked));

  // A database the session holds open stays open.
  M.Open(ltShared);
  // The counter is the trace of the update: GetNextID moves it on by one, say from 10 to 11, and
  // the cancel must bring it back to 10.
  const int32_t LastID = M.Catalog().LastID();
  Config.DoBeginUpdateCatalog(Database);
  EXPECT_TRUE(M.CatalogManager().Updating());
  M.Catalog().GetNextID();
  Config.DoCancelUpdateCatalog(Database);
  EXPECT_FALSE(M.CatalogManager().Updating());
  EXPECT_EQ(M.Catalog().LastID(), LastID);
  // One use is left, the test's own Open. A higher count would mean that the begin took a use
  // which the cancel did not return.
  EXPECT_EQ(M.UseCount(), 1);

  // The same change again, this time ended instead of cancelled. The cancelled ID was given back,
  // so the total is LastID + 1 and not LastID + 2.
  Config.DoBeginUpdateCatalog(Database);
  M.Catalog().GetNextID();
  Config.DoEndUpdateCatalog(Database);
  EXPECT_TRUE(M.Opened());
  M.Close(false);
  // The change is in the file: another session reads it.
  auto Other = NewSession(u"Other");
  // This session has its own container and manager for folder d, so the ID it sees has to come
  // from disk and not from the first session's memory.
  TKVRLocalDatabaseManager& O = *Other->GetDatabaseManager(AddDatabase(*Other, u"D", u"d"));
  O.Open(ltShared);
  EXPECT_EQ(O.Catalog().LastID(), LastID + 1);
}

TEST_F(ConfigHooksTest, ABeginThatFailsLeavesTheDatabaseClosed) {
  TKVRDatabaseContainer* Database = AddDatabase(*Session, u"D", u"d");
  TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(Database);
  // The catalog is made read-only while the database is open, and the database is then closed, so
  // the begin below starts from a use count of zero.
  M.Open(ltShared);
  M.Catalog().SetReadOnly(true);
  M.Close(false);
  // Raised gives the error code as its second value, and 0 stands for no error. A failing begin
  // has to undo its own opening, since no end call follows it.
  EXPECT_EQ(Raised([&] { Session->Config()->DoBeginUpdateCatalog(Database); }).second, 101);
  EXPECT_FALSE(M.Opened());
  EXPECT_EQ(M.UseCount(), 0);
}

TEST_F(ConfigHooksTest, ADatabaseDroppedByAnotherSessionTakesTheManagerAlong) {
  AddDatabase(*Session, u"D", u"d", false, true);
  TKVRDatabaseContainer* Database = FindDatabase(*Session, u"D");
  TKVRLocalDatabaseManager* M = Session->GetDatabaseManager(Database);
  M->Open(ltShared);
  // The handle is copied while the manager exists. After the drop M may no longer be used, so the
  // lookup below goes by this number.
  const int32_t Handle = M->Handle();

  auto Other = NewSession(u"Other");
  TKVRConfigManager& File = *Other->ConfigManager();
  // The container is looked up and removed inside the update, and EndUpdate publishes the result.
  // Remove only detaches the object, so the caller has to delete it.
  File.BeginUpdate();
  TKVRDatabaseContainer* Dropped = FindDatabase(*Other, u"D");
  Other->Config()->Databases().Remove(Dropped);
  delete Dropped;
  File.EndUpdate();

  // The next read of the configuration finds the database gone.
  Session->ConfigManager()->BeginRead();
  Session->ConfigManager()->EndRead();
  EXPECT_EQ(Session->DatabaseManagers().FindObject(Handle), nullptr);
  // Its lock went with it: another session may hold the database alone now.
  TKVRLocalDatabaseManager& O = *Other->GetDatabaseManager(AddDatabase(*Other, u"D2", u"d"));
  EXPECT_EQ(Raised([&] { O.Open(ltExclusive); }).second, 0);
}

TEST_F(ConfigHooksTest, SavingStampsTheEnginesVersion) {
  TKVRConfigManager& File = *Session->ConfigManager();
  File.BeginUpdate();
  // This value is set inside the update, so it is in place when EndUpdate saves. The save has to
  // replace it with the engine's catalog version.
  Session->Config()->SetVersion(Currency::FromRaw(10000));
  File.EndUpdate();
  EXPECT_EQ(Session->Config()->Version(), Engine.CatalogVersion());
}

TEST_F(ConfigHooksTest, InformationCollations) {
  // The unique_ptr owns the collation until release hands it to the list. ID 1031 comes back below
  // as part of the masks.
  std::unique_ptr<TKVRConfigObject> Deu(Session->Config()->Collations().GetNewObject());
  Deu->SetID(1031);
  Deu->SetName(u"DEU");
  Session->Config()->Collations().Add(Deu.release());
  // The two constants are bit positions, so they are shifted into masks. A mask can carry flag
  // bits and a collation ID together, as in 1031 | CaseBit.
  const int32_t CaseBit = 1 << CollationIgnoreCase;
  const int32_t AccentBit = 1 << CollationIgnoreAccents;

  // While no information collation is set, the information name equals the session's own name for
  // the same mask.
  EXPECT_EQ(Session->GetInformationCollationName(CaseBit), Session->GetCollationName(CaseBit));
  struct TCase {
    std::u16string Name;
    int32_t ID;
    int32_t Asked;
    std::u16string Named;
  };
  // Names match in any letter case, so "ansi" yields ANSI_CI. For "uni" the 1031 in the mask does
  // not show in the name, only the suffixes _CI and _AI. For "deu" the set collation supplies the
  // 1031 that the mask lacks.
  const TCase Cases[] = {
      {u"ansi", 0, CaseBit, u"ANSI_CI"},
      {u"UNI", 0, CaseBit, u"UNI_CI"},
      {u"uni", 0, CaseBit | AccentBit | 1031, u"UNI_CI_AI"},
      {u"deu", 1031, CaseBit, Environment().GetCollationName(1031 | CaseBit, csAnsi)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Name));
    // Emptied for each case, because the check at the end expects exactly one message.
    Status.clear();
    Session->SetInformationCollation(Case.Name);
    // The setting keeps the spelling it was given, even where the names built from it are in
    // capitals.
    EXPECT_EQ(Session->InformationCollation(), Case.Name);
    EXPECT_EQ(Session->InformationCollationID(), Case.ID);
    EXPECT_EQ(Session->GetInformationCollationName(Case.Asked), Case.Named);
    EXPECT_EQ(Session->Config()->GetInformationCollationName(Case.Asked), Case.Named);
    EXPECT_EQ(Status, std::vector<std::u16string>{u"The information collation setting was set successfully"});
  }
  // An unknown name changes nothing.
  EXPECT_EQ(Raised([&] { Session->SetInformationCollation(u"Klingon"); }).second, 401);
  // The last case of the loop left "deu" and 1031 behind. Those values have to survive the error
  // 401.
  EXPECT_EQ(Session->InformationCollation(), u"deu");
  EXPECT_EQ(Session->InformationCollationID(), 1031);
  // Empty goes back to the session's own names.
  Session->SetInformationCollation(u"");
  EXPECT_EQ(Session->GetInformationCollationName(CaseBit), u"ANSI_CI");
}

// A table of the configuration database's default schema, in memory, filled as Definition says.
TKVRBaseTable* AddConfigurationTable(TKVRLocalSessionManager& S, const char16_t* Name,
                                     const TKVRInfoTable* Definition) {
  TKVRLocalDatabaseManager& ConfigDatabase = *S.GetDatabaseManager(S.Config()->ConfigDatabase());
  TKVRPrivilegedConfigObjects& Tables =
      dynamic_cast<TKVRCatalogSchema&>(*ConfigDatabase.Catalog().DefaultSchema()).SchemaTables();
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Tables.GetNewObject(nullptr));
  // The raw pointer is taken before release passes the table to the list. From then on the list
  // owns it, and callers only borrow the returned pointer.
  auto* Table = static_cast<TKVRBaseTable*>(Made.get());
  Table->SetName(Name);
  Table->SetTableLoadClass(Definition);
  Tables.Add(Made.release());
  return Table;
}

// Tables are given the address of a definition, so these live at namespace scope and outlast every
// test.
constexpr TKVRInfoTable UsersDefinition = {u"Users", {}, {}};
constexpr TKVRInfoTable LogEventsDefinition = {u"LogEvents", {}, {}};

TEST_F(ConfigHooksTest, ChangesByAnotherProcessMarkTheConfigurationTablesOnlyWhenLoggedIn) {
  TKVRBaseTable* Users = AddConfigurationTable(*Session, u"Users", &UsersDefinition);
  TKVRBaseTable* Events = AddConfigurationTable(*Session, u"LogEvents", &LogEventsDefinition);
  auto MarkLoaded = [&] {
    // A loaded flag set by hand works as a marker: if it is false later, the session has asked for
    // the table to be filled again.
    Users->SetTableLoaded(true);
    Events->SetTableLoaded(true);
  };
  auto Loaded = [&] { return std::make_pair(Users->TableLoaded(), Events->TableLoaded()); };
  const std::string Path = Folder.Path() + "/";
  // The other process changes the configuration ('c') or writes an event to the log ('e').
  TChildProcess Child([Path](TChildProcess& Parent) {
    // The child has an engine and session of its own on the same folder. It sends 'r' when ready,
    // answers each 'c' or 'e' with 'd', and ends on any other byte.
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession S(ChildEngine);
    S.Settings().SetConfigPath(Utf8ToUtf16(Path));
    S.Settings().SetCharacterSet(csAnsi);
    S.Open(u"child", u"C", u"");
    Parent.Send('r');
    // N rises with every request, which keeps the user names distinct: the first 'c' creates U0, a
    // second one U1.
    for (int N = 0;; ++N) {
      const char Request = Parent.Receive();
      if (Request == 'c')
        CreateUser(S, u"U" + IntegerToStr(N), u"secret");
      else if (Request == 'e')
        S.LogEvent(lcInformation, 0, 0, u"something happened");
      else
        return 0;
      // Sent only after the change has been made, so the parent cannot look too early.
      Parent.Send('d');
    }
  });
  ASSERT_EQ(Child.Receive(), 'r');
  auto Elsewhere = [&](char Request) {
    Child.Send(Request);
    ASSERT_EQ(Child.Receive(), 'd');
  };
  auto ReadConfiguration = [&] {
    Session->ConfigManager()->BeginRead();
    Session->ConfigManager()->EndRead();
  };

  // Nobody logged in: the tables stay as they are.
  MarkLoaded();
  Elsewhere('c');
  ReadConfiguration();
  EXPECT_EQ(Loaded(), std::make_pair(true, true));

  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  MarkLoaded();
  Elsewhere('c');
  ReadConfiguration();
  // The pair is Users first, then LogEvents. A change to the configuration clears both flags, not
  // just that of the table concerned.
  EXPECT_EQ(Loaded(), std::make_pair(false, false));

  // New events mark the log's table only.
  MarkLoaded();
  Elsewhere('e');
  // The configuration is not read here. The log manager's own check has to find the new event and
  // clear the flag.
  EXPECT_TRUE(Session->LogManager()->CheckForChanges());
  EXPECT_EQ(Loaded(), std::make_pair(true, false));

  // 'q' is neither of the two requests, so the child leaves its loop and returns the 0 that Wait
  // reports.
  Child.Send('q');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(ConfigHooksTest, ANewInformationCollationMarksTheInformationTablesOfOpenDatabases) {
  TKVRLocalDatabaseManager& Open = *Session->GetDatabaseManager(AddDatabase(*Session, u"O", u"o"));
  TKVRLocalDatabaseManager& Closed = *Session->GetDatabaseManager(AddDatabase(*Session, u"C", u"c"));
  Open.Open(ltShared);
  std::vector<TKVRBaseTable*> Tables;
  // The order matters: index 0 in Tables is the open database's table and index 1 the closed
  // one's.
  for (TKVRLocalDatabaseManager* M : {&Open, &Closed}) {
    // The open database registered its information tables; the closed one gets a stand-in.
    TKVRBaseTable* Table = M->InformationTable(u"Tables");
    if (Table == nullptr) {
      TKVRPrivilegedConfigObjects& List =
          dynamic_cast<TKVRCatalogSchema&>(*M->Catalog().InformationSchema()).SchemaTables();
      std::unique_ptr<TKVRPrivilegedConfigObject> Made(List.GetNewObject(nullptr));
      Table = static_cast<TKVRBaseTable*>(Made.get());
      Table->SetName(u"Tables");
      List.Add(Made.release());
    }
    Table->SetTableLoaded(true);
    Tables.push_back(Table);
  }
  // Only the open database's table loses its loaded flag. The closed one keeps the flag set by
  // hand, which shows that its manager was passed over.
  Session->SetInformationCollation(u"ANSI");
  EXPECT_FALSE(Tables[0]->TableLoaded());
  EXPECT_TRUE(Tables[1]->TableLoaded());
  Open.Close(false);
}

TEST_F(ConfigHooksTest, ModuleCallbacksAnswerInTheConfigurationsCharacterSet) {
  for (const int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet);
    auto S = NewSession(CharacterSet == csAnsi ? u"A" : u"W", CharacterSet);
    std::vector<std::u16string> Seen;
    // The progress handler captures this by reference, so changing it later changes the answer the
    // module gets.
    bool GoOn = true;
    S->SetOnStatusMessage([&](const std::u16string& Text) { Seen.push_back(u"status " + Text); });
    S->SetOnLogMessage([&](const std::u16string& Text) { Seen.push_back(u"log " + Text); });
    S->SetOnProgress([&](int32_t Percent, bool& Continue) {
      Seen.push_back(u"progress " + IntegerToStr(Percent));
      Continue = GoOn;
    });
    S->SetWantProgress(true);
    S->SetWantStatusMessages(true);
    S->SetWantLogMessages(true);
    const std::u16string Library = LibraryPath(CharacterSet == csAnsi ? AnsiLibrary : WideLibrary);
    // Steering makes the callbacks in the module's place. The second argument picks the request: 1
    // asks for the configuration path, 3 reports progress, 4 sends a status text and 5 a log text.
    TSteering Steering(Library);
    TKVRModule* Module = AddModule(*S->Config(), u"M", Library);
    Module->LoadModule(mtTextFilter);

    // Sizes in the callbacks count bytes, not characters: a path of 20 characters takes 20 bytes
    // in ANSI and 40 in Unicode.
    const int32_t Width = CharacterSet == csAnsi ? 1 : 2;
    const std::u16string Path = S->Settings().ConfigPath();
    const auto PathBytes = static_cast<int32_t>(Path.size()) * Width;
    struct TCase {
      const char* Name;
      int32_t Room;          // bytes of the buffer; -1: no buffer, a size query
      int32_t ExpectedSize;  // DataSize afterwards
      bool Copied;
    };
    // Take a path of 40 bytes. A size query returns 40, room for 39 copies nothing and leaves 39,
    // and room for 48 copies 40 bytes yet still leaves 48. Only the query rewrites the size.
    const TCase Cases[] = {{"size query", -1, PathBytes, false},
                           {"one byte short", PathBytes - 1, PathBytes - 1, false},
                           {"exact room", PathBytes, PathBytes, true},
                           {"more room", PathBytes + 8, PathBytes + 8, true}};
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.Name);
      // The 'x' filling reveals any byte written by mistake. The lower limit of 0 keeps the -1 of
      // the size query from turning into a huge unsigned length.
      std::vector<char> Buffer(static_cast<size_t>(std::max(Case.Room, 0)), 'x');
      int32_t Size = Case.Room < 0 ? 0 : Case.Room;
      const uint64_t Data = Case.Room < 0 ? 0 : reinterpret_cast<uint64_t>(Buffer.data());
      ASSERT_TRUE(Steering.Callback(0, 1, Data, &Size));
      EXPECT_EQ(Size, Case.ExpectedSize);
      if (Case.Room < 0) continue;
      // The text is taken back without reading past the buffer: in Unicode 39 bytes give 19 whole
      // characters.
      std::u16string Got;
      if (CharacterSet == csAnsi)
        Got.assign(Buffer.begin(), Buffer.begin() + std::min<size_t>(Buffer.size(), Path.size()));
      else
        Got.assign(reinterpret_cast<const char16_t*>(Buffer.data()), std::min<size_t>(Buffer.size() / 2, Path.size()));
      if (Case.Copied) {
        EXPECT_EQ(Got, Path);
        // No terminator: what follows the text is untouched.
        for (size_t I = static_cast<size_t>(PathBytes); I < Buffer.size(); ++I) EXPECT_EQ(Buffer[I], 'x');
      } else {
        for (char C : Buffer) EXPECT_EQ(C, 'x');
      }
    }

    // Progress reaches the client inside an operation that reports it.
    S->StartProgress();
    Seen.clear();
    // The last argument carries the answer back: 1 to go on, 0 to stop. It starts at -1 so that an
    // answer never written would show.
    int32_t Answer = -1;
    ASSERT_TRUE(Steering.Callback(0, 3, 40, &Answer));
    EXPECT_EQ(Answer, 1);
    GoOn = false;
    ASSERT_TRUE(Steering.Callback(0, 3, 90, &Answer));
    EXPECT_EQ(Answer, 0);
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"progress 40", u"progress 90"}));
    GoOn = true;
    S->EndProgress();
    // Drops whatever EndProgress reported, so that only the texts sent below are compared.
    Seen.clear();
    // Status and log texts are DataSize bytes long; nothing after them is read.
    const std::u16string Text = u"Halfway there";
    // The wide text is 20 characters, hence 40 bytes. The length is given because its zero bytes
    // would otherwise end the string early. TextSize covers only the first 13 characters, 13 or 26
    // bytes.
    std::string Bytes = CharacterSet == csAnsi
                            ? std::string("Halfway thereGARBAGE")
                            : std::string(reinterpret_cast<const char*>(u"Halfway thereGARBAGE"), 40);
    int32_t TextSize = static_cast<int32_t>(Text.size()) * Width;
    ASSERT_TRUE(Steering.Callback(0, 4, reinterpret_cast<uint64_t>(Bytes.data()), &TextSize));
    ASSERT_TRUE(Steering.Callback(0, 5, reinterpret_cast<uint64_t>(Bytes.data()), &TextSize));
    // An unknown request number still succeeds, but it leaves the size alone and adds nothing to
    // Seen.
    int32_t Unused = 0;
    ASSERT_TRUE(Steering.Callback(0, 77, reinterpret_cast<uint64_t>(Bytes.data()), &Unused));
    EXPECT_EQ(Unused, 0);
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"status Halfway there", u"log Halfway there"}));
    Module->UnloadModule();
  }
}

TEST_F(ConfigHooksTest, ALoadedModuleIsLockedSharedUntilItIsUnloaded) {
  const std::u16string Library = LibraryPath(AnsiLibrary);
  TSteering Steering(Library);
  TKVRModule* Module = AddModule(*Session->Config(), u"M", Library);
  auto Other = NewSession(u"Other");
  TKVRModule* Theirs = AddModule(*Other->Config(), u"M", Library);
  // Both sessions must use the same lock slot for the module, or the attempts below would not
  // compete with the first session's lock.
  ASSERT_EQ(Theirs->LockSlot(), Module->LockSlot());
  // Takes the exclusive lock and returns it at once. If locking raises an error, the unlock is
  // skipped and nothing is held.
  auto TryExclusive = [&] {
    return Raised([&] {
      Other->LockManager()->LockObject(Theirs, ltExclusive, 0);
      Other->LockManager()->UnlockObject(Theirs, ltExclusive);
    });
  };
  Module->LoadModule(mtTextFilter);
  EXPECT_TRUE(Module->LockState().Contains(lsSharedLocked));
  EXPECT_EQ(TryExclusive().second, 300);
  Module->UnloadModule();
  EXPECT_FALSE(Module->LockState().Contains(lsSharedLocked));
  EXPECT_EQ(TryExclusive().second, 0);

  // A module held exclusively (as its DDL does) takes no shared lock besides.
  Session->LockManager()->LockObject(Module, ltExclusive, 0);
  Module->LoadModule(mtTextFilter);
  EXPECT_FALSE(Module->LockState().Contains(lsSharedLocked));
  Module->UnloadModule();
  // Unloading must leave the exclusive lock to whoever took it. It gives back only a shared lock
  // taken by the load.
  EXPECT_TRUE(Module->LockState().Contains(lsExclusiveLocked));
  Session->LockManager()->UnlockObject(Module, ltExclusive);
}

TEST_F(ConfigHooksTest, AModuleThatFailsToLoadGivesItsLockBackAndIsLogged) {
  TKVRModule* Module = AddModule(*Session->Config(), u"M", LibraryPath(AnsiLibrary));
  TKVRConfig& Config = *Session->Config();
  // The two hooks are called directly, without loading the library, so the failure can be staged
  // after the shared lock has been taken.
  Config.DoModuleLoad(Module);
  ASSERT_TRUE(Module->LockState().Contains(lsSharedLocked));
  Config.DoModuleLoadError(Module, EKVRException(202, u"An error occurred with the module M (broken)"));
  EXPECT_FALSE(Module->LockState().Contains(lsSharedLocked));
  // Exactly one error is expected in the log, with function code 1 and the code 202 of the
  // exception passed in.
  EXPECT_EQ(Errors(*Session), std::vector<std::string>{"1 202"});
}

}  // namespace
}  // namespace kvr
