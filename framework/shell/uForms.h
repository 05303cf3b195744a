// The base windows of the framework: a settings name (TfwNamedForm) and, on TfwForm, a main toolbar
// with its Close button, a popup menu, controls built on the first show (the widget layer's first-show
// bracket runs CreateGUI, then LoadSettings) and a colour, position and size kept in the settings store
// under the settings name, element "FormSettings", for every user. GUI thread only.
#pragma once

#include "framework/data/fwmemini.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TfwToolbar;

// The message a named form posts to itself when shown; its handler fires OnJustBeforeShow.
inline constexpr uint32_t fwJustShownMessage = 1025;

class TfwNamedForm : public TForm {
 public:
  // The settings name is aIniName without blanks and punctuation; it is also the component name.
  TfwNamedForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwNamedForm() override;
  std::u16string ClassName() const override { return u"TfwNamedForm"; }

  // Whether the active window of the application (another than this one) overlaps this window.
  bool OverlapsForegroundWindow() const;
  void HandleMessage(uint32_t Msg) override;

  TNotifyEvent OnJustBeforeShow;
  std::u16string IniName;

 protected:
  void DoShow() override;
};

class TfwForm : public TfwNamedForm, public ISaveable {
 public:
  TfwForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwForm() override;
  std::u16string ClassName() const override { return u"TfwForm"; }

  // Builds the popup menu; descendants call it first, then build their own controls.
  void CreateGUI() override;
  // Applies the stored colour, position and size while connected.
  void LoadSettings() override;
  // Writes colour, top, left, height and width and saves the text while connected and loaded.
  void SaveSettings() override;
  // Saves while connected (swallowing a failure); never refuses.
  virtual void DoCloseQuery(TObject* Sender, bool& CanClose);
  // Closes the form.
  virtual void tbCloseClick(TObject* Sender);

  TfwSettingsIni& Ini() override { return *FIni; }
  TfwMemIni& MemIni() { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  void SetPosition(int32_t aTop, int32_t aLeft, int32_t aHeight, int32_t aWidth);

  bool SettingsLoaded = false;
  TfwToolbar* MainToolbar = nullptr;

 protected:
  void DoShow() override;

 private:
  std::unique_ptr<TfwMemIni> FIni;
};

}  // namespace kvr
