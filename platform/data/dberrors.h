// The errors of the data-access layer. Every one is an EDatabaseError that names, besides its message,
// the component whose operation failed, so that a failure always says where it happened; the message
// is kept exactly as given, since callers match it. Values thrown and caught on one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

class TPersistent;

inline constexpr std::u16string_view SParameterNotFound = u"Parameter '%s' not found";
inline constexpr std::u16string_view SFieldNotFound = u"Field '%s' not found";
inline constexpr std::u16string_view SIndexNotFound = u"Index '%s' not found";
inline constexpr std::u16string_view SNoIndexForFields = u"No index for fields '%s'";
inline constexpr std::u16string_view SInvalidBlobType = u"Invalid BLOB type for parameter '%s'";
inline constexpr std::u16string_view SParamOutOfRange = u"Value of parameter '%s' is out of range";

class EDatabaseError : public Exception {
 public:
  // ComponentName is the name of the component whose operation failed; empty when none.
  explicit EDatabaseError(std::u16string Message, std::u16string ComponentName = {})
      : Exception(std::move(Message)), FComponentName(std::move(ComponentName)) {}
  const std::u16string& ComponentName() const { return FComponentName; }
  void SetComponentName(std::u16string Value) { FComponentName = std::move(Value); }

 private:
  std::u16string FComponentName;
};

// A failure while applying one cached update: the error code of this failure and of the one before
// it, and the original exception when the failure came from elsewhere (null when none).
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(std::u16string Message, std::u16string ComponentName, int32_t ErrorCode, int32_t PreviousError,
               std::exception_ptr OriginalException)
      : EDatabaseError(std::move(Message), std::move(ComponentName)),
        FErrorCode(ErrorCode),
        FPreviousError(PreviousError),
        FOriginalException(std::move(OriginalException)) {}
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t PreviousError() const { return FPreviousError; }
  const std::exception_ptr& OriginalException() const { return FOriginalException; }

 private:
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

// The name of Component when it is a component (empty for nullptr or any other object).
std::u16string ComponentNameOf(const TPersistent* Component);
// Pattern with its first "%s" replaced by Arg.
std::u16string FormatDatabaseMessage(std::u16string_view Pattern, std::u16string_view Arg);
// Raise EDatabaseError with Message (or Pattern filled with Arg) and the name of Component.
[[noreturn]] void DatabaseError(std::u16string_view Message, const TPersistent* Component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::u16string_view Pattern, std::u16string_view Arg,
                                   const TPersistent* Component = nullptr);

}  // namespace kvr
