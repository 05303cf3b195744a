/*
 * Builds and searches a table of the system's locales, does the bit arithmetic on collation
 * numbers, and passes system requests on to the OS layer. Environment() constructs the single
 * object and runs Initialize, which fills the table through LoadLocales and AddLocale; lookups by
 * ID or name find locales only after that. Name conversions try the binary names "ANSI" and "UNI"
 * first, then the table. Most system services forward straight to one OS call. The
 * select-directory handler has its own lock because it can be replaced while other threads use the
 * object.
 */
#include "engine/base/kvrenv.h"

#include <cstdio>

#include "engine/base/kvrstring.h"
#include "platform/os/oscodepage.h"
#include "platform/os/oslocale.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

constexpr uint32_t OptionBits = 0xF00000u;
constexpr int32_t LocalesBlock = 64;

// Guards the shifts below: shifting a 32-bit value by a negative count or by 32 or more is
// undefined in C++.
bool ValidBit(int32_t Bit) {
  return Bit >= 0 && Bit < 32;
}

// A character set other than 0 or 1 has no binary name; nullptr then sends callers on to the
// locale table.
const char16_t* BinaryLocaleName(int32_t CharacterSet) {
  if (CharacterSet == 0) return u"ANSI";
  if (CharacterSet == 1) return u"UNI";
  return nullptr;
}

}  // namespace

bool CollationOptionSet(int32_t Collation, int32_t Bit) {
  return ValidBit(Bit) && ((static_cast<uint32_t>(Collation) >> Bit) & 1u) != 0;
}

void IncludeCollationOption(int32_t& Collation, int32_t Bit) {
  // The work is done unsigned so that bit 31, the sign bit, can be set like the others.
  if (ValidBit(Bit)) Collation = static_cast<int32_t>(static_cast<uint32_t>(Collation) | (1u << Bit));
}

void ExcludeCollationOption(int32_t& Collation, int32_t Bit) {
  if (ValidBit(Bit)) Collation = static_cast<int32_t>(static_cast<uint32_t>(Collation) & ~(1u << Bit));
}

void ClearCollationOptions(int32_t& Collation) {
  Collation = static_cast<int32_t>(static_cast<uint32_t>(Collation) & ~OptionBits);
}

// Options are merged, not replaced: 0x100409 copied into 0x200407 gives 0x300407. Call
// ClearCollationOptions on Target first to take over exactly the options of Collation.
void CopyCollationOptions(int32_t Collation, int32_t& Target) {
  Target =
      static_cast<int32_t>(static_cast<uint32_t>(Target) | (static_cast<uint32_t>(Collation) & OptionBits));
}

// SortID is not masked, so a value above 15 would run into the option bits from 20 up. Language
// 1031 (0x407) with sort 1 gives 0x10407, which is 66567.
int32_t MakeLocaleID(int32_t LanguageID, int32_t SortID) {
  return static_cast<int32_t>((static_cast<uint32_t>(SortID) << 16) |
                              (static_cast<uint32_t>(LanguageID) & 0xFFFFu));
}

// Primary must stay within 0 to 1023, or it spills into the sublanguage bits. Primary 7 with sub 1
// gives 1024 + 7 = 1031.
int32_t MakeLanguageID(int32_t Primary, int32_t Sub) {
  return static_cast<int32_t>((static_cast<uint32_t>(Sub) << 10) | static_cast<uint32_t>(Primary));
}

int32_t PrimaryLanguageID(int32_t ID) {
  return ID & 1023;
}

int32_t SubLanguageID(int32_t ID) {
  return (ID >> 10) & 63;
}

std::u16string NewGUIDStr() {
  return OSGUIDToString(OSCreateGUID());
}

// ---- Locales ----

void TKVREnvironment::ClearLocales() {
  // List, index and counters must be reset together, since the index stores positions in the list.
  // Locale pointers handed out earlier become invalid here.
  FLocales.clear();
  FIndexByID.clear();
  FNumLocales = 0;
  FLocalesCapacity = 0;
}

void TKVREnvironment::AddLocale(int32_t ID, std::u16string Name, std::u16string ShortName) {
  if (FNumLocales == FLocalesCapacity) {
    // Rounds up to the next block: 0 entries reserve 64, and 64 entries reserve 128. Growth moves
    // only the owning pointers, so the locale objects keep their addresses.
    FLocalesCapacity = (FNumLocales / LocalesBlock + 1) * LocalesBlock;
    FLocales.reserve(static_cast<size_t>(FLocalesCapacity));
  }
  FLocales.push_back(std::make_unique<TKVRLocale>(ID, std::move(Name), std::move(ShortName)));
  // The position is taken before the count goes up. emplace keeps an existing entry, so with a
  // duplicate ID the first locale added still wins the lookup by ID.
  FIndexByID.emplace(ID, FNumLocales);
  ++FNumLocales;
}

void TKVREnvironment::LoadLocales() {
  ClearLocales();
  for (const TOSLocaleInfo& Info : OSSystemLocales()) {
    // Keeps the 16-bit language identifier and drops any sort bits above it.
    const int32_t ID = Info.LocaleID & 0xFFFF;
    std::u16string ShortName = Info.ShortName;
    // The suffixes keep the two forms of a language apart by name, because FindLocaleByName stops
    // at the first match.
    if (ID == 1068 || ID == 1091) ShortName += u'L';
    if (ID == 2092 || ID == 2115) ShortName += u'C';
    AddLocale(ID, OSLocaleName(Info), std::move(ShortName));
    // Matches 1031 only: 1031 & 1023 is 7 and 1031 >> 10 is 1. Another German such as 2055 has
    // sublanguage 2 and gets no extra entry.
    if (PrimaryLanguageID(ID) == 7 && SubLanguageID(ID) == 1)
      AddLocale(MakeLocaleID(MakeLanguageID(7, 1), 1), u"German (German Phone Book)", u"DEP");
  }
}

void TKVREnvironment::Initialize() {
  LoadLocales();
}

// The table keeps ownership of the result, which lasts until the locales are cleared or reloaded.
const TKVRLocale* TKVREnvironment::FindLocaleByID(int32_t LocaleID) const {
  const auto It = FIndexByID.find(LocaleID);
  return It == FIndexByID.end() ? nullptr : FLocales[static_cast<size_t>(It->second)].get();
}

const TKVRLocale* TKVREnvironment::FindLocaleByName(std::u16string_view ShortName) const {
  for (const auto& L : FLocales)
    if (SameTextNoLocale(L->ShortName(), ShortName)) return L.get();
  return nullptr;
}

// Expects a bare locale: option bits are not stripped, so 1033 with bit 20 set is looked up as a
// different ID.
bool TKVREnvironment::ValidLocale(int32_t LocaleID) const {
  return LocaleID == 0 || FindLocaleByID(LocaleID) != nullptr;
}

bool TKVREnvironment::ValidLocaleName(std::u16string_view LocaleName, int32_t CharacterSet) const {
  const char16_t* Binary = BinaryLocaleName(CharacterSet);
  if (Binary && SameTextNoLocale(LocaleName, Binary)) return true;
  return FindLocaleByName(LocaleName) != nullptr;
}

int32_t TKVREnvironment::ConvertLocaleNameToID(std::u16string_view LocaleName, int32_t CharacterSet) const {
  const char16_t* Binary = BinaryLocaleName(CharacterSet);
  if (Binary && SameTextNoLocale(LocaleName, Binary)) return 0;
  const TKVRLocale* L = FindLocaleByName(LocaleName);
  // An unknown name gives 0, just like a binary name; ValidLocaleName tells the two apart.
  return L ? L->ID() : 0;
}

std::u16string TKVREnvironment::ConvertIDToLocaleName(int32_t LocaleID, int32_t CharacterSet) const {
  if (LocaleID == 0) {
    const char16_t* Binary = BinaryLocaleName(CharacterSet);
    if (Binary) return Binary;
  }
  const TKVRLocale* L = FindLocaleByID(LocaleID);
  return L ? L->ShortName() : std::u16string();
}

void TKVREnvironment::GetLocaleNames(std::vector<std::u16string>& List, int32_t CharacterSet) const {
  List.clear();
  List.reserve(static_cast<size_t>(FNumLocales) + 1);
  List.emplace_back(CharacterSet == 1 ? u"UNI" : u"ANSI");
  for (const auto& L : FLocales) List.push_back(L->ShortName());
}

std::u16string TKVREnvironment::GetCollationName(int32_t ID, int32_t CharacterSet) const {
  int32_t Locale = ID;
  // The options are cleared in a copy because the table is keyed by bare locales, while ID is
  // still needed for the suffix tests. An unknown locale contributes an empty name, leaving only
  // the suffixes.
  ClearCollationOptions(Locale);
  std::u16string Name = ConvertIDToLocaleName(Locale, CharacterSet);
  if (CollationOptionSet(ID, CollationIgnoreCase)) Name += u"_CI";
  if (CollationOptionSet(ID, CollationIgnoreAccents)) Name += u"_AI";
  if (CollationOptionSet(ID, CollationIgnoreKana)) Name += u"_KI";
  if (CollationOptionSet(ID, CollationIgnoreWidth)) Name += u"_WI";
  return Name;
}

int32_t TKVREnvironment::LocaleToCodePage(int32_t LocaleID) const {
  return OSLocaleAnsiCodePage(LocaleID);
}

std::u16string TKVREnvironment::MapStringToUnicode(std::string_view Value, int32_t CodePage) const {
  return AnsiToUnicode(Value, CodePage);
}

std::string TKVREnvironment::MapStringToAnsi(std::u16string_view Value, int32_t CodePage) const {
  return UnicodeToAnsi(Value, CodePage);
}

// ---- System services ----

Currency TKVREnvironment::OSVersion() const {
  int32_t Major = 0;
  int32_t Minor = 0;
  OSKernelVersion(Major, Minor);
  return StrToCurrency(IntegerToStr(Major) + u"." + IntegerToStr(Minor));
}

uint32_t TKVREnvironment::TickCount() const {
  return OSTickCount();
}

std::u16string TKVREnvironment::TempDirectory() const {
  return OSTempDirectory();
}

std::u16string TKVREnvironment::TempFileName() const {
  char Unique[8] = {};
  // Four digits and the terminator fit the 8 bytes, as 65534 is FFFE; smaller numbers are padded,
  // so 255 gives "kvr00FF.tmp".
  std::snprintf(Unique, sizeof(Unique), "%04X", static_cast<unsigned>(OSRandomRange(1, 65534)));
  std::u16string Name = TempDirectory() + u"kvr";
  for (const char* P = Unique; *P; ++P) Name += static_cast<char16_t>(*P);
  return Name + u".tmp";
}

std::u16string TKVREnvironment::WindowsDirectory() const {
  return OSSystemConfigDirectory();
}

std::u16string TKVREnvironment::SystemDirectory() const {
  return OSSystemLibraryDirectory();
}

std::u16string TKVREnvironment::AppDataDirectory() const {
  return OSLocalAppDataDirectory();
}

std::u16string TKVREnvironment::CommonDataDirectory() const {
  return OSCommonAppDataDirectory();
}

std::u16string TKVREnvironment::DocumentsDirectory() const {
  return OSDocumentsDirectory();
}

std::u16string TKVREnvironment::ModuleFileName() const {
  return OSModuleFileName();
}

std::u16string TKVREnvironment::ComputerName() const {
  return OSComputerName();
}

std::u16string TKVREnvironment::UserName() const {
  return OSUserName();
}

uint32_t TKVREnvironment::ProcessID() const {
  return OSProcessID();
}

uint32_t TKVREnvironment::ThreadID() const {
  return OSThreadID();
}

int32_t TKVREnvironment::LastError() const {
  return OSLastError();
}

void TKVREnvironment::SetLastError(int32_t Value) const {
  OSSetLastError(Value);
}

std::u16string TKVREnvironment::ErrorMessage(int32_t ErrorCode) const {
  std::u16string Text = OSErrorMessage(ErrorCode);
  // The limit counts UTF-16 code units.
  if (Text.size() > 256) Text.resize(256);
  return Text;
}

void TKVREnvironment::RaiseLastError() const {
  // The error code is read before the message is fetched. Call this directly after the failing
  // call, before another system call can replace the code.
  throw Exception(ErrorMessage(LastError()));
}

void TKVREnvironment::Sleep(uint32_t Value) const {
  OSSleep(Value);
}

void TKVREnvironment::YieldThread() const {
  OSYieldThread();
}

bool TKVREnvironment::SelectDirectory(std::u16string& Directory, void* ParentWindow) const {
  TKVRSelectDirectoryHandler Handler;
  {
    // The handler is copied under the lock but run outside it. A folder browser can stay open for
    // long, and a handler that called SetSelectDirectoryHandler would otherwise block on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> Lock(FHandlerLock);
    Handler = FSelectDirectoryHandler;
  }
  if (!Handler) return false;
  // The handler works on a copy, so a cancelled choice leaves Directory as it was, even if the
  // handler changed its argument.
  std::u16string Picked = Directory;
  if (!Handler(Picked, ParentWindow)) return false;
  Directory = std::move(Picked);
  return true;
}

void TKVREnvironment::SetSelectDirectoryHandler(TKVRSelectDirectoryHandler Handler) {
  std::lock_guard<std::mutex> Lock(FHandlerLock);
  FSelectDirectoryHandler = std::move(Handler);
}

TKVRLibraryHandle TKVREnvironment::LoadLibrary(std::u16string_view LibraryFileName) const {
  return OSLoadLibrary(LibraryFileName);
}

void TKVREnvironment::FreeLibrary(TKVRLibraryHandle& Handle) const {
  if (!Handle) return;
  TKVRLibraryHandle Old = Handle;
  // Clearing the caller's variable first makes a second call with it do nothing. Other copies of
  // the handle are not cleared and must not be used afterwards.
  Handle = nullptr;
  OSFreeLibrary(Old);
}

void* TKVREnvironment::GetFunctionPtr(TKVRLibraryHandle Handle, std::u16string_view FunctionName) const {
  // A #0 would cut the name short and could find another export.
  if (FunctionName.find(u'\0') != std::u16string_view::npos) return nullptr;
  return OSGetProcAddress(Handle, Utf16ToUtf8(FunctionName));
}

TKVREnvironment& Environment() {
  // Initialisation of a local static runs once, and threads arriving meanwhile wait for it. If
  // Initialize throws, the object is freed and the next call tries again. Nothing run by
  // Initialize may call Environment(), as re-entering this initialisation is undefined.
  static const std::unique_ptr<TKVREnvironment> Instance = [] {
    auto E = std::make_unique<TKVREnvironment>();
    E->Initialize();
    return E;
  }();
  return *Instance;
}

}  // namespace kvr
