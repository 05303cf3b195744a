// Finding a record of a business object from typed text (as an OID, a bar code, an identity, or
// through the table's pick list), and picking an identity modally from that list. The searchable list
// form is made by registered class name and reached through IfwSearchableListForm; the methods are
// TfwBusinessObject's and are defined in fwbosearch.cpp. GUI thread only.
#pragma once

#include "platform/rtl/rtlpersistent.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// The class made for a table's searchable list form.
inline constexpr std::u16string_view fwSearchableListFormClass = u"TfwSearchableListForm";
// Up to this many rows the list form filters the whole list; above it the database is searched.
inline constexpr int32_t fwListFormRowLimit = 20000;

// What a business object asks of its searchable list form beyond the form itself.
class IfwSearchableListForm {
 public:
  IfwSearchableListForm() = default;
  IfwSearchableListForm(const IfwSearchableListForm&) = delete;
  IfwSearchableListForm& operator=(const IfwSearchableListForm&) = delete;
  virtual ~IfwSearchableListForm() = default;
  // The settings name the form keeps its looks under.
  virtual void SetSettingsName(const std::u16string& aName) = 0;
  // The table whose records the form opens (it then offers "Open" and opens on double-click).
  virtual void SetBusObjTableName(const std::u16string& aTableName) = 0;
  // The framework image shown as the form's icon.
  virtual void SetIconImageIndex(int32_t aImageIndex) = 0;
  // The list's statement; setting it reloads the list.
  virtual void SetSQL(const std::u16string& aSQL) = 0;
  // Filters the loaded list by aText.
  virtual void SetSearchText(const std::u16string& aText) = 0;
  // The items the list shows now, and the identity of one of them.
  virtual int32_t ItemCount() = 0;
  virtual int32_t ItemID(int32_t aIndex) = 0;
  // The identity of the chosen item; -1 for none.
  virtual int32_t SelectedID() = 0;
  // Shows or hides the toolbar button captioned "Open".
  virtual void SetOpenButtonVisible(bool aVisible) = 0;
  // The list's double-click handler.
  virtual TNotifyEvent ListDblClick() const = 0;
  virtual void SetListDblClick(TNotifyEvent aHandler) = 0;
};

}  // namespace kvr
