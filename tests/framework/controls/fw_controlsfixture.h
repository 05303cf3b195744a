// What the data-bound control tests share: the Farmers sample with the forms' additions, connected as
// the test user, a form to put controls on, live queries over the sample's rows, and framework
// services that record the records the controls open. GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/uDB.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <string>
#include <utility>
#include <vector>

namespace kvr::test {

// The data layer's services, with business objects for "Farmers" and "Crops" whose record openings
// are recorded.
class TRecordLinkServices : public TfwDataServices {
 public:
  bool BusObjExists(std::u16string_view aTableName) override {
    return aTableName == u"Farmers" || aTableName == u"Crops";
  }
  bool OpenRecordFloating(std::u16string_view aTableName, int32_t aID) override {
    Opened.push_back(U8(aTableName) + " " + std::to_string(aID));
    return BusObjExists(aTableName);
  }
  bool SearchRecordFloating(std::u16string_view aTableName, std::u16string_view aSearchText) override {
    Opened.push_back(U8(aTableName) + " search " + U8(aSearchText));
    return BusObjExists(aTableName);
  }
  std::vector<std::string> Opened;
};

// The shared runner's statements, recorded on their way to the database: what the lists read.
class TRecordingRunner : public TfwQueryRunner {
 public:
  bool Refresh(std::u16string_view SQL) override {
    Statements.push_back(U8(SQL));
    return Inner->Refresh(SQL);
  }
  int32_t FieldCount() override { return Inner->FieldCount(); }
  bool Eof() override { return Inner->Eof(); }
  void Next() override { Inner->Next(); }
  std::u16string AsString(int32_t Index) override { return Inner->AsString(Index); }
  int32_t AsInteger(int32_t Index) override { return Inner->AsInteger(Index); }
  void Close() override { Inner->Close(); }
  bool Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) override {
    Statements.push_back(U8(SQL));
    return Inner->Execute(SQL, Params);
  }
  // The statements run so far that hold Part.
  int Count(const std::string& Part) const {
    int Found = 0;
    for (const std::string& S : Statements) Found += S.find(Part) != std::string::npos;
    return Found;
  }
  TfwQueryRunner* Inner = nullptr;
  std::vector<std::string> Statements;
};

class TStatementRecordingServices : public TRecordLinkServices {
 public:
  TfwQueryRunner* ExecQ() override {
    Runner.Inner = TRecordLinkServices::ExecQ();
    return Runner.Inner != nullptr ? &Runner : nullptr;
  }
  TRecordingRunner Runner;
};

// Forgets the classes a test registered when it ends, however it ends.
struct TClassesRegistered {
  TClassesRegistered() = default;
  TClassesRegistered(const TClassesRegistered&) = delete;
  TClassesRegistered& operator=(const TClassesRegistered&) = delete;
  ~TClassesRegistered() { UnregisterAllClasses(); }
};

class FarmersControlsTest : public FarmersFormsDBTest {
 protected:
  void SetUp() override {
    FarmersFormsDBTest::SetUp();
    Previous = SetFrameworkServices(&Services);
    ConnectFarmers(50);
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 520, 360);
  }
  void TearDown() override {
    // The form and its queries go while the database they read is still there.
    if (Form != nullptr) Form->Free();
    Form = nullptr;
    Query = nullptr;
    FarmersFormsDBTest::TearDown();
    SetFrameworkServices(Previous);
  }
  // A live query over SQL on the form, open, with Source showing it.
  TKVRQuery* OpenLive(const std::u16string& SQL) {
    Query = Make<TKVRQuery>(Form);
    Query->SetSessionName(DBObject()->DB()->SessionName());
    Query->SetDatabaseName(DBObject()->DB()->DatabaseName());
    Query->SQL().SetText(SQL);
    Query->SetRequestSensitive(true);
    Query->Open();
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Query);
    return Query;
  }
  // The first column of the first row of SQL as text; "<null>" for NULL.
  static std::string Value(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::string Result = Q->Eof() ? "<no row>" : Q->Fields(0)->IsNull() ? "<null>" : U8(Q->Fields(0)->AsString());
    Q->CloseUnprepare();
    return Result;
  }

  TRecordLinkServices Services;
  TfwFrameworkServices* Previous = nullptr;
  TForm* Form = nullptr;
  TKVRQuery* Query = nullptr;
  TDataSource* Source = nullptr;
};

}  // namespace kvr::test
