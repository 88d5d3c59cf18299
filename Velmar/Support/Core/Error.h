// Velmar::Error: the result value of nearly every engine operation.
//
// A small value, cheap to return and copy: a 16-bit code, 0 for success,
// and a 16-bit index into a process-wide table of extended errors (0: none).
// Whether an Error reports a failure is decided by `code` alone.
//
// When an operation has more to say than a number, it builds an extended
// error of a kind derived from ExtendedError on the stack and hands it to
// Error::Set, which registers a copy in the table.  Copies of an Error share
// the registered object; each Error whose index names it holds one
// reference, and the last one to let go destroys it.  Storing a bare code
// into an Error drops its extended error.
//
// Reading details: build an empty object of the wanted kind and call its
// Retrieve with the Error; it says whether the Error carries that kind.
//
// Thread-safety: an Error value belongs to one thread at a time; the table
// is shared and guarded by sMapMutex, a short lock that is never held while
// calling out.  With code and index 0 (the common case) nothing here takes a
// lock.  At most 65,535 extended errors can be attached at once; beyond that
// Set keeps the code and attaches nothing.
#pragma once

#include <cstdint>
#include <map>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class ExtendedError;

class Error {
 public:
  Error() = default;
  Error(int32_t c) : code(static_cast<int16_t>(c)) {}  // NOLINT: codes convert
  Error(const Error& other) : code(other.code) {
    if (other.index != 0) SetErrorIndexInternal(other.index);
  }
  Error& operator=(const Error& other) {
    if (this == &other) return *this;
    code = other.code;
    if (index != other.index) SetErrorIndexInternal(other.index);
    return *this;
  }
  Error& operator=(int32_t c) {
    code = static_cast<int16_t>(c);
    if (index != 0) SetErrorIndexInternal(0);
    return *this;
  }
  ~Error() {
    if (index != 0) SetErrorIndexInternal(0);
  }

  // Carries a registered copy of `ext` (nothing when ext.code is 0).
  void Set(const ExtendedError& ext);
  // Releases the reference held through the current index and takes one
  // through `newIndex` (0 or an index with no entry: none).
  void SetErrorIndexInternal(uint16_t newIndex);
  // The attached extended error or null; valid while this Error (or another
  // holder of the index) keeps its reference.
  ExtendedError* GetExtendedError() const;

  // Number of extended errors in the table.
  static size_t TableSize();

  int16_t code = 0;
  uint16_t index = 0;

  static std::map<uint16_t, ExtendedError*> sMap;
  static uint16_t sIndex;
  static Mutex sMapMutex;
};

class ExtendedError : public RefCountedObj {
 public:
  ExtendedError(int32_t c = 0, int32_t v = 0) : code(c), value(v) {}
  ~ExtendedError() override = default;

  // A heap copy of the same kind, unreferenced.
  virtual ExtendedError* MakePtr() const { return new ExtendedError(*this); }
  // Copies code and value of any extended error the Error carries.
  bool RetrieveIt(const Error& err);

  int32_t code;
  int32_t value;
};

// Counts the non-zero codes added: `value` is the count, `code` the last.
class ErrorCount : public ExtendedError {
 public:
  ErrorCount() : ExtendedError(0, 0) {}
  ExtendedError* MakePtr() const override { return new ErrorCount(*this); }
  bool Retrieve(const Error& err);
  ErrorCount& operator+=(int32_t c) {
    if (c != 0) {
      code = c;
      ++value;
    }
    return *this;
  }

  int32_t extra = 0;
};

// An error with a message text.
class ErrorString : public ExtendedError {
 public:
  ErrorString() : ExtendedError(0, 0) {}
  ErrorString(int32_t c, const unistring& msg) : ExtendedError(c, 0), message(msg) {}
  // Code from the error, then the details the error carries.
  explicit ErrorString(const Error& err);
  ExtendedError* MakePtr() const override { return new ErrorString(*this); }
  bool Retrieve(const Error& err);

  unistring message;
};

// An error with an OS error number in `value` and a 64-bit detail such as
// the file offset at which an input or output failed.
class ErrorDetail : public ExtendedError {
 public:
  ErrorDetail(int32_t c = 0, int32_t v = 0, int64_t d = 0) : ExtendedError(c, v), detail(d) {}
  ExtendedError* MakePtr() const override { return new ErrorDetail(*this); }
  bool Retrieve(const Error& err);

  int64_t detail;
};

// Long operations hand each error they meet to Process; a code of 0
// afterwards means the handler overrode the error and the operation goes on.
class InteractiveErrorHandler {
 public:
  virtual ~InteractiveErrorHandler() = default;
  // The base leaves the error unchanged.
  virtual void Process(Error&) {}
};

}  // namespace Velmar
