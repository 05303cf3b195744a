// One calendar event read from iCalendar text (a calendar part of a received message, a calendar
// file) into its property lines, answered property by property and as a short readable text, and
// written back as iCalendar lines. A tolerant reader of our own: it reads only the last VEVENT of the
// text and tells property lines from continuation lines by a fixed list of marker texts. One manager
// belongs to one thread at a time.
//
// Times: a value ending in "Z" is UTC and reads as local time; one without is taken as written (local);
// a date without a time is midnight. Written times are UTC with "Z" and no TZID.
#pragma once

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlpersistent.h"
#include "platform/rtl/rtlstrings.h"

#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// One property line: its name, its parameters (between the name's ";" and the value's ":") and value.
class TiCalLine : public TObject {
 public:
  TiCalLine(std::u16string aCommand, std::u16string aSubCommand, std::u16string aValue)
      : Command(std::move(aCommand)), SubCommand(std::move(aSubCommand)), Value(std::move(aValue)) {}
  std::u16string ClassName() const override { return u"TiCalLine"; }

  std::u16string Command;
  std::u16string SubCommand;
  std::u16string Value;
};

class TiCalendarEventManager : public TObject {
 public:
  TiCalendarEventManager();
  std::u16string ClassName() const override { return u"TiCalendarEventManager"; }

  // Reads the file (UTF-8) as LoadRawData does; raises EFOpenError when it cannot be read.
  void LoadFromFile(const std::u16string& aFileName);
  // Reads the last event of aRawDataStr, adding to List and FullContent (neither is cleared first).
  // Text without a "BEGIN:VEVENT" line adds nothing. Lines of components nested in the event (an alarm)
  // go to FullContent only.
  void LoadRawData(std::u16string_view aRawDataStr);
  // Adds a property line; an entry of the same name (ignoring case) is removed first, so the new line
  // is the last.
  void AddLine(const std::u16string& aCommand, const std::u16string& aSubCommand, const std::u16string& aValue);

  // Whether FullContent holds each of "DTSTART", "DTEND" and "SUMMARY" (case as written).
  bool IsAnEvent() const;
  // DTSTART and DTEND as local date-times; 0 when absent. A value that is no date or time raises
  // EConvertError.
  double StartDate() const;
  double EndDate() const;
  std::u16string Summary() const { return FindCommandValue(u"SUMMARY"); }
  std::u16string Description() const { return FindCommandValue(u"DESCRIPTION"); }
  std::u16string Location() const { return FindCommandValue(u"LOCATION"); }
  std::u16string Organizer() const { return FindCommandValue(u"ORGANIZER"); }
  // CLASS, "PUBLIC" when absent; STATUS, "CONFIRMED" when absent.
  std::u16string EventClass() const;
  std::u16string EventStatus() const;
  // The value of property aCommandName (ignoring case); empty when absent or when it is List's first
  // entry (the event's BEGIN line).
  std::u16string FindCommandValue(std::u16string_view aCommandName) const;

  // Organizer, location, class, status and description, each on its own "Name: " line.
  std::u16string LongDescription() const;
  // The summary, "Start: …", "End: …" and LongDescription; a failure gives "Attempt to convert Calendar
  // Event resulted in an error", CR and the failure's message.
  std::u16string ToString() const;
  // The event as 16 iCalendar lines, a new list for the caller.
  std::unique_ptr<TStringList> AsICALStrings() const;
  // Writes FullContent when it is not empty, else the lines of AsICALStrings, each ending in CR LF, as
  // UTF-8; written as aFileName + ".Tmp" and renamed when complete.
  void SaveToFile(const std::u16string& aFileName) const;
  // aDate (local time) in UTC as "yyyymmddThhmm00Z": the seconds are always written as "00".
  static std::u16string DateToValue(double aDate);
  // A DTSTART or DTEND value as a local date-time (see the top of this unit); raises EConvertError.
  static double ParseICalDateTime(std::u16string_view aValue);

  // One entry per property name, in order of arrival, owning its TiCalLine.
  const TStringList& List() const { return FList; }
  const TFormatSettings& DateFormat() const { return FDateFormat; }
  const std::u16string& FullContent() const { return FFullContent; }

 private:
  TStringList FList{true};
  TFormatSettings FDateFormat;
  std::u16string FFullContent;
};

// Registers the reader of one event file for the database object's calendar import under
// fwCalendarReaderClass: the last event of the file, its times as local times.
void InstallCalendarServices();

}  // namespace kvr
