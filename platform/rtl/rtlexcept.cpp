/*
 * Converts the UTF-16 message to UTF-8 as it is stored, so what() only returns kept text.
 */
#include "platform/rtl/rtlexcept.h"

#include "platform/rtl/rtlutf.h"

namespace kvr {

Exception::Exception(std::u16string Message) : FMessage(std::move(Message)), FWhat(Utf16ToUtf8(FMessage)) {}

void Exception::SetMessage(std::u16string Value) {
  FMessage = std::move(Value);
  FWhat = Utf16ToUtf8(FMessage);
}

}  // namespace kvr
