/*
 * Sorts field types into stream-valued and fixed-size ones; unlisted types, ftUnknown included,
 * answer false.
 */
#include "platform/data/dbtypes.h"

namespace kvr {

bool IsBlobFieldType(TFieldType DataType) {
  switch (DataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftTypedBinary:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

}  // namespace kvr
