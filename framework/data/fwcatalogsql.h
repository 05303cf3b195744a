// Catalog SQL generation: scripts that recreate a business object or a resource in another database,
// written from the live catalog and the framework's system tables, the table-definition report's view,
// the platform field types as engine SQL type names, and the cascade-delete trigger of a table. The
// scripts are texts for the engine's script splitter: statements end with "!" and a carriage return,
// comment lines begin with "--". The reverse-engineering and report methods are declared on
// TfwDBObject (uDB.h). GUI thread only.
#pragma once

#include "platform/data/dbtypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TfwBusinessObject;

// The engine SQL type of a platform field type: "VARCHAR(<aLength>)" for the string types, "INTEGER",
// "BOOLEAN", "FLOAT", "DECIMAL(19, 4)" (currency, BCD), "DATE", "TIMESTAMP" (time, date-time), "BLOB",
// "CLOB" (memo, wide memo); empty for any other type.
std::u16string ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength);

// Which kinds of sub-records point at a table's rows by table name and identity.
struct TfwCascadeDeleteLinks {
  bool LinkToImages = false;
  bool LinkToComments = false;  // also the FileNotes rows of those comments' owner
  bool LinkToAddresses = false;
  bool LinkToEmailAddresses = false;
  bool LinkToPhones = false;
  bool AcceptsLinks = false;  // Links rows ending at the row
  bool CreatesLinks = false;  // Links rows starting at the row
};
// The flags of a business object.
TfwCascadeDeleteLinks CascadeDeleteLinksOf(const TfwBusinessObject& aBO);

// The statement (ending "!" and a carriage return) that creates, or alters when the table already has
// it, the trigger "CascadeLinkTableDeletes" deleting before each delete of a row of aTableName the
// sub-records the flags name (Links: end side first); empty when no flag is set. Reads the catalog
// through the shared query (a failing read gives CREATE). Inside the trigger's literals the table name
// has its quotes doubled, so any name is safe.
std::u16string GenerateCascadeDeletesTrigger(std::u16string_view aTableName, const TfwCascadeDeleteLinks& aLinks);

// The script recreating every resource of the resources cache named exactly aName (all records of a
// multi-record dashboard share it) and the stored settings of its section (blanks removed), under one
// header; the cache is read as it stands.
std::u16string ResourceSQLScript(std::u16string_view aName);

// The statement creating the view System_TableColumns (one descriptive text per column of every
// table, with its TableName), which the table-definition report reads.
std::u16string TableColumnsViewSQL();

}  // namespace kvr
