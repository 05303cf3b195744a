/*
 * Drives TCustomConnection through a subclass whose open state is a plain flag, so the order of
 * hooks, events and client callbacks can be read from one log. Open, Close and SetConnected lead
 * to the protected hooks, and the handlers set in the constructor append to the same log. The
 * tests compare that log, a connect counter and Connected() after normal, deferred and failing
 * runs. The last two turn to the client list and how it changes as clients are freed or
 * unregistered.
 */
#include "platform/data/dbconnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/component/cmpcomponent.h"

namespace kvr {
namespace {

using TLog = std::vector<std::string>;

// A connection whose open state is a flag; it writes every hook and event to Log.
class TFlagConnection : public TCustomConnection {
 public:
  explicit TFlagConnection(TComponent* AOwner) : TCustomConnection(AOwner) {
    BeforeConnect = [this](TObject*) { Log.push_back("BeforeConnect"); };
    AfterConnect = [this](TObject*) { Log.push_back("AfterConnect"); };
    BeforeDisconnect = [this](TObject*) { Log.push_back("BeforeDisconnect"); };
    AfterDisconnect = [this](TObject*) { Log.push_back("AfterDisconnect"); };
  }
  // Closes here because Close reaches DoDisconnect and GetConnected, whose overrides in this class
  // are gone once the base destructor runs. Log is still alive for the handlers at this point.
  ~TFlagConnection() override { Close(); }

  TLog Log;
  int ConnectCount = 0;
  bool FailConnect = false;

 protected:
  void DoConnect() override {
    ++ConnectCount;
    Log.push_back("DoConnect");
    if (FailConnect) throw std::runtime_error("no server");
    FOpen = true;
  }
  void DoDisconnect() override {
    Log.push_back("DoDisconnect");
    FOpen = false;
  }
  bool GetConnected() const override { return FOpen; }

 private:
  bool FOpen = false;
};

TEST(ConnectionTest, OpenAndCloseRunHooksAndEventsInOrder) {
  TComponent Root(nullptr);
  auto* Connection = Make<TFlagConnection>(&Root);
  auto* Client = Make<TComponent>(&Root);
  // The client is told after DoConnect on the way up and before DoDisconnect on the way down, so
  // it hears both while the connection is open.
  Connection->RegisterClient(Client, [Connection](TObject* Sender, bool Connecting) {
    EXPECT_EQ(Sender, Connection);
    Connection->Log.push_back(Connecting ? "Client:on" : "Client:off");
  });
  Connection->Open();
  // Already open, so this adds nothing to the log; the SetConnected(false) after Close is ignored
  // the same way. Eight entries remain, four for each direction.
  Connection->Open();
  EXPECT_TRUE(Connection->Connected());
  Connection->Close();
  Connection->SetConnected(false);
  EXPECT_FALSE(Connection->Connected());
  EXPECT_EQ(Connection->Log, (TLog{"BeforeConnect", "DoConnect", "Client:on", "AfterConnect", "BeforeDisconnect",
                                   "Client:off", "DoDisconnect", "AfterDisconnect"}));
}

TEST(ConnectionTest, ConnectedSetWhileLoadingConnectsOnceAtTheEnd) {
  TComponent Root(nullptr);
  auto* Connection = Make<TFlagConnection>(&Root);
  Connection->BeginLoading();
  // Between BeginLoading and EndLoading the wish is just recorded, so two calls still give one
  // connect.
  Connection->SetConnected(true);
  Connection->SetConnected(true);
  EXPECT_EQ(Connection->ConnectCount, 0);
  EXPECT_FALSE(Connection->Connected());
  Connection->EndLoading();
  EXPECT_EQ(Connection->ConnectCount, 1);
  EXPECT_TRUE(Connection->Connected());

  // Made inside a loading owner, it loads with it.
  TComponent Form(nullptr);
  Form.BeginLoading();
  auto* Inner = Make<TFlagConnection>(&Form);
  Inner->SetConnected(true);
  EXPECT_EQ(Inner->ConnectCount, 0);
  Form.EndLoading();
  EXPECT_EQ(Inner->ConnectCount, 1);

  // The last value recorded wins.
  auto* Undone = Make<TFlagConnection>(&Root);
  Undone->BeginLoading();
  Undone->SetConnected(true);
  Undone->SetConnected(false);
  Undone->EndLoading();
  EXPECT_EQ(Undone->ConnectCount, 0);
  EXPECT_FALSE(Undone->Connected());
}

TEST(ConnectionTest, AFailingStepLeavesItClosedWithoutAfterConnect) {
  TComponent Root(nullptr);
  auto* Refusing = Make<TFlagConnection>(&Root);
  // Replaces the handler from the constructor, so it has to log for itself before it throws.
  Refusing->BeforeConnect = [Refusing](TObject*) {
    Refusing->Log.push_back("BeforeConnect");
    throw std::runtime_error("refused");
  };
  EXPECT_THROW(Refusing->Open(), std::runtime_error);
  EXPECT_FALSE(Refusing->Connected());
  EXPECT_EQ(Refusing->Log, TLog{"BeforeConnect"});

  auto* Failing = Make<TFlagConnection>(&Root);
  bool Told = false;
  Failing->RegisterClient(Make<TComponent>(&Root), [&Told](TObject*, bool) { Told = true; });
  Failing->FailConnect = true;
  EXPECT_THROW(Failing->Open(), std::runtime_error);
  EXPECT_FALSE(Failing->Connected());
  EXPECT_FALSE(Told);
  EXPECT_EQ(Failing->Log, (TLog{"BeforeConnect", "DoConnect"}));

  // Deferred from loading, the failure comes out of EndLoading.
  auto* Loading = Make<TFlagConnection>(&Root);
  Loading->FailConnect = true;
  Loading->BeginLoading();
  Loading->SetConnected(true);
  EXPECT_THROW(Loading->EndLoading(), std::runtime_error);
  EXPECT_FALSE(Loading->Connected());

  auto* Stopping = Make<TFlagConnection>(&Root);
  Stopping->Open();
  Stopping->BeforeDisconnect = [](TObject*) { throw std::runtime_error("busy"); };
  EXPECT_THROW(Stopping->Close(), std::runtime_error);
  EXPECT_TRUE(Stopping->Connected());
  // The connection is still open, so its destructor will close it when Root goes. Left in place,
  // the throwing handler would raise out of that destructor and end the program.
  Stopping->BeforeDisconnect = nullptr;
}

TEST(ConnectionTest, ClientsAreListedOnceAndLeaveWhenFreed) {
  TComponent Root(nullptr);
  auto* Connection = Make<TFlagConnection>(&Root);
  auto* First = Make<TComponent>(&Root);
  auto* Second = Make<TComponent>(&Root);
  int Calls = 0;
  Connection->RegisterClient(First);
  // Registering First again adds no second entry, but the new callback takes effect: the list
  // holds two clients and Open raises Calls to 1.
  Connection->RegisterClient(First, [&Calls](TObject*, bool) { ++Calls; });
  Connection->RegisterClient(Second);
  ASSERT_EQ(Connection->DataSetCount(), 2);
  EXPECT_EQ(Connection->DataSets(0), First);
  EXPECT_EQ(Connection->DataSets(1), Second);
  EXPECT_THROW(Connection->DataSets(2), ERangeError);
  Connection->Open();
  EXPECT_EQ(Calls, 1);

  First->Free();
  ASSERT_EQ(Connection->DataSetCount(), 1);
  EXPECT_EQ(Connection->DataSets(0), Second);

  Connection->UnRegisterClient(Second);
  Connection->UnRegisterClient(Second);
  EXPECT_EQ(Connection->DataSetCount(), 0);
  Second->Free();
  Connection->Close();
  // Still 1: First was freed before the Close, so its callback was not run for the disconnect.
  EXPECT_EQ(Calls, 1);

  // A client owned elsewhere, freed with its owner.
  auto Other = std::make_unique<TComponent>(nullptr);
  auto* Far = Make<TComponent>(Other.get());
  Connection->RegisterClient(Far);
  Other.reset();
  EXPECT_EQ(Connection->DataSetCount(), 0);
}

TEST(ConnectionTest, AClientEventMayUnregisterAnotherClient) {
  TComponent Root(nullptr);
  auto* Connection = Make<TFlagConnection>(&Root);
  auto* First = Make<TComponent>(&Root);
  auto* Second = Make<TComponent>(&Root);
  bool SecondTold = false;
  // Removes Second while the connection is telling its clients. Second comes later in the list and
  // must be skipped, not called from a stale entry.
  Connection->RegisterClient(First, [&](TObject*, bool) { Connection->UnRegisterClient(Second); });
  Connection->RegisterClient(Second, [&](TObject*, bool) { SecondTold = true; });
  Connection->Open();
  EXPECT_FALSE(SecondTold);
  EXPECT_EQ(Connection->DataSetCount(), 1);
}

}  // namespace
}  // namespace kvr
