// The interpreter's run-time values: what stands behind routine parameters, dynamic parameters,
// variables, arrays, row values, trigger row variables, column and select-column references and
// aggregates once the local evaluator has prepared a token. Contained values keep their own datum;
// reference values keep none and read and write the value they stand for, in place. Each value
// belongs to its token; one thread at a time (the one holding the session).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrvalues.h"

namespace kvr {

class TKVRCursorValue;
class TKVRExprToken;
class TKVRLocalExprEvaluator;
class TKVRRowValues;

// The parameter kind a parameter token declares (toINPUT 1, toOUTPUT 2, toINPUTOUTPUT 3, toRESULT 4,
// otherwise 0).
int32_t ParamTypeOfToken(const TKVRExprToken& Token);

// A parameter in a routine head (ttPARAM) or of a dynamically prepared statement (ttDYNPARAM): named,
// of the kind and type the token declares.
class TKVRRoutineParamValue : public TKVRParamValue {
 public:
  TKVRRoutineParamValue(int32_t CharacterSetToUse, TKVRExprToken& Token);
  TKVRExprToken& Token() const { return FToken; }

 private:
  TKVRExprToken& FToken;
};

class TKVRDynamicParamValue : public TKVRRoutineParamValue {
 public:
  using TKVRRoutineParamValue::TKVRRoutineParamValue;
};

// A declared scalar variable, and every array element: keeps to its declared length; its errors
// name the variable.
class TKVRVariableValue : public TKVRContainedValue {
 public:
  TKVRVariableValue(int32_t CharacterSetToUse, TKVRExprToken& Token);

  [[noreturn]] void RaiseTruncationError(std::u16string_view Text, bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(std::u16string_view Text, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(std::u16string_view Text, bool IncludeValue) override;

 private:
  TKVRExprToken& FToken;
};

// The element slots of one array; an element is made on first use.
class TKVRArrayValues : public TKVRValues {
 public:
  TKVRArrayValues(int32_t CharacterSetToUse, TKVRExprToken& Token, int32_t MaximumCardinality);

  // A new NULL variable typed from the array's token, owned by the caller.
  TKVRValue* CreateValue(int32_t Index) override;
  // The count, and the capacity with it.
  void SetCount(int32_t Value) override;

 private:
  TKVRExprToken& FToken;
};

// A declared array variable (ttARRAY).
class TKVRArrayValuesValue : public TKVRContainedValue {
 public:
  // The maximum cardinality is the already evaluated cardinality clause of the array's DECLARE (0
  // when there is none).
  TKVRArrayValuesValue(int32_t CharacterSetToUse, TKVRExprToken& Token);

  // Element Index (1 to the maximum cardinality), made NULL on first use; RaiseIndexError otherwise.
  TKVRValue& GetValue(int32_t Index);
  TKVRValue& Value(int32_t Index) { return GetValue(Index); }
  int32_t MaximumCardinality() const { return FArrayValues->Count(); }
  // The position of the last element in use; 0 when none is.
  int32_t Cardinality() const;
  // From another array: its number of slots, and a copy of each of its elements in use (elements made
  // as needed; positions empty there keep theirs). Any other value goes to every position.
  void Assign(TKVRValue& FromValue) override;
  // Error 1011 "An error occurred with the array <name> (The value <Index> is out of the range of
  // permissible index values)".
  [[noreturn]] virtual void RaiseIndexError(int32_t Index);

 private:
  TKVRExprToken& FToken;
  std::unique_ptr<TKVRArrayValues> FArrayValues;
};

// A reference to the value of the declaration or parameter token a reference token names (its
// source token): parameters, variables, arrays, cursors and statements. Type, sub-type and scale
// come from the source token, the collation from the reference token (the source's for cursors and
// statements).
class TKVRSourceReferenceValue : public TKVRReferenceValue {
 public:
  TKVRSourceReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& Token);
  // The source token's value, made when the source has none yet.
  TKVRValue* GetReferencedValue() override;
  TKVRExprToken& Token() const { return FToken; }

 protected:
  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
};

class TKVRRoutineParamReferenceValue : public TKVRSourceReferenceValue {
 public:
  using TKVRSourceReferenceValue::TKVRSourceReferenceValue;
  // The kind of the parameter referred to.
  int32_t ParamType();
};

class TKVRDynamicParamReferenceValue : public TKVRRoutineParamReferenceValue {
 public:
  using TKVRRoutineParamReferenceValue::TKVRRoutineParamReferenceValue;
  // Takes type, sub-type and scale from the parameter's value again, once its type is settled.
  void UpdateTypeInformation();
};

class TKVRVariableReferenceValue : public TKVRSourceReferenceValue {
 public:
  using TKVRSourceReferenceValue::TKVRSourceReferenceValue;
};

class TKVRArrayValuesReferenceValue : public TKVRSourceReferenceValue {
 public:
  using TKVRSourceReferenceValue::TKVRSourceReferenceValue;
  TKVRArrayValuesValue& ArrayValue();
  int32_t Cardinality() { return ArrayValue().Cardinality(); }
};

// array[index]: the index expression is evaluated at every access.
class TKVRArrayElementReferenceValue : public TKVRSourceReferenceValue {
 public:
  TKVRArrayElementReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                 TKVRExprToken& Token);
  TKVRValue* GetReferencedValue() override;

 private:
  TKVRExprToken* FIndexToken;
};

class TKVRCursorReferenceValue : public TKVRSourceReferenceValue {
 public:
  TKVRCursorReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& Token);
};

class TKVRStatementReferenceValue : public TKVRSourceReferenceValue {
 public:
  TKVRStatementReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                              TKVRExprToken& Token);
};

// A trigger's old-row or new-row variable: a whole row, set by trigger execution; it has no scalar
// value (read as a scalar it is NULL).
class TKVRRowVariableValue : public TKVRReferenceValue {
 public:
  TKVRRowVariableValue(int32_t CharacterSetToUse, TKVRExprToken& Token);
  TKVRValue* GetReferencedValue() override { return &FNone; }
  TKVRRowValues* RowValues() const { return FRowValues; }
  void SetRowValues(TKVRRowValues* Value) { FRowValues = Value; }

 private:
  TKVRExprToken& FToken;
  TKVRRowValues* FRowValues = nullptr;
  TKVRContainedValue FNone;
};

// A row value constructor: a parenthesised list of expressions, its elements.
class TKVRRowValueValue : public TKVRContainedValue {
 public:
  TKVRRowValueValue(int32_t CharacterSetToUse, TKVRExprToken& Token);

  bool AnyNull() override;
  // Every element that is not a constant becomes NULL.
  void Clear() override;
  // From another row value, element by element; from a single-row sub-query, from its current result
  // row; other values are ignored.
  void Assign(TKVRValue& FromValue) override;
  // Against another row value or a sub-query's current row: the first non-zero element comparison;
  // against anything else -1.
  int32_t Compare(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                  int32_t CompareCollation) override;

 private:
  TKVRExprToken& FToken;
};

// A column of the current row: of the row being checked or computed, of the cursor behind its FROM
// source, or of a trigger's old or new row.
class TKVRColumnReferenceValue : public TKVRReferenceValue {
 public:
  TKVRColumnReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& Token);
  TKVRValue* GetReferencedValue() override;
  // As the reference value's, with this class's look-up called directly (a join's key read per row).
  TKVRValue& DatumSource() override;
  // Error 1011 "An error occurred with the row <RowName> (The row value cannot be referenced in an
  // <operation> operation)".
  [[noreturn]] virtual void RaiseRowReferenceError(std::u16string_view RowName);

 private:
  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
  // What a token that refers to no row reads: NULL.
  TKVRContainedValue FNone;
  // The source's value last looked at and its cursor value (nullptr: not a cursor), so that a
  // column read per row and per key comparison does not cast again. A source token's value is made
  // once by its kind, so the pair only changes with the token or its value.
  const TKVRExprToken* FLinkedSource = nullptr;
  const TKVRValue* FLinkedValue = nullptr;
  TKVRCursorValue* FLinkedCursor = nullptr;
};

// A select-list column as ORDER BY or HAVING refer to it: its value in the result row.
class TKVRSelectColumnReferenceValue : public TKVRReferenceValue {
 public:
  TKVRSelectColumnReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                 TKVRExprToken& Token);
  TKVRValue* GetReferencedValue() override;

 private:
  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
  TKVRContainedValue FNone;
};

// The sorted copies of the values one aggregate has seen for one group.
class TKVRAggregateValues : public TKVRBaseObject {
 public:
  explicit TKVRAggregateValues(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}
  TKVRAggregateValues(const TKVRAggregateValues&) = delete;
  TKVRAggregateValues& operator=(const TKVRAggregateValues&) = delete;

  int32_t NumValues() const { return static_cast<int32_t>(FValues.size()); }
  // With Distinct and an equal value present: false, nothing added. Otherwise a copy is inserted at its
  // sorted place; true when no equal value was there.
  bool AddValue(TKVRValue& ValueToAdd, bool Distinct);
  // The values as text in sorted order, joined by Delimiter.
  std::u16string GetValuesAsString(std::u16string_view Delimiter);
  void FreeValues() { FValues.clear(); }

 private:
  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TKVRContainedValue>> FValues;
  std::u16string FText;
};

// An aggregate function: its running result is a value of the context's result row (of an own value
// when there is no result row); the value lists of DISTINCT and ORDERED aggregates are kept per
// result row.
class TKVRAggregateFunctionReferenceValue : public TKVRReferenceValue {
 public:
  TKVRAggregateFunctionReferenceValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                      TKVRExprToken& Token);
  TKVRValue* GetReferencedValue() override;
  // When the running result is NULL and the group's list is not, the list is emptied first (a new group
  // reuses the row); then the list's AddValue.
  bool AddValue(TKVRValue& ValueToAdd, bool Distinct);
  std::u16string GetValuesAsString(std::u16string_view Delimiter) { return CurrentValues().GetValuesAsString(Delimiter); }

 private:
  // The list of the current result row.
  TKVRAggregateValues& CurrentValues();

  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
  // Bit n carries the list of result row n; rows without a number yet share FNewRowValues.
  TKVRSparseBitmap FRowValues{true, true, 0};
  std::unique_ptr<TKVRAggregateValues> FNewRowValues;
  // The running result while no result row is given.
  TKVRContainedValue FOwnResult;
};

}  // namespace kvr
