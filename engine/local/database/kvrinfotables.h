// The information tables every database shows in its schema "Information": read-only tables that
// list the database's tables, views, routines and their parts as the reading user may see them. The
// database manager registers them at its first open and fills each when it is read
// (kvrdbmanager.h); used on the owning session's thread only.
#pragma once

#include <string_view>

namespace kvr {

// The database information tables, in the order the database manager registers them.
inline constexpr std::u16string_view KVRDatabaseInformationTables[] = {
    u"SchemaObjects",    u"SchemaDifference",    u"Dependencies",      u"Tables",
    u"TemporaryTables",  u"TablePrivileges",     u"TableColumns",      u"Constraints",
    u"ConstraintColumns", u"Indexes",            u"IndexColumns",      u"Triggers",
    u"TriggerColumns",   u"Views",               u"TemporaryViews",    u"ViewPrivileges",
    u"ViewColumns",      u"ViewIndexes",         u"ViewIndexColumns",  u"Procedures",
    u"ProcedurePrivileges", u"ProcedureParams",  u"Functions",         u"FunctionPrivileges",
    u"FunctionParams"};

}  // namespace kvr
