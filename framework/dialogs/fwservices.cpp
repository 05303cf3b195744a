#include "framework/dialogs/fwservices.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"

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

bool TfwQueryRunner::Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) {
  if (!Params.empty()) throw EAbstractError();
  return Refresh(SQL);
}

void TfwFrameworkServices::TerminateProgram() { Application().Terminate(); }

TfwFrameworkServices& FrameworkServices() { return GServices != nullptr ? *GServices : BuiltIn(); }

TfwFrameworkServices* SetFrameworkServices(TfwFrameworkServices* Services) {
  TfwFrameworkServices* Old = GServices;
  GServices = Services;
  return Old;
}

TfwSystemSettings& SystemSettings() { return FrameworkServices().SystemSettings(); }

}  // namespace kvr
