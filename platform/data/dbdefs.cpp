/*
 * Implements the named definition list: lookup by name, splitting of field lists and refilling on
 * demand. A change to an item reaches the data set through Update, while RefillThrough calls the
 * data set the other way, guarded by two flags.
 */
#include "platform/data/dbdefs.h"

#include "platform/rtl/rtlstrings.h"

namespace kvr {

// The names are views into the caller's text, so that text must outlive the result.
std::vector<std::u16string_view> SplitFieldNames(std::u16string_view Fields) {
  std::vector<std::u16string_view> Names;
  std::size_t Start = 0;
  while (Start <= Fields.size()) {
    std::size_t End = Fields.find(u';', Start);
    if (End == std::u16string_view::npos) End = Fields.size();
    const std::u16string_view Name = Trim(Fields.substr(Start, End - Start));
    if (!Name.empty()) Names.push_back(Name);
    // After the last name End is the size, so Start passes it and the loop ends.
    Start = End + 1;
  }
  return Names;
}

bool FieldListContains(std::u16string_view Fields, std::u16string_view Name) {
  for (std::u16string_view Each : SplitFieldNames(Fields))
    if (CompareText(Each, Trim(Name)) == 0) return true;
  return false;
}

void TNamedItem::SetName(const std::u16string& Value) {
  if (Value == FName) return;
  FName = Value;
  Changed(false);
}

int32_t TDefCollection::IndexOf(std::u16string_view Name) const {
  for (int32_t I = 0; I < Count(); ++I) {
    const auto* Item = dynamic_cast<const TNamedItem*>(Items(I));
    if (Item != nullptr && CompareText(Item->Name(), Name) == 0) return I;
  }
  return -1;
}

TNamedItem* TDefCollection::Find(std::u16string_view Name) const {
  const int32_t At = IndexOf(Name);
  return At < 0 ? nullptr : dynamic_cast<TNamedItem*>(Items(At));
}

void TDefCollection::Update(TCollectionItem* Item) {
  (void)Item;
  if (FDataSet != nullptr) FDataSet->DefChanged(this);
}

void TDefCollection::RefillThrough(void (TDefsOwner::*Refill)()) {
  // FRefilling stops the recursion when the refill itself asks for an update.
  if (FUpdated || FRefilling || FDataSet == nullptr) return;
  FRefilling = true;
  try {
    (FDataSet->*Refill)();
  } catch (...) {
    // Left set, the flag would turn every later call into a no-op.
    FRefilling = false;
    throw;
  }
  FRefilling = false;
  FUpdated = true;
}

const TPersistent* TDefCollection::ErrorSource() const { return dynamic_cast<const TPersistent*>(FDataSet); }

}  // namespace kvr
