// Walking every row of one table First to Eof, reading every field, through each road a program
// has: the raw cursor of the database manager (OpenTable, Next, ReadCurrentRow), a TKVRTable, a
// TKVRQuery "SELECT *" with an insensitive and with a live (RequestSensitive) result, and
// WalkRecords over the table. The table has an INTEGER key, a VARCHAR(40), a FLOAT and a DATE.
// Each walk runs in a fresh process of this program, which reports its time and the growth of its
// peak resident memory from just before the data set opens (the peak is reset there), so that one
// walk's memory never hides another's. Printed per row count: time, rows per second, peak growth,
// and each walk's time over the raw cursor's.
//
//   kvrcompscan_bench [ROWS...]            default 100000 1000000
//   kvrcompscan_bench make FOLDER ROWS     (child) builds the table in FOLDER
//   kvrcompscan_bench walk FOLDER KIND     (child) one walk: prints "<ms> <rows> <peak growth kB>"
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrdbmgr.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrtable.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"
#include "tests/components/kvrcompprogram.h"

namespace kvr {
namespace {

constexpr std::u16string_view ScanDatabase = u"Scan";
const char* const Kinds[] = {"cursor", "table", "query", "sensitive", "walkrecords"};

// The components started over FOLDER/config with the default session logged in, on the database
// component "Scan".
class TScanProgram : public test::TComponentsProgram {
 public:
  using TComponentsProgram::TComponentsProgram;

  TKVRDatabase* Open() {
    Database = OpenDatabase(ScanDatabase);
    return Database;
  }
  template <class T>
  T* OnScan() {
    return On<T>(ScanDatabase);
  }

  TKVRDatabase* Database = nullptr;
};

void MakeTable(const std::string& Folder, int32_t Rows) {
  TScanProgram Program(Folder);
  DefaultSession()->Execute(Utf8ToUtf16("CREATE DATABASE Scan PATH '" + Folder + "/scan'"));
  TKVRDatabase* Database = Program.Open();
  Database->Execute(u"CREATE TABLE Items (ID INTEGER NOT NULL, Name VARCHAR(40), Price FLOAT, Placed DATE, "
                    u"PRIMARY KEY (ID))");
  TKVRQuery* Insert = Program.OnScan<TKVRQuery>();
  Insert->SetSQLText(u"INSERT INTO Items (ID, Name, Price, Placed) VALUES (:ID, :Name, :Price, :Placed)");
  Insert->Prepare();
  constexpr int32_t Batch = 10000;
  for (int32_t I = 1; I <= Rows; ++I) {
    if (I % Batch == 1) Database->StartTransaction(TKVRStringsArray{}, -1);
    Insert->ParamByName(u"ID")->SetAsInteger(I);
    Insert->ParamByName(u"Name")->SetAsString(Utf8ToUtf16("Item number " + std::to_string(I)));
    Insert->ParamByName(u"Price")->SetAsFloat(I * 0.25);
    Insert->ParamByName(u"Placed")->SetAsDate(40000.0 + I % 3650);
    Insert->ExecSQL();
    if (I % Batch == 0 || I == Rows) Database->Commit(false);
  }
  Insert->UnPrepare();
}

int64_t StatusKB(const char* Key) {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind(Key, 0) == 0) return std::stoll(Line.substr(std::string(Key).size()));
  return -1;
}

// Resets the peak resident size to the current one and answers it.
int64_t ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKB("VmRSS:");
}

// Every field of the data set's current record read, summed so that nothing is optimised away.
int64_t ReadFields(TField* const* Fields) {
  return Fields[0]->AsInteger() + static_cast<int64_t>(Fields[1]->AsString().size()) +
         static_cast<int64_t>(Fields[2]->AsFloat()) + static_cast<int64_t>(Fields[3]->AsFloat());
}

void Walk(const std::string& Folder, const std::string& Kind) {
  TScanProgram Program(Folder);
  TKVRDatabase* Database = Program.Open();
  const int64_t Base = ResetPeak();
  const auto Start = std::chrono::steady_clock::now();
  int64_t Rows = 0;
  int64_t Sum = 0;
  if (Kind == "cursor") {
    std::unique_ptr<TKVRCursor> Cursor(Database->Handle()->OpenTable(u"", u"Items", true, false));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
    TKVRCursorRowValues& Values = Row->Values();
    // The row's values by the cursor's columns, as the data sets map them.
    int32_t At[4];
    for (int32_t I = 0; I < 4; ++I) At[I] = Cursor->CursorColumns().Items(I)->SourceColumn()->Position();
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->ReadCurrentRow(*Row);
      Sum += Values.Items(At[0])->AsInteger() + static_cast<int64_t>(Values.Items(At[1])->AsString().size()) +
             static_cast<int64_t>(Values.Items(At[2])->AsDouble()) + Values.Items(At[3])->AsDate();
      ++Rows;
    }
  } else {
    TDataSet* DataSet = nullptr;
    if (Kind == "table" || Kind == "walkrecords") {
      TKVRTable* Table = Program.OnScan<TKVRTable>();
      Table->SetTableName(u"Items");
      Table->SetReadOnly(true);
      DataSet = Table;
    } else {
      TKVRQuery* Query = Program.OnScan<TKVRQuery>();
      Query->SetSQLText(u"SELECT * FROM Items");
      Query->SetRequestSensitive(Kind == "sensitive");
      DataSet = Query;
    }
    DataSet->Open();
    TField* const Fields[] = {DataSet->FieldByName(u"ID"), DataSet->FieldByName(u"Name"),
                              DataSet->FieldByName(u"Price"), DataSet->FieldByName(u"Placed")};
    if (Kind == "walkrecords") {
      DataSet->WalkRecords([&](const TBookmark&) {
        Sum += ReadFields(Fields);
        ++Rows;
      });
    } else {
      for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
        Sum += ReadFields(Fields);
        ++Rows;
      }
    }
    DataSet->Close();
  }
  const double Ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  const int64_t Peak = StatusKB("VmHWM:");
  if (Sum == 0) std::fprintf(stderr, "nothing read\n");
  std::printf("%.1f %lld %lld\n", Ms, static_cast<long long>(Rows), static_cast<long long>(Peak - Base));
}

// Runs this program with Arguments and answers its standard output.
std::string RunChild(const std::vector<std::string>& Arguments) {
  int Out[2];
  if (pipe(Out) != 0) throw std::runtime_error("pipe");
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork");
  if (Child == 0) {
    dup2(Out[1], STDOUT_FILENO);
    close(Out[0]);
    close(Out[1]);
    std::vector<std::string> Texts = {"/proc/self/exe"};
    Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Text : Texts) Argv.push_back(Text.data());
    Argv.push_back(nullptr);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  close(Out[1]);
  std::string Text;
  char Buffer[4096];
  for (ssize_t Count; (Count = read(Out[0], Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(Count));
  close(Out[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw std::runtime_error("child failed: " + Arguments[0]);
  return Text;
}

void Measure(int32_t Rows) {
  const char* Temp = std::getenv("TMPDIR");
  const std::string Folder = std::string(Temp != nullptr ? Temp : "/tmp") + "/kvrcompscan." + std::to_string(getpid());
  std::filesystem::remove_all(Folder);
  // The database goes with the run, also when a child fails.
  struct TRemove {
    std::string Path;
    ~TRemove() { std::filesystem::remove_all(Path); }
  } Remove{Folder};
  RunChild({"make", Folder, std::to_string(Rows)});
  std::printf("\n%d rows\n%-12s %10s %14s %14s %10s\n", Rows, "walk", "ms", "rows/s", "peak growth kB", "x cursor");
  double CursorMs = 0;
  for (const char* Kind : Kinds) {
    double Ms = 0;
    long long Walked = 0, Growth = 0;
    if (std::sscanf(RunChild({"walk", Folder, Kind}).c_str(), "%lf %lld %lld", &Ms, &Walked, &Growth) != 3)
      throw std::runtime_error(std::string("no figures from ") + Kind);
    if (Walked != Rows) throw std::runtime_error(std::string(Kind) + " walked " + std::to_string(Walked));
    if (CursorMs == 0) CursorMs = Ms;
    std::printf("%-12s %10.1f %14.0f %14lld %10.2f\n", Kind, Ms, Walked / (Ms / 1000.0), Growth, Ms / CursorMs);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace kvr

int main(int argc, char** argv) {
  const std::vector<std::string> Args(argv + 1, argv + argc);
  try {
    if (Args.size() == 3 && Args[0] == "make") {
      kvr::MakeTable(Args[1], std::stoi(Args[2]));
    } else if (Args.size() == 3 && Args[0] == "walk") {
      kvr::Walk(Args[1], Args[2]);
    } else {
      std::vector<int32_t> Counts;
      for (const std::string& Arg : Args) Counts.push_back(std::stoi(Arg));
      if (Counts.empty()) Counts = {100000, 1000000};
      for (const int32_t Rows : Counts) kvr::Measure(Rows);
    }
  } catch (const kvr::Exception& E) {
    std::fprintf(stderr, "%s\n", kvr::Utf16ToUtf8(E.Message()).c_str());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
