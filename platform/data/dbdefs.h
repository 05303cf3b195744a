// The base of the field- and index-definition lists: named items, lookup by name ignoring case, the
// owning data set that refills a list when it is out of date and hears of every change, and the
// splitting of field lists ("A;B;C"). A list belongs to its data set's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlcollection.h"

namespace kvr {

// What a definition list needs of the data set that owns it; the data set implements it.
class TDefsOwner {
 public:
  // Refills the data set's field definitions from its source.
  virtual void InitFieldDefs() = 0;
  // Refills the data set's index definitions from its source.
  virtual void UpdateIndexDefs() = 0;
  // Sender, one of the data set's definition lists, changed.
  virtual void DefChanged(TObject* Sender) = 0;

 protected:
  ~TDefsOwner() = default;
};

// The names of a field list: split at ';', blanks around each name dropped, empty names skipped.
std::vector<std::u16string_view> SplitFieldNames(std::u16string_view Fields);
// True when Name is among Fields (a field list), ignoring case.
bool FieldListContains(std::u16string_view Fields, std::u16string_view Name);

class TNamedItem : public TCollectionItem {
 public:
  std::u16string ClassName() const override { return u"TNamedItem"; }
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value);
  std::u16string DisplayName() const override { return FName; }

 private:
  std::u16string FName;
};

class TDefCollection : public TCollection {
 public:
  // DataSet may be nullptr for a list that belongs to no data set.
  explicit TDefCollection(TDefsOwner* DataSet) : FDataSet(DataSet) {}
  std::u16string ClassName() const override { return u"TDefCollection"; }

  TDefsOwner* DataSet() const { return FDataSet; }
  // True once the list has been filled from the data set's source; the data set clears it when the
  // source changes, so that the next Update refills the list.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }

  // Position of the first item named Name ignoring case; -1 for none.
  int32_t IndexOf(std::u16string_view Name) const;
  // The first item named Name ignoring case, or nullptr.
  TNamedItem* Find(std::u16string_view Name) const;

 protected:
  // Every change goes to the data set's DefChanged.
  void Update(TCollectionItem* Item) override;
  // The data set as an object, for the component name of errors (nullptr when none).
  const TPersistent* ErrorSource() const;
  // When not Updated, has the data set refill the list through Refill and then marks it Updated. A call
  // made by the refill itself does nothing; a refill that raises leaves the list not Updated.
  void RefillThrough(void (TDefsOwner::*Refill)());

 private:
  TDefsOwner* FDataSet;
  bool FUpdated = false;
  bool FRefilling = false;
};

}  // namespace kvr
