// The database component: the connection through which programs and data sets reach one database of
// the engine. It is bound to one session component (opened on demand), holds the session manager's
// database manager while connected, runs explicit transactions and keeps the list of database-bound
// data sets attached to it. DatabaseName is the alias data sets and the session find it by; Database
// the engine's database it opens. Used by the thread that owns it; no locking of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/kvrcompsession.h"
#include "platform/data/dbconnection.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TKVRDatabaseManager;
class TKVRDBDataSet;
class TKVRQuery;
class TKVRScript;

inline constexpr std::u16string_view SKVRDatabaseClosed = u"Cannot perform this operation on a closed database";
inline constexpr std::u16string_view SKVRDatabaseOpen = u"Cannot perform this operation on an open database";
inline constexpr std::u16string_view SKVRDatabaseNameMissing = u"Database name is missing";
inline constexpr std::u16string_view SKVRNoActiveTransaction = u"Database '%s' has no active transaction";
inline constexpr std::u16string_view SKVRActiveTransaction = u"Database '%s' already has an active transaction";
inline constexpr std::u16string_view SKVRInvalidTransactionTable =
    u"Invalid table name passed to StartTransaction in position %s";
inline constexpr std::u16string_view SKVRDuplicateDatabaseName = u"Database name '%s' already exists";

using TKVRStringsArray = std::vector<std::u16string>;

class TKVRDatabase : public TCustomConnection {
 public:
  // Bound to the owner when it is a session, else to the default session, whose name it takes.
  explicit TKVRDatabase(TComponent* AOwner);
  // Closes (closing its data sets first) and leaves its session's list.
  ~TKVRDatabase() override;
  std::u16string ClassName() const override { return u"TKVRDatabase"; }

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }
  // The engine's open database; nullptr while closed. Connected exactly while it is set.
  TKVRDatabaseManager* Handle() const { return FHandle; }
  bool InTransaction() const { return FInTransaction; }
  // The session bound; nullptr only once the default session itself is gone.
  TKVRSession* Session() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  // Outstanding opens through the session's OpenDatabase; 0 after a disconnect.
  int32_t RefCount() const { return FRefCount; }

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  // Equal names (ignoring case and trailing blanks) do nothing; SKVRDatabaseOpen while open; then
  // ValidateName.
  void SetDatabaseName(std::u16string_view Value);
  const std::u16string& Database() const { return FDatabase; }
  void SetDatabase(std::u16string_view Value);
  const std::u16string& SessionName() const { return FSessionName; }
  // A different name (exact comparison): SKVRDatabaseOpen while open; the component is bound to the
  // session of that name when one exists.
  void SetSessionName(std::u16string_view Value);
  bool KeepConnection() const { return FKeepConnection; }
  // Switching it off while nothing references the database closes it.
  void SetKeepConnection(bool Value);

  // Passed on to the statement shortcuts' temporary components.
  TKVRComponentProgressEvent OnProgress;
  TKVRComponentStatusEvent OnStatusMessage;
  TKVRComponentLogEvent OnLogMessage;

  // ---- Statement shortcuts ----
  // Opens, then runs SQL in this database through Query, or through a temporary query that takes this
  // component's three events and is freed afterwards, also on failure. Params, when given, go in and
  // come back with the output values. A caller's query keeps its events and any result set open.
  // Answers the rows affected.
  int32_t Execute(std::u16string_view SQL, TParams* Params = nullptr, TKVRQuery* Query = nullptr);
  // The same for a script, through Script or a temporary script.
  void ExecuteScript(std::u16string_view SQL, TParams* Params = nullptr, TKVRScript* Script = nullptr);

  // ---- Transactions ----
  // SKVRDatabaseClosed; SKVRActiveTransaction; then a transaction over Tables (all tables when
  // empty) waiting Timeout ms for locks (-1: the engine's default). An abort raises EAbort, another
  // failure EKVRError; InTransaction then stays false.
  virtual void StartTransaction(const TKVRStringsArray& Tables, int32_t Timeout);
  // Each element must be a text (8- or 16-bit); another kind raises SKVRInvalidTransactionTable with
  // its zero-based position.
  void StartTransaction(const std::vector<Variant>& Tables, int32_t Timeout);
  // SKVRDatabaseClosed, then EndTransaction.
  virtual void Commit(bool ForceFlush);
  virtual void Rollback();
  // SKVRNoActiveTransaction unless in a transaction; then the engine's commit (Flush = ForceFlush,
  // locks released) or rollback. After success, or an abort (which raises EAbort), InTransaction is
  // false; another failure raises EKVRError and leaves it set.
  void EndTransaction(bool Commit, bool ForceFlush);
  // SKVRDatabaseClosed; false outside a transaction; for named tables whether TableName is one of
  // them; for all tables whether the database has a table of that name. A failure other than a
  // missing table raises EKVRError.
  bool TableInTransaction(std::u16string_view TableName);

  // ---- Data sets ----
  // Disconnects every attached data set, last first, until none is left.
  void CloseDataSets();
  // The attached data set at Index; ERangeError outside the list.
  TKVRDBDataSet* GetDataSet(int32_t Index) const;
  // Nothing for an empty name or without a session. Another component of the session with that
  // DatabaseName raises SKVRDuplicateDatabaseName, unless it is temporary and unreferenced: then it is
  // freed and the name is free.
  void ValidateName(std::u16string_view Name);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return FHandle != nullptr; }
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TKVRSession;
  // Binds the component to the session named SessionName (Connect: an unknown name raises and the
  // session is connected afterwards); the name is validated in the session bound.
  void BindSession(bool Connect);
  // The session is going away: close, then bind to the default session (none when that one goes).
  void SessionGone(TKVRSession* Gone);
  void Unbind();
  void CheckOpen() const;

  bool FKeepConnection = true;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  TKVRDatabaseManager* FHandle = nullptr;
  bool FInTransaction = false;
  TKVRStringsArray FTransactionTables;
  TKVRSession* FSession = nullptr;
  std::u16string FSessionName;
  std::u16string FDatabaseName;
  std::u16string FDatabase;
};

}  // namespace kvr
