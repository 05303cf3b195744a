#include "framework/dialogs/fwservices.h"

namespace kvr {

namespace {

class TBuiltInServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return FSettings; }

 private:
  TfwSystemSettings FSettings;
};

TBuiltInServices& BuiltIn() {
  static TBuiltInServices Services;
  return Services;
}

TfwFrameworkServices* GServices = nullptr;

}  // namespace

TfwFrameworkServices& FrameworkServices() { return GServices != nullptr ? *GServices : BuiltIn(); }

TfwFrameworkServices* SetFrameworkServices(TfwFrameworkServices* Services) {
  TfwFrameworkServices* Old = GServices;
  GServices = Services;
  return Old;
}

TfwSystemSettings& SystemSettings() { return FrameworkServices().SystemSettings(); }

}  // namespace kvr
