// Outside text the script interpreter reads: a script's source. Compiling never fails other than with
// a message and a position inside the text, and compiling the same text again gives the same answer.
#include <cstdint>
#include <string>

#include "platform/script/screngine.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

void ScriptFuzzRegister(TScriptEngine& E) {
  E.Unit().AddMethod(u"procedure Log(const V: Variant)", [](TScriptCall&) { return TScriptValue(); });
  E.Unit().AddMethod(u"function Confirm(const Msg: string): Boolean",
                     [](TScriptCall&) { return TScriptValue::FromBoolean(false); });
  E.Unit().AddVariable(u"Counter", TScriptValue::FromInteger(0));
}

}  // namespace

KVR_FUZZ_TARGET(scriptsource) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const std::u16string Source = Input.Text();
  TScriptEngine Engine;
  ScriptFuzzRegister(Engine);
  Engine.SetSource(Source);
  const bool Compiled = Engine.Compile();
  const std::u16string Message = Engine.ErrorMsg();
  const int32_t Line = Engine.ErrorLine(), Column = Engine.ErrorColumn();
  if (Compiled) {
    KVR_FUZZ_CHECK(Message.empty() && Line == 0);
  } else {
    KVR_FUZZ_CHECK(!Message.empty());
    KVR_FUZZ_CHECK(Line >= 1 && Line <= Engine.Lines().Count() + 1);
    KVR_FUZZ_CHECK(Column >= 1);
  }
  KVR_FUZZ_CHECK(Engine.Compile() == Compiled);
  KVR_FUZZ_CHECK(Engine.ErrorMsg() == Message && Engine.ErrorLine() == Line && Engine.ErrorColumn() == Column);
  return 0;
}
