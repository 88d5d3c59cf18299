// Velmar::DBError: the engine error value as the database layers pass it
// around, and the texts that stand for it.
//
// It is a Velmar::Error (a 16-bit code, 0 for success, and optional
// extended details).  The members below turn an error into text for the
// user (placeholder texts of fields that cannot be shown, file-open
// messages, plug-in and custom script errors), translate file-system
// failures into the engine's file errors, map codes for the outside world
// and classify codes.  Message texts are resource strings of group 129
// (general messages) and 159 (error descriptions).
//
// Thread-safety: a plain value, as Velmar::Error.  The description table is
// filled once per process and only read afterwards.
#pragma once

#include <map>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFieldSpec;
class DBFileUser;
class UniversalPath;

class DBError : public Error {
 public:
  DBError() = default;
  DBError(int32_t c) : Error(c) {}          // NOLINT: codes convert
  DBError(const Error& e) : Error(e) {}     // NOLINT: errors convert
  DBError(const DBError&) = default;
  DBError& operator=(const DBError&) = default;
  DBError& operator=(int32_t c) {
    Error::operator=(c);
    return *this;
  }

  // The short text that stands for the error where a value cannot be
  // shown; `handled` (when given) says whether the code is one this knows.
  unistring GetErrorString(bool* handled = nullptr) const;
  // The file name of the error's file details; "?" without details.
  unistring GetFileName() const;
  // The underlying code inside the file details as unsigned decimal text
  // (a negative code reads as its 32-bit two's complement); "?" without.
  unistring GetFileErrorCode() const;
  // The whole message for a failure to open a file.
  unistring GetFileOpenErrorMessage() const;
  // Texts of plug-in errors (1552..1559) and of script errors (5000..5499);
  // empty for other codes.
  unistring GetPlugInErrorString() const;
  unistring GetCustomScriptErrorString() const;

  // The engine file error for a failed file-system operation.  The mapped
  // error carries DBFileError details that keep the code it came from and
  // the path (empty when none is given).
  static DBError GetFileBasedMappedError(const DBError& err, const UniversalPath* path = nullptr);
  // The description of exactly this code from the error descriptions;
  // empty when it has none.
  static unistring GetErrorDescriptionString(const Error& err);
  // The code under which a connection-encryption error is published; a
  // changed code drops the extended details.
  static Error MapToPublishedError(const Error& err);
  static bool IsConnectionEncryptionError(const Error& err);
  // Sign-in-with-Apple failures; `includeCancel` admits 20801.
  static bool IsAppleIDLoginError(const Error& err, bool includeCancel = false);
};

// Error number -> description, filled on first use of
// GetErrorDescriptionString.
extern std::map<int32_t, unistring> sErrorDescriptions;

// Gives a field error its field details (when it has no details yet) and
// then, when a handler is given, hands it to the handler, which may change
// or clear it.  Nothing for code 0.
void ProcessFieldError(DBFileUser* fileUser, const DBFieldSpec* fieldSpec,
                       InteractiveErrorHandler* handler, DBError& err);

// A relookup confirmation's error: a text (kind 3307) and the number of
// records concerned.
class DBRowCountErrorString : public ErrorString {
 public:
  static constexpr int32_t kKind = 3307;
  DBRowCountErrorString() { code = kKind; }
  DBRowCountErrorString(const unistring& msg, int64_t rowCount)
      : ErrorString(kKind, msg), mRowCount(rowCount) {}
  ~DBRowCountErrorString() override;
  ExtendedError* MakePtr() const override { return new DBRowCountErrorString(*this); }

  int64_t mRowCount = 0;
};

}  // namespace Velmar
