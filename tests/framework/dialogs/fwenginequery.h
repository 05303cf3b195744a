// The database object's shared query over an engine query data set, for the framework's tests of
// lookup lists: it counts its runs and closes. GUI thread only.
#pragma once

#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwservices.h"
#include "platform/data/dbfields.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// A query runner over a query data set: the reads and Close go to the query; how a statement runs is
// the test's own.
class TDataSetQueryRunner : public TfwQueryRunner {
 public:
  explicit TDataSetQueryRunner(TKVRQuery& Query) : FQuery(Query) {}
  int32_t FieldCount() override { return FQuery.FieldCount(); }
  bool Eof() override { return FQuery.Eof(); }
  void Next() override { FQuery.Next(); }
  std::u16string AsString(int32_t Index) override { return FQuery.Fields(Index)->AsString(); }
  int32_t AsInteger(int32_t Index) override { return FQuery.Fields(Index)->AsInteger(); }
  void Close() override {
    FQuery.Close();
    FQuery.UnPrepare();
  }

 protected:
  TKVRQuery& FQuery;
};

// The shared query of the database object: a query data set on the test database, counting its runs.
class TEngineQueryRunner : public TDataSetQueryRunner {
 public:
  explicit TEngineQueryRunner(TKVRQuery& Query) : TDataSetQueryRunner(Query) {}
  bool Refresh(std::u16string_view SQL) override {
    ++Runs;
    FQuery.Close();
    FQuery.SetSQLText(SQL);
    FQuery.Open();
    if (FQuery.Active()) FQuery.First();
    return FQuery.Active();
  }
  void Close() override {
    ++Closes;
    TDataSetQueryRunner::Close();
  }
  int Runs = 0;
  int Closes = 0;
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
