// The framework services the data layer gives the shared dialogs: the global settings object, the
// connection's state, the shared query and queries of the caller's own. Install once at start-up on
// the GUI thread.
#pragma once

#include "framework/dialogs/fwservices.h"

#include <memory>

namespace kvr {

class TfwQuery;

// A query runner over a framework query; what the database raises reaches the caller.
class TfwQueryRunnerOver : public TfwQueryRunner {
 public:
  explicit TfwQueryRunnerOver(TfwQuery* aQuery, bool aOwned);
  ~TfwQueryRunnerOver() override;
  bool Refresh(std::u16string_view SQL) override;
  int32_t FieldCount() override;
  bool Eof() override;
  void Next() override;
  std::u16string AsString(int32_t Index) override;
  int32_t AsInteger(int32_t Index) override;
  std::vector<uint8_t> AsBytes(int32_t Index) override;
  void Close() override;
  bool Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) override;

 private:
  TfwQuery* FQuery;
  bool FOwned;
};

class TfwDataServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override;
  // The database object's shared query while connected; nullptr otherwise.
  TfwQueryRunner* ExecQ() override;
  bool DBConnected() override;
  // To the database object's message-log hook, when the shell set one.
  void AddToMessageLog(std::u16string_view aText, std::u16string_view aClass) override;
  // The database object's edit history while connected.
  void LogEditHistory(std::u16string_view aLinkTable, std::u16string_view aChangeType, int32_t aStatusID,
                      int32_t aLinkID) override;
  std::u16string EngineVersion() override;
  std::u16string DatabaseName() override;
  std::u16string SessionName() override;
  std::u16string ConnectionDetails() override;
  std::unique_ptr<TfwQueryRunner> NewQuery() override;
  // While connected, the visible resource of that name (ResByName); nullptr for none.
  const TfwResourceText* ResByName(std::u16string_view aName) override;
  // The database's settings store while connected; the built-in one in memory otherwise, so that
  // nothing is written to a database that is not there.
  TfwSettingsStore& SysIni() override;

 private:
  std::unique_ptr<TfwQueryRunnerOver> FExecQ;
  TfwQuery* FExecQuery = nullptr;
};

// Installs the data layer's services (kept for the life of the process).
void InstallDataServices();

}  // namespace kvr
