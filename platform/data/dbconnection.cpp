/*
 * Switches a connection on and off around the DoConnect and DoDisconnect steps of a descendant and
 * tells registered clients about it. FClients holds one entry per client, and free notifications
 * remove clients that are destroyed.
 */
#include "platform/data/dbconnection.h"

#include <algorithm>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

void TCustomConnection::SetConnected(bool Value) {
  // While loading, the value is only stored; Loaded applies it.
  if (ComponentState().Contains(csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    // Clients hear of a connect once it is made, but of a disconnect while the connection is still
    // open, so they can still use it to finish.
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    // Cleared first, so a connect that throws does not leave the request standing.
    FStreamedConnected = false;
    SetConnected(true);
  }
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  // A handler may unregister clients: walk a copy and skip those that left.
  const std::vector<TClient> Clients = FClients;
  // Clients registered by a handler during the walk are not told in this round.
  for (const TClient& Each : Clients) {
    const bool Still = std::any_of(FClients.begin(), FClients.end(),
                                   [&Each](const TClient& C) { return C.Client == Each.Client; });
    if (Still && Each.Event) Each.Event(this, Connecting);
  }
}

void TCustomConnection::RegisterClient(TComponent* Client, TConnectChangeEvent Event) {
  if (Client == nullptr) return;
  for (TClient& Each : FClients)
    if (Each.Client == Client) {
      // Registering again replaces the event, so a client is never told twice.
      Each.Event = std::move(Event);
      return;
    }
  FClients.push_back({Client, std::move(Event)});
  FreeNotification(Client);
}

void TCustomConnection::UnRegisterClient(TComponent* Client) {
  // The free-notification link stays: the client may hold one of its own to this connection.
  std::erase_if(FClients, [Client](const TClient& Each) { return Each.Client == Client; });
}

TComponent* TCustomConnection::DataSets(int32_t Index) const {
  // The index follows the order of registration and shifts when an earlier client leaves.
  if (Index < 0 || Index >= DataSetCount()) throw ERangeError();
  return FClients[Index].Client;
}

void TCustomConnection::Notification(TComponent* AComponent, TOperation Operation) {
  // A client being destroyed must leave the list, or the next event would call into a dead object.
  if (Operation == opRemove)
    std::erase_if(FClients, [AComponent](const TClient& Each) { return Each.Client == AComponent; });
  TComponent::Notification(AComponent, Operation);
}

}  // namespace kvr
