// The platform's exception classes: the message-carrying base, the abstract-method and range errors, the
// conversion, variant, stream and string-list errors, and the silent abort.
// Exceptions are values thrown by one thread and caught by the same thread.
#pragma once

#include <exception>
#include <string>

namespace kvr {

// Base of every exception the system raises itself; what() is the UTF-8 form of Message().
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string Message);
  const std::u16string& Message() const { return FMessage; }
  void SetMessage(std::u16string Value);
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// Raised when an operation that a class leaves to its descendants is called on it.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception(u"Abstract Error") {}
};

// Raised when an index lies outside the bounds of a list or array.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception(u"Range check error") {}
};

// Raised when a text, a number or an object cannot be converted or assigned to what was asked for.
class EConvertError : public Exception {
 public:
  explicit EConvertError(std::u16string Message) : Exception(std::move(Message)) {}
};

// Raised when a variant's value cannot be read as the kind asked for.
class EVariantError : public Exception {
 public:
  explicit EVariantError(std::u16string Message = u"Invalid variant type conversion")
      : Exception(std::move(Message)) {}
};

// Base of the stream errors: a short read, a short write, a file that cannot be opened or created.
class EStreamError : public Exception {
 public:
  explicit EStreamError(std::u16string Message) : Exception(std::move(Message)) {}
};

class EReadError : public EStreamError {
 public:
  explicit EReadError(std::u16string Message = u"Stream read error") : EStreamError(std::move(Message)) {}
};

class EWriteError : public EStreamError {
 public:
  explicit EWriteError(std::u16string Message = u"Stream write error") : EStreamError(std::move(Message)) {}
};

class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(std::u16string Message) : EStreamError(std::move(Message)) {}
};

// Raised by string lists for an operation their state refuses (a duplicate, an insert into a sorted list).
class EStringListError : public Exception {
 public:
  explicit EStringListError(std::u16string Message) : Exception(std::move(Message)) {}
};

// The silent abort: callers stop the operation and report nothing.
class EAbort : public Exception {
 public:
  explicit EAbort(std::u16string Message = u"Operation aborted") : Exception(std::move(Message)) {}
};

}  // namespace kvr
