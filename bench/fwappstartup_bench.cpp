// The main window's start-up under the offscreen platform: connect the framework's databases, set the
// user, and make the main window, which builds every business object and reads the visible resources,
// over 200 business objects and 2,000 resources; then everything is freed again. The installation is
// built once per run in a scratch folder removed at the end.
#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwdbscript.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace kvr;

namespace {

// Each business object gets a table of its own, and the resources are spread evenly over those
// tables: 2,000 over 200 gives ten each.
constexpr int32_t BusinessObjects = 200;
constexpr int32_t Resources = 2000;

// Builds the installation in its constructor and leaves the engine closed, because the benchmark's
// own Connect must start from a stopped engine.
struct TStartUpInstallation {
  std::string Folder;
  std::u16string Config;
  TStartUpInstallation() {
    const char* Temp = std::getenv("TMPDIR");
    Folder = std::string(Temp != nullptr ? Temp : "/tmp") + "/fwappstartup." + std::to_string(getpid());
    // The process id in the name keeps concurrent runs apart; clearing the folder drops what an
    // earlier process with the same id left behind. A missing folder is no error here.
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder + "/cfg");
    Config = Utf8ToUtf16(Folder + "/cfg/");
    setenv("XDG_CONFIG_HOME", (Folder + "/home").c_str(), 1);
    KVRComponentsStartup();
    GlobalEngine()->SetCharacterSet(0);
    GlobalEngine()->SetConfigPath(Config);
    auto Session = std::make_unique<TKVRSession>(nullptr);
    Session->SetSessionName(u"fwBenchSetup");
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(KVRDefaultAdminPassword);
    Session->SetLocalConfigPath(Config);
    InstallFrameworkDatabases(*Session, u"Data", u"Data", u"SystemDB");
    {
      // The block ends the database object's life before the session it names is closed and freed
      // below.
      auto Database = std::make_unique<TKVRDatabase>(nullptr);
      Database->SetSessionName(Session->SessionName());
      Database->SetDatabaseName(u"fwBench_Data");
      Database->SetDatabase(u"Data");
      Database->Open();
      Database->Execute(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES "
                        u"('Entity', 'Resources', 'LocationID'), ('Grid', 'Resources', 'ComponentID')");
      for (int32_t I = 1; I <= BusinessObjects; ++I) {
        const std::u16string Name = u"Things" + Utf8ToUtf16(std::to_string(I));
        Database->Execute(u"CREATE TABLE " + Name +
                          u" (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), PRIMARY KEY (ID))");
        Database->Execute(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ListScript) VALUES ('" +
                          Name + u"', 'N', 1, 7, 'SELECT ID, Name FROM " + Name + u" ORDER BY Name')");
      }
      for (int32_t I = 1; I <= Resources; ++I) {
        // The remainder runs from 0 to 199, so adding 1 keeps the number within the tables made
        // above: resource 1 uses Things2, 199 uses Things200 and 200 uses Things1.
        const std::u16string Table = u"Things" + Utf8ToUtf16(std::to_string(I % BusinessObjects + 1));
        Database->Execute(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, "
                          u"SecurityLevel, AuthorID, SQLStr) VALUES ('Resource " +
                          Utf8ToUtf16(std::to_string(I)) + u"', 'Grid', 1, 2, '" + Table + u"', 0, 1, 'SELECT * FROM " +
                          Table + u"')");
      }
      Database->Close();
    }
    Session->Close();
    Session.reset();
    GlobalEngine()->Close();
    InstallDataServices();
    InstallResourceServices();
  }
  ~TStartUpInstallation() {
    // The engine is shut down first, so its files are no longer in use when the folder goes.
    KVRComponentsShutdown();
    std::filesystem::remove_all(Folder);
  }
};

void BM_ApplicationStartUp(benchmark::State& State) {
  // Built on the first call, before the timed loop, and kept until the program exits, so no
  // iteration pays for the installation.
  static TStartUpInstallation Installation;
  Application().SetTitle(u"ZTSys");
  int64_t Objects = 0;
  for (auto _ : State) {
    // The timed part runs from here to the count of the business objects; the teardown after it is
    // left out.
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Installation.Config, 0, u"Administrator",
                        fwBuiltInSignature);
    DBObject()->SetAuthorID(1);
    DBObject()->SetSecurityLevel(60);
    DBObject()->SetSecurityValid(true);
    auto* Form = Make<TfwApplicationForm>(&Application(), u"ZTSys");
    Objects = BusObjList().Count();
    State.PauseTiming();
    // Undone in reverse order: the window first, then the business objects, then the database
    // object and the settings. What stays alive here would spare the next iteration part of its
    // start-up.
    Form->Free();
    FreeBusObjList();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DatabaseConnected = false;
    // The database object starts the engine itself, so each start-up finds it stopped.
    GlobalEngine()->Close();
    GlobalEngine()->SetCharacterSet(0);
    // The clock must be running again when the loop takes its next step, as the library stops it
    // itself at the end.
    State.ResumeTiming();
  }
  // The count from the last iteration, reported beside the time to show how many objects the
  // start-up really built.
  State.counters["objects"] = static_cast<double>(Objects);
}
// A fixed count keeps the library from making trial runs to choose one.
BENCHMARK(BM_ApplicationStartUp)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
