// The prepared SQL script: its parameter values, an abstract Execute, and the debugger controls
// (breakpoints, stepping, variables) through which a client runs the script on a debugger thread and
// is told of each stop by its session. A manager belongs to one session and is used under that
// session's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrstrlist.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

// A script variable or parameter as the debugger shows it.
struct TKVRVariableData {
  std::u16string Name;
  // -1 when no variable of that name exists.
  int32_t VariableType = -1;
  // Where the variable is declared.
  int32_t Line = 0;
  int32_t Column = 0;
  // The SQL type name.
  std::u16string DataType;
  // Elements of an array variable, else 0.
  int32_t Count = 0;
  // The value as text, "NULL" for a null value; an array's elements in brackets separated by ", ".
  std::u16string Value;
};

class TKVRScriptManager : public TKVRExecutableManager {
 public:
  // Run the script under the debugger.
  bool WantDebug() const { return FWantDebug; }
  void SetWantDebug(bool Value) { FWantDebug = Value; }
  // Stop in the debugger when an exception is raised.
  bool WantDebugExceptions() const { return FWantDebugExceptions; }
  void SetWantDebugExceptions(bool Value) { FWantDebugExceptions = Value; }

  // Set or clear a breakpoint at a source line; each answers whether the line holds a statement.
  virtual bool SetBreakpoint(int32_t LineNumber) = 0;
  virtual bool BreakpointSet(int32_t LineNumber) = 0;
  virtual bool RemoveBreakpoint(int32_t LineNumber) = 0;
  // Runs the prepared script on a debugger thread that stops at breakpoints.
  virtual void Debug() = 0;
  // The result cursor of the script.
  virtual TKVRCursor* GetDebugCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  // Fills VariableNames with the names of the script's parameters and variables.
  virtual void GetVariableNames(TKVRStringsList& VariableNames) = 0;
  // One variable; VariableType -1 with empty texts and zero numbers when there is no such variable.
  virtual TKVRVariableData GetVariableData(std::u16string_view VariableName) = 0;

 private:
  bool FWantDebug = false;
  bool FWantDebugExceptions = false;
};

}  // namespace kvr
