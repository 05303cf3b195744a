// The data-access vocabulary every data set shares (engine, in-memory and test data sets alike): field
// types, data-set states, parameter kinds, update kinds and the option sets. Field-type ordinals are
// stored by the framework, so they never change. Plain constants; any thread.
#pragma once

#include <cstdint>

#include "platform/rtl/rtlparamtype.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

// Ordinals are fixed: stored layouts and the parameter windows keep them as numbers. Ordinals not
// listed are unused here.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftTypedBinary = 21,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
  ftLongWord = 40,
  ftShortint = 41,
  ftByte = 42,
  ftSingle = 43
};
using TFieldTypes = TSet<TFieldType, 64>;

// Types whose value is a stream of bytes or text rather than a fixed-size value.
bool IsBlobFieldType(TFieldType DataType);

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
using TFieldKinds = TSet<TFieldKind, 8>;

// The flag a record buffer carries about the record it holds.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// What a data set tells its data links.
enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange
};

using TParamTypes = TSet<TParamType, 8>;

enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption, 8>;

enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption, 8>;

enum TUpdateKind : uint8_t { ukModify = 0, ukInsert = 1, ukDelete = 2 };

enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };
using TUpdateStatusSet = TSet<TUpdateStatus, 8>;

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

enum TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
using TIndexOptions = TSet<TIndexOption, 8>;

// Attributes of a field definition.
enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute, 8>;

}  // namespace kvr
