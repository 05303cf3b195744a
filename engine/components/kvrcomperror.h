// The error the data-access components raise for engine failures, the exchange of parameter
// definitions and values between the platform's parameter lists and the engine's parameter values,
// and the abstract object that applies a data set's cached updates.
// Stateless functions; a parameter list and a value list are used by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/kvrerror.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbparams.h"
#include "platform/data/dbtypes.h"

namespace kvr {

class TKVRParamValue;
class TKVRParamValues;

// The code of a failure that did not come out of the engine.
constexpr int32_t KVR_ERROR_COMPONENT_OTHER = 9999;

// An engine failure as the components report it. Message() is the cause's message exactly as it was
// (for an engine error it carries the "Kestrel Error #<code> " prefix, which callers parse);
// ErrorMsg() is the message without that prefix.
class EKVRError : public EDatabaseError {
 public:
  // From an EKVRException: its code, message, line and column. From any other cause: code 9999,
  // ErrorMsg the cause's message, line and column 0. From an EKVRError: its figures.
  explicit EKVRError(const std::exception& Cause, std::u16string ComponentName = {});

  int32_t ErrorCode() const { return FErrorCode; }
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }

 private:
  int32_t FErrorCode = KVR_ERROR_COMPONENT_OTHER;
  std::u16string FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
};

// Raises what the components raise for the exception being handled (call inside a catch block):
// the engine's silent abort becomes EAbort, an EAbort or EDatabaseError passes unchanged, anything
// else becomes EKVRError naming Component.
[[noreturn]] void RaiseComponentError(const TPersistent* Component);

// Runs Call and applies the rule of RaiseComponentError to whatever it raises. Every engine call of
// the components goes through here.
template <class F>
decltype(auto) CallEngine(const TPersistent* Component, F&& Call) {
  try {
    return std::forward<F>(Call)();
  } catch (...) {
    RaiseComponentError(Component);
  }
}

// EConvertError with Message as given.
[[noreturn]] void RaiseConvertError(std::u16string_view Message);

// ---- Field types and engine data types ----

int32_t FieldTypeToDataType(TFieldType FieldType);
int32_t FieldTypeToSubType(TFieldType FieldType);
// 1-4 to ptInput..ptResult, anything else ptUnknown.
TParamType EngineToParamType(int32_t ParamType);
// The field type a parameter takes from an engine value of DataType, SubType and CharacterSet
// (0 ANSI, 1 Unicode), as the data sets see it: a Unicode GUID stays ftWideString.
TFieldType DataTypeToFieldType(int32_t DataType, int32_t SubType, int32_t CharacterSet);

// ---- Exchange (item i of the parameter list matches value i of the engine list) ----

// Size := the value's scale for a Decimal, else 0; then DataType from the value, set only when it
// differs.
void SetParamDataTypeFromValue(TParam& Param, TKVRParamValue& Value);
// Appends a parameter of the value's kind (0 makes ptUnknown), name and type inside one update of
// Params; a failure takes the new parameter out again and passes on.
void AddParamFromValue(TParams& Params, TKVRParamValue& Value);
// Adds a parameter for each value past the list's end; earlier parameters keep names and values and
// take the value's type.
void MergeParamsFromValues(TParams& Params, TKVRParamValues& Values);
// Every value becomes null; then for each position below both counts the value takes the name, the
// parameter's type when the value's type is open (0), and the parameter's value for ptInput and
// ptInputOutput.
void AssignParamsToValues(TParams& Params, TKVRParamValues& Values);
// Output, input-output and result parameters take the value at their position.
void AssignOutputValuesToParams(TParams& Params, TKVRParamValues& Values);
// The value list becomes one new value per parameter, carrying name, kind, type, size and value.
void LoadValuesFromParams(TParams& Params, TKVRParamValues& Values);
// The parameter list becomes one parameter per value, as a server procedure's handler sees them:
// GUID values give ftGuid whatever their character set.
void LoadParamsFromValues(TParams& Params, TKVRParamValues& Values);
// Values at the positions of output, input-output and result parameters take the parameter's value.
void StoreOutputParamsToValues(TParams& Params, TKVRParamValues& Values);
// Every ptUnknown parameter becomes ptInput.
void DefaultParamsToInput(TParams& Params);

class TDataSet;

// Applies the cached modification, insertion or deletion of the data set it serves.
class TKVRDataSetUpdateObject : public TComponent {
 public:
  explicit TKVRDataSetUpdateObject(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TKVRDataSetUpdateObject"; }

  // The data set served; nullptr for none.
  virtual TDataSet* DataSet() const = 0;
  virtual void SetDataSet(TDataSet* Value) = 0;
  // The base raises EAbstractError.
  virtual void Apply(TUpdateKind UpdateKind);
};

}  // namespace kvr
