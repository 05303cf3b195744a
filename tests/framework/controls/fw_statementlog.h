// Framework services for control and form tests that keep a log of every statement run through the
// shared query, beside the record openings the base services record. GUI thread only.
#pragma once

#include "tests/framework/controls/fw_controlsfixture.h"

#include <string>
#include <vector>

namespace kvr::test {

// Runs everything on Inner and writes each statement to Log first.
class TLoggingQueryRunner : public TfwQueryRunner {
 public:
  TLoggingQueryRunner(TfwQueryRunner& aInner, std::vector<std::string>& aLog) : Inner(aInner), Log(aLog) {}
  bool Refresh(std::u16string_view SQL) override {
    Log.push_back(U8(std::u16string(SQL)));
    return Inner.Refresh(SQL);
  }
  int32_t FieldCount() override { return Inner.FieldCount(); }
  bool Eof() override { return Inner.Eof(); }
  void Next() override { Inner.Next(); }
  std::u16string AsString(int32_t Index) override { return Inner.AsString(Index); }
  int32_t AsInteger(int32_t Index) override { return Inner.AsInteger(Index); }
  void Close() override { Inner.Close(); }
  bool Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) override {
    std::string Entry = U8(std::u16string(SQL));
    for (const TfwQueryParam& P : Params)
      Entry += " [" + U8(P.Name) + "=" +
               (std::holds_alternative<int32_t>(P.Value) ? std::to_string(std::get<int32_t>(P.Value))
                                                         : U8(std::get<std::u16string>(P.Value))) +
               "]";
    Log.push_back(Entry);
    return Inner.Execute(SQL, Params);
  }

 private:
  TfwQueryRunner& Inner;
  std::vector<std::string>& Log;
};

class TStatementLogServices : public TRecordLinkServices {
 public:
  TfwQueryRunner* ExecQ() override {
    TfwQueryRunner* Inner = TRecordLinkServices::ExecQ();
    if (Inner == nullptr) return nullptr;
    if (Logged == nullptr || LoggedOver != Inner) {
      Logged = std::make_unique<TLoggingQueryRunner>(*Inner, Statements);
      LoggedOver = Inner;
    }
    return Logged.get();
  }
  // The statements that started with Prefix, in order.
  std::vector<std::string> StatementsStartingWith(const std::string& Prefix) const {
    std::vector<std::string> Found;
    for (const std::string& S : Statements)
      if (S.rfind(Prefix, 0) == 0) Found.push_back(S);
    return Found;
  }
  std::vector<std::string> Statements;

 private:
  std::unique_ptr<TLoggingQueryRunner> Logged;
  TfwQueryRunner* LoggedOver = nullptr;
};

}  // namespace kvr::test
