// The refresh operations of the parts of a window that show live data, called together by one
// command (the main window's "Refresh" items and the end of a data update), and the interface of a
// control that refreshes itself. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TWinControl;

// A control that can reload what it shows.
class IRefreshable {
 public:
  IRefreshable() = default;
  IRefreshable(const IRefreshable&) = delete;
  IRefreshable& operator=(const IRefreshable&) = delete;
  virtual ~IRefreshable() = default;
  virtual void Refresh() = 0;
};

class TfwRefreshingMethodsList : public TComponent {
 public:
  explicit TfwRefreshingMethodsList(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TfwRefreshingMethodsList"; }

  // Appends a copy of aEvent; an event added twice is called twice.
  void AddEvent(const TNotifyEvent& aEvent);
  int32_t EventCount() const { return static_cast<int32_t>(FList.size()); }
  // Calls every entry in the order added, with the list as sender. An entry that raises ends the walk
  // and the exception passes on. Entries added meanwhile are not called in this walk.
  void Refresh(TObject* Sender);
  // Calls Refresh of each direct child of aParent that implements IRefreshable, in child order.
  static void RefreshInterfacedComponents(TWinControl& aParent);
  // The entry handled last (-1 before the first).
  int32_t nEvent() const { return FnEvent; }

 private:
  std::vector<TNotifyEvent> FList;
  int32_t FnEvent = -1;
};

}  // namespace kvr
