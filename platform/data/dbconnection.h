// The connection component: the base of every component through which data sets reach a database.
// It opens and closes through overridable hooks with events around them, defers a Connected set while
// its owner is loading until loading ends, and keeps the list of data sets it serves. A connection
// belongs to its component tree's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlpersistent.h"

namespace kvr {

// Told to a registered client when its connection has opened (true) or is closing (false).
using TConnectChangeEvent = std::function<void(TObject* Sender, bool Connecting)>;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
  // A derived class closes the connection in its own destructor: the hooks are not called from here.
  ~TCustomConnection() override = default;
  std::u16string ClassName() const override { return u"TCustomConnection"; }

  bool Connected() const { return GetConnected(); }
  // Opens (true) or closes (false). While the component is loading the value is only recorded, and
  // Loaded applies it once. Otherwise nothing happens when the state is already the wanted one; opening
  // runs BeforeConnect, DoConnect, tells the clients, then AfterConnect; closing runs BeforeDisconnect,
  // tells the clients, DoDisconnect, then AfterDisconnect. An exception from any step stops the rest
  // and propagates; the state is then whatever GetConnected answers.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;

  // Adds Client (a data set) to the list once; a second call only replaces its event. A client freed
  // while registered leaves the list by itself.
  virtual void RegisterClient(TComponent* Client, TConnectChangeEvent Event = {});
  // Takes Client out of the list; nothing when it is not there.
  virtual void UnRegisterClient(TComponent* Client);
  int32_t DataSetCount() const { return static_cast<int32_t>(FClients.size()); }
  // The registered data set at Index in order of registration; ERangeError outside the list.
  TComponent* DataSets(int32_t Index) const;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  // The base is never connected; derived classes answer their own state.
  virtual bool GetConnected() const { return false; }
  // Applies a Connected recorded while loading.
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The Connected value recorded while loading.
  bool StreamedConnected() const { return FStreamedConnected; }

 private:
  struct TClient {
    TComponent* Client;
    TConnectChangeEvent Event;
  };
  void SendConnectEvent(bool Connecting);

  std::vector<TClient> FClients;
  bool FStreamedConnected = false;
};

}  // namespace kvr
