/*
 * Creates the viewer from its registered class name and sets it up through IfwDataviewer alone, so
 * this layer never needs the concrete class.
 */
#include "framework/controls/fwdataviewerseam.h"

#include "platform/component/cmpregistry.h"
#include "platform/component/cmpcomponent.h"

namespace kvr {

IfwDataviewer* fwMakeDataviewer(TComponent* aOwner, TWinControl* aParent, std::u16string_view aIniName, TAlign aAlign,
                                TDataviewerImageType aImageType) {
  auto Class = FindClass(fwDataviewerClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Viewer = dynamic_cast<IfwDataviewer*>(Made);
  if (!Viewer) {
    // The component already belongs to aOwner, so it is freed here rather than left there unused.
    Made->Free();
    return nullptr;
  }
  Viewer->SetIniName(aIniName);
  TWinControl* Control = Viewer->Control();
  Control->SetParent(aParent);
  Control->SetAlign(aAlign);
  Viewer->SetImageManagementType(aImageType);
  return Viewer;
}

}  // namespace kvr
