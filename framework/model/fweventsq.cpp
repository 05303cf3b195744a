/*
 * Gives event queries their start and end handling, calendar export and link to the
 * repeated-events window, and lets a map query tell its map about data changes. In TBaseEventsQ
 * the field validations share FTimeInterval, the event's length in days: changing the end sets it,
 * changing the start moves the end by it. For an export the current row becomes iCalendar text,
 * escaped and folded line by line, which SaveAsCalendarEvent writes through a temporary file.
 * TfwMapQuery adds two optional callbacks around the inherited dataset events.
 */
#include "framework/model/fweventsq.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwemailforms.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kvr {

namespace {

// Date values count days, so one hour is 1/24.
constexpr double EventsOneHour = 1.0 / 24.0;
constexpr char16_t EventsCRLF[] = u"\r\n";

// The repeated-events window, once per run; cleared when something frees it.
class TRepeatedEventsHolder : public TComponent {
 public:
  // The holder has no owner and does not own the window either; it only watches it through free
  // notifications.
  TRepeatedEventsHolder() : TComponent(nullptr) {}
  std::u16string ClassName() const override { return u"TRepeatedEventsHolder"; }
  void Hold(TComponent* aForm) {
    // The old window's notification is withdrawn first, so the holder stays registered only with
    // the window it points to.
    if (FForm != nullptr) FForm->RemoveFreeNotification(this);
    FForm = aForm;
    if (FForm != nullptr) FForm->FreeNotification(this);
  }
  TComponent* Form() const { return FForm; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // Without this, Form would answer a pointer to a freed window and the next
    // ShowRepeatedEventsForm would use it. Removal of other components is ignored.
    if (Operation == opRemove && AComponent == FForm) FForm = nullptr;
  }

 private:
  TComponent* FForm = nullptr;
};

TRepeatedEventsHolder& RepeatedEventsHolder() {
  static TRepeatedEventsHolder Holder;
  return Holder;
}

// A TEXT value with backslash, semicolon, comma and line breaks escaped as calendar programs read them.
std::u16string EscapeEventText(std::u16string_view aText) {
  // The text a,b;c followed by CR LF and d becomes a\,b\;c\nd, where \n is a backslash and the
  // letter n.
  std::u16string Result;
  Result.reserve(aText.size());
  for (size_t I = 0; I < aText.size(); ++I) {
    const char16_t C = aText[I];
    switch (C) {
      case u'\\': Result += u"\\\\"; break;
      case u';': Result += u"\\;"; break;
      case u',': Result += u"\\,"; break;
      case u'\r':
        // CR LF counts as one break: the LF is skipped, so the pair gives a single \n.
        if (I + 1 < aText.size() && aText[I + 1] == u'\n') ++I;
        Result += u"\\n";
        break;
      case u'\n': Result += u"\\n"; break;
      default: Result += C;
    }
  }
  return Result;
}

// A parameter value: quoted when it holds ":", ";" or ","; a double quote cannot appear in one and
// becomes a single quote; line breaks become blanks.
std::u16string EventParamValue(std::u16string_view aText) {
  // Parameter values follow other rules than TEXT values, so no backslashes are added: Sales "A",
  // North becomes "Sales 'A', North". Inner double quotes are replaced first, which leaves the
  // outer pair as the only ones.
  std::u16string Value(aText);
  bool NeedsQuotes = false;
  for (char16_t& C : Value) {
    if (C == u'"') C = u'\'';
    if (C == u'\r' || C == u'\n') C = u' ';
    if (C == u':' || C == u';' || C == u',') NeedsQuotes = true;
  }
  return NeedsQuotes ? u"\"" + Value + u"\"" : Value;
}

// The size of one code point in UTF-8, by its range: "A" takes 1, "é" 2, "€" 3 and a character
// beyond U+FFFF 4.
size_t EventsUtf8Octets(char32_t C) { return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4; }

// A content line folded after at most 75 octets (UTF-8), continuation lines starting with one blank;
// a character is never split. The result has no line end after its last part.
std::u16string FoldEventLine(std::u16string_view aLine) {
  std::u16string Result;
  Result.reserve(aLine.size() + aLine.size() / 60 * 3);
  size_t Octets = 0;
  for (size_t I = 0; I < aLine.size();) {
    // A high surrogate followed by a low one is a single character of 4 octets; both units are
    // taken together so that no fold falls between them.
    const bool Pair = I + 1 < aLine.size() && aLine[I] >= 0xD800 && aLine[I] < 0xDC00 && aLine[I + 1] >= 0xDC00 &&
                      aLine[I + 1] < 0xE000;
    const size_t Units = Pair ? 2 : 1;
    const size_t Size = Pair ? 4 : EventsUtf8Octets(aLine[I]);
    // Tested before appending, so a line may reach exactly 75 octets. The continuation blank
    // counts as one, leaving room for 74 more: 200 ASCII characters fold into 75, 74 and 51.
    if (Octets + Size > 75) {
      Result += EventsCRLF;
      Result += u' ';
      Octets = 1;
    }
    Result.append(aLine.substr(I, Units));
    Octets += Size;
    I += Units;
  }
  return Result;
}

std::u16string EventsICSDate(double aDateTime) { return FrameworkFunctions()->DateToICSFormat(aDateTime); }

void WriteCalendarFile(const std::u16string& aFileName, const std::u16string& aText) {
  // Written whole under a temporary name first, so a failed write leaves no half calendar file.
  const std::filesystem::path Final(Utf16ToUtf8(aFileName));
  std::filesystem::path Temp = Final;
  Temp += ".Tmp";
  {
    // Binary mode keeps the CR LF line ends exactly as the text has them.
    std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
    const std::string Bytes = Utf16ToUtf8(aText);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    // Closing flushes the buffer, so the stream is tested only afterwards; a full disk may show up
    // no earlier than here.
    Out.close();
    if (!Out) {
      std::error_code Ignored;
      std::filesystem::remove(Temp, Ignored);
      throw EWriteError(u"Unable to write the file \"" + aFileName + u"\"");
    }
  }
  std::error_code Failed;
  // The temporary file lies in the same folder, so this is a plain rename, and it replaces an
  // existing file of the final name.
  std::filesystem::rename(Temp, Final, Failed);
  if (Failed) {
    // A failed clean-up is ignored so that the caller gets the write error itself.
    std::error_code Ignored;
    std::filesystem::remove(Temp, Ignored);
    throw EWriteError(u"Unable to write the file \"" + aFileName + u"\"");
  }
  Application().SetHint(aFileName + u" saved to disk ");
}

bool IsRepeatedEventsForm(TComponent* aMade) {
  // Both casts are needed: the form is shown through one type and filled through the other. A null
  // pointer fails them too, which covers a class that is not registered.
  return dynamic_cast<TCustomForm*>(aMade) != nullptr && dynamic_cast<IfwRepeatedEventsForm*>(aMade) != nullptr;
}

}  // namespace

// ---- The repeated-events window ----

bool ShowRepeatedEventsForm(const std::u16string& aContent, const std::u16string& aTableName, int32_t aStaffID,
                            int32_t aTypeID, double aStartDate) {
  TRepeatedEventsHolder& Holder = RepeatedEventsHolder();
  if (Holder.Form() == nullptr) {
    std::shared_ptr<const TComponentClass> Class = FindClass(fwRepeatedEventsFormClass);
    // The application owns the window, so the holder has only to notice when it goes.
    TComponent* Made = Class ? MakeComponent(*Class, &Application()) : nullptr;
    if (!IsRepeatedEventsForm(Made)) {
      // An object of an unsuitable class is freed at once, as the application would otherwise keep
      // it; nothing is held, so the next call tries again.
      if (Made != nullptr) Made->Free();
      ShowMessage(SfwNoRepeatedEventsForm);
      return false;
    }
    Holder.Hold(Made);
  }
  auto* Form = dynamic_cast<IfwRepeatedEventsForm*>(Holder.Form());
  // Set on every call and before Show, because a window kept from an earlier call still carries
  // the previous event's values.
  Form->SetContent(aContent);
  Form->SetInsertTableName(aTableName);
  Form->SetStaffID(aStaffID);
  Form->SetTypeID(aTypeID);
  Form->SetStartDate(aStartDate);
  dynamic_cast<TCustomForm*>(Holder.Form())->Show();
  return true;
}

TComponent* RepeatedEventsForm() { return RepeatedEventsHolder().Form(); }

// ---- TBaseEventsQ ----

TBaseEventsQ::TBaseEventsQ(TComponent* AOwner, std::u16string_view aTableName) : TfwLiveQuery(AOwner, aTableName) {}

TBaseEventsQ::~TBaseEventsQ() = default;

void TBaseEventsQ::DateStartChange(TField& Sender) {
  (void)Sender;
  TField* Start = FieldByName(u"DateStart");
  // With no start or no known length the end stays as it is.
  if (Start->IsNull() || FTimeInterval == 0) return;
  // Moves the end along with the start: an event from 10:00 to 11:30 has the length 0.0625, so a
  // new start of 14:00 puts the end at 15:30.
  FieldByName(u"DateEnd")->SetAsDateTime(Start->AsDateTime() + FTimeInterval);
}

void TBaseEventsQ::DateEndChange(TField& Sender) {
  (void)Sender;
  const double Start = FieldByName(u"DateStart")->AsDateTime();
  const double End = FieldByName(u"DateEnd")->AsDateTime();
  if (End < Start) {
    Application().Beep();
    ShowMessage(SfwEndBeforeStart);
  }
  // The length that later changes of the start will keep.
  FTimeInterval = End - Start;
}

void TBaseEventsQ::OnAfterOpen(TDataSet& DataSet) {
  AddValidation(u"DateStart", [this](TField& F) { DateStartChange(F); });
  AddValidation(u"DateEnd", [this](TField& F) { DateEndChange(F); });
  Constraints().AddValidation(*FieldByName(u"Memo"), vNotEmptyStr);
  // Takes the length from the row that is current after opening, so that a first change of its
  // start already moves the end correctly.
  FTimeInterval = FieldByName(u"DateEnd")->AsDateTime() - FieldByName(u"DateStart")->AsDateTime();
  TfwLiveQuery::OnAfterOpen(DataSet);
}

void TBaseEventsQ::OnAfterInsert(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterInsert(DataSet);
  // The hour is in force before the start is set, so the new event's end follows at once instead of
  // taking the length of the row that was current before (or none on an empty table).
  FTimeInterval = EventsOneHour;
  // The whole part of the clock value is today's midnight, so a new event runs from 10:00 to 11:00
  // today.
  FieldByName(u"DateStart")->SetAsDateTime(std::floor(Clock().Now()) + 10.0 / 24.0);
  // Set again because the validations run by the assignment may have recalculated the length from
  // the two dates.
  FTimeInterval = EventsOneHour;
}

void TBaseEventsQ::Add_Repeated_Events() {
  // The current row serves as the pattern, and the query's own table name is passed as the table
  // to insert into. The result is not needed, as a missing window has already been reported to the
  // user.
  ShowRepeatedEventsForm(FieldByName(u"Memo")->AsString(), TableName(), FieldByName(u"StaffID")->AsInteger(),
                         FieldByName(u"EventsTypeID")->AsInteger(), FieldByName(u"DateStart")->AsDateTime());
}

std::u16string TBaseEventsQ::AsCalendarICSString() {
  const std::u16string ProductID =
      SysIni()->ReadString(fwCalendarSettingsSection, fwCalendarProductIDIdent, fwDefaultCalendarProductID, false);
  // The order matters, since the BEGIN and END lines nest. The UID is built from the application
  // title and the row's ID, so exporting the same event again gives the same UID, by which
  // calendar programs recognise it.
  const std::u16string Lines[] = {
      u"BEGIN:VCALENDAR",
      u"VERSION:2.0",
      u"PRODID:" + EscapeEventText(ProductID),
      u"BEGIN:VEVENT",
      u"UID:" + EscapeEventText(Application().Title() + u"-" + IntToStr(FieldByName(u"ID")->AsInteger())),
      u"DTSTAMP:" + EventsICSDate(Clock().Now()),
      u"ORGANIZER;CN=" + EventParamValue(DBObject()->AuthorName()) + u":MAILTO:" + DBObject()->AuthorEmailAddress(),
      u"DTSTART:" + EventsICSDate(FieldByName(u"DateStart")->AsDateTime()),
      u"DTEND:" + EventsICSDate(FieldByName(u"DateEnd")->AsDateTime()),
      u"SUMMARY:" + EscapeEventText(FieldByName(u"Memo")->AsString()),
      u"GEO:00.00;00.00",
      u"END:VEVENT",
      u"END:VCALENDAR",
  };
  std::u16string Result;
  for (const std::u16string& Line : Lines) {
    // Folding comes after escaping, because the added backslashes count towards the line length.
    // The fold leaves the last part open, so the line end is added here.
    Result += FoldEventLine(Line);
    Result += EventsCRLF;
  }
  return Result;
}

std::u16string TBaseEventsQ::SaveAsCalendarEvent(const std::u16string& aFileName) {
  // The text is built first, so an error while reading the fields leaves no folder or file behind.
  const std::u16string Text = AsCalendarICSString();
  if (!Trim(aFileName).empty()) {
    std::u16string Name = aFileName;
    // The length test also protects the subtraction in substr. "Visit" becomes "Visit.ics", while
    // "VISIT.ICS" stays as it is.
    if (Name.size() < 4 || UpperCaseStr(std::u16string_view(Name).substr(Name.size() - 4)) != u".ICS") Name += u".ics";
    WriteCalendarFile(Name, Text);
    return Name;
  }
  std::u16string Folder =
      SysIni()->ReadString(Application().Title(), u"EmailDownLoadDir", DefaultEmailDownloadDir(), true);
  std::replace(Folder.begin(), Folder.end(), u'\\', u'/');
  if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
  Folder += FrameworkFunctions()->YearMonth() + u"/";
  std::error_code Failed;
  // Creates the missing parent folders as well; folders that already exist are no error.
  std::filesystem::create_directories(std::filesystem::path(Utf16ToUtf8(Folder)), Failed);
  if (Failed) throw EWriteError(u"Unable to create the folder \"" + Folder + u"\"");
  // Takes the lowest free number: with CalendarEvent1 and CalendarEvent3 present the new file is
  // CalendarEvent2, so existing exports are kept.
  for (int32_t N = 1;; ++N) {
    const std::u16string Name = Folder + u"CalendarEvent" + IntToStr(N) + u".ics";
    if (std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(Name)))) continue;
    WriteCalendarFile(Name, Text);
    return Name;
  }
}

std::u16string TBaseEventsQ::ToString() {
  // Lines are parted by CR. The memo goes in without the escaping and folding of the calendar
  // text, so its own line breaks appear as further lines.
  return FormatValues(u"EVENT DETAILS\rREFERENCE-ID: %d\rStart: %s\rCreated by: %s\rStart-Date: %s\rEnd-Date: "
                      u"%s\rSUMMARY: %s",
                      FieldByName(u"ID")->AsInteger(), DateTimeToStr(Clock().Now()),
                      DBObject()->AuthorName() + u" (" + DBObject()->AuthorEmailAddress() + u")",
                      DateTimeToStr(FieldByName(u"DateStart")->AsDateTime()),
                      DateTimeToStr(FieldByName(u"DateEnd")->AsDateTime()), FieldByName(u"Memo")->AsString());
}

void RegisterEventsQueryCommands(std::u16string_view aQueryClassName) {
  // The handler is a TBaseEventsQ method, so the class named here must be TBaseEventsQ or derive
  // from it.
  RegisterRecordCommands<TBaseEventsQ>(aQueryClassName, {{u"Add_Repeated_Events", &TBaseEventsQ::Add_Repeated_Events}});
}

// ---- TfwMapQuery ----

TfwMapQuery::TfwMapQuery(TComponent* AOwner, std::u16string_view aTableName) : TfwLiveQuery(AOwner, aTableName) {}

TfwMapQuery::~TfwMapQuery() {
  // Both callbacks are dropped before the base class is torn down, which releases whatever they
  // captured.
  OnUpdateMap = nullptr;
  OnPostMapData = nullptr;
}

void TfwMapQuery::OnAfterCancel(TDataSet& DataSet) {
  // The inherited handling runs first here and in the other After handlers, so the map is updated
  // from the state it leaves. The callback may be unset.
  TfwLiveQuery::OnAfterCancel(DataSet);
  if (OnUpdateMap) OnUpdateMap(DataSet);
}

void TfwMapQuery::OnAfterDelete(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterDelete(DataSet);
  if (OnUpdateMap) OnUpdateMap(DataSet);
}

void TfwMapQuery::OnAfterInsert(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterInsert(DataSet);
  if (OnUpdateMap) OnUpdateMap(DataSet);
}

void TfwMapQuery::OnAfterOpen(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterOpen(DataSet);
  if (OnUpdateMap) OnUpdateMap(DataSet);
}

void TfwMapQuery::OnBeforePost(TDataSet& DataSet) {
  // Runs before the inherited step, unlike the After handlers, so that values the callback puts
  // into the record are there when the base class prepares the post. An exception from the
  // callback skips that step.
  if (OnPostMapData) OnPostMapData(DataSet);
  TfwLiveQuery::OnBeforePost(DataSet);
}

void RegisterEventsQueryClasses() { RegisterEventsQueryCommands(u"TBaseEventsQ"); }

}  // namespace kvr
