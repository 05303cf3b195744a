// What table storage needs of the table it stores and of the table manager that owns its files: the
// table definition as the files see it (sizes, encryption, checksum, lock and object state, identity
// columns) and the session services they call (file manager, settings, change checks, logging,
// progress, compression, large objects, evaluation). The catalog table and the table manager
// implement these; storage never reaches past them. Used on the owning session's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRFileManager;
class TKVRColumns;
class TKVRExprToken;
class TKVRRowValues;
class TKVRValue;

// The 16 bytes of an MD5 digest as a file header stores them.
using TKVRDigestValue = std::array<uint8_t, 16>;

// Identity state of one column of a table, by column position.
struct TKVRColumnIdentity {
  bool Identity = false;        // an identity column: the row file hands out its values
  int32_t SeedValue = 0;        // the last value of a new file (any column)
  int32_t IncrementValue = 1;   // step of the identity values
  int32_t OldPosition = -1;     // position before the alteration under way; -1 for a new column
  bool AlterRestartIdentity = false;  // the alteration restarts the identity values
};

// The stored table definition that table files read.
class TKVRStorageTable {
 public:
  virtual ~TKVRStorageTable() = default;

  // Kind word and name for messages ("table", the table's name).
  virtual std::u16string TypeName() const = 0;
  virtual std::u16string Name() const = 0;
  // Base of the file names: the table's internal name.
  virtual std::u16string InternalName() const = 0;
  // Structure checksum of the definition.
  virtual uint32_t CheckSum() const = 0;
  virtual bool Encrypted() const = 0;
  virtual bool SystemObject() const = 0;
  // Temporary: deleted with its last user. TemporaryForSession: private to one session.
  virtual bool Temporary() const = 0;
  virtual bool TemporaryForSession() const = 0;
  // Under maintenance (a working copy), and whether that copy is kept as temporary maintenance.
  virtual bool Maintenance() const = 0;
  virtual bool TemporaryMaintenance() const = 0;
  // Whether the table belongs to the database's information schema.
  virtual bool InInformationSchema() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  // No warning event when a missing file is created.
  virtual bool SuppressCreateWarning() const = 0;
  // Lock state this session holds on the table: exclusive, and transaction.
  virtual bool ExclusivelyLocked() const = 0;
  virtual bool TransactionLocked() const = 0;
  // Object state: a repair under way; the checksum being updated.
  virtual bool InRepair() const = 0;
  virtual bool UpdatingCheckSum() const = 0;
  // Bytes of a row slot (a multiple of 8, at least the column list's row size) and of the row
  // file's cache.
  virtual int32_t RowsetRowSize() const = 0;
  virtual int64_t MaxRowBufferSize() const = 0;
  // The table's columns, the hidden "__RowID" first; their row offsets lay out the row slots.
  virtual TKVRColumns& Columns() = 0;
  // Identity state of the column at Index (0 .. column count - 1).
  virtual TKVRColumnIdentity ColumnIdentity(int32_t Index) const = 0;
  // A stamp that moves whenever any column's identity flag or the column count may have changed:
  // which columns are identities, once asked, holds while it stays. 0: no such stamp, ask again.
  virtual uint32_t IdentityLayoutStamp() const { return 0; }
};

// The table manager's and its session's services that table files call.
class TKVRStorageOwner {
 public:
  virtual ~TKVRStorageOwner() = default;

  virtual TKVRStorageTable& Table() = 0;
  // The session's file manager, through which every table file is created and opened.
  virtual TKVRFileManager& FileManager() = 0;

  // ---- Engine settings of the session ----
  virtual int32_t CharacterSet() = 0;
  virtual TKVRDigestValue SignatureDigest() = 0;
  virtual TKVRDigestValue EncryptionPasswordDigest() = 0;
  // Whether a file written under Digest may be read: the configured signature's digest (or the
  // built-in default's, as the settings decide).
  virtual bool ValidateSignature(const TKVRDigestValue& Digest) = 0;
  // Extension of the row file (".KVRTbl" by default) and of backup copies (".Old").
  virtual std::u16string RowExtension() = 0;
  virtual std::u16string CopyExtension() = 0;
  virtual std::u16string TempTablesPath() = 0;
  // Raises the engine's time-stamp counter to Value when Value is larger (never lowers it).
  virtual void SetTimeStamp(int64_t Value) = 0;

  // ---- Where the files live ----
  virtual std::u16string ProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;
  virtual std::u16string DatabaseTypeName() = 0;
  virtual std::u16string DatabaseName() = 0;
  // The database's folder as a full path; valid until the owner is asked again.
  virtual const std::u16string& DatabaseFolder() = 0;
  virtual bool SessionIsolation() = 0;

  // ---- Coherence, logging and progress ----
  // True when another session changed the table's files since they were last read; each changed
  // file has then dropped its cache. Answers false without checking while this session holds the
  // table for a change.
  virtual bool CheckForChanges() = 0;
  // Before a header that changed on disk is read: the bytes a writer that died in the middle of a
  // write of changes left in place are put back (see TKVRRollbackJournal). Nothing by default.
  virtual void RecoverJournal() {}
  // An event of the engine log (Category 0 information, 1 warning, 2 error).
  virtual void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, std::u16string_view Description) = 0;
  // A maintenance message for the session's client.
  virtual void LogMessage(std::u16string_view Text) = 0;
  // The status message of verifying the table (Kind 0 started, 1 not completed, 2 done) with Text.
  virtual void VerifyStatusMessage(int32_t Kind, std::u16string_view Text) = 0;
  virtual void StartProgress() = 0;
  // False when the client asked to stop.
  virtual bool CheckProgressInterval(int32_t PercentDone) = 0;
  virtual void EndProgress() = 0;

  // ---- Compression (zlib streams, RFC 1950) ----
  // Deflates InStream from its position to its end into OutStream at its position, at Level 1..9;
  // OutStream's position ends after the bytes written.
  virtual void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) = 0;
  // Inflates one stream from InStream's position into OutStream at its position, which ends after
  // the bytes written; raises an engine error on corrupt input, 601 past MaxSize inflated bytes.
  virtual void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) = 0;

  // ---- The row's large objects and computed columns ----
  // The contents stored for a row of version RowVersion under BlockNumber.
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                              bool Decompress) = 0;
  // Stores BlobStream; BlockNumber and CompressedSize as TKVRRowValues::WriteBlobStream says.
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  // Evaluates Tokens with Row as the current row of the table's evaluation context into Result,
  // the evaluator's previous context restored in every outcome.
  virtual void EvaluateRowExpression(TKVRRowValues& Row, TKVRExprToken* Tokens, TKVRValue& Result) = 0;
};

}  // namespace kvr
