#include "framework/data/fwrefreshlist.h"

#include "platform/ui/uicontrols.h"

namespace kvr {

void TfwRefreshingMethodsList::AddEvent(const TNotifyEvent& aEvent) { FList.push_back(aEvent); }

void TfwRefreshingMethodsList::Refresh(TObject*) {
  // An operation may register another (a page built on refresh): walk a fixed count, by index.
  const size_t Count = FList.size();
  for (size_t I = 0; I < Count; ++I) {
    FnEvent = static_cast<int32_t>(I);
    const TNotifyEvent Event = FList[I];
    if (Event) Event(this);
  }
}

void TfwRefreshingMethodsList::RefreshInterfacedComponents(TWinControl& aParent) {
  for (int32_t I = 0; I < aParent.ControlCount(); ++I)
    if (auto* Item = dynamic_cast<IRefreshable*>(aParent.Controls(I))) Item->Refresh();
}

}  // namespace kvr
