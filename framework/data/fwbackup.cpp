/*
 * Proposes and checks backup names, and runs the interactive backup of the connected database.
 * BackupDatabase asks for confirmation, offers the proposed name for editing and refuses one that
 * breaks the name rule. It then runs two BACKUP statements on the session, SystemDB first and the
 * database itself second, with a timed message before each and one after both. A failure in either
 * statement ends the run with the error shown.
 */
#include "framework/data/fwbackup.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrcompsession.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/fwdataupdates.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

std::u16string ProposedBackupName(std::u16string_view aDatabaseName, double aDate) {
  // The date is the only mark of the backup, so a second one on the same day is proposed the same
  // name: "Stock" on 5 March 2024 gives "Stock-BU-2024-03-05" both times.
  return std::u16string(aDatabaseName) + u"-BU-" + TKVRSQLLiterals::DateToSQLStr(aDate);
}

bool ValidBackupName(std::u16string_view aName) {
  // Trimming serves this test alone: a name with outer blanks passes and is used as typed.
  if (Trim(aName).empty()) return false;
  if (aName.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t C : aName)
    if (C == u'/' || C == u'\\' || C < 0x20) return false;
  return true;
}

std::u16string InvalidBackupNameMessage(std::u16string_view aName) {
  return FormatValues(
      u"\"%s\" cannot name a backup: a backup name may not be blank, nor hold \"/\", \"\\\" or \"..\".",
      aName);
}

void TfwDBObject::BackupDatabase() {
  if (FSess == nullptr || FDB == nullptr || !DatabaseConnected) {
    ShowMessage(u"Not connected to database, unable to run query");
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(u"Backup database now? May take some time!")) return;
  const std::u16string DBName = DatabaseName();
  std::u16string Name = ProposedBackupName(DBName, Clock().Now());
  if (!InputQuery(u"Name for Backup file", u"Enter Name:", Name)) return;
  if (!ValidBackupName(Name)) {
    ShowMessage(InvalidBackupNameMessage(Name));
    return;
  }
  TCursorKeeper Cursor(crHourGlass);
  // Both statements share one handler: when the first throws, the second never runs; when the
  // second throws, the SystemDB statement has already run.
  try {
    // Derived from the checked name; the suffix adds no character that the name rule refuses.
    const std::u16string SystemName = Name + u"-SysDB";
    ShowTimedMessageFmt(
        u"Part 1 of 2: Back up of \"SystemDB\" Database to Store \"Backup\" with the name: \"%s\"",
        SystemName);
    FSess->Execute(u" BACKUP DATABASE \"SystemDB\"  as " + QuoteString(SystemName, u'"') +
                   u" to STORE \"BackUp\" INCLUDE CATALOG ");
    ShowTimedMessageFmt(
        u"Part 2 of 2: Back up of \"%s\" Database to Store \"Backup\" with the name: \"%s\"\rIf the database "
        u"is large this "
        u"may take some time.",
        DBName, Name);
    FSess->Execute(u" BACKUP DATABASE " + QuoteString(DBName, u'"') + u"  as " + QuoteString(Name, u'"') +
                   u" to STORE \"BackUp\" INCLUDE CATALOG ");
    ShowTimedMessageFmt(
        u"DONE: Database \"%s\" and \"SystemDB\" backed up to the Database Store \"Backup\" with the names: "
        u"\"%s\" and "
        u"\"%s-SysDB\" ...",
        DBName, Name, Name);
    if (DBHooks().AddToMessageLog)
      DBHooks().AddToMessageLog(
          FormatValues(u"DATABASE BACKUP COMPLETE: <br>Database \"%s\" and \"SystemDB\" backed up. to the "
                       u"Database Store "
                       u"\"Backup\" with the names: \"%s.KVRBkp\" and \"%s-SysDB.KVRBkp\"",
                       DBName, Name, Name),
          u"SectionHeading");
  } catch (const std::exception& E) {
    ShowMessage(fwErrorText(E));
  }
}

}  // namespace kvr
