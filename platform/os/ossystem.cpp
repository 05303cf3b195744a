/*
 * Gives the engine its view of a Linux system: clocks and date-times, process and user identity,
 * standard directories, error texts, random numbers and GUIDs, shared libraries, and opening or
 * printing through external programs. Names and paths are handled as UTF-8 inside and converted to
 * UTF-16 on the way out. Date-times are doubles counting days and go through whole milliseconds
 * since 1970 for their arithmetic. The random generator and the last library error belong to the
 * calling thread, while the command runner is one for the whole process and is replaced without a
 * lock.
 */
#include "platform/os/ossystem.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

constexpr int64_t MsPerDay = 86400000;
// Days from the host date-time's origin (1899-12-30) to 1970-01-01.
constexpr double UnixEpochDays = 25569.0;

int64_t ClockMs(clockid_t Clock) {
  timespec Ts{};
  clock_gettime(Clock, &Ts);
  return static_cast<int64_t>(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000;
}

// Division rounded down, where the language rounds toward zero: one is taken off when a remainder
// is left and the signs differ. FloorDiv(-1, 1000) is -1, so a moment 1 ms before 1970 falls in
// second -1. B must not be 0.
int64_t FloorDiv(int64_t A, int64_t B) {
  return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

// Ms must be the moment T was broken down from; only its part within the second is used. For Ms =
// -1 that is -1 - (-1 * 1000) = 999, so the field stays within 0 to 999 before 1970 too.
TOSSystemTime FromTm(const tm& T, int64_t Ms) {
  TOSSystemTime R;
  R.Year = static_cast<uint16_t>(T.tm_year + 1900);
  R.Month = static_cast<uint16_t>(T.tm_mon + 1);
  R.DayOfWeek = static_cast<uint16_t>(T.tm_wday);
  R.Day = static_cast<uint16_t>(T.tm_mday);
  R.Hour = static_cast<uint16_t>(T.tm_hour);
  R.Minute = static_cast<uint16_t>(T.tm_min);
  R.Second = static_cast<uint16_t>(T.tm_sec);
  R.Milliseconds = static_cast<uint16_t>(Ms - FloorDiv(Ms, 1000) * 1000);
  return R;
}

// Seconds east of UTC of the local zone at the given moment.
int64_t LocalOffsetSeconds(int64_t UnixSeconds) {
  const time_t T = static_cast<time_t>(UnixSeconds);
  tm Local{};
  localtime_r(&T, &Local);
  return Local.tm_gmtoff;
}

std::string EnvText(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? std::string(V) : std::string();
}

bool IsDirectory(const std::string& Path) {
  struct stat St {};
  return !Path.empty() && stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// The size test keeps the root directory "/" whole; an empty path stays empty.
std::string StripTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// Looks up the effective user; a caller passes nullptr for the part it does not want. The texts in
// the entry point into Buf, so they are copied out before it goes. getpwuid_r also answers 0 when
// the user has no entry, hence the separate test of Found.
bool PasswordEntry(std::string* Name, std::string* Home) {
  std::vector<char> Buf(16384);
  passwd Pw{};
  passwd* Found = nullptr;
  if (getpwuid_r(geteuid(), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found) return false;
  if (Name && Found->pw_name) *Name = Found->pw_name;
  if (Home && Found->pw_dir) *Home = Found->pw_dir;
  return true;
}

// HOME wins over the password database, and "/" stands in when both give nothing, so callers can
// append to the result without testing for empty.
std::string HomeUtf8() {
  std::string Home = EnvText("HOME");
  if (Home.empty()) PasswordEntry(nullptr, &Home);
  return Home.empty() ? std::string(1, '/') : StripTrailingSlashes(std::move(Home));
}

// The value of XDG_DOCUMENTS_DIR in the user's folder settings file, with $HOME expanded; empty when unset.
std::string UserDirsDocuments(const std::string& Home) {
  std::string Config = EnvText("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask.
  if (Config.empty() || Config[0] != '/') Config = Home + "/.config";
  std::ifstream In(Config + "/user-dirs.dirs");
  std::string Line;
  const std::string Key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(In, Line)) {
    if (Line.compare(0, Key.size(), Key) != 0) continue;
    std::string Value = Line.substr(Key.size());
    if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
      Value = Value.substr(1, Value.size() - 2);
    // With Home "/home/u", the value "$HOME/Documents" becomes "/home/u/Documents". A value that
    // is still not absolute is passed over and the search goes on with the next line.
    if (Value.compare(0, 5, "$HOME") == 0) Value = Home + Value.substr(5);
    if (!Value.empty() && Value[0] == '/') return StripTrailingSlashes(Value);
  }
  return {};
}

// Fills the whole buffer or answers false, in which case part of it may already be written.
// getrandom may deliver fewer bytes than asked or be interrupted, hence the loop; if it fails,
// /dev/urandom supplies the rest from Done onwards.
bool FillRandom(void* Buffer, size_t Size) {
  auto* P = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Size) {
    const ssize_t N = getrandom(P + Done, Size - Done, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Done += static_cast<size_t>(N);
  }
  if (Done == Size) return true;
  const int Fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  while (Done < Size) {
    const ssize_t N = read(Fd, P + Done, Size - Done);
    // An end of file counts as failure here, since retrying it would loop forever.
    if (N <= 0) {
      if (N < 0 && errno == EINTR) continue;
      break;
    }
    Done += static_cast<size_t>(N);
  }
  close(Fd);
  return Done == Size;
}

// Each thread seeds its own generator at first use, so drawing numbers needs no lock.
std::mt19937& ThreadGenerator() {
  thread_local std::mt19937 Generator = [] {
    uint32_t Seed[8] = {};
    if (!FillRandom(Seed, sizeof(Seed))) {
      Seed[0] = static_cast<uint32_t>(ClockMs(CLOCK_REALTIME));
      // The thread identifier keeps threads that seed within the same millisecond from sharing a
      // sequence.
      Seed[1] = static_cast<uint32_t>(gettid());
    }
    std::seed_seq Seq(std::begin(Seed), std::end(Seed));
    return std::mt19937(Seq);
  }();
  return Generator;
}

// Set by a failed load or symbol lookup and cleared by a successful load; a successful lookup
// leaves the earlier text in place.
thread_local std::string LastLibraryError;

struct ModuleSearch {
  uintptr_t Address = 0;
  bool Found = false;
  bool IsMain = false;
  std::string Name;
};

// Called by dl_iterate_phdr for each loaded module, with the ModuleSearch behind Data. A module
// matches when Address lies in one of its loaded segments: base 0x10000, p_vaddr 0x1000 and
// p_memsz 0x500 cover 0x11000 to 0x114FF. Answering 1 ends the walk, 0 asks for the next module.
int FindModule(dl_phdr_info* Info, size_t, void* Data) {
  auto* Search = static_cast<ModuleSearch*>(Data);
  for (int I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
    if (Ph.p_type != PT_LOAD) continue;
    const uintptr_t Start = Info->dlpi_addr + Ph.p_vaddr;
    if (Search->Address >= Start && Search->Address < Start + Ph.p_memsz) {
      Search->Found = true;
      Search->Name = Info->dlpi_name ? Info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}

// readlink writes no terminating zero, so the text is built from the length it answers. Empty on
// failure.
std::string ReadLink(const char* Path) {
  std::vector<char> Buf(4096);
  const ssize_t N = readlink(Path, Buf.data(), Buf.size() - 1);
  return N > 0 ? std::string(Buf.data(), static_cast<size_t>(N)) : std::string();
}

}  // namespace

// Runs on the monotonic clock, so setting the system time does not move it. The count wraps after
// 2^32 ms, about 49.7 days; unsigned subtraction still gives the right span across the wrap, as 5
// - 0xFFFFFFFB = 10.
uint32_t OSTickCount() {
  return static_cast<uint32_t>(static_cast<uint64_t>(ClockMs(CLOCK_MONOTONIC)));
}

int64_t OSUnixTimeMs() {
  return ClockMs(CLOCK_REALTIME);
}

// The fields and the milliseconds come from one reading of the clock; two readings could straddle
// a second and disagree.
TOSSystemTime OSSystemTimeUTC() {
  const int64_t Ms = OSUnixTimeMs();
  const time_t T = static_cast<time_t>(FloorDiv(Ms, 1000));
  tm Utc{};
  gmtime_r(&T, &Utc);
  return FromTm(Utc, Ms);
}

TOSSystemTime OSSystemTimeLocal() {
  const int64_t Ms = OSUnixTimeMs();
  const time_t T = static_cast<time_t>(FloorDiv(Ms, 1000));
  tm Local{};
  localtime_r(&T, &Local);
  return FromTm(Local, Ms);
}

double OSNowUTC() {
  return static_cast<double>(OSUnixTimeMs()) / MsPerDay + UnixEpochDays;
}

double OSNowLocal() {
  const int64_t Ms = OSUnixTimeMs();
  const int64_t LocalMs = Ms + LocalOffsetSeconds(FloorDiv(Ms, 1000)) * 1000;
  return static_cast<double>(LocalMs) / MsPerDay + UnixEpochDays;
}

int32_t OSLocalTimeOffsetMinutes() {
  return static_cast<int32_t>(LocalOffsetSeconds(FloorDiv(OSUnixTimeMs(), 1000)) / 60);
}

// The local time is first split into fields as though it were UTC, then mktime reads those fields
// in the local zone. One hour east of UTC, 25569.5 gives 12:00, which mktime turns into 39600 s,
// or about 25569.4583.
double OSLocalToUTC(double LocalDateTime) {
  const int64_t LocalMs = static_cast<int64_t>(std::llround((LocalDateTime - UnixEpochDays) * MsPerDay));
  const int64_t LocalSeconds = FloorDiv(LocalMs, 1000);
  // mktime reads the fields as local time and settles the zone's offset for that moment.
  const time_t Guess = static_cast<time_t>(LocalSeconds);
  tm Fields{};
  gmtime_r(&Guess, &Fields);
  // gmtime_r leaves 0 here, which would make mktime read a summer time as standard time; -1 lets
  // it decide from the zone's rules.
  Fields.tm_isdst = -1;
  const time_t Utc = mktime(&Fields);
  // mktime works in whole seconds, so the milliseconds split off by the rounding down, 0 to 999,
  // are added back.
  const int64_t UtcMs = static_cast<int64_t>(Utc) * 1000 + (LocalMs - LocalSeconds * 1000);
  return static_cast<double>(UtcMs) / MsPerDay + UnixEpochDays;
}

// Rounding to the nearest millisecond absorbs the inexact fraction of the double. The zone's
// offset is the one in force at the given moment, not today's.
double OSUTCToLocal(double UTCDateTime) {
  const int64_t UtcMs = static_cast<int64_t>(std::llround((UTCDateTime - UnixEpochDays) * MsPerDay));
  const int64_t LocalMs = UtcMs + LocalOffsetSeconds(FloorDiv(UtcMs, 1000)) * 1000;
  return static_cast<double>(LocalMs) / MsPerDay + UnixEpochDays;
}

void OSSleep(uint32_t Milliseconds) {
  timespec Left{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
  // A signal cuts nanosleep short; keep sleeping for what is left.
  while (nanosleep(&Left, &Left) != 0 && errno == EINTR) {
  }
}

void OSYieldThread() {
  sched_yield();
}

// A release such as "6.8.0-generic" gives 6 and 8. Whatever cannot be read stays 0.
void OSKernelVersion(int32_t& Major, int32_t& Minor) {
  Major = 0;
  Minor = 0;
  utsname Info{};
  if (uname(&Info) != 0) return;
  unsigned A = 0, B = 0;
  const int Got = std::sscanf(Info.release, "%u.%u", &A, &B);
  if (Got >= 1) Major = static_cast<int32_t>(A);
  if (Got >= 2) Minor = static_cast<int32_t>(B);
}

uint32_t OSProcessID() {
  return static_cast<uint32_t>(getpid());
}

uint32_t OSThreadID() {
  return static_cast<uint32_t>(gettid());
}

// Gives the host name up to its first dot, at most 15 UTF-16 units: "node7.lan" becomes "node7".
// Empty when the system does not answer.
std::u16string OSComputerName() {
  char Buf[256] = {};
  if (gethostname(Buf, sizeof(Buf) - 1) != 0) return {};
  std::string Name(Buf);
  const size_t Dot = Name.find('.');
  if (Dot != std::string::npos) Name.resize(Dot);
  std::u16string Result = Utf8ToUtf16(Name);
  if (Result.size() > 15) Result.resize(15);
  return Result;
}

// The password database comes first, then USER and LOGNAME, and last the numeric user identifier,
// so that a user without an entry still gets a name.
std::u16string OSUserName() {
  std::string Name;
  if (!PasswordEntry(&Name, nullptr) || Name.empty()) Name = EnvText("USER");
  if (Name.empty()) Name = EnvText("LOGNAME");
  if (Name.empty()) Name = std::to_string(geteuid());
  std::u16string Result = Utf8ToUtf16(Name);
  if (Result.size() > 256) Result.resize(256);
  return Result;
}

// TMPDIR counts only when it is an absolute path to an existing directory. Stripping before adding
// makes the result end in exactly one slash: "/var/tmp//" becomes "/var/tmp/", and "/" stays as it
// is.
std::u16string OSTempDirectory() {
  std::string Dir = EnvText("TMPDIR");
  if (Dir.empty() || Dir[0] != '/' || !IsDirectory(Dir)) Dir = "/tmp";
  Dir = StripTrailingSlashes(Dir);
  if (Dir.back() != '/') Dir += '/';
  return Utf8ToUtf16(Dir);
}

std::u16string OSHomeDirectory() {
  return Utf8ToUtf16(HomeUtf8());
}

std::u16string OSLocalAppDataDirectory() {
  const std::string Data = EnvText("XDG_DATA_HOME");
  if (!Data.empty() && Data[0] == '/') return Utf8ToUtf16(StripTrailingSlashes(Data));
  return Utf8ToUtf16(StripTrailingSlashes(HomeUtf8() + "/.local/share"));
}

std::u16string OSCommonAppDataDirectory() {
  return u"/var/lib";
}

// Tries the environment, then the user's folder settings file, then the home directory. The folder
// is not checked for existence.
std::u16string OSDocumentsDirectory() {
  const std::string Home = HomeUtf8();
  std::string Docs = EnvText("XDG_DOCUMENTS_DIR");
  if (Docs.empty() || Docs[0] != '/') Docs = UserDirsDocuments(Home);
  if (Docs.empty()) Docs = Home;
  return Utf8ToUtf16(StripTrailingSlashes(Docs));
}

std::u16string OSSystemConfigDirectory() {
  return u"/etc";
}

// Asks the dynamic loader which file holds a C library function and answers that file's directory
// with links resolved. Without a usable path it falls back to /usr/lib.
std::u16string OSSystemLibraryDirectory() {
  Dl_info Info{};
  if (dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &Info) && Info.dli_fname) {
    std::string Path = Info.dli_fname;
    char* Real = realpath(Path.c_str(), nullptr);
    if (Real) {
      Path = Real;
      std::free(Real);
    }
    const size_t Slash = Path.rfind('/');
    if (Slash != std::string::npos && Slash > 0) return Utf8ToUtf16(Path.substr(0, Slash));
  }
  return u"/usr/lib";
}

std::u16string OSModuleFileName() {
  ModuleSearch Search;
  // The address of this very function identifies the module this code was linked into, be it a
  // shared library or the main program.
  Search.Address = reinterpret_cast<uintptr_t>(&OSModuleFileName);
  dl_iterate_phdr(FindModule, &Search);
  // The main program is listed without a name; the kernel knows its path.
  if (!Search.Found || Search.Name.empty()) return Utf8ToUtf16(ReadLink("/proc/self/exe"));
  char* Real = realpath(Search.Name.c_str(), nullptr);
  std::string Path = Real ? std::string(Real) : Search.Name;
  std::free(Real);
  return Utf8ToUtf16(Path);
}

int32_t OSLastError() {
  return errno;
}

void OSSetLastError(int32_t Code) {
  errno = Code;
}

// An unknown code gives an empty text instead of the C library's generic "Unknown error" wording,
// so that a caller can put its own in, as TOSSerialPort::Raise does.
std::u16string OSErrorMessage(int32_t Code) {
  if (strerrorname_np(Code) == nullptr) return {};
  char Buf[512] = {};
  // The GNU strerror_r may answer a text of its own and leave Buf untouched, so the returned
  // pointer is what counts.
  const char* Text = strerror_r(Code, Buf, sizeof(Buf));
  return Text ? Utf8ToUtf16(Text) : std::u16string();
}

TOSGUID OSCreateGUID() {
  uint8_t B[16] = {};
  if (!FillRandom(B, sizeof(B))) {
    std::mt19937& G = ThreadGenerator();
    for (uint8_t& Byte : B) Byte = static_cast<uint8_t>(G());
  }
  TOSGUID R;
  R.D1 = (uint32_t(B[0]) << 24) | (uint32_t(B[1]) << 16) | (uint32_t(B[2]) << 8) | B[3];
  R.D2 = static_cast<uint16_t>((B[4] << 8) | B[5]);
  // The top four bits are set to 4, the mark of a random (version 4) GUID: bytes AB CD give
  // 0x4BCD. The top two bits of D4[0] become binary 10 below, the standard variant, so FF gives
  // BF.
  R.D3 = static_cast<uint16_t>((((B[6] << 8) | B[7]) & 0x0FFF) | 0x4000);
  for (int I = 0; I < 8; ++I) R.D4[I] = B[8 + I];
  R.D4[0] = static_cast<uint8_t>((R.D4[0] & 0x3F) | 0x80);
  return R;
}

// The text has 38 characters, which with the terminating zero fits Buf. It is plain ASCII, so
// widening each character is a full conversion.
std::u16string OSGUIDToString(const TOSGUID& G) {
  char Buf[40] = {};
  std::snprintf(Buf, sizeof(Buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3,
                G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  std::u16string Result;
  for (const char* P = Buf; *P; ++P) Result += static_cast<char16_t>(*P);
  return Result;
}

TOSLibraryHandle OSLoadLibrary(std::u16string_view FileName) {
  const std::string Name = Utf16ToUtf8(FileName);
  // Drops any older error text, so that what dlerror answers below belongs to this load.
  dlerror();
  void* Handle = Name.empty() ? nullptr : dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle) {
    LastLibraryError.clear();
    return Handle;
  }
  const char* Why = dlerror();
  LastLibraryError = Why ? Why : "cannot load an empty library name";
  // ELIBBAD stands for a file that is there but will not load. The text search also gives ENOENT
  // for a missing library that this one depends on, which a stat of Name alone would not show.
  int Code = ELIBBAD;
  struct stat St {};
  if (Name.empty() || LastLibraryError.find("No such file or directory") != std::string::npos) {
    Code = ENOENT;
  } else if (Name.find('/') != std::string::npos && stat(Name.c_str(), &St) != 0) {
    Code = errno;
  }
  // Set last, because the calls above may change errno; OSLastError then reads the code.
  errno = Code;
  return nullptr;
}

std::u16string OSLastLibraryError() {
  return Utf8ToUtf16(LastLibraryError);
}

void OSFreeLibrary(TOSLibraryHandle Handle) {
  if (Handle) dlclose(Handle);
}

void* OSGetProcAddress(TOSLibraryHandle Handle, std::string_view Name) {
  if (!Handle) return nullptr;
  // dlsym needs a terminating zero, which a string_view does not promise.
  const std::string Symbol(Name);
  dlerror();
  void* Address = dlsym(Handle, Symbol.c_str());
  if (!Address) {
    const char* Why = dlerror();
    LastLibraryError = Why ? Why : "symbol has a null address";
  }
  return Address;
}

// Both bounds can come up: 1 and 6 give 1 to 6. An empty or reversed range answers Low, since the
// distribution requires Low not to exceed High.
uint32_t OSRandomRange(uint32_t Low, uint32_t High) {
  if (High <= Low) return Low;
  std::uniform_int_distribution<uint32_t> Dist(Low, High);
  return Dist(ThreadGenerator());
}

namespace {

// Runs a program found through PATH, waits for its end and answers its exit status, or -1 with the
// reason in Error. The arguments go to it directly, not through a shell, so spaces and quotes in a
// file name need no escaping.
int SpawnAndWait(const std::vector<std::string>& Argv, std::u16string& Error) {
  if (Argv.empty()) {
    Error = OSErrorMessage(EINVAL);
    return -1;
  }
  std::vector<char*> Args;
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Child = 0;
  // posix_spawnp answers the error code itself, so errno is not consulted. Args holds pointers
  // into Argv, which must stay unchanged until this call returns.
  const int Failed = posix_spawnp(&Child, Args[0], nullptr, nullptr, Args.data(), ::environ);
  if (Failed != 0) {
    Error = OSErrorMessage(Failed);
    return -1;
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0) {
    if (errno != EINTR) {
      Error = OSErrorMessage(errno);
      return -1;
    }
  }
  // A program ended by a signal has no exit status to report.
  if (!WIFEXITED(Status)) {
    Error = u"The program " + Utf8ToUtf16(Argv[0]) + u" did not exit normally.";
    return -1;
  }
  return WEXITSTATUS(Status);
}

TOSCommandRunner& CommandRunner() {
  static TOSCommandRunner Runner;
  return Runner;
}

// The program's exit status; -1 when it did not run (Error holds why).
int32_t RunShellCommandStatus(const char* Program, std::u16string_view Target, std::u16string& Error) {
  Error.clear();
  const std::string Name = Utf16ToUtf8(Target);
  // A URL goes to the opener as it is; anything else must be there, so that the user reads the
  // system's own reason rather than the opener's.
  if (Name.find("://") == std::string::npos) {
    struct stat Info {};
    if (stat(Name.c_str(), &Info) != 0) {
      Error = OSErrorMessage(errno);
      return -1;
    }
  }
  const std::vector<std::string> Argv{Program, Name};
  // An installed runner takes the place of the real process and must keep the same contract: an
  // exit status, or -1 with Error filled, because RunShellCommand leaves Error alone for negative
  // results.
  return CommandRunner() ? CommandRunner()(Argv, Error) : SpawnAndWait(Argv, Error);
}

bool RunShellCommand(const char* Program, std::u16string_view Target, std::u16string& Error) {
  const int32_t Status = RunShellCommandStatus(Program, Target, Error);
  if (Status == 0) return true;
  if (Status > 0) Error = Utf8ToUtf16(std::string(Program) + " exited with status " + std::to_string(Status));
  return false;
}

}  // namespace

// Answers the previous runner so that the caller can put it back; an empty one restores the
// starting of real processes. No other thread may be opening or printing during the exchange.
TOSCommandRunner SetOSCommandRunner(TOSCommandRunner Runner) {
  TOSCommandRunner Old = std::move(CommandRunner());
  CommandRunner() = std::move(Runner);
  return Old;
}

bool OSShellOpen(std::u16string_view Target, std::u16string& Error) { return RunShellCommand("xdg-open", Target, Error); }

int32_t OSShellOpenStatus(std::u16string_view Target, std::u16string& Error) {
  return RunShellCommandStatus("xdg-open", Target, Error);
}

bool OSShellPrint(std::u16string_view FileName, std::u16string& Error) { return RunShellCommand("lp", FileName, Error); }

}  // namespace kvr
