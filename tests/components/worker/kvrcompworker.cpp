// The program the end-to-end tests run as child processes: each mode plays one part of a business
// program through the public components only, on the database folder named on its command line.
//   program <folder>               start-up, CREATE DATABASE, tables, rows, every kind of data set
//   dump <folder>                  the rows of the check query, one line each
//   counter <folder> <count>       adds 1 to the counter row Count times by Edit/Post, retrying on 1005
//   shutdown <folder>              shuts the components down with everything still open and in use
//   hold <folder>                  locks the counter row by Edit, prints "held", waits for <folder>/release
// Each prints "done" (counter: "done <retries>") at its end, or "error <message>" and exits 1.
// Single-threaded.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrscript.h"
#include "engine/components/kvrstoredproc.h"
#include "engine/components/kvrtable.h"
#include "engine/components/kvrupdatesql.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/data/dbprovider.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"
#include "tests/components/kvrcompprogram.h"
#include "tests/components/worker/kvrcompworker.h"

namespace kvr::test {
namespace {

std::string U8(const std::u16string& Text) { return Utf16ToUtf8(Text); }

// The components started, the default session logged in over <Folder>/config, on the shop database.
class TProgram : public TComponentsProgram {
 public:
  using TComponentsProgram::TComponentsProgram;

  template <class T>
  T* Make() {
    return ::kvr::Make<T>(Root.get());
  }
  // A database component on the shop database.
  TKVRDatabase* Shop() {
    if (FShop == nullptr) FShop = OpenDatabase(ShopDatabase);
    return FShop;
  }
  template <class T>
  T* OnShop() {
    return On<T>(ShopDatabase);
  }
  TKVRQuery* Query(std::u16string_view SQL) {
    TKVRQuery* Result = OnShop<TKVRQuery>();
    Result->SetSQLText(SQL);
    return Result;
  }

 private:
  TKVRDatabase* FShop = nullptr;
};

void Step(const std::string& Text) { std::printf("%s\n", Text.c_str()); std::fflush(stdout); }

void PlayProgram(const std::string& Folder) {
  TProgram Program(Folder);
  DefaultSession()->Execute(Utf8ToUtf16("CREATE DATABASE " + U8(std::u16string(ShopDatabase)) + " PATH '" + Folder +
                                        "/shop'"));
  TKVRDatabase* Shop = Program.Shop();
  TKVRQuery* DDL = Program.OnShop<TKVRQuery>();
  for (const char16_t* SQL : ShopTables) {
    DDL->SetSQLText(SQL);
    DDL->ExecSQL();
  }
  Step("tables");

  // One prepared statement per table, its identity read back through :ID.
  Shop->StartTransaction(TKVRStringsArray{}, -1);
  TKVRQuery* AddCustomer = Program.Query(u"INSERT INTO Customers (ID, Name, City) VALUES (:ID, :Name, :City)");
  AddCustomer->Prepare();
  AddCustomer->ParamByName(u"ID")->SetParamType(ptOutput);
  AddCustomer->ParamByName(u"ID")->SetDataType(ftInteger);
  for (int32_t I = 1; I <= CustomerCount; ++I) {
    AddCustomer->ParamByName(u"Name")->SetAsString(CustomerName(I));
    AddCustomer->ParamByName(u"City")->SetAsString(I % 2 == 0 ? u"Lyon" : u"Oslo");
    AddCustomer->ExecSQL();
    if (AddCustomer->ParamByName(u"ID")->AsInteger() != I)
      throw std::runtime_error("customer identity " + std::to_string(AddCustomer->ParamByName(u"ID")->AsInteger()));
  }
  TKVRQuery* AddOrder = Program.Query(
      u"INSERT INTO Orders (ID, CustID, Amount, Placed, Note, Data) VALUES (:ID, :CustID, :Amount, :Placed, :Note, :Data)");
  AddOrder->Prepare();
  AddOrder->ParamByName(u"ID")->SetParamType(ptOutput);
  AddOrder->ParamByName(u"ID")->SetDataType(ftInteger);
  for (int32_t I = 1; I <= OrderCount; ++I) {
    AddOrder->ParamByName(u"CustID")->SetAsInteger(OrderCustomer(I));
    AddOrder->ParamByName(u"Amount")->SetAsBCD(Currency::FromRaw(OrderAmount(I)));
    AddOrder->ParamByName(u"Placed")->SetAsDate(OrderPlaced(I));
    AddOrder->ParamByName(u"Note")->SetAsMemo(Utf8ToUtf16("order " + std::to_string(I)));
    AddOrder->ParamByName(u"Data")->SetAsBlob({static_cast<uint8_t>(I), static_cast<uint8_t>(I >> 8), 0, 0xFF});
    AddOrder->ExecSQL();
    if (AddOrder->ParamByName(u"ID")->AsInteger() != I)
      throw std::runtime_error("order identity " + std::to_string(AddOrder->ParamByName(u"ID")->AsInteger()));
  }
  AddCustomer->UnPrepare();
  AddOrder->UnPrepare();
  Shop->Commit(true);
  Step("rows");

  // A detail table of orders following a customers table.
  TKVRTable* Customers = Program.OnShop<TKVRTable>();
  Customers->SetTableName(u"Customers");
  TDataSource* Source = Program.Make<TDataSource>();
  Source->SetDataSet(Customers);
  TKVRTable* Orders = Program.OnShop<TKVRTable>();
  Orders->SetTableName(u"Orders");
  Orders->SetIndexName(u"ByCustomer");
  Orders->SetMasterSource(Source);
  Orders->SetMasterFields(u"ID");
  Customers->Open();
  Orders->Open();
  Customers->MoveBy(5);
  int32_t Seen = 0;
  for (Orders->First(); !Orders->Eof(); Orders->Next()) {
    if (Orders->FieldByName(u"CustID")->AsInteger() != 6) throw std::runtime_error("detail outside its master");
    ++Seen;
  }
  if (Seen != OrderCount / CustomerCount) throw std::runtime_error("detail rows " + std::to_string(Seen));
  // A new order of customer 6 through the detail.
  Orders->Insert();
  Orders->FieldByName(u"Amount")->SetAsFloat(1);
  Orders->FieldByName(u"Placed")->SetAsFloat(OrderPlaced(1));
  Orders->Post();
  Orders->Close();
  Customers->Close();
  Step("detail");

  // A live query edits one customer.
  TKVRQuery* Live = Program.Query(u"SELECT * FROM Customers WHERE ID = 5");
  Live->SetRequestSensitive(true);
  Live->Open();
  Live->Edit();
  Live->FieldByName(u"Name")->SetAsString(u"Edited live");
  Live->Post();
  Live->Close();
  Step("live");

  // A procedure with an OUT parameter and a result set.
  TKVRQuery* Proc = Program.OnShop<TKVRQuery>();
  Proc->SetSQLText(ShopProcedure);
  Proc->ExecSQL();
  TKVRStoredProc* Stored = Program.OnShop<TKVRStoredProc>();
  Stored->SetStoredProcName(u"CityOrders");
  Stored->Prepare();
  Stored->ParamByName(u"City")->SetAsString(u"Oslo");
  Stored->ExecProc();
  int32_t Listed = 0;
  for (; Stored->Active() && !Stored->Eof(); Stored->Next()) ++Listed;
  const int32_t Total = Stored->ParamByName(u"Total")->AsInteger();
  if (Listed != CustomerCount / 2 || Total != OrderCount / 2)
    throw std::runtime_error("procedure " + std::to_string(Listed) + " " + std::to_string(Total));
  Stored->Close();
  Stored->UnPrepare();
  Step("procedure");

  // A script.
  TKVRScript* Script = Program.OnShop<TKVRScript>();
  Script->SetSQLText(u"SCRIPT ()\nBEGIN\n  EXECUTE IMMEDIATE 'UPDATE Customers SET City = ''Bergen'' WHERE ID = 3';\nEND");
  Script->ExecScript();
  Step("script");

  // A client data set filled through a provider from a query; one row changed and applied through
  // Update SQL.
  TKVRQuery* Source2 = Program.Query(u"SELECT ID, Name FROM Customers WHERE ID <= 10");
  TDataSetProvider* Provider = Program.Make<TDataSetProvider>();
  Provider->SetName(u"Provider");
  Provider->SetDataSet(Source2);
  TClientDataSet* Client = Program.Make<TClientDataSet>();
  Client->SetProviderName(u"Provider");
  Client->Open();
  TKVRUpdateSQL* Update = Program.Make<TKVRUpdateSQL>();
  Update->ModifySQL().SetText(u"UPDATE Customers SET Name = :Name WHERE ID = :OLD_ID");
  Source2->SetUpdateObject(Update);
  if (!Client->Locate(u"ID", {Variant::FromInteger(9)}, {})) throw std::runtime_error("client row");
  Client->Edit();
  Client->FieldByName(u"Name")->SetAsString(u"Changed by client");
  Client->Post();
  Source2->PSStartTransaction();
  Source2->PSUpdateRecord(ukModify, *Client);
  Source2->PSEndTransaction(true);
  Step("client");
}

void Dump(const std::string& Folder) {
  TProgram Program(Folder);
  for (const char16_t* SQL : ShopChecks) {
    TKVRQuery* Check = Program.Query(SQL);
    Check->Open();
    for (; !Check->Eof(); Check->Next()) {
      std::string Line;
      for (int32_t I = 0; I < Check->FieldCount(); ++I) {
        if (I > 0) Line += '|';
        TField* Field = Check->Fields(I);
        if (Field->IsNull()) {
          Line += "NULL";
        } else if (Field->DataType() == ftBlob) {
          // Bytes in hexadecimal, two digits each.
          for (const uint8_t Byte : Field->AsBytes()) {
            char Digits[3];
            std::snprintf(Digits, sizeof Digits, "%02x", Byte);
            Line += Digits;
          }
        } else {
          Line += U8(Field->AsString());
        }
      }
      Step(Line);
    }
    Check->Close();
  }
}

bool IsLockFailure(const EKVRError& E) { return E.ErrorCode() == KVR_ERROR_ROW_LOCK; }

void Count(const std::string& Folder, int32_t Times) {
  TProgram Program(Folder);
  TKVRTable* Counter = Program.OnShop<TKVRTable>();
  Counter->SetTableName(u"Counter");
  Counter->Open();
  int64_t Retries = 0;
  for (int32_t I = 0; I < Times;) {
    try {
      Counter->Edit();
      Counter->FieldByName(u"N")->SetAsInteger(Counter->FieldByName(u"N")->AsInteger() + 1);
      Counter->Post();
      ++I;
    } catch (const EKVRError& E) {
      if (!IsLockFailure(E)) throw;
      Counter->Cancel();
      ++Retries;
    }
  }
  Step("done " + std::to_string(Retries));
}

void Hold(const std::string& Folder) {
  TProgram Program(Folder);
  TKVRTable* Counter = Program.OnShop<TKVRTable>();
  Counter->SetTableName(u"Counter");
  Counter->Open();
  Counter->Edit();
  Step("held");
  // Until the test lets go (a file "release" in the folder), at most a minute.
  const std::filesystem::path Release = std::filesystem::path(Folder) / "release";
  for (int32_t Waited = 0; Waited < 3000 && !std::filesystem::exists(Release); ++Waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Counter->Cancel();
}

// A session of its own (freed by the engine) holding everything a program may leave open at its
// end: a connected session, a database in a transaction, a prepared query, a table caching updates
// with a pending change, a BLOB stream the caller still holds, a debugged script paused on a
// breakpoint. The shut-down frees it all; the stream, the caller's, goes after it.
void ShutDownOpen(const std::string& Folder) {
  std::unique_ptr<TStream> Blob;
  {
    TProgram Program(Folder);
    auto Owned = std::make_unique<TKVRSession>(nullptr);
    TKVRSession* Session = Owned.release();
    Session->SetSessionName(u"Left");
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(KVRDefaultAdminPassword);
    Session->Open();
    const auto OnSession = [&]<class T>(T* DataSet) {
      DataSet->SetSessionName(u"Left");
      DataSet->SetDatabaseName(ShopDatabase);
      return DataSet;
    };
    TKVRDatabase* Shop = Make<TKVRDatabase>(Session);
    Shop->SetSessionName(u"Left");
    Shop->SetDatabaseName(ShopDatabase);
    Shop->SetDatabase(ShopDatabase);
    Shop->Open();
    Shop->StartTransaction(TKVRStringsArray{}, -1);
    TKVRQuery* Prepared = OnSession(Make<TKVRQuery>(Session));
    Prepared->SetSQLText(u"SELECT * FROM Orders WHERE CustID = :CustID");
    Prepared->Prepare();
    TKVRTable* Cached = OnSession(Make<TKVRTable>(Session));
    Cached->SetTableName(u"Customers");
    Cached->Open();
    Cached->BeginCachedUpdates();
    Cached->Edit();
    Cached->FieldByName(u"Name")->SetAsString(u"never applied");
    Cached->Post();
    TKVRTable* Orders = OnSession(Make<TKVRTable>(Session));
    Orders->SetTableName(u"Orders");
    Orders->Open();
    Blob = Orders->CreateBlobStream(*Orders->FieldByName(u"Data"), bmRead);
    TKVRScript* Script = OnSession(Make<TKVRScript>(Session));
    Script->SetSQLText(u"SCRIPT ()\nBEGIN\n  DECLARE n INTEGER;\n  SET n = 1;\n  SET n = 2;\nEND");
    Script->Prepare();
    if (!Script->SetBreakpoint(4)) throw std::runtime_error("no breakpoint");
    bool Notified = false;
    Script->OnDebugNotification = [&](TObject*, int32_t, const Exception*) { Notified = true; };
    Script->StartDebugScript();
    // The breakpoint's notification reaches this thread through the dispatcher; an error's
    // notification would not leave the script paused.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Notified && std::chrono::steady_clock::now() < Limit)
      if (!MainThread().CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!Notified) throw std::runtime_error("the script did not pause");
    if (!Script->Paused()) throw std::runtime_error("the script stopped on an error instead of its breakpoint");
    Step("open");
  }
  // The components are gone; the stream outlived its data set.
  Blob.reset();
}

}  // namespace
}  // namespace kvr::test

int main(int argc, char** argv) {
  using namespace kvr::test;
  // The dispatcher belongs to the thread that first asks for it: this one, before any engine or
  // debugger thread can queue to it and take it for their own.
  kvr::MainThread();
  const std::vector<std::string> Args(argv + 1, argv + argc);
  try {
    if (Args.size() == 2 && Args[0] == "program")
      PlayProgram(Args[1]);
    else if (Args.size() == 2 && Args[0] == "dump")
      Dump(Args[1]);
    else if (Args.size() == 3 && Args[0] == "counter")
      Count(Args[1], std::stoi(Args[2]));
    else if (Args.size() == 2 && Args[0] == "shutdown")
      ShutDownOpen(Args[1]);
    else if (Args.size() == 2 && Args[0] == "hold")
      Hold(Args[1]);
    else {
      std::fprintf(stderr, "usage: kvrcompworker program|dump|counter|shutdown|hold <folder> [count]\n");
      return 2;
    }
  } catch (const kvr::Exception& E) {
    Step("error " + kvr::Utf16ToUtf8(E.Message()));
    return 1;
  } catch (const std::exception& E) {
    Step(std::string("error ") + E.what());
    return 1;
  }
  if (Args[0] != "counter") Step("done");
  return 0;
}
