// Publishing the database's tables, and saving and loading update files (the format is described at
// the top of kvrdbbackup.cpp). An update file is written under a temporary name and takes its final
// name only when complete; the saved logs are emptied only after that, so a failed save loses
// nothing. A load applies every table's records in time-stamp order inside one transaction and
// commits only when it ran to its end.
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconfigfile.h"
#include "engine/catalog/kvrconfigobj.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

// The time stamp of a table whose block is used up: it sorts after every waiting record.
constexpr int64_t KVRFinishedTimeStamp = std::numeric_limits<int64_t>::max();

constexpr const char16_t* SKVRUpdateHeaderRead = u"Error reading the header from the update file";


// A table manager opened shared, closed at the end of the scope.
class TOpenTable {
 public:
  TOpenTable(TKVRTableManagers& Managers, TKVRBaseTable& Table)
      : FManager(static_cast<TKVRTableManager*>(Managers.Open(&Table, ltShared))) {}
  // Close can fail, and an exception leaving a destructor would end the process, so the failure
  // stops here. The table's lock is released along with the use.
  ~TOpenTable() {
    try {
      FManager->Close(false, true, true);
    } catch (...) {
    }
  }
  // A copy would close the same use twice; lists of open tables therefore hold these through
  // unique_ptr.
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;
  TKVRTableManager& operator*() const { return *FManager; }
  TKVRTableManager* operator->() const { return FManager; }

 private:
  TKVRTableManager* FManager;
};

}  // namespace

// Always throws. ChangePublishing relies on that when it calls UnpublishError right after this
// without an else.
void TKVRLocalDatabaseManager::PublishError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_PUBLISH, FormatString(SKVRErrorPublish, FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::UnpublishError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_UNPUBLISH,
                      FormatString(SKVRErrorUnpublish, FDatabase->TypeName(), DatabaseName(), Detail));
}

// ---- Publishing ----

bool TKVRLocalDatabaseManager::ChangePublishing(const std::vector<std::u16string>& Tables, bool Publishing,
                                                int32_t PublishBy) {
  // One routine serves both directions, with Publishing choosing the texts and the manager call.
  // Privilege and transaction are checked before the database is opened, so a refusal has nothing
  // to undo.
  const std::u16string Detail =
      FormatString(Publishing ? u"PUBLISH DATABASE %s" : u"UNPUBLISH DATABASE %s", DatabaseName());
  FSessionManager.CheckPrivilege(FDatabase, prMaintain, Detail);
  CheckNoActiveTransaction(Detail);
  Open(ltShared);
  TFinally CloseDatabase([this] { Quietly([&] { Close(false); }); });
  FCatalogManager->BeginUpdate();
  // The first failure is kept here instead of being thrown at once, because the catalog must be
  // written and the batch list cleared before the caller hears of it.
  std::exception_ptr Failure;
  try {
    SetBatchTables(Tables);
    TKVRReferencedTables& List = *BatchTables();
    // A full pass before any table is touched: one session-temporary table in the list refuses the
    // whole request while every table is still unchanged.
    for (int32_t I = 0; I < List.Count(); ++I) {
      TKVRBaseTable& Table = *List.GetTable(I);
      if (Table.TemporaryForSession()) {
        const std::u16string Text = FormatString(u"Cannot publish the %s %s", Table.TypeName(), Table.Name());
        if (Publishing) PublishError(Text);
        UnpublishError(Text);
      }
    }
    for (int32_t I = 0; I < List.Count(); ++I) {
      TKVRBaseTable& Table = *List.GetTable(I);
      // A table already in the wanted state is passed over, so repeating a call, or continuing one
      // that failed halfway, touches only the remaining tables.
      if (Table.IsPublished() == Publishing) continue;
      auto& Manager = static_cast<TKVRTableManager&>(*FTableManagers->Get(&Table, true));
      // A manager only kept open for reuse would hold its files under the old checksum.
      if (Manager.Opened() && Manager.KeepOpen() && Manager.UseCount() == 0) Manager.ForceClose();
      // Held for this table alone and released at the end of each turn of the loop, so a long list
      // never locks all its tables exclusively at once.
      Manager.LockObject(ltExclusive);
      TFinally Unlock([&Manager] { Quietly([&] { Manager.UnlockObject(ltExclusive); }); });
      if (Publishing)
        Manager.Publish(PublishBy);
      else
        Manager.Unpublish();
    }
  } catch (...) {
    Failure = std::current_exception();
  }
  // Tables changed before a failure stay changed: the catalog is written in any case.
  try {
    FCatalogManager->EndUpdate();
  } catch (...) {
    // A failed write cancels the update, but its error is reported only when no table had failed
    // earlier.
    Quietly([&] { FCatalogManager->CancelUpdate(); });
    if (!Failure) Failure = std::current_exception();
  }
  Quietly([&] { ClearBatchTables(); });
  if (Failure) std::rethrow_exception(Failure);
  return true;
}

bool TKVRLocalDatabaseManager::Publish(const std::vector<std::u16string>& TablesToPublish, int32_t PublishBy) {
  return ChangePublishing(TablesToPublish, true, PublishBy);
}

bool TKVRLocalDatabaseManager::Unpublish(const std::vector<std::u16string>& TablesToUnpublish) {
  // The 0 stands in the place of PublishBy, which is not read when unpublishing.
  return ChangePublishing(TablesToUnpublish, false, 0);
}

// ---- Saving updates ----

bool TKVRLocalDatabaseManager::SaveUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                           const std::vector<std::u16string>& TablesToSave, bool RemoveUpdates,
                                           std::u16string_view UpdatesDescription, int32_t UpdatesCompression,
                                           bool OnlyIfNotEmpty) {
  // Writes the header twice: first to reserve its space, then, after the tables' blocks, with
  // their real offsets and sizes. Returns false only when the saving was stopped through
  // SaveUpdates of a table; failures are thrown.
  const std::u16string Detail = FormatString(u"SAVE UPDATES TO DATABASE %s", DatabaseName());
  FSessionManager.CheckPrivilege(FDatabase, prMaintain, Detail);
  CheckNoActiveTransaction(Detail);
  Open(ltShared);
  bool Locked = false;
  // Undoes the steps in reverse: the locks go before the list of transaction tables they were
  // taken for, and the database closes last. Locked guards the unlock when the lock itself failed.
  TFinally Finish([&] {
    Quietly([&] { ClearBatchTables(); });
    if (Locked) Quietly([&] { UnlockTransactionTables(ltTransaction); });
    Quietly([&] { ClearTransactionTables(); });
    Quietly([&] { Close(false); });
  });
  SetTransactionTables(TablesToSave);
  // Taken before the logs are measured and held until Finish runs, past EmptyUpdates. Released
  // sooner, updates logged after the save could be emptied without ever having been written.
  LockTransactionTables(ltTransaction, -1);
  Locked = true;
  SetBatchTables(TablesToSave);
  TKVRReferencedTables& Tables = *BatchTables();
  // The file carries every new row of the tables saved: only of tables the user may read.
  for (int32_t I = 0; I < Tables.Count(); ++I) FSessionManager.CheckPrivilege(Tables.GetTable(I), prSelect, Detail);
  const int64_t Started = GetCurrentTimeStamp(false);
  // BuildHeader reads this by reference, so the second header carries the newest record's stamp. A
  // file without records keeps the time the save started.
  int64_t Stamp = Started;
  const std::u16string TempName = std::u16string(UpdatesName) + u".Tmp";
  const std::u16string FinalName = std::u16string(UpdatesName) + FSessionManager.Settings().UpdateExtension();
  TKVROpenStore Opened(FSessionManager, StoreName);
  Opened.CheckWrite(FinalName, FormatString(u"SAVE UPDATES FOR DATABASE %s", DatabaseName()));
  TKVRLocalFileStore& Store = Opened.Store();
  Store.BeginWriteFile(TempName);
  // Starts from an empty stream on each call and uses the tables' current batch offsets and sizes;
  // the values of the first call are only placeholders.
  auto BuildHeader = [&](TKVRMemoryStream& Header) {
    Header.SetSize(0);
    WriteFileHeaderFront(Header, *this, UpdatesDescription, Stamp, UpdatesCompression);
    Header.WriteInteger(Tables.Count());
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TKVRBaseTable& Table = *Tables.GetTable(I);
      Header.WriteString(Table.Name());
      Header.WriteLargeInt(Table.BatchOffset());
      Header.WriteLargeInt(Table.BatchSize());
    }
  };
  try {
    TKVRStream& File = *Store.FileStream();
    // Total is found before anything is written: it decides whether there is something to save and
    // is the measure for the progress of every table's SaveUpdates.
    int64_t Total = 0;
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TOpenTable Manager(*FTableManagers, *Tables.GetTable(I));
      Manager->BeginBatchRead();
      Total += Manager->PublishedUpdatesSize();
    }
    // Counts as success although no file is made, so a caller that goes on to read the file must
    // pass OnlyIfNotEmpty as false.
    if (Total == 0 && OnlyIfNotEmpty) {
      Store.CancelWriteFile();
      return true;
    }
    TKVRMemoryStream Header(CharacterSet());
    BuildHeader(Header);
    if (!WriteFileHeader(File, Header)) RaiseSaveUpdatesError(u"Error writing the header to the update file");
    bool Completed = true;
    bool Wrote = false;
    int64_t Largest = std::numeric_limits<int64_t>::min();
    {
      StartProgress();
      TFinally EndIt([this] { EndProgress(); });
      int64_t Current = 0;
      // A stop ends the loop after the current table; the partly written temporary file is dropped
      // below.
      for (int32_t I = 0; I < Tables.Count() && Completed; ++I) {
        TKVRBaseTable& Table = *Tables.GetTable(I);
        Table.SetBatchOperation(true);
        TOpenTable Manager(*FTableManagers, Table);
        Table.SetBatchOffset(File.Position());
        int64_t Last = std::numeric_limits<int64_t>::min();
        Completed = Manager->SaveUpdates(File, Total, Current, Last, UpdatesCompression);
        // The block's size is the distance the file position moved: a table starting at 500 and
        // ending at 740 gets offset 500 and size 240. A table without records gets size 0, which
        // the loader skips.
        Table.SetBatchSize(File.Position() - Table.BatchOffset());
        if (Table.BatchSize() > 0) {
          // Tables are written in ID order: the newest record of the file need not be the last.
          Wrote = true;
          // With newest stamps of 70, 90 and 80 for three tables, Largest ends as 90.
          if (Last > Largest) Largest = Last;
        }
      }
    }
    if (!Completed) {
      Store.CancelWriteFile();
      return false;
    }
    if (Wrote) Stamp = Largest;
    const int32_t FirstLength = Header.Size();
    BuildHeader(Header);
    // The blocks already lie behind the header, so the new one must have exactly the first one's
    // length; otherwise every stored offset would be wrong. Only numbers of fixed width change
    // between the two.
    if (Header.Size() != FirstLength || !WriteFileHeader(File, Header))
      RaiseSaveUpdatesError(u"Error writing the header to the update file");
    Store.EndWriteFile();
  } catch (...) {
    Quietly([&] { Store.CancelWriteFile(); });
    throw;
  }
  // Outside the try: the temporary file is complete and ended by now, so there is no write left to
  // cancel.
  MoveWrittenFile(Store, TempName, FinalName);
  // Only now that the file is in place.
  if (RemoveUpdates)
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TOpenTable Manager(*FTableManagers, *Tables.GetTable(I));
      Manager->EmptyUpdates();
    }
  return true;
}

// ---- Loading updates ----

bool TKVRLocalDatabaseManager::ReadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                           const std::vector<std::u16string>& TablesToLoad,
                                           TKVRLoadUpdatesOptions LoadOptions, TKVRBaseTable* TableToUse) {
  // Serves two kinds of load. Without TableToUse the records are applied to their own tables in
  // one transaction; with it they are collected in that table inside a batch update. Returns false
  // when the progress check stopped the load.
  Open(ltShared);
  TFinally CloseDatabase([this] { Quietly([&] { Close(false); }); });
  TKVROpenStore Opened(FSessionManager, StoreName);
  Opened.CheckRead(FormatString(u"LOAD UPDATES FOR DATABASE %s", DatabaseName()));
  TKVRLocalFileStore& Store = Opened.Store();
  Store.BeginReadFile(std::u16string(UpdatesName) + FSessionManager.Settings().UpdateExtension());
  TFinally EndRead([&Store] { Quietly([&] { Store.EndReadFile(); }); });
  TKVRStream& File = *Store.FileStream();

  TKVRMemoryStream Header(CharacterSet());
  if (!ReadFileHeader(File, Header)) RaiseLoadUpdatesError(SKVRUpdateHeaderRead);
  TKVRHeaderReader Read(Header, [this] { RaiseLoadUpdatesError(SKVRUpdateHeaderRead); });
  if (!Read.SignatureMatches(*this)) RaiseLoadUpdatesError(u"Invalid update file header signature");
  // The fields lie one behind another, so those not used here must still be read, in the order
  // they were written, to reach the stamp, the compression and the entry count.
  Read.String();  // description
  Read.String();  // database name
  Read.String();  // database folder
  const int64_t Stamp = Read.LargeInt();
  Read.String();  // user
  const int32_t Compression = Read.Integer();
  const int32_t EntryCount = Read.Integer();
  // An entry takes at least 20 bytes, 16 of them for its offset and size, so 100 bytes left can
  // hold no more than 5 entries. A damaged count is refused before the loop trusts it.
  if (EntryCount < 0 || EntryCount > Header.Available() / 20) RaiseLoadUpdatesError(SKVRUpdateHeaderRead);

  TFinally Tidy([this] { Quietly([&] { ClearBatchTables(); }); });
  // Each table of this list is then matched by name with a header entry; blocks of tables not
  // asked for are never read.
  SetBatchTables(TablesToLoad);
  TKVRReferencedTables& Tables = *BatchTables();
  int64_t Total = 0;
  for (int32_t E = 0; E < EntryCount; ++E) {
    const std::u16string Name = Read.String();
    const int64_t Offset = Read.LargeInt();
    const int64_t Length = Read.LargeInt();
    // A block must lie inside the file, behind the header.
    if (Offset < 4 + Header.Size() || Length < 0 || Length > File.Size() - Offset)
      RaiseLoadUpdatesError(SKVRUpdateHeaderRead);
    // An empty block has no first record to read, so its table is left at size 0 and dropped
    // below.
    if (Length == 0) continue;
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TKVRBaseTable& Table = *Tables.GetTable(I);
      // A table that already has a block is passed over, so a second entry of the same name
      // changes neither its position nor Total.
      if (!SameTextNoLocale(Table.Name(), Name) || Table.BatchSize() != 0) continue;
      Table.SetBatchOffset(Offset);
      Table.SetBatchPos(Offset);
      Table.SetBatchSize(Length);
      Total += Length;
      break;
    }
  }
  // Backwards, because a deletion shifts the entries behind it. Every table left has at least one
  // byte to load, which also keeps Total above 0 for the percentage.
  for (int32_t I = Tables.Count() - 1; I >= 0; --I)
    if (Tables.GetTable(I)->BatchSize() == 0) Tables.Delete(I);
  // Nothing to load is a success, reached before any table is opened for loading or a transaction
  // begins.
  if (Tables.Count() == 0) return true;

  const bool NoTriggers = !TableToUse && LoadOptions.Contains(loDisableTriggers);
  std::vector<std::unique_ptr<TOpenTable>> Managers;
  std::vector<TKVRBaseTable*> Loading;
  TFinally EndLoading([&] {
    // In ID order, as the tables were taken.
    for (size_t I = 0; I < Loading.size(); ++I) {
      TKVRTableManager& Manager = **Managers[I];
      Quietly([&] { Manager.EndLoadUpdates(NoTriggers); });
    }
    // The managers are closed only after every load has ended.
    Managers.clear();
  });
  int64_t Consumed = 0;
  // Loads the next record of a table into its manager without applying it, and moves the table's
  // position past it. The caller must make sure the block is not empty.
  auto ReadNext = [&](TKVRBaseTable& Table, TKVRTableManager& Manager) {
    // A record never reaches into the next table's block.
    File.SetPosition(Table.BatchPos());
    int32_t Size = 0;
    // The length is checked before the manager reads the record: with 50 bytes left in the block,
    // at most 46 may follow the four of the length. A failed or short read of the length is
    // refused as well.
    if (Table.BatchSize() < 4 || File.ReadInteger(Size) < 4 || Size < 0 || Size > Table.BatchSize() - 4)
      RaiseLoadUpdatesError(FormatString(u"Error reading the %s %s from the update file", Table.TypeName(), Table.Name()));
    // Goes back to the length just looked at, because LoadNextUpdate reads the record from its
    // beginning.
    File.SetPosition(Table.BatchPos());
    int64_t Current = 0;
    const int32_t Read_ = Manager.LoadNextUpdate(File, Total, Current, Compression);
    // If 20 bytes were read from a block of 50 at 100, the next record starts at 120 with 30 bytes
    // left. All tables share one file stream, so each must remember its own position.
    Table.SetBatchPos(Table.BatchPos() + Read_);
    Table.SetBatchSize(Table.BatchSize() - Read_);
    Consumed += Read_;
    Table.SetBatchTimeStamp(Manager.GetNextUpdateTimestamp());
  };
  // Every table starts with its first record loaded, so the first sort already has a time stamp
  // for each.
  for (int32_t I = 0; I < Tables.Count(); ++I) {
    TKVRBaseTable& Table = *Tables.GetTable(I);
    Managers.push_back(std::make_unique<TOpenTable>(*FTableManagers, Table));
    TKVRTableManager& Manager = **Managers.back();
    Manager.BeginLoadUpdates(NoTriggers);
    Loading.push_back(&Table);
    ReadNext(Table, Manager);
  }
  // Searches by address, since a table's place in Tables changes with each sort and says nothing
  // about its manager.
  auto ManagerOf = [&](TKVRBaseTable* Table) -> TKVRTableManager& {
    for (size_t I = 0; I < Loading.size(); ++I)
      if (Loading[I] == Table) return **Managers[I];
    throw std::logic_error("update file: table not loading");
  };

  std::unique_ptr<TOpenTable> Target;
  if (TableToUse) {
    Target = std::make_unique<TOpenTable>(*FTableManagers, *TableToUse);
    (*Target)->BeginBatchUpdate();
  }
  StartProgress();
  TFinally EndIt([this] { EndProgress(); });
  // A target table has its own batch update instead. This stands before the try, so a transaction
  // that could not start is not rolled back.
  if (!TableToUse) StartTransaction(TablesToLoad, -1);
  bool Completed = true;
  try {
    for (;;) {
      // Merges the tables by always applying the earliest waiting record. If A waits with 10 and
      // then 40, and B with 20, the order is A's 10, B's 20, A's 40. Only the table just used gets
      // a new stamp.
      Tables.SortByTimeStamp();
      TKVRBaseTable& First = *Tables.GetTable(0);
      // The finished stamp is the largest value possible, so finding it in front means that every
      // table is done.
      if (First.BatchTimeStamp() == KVRFinishedTimeStamp) break;
      TKVRTableManager& Manager = ManagerOf(&First);
      if (TableToUse)
        Manager.LoadUpdatesIntoTable(**Target);
      else
        Manager.LoadUpdate(LoadOptions);
      // The last record has been applied and the block is empty; reading on would raise an error.
      if (First.BatchSize() == 0)
        First.SetBatchTimeStamp(KVRFinishedTimeStamp);
      else
        ReadNext(First, Manager);
      // Computed in double so that large byte counts cannot overflow: 300 of 1200 bytes give 25.
      // Consumed includes the records loaded ahead, so 100 may appear before the last of them is
      // applied.
      const int32_t Percent = static_cast<int32_t>(static_cast<double>(Consumed) * 100.0 / static_cast<double>(Total));
      if (!CheckProgressInterval(Percent)) {
        Completed = false;
        break;
      }
    }
    if (TableToUse) {
      (*Target)->EndBatchUpdate();
    } else if (Completed) {
      Commit(true, false);
      // After the commit, so that a load that fails or is stopped leaves the engine's time stamp
      // as it was.
      FSessionManager.EngineManager().SetTimeStamp(Stamp);
    } else {
      // A stopped load changes nothing, as a failed one.
      Rollback();
    }
  } catch (...) {
    if (TableToUse)
      Quietly([&] { (*Target)->AbortBatchUpdate(); });
    else if (InTransaction())
      Quietly([&] { Rollback(); });
    // The merge has reordered the shared batch list; it goes back to ID order on failure as on
    // success. The rollback comes first and only when a transaction is still active, as a failing
    // Commit may have ended it.
    Tables.SortByID();
    throw;
  }
  Tables.SortByID();
  return Completed;
}

// Loads into the tables themselves, which needs a transaction of its own; one that is already
// active is therefore refused first.
bool TKVRLocalDatabaseManager::LoadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                           const std::vector<std::u16string>& TablesToLoad,
                                           TKVRLoadUpdatesOptions LoadOptions) {
  const std::u16string Detail = FormatString(u"LOAD UPDATES FOR DATABASE %s", DatabaseName());
  FSessionManager.CheckPrivilege(FDatabase, prMaintain, Detail);
  CheckNoActiveTransaction(Detail);
  return ReadUpdates(UpdatesName, StoreName, TablesToLoad, LoadOptions, nullptr);
}

void TKVRLocalDatabaseManager::LoadUpdatesIntoTable(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                                    const std::vector<std::u16string>& TablesToLoad,
                                                    TKVRBaseTable* TableToUse) {
  // The empty options leave triggers and the other load choices unset.
  ReadUpdates(UpdatesName, StoreName, TablesToLoad, {}, TableToUse);
}

void TKVRLocalDatabaseManager::LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& TablesToLoad,
                                                             TKVRBaseTable* TableToUse) {
  // Passes the waiting updates through an update file of their own. SaveUpdates checks the rights
  // of the current user, so the system user stands in for the caller until PopUser runs, after the
  // file is deleted.
  FSessionManager.PushCurrentUser();
  TFinally PopUser([this] { FSessionManager.PopCurrentUser(); });
  FSessionManager.SetCurrentUser(FSessionManager.Config()->SystemUser());
  // The configuration's temporary store.
  const std::u16string TempStore = u"__Temp_Files";
  const std::u16string Extension = FSessionManager.Settings().UpdateExtension();
  std::u16string Root;
  {
    TKVROpenStore Opened(FSessionManager, TempStore);
    Root = Opened.Store().GetUniqueFileRoot(DatabaseName(), Extension);
  }
  // Set up before the save, so the file is removed even when the save or the load fails; a file
  // that was never made is no error here.
  TFinally Remove([&] {
    Quietly([&] {
      TKVROpenStore Opened(FSessionManager, TempStore);
      Opened.Store().DeleteFile(Root + Extension);
    });
  });
  // The logs are kept, as RemoveUpdates is false. OnlyIfNotEmpty is false too, so that even
  // without updates there is a file for the load to open. A stopped save returns false and nothing
  // is loaded.
  if (SaveUpdates(Root, TempStore, TablesToLoad, false, u"", 6, false))
    LoadUpdatesIntoTable(Root, TempStore, TablesToLoad, TableToUse);
}

}  // namespace kvr
