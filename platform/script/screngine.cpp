/*
 * Turns an engine's source lines into a program and runs it through one runner that lives as long
 * as the engine. Execute and CallFunction first compare the program with the current text and unit
 * generations and compile again if either differs, so edits and new registrations take effect at
 * the next run. FRunning marks a run in progress: it blocks Clear, Compile and a second Execute,
 * but lets host callbacks use CallFunction.
 */
#include "platform/script/screngine.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/rtlformat.h"
#include "platform/script/scrnodes.h"
#include "platform/script/scrtree.h"

namespace kvr {

TScriptEngine::TScriptEngine() : FRunner(std::make_unique<scriptimpl::TRunner>(*this)) {
  FUnit.SetParent(&GlobalUnit());
}

// Defaulted here because the header only forward-declares TProgram and TRunner, and unique_ptr
// needs the full types to delete them.
TScriptEngine::~TScriptEngine() = default;

void TScriptEngine::SetSource(std::u16string_view Text) { FLines.SetText(Text); }

void TScriptEngine::DropProgram() {
  // The runner must let go of the program while it still exists, so this comes before the reset.
  if (FProgram) FRunner->Forget(*FProgram);
  FProgram.reset();
}

void TScriptEngine::Clear() {
  if (FRunning) throw EScriptError(u"A running script cannot be cleared");
  DropProgram();
  FLines.Clear();
  FErrorMsg.clear();
  FErrorUnit.clear();
  FErrorLine = 0;
  FErrorColumn = 0;
}

namespace {

// Compile and ProgramCurrent both build the text here, so equal lines compare equal: "a" and "b"
// give "a\nb", with no break at the end.
std::u16string EngineSourceText(const TStringList& Lines) {
  std::u16string Text;
  for (int32_t I = 0; I < Lines.Count(); ++I) {
    if (I > 0) Text += u'\n';
    Text += Lines.Strings(I);
  }
  return Text;
}

}  // namespace

bool TScriptEngine::Compile() {
  if (FRunning) throw EScriptError(u"A running script cannot be compiled again");
  // The old program goes before the new one is built, so a failed compile leaves none to run.
  DropProgram();
  FProgram = scriptimpl::CompileProgram(EngineSourceText(FLines), FUnit, FErrorMsg, FErrorLine, FErrorColumn);
  FErrorUnit = FProgram ? std::u16string() : FUnit.Name();
  return FProgram != nullptr;
}

std::u16string TScriptEngine::ErrorPos() const {
  if (FErrorLine == 0) return {};
  return IntToStr(FErrorLine) + u":" + IntToStr(FErrorColumn);
}

bool TScriptEngine::ProgramCurrent() const {
  if (!FProgram) return false;
  size_t I = 0;
  // Walks the unit chain in step with the list stored at compile time; a different unit, order or
  // generation makes the program stale.
  for (const TScriptUnit* U = &FUnit; U != nullptr; ++I) {
    if (I >= FProgram->Units.size() || FProgram->Units[I].first != U || FProgram->Units[I].second != U->Generation())
      return false;
    const TScriptUnit* Next = U->Parent();
    // The standard unit ends the chain even when no parent names it, so an engine unit under the
    // global unit gives three steps.
    if (Next == nullptr && U != &scriptimpl::StandardUnit()) Next = &scriptimpl::StandardUnit();
    U = Next;
  }
  // The count catches a chain that has become shorter than the stored one.
  return I == FProgram->Units.size() && FProgram->Source == EngineSourceText(FLines);
}

namespace {

void EngineEnsureCompiled(TScriptEngine& E, bool Current) {
  if (Current) return;
  if (!E.Compile())
    throw EScriptError(E.ErrorMsg() + u" at line " + IntToStr(E.ErrorLine()) + u", column " + IntToStr(E.ErrorColumn()) +
                       (E.ErrorUnit().empty() ? std::u16string() : u" in unit " + E.ErrorUnit()));
}

struct TEngineRunGuard {
  bool& Running;
  explicit TEngineRunGuard(bool& R) : Running(R) {
    Running = true;
    scriptimpl::RunStarted();
  }
  // Runs on exceptions too, so a script error does not leave the engine marked as running.
  ~TEngineRunGuard() {
    Running = false;
    scriptimpl::RunEnded();
  }
};

}  // namespace

bool TScriptEngine::Execute() {
  if (FRunning) return false;
  EngineEnsureCompiled(*this, ProgramCurrent());
  // Drops a stop request left from before this run, which would otherwise end it at once.
  FTerminated.store(false);
  TEngineRunGuard Guard(FRunning);
  FRunner->Run(*FProgram);
  return true;
}

TScriptValue TScriptEngine::CallFunction(std::u16string_view Name, std::vector<TScriptValue> Args) {
  if (!FRunning) EngineEnsureCompiled(*this, ProgramCurrent());
  if (!FProgram) throw EScriptError(u"The script is not compiled");
  for (const auto& R : FProgram->Routines) {
    // Level 1 is a top-level routine; nested ones of the same name are skipped.
    if (R->Level != 1 || !scriptimpl::SameName(R->Decl.Name, Name)) continue;
    // A call from inside a run takes no guard, whose end would clear FRunning under the outer run,
    // and keeps a pending Terminate.
    if (FRunning) return FRunner->Call(*FProgram, *R, Args);
    FTerminated.store(false);
    TEngineRunGuard Guard(FRunning);
    return FRunner->Call(*FProgram, *R, Args);
  }
  throw EScriptError(u"Unknown routine '" + std::u16string(Name) + u"'");
}

TScriptValue TScriptEngine::GetVariable(std::u16string_view Name) const {
  if (!FProgram) return {};
  for (const scriptimpl::TVarInfo& V : FProgram->Globals)
    if (scriptimpl::SameName(V.Name, Name)) {
      // The runner may have no value for the slot; the answer is then empty, as for an unknown
      // name.
      const TScriptValue* G = FRunner->Global(*FProgram, V.Slot);
      return G != nullptr ? *G : TScriptValue();
    }
  return {};
}

}  // namespace kvr
