// The framework's script templates and stored scripts (corpus/*.pas) compile and run against the
// registrations the script data module makes: DM with ID and RecordCount, the data set Q, RunSQL,
// RunScript, First, Next, Refresh and Confirm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "tests/platform/script/scr_test_support.h"

namespace {

using namespace kvr;
using kvr::scripttest::U8;

// Stands in for the data module: its published ID and RecordCount over Q.
class TModuleStandIn : public TComponent {
 public:
  using TComponent::TComponent;
  // Must match the class name registered in SetUp, so that DM gets the properties added there.
  std::u16string ClassName() const override { return u"TDM"; }
  // Not owned. The property callbacks follow this pointer without a check, so SetUp sets it before
  // a script runs.
  TDataSet* Q = nullptr;
};

class ScriptCorpus : public ::testing::Test {
 protected:
  // Builds three rows and then registers all that the scripts may name. The callbacks capture this
  // fixture and record what was asked of them, so a test can compare the calls with its
  // expectations.
  void SetUp() override {
    GlobalUnit().Clear();
    Data = std::make_unique<TClientDataSet>(nullptr);
    Data->FieldDefs().Add(u"ID", ftInteger);
    Data->FieldDefs().Add(u"Name", ftWideString, 20);
    Data->FieldDefs().Add(u"Qty", ftFloat);
    Data->FieldDefs().Add(u"Born", ftDateTime);
    Data->CreateDataSet();
    for (int32_t I = 1; I <= 3; ++I) {
      Data->Append();
      // IDs are 10, 20 and 30, so an ID cannot be mistaken for a row number.
      Data->FieldByName(u"ID")->SetAsInteger(I * 10);
      Data->FieldByName(u"Name")->SetAsString(u"row");
      // The quantities 1, 2 and 3 add up to the 6 that the row loop test expects in its statement.
      Data->FieldByName(u"Qty")->SetAsFloat(I);
      Data->FieldByName(u"Born")->SetAsDateTime(EncodeDate(2021, 3, I));
      Data->Post();
    }
    Data->First();
    Module.Q = Data.get();
    TScriptClass* C = Engine.Unit().AddClass(u"TDM", u"TDatamodule");
    C->AddProperty(u"ID", [](TObject* O) {
      TField* F = static_cast<TModuleStandIn*>(O)->Q->FindField(u"ID");
      // A data set without an ID field reads as -1 instead of failing on a null field.
      return TScriptValue::FromInteger(F == nullptr ? -1 : F->AsInteger());
    });
    C->AddProperty(u"RecordCount", [](TObject* O) {
      return TScriptValue::FromInteger(static_cast<TModuleStandIn*>(O)->Q->RecordCount());
    });
    Engine.Unit().AddObject(u"DM", &Module);
    GlobalUnit().AddForm(&Module);
    GlobalUnit().AddClass(u"TClientDataSet", u"TDataset");
    GlobalUnit().AddClass(u"TDataSet", u"TDataset");
    GlobalUnit().AddObject(u"Q", Data.get());
    GlobalUnit().AddMethod(u"procedure RunSQL(sSQL: String)", [this](TScriptCall& Call) {
      Statements.push_back(U8(Call.Params[0].AsString()));
      return TScriptValue();
    });
    GlobalUnit().AddMethod(u"procedure RunScript(sSQL: String)", [this](TScriptCall& Call) {
      // The prefix keeps apart the statements that came through RunScript from those of RunSQL,
      // since both go to the same list.
      Statements.push_back("SCRIPT " + U8(Call.Params[0].AsString()));
      return TScriptValue();
    });
    GlobalUnit().AddMethod(u"procedure First()", [this](TScriptCall&) {
      Data->First();
      return TScriptValue();
    });
    GlobalUnit().AddMethod(u"procedure Next()", [this](TScriptCall&) {
      Data->Next();
      return TScriptValue();
    });
    GlobalUnit().AddMethod(u"procedure Refresh()", [this](TScriptCall&) {
      ++Refreshes;
      return TScriptValue();
    });
    GlobalUnit().AddMethod(u"function Confirm(sMessage: String): boolean", [this](TScriptCall&) {
      ++Questions;
      // The reply comes from the fixture, so a test chooses the branch of the script by setting
      // Answer.
      return TScriptValue::FromBoolean(Answer);
    });
  }
  // The global unit outlives the fixture and its callbacks hold a pointer to this object, so they
  // must be gone before it is destroyed.
  void TearDown() override { GlobalUnit().Clear(); }

  // Members are destroyed in reverse order, so the engine goes first, then the module it refers
  // to, and the data set that the module points to goes last.
  std::unique_ptr<TClientDataSet> Data;
  TModuleStandIn Module{nullptr};
  TScriptEngine Engine;
  std::vector<std::string> Statements;
  int32_t Refreshes = 0;
  int32_t Questions = 0;
  bool Answer = false;
};

// Reads in binary mode, so line ends reach the script compiler just as they are stored. A file
// that cannot be opened gives empty input and no error here.
std::u16string ReadCorpusFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return Utf8ToUtf16(S.str());
}

TEST_F(ScriptCorpus, EveryFileCompilesAndRuns) {
  std::vector<std::filesystem::path> Files;
  for (const auto& E : std::filesystem::directory_iterator(KVR_SCRIPT_CORPUS))
    if (E.path().extension() == ".pas") Files.push_back(E.path());
  // The order of a directory walk is unspecified; sorting makes the scripts run in the same order
  // everywhere.
  std::sort(Files.begin(), Files.end());
  // With no files the loop below would check nothing and still pass.
  ASSERT_FALSE(Files.empty());
  for (const auto& F : Files) {
    SCOPED_TRACE(F.filename().string());
    Engine.SetSource(ReadCorpusFile(F));
    ASSERT_TRUE(Engine.Compile()) << U8(Engine.ErrorMsg()) << " at " << U8(Engine.ErrorPos());
    // The same data set serves all the scripts, and an earlier one may have left the cursor at the
    // end.
    Data->First();
    EXPECT_NO_THROW(Engine.Execute());
  }
}

TEST_F(ScriptCorpus, ConfirmDecidesWhetherTheStatementRuns) {
  Engine.SetSource(ReadCorpusFile(std::filesystem::path(KVR_SCRIPT_CORPUS) / "confirm_update.pas"));
  Answer = false;
  Engine.Execute();
  EXPECT_TRUE(Statements.empty());
  Answer = true;
  // The second run uses the script as already set. It is asked again, so Questions reaches 2 while
  // only one statement is recorded.
  Engine.Execute();
  EXPECT_EQ(Statements, std::vector<std::string>{"UPDATE T SET A = 1"});
  EXPECT_EQ(Questions, 2);
}

TEST_F(ScriptCorpus, RecordLoopVisitsEveryRowAndReachesTheDatabase) {
  Engine.SetSource(ReadCorpusFile(std::filesystem::path(KVR_SCRIPT_CORPUS) / "total_rows.pas"));
  Engine.Execute();
  // Being at the end shows that the loop itself moved the cursor; the sum 1 + 2 + 3 = 6 then
  // appears in the statement.
  EXPECT_TRUE(Data->Eof());
  EXPECT_EQ(Statements, std::vector<std::string>{"SCRIPT UPDATE Totals SET Qty = 6;\rUPDATE Totals SET Stamp = CURRENT_TIMESTAMP;"});
  EXPECT_EQ(Refreshes, 1);
}

TEST_F(ScriptCorpus, ModulePropertiesReadTheCurrentRow) {
  Engine.SetSource(ReadCorpusFile(std::filesystem::path(KVR_SCRIPT_CORPUS) / "template_runsql_update.pas"));
  Data->Last();
  Engine.Execute();
  // DM.ID is read when the script runs, so it follows the cursor to the last row, whose ID is 30.
  EXPECT_EQ(Statements, std::vector<std::string>{" UPDATE Stock SET Qty = 0 WHERE ID = 30"});
  // The bare First and Next of the module move Q too.
  Statements.clear();
  // First goes to ID 10 and Next to ID 20, which DM.ID then reports.
  Engine.SetSource(u"First; Next; RunSQL(IntToStr(DM.ID))");
  Engine.Execute();
  EXPECT_EQ(Statements, std::vector<std::string>{"20"});
}

}  // namespace
