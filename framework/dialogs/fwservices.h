// What the shared dialogs use of the subsystems built after them (settings, connection, message log):
// one interface that those subsystems install at start-up and tests replace with fakes. Installed and
// used on the GUI thread.
#pragma once

#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <string>

namespace kvr {

// The global settings the framework's windows read.
struct TfwSystemSettings {
  // Background of the framework's input forms.
  TColor DialogFormsColor = RGB(211, 224, 231);
  // Font of the framework's windows and controls; size in points.
  std::u16string GUIFontName = u"Tahoma";
  int32_t GUIFontSize = 8;
};

class TfwFrameworkServices {
 public:
  TfwFrameworkServices() = default;
  TfwFrameworkServices(const TfwFrameworkServices&) = delete;
  TfwFrameworkServices& operator=(const TfwFrameworkServices&) = delete;
  virtual ~TfwFrameworkServices() = default;

  // The program's one settings object, loaded before it is answered.
  virtual TfwSystemSettings& SystemSettings() = 0;
};

// The installed services; until something is installed, built-in ones whose settings are the defaults
// above.
TfwFrameworkServices& FrameworkServices();
// Installs Services (nullptr: the built-in ones again), kept alive by the caller until replaced, and
// answers the ones it replaces (nullptr for the built-in ones).
TfwFrameworkServices* SetFrameworkServices(TfwFrameworkServices* Services);
// FrameworkServices().SystemSettings().
TfwSystemSettings& SystemSettings();

}  // namespace kvr
