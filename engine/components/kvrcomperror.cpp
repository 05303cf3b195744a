/*
 * Turns engine failures into database-component errors and moves parameters between the component
 * side (TParams) and the engine side (TKVRParamValues). Two mapping functions translate field
 * types to an engine data type plus subtype, and a third goes back with the help of the character
 * set; the copying functions build on them. For a call to the engine, values are filled from
 * parameters and outputs are copied back afterwards; the opposite pair builds parameters from
 * values and later stores their outputs. Parameters and values are paired by position, not by
 * name, so both lists must keep the same order.
 */
#include "engine/components/kvrcomperror.h"

#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

namespace {

std::u16string MessageOf(const std::exception& Cause) {
  if (const auto* E = dynamic_cast<const Exception*>(&Cause)) return E->Message();
  return Utf8ToUtf16(Cause.what());
}


// The cast relies on both sides numbering the kinds 1 to 4 alike. Anything outside that range
// becomes 0, which EngineToParamType turns back into ptUnknown.
int32_t ParamKindToEngine(TParamType Kind) {
  const int32_t K = static_cast<int32_t>(Kind);
  return (K >= 1 && K <= 4) ? K : 0;
}

// Size carries the scale of a Decimal and the length of every other type.
void SetValueTypeFromParam(TKVRParamValue& Value, const TParam& Param) {
  // The data type has to be set first, because the test below reads it back to decide what Size
  // means: an ftBCD parameter of size 4 gets scale 4, while an ftString of size 20 gets length 20.
  Value.SetDataType(FieldTypeToDataType(Param.DataType()));
  Value.SetSubType(FieldTypeToSubType(Param.DataType()));
  if (Value.DataType() == dtDecimal)
    Value.SetScale(Param.Size());
  else
    Value.SetLength(Param.Size());
}

}  // namespace

EKVRError::EKVRError(const std::exception& Cause, std::u16string ComponentName)
    : EDatabaseError(MessageOf(Cause), std::move(ComponentName)) {
  if (const auto* E = dynamic_cast<const EKVRException*>(&Cause)) {
    FErrorCode = E->ErrorCode();
    FErrorMsg = E->ErrorMsg();
    FErrorLine = E->ErrorLine();
    FErrorColumn = E->ErrorColumn();
  } else if (const auto* C = dynamic_cast<const EKVRError*>(&Cause)) {
    // Made again from itself (a handler passing one on), it keeps the engine's figures.
    FErrorCode = C->ErrorCode();
    FErrorMsg = C->ErrorMsg();
    FErrorLine = C->ErrorLine();
    FErrorColumn = C->ErrorColumn();
  } else {
    // Other causes carry no engine figures, so only the text is filled in; code, line and column
    // keep their initial values.
    FErrorMsg = Message();
  }
}

// Call this only from inside a catch handler: the bare throw picks up the exception being handled,
// and with none active the program terminates. The order of the handlers matters, since the
// std::exception one would otherwise catch the more specific types. It never returns normally.
void RaiseComponentError(const TPersistent* Component) {
  try {
    throw;
  } catch (const EKVRAbortException& E) {
    // An engine abort becomes EAbort, so callers have one type to handle for a cancelled
    // operation.
    throw EAbort(E.Message());
  } catch (const EAbort&) {
    throw;
  } catch (const EDatabaseError&) {
    // Already a database error, EKVRError included, so it goes on unchanged and is not wrapped a
    // second time.
    throw;
  } catch (const std::exception& E) {
    throw EKVRError(E, ComponentNameOf(Component));
  } catch (...) {
    throw EKVRError(Exception(u"Unknown failure"), ComponentNameOf(Component));
  }
}

void RaiseConvertError(std::u16string_view Message) { throw EConvertError(std::u16string(Message)); }

// Several field types share one engine type, so the mapping loses detail: ftCurrency becomes
// dtFloat, which comes back as ftFloat. Unlisted types give dtNone.
int32_t FieldTypeToDataType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar: case ftGuid:
      return dtCharacter;
    case ftSmallint: return dtSmallInt;
    case ftInteger: case ftWord: case ftAutoInc: return dtInteger;
    case ftBoolean: return dtBoolean;
    case ftFloat: case ftCurrency: return dtFloat;
    case ftBCD: return dtDecimal;
    case ftDate: return dtDate;
    case ftTime: return dtTime;
    case ftDateTime: return dtTimeStamp;
    case ftBytes: case ftVarBytes: return dtByte;
    case ftBlob: case ftGraphic: case ftTypedBinary: case ftMemo: case ftWideMemo: return dtLargeObject;
    case ftLargeint: return dtBigInt;
    default: return dtNone;
  }
}

int32_t FieldTypeToSubType(TFieldType FieldType) {
  switch (FieldType) {
    case ftFixedChar: case ftFixedWideChar: case ftBytes: return subFixedLength;
    case ftGuid: return subGUID;
    case ftMemo: case ftWideMemo: return subCLOB;
    default: return 0;
  }
}

TParamType EngineToParamType(int32_t ParamType) {
  return (ParamType >= 1 && ParamType <= 4) ? static_cast<TParamType>(ParamType) : ptUnknown;
}

// A nonzero CharacterSet selects the wide text types. For example, dtLargeObject with subCLOB
// gives ftMemo for character set 0 and ftWideMemo for any other. A character GUID with a nonzero
// set falls through to ftWideString.
TFieldType DataTypeToFieldType(int32_t DataType, int32_t SubType, int32_t CharacterSet) {
  const bool Unicode = CharacterSet != 0;
  switch (DataType) {
    case dtCharacter:
      if (SubType == subFixedLength) return Unicode ? ftFixedWideChar : ftFixedChar;
      if (SubType == subGUID && !Unicode) return ftGuid;
      return Unicode ? ftWideString : ftString;
    case dtByte:
      if (SubType == subFixedLength) return ftBytes;
      if (SubType == subGUID) return ftGuid;
      return ftVarBytes;
    case dtLargeObject:
      if (SubType == subCLOB) return Unicode ? ftWideMemo : ftMemo;
      return ftBlob;
    case dtBoolean: return ftBoolean;
    case dtSmallInt: return ftSmallint;
    case dtInteger: return ftInteger;
    case dtBigInt: return ftLargeint;
    case dtFloat: return ftFloat;
    case dtDecimal: return ftBCD;
    case dtDate: return ftDate;
    case dtTime: return ftTime;
    case dtTimeStamp: return ftDateTime;
    // Intervals have no field type of their own here and travel as plain integers; mapping them
    // forward again yields dtInteger or dtBigInt, not an interval.
    case dtYearMonthInterval: return ftInteger;
    case dtDayTimeInterval: return ftLargeint;
    default: return ftUnknown;
  }
}

void SetParamDataTypeFromValue(TParam& Param, TKVRParamValue& Value) {
  // Size is reset to 0 for everything but decimals, so a scale left from an earlier type does not
  // linger.
  Param.SetSize(Value.DataType() == dtDecimal ? Value.Scale() : 0);
  const TFieldType Type = DataTypeToFieldType(Value.DataType(), Value.SubType(), Value.CharacterSet());
  if (Param.DataType() != Type) Param.SetDataType(Type);
}

void AddParamFromValue(TParams& Params, TKVRParamValue& Value) {
  Params.BeginUpdate();
  try {
    // The unique_ptr owns the parameter until AddParam takes it, so a failure while typing it
    // frees it. The catch block keeps BeginUpdate and EndUpdate paired in that case.
    auto Param = std::make_unique<TParam>(Value.Name(), ftUnknown, EngineToParamType(Value.ParamType()));
    SetParamDataTypeFromValue(*Param, Value);
    Params.AddParam(std::move(Param));
  } catch (...) {
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
}

// With 3 parameters and 5 values, the first 3 are retyped and 2 are appended. Surplus parameters
// stay, and existing ones are not given the value's name or kind.
void MergeParamsFromValues(TParams& Params, TKVRParamValues& Values) {
  for (int32_t I = 0; I < Values.Count(); ++I) {
    if (I >= Params.Count())
      AddParamFromValue(Params, *Values.Items(I));
    else
      SetParamDataTypeFromValue(*Params.Items(I), *Values.Items(I));
  }
}

void AssignParamsToValues(TParams& Params, TKVRParamValues& Values) {
  Values.Clear();
  for (int32_t I = 0; I < Values.Count() && I < Params.Count(); ++I) {
    TParam& Param = *Params.Items(I);
    TKVRParamValue& Value = *Values.Items(I);
    Value.SetName(Param.Name());
    // A type the value already has wins; the parameter's type is used only where none is known.
    if (Value.DataType() == dtNone) SetValueTypeFromParam(Value, Param);
    // A ptUnknown parameter sends nothing, so DefaultParamsToInput has to run beforehand if such
    // parameters are to count as inputs.
    if (Param.ParamType() == ptInput || Param.ParamType() == ptInputOutput) Value.SetAsVariant(Param.Value());
  }
}

void AssignOutputValuesToParams(TParams& Params, TKVRParamValues& Values) {
  for (int32_t I = 0; I < Values.Count() && I < Params.Count(); ++I) {
    TParam& Param = *Params.Items(I);
    if (Param.ParamType() == ptOutput || Param.ParamType() == ptInputOutput || Param.ParamType() == ptResult)
      Param.SetValue(Values.Items(I)->AsVariant());
  }
}

// Rebuilds the list from scratch, taking kind and type from the parameters. Unlike
// AssignParamsToValues, it copies the value whatever the kind, outputs included.
void LoadValuesFromParams(TParams& Params, TKVRParamValues& Values) {
  Values.RemoveAll();
  for (int32_t I = 0; I < Params.Count(); ++I) {
    TParam& Param = *Params.Items(I);
    TKVRParamValue& Value = *Values.CreateNew();
    Value.SetName(Param.Name());
    Value.SetParamType(ParamKindToEngine(Param.ParamType()));
    SetValueTypeFromParam(Value, Param);
    Value.SetAsVariant(Param.Value());
  }
}

void LoadParamsFromValues(TParams& Params, TKVRParamValues& Values) {
  Params.Clear();
  for (int32_t I = 0; I < Values.Count(); ++I) {
    TKVRParamValue& Value = *Values.Items(I);
    TFieldType Type = DataTypeToFieldType(Value.DataType(), Value.SubType(), Value.CharacterSet());
    // A server procedure's handler sees these by subtype alone, whatever the character set.
    const int32_t Sub = Value.SubType();
    // With a nonzero character set, a fixed-length text starts as ftFixedWideChar and ends as
    // ftFixedChar here; text without a subtype stays ftWideString.
    if (Value.DataType() == dtCharacter && Sub == subFixedLength) Type = ftFixedChar;
    if ((Value.DataType() == dtCharacter || Value.DataType() == dtByte) && Sub == subGUID) Type = ftGuid;
    if (Value.DataType() == dtByte && Sub == subFixedLength) Type = ftBytes;
    if (Value.DataType() == dtLargeObject) Type = Sub == subCLOB ? ftMemo : ftBlob;
    TParam* Param = Params.CreateParam(Type, Value.Name(), EngineToParamType(Value.ParamType()));
    Param->SetSize(Value.DataType() == dtDecimal ? Value.Scale() : 0);
    Param->SetValue(Value.AsVariant());
  }
}

// Counterpart of LoadParamsFromValues for the way back: input and unknown parameters are skipped,
// so their values stay as they were. The shorter list sets the limit.
void StoreOutputParamsToValues(TParams& Params, TKVRParamValues& Values) {
  for (int32_t I = 0; I < Params.Count() && I < Values.Count(); ++I) {
    TParam& Param = *Params.Items(I);
    if (Param.ParamType() == ptOutput || Param.ParamType() == ptInputOutput || Param.ParamType() == ptResult)
      Values.Items(I)->SetAsVariant(Param.Value());
  }
}

void DefaultParamsToInput(TParams& Params) {
  for (int32_t I = 0; I < Params.Count(); ++I)
    if (Params.Items(I)->ParamType() == ptUnknown) Params.Items(I)->SetParamType(ptInput);
}

// Throws for every UpdateKind, so a call that reaches this version applies no update.
void TKVRDataSetUpdateObject::Apply(TUpdateKind UpdateKind) {
  (void)UpdateKind;
  throw EAbstractError();
}

}  // namespace kvr
