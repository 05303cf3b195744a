/*
 * Checks the texts and codes of engine errors as they are built, raised and wrapped again. A code
 * picks a pattern, FormatString fills it, and the exception adds a numbered prefix when the code
 * lies in 1 to 9999. When an error is re-raised with a statement or routine position, the inner
 * unprefixed text goes into the outer message, so at most one prefix appears. A hand-written table
 * of codes and patterns is the reference for three later tests.
 */
#include "engine/base/kvrerror.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

TEST(KVRErrorTest, MessagePrefixDependsOnCodeRange) {
  struct Case {
    int32_t Code;
    std::u16string Message;
  };
  const std::u16string Msg = u"The table Orders does not exist";
  // The rows take both ends of the prefixed range and their outer neighbours: 1 and 9999 get
  // "Kestrel Error #", while 0 and 10000 do not. The two extreme integers guard against a range
  // check that wraps.
  const Case Cases[] = {
      {401, u"Kestrel Error #401 The table Orders does not exist"},
      {1, u"Kestrel Error #1 The table Orders does not exist"},
      {9999, u"Kestrel Error #9999 The table Orders does not exist"},
      {0, Msg},
      {10000, Msg},
      {-1, Msg},
      {INT32_MIN, Msg},
      {INT32_MAX, Msg},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Code);
    EKVRException E(C.Code, Msg);
    EXPECT_EQ(E.Message(), C.Message);
    // what() carries the same text as Message(), prefix included, converted to UTF-8.
    EXPECT_EQ(E.what(), Utf16ToUtf8(C.Message));
    // ErrorMsg() stays without the prefix whatever the code. Wrapping relies on this, as it embeds
    // the inner text in a longer one.
    EXPECT_EQ(E.ErrorMsg(), Msg);
    EXPECT_EQ(E.ErrorCode(), C.Code);
    EXPECT_EQ(E.ErrorLine(), 0);
    EXPECT_EQ(E.ErrorColumn(), 0);
  }
}

TEST(KVRErrorTest, LineAndColumnAreRecorded) {
  // The position is passed as numbers beside the text, so callers can read it without parsing the
  // message.
  EKVRException E(700, u"An error was found in the SQL at line 2 and column 7 (x)", 2, 7);
  EXPECT_EQ(E.ErrorLine(), 2);
  EXPECT_EQ(E.ErrorColumn(), 7);
  EXPECT_EQ(E.ErrorCode(), 700);
  EXPECT_EQ(E.Message(), u"Kestrel Error #700 An error was found in the SQL at line 2 and column 7 (x)");
}

TEST(KVRErrorTest, EngineErrorIsCaughtAsPlatformException) {
  try {
    // The pattern "The %s %s does not exist" takes its arguments from left to right. Catching the
    // base type by reference below shows that code which knows only platform exceptions still sees
    // the prefixed text.
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", u"Orders"));
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Kestrel Error #401 The table Orders does not exist");
    return;
  }
  FAIL() << "not caught as Exception";
}

TEST(KVRErrorTest, AbortCarriesMessageAndIsNoEngineError) {
  try {
    RaiseAbort(u"Not a backup");
  } catch (const EKVRException&) {
    FAIL() << "abort must not be an engine error";
  } catch (const EKVRAbortException& E) {
    EXPECT_EQ(E.Message(), u"Not a backup");
    return;
  }
  FAIL() << "nothing raised";
}

TEST(KVRErrorTest, StreamCorruptIsCode601) {
  try {
    // The caller supplies just the stream name. The word "stream", code 601 and the reason in
    // brackets are filled in by RaiseStreamCorrupt.
    RaiseStreamCorrupt(u"row");
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 601);
    EXPECT_EQ(E.ErrorMsg(), u"The stream row is corrupt (The stored size exceeds the data that remains)");
    EXPECT_EQ(E.Message(), u"Kestrel Error #601 The stream row is corrupt (The stored size exceeds the data that remains)");
    return;
  }
  FAIL() << "nothing raised";
}

TEST(KVRErrorTest, PluralPlaceholderReadsAsPlural) {
  // In "%ss" the first two characters are the placeholder and the last is a literal s, so "user"
  // becomes "users". The limit may be given as a number, as here, or as text, as with 2048 below.
  EXPECT_EQ(FormatString(SKVRErrorMaximumReached, u"user", 10), u"The maximum number of users has been reached (10)");
  EXPECT_EQ(FormatString(SKVRErrorMaximumReachedIn, u"column", u"table", u"Orders", u"2048"),
            u"The maximum number of columns in the table Orders has been reached (2048)");
}

TEST(KVRErrorTest, ExceptionDetailNeverRepeatsThePrefix) {
  // Three kinds of exception take three routes: an engine error gives its ErrorMsg, a platform
  // exception its Message, and a standard exception its what() text turned into UTF-16.
  const EKVRException Engine(1011, u"An error occurred with the column A (The value would result in truncation)");
  const Exception Plain(u"Stream read error");
  const std::runtime_error Std("bad thing");
  EXPECT_EQ(ExceptionDetail(Engine), u"An error occurred with the column A (The value would result in truncation)");
  EXPECT_EQ(ExceptionDetail(Plain), u"Stream read error");
  EXPECT_EQ(ExceptionDetail(Std), u"bad thing");
}

// Runs Body and answers what escaped it as an engine error.
template <class F>
EKVRException Capture(F Body) {
  // Only engine errors are caught. An exception of another type passes through and fails the
  // calling test with its own report. The error is returned by value, since the caught object does
  // not outlive the handler.
  try {
    Body();
  } catch (const EKVRException& E) {
    return E;
  }
  // FAIL() contains a plain return and cannot be used in a function that returns a value, so the
  // failure is recorded and a dummy with code 0 lets the caller carry on.
  ADD_FAILURE() << "no engine error raised";
  return EKVRException(0, u"");
}

TEST(KVRErrorTest, StatementErrorKeepsEngineCodeWithOnePrefix) {
  // Two patterns are nested: the range text for INTEGER is formatted first and then becomes the
  // bracketed reason in the column message.
  const EKVRException Inner(
      KVR_ERROR_VALUE, FormatString(SKVRErrorValue, u"column", u"Amount", FormatString(SKVRValueOutOfRange, u"INTEGER")));
  EKVRException E = Capture([&] { RaiseStatementError(Inner, 3, 5); });
  // The inner code 1011 survives and is not replaced by the statement code 900, so callers can
  // still react to the real cause. Line and column come from the wrapper.
  EXPECT_EQ(E.ErrorCode(), 1011);
  EXPECT_EQ(E.ErrorLine(), 3);
  EXPECT_EQ(E.ErrorColumn(), 5);
  const std::u16string Expected =
      u"An error occurred with the statement at line 3 and column 5 (An error occurred with the column Amount "
      u"(The value is out of the range of permissible values for the INTEGER type))";
  EXPECT_EQ(E.ErrorMsg(), Expected);
  EXPECT_EQ(E.Message(), u"Kestrel Error #1011 " + Expected);
  // The search starts at index 1 to step over the prefix at the very start; any hit after that
  // would be a second prefix carried in from the inner error.
  EXPECT_EQ(E.Message().find(u"Kestrel Error #", 1), std::u16string::npos);
}

TEST(KVRErrorTest, NonEngineFailuresGetStatementAndRoutineCodes) {
  const Exception Plain(u"Access violation");
  const std::runtime_error Std("out of memory");
  struct Case {
    // The pointer has the static type std::exception, so the raising functions have to find out at
    // run time whether they hold a platform exception or a standard one.
    const std::exception* Inner;
    bool Routine;
    int32_t Code;
    std::u16string Msg;
  };
  // Neither inner error has an engine code to keep, so the wrapper supplies one: 900 for a
  // statement, 901 for a routine. The routine text also names the routine.
  const Case Cases[] = {
      {&Plain, false, 900, u"An error occurred with the statement at line 4 and column 1 (Access violation)"},
      {&Std, false, 900, u"An error occurred with the statement at line 4 and column 1 (out of memory)"},
      {&Plain, true, 901, u"An error occurred with the Recalc routine at line 4 and column 1 (Access violation)"},
      {&Std, true, 901, u"An error occurred with the Recalc routine at line 4 and column 1 (out of memory)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Msg));
    EKVRException E = Capture([&] {
      if (C.Routine)
        RaiseRoutineError(*C.Inner, u"Recalc", 4, 1);
      else
        RaiseStatementError(*C.Inner, 4, 1);
    });
    EXPECT_EQ(E.ErrorCode(), C.Code);
    EXPECT_EQ(E.ErrorMsg(), C.Msg);
    EXPECT_EQ(E.ErrorLine(), 4);
    EXPECT_EQ(E.ErrorColumn(), 1);
  }
}

TEST(KVRErrorTest, NestedReRaiseKeepsCodeAndOutermostPosition) {
  const EKVRException Raised(20000, u"Custom failure");  // a code that SQL RAISE passes through
  // Each level wraps the one before. The statement at 2, 3 is put around the raised text, then the
  // routine at 10, 7 around that. The outer position replaces the inner one in the fields, and 2,
  // 3 lives on just in the text, while 20000 passes through both levels.
  EKVRException Inner = Capture([&] { RaiseStatementError(Raised, 2, 3); });
  EKVRException Outer = Capture([&] { RaiseRoutineError(Inner, u"Post", 10, 7); });
  EXPECT_EQ(Outer.ErrorCode(), 20000);
  EXPECT_EQ(Outer.ErrorLine(), 10);
  EXPECT_EQ(Outer.ErrorColumn(), 7);
  // A passed-through code outside 1-9999 gets no prefix at any level.
  EXPECT_EQ(Outer.Message(),
            u"An error occurred with the Post routine at line 10 and column 7 (An error occurred with the statement at "
            u"line 2 and column 3 (Custom failure))");
}

struct PatternCase {
  int32_t Code;
  // Kept in the order in which KVRErrorPatterns lists them, because the comparison goes index by
  // index.
  std::vector<std::u16string> Patterns;
};

// The message patterns, written out independently of the constants they check.
const std::vector<PatternCase>& ExpectedPatterns() {
  // Rows must stay in ascending order of code, since the list of codes is compared in sequence. A
  // new engine code or pattern needs a row or entry here as well, or the tests below fail. A
  // pattern does not identify its code: the "has been violated" text appears under 1004, 1005 and
  // 1006.
  static const std::vector<PatternCase> Cases = {
      {100,
       {u"There is an error in the metadata for the %s %s (%s)",
        u"There is an error in the metadata for the %s %s in the %s %s (%s)"}},
      {101, {u"There was an error updating the %s %s (%s)"}},
      {200,
       {u"This operation cannot be performed on the system %s %s or any privileges granted to it",
        u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it"}},
      {201,
       {u"The %s %s cannot be %s because it is still referenced by the %s %s",
        u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s",
        u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s",
        u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s %s"}},
      {202, {u"An error occurred with the %s %s (%s)"}},
      {300, {u"Cannot lock the %s %s for %s access", u"Cannot lock the %s %s in the %s %s for %s access"}},
      {301, {u"Cannot unlock the %s %s for %s access", u"Cannot unlock the %s %s in the %s %s for %s access"}},
      {400, {u"The %s %s already exists", u"The %s %s already exists in the %s %s"}},
      {401,
       {u"The %s %s does not exist", u"The %s %s does not exist in the %s %s",
        u"The path specified for the %s %s does not exist (%s)"}},
      {402, {u"The %s %s must be open in order to perform this operation (%s)"}},
      {403, {u"The %s %s is read-only and this operation cannot be performed (%s)"}},
      {404, {u"Transaction error: %s"}},
      {405,
       {u"The maximum number of %ss has been reached (%s)",
        u"The maximum number of %ss in the %s %s has been reached (%s)"}},
      {406, {u"Invalid %s identifier '%s'", u"Invalid %s identifier '%s' in the %s %s"}},
      {407, {u"The %s %s is full (%s)"}},
      {408, {u"The %s %s cannot be open when performing this operation (%s)"}},
      {409, {u"The configuration path is empty"}},
      {500, {u"A user must be logged in in order to perform this operation (%s)"}},
      {501, {u"Login failed (%s)"}},
      {502, {u"Administrator privileges are required to perform this operation (%s)"}},
      {503, {u"The current user does not have the proper privileges to perform this operation (%s)"}},
      {504, {u"The maximum number of concurrent sessions (%s) has been reached"}},
      {505, {u"The %s %s cannot be started (%s)", u"The %s %s cannot be stopped (%s)"}},
      {506, {u"Cannot lock the session manager (ID: %s)"}},
      {600, {u"File manager error (%s)"}},
      {601, {u"The %s %s is corrupt (%s)"}},
      {700, {u"An error was found in the %s at line %s and column %s (%s)"}},
      {701, {u"Debugger error (%s)"}},
      {900, {u"An error occurred with the statement at line %s and column %s (%s)"}},
      {901, {u"An error occurred with the %s routine at line %s and column %s (%s)"}},
      {902, {u"An error occurred with the view %s (%s)"}},
      {904, {u"Error importing the file %s into the %s %s at line %s and column %s (%s)"}},
      {905, {u"Error exporting the %s %s to the file %s (%s)"}},
      {1000,
       {u"An error occurred with the cursor %s (%s)",
        u"An error occurred with the cursor %s at line %s and column %s (%s)"}},
      {1001, {u"A filter error occurred (%s)"}},
      {1002, {u"A locate error occurred (%s)"}},
      {1003, {u"An error occurred in the cursor stream (%s)"}},
      {1004, {u"The %s %s in the %s %s cannot be NULL", u"The %s %s for the %s %s has been violated (%s)"}},
      {1005, {u"Cannot lock the row in the %s %s", u"The %s %s for the %s %s has been violated (%s)"}},
      {1006, {u"Cannot unlock the row in the %s %s", u"The %s %s for the %s %s has been violated (%s)"}},
      {1007, {u"The row has been deleted since last cached for the %s %s"}},
      {1008, {u"The row has been modified since last cached for the %s %s"}},
      {1009, {u"The cursor is constrained and this row violates the current cursor constraint condition(s)"}},
      {1010, {u"The row is no longer visible in the %s %s"}},
      {1011, {u"An error occurred with the %s %s (%s)"}},
      {1012, {u"The row has been corrupted since last cached for the %s %s"}},
      {1100, {u"A connection to the server at '%s' cannot be established ('%s')"}},
      {1101, {u"The connection to the server at '%s' has been lost ('%s')"}},
      {1102, {u"The client connection has been lost ('%s')"}},
      {1107, {u"The session ID %s is no longer present on the server"}},
      {1108, {u"The current session ID %s cannot be disconnected or removed"}},
      {1200, {u"An error occurred while compressing data (%s)"}},
      {1201, {u"An error occurred while uncompressing data (%s)"}},
      {1300, {u"Error backing up the %s %s (%s)"}},
      {1301, {u"Error restoring the %s %s (%s)"}},
      {1302, {u"Error publishing the %s %s (%s)"}},
      {1303, {u"Error unpublishing the %s %s (%s)"}},
      {1304, {u"Error saving updates for the %s %s (%s)"}},
      {1305, {u"Error loading the updates for the %s %s (%s)"}},
      {1306, {u"Error with the %s %s (%s)"}},
      {1307, {u"Error caching updates for the cursor %s (%s)"}},
      {1400, {u"Error in the format string %s (%s)"}},
  };
  return Cases;
}

TEST(KVRErrorTest, EveryCodeReachesItsPatterns) {
  for (const PatternCase& C : ExpectedPatterns()) {
    SCOPED_TRACE(C.Code);
    const auto Patterns = KVRErrorPatterns(C.Code);
    // The sizes are asserted before the loop, because an index valid for one list could otherwise
    // run past the end of the other.
    ASSERT_EQ(Patterns.size(), C.Patterns.size());
    for (size_t I = 0; I < Patterns.size(); ++I) EXPECT_EQ(std::u16string(Patterns[I]), C.Patterns[I]);
  }
}

TEST(KVRErrorTest, CodeListIsExactlyTheEngineCodes) {
  std::vector<int32_t> Expected;
  for (const PatternCase& C : ExpectedPatterns()) Expected.push_back(C.Code);
  const auto Codes = KVRErrorCodes();
  // Comparing whole sequences catches a missing code, an extra one, a duplicate and a wrong order
  // at once.
  EXPECT_EQ(std::vector<int32_t>(Codes.begin(), Codes.end()), Expected);
}

TEST(KVRErrorTest, PassedThroughCodesHaveNoPatterns) {
  // These codes lie before, between and after the defined ones; 903, for instance, falls in the
  // gap between 902 and 904. An unknown code gives an empty list and no error. 9999 shows that
  // having a prefix and having patterns are separate matters.
  for (int32_t Code : {0, 1, 99, 102, 410, 903, 1013, 1103, 1401, 9999, 10000, -1})
    EXPECT_TRUE(KVRErrorPatterns(Code).empty()) << Code;
}

TEST(KVRErrorTest, NamedConstantsMatchTheirCodes) {
  struct Case {
    int32_t Code;
    const char16_t* Pattern;
  };
  // Spot the pairing of name, code and pattern that raising sites rely on.
  const Case Cases[] = {
      {KVR_ERROR_VALUE, SKVRErrorValue},           {KVR_ERROR_DOES_NOT_EXIST, SKVRErrorDoesNotExist},
      {KVR_ERROR_CORRUPT, SKVRErrorCorrupt},       {KVR_ERROR_STATEMENT, SKVRErrorStatement},
      {KVR_ERROR_ROUTINE, SKVRErrorRoutine},       {KVR_ERROR_CONSTRAINT, SKVRErrorNotNull},
      {KVR_ERROR_LOCK, SKVRErrorLockIn},           {KVR_ERROR_FORMAT_STRING, SKVRErrorFormatString},
      {KVR_ERROR_START_STOP, SKVRErrorCannotStop}, {KVR_ERROR_SESSION_CURRENT, SKVRErrorSessionCurrent},
  };
  for (const Case& C : Cases) {
    const auto Patterns = KVRErrorPatterns(C.Code);
    bool Found = false;
    // All patterns of the code are searched, as a constant need not be the first one. The string
    // view makes this a comparison of text; comparing bare pointers would depend on equal literals
    // sharing an address.
    for (const char16_t* P : Patterns) Found = Found || std::u16string_view(P) == C.Pattern;
    EXPECT_TRUE(Found) << C.Code;
  }
}

}  // namespace
}  // namespace kvr
