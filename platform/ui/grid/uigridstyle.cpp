/*
 * Holds a look shared by several controls and repaints them when it changes. A style keeps a list
 * of its users, each added once and dropped on RemoveUser or when Notification reports its end;
 * the setters and the font's OnChange end in Changed, which invalidates the users. The repository
 * keeps no list of its own: it finds styles among the components it owns.
 */
#include "platform/ui/grid/uigridstyle.h"

#include "platform/ui/uicontrols.h"

#include <algorithm>

namespace kvr {

TStyle::TStyle(TComponent* AOwner) : TComponent(AOwner) {
  FFont.OnChange = [this](TObject*) {
    FHasFont = true;
    Changed();
  };
}

void TStyle::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed();
}

void TStyle::SetTextColor(TColor Value) {
  if (FTextColor == Value) return;
  FTextColor = Value;
  Changed();
}

void TStyle::SetFont(const TFont& Value) {
  FFont.Assign(&Value);
  FHasFont = true;
  Changed();
}

void TStyle::AddUser(TControl* Control) {
  if (Control == nullptr) return;
  for (const TUser& U : FUsers)
    if (U.Control == Control) return;
  FUsers.push_back({Control, Control});
  FreeNotification(Control);
}

void TStyle::RemoveUser(TControl* Control) {
  if (std::erase_if(FUsers, [Control](const TUser& U) { return U.Control == Control; }) > 0)
    RemoveFreeNotification(Control);
}

void TStyle::Notification(TComponent* AComponent, TOperation Operation) {
  // Only component pointers are compared, so a control being freed leaves the list without being
  // used.
  if (Operation == opRemove) std::erase_if(FUsers, [AComponent](const TUser& U) { return U.Component == AComponent; });
  TComponent::Notification(AComponent, Operation);
}

void TStyle::Changed() {
  for (const TUser& U : FUsers) U.Control->Invalidate();
}

TStyle& TStyleRepository::CreateStyle(const std::u16string& Name) {
  auto* Style = Make<TStyle>(this);
  if (!Name.empty()) Style->SetName(Name);
  return *Style;
}

int32_t TStyleRepository::StyleCount() const {
  int32_t N = 0;
  for (int32_t I = 0; I < ComponentCount(); ++I) N += dynamic_cast<TStyle*>(Components(I)) != nullptr;
  return N;
}

TStyle* TStyleRepository::Styles(int32_t Index) const {
  // Index falls by one at each style passed, so other owned components do not count, and an index
  // out of range gives nullptr.
  for (int32_t I = 0; I < ComponentCount(); ++I)
    if (auto* S = dynamic_cast<TStyle*>(Components(I)); S != nullptr && Index-- == 0) return S;
  return nullptr;
}

TStyle* TStyleRepository::StyleByName(std::u16string_view Name) const {
  return Name.empty() ? nullptr : dynamic_cast<TStyle*>(FindComponent(Name));
}

}  // namespace kvr
