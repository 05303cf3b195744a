// Validation of statements and routine bodies read from outside text, against a small in-memory
// catalog: every refusal is compile error 700, and whether validation finished or failed part way,
// the release walk closes every database it opened and ends every USE it began.
#include "engine/base/kvrerror.h"
#include "tests/fuzz/kvrfuzz.h"
#include "tests/sql/validate_stmt_fixture.h"

namespace {

using namespace kvr;

// The first byte picks the entry ('0' statement, '1' procedure, '2' function, '3' script, '4' job,
// '5' trigger, and so on round).
test::TEntry EntryOf(uint8_t Control) {
  static constexpr test::TEntry Entries[] = {test::TEntry::Statement, test::TEntry::Procedure,
                                             test::TEntry::Function,  test::TEntry::Script,
                                             test::TEntry::Job,       test::TEntry::Trigger};
  return Entries[Control % std::size(Entries)];
}

}  // namespace

KVR_FUZZ_TARGET(sqlvalidate) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  const test::TEntry Entry = EntryOf(Input.Byte());
  test::TStatementExpr Expr(Input.Text(), Entry);
  try {
    Expr.Compile();
    Expr.Release();
  } catch (const EKVRException& E) {
    KVR_FUZZ_CHECK(E.ErrorCode() == KVR_ERROR_COMPILE);
  }
  KVR_FUZZ_CHECK(Expr.Opens == Expr.Closes);
  KVR_FUZZ_CHECK(Expr.UsesBegun == Expr.UsesEnded);
  return 0;
}
