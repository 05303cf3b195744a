// Helpers of the session and database component tests: the components started over a scratch
// configuration folder, a session logged in as the administrator, databases added to its
// configuration and SQL run on a database component's engine database.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/local/database/kvrdbmanager.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlutf.h"
#include "tests/components/kvr_test_text.h"
#include "tests/local/db_fixtures.h"

namespace kvr::test {

// The message of the exception Call raises ("" when none), prefixed by "abort: " for EAbort and
// "kvr <code>: " for EKVRError.
template <class F>
std::string Failure(F&& Call) {
  try {
    Call();
  } catch (const EAbort& E) {
    return "abort: " + U8(E.Message());
  } catch (const EKVRError& E) {
    return "kvr " + std::to_string(E.ErrorCode()) + ": " + U8(E.Message());
  } catch (const Exception& E) {
    return U8(E.Message());
  }
  return "";
}

// The lines of a string list.
inline std::vector<std::string> Lines(const TStrings& List) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(U8(List.Strings(I)));
  return Result;
}

// A session named Name, logging in as the administrator, not yet connected.
inline TKVRSession* NewAdministratorSession(TComponent* Owner, std::u16string_view Name) {
  TKVRSession* Session = Make<TKVRSession>(Owner);
  Session->SetSessionName(Name);
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(KVRDefaultAdminPassword);
  return Session;
}

// For tests with a fixture of their own (widget tests): the components started with the engine's
// configuration in ConfigFolder, and session "S" over a database "D" whose files are at Path.
// KVRComponentsShutdown undoes it once what Owner holds is freed.
inline TKVRSession* StartSessionWithDatabase(TComponent* Owner, const std::string& ConfigFolder,
                                             std::u16string_view Path = u"D") {
  KVRComponentsStartup();
  GlobalEngine()->SetConfigPath(Utf8ToUtf16(ConfigFolder + "/"));
  TKVRSession* Session = NewAdministratorSession(Owner, u"S");
  AddDatabase(dynamic_cast<TKVRLocalSessionManager&>(*Session->Handle()), u"D", Path, false, true);
  return Session;
}

// For widget tests: their GUI fixture Base with session "S" over database "D" in a scratch folder
// (StartSessionWithDatabase) and a root owning what a test makes. TearDown ends Base's first, then
// frees what the root holds and shuts the components down.
template <class Base>
class SessionDatabaseTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    Session = StartSessionWithDatabase(Root.get(), Folder.Path());
  }
  void TearDown() override {
    Base::TearDown();
    Root.reset();
    KVRComponentsShutdown();
  }
  // Runs Fill on D's engine database through a database component opened for it and closed after.
  void WithDatabase(const std::function<void(TKVRLocalDatabaseManager&)>& Fill) {
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Setup->Open();
    Fill(dynamic_cast<TKVRLocalDatabaseManager&>(*Setup->Handle()));
    Session->CloseDatabase(Setup);
  }
  // A query on D of S with SQL as its text, owned by the root; not open.
  TKVRQuery* NewQuery(std::u16string_view SQL) {
    auto* Query = Make<TKVRQuery>(Root.get());
    Query->SetSessionName(u"S");
    Query->SetDatabaseName(u"D");
    Query->SetSQLText(SQL);
    return Query;
  }

  TScratchFolder Folder;
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
  TKVRSession* Session = nullptr;
};

// The components started with the engine's configuration in a scratch folder; a root component
// owns what a test makes with an owner.
class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  }
  void TearDown() override {
    Root.reset();
    KVRComponentsShutdown();
  }

  // A session named Name, logging in as the administrator, not yet connected.
  TKVRSession* NewSession(std::u16string_view Name) { return NewAdministratorSession(Root.get(), Name); }
  static TKVRLocalSessionManager& LocalManager(TKVRSession& Session) {
    return dynamic_cast<TKVRLocalSessionManager&>(*Session.Handle());
  }
  // A database of the configuration, its files in the folder Name.
  static void CreateDatabase(TKVRSession& Session, std::u16string_view Name) {
    AddDatabase(LocalManager(Session), Name, Name, false, true);
  }
  static void Run(TKVRDatabase& Database, std::u16string_view SQL) {
    Database.Open();
    dynamic_cast<TKVRLocalDatabaseManager&>(*Database.Handle()).ExecuteStatement(SQL);
  }

  TScratchFolder Folder;
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
};

}  // namespace kvr::test
