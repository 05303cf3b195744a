/*
 * Carries out one session's work on a store's folder, from opening and listing to transfers,
 * copies and dropping. Every file name passes through GetStoreFileName, which puts the store's
 * resolved path before it. Open and Close bracket the work with a lock and a use count, and the
 * last or a forced Close also ends a transfer left running. Reads and writes share one stream,
 * FFileStream, with FReading and FWriting telling which kind is under way, so a Begin call must
 * come before its pieces. Listing opens each file and lets ReadStoreFileHeader decide whether it
 * is a backup or update file; dropping the store reuses that listing to find what to delete.
 */
#include "engine/local/session/kvrlocalstore.h"

#include <exception>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrstore.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr int32_t DigestSize = 16;
// Bytes of the catalog's version at the start of a backed-up catalog.
constexpr int32_t CatalogVersionSize = 8;

// Reads a header whose every item must lie within the bytes read; a read past them fails the header.
class THeaderReader {
 public:
  explicit THeaderReader(TKVRMemoryStream& Stream) : FStream(Stream) {}
  // A negative Count is refused too, so a damaged length can never move Skip backwards.
  bool Has(int64_t Count) const { return Count >= 0 && Count <= FStream.Available(); }
  bool Skip(int64_t Count) {
    if (!Has(Count)) return false;
    FStream.SetPosition(FStream.Position() + static_cast<int32_t>(Count));
    return true;
  }
  bool Integer(int32_t& Value) {
    if (!Has(4)) return false;
    Value = FStream.ReadInteger();
    return true;
  }
  bool LargeInt(int64_t& Value) {
    if (!Has(8)) return false;
    Value = FStream.ReadLargeInt();
    return true;
  }
  bool Boolean(bool& Value) {
    if (!Has(1)) return false;
    Value = FStream.ReadBoolean();
    return true;
  }
  bool CurrencyValue(Currency& Value) {
    if (!Has(8)) return false;
    Value = FStream.ReadCurrency();
    return true;
  }
  // A counted string whose characters all lie within the header.
  bool String(std::u16string& Value) {
    if (!Has(4)) return false;
    // The count is read ahead and the position put back, because ReadString reads the count
    // itself.
    const int32_t Start = FStream.Position();
    const int32_t Count = FStream.ReadInteger();
    FStream.SetPosition(Start);
    // The product is taken in 64 bits, since a huge count times the character width could overflow
    // 32. With two-byte characters a count of 5 needs 4 + 10 = 14 bytes from Start.
    if (Count < 0 || !Has(4 + int64_t{Count} * CharacterWidth(FStream.CharacterSet()))) return false;
    FStream.ReadString(Value);
    return true;
  }

 private:
  TKVRMemoryStream& FStream;
};

}  // namespace

// Loads the whole header into memory first, so each later item is checked against HeaderLength and
// not against the file. The items have no markers, so they must be read in exactly the order they
// were written.
bool ReadStoreFileHeader(TKVRStream& File, int32_t CharacterSet, const TKVRDigest& SignatureDigest, bool Backup,
                         TKVRStoreFile& Entry) {
  const int64_t FileSize = File.Size();
  File.SetPosition(0);
  int32_t HeaderLength = 0;
  // The size test comes first, so a file shorter than the length field is refused without a read.
  // A file of 100 bytes can then claim a header of at most 96.
  if (FileSize < 4 || File.ReadInteger(HeaderLength) != 4) return false;
  // A length the file cannot hold is not read: the file is not what its extension claims.
  if (HeaderLength < DigestSize || HeaderLength > FileSize - 4) return false;
  TKVRMemoryStream Header(CharacterSet);
  if (Header.LoadFromStream(File, HeaderLength) != HeaderLength) return false;
  Header.SetSize(HeaderLength);
  Header.SetPosition(0);

  TKVRDigest Digest;
  Digest.Load(Header);
  // The digest is compared before any field is set, so a file with another signature leaves Entry
  // as it was.
  if (!Digest.Compare(SignatureDigest)) return false;

  THeaderReader Read(Header);
  std::u16string Text;
  int64_t Stamp = 0;
  int32_t Number = 0;
  if (!Read.String(Text)) return false;
  Entry.SetDescription(Text);
  if (!Read.String(Text)) return false;
  Entry.SetDatabaseName(Text);
  if (!Read.String(Text)) return false;
  Entry.SetDatabasePath(Text);
  if (!Read.LargeInt(Stamp)) return false;
  Entry.SetCreatedOn(Stamp);
  if (!Read.String(Text)) return false;
  Entry.SetCreatedBy(Text);
  if (!Read.Integer(Number)) return false;
  Entry.SetCompressionLevel(Number);
  if (Backup) {
    bool IncludesCatalog = false;
    int32_t CatalogLength = 0;
    if (!Read.Boolean(IncludesCatalog) || !Read.Integer(CatalogLength)) return false;
    Entry.SetIncludesCatalog(IncludesCatalog);
    // Without a catalog, CatalogLength is read but not used, and the table count follows directly.
    if (IncludesCatalog) {
      Currency Version;
      // The version is part of the catalog's length: for a length of 108, 8 bytes are read as the
      // version and 100 skipped. A length below 8 is refused first, as the skip would come out
      // negative.
      if (CatalogLength < CatalogVersionSize || !Read.CurrencyValue(Version) ||
          !Read.Skip(int64_t{CatalogLength} - CatalogVersionSize))
        return false;
      Entry.SetCatalogVersion(Version);
    }
  }
  int32_t NumTables = 0;
  if (!Read.Integer(NumTables) || NumTables < 0) return false;
  // The limit is applied before SetNumTables, so a damaged count cannot make the list grow to its
  // size.
  if (NumTables > KVRMaxStoreFileTables) {
    Entry.SetNumTables(0);
    return false;
  }
  Entry.SetNumTables(NumTables);
  for (int32_t I = 0; I < NumTables; ++I) {
    std::u16string Name;
    int64_t Offset = 0;
    int64_t Size = 0;
    // Offset is not kept, but it has to be read to reach Size. A backup has 4 more bytes between
    // the name and the offset, which are skipped.
    if (!Read.String(Name) || (Backup && !Read.Skip(4)) || !Read.LargeInt(Offset) || !Read.LargeInt(Size)) {
      Entry.SetNumTables(0);
      return false;
    }
    // Name and size share one string, parted by a tab: a table "orders" of 2048 bytes becomes
    // "orders", a tab, then "2048".
    Entry.Tables(I) = Name + u'\t' + LargeIntToStr(Size);
  }
  // The type is set last, so it changes only for a header read to its end.
  Entry.SetFileType(Backup ? sfBackup : sfUpdate);
  return true;
}

TKVRLocalStoreManager::TKVRLocalStoreManager(TKVRStore* StoreToManage, TKVRFileManager* FileManagerToUse,
                                             TKVRLocalSessionManager& SessionManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

// An exception must not leave a destructor, hence the catch of everything. Virtual calls made from
// here reach this class's own DoCloseStore, not one of a derived class, whose part is already
// destroyed.
TKVRLocalStoreManager::~TKVRLocalStoreManager() {
  try {
    Close(true);
  } catch (...) {
    // Logged by Close; a manager is freed in any state.
  }
}

// ---- Names ----

std::u16string TKVRLocalStoreManager::GetStorePath() const {
  std::u16string Path = NormalizePathSeparators(FStore->Path());
  if (IsRelativePath(Path)) Path = AddTrailingBackslash(FSessionManager.Settings().ConfigPath()) + Path;
  // A path of one character is kept whole, so the root "/" does not become an empty string.
  return Path.size() > 1 ? RemoveTrailingBackslash(Path) : Path;
}

std::u16string TKVRLocalStoreManager::GetStoreFileName(std::u16string_view FileName) const {
  return AddTrailingBackslash(GetStorePath()) + std::u16string(FileName);
}

bool TKVRLocalStoreManager::StoreFileExists(std::u16string_view FileName) {
  return FFileManager->FileExists(GetStoreFileName(FileName), TKVRFileOptions{});
}

// ---- Errors ----

void TKVRLocalStoreManager::RaiseNotOpen(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_MUST_BE_OPEN, FormatString(SKVRErrorMustBeOpen, FStore->TypeName(), FStore->Name(), Detail));
}

void TKVRLocalStoreManager::RaiseReadOnly(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_READ_ONLY, FormatString(SKVRErrorReadOnly, FStore->TypeName(), FStore->Name(), Detail));
}

void TKVRLocalStoreManager::RaisePathNotFound(std::u16string_view Path) {
  throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                      FormatString(SKVRErrorPathDoesNotExist, FStore->TypeName(), FStore->Name(), Path));
}

// ---- Locks, opening and closing ----

void TKVRLocalStoreManager::LockStore(TKVRLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager.LockManager()->LockObject(FStore, StoreLockType, -1);
}

void TKVRLocalStoreManager::UnlockStore(TKVRLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager.LockManager()->UnlockObject(FStore, StoreLockType);
}

void TKVRLocalStoreManager::CreateStorePath() {
  const std::u16string Path = GetStorePath();
  if (FFileManager->PathExists(Path)) return;
  // The folder is looked for again even when CreatePath reports success; both answers must be good
  // before the open goes on.
  if (!FFileManager->CreatePath(Path) || !FFileManager->PathExists(Path)) RaisePathNotFound(Path);
}

void TKVRLocalStoreManager::Open(TKVRLockType StoreLockType) {
  // The lock is taken before Opened is asked, on every call. Locked is true only when a lock was
  // requested and LockObject answered true, and only then does a failed open give it back.
  const bool Locked = StoreLockType != ltNone && FSessionManager.LockManager()->LockObject(FStore, StoreLockType, -1);
  if (!Opened()) {
    try {
      CreateStorePath();
      DoOpenStore();
      TKVRStoreManager::Open(StoreLockType);
    } catch (...) {
      if (Locked) {
        try {
          UnlockStore(StoreLockType);
        } catch (...) {
          // The failure to open is the one the caller hears of.
        }
      }
      throw;
    }
  }
  // Reached only on success, so a failed open needs no matching Close. After two opens, the first
  // unforced Close just lowers the count to 1.
  ++FUseCount;
}

void TKVRLocalStoreManager::Close(bool ForceClose) {
  // FClosing makes a nested call return at once, for instance when a step of the closing itself
  // calls Close.
  if (FClosing || !Opened()) return;
  FClosing = true;
  try {
    if (FUseCount > 0) --FUseCount;
    if (!ForceClose && FUseCount > 0) {
      FClosing = false;
      return;
    }
    // Holds the first failure while the remaining steps still run, so a failed cancel does not
    // keep DoCloseStore or the unlocking from being tried.
    std::exception_ptr First;
    try {
      CancelTransfer();
    } catch (...) {
      First = std::current_exception();
    }
    try {
      DoCloseStore();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    TKVRStoreManager::Close(ForceClose);
    try {
      // The manager does not store which lock Open took, so the type to release is derived from
      // the store's lock state.
      UnlockStore(FStore->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    FUseCount = 0;
    // Thrown inside the outer try on purpose: the handlers below clear FClosing, and log a
    // standard exception, before the caller sees it.
    if (First) std::rethrow_exception(First);
  } catch (const std::exception& E) {
    FClosing = false;
    FSessionManager.LogException(E, KVRFunctionCloseStore);
    throw;
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
}

// ---- Listing ----

void TKVRLocalStoreManager::RefreshFiles(std::u16string_view FilesToList) {
  FilesList().Clear();
  TKVRStringsList Names;
  FFileManager->GetFileNames(GetStoreFileName(FilesToList), true, Names);
  for (int32_t I = 0; I < Names.Count(); ++I) {
    try {
      auto Entry = std::make_unique<TKVRStoreFile>();
      Entry->SetName(Names.Strings(I));
      std::unique_ptr<TKVRFileStream> File =
          FFileManager->OpenFile(GetStoreFileName(Names.Strings(I)), TKVRFileOptions{foReadOnly});
      ReadStoreFileInfo(*Entry, *File);
      // The entry joins the list only after it has been described, so an exception above leaves no
      // half-filled entry behind.
      FilesList().AddStoreFile(std::move(Entry));
    } catch (...) {
      // A file that cannot be opened or described is left out; the listing goes on.
    }
  }
}

void TKVRLocalStoreManager::ReadStoreFileInfo(TKVRStoreFile& Entry, TKVRFileStream& File) {
  const std::u16string Extension = ExtractFromLastDot(Entry.Name());
  const auto& Settings = FSessionManager.Settings();
  bool Described = false;
  if (SameTextNoLocale(Extension, Settings.BackupExtension())) {
    Described = ReadStoreFileHeader(File, FSessionManager.GetCharacterSet(), Settings.SignatureDigest(), true, Entry);
  } else if (SameTextNoLocale(Extension, Settings.UpdateExtension())) {
    Described = ReadStoreFileHeader(File, FSessionManager.GetCharacterSet(), Settings.SignatureDigest(), false, Entry);
  }
  // CreatedOn is left alone here because the header supplied it; size and modification date come
  // from the file system in both cases.
  if (Described) {
    Entry.SetSize(File.Size());
    Entry.SetModifiedOn(File.Modified());
    return;
  }
  Entry.SetFileType(sfOther);
  Entry.SetCreatedOn(File.Created());
  Entry.SetModifiedOn(File.Modified());
  Entry.SetSize(File.Size());
}

// ---- Transfers ----

int64_t TKVRLocalStoreManager::BeginReadFile(std::u16string_view FileToRead) {
  // The earlier transfer ends before the new name is checked, so it is lost even when that name is
  // refused.
  CancelTransfer();
  CheckStoreFileName(FStore->Name(), FileToRead);
  FFileStream = FFileManager->OpenFile(GetStoreFileName(FileToRead), TKVRFileOptions{foReadOnly});
  FReading = true;
  return FFileStream->Size();
}

int32_t TKVRLocalStoreManager::ReadFile(TKVRMemoryStream& DestStream, int32_t BytesToRead) {
  if (!FReading || !FFileStream) RaiseNotOpen(u"READ FILE");
  if (BytesToRead <= 0) return 0;
  // Grows the destination only when the piece does not fit behind its position: at position 10 in
  // a stream of 50 bytes, a piece of 100 sets the size to 110. The result is the count
  // CopyFromStream returns, which the caller should use instead of BytesToRead.
  if (DestStream.Size() - DestStream.Position() < BytesToRead) DestStream.SetSize(DestStream.Position() + BytesToRead);
  return DestStream.CopyFromStream(*FFileStream, BytesToRead);
}

void TKVRLocalStoreManager::CancelReadFile() {
  FReading = false;
  FFileStream.reset();
}

// Reading leaves nothing to flush or delete, so ending and cancelling are the same step.
void TKVRLocalStoreManager::EndReadFile() { CancelReadFile(); }

void TKVRLocalStoreManager::BeginWriteFile(std::u16string_view FileToWrite) {
  CancelTransfer();
  CheckStoreFileName(FStore->Name(), FileToWrite);
  const std::u16string FullName = GetStoreFileName(FileToWrite);
  FFileStream = FFileManager->CreateFile(FullName, TKVRFileOptions{foExclusive});
  // The name and flag are set only after CreateFile has succeeded. If it throws, no name is
  // remembered, and a later cancel cannot delete a file this transfer did not create.
  FWriteFileName = FullName;
  FWriting = true;
}

int32_t TKVRLocalStoreManager::WriteFile(TKVRMemoryStream& SourceStream, int32_t BytesToWrite) {
  if (!FWriting || !FFileStream) RaiseNotOpen(u"WRITE FILE");
  if (BytesToWrite <= 0) return 0;
  // The count is handed back as it is; unlike CopyContents, nothing here raises an error for a
  // short write, so the caller has to compare it with BytesToWrite.
  return SourceStream.CopyToStream(*FFileStream, BytesToWrite);
}

void TKVRLocalStoreManager::CancelWriteFile() {
  // Its destructor clears the state on every way out, exceptions included, yet only after the
  // deletion below has used FWriteFileName.
  struct TClear {
    TKVRLocalStoreManager& Manager;
    ~TClear() {
      Manager.FWriting = false;
      Manager.FWriteFileName.clear();
    }
  } Clear{*this};
  if (!FFileStream) return;
  // The stream is held for exclusive use, so it is closed before its file is deleted.
  FFileStream.reset();
  if (!FWriteFileName.empty() && FFileManager->FileExists(FWriteFileName, TKVRFileOptions{}))
    FFileManager->DeleteFile(FWriteFileName);
}

void TKVRLocalStoreManager::EndWriteFile() {
  struct TClear {
    TKVRLocalStoreManager& Manager;
    ~TClear() {
      Manager.FWriting = false;
      Manager.FWriteFileName.clear();
    }
  } Clear{*this};
  if (!FFileStream) return;
  // Flushed first: a write the close would lose must reach the caller.
  FFileStream->Flush();
  FFileStream.reset();
}

void TKVRLocalStoreManager::CancelTransfer() {
  if (FReading)
    CancelReadFile();
  else if (FWriting)
    CancelWriteFile();
}

// ---- Files inside the store ----

bool TKVRLocalStoreManager::CopyContents(TKVRFileStream& Source, TKVRFileStream& Target,
                                         std::u16string_view SourceName, std::u16string_view TargetName) {
  const int64_t Total = Source.Size();
  TKVRMemoryStream Buffer(FSessionManager.GetCharacterSet());
  Buffer.SetSize(KVRStoreCopyBlockSize);
  bool Continue = true;
  int64_t Done = 0;
  // An empty source skips the loop, which also avoids dividing by a Total of 0, and counts as
  // completed. For 150000 bytes the pieces are 65536, 65536 and 18928, reported as 43, 87 and 100
  // percent.
  while (Continue && Done < Total) {
    Buffer.SetPosition(0);
    const int32_t Read = Source.Read(Buffer.Memory(), KVRStoreCopyBlockSize);
    // StoreFileReadError has to raise: with no bytes read Done would not advance and the loop
    // would not end.
    if (Read <= 0) FSessionManager.StoreFileReadError(FStore->Name(), SourceName);
    Done += Read;
    // After an answer of stop the current piece is still written, then the loop ends. A stop at
    // the last piece also returns false, so CopyFile deletes even that full-length target.
    Continue = FSessionManager.CheckProgressInterval(static_cast<int32_t>(Done * 100 / Total));
    if (Target.Write(Buffer.Memory(), Read) < Read) FSessionManager.StoreFileWriteError(FStore->Name(), TargetName);
  }
  return Continue;
}

void TKVRLocalStoreManager::CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  CheckStoreFileName(FStore->Name(), FileToCopy);
  CheckStoreFileName(FStore->Name(), NewFileName);
  // The source is opened before the target is created, so a missing source leaves no new file
  // behind.
  std::unique_ptr<TKVRFileStream> Source =
      FFileManager->OpenFile(GetStoreFileName(FileToCopy), TKVRFileOptions{foReadOnly});
  const std::u16string TargetName = GetStoreFileName(NewFileName);
  std::unique_ptr<TKVRFileStream> Target = FFileManager->CreateFile(TargetName, TKVRFileOptions{foExclusive});
  bool Completed = false;
  FSessionManager.StartProgress();
  try {
    Completed = CopyContents(*Source, *Target, FileToCopy, NewFileName);
    // Flushed inside the try, so a write that fails only now is handled as a failed copy and the
    // target removed.
    if (Completed) Target->Flush();
  } catch (...) {
    FSessionManager.EndProgress();
    // A failed copy leaves no partial target behind, as a cancelled one does.
    Target.reset();
    try {
      if (FFileManager->FileExists(TargetName, TKVRFileOptions{})) FFileManager->DeleteFile(TargetName);
    } catch (...) {
      // The failure of the copy is the one the caller hears of.
    }
    throw;
  }
  FSessionManager.EndProgress();
  // Closed before the deletion below, because the target was created for exclusive use.
  Target.reset();
  if (!Completed && FFileManager->FileExists(TargetName, TKVRFileOptions{})) FFileManager->DeleteFile(TargetName);
}

void TKVRLocalStoreManager::RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) {
  CheckStoreFileName(FStore->Name(), FileToRename);
  CheckStoreFileName(FStore->Name(), NewFileName);
  FFileManager->RenameFile(GetStoreFileName(FileToRename), GetStoreFileName(NewFileName));
}

void TKVRLocalStoreManager::DeleteFile(std::u16string_view FileToDelete) {
  CheckStoreFileName(FStore->Name(), FileToDelete);
  const std::u16string FullName = GetStoreFileName(FileToDelete);
  if (FFileManager->FileExists(FullName, TKVRFileOptions{})) FFileManager->DeleteFile(FullName);
}

// ---- The store as a whole ----

void TKVRLocalStoreManager::Drop(bool KeepContents) {
  // Locked outside the try: if the lock cannot be had, the handler must not release one this call
  // never took.
  LockStore(ltExclusive);
  try {
    const std::u16string Path = GetStorePath();
    if (FStore->StoreType() == stLocal && !KeepContents && FFileManager->PathExists(Path)) {
      RefreshFiles(u"*.*");
      // RefreshFiles has closed each file again by now, and deleting does not change the list, so
      // the indexes stay valid.
      for (int32_t I = 0; I < FilesList().NumStoreFiles(); ++I)
        FFileManager->DeleteFile(GetStoreFileName(FilesList().StoreFiles(I)->Name()));
      FilesList().Clear();
      FFileManager->DeletePath(Path);
    }
  } catch (...) {
    try {
      UnlockStore(ltExclusive);
    } catch (...) {
    }
    throw;
  }
  // Stands outside the try so that a failing unlock is reported once and not attempted a second
  // time by the handler.
  UnlockStore(ltExclusive);
}

void TKVRLocalStoreManager::Rename(std::u16string_view NewName) {
  LockStore(ltExclusive);
  try {
    FStore->SetName(NewName);
  } catch (...) {
    try {
      UnlockStore(ltExclusive);
    } catch (...) {
    }
    throw;
  }
  UnlockStore(ltExclusive);
}

// Only the name is found; no file is created, so the root is not reserved until the caller creates
// one. With computer HOST, process 120, thread 7, tick count 5000 and prefix Sort, the first text
// given to MakeValidIdentifier is HOST12075000Sort1, then HOST12075000Sort2 if that file exists.
std::u16string TKVRLocalStoreManager::GetUniqueFileRoot(std::u16string_view Prefix, std::u16string_view FileExt) {
  const TKVREnvironment& Env = Environment();
  const std::u16string Base = Env.ComputerName() + LargeIntToStr(Env.ProcessID()) + LargeIntToStr(Env.ThreadID()) +
                              LargeIntToStr(FSessionManager.GetTickCount());
  for (int64_t N = 1;; ++N) {
    std::u16string Candidate = MakeValidIdentifier(Base + std::u16string(Prefix) + LargeIntToStr(N));
    if (!StoreFileExists(Candidate + std::u16string(FileExt))) return Candidate;
  }
}

}  // namespace kvr
