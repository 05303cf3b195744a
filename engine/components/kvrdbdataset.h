// The database-bound data set: the base of the table, query, script and stored-procedure data sets.
// It names the session and database it works in and borrows the database component from the session
// only while it has a reason to (a set of database flags): the first flag set opens the database, the
// last one cleared gives it back. While borrowed it is registered with the database component, so
// closing or freeing that component closes the data set and clears the link first.
// Threads: the owning thread, as every data set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/kvrdataset.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

class TKVRDatabase;
class TKVRDatabaseManager;
class TKVRSession;

enum TKVRDatabaseFlag : uint8_t {
  dbfOpened,     // open or executing
  dbfPrepared,   // a statement is prepared
  dbfTable,      // set by none of the data sets
  dbfFieldList,  // field definitions read without opening
  dbfIndexList,  // index definitions being read
  dbfProvider    // a provider operation or transaction
};
using TKVRDatabaseFlags = TSet<TKVRDatabaseFlag, 8>;

class TKVRDBDataSet : public TKVRDataSet {
 public:
  explicit TKVRDBDataSet(TComponent* AOwner);
  // Closes and gives back a database still borrowed.
  ~TKVRDBDataSet() override;
  std::u16string ClassName() const override { return u"TKVRDBDataSet"; }

  // The database component in use while any flag is set; nullptr otherwise.
  TKVRDatabase* Database() const { return FDatabase; }
  // Its engine database; nullptr without a database component.
  TKVRDatabaseManager* DBHandle() const;
  // The database component's session; without one the session named SessionName, else the default
  // session.
  TKVRSession* DBSession() const;
  TKVRDatabaseFlags DatabaseFlags() const { return FDatabaseFlags; }

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  // Equal names (ignoring case and trailing blanks) do nothing. The data set must be closed
  // (SDataSetOpen); a statement is unprepared; a database still borrowed refuses with
  // SKVRDatabaseOpen.
  void SetDatabaseName(std::u16string_view Value);
  const std::u16string& SessionName() const { return FSessionName; }
  // A different name (exact comparison): the data set must be closed; a statement is unprepared.
  void SetSessionName(std::u16string_view Value);

  // The session named SessionName (SKVRInvalidSessionName for an unknown one; empty is the
  // default session) opens DatabaseName: its component of that name or a temporary one, with one
  // more reference.
  TKVRDatabase* OpenDatabase();
  // One reference of Database less through its session; nothing for nullptr.
  void CloseDatabase(TKVRDatabase* Database);
  // With a cursor: the data set opens over it (CreateHandle answers it). Without: the flag taken
  // for an execution is released.
  void OpenWithHandle(std::unique_ptr<TKVRCursor> Cursor);
  // Closes the data set; the statement data sets also unprepare. The database component calls it
  // when it closes.
  virtual void Disconnect();
  // Sets or clears Flag and answers whether it was set before. Setting the first flag borrows the
  // database (when that fails no flag is set); clearing the last one gives it back. Clearing a flag
  // that is not set changes nothing.
  virtual bool SetDBFlag(TKVRDatabaseFlag Flag, bool Value);

  // ---- Provider support: each holds dbfProvider while it needs the database ----
  // With ResultSet the caller gets a new query left open on the statement's rows.
  int32_t PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                             std::unique_ptr<TDataSet>* ResultSet) override;
  std::u16string PSGetQuoteChar() override { return u"\""; }
  bool PSIsSQLBased() override { return false; }
  // Whether the database component of this session named DatabaseName is in a transaction.
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  // Commits (or rolls back) with a flush; dbfProvider is given back also when that fails.
  void PSEndTransaction(bool Commit) override;
  // The OnUpdateRecord rule first; else an update-SQL object applies Delta's change, serving Delta
  // only for the call.
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) override;

 protected:
  // The cursor OpenWithHandle was given, while it opens; a subclass's CreateHandle answers this
  // base's when UseExistingHandle.
  std::unique_ptr<TKVRCursor> CreateHandle() override;
  bool UseExistingHandle() const { return FUseExistingHandle; }
  // Statement data sets drop their prepared statement; the base has none.
  virtual void Unprepare() {}
  void InternalOpen() override;
  void InternalClose() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The database component is going: the flags and the link go without giving it back.
  void DatabaseGone();

  TKVRDatabaseFlags FDatabaseFlags;
  TKVRDatabase* FDatabase = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  bool FUseExistingHandle = false;
  std::unique_ptr<TKVRCursor> FExistingHandle;
};

}  // namespace kvr
