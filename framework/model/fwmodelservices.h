// The framework services once the business-object model is there: the data layer's services plus
// opening and searching records through the business-object list. Installed once at start-up, in place
// of the data layer's, on the GUI thread.
#pragma once

#include "framework/data/fwdataservices.h"

#include <cstdint>
#include <string_view>

namespace kvr {

class TfwModelServices : public TfwDataServices {
 public:
  // The object's ImageIndex; -1 without a business object of exactly that table name.
  int32_t BusObjImageIndex(std::u16string_view aTableName) override;
  // Loads aID (under the object's security rules) and, when a record is shown, floats and shows its
  // edit window; false without a business object of that table.
  bool OpenRecordFloating(std::u16string_view aTableName, int32_t aID) override;
  // A business object is registered under exactly aTableName (case-sensitive).
  bool BusObjExists(std::u16string_view aTableName) override;
  // Runs the object's intelligent search for aSearchText and, when it loaded a record, floats and
  // shows the edit window; false without a business object of that table.
  bool SearchRecordFloating(std::u16string_view aTableName, std::u16string_view aSearchText) override;
};

// Installs the model's services (kept for the life of the process).
void InstallModelServices();

}  // namespace kvr
