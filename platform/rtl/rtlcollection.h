// Collections: a list that owns items of one class, numbers them by position, tells itself when an
// item changes and lets a run of changes be bracketed into one notice. The definition and parameter
// lists of the data layer are collections. A collection and its items belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlpersistent.h"

namespace kvr {

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  TCollectionItem() = default;
  std::u16string ClassName() const override { return u"TCollectionItem"; }

  // The collection that owns this item; nullptr while it is in none.
  TCollection* Collection() const { return FCollection; }
  // Position in the collection (0-based); -1 while in none.
  int32_t Index() const;
  // Moves the item to Value within its collection (ERangeError outside the list).
  void SetIndex(int32_t Value);
  // The name lists and messages show; the base answers the class name.
  virtual std::u16string DisplayName() const { return ClassName(); }

 protected:
  // Tells the collection that this item (or, with AllItems, the whole list) changed.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

class TCollection : public TPersistent {
 public:
  TCollection() = default;
  // Frees the items, last first; no Update notice is sent while the collection dies.
  ~TCollection() override;
  std::u16string ClassName() const override { return u"TCollection"; }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The item at Index; ERangeError outside 0 to Count() - 1.
  TCollectionItem* Items(int32_t Index) const;

  // Appends a new item of the collection's class (NewItem) and answers it.
  TCollectionItem* Add();
  // Frees the item at Index (ERangeError outside the list).
  void Delete(int32_t Index);
  // Takes Item out of the list and hands it to the caller; nullptr when Item is not in this collection.
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* Item);
  // Frees every item inside one update bracket.
  void Clear();

  // Changes between BeginUpdate and the outermost EndUpdate send one Update(nullptr) at that end.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  // A TCollection source: new items of this collection's class replace these, each copied from the
  // source's item at its position through the item's Assign, inside one update bracket. Other sources
  // go to the base rule.
  void Assign(const TPersistent* Source) override;

 protected:
  // Takes Item in at Index (Count() appends); Item must be in no collection. Answers it. Derived lists
  // offer it typed, so that every item is of their class.
  TCollectionItem* InsertItem(int32_t Index, std::unique_ptr<TCollectionItem> Item);
  // Makes one item of the collection's class.
  virtual std::unique_ptr<TCollectionItem> NewItem() const = 0;
  // Called after a change outside an update bracket: Item changed, or with nullptr the list as a whole.
  virtual void Update(TCollectionItem* Item) { (void)Item; }
  // Called after Item came into the list and before it leaves it.
  virtual void Added(TCollectionItem& Item) { (void)Item; }
  virtual void Deleting(TCollectionItem& Item) { (void)Item; }
  // Runs Update(Item) unless an update bracket is open; then the change is only remembered.
  void Changed(TCollectionItem* Item);

 private:
  friend class TCollectionItem;
  void CheckIndex(int32_t Index) const;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int32_t FUpdateCount = 0;
  bool FDestroying = false;
};

}  // namespace kvr
