// The configuration information tables of a local session, whose rows (kvrinforows.h) the session
// fills with what a reader may see. Used on the owning session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/local/database/kvrinforows.h"

namespace kvr {

// The configuration information tables, in the order the session defines them.
inline constexpr std::u16string_view KVRConfigInformationTables[] = {
    u"DataTypes",         u"Collations",         u"Modules",          u"TextFilters",
    u"WordGenerators",    u"Migrators",          u"MigratorParams",   u"MigratorTables",
    u"MigratorViews",     u"MigratorFunctions",  u"MigratorProcedures", u"FileIOStatistics",
    u"SessionStatistics", u"LogEvents",          u"LoggedStatements", u"Backups",
    u"ServerSessions",    u"ServerSessionLocks", u"ServerSessionStatistics", u"Updates",
    u"Users",             u"Roles",              u"UserRoles",        u"Databases",
    u"DatabasePrivileges", u"Jobs",              u"Stores",           u"Files",
    u"StorePrivileges"};

class TKVREngineSessionManager;
class TKVRLocalSessionManager;

// Runs Visit for every session listed in Session's engine, Session itself included. Each other
// session is held locked while Visit runs for it (error 506 when it stays busy for
// KVRSessionReportWait ms) and released after, also when Visit fails; no two are held at once.
void ForEachListedSession(TKVRLocalSessionManager& Session, const std::function<void(TKVREngineSessionManager&)>& Visit);

// One row per entry of Listed's buffer statistics report, in the columns SessionStatistics and
// ServerSessionStatistics share; the report is gathered first and emptied after, also on failure.
void AddSessionStatisticsRows(TKVRLocalSessionManager& Listed, TKVRInfoRowSink& Rows);

}  // namespace kvr
