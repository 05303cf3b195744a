// A program's data-access components over a folder, as a worker process or a benchmark runs them:
// the components started with the configuration in <Folder>/config, the default session logged in as
// the administrator, and a root component owning what the program makes. One at a time per process,
// used by the thread that made it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {

class TComponentsProgram {
 public:
  // Creates <Folder>/config when missing; the session is open afterwards.
  explicit TComponentsProgram(const std::string& Folder) {
    std::filesystem::create_directories(Folder + "/config");
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder + "/config/"));
    DefaultSession()->SetLoginUser(u"Administrator");
    DefaultSession()->SetLoginPassword(KVRDefaultAdminPassword);
    DefaultSession()->Open();
  }
  // Frees what the root owns, then shuts the components down.
  ~TComponentsProgram() {
    Root.reset();
    KVRComponentsShutdown();
  }
  TComponentsProgram(const TComponentsProgram&) = delete;
  TComponentsProgram& operator=(const TComponentsProgram&) = delete;

  // A new database component, owned by the root, on the configuration's database Name, opened.
  TKVRDatabase* OpenDatabase(std::u16string_view Name) {
    auto* Database = Make<TKVRDatabase>(Root.get());
    Database->SetDatabaseName(Name);
    Database->SetDatabase(Name);
    Database->Open();
    return Database;
  }
  // A new data set of type T, owned by the root, on the database component named Name.
  template <class T>
  T* On(std::u16string_view Name) {
    T* DataSet = Make<T>(Root.get());
    DataSet->SetDatabaseName(Name);
    return DataSet;
  }

  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
};

}  // namespace kvr::test
