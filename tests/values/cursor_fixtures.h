// A cursor for tests of the code that makes and hands out cursors: it records what its creator does
// with it and reads nothing.
#pragma once

#include <string_view>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcursor.h"

namespace kvr::test {

// A cursor that only records what its creator does with it: the active index it is given, and the
// columns it maps (a copy of the table's column list, as a local cursor takes them). FailActiveIndex
// makes choosing the index raise.
class TRecordingCursor : public TKVRCursor {
 public:
  TRecordingCursor(TKVRColumns& TableColumns, std::u16string_view Name, bool ReadOnly, bool Exclusive, bool Indexed)
      : TKVRCursor(Name, csAnsi, ReadOnly, Exclusive), IsIndexed(Indexed) {
    Columns().Assign(TableColumns, true);
    ++Alive;
  }
  ~TRecordingCursor() override { --Alive; }

  int32_t ActiveIndex() override { return Active; }
  void SetActiveIndex(int32_t Value) override {
    if (FailActiveIndex) throw EKVRException(401, u"The index does not exist");
    Active = Value;
    ActiveSet = true;
  }
  bool RangeInEffect() override { return false; }
  TKVRKeyValues* RangeStartValues() override { return nullptr; }
  TKVRKeyValues* RangeEndValues() override { return nullptr; }
  bool FiltersInEffect() override { return false; }
  double FilterExecutionTime() override { return 0; }
  int32_t RowNumber() override { return 0; }
  void SetRowNumber(int32_t) override {}
  int32_t RowCount() override { return 0; }
  int32_t TotalRowCount() override { return 0; }
  void ReadCurrentRow(TKVRCursorRow&) override {}
  void MoveNext() override {}
  void MovePrior() override {}
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  void EvaluateExpression(TKVRExprToken*, TKVRRowValues&, TKVRValue&) override {}
  std::u16string GetCollationName(int32_t) override { return u""; }
  void First() override {}
  void Next() override {}
  void Prior() override {}
  void Last() override {}
  bool Refresh() override { return false; }
  void GetCurrentRow(TKVRCursorRow&, bool) override {}
  bool Insert(TKVRCursorRow&) override { return false; }
  bool Update(TKVRCursorRow&) override { return false; }
  bool Delete(TKVRCursorRow&) override { return false; }
  void Cancel(TKVRCursorRow&) override {}
  void Flush() override {}
  bool SetToBookmark(TKVRKeyValues&) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TKVRRowValues&) override {}
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }
  bool Find(TKVRKeyValues&, bool, bool) override { return false; }
  void SetRange(TKVRKeyValues&, TKVRKeyValues&) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  int32_t CreateFilter(std::u16string_view, const TKVRFilterOptions&) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TKVRStream&, int32_t) override {}
  void SaveToStream(TKVRStream&, bool) override {}
  void Import(const TKVRTextFileOptions&) override {}
  void Export(const TKVRTextFileOptions&) override {}
  void Copy(TKVRCursor&) override {}
  void Empty(bool) override {}
  TKVRCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions) override {}
  void CancelCachedUpdates() override {}

  bool IsIndexed;
  int32_t Active = -1;
  bool ActiveSet = false;
  static inline bool FailActiveIndex = false;
  static inline int32_t Alive = 0;
};

}  // namespace kvr::test
