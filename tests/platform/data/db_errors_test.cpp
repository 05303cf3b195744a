/*
 * Checks what a raised database error carries to its catcher: the finished message, the name of
 * the component passed along, and for update errors two codes and the exception behind them. The
 * errors are caught through base classes as well, the way calling code meets them.
 */
#include "platform/data/dberrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstrings.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

TEST(DatabaseErrorTest, CarriesTheExactMessageAndTheComponentName) {
  TComponent Table(nullptr);
  Table.SetName(u"Customers");
  const EDatabaseError Named = CatchDatabaseError([&] { DatabaseErrorFmt(u"Field '%s' not found", u"Zip", &Table); });
  EXPECT_EQ(Named.Message(), u"Field 'Zip' not found");
  EXPECT_EQ(Named.ComponentName(), u"Customers");

  // Only a component has a name to give; a pattern's argument goes in as it is, "%s" included.
  TStringList NotAComponent;
  const EDatabaseError Plain = CatchDatabaseError([&] { DatabaseErrorFmt(u"No index for fields '%s'", u"%s;A", &NotAComponent); });
  EXPECT_EQ(Plain.Message(), u"No index for fields '%s;A'");
  EXPECT_EQ(Plain.ComponentName(), u"");
  EXPECT_EQ(CatchDatabaseError([] { DatabaseError(u"Dataset not in edit or insert mode"); }).Message(),
            u"Dataset not in edit or insert mode");

  // Callers that catch the platform's exceptions see it too.
  try {
    DatabaseError(u"x", &Table);
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"x");
  }
}

// The error is caught by reference to its base, so the object stays whole and the cast can reach
// the update members.
TEST(DatabaseErrorTest, UpdateErrorKeepsItsCodesAndTheOriginalException) {
  std::exception_ptr Original;
  try {
    throw std::runtime_error("lock held");
  } catch (...) {
    // The pointer keeps the runtime_error alive after this handler ends, so it can be rethrown
    // later.
    Original = std::current_exception();
  }
  try {
    throw EUpdateError(u"Record locked", u"Orders", 1003, 1002, Original);
  } catch (const EDatabaseError& E) {
    const auto& Update = dynamic_cast<const EUpdateError&>(E);
    EXPECT_EQ(Update.Message(), u"Record locked");
    EXPECT_EQ(Update.ComponentName(), u"Orders");
    EXPECT_EQ(Update.ErrorCode(), 1003);
    EXPECT_EQ(Update.PreviousError(), 1002);
    // Rethrowing a null exception_ptr is undefined, so the test stops here if it is empty.
    ASSERT_TRUE(Update.OriginalException());
    EXPECT_THROW(std::rethrow_exception(Update.OriginalException()), std::runtime_error);
  }
}

}  // namespace
}  // namespace kvr
