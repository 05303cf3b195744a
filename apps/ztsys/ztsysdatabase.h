// ZTSys's installation in a data folder: the engine configuration, the databases "Data" and "SystemDB"
// made by the framework's creation script, then ZTSys's own scripts, the first administrator and, when
// wanted, the example records. Runs on the GUI thread before the database object connects; the engine
// is stopped again afterwards, as the database object expects to find it.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

class TKVRDatabase;

// The database the program works on.
inline constexpr std::u16string_view ZTSysDatabaseName = u"Data";
// The first administrator's log-on name and level.
inline constexpr std::u16string_view ZTSysAdministratorName = u"Administrator";
inline constexpr int32_t ZTSysAdministratorLevel = 99;

struct TZTSysInstallOptions {
  // The data folder: the engine configuration lies in it, the databases in its folders Data and SystemDB.
  std::u16string Folder;
  // The engine's administrator password the program connects with (the registry's database password).
  std::u16string EnginePassword;
  // The first administrator's log-on password; never stored in clear.
  std::u16string AdminPassword;
  bool Examples = false;
};

// Whether aFolder holds an engine configuration.
bool ZTSysConfigurationExists(std::u16string_view aFolder);
// Whether the configuration in aFolder knows the database aName; false when it cannot be read with
// aEnginePassword.
bool ZTSysConfigurationHoldsDatabase(std::u16string_view aFolder, std::u16string_view aName,
                                     std::u16string_view aEnginePassword);
// Makes the installation described above. A failure removes what it made in the folder (so that the
// next start makes the database again rather than open a half-made one) and reaches the caller.
void InstallZTSysDatabase(const TZTSysInstallOptions& aOptions);
// Runs the statements of ZTSys script aName on the open database. The engine refuses catalog changes
// inside a transaction: each definition runs alone, the row statements between definitions run in one
// transaction, which a failing statement rolls back before it reaches the caller.
void RunZTSysScript(TKVRDatabase& aDatabase, std::u16string_view aName);

}  // namespace kvr
