// The database object's shared query over an engine query data set, for the framework's tests of
// lookup lists: it counts its runs and closes. GUI thread only.
#pragma once

#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwservices.h"

#include <cstdint>
#include <string_view>

namespace kvr {

// The shared query of the database object: a query data set on the test database, counting its runs.
class TEngineQueryRunner : public TfwQueryRunner {
 public:
  explicit TEngineQueryRunner(TKVRQuery& Query) : FQuery(Query) {}
  bool Refresh(std::u16string_view SQL) override {
    ++Runs;
    FQuery.Close();
    FQuery.SetSQLText(SQL);
    FQuery.Open();
    if (FQuery.Active()) FQuery.First();
    return FQuery.Active();
  }
  int32_t FieldCount() override { return FQuery.FieldCount(); }
  bool Eof() override { return FQuery.Eof(); }
  void Next() override { FQuery.Next(); }
  std::u16string AsString(int32_t Index) override { return FQuery.Fields(Index)->AsString(); }
  int32_t AsInteger(int32_t Index) override { return FQuery.Fields(Index)->AsInteger(); }
  void Close() override {
    ++Closes;
    FQuery.Close();
    FQuery.UnPrepare();
  }
  int Runs = 0;
  int Closes = 0;

 private:
  TKVRQuery& FQuery;
};

// Services whose shared query is Runner.
class TQueryServices : public TfwFrameworkServices {
 public:
  explicit TQueryServices(TfwQueryRunner* Runner) : FRunner(Runner) {}
  TfwSystemSettings& SystemSettings() override { return FSettings; }
  TfwQueryRunner* ExecQ() override { return FRunner; }

 private:
  TfwSystemSettings FSettings;
  TfwQueryRunner* FRunner;
};

}  // namespace kvr
