// Index definitions: the indexes a data set's source offers (name, field list, descending and
// case-insensitive fields, options) and the choice of an index that serves a list of fields. The list
// belongs to its data set and to that data set's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/dbdefs.h"
#include "platform/data/dbtypes.h"

namespace kvr {

class TIndexDef : public TNamedItem {
 public:
  std::u16string ClassName() const override { return u"TIndexDef"; }

  // Field lists are names split by ';'.
  const std::u16string& Fields() const { return FFields; }
  void SetFields(const std::u16string& Value);
  // The fields of Fields that sort descending.
  const std::u16string& DescFields() const { return FDescFields; }
  void SetDescFields(const std::u16string& Value);
  // The fields of Fields that compare ignoring case.
  const std::u16string& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const std::u16string& Value);
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value);
  // True when the index compares Field ignoring case (ixCaseInsensitive, or Field in CaseInsFields).
  bool FieldIsCaseInsensitive(std::u16string_view Field) const;

  void Assign(const TPersistent* Source) override;

 private:
  std::u16string FFields;
  std::u16string FDescFields;
  std::u16string FCaseInsFields;
  TIndexOptions FOptions;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDefsOwner* DataSet) : TDefCollection(DataSet) {}
  std::u16string ClassName() const override { return u"TIndexDefs"; }

  TIndexDef* Items(int32_t Index) const { return static_cast<TIndexDef*>(TDefCollection::Items(Index)); }
  TIndexDef* AddIndexDef();
  TIndexDef* Add(const std::u16string& Name, const std::u16string& Fields, TIndexOptions Options = {});
  // The first index named Name ignoring case; raises EDatabaseError "Index '%s' not found" naming the
  // data set when there is none.
  TIndexDef* Find(std::u16string_view Name) const;
  // An index whose leading fields are Fields, in that order (names ignoring case); expression indexes
  // have no field list and never serve. An index on exactly Fields is preferred to a longer one and,
  // for a case-sensitive request, one that compares those fields with case to one that ignores it;
  // among equals the first in the list. With CaseInsensitive only an index that ignores case on every
  // one of Fields serves. nullptr when none serves or Fields names no field.
  TIndexDef* GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive) const;
  // GetIndexForFields(Fields, false), raising EDatabaseError "No index for fields '%s'" (Fields as
  // given) naming the data set when none serves.
  TIndexDef* FindIndexForFields(std::u16string_view Fields) const;
  // Refills the list through the data set's UpdateIndexDefs when it is not Updated; afterwards Updated.
  void Update();

 protected:
  std::unique_ptr<TCollectionItem> NewItem() const override { return std::make_unique<TIndexDef>(); }
};

// A new list, of no data set, with copies of the definitions of Defs (after its Update) that have any
// of IndexTypes; every one when IndexTypes is empty.
std::unique_ptr<TIndexDefs> SelectIndexDefs(TIndexDefs& Defs, TIndexOptions IndexTypes);

}  // namespace kvr
