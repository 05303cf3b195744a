#include "framework/model/fwmodelservices.h"

#include "framework/model/fwbolist.h"
#include "framework/model/fwbosearch.h"
#include "framework/model/fwbusinessobject.h"

#include <string>

namespace kvr {

namespace {

// Never builds the list: before start-up made it there is no business object.
TfwBusinessObject* FindBO(std::u16string_view aTableName) {
  return BusObjListExists() ? BusObjList().Find(aTableName) : nullptr;
}

void FloatAndShow(TfwBusinessObject& aBO) {
  if (!aBO.DataPresent()) return;
  aBO.SetParent(nullptr);
  aBO.Show();
}

}  // namespace

int32_t TfwModelServices::BusObjImageIndex(std::u16string_view aTableName) {
  TfwBusinessObject* BO = FindBO(aTableName);
  return BO != nullptr ? BO->ImageIndex() : -1;
}

bool TfwModelServices::OpenRecordFloating(std::u16string_view aTableName, int32_t aID) {
  TfwBusinessObject* BO = FindBO(aTableName);
  if (BO == nullptr) return false;
  // A refused load tells the user why; the record shown before stays where it is.
  BO->SetID(aID);
  if (BO->UserMayView()) FloatAndShow(*BO);
  return true;
}

bool TfwModelServices::BusObjExists(std::u16string_view aTableName) { return FindBO(aTableName) != nullptr; }

bool TfwModelServices::SearchRecordFloating(std::u16string_view aTableName, std::u16string_view aSearchText) {
  TfwBusinessObject* BO = FindBO(aTableName);
  if (BO == nullptr) return false;
  BO->ExecuteIntelligentSearch(std::u16string(aSearchText));
  FloatAndShow(*BO);
  return true;
}

void InstallModelServices() {
  static TfwModelServices Services;
  SetFrameworkServices(&Services);
}

}  // namespace kvr
