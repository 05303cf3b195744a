/*
 * Checks the OS wrapper functions against a second source where one is at hand: getpid,
 * gethostname, getpwuid, the link /proc/self/exe or a fixed expected text. Tests that depend on
 * environment variables change them through ScopedEnv, whose destructor restores the old state at
 * the end of the scope. The environment and the time zone belong to the whole process, so these
 * overrides reach every thread while they last. Paths are UTF-16 on the wrapper side and are
 * converted to UTF-8 for stat and for readable failure messages.
 */
#include "platform/os/ossystem.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Follows symbolic links, so a link to a directory counts as one. A failed stat, as for a missing
// path, reads as false and not as an error.
bool IsDir(const std::u16string& Path) {
  struct stat St {};
  return stat(Utf16ToUtf8(Path).c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsFile(const std::u16string& Path) {
  struct stat St {};
  return stat(Utf16ToUtf8(Path).c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // Copies the old value before changing anything, because setenv and unsetenv may invalidate the
  // pointer getenv returned. A null Value removes the variable for the scope, which is not the
  // same as setting it to an empty text.
  ScopedEnv(const char* Name, const char* Value) : FName(Name) {
    const char* Old = std::getenv(Name);
    FHad = Old != nullptr;
    if (FHad) FOld = Old;
    if (Value) {
      setenv(Name, Value, 1);
    } else {
      unsetenv(Name);
    }
  }
  // Nested scopes unwind in reverse order, so an inner override of the same name hands back the
  // outer override's value first.
  ~ScopedEnv() {
    if (FHad) {
      setenv(FName.c_str(), FOld.c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }

 private:
  std::string FName;
  std::string FOld;
  // Separates a variable that was absent from one that was set but empty; FOld is empty in both
  // cases.
  bool FHad = false;
};

TEST(OSClock, TickCountNeverRunsBackwardsAndCountsSleep) {
  uint32_t Last = OSTickCount();
  for (int I = 0; I < 1000; ++I) {
    const uint32_t Now = OSTickCount();
    // Differences in unsigned arithmetic: a step back would show as a huge forward step.
    EXPECT_LT(Now - Last, 60000u);
    Last = Now;
  }
  const uint32_t Before = OSTickCount();
  OSSleep(30);
  // Leaves one millisecond of slack against the 30 slept. The unsigned difference also survives a
  // wrap of the counter: from 0xFFFFFFF0 to 0x0000000E is still 30.
  EXPECT_GE(OSTickCount() - Before, 29u);
}

TEST(OSClock, CalendarFieldsAgreeWithTheClock) {
  const TOSSystemTime T = OSSystemTimeUTC();
  EXPECT_GE(T.Year, 2020);
  EXPECT_TRUE(T.Month >= 1 && T.Month <= 12);
  EXPECT_TRUE(T.Day >= 1 && T.Day <= 31);
  EXPECT_LT(T.Hour, 24);
  EXPECT_LT(T.Minute, 60);
  // Second 60 is let through for a leap second.
  EXPECT_LT(T.Second, 61);
  EXPECT_LT(T.Milliseconds, 1000);
  EXPECT_LT(T.DayOfWeek, 7);

  // Days since 1899-12-30: the Unix epoch is day 25569.
  const double FromMs = static_cast<double>(OSUnixTimeMs()) / 86400000.0 + 25569.0;
  // The two clocks are read one after the other, so they may differ a little; the tolerance is one
  // second written as a fraction of a day.
  EXPECT_NEAR(OSNowUTC(), FromMs, 1.0 / 86400.0);
}

TEST(OSClock, LocalTimeFollowsTheTimeZone) {
  ScopedEnv Zone("TZ", "XYZ-3");  // three hours east of UTC, no daylight saving
  // The C library keeps the zone it parsed last, so a changed TZ is applied explicitly. POSIX
  // offsets count westward: "XYZ-3" means +180 minutes, and "ABC+5" further down means -300.
  tzset();
  EXPECT_EQ(OSLocalTimeOffsetMinutes(), 180);
  EXPECT_NEAR(OSNowLocal() - OSNowUTC(), 3.0 / 24.0, 2.0 / 86400.0);
  const TOSSystemTime Utc = OSSystemTimeUTC();
  const TOSSystemTime Local = OSSystemTimeLocal();
  // Adding 24 before the remainder handles a local day that is already one ahead: local 1 and UTC
  // 22 give (1 - 22 + 24) % 24 = 3.
  const int Diff = ((Local.Hour - Utc.Hour) + 24) % 24;
  // Both readings fall in one hour except right at its turn.
  if (Local.Minute == Utc.Minute) {
    EXPECT_EQ(Diff, 3);
  }
  {
    ScopedEnv West("TZ", "ABC+5");
    tzset();
    EXPECT_EQ(OSLocalTimeOffsetMinutes(), -300);
  }
  tzset();
}

TEST(OSProcess, IdsAreTheSystemsAndThreadsDiffer) {
  EXPECT_EQ(OSProcessID(), static_cast<uint32_t>(getpid()));
  const uint32_t Main = OSThreadID();
  EXPECT_EQ(Main, OSThreadID());
  EXPECT_EQ(Main, static_cast<uint32_t>(getpid()));  // the first thread of this test program
  // Starts equal to Main, so the inequality below holds only if the thread really stored its own
  // id. The join comes before the read, which makes the shared variable free of a race.
  uint32_t Other = Main;
  std::thread([&Other] { Other = OSThreadID(); }).join();
  EXPECT_NE(Other, Main);
  EXPECT_NE(Other, 0u);
}

TEST(OSProcess, VersionIsTheKernels) {
  int32_t Major = -1, Minor = -1;
  OSKernelVersion(Major, Minor);
  EXPECT_GE(Major, 3);
  EXPECT_GE(Minor, 0);
}

TEST(OSNames, ComputerAndUserName) {
  const std::u16string Computer = OSComputerName();
  EXPECT_FALSE(Computer.empty());
  EXPECT_LE(Computer.size(), 15u);
  EXPECT_EQ(Computer.find(u'.'), std::u16string::npos);
  char Host[256] = {};
  // The last byte stays zero, because gethostname need not terminate a name it had to cut.
  ASSERT_EQ(gethostname(Host, sizeof(Host) - 1), 0);
  // A reverse search from position 0 can match only there, so this is a prefix test. It accepts a
  // host name cut at its first dot or at 15 characters.
  EXPECT_EQ(std::string(Host).rfind(Utf16ToUtf8(Computer), 0), 0u);

  passwd* Pw = getpwuid(geteuid());
  ASSERT_NE(Pw, nullptr);
  EXPECT_EQ(OSUserName(), Utf8ToUtf16(Pw->pw_name));
}

TEST(OSFolders, WellKnownFoldersExist) {
  const std::u16string Temp = OSTempDirectory();
  ASSERT_FALSE(Temp.empty());
  EXPECT_EQ(Temp.back(), u'/');
  EXPECT_TRUE(IsDir(Temp));
  EXPECT_TRUE(IsDir(OSHomeDirectory()));
  EXPECT_TRUE(IsDir(OSDocumentsDirectory()));
  EXPECT_TRUE(IsDir(OSSystemConfigDirectory()));
  EXPECT_TRUE(IsDir(OSCommonAppDataDirectory()));
  const std::u16string Libs = OSSystemLibraryDirectory();
  // The library directory comes without a closing slash, unlike the temporary directory, so one is
  // added here.
  EXPECT_TRUE(IsFile(Libs + u"/libc.so.6")) << Utf16ToUtf8(Libs);
  // Only an absolute path is asked for; the directory itself need not exist yet.
  EXPECT_EQ(OSLocalAppDataDirectory().rfind(u"/", 0), 0u);
}

TEST(OSFolders, EnvironmentOverridesAreHonoured) {
  char Pattern[] = "/tmp/kvr-os-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so Pattern has to be a writable array.
  ASSERT_NE(mkdtemp(Pattern), nullptr);
  const std::string Dir = Pattern;
  {
    // Surplus slashes must shrink to exactly one; the next block shows that a missing directory is
    // passed over for /tmp/.
    ScopedEnv Tmp("TMPDIR", (Dir + "//").c_str());
    EXPECT_EQ(OSTempDirectory(), Utf8ToUtf16(Dir + "/"));
  }
  {
    ScopedEnv Tmp("TMPDIR", (Dir + "/missing").c_str());
    EXPECT_EQ(OSTempDirectory(), u"/tmp/");
  }
  {
    ScopedEnv Home("HOME", Dir.c_str());
    // These variables would take precedence over the defaults derived from HOME, so they are
    // removed for the scope.
    ScopedEnv Config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv Docs("XDG_DOCUMENTS_DIR", nullptr);
    ScopedEnv Data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(OSHomeDirectory(), Utf8ToUtf16(Dir));
    EXPECT_EQ(OSDocumentsDirectory(), Utf8ToUtf16(Dir));
    EXPECT_EQ(OSLocalAppDataDirectory(), Utf8ToUtf16(Dir + "/.local/share"));
    mkdir((Dir + "/.config").c_str(), 0700);
    // The stream is a temporary, closed and flushed at the end of this statement, so the next call
    // reads the complete file. $HOME must expand to Dir, and the result is expected although no
    // Papers directory was made.
    std::ofstream(Dir + "/.config/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(OSDocumentsDirectory(), Utf8ToUtf16(Dir + "/Papers"));
    // rmdir takes only empty directories, hence the order: the file, then .config, then Dir.
    std::remove((Dir + "/.config/user-dirs.dirs").c_str());
    rmdir((Dir + "/.config").c_str());
  }
  rmdir(Dir.c_str());
}

TEST(OSFolders, ModuleFileNameIsThisProgram) {
  const std::u16string Module = OSModuleFileName();
  ASSERT_FALSE(Module.empty());
  EXPECT_EQ(Module[0], u'/');
  EXPECT_TRUE(IsFile(Module));
  char Exe[4096] = {};
  const ssize_t N = readlink("/proc/self/exe", Exe, sizeof(Exe) - 1);
  ASSERT_GT(N, 0);
  // readlink adds no terminator, so the string is built from the returned length.
  EXPECT_EQ(Module, Utf8ToUtf16(std::string(Exe, static_cast<size_t>(N))));
}

TEST(OSErrors, LastErrorIsPerThreadAndHasText) {
  OSSetLastError(ENOENT);
  EXPECT_EQ(OSLastError(), ENOENT);
  int32_t InThread = -1;
  // The second thread stores a different code, and the first thread must still see its own ENOENT
  // afterwards.
  std::thread([&InThread] {
    OSSetLastError(EACCES);
    InThread = OSLastError();
  }).join();
  EXPECT_EQ(InThread, EACCES);
  EXPECT_EQ(OSLastError(), ENOENT);

  struct Case {
    int32_t Code;
    const char16_t* Text;
  };
  const Case Cases[] = {
      {ENOENT, u"No such file or directory"},
      {EACCES, u"Permission denied"},
      {99999, u""},
      {-1, u""},
  };
  // Codes the system has no text for, including negative ones, must give an empty string and no
  // placeholder message.
  for (const Case& C : Cases) EXPECT_EQ(OSErrorMessage(C.Code), C.Text) << C.Code;
}

TEST(OSGUID, TextFormIsWellFormedAndVersionFour) {
  TOSGUID G;
  G.D1 = 0x01234567;
  G.D2 = 0x89AB;
  G.D3 = 0xCDEF;
  const uint8_t D4[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xA6, 0xF7};
  // The eight bytes are printed in storage order, the first two as the fourth group and the other
  // six as the fifth.
  std::copy(std::begin(D4), std::end(D4), G.D4);
  EXPECT_EQ(OSGUIDToString(G), u"{01234567-89AB-CDEF-0011-22334455A6F7}");

  std::set<std::u16string> Seen;
  for (int I = 0; I < 2000; ++I) {
    const std::u16string S = OSGUIDToString(OSCreateGUID());
    // 32 hex digits, four dashes and two braces make 38 characters.
    ASSERT_EQ(S.size(), 38u);
    EXPECT_EQ(S.front(), u'{');
    EXPECT_EQ(S.back(), u'}');
    for (size_t P = 1; P < 37; ++P) {
      if (P == 9 || P == 14 || P == 19 || P == 24) {
        EXPECT_EQ(S[P], u'-');
      } else {
        EXPECT_TRUE((S[P] >= u'0' && S[P] <= u'9') || (S[P] >= u'A' && S[P] <= u'F')) << Utf16ToUtf8(S);
      }
    }
    // Index 15 opens the third group and holds the version digit. Index 20 opens the fourth, where
    // the variant bits 10 at the top leave just 8, 9, A or B.
    EXPECT_EQ(S[15], u'4');
    EXPECT_NE(std::u16string_view(u"89AB").find(S[20]), std::u16string_view::npos);
    EXPECT_TRUE(Seen.insert(S).second) << "repeated " << Utf16ToUtf8(S);
  }
}

TEST(OSLibrary, LoadsZlibAndFindsItsExports) {
  TOSLibraryHandle Z = OSLoadLibrary(u"libz.so.1");
  ASSERT_NE(Z, nullptr) << Utf16ToUtf8(OSLastLibraryError());
  using VersionFn = const char* (*)();
  auto Version = reinterpret_cast<VersionFn>(OSGetProcAddress(Z, "zlibVersion"));
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(std::string(Version()).rfind("1.", 0), 0u);
  EXPECT_EQ(OSGetProcAddress(Z, "NoSuchExportAnywhere"), nullptr);
  EXPECT_FALSE(OSLastLibraryError().empty());
  // A null handle is answered with null, and freeing null below must do nothing harmful.
  EXPECT_EQ(OSGetProcAddress(nullptr, "zlibVersion"), nullptr);
  OSFreeLibrary(Z);
  OSFreeLibrary(nullptr);
}

TEST(OSLibrary, FailuresLeaveTheReasonAsLastError) {
  char Path[] = "/tmp/kvr-notalib-XXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  // Gives the last case a file that exists but is no shared object, so it must fail with ELIBBAD
  // and not ENOENT.
  ASSERT_EQ(write(Fd, "plain text\n", 11), 11);
  close(Fd);

  struct Case {
    std::string Name;
    int32_t Error;
  };
  const Case Cases[] = {
      {"/tmp/kvr-no-such-dir/libnothing.so", ENOENT},
      {"libkvr-no-such-library.so", ENOENT},
      {"", ENOENT},
      {Path, ELIBBAD},
  };
  for (const Case& C : Cases) {
    // Cleared for each case, since several in a row expect ENOENT and a code left by the previous
    // one would otherwise pass.
    OSSetLastError(0);
    EXPECT_EQ(OSLoadLibrary(Utf8ToUtf16(C.Name)), nullptr) << C.Name;
    EXPECT_EQ(OSLastError(), C.Error) << C.Name;
    EXPECT_FALSE(OSLastLibraryError().empty()) << C.Name;
  }
  std::remove(Path);
}

TEST(OSRandom, StaysWithinItsBounds) {
  bool SawLow = false, SawHigh = false;
  for (int I = 0; I < 5000; ++I) {
    // Both bounds are inclusive. With an even spread over eight values, 5000 draws practically
    // cannot miss either end.
    const uint32_t V = OSRandomRange(1, 8);
    ASSERT_TRUE(V >= 1 && V <= 8);
    SawLow |= V == 1;
    SawHigh |= V == 8;
  }
  EXPECT_TRUE(SawLow && SawHigh);
  EXPECT_EQ(OSRandomRange(7, 7), 7u);
  // A low bound above the high one gives the low bound back.
  EXPECT_EQ(OSRandomRange(9, 3), 9u);
}

}  // namespace
}  // namespace kvr
