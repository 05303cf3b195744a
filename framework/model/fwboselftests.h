// The self-tests a business object runs from inside the program for the test runner: open the latest
// record, edit and post it, insert a generated record with its extension rows (removed again once
// checked), and run its dashboards or reports. Each step writes one paragraph into the message log;
// the methods are TfwBusinessObject's, defined in fwboselftests.cpp. GUI thread only.
#pragma once

#include <string_view>

namespace kvr {

// The classes of the paragraphs the self-tests write.
inline constexpr std::u16string_view fwLogSuccess = u"Success";
inline constexpr std::u16string_view fwLogError = u"Error";
inline constexpr std::u16string_view fwLogEndSection = u"EndSection";

// The day fraction DateCreated moves by while an edit is tested.
inline constexpr double fwTestEditDateStep = 0.0001;

}  // namespace kvr
