/*
 * Carries the framework's debug trace, its application-exiting flag and a library object of
 * helpers for text, dates, colours, files and reversible scrambling. Trace text passes from
 * DebugTrace, which adds title and time, to DebuggerOutput, which hands it to the installed sink
 * or else to standard error. The helpers are const methods reached through FrameworkFunctions(),
 * which makes one shared instance on demand and stops making one once the exiting flag is up.
 * FrameworkFunctionsInitialization belongs after the application object is made, because it ties
 * that flag to the application's exit.
 */
#include "framework/dialogs/uFrameworkFunctions.h"

#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipictures.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <span>

namespace kvr {

namespace {

// Read by the trace, the query layer's refresh and other threads: atomic, raised once, never cleared.
std::atomic<bool> GAppExiting{false};

// Lock guards Sink and Title. HasSink repeats whether Sink is set, so that DebugTraceListening can
// ask without taking the lock.
struct TTraceState {
  // Held while a line is written, so lines from different threads never interleave.
  std::mutex Lock;
  TfwTraceSink Sink;
  std::atomic<bool> HasSink{false};
  // The application's title as last seen on the GUI thread; other threads may not ask the application.
  std::u16string Title;
};

// A function-local static is built at first use, so a trace written while other globals are still
// being constructed already finds its state.
TTraceState& Trace() {
  static TTraceState State;
  return State;
}

// The environment is read once, at the first call; setting KVR_TRACE later in the run changes
// nothing. The value must be exactly "1".
bool TraceToStandardError() {
  static const bool Enabled = [] {
    const char* Value = std::getenv("KVR_TRACE");
    return Value != nullptr && std::strcmp(Value, "1") == 0;
  }();
  return Enabled;
}

// write may take just part of the text, so the loop goes on from where it stopped. An error drops
// the rest of the line.
void WriteWhole(int Fd, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t Wrote = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Wrote <= 0) return;
    Done += static_cast<size_t>(Wrote);
  }
}

// On the GUI thread this asks the application and refreshes the stored title; other threads get
// the stored copy, which is empty until the GUI thread has traced once. The application is asked
// before the lock is taken, so its code does not run under the trace lock.
std::u16string CurrentTitle() {
  TTraceState& S = Trace();
  if (MainThread().IsMainThread() && ApplicationExists()) {
    std::u16string Title = Application().Title();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Title = Title;
    return Title;
  }
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.Title;
}

}  // namespace

bool DebugTraceListening() { return Trace().HasSink.load(std::memory_order_acquire) || TraceToStandardError(); }

void DebuggerOutput(std::u16string_view Line) {
  if (!DebugTraceListening()) return;
  TTraceState& S = Trace();
  std::u16string Text(Line);
  std::lock_guard<std::mutex> Guard(S.Lock);
  // Looked at again under the lock, since the sink may have been taken out after the test above.
  // An installed sink takes the place of standard error; a line does not go to both.
  if (S.Sink) {
    // The sink runs with the lock held, and the lock is not recursive: a sink must not call
    // DebugTrace, DebuggerOutput or SetDebugTraceSink itself.
    S.Sink(Text);
    return;
  }
  if (TraceToStandardError()) WriteWhole(STDERR_FILENO, Utf16ToUtf8(Text) + "\n");
}

// Answers the sink that was installed, so a caller can put it back later; an empty Sink removes
// the current one. Because sinks run under the same lock, no thread is still inside the old sink
// when this returns.
TfwTraceSink SetDebugTraceSink(TfwTraceSink Sink) {
  TTraceState& S = Trace();
  std::lock_guard<std::mutex> Guard(S.Lock);
  TfwTraceSink Old = std::move(S.Sink);
  S.Sink = std::move(Sink);
  S.HasSink.store(static_cast<bool>(S.Sink), std::memory_order_release);
  return Old;
}

void DebugTrace(std::u16string_view Text) {
  if (!DebugTraceListening()) return;
  // One clock reading serves both the date and the time, so a line written around midnight cannot
  // pair one day's date with the next day's time.
  const double Now = Clock().Now();
  std::u16string Line = CurrentTitle();
  Line += u' ';
  Line += Text;
  Line += u' ';
  Line += DateToStr(Now);
  Line += u' ';
  Line += TimeToStr(Now);
  DebuggerOutput(Line);
}

// Puts the values in the places of %s and %d in order; both marks insert the text as it is. "%%"
// gives one percent sign. A mark with no value left stays in the text: "%s of %d" with the single
// value "3" gives "3 of %d". Inserted values are not scanned again, so a percent sign inside one
// is harmless to the count.
std::u16string FormatValueList(std::u16string_view Pattern, std::span<const std::u16string_view> Values) {
  std::u16string Result;
  Result.reserve(Pattern.size());
  size_t Next = 0;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    char16_t C = Pattern[I];
    if (C == u'%' && I + 1 < Pattern.size()) {
      char16_t Kind = Pattern[I + 1];
      if (Kind == u'%') {
        Result += u'%';
        ++I;
        continue;
      }
      if ((Kind == u's' || Kind == u'd') && Next < Values.size()) {
        Result += Values[Next++];
        ++I;
        continue;
      }
    }
    Result += C;
  }
  return Result;
}

bool AppExiting() { return GAppExiting.load(std::memory_order_acquire); }
void SetAppExiting() { GAppExiting.store(true, std::memory_order_release); }

void FrameworkFunctionsInitialization() {
  // Without an application object no exit procedure is registered, and the flag then rises only
  // through SetAppExiting.
  if (ApplicationExists()) Application().AddExitProc([] { GAppExiting.store(true, std::memory_order_release); });
  DebuggerOutput(u"uFrameworkFunctions Initialization");
}

void FrameworkFunctionsFinalization() {
  FreeListIDStore();
  DebuggerOutput(u"uFrameworkFunctions Finalization");
}

}  // namespace kvr

// ---- The function library ----

namespace kvr {

namespace {

// The scrambler's multiplier and addend. Registry values written by a build are read by the same
// build: change them only with every stored scrambled text.
constexpr uint32_t ScrambleMultiplier = 27789;
constexpr uint32_t ScrambleAddend = 14939;

// Does not own the instance: the application object or GUnownedFunctions does. The destructor
// clears it, so it does not outlive what it points to.
TfwFrameworkFunctions* GFunctions = nullptr;
// Without an application object the instance has no owner; this holds it instead.
std::unique_ptr<TfwFrameworkFunctions> GUnownedFunctions;
// Starts at 0 in each run, so the names built from it are unique within one run and begin again at
// "_1" in the next.
int32_t GUniqueCounter = 0;

// Knows the letters A to Z alone; an accented capital gets no space before it in the methods that
// split words.
bool IsCapital(char16_t C) { return C >= u'A' && C <= u'Z'; }

std::u16string WithoutChars(std::u16string_view Text, std::u16string_view Chars) {
  std::u16string Result;
  Result.reserve(Text.size());
  for (char16_t C : Text)
    if (Chars.find(C) == std::u16string_view::npos) Result += C;
  return Result;
}

// From must not be empty: an empty search text matches at every position, and with an empty To the
// loop would not end. The search goes on behind the inserted text, so a To that contains From is
// not replaced again.
void ReplaceAll(std::u16string& Text, std::u16string_view From, std::u16string_view To) {
  size_t At = 0;
  while ((At = Text.find(From, At)) != std::u16string::npos) {
    Text.replace(At, From.size(), To);
    At += To.size();
  }
}

std::u16string Digits2(int32_t Value) {
  std::u16string Text = IntToStr(Value);
  return Text.size() < 2 ? u"0" + Text : Text;
}

bool FileExists(const std::string& Name) {
  struct stat Info {};
  return stat(Name.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

bool DirectoryExists(const std::string& Name) {
  struct stat Info {};
  return stat(Name.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

std::string ExecutablePath() {
  char Buffer[4096];
  // readlink writes no closing zero, so the string is built from the returned length. A failure
  // gives an empty path.
  const ssize_t Got = readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  return Got > 0 ? std::string(Buffer, static_cast<size_t>(Got)) : std::string();
}

// The local host date-time of a moment in Unix seconds.
double LocalDateTimeOf(time_t Seconds) {
  tm Local{};
  localtime_r(&Seconds, &Local);
  // tm counts years from 1900 and months from 0. A leap second can arrive as 60, which is held at
  // 59 to keep the second within its minute.
  return EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         EncodeTime(Local.tm_hour, Local.tm_min, std::min(Local.tm_sec, 59), 0);
}

// A desktop entry's Exec argument: quoted, with the characters the quoting reserves escaped, then the
// string value's own escaping of backslashes and the field codes' '%'.
std::string DesktopExecArgument(const std::string& Path) {
  std::string Quoted = "\"";
  for (char C : Path) {
    if (C == '"' || C == '`' || C == '$' || C == '\\') Quoted += '\\';
    Quoted += C;
  }
  Quoted += '"';
  // The second pass must run over the finished quoted text, because it also doubles the
  // backslashes the first pass put in: a "$" in the path becomes "\$" and then "\\$". A "%" is
  // left alone by the first pass and becomes "%%" here.
  std::string Value;
  for (char C : Quoted) {
    if (C == '\\') Value += '\\';
    if (C == '%') Value += '%';
    Value += C;
  }
  return Value;
}

std::u16string ReadFirstLine(const std::string& Path) {
  std::ifstream In(Path);
  std::string Line;
  std::getline(In, Line);
  return Utf8ToUtf16(Line);
}

// Takes capital hex digits alone and answers -1 for anything else; DecryptStr raises small letters
// before asking.
int32_t HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// The next key depends on the scrambled byte, which both directions have at hand, so EncryptStr
// and DecryptStr run through the same keys. The largest product, (255 + 65535) * 27789, is
// 1828238310 and fits 32 unsigned bits; the mask then keeps the low 16.
uint16_t NextKey(uint8_t Scrambled, uint16_t Key) {
  return static_cast<uint16_t>(((Scrambled + static_cast<uint32_t>(Key)) * ScrambleMultiplier + ScrambleAddend) & 0xFFFF);
}

// The difference in whole milliseconds: day fractions are inexact, and truncating them would lose a
// second (one hour reading 59 min 59 sec.).
int64_t DifferenceMs(double aStartTime, double aEndTime) {
  const double Ms = std::round((aEndTime - aStartTime) * 86400000.0);
  // Written as a negated "less than" so that a NaN fails it too. The bound lies under the 64-bit
  // limit of about 9.22e18, which keeps the cast below defined.
  if (!(std::fabs(Ms) < 9.0e18)) throw ERangeError();
  return static_cast<int64_t>(Ms);
}

int32_t Checked32(int64_t Value) {
  if (Value > std::numeric_limits<int32_t>::max() || Value < std::numeric_limits<int32_t>::min()) throw ERangeError();
  return static_cast<int32_t>(Value);
}

}  // namespace

TfwFrameworkFunctions::TfwFrameworkFunctions(TComponent* AOwner) : TComponent(AOwner) {}

TfwFrameworkFunctions::~TfwFrameworkFunctions() {
  // Clears the shared pointer only for the shared instance; destroying a separately made one
  // leaves it in place.
  if (GFunctions == this) GFunctions = nullptr;
}

// May answer null: once the application is exiting no new instance is made, though one that exists
// is still handed out. Callers that can run during shutdown have to test the result.
TfwFrameworkFunctions* FrameworkFunctions() {
  if (GFunctions == nullptr && !AppExiting()) {
    if (ApplicationExists()) {
      GFunctions = Make<TfwFrameworkFunctions>(&Application());
    } else {
      GUnownedFunctions = std::make_unique<TfwFrameworkFunctions>(nullptr);
      GFunctions = GUnownedFunctions.get();
    }
  }
  return GFunctions;
}

// ---- Strings ----

std::u16string TfwFrameworkFunctions::AddSpacesToMultiCapWords(std::u16string_view aMultiCapWord) const {
  if (aMultiCapWord.size() <= 1) return std::u16string(aMultiCapWord);
  std::u16string Result(1, aMultiCapWord[0]);
  // Each capital after the first character gets a space, also within a run of capitals: "DateEdit"
  // gives "Date Edit", "HTMLPage" gives "H T M L Page".
  for (size_t I = 1; I < aMultiCapWord.size(); ++I) {
    if (IsCapital(aMultiCapWord[I])) Result += u' ';
    Result += aMultiCapWord[I];
  }
  return Result;
}

std::u16string TfwFrameworkFunctions::ClassNameToTitle(std::u16string_view aClassName) const {
  std::u16string Result;
  for (size_t I = 1; I < aClassName.size(); ++I) {
    if (IsCapital(aClassName[I])) Result += u' ';
    Result += aClassName[I];
  }
  return Result;
}

std::u16string TfwFrameworkFunctions::NiceClassName(std::u16string_view aClassName) const {
  std::u16string Name(aClassName);
  if (Name.starts_with(u"Tfw")) Name.erase(0, 3);
  if (Name.starts_with(u"T")) Name.erase(0, 1);
  // These parts go before the spaces are put in; afterwards "DB" would read "D B" and no longer
  // match. "TfwDBGridForm" becomes "DBGridForm", then "GridForm", then "Grid Form".
  for (std::u16string_view Part : {u"DB", u"HTML", u"cx", u"frm"}) ReplaceAll(Name, Part, u"");
  return AddSpacesToMultiCapWords(Name);
}

// Items go in without quotes, so the text cannot be split back reliably when an item itself holds
// a comma.
std::u16string TfwFrameworkFunctions::CommaTextWithSpaces(const TStrings& aList) const {
  std::u16string Result;
  for (int32_t I = 0; I < aList.Count(); ++I) {
    if (I > 0) Result += u", ";
    Result += aList.Strings(I);
  }
  return Result;
}

int32_t TfwFrameworkFunctions::CountOccurrencesOfChar(std::u16string_view Value, char16_t aChar) const {
  return static_cast<int32_t>(std::count(Value.begin(), Value.end(), aChar));
}

std::u16string TfwFrameworkFunctions::FirstLetter(std::u16string_view aString) const {
  return std::u16string(aString.substr(0, 1));
}

// StartPos counts from 1. A start outside the text or a Count of 0 or less leaves the text
// unchanged, and a Count past the end deletes up to the end. "abcdef" with 3 and 2 gives "abef".
std::u16string TfwFrameworkFunctions::StringDelete(std::u16string_view aString, int32_t StartPos, int32_t Count) const {
  std::u16string Result(aString);
  if (StartPos < 1 || StartPos > static_cast<int32_t>(Result.size()) || Count <= 0) return Result;
  Result.erase(static_cast<size_t>(StartPos - 1), static_cast<size_t>(Count));
  return Result;
}

// Answers a position counted from 1, or 0 when nothing is found or aSubString is empty. The search
// steps over each whole match: "ab" in "abcab" is found at 1 and then at 4, so the answer is 4.
int32_t TfwFrameworkFunctions::LastPosEx(std::u16string_view aSubString, std::u16string_view aString) const {
  if (aSubString.empty()) return 0;
  int32_t Last = 0;
  size_t At = 0;
  while ((At = aString.find(aSubString, At)) != std::u16string_view::npos) {
    Last = static_cast<int32_t>(At) + 1;
    At += aSubString.size();
  }
  return Last;
}

std::u16string TfwFrameworkFunctions::CharReturnsToSpaces(std::u16string_view aInputString) const {
  std::u16string Result(aInputString);
  // The pair "\r\n" has to come first, so that it becomes one space; taken singly its two
  // characters would give two.
  for (std::u16string_view Break : {u"\r\n", u"\n", u"\f", u"\r"}) ReplaceAll(Result, Break, u" ");
  return Result;
}

std::u16string TfwFrameworkFunctions::RemoveSpacesCommasStops(std::u16string_view aInputString) const {
  // Line breaks are not among the removed characters, so they survive the filter and then turn
  // into spaces: "a b", a line feed and "c" give "ab c".
  return CharReturnsToSpaces(WithoutChars(aInputString, u" ,.-\"()/\\:;#_*&%$\u00A3!+=@<>?^|~'"));
}

// Leaves the underscore as well as the hyphen; otherwise it removes the same characters as
// RemoveSpacesCommasStops.
std::u16string TfwFrameworkFunctions::RemoveSpacesCommasStopsLeaveHyphens(std::u16string_view aInputString) const {
  return CharReturnsToSpaces(WithoutChars(aInputString, u" ,.\"()/\\:;#*&%$\u00A3!+=@<>?^|~'"));
}

std::u16string TfwFrameworkFunctions::RemoveFinalSpaceComma(std::u16string_view aString) const {
  std::u16string_view Text = aString;
  while (!Text.empty() && (Text.back() == u' ' || Text.back() == u',' || Text.back() == u'\r')) Text.remove_suffix(1);
  return std::u16string(Text);
}

std::u16string TfwFrameworkFunctions::RemoveInitialSpaceComma(std::u16string_view aString) const {
  std::u16string_view Text = aString;
  while (!Text.empty() && (Text.front() == u' ' || Text.front() == u',' || Text.front() == u'\r')) Text.remove_prefix(1);
  return std::u16string(Text);
}

std::u16string TfwFrameworkFunctions::ReplaceSpaceChars(std::u16string_view aString, char16_t aReplaceChar) const {
  std::u16string Result(aString);
  std::replace(Result.begin(), Result.end(), u' ', aReplaceChar);
  return Result;
}

std::u16string TfwFrameworkFunctions::StripAngledTags(std::u16string_view Value) const {
  return WithoutChars(Value, u"<>");
}

std::u16string TfwFrameworkFunctions::GetSafeName(std::u16string_view aString) const {
  std::u16string Result = WithoutChars(aString, u"%.,\"'!#*@~;:?/><\\|[]{}()+=&^$\u00A3\u20AC- ");
  // When nothing but removed characters was given, a generated name such as "_1" stands in, so the
  // caller does not get a blank one.
  if (Trim(Result).empty()) return GetUniqueName();
  return Result;
}

std::u16string TfwFrameworkFunctions::GetUniqueName() const { return u"_" + IntToStr(++GUniqueCounter); }

bool TfwFrameworkFunctions::IsInteger(std::u16string_view aString) const {
  if (Trim(aString).empty()) return false;
  int32_t Value = 0;
  // Quote marks are dropped wherever they stand, so a quoted '42' counts as an integer.
  return TryStrToInt(WithoutChars(aString, u"'\""), Value);
}

std::unique_ptr<TStringList> TfwFrameworkFunctions::StringToStringList(std::u16string_view aString,
                                                                       std::u16string_view aSeparator) const {
  auto List = std::make_unique<TStringList>();
  if (Trim(aString).empty()) return List;
  if (aSeparator == u",") {
    // A comma follows the list's own comma-text rules, not the plain splitting below.
    List->SetCommaText(aString);
    return List;
  }
  if (aSeparator.empty()) {
    List->Add(std::u16string(aString));
    return List;
  }
  std::u16string Text(aString);
  // With a separator at the end the loop also finds the last item, and a text that already ends in
  // one gets no extra empty item: "a;b" and "a;b;" both give a and b. Empty items in the middle
  // are kept, so "a;;b" gives three.
  if (!Text.ends_with(aSeparator)) Text += aSeparator;
  // Rest looks into Text, so Text must not change while the loop runs.
  std::u16string_view Rest = Text;
  size_t At = 0;
  while ((At = Rest.find(aSeparator)) != std::u16string_view::npos) {
    List->Add(std::u16string(Rest.substr(0, At)));
    Rest.remove_prefix(At + aSeparator.size());
    // A script puts each separator at a line's end; the break belongs to it, the next item does not.
    if (Rest.starts_with(u"\r\n"))
      Rest.remove_prefix(2);
    else if (Rest.starts_with(u"\r") || Rest.starts_with(u"\n"))
      Rest.remove_prefix(1);
  }
  if (List->Count() == 0) List->Add(std::u16string(aString));
  return List;
}

std::u16string TfwFrameworkFunctions::StringListToSimpleHTML(std::u16string_view aTitle, const TStrings& aContent) const {
  std::u16string Result = u"<HTML><BODY><H1>";
  Result += aTitle;
  Result += u"</H1><HR>";
  for (int32_t I = 0; I < aContent.Count(); ++I) Result += aContent.Strings(I) + u"<br>";
  Result += u"</BODY></HTML>";
  return Result;
}

int32_t TfwFrameworkFunctions::GetTextWidth(std::u16string_view aText, const TFont& aFont) const {
  // A bitmap of one pixel is enough: it supplies a canvas to measure on without needing a window,
  // and nothing is drawn.
  TBitmap Bitmap(1, 1);
  Bitmap.Canvas().Font().Assign(&aFont);
  return Bitmap.Canvas().TextWidth(aText);
}

// ---- Dates and durations ----

int32_t TfwFrameworkFunctions::CountDaysOfWeekBetween(double aStartDate, double aEndDate) const {
  if (aStartDate > aEndDate)
    ShowTimedMessageFmt(u"Start date %s is later than end date %s ... cannot calculate days between",
                        DateToStr(aStartDate), DateToStr(aEndDate));
  int32_t Count = 0;
  // For whole dates both ends count: from a Monday to the Monday after it gives 6, five weekdays
  // and the second Monday.
  for (double Day = aStartDate; Day < aEndDate + 1; Day += 1) {
    // 1 Sunday to 7 Saturday: Monday to Friday are 2 to 6.
    const int32_t Weekday = DecodeDateTime(Day).DayOfWeek;
    if (Weekday >= 2 && Weekday <= 6) ++Count;
  }
  return Count;
}

std::u16string TfwFrameworkFunctions::DayOfWeekAlphabetic(int32_t aDOW, TfwPartDateFormat aDOWFormat) const {
  static constexpr std::u16string_view Short[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thur", u"Fri", u"Sat"};
  static constexpr std::u16string_view Long[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                 u"Thursday", u"Friday", u"Saturday"};
  // A day outside 1 (Sunday) to 7 (Saturday) gives this text and no exception, so a caller that
  // needs to notice must check the number first. Any format other than dowShort gives the long
  // name.
  if (aDOW < 1 || aDOW > 7) return u"Number out of range";
  return std::u16string(aDOWFormat == dowShort ? Short[aDOW - 1] : Long[aDOW - 1]);
}

std::u16string TfwFrameworkFunctions::MonthAphabetic(int32_t aMonthNum, TfwPartDateFormat aDOWFormat) const {
  static constexpr std::u16string_view Short[] = {u"Jan", u"Feb", u"Mar",  u"Apr", u"May", u"June",
                                                  u"Jul", u"Aug", u"Sept", u"Oct", u"Nov", u"Dec"};
  static constexpr std::u16string_view Long[] = {u"January", u"February", u"March",     u"April",
                                                 u"May",     u"June",     u"July",      u"August",
                                                 u"September", u"October", u"November", u"December"};
  if (aMonthNum < 1 || aMonthNum > 12) return u"Number out of range";
  return std::u16string(aDOWFormat == dowShort ? Short[aMonthNum - 1] : Long[aMonthNum - 1]);
}

std::u16string TfwFrameworkFunctions::MonthDay() const {
  const TDateTimeParts P = DecodeDateTime(Clock().Now());
  return Digits2(P.Month) + u"-" + Digits2(P.Day);
}

std::u16string TfwFrameworkFunctions::YearMonth() const {
  const TDateTimeParts P = DecodeDateTime(Clock().Now());
  return IntToStr(P.Year) + u"-" + Digits2(P.Month);
}

// Month and day are padded to two digits, so for years of four digits sorting these texts also
// sorts them by date.
std::u16string TfwFrameworkFunctions::YearMonthDay() const {
  const TDateTimeParts P = DecodeDateTime(Clock().Now());
  return IntToStr(P.Year) + u"-" + Digits2(P.Month) + u"-" + Digits2(P.Day);
}

std::u16string TfwFrameworkFunctions::DateToICSFormat(double aDateTime) const {
  // The "Z" promises UTC: a calendar would otherwise shift the event by the zone's offset.
  const TDateTimeParts P = DecodeDateTime(OSLocalToUTC(aDateTime));
  // Seconds are written as 00 whatever the time holds: 10:15:40 in UTC gives "T101500Z".
  return IntToStr(P.Year) + Digits2(P.Month) + Digits2(P.Day) + u"T" + Digits2(P.Hour) + Digits2(P.Minute) + u"00Z";
}

std::u16string TfwFrameworkFunctions::DurationIntervalMessage(double aStartTime, double aEndTime) const {
  const int64_t Ms = DifferenceMs(aStartTime, aEndTime);
  // Days can outgrow 32 bits and then raise ERangeError; the other parts are remainders and stay
  // small. 180184000 ms gives 2 days, 2 hours, 3 min and 4 sec. Parts that are zero are left out,
  // so a difference below one second, or an end before the start, gives an empty text.
  const int32_t Days = Checked32(Ms / 86400000);
  const int32_t Hours = Checked32(Ms % 86400000 / 3600000);
  const int32_t Minutes = Checked32(Ms % 3600000 / 60000);
  const int32_t Seconds = Checked32(Ms % 60000 / 1000);
  std::u16string Result;
  if (Days >= 1) Result += FormatValues(u"%d days ", Days);
  if (Hours > 1) Result += FormatValues(u"%d hours ", Hours);
  if (Hours == 1) Result += FormatValues(u"%d hour ", Hours);
  if (Minutes > 0) Result += FormatValues(u"%d min ", Minutes);
  if (Seconds > 0) Result += FormatValues(u"%d sec.", Seconds);
  return Result;
}

std::u16string TfwFrameworkFunctions::SQLDurationIntervalMessage(double aStartTime, double aEndTime, bool aWithHTML) const {
  const double Seconds = static_cast<double>(DifferenceMs(aStartTime, aEndTime)) / 1000.0;
  const std::u16string S = FormatFloat(u"#,##0.00", Seconds);
  // The limits are tested from the highest down, since a slow time passes the lower ones too. They
  // are exclusive: 10.5 seconds is reported as slow, exactly 10 is not.
  if (Seconds > 90)
    return aWithHTML ? u"<p font color = \"#DD0000\"><b>Very Slow,</b> operation has taken more than 90 seconds.\r" + S +
                           u" seconds </p>"
                     : u"Very Slow, operation has taken more than 90 seconds.\r" + S;
  if (Seconds > 40)
    return aWithHTML ? u"<p font color = \"#990000\"><b>Quite Slow,</b> operation has taken more than 40 seconds.\r" + S +
                           u" seconds </p>"
                     : u"Quite Slow, operation has taken more than 40 seconds.\r" + S;
  if (Seconds > 10)
    return aWithHTML ? u"<p><b>Slow,</b> operation has taken more than 10 seconds.\r<font color = \"#550000\">" + S +
                           u" seconds </p>"
                     : u"Slow, operation has taken more than 10 seconds.\r" + S + u" seconds.";
  return aWithHTML ? S + u" seconds" : S + u" seconds.";
}

// ---- Colours ----

TColor TfwFrameworkFunctions::FrameworkColor(int32_t aStateID) const {
  static constexpr TColor States[] = {
      RGB(0xFF, 0xFF, 0xFF), RGB(0xFF, 0xFA, 0xF0), RGB(0xFF, 0xE4, 0xC4), RGB(0xF3, 0xDD, 0xAF), RGB(0xF0, 0xE6, 0x8C),
      RGB(0xA6, 0xCA, 0xF0), RGB(0x00, 0xBF, 0xFF), clHighlight,           RGB(0x7B, 0x68, 0xEE), RGB(0x00, 0xFF, 0x7F),
      RGB(0xC0, 0xDC, 0xC0), RGB(0x8F, 0xBC, 0x8F), RGB(0x4D, 0x88, 0x33), RGB(0x6F, 0xAA, 0x55), RGB(0x80, 0x80, 0x00),
      RGB(0xFF, 0x8C, 0x00), RGB(0xCD, 0x85, 0x3F), RGB(0xBC, 0x8F, 0x8F), RGB(0xFF, 0xC0, 0xCB), RGB(0xEE, 0x82, 0xEE),
      RGB(0xC7, 0x15, 0x85), RGB(0xFF, 0x00, 0x00), RGB(0xDC, 0x14, 0x3C), RGB(0xFF, 0x63, 0x47), RGB(0xFF, 0xFF, 0x00),
      RGB(0xFF, 0xD7, 0x00), RGB(0xE6, 0xE6, 0xFA), RGB(0xDD, 0xDD, 0xDD), RGB(0xAA, 0xAA, 0xAA), RGB(0xBD, 0xBD, 0xDD),
      RGB(0x80, 0x80, 0x80)};
  // IDs 0 to 30 are positions in the table, so inserting or moving an entry changes the colour of
  // the IDs behind it; 0 gives white.
  if (aStateID >= 0 && aStateID < static_cast<int32_t>(std::size(States))) return States[aStateID];
  switch (aStateID) {
    case 1180:
    case 1182:
    case 20003656:
    case 20003659:
      return States[2];
    case 1178:
      return RGB(0x90, 0xEE, 0x90);
    case 1184:
      return RGB(0xFF, 0xA0, 0x7A);
    case 20001399:
    case 20004070:
      return RGB(0xDD, 0xA0, 0xDD);
    case 20001400:
      return RGB(0xF0, 0xFF, 0xF0);
    default:
      // Any other ID is taken to be a colour value already and is handed back unchanged.
      return aStateID;
  }
}

TColor TfwFrameworkFunctions::NextColor(const TColor& aColor, bool PastelShades) const {
  static constexpr TColor Standard[] = {
      RGB(0x00, 0x00, 0x00), RGB(0x80, 0x00, 0x00), RGB(0x80, 0x80, 0x00), RGB(0x00, 0x80, 0x80),
      RGB(0x00, 0x00, 0x80), RGB(0x80, 0x80, 0x80), RGB(0xFF, 0xFF, 0x00), RGB(0x80, 0x00, 0x80),
      RGB(0xA6, 0xCA, 0xF0), RGB(0x00, 0xFF, 0xFF), RGB(0xCD, 0x85, 0x3F), RGB(0x00, 0x00, 0xFF),
      RGB(0xFF, 0xFB, 0xF0), RGB(0xFF, 0x00, 0xFF), RGB(0x00, 0x80, 0x00), RGB(0xFF, 0x00, 0x00)};
  static constexpr TColor Pastel[] = {
      RGB(0xF5, 0xEE, 0xD6), RGB(0x80, 0x80, 0xC0), RGB(0x54, 0xA8, 0x4A), RGB(0xC0, 0xC0, 0xC0), RGB(0xD5, 0xFF, 0xD5),
      RGB(0x80, 0x80, 0x00), RGB(0xE2, 0xE2, 0xD3), RGB(0xA6, 0xD2, 0xFF), RGB(0xEF, 0xD6, 0xA7), RGB(0x64, 0x00, 0x32),
      RGB(0x75, 0x8F, 0xC1), RGB(0xDE, 0xBC, 0xBC), RGB(0x58, 0x9A, 0x82), RGB(0xB4, 0xA3, 0x92), RGB(0xFF, 0xC6, 0x8C),
      RGB(0x40, 0x5B, 0x8E), RGB(0xBF, 0xA9, 0x64), RGB(0xC6, 0xE1, 0xDE), RGB(0x80, 0x80, 0x80), RGB(0xFE, 0x7E, 0x7E)};
  const std::span<const TColor> Table = PastelShades ? std::span<const TColor>(Pastel) : std::span<const TColor>(Standard);
  // The loop stops before the last entry, so the last colour and one not in the table both lead to
  // the first, and repeated calls go round the table. The entries must stay distinct: a repeated
  // colour would send the walk back to its first place and leave later ones unreached.
  for (size_t I = 0; I + 1 < Table.size(); ++I)
    if (Table[I] == aColor) return Table[I + 1];
  return Table[0];
}

// ---- Files, folders, shell and process ----

std::u16string TfwFrameworkFunctions::ApplicationPath() const {
  return GetFileNamePath(Utf8ToUtf16(ExecutablePath()));
}

// Keeps the closing separator, so this and GetFileNameWithoutPath split a name into two parts that
// join up to the whole: "/usr/bin/tool" gives "/usr/bin/" and "tool". Without a separator the path
// is empty.
std::u16string TfwFrameworkFunctions::GetFileNamePath(std::u16string_view aFileNameWithPath) const {
  const size_t At = aFileNameWithPath.find_last_of(u"/\\");
  return At == std::u16string_view::npos ? std::u16string() : std::u16string(aFileNameWithPath.substr(0, At + 1));
}

std::u16string TfwFrameworkFunctions::GetFileNameWithoutPath(std::u16string_view aFileNameWithPath) const {
  const size_t At = aFileNameWithPath.find_last_of(u"/\\");
  return std::u16string(At == std::u16string_view::npos ? aFileNameWithPath : aFileNameWithPath.substr(At + 1));
}

// The date is that of the last change to the file's contents, in local time. A blank name asks
// about the running program; a file that cannot be examined gives 0.
double TfwFrameworkFunctions::FileCreationDate(std::u16string_view aFileName) const {
  const std::string Name = Trim(aFileName).empty() ? ExecutablePath() : Utf16ToUtf8(aFileName);
  struct stat Info {};
  if (stat(Name.c_str(), &Info) != 0) return 0;
  return LocalDateTimeOf(Info.st_mtime);
}

bool TfwFrameworkFunctions::CreateDir(std::u16string_view aDirectory) const {
  const std::string Name = Utf16ToUtf8(aDirectory);
  // A folder that exists already counts as success. mkdir makes one level, so the parent must be
  // there; the user is told of a failure here, and callers need not repeat it.
  if (DirectoryExists(Name) || mkdir(Name.c_str(), 0777) == 0) return true;
  ShowMessage(FormatValues(
      u"Unable to create folder / directory \"%s\", please create this folder manually and try again.", aDirectory));
  return false;
}

std::u16string TfwFrameworkFunctions::EnsureFileNameUnique(std::u16string_view aFileName, std::u16string_view aExtension) const {
  std::u16string Candidate = std::u16string(aFileName) + std::u16string(aExtension);
  // Folders count as taken names too. "Report" with ".txt" is tried as "Report.txt", then
  // "Report-001.txt", "Report-010.txt" at the tenth and "Report-1000.txt" at the thousandth. The
  // name is tested, not created.
  for (int32_t N = 1; FileExists(Utf16ToUtf8(Candidate)) || DirectoryExists(Utf16ToUtf8(Candidate)); ++N) {
    const std::u16string Number = IntToStr(N);
    const std::u16string_view Pad = N < 10 ? u"-00" : N < 100 ? u"-0" : u"-";
    Candidate = std::u16string(aFileName) + std::u16string(Pad) + Number + std::u16string(aExtension);
  }
  return Candidate;
}

void TfwFrameworkFunctions::OpenFile(std::u16string_view aFileName) const {
  std::u16string Error;
  if (OSShellOpen(aFileName, Error)) return;
  ShowMessage(u"Sorry, failed to Open: " + std::u16string(aFileName) + u"\n\rSYSTEM MESSAGE: \n\r" + Error);
}

void TfwFrameworkFunctions::OpenFolder(std::u16string_view aFilePath) const {
  if (!DirectoryExists(Utf16ToUtf8(aFilePath))) {
    ShowMessage(FormatValues(u"Unable to find folder: \"%s\"", aFilePath));
    return;
  }
  // As the shell's "open" of a folder, the opener's own failure is not reported.
  std::u16string Error;
  OSShellOpen(aFilePath, Error);
}

bool TfwFrameworkFunctions::RunAtStartUp(std::u16string_view aFolder, std::u16string_view aExeName) const {
  const char* ConfigHome = std::getenv("XDG_CONFIG_HOME");
  // The base-directory standard has a relative XDG_CONFIG_HOME ignored, hence the test for a
  // leading slash.
  std::string Config = ConfigHome != nullptr && ConfigHome[0] == '/' ? ConfigHome : Utf16ToUtf8(OSHomeDirectory()) + "/.config";
  const std::string Autostart = Config + "/autostart";
  // The results of both calls are passed over because mkdir also fails for a folder that exists;
  // the test after them decides.
  mkdir(Config.c_str(), 0700);
  mkdir(Autostart.c_str(), 0700);
  if (!DirectoryExists(Autostart)) return false;
  std::string Program = Utf16ToUtf8(aFolder);
  if (!Program.empty() && Program.back() != '/') Program += '/';
  Program += Utf16ToUtf8(aExeName);
  const std::string Entry = Autostart + "/" + Utf16ToUtf8(aExeName) + ".desktop";
  // The entry is written under another name and renamed into place, so a reader finds the old
  // entry or the complete new one, not half a file. Both names lie in one folder, as rename needs
  // a single file system. The block closes the stream before the rename.
  const std::string Temporary = Entry + ".Tmp";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out << "[Desktop Entry]\nType=Application\nName=" << Utf16ToUtf8(aExeName) << "\nExec="
        << DesktopExecArgument(Program) << "\nX-GNOME-Autostart-enabled=true\n";
    // Flushing first brings a write error, such as a full disk, into the stream's state before it
    // is tested.
    Out.flush();
    if (!Out) {
      unlink(Temporary.c_str());
      return false;
    }
  }
  if (std::rename(Temporary.c_str(), Entry.c_str()) != 0) {
    unlink(Temporary.c_str());
    return false;
  }
  return true;
}

bool TfwFrameworkFunctions::ProcessExists(std::u16string_view exeFileName) const {
  DIR* Proc = opendir("/proc");
  if (Proc == nullptr) return false;
  bool Found = false;
  while (!Found) {
    const dirent* Entry = readdir(Proc);
    if (Entry == nullptr) break;
    // The folders of processes in /proc are named by their numbers; the other entries are skipped.
    if (Entry->d_name[0] < '0' || Entry->d_name[0] > '9') continue;
    const std::string Folder = std::string("/proc/") + Entry->d_name;
    // Linux cuts this name to 15 characters, so a longer program name can match only through the
    // exe link below. That link may be unreadable for another user's process, and then this name
    // alone counts. A process that ends meanwhile leaves both empty and matches nothing.
    const std::u16string Comm = ReadFirstLine(Folder + "/comm");
    char Buffer[4096];
    const ssize_t Got = readlink((Folder + "/exe").c_str(), Buffer, sizeof Buffer - 1);
    const std::u16string Exe = Got > 0 ? Utf8ToUtf16(std::string_view(Buffer, static_cast<size_t>(Got))) : std::u16string();
    Found = (!Comm.empty() && CompareText(Comm, exeFileName) == 0) ||
            (!Exe.empty() && (CompareText(Exe, exeFileName) == 0 || CompareText(GetFileNameWithoutPath(Exe), exeFileName) == 0));
  }
  closedir(Proc);
  return Found;
}

// ---- Scrambling ----

std::u16string TfwFrameworkFunctions::EncryptStr(std::u16string_view Text, uint16_t Key) const {
  // Each UTF-8 byte is combined with the key's high byte and written as two hex digits. With key
  // 256, "AA" starts as 0x41 ^ 1 = 0x40, the next key is 60059 with high byte 234, and 0x41 ^ 234
  // = 0xAB, so the result is "40AB".
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  const std::string Bytes = Utf16ToUtf8(Text);
  std::u16string Result;
  Result.reserve(Bytes.size() * 2);
  uint16_t K = Key;
  for (char B : Bytes) {
    const uint8_t C = static_cast<uint8_t>(static_cast<uint8_t>(B) ^ (K >> 8));
    Result += Hex[C >> 4];
    Result += Hex[C & 0xF];
    K = NextKey(C, K);
  }
  return Result;
}

std::u16string TfwFrameworkFunctions::DecryptStr(std::u16string_view Text, uint16_t Key) const {
  std::string Bytes;
  Bytes.reserve(Text.size() / 2);
  uint16_t K = Key;
  // Takes two digits at a time; a single character left at the end is ignored.
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    const int32_t High = HexDigit(Text[I] >= u'a' && Text[I] <= u'f' ? Text[I] - 32 : Text[I]);
    const int32_t Low = HexDigit(Text[I + 1] >= u'a' && Text[I + 1] <= u'f' ? Text[I + 1] - 32 : Text[I + 1]);
    // One character that is no hex digit empties the whole result, which a caller cannot tell from
    // a scrambled empty text.
    if (High < 0 || Low < 0) return u"";
    const uint8_t C = static_cast<uint8_t>(High * 16 + Low);
    Bytes += static_cast<char>(C ^ (K >> 8));
    // The key moves on with the scrambled byte C, not the recovered one, just as in EncryptStr;
    // with the recovered byte the text would go wrong from the second byte on.
    K = NextKey(C, K);
  }
  return Utf8ToUtf16(Bytes);
}

}  // namespace kvr
