// Table import and export: the database manager opens a cursor on the table or view and lets it
// move the rows between the store's file and the table (kvrcursorimport.cpp, kvrcursorexport.cpp).
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

// The cursor of an object that is neither a table nor a view is none.
std::unique_ptr<TKVRCursor> Required(TKVRCursor* Cursor, std::u16string_view TableName) {
  if (Cursor == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TableName));
  return std::unique_ptr<TKVRCursor>(Cursor);
}

}  // namespace

void TKVRLocalDatabaseManager::ImportTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                           const TKVRTextFileOptions& Options) {
  // A plain cursor for changing rows; the cursor frames the transfer and checks the table.
  std::unique_ptr<TKVRCursor> Cursor = Required(OpenQueryTable(SchemaName, TableName, false), TableName);
  Cursor->Import(Options);
}

void TKVRLocalDatabaseManager::ExportTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                           const TKVRTextFileOptions& Options) {
  // Rows in primary-key order, a view's in the order of its result.
  std::unique_ptr<TKVRCursor> Cursor = Required(OpenTable(SchemaName, TableName, true, false), TableName);
  Cursor->Export(Options);
}

}  // namespace kvr
