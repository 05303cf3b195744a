#include "framework/dialogs/fwimagestore.h"

#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"

#include <memory>

namespace kvr {

namespace {

// A new component of the class registered under aClassName owned by aOwner, when it implements I;
// nullptr (and nothing left behind) otherwise.
template <class I>
I* NewImageComponent(const char16_t* aClassName, TComponent* aOwner) {
  std::shared_ptr<const TComponentClass> Class = FindClass(aClassName);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Typed = dynamic_cast<I*>(Made);
  if (Typed == nullptr) Made->Free();
  return Typed;
}

}  // namespace

IfwImageDBProcessor* NewImageDBProcessor(TComponent* aOwner) {
  return NewImageComponent<IfwImageDBProcessor>(fwImageDBProcessorClass, aOwner);
}

IfwImageDetails* NewImageDetailsForm(TComponent* aOwner) {
  return NewImageComponent<IfwImageDetails>(fwImageDetailsFormClass, aOwner);
}

IfwImageViewer* ImageViewer() {
  TComponent& Owner = Application();
  for (int32_t I = 0; I < Owner.ComponentCount(); ++I)
    if (auto* Viewer = dynamic_cast<IfwImageViewer*>(Owner.Components(I))) return Viewer;
  return NewImageComponent<IfwImageViewer>(fwImageViewerClass, &Owner);
}

}  // namespace kvr
