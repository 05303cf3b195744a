/*
 * Builds a lookup combo from its registered class name, checks that the object made is both a
 * combo box and a lookup interface, and loads its list before returning it.
 */
#include "framework/dialogs/fwlookupcombo.h"

#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uistdctrls.h"

#include <memory>

namespace kvr {

TComboBox* MakeLookupCombo(TComponent* aOwner, const std::u16string& aSQLStr, IfwLookupCombo*& Lookup) {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwComboBoxClass);
  if (!Class) throw EComponentError(u"Class " + std::u16string(fwComboBoxClass) + u" not found");
  TComponent* Made = MakeComponent(*Class, aOwner);
  auto* Combo = dynamic_cast<TComboBox*>(Made);
  Lookup = dynamic_cast<IfwLookupCombo*>(Made);
  // Made already exists at this point, so an object of the wrong kind is freed before the throw.
  if (Combo == nullptr || Lookup == nullptr) {
    Made->Free();
    throw EComponentError(u"Class " + std::u16string(fwComboBoxClass) + u" is not a lookup combo");
  }
  Lookup->SetSQLStr(aSQLStr);
  return Combo;
}

}  // namespace kvr
