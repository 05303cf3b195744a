// Parameters of statements, procedures, functions and scripts: named, typed values with a parameter
// kind, the lists that carry them between the data-access layer, the statement managers and the
// wire, and their stream forms. One thread at a time.
//
// Stream form of one parameter (engine binary encoding):
//   with type information    Integer ParamType, string Name (Integer character count, then the
//                            characters in the stream's character set), Integer DataType, SubType,
//                            Length (the declared length), Scale, Collation, then the value
//   without                  the value alone
// The value is the typed value's stream form (kvrvalue.h). The output form of a list is the
// parameters of the output kinds (2, 3, 4), in list order, without type information: both sides hold
// the same list, and values are matched by position, not by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrvalues.h"
#include "platform/rtl/rtlparamtype.h"

namespace kvr {

// Parameter kinds: TParamType (ptUnknown ... ptResult), held as int32_t.

// True for the kinds whose values travel back after execution: output, input-output and result.
constexpr bool IsOutputParamType(int32_t ParamType) {
  return ParamType == ptOutput || ParamType == ptInputOutput || ParamType == ptResult;
}

// A contained value that keeps to its declared length, with a name and a parameter kind.
class TKVRParamValue : public TKVRContainedValue {
 public:
  // A NULL value of no type, kind 0 and an empty name.
  explicit TKVRParamValue(int32_t CharacterSetToUse) : TKVRContainedValue(CharacterSetToUse, true) {}

  int32_t ParamType() const { return FParamType; }
  void SetParamType(int32_t Value) { FParamType = Value; }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }

  // The stream form with type information.
  void Save(TKVRMemoryStream& Stream) override { Save(Stream, true); }
  void Load(TKVRMemoryStream& Stream) override { Load(Stream, true); }
  // The stream form (top of this file), with or without type information.
  virtual void Save(TKVRMemoryStream& Stream, bool SaveTypeInfo);
  // Reads the form; type information is applied in stream order through ParamType, Name and the
  // value's DataType, SubType, Length, Scale and Collation setters, then the value is read. Raises
  // the corrupt-stream error (601), changing nothing, when the stream ends before the form does, and
  // for a declared length above KVRMaxDefinedLength that the remaining bytes do not hold (a value
  // sizes itself for its declared length, so a short form must not make it allocate).
  virtual void Load(TKVRMemoryStream& Stream, bool LoadTypeInfo);
  // The form with type information (what the one-argument Load reads).
  int64_t StreamFormSize(const TKVRMemoryStream& Stream, int64_t Offset) override;

  // Code 1011 "An error occurred with the parameter <name> (<detail>)".
  [[noreturn]] void RaiseTruncationError(std::u16string_view Text, bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(std::u16string_view Text, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(std::u16string_view Text, bool IncludeValue) override;

 private:
  int32_t FParamType = ptUnknown;
  std::u16string FName;
};

// A list of parameter values, owned unless a subclass says otherwise. It holds only
// TKVRParamValue objects.
class TKVRParamValues : public TKVRValues {
 public:
  explicit TKVRParamValues(int32_t CharacterSetToUse) : TKVRValues(CharacterSetToUse, true) {}

  // Value Index (0 to Count - 1) as a parameter.
  TKVRParamValue* Items(int32_t Index) const {
    return static_cast<TKVRParamValue*>(TKVRValues::Items(Index));
  }
  // A new parameter of the list's character set, kind 0, empty name; owned by the caller.
  TKVRValue* CreateValue(int32_t Index) override;
  // Value must be a TKVRParamValue (a plain exception otherwise, the list unchanged).
  void Add(TKVRValue* Value) override;
  void Insert(int32_t InsertPos, TKVRValue* Value) override;

  // Error 401 "The parameter <name> does not exist".
  [[noreturn]] virtual void RaiseParamNotFound(std::u16string_view ParamName);
  // Writes the output form: every parameter of an output kind, in list order, without type
  // information.
  virtual void SaveOutputParams(TKVRMemoryStream& Stream);
  // Reads the output form into the parameters of the output kinds of this list, in list order. Raises
  // the corrupt-stream error (601), changing nothing, when the stream ends before the form does.
  virtual void LoadOutputParams(TKVRMemoryStream& Stream);

  // The first parameter whose name equals ParamName ignoring case and trailing blanks; when none,
  // RaiseParamNotFound.
  TKVRParamValue* FindByName(std::u16string_view ParamName);
  // A new parameter appended to the list and returned.
  TKVRParamValue* CreateNew();
  // An owning list frees every parameter and is empty afterwards; any other list is left unchanged.
  void RemoveAll();

 protected:
  TKVRParamValues(int32_t CharacterSetToUse, bool OwnsValuesToUse)
      : TKVRValues(CharacterSetToUse, OwnsValuesToUse) {}
};

// A parameter list over parameters owned elsewhere: the list never frees them. They must outlive
// their use through the list.
class TKVRReferencedParamValues : public TKVRParamValues {
 public:
  explicit TKVRReferencedParamValues(int32_t CharacterSetToUse) : TKVRParamValues(CharacterSetToUse, false) {}

  // Takes FromValues' parameter objects into its first slots (the count is left alone: callers set
  // it first); a plain exception, the list unchanged, when FromValues holds anything but parameters.
  void Assign(TKVRValues& FromValues) override;
};

}  // namespace kvr
