// A cursor for tests of the code that makes and hands out cursors: it records what its creator does
// with it and reads nothing.
#pragma once

#include <string_view>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcursor.h"
#include "tests/values/inert_cursor.h"

namespace kvr::test {

// A cursor that only records what its creator does with it: the active index it is given, and the
// columns it maps (a copy of the table's column list, as a local cursor takes them). FailActiveIndex
// makes choosing the index raise.
class TRecordingCursor : public TInertCursor {
 public:
  TRecordingCursor(TKVRColumns& TableColumns, std::u16string_view Name, bool ReadOnly, bool Exclusive, bool Indexed)
      : TInertCursor(Name, csAnsi, ReadOnly, Exclusive), IsIndexed(Indexed) {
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
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }

  bool IsIndexed;
  int32_t Active = -1;
  bool ActiveSet = false;
  static inline bool FailActiveIndex = false;
  static inline int32_t Alive = 0;
};

}  // namespace kvr::test
