// Helpers of the script tests: an engine whose scripts record values through Log(...).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/rtlutf.h"
#include "platform/script/screngine.h"

namespace kvr::scripttest {

inline std::string U8(const std::u16string& S) { return Utf16ToUtf8(S); }

// An engine with "procedure Log(const V: Variant)" in its own unit; each call appends the value's text
// and '|' to Output. The global unit is cleared before and after.
class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalUnit().Clear();
    Engine.Unit().AddMethod(u"procedure Log(const V: Variant)", [this](TScriptCall& C) {
      Output += C.Params[0].Kind() == svObject ? std::u16string(u"<object>") : C.Params[0].AsString();
      Output += u"|";
      return TScriptValue();
    });
  }
  void TearDown() override { GlobalUnit().Clear(); }

  // Compiles and runs Source; answers Output, or "COMPILE: <message>" when it did not compile.
  std::string Run(const std::u16string& Source) {
    Output.clear();
    Engine.SetSource(Source);
    if (!Engine.Compile()) return "COMPILE: " + U8(Engine.ErrorMsg());
    Engine.Execute();
    return U8(Output);
  }

  TScriptEngine Engine;
  std::u16string Output;
};

}  // namespace kvr::scripttest
