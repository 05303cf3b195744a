/*
 * Reads the last event of an iCalendar text into a list of named properties, answers its dates and
 * descriptions from that list, and writes an event out as a file. Loading goes in stages: bytes to
 * UTF-16, text to lines, broken lines joined, escapes undone, then each line split and stored
 * through AddLine. FFullContent keeps the joined text beside FList: IsAnEvent and SaveToFile look
 * at the text, FindCommandValue at the list. Dates are parsed only when asked for, so a malformed
 * one throws from StartDate or EndDate, not from loading.
 */
#include "framework/documents/kvricalendar.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwdblookups.h"
#include "platform/component/cmpregistry.h"
#include "platform/component/cmpclock.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlutf.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kvr {

namespace {

// A line holding none of these texts continues the property line before it.
constexpr std::array<std::u16string_view, 25> iCalMarkerTexts = {
    u"BEGIN:VEVENT", u"END:VEVENT",     u"DTSTART",   u"DTEND",   u"GEO:",     u"URL:",         u"SUMMARY",
    u"CATEGORIES:",  u"CLASS:",         u"DESCRIPTION", u"LAST-MODIFIED:", u"UID:", u"RRULE",     u"DTSTAMP:",
    u"ORGANIZER",    u"CREATED:",       u"LOCATION",  u"SEQUENCE", u"STATUS:", u"TZOFFSETFROM:", u"PRIORITY:",
    u"TRANSP:",      u"TZOFFSETTO:",    u"TZNAME:",   u"END:VCALENDAR"};

// Matches in exact letter case and at any position in the line. A property that is to be read by
// its name needs its text in the table, since otherwise its line joins the property line before
// it.
bool iCalHasMarker(std::u16string_view Line) {
  for (std::u16string_view Marker : iCalMarkerTexts)
    if (Line.find(Marker) != std::u16string_view::npos) return true;
  return false;
}

// Only the line is upper-cased, and only a to z, so Prefix has to be given in capitals:
// "begin:valarm" matches "BEGIN:", but a prefix "begin:" would match nothing.
bool iCalStartsWithText(std::u16string_view Line, std::u16string_view Prefix) {
  if (Line.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I) {
    char16_t A = Line[I], B = Prefix[I];
    if (A >= u'a' && A <= u'z') A = static_cast<char16_t>(A - u'a' + u'A');
    if (A != B) return false;
  }
  return true;
}

// A folded line: the rest of the line before it, after one blank or tab.
bool iCalIsFold(std::u16string_view Line) { return !Line.empty() && (Line[0] == u' ' || Line[0] == u'\t'); }

// CR LF, a lone CR and a lone LF each end one line. Empty lines inside the text are kept, while a
// break at the very end adds no empty line: "A\r\n\r\nB\r\n" gives "A", "" and "B".
std::vector<std::u16string> iCalSplitLines(std::u16string_view Text) {
  std::vector<std::u16string> Lines;
  size_t Start = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != u'\r' && Text[I] != u'\n') continue;
    Lines.emplace_back(Text.substr(Start, I - Start));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
    Start = I + 1;
  }
  if (Start < Text.size()) Lines.emplace_back(Text.substr(Start));
  return Lines;
}

// Works on the whole joined line, before it is split into name and value.
std::u16string iCalUnescape(std::u16string_view Line) {
  // Addresses lose their scheme: the value is the bare address.
  std::u16string S = ReplaceAllStr(Line, u"http://", u"", true);
  S = ReplaceAllStr(S, u"mailto:", u"", true);
  // The doubled break has to go first: it becomes a single CR, where the next replacement alone
  // would leave two.
  S = ReplaceAllStr(S, u"\\n\\n", u"\r", true);
  S = ReplaceAllStr(S, u"\\n", u"\r", true);
  S = ReplaceAllStr(S, u"\\,", u",", true);
  return ReplaceAllStr(S, u"%20,", u" ", true);
}

// One property line in its three parts: "DTSTART;VALUE=DATE:20240315" has the name DTSTART, the
// parameters "VALUE=DATE" and the value "20240315".
struct TiCalSplit {
  std::u16string Name, Parameters, Value;
};

// The name ends at the first ";" or ":"; the value starts after the first ":" outside double quotes
// (a quoted parameter may hold colons). A line without such a colon is all value.
TiCalSplit iCalSplitLine(const std::u16string& Line) {
  size_t Colon = std::u16string::npos;
  bool Quoted = false;
  for (size_t I = 0; I < Line.size(); ++I) {
    if (Line[I] == u'"') Quoted = !Quoted;
    else if (Line[I] == u':' && !Quoted) {
      Colon = I;
      break;
    }
  }
  const size_t Semicolon = Line.find(u';');
  TiCalSplit Result;
  if (Colon == std::u16string::npos) {
    if (Semicolon != std::u16string::npos) Result.Name = Line.substr(0, Semicolon);
    Result.Value = Line;
    return Result;
  }
  // A semicolon counts only before the colon. In "RRULE:FREQ=DAILY;COUNT=3" the colon is at 5 and
  // the semicolon at 16, so the semicolon belongs to the value. With no semicolon, npos is larger
  // than any position and the other branch is taken.
  if (Semicolon < Colon) {
    Result.Name = Line.substr(0, Semicolon);
    Result.Parameters = Line.substr(Semicolon + 1, Colon - Semicolon - 1);
  } else {
    Result.Name = Line.substr(0, Colon);
  }
  Result.Value = Line.substr(Colon + 1);
  return Result;
}

// Line breaks in a written value would end the property: they go out as "\n".
std::u16string iCalEscapeValue(std::u16string_view Value) {
  std::u16string S;
  S.reserve(Value.size());
  for (size_t I = 0; I < Value.size(); ++I) {
    if (Value[I] == u'\r' || Value[I] == u'\n') {
      // A CR LF pair goes out as one "\n", not two.
      if (Value[I] == u'\r' && I + 1 < Value.size() && Value[I + 1] == u'\n') ++I;
      S += u"\\n";
    } else {
      S += Value[I];
    }
  }
  return S;
}

// Reads exactly Count decimal digits at From; a text too short or any other character answers
// false. From "20240315", position 4 and count 2 give 3. Value is meaningful only after true, as a
// failure may leave it partly built.
bool iCalDigits(std::u16string_view Text, size_t From, size_t Count, int32_t& Value) {
  if (From + Count > Text.size()) return false;
  Value = 0;
  for (size_t I = From; I < From + Count; ++I) {
    if (Text[I] < u'0' || Text[I] > u'9') return false;
    Value = Value * 10 + (Text[I] - u'0');
  }
  return true;
}

// The database object's calendar import reads event files through this.
class TiCalendarEventReader : public TfwCalendarEventReader {
 public:
  using TfwCalendarEventReader::TfwCalendarEventReader;
  std::u16string ClassName() const override { return u"TiCalendarEventReader"; }

  // Fills the event fields for the import. The dates are parsed inside the try because a malformed
  // one throws there; the texts are taken only once both dates have proved readable.
  bool LoadEventFromFile(const std::u16string& aFileName) override {
    TiCalendarEventManager Event;
    try {
      Event.LoadFromFile(aFileName);
      if (!Event.IsAnEvent()) return false;
      DateStart = Event.StartDate();
      DateEnd = Event.EndDate();
    } catch (const Exception&) {
      // An unreadable file or date is no event to import.
      return false;
    }
    Summary = Event.Summary();
    LongDescription = Event.LongDescription();
    EventText = Event.ToString();
    return true;
  }
};

}  // namespace

// Has to run before the calendar import looks for a reader under fwCalendarReaderClass.
void InstallCalendarServices() {
  RegisterClass(fwCalendarReaderClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TiCalendarEventReader>(Owner); });
}

TiCalendarEventManager::TiCalendarEventManager() {
  // Written as 2024\03\15 14-30-00: the date separator replaces each '/'.
  FDateFormat.DateSeparator = u'\\';
  FDateFormat.ShortDateFormat = u"yyyy/mm/dd";
  FDateFormat.LongDateFormat = u"dd/mmmm/yyyy";
  FDateFormat.TimeSeparator = u'-';
  // Minutes are "nn", which keeps them apart from "mm", the month in the date formats.
  FDateFormat.ShortTimeFormat = u"hh:nn:ss";
  FDateFormat.LongTimeFormat = u"hh:nn:ss";
}

// The bytes are decoded as UTF-8. Their length is passed along, so the stream needs no terminating
// zero.
void TiCalendarEventManager::LoadFromFile(const std::u16string& aFileName) {
  TMemoryStream Stream;
  Stream.LoadFromFile(aFileName);
  const auto* Bytes = reinterpret_cast<const char*>(Stream.Memory());
  LoadRawData(Utf8ToUtf16(std::string_view(Bytes, static_cast<size_t>(Stream.Size()))));
}

// Adds to FFullContent and FList without clearing either, so each load expects a fresh object. A
// text without BEGIN:VEVENT changes nothing and raises no error; IsAnEvent then tells the caller.
void TiCalendarEventManager::LoadRawData(std::u16string_view aRawDataStr) {
  const std::vector<std::u16string> Lines = iCalSplitLines(aRawDataStr);
  size_t Begin = Lines.size(), End = Lines.size();
  // Searching from the end picks the last event when the text holds several. The decrement inside
  // the condition lets the unsigned index reach 0 without wrapping.
  for (size_t I = Lines.size(); I-- > 0;)
    if (Lines[I].find(u"BEGIN:VEVENT") != std::u16string::npos) {
      Begin = I;
      break;
    }
  if (Begin == Lines.size()) return;
  // Looks only behind the BEGIN line. Without an END:VEVENT, End stays at the line count and the
  // event runs to the end of the text.
  for (size_t I = Lines.size(); I-- > Begin + 1;)
    if (Lines[I].find(u"END:VEVENT") != std::u16string::npos) {
      End = I;
      break;
    }

  // A property line with its continuations already appended, or a single line of a nested
  // component.
  struct TJoined {
    std::u16string Text;
    bool Nested;  // a line of a component inside the event (an alarm): kept, not read
  };
  std::vector<TJoined> Joined;
  int32_t Depth = 0;
  for (size_t I = Begin; I < End; ++I) {
    const std::u16string& Line = Lines[I];
    // Skips over nested components by counting BEGIN and END: BEGIN:VALARM raises Depth to 1 and
    // END:VALARM returns it to 0, after which event lines are read again. Without this an alarm's
    // DESCRIPTION would replace the event's own in AddLine.
    if (Depth > 0 || (I > Begin && iCalStartsWithText(Line, u"BEGIN:"))) {
      if (iCalStartsWithText(Line, u"BEGIN:")) ++Depth;
      else if (iCalStartsWithText(Line, u"END:")) --Depth;
      Joined.push_back({Line, true});
      continue;
    }
    // After a nested line there is nothing to continue, so event text is not appended to an alarm.
    const bool Continues = !Joined.empty() && !Joined.back().Nested;
    // Tested before the markers, so a folded piece that happens to hold "URL:" still joins its
    // property. Only the first character is dropped: "SUMMARY:Team me" and " eting" give
    // "SUMMARY:Team meeting".
    if (Continues && iCalIsFold(Line)) {
      Joined.back().Text.append(Line, 1);
    } else if (Continues && !iCalHasMarker(Line)) {
      // This line was broken without folding, so the break is part of the value and is put back.
      Joined.back().Text += u"\r\n";
      Joined.back().Text += Line;
    } else {
      Joined.push_back({Line, false});
    }
  }
  for (const TJoined& Line : Joined) {
    FFullContent += Line.Text;
    FFullContent += u"\r\n";
    if (Line.Nested) continue;
    TiCalSplit Split = iCalSplitLine(iCalUnescape(Line.Text));
    AddLine(Split.Name, Split.Parameters, Split.Value);
  }
}

// Names are unique in the list: a repeated property replaces the earlier one, so the last value
// wins.
void TiCalendarEventManager::AddLine(const std::u16string& aCommand, const std::u16string& aSubCommand,
                                     const std::u16string& aValue) {
  const int32_t Existing = FList.IndexOf(aCommand);
  if (Existing >= 0) FList.Delete(Existing);
  FList.Add(aCommand, new TiCalLine(aCommand, aSubCommand, aValue));
}

// Looks for the three names anywhere in the joined text, nested lines included. An event giving a
// DURATION instead of DTEND therefore does not count.
bool TiCalendarEventManager::IsAnEvent() const {
  return FFullContent.find(u"DTSTART") != std::u16string::npos && FFullContent.find(u"DTEND") != std::u16string::npos &&
         FFullContent.find(u"SUMMARY") != std::u16string::npos;
}

// Gives an empty text both for an absent property and for one with an empty value; callers cannot
// tell the two apart.
std::u16string TiCalendarEventManager::FindCommandValue(std::u16string_view aCommandName) const {
  // The first entry is the event's BEGIN line, never a property.
  const int32_t Index = FList.IndexOf(std::u16string(aCommandName));
  if (Index <= 0) return {};
  return static_cast<const TiCalLine*>(FList.Objects(Index))->Value;
}

// Accepts "20240315", "20240315T143000" and "20240315T143000Z", and throws EConvertError for an
// impossible date or time. The result counts days, with the time as the fraction: 14:30 adds about
// 0.604.
double TiCalendarEventManager::ParseICalDateTime(std::u16string_view aValue) {
  const size_t T = aValue.find(u'T');
  const std::u16string_view DatePart = aValue.substr(0, T);
  int32_t Year = 0, Month = 0, Day = 0;
  double Result = 0;
  if (DatePart.size() < 8 || !iCalDigits(DatePart, 0, 4, Year) || !iCalDigits(DatePart, 4, 2, Month) ||
      !iCalDigits(DatePart, 6, 2, Day) || !TryEncodeDate(Year, Month, Day, Result))
    throw EConvertError(u"'" + std::u16string(aValue) + u"' is not a valid date");
  // A date alone means midnight and is not shifted between time zones, so a whole-day event keeps
  // its day.
  if (T == std::u16string_view::npos) return Result;
  const std::u16string_view TimePart = aValue.substr(T + 1);
  int32_t Hour = 0, Minute = 0, Second = 0;
  double Time = 0;
  if (!iCalDigits(TimePart, 0, 2, Hour) || !iCalDigits(TimePart, 2, 2, Minute) || !iCalDigits(TimePart, 4, 2, Second) ||
      !TryEncodeTime(Hour, Minute, Second, 0, Time))
    throw EConvertError(u"'" + std::u16string(aValue) + u"' is not a valid time");
  Result += Time;
  // The six digits fill positions 0 to 5, so a UTC mark stands at 6. Without it the time is taken
  // as it stands.
  const bool UTC = TimePart.size() > 6 && (TimePart[6] == u'Z' || TimePart[6] == u'z');
  return UTC ? OSUTCToLocal(Result) : Result;
}

// Answers 0 when the property is absent or empty, and lets the exception of a malformed value
// through.
double TiCalendarEventManager::StartDate() const {
  const std::u16string Value = FindCommandValue(u"DTSTART");
  return Value.empty() ? 0 : ParseICalDateTime(Value);
}

double TiCalendarEventManager::EndDate() const {
  const std::u16string Value = FindCommandValue(u"DTEND");
  return Value.empty() ? 0 : ParseICalDateTime(Value);
}

// PUBLIC is what iCalendar assumes for an event that names no class.
std::u16string TiCalendarEventManager::EventClass() const {
  std::u16string Value = FindCommandValue(u"CLASS");
  return Value.empty() ? u"PUBLIC" : Value;
}

std::u16string TiCalendarEventManager::EventStatus() const {
  std::u16string Value = FindCommandValue(u"STATUS");
  return Value.empty() ? u"CONFIRMED" : Value;
}

std::u16string TiCalendarEventManager::LongDescription() const {
  std::u16string S;
  // The local variable hides the method of the same name even within its own initialiser, hence
  // "this->".
  if (std::u16string Organizer = this->Organizer(); !Organizer.empty()) S += u"Organizer: " + Organizer + u"\r\n";
  if (std::u16string Location = this->Location(); !Location.empty()) S += u"Location: " + Location + u"\r\n";
  // Class and status have defaults, so these two lines appear for every event, while the others
  // are left out when empty.
  S += u"Class: " + EventClass() + u"\r\n";
  S += u"Status: " + EventStatus() + u"\r\n";
  if (std::u16string Description = this->Description(); !Description.empty()) S += u"Description: " + Description;
  return S;
}

// Meant for display: a conversion that fails gives an error text in place of the event, and the
// exception does not reach the caller.
std::u16string TiCalendarEventManager::ToString() const {
  try {
    std::u16string S;
    if (std::u16string Summary = this->Summary(); !Summary.empty()) S += Summary + u"\r\n";
    S += u"Start: " + DateTimeToStr(StartDate(), FDateFormat) + u"\r\n";
    S += u"End: " + DateTimeToStr(EndDate(), FDateFormat) + u"\r\n";
    return S + LongDescription();
  } catch (const Exception& E) {
    return u"Attempt to convert Calendar Event resulted in an error\r" + E.Message();
  } catch (const std::exception& E) {
    return u"Attempt to convert Calendar Event resulted in an error\r" + Utf8ToUtf16(E.what());
  }
}

// Takes local time and writes UTC with the seconds set to 00, so 14:30:45 UTC becomes "143000Z".
// ParseICalDateTime turns the value back into local time, exact to the minute.
std::u16string TiCalendarEventManager::DateToValue(double aDate) {
  const TDateTimeParts P = DecodeDateTime(OSLocalToUTC(aDate));
  char Text[32];
  std::snprintf(Text, sizeof Text, "%04d%02d%02dT%02d%02d00Z", P.Year, P.Month, P.Day, P.Hour, P.Minute);
  return Utf8ToUtf16(Text);
}

// Builds a calendar around the one event from the property list. A malformed start or end date
// throws from here.
std::unique_ptr<TStringList> TiCalendarEventManager::AsICALStrings() const {
  auto Lines = std::make_unique<TStringList>();
  // Read once, so that DTSTAMP and LAST-MODIFIED carry the same moment.
  const double Now = Clock().Now();
  Lines->Add(u"BEGIN:VCALENDAR");
  Lines->Add(u"CALSCALE:GREGORIAN");
  Lines->Add(u"PRODID:-//KVR Framework//Calendar Events//EN");
  Lines->Add(u"DTSTAMP:" + DateToValue(Now));
  Lines->Add(u"BEGIN:VEVENT");
  Lines->Add(u"METHOD:REQUEST");
  Lines->Add(u"DTSTART:" + DateToValue(StartDate()));
  Lines->Add(u"DTEND:" + DateToValue(EndDate()));
  Lines->Add(u"SUMMARY:" + iCalEscapeValue(Summary()));
  Lines->Add(u"CLASS:" + iCalEscapeValue(EventClass()));
  Lines->Add(u"DESCRIPTION:" + iCalEscapeValue(Description()));
  Lines->Add(u"ORGANIZER:" + iCalEscapeValue(Organizer()));
  Lines->Add(u"LAST-MODIFIED:" + DateToValue(Now));
  Lines->Add(u"UID:" + iCalEscapeValue(FindCommandValue(u"UID")));
  Lines->Add(u"END:VEVENT");
  Lines->Add(u"END:VCALENDAR");
  return Lines;
}

// Loaded text takes precedence; the calendar is built from the property list only when
// FFullContent is empty.
void TiCalendarEventManager::SaveToFile(const std::u16string& aFileName) const {
  std::u16string Text = FFullContent;
  if (Text.empty()) {
    std::unique_ptr<TStringList> Lines = AsICALStrings();
    Lines->SetLineBreak(u"\r\n");
    Text = Lines->Text();
  }
  const std::string Bytes = Utf16ToUtf8(Text);
  TMemoryStream Stream;
  Stream.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // The text goes to a neighbouring file first and then takes the target's name in one step, so a
  // write that breaks off does not leave a half-written target.
  const std::u16string TempName = aFileName + u".Tmp";
  Stream.SaveToFile(TempName);
  std::error_code Error;
  std::filesystem::rename(Utf16ToUtf8(TempName), Utf16ToUtf8(aFileName), Error);
  if (Error) {
    // The message has to be taken before the clean-up, because remove overwrites Error.
    const std::u16string Reason = Utf8ToUtf16(Error.message());
    std::filesystem::remove(Utf16ToUtf8(TempName), Error);
    throw EWriteError(u"Cannot create file \"" + aFileName + u"\". " + Reason);
  }
}

}  // namespace kvr
