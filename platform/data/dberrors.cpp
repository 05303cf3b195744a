/*
 * Builds and throws this layer's EDatabaseError. The component's name is copied at the throw, so
 * the exception stays readable after the component is gone.
 */
#include "platform/data/dberrors.h"

#include "platform/component/cmpcomponent.h"

namespace kvr {

std::u16string ComponentNameOf(const TPersistent* Component) {
  const auto* AsComponent = dynamic_cast<const TComponent*>(Component);
  return AsComponent != nullptr ? AsComponent->Name() : std::u16string();
}

std::u16string FormatDatabaseMessage(std::u16string_view Pattern, std::u16string_view Arg) {
  std::u16string Text(Pattern);
  const std::size_t At = Text.find(u"%s");
  // A "%s" inside Arg stays as it is; a pattern without one comes back unchanged.
  if (At != std::u16string::npos) Text.replace(At, 2, Arg);
  return Text;
}

void DatabaseError(std::u16string_view Message, const TPersistent* Component) {
  throw EDatabaseError(std::u16string(Message), ComponentNameOf(Component));
}

void DatabaseErrorFmt(std::u16string_view Pattern, std::u16string_view Arg, const TPersistent* Component) {
  throw EDatabaseError(FormatDatabaseMessage(Pattern, Arg), ComponentNameOf(Component));
}

}  // namespace kvr
