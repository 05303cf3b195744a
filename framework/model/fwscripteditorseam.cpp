/*
 * Creates the script editor window by its registered class name and hands it out only if it is
 * both a form and an IfwScriptEditorForm. One maker ties the window to an owner component, the
 * other returns it in a smart pointer.
 */
#include "framework/model/fwscripteditorseam.h"

#include "platform/component/cmpregistry.h"
#include "platform/ui/uiforms.h"

namespace kvr {

namespace {

bool IsScriptEditorForm(TComponent* aMade) {
  return dynamic_cast<TCustomForm*>(aMade) != nullptr && dynamic_cast<IfwScriptEditorForm*>(aMade) != nullptr;
}

}  // namespace

TCustomForm* MakeScriptEditorForm(TComponent* aOwner) {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwScriptEditorFormClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, aOwner);
  if (!IsScriptEditorForm(Made)) {
    if (Made != nullptr) Made->Free();
    return nullptr;
  }
  return dynamic_cast<TCustomForm*>(Made);
}

std::unique_ptr<TCustomForm> NewScriptEditorForm() {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwScriptEditorFormClass);
  if (!Class) return nullptr;
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  if (!IsScriptEditorForm(Made.get())) return nullptr;
  // The check above guarantees this cast succeeds, so the released object is not lost.
  return std::unique_ptr<TCustomForm>(dynamic_cast<TCustomForm*>(Made.release()));
}

}  // namespace kvr
