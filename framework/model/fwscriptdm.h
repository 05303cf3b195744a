// The script data module: one script engine that gives a script the data set Q, the module itself as
// DM (its ID and RecordCount) and the database and dialog routines RunSQL, RunScript, First, Next,
// Refresh and Confirm; it compiles a script to check it and runs it. Creating a module clears what an
// earlier one registered in the script engine's global unit. One module per run, GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/script/screngine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TWinControl;

inline constexpr std::u16string_view SfwNoScriptContent =
    u"No Script Content set for the Scripting Module, cannot continue.";
inline constexpr std::u16string_view SfwScriptCompiledOK = u"Compiled OK, tests complete";
inline constexpr std::u16string_view SfwScriptDidNotCompile = u"SCRIPT DID NOT COMPILE\r";

class TDM : public TComponent {
 public:
  // Named "DM" with Tag 9; registers the module and the script routines (DataModuleCreate).
  explicit TDM(TComponent* AOwner);
  ~TDM() override;
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;
  std::u16string ClassName() const override { return u"TDM"; }

  // The data set scripts see as "Q" (not owned; nullptr: none).
  TDataSet* Q() const { return FQ; }
  void SetQ(TDataSet* Value);
  std::u16string ScriptContent() const;
  void SetScriptContent(std::u16string_view Value);
  // The integer of Q's field ID; -1 without Q or without such a field.
  int32_t ID() const;
  // Q's record count; 0 without Q.
  int32_t RecordCount() const;
  bool Running() const { return FRunning; }

  // Checks and runs the script. A script of blanks raises SfwNoScriptContent; a script that does not
  // compile runs nothing (TestScript has shown why); a call during a run starts nothing. A run-time
  // error of the script or of the database leaves as EScriptRuntimeError naming the line.
  void Execute();
  // Compiles the script: SfwScriptCompiledOK, else "<unit>: <message>" (the message alone without a
  // unit name) with the position, after a message box with SfwScriptDidNotCompile and that text.
  std::u16string TestScript();
  // The bodies of the script routines RunSQL (the result text is dropped) and RunScript (one database
  // script; its errors are raised; then the timed message "Script run").
  void RunSQL(const std::u16string& sSQL);
  void RunSQLScript(const std::u16string& sSQL);

  TScriptEngine& fsScript() { return *FScript; }
  // The editor showing the script, focused after a compile error (optional, not owned).
  TWinControl* SynEdit = nullptr;

 private:
  void DataModuleCreate();

  std::unique_ptr<TScriptEngine> FScript;
  TDataSet* FQ = nullptr;
  bool FRunning = false;
};

}  // namespace kvr
