// The function library: the debugger trace and the application-exiting flag, and TfwFrameworkFunctions,
// the small string, date, colour, file, shell and process operations the framework shares, with its
// reversible scrambling of a text under a 16-bit key. DebugTrace and DebuggerOutput may be called from
// any thread and write each line whole; the flag may be read from any thread and is raised once, by the
// exit procedure, on the GUI thread; everything else is GUI-thread only.
#pragma once

#include "engine/base/kvrstring.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <memory>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

// Receives each debugger line whole, one call per line, from whichever thread wrote it.
using TfwTraceSink = std::function<void(const std::u16string& Line)>;

// Writes Line to the debugger output: the installed sink, else standard error while the environment
// variable KVR_TRACE is "1", else nowhere (nothing is formatted for no listener).
void DebuggerOutput(std::u16string_view Line);
// Installs Sink (empty: back to standard error or nowhere) and answers the one it replaces. Safe to
// call while other threads trace; the old sink is no longer called once this returns.
TfwTraceSink SetDebugTraceSink(TfwTraceSink Sink);
// True when a sink is installed or KVR_TRACE is "1".
bool DebugTraceListening();

// One line "<application title> <Text> <date> <time>", the date in the short date format and the time
// in the long time format of FormatSettings(), at Clock()'s Now().
void DebugTrace(std::u16string_view Text);
// Pattern filled by FormatValues, then traced as above.
template <class A0, class... A>
void DebugTrace(std::u16string_view Pattern, const A0& Arg0, const A&... Args);

// Fills Pattern the way the framework's messages are written: "%s" and "%d" each take the next value
// (texts and integers both arrive as text), "%%" is '%'; a placeholder without a value and any other
// '%' stay as they are; surplus values are ignored.
std::u16string FormatValueList(std::u16string_view Pattern, std::span<const std::u16string_view> Values);
template <class... A>
std::u16string FormatValues(std::u16string_view Pattern, const A&... Args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatValueList(Pattern, {});
  } else {
    const TKVRFormatArg Items[] = {TKVRFormatArg(Args)...};
    std::u16string_view Views[sizeof...(A)];
    for (size_t I = 0; I < sizeof...(A); ++I) Views[I] = Items[I].Text();
    return FormatValueList(Pattern, Views);
  }
}

template <class A0, class... A>
void DebugTrace(std::u16string_view Pattern, const A0& Arg0, const A&... Args) {
  if (!DebugTraceListening()) return;
  DebugTrace(FormatValues(Pattern, Arg0, Args...));
}

// True once the application began to shut down (the exit procedure ran); never cleared.
bool AppExiting();
// Raises AppExiting (the end of the user's session); safe inside a signal handler.
void SetAppExiting();

// The library's start: registers the exit procedure that raises AppExiting with the application
// object (when one exists) and writes "uFrameworkFunctions Initialization". Called once at start-up on
// the GUI thread, after the application object was made.
void FrameworkFunctionsInitialization();
// The library's end: writes "uFrameworkFunctions Finalization".
void FrameworkFunctionsFinalization();

enum TfwPartDateFormat : uint8_t { dowShort, dowLong };

class TfwFrameworkFunctions : public TComponent {
 public:
  explicit TfwFrameworkFunctions(TComponent* AOwner);
  ~TfwFrameworkFunctions() override;
  std::u16string ClassName() const override { return u"TfwFrameworkFunctions"; }

  // ---- Strings (positions 1-based) ----
  // A blank before every "A" to "Z" after the first character: MultiCapWord → Multi Cap Word.
  std::u16string AddSpacesToMultiCapWords(std::u16string_view aMultiCapWord) const;
  // The first character dropped, a blank before every capital of the rest; "" for 0 or 1 characters.
  std::u16string ClassNameToTitle(std::u16string_view aClassName) const;
  // "Tfw", then "T", dropped; "DB", "HTML", "cx", "frm" removed; then spaced: TfwDBTextEdit → Text Edit.
  std::u16string NiceClassName(std::u16string_view aClassName) const;
  // The items joined by ", ".
  std::u16string CommaTextWithSpaces(const TStrings& aList) const;
  int32_t CountOccurrencesOfChar(std::u16string_view Value, char16_t aChar) const;
  std::u16string FirstLetter(std::u16string_view aString) const;
  // Count characters removed from StartPos; a start outside the text changes nothing.
  std::u16string StringDelete(std::u16string_view aString, int32_t StartPos, int32_t Count) const;
  // The position of the last of the non-overlapping occurrences; 0 for none or an empty aSubString.
  int32_t LastPosEx(std::u16string_view aSubString, std::u16string_view aString) const;
  // CR LF, then LF, form feed and CR, each to one blank.
  std::u16string CharReturnsToSpaces(std::u16string_view aInputString) const;
  // Without the 29 punctuation characters (blank, comma, full stop, hyphen, "_" among them); line
  // breaks become blanks.
  std::u16string RemoveSpacesCommasStops(std::u16string_view aInputString) const;
  // The same keeping hyphens and "_" (27 characters).
  std::u16string RemoveSpacesCommasStopsLeaveHyphens(std::u16string_view aInputString) const;
  // Without trailing (leading) blanks, commas and carriage returns.
  std::u16string RemoveFinalSpaceComma(std::u16string_view aString) const;
  std::u16string RemoveInitialSpaceComma(std::u16string_view aString) const;
  std::u16string ReplaceSpaceChars(std::u16string_view aString, char16_t aReplaceChar) const;
  // Without any '<' or '>'; the text between them stays.
  std::u16string StripAngledTags(std::u16string_view Value) const;
  // Without the 33 characters unfit for a name; GetUniqueName() when nothing is left.
  std::u16string GetSafeName(std::u16string_view aString) const;
  // "_" and the next value of the process-wide counter ("_1" first).
  std::u16string GetUniqueName() const;
  // Whether the text, quotes removed, is a 32-bit integer; false for a blank text. Never raises.
  bool IsInteger(std::u16string_view aString) const;
  // A new list: comma text for ","; otherwise the items between separators, a line break (CR, LF or
  // CR LF) right after a separator belonging to it; an empty list for a blank text.
  std::unique_ptr<TStringList> StringToStringList(std::u16string_view aString, std::u16string_view aSeparator) const;
  std::u16string StringListToSimpleHTML(std::u16string_view aTitle, const TStrings& aContent) const;
  // Width in pixels of aText drawn in aFont (its substituted face) on a bitmap's canvas.
  int32_t GetTextWidth(std::u16string_view aText, const TFont& aFont) const;

  // ---- Dates and durations ----
  // The days Monday to Friday from aStartDate to aEndDate, both included; a reversed range is
  // reported in a timed message and counted all the same (as none).
  int32_t CountDaysOfWeekBetween(double aStartDate, double aEndDate) const;
  // 1 Sunday … 7 Saturday; "Number out of range" otherwise.
  std::u16string DayOfWeekAlphabetic(int32_t aDOW, TfwPartDateFormat aDOWFormat) const;
  std::u16string MonthAphabetic(int32_t aMonthNum, TfwPartDateFormat aDOWFormat) const;
  // Today on Clock(): "MM-DD", "YYYY-MM", "YYYY-MM-DD".
  std::u16string MonthDay() const;
  std::u16string YearMonth() const;
  std::u16string YearMonthDay() const;
  // The local aDateTime in UTC as YYYYMMDDTHHMM00Z.
  std::u16string DateToICSFormat(double aDateTime) const;
  // "1 days 2 hours 3 min 4 sec." from the difference rounded to whole milliseconds; "" for none.
  // Raises ERangeError when a part exceeds 32 bits.
  std::u16string DurationIntervalMessage(double aStartTime, double aEndTime) const;
  // The seconds as "#,##0.00" graded above 90, 40 and 10 seconds, as HTML or plain text.
  std::u16string SQLDurationIntervalMessage(double aStartTime, double aEndTime, bool aWithHTML) const;

  // ---- Colours ----
  // The colour of a record state; an unknown state is taken as a colour value itself.
  virtual TColor FrameworkColor(int32_t aStateID) const;
  // The entry after aColor in the standard (or pastel) table; the first entry when aColor is the last
  // one or not in the table.
  TColor NextColor(const TColor& aColor, bool PastelShades) const;

  // ---- Files, folders, shell and process ----
  // The folder of the running program, ending with "/".
  std::u16string ApplicationPath() const;
  // Up to and including the last "/" or "\" ("" when none); the text after it.
  std::u16string GetFileNamePath(std::u16string_view aFileNameWithPath) const;
  std::u16string GetFileNameWithoutPath(std::u16string_view aFileNameWithPath) const;
  // The file's last-modified time (the program's own for a blank name), 0 when it does not exist.
  double FileCreationDate(std::u16string_view aFileName) const;
  // True when the folder exists or was made (one level); otherwise tells the user and answers false.
  bool CreateDir(std::u16string_view aDirectory) const;
  // aFileName + aExtension, or the first of -001, -002 … -010 … -100 … that does not exist.
  std::u16string EnsureFileNameUnique(std::u16string_view aFileName, std::u16string_view aExtension) const;
  // Opens the document with the desktop's opener; a failure is shown to the user, not raised.
  void OpenFile(std::u16string_view aFileName) const;
  // Opens the folder in the desktop's file manager; a missing folder is shown to the user.
  void OpenFolder(std::u16string_view aFilePath) const;
  // Writes the desktop's autostart entry <config>/autostart/<aExeName>.desktop running
  // aFolder/aExeName; false when it cannot be written.
  bool RunAtStartUp(std::u16string_view aFolder, std::u16string_view aExeName) const;
  // Whether a running process's name, or its executable's file or full name, equals exeFileName,
  // ignoring case.
  bool ProcessExists(std::u16string_view exeFileName) const;
  // Always false: there is no 32-bit-on-64-bit mode to report.
  bool IsWindows64bit() const { return false; }

  // ---- Scrambling ----
  // The UTF-8 bytes scrambled under Key, as upper-case hexadecimal pairs; "" for "".
  std::u16string EncryptStr(std::u16string_view Text, uint16_t Key) const;
  // EncryptStr undone; "" when a pair is not hexadecimal; an odd last character is ignored.
  std::u16string DecryptStr(std::u16string_view Text, uint16_t Key) const;
};

// The one instance, owned by the application object, made on the first call before the application
// exits; afterwards what exists (nullptr when it was never made).
TfwFrameworkFunctions* FrameworkFunctions();

}  // namespace kvr
