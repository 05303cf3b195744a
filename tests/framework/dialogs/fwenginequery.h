// The database object's shared query over an engine query data set, for the framework's tests of
// lookup lists: one that counts its runs and closes, and one that binds ":Name" parameters and logs
// each statement. GUI thread only.
#pragma once

#include "engine/base/kvrcollate.h"
#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwservices.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A query of the test database with ":Name" parameters; every statement run is logged. A SELECT opens
// on its first row, anything else is executed.
class TParamQueryRunner : public TDataSetQueryRunner {
 public:
  TParamQueryRunner(TKVRQuery& Query, std::vector<std::u16string>& Log) : TDataSetQueryRunner(Query), FLog(Log) {}
  bool Refresh(std::u16string_view SQL) override { return Execute(SQL, {}); }
  bool Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) override {
    FLog.emplace_back(SQL);
    FQuery.Close();
    FQuery.SetSQLText(SQL);
    for (const TfwQueryParam& P : Params) {
      TParam* Param = FQuery.Params().ParamByName(P.Name);
      if (const auto* Text = std::get_if<std::u16string>(&P.Value))
        Param->SetAsString(*Text);
      else
        Param->SetAsInteger(std::get<int32_t>(P.Value));
    }
    if (MapUpperCase(Trim(SQL).substr(0, 6)) == u"SELECT") {
      FQuery.Open();
      FQuery.First();
      return FQuery.Active();
    }
    FQuery.ExecSQL();
    return false;
  }

 private:
  std::vector<std::u16string>& FLog;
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
