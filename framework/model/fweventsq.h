// The two live-query bases of the programs' own query classes: the events query (start, end, memo,
// staff and type of an appointment) keeps start and end consistent while editing, opens the
// repeated-events window and writes the event as iCalendar text or a readable summary; the map
// query tells its map after every change of its data and lets the map fill the row before a post.
// The repeated-events window lives in the views layer and is made by registered class name.
// GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"
#include "platform/data/dbdataset.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TComponent;
class TField;

// ---- The repeated-events window (made by class name) ----

inline constexpr char16_t fwRepeatedEventsFormClass[] = u"TRepeatedEventsForm";
inline constexpr char16_t SfwNoRepeatedEventsForm[] =
    u"The repeated-events window \"TRepeatedEventsForm\" is not available, cannot add repeated events";

// What the events query hands the repeated-events window; the registered class is a form
// implementing this.
class IfwRepeatedEventsForm {
 public:
  IfwRepeatedEventsForm() = default;
  IfwRepeatedEventsForm(const IfwRepeatedEventsForm&) = delete;
  IfwRepeatedEventsForm& operator=(const IfwRepeatedEventsForm&) = delete;
  virtual ~IfwRepeatedEventsForm() = default;
  // The memo text every inserted row gets.
  virtual void SetContent(const std::u16string& aContent) = 0;
  // The table the repeated events are inserted into.
  virtual void SetInsertTableName(const std::u16string& aTableName) = 0;
  virtual void SetStaffID(int32_t aStaffID) = 0;
  virtual void SetTypeID(int32_t aTypeID) = 0;
  // Stores the start and moves the window's date and time of day to it.
  virtual void SetStartDate(double aStartDate) = 0;
};

// Makes the window on first use (owned by the application object, kept for the rest of the run),
// hands it the five values and shows it without waiting. Without a registered class (or one that is
// not a form implementing IfwRepeatedEventsForm) the user is told SfwNoRepeatedEventsForm and false
// is answered.
bool ShowRepeatedEventsForm(const std::u16string& aContent, const std::u16string& aTableName, int32_t aStaffID,
                            int32_t aTypeID, double aStartDate);
// The window made by ShowRepeatedEventsForm; nullptr before the first call or after it was freed.
TComponent* RepeatedEventsForm();

// ---- Texts and settings ----

inline constexpr char16_t SfwEndBeforeStart[] = u"End time for this event is before start time! Please change";
// The product identifier of the calendar text: setting "Calendar"/"ProductID" for every user.
inline constexpr char16_t fwCalendarSettingsSection[] = u"Calendar";
inline constexpr char16_t fwCalendarProductIDIdent[] = u"ProductID";
inline constexpr char16_t fwDefaultCalendarProductID[] = u"-//Kestrel Framework//Events//EN";

// ---- Events query ----

// The base of every query over an events table with the columns ID, DateStart, DateEnd, Memo,
// StaffID and EventsTypeID.
class TBaseEventsQ : public TfwLiveQuery {
 public:
  TBaseEventsQ(TComponent* AOwner, std::u16string_view aTableName);
  ~TBaseEventsQ() override;
  std::u16string ClassName() const override { return u"TBaseEventsQ"; }

  // The length in days of the event being edited; may be negative after an end before the start.
  double TimeInterval() const { return FTimeInterval; }
  void SetTimeInterval(double Value) { FTimeInterval = Value; }

  // Change handler of DateStart: when the start is not empty and TimeInterval is not 0, DateEnd :=
  // DateStart + TimeInterval.
  void DateStartChange(TField& Sender);
  // Change handler of DateEnd: an end before the start beeps and shows SfwEndBeforeStart; in every
  // case TimeInterval := DateEnd - DateStart.
  void DateEndChange(TField& Sender);

  // ---- Record command ----
  // Opens the repeated-events window with the current row's Memo, the table name, StaffID,
  // EventsTypeID and DateStart.
  virtual void Add_Repeated_Events();

  // The current event as iCalendar text: 13 content lines in a fixed order (calendar, version,
  // product, event, UID "<application title>-<ID>", stamp, organizer (the logged-on user's name and
  // e-mail address), start, end, summary (Memo), GEO, end of event, end of calendar), each ended by
  // CRLF, times in UTC, text values escaped and lines longer than 75 octets folded.
  std::u16string AsCalendarICSString();
  // Saves AsCalendarICSString and answers the name written. A name that is not blank is used with
  // the extension ".ics"; a blank one saves as "CalendarEvent<n>.ics", n the smallest number from 1
  // with no such file, in the folder <EmailDownLoadDir of the user>/<yyyy-mm>/ (made when missing).
  // A failure to write raises.
  std::u16string SaveAsCalendarEvent(const std::u16string& aFileName);
  // "EVENT DETAILS" and the reference ID, now, the user with the e-mail address, start, end and
  // Memo, one per line (carriage returns); date-times as date-time text.
  std::u16string ToString();

 protected:
  // Handlers of DateStart and DateEnd, the not-empty check on Memo, TimeInterval from the row; then
  // the live query's own work.
  void OnAfterOpen(TDataSet& DataSet) override;
  // The live query's own work; then DateStart := today 10:00 (its change handler runs with the
  // interval then in force) and TimeInterval := one hour.
  void OnAfterInsert(TDataSet& DataSet) override;

 private:
  double FTimeInterval = 0;
};

// Registers Add_Repeated_Events as a record command of the query class aQueryClassName (a class
// derived from TBaseEventsQ); RegisterEventsQueryClasses does it for "TBaseEventsQ".
void RegisterEventsQueryCommands(std::u16string_view aQueryClassName);

// ---- Map query ----

// The base of every query whose rows are drawn on a map. Without handlers it behaves as a live query.
class TfwMapQuery : public TfwLiveQuery {
 public:
  TfwMapQuery(TComponent* AOwner, std::u16string_view aTableName);
  ~TfwMapQuery() override;
  std::u16string ClassName() const override { return u"TfwMapQuery"; }

  // Runs after open, insert, delete and cancel, after the live query's own work.
  TDataSetNotifyEvent OnUpdateMap;
  // Runs before a post, before the live query's own checks; it may fill the row (or abort the post).
  TDataSetNotifyEvent OnPostMapData;

 protected:
  void OnAfterCancel(TDataSet& DataSet) override;
  void OnAfterDelete(TDataSet& DataSet) override;
  void OnAfterInsert(TDataSet& DataSet) override;
  void OnAfterOpen(TDataSet& DataSet) override;
  void OnBeforePost(TDataSet& DataSet) override;
};

// Registers the record command of TBaseEventsQ.
void RegisterEventsQueryClasses();

}  // namespace kvr
