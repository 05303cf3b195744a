// The stored-procedure data set: calls one procedure of an engine database by name. Preparing fetches
// its parameter list from the catalog into Params; executing passes the input values, brings back the
// output and result values and, when the procedure returns a result set, opens the data set over it.
// Threads: the thread that owns the component's session, as every data set.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/components/kvrstmtdataset.h"
#include "platform/data/dbparams.h"

namespace kvr {

class TKVRProcedureManager;

inline constexpr std::u16string_view SKVRNoProcedureName = u"No procedure name specified";

class TKVRStoredProc : public TKVRStatementDataSet {
 public:
  explicit TKVRStoredProc(TComponent* AOwner) : TKVRStatementDataSet(AOwner) {}
  // Disconnects (closes, then unprepares).
  ~TKVRStoredProc() override;
  std::u16string ClassName() const override { return u"TKVRStoredProc"; }

  const std::u16string& StoredProcName() const { return FProcName; }
  // While loading only stored. Otherwise the component is disconnected first, whatever the name; a
  // name equal ignoring case changes nothing more, another is stored and empties Params.
  void SetStoredProcName(std::u16string_view Value);

  // Prepare: "No procedure name specified" for an empty name; parameters past the end of Params are
  // added with the catalog's name, kind and type, the others keep name and kind and take the type.
  TKVRProcedureManager* ProcedureHandle() const { return FProcedureHandle; }
  // Closed required: takes dbfOpened, prepares when needed and calls the procedure. A result set
  // leaves the data set open on it (the flag kept until it closes); none gives the flag back at once,
  // as does a failure.
  void ExecProc() { ExecuteOpening(); }

  void PSSetCommandText(const std::u16string& CommandText) override;
  void PSExecute() override { ExecProc(); }

 protected:
  void CheckPreparable() const override;
  void CheckExecutable() const override { CheckPreparable(); }
  void PrepareHandle(TKVRDatabaseManager& Database) override;
  void FreeHandle(TKVRDatabaseManager* Database) override;
  std::unique_ptr<TKVRCursor> Execute() override;

 private:
  TKVRProcedureManager* FProcedureHandle = nullptr;
  std::u16string FProcName;
};

}  // namespace kvr
