// The repeated-events window: copies one diary event into a series of new event rows, on days picked in
// a calendar or daily, weekly or monthly for a number of occurrences, at one time of day and for a
// number of hours. The events query makes it by class name. GUI thread only.
#pragma once

#include "framework/model/fweventsq.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TButton;
class TDateNavigator;
class TDateTimePicker;
class TfwPopupMenu;
class TfwQuery;
class TLabel;
class TMemo;
class TRadioGroup;
class TSpinEdit;
class TStringList;

// The items of FrequencyGroupBox, in order.
enum TRepeatFrequency : int8_t { rfNone = -1, rfSpecificDates, rfDaily, rfWeekly, rfMonthly };

inline constexpr char16_t SRepeatedEventsNoCount[] = u"Please increase then \"Number of Future Events\"";
inline constexpr char16_t SRepeatedEventsConfirm[] =
    u"You have selected to add %d %s records are you sure you want to continue?";
inline constexpr char16_t SRepeatedEventsDone[] = u"Done %d records inserted";
inline constexpr char16_t SRepeatedEventsNoneToView[] = u"No records present to view";

// The start of occurrence aIndex (from 0) of a series: aDay + aTime + aIndex days (daily) or weeks
// (weekly); monthly the day of month of aDay aIndex months later, the last day of a month that lacks
// it. aDay is a whole day, aTime a fraction of one.
double RepeatedEventStart(TRepeatFrequency aFrequency, double aDay, double aTime, int32_t aIndex);

class TRepeatedEventsForm : public TForm, public IfwRepeatedEventsForm {
 public:
  explicit TRepeatedEventsForm(TComponent* aOwner);
  ~TRepeatedEventsForm() override;
  std::u16string ClassName() const override { return u"TRepeatedEventsForm"; }

  std::u16string Content() const;
  void SetContent(const std::u16string& aContent) override;
  const std::u16string& InsertTableName() const { return FInsertTableName; }
  void SetInsertTableName(const std::u16string& aTableName) override { FInsertTableName = aTableName; }
  int32_t StaffID() const { return FStaffID; }
  void SetStaffID(int32_t aStaffID) override { FStaffID = aStaffID; }
  int32_t TypeID() const { return FTypeID; }
  void SetTypeID(int32_t aTypeID) override { FTypeID = aTypeID; }
  double StartDate() const { return FStartDate; }
  // Stores the start, moves the calendar to its day and the time box to its time of day.
  void SetStartDate(double aStartDate) override;

  // How many rows the current choice inserts: the picked days, the count box, or 0 with no frequency.
  int32_t CountFutureDates() const;
  // Refreshes the count box from the picked days (only while specific dates are chosen).
  void SetCountFutureDates(int32_t Value);
  // The start of row aIndex under the current choice.
  double OccurrenceStart(int32_t aIndex) const;
  // The rows inserted since the window was last shown: "<start date> record ID:<ID>", each with a
  // TfwStringObject holding the ID.
  const TStringList& InsertedRecords() const { return *FInsertedRecords; }

  void FormShow(TObject* Sender);
  void FrequencyGroupBoxClick(TObject* Sender);
  void DateSelectorClick(TObject* Sender);
  // Asks, then inserts one row per occurrence with its edit-history row; a failing row raises after the
  // window is reset, keeping the rows before it.
  void InsertEventsButtonClick(TObject* Sender);
  // Pops up the inserted rows; picking one opens it in the business object of InsertTableName.
  void ViewButtonClick(TObject* Sender);

  TMemo* ContentMemo = nullptr;
  TRadioGroup* FrequencyGroupBox = nullptr;
  TDateNavigator* DateSelector = nullptr;
  TLabel* lblFutureEvents = nullptr;
  TSpinEdit* FutureEventCountSpinBox = nullptr;
  TLabel* lblStartTime = nullptr;
  TDateTimePicker* TimeSelector = nullptr;
  TLabel* lblDuration = nullptr;
  TSpinEdit* DurationSpinbox = nullptr;
  TButton* InsertEventsButton = nullptr;
  TButton* ViewButton = nullptr;
  TfwQuery* LocalQ = nullptr;
  TfwPopupMenu* pmInserted = nullptr;

 private:
  TRepeatFrequency Frequency() const;
  void EnableEntry(bool aEnabled);
  void ClearSelectedDays();
  void ResetAfterInsert();
  // How many days are picked in the calendar; none while cleared.
  int32_t SelectedDayCount() const;

  double FStartDate = 0;
  std::unique_ptr<TStringList> FInsertedRecords;
  std::u16string FInsertTableName = u"Events";
  int32_t FStaffID = 0;
  int32_t FTypeID = 0;
  bool FDaysSelected = false;
};

// Registers TRepeatedEventsForm under the name the events query makes it by.
void InstallRepeatedEventsForm();

}  // namespace kvr
