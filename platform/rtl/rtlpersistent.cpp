/*
 * Copying is a double dispatch: the base Assign hands over to Source's AssignTo, whose base
 * version ends the chain by raising.
 */
#include "platform/rtl/rtlpersistent.h"

#include "platform/rtl/rtlexcept.h"

namespace kvr {

void TPersistent::Assign(const TPersistent* Source) {
  if (Source == nullptr) throw EConvertError(u"Cannot assign a nil to a " + ClassName());
  Source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& Dest) const {
  throw EConvertError(u"Cannot assign a " + ClassName() + u" to a " + Dest.ClassName());
}

}  // namespace kvr
