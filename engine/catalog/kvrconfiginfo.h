// The lists that exist only to define information tables of the Configuration database: the engine
// log, file and buffer statistics, backups and update files in stores, server sessions with their
// locks and statistics, and the statements logged. None holds objects; the session manager creates a
// table by name, lets the list define it, and fills it from the running engine. TKVRLog is the lockable
// object through which the engine log is locked in the configuration lock file. Definitions are
// constant data: any thread may read them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/kvrlockable.h"

namespace kvr {

// "LogEvents": one row per event of the engine log.
class TKVRLogEvents : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "FileIOStatistics": one row per file of the buffered file manager.
class TKVRFileIOStatistics : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "SessionStatistics": the table buffers of the sessions of a local engine.
class TKVRSessionStatistics : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "Backups": one row per backup file in the backups store.
class TKVRBackups : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "ServerSessions": one row per session of the database server.
class TKVRServerSessions : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "ServerSessionLocks": one row per lock a server session holds.
class TKVRServerSessionLocks : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "ServerSessionStatistics": the table buffers of the database server's sessions.
class TKVRServerStatistics : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "Updates": one row per update file in the updates store.
class TKVRUpdates : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// "LoggedStatements": one row per statement recorded while statement logging is on.
class TKVRStatementsLogged : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// The engine log's region of the configuration lock file: byte 8193 is its update lock, the 4096 bytes
// from 8194 its read and write area (a reader takes the byte of its slot, a writer the whole area).
class TKVRLog : public TKVRLockableConfigObject {
 public:
  using TKVRLockableConfigObject::TKVRLockableConfigObject;
  std::u16string GetTypeName() const override { return u"log"; }
  // Read and write: 4096 bytes from 8194, lock index 3; transaction: byte 8193, index 2; no other.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
};

}  // namespace kvr
