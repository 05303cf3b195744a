// The engine's view of the operating system: the process-wide environment object with the supported locales,
// collation numbers and their names, code pages and the small system services (folders, names, ids, errors,
// tick counts, sleeping, libraries), plus the plain routines on collation numbers.
// Environment() is built and initialised on first use and only read afterwards: any thread may use it.
// LastError and ThreadID are the calling thread's own by nature.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

// A collation number (signed 32 bits):
//   bits 0-9    primary language of the system's language identifier
//   bits 10-15  sublanguage
//   bits 16-19  sort identifier (0 normal, 1 German phone book)
//   bit 20      ignore case            name marker "_CI"
//   bit 21      ignore accents         name marker "_AI"
//   bit 22      ignore the kana type   name marker "_KI"
//   bit 23      ignore character width name marker "_WI"
// Bits 0-19 form the locale; locale 0 is the engine's own order by code, named "ANSI" for the ANSI character
// set and "UNI" for the Unicode one.

// Bit numbers of the collation options, for the routines below.
constexpr int32_t CollationIgnoreCase = 20;
constexpr int32_t CollationIgnoreAccents = 21;
constexpr int32_t CollationIgnoreKana = 22;
constexpr int32_t CollationIgnoreWidth = 23;

// True when bit number Bit (0-31) of Collation is set; false for any other Bit.
bool CollationOptionSet(int32_t Collation, int32_t Bit);
// Sets or clears bit number Bit (0-31) of Collation; nothing for any other Bit.
void IncludeCollationOption(int32_t& Collation, int32_t Bit);
void ExcludeCollationOption(int32_t& Collation, int32_t Bit);
// Clears bits 20-23 and leaves the locale.
void ClearCollationOptions(int32_t& Collation);
// Sets in Target each of bits 20-23 that is set in Collation; Target's other bits stay.
void CopyCollationOptions(int32_t Collation, int32_t& Target);
// SortID shifted left by 16, or the low 16 bits of LanguageID.
int32_t MakeLocaleID(int32_t LanguageID, int32_t SortID);
// Sub shifted left by 10, or Primary.
int32_t MakeLanguageID(int32_t Primary, int32_t Sub);
// Bits 0-9 and bits 10-15 (shifted down) of a language identifier.
int32_t PrimaryLanguageID(int32_t ID);
int32_t SubLanguageID(int32_t ID);

// A newly generated GUID as 38 characters: braces around 32 upper-case hexadecimal digits in the groups
// 8-4-4-4-12 separated by hyphens.
std::u16string NewGUIDStr();

// One supported locale.
class TKVRLocale : public TKVRBaseObject {
 public:
  TKVRLocale() = default;
  TKVRLocale(int32_t ID, std::u16string Name, std::u16string ShortName)
      : FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

  // The locale identifier (language and sort).
  int32_t ID() const { return FID; }
  void SetID(int32_t Value) { FID = Value; }
  // The language name, as "English (United States)".
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  // The engine's short name, used in collation names ("ENU").
  const std::u16string& ShortName() const { return FShortName; }
  void SetShortName(std::u16string Value) { FShortName = std::move(Value); }

 private:
  int32_t FID = 0;
  std::u16string FName;
  std::u16string FShortName;
};

enum TKVROSPlatform : uint8_t { opUnknown, opWindows9x, opWindowsNT };

// Handle of a loaded dynamic library; nullptr stands for none.
using TKVRLibraryHandle = void*;

// Shows the system's folder browser over ParentWindow, opened on Directory when that is not empty; true with
// Directory replaced when the user picked a folder. Installed by a program that has a user interface.
using TKVRSelectDirectoryHandler = std::function<bool(std::u16string& Directory, void* ParentWindow)>;

// The process-wide environment. Construct, then Initialize once (Environment() does both); read-only
// afterwards apart from the select-directory handler.
class TKVREnvironment : public TKVRBaseObject {
 public:
  TKVREnvironment() = default;
  ~TKVREnvironment() override = default;
  TKVREnvironment(const TKVREnvironment&) = delete;
  TKVREnvironment& operator=(const TKVREnvironment&) = delete;

  // Replaces the locale list with the system's locales in the system's order; the Latin and Cyrillic forms
  // of Azeri and Uzbek get the short-name suffixes "L" and "C"; German (Germany) is followed by its
  // phone-book sort (66567, "German (German Phone Book)", "DEP").
  virtual void LoadLocales();
  // Makes the object ready: loads the locales.
  virtual void Initialize();

  // ---- Locales and collation names (names compare without regard to case, without a locale) ----

  int32_t NumLocales() const { return FNumLocales; }
  // Index 0 to NumLocales() - 1.
  const TKVRLocale* Locales(int32_t Index) const { return FLocales.at(static_cast<size_t>(Index)).get(); }

  // True for 0 and for the ID of any known locale.
  bool ValidLocale(int32_t LocaleID) const;
  // True for "ANSI" with character set 0, "UNI" with character set 1, and any known short name.
  bool ValidLocaleName(std::u16string_view LocaleName, int32_t CharacterSet) const;
  // 0 for "ANSI" (character set 0) or "UNI" (character set 1); else the ID of the first locale with that
  // short name; else 0.
  int32_t ConvertLocaleNameToID(std::u16string_view LocaleName, int32_t CharacterSet) const;
  // For 0 "ANSI" (character set 0) or "UNI" (character set 1); else the short name of the first locale
  // with that ID; else empty.
  std::u16string ConvertIDToLocaleName(int32_t LocaleID, int32_t CharacterSet) const;
  // List becomes NumLocales() + 1 entries: "UNI" for character set 1 ("ANSI" otherwise), then the short
  // names of all locales in list order.
  void GetLocaleNames(std::vector<std::u16string>& List, int32_t CharacterSet) const;
  // The locale name of ID with bits 20-23 cleared, followed by "_CI", "_AI", "_KI", "_WI" for those of
  // bits 20, 21, 22, 23 that are set: 1033 with bits 20 and 23 is "ENU_CI_WI".
  std::u16string GetCollationName(int32_t ID, int32_t CharacterSet) const;
  // The locale's default ANSI code page; 0 for locale 0, an unknown locale or a Unicode-only one.
  int32_t LocaleToCodePage(int32_t LocaleID) const;
  // Conversions between 8-bit text in a code page (0: the default one) and UTF-16; every character is
  // converted, #0 included; characters the code page lacks become '?'. Empty for empty text.
  std::u16string MapStringToUnicode(std::string_view Value, int32_t CodePage) const;
  std::string MapStringToAnsi(std::u16string_view Value, int32_t CodePage) const;

  // ---- System services ----

  // The running kernel's major version, a decimal point and its minor version, read as a number: 6.1.
  Currency OSVersion() const;
  // The system family; opUnknown on a system that is not Windows.
  TKVROSPlatform OSPlatform() const { return opUnknown; }
  // Milliseconds of a monotonic clock, wrapping after 2^32.
  uint32_t TickCount() const;
  // EndTicks - BeginTicks in unsigned 32-bit arithmetic: right across one wrap of the tick count.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) const { return EndTicks - BeginTicks; }

  // The temporary folder, ending with '/'.
  std::u16string TempDirectory() const;
  // A name for a new temporary file: TempDirectory, "kvr", four upper-case hexadecimal digits of a random
  // number from 1 to 65534 and ".tmp". No file is created.
  std::u16string TempFileName() const;
  // The folder of the system's configuration (/etc) and of its shared libraries.
  std::u16string WindowsDirectory() const;
  std::u16string SystemDirectory() const;
  // The user's local application data, the data shared by all users, the user's documents; not created.
  std::u16string AppDataDirectory() const;
  std::u16string CommonDataDirectory() const;
  std::u16string DocumentsDirectory() const;
  // Full path of the executable or library that holds the engine.
  std::u16string ModuleFileName() const;
  // The computer's name, at most 15 characters.
  std::u16string ComputerName() const;
  // The name of the user the process runs as, at most 256 characters.
  std::u16string UserName() const;
  uint32_t ProcessID() const;
  uint32_t ThreadID() const;
  // The calling thread's last OS error code.
  int32_t LastError() const;
  void SetLastError(int32_t Value) const;

  // The system's message for an error code, at most 256 characters; empty when there is none.
  std::u16string ErrorMessage(int32_t ErrorCode) const;
  // Raises the platform's base exception (kvr::Exception) with ErrorMessage of the calling thread's last
  // error.
  [[noreturn]] void RaiseLastError() const;
  // Suspends the calling thread for Value milliseconds.
  void Sleep(uint32_t Value) const;
  // Gives the processor to another ready thread; returns at once when none is ready.
  void YieldThread() const;

  // Runs the installed select-directory handler; false (Directory unchanged) when none is installed.
  bool SelectDirectory(std::u16string& Directory, void* ParentWindow) const;
  // Installs (or, with an empty function, removes) the handler SelectDirectory runs.
  void SetSelectDirectoryHandler(TKVRSelectDirectoryHandler Handler);

  // Loads a library by path (or bare name through the system's search path); nullptr on failure, with the
  // OS error left as the thread's last error.
  TKVRLibraryHandle LoadLibrary(std::u16string_view LibraryFileName) const;
  // True when Handle is not nullptr.
  bool LibraryLoaded(TKVRLibraryHandle Handle) const { return Handle != nullptr; }
  // When Handle is not nullptr: sets it to nullptr, then releases the library.
  void FreeLibrary(TKVRLibraryHandle& Handle) const;
  // The address of the library's export of that name; nullptr when absent or Handle is nullptr.
  void* GetFunctionPtr(TKVRLibraryHandle Handle, std::u16string_view FunctionName) const;

 protected:
  // Empties the locale list.
  void ClearLocales();
  // Appends a locale to the list; the capacity grows by multiples of 64.
  void AddLocale(int32_t ID, std::u16string Name, std::u16string ShortName);

 private:
  const TKVRLocale* FindLocaleByID(int32_t LocaleID) const;
  const TKVRLocale* FindLocaleByName(std::u16string_view ShortName) const;

  int32_t FNumLocales = 0;
  int32_t FLocalesCapacity = 0;
  std::vector<std::unique_ptr<TKVRLocale>> FLocales;
  // First list index of each locale ID.
  std::unordered_map<int32_t, int32_t> FIndexByID;
  mutable std::mutex FHandlerLock;
  TKVRSelectDirectoryHandler FSelectDirectoryHandler;
};

// The one environment of the process, created and initialised on first use, freed when the process ends.
TKVREnvironment& Environment();

}  // namespace kvr
