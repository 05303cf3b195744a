// The record commands of a business object: insert in the edit window, post (children first, with the
// one repair of a duplicate key), close, delete with its checks, duplicate a record with its child
// rows, start and stop editing, and whether a record exists. They are TfwBusinessObject's and are
// defined here; the master's joint versions (fwbokinds) call them. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

struct TfwRecordCommand;

inline constexpr std::u16string_view SfwCannotClose =
    u"Unable to close, cannot \"post\" data to the database. Please correct data entry and retry.";
inline constexpr std::u16string_view SfwCompleteNoDelete = u"Record is marked \"Complete\" cannot delete.";
// The change type of the edit-history row written when a post met a duplicate key.
inline constexpr std::u16string_view fwDupKeyChangeType = u"DUP-KEY";

// The identity the engine last generated in aTableName's ID for this connection; 0 for none.
int32_t LastIdentity(const std::u16string& aTableName);

// How the edit window offers a record command: its name with every underscore shown as a blank.
std::u16string RecordCommandCaption(const TfwRecordCommand& aCommand);

}  // namespace kvr
