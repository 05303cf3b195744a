/*
 * Keeps an owned, ordered list of items and reports changes to it through one gate. Insertion and
 * extraction keep the list and the item's back pointer in step, call the Added or Deleting hook,
 * then report the whole list. The gate passes a report on to Update only when no bracket is open
 * and the collection is not being destroyed; Clear and Assign use brackets to merge their reports
 * into one.
 */
#include "platform/rtl/rtlcollection.h"

#include <algorithm>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

int32_t TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& Items = FCollection->FItems;
  for (std::size_t I = 0; I < Items.size(); ++I)
    if (Items[I].get() == this) return static_cast<int32_t>(I);
  return -1;
}

void TCollectionItem::SetIndex(int32_t Value) {
  const int32_t Current = Index();
  if (Current < 0 || Current == Value) return;
  FCollection->CheckIndex(Value);
  auto& Items = FCollection->FItems;
  std::unique_ptr<TCollectionItem> Self = std::move(Items[Current]);
  // Value counts positions after the removal: moving A in A B C D to 2 gives B C A D.
  Items.erase(Items.begin() + Current);
  Items.insert(Items.begin() + Value, std::move(Self));
  Changed(true);
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection != nullptr) FCollection->Changed(AllItems ? nullptr : this);
}

TCollection::~TCollection() {
  FDestroying = true;
  while (!FItems.empty()) {
    std::unique_ptr<TCollectionItem> Last = std::move(FItems.back());
    FItems.pop_back();
    // Cleared before the item is freed, so a Changed call from its destructor does not reach the
    // dying collection.
    Last->FCollection = nullptr;
  }
}

void TCollection::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
}

TCollectionItem* TCollection::Items(int32_t Index) const {
  CheckIndex(Index);
  return FItems[Index].get();
}

TCollectionItem* TCollection::Add() { return InsertItem(Count(), NewItem()); }

TCollectionItem* TCollection::InsertItem(int32_t Index, std::unique_ptr<TCollectionItem> Item) {
  if (!Item || Item->FCollection != nullptr) throw EConvertError(u"Cannot insert an item that is in a collection");
  if (Index < 0 || Index > Count()) throw ERangeError();
  TCollectionItem* Result = Item.get();
  FItems.insert(FItems.begin() + Index, std::move(Item));
  // Set before Added, so the hook can already ask the item for its collection and index.
  Result->FCollection = this;
  Added(*Result);
  Changed(nullptr);
  return Result;
}

void TCollection::Delete(int32_t Index) {
  CheckIndex(Index);
  // The returned owner is dropped here, which frees the item after the change notice.
  Extract(FItems[Index].get());
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* Item) {
  auto At = std::find_if(FItems.begin(), FItems.end(), [Item](const auto& Each) { return Each.get() == Item; });
  if (Item == nullptr || At == FItems.end()) return nullptr;
  Deleting(*Item);
  // Deleting may have changed the list; look again.
  At = std::find_if(FItems.begin(), FItems.end(), [Item](const auto& Each) { return Each.get() == Item; });
  std::unique_ptr<TCollectionItem> Result = std::move(*At);
  FItems.erase(At);
  Result->FCollection = nullptr;
  Changed(nullptr);
  return Result;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) Delete(Count() - 1);
  } catch (...) {
    // Closes the bracket on failure too; otherwise the count would stay raised and hold back later
    // notices.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) Changed(nullptr);
}

void TCollection::Changed(TCollectionItem* Item) {
  if (FUpdateCount == 0 && !FDestroying) Update(Item);
}

void TCollection::Assign(const TPersistent* Source) {
  const auto* From = dynamic_cast<const TCollection*>(Source);
  if (From == nullptr || From == this) {
    if (From == this) return;
    TPersistent::Assign(Source);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    for (const auto& Each : From->FItems) {
      std::unique_ptr<TCollectionItem> Copy = NewItem();
      TCollectionItem* Made = InsertItem(Count(), std::move(Copy));
      // Copied after insertion, so change reports from the item's Assign fall into the open
      // bracket.
      Made->Assign(Each.get());
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace kvr
