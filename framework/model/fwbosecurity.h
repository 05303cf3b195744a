// The five levels of a business object (SecurityLevel from its BusinessObjects row, the open, edit,
// insert and delete levels from its table's "[Properties]" block) and the gates its record commands
// pass; the one-time hand-over of the levels to the data set's edit rules is TfwBusinessObject's
// SetupSecurityLevels, defined here. GUI thread only.
#pragma once

#include <string_view>

namespace kvr {

class TfwBusinessObject;

inline constexpr std::u16string_view SfwNoInsertSecurity =
    u"sorry you do not have adequate security to insert this item";
inline constexpr std::u16string_view SfwNoDeleteSecurity =
    u"sorry you do not have adequate security to delete this item";

// The logged-on user reaches SecurityLevel and SecurityLevelInsert.
bool UserMayInsert(const TfwBusinessObject& aBO);
// The logged-on user reaches SecurityLevel (the delete level acts through the data set's rules).
bool UserMayDelete(const TfwBusinessObject& aBO);
// The logged-on user is strictly above SecurityLevelEdit: only then does StartEditing edit.
bool UserMayStartEditing(const TfwBusinessObject& aBO);

}  // namespace kvr
