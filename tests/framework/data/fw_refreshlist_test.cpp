/*
 * Exercises a list of notify callbacks that one Refresh call runs in turn, and a static helper
 * that refreshes the children of a container. The list tests register lambdas that record into
 * captured locals, so the list has to be refreshed while those locals are alive. The last test
 * uses a panel that logs its own name, and checks that parentage, not ownership, decides who is
 * called.
 */
#include "framework/data/fwrefreshlist.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kvr {
namespace {


class RefreshListTest : public TGuiTest {};

TEST_F(RefreshListTest, CallsEveryEntryInOrderWithTheListAsSender) {
  TfwRefreshingMethodsList List(nullptr);
  List.Refresh(nullptr);
  EXPECT_EQ(List.EventCount(), 0);

  std::vector<std::string> Calls;
  std::vector<TObject*> Senders;
  for (const char* Name : {"viewer", "tree", "calendar"})
    List.AddEvent([&, Name](TObject* Sender) {
      Calls.push_back(Name);
      Senders.push_back(Sender);
    });
  ASSERT_EQ(List.EventCount(), 3);
  List.Refresh(nullptr);
  List.Refresh(nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"viewer", "tree", "calendar", "viewer", "tree", "calendar"}));
  // Refresh was given null, yet each entry received the list itself, so the argument is not what
  // gets passed on.
  for (TObject* Sender : Senders) EXPECT_EQ(Sender, &List);
}

TEST_F(RefreshListTest, AnEntryAddedTwiceRunsTwiceAndARaisingEntryEndsTheWalk) {
  TfwRefreshingMethodsList List(nullptr);
  int32_t Count = 0;
  const TNotifyEvent Once = [&](TObject*) { ++Count; };
  List.AddEvent(Once);
  List.AddEvent(Once);
  List.Refresh(nullptr);
  EXPECT_EQ(Count, 2);

  List.AddEvent([](TObject*) { throw std::runtime_error("lost connection"); });
  List.AddEvent(Once);
  Count = 0;
  EXPECT_THROW(List.Refresh(nullptr), std::runtime_error);
  EXPECT_EQ(Count, 2) << "the entry after the raising one must not run";
  // The index stays on the entry that raised: 0 and 1 counted, 2 threw, 3 was not reached.
  EXPECT_EQ(List.nEvent(), 2);
}

TEST_F(RefreshListTest, AnEntryThatRegistersAnotherDoesNotRunItInTheSameWalk) {
  TfwRefreshingMethodsList List(nullptr);
  int32_t Late = 0;
  // The outer entry adds one more on each walk. The first refresh takes the list from one entry to
  // two; the second runs the new one once and appends a third that has to wait.
  List.AddEvent([&](TObject*) { List.AddEvent([&](TObject*) { ++Late; }); });
  List.Refresh(nullptr);
  EXPECT_EQ(Late, 0);
  EXPECT_EQ(List.EventCount(), 2);
  List.Refresh(nullptr);
  EXPECT_EQ(Late, 1);
}

class TRefreshingPanel : public TPanel, public IRefreshable {
 public:
  TRefreshingPanel(TComponent* AOwner, std::vector<std::u16string>& aLog) : TPanel(AOwner), FLog(aLog) {}
  void Refresh() override { FLog.push_back(Name()); }

 private:
  std::vector<std::u16string>& FLog;
};

TEST_F(RefreshListTest, RefreshInterfacedComponentsCallsOnlyDirectChildrenThatRefresh) {
  std::vector<std::u16string> Log;
  TPanel Parent(nullptr);
  auto* First = Make<TRefreshingPanel>(&Parent, Log);
  First->SetName(u"First");
  First->SetParent(&Parent);
  auto* Plain = Make<TPanel>(&Parent);
  Plain->SetParent(&Parent);
  // A refreshing control below a plain child is a grandchild: not called.
  auto* Deep = Make<TRefreshingPanel>(&Parent, Log);
  Deep->SetName(u"Deep");
  Deep->SetParent(Plain);
  auto* Second = Make<TRefreshingPanel>(&Parent, Log);
  Second->SetName(u"Second");
  Second->SetParent(&Parent);

  TfwRefreshingMethodsList::RefreshInterfacedComponents(Parent);
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"First", u"Second"}));
}

}  // namespace
}  // namespace kvr
