// The operating-system services the engine needs beyond files: tick count and clocks, sleeping, process and
// thread ids, computer and user names, well-known folders, the last OS error and its text, GUIDs and
// dynamic libraries, over POSIX.
// Any thread: every routine is re-entrant; the last error is the calling thread's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Milliseconds of a monotonic clock cut to 32 bits; wraps after 2^32 ms as the system tick count does.
uint32_t OSTickCount();

// A calendar date and time broken into fields.
struct TOSSystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;      // 1 to 12
  uint16_t DayOfWeek = 0;  // 0 = Sunday
  uint16_t Day = 0;        // 1 to 31
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Milliseconds = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC by the system clock.
int64_t OSUnixTimeMs();
// The system clock now, in UTC or in the process's local time zone.
TOSSystemTime OSSystemTimeUTC();
TOSSystemTime OSSystemTimeLocal();
// The system clock now as a host date-time: days since 1899-12-30, the fraction being the time of day.
double OSNowUTC();
double OSNowLocal();
// Minutes to add to UTC to get local time, at the current moment.
int32_t OSLocalTimeOffsetMinutes();

// A local date-time of the process's time zone as UTC (the zone's offset at that moment; a local time
// that a clock change skipped or repeated takes the offset the C library picks).
double OSLocalToUTC(double LocalDateTime);
// A UTC date-time as the process's local time (the zone's offset at that moment).
double OSUTCToLocal(double UTCDateTime);

// Suspends the calling thread for at least Milliseconds.
void OSSleep(uint32_t Milliseconds);
// Offers the processor to another ready thread; returns at once when none is ready.
void OSYieldThread();

// The major and minor version of the running kernel (0 for a part its release text lacks).
void OSKernelVersion(int32_t& Major, int32_t& Minor);

uint32_t OSProcessID();
// The kernel's id of the calling thread: distinct between live threads of the system.
uint32_t OSThreadID();

// The host name up to its first dot, at most 15 characters.
std::u16string OSComputerName();
// The name of the user the process runs as (its effective user), at most 256 characters.
std::u16string OSUserName();

// The folder for temporary files ($TMPDIR when it names a folder, else /tmp), ending with '/'.
std::u16string OSTempDirectory();
// The user's home folder ($HOME, else the password entry), without a trailing '/'.
std::u16string OSHomeDirectory();
// The user's folder for application data ($XDG_DATA_HOME, else ~/.local/share); not created.
std::u16string OSLocalAppDataDirectory();
// The folder for application data shared by all users (/var/lib); not created.
std::u16string OSCommonAppDataDirectory();
// The user's documents folder (the XDG documents folder, else the home folder); not created.
std::u16string OSDocumentsDirectory();
// The folder of the system's configuration (/etc) and of its shared libraries (the folder of the C library).
std::u16string OSSystemConfigDirectory();
std::u16string OSSystemLibraryDirectory();
// The full path of the executable or shared library that holds this code.
std::u16string OSModuleFileName();

// The calling thread's last OS error code (errno) and its setter.
int32_t OSLastError();
void OSSetLastError(int32_t Code);
// The system's text for an error code; empty for a code the system does not know.
std::u16string OSErrorMessage(int32_t Code);

// A 128-bit globally unique identifier in the system's field layout.
struct TOSGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
};
// A new random (version 4) GUID from the system's secure random source.
TOSGUID OSCreateGUID();
// The 38-character text form: braces around 32 upper-case hexadecimal digits grouped 8-4-4-4-12 by hyphens.
std::u16string OSGUIDToString(const TOSGUID& GUID);

// A loaded dynamic library; nullptr stands for none.
using TOSLibraryHandle = void*;
// Loads a library by path, or by bare name through the system's search path. On failure answers nullptr and
// sets the last error (ENOENT when the file is not there, ELIBBAD when it is no loadable library).
TOSLibraryHandle OSLoadLibrary(std::u16string_view FileName);
// The loader's own text about the calling thread's last failed load or look-up; empty when none.
std::u16string OSLastLibraryError();
// Releases one load of the library; nothing for nullptr.
void OSFreeLibrary(TOSLibraryHandle Handle);
// The address of an exported symbol, nullptr when the library does not export it or Handle is nullptr.
void* OSGetProcAddress(TOSLibraryHandle Handle, std::string_view Name);

// A random number in [Low, High] (Low when High <= Low) from a per-thread generator seeded from the secure
// random source.
uint32_t OSRandomRange(uint32_t Low, uint32_t High);

// Runs a program with its arguments (Argv[0] is the program, found on PATH) and waits for it; answers
// its exit status, or -1 with Error set when it could not be started or did not exit normally.
using TOSCommandRunner = std::function<int(const std::vector<std::string>& Argv, std::u16string& Error)>;
// Installs Runner (empty: the built-in one over posix_spawnp) and answers the one it replaces. Tests
// install a recorder; set it up before the GUI thread uses the shell routines below.
TOSCommandRunner SetOSCommandRunner(TOSCommandRunner Runner);
// Hands Target (a file, a folder or a URL) to the desktop's opener ("xdg-open") and waits for it: true
// when it exited with status 0; otherwise false with Error holding the reason (a missing local file is
// refused before anything runs, with the system's text for it).
bool OSShellOpen(std::u16string_view Target, std::u16string& Error);
// The same, answering the opener's exit status (0 opened; xdg-open gives 2 for a missing file, 3 for a
// missing tool, 4 for a failed action), or -1 with Error set when it could not be started.
int32_t OSShellOpenStatus(std::u16string_view Target, std::u16string& Error);
// Prints FileName on the default printer through "lp", as OSShellOpen does otherwise.
bool OSShellPrint(std::u16string_view FileName, std::u16string& Error);

}  // namespace kvr
