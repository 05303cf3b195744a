/*
 * Compiles one small program on a bare engine, without the shared fixture, and shows the
 * compiler's message on failure.
 */
#include <gtest/gtest.h>

#include "platform/rtl/rtlutf.h"
#include "platform/script/screngine.h"

TEST(ScriptSmoke, Runs) {
  kvr::TScriptEngine E;
  E.SetSource(u"var i: Integer; begin i := 2 + 3; end.");
  ASSERT_TRUE(E.Compile()) << kvr::Utf16ToUtf8(E.ErrorMsg());
}
