// The database object's small questions of the catalog and of rows (tables, columns, records, type and
// status identities, the system's own organisation, links between records) and the diary import of
// iCalendar files. The methods are declared on TfwDBObject (uDB.h); this unit holds the calendar
// reader's contract. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <string>
#include <string_view>

namespace kvr {

// The iCalendar reader of the documents layer, found in the class registry by the name below and made
// for one file at a time.
class TfwCalendarEventReader : public TComponent {
 public:
  explicit TfwCalendarEventReader(TComponent* AOwner) : TComponent(AOwner) {}
  // Reads the file's first event; true when it has a start, an end and a summary.
  virtual bool LoadEventFromFile(const std::u16string& aFileName) = 0;
  double DateStart = 0;
  double DateEnd = 0;
  std::u16string Summary;
  // Organizer, location, class, status and description as lines.
  std::u16string LongDescription;
  // The whole event as the reader describes it to the user.
  std::u16string EventText;
};

inline constexpr std::u16string_view fwCalendarReaderClass = u"TiCalendarEventManager";

}  // namespace kvr
