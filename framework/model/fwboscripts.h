// The SQL texts of a business object and what is built from them: the script defaults taken from the
// stored resources named after the table, display names, the CREATE statement, the two link lists
// (records linked through Links; child and attached records for the shortcut links bar), the text
// listing for administrators, the HTML field list and the data-viewer outline. The texts are
// TfwBusinessObject's and are defined here. GUI thread only.
#pragma once

#include "platform/data/dbtypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// The edit window's shortcut links bar, as the business object fills it (the layout forms implement it
// beside IfwBusObjEditWindow).
class IfwShortcutLinksBar {
 public:
  IfwShortcutLinksBar() = default;
  IfwShortcutLinksBar(const IfwShortcutLinksBar&) = delete;
  IfwShortcutLinksBar& operator=(const IfwShortcutLinksBar&) = delete;
  virtual ~IfwShortcutLinksBar() = default;
  virtual void ClearShortcutLinks() = 0;
  virtual void SetShortcutLinksBarVisible(bool aVisible) = 0;
  // One link to record aID of aTableName, shown with image aImageIndex.
  virtual void AddShortcutLink(int32_t aID, int32_t aImageIndex, const std::u16string& aTableName) = 0;
};

inline constexpr std::u16string_view SfwNoItemFound = u" - no item found - ";
inline constexpr std::u16string_view SfwNoFieldList = u"<h4> NO FIELD LIST AVAILABLE FOR THIS ENTITY</h4>";

// A link list (LinksListSQL, AllLinksSQL) for record aID: every "%0:d" replaced by the identity.
inline constexpr std::u16string_view fwLinkIDPlaceholder = u"%0:d";
std::u16string LinkSQLForID(std::u16string_view aSQL, int32_t aID);

// The label TableFieldsDescription gives a field of that data type.
std::u16string_view FieldKindLabel(TFieldType aDataType);

}  // namespace kvr
