/*
 * Exercises the collection base classes through a small item type and a list that logs the
 * callbacks it receives. A change to an item travels from its setter through Changed to the list,
 * which calls Update at once or holds the notice back while BeginUpdate calls are open. The tests
 * read the logs in Notices and Deleted to check how many callbacks came and in which order.
 * Ownership is followed too, as an item is extracted from one list and inserted into another.
 */
#include "platform/rtl/rtlcollection.h"
#include "platform/rtl/rtlexcept.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr {
namespace {

class TTag : public TCollectionItem {
 public:
  std::u16string ClassName() const override { return u"TTag"; }
  std::u16string DisplayName() const override { return Text; }
  void SetText(const std::u16string& Value) {
    Text = Value;
    // False marks a change of this item alone, so the list's Update receives the item and not
    // null.
    Changed(false);
  }
  void Assign(const TPersistent* Source) override {
    // The cast gives null for a null source as well as for a foreign type, and both go on to the
    // base class.
    if (const auto* From = dynamic_cast<const TTag*>(Source)) {
      SetText(From->Text);
      return;
    }
    TCollectionItem::Assign(Source);
  }
  std::u16string Text;
};

// A collection that writes down every notice it gets: "*" for the whole list, else the item's text.
class TTags : public TCollection {
 public:
  TTag* Add(const std::u16string& Text) {
    // The cast holds because NewItem below creates TTag objects. The base reports the new item
    // before it has a text, so one Add logs "*" first and then the text.
    auto* Tag = static_cast<TTag*>(TCollection::Add());
    Tag->SetText(Text);
    return Tag;
  }
  TTag* Take(std::unique_ptr<TCollectionItem> Item) { return static_cast<TTag*>(InsertItem(0, std::move(Item))); }
  std::vector<std::u16string> Notices;
  std::vector<std::u16string> Deleted;
  std::u16string Texts() const {
    std::u16string All;
    for (int32_t I = 0; I < Count(); ++I) All += static_cast<TTag*>(Items(I))->Text + u";";
    return All;
  }

 protected:
  std::unique_ptr<TCollectionItem> NewItem() const override { return std::make_unique<TTag>(); }
  void Update(TCollectionItem* Item) override { Notices.push_back(Item == nullptr ? u"*" : Item->DisplayName()); }
  // Runs while the item still has its text, and for Extract as well as for Delete and Clear.
  void Deleting(TCollectionItem& Item) override { Deleted.push_back(Item.DisplayName()); }
};

class TOtherItem : public TCollectionItem {};

TEST(CollectionTest, ItemsKnowTheirListAndPosition) {
  TTags Tags;
  TTag* A = Tags.Add(u"a");
  TTag* B = Tags.Add(u"b");
  TTag* C = Tags.Add(u"c");
  EXPECT_EQ(A->Collection(), &Tags);
  EXPECT_EQ(C->Index(), 2);
  // Moving c to the front pushes a and b back by one, so b ends at index 2.
  C->SetIndex(0);
  EXPECT_EQ(Tags.Texts(), u"c;a;b;");
  EXPECT_EQ(B->Index(), 2);
  EXPECT_THROW(C->SetIndex(3), ERangeError);
  EXPECT_THROW(Tags.Items(-1), ERangeError);
  EXPECT_THROW(Tags.Items(3), ERangeError);
  // The refused calls above must leave the order untouched.
  EXPECT_EQ(Tags.Texts(), u"c;a;b;");

  // Extract passes ownership to the caller, so the raw pointer A stays valid as long as Taken, and
  // later Other, holds the item.
  std::unique_ptr<TCollectionItem> Taken = Tags.Extract(A);
  ASSERT_EQ(Taken.get(), A);
  EXPECT_EQ(A->Collection(), nullptr);
  EXPECT_EQ(A->Index(), -1);
  // The item no longer belongs to this list, so a second Extract finds nothing and logs no further
  // deletion.
  EXPECT_EQ(Tags.Extract(A), nullptr);
  EXPECT_EQ(Tags.Texts(), u"c;b;");
  EXPECT_EQ(Tags.Deleted, std::vector<std::u16string>{u"a"});

  // An item taken out can go into another list.
  TTags Other;
  EXPECT_EQ(Other.Take(std::move(Taken)), A);
  EXPECT_EQ(A->Collection(), &Other);
  EXPECT_THROW(Tags.Take(nullptr), EConvertError);
  EXPECT_EQ(Tags.Count(), 2);
}

TEST(CollectionTest, ChangesNotifyAtOnceOrOnceAtTheOutermostEndUpdate) {
  TTags Tags;
  TTag* A = Tags.Add(u"a");
  EXPECT_EQ(Tags.Notices, (std::vector<std::u16string>{u"*", u"a"}));
  Tags.Notices.clear();
  Tags.BeginUpdate();
  Tags.BeginUpdate();
  // Three different changes inside two nested updates must collapse into one whole-list notice at
  // the outer end.
  A->SetText(u"x");
  Tags.Add(u"b");
  Tags.Delete(0);
  Tags.EndUpdate();
  EXPECT_TRUE(Tags.Notices.empty());
  Tags.EndUpdate();
  EXPECT_EQ(Tags.Notices, std::vector<std::u16string>{u"*"});
  // An unmatched EndUpdate does nothing.
  Tags.EndUpdate();
  EXPECT_EQ(Tags.UpdateCount(), 0);
  EXPECT_EQ(Tags.Notices.size(), 1u);

  Tags.Notices.clear();
  Tags.Add(u"c");
  Tags.Clear();
  EXPECT_EQ(Tags.Count(), 0);
  EXPECT_EQ(Tags.Notices, (std::vector<std::u16string>{u"*", u"c", u"*"}));
  // Deleted was not cleared in between: x comes from Delete(0), and Clear then removes b and c
  // from the back.
  EXPECT_EQ(Tags.Deleted, (std::vector<std::u16string>{u"x", u"c", u"b"}));
}

TEST(CollectionTest, AssignCopiesEveryItemIntoNewOnes) {
  TTags Source;
  Source.Add(u"a");
  Source.Add(u"b");
  TTags Copy;
  Copy.Add(u"old");
  Copy.Notices.clear();
  Copy.Assign(&Source);
  EXPECT_EQ(Copy.Texts(), u"a;b;");
  // The copy holds objects of its own and does not share the source's.
  EXPECT_NE(Copy.Items(0), Source.Items(0));
  EXPECT_EQ(Copy.Notices, std::vector<std::u16string>{u"*"});
  // Assigning a list to itself must not empty it before the items are read.
  Copy.Assign(&Copy);
  EXPECT_EQ(Copy.Texts(), u"a;b;");
  EXPECT_THROW(Copy.Assign(nullptr), EConvertError);

  // An item that refuses the source's items stops the copy with the base's error.
  class TOthers : public TCollection {
   protected:
    std::unique_ptr<TCollectionItem> NewItem() const override { return std::make_unique<TOtherItem>(); }
  } Others;
  EXPECT_THROW(Others.Assign(&Source), EConvertError);
  // The update bracket has to be closed even when the copy ends in an exception; otherwise the
  // list would stay silent from then on.
  EXPECT_EQ(Others.UpdateCount(), 0);
}

}  // namespace
}  // namespace kvr
