// Helpers of the query and stored-procedure tests: the session "S" with the database "D", SQL run on
// it outside the data sets, queries and stored procedures bound to it, and the rows of an open data
// set as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/kvrquery.h"
#include "engine/components/kvrstoredproc.h"
#include "tests/components/kvrcompsession_fixtures.h"

namespace kvr::test {

class QueryTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    Session = NewSession(u"S");
    CreateDatabase(*Session, u"D");
  }
  // Runs SQL on a database component of its own, given back afterwards.
  void Exec(std::u16string_view SQL) {
    TKVRDatabase* Setup = Session->OpenDatabase(u"D");
    Run(*Setup, SQL);
    Session->CloseDatabase(Setup);
  }
  TKVRQuery* NewQuery(std::u16string_view SQL = {}) {
    TKVRQuery* Query = Make<TKVRQuery>(Root.get());
    Query->SetSessionName(u"S");
    Query->SetDatabaseName(u"D");
    if (!SQL.empty()) Query->SetSQLText(SQL);
    return Query;
  }
  TKVRStoredProc* NewProc(std::u16string_view Name = {}) {
    TKVRStoredProc* Proc = Make<TKVRStoredProc>(Root.get());
    Proc->SetSessionName(u"S");
    Proc->SetDatabaseName(u"D");
    if (!Name.empty()) Proc->SetStoredProcName(Name);
    return Proc;
  }
  // Each record of an open data set from its first, fields joined by '|' (NULL as "null").
  static std::vector<std::string> Rows(TDataSet& DataSet) {
    std::vector<std::string> Result;
    DataSet.First();
    while (!DataSet.Eof()) {
      std::string Row;
      for (int32_t I = 0; I < DataSet.FieldCount(); ++I) {
        if (I > 0) Row += '|';
        TField* Field = DataSet.Fields(I);
        Row += Field->IsNull() ? "null" : U8(Field->AsString());
      }
      Result.push_back(Row);
      DataSet.Next();
    }
    return Result;
  }
  // A table Big of Count rows N = 1 .. Count.
  void MakeBig(int32_t Count) {
    Exec(u"CREATE TABLE Big (N INTEGER)");
    std::u16string Insert = u"INSERT INTO Big (N) VALUES ";
    for (int32_t I = 1; I <= Count; ++I) {
      if (I > 1) Insert += u", ";
      Insert += u"(" + Utf8ToUtf16(std::to_string(I)) + u")";
    }
    Exec(Insert);
  }

  TKVRSession* Session = nullptr;
};

}  // namespace kvr::test
