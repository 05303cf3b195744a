/*
 * Makes HTML editors and their toolbar from registered class names, with MakeRegistered doing the
 * look-up and the type check for both functions.
 */
#include "framework/controls/fwhtmleditorseam.h"

#include "framework/controls/uToolbars.h"
#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"

namespace kvr {

namespace {

// A component of the registered class aClassName that is also a T, or nothing.
template <class T>
T* MakeRegistered(std::u16string_view aClassName, TComponent* aOwner) {
  auto Class = FindClass(aClassName);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Typed = dynamic_cast<T*>(Made);
  // A component of the wrong type is freed here, so a failed request leaves nothing behind with
  // aOwner.
  if (Typed == nullptr) Made->Free();
  return Typed;
}

}  // namespace

IfwHtmlEditor* fwMakeHtmlEditor(std::u16string_view aClassName, TComponent* aOwner) {
  return MakeRegistered<IfwHtmlEditor>(aClassName, aOwner);
}

TfwToolbar* fwMakeHtmlEdToolbar(TComponent* aOwner) {
  auto* Toolbar = MakeRegistered<TfwToolbar>(fwHtmlEdToolbarClass, aOwner);
  // MakeRegistered has tested for TfwToolbar only; the command interface needs this second cast.
  if (Toolbar != nullptr && dynamic_cast<IfwHtmlEdToolbar*>(Toolbar) == nullptr) {
    Toolbar->Free();
    return nullptr;
  }
  return Toolbar;
}

}  // namespace kvr
