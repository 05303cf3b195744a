// Database backup and restore, and the file headers the backup and update files share.
//
// Both files start with Integer H, the header's byte count, then the H header bytes, then the
// tables' blocks at the offsets the header gives. Numbers little-endian; a String is an Integer
// character count and the characters, one byte each under the ANSI character set and two (UTF-16)
// under Unicode. The header:
//   16 bytes   MD5 digest of the writing engine's signature
//   String     description
//   String     database name
//   String     database folder (empty for a system database)
//   LargeInt   backup: the start of the backup; update file: the largest record time stamp written
//              (the start of the save when none was)
//   String     the session's current user
//   Integer    compression, 0 (stored as they are) or a deflate level 1 to 9
//   backup only:
//     Boolean  the catalog follows
//     Integer  C, the catalog's byte count (0 without one)
//     C bytes  the catalog's stored form, carrying the engine's catalog version
//   Integer    N, the table entries, in ascending table ID
//   N entries  String table name; backup only: LongWord the table's definition checksum; LargeInt
//              the block's absolute offset; LargeInt backup: the table's file sizes when the backup
//              began, update file: the block's byte count
// A backup block is the table's backup section (engine/storage/kvrtablebackup.cpp); an update file
// block is the table's update section (engine/storage/kvrtablepublish.cpp), its length in the header.
// Example: an update file of no tables with an empty description from database "D" (ANSI):
//   2D 00 00 00 | <16 digest bytes> | 00 00 00 00 | 01 00 00 00 44 | <folder> | <8 stamp bytes> |
//   <user> | 06 00 00 00 | 00 00 00 00   (where the folder and the user make up the length)
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconfigfile.h"
#include "engine/catalog/kvrconfigobj.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/values/kvrtype.h"

namespace kvr {

// ---- Shared header pieces ----

void WriteFileHeaderFront(TKVRMemoryStream& Header, TKVRLocalDatabaseManager& Database,
                          std::u16string_view Description, int64_t Stamp, int32_t Compression) {
  TKVRSessionServices& Session = Database.SessionManager();
  Session.Settings().SignatureDigest().Save(Header);
  Header.WriteString(Description);
  Header.WriteString(Database.DatabaseName());
  Header.WriteString(Database.Database().SystemObject() ? std::u16string() : Database.GetDatabaseFolder());
  Header.WriteLargeInt(Stamp);
  Header.WriteString(Session.GetCurrentUserName());
  Header.WriteInteger(Compression);
}

bool WriteFileHeader(TKVRStream& File, TKVRMemoryStream& Header) {
  File.SetPosition(0);
  if (File.WriteInteger(Header.Size()) < 4) return false;
  return File.Write(Header.Memory(), Header.Size()) == Header.Size();
}

bool ReadFileHeader(TKVRStream& File, TKVRMemoryStream& Header) {
  File.SetPosition(0);
  int32_t Length = 0;
  if (File.ReadInteger(Length) < 4) return false;
  // Never more than the file holds, so a wild length claims no memory.
  if (Length < 16 || Length > File.Size() - 4) return false;
  Header.SetSize(Length);
  Header.SetPosition(0);
  if (File.Read(Header.Memory(), Length) < Length) return false;
  return true;
}

void TKVRHeaderReader::Need(int64_t Count) {
  if (Count < 0 || Count > FHeader.Available()) {
    FFail();
    throw std::logic_error("header reader: Fail returned");
  }
}

bool TKVRHeaderReader::SignatureMatches(TKVRLocalDatabaseManager& Database) {
  Need(16);
  TKVRDigest Digest;
  Digest.Load(FHeader);
  return Digest.Compare(Database.SessionManager().Settings().SignatureDigest());
}

std::u16string TKVRHeaderReader::String() {
  Need(4);
  const int32_t Start = FHeader.Position();
  const int32_t Count = FHeader.ReadInteger();
  Need(static_cast<int64_t>(Count) * CharacterWidth(FHeader.CharacterSet()));
  FHeader.SetPosition(Start);
  std::u16string Result;
  FHeader.ReadString(Result);
  return Result;
}

int32_t TKVRHeaderReader::Integer() {
  Need(4);
  return FHeader.ReadInteger();
}

uint32_t TKVRHeaderReader::LongWord() {
  Need(4);
  uint32_t Value = 0;
  FHeader.ReadLongWord(Value);
  return Value;
}

int64_t TKVRHeaderReader::LargeInt() {
  Need(8);
  return FHeader.ReadLargeInt();
}

bool TKVRHeaderReader::Boolean() {
  Need(1);
  return FHeader.ReadBoolean();
}

void TKVRHeaderReader::Skip(int64_t Count) {
  Need(Count);
  FHeader.SetPosition(FHeader.Position() + static_cast<int32_t>(Count));
}

TKVRLocalFileStore& LocalStore(TKVRStoreManager& Store) {
  // Stores are opened for local use only, which refuses remote ones before a manager exists.
  return dynamic_cast<TKVRLocalFileStore&>(Store);
}

void MoveWrittenFile(TKVRLocalFileStore& Store, std::u16string_view TempName, std::u16string_view FinalName) {
  try {
    Store.DeleteFile(FinalName);
    Store.RenameFile(TempName, FinalName);
  } catch (...) {
    Quietly([&] { Store.DeleteFile(TempName); });
    throw;
  }
}

TKVROpenStore::TKVROpenStore(TKVRSessionServices& Session, std::u16string_view StoreName)
    : FSession(Session), FStore(Session.OpenStore(StoreName, ltShared, true)) {}

TKVROpenStore::~TKVROpenStore() {
  Quietly([&] { FSession.CloseStore(FStore); });
}

void TKVROpenStore::CheckRead(std::u16string_view Text) const {
  FSession.CheckPrivilege(&Store().Store(), prSelect, Text);
}

void TKVROpenStore::CheckWrite(std::u16string_view FileName, std::u16string_view Text) const {
  TKVRLocalFileStore& Files = Store();
  FSession.CheckPrivilege(&Files.Store(), prCreate, Text);
  if (Files.StoreFileExists(FileName)) FSession.CheckPrivilege(&Files.Store(), prDrop, Text);
}

void RunDatabaseOperation(TKVRSessionServices& Session, std::u16string_view DatabaseName, std::u16string_view Text,
                          bool ConfigWritable, TKVRStatusMessageMethod Status,
                          const std::function<bool(TKVRLocalDatabaseManager& Database)>& Work) {
  Session.CheckLoggedIn(Text);
  if (ConfigWritable) Session.CheckConfigWritable(Text);
  TKVRConfigObjectManager& Config = *Session.ConfigManager();
  Config.BeginRead();
  TKVRDatabaseContainer* Database = nullptr;
  try {
    // Visibility is the database manager's to check, through the operation's privilege.
    Database = static_cast<TKVRDatabaseContainer*>(Session.Config()->Databases().TKVRConfigObjects::FindByName(DatabaseName, true));
  } catch (...) {
    Config.EndRead();
    throw;
  }
  Config.EndRead();
  (Session.*Status)(0, *Database);
  bool Done = false;
  try {
    Database->CheckSystemObject();
    Done = Work(*Session.GetDatabaseManager(Database));
  } catch (...) {
    Quietly([&] { (Session.*Status)(1, *Database); });
    throw;
  }
  (Session.*Status)(Done ? 2 : 1, *Database);
}

namespace {

// The catalog's stored form starts with its version, a Currency of 8 bytes.
constexpr int32_t CatalogVersionSize = 8;

// One table entry of a backup header.
struct TBackupEntry {
  std::u16string Name;
  uint32_t CheckSum = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

}  // namespace

// ---- Backup ----

bool TKVRLocalDatabaseManager::Backup(std::u16string_view BackupName, std::u16string_view StoreName,
                                      const std::vector<std::u16string>& TablesToBackup,
                                      std::u16string_view BackupDescription, int32_t BackupCompression,
                                      bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) {
  const std::u16string Detail = FormatString(u"BACKUP DATABASE %s", DatabaseName());
  FSessionManager.CheckPrivilege(FDatabase, prBackup, Detail);
  CheckNoActiveTransaction(Detail);
  Open(ltShared);
  bool Locked = false;
  TFinally Finish([&] {
    Quietly([&] { ClearBatchTables(); });
    if (Locked) Quietly([&] { UnlockTransactionTables(ltTransaction); });
    Quietly([&] { ClearTransactionTables(); });
    Quietly([&] { Close(false); });
  });
  SetTransactionTables(TablesToBackup);
  LockTransactionTables(ltTransaction, -1);
  Locked = true;
  if (!BackupCatalogOnly) SetBatchTables(TablesToBackup);
  TKVRReferencedTables* Tables = BatchTables();
  const int32_t TableCount = BackupCatalogOnly || !Tables ? 0 : Tables->Count();

  const int64_t CreatedOn = GetCurrentTimeStamp(false);
  TKVRMemoryStream Catalog(CharacterSet());
  if (BackupCatalog) {
    FCatalogManager->BeginRead();
    TFinally EndRead([this] { FCatalogManager->EndRead(); });
    FCatalog->Save(Catalog, false);
    // The file carries this engine's catalog version, whatever the catalog in memory says.
    Catalog.SetPosition(0);
    Catalog.WriteCurrency(FSessionManager.EngineManager().CatalogVersion());
  }
  const TKVREngineManagerSettings& Settings = FSessionManager.Settings();
  const std::u16string TempName = std::u16string(BackupName) + u".Tmp";
  const std::u16string FinalName = std::u16string(BackupName) + Settings.BackupExtension();
  TKVROpenStore Opened(FSessionManager, StoreName);
  Opened.CheckWrite(FinalName, Detail);
  TKVRLocalFileStore& Store = Opened.Store();
  Store.BeginWriteFile(TempName);
  try {
    TKVRStream& File = *Store.FileStream();
    auto BuildHeader = [&](TKVRMemoryStream& Header) {
      Header.SetSize(0);
      WriteFileHeaderFront(Header, *this, BackupDescription, CreatedOn, BackupCompression);
      Header.WriteBoolean(BackupCatalog);
      Header.WriteInteger(Catalog.Size());
      if (Catalog.Size() > 0) Header.Write(Catalog.Memory(), Catalog.Size());
      Header.WriteInteger(TableCount);
      for (int32_t I = 0; I < TableCount; ++I) {
        TKVRBaseTable& Table = *Tables->GetTable(I);
        Header.WriteString(Table.Name());
        Header.WriteTKVRLongWord(Table.CheckSum());
        Header.WriteLargeInt(Table.BatchOffset());
        Header.WriteLargeInt(Table.BatchSize());
      }
    };
    int64_t Total = 0;
    for (int32_t I = 0; I < TableCount; ++I) {
      TKVRBaseTable& Table = *Tables->GetTable(I);
      auto& Manager = static_cast<TKVRTableManager&>(*FTableManagers->Open(&Table, ltShared));
      TFinally CloseManager([&Manager] { Quietly([&] { Manager.Close(false, true, true); }); });
      Table.SetBatchSize(Manager.GetFilesSize(BackupUpdates));
      Total += Table.BatchSize();
    }
    TKVRMemoryStream Header(CharacterSet());
    BuildHeader(Header);
    if (!WriteFileHeader(File, Header)) BackupError(u"Error writing the header to the backup");

    bool Completed = true;
    {
      StartProgress();
      TFinally EndIt([this] { EndProgress(); });
      int64_t Current = 0;
      for (int32_t I = 0; I < TableCount && Completed; ++I) {
        TKVRBaseTable& Table = *Tables->GetTable(I);
        Table.SetBatchOffset(File.Position());
        Table.SetBatchOperation(true);
        auto& Manager = static_cast<TKVRTableManager&>(*FTableManagers->Open(&Table, ltShared));
        TFinally CloseManager([&Manager] { Quietly([&] { Manager.Close(false, true, true); }); });
        Completed = Manager.Backup(File, Total, Current, BackupCompression, BackupUpdates);
      }
    }
    if (!Completed) {
      Store.CancelWriteFile();
      return false;
    }
    const int32_t FirstLength = Header.Size();
    BuildHeader(Header);
    if (Header.Size() != FirstLength || !WriteFileHeader(File, Header))
      BackupError(u"Error writing the header to the backup");
    Store.EndWriteFile();
  } catch (...) {
    Quietly([&] { Store.CancelWriteFile(); });
    throw;
  }
  MoveWrittenFile(Store, TempName, FinalName);
  return true;
}

// ---- Restore ----

void TKVRLocalDatabaseManager::CheckBackupOrigin(std::u16string_view BackupDatabaseName, std::u16string_view Detail) {
  if (SameTextNoLocale(BackupDatabaseName, DatabaseName()) || FSessionManager.IsAdministrator()) return;
  // Another database's rows and catalog come in only for a user who may back that database up.
  auto* Origin = static_cast<TKVRPrivilegedConfigObject*>(
      FSessionManager.Config()->Databases().TKVRConfigObjects::FindByName(BackupDatabaseName, false));
  if (Origin == nullptr) FSessionManager.CheckAdministrator(Detail);
  FSessionManager.CheckPrivilege(Origin, prBackup, Detail);
}

bool TKVRLocalDatabaseManager::Restore(std::u16string_view BackupName, std::u16string_view StoreName,
                                       const std::vector<std::u16string>& TablesToRestore, bool RestoreCatalog,
                                       bool RestoreCatalogOnly, bool ResetPublishedTables) {
  const std::u16string Detail = FormatString(u"RESTORE DATABASE %s", DatabaseName());
  FSessionManager.CheckPrivilege(FDatabase, prRestore, Detail);
  CheckNoActiveTransaction(Detail);
  if (!TablesToRestore.empty() && RestoreCatalog)
    RestoreError(u"Restoration of individual tables is not permitted when also restoring the database catalog");
  Open(ltExclusive);
  TFinally CloseDatabase([this] { Quietly([&] { Close(false); }); });
  TKVROpenStore Opened(FSessionManager, StoreName);
  Opened.CheckRead(Detail);
  TKVRLocalFileStore& Store = Opened.Store();
  Store.BeginReadFile(std::u16string(BackupName) + FSessionManager.Settings().BackupExtension());
  TFinally EndRead([&Store] { Quietly([&] { Store.EndReadFile(); }); });
  TKVRStream& File = *Store.FileStream();

  // The whole header is read and checked before anything changes.
  TKVRMemoryStream Header(CharacterSet());
  if (!ReadFileHeader(File, Header)) RestoreError(u"Error reading the header from the backup");
  TKVRHeaderReader Read(Header, [this] { RestoreError(u"Error reading the header from the backup"); });
  if (!Read.SignatureMatches(*this)) RestoreError(u"Invalid backup header signature");
  Read.String();  // description
  CheckBackupOrigin(Read.String(), Detail);
  Read.String();  // database folder
  Read.LargeInt();
  Read.String();  // user
  const int32_t Compression = Read.Integer();
  const bool HasCatalog = Read.Boolean();
  const int32_t CatalogSize = Read.Integer();
  const int32_t CatalogAt = Read.Position();
  Read.Skip(CatalogSize);
  const int32_t EntryCount = Read.Integer();
  if (EntryCount < 0 || EntryCount > Header.Available() / 24) RestoreError(u"Error reading the header from the backup");
  std::vector<TBackupEntry> Entries(static_cast<size_t>(EntryCount));
  for (TBackupEntry& Entry : Entries) {
    Entry.Name = Read.String();
    Entry.CheckSum = Read.LongWord();
    Entry.Offset = Read.LargeInt();
    Entry.Size = Read.LargeInt();
    if (Entry.Offset < 0 || Entry.Size < 0 || Entry.Offset > File.Size())
      RestoreError(u"Error reading the header from the backup");
  }
  if (RestoreCatalog && (!HasCatalog || CatalogSize < CatalogVersionSize))
    RestoreError(u"Cannot restore the catalog, the backup does not contain a catalog");

  // What was there before, put back when the restore does not run to its end.
  TKVRMemoryStream PreviousCatalog(CharacterSet());
  bool CatalogReplaced = false;
  std::vector<TKVRBaseTable*> Replaced;
  bool Completed = false;
  TFinally Tidy([this] {
    Quietly([&] { ClearBatchTables(); });
    Quietly([&] { ClearCachedStatementManagers(true); });
    Quietly([&] { ClearCachedProcedureManagers(true); });
  });
  try {
    if (RestoreCatalog) {
      FCatalogManager->BeginUpdate();
      try {
        FCatalog->Save(PreviousCatalog, false);
        TKVRMemoryStream Stored(CharacterSet());
        Stored.Write(Header.Memory() + CatalogAt, CatalogSize);
        Stored.SetPosition(0);
        // Table managers refer to the catalog's tables, which the load replaces.
        FTableManagers->CloseAllUnused();
        FTableManagers->RemoveAllUnused();
        FCatalog->Load(Stored);
        if (ResetPublishedTables)
          if (TKVRSchema* Schema = dynamic_cast<TKVRSchema*>(FCatalog->DefaultSchema())) Schema->Tables().ResetPublishIDs();
        FCatalog->Validate();
        FCatalog->SetModified(true);
        CatalogReplaced = true;
        FCatalogManager->EndUpdate();
      } catch (...) {
        Quietly([&] { FCatalogManager->CancelUpdate(); });
        throw;
      }
    }
    if (!RestoreCatalogOnly) SetBatchTables(TablesToRestore);
    TKVRReferencedTables* Tables = RestoreCatalogOnly ? nullptr : BatchTables();
    int64_t Total = 0;
    if (Tables) {
      for (const TBackupEntry& Entry : Entries) {
        TKVRBaseTable* Table = nullptr;
        for (int32_t I = 0; I < Tables->Count() && !Table; ++I)
          if (SameTextNoLocale(Tables->GetTable(I)->Name(), Entry.Name)) Table = Tables->GetTable(I);
        if (!Table) continue;
        if (Table->CheckSum() != Entry.CheckSum)
          RestoreError(FormatString(u"The %s %s version in the backup does not match the version in the database catalog",
                                    u"table", Table->Name()));
        Table->SetBatchOffset(Entry.Offset);
        Table->SetBatchSize(Entry.Size);
        Total += Entry.Size;
      }
    }
    Completed = true;
    if (Tables) {
      StartProgress();
      TFinally EndIt([this] { EndProgress(); });
      int64_t Current = 0;
      for (int32_t I = 0; I < Tables->Count() && Completed; ++I) {
        TKVRBaseTable& Table = *Tables->GetTable(I);
        if (Table.BatchSize() == 0) continue;
        Table.SetBatchOperation(true);
        Table.SetSuppressCreateWarning(true);
        TFinally Warn([&Table] { Table.SetSuppressCreateWarning(false); });
        auto& Manager = static_cast<TKVRTableManager&>(*FTableManagers->Get(&Table, true));
        Manager.CreateBackupCopy(true, true, true, true, true, false);
        Replaced.push_back(&Table);
        Manager.Drop(false);
        Manager.Open(false);
        {
          TFinally CloseManager([&Manager] { Quietly([&] { Manager.Close(false, true, false); }); });
          File.SetPosition(Table.BatchOffset());
          Completed = Manager.Restore(File, Total, Current, Compression);
        }
        if (Completed) {
          // A section that restores into files the table cannot open is a failed restore, not a
          // restored table.
          Manager.Open(false);
          Manager.Close(false, true, false);
        }
      }
    }
  } catch (...) {
    Completed = false;
    RestoreBefore(Replaced, CatalogReplaced ? &PreviousCatalog : nullptr);
    throw;
  }
  if (!Completed) RestoreBefore(Replaced, CatalogReplaced ? &PreviousCatalog : nullptr);
  return Completed;
}

void TKVRLocalDatabaseManager::RestoreBefore(const std::vector<TKVRBaseTable*>& Replaced,
                                             TKVRMemoryStream* PreviousCatalog) {
  // Last replaced first; each table's own files back from the copies its restore began with.
  for (auto It = Replaced.rbegin(); It != Replaced.rend(); ++It) {
    TKVRBaseTable& Table = **It;
    Quietly([&] {
      auto& Manager = static_cast<TKVRTableManager&>(*FTableManagers->Get(&Table, true));
      Manager.ForceClose();
      Quietly([&] { Manager.Drop(false); });
      Manager.RestoreBackupCopy(true, true, true, true, true);
    });
  }
  if (!PreviousCatalog) return;
  Quietly([&] {
    FTableManagers->CloseAllUnused();
    FTableManagers->RemoveAllUnused();
    FCatalogManager->BeginUpdate();
    try {
      PreviousCatalog->SetPosition(0);
      FCatalog->Load(*PreviousCatalog);
      FCatalog->SetModified(true);
      FCatalogManager->EndUpdate();
    } catch (...) {
      Quietly([&] { FCatalogManager->CancelUpdate(); });
      throw;
    }
  });
}

}  // namespace kvr
