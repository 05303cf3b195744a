/*
 * Makes the picture store, the details dialog and the viewer from class names registered at run
 * time, so callers depend on the interfaces alone. Each function answers nullptr when its name is
 * unregistered, and frees a component of the wrong type before answering the same.
 */
#include "framework/dialogs/fwimagestore.h"

#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"

#include <memory>

namespace kvr {

IfwImageDBProcessor* NewImageDBProcessor(TComponent* aOwner) {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwImageDBProcessorClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Processor = dynamic_cast<IfwImageDBProcessor*>(Made);
  if (Processor == nullptr) Made->Free();
  return Processor;
}

IfwImageDetails* NewImageDetailsForm(TComponent* aOwner) {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwImageDetailsFormClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Details = dynamic_cast<IfwImageDetails*>(Made);
  if (Details == nullptr) Made->Free();
  return Details;
}

IfwImageViewer* ImageViewer() {
  TComponent& Owner = Application();
  // A viewer the application already owns is reused; no pointer is kept here, so this search is
  // what prevents a second window.
  for (int32_t I = 0; I < Owner.ComponentCount(); ++I)
    if (auto* Viewer = dynamic_cast<IfwImageViewer*>(Owner.Components(I))) return Viewer;
  std::shared_ptr<const TComponentClass> Class = FindClass(fwImageViewerClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, &Owner);
  auto* Viewer = dynamic_cast<IfwImageViewer*>(Made);
  if (Viewer == nullptr) Made->Free();
  return Viewer;
}

}  // namespace kvr
