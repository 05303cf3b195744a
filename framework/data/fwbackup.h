// Database backups to the "BackUp" store of the engine: the name rule the database object applies
// before it runs the engine's BACKUP statements. GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The name proposed for a backup of aDatabaseName taken on aDate (host date-time): the database name,
// "-BU-" and the date as yyyy-mm-dd.
std::u16string ProposedBackupName(std::u16string_view aDatabaseName, double aDate);
// Whether aName may name a backup file: not blank, no path separator ('/' or '\'), no "..", and no
// control character. The name goes into the statement as a quoted identifier.
bool ValidBackupName(std::u16string_view aName);
// The message shown for a name ValidBackupName refuses.
std::u16string InvalidBackupNameMessage(std::u16string_view aName);

}  // namespace kvr
