/*
 * Builds a form that turns one event into a series of rows in the table named by FInsertTableName,
 * and lists what it added. Picking a frequency unlocks the entry controls; the Insert button then
 * counts the occurrences, asks for confirmation and runs one prepared INSERT per occurrence
 * through LocalQ. OccurrenceStart dates each row from the picked days or, for a regular series,
 * through RepeatedEventStart. FDaysSelected tells a real choice of days from the range the
 * calendar holds anyway. Showing the form clears the list and the choices of the last round.
 */
#include "framework/views/kvrrepeatedevents.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <cmath>
#include <string>
#include <vector>

namespace kvr {

namespace {

// Dates are doubles counted in days, so an hour is 1/24 and 18 hours are 0.75.
constexpr double RepeatedOneHour = 1.0 / 24.0;

double RepeatedToday() { return std::floor(Clock().Now()); }

// The table name fills both placeholders, so a table Events gets the type column EventsTypeID.
// Without staff the statement has no :StaffID at all, which is why the caller sets that parameter
// only under the same condition.
std::u16string RepeatedInsertSQL(const std::u16string& aTableName, bool aWithStaff) {
  const std::u16string Pattern =
      aWithStaff ? u" INSERT INTO \"%s\" (ID, DateStart, DateEnd, \"Memo\", StaffID, \"%sTypeID\")  VALUES (:ID, "
                   u":DateStart, :DateEnd, :Memo, :StaffID, :TypeID) "
                 : u" INSERT INTO \"%s\" (ID, DateStart, DateEnd, \"Memo\", \"%sTypeID\")  VALUES (:ID, :DateStart, "
                   u":DateEnd, :Memo, :TypeID) ";
  return FormatValues(Pattern, aTableName, aTableName);
}

}  // namespace

double RepeatedEventStart(TRepeatFrequency aFrequency, double aDay, double aTime, int32_t aIndex) {
  switch (aFrequency) {
    case rfDaily:
      return aDay + aTime + aIndex;
    case rfWeekly:
      // Index 0 is the start day itself: from day 45000 the weekly series runs 45000, 45007,
      // 45014.
      return aDay + aTime + 7.0 * aIndex;
    case rfMonthly: {
      const TDateTimeParts P = DecodeDateTime(aDay);
      // Months are counted from 0 so that division and remainder carry into the year: November
      // 2023 with index 3 gives 10 + 3 = 13, so year 2023 + 1 and month 13 % 12 + 1 = 2, February
      // 2024. A start on the 31st then falls on 29 February.
      const int32_t Months = P.Month - 1 + aIndex;
      const int32_t Year = P.Year + Months / 12, Month = Months % 12 + 1;
      // A month without the day takes its last one; later months go back to the day of the start.
      const int32_t Day = std::min(P.Day, DaysInMonth(Year, Month));
      return EncodeDate(Year, Month, Day) + aTime;
    }
    default:
      return aDay + aTime;
  }
}

// The controls are made first, since SetContent and SetStartDate write straight into them. The
// event handlers are attached at the very end, so the initial values set here do not run them.
TRepeatedEventsForm::TRepeatedEventsForm(TComponent* aOwner)
    : TForm(aOwner), FInsertedRecords(std::make_unique<TStringList>(true)) {
  SetName(u"RepeatedEventsForm");
  SetCaption(u"Adding Repeated Events");
  SetClientWidth(560);
  SetClientHeight(440);

  ContentMemo = Make<TMemo>(this);
  ContentMemo->SetParent(this);
  ContentMemo->SetBounds(8, 8, 300, 249);
  ContentMemo->SetAnchors(TAnchors{akLeft, akTop, akRight});

  FrequencyGroupBox = Make<TRadioGroup>(this);
  FrequencyGroupBox->SetParent(this);
  FrequencyGroupBox->SetCaption(u"Frequency");
  FrequencyGroupBox->SetBounds(316, 8, 236, 130);
  FrequencyGroupBox->SetAnchors(TAnchors{akTop, akRight});
  // Frequency() casts the item index to TRepeatFrequency, so reordering or inserting captions here
  // changes what a choice means unless the enum follows.
  for (const char16_t* Item : {u"Specific Future Date (s)", u"Daily", u"Weekly", u"Monthly"})
    FrequencyGroupBox->Items().Add(Item);

  // The label sits 3 pixels lower than its row, so that its text lines up with the taller edit box
  // beside it.
  auto MakeLabel = [this](const std::u16string& aCaption, int32_t aTop) {
    auto* Label = Make<TLabel>(this);
    Label->SetParent(this);
    Label->SetCaption(aCaption);
    Label->SetBounds(316, aTop + 3, 150, 17);
    Label->SetAnchors(TAnchors{akTop, akRight});
    return Label;
  };
  lblFutureEvents = MakeLabel(u"Number of Future Events", 144);
  FutureEventCountSpinBox = Make<TSpinEdit>(this);
  FutureEventCountSpinBox->SetParent(this);
  FutureEventCountSpinBox->SetBounds(472, 144, 80, 23);
  FutureEventCountSpinBox->SetAnchors(TAnchors{akTop, akRight});
  FutureEventCountSpinBox->SetMinValue(0);
  FutureEventCountSpinBox->SetMaxValue(9999);
  FutureEventCountSpinBox->SetValue(1);
  lblFutureEvents->SetFocusControl(FutureEventCountSpinBox);

  lblStartTime = MakeLabel(u"Start Time", 172);
  TimeSelector = Make<TDateTimePicker>(this);
  TimeSelector->SetParent(this);
  TimeSelector->SetKind(dtkTime);
  TimeSelector->SetBounds(472, 172, 80, 23);
  TimeSelector->SetAnchors(TAnchors{akTop, akRight});
  lblStartTime->SetFocusControl(TimeSelector);

  lblDuration = MakeLabel(u"Duration (hours)", 200);
  DurationSpinbox = Make<TSpinEdit>(this);
  DurationSpinbox->SetParent(this);
  DurationSpinbox->SetBounds(472, 200, 80, 23);
  DurationSpinbox->SetAnchors(TAnchors{akTop, akRight});
  DurationSpinbox->SetMinValue(0);
  DurationSpinbox->SetMaxValue(999);
  DurationSpinbox->SetValue(1);
  lblDuration->SetFocusControl(DurationSpinbox);

  InsertEventsButton = Make<TButton>(this);
  InsertEventsButton->SetParent(this);
  InsertEventsButton->SetCaption(u"&Insert");
  InsertEventsButton->SetBounds(316, 230, 114, 27);
  InsertEventsButton->SetAnchors(TAnchors{akTop, akRight});
  ViewButton = Make<TButton>(this);
  ViewButton->SetParent(this);
  ViewButton->SetCaption(u"&View Inserted");
  ViewButton->SetBounds(438, 230, 114, 27);
  ViewButton->SetAnchors(TAnchors{akTop, akRight});

  DateSelector = Make<TDateNavigator>(this);
  DateSelector->SetParent(this);
  DateSelector->SetBounds(8, 264, 544, 168);
  DateSelector->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  DateSelector->SetColCount(3);
  DateSelector->SetMultiSelect(true);

  // Nothing can be entered until a frequency is chosen; FrequencyGroupBoxClick switches these on.
  // The view button waits longer, for ResetAfterInsert.
  for (TControl* C : std::initializer_list<TControl*>{lblFutureEvents, FutureEventCountSpinBox, lblStartTime,
                                                      TimeSelector, lblDuration, DurationSpinbox,
                                                      InsertEventsButton, ViewButton})
    C->SetEnabled(false);

  LocalQ = Make<TfwQuery>(this);
  LocalQ->SetName(ClassName() + u"LocalQ");
  SetContent(u"Auto-inserted event");
  DateSelector->SetDate(RepeatedToday());
  SetStartDate(RepeatedToday());

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  FrequencyGroupBox->OnClick = [this](TObject* Sender) { FrequencyGroupBoxClick(Sender); };
  // A change of selection coming through this handler counts as a choice of days. Code that moves
  // the selection for its own reasons has to detach the handler first, or FDaysSelected would turn
  // true.
  DateSelector->OnSelectionChanged = [this](TObject* Sender) {
    FDaysSelected = true;
    DateSelectorClick(Sender);
  };
  InsertEventsButton->OnClick = [this](TObject* Sender) { InsertEventsButtonClick(Sender); };
  ViewButton->OnClick = [this](TObject* Sender) { ViewButtonClick(Sender); };
}

TRepeatedEventsForm::~TRepeatedEventsForm() = default;

std::u16string TRepeatedEventsForm::Content() const { return ContentMemo->Text(); }

void TRepeatedEventsForm::SetContent(const std::u16string& aContent) { ContentMemo->SetText(aContent); }

void TRepeatedEventsForm::SetStartDate(double aStartDate) {
  FStartDate = aStartDate;
  // The whole part is the day and the fraction the time of day: 45000.75 puts the calendar on day
  // 45000 and the time box on 18:00. FStartDate keeps both, and the series later takes just the
  // day from it and the time from the box.
  DateSelector->SetDate(std::floor(aStartDate));
  TimeSelector->SetTime(aStartDate - std::floor(aStartDate));
}

TRepeatFrequency TRepeatedEventsForm::Frequency() const {
  const int32_t Index = FrequencyGroupBox->ItemIndex();
  // With no radio button picked the index is -1, which comes back as rfNone, as does an index past
  // the last frequency.
  return Index < rfSpecificDates || Index > rfMonthly ? rfNone : static_cast<TRepeatFrequency>(Index);
}

int32_t TRepeatedEventsForm::SelectedDayCount() const {
  // The calendar reports a range even after ClearSelectedDays, so its size counts only once the
  // flag is set.
  if (!FDaysSelected) return 0;
  return static_cast<int32_t>(DateSelector->SelectedDays().size());
}

int32_t TRepeatedEventsForm::CountFutureDates() const {
  switch (Frequency()) {
    case rfNone:
      return 0;
    case rfSpecificDates:
      return SelectedDayCount();
    default:
      return FutureEventCountSpinBox->Value();
  }
}

void TRepeatedEventsForm::SetCountFutureDates(int32_t Value) {
  (void)Value;
  // The argument is not used: the number is read again from the calendar. For a daily, weekly or
  // monthly series the box holds what the user typed, and a click in the calendar must leave it
  // alone.
  if (Frequency() == rfSpecificDates) FutureEventCountSpinBox->SetValue(SelectedDayCount());
}

double TRepeatedEventsForm::OccurrenceStart(int32_t aIndex) const {
  const double Time = TimeSelector->Time();
  switch (Frequency()) {
    case rfNone:
      return Clock().Now();
    case rfSpecificDates: {
      const std::vector<double> Days = DateSelector->SelectedDays();
      // An index past the picked days falls back to the current moment instead of reading beyond
      // the vector. InsertEventsButtonClick stays within range because its count comes from the
      // same selection.
      return aIndex < static_cast<int32_t>(Days.size()) ? Days[aIndex] + Time : Clock().Now();
    }
    default:
      // The series runs from the day of the event it copies, whatever month the calendar shows.
      return RepeatedEventStart(Frequency(), std::floor(FStartDate), Time, aIndex);
  }
}

void TRepeatedEventsForm::EnableEntry(bool aEnabled) {
  for (TControl* C : std::initializer_list<TControl*>{lblFutureEvents, FutureEventCountSpinBox, lblStartTime,
                                                      TimeSelector, lblDuration, DurationSpinbox, DateSelector})
    C->SetEnabled(aEnabled);
}

void TRepeatedEventsForm::ClearSelectedDays() {
  // Cleared before the selection moves, and the handler is detached for the move, because the
  // handler would set the flag again. The explicit nullptr is needed since a move alone does not
  // promise to leave the source empty.
  FDaysSelected = false;
  // The navigator always holds a range; an empty choice is kept here, the range parked on the start.
  const TNotifyEvent Handler = std::move(DateSelector->OnSelectionChanged);
  DateSelector->OnSelectionChanged = nullptr;
  DateSelector->SetSelection(std::floor(FStartDate), std::floor(FStartDate));
  DateSelector->OnSelectionChanged = Handler;
}

void TRepeatedEventsForm::FormShow(TObject* Sender) {
  (void)Sender;
  // The list covers one showing of the form, so the view button goes off together with the entries
  // it would have shown.
  FInsertedRecords->Clear();
  FrequencyGroupBox->SetItemIndex(-1);
  EnableEntry(false);
  ClearSelectedDays();
  FutureEventCountSpinBox->SetValue(1);
  ViewButton->SetEnabled(false);
  InsertEventsButton->SetEnabled(false);
}

void TRepeatedEventsForm::FrequencyGroupBoxClick(TObject* Sender) {
  (void)Sender;
  ClearSelectedDays();
  // Everything is switched on first; the specific-dates branch then takes the count box and its
  // label back out, since there the number follows from the calendar.
  EnableEntry(true);
  const TRepeatFrequency Chosen = Frequency();
  if (Chosen == rfNone) return;
  if (Chosen == rfSpecificDates) {
    lblFutureEvents->SetEnabled(false);
    FutureEventCountSpinBox->SetEnabled(false);
    // The 1 is display only: CountFutureDates ignores the box for specific dates and returns 0
    // until a day is picked, so inserting at once ends in the no-count message.
    FutureEventCountSpinBox->SetValue(1);
  } else {
    // The step merely places the calendar near the next occurrence; the inserted dates come from
    // OccurrenceStart. A monthly series starting 10 March highlights 7 April, 28 days on, while
    // its second row is dated 10 April.
    const double Step = Chosen == rfDaily ? 1 : Chosen == rfWeekly ? 7 : 28;
    const double Next = std::floor(FStartDate) + Step;
    const TNotifyEvent Handler = std::move(DateSelector->OnSelectionChanged);
    DateSelector->OnSelectionChanged = nullptr;
    DateSelector->SetSelection(Next, Next);
    DateSelector->OnSelectionChanged = Handler;
    // Set by hand because the handler was detached during SetSelection.
    FDaysSelected = true;
    DateSelector->SetDate(Next);
  }
  InsertEventsButton->SetEnabled(true);
}

void TRepeatedEventsForm::DateSelectorClick(TObject* Sender) {
  (void)Sender;
  SetCountFutureDates(SelectedDayCount());
}

void TRepeatedEventsForm::ResetAfterInsert() {
  // Shared by the success and the failure path. The entries go back to their locked state, so a
  // further series needs a fresh choice of frequency, while the list of inserted rows is kept for
  // the view button.
  LocalQ->CloseUnprepare();
  ViewButton->SetEnabled(true);
  EnableEntry(false);
  ClearSelectedDays();
  FrequencyGroupBox->SetItemIndex(-1);
  InsertEventsButton->SetEnabled(false);
}

void TRepeatedEventsForm::InsertEventsButtonClick(TObject* Sender) {
  (void)Sender;
  // Taken once, before the question, so that the number confirmed is also the number of passes
  // through the loop.
  const int32_t Count = CountFutureDates();
  if (Count < 1) {
    ShowMessage(SRepeatedEventsNoCount);
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(FormatValues(SRepeatedEventsConfirm, Count, FInsertTableName))) return;
  const bool WithStaff = FStaffID > 0;
  // The box holds whole hours: 3 becomes 0.125 of a day. A duration of 0 gives rows whose end
  // equals their start.
  const double Duration = DurationSpinbox->Value() * RepeatedOneHour;
  const std::u16string Memo = Content();
  try {
    LocalQ->CloseUnprepare();
    LocalQ->SetSQLText(RepeatedInsertSQL(FInsertTableName, WithStaff));
    // ID is marked as an integer output before Prepare, and each ExecSQL is followed by reading
    // the new row's key from it. The other parameters are filled anew on each pass.
    LocalQ->ParamByName(u"ID")->SetParamType(ptOutput);
    LocalQ->ParamByName(u"ID")->SetDataType(ftInteger);
    LocalQ->Prepare();
    for (int32_t I = 0; I < Count; ++I) {
      const double Start = OccurrenceStart(I);
      LocalQ->ParamByName(u"DateStart")->SetAsDateTime(Start);
      LocalQ->ParamByName(u"DateEnd")->SetAsDateTime(Start + Duration);
      LocalQ->ParamByName(u"Memo")->SetAsString(Memo);
      if (WithStaff) LocalQ->ParamByName(u"StaffID")->SetAsInteger(FStaffID);
      LocalQ->ParamByName(u"TypeID")->SetAsInteger(FTypeID);
      LocalQ->ExecSQL();
      const int32_t NewID = LocalQ->ParamByName(u"ID")->AsInteger();
      // The holder carries the ID as a number beside the display text, so ViewButtonClick need not
      // parse it back. release() hands it over to the list.
      auto Holder = std::make_unique<TfwStringObject>();
      Holder->ID = NewID;
      FInsertedRecords->Add(DateToStr(Start) + u" record ID:" + IntToStr(NewID), Holder.release());
      DBObject()->LogEditHistory(u"Events", u"Ins", -1, NewID);
    }
  } catch (...) {
    // Rows added before the failure stay in FInsertedRecords, and the reset enables the view
    // button, so they can still be looked up. The exception then goes on to the caller.
    ResetAfterInsert();
    throw;
  }
  ShowTimedMessage(FormatValues(SRepeatedEventsDone, Count));
  ResetAfterInsert();
}

void TRepeatedEventsForm::ViewButtonClick(TObject* Sender) {
  (void)Sender;
  if (FInsertedRecords->Count() == 0) {
    ShowMessage(SRepeatedEventsNoneToView);
    return;
  }
  // The menu is made on first use and kept. It is emptied before each popup, since the list may
  // have grown; freeing the item at index 0 shortens the menu, which ends that loop.
  if (pmInserted == nullptr) pmInserted = Make<TfwPopupMenu>(this);
  while (pmInserted->Items().Count() > 0) pmInserted->Items().Items(0)->Free();
  TfwBusinessObject* EventsObject = BusObjByName(u"Events");
  // The icon is looked up once for the whole menu; -1 stands for no image when the business object
  // is not found.
  const int32_t Image = EventsObject != nullptr ? EventsObject->ImageIndex() : -1;
  for (int32_t I = 0; I < FInsertedRecords->Count(); ++I) {
    // Copied into a local so that the click handler captures this row's ID by value; the handler
    // runs long after the loop has moved on.
    const int32_t ID = static_cast<TfwStringObject*>(FInsertedRecords->Objects(I))->ID;
    TMenuItem* Item = pmInserted->AddItem(
        FInsertTableName + u" " + FInsertedRecords->Strings(I),
        [this, ID](TObject*) {
          if (TfwBusinessObject* Target = BusObjByName(FInsertTableName)) Target->SetID(ID);
        },
        u"", Image, true);
    Item->SetTag(ID);
  }
  const TPoint At = Screen().CursorPos();
  pmInserted->Popup(At.X, At.Y);
}

void InstallRepeatedEventsForm() {
  RegisterClass(fwRepeatedEventsFormClass,
                [](TComponent* aOwner) { return std::make_unique<TRepeatedEventsForm>(aOwner); });
}

}  // namespace kvr
