// The framework's database script: the system database "SystemDB" (settings rows, activities, the
// identity generator) and the program's database (the framework's system tables and the shared
// business tables, with the routines UID, OID and TypeID), in the engine's own SQL. Installation runs
// on the caller's thread through one session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TKVRSession;

// The statements that build the system database's tables, in order.
const std::vector<std::u16string_view>& SystemDBScript();
// The statements that build the program's database: its tables first, then its routines.
const std::vector<std::u16string_view>& DataDBScript();

// Adds the engine databases aDataName (files in aDataPath) and "SystemDB" (files in aSystemPath) to the
// session's configuration and runs both scripts on them; the session connects first. What the engine
// refuses reaches the caller, the databases made so far staying.
void InstallFrameworkDatabases(TKVRSession& aSession, std::u16string_view aDataName, std::u16string_view aDataPath,
                               std::u16string_view aSystemPath);

}  // namespace kvr
