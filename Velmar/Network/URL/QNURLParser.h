// Velmar::QNURLParser: a URL split into protocol, account, password,
// address, port, path and object (the last path element), put together
// again, and turned into a UniversalPath for file URLs and URLs of the
// database family's own scheme ("qnr").
//
// Parsing is lenient and never fails: malformed input leaves the protocol
// empty or the valid flag false, which IsValid reports.  The path keeps
// its leading and trailing '/'; a query stays part of the object.
//
// Thread-safety: a value object; the constants are immutable.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class UniversalPath;

extern const unistring s_urlPrefix;                  // "URL:"
extern const unistring s_fullProtocolSuffix;         // "://"
extern const unistring s_urlPathObjectSeparator;     // "/"
extern const unistring s_urlAccountPasswordSeparator;  // ":"
extern const unistring s_securitySeparator;          // "@"
extern const unistring s_urlAddressPortSeparator;    // ":"
extern const unistring s_urlPathFileProtocol;        // "file"
extern const unistring s_urlPathHttpProtocol;        // "http"
extern const unistring s_urlPathShortcutsProtocol;   // "shortcuts"
extern const unistring s_urlPathQnrProtocol;         // "qnr"
extern const unistring s_urlLocalHost;               // "localhost"

class QNURLParser {
 public:
  QNURLParser() = default;
  explicit QNURLParser(const unistring& url);
  QNURLParser(const unistring& protocol, const unistring& address, const unistring& object);
  QNURLParser(QNURLParser&&) noexcept = default;
  QNURLParser& operator=(QNURLParser&&) noexcept = default;
  QNURLParser(const QNURLParser&) = default;
  QNURLParser& operator=(const QNURLParser&) = default;

  // Clears every part and parses `url`; the valid flag.
  bool SetWithURLString(const unistring& url);
  void SetAddress(const unistring& address);
  // A protocol and an address part introduced by "//" (or a file URL with
  // a path).
  bool IsValid() const { return !mProtocol.empty() && mValid; }
  bool GetURLString(unistring& out) const;
  unistring GetURLString() const;
  // File URLs become local paths (network volumes for an address), "qnr"
  // URLs network paths of a database host; false for other protocols.
  bool GetAsUniversalPath(UniversalPath& path) const;
  // Parses the URL form of `path`.
  void SetFromUniversalPath(const UniversalPath& path);

  // The text before the first '?' decoded (`+` as space, percent escapes
  // as UTF-8 when `utf8`, else in Mac Roman), the query appended as is.
  static unistring URLCleaner(const unistring& url, bool utf8);
  // Trims white space, a pair of enclosing angle brackets and a leading
  // "URL:" (any case).
  static void CleanUpURLStringInput(unistring& text);
  // Moves the protocol (the text before the first ':') out of `text`;
  // false when there is no ':'.
  static bool ExtractProtocol(unistring& text, unistring& protocol);
  // Puts "http://" in front of a text without a protocol.
  static void InsureProtocolExists(unistring& url);

  const unistring& GetProtocol() const { return mProtocol; }
  const unistring& GetAccount() const { return mAccount; }
  const unistring& GetPassword() const { return mPassword; }
  const unistring& GetAddress() const { return mAddress; }
  const unistring& GetPort() const { return mPort; }
  const unistring& GetPath() const { return mPath; }
  const unistring& GetObject() const { return mObject; }

 private:
  bool SetWithURLStringInternal(const unistring& url);
  bool ExtractFileDetails(unistring& text);
  bool ExtractAddressDetails(unistring& text);
  void ExtractPathAndObject(unistring& text);

  unistring mProtocol, mAccount, mPassword, mAddress, mPort, mPath, mObject;
  bool mValid = false;
};

}  // namespace Velmar
