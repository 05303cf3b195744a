// The database object's records of what users do: edit-history rows, activity counters in the system
// database, prior versions kept in the change log, and the HTML statement log. The methods are
// declared on TfwDBObject (uDB.h); this unit holds the seams later parts fill and the install
// function. GUI thread only.
#pragma once

#include "framework/data/uDB.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TKVRQuery;

// What the logging and lookup services ask of later parts; each is optional.
struct TfwLogHooks {
  // The business objects: the image index of the table's object (-1 when there is none) and whether
  // it is an extension object.
  std::function<int32_t(const std::u16string& aTableName)> BusObjImageIndex;
  std::function<bool(const std::u16string& aTableName)> BusObjIsExtension;
  // The message log: a paragraph of aClass with a record link ("Table,ID") and hidden detail, all
  // HTML text already escaped where it came from outside.
  std::function<void(const std::u16string& aText, const std::u16string& aClass, const std::u16string& aLink,
                     const std::u16string& aDetail)>
      AddLinkedToMessageLog;
};
TfwLogHooks& LogHooks();

// The image index an activity row gets when its table has no business object.
inline constexpr int32_t fwDefaultActivityIcon = 29;

// The rows of LogEditHistory and LogActivity written through aQuery, a query of the caller's connection
// (a worker thread's own), for the user aAuthorID; they raise what the engine raises and leave aQuery
// closed and unprepared. Any thread that owns aQuery.
void InsertEditHistoryRow(TKVRQuery& aQuery, int32_t aAuthorID, std::u16string_view aLinkTable,
                          std::u16string_view aChangeType, int32_t aStatusID, int32_t aLinkID);
void CountActivity(TKVRQuery& aQuery, int32_t aAuthorID, TAppActivitiesType aActivityType, std::u16string_view aName,
                   std::u16string_view aTableName, int32_t aRecordID, int32_t aActivityCount, int32_t aIconIndex);

// Puts the statement log behind the database object's SaveToStatementLog (DBHooks()).
void InstallHistoryServices();

}  // namespace kvr
