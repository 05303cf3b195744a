// What the main window asks of the tool windows it opens as pages: the database utility, the CSV import,
// the model diagram, the identity-range dashboard and the all-images grid. They live in the layers above
// the shell and are made by their registered class names; a made component implements the interface
// named beside its class. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uicontrols.h"

#include <string>
#include <string_view>

namespace kvr {

class TKVRDatabase;
class TCustomForm;

inline constexpr char16_t fwDBManagementUtilityClass[] = u"TfrmDBManagementUtility";
inline constexpr char16_t fwCSVImportUtilityClass[] = u"TfrmCSVImportUtility";
inline constexpr char16_t fwDBModellerClass[] = u"TfwDBModeller";
inline constexpr char16_t fwUIDDashboardClass[] = u"TfwUIDDashboard";
inline constexpr char16_t fwAllImagesViewGridClass[] = u"TfwAllImagesViewGrid";

// A tool page: the control that fills its tab (a form without border for the two utilities).
class IfwToolPage {
 public:
  IfwToolPage() = default;
  IfwToolPage(const IfwToolPage&) = delete;
  IfwToolPage& operator=(const IfwToolPage&) = delete;
  virtual ~IfwToolPage() = default;
  virtual TWinControl* Control() = 0;
};

// The database management utility (registered as fwDBManagementUtilityClass).
class IfwDBManagementUtility : public IfwToolPage {
 public:
  // The session and database it works in.
  virtual void SetSessionAndDatabase(std::u16string_view aSessionName, std::u16string_view aDatabaseName) = 0;
  virtual std::u16string SQLEditorText() const = 0;
  virtual void SetSQLEditorText(std::u16string_view aText) = 0;
  // Brings the utility's own page of that caption to the front ("SQL Editor").
  virtual void ShowUtilityPage(std::u16string_view aCaption) = 0;
};

// The CSV import utility (fwCSVImportUtilityClass).
class IfwCSVImportUtility : public IfwToolPage {};

// The database model diagram (fwDBModellerClass): it draws the database it is given.
class IfwDBModeller : public IfwToolPage {
 public:
  virtual void SetDatabase(TKVRDatabase* aDatabase) = 0;
};

// The identity-range dashboard (fwUIDDashboardClass).
class IfwUIDDashboard : public IfwToolPage {};

// The grid of all stored images (fwAllImagesViewGridClass).
class IfwAllImagesViewGrid : public IfwToolPage {
 public:
  // Loads the images whose names hold aSearchText (every image for an empty text).
  virtual void Search(std::u16string_view aSearchText) = 0;
  // What the grid's close button runs.
  virtual void SetOnCloseClick(TNotifyEvent aEvent) = 0;
};

// An object of the class registered under aClassName, owned by aOwner, as the interface I. Raises
// EComponentError (nothing made) when no class has that name or the class does not implement I.
template <class I>
I* fwMakeToolPage(std::u16string_view aClassName, TComponent* aOwner) {
  auto Class = FindClass(aClassName);
  if (!Class) throw EComponentError(u"Class " + std::u16string(aClassName) + u" not found");
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Tool = dynamic_cast<I*>(Made);
  if (Tool == nullptr) {
    Made->Free();
    throw EComponentError(u"Class " + std::u16string(aClassName) + u" is not a tool page of its kind");
  }
  return Tool;
}

}  // namespace kvr
