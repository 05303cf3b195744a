// The main window of ZTSys: a plain top-level window hosting ZTSys's application form, which registers
// the program's classes before the business objects are built and adds its pages. The start-up makes
// the main window by the registered class name "TMainForm", so a fuller main window replaces this one by
// registering itself under that name. GUI thread only.
#pragma once

#include "framework/shell/fwapplicationform.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <functional>
#include <vector>
#include <string>
#include <string_view>

namespace kvr {

// The application title: the program's registry key and caption; the internal-control program
// connects under the same title.
inline constexpr std::u16string_view ZTSysTitle = u"ZTSys";
inline constexpr std::u16string_view ZTSysSplashPicture = u"ZTLogo.jpg";
inline constexpr std::u16string_view ZTSysMainFormClass = u"TMainForm";
inline constexpr std::u16string_view ZTSysWelcomeCaption = u"Welcome to the Zelvo Tamsi Database System";
inline constexpr std::u16string_view ZTSysNoValueOfBagMessage =
    u"No \"Value Of Bag\" Returned from the database.\rPlease update the \"Prices\" table with a new cocoa "
    u"price\rfor the current season.";

// The framework's main window with ZTSys's classes and pages.
class TZTSysAppForm : public TfwApplicationForm {
 public:
  explicit TZTSysAppForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TZTSysAppForm"; }

  // The framework's classes, then ZTSys's query and edit-form classes, then ZTSysClassRegistrations.
  void RegisterClasses() override;
  // The co-operative's actions on the business objects (ZTSysLateBindingActions).
  void AddLateBindingActions() override;

 protected:
  // The framework's start-up, then the diary scheduler, the Extras entries and the daily-activity page.
  void AfterConstruction() override;
};

// What the record classes, edit forms and task windows hang in: each runs, in the order added, from the
// application form's RegisterClasses (after the framework's classes) and AddLateBindingActions.
std::vector<std::function<void()>>& ZTSysClassRegistrations();
std::vector<std::function<void(TZTSysAppForm&)>>& ZTSysLateBindingActions();

class TMainForm : public TForm {
 public:
  // Shows the welcome splash for 2 seconds, then builds the application form inside the window.
  explicit TMainForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TMainForm"; }

  TZTSysAppForm* MainApp = nullptr;
  // The price of one bag today, read from the database once per run; 0 (after the price message) while
  // no price covers today.
  double ValueOfBag();

 protected:
  void AfterConstruction() override;

 private:
  void FormCreate();
  void FormShow();
  void FormCloseQuery(bool& CanClose);

  double FValueOfBag = 0;
  std::u16string FSeasonStartDate;
};

// Registers TMainForm under "TMainForm" (a later registration of the name replaces it).
void RegisterZTSysMainForm();

}  // namespace kvr
