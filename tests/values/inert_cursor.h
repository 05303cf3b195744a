// A cursor base for tests: every abstract operation answers inertly (no rows, nothing found, nothing
// kept), so a test cursor overrides only the operations its test reaches.
#pragma once

#include <string>
#include <string_view>

#include "engine/values/kvrcursor.h"

namespace kvr::test {

// Stubs the cursor interface without adding any state: void operations return with their arguments
// untouched, and the others return a fixed zero, false, null or empty text. No call affects a
// later one, so they may come in any order. What the base class holds still works, such as the
// column list that TRecordingCursor fills; that class also supplies the active index, blob and
// Locate operations, which are not defined here.
class TInertCursor : public TKVRCursor {
 public:
  using TKVRCursor::TKVRCursor;

  bool RangeInEffect() override { return false; }
  // Null agrees with RangeInEffect being false; a subclass that reports a range should override
  // all three together.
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
  // The result value is not written, so the caller reads whatever it held before, not NULL.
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
  bool Find(TKVRKeyValues&, bool, bool) override { return false; }
  void SetRange(TKVRKeyValues&, TKVRKeyValues&) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  // Each filter gets the same number 0, so a test that tells filters apart needs its own override.
  int32_t CreateFilter(std::u16string_view, const TKVRFilterOptions&) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  // Consumes no bytes: the stream's position stays where the caller left it.
  void LoadFromStream(TKVRStream&, int32_t) override {}
  void SaveToStream(TKVRStream&, bool) override {}
  void Import(const TKVRTextFileOptions&) override {}
  void Export(const TKVRTextFileOptions&) override {}
  void Copy(TKVRCursor&) override {}
  void Empty(bool) override {}
  TKVRCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions) override {}
  void CancelCachedUpdates() override {}
};

}  // namespace kvr::test
