// The program's global look and feel: formats, fonts, window colours, help file names, the layout
// settings of data-entry layouts and the HTML style sheets, kept as one INI text in the settings store
// (everybody row "Globals"/"SystemSettings") with a built-in default text. The shared dialogs read the
// same object through the framework services. GUI thread only.
//
// A style sheet is one INI value: its line breaks and backslashes are written escaped (\r, \n, \\).
#pragma once

#include "framework/data/fwmemini.h"
#include "framework/dialogs/fwservices.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// The built-in server defaults.
struct TQuorraDatabaseSettings {
  std::u16string ServerName;
  std::u16string ServerDescription;
  std::u16string Signature;
  std::u16string EncryptionPassword;
  std::u16string ServerEncryptionPassword;
};

inline constexpr std::u16string_view fwDefaultEncryptionPassword = u"brightcanal";

// The section of the settings text that holds TfwLayoutSettings.
inline constexpr std::u16string_view fwLayoutSettingsSection = u"BusObjLayoutSettings";

struct TfwLayoutSettings {
  TColor GroupFontColor = 0;
  TColor EditFontColor = 0;
  TColor BackgroundColor = 0;
  int32_t GroupFontSize = 0;
  int32_t LabelFontSize = 0;
  TColor LabelFontColor = 0;
  int32_t PadBottom = 0;
  int32_t PadLeft = 0;
  int32_t PadRight = 0;
  int32_t PadTop = 0;
};

// The built-in settings text and style sheets.
std::u16string_view fwDefaultSettingsText();
std::u16string_view fwStandardStyleSheet();
std::u16string_view fwDataviewerStyleSheet();
std::u16string_view fwDarkStyleSheet();

class TfwSystemSettingsObject : public TComponent, public TfwSystemSettings, public ISaveable {
 public:
  explicit TfwSystemSettingsObject(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwSystemSettings"; }

  // Reads the stored text (the default text while not connected or without a row) into the fields.
  void LoadSettings() override;
  // Writes the fields into the text and saves it to the settings store, or while not connected to
  // "FrameworkSettings.ini" in the user's documents folder.
  void SaveSettings() override;
  TfwSettingsIni& Ini() override { return *FIni; }
  TfwMemIni& MemIni() { return *FIni; }
  // Takes a TfwMemIni (another settings text is copied into a new one).
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;

  // The default text when the field is blank.
  std::u16string DefaultSettings() const;
  void SetDefaultSettings(std::u16string_view Value) { FDefaultSettings = Value; }
  // Read from the text on first use, the built-in sheet when empty.
  const std::u16string& HTMLStyleSheet();
  const std::u16string& DataviewerStyleSheet();
  const std::u16string& HTMLStyleSheetDark();
  void SetHTMLStyleSheet(std::u16string_view Value) { FHTMLStyleSheet = Value; }
  void SetDataviewerStyleSheet(std::u16string_view Value) { FDataviewerStyleSheet = Value; }
  void SetHTMLStyleSheetDark(std::u16string_view Value) { FHTMLStyleSheetDark = Value; }
  std::u16string RootEmailFolder();
  void SetRootEmailFolder(std::u16string_view Value);
  TQuorraDatabaseSettings QuorraDatabaseSettings();
  void AddHelpClass(std::u16string_view aHelpClassName);

  TColor BusinessObjectsColor = 0;
  TColor ListFormsColor = 0;
  std::u16string GUICurrencyFormat;
  std::u16string GUIApplicationHelp;
  std::u16string GUIReportingManual;
  std::u16string GUINumberFormat;
  int32_t GUILargeFontSize = 0;
  TColor ReadOnlyColor = 0;
  std::u16string HelpContextClassNames = u"TfwFrameworkForm";
  TfwLayoutSettings LayoutSettings;

 private:
  const std::u16string& StyleSheet(std::u16string& aField, std::u16string_view aKey, std::u16string_view aBuiltIn);

  std::u16string FDefaultSettings;
  std::u16string FHTMLStyleSheet;
  std::u16string FDataviewerStyleSheet;
  std::u16string FHTMLStyleSheetDark;
  std::unique_ptr<TfwMemIni> FIni;
  TQuorraDatabaseSettings FQuorraDatabaseSettings;
};

// The program's one settings object, made and loaded on first use.
TfwSystemSettingsObject& SystemSettingsObject();
// Frees it (program end, tests); the next use makes and loads a new one.
void FreeSystemSettingsObject();

}  // namespace kvr
