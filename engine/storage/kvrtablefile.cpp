/*
 * Keeps one table file in step with the buffers a session holds in memory: a header followed by
 * equally sized buffers numbered from 1. Opening an existing file runs InitializeFile, journal
 * recovery and ReadHeader in that order. A counted write to a shared table marks the header,
 * flushes the buffers, then writes the header again unmarked, so an interrupted write can be told
 * from a finished one. Other sessions notice a write by the header's bytes and its update counter.
 * FWriteBehavior governs when changes leave memory, and FDiskHeader mirrors the header bytes last
 * seen in the file.
 */
#include "engine/storage/kvrtablefile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstring.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrjournal.h"

namespace kvr {

void RaiseTableMetadataError(const TKVRStorageTable& Table, std::u16string_view Text) {
  throw EKVRException(KVR_ERROR_METADATA, FormatString(SKVRErrorMetadata, Table.TypeName(), Table.Name(), Text));
}

void RaiseTableRepairRequiredError(const TKVRStorageTable& Table) { RaiseTableMetadataError(Table, SKVRRepairRequired); }

namespace {

void WriteDigest(TKVRMemoryStream& Stream, const TKVRDigestValue& Digest) { Stream.Write(Digest.data(), 16); }

void ReadDigest(TKVRMemoryStream& Stream, TKVRDigestValue& Digest) {
  // With fewer than 16 bytes left the digest stays zeroed and the stream position does not move.
  Digest.fill(0);
  if (Stream.Available() >= 16) Stream.Read(Digest.data(), 16);
}

}  // namespace

TKVRTableFileStreamRef::~TKVRTableFileStreamRef() = default;

// Drops the pending run together with the stream it belonged to, without writing it, as its
// numbers mean nothing in another file. Close therefore calls WritePendingRun before it lets the
// stream go.
TKVRTableFileStreamRef& TKVRTableFileStreamRef::operator=(std::unique_ptr<TKVRFileStream> Stream) {
  FManager.FPendingFirst = 0;
  FManager.FPendingCount = 0;
  FStream = std::move(Stream);
  return *this;
}

void TKVRTableFileStreamRef::reset() noexcept {
  FManager.FPendingFirst = 0;
  FManager.FPendingCount = 0;
  FStream.reset();
}

// No file is touched here. The name gets its extension from SetFileExtension, which CreateAndOpen,
// Open and InitializeFile call before they use it.
TKVRTableFileManager::TKVRTableFileManager(TKVRStorageOwner& Owner)
    : FOwner(Owner),
      FFileName(Owner.Table().InternalName()),
      FHeaderStream(Owner.CharacterSet()),
      FCharacterSet(Owner.CharacterSet()),
      FReadStream(Owner.CharacterSet()),
      FWriteStream(Owner.CharacterSet()) {}

// Only releases: changes still in memory are dropped. Writing them is left to WriteChanges or,
// under wbWhenFull, to Close.
TKVRTableFileManager::~TKVRTableFileManager() {
  DiscardBuffers(false);
  FFileStream.reset();
}

void TKVRTableFileManager::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report it; callers that need the outcome close first.
  }
  DiscardBuffers(false);
  FFileStream.reset();
}

void TKVRTableFileManager::SetFileExtension(std::u16string_view Value) {
  // While a stream is open the extension stays, or FullFileName would name another file than the
  // one in use.
  if (FFileStream || Value == FFileExtension) return;
  FFileName = AddFileExtension(FFileName, FFileExtension, Value);
  FKnownFullFileNameValid = false;
  FFileExtension = Value;
}

bool TKVRTableFileManager::FileExists() {
  if (Table().Temporary()) return false;
  return FOwner.FileManager().FileExists(FullFileName(), {});
}

// Gives the cached folder of a table kept in the database folder, or null where Path has to build
// another one; the condition here must match the branches there. The pointer is to FKnownPath,
// which a later call rewrites when the folder moves, so callers use it at once.
const std::u16string* TKVRTableFileManager::OwnFolderPath() {
  TKVRStorageTable& T = Table();
  if (T.InInformationSchema() || T.Temporary() ||
      (T.TemporaryForSession() && (T.TemporaryMaintenance() || !T.Maintenance())) ||
      FOwner.FileManager().VirtualOnly())
    return nullptr;
  // Asked at every open: made again only when the folder moved.
  const std::u16string& Folder = FOwner.DatabaseFolder();
  if (FKnownPath.empty() || !SamePathText(Folder, FKnownFolder)) {
    FKnownPath = AddTrailingBackslash(Folder);
    FKnownFolder = Folder;
    FKnownFullFileNameValid = false;
  }
  return &FKnownPath;
}

const std::u16string& TKVRTableFileManager::KnownFullFileName() {
  // Asked first because it clears FKnownFullFileNameValid when the database folder has moved;
  // testing the flag before this call could return a name in the old folder.
  const std::u16string* Own = OwnFolderPath();
  if (Own == nullptr) {
    FKnownFullFileNameValid = false;
    FKnownFullFileName = Path() + FFileName;
  } else if (!FKnownFullFileNameValid) {
    FKnownFullFileName = *Own + FFileName;
    FKnownFullFileNameValid = true;
  }
  return FKnownFullFileName;
}

std::u16string TKVRTableFileManager::Path() {
  if (const std::u16string* Own = OwnFolderPath()) return *Own;
  TKVRStorageTable& T = Table();
  const bool VirtualOnly = FOwner.FileManager().VirtualOnly();
  std::u16string Result;
  auto Part = [&Result](std::u16string_view Value) { Result += AddTrailingBackslash(Value); };
  if (T.InInformationSchema()) {
    Part(FOwner.ProcessName());
    Part(IntegerToStr(FOwner.SessionHandle()));
    Part(FOwner.SessionName());
    Part(FOwner.DatabaseName());
    Part(u"Information");
  } else if (T.Temporary() || (T.TemporaryForSession() && (T.TemporaryMaintenance() || !T.Maintenance()))) {
    if (VirtualOnly) {
      Part(FOwner.ProcessName());
      Part(FOwner.DatabaseName());
      Part(u"Temporary");
    } else {
      Part(FOwner.TempTablesPath());
    }
  } else if (!VirtualOnly) {
    Part(FOwner.DatabaseFolder());
  } else if (FOwner.SessionIsolation()) {
    Part(FOwner.ProcessName());
    Part(IntegerToStr(FOwner.SessionHandle()));
    Part(FOwner.SessionName());
    Part(FOwner.DatabaseName());
  } else {
    Part(FOwner.DatabaseName());
  }
  return Result;
}

bool TKVRTableFileManager::PathIs(std::u16string_view Folder) {
  if (const std::u16string* Own = OwnFolderPath()) return SamePathText(*Own, Folder);
  return SamePathText(Path(), Folder);
}

void TKVRTableFileManager::SetNextFreeNumber(int32_t Value) {
  if (Value == FNextFreeNumber) return;
  FNextFreeNumber = Value;
  FModified = true;
}

// ---- Life cycle ----

void TKVRTableFileManager::CreateAndOpen() {
  TKVRStorageTable& T = Table();
  TKVRFileManager& FM = FOwner.FileManager();
  SetFileExtension(GetDefaultExtension());
  // A file already there is opened, not replaced. A temporary table skips the question and starts
  // a new file.
  if (!T.Temporary() && FM.FileExists(FullFileName(), {})) {
    Open();
    return;
  }
  // A private file belongs to one session: it is created exclusive, and its writes are neither
  // marked in the header nor flushed to disk.
  const bool Private = T.Temporary() || T.TemporaryForSession();
  TKVRFileOptions Options{foLockable};
  if (Private) Options.Include(foExclusive);
  if (T.Temporary()) Options.Include(foTemporary).Include(foDeferCreate);
  FFileStream = FM.CreateFile(FullFileName(), Options, &FFileListHint);
  // A temporary table's file is the session's alone: it reaches the disk only once it outgrows what
  // the cache holds, so a small result is filled, read and dropped in memory.
  if (T.Temporary())
    FFileStream->FileObject()->SetMemoryLimit(AvailableHeaderSize() + static_cast<int64_t>(GetMaxBufferCount()) * BufferSize());
  if (!FM.VirtualOnly() && !Private && !T.SuppressCreateWarning())
    FOwner.LogEvent(1, 123, 0, FormatString(SKVRTableFileCreated, FullFileName()));
  InitializeFile();
  // InitializeFile sets up an empty header in memory only. Marking it as changed lets WriteChanges
  // put the first header into the file; without one, a later ReadHeader would fail on a short
  // read.
  FModified = true;
  WriteChanges(!Private);
}

void TKVRTableFileManager::Open() {
  if (FFileStream) return;
  TKVRStorageTable& T = Table();
  SetFileExtension(GetDefaultExtension());
  TKVRFileOptions Options{foLockable};
  if (T.ReadOnly()) Options.Include(foReadOnly);
  FFileStream = FOwner.FileManager().OpenFile(KnownFullFileName(), Options, &FFileListHint);
  // The stream may come back read-only although writing was asked for; the table then takes that
  // over.
  if (!T.ReadOnly() && FFileStream->Options().Contains(foReadOnly)) T.SetReadOnly(true);
  // InitializeFile sets the keys ReadHeader deciphers with, and RecoverJournal puts back a write
  // that broke off. Read before the recovery, the header could still carry the writing mark and
  // ReadHeader would raise the repair error.
  InitializeFile();
  FOwner.RecoverJournal();
  ReadHeader(true);
}

void TKVRTableFileManager::Reopen() {
  CheckForChanges();
  ResetWriteBehavior();
}

void TKVRTableFileManager::Close() {
  // Runs on every way out, also when a write below throws, so neither stream nor buffers outlive
  // the call. FFitsBelow goes to 0 because the next file opened may have other sizes.
  TFinally Release([this] {
    FFileStream.reset();
    FFitsBelow = 0;
    DiscardBuffers(false);
  });
  // Under wbNever the changes belong to a transaction that was not committed, so they are not
  // written here and go with the buffers.
  if (FFileStream && FWriteBehavior == wbWhenFull) WriteChanges(false);
  // Rows appended in place are in the file, as if written at once.
  if (FFileStream) WritePendingRun();
}

bool TKVRTableFileManager::CheckForChanges() {
  // Unwritten header changes exist only while this session holds the table for a change, when no
  // other session can have written; re-reading would lose them.
  if (!FFileStream || FModified) return false;
  // Every write of changes starts by writing a header with a new update counter: while the file
  // still begins with the header last seen here, re-reading it would change nothing.
  if (DiskHeaderUnchanged()) return false;
  // A writer that died in the middle of writing changes left them half in place: they go back first.
  FOwner.RecoverJournal();
  // An uncounted write changes header bytes but not the counter: ReadHeader takes over the fields
  // and the buffers stay. When the counter has moved, say from 41 to 42, the cached buffers may be
  // out of date; true tells the caller that they were discarded.
  const int32_t Old = FUpdateCounter;
  ReadHeader(false);
  if (Old == FUpdateCounter) return false;
  DiscardBuffers(false);
  return true;
}

void TKVRTableFileManager::Rename(std::u16string_view NewName) {
  // Settles the extension that the old and the new name both end in. It also resets the counts in
  // memory, so the file must not be in use. FFileName keeps the old name.
  InitializeFile();
  TKVRFileManager& FM = FOwner.FileManager();
  const std::u16string Name = FullFileName();
  if (FM.FileExists(Name, {})) FM.RenameFile(Name, Path() + std::u16string(NewName) + FFileExtension);
}

void TKVRTableFileManager::Drop() {
  InitializeFile();
  TKVRFileManager& FM = FOwner.FileManager();
  const std::u16string Name = FullFileName();
  if (FM.FileExists(Name, {})) FM.DeleteFile(Name);
}

void TKVRTableFileManager::DropBackupCopy() {
  InitializeFile();
  TKVRFileManager& FM = FOwner.FileManager();
  const std::u16string Name = FullBackupCopyFileName();
  if (FM.FileExists(Name, {})) FM.DeleteFile(Name);
}

void TKVRTableFileManager::Empty() {
  // InitializeFile resets the write behavior, which would end wbNever in the middle of a
  // transaction, so the value is saved here and put back at the end.
  const TKVRWriteBehavior Behavior = FWriteBehavior;
  DiscardBuffers(false);
  InitializeFile();
  // Set after InitializeFile, which clears it. The file is cut by the next write, not here, so a
  // rollback before that finds its contents still in place.
  FEmptied = true;
  FModified = true;
  FWriteBehavior = Behavior;
}

// With UseRename the table file itself becomes the copy and nothing stays under its own name;
// otherwise the open file is read through its stream and remains in use. An earlier copy is
// deleted before the rename because the new one takes its name.
void TKVRTableFileManager::CreateBackupCopy(bool UseRename) {
  TKVRFileManager& FM = FOwner.FileManager();
  if (UseRename) {
    InitializeFile();
    const std::u16string Copy = FullBackupCopyFileName();
    if (FM.FileExists(Copy, {})) FM.DeleteFile(Copy);
    const std::u16string Name = FullFileName();
    if (FM.FileExists(Name, {})) FM.RenameFile(Name, Copy);
    return;
  }
  if (!FFileStream) CorruptError(FormatString(SKVRBackupRead, FullFileName()));
  std::unique_ptr<TKVRFileStream> Copy = FM.CreateFile(FullBackupCopyFileName(), TKVRFileOptions{foExclusive});
  Copy->CopyFrom(*FFileStream, 0);
  Copy->Flush();
}

void TKVRTableFileManager::RestoreBackupCopy(bool UseRename) {
  TKVRFileManager& FM = FOwner.FileManager();
  if (UseRename) {
    InitializeFile();
    const std::u16string Name = FullFileName();
    if (FM.FileExists(Name, {})) FM.DeleteFile(Name);
    const std::u16string Copy = FullBackupCopyFileName();
    if (FM.FileExists(Copy, {})) FM.RenameFile(Copy, Name);
    return;
  }
  const std::u16string CopyName = FullBackupCopyFileName();
  if (!FFileStream || !FM.FileExists(CopyName, {})) return;
  std::unique_ptr<TKVRFileStream> Copy = FM.OpenFile(CopyName, TKVRFileOptions{foExclusive});
  // The window goes before the file is cut, since its bytes come from the contents about to be
  // replaced.
  ForgetWindow();
  FFileStream->SetSize(0);
  FFileStream->Seek(0, orBeginning);
  FFileStream->CopyFrom(*Copy, 0);
  FFileStream->Flush();
}

// ---- Header ----

void TKVRTableFileManager::InitializeFile() {
  // Gives the fields in memory the values of an empty table and reads nothing; for an existing
  // file ReadHeader then overwrites them. FNextNumber 1 means no buffers, as numbering starts at
  // 1, and FNextFreeNumber 0 means no free one.
  TKVRStorageTable& T = Table();
  SetFileExtension(GetDefaultExtension());
  FDiskHeaderKnown = false;
  FCheckSum = T.CheckSum();
  FSignatureDigest = FOwner.SignatureDigest();
  FCharacterSet = FOwner.CharacterSet();
  FEncrypted = T.Encrypted();
  // A file that is not enciphered keeps no trace of the key.
  if (FEncrypted) {
    FPasswordDigest = FOwner.EncryptionPasswordDigest();
    TKVRDigest Key;
    Key.Read(FPasswordDigest.data());
    FHeaderStream.InitEncryption(Key);
    FReadStream.InitEncryption(Key);
    FWriteStream.InitEncryption(Key);
  } else {
    FPasswordDigest.fill(0);
  }
  FNextNumber = 1;
  FFitsBelow = 0;
  FNextFreeNumber = 0;
  FEmptied = false;
  ResetWriteBehavior();
  InitializeCache();
}

void TKVRTableFileManager::ResetWriteBehavior() {
  // With the table locked exclusively no other session waits to see the changes, so they may stay
  // in memory longer. Close and StartTransaction write what has gathered under wbWhenFull.
  FWriteBehavior = Table().ExclusivelyLocked() ? wbWhenFull : wbNormal;
}

void TKVRTableFileManager::ReadHeader(bool Check) {
  // The window stays only while the header read gives the update counter it was read under: no
  // write came between (every write of changes moves the counter on).
  const int32_t Counter = FUpdateCounter;
  const int32_t Size = ActualHeaderSize();
  FDiskHeaderKnown = false;
  FHeaderStream.SetSize(Size);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Read(FHeaderStream.Memory(), Size) < Size) CorruptError(SKVRReadingHeader);
  // Kept as they stand in the file, before deciphering, so a later comparison or write-back works
  // on raw bytes.
  FDiskHeader.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + Size);
  // The table's setting decides, not FEncrypted: that flag lies inside the header and cannot be
  // read until the header is deciphered.
  if (Table().Encrypted()) Decipher(FHeaderStream, 0, Size, Size);
  FHeaderStream.SetPosition(0);
  LoadHeader();
  if (FUpdateCounter != Counter) ForgetWindow();
  FModified = false;
  // The file is as on disk again: an empty that was not written (rolled back or cancelled) must
  // not cut it at the next write.
  FEmptied = false;
  if (Check) CheckHeader();
  // A mark still set means that a write broke off and was not put back. A table in repair is let
  // through, so that VerifyHeader can report the mark and clear it.
  if (!Table().InRepair() && FWriting) RaiseTableRepairRequiredError(Table());
  // A header that failed a check, or one left by an interrupted write, is looked at again next time.
  FDiskHeaderKnown = !FWriting;
}

void TKVRTableFileManager::LoadHeader() {
  // Fields are found by position alone: the reads must follow the order and types of the writes in
  // SaveHeader, and a new field needs the same place in both.
  TKVRMemoryStream& S = FHeaderStream;
  FCheckSum = S.ReadLongWord();
  ReadDigest(S, FSignatureDigest);
  FCharacterSet = S.ReadInteger();
  FEncrypted = S.ReadBoolean();
  ReadDigest(S, FPasswordDigest);
  FUpdateCounter = S.ReadInteger();
  FNextFreeNumber = S.ReadInteger();
  FNextNumber = S.ReadInteger();
  FWriting = S.ReadBoolean();
}

// Checksum and encryption state are taken from the table just before a header is saved, so a
// change to either reaches the file. Signature and character set keep the values last loaded or
// initialized.
void TKVRTableFileManager::TakeTableHeaderFields() {
  TKVRStorageTable& T = Table();
  FCheckSum = T.CheckSum();
  FEncrypted = T.Encrypted();
  if (!FEncrypted) FPasswordDigest.fill(0);
}

void TKVRTableFileManager::SaveHeader(bool IncUpdateCounter) {
  TakeTableHeaderFields();
  // Other sessions compare this counter with their own and discard their buffers when it differs.
  // WriteChanges moves it once per write: through MarkWriting for shared tables, in the closing
  // header for private ones.
  if (IncUpdateCounter) IncrementCounter(FUpdateCounter, 1);
  TKVRMemoryStream& S = FHeaderStream;
  S.WriteTKVRLongWord(FCheckSum);
  WriteDigest(S, FSignatureDigest);
  S.WriteInteger(FCharacterSet);
  S.WriteBoolean(FEncrypted);
  WriteDigest(S, FPasswordDigest);
  S.WriteInteger(FUpdateCounter);
  S.WriteInteger(FNextFreeNumber);
  S.WriteInteger(FNextNumber);
  S.WriteBoolean(FWriting);
}

void TKVRTableFileManager::KeepHeaderFields() {
  // As SaveHeader would have written them; the next number is kept by the journal itself.
  TakeTableHeaderFields();
  TKeptHeader& K = FJournalHeader;
  K.CheckSum = FCheckSum;
  K.SignatureDigest = FSignatureDigest;
  K.CharacterSet = FCharacterSet;
  K.Encrypted = FEncrypted;
  K.PasswordDigest = FPasswordDigest;
  K.NextFreeNumber = FNextFreeNumber;
  K.UpdateCounter = FUpdateCounter;
  K.Writing = FWriting;
}

// Counterpart of KeepHeaderFields, except that FNextNumber comes from FJournalNextNumber. Only
// memory changes; nothing is written to the file.
void TKVRTableFileManager::RestoreHeaderFields() {
  const TKeptHeader& K = FJournalHeader;
  FCheckSum = K.CheckSum;
  FSignatureDigest = K.SignatureDigest;
  FCharacterSet = K.CharacterSet;
  FEncrypted = K.Encrypted;
  FPasswordDigest = K.PasswordDigest;
  FNextFreeNumber = K.NextFreeNumber;
  FNextNumber = FJournalNextNumber;
  FUpdateCounter = K.UpdateCounter;
  FWriting = K.Writing;
}

// Fills FHeaderStream only. WriteHeaderToDisk enciphers that stream in place, so each write needs
// a fresh BuildHeader; writing twice from one build would encipher the header twice.
void TKVRTableFileManager::BuildHeader(bool IncUpdateCounter) {
  StampHeader();
  FHeaderStream.SetSize(ActualHeaderSize());
  FHeaderStream.SetPosition(0);
  FHeaderStream.Clear();
  FHeaderStream.SetPosition(0);
  SaveHeader(IncUpdateCounter);
}

// Compares the file's header with what the table and its owner expect. Encryption comes first,
// because a header deciphered with the wrong key has no usable fields and should be reported as a
// password or status mismatch, not as a wrong structure.
void TKVRTableFileManager::CheckHeader() {
  TKVRStorageTable& T = Table();
  if (T.Encrypted()) {
    if (!FEncrypted) RaiseTableMetadataError(T, SKVREncryptionStatusMismatch);
    if (FPasswordDigest != FOwner.EncryptionPasswordDigest()) RaiseTableMetadataError(T, SKVREncryptionPasswordMismatch);
  } else if (FEncrypted) {
    // Enciphered buffers would be read as plain rows.
    RaiseTableMetadataError(T, SKVREncryptionStatusMismatch);
  }
  if (FCharacterSet != FOwner.CharacterSet()) RaiseTableMetadataError(T, SKVRCharacterSetMismatch);
  if (!FOwner.ValidateSignature(FSignatureDigest)) RaiseTableMetadataError(T, SKVRSignatureMismatch);
  if (!T.UpdatingCheckSum() && FCheckSum != T.CheckSum()) RaiseTableMetadataError(T, SKVRStructureMismatch);
}

void TKVRTableFileManager::AssignHeader(TKVRTableFileManager& SourceManager) { (void)SourceManager; }

void TKVRTableFileManager::WriteHeaderToDisk() {
  const int32_t Size = ActualHeaderSize();
  if (Table().Encrypted()) Encipher(FHeaderStream, 0, Size, Size);
  // False during the write, so that a failed one leaves the disk header unknown and it is read
  // again.
  FDiskHeaderKnown = false;
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Write(FHeaderStream.Memory(), Size) < Size) CorruptError(SKVRFlushingHeader);
  FDiskHeader.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + Size);
  FDiskHeaderKnown = !FWriting;
}

// ---- Writing and transactions ----

void TKVRTableFileManager::StartWriting() {
  // Under wbNever StartTransaction has already looked for changes, and under wbWhenFull the
  // exclusive lock keeps other writers out.
  if (FWriteBehavior == wbNormal) CheckForChanges();
}

void TKVRTableFileManager::MarkWriting() {
  // A second call before the write does nothing: it would save the marked header as the one to put
  // back and raise the counter again.
  if (!HasChanges() || FWritingMarked) return;
  const TKVRStorageTable& T = Table();
  if (T.Temporary() || T.TemporaryForSession()) return;
  // The bytes last read or written are the disk's: no other session writes while this one holds the
  // table for its change. A file being created has no header yet, and nothing to put back.
  const auto Size = static_cast<int32_t>(ActualHeaderSize());
  FHeaderBeforeMark = FDiskHeader;
  if (FHeaderBeforeMark.size() != static_cast<size_t>(Size)) {
    FHeaderBeforeMark.assign(static_cast<size_t>(Size), 0);
    FFileStream->Seek(0, orBeginning);
    if (FFileStream->Read(FHeaderBeforeMark.data(), Size) < Size) FHeaderBeforeMark.clear();
  }
  // The mark reaches the file before any buffer does. From here until the closing header, whoever
  // reads the header can tell that the buffers may be half written.
  FWriting = true;
  BuildHeader(true);
  WriteHeaderToDisk();
  FWritingMarked = true;
}

// Works only while the mark is all that has been written. WriteChanges clears FWritingMarked
// before it flushes, because the old header would no longer fit a file with new buffers.
void TKVRTableFileManager::UnmarkWriting() {
  if (!FWritingMarked) return;
  FWritingMarked = false;
  FWriting = false;
  if (FHeaderBeforeMark.empty()) return;
  FDiskHeaderKnown = false;
  FFileStream->Seek(0, orBeginning);
  const auto Size = static_cast<int32_t>(FHeaderBeforeMark.size());
  if (FFileStream->Write(FHeaderBeforeMark.data(), Size) < Size) CorruptError(SKVRFlushingHeader);
  // FDiskHeaderKnown is still false and FUpdateCounter still has the raised value; CancelChanges
  // and Rollback go on to ReadHeader, which sets both right.
  FDiskHeader = FHeaderBeforeMark;
}

bool TKVRTableFileManager::WriteChanges(bool FlushToDisk) {
  if (!HasChanges()) return false;
  TKVRStorageTable& T = Table();
  const bool Private = T.Temporary() || T.TemporaryForSession();
  // With counter 41 on a shared table, MarkWriting writes 42 with the mark, FlushBuffers writes
  // the buffers, and the last header carries 42 without the mark. A private table is not marked,
  // so its counter goes to 42 in BuildHeader instead.
  MarkWriting();
  FWritingMarked = false;
  const bool Result = FlushBuffers();
  FWriting = false;
  BuildHeader(Private);
  WriteHeaderToDisk();
  if (FlushToDisk && !Private) FFileStream->Flush();
  // Cleared last, so that after a failed write the header still counts as changed.
  FModified = false;
  return Result;
}

// Writes neither the mark nor a new counter, so sessions that read the new header keep their
// buffers.
bool TKVRTableFileManager::WriteUncountedChanges() {
  if (!HasChanges()) return false;
  FlushBuffers();
  FWriting = false;
  BuildHeader(false);
  WriteHeaderToDisk();
  FModified = false;
  return true;
}

void TKVRTableFileManager::CancelChanges() {
  // Buffers are discarded even if putting back or reading the header fails. Normally ReadHeader
  // runs first and returns the next number and free number to their values on disk.
  TFinally Discard([this] { DiscardBuffers(true); });
  UnmarkWriting();
  FWriting = false;
  ReadHeader(false);
}

void TKVRTableFileManager::StartTransaction() {
  // Changes pending under wbWhenFull were made before the transaction and go out now, or a
  // rollback would lose them with its own. Under wbNormal the check lets the transaction start
  // from what other sessions last wrote.
  switch (FWriteBehavior) {
    case wbNever:
      break;
    case wbNormal:
      CheckForChanges();
      break;
    case wbWhenFull:
      WriteChanges(false);
      break;
  }
  FWriteBehavior = wbNever;
}

void TKVRTableFileManager::Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  // If this throws, the behavior stays wbNever and the caller can still roll back.
  WriteChanges(FlushAfterCommit);
  if (AdjustBuffersAfterCommit) AdjustBuffers(false);
  ResetWriteBehavior();
}

void TKVRTableFileManager::Rollback() {
  TFinally Reset([this] {
    DiscardBuffers(true);
    ResetWriteBehavior();
  });
  // The old header must be back in the file before ReadHeader, which would otherwise load the
  // marked one and raise the repair error.
  UnmarkWriting();
  ReadHeader(false);
}

void TKVRTableFileManager::JournalChanges(TKVRRollbackJournal& Journal) {
  // Stays false on the early returns, so that RestoreAfterRollBack leaves the buffers of a file
  // that gave nothing to the journal alone. It turns true only at the end, once all that is needed
  // to go back is recorded.
  FJournaledChanges = false;
  if (!HasChanges() || !FFileStream) return;
  const TKVRStorageTable& T = Table();
  if (T.Temporary() || T.TemporaryForSession()) return;
  // Images are read from the file as it is now, so this has to run before MarkWriting and the
  // buffer writes change it.
  const int64_t Size = FFileStream->Size();
  const int32_t File = Journal.AddFile(FullFileName(), Size);
  const int32_t HeaderSize = ActualHeaderSize();
  Journal.AddImage(File, *FFileStream, 0, HeaderSize);
  // Buffers begin at AvailableHeaderSize; ActualHeaderSize is the part read and written as the
  // header.
  const int64_t First = AvailableHeaderSize();
  const int32_t Size1 = BufferSize();
  FJournaledNumbers.clear();
  if (FEmptied) {
    // The write cuts the file: all of it may have to come back.
    for (int64_t Offset = First; Offset < Size; Offset += KVRBackupChunkSize)
      Journal.AddImage(File, *FFileStream, Offset, KVRBackupChunkSize);
  }
  for (int32_t I = 0; I < FWriteBufferCount; ++I) {
    const TKVRTableFileBuffer* B = FBuffersToWrite[static_cast<size_t>(I)];
    if (B != nullptr) FJournaledNumbers.push_back(B->FNumber);
  }
  if (!FEmptied && !FJournaledNumbers.empty()) {
    // Neighbouring buffers go to the journal as one image (up to a backup chunk), read at once.
    if (!std::is_sorted(FJournaledNumbers.begin(), FJournaledNumbers.end()))
      std::sort(FJournaledNumbers.begin(), FJournaledNumbers.end());
    // At least one buffer per image, even if a buffer is larger than a chunk. The limit also keeps
    // the byte count of a longer run within a chunk.
    const size_t RunLimit = static_cast<size_t>(std::max(1, KVRBackupChunkSize / std::max(Size1, 1)));
    // Numbers 3, 4, 5 and 9, with a limit of 3 or more, give two images: three buffers from First
    // + 2 * Size1, then one from First + 8 * Size1.
    for (size_t I = 0; I < FJournaledNumbers.size();) {
      size_t J = I + 1;
      while (J < FJournaledNumbers.size() && J - I < RunLimit && FJournaledNumbers[J] == FJournaledNumbers[J - 1] + 1)
        ++J;
      Journal.AddImage(File, *FFileStream, First + static_cast<int64_t>(FJournaledNumbers[I] - 1) * Size1,
                       static_cast<int32_t>(J - I) * Size1);
      I = J;
    }
  }
  FJournaledHeader.assign(static_cast<size_t>(HeaderSize), 0);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Read(FJournaledHeader.data(), HeaderSize) < HeaderSize) FJournaledHeader.clear();
  FJournaledEmptied = FEmptied;
  FJournaledChanges = true;
}

void TKVRTableFileManager::RestoreAfterRollBack() noexcept {
  ForgetWindow();
  if (!FJournaledChanges) return;
  FJournaledChanges = false;
  FWritingMarked = false;
  FWriting = false;
  bool Whole = true;
  // The file has its old bytes back while the cache holds the new ones, so each buffer of the
  // failed write is queued again as modified, and FWriteFlag keeps it from being listed twice. One
  // buffer missing from the cache means the change can no longer be written whole, so all of it is
  // given up.
  for (const int32_t Number : FJournaledNumbers) {
    TKVRTableFileBuffer* B = LookupBuffer(Number);
    if (B == nullptr) {
      Whole = false;
      break;
    }
    B->FModified = true;
    if (!B->FWriteFlag) {
      B->FWriteFlag = true;
      AddToWriteList(B);
    }
  }
  if (!Whole) {
    // Written bytes the file no longer holds would otherwise be read from the cache.
    DiscardBuffers(false);
    try {
      ReadHeader(false);
    } catch (...) {
      FDiskHeaderKnown = false;
    }
    return;
  }
  FEmptied = FJournaledEmptied;
  FModified = true;
  FDiskHeader = FJournaledHeader;
  FDiskHeaderKnown = !FDiskHeader.empty();
}

void TKVRTableFileManager::IncNextNumber() {
  ++FNextNumber;
  FModified = true;
}

int64_t TKVRTableFileManager::MaximumSize() { return FOwner.FileManager().MaximumFileSize(); }

void TKVRTableFileManager::CheckFull() {
  // Every append asks; the sizes it depends on stay put while the file is open.
  if (FNextNumber < FFitsBelow) return;
  // Held in 64 bits, as number times size can pass the range of int32_t.
  const int64_t Size = BufferSize();
  const int64_t Header = AvailableHeaderSize();
  const int64_t Limit = MaximumSize();
  if (static_cast<int64_t>(FNextNumber) * Size + Header > Limit)
    throw EKVRException(KVR_ERROR_FULL, FormatString(SKVRErrorFull, Table().TypeName(), Table().Name(), FullFileName()));
  // First number that no longer fits. With a limit of 40960 and 4096 each for header and buffer it
  // is 36864 / 4096 + 1 = 10: buffer 9 ends exactly at the limit, so numbers up to 9 skip the
  // calculation.
  if (Size > 0) FFitsBelow = static_cast<int32_t>(std::min<int64_t>((Limit - Header) / Size + 1, INT32_MAX));
}

// ---- Verification ----

bool TKVRTableFileManager::Verify(bool& FoundErrors, bool RepairErrors) {
  bool HeaderErrors = false;
  bool BufferErrors = false;
  bool Result = true;
  // Buffers are looked at only when VerifyHeader returns true. An error that was repaired still
  // counts as found.
  if (VerifyHeader(HeaderErrors, RepairErrors)) Result = VerifyBuffers(BufferErrors, RepairErrors);
  FoundErrors = HeaderErrors || BufferErrors;
  return Result;
}

bool TKVRTableFileManager::VerifyHeader(bool& FoundErrors, bool Repair) {
  const std::u16string Name = BufferName();
  auto Finding = [&](const std::u16string& Text) {
    VerifyError(Text, Repair);
    FoundErrors = true;
  };
  if (FWriting) {
    Finding(SKVRWriteInterrupted);
    if (Repair) {
      FWriting = false;
      FModified = true;
    }
  }
  const int64_t FileSize = FFileStream->Size();
  const int32_t Available = AvailableHeaderSize();
  if (FileSize > Available) {
    const int64_t Count = (FileSize - Available) / BufferSize();
    // With 4096-byte buffers and 10000 bytes after the header, Count is 2 and 1808 bytes are left
    // over. A repair cuts these off, and the next number must then be 3.
    if ((FileSize - Available) % BufferSize() != 0) {
      Finding(FormatString(SKVRInvalidBoundary, Name));
      if (Repair) {
        ForgetWindow();
        FFileStream->SetSize(Count * BufferSize() + Available);
      }
    }
    if (FNextNumber != Count + 1) {
      Finding(FormatString(SKVRInvalidTotalCount, Name, static_cast<int64_t>(FNextNumber) - 1));
      if (Repair) {
        FNextNumber = static_cast<int32_t>(std::min<int64_t>(Count + 1, INT32_MAX));
        FModified = true;
      }
    }
    // Checked after the count, so that in a repair the range is measured against the corrected
    // FNextNumber. 0 stands for no free buffer; any other value must be below FNextNumber.
    if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) {
      Finding(FormatString(SKVRInvalidFreePointer, Name, FNextFreeNumber));
      if (Repair) SetNextFreeNumber(0);
    }
  } else {
    if (FNextNumber != 1) {
      Finding(FormatString(SKVRInvalidTotalCount, Name, static_cast<int64_t>(FNextNumber) - 1));
      if (Repair) {
        FNextNumber = 1;
        FModified = true;
      }
    }
    if (FNextFreeNumber != 0) {
      Finding(FormatString(SKVRInvalidFreePointer, Name, FNextFreeNumber));
      if (Repair) SetNextFreeNumber(0);
    }
  }
  return true;
}

bool TKVRTableFileManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  (void)FoundErrors;
  (void)Repair;
  return true;
}

void TKVRTableFileManager::VerifyError(std::u16string_view Message, bool Repair, std::u16string_view ObjectTypeName,
                                       std::u16string_view ObjectName) {
  TKVRStorageTable& T = Table();
  const char16_t* Fix = Repair ? SKVRFixed : SKVRNotFixed;
  if (ObjectTypeName.empty() && ObjectName.empty())
    FOwner.LogMessage(FormatString(SKVRVerifyError, T.Name(), T.TypeName(), FullFileName(), Message, Fix));
  else
    FOwner.LogMessage(FormatString(SKVRVerifyErrorIn, ObjectTypeName, ObjectName, T.Name(), T.TypeName(),
                                   FullFileName(), Message, Fix));
}

// ---- Backup record ----

int32_t TKVRTableFileManager::ProgressPercent(int64_t Current, int64_t Total) {
  // A total of zero counts as done, which also avoids the division. Fractions are cut off: 1 of 3
  // gives 33.
  if (Total <= 0) return 100;
  return static_cast<int32_t>(static_cast<double>(Current) / static_cast<double>(Total) * 100.0);
}

void TKVRTableFileManager::BackupError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_BACKUP,
                      FormatString(SKVRErrorBackup, FOwner.DatabaseTypeName(), FOwner.DatabaseName(), Detail));
}

void TKVRTableFileManager::RestoreError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_RESTORE,
                      FormatString(SKVRErrorRestore, FOwner.DatabaseTypeName(), FOwner.DatabaseName(), Detail));
}

bool TKVRTableFileManager::Backup(TKVRStream& Target, int64_t TotalBackupSize, int64_t& CurrentSize,
                                  int32_t BackupCompression, bool WriteEmpty) {
  auto WriteCount = [&](int32_t Count) {
    if (Target.WriteInteger(Count) < 4) BackupError(FormatString(SKVRBackupWrite, FullFileName()));
  };
  try {
    // The record is a series of pieces, each led by its byte count, and ends with a count of 0. A
    // file of two and a half chunks gives three pieces and the 0; WriteEmpty gives the 0 alone.
    if (WriteEmpty) {
      WriteCount(0);
      return true;
    }
    TKVRMemoryStream Piece(FCharacterSet);
    TKVRMemoryStream Packed(FCharacterSet);
    Piece.SetBlockSize(KVRBackupChunkSize);
    Packed.SetBlockSize(KVRBackupChunkSize);
    Piece.SetSize(KVRBackupChunkSize);
    FFileStream->Seek(0, orBeginning);
    bool Continue = true;
    do {
      const int32_t Read = FFileStream->Read(Piece.Memory(), KVRBackupChunkSize);
      // The loop body runs at least once, so a file without any bytes ends in this error, not in
      // an empty record.
      if (Read <= 0) BackupError(FormatString(SKVRBackupRead, FullFileName()));
      const uint8_t* Data = Piece.Memory();
      int32_t Count = Read;
      if (BackupCompression >= 1) {
        TKVRMemoryStream In(FCharacterSet);
        In.SetMemory(Piece.Memory(), Read);
        Packed.SetPosition(0);
        FOwner.Compress(In, Packed, BackupCompression);
        Data = Packed.Memory();
        Count = Packed.Position();
      }
      WriteCount(Count);
      if (Target.Write(Data, Count) < Count) BackupError(FormatString(SKVRBackupWrite, FullFileName()));
      // Counts bytes of the file, not packed ones; Restore likewise adds the unpacked size.
      CurrentSize += Read;
      Continue = FOwner.CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize));
    } while (Continue && FFileStream->Position() < FFileStream->Size());
    // Written after a cancel too, so the record still has its end; the false result tells the
    // caller that it is incomplete.
    WriteCount(0);
    return Continue;
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_BACKUP) throw;
    BackupError(FormatString(SKVRBackupRestoreUnknown, FullFileName(), E.ErrorMsg()));
  } catch (const std::exception& E) {
    BackupError(FormatString(SKVRBackupRestoreUnknown, FullFileName(), ExceptionDetail(E)));
  }
}

bool TKVRTableFileManager::Restore(TKVRStream& Source, int64_t TotalBackupSize, int64_t& CurrentSize,
                                   int32_t BackupCompression) {
  // A chunk holds at most one piece, or its zlib stream, which deflate keeps within a few bytes of
  // the piece; anything larger cannot have come from Backup.
  const int32_t MaxChunk = BackupCompression >= 1 ? 2 * KVRBackupChunkSize : KVRBackupChunkSize;
  ForgetWindow();
  try {
    FFileStream->SetSize(0);
    FFileStream->Seek(0, orBeginning);
    TKVRMemoryStream Chunk(FCharacterSet);
    TKVRMemoryStream Unpacked(FCharacterSet);
    Chunk.SetBlockSize(KVRBackupChunkSize);
    Unpacked.SetBlockSize(KVRBackupChunkSize);
    bool Continue = true;
    for (;;) {
      int32_t Count = 0;
      // Checked before Chunk is sized by it, so a damaged count ends the restore with an error
      // instead of a huge or negative allocation.
      if (Source.ReadInteger(Count) < 4 || Count < 0 || Count > MaxChunk)
        RestoreError(FormatString(SKVRRestoreRead, FullFileName()));
      if (Count == 0) break;
      Chunk.SetSize(Count);
      if (Source.Read(Chunk.Memory(), Count) < Count) RestoreError(FormatString(SKVRRestoreRead, FullFileName()));
      const uint8_t* Data = Chunk.Memory();
      int32_t DataCount = Count;
      if (BackupCompression >= 1) {
        // Both streams serve every chunk, so both go back to the start; Unpacked.Position() is
        // then the size of this piece alone.
        Chunk.SetPosition(0);
        Unpacked.SetPosition(0);
        // A chunk unpacks to one piece at most.
        FOwner.Decompress(Chunk, Unpacked, KVRBackupChunkSize);
        Data = Unpacked.Memory();
        DataCount = Unpacked.Position();
      }
      if (DataCount > 0 && FFileStream->Write(Data, DataCount) < DataCount)
        RestoreError(FormatString(SKVRRestoreWrite, FullFileName()));
      CurrentSize += DataCount;
      Continue = FOwner.CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize));
      // The earlier contents were cut at the start, so a cancel leaves the file with just the
      // pieces written so far.
      if (!Continue) break;
    }
    return Continue;
  } catch (const EKVRException& E) {
    if (E.ErrorCode() == KVR_ERROR_RESTORE) throw;
    RestoreError(FormatString(SKVRBackupRestoreUnknown, FullFileName(), E.ErrorMsg()));
  } catch (const std::exception& E) {
    RestoreError(FormatString(SKVRBackupRestoreUnknown, FullFileName(), ExceptionDetail(E)));
  }
}

// Each stretch of ChainSize bytes gets its own Encrypt call: a Count of 10000 with a ChainSize of
// 4096 gives 4096, 4096 and 1808 bytes. ChainSize must be above 0, or the loop would not advance.
void TKVRTableFileManager::Encipher(TKVRMemoryStream& Stream, int32_t Offset, int32_t Count, int32_t ChainSize) {
  for (int32_t P = Offset; P < Offset + Count; P += ChainSize) {
    Stream.SetPosition(P);
    Stream.Encrypt(std::min(ChainSize, Offset + Count - P));
  }
}

// Needs the Offset and ChainSize that Encipher was given, since the stretches must begin at the
// same bytes.
void TKVRTableFileManager::Decipher(TKVRMemoryStream& Stream, int32_t Offset, int32_t Count, int32_t ChainSize) {
  for (int32_t P = Offset; P < Offset + Count; P += ChainSize) {
    Stream.SetPosition(P);
    Stream.Decrypt(std::min(ChainSize, Offset + Count - P));
  }
}

void TKVRTableFileManager::CorruptError(std::u16string_view Message) {
  throw EKVRException(KVR_ERROR_CORRUPT, FormatString(SKVRErrorCorrupt, Table().TypeName(), Table().Name(), Message));
}

// The qualified call keeps to this class's CorruptError even where a derived class has its own.
void TKVRTableFileManager::InvalidNumberError() {
  TKVRTableFileManager::CorruptError(FormatString(SKVRCacheInvalidNumber, BufferName()));
}

}  // namespace kvr
