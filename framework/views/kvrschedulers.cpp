/*
 * Shows database records as events in a calendar view and writes moved or resized events back.
 * Build puts together the controls, the menu and the list of sources, each a caption with an SQL
 * script; LoadEvents then clears the calendar and runs the ticked scripts for a date range, with
 * TfwDiarySlotter giving records without a time of day a place. Moving the calendar, changing the
 * view or ticking a source leads back to LoadEvents. TfwBOScheduler adds the business objects as
 * sources, creates records, checks edit rights and stores new times. LocalQ is shared by loading
 * and storing, so each use closes it.
 */
#include "framework/views/kvrschedulers.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/data/fwlivequery.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

namespace kvr {

namespace {

constexpr double SchedOneHour = 1.0 / 24.0;
constexpr char16_t SchedWhatToShowSection[] = u"WhatToShow";
constexpr char16_t SchedSettingsElement[] = u"Settings";

// The first of the columns that the result has; nullptr for none.
TField* SchedFirstField(TDataSet& aData, std::initializer_list<const char16_t*> aNames) {
  // The order of the names is the order of preference: a result with both Title and Name uses
  // Title.
  for (const char16_t* Name : aNames)
    if (TField* F = aData.FindField(Name)) return F;
  return nullptr;
}

bool SchedContainsNoCase(std::u16string_view aText, std::u16string_view aWhat) {
  // Only the letters A to Z are folded, which is enough for finding an SQL keyword; other
  // characters must match exactly.
  auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; };
  return std::search(aText.begin(), aText.end(), aWhat.begin(), aWhat.end(),
                     [&](char16_t A, char16_t B) { return Lower(A) == Lower(B); }) != aText.end();
}

// Gregorian Easter Sunday (the anonymous algorithm).
double SchedEasterSunday(int32_t Year) {
  // For 2024: A = 10, B = 20, C = 24, D = 5, E = 0, F = 1, G = 6, H = 4, I = 6, K = 0, L = 5, M =
  // 0. The sum 4 + 5 - 0 + 114 = 123 gives month 123 / 31 = 3 and day 123 % 31 + 1 = 31, so 31
  // March. The integer divisions must stay integer.
  const int32_t A = Year % 19, B = Year / 100, C = Year % 100, D = B / 4, E = B % 4, F = (B + 8) / 25,
                G = (B - F + 1) / 3, H = (19 * A + B - D - G + 15) % 30, I = C / 4, K = C % 4,
                L = (32 + 2 * E + 2 * I - H - K) % 7, M = (A + 11 * H + 22 * L) / 451;
  const int32_t Month = (H + L - 7 * M + 114) / 31, Day = (H + L - 7 * M + 114) % 31 + 1;
  return EncodeDate(Year, Month, Day);
}

// The last (aLast) or first Monday of a month.
double SchedMondayOf(int32_t Year, int32_t Month, bool aLast) {
  // Starts at the edge of the month and steps inwards, six days at most. For the last Monday of
  // May 2024 it goes from Friday the 31st back to the 27th.
  double Day = aLast ? EncodeDate(Year, Month, DaysInMonth(Year, Month)) : EncodeDate(Year, Month, 1);
  while (DayOfWeekOf(Day) != dwMonday) Day += aLast ? -1 : 1;
  return Day;
}

}  // namespace

// ---- Slotting ----

void TfwDiarySlotter::Place(double aDateStart, bool aHasEnd, double aDateEnd, double& aStart, double& aFinish) {
  const double Fraction = aDateStart - std::floor(aDateStart);
  // The small addition guards against rounding: 09:00 stored as slightly less than 9/24 would
  // otherwise count as hour 8.
  const int32_t Hour = static_cast<int32_t>(std::floor(Fraction * 24 + 1e-9));
  // The slot carries over only between consecutive rows with exactly the same start, so rows have
  // to arrive ordered by DateStart to be stacked. A different start begins again at 08:00.
  if (aDateStart != FPrevious) {
    FSlot = 8 * SchedOneHour;
    FPrevious = aDateStart;
  }
  // Hour 0 is taken as a date without a time. Three such rows for one day land at 08:00, 09:00 and
  // 10:00. The last slot is 22:00, so the sixteenth row starts over at 08:00 on the same day.
  if (Hour == 0) {
    if (FSlot > 22 * SchedOneHour + 1e-9) FSlot = 8 * SchedOneHour;
    aStart = aDateStart + FSlot;
    FSlot += SchedOneHour;
  } else {
    aStart = aDateStart;
  }
  // An end equal to the start is treated as no duration and becomes one hour after the placed
  // start.
  if (aHasEnd)
    aFinish = aDateEnd == aDateStart ? aStart + SchedOneHour : aDateEnd;
  else
    aFinish = aDateStart + SchedOneHour;
  // Needed after slotting: a date without time or end gets a finish at 01:00 from the line above
  // but a start at 08:00, and this moves the finish to 09:00. It also covers a record that ends
  // before it starts.
  if (aStart > aFinish) aFinish = aStart + SchedOneHour;
}

// ---- TfwScheduler ----

TfwScheduler::TfwScheduler(TComponent* aOwner) : TfwScheduler(aOwner, TDeferBuild{}) { Build(); }

// Leaves the building to the derived constructor. During a base constructor virtual calls do not
// reach the derived class, so Build called from here would miss the overrides of TfwBOScheduler.
TfwScheduler::TfwScheduler(TComponent* aOwner, TDeferBuild) : TPanel(aOwner), FIni(std::make_unique<TfwMemIni>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetCaption(u"");
  SetBevelOuter(bvNone);
}

TfwScheduler::~TfwScheduler() {
  // The handler captures this object, so it is dropped before the controls are torn down. Both
  // pointers are still null if Build never ran.
  if (Scheduler != nullptr) Scheduler->OnEventModified = nullptr;
  if (LocalQ != nullptr) LocalQ->CloseUnprepare();
}

void TfwScheduler::Build() {
  // A second call does nothing, so the controls and menu items are not made twice.
  if (FBuilt) return;
  FBuilt = true;
  LocalQ = Make<TfwQuery>(this);
  LocalQ->SetName(ClassName() + u"LocalQ" + FrameworkFunctions()->GetUniqueName());
  // The order counts: the resource items need the popup menu, and the source list needs the panel
  // that CreateGUI makes.
  CreateGUI();
  AddSchedulerResources();
  CreateWhatToShow();
  pmWhatToShow = Make<TfwPopupMenu>(this);
  pmWhatToShow->AddItem(
      u"Save Settings",
      [this](TObject*) {
        SaveSettings();
        ShowTimedMessage(u"Settings saved ...");
      },
      u"", 60, true);
  SetPopupMenu(cgWhatToShow, pmWhatToShow);
  Scheduler->SetHolidayLocation(u"UK");
  // AddEvent fills these fields, and the drag, double-click and storing code reads them back by
  // name. TableName and ID together lead from an event to its database record.
  Scheduler->AddCustomField(u"Hint", sftText);
  Scheduler->AddCustomField(u"TableName", sftText);
  Scheduler->AddCustomField(u"ReadOnly", sftBoolean);
  Scheduler->AddCustomField(u"ID", sftInteger);
  Scheduler->AddCustomField(u"ResourceName", sftText);
  // A read-only event is refused first, without calling MayAlterTiming, which in the derived class
  // may query the database and show a message. The same test serves dragging and resizing.
  auto Allow = [this](TObject*, TSchedulerEvent* Event, double, double, bool& aAllow) {
    aAllow = !EventReadOnly(Event) &&
             MayAlterTiming(VarToStr(Event->CustomValue(u"TableName")), static_cast<int32_t>(VarToDouble(Event->CustomValue(u"ID"))));
  };
  Scheduler->OnBeforeDrag = Allow;
  Scheduler->OnBeforeSizing = Allow;
  Scheduler->OnEventDblClick = [this](TObject*, TSchedulerEvent* Event) { OpenEvent(Event); };
  AttachEventModified(true);
}

void TfwScheduler::CreateGUI() {
  SetAlign(alClient);
  PopupMenu = Make<TfwPopupMenu>(this);
  miPrint = PopupMenu->AddItem(u"Print current view", [this](TObject* S) { PrintClick(S); }, u"", 29, true);
  miHideWeekend = PopupMenu->AddItem(u"Show/Hide Weekend", [this](TObject*) { ToggleWeekend(); }, u"", -1, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Refresh", [this](TObject* S) { RefreshClick(S); }, u"", 187, true);
  PopupMenu->AddSpacer();

  pnlControlBox = Make<TPanel>(this);
  pnlControlBox->SetParent(this);
  pnlControlBox->SetCaption(u"");
  pnlControlBox->SetBevelOuter(bvNone);
  pnlControlBox->SetWidth(200);
  pnlControlBox->SetAlign(alLeft);

  pnlCheckGroup = Make<TPanel>(this);
  pnlCheckGroup->SetParent(pnlControlBox);
  pnlCheckGroup->SetCaption(u"");
  pnlCheckGroup->SetBevelOuter(bvNone);
  pnlCheckGroup->SetHeight(90);
  pnlCheckGroup->SetAlign(alTop);

  gbYearView = Make<TRadioGroup>(this);
  gbYearView->SetParent(pnlCheckGroup);
  gbYearView->SetCaption(u"View");
  gbYearView->SetHeight(75);
  gbYearView->SetAlign(alTop);
  gbYearView->SetColumns(2);
  for (const char16_t* Item : {u"Days", u"Weeks", u"3 month", u"6 month", u"Year"}) gbYearView->Items().Add(Item);
  // Done before OnClick is attached, because ViewKindClick uses Scheduler, which is not made until
  // further down.
  gbYearView->SetItemIndex(0);
  gbYearView->OnClick = [this](TObject* S) { ViewKindClick(S); };

  DateNavigator = Make<TDateNavigator>(this);
  DateNavigator->SetParent(pnlControlBox);
  DateNavigator->SetAlign(alClient);
  DateNavigator->SetRowCount(4);

  Scheduler = Make<TScheduler>(this);
  Scheduler->SetParent(this);
  Scheduler->SetAlign(alClient);
  SetPopupMenu(Scheduler, PopupMenu);
  // Set before the link: the scheduler follows the selection first, then runs this handler.
  DateNavigator->OnSelectionChanged = [this](TObject* Sender) {
    // Loads what the scheduler shows after following the navigator, which may be a wider range
    // than the days selected.
    DateNavigatorSelectionChanged(Sender, Scheduler->FirstVisibleDate(), Scheduler->LastVisibleDate());
  };
  Scheduler->SetDateNavigator(DateNavigator);
  Scheduler->SetViewKind(svDay);
}

void TfwScheduler::AddSchedulerResources() {
  // Without a connection the menu simply gets no resource items.
  if (!DBObject()->Connected()) return;
  TfwResourcesQ* Resources = ResourcesQ();
  bool Added = false;
  for (Resources->First(); !Resources->Eof(); Resources->Next()) {
    TfwResource& R = Resources->Resource();
    if (R.ActionTarget != atScheduler) continue;
    if (R.Component != u"Report" && R.Component != u"Chart" && R.Component != u"Cube" && R.Component != u"Grid")
      continue;
    // The handler keeps the ID and looks the resource up again when clicked, since the reference
    // belongs to the record the loop is standing on. RunSchedulerResource accepts a lookup that
    // finds nothing.
    const int32_t ID = R.ID;
    TMenuItem* Item = PopupMenu->AddItem(
        R.ResName, [this, ID](TObject*) { RunSchedulerResource(ResByID(ID)); }, u"", R.ImageIndex(), true);
    Item->SetTag(ID);
    Added = true;
  }
  // Puts the resource list back on its first record after the walk to the end.
  Resources->First();
  if (Added) PopupMenu->AddSpacer();
}

void TfwScheduler::AddSource(const std::u16string& aCaption, const std::u16string& aSQL) {
  // FSources owns the holder, and the check group receives a plain pointer to it. Items are added
  // to both in step, so one index serves caption, tick and SQL. The tick may raise OnItemClick, so
  // callers keep SettingWhatToShow true meanwhile.
  auto Holder = std::make_unique<TfwStringObject>();
  Holder->Content = aSQL;
  cgWhatToShow->Items().Add(aCaption, Holder.get());
  cgWhatToShow->SetChecked(cgWhatToShow->Items().Count() - 1, true);
  cgWhatToShow->SetHeight(cgWhatToShow->Height() + 20);
  FSources.push_back(std::move(Holder));
}

void TfwScheduler::AddSourcesFrom(std::u16string_view aSQL) {
  if (!DBObject()->Connected()) return;
  // The query is borrowed, so it is closed again after the rows are read.
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next())
      AddSource(Q->FieldByName(u"Name")->AsString(), Q->FieldByName(u"SQLStr")->AsString());
  Q->CloseUnprepare();
}

void TfwScheduler::CreateWhatToShow() {
  // Holds back ReloadEvents while sources are being added and ticked.
  SettingWhatToShow = true;
  cgWhatToShow = Make<TCheckGroup>(this);
  cgWhatToShow->SetParent(pnlCheckGroup);
  cgWhatToShow->SetCaption(u"What To Show");
  cgWhatToShow->SetHeight(40);
  cgWhatToShow->SetAlign(alTop);
  cgWhatToShow->OnItemClick = [this](TObject*, int32_t) {
    if (!SettingWhatToShow) ReloadEvents();
  };
  AddSourcesFrom(
      u" SELECT Name, SQLStr FROM Resources  WHERE LocationID = TypeID('Scheduler')  AND ComponentID = "
      u"TypeID('Custom Resource')  AND SQLStr LIKE '%SELECT%' ");
  // Added after the sources, when the group has its final height: three sources make it 40 + 3 *
  // 20 = 100.
  pnlCheckGroup->SetHeight(pnlCheckGroup->Height() + cgWhatToShow->Height());
  SettingWhatToShow = false;
}

int32_t TfwScheduler::SourceCount() const { return static_cast<int32_t>(FSources.size()); }
const std::u16string& TfwScheduler::SourceCaption(int32_t Index) const { return cgWhatToShow->Items().Strings(Index); }
// The index is checked here: at() throws when it is out of range.
const std::u16string& TfwScheduler::SourceSQL(int32_t Index) const { return FSources.at(Index)->Content; }
bool TfwScheduler::SourceTicked(int32_t Index) const { return cgWhatToShow->Checked(Index); }
void TfwScheduler::SetSourceTicked(int32_t Index, bool Value) { cgWhatToShow->SetChecked(Index, Value); }

// Detached while events are loaded, so that placing them from the database is not taken for a move
// by the user and written back.
void TfwScheduler::AttachEventModified(bool aAttach) {
  if (!aAttach) {
    Scheduler->OnEventModified = nullptr;
    return;
  }
  // Both a drag and a resize end here, with the event's new start and finish passed on to be
  // stored.
  Scheduler->OnEventModified = [this](TObject*, TSchedulerEvent* Event) {
    AlterTiming(VarToStr(Event->CustomValue(u"TableName")), static_cast<int32_t>(VarToDouble(Event->CustomValue(u"ID"))), Event->Start(),
                Event->Finish());
  };
}

void TfwScheduler::LoadSource(int32_t aIndex, double aStart, double aFinish) {
  // The range is widened by a day at both ends, so that events reaching over its edges are fetched
  // too. The two dates fill the script's placeholders in this order, before ReplaceParams handles
  // the rest.
  const std::u16string From = TKVRSQLLiterals::DateTimeToSQLStr(aStart - 1, true);
  const std::u16string To = TKVRSQLLiterals::DateTimeToSQLStr(aFinish + 1, true);
  LocalQ->CloseUnprepare();
  try {
    // Opened here rather than refreshed, so that a failing script is told under its source's caption.
    LocalQ->SetSQLText(LocalQ->ReplaceParams(FormatValues(SourceSQL(aIndex), From, To)));
    LocalQ->Open();
  } catch (const std::exception& E) {
    // A script that fails to open is reported and skipped; returning normally lets LoadEvents go
    // on with the other sources.
    LocalQ->CloseUnprepare();
    ShowMessage(FormatValues(SSchedulerOpenFailed, SourceCaption(aIndex)) + Utf8ToUtf16(E.what()));
    return;
  }
  if (LocalQ->RecordCount() > 500) ShowTimedMessage(FormatValues(SSchedulerManyRows, LocalQ->RecordCount()));
  // ID and DateStart are the columns a script has to supply. The others are looked up with
  // FindField, and a missing one is replaced by a default for the row.
  TField* IDField = LocalQ->FieldByName(u"ID");
  TField* StartField = LocalQ->FieldByName(u"DateStart");
  TField* EndField = LocalQ->FindField(u"DateEnd");
  TField* TitleField = SchedFirstField(*LocalQ, {u"Title", u"Name", u"FullName"});
  TField* TableField = SchedFirstField(*LocalQ, {u"TableName", u"LinkTable"});
  TField* ColorField = SchedFirstField(*LocalQ, {u"StateID", u"ColorID", u"Color"});
  TField* HintField = SchedFirstField(*LocalQ, {u"Hint", u"Memo"});
  TField* ResField = LocalQ->FindField(u"ResourceName");
  TField* MemoField = LocalQ->FindField(u"Memo");
  TField* ReadOnlyField = LocalQ->FindField(u"ReadOnly");
  // One slotter per source, so the records of one source do not push those of another to later
  // hours.
  TfwDiarySlotter Slotter;
  for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) {
    const int32_t ID = IDField->AsInteger();
    double Start = 0, Finish = 0;
    Slotter.Place(StartField->AsDateTime(), EndField != nullptr, EndField ? EndField->AsDateTime() : 0, Start, Finish);
    const std::u16string Title =
        TitleField ? TitleField->AsString() : u"Record: " + IntToStr(ID) + SSchedulerNoTitle;
    // The number in the column is an index for FrameworkColor, the same scale that ShowColors
    // displays. Without such a column the event is white.
    const TColor Color = ColorField ? FrameworkFunctions()->FrameworkColor(ColorField->AsInteger()) : TColor(0xFFFFFF);
    AddEvent(ID, Title, MemoField ? MemoField->AsString() : std::u16string(),
             TableField ? TableField->AsString() : std::u16string(), Start, Finish,
             ReadOnlyField ? ReadOnlyField->AsBoolean() : false, Color,
             HintField ? HintField->AsString() : std::u16string(), ResField ? ResField->AsString() : std::u16string());
  }
  LocalQ->CloseUnprepare();
}

void TfwScheduler::LoadEvents(double aStart, double aFinish) {
  const TCursor OldCursor = Screen().Cursor();
  Screen().SetCursor(crHourGlass);
  // The calendar is emptied once, and the ticked sources then add to it in turn. BeginUpdate holds
  // until the last one is in.
  Scheduler->ClearEvents();
  Scheduler->BeginUpdate();
  AttachEventModified(false);
  try {
    for (int32_t I = 0; I < SourceCount(); ++I)
      if (SourceTicked(I)) LoadSource(I, aStart, aFinish);
  } catch (...) {
    // A failure while reading rows can leave the query open. The cursor, the update lock and the
    // handler are restored as on the normal path, or the calendar would stay frozen and later
    // moves would go unsaved.
    LocalQ->CloseUnprepare();
    Screen().SetCursor(OldCursor);
    Scheduler->EndUpdate();
    AttachEventModified(true);
    throw;
  }
  Screen().SetCursor(OldCursor);
  Scheduler->EndUpdate();
  AttachEventModified(true);
  // Told last, when the new events are in place; a failed load does not get here.
  if (OnPropagateSelectionChange) OnPropagateSelectionChange(nullptr, aStart, aFinish);
}

void TfwScheduler::ReloadEvents() { LoadEvents(Scheduler->FirstVisibleDate(), Scheduler->LastVisibleDate()); }

void TfwScheduler::RefreshClick(TObject* Sender) {
  (void)Sender;
  // Unlike ReloadEvents, this takes the days selected in the navigator, not the range visible in
  // the scheduler.
  LoadEvents(DateNavigator->SelectionStart(), DateNavigator->SelectionFinish());
}

void TfwScheduler::DateNavigatorSelectionChanged(TObject* Sender, double aStart, double aFinish) {
  (void)Sender;
  LoadEvents(aStart, aFinish);
}

void TfwScheduler::AddEvent(int32_t aID, const std::u16string& aTitle, const std::u16string& aContent,
                            const std::u16string& aTableName, double aStart, double aFinish, bool aReadOnly,
                            TColor aColor, const std::u16string& aHint, const std::u16string& aResName) {
  // Filling the new event is no move by the user.
  Scheduler->BeginUpdate();
  TSchedulerEvent* Event = Scheduler->CreateEvent();
  Event->SetCustomValue(u"ID", Variant::FromInteger(aID));
  if (!aHint.empty()) Event->SetCustomValue(u"Hint", Variant::FromUString(aHint));
  Event->SetCaption(aTitle);
  Event->SetMessage(aContent);
  Event->SetTimes(aStart, aFinish);
  Event->SetColor(aColor);
  // The hint doubles as the location text shown with the event.
  Event->SetLocation(aHint);
  Event->SetCustomValue(u"TableName", Variant::FromUString(aTableName));
  // Stored twice: SetReadOnly tells the scheduler itself, while the custom value is what
  // EventReadOnly reads before a drag.
  Event->SetCustomValue(u"ReadOnly", Variant::FromBoolean(aReadOnly));
  Event->SetReadOnly(aReadOnly);
  Event->SetCustomValue(u"ResourceName", Variant::FromUString(aResName));
  Scheduler->EndUpdate();
}

bool TfwScheduler::MayAlterTiming(const std::u16string& aTableName, int32_t aID) {
  (void)aTableName, (void)aID;
  // The base class allows the move and its AlterTiming stores nothing; TfwBOScheduler overrides
  // both.
  return true;
}

void TfwScheduler::AlterTiming(const std::u16string& aTableName, int32_t aID, double aStart, double aFinish) {
  (void)aTableName, (void)aID, (void)aStart, (void)aFinish;
}

bool TfwScheduler::EventReadOnly(const TSchedulerEvent* aEvent) {
  return VarToBool(aEvent->CustomValue(u"ReadOnly"));
}

void TfwScheduler::OpenEvent(TSchedulerEvent* aEvent) {
  if (aEvent == nullptr) return;
  // A resource named by the event takes precedence over its record. Otherwise the table name leads
  // to the business object, and an ID of 0 or less, or an unknown table, opens nothing.
  const std::u16string ResName = VarToStr(aEvent->CustomValue(u"ResourceName"));
  if (!ResName.empty()) {
    RunSchedulerResource(ResByName(ResName));
    return;
  }
  const int32_t ID = static_cast<int32_t>(VarToDouble(aEvent->CustomValue(u"ID")));
  if (ID <= 0) return;
  if (TfwBusinessObject* BO = BusObjByName(VarToStr(aEvent->CustomValue(u"TableName")))) {
    BO->SetID(ID);
    BO->SetParent(nullptr);
  }
}

void TfwScheduler::RunSchedulerResource(TfwResource* aResource) {
  if (aResource == nullptr || aResource->ResName.empty()) return;
  const std::u16string& SQL = aResource->SQLStr;
  // A plain '%s' means a report for one day and gets the first selected day. The numbered forms
  // get the limits of the visible range: on a week view '%0:s' is its first day and '%1:s' its
  // last. A limit the SQL does not ask for is emptied, so that a value from an earlier run does
  // not linger.
  if (SQL.find(u"'%s'") != std::u16string::npos) {
    aResource->MinDate = TKVRSQLLiterals::DateToSQLStr(DateNavigator->SelectionStart());
    aResource->MaxDate.clear();
  } else {
    aResource->MinDate = SQL.find(u"'%0:s'") != std::u16string::npos
                             ? TKVRSQLLiterals::DateToSQLStr(Scheduler->FirstVisibleDate())
                             : std::u16string();
    aResource->MaxDate = SQL.find(u"'%1:s'") != std::u16string::npos
                             ? TKVRSQLLiterals::DateToSQLStr(Scheduler->LastVisibleDate())
                             : std::u16string();
  }
  aResource->Execute(nullptr);
}

void TfwScheduler::ViewKindClick(TObject* Sender) {
  (void)Sender;
  switch (gbYearView->ItemIndex()) {
    case 0:
      Scheduler->SetViewKind(svDay);
      break;
    case 1:
      Scheduler->SetViewKind(svWeek);
      break;
    case 2:
    case 3:
    case 4:
      // Item 2 shows 3 months, item 3 shows 6 and item 4 shows 12. The scale is set before the
      // switch to the year view.
      Scheduler->SetYearScale(gbYearView->ItemIndex() == 2 ? 3 : gbYearView->ItemIndex() == 3 ? 6 : 12);
      Scheduler->SetViewKind(svYear);
      break;
    default:
      return;
  }
  // The visible range is read after the switch, since the new view may cover other days than the
  // old one.
  DateNavigatorSelectionChanged(this, Scheduler->FirstVisibleDate(), Scheduler->LastVisibleDate());
}

void TfwScheduler::ToggleWeekend() { Scheduler->SetHideWeekend(!Scheduler->HideWeekend()); }

void TfwScheduler::PrintClick(TObject* Sender) {
  (void)Sender;
  Scheduler->PrintView();
}

void TfwScheduler::AddHoliday(double aDate, const std::u16string& aTitle) {
  // The location has to match the one Build gives to SetHolidayLocation.
  Scheduler->AddHoliday(u"UK", aDate, aTitle, clRed);
}

void TfwScheduler::AddHolidays() {
  // The table covers these years and no others. The conditions further down limit some holidays to
  // part of the span, so 2025, for example, gets no bank holidays from the Monday rules.
  for (int32_t Year = 2009; Year <= 2025; ++Year) {
    AddHoliday(EncodeDate(Year, 12, 25), u"Christmas");
    AddHoliday(EncodeDate(Year, 12, 26), u"Boxing Day");
    AddHoliday(EncodeDate(Year, 1, 1), u"New Year's Day");
    AddHoliday(EncodeDate(Year, 10, 31), u"Halloween");
    const double Easter = SchedEasterSunday(Year);
    // Counted from Easter Sunday: 31 March 2024 gives Good Friday on 29 March and Easter Monday on
    // 1 April.
    AddHoliday(Easter - 2, u"Good Friday");
    AddHoliday(Easter + 1, u"Easter Monday");
    if (Year >= 2010 && Year <= 2021) AddHoliday(SchedMondayOf(Year, 5, true), u"Spring Bank Holiday");
    if (Year >= 2010 && Year <= 2016) AddHoliday(SchedMondayOf(Year, 5, false), u"May Day");
    if (Year <= 2021) AddHoliday(SchedMondayOf(Year, 8, true), u"August Bank Holiday");
  }
}

void TfwScheduler::ShowColors() {
  auto* Form = Make<TfwFlowPanelForm>(&Application());
  try {
    Form->SetCaption(SSchedulerColorsCaption);
    Form->SetClientWidth(425);
    Form->SetClientHeight(211);
    // One panel per colour index from 0 to 30, labelled with its number, so a user can find the
    // value to put in a colour column.
    for (int32_t I = 0; I <= 30; ++I) Form->AddPanel(IntToStr(I), FrameworkFunctions()->FrameworkColor(I), 50, 50);
    Form->ShowModal();
  } catch (...) {
    // The form is owned by the application, so it is freed here on both paths; otherwise it would
    // stay until the program ends.
    Form->Free();
    throw;
  }
  Form->Free();
}

void TfwScheduler::SetBackgroundColor(TColor Value) {
  FBackgroundColor = Value;
  Scheduler->SetColor(Value);
}

TfwSettingsIni& TfwScheduler::Ini() { return *FIni; }

void TfwScheduler::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

void TfwScheduler::LoadSettings() {
  if (!FIni) return;
  if (DBObject()->Connected()) FIni->LoadFromConfigSettings(ClassName(), SchedSettingsElement, true);
  // Restoring the ticks does not reload the calendar; the caller has to trigger that afterwards.
  SettingWhatToShow = true;
  // The caption is the key: a renamed source, or one never saved, comes up ticked, and two sources
  // with one caption share a setting.
  for (int32_t I = 0; I < SourceCount(); ++I)
    SetSourceTicked(I, FIni->ReadBool(SchedWhatToShowSection, SourceCaption(I), true));
  SettingWhatToShow = false;
}

void TfwScheduler::SaveSettings() {
  if (!FIni) return;
  for (int32_t I = 0; I < SourceCount(); ++I) FIni->WriteBool(SchedWhatToShowSection, SourceCaption(I), SourceTicked(I));
  FIni->SaveToConfigSettings(ClassName(), SchedSettingsElement, true);
}

// ---- TfwBOScheduler ----

TfwBOScheduler::TfwBOScheduler(TComponent* aOwner) : TfwScheduler(aOwner, TDeferBuild{}) {
  // Called here, once this class is in place, so that its own CreateWhatToShow runs.
  Build();
  DebugTrace(u"Into BusinessObject Scheduler Create");
  // The ticks must be restored before the selection is made, because the selection starts the
  // first load.
  LoadSettings();
  try {
    const double Today = std::floor(Clock().Now());
    // Selects 19 days, from two days ago to sixteen ahead. A failing first load is written to the
    // trace only, so the panel still opens.
    DateNavigator->SetSelection(Today - 2, Today + 16);
  } catch (const std::exception& E) {
    DebugTrace(u"Error thrown in \"Select Days\" of BusObject Scheduler. uSchedulers ERR:2222 \r" +
               Utf8ToUtf16(E.what()));
  }
}

void TfwBOScheduler::SetRefreshAll(TNotifyEvent aRefreshAll) {
  // The item is found by its caption, which must stay as CreateGUI writes it. The given handler
  // takes the place of the scheduler's own RefreshClick.
  if (TMenuItem* Item = PopupMenu->ItemByCaption(u"Refresh")) Item->OnClick = std::move(aRefreshAll);
}

void TfwBOScheduler::CreateWhatToShow() {
  TfwScheduler::CreateWhatToShow();
  // Set again because the base method has just cleared it.
  SettingWhatToShow = true;
  // The base method has already added the group's height to the panel, so just the growth is added
  // below: from 80 to 140 with three more sources, the panel grows by 60.
  const int32_t Before = cgWhatToShow->Height();
  TfwBusinessObjectList& List = BusObjList();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TfwBusinessObject* BO = List.Items(I);
    const std::u16string Script = BO->GetDiaryScript();
    // A business object without a SELECT in its diary script, an empty script included, is no
    // source and gets no Add item either.
    if (!SchedContainsNoCase(Script, u"SELECT")) continue;
    const std::u16string Table = BO->GetTableName();
    // The Add item appears only for objects that offer a new-record action; the others are still
    // shown as sources.
    if (BO->ActionsCount(atEntity, atNew) > 0)
      PopupMenu->AddItem(u"Add " + Table, [this, Table](TObject*) { AddRecord(Table); }, u"", 32, true);
    AddSource(Table, Script);
  }
  pnlCheckGroup->SetHeight(pnlCheckGroup->Height() + cgWhatToShow->Height() - Before);
  SettingWhatToShow = false;
}

void TfwBOScheduler::AddRecord(const std::u16string& aTableName) {
  TfwBusinessObject* BO = BusObjByName(aTableName);
  if (BO == nullptr) return;
  // The navigator selects whole days: the new record starts on the first and ends an hour into the last.
  const double Start = DateNavigator->SelectionStart(), Finish = DateNavigator->SelectionFinish() + 1.0 / 24.0;
  try {
    BO->Insert();
    // Whichever of these columns the table has receives the same start.
    for (const char16_t* Column : {u"DateDone", u"DateStart", u"DatePlanned", u"DateWanted"})
      if (TField* F = BO->Dataset()->FindField(Column)) F->SetAsDateTime(Start);
    if (TField* F = BO->Dataset()->FindField(u"DateEnd")) F->SetAsDateTime(Finish);
    BO->Post();
  } catch (const std::exception& E) {
    // The refused row is not left pending in the object's edit window.
    try {
      // A failure of Cancel is swallowed, so that the user sees the message of the insert that
      // went wrong.
      BO->Cancel();
    } catch (const std::exception&) {
    }
    const std::u16string Message = FormatValues(SSchedulerAddFailed, aTableName);
    DebugTrace(Message);
    ShowMessage(Message + u"\r" + Utf8ToUtf16(E.what()));
    return;
  }
  // The event is put straight into the calendar without a reload. It keeps this caption until the
  // next load brings the title from the database.
  AddEvent(BO->ID(), u"New: " + aTableName, u"", aTableName, Start, Finish, false, BO->Color, u"", u"");
}

bool TfwBOScheduler::MayAlterTiming(const std::u16string& aTableName, int32_t aID) {
  // The record's own edit rules hold for a drag as for its edit window: the level of its business
  // object, and author-only editing.
  bool MayEdit = true;
  if (TfwBusinessObject* BO = BusObjByName(aTableName)) {
    if (TfwBusinessObject::UserSecurityLevel() < BO->SecurityLevel()) MayEdit = false;
    TfwLiveQuery* Live = BO->Dataset();
    // The author is looked up only if the level was sufficient, the object restricts editing to
    // authors and the table has the column.
    if (MayEdit && Live != nullptr && Live->OnlyAuthorEdits() && DBObject()->FieldExists(aTableName, u"AuthorID")) {
      TfwQuery* Q = ExecQ();
      Q->RefreshData(u"SELECT AuthorID FROM " + QuoteIdentifier(aTableName) + u" WHERE ID = " + IntToStr(aID));
      // A missing record or an empty AuthorID does not block the move; it takes a different
      // author's number to do so.
      if (Q->Active() && !Q->Eof() && !Q->Fields(0)->IsNull() && Q->Fields(0)->AsInteger() != DBObject()->AuthorID())
        MayEdit = false;
      Q->CloseUnprepare();
    }
  }
  if (!MayEdit) ShowMessage(FormatValues(SSchedulerMayNotEdit, aTableName));
  return MayEdit;
}

void TfwBOScheduler::AlterTiming(const std::u16string& aTableName, int32_t aID, double aStart, double aFinish) {
  TfwDBObject* DB = DBObject();
  std::u16string Assignments;
  bool WithEnd = false;
  // Builds the SET list from the columns the table really has: DateStart and DateEnd give
  // "DateStart = :Start, DateEnd = :Finish". Each date column other than DateEnd takes the start,
  // so differing dates in one record become equal after a move.
  for (const char16_t* Column : {u"DateStart", u"DateEnd", u"DateDone", u"DatePlanned", u"DateWanted"}) {
    if (!DB->FieldExists(aTableName, Column)) continue;
    const bool IsEnd = std::u16string_view(Column) == u"DateEnd";
    WithEnd = WithEnd || IsEnd;
    Assignments += (Assignments.empty() ? u"" : u", ") + std::u16string(Column) + (IsEnd ? u" = :Finish" : u" = :Start");
  }
  if (Assignments.empty()) {
    ShowMessage(SSchedulerNoDateField);
    return;
  }
  LocalQ->CloseUnprepare();
  LocalQ->SetSQLText(u"UPDATE " + QuoteIdentifier(aTableName) + u" SET " + Assignments + u" WHERE ID = " + IntToStr(aID));
  LocalQ->ParamByName(u"Start")->SetAsDateTime(aStart);
  // The parameter exists only if DateEnd was found, so it is set under the same condition.
  if (WithEnd) LocalQ->ParamByName(u"Finish")->SetAsDateTime(aFinish);
  try {
    LocalQ->ExecSQL();
  } catch (...) {
    LocalQ->CloseUnprepare();
    throw;
  }
  LocalQ->CloseUnprepare();
  // Reached only when the update succeeded, so the history does not record a move that failed.
  DB->LogEditHistory(aTableName, u"EDT", -1, aID);
}

void RegisterSchedulerClasses() {
  // Has to run before the scheduler is asked for by class name.
  RegisterClass(fwBOSchedulerClass, [](TComponent* Owner) { return std::make_unique<TfwBOScheduler>(Owner); });
}

}  // namespace kvr
