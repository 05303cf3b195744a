// The base of the framework's small modal dialogs: one look for all of them (the settings' GUI font, a
// light blue-grey colour, dialog border without border icons, centred on the main form, a 404 × 331
// client area unless the member sets its own) and a debugger trace of each one's making and freeing
// under the name of its actual class. GUI thread only.
#pragma once

#include "platform/ui/uiforms.h"

#include <cstdint>
#include <string>

namespace kvr {

// A new T owned by Parent's form (Parent itself when it is on none), placed in Parent at the bounds.
template <class T>
T* Place(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  T* Control = Make<T>(Parent->ParentForm() != nullptr ? static_cast<TComponent*>(Parent->ParentForm()) : Parent);
  Control->SetParent(Parent);
  Control->SetBounds(Left, Top, Width, Height);
  return Control;
}

// The family's colour and designed client area.
inline constexpr TColor fwDialogFormColor = RGB(211, 224, 231);
inline constexpr int32_t fwDialogFormClientWidth = 404;
inline constexpr int32_t fwDialogFormClientHeight = 331;

class TfwDialogForm : public TForm {
 public:
  // Sets the family's look; the popup parent is the application's main form when there is one. Members
  // are made with Make (or CreateForm), so that the construction trace names their own class.
  explicit TfwDialogForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDialogForm"; }

 protected:
  // Trace "<ClassName> constructor" once the most derived constructor has run.
  void AfterConstruction() override;
  // Trace "<ClassName> Destructor" before any destructor runs.
  void BeforeDestruction() noexcept override;
};

}  // namespace kvr
