// The iCalendar event reader: any text reads without a fault, its readable text never raises, and an
// event whose times read is written as lines whose start and end read back as written.
#include "framework/documents/kvricalendar.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/fuzz/kvrfuzz.h"

#include <memory>

KVR_FUZZ_TARGET(icalendar) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  kvr::TiCalendarEventManager Event;
  Event.LoadRawData(Input.Text());
  (void)Event.ToString();
  double Start = 0, End = 0;
  try {
    Start = Event.StartDate();
    End = Event.EndDate();
  } catch (const kvr::EConvertError&) {
    return 0;
  }
  std::unique_ptr<kvr::TStringList> Lines = Event.AsICALStrings();
  KVR_FUZZ_CHECK(Lines->Count() == 16);
  kvr::TiCalendarEventManager Again;
  Again.LoadRawData(Lines->Text());
  KVR_FUZZ_CHECK(Again.IsAnEvent());
  KVR_FUZZ_CHECK(Again.FindCommandValue(u"DTSTART") == kvr::TiCalendarEventManager::DateToValue(Start));
  KVR_FUZZ_CHECK(Again.FindCommandValue(u"DTEND") == kvr::TiCalendarEventManager::DateToValue(End));
  (void)Again.StartDate();
  (void)Again.EndDate();
  return 0;
}
