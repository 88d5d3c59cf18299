// Velmar::QNURLParser: splitting, joining and converting URLs.
#include "Velmar/Network/URL/QNURLParser.h"

#include <memory>
#include <string>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

const unistring s_urlPrefix = u"URL:";
const unistring s_fullProtocolSuffix = u"://";
const unistring s_urlPathObjectSeparator = u"/";
const unistring s_urlAccountPasswordSeparator = u":";
const unistring s_securitySeparator = u"@";
const unistring s_urlAddressPortSeparator = u":";
const unistring s_urlPathFileProtocol = u"file";
const unistring s_urlPathHttpProtocol = u"http";
const unistring s_urlPathShortcutsProtocol = u"shortcuts";
const unistring s_urlPathQnrProtocol = u"qnr";
const unistring s_urlLocalHost = u"localhost";

namespace {

bool QNURLParserSameIgnoringCase(const unistring& a, const unistring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

bool QNURLParserIsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0 || c == 0x3000;
}

// A part of the URL as it goes into a path: the text before its first
// '?', '+' as a space, percent escapes decoded as UTF-8.
unistring URLStringStripAndDecode(const unistring& text) {
  std::string bytes;
  (void)text.ConvertToStdString(bytes, Unicode::kEncoding_UTF8);
  const size_t query = bytes.find('?');
  if (query != std::string::npos) bytes.resize(query);
  for (char& c : bytes)
    if (c == '+') c = ' ';
  unistring out;
  if (!out.ConvertFromUTF8URL(bytes)) return text;
  return out;
}

}  // namespace

QNURLParser::QNURLParser(const unistring& url) { SetWithURLStringInternal(url); }

QNURLParser::QNURLParser(const unistring& protocol, const unistring& address,
                         const unistring& object)
    : mProtocol(protocol), mObject(object) {
  SetAddress(address);
}

bool QNURLParser::SetWithURLString(const unistring& url) {
  *this = QNURLParser();
  return SetWithURLStringInternal(url);
}

void QNURLParser::SetAddress(const unistring& address) {
  mAddress = address;
  mValid = !address.empty();
}

void QNURLParser::CleanUpURLStringInput(unistring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && QNURLParserIsSpace(text[begin])) ++begin;
  while (end > begin && QNURLParserIsSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (text.size() >= 2 && text.front() == u'<' && text.back() == u'>')
    text = text.substr(1, text.size() - 2);
  if (text.size() >= s_urlPrefix.size() &&
      QNURLParserSameIgnoringCase(text.substr(0, s_urlPrefix.size()), s_urlPrefix))
    text.erase(0, s_urlPrefix.size());
}

bool QNURLParser::ExtractProtocol(unistring& text, unistring& protocol) {
  const size_t colon = text.find(u':');
  if (colon == unistring::npos) return false;
  protocol = text.substr(0, colon);
  text.erase(0, colon + 1);
  return true;
}

void QNURLParser::InsureProtocolExists(unistring& url) {
  if (url.find(u':') == unistring::npos) url = s_urlPathHttpProtocol + s_fullProtocolSuffix + url;
}

bool QNURLParser::SetWithURLStringInternal(const unistring& url) {
  unistring text = url;
  CleanUpURLStringInput(text);
  bool valid = false;
  if (ExtractProtocol(text, mProtocol)) {
    valid = QNURLParserSameIgnoringCase(mProtocol, s_urlPathFileProtocol)
                ? ExtractFileDetails(text)
                : ExtractAddressDetails(text);
  }
  ExtractPathAndObject(text);
  return valid;
}

bool QNURLParser::ExtractFileDetails(unistring& text) {
  size_t slashes = 0;
  while (slashes < text.size() && slashes < 4 && text[slashes] == u'/') ++slashes;
  bool valid = true;
  switch (slashes) {
    case 0:
      text.insert(text.begin(), u'/');
      mValid = true;
      break;
    case 1:
      mValid = true;
      break;
    case 2:
    case 3:
      valid = ExtractAddressDetails(text);
      break;
    default:
      text.erase(0, 2);
      valid = ExtractAddressDetails(text);
      break;
  }
  if (mAddress == s_urlLocalHost) mAddress.clear();
  return valid;
}

bool QNURLParser::ExtractAddressDetails(unistring& text) {
  if (text.size() < 2 || text[0] != u'/' || text[1] != u'/') return mValid;
  text.erase(0, 2);
  if (!text.empty() && text.front() == u'<' && text.back() == u'>') {
    mValid = false;
    return false;
  }
  mValid = true;
  if (text.find(u'/') == unistring::npos) text.push_back(u'/');
  const size_t slash = text.find(u'/');
  unistring part = text.substr(0, slash);
  text.erase(0, slash);
  const size_t at = part.rfind(u'@');
  if (at != unistring::npos) {
    const unistring credentials = part.substr(0, at);
    const size_t colon = credentials.find(u':');
    if (colon != unistring::npos) {
      mAccount = credentials.substr(0, colon);
      mPassword = credentials.substr(colon + 1);
    } else {
      mAccount = credentials;
    }
    part.erase(0, at + 1);
  }
  const size_t open = part.find(u'[');
  const size_t close = open == unistring::npos ? unistring::npos : part.find(u']', open);
  if (close != unistring::npos) {
    mAddress = part.substr(open, close - open + 1);
    part.erase(0, close + 1);
  } else {
    const size_t colon = part.find(u':');
    mAddress = part.substr(0, colon);
    part.erase(0, colon == unistring::npos ? part.size() : colon);
  }
  if (!part.empty() && part.front() == u':') mPort = part.substr(1);
  return true;
}

void QNURLParser::ExtractPathAndObject(unistring& text) {
  const size_t slash = text.rfind(u'/');
  if (slash != unistring::npos) {
    if (!QNURLParserSameIgnoringCase(mProtocol, s_urlPathShortcutsProtocol))
      mPath = text.substr(0, slash + 1);
    text.erase(0, slash + 1);
  }
  mObject = text;
}

bool QNURLParser::GetURLString(unistring& out) const {
  out = mProtocol;
  if (!mProtocol.empty()) out += mValid ? s_fullProtocolSuffix : unistring(u":");
  out += mAccount;
  if (!mPassword.empty()) out += s_urlAccountPasswordSeparator + mPassword;
  if (!mAccount.empty() || !mPassword.empty()) out += s_securitySeparator;
  out += mAddress;
  if (!mPort.empty()) out += s_urlAddressPortSeparator + mPort;
  if (mValid && mPath.empty() && mObject.empty() &&
      !QNURLParserSameIgnoringCase(mProtocol, s_urlPathShortcutsProtocol)) {
    if (mAddress.find(u'\\') == unistring::npos) out += s_urlPathObjectSeparator;
    return IsValid();
  }
  out += mPath;
  if (!mObject.empty()) {
    if (mValid && mPath.empty()) out += s_urlPathObjectSeparator;
    out += mObject;
  }
  return IsValid();
}

unistring QNURLParser::GetURLString() const {
  unistring out;
  (void)GetURLString(out);
  return out;
}

bool QNURLParser::GetAsUniversalPath(UniversalPath& path) const {
  const unistring separator(1, UniversalPath::kCharPathSeparator);
  if (QNURLParserSameIgnoringCase(mProtocol, s_urlPathFileProtocol)) {
    unistring directory;
    if (!mAddress.empty()) directory = separator + separator + URLStringStripAndDecode(mAddress);
    unistring decoded = URLStringStripAndDecode(mPath);
    for (char16_t& c : decoded)
      if (c == u'/') c = UniversalPath::kCharPathSeparator;
    directory += decoded;
    UniversalPath result(UniversalPath::kType_File, directory, URLStringStripAndDecode(mObject));
    const unistring first = result.GetPathElement(1);
    if (first == u"Volumes") {
      result.DeletePathElement(1);
    } else if (!first.empty() && !(first.size() == 2 && first[1] == u':')) {
      // A folder of the device: element 0 names the root folder's volume
      // (none where the root folder is not on a named volume).
      const Directory* root = Directory::GetDirectory(Directory::kRootDirectory);
      const unistring volume = root ? root->GetPathElement(1) : unistring();
      if (!volume.empty()) result.SetPathElement(0, separator + volume);
    }
    path = result;
    return true;
  }
  if (QNURLParserSameIgnoringCase(mProtocol, s_urlPathQnrProtocol)) {
    if (mAddress.empty() || mAddress == u"$" || mAddress == u"~") {
      unistring directory;
      if (mAddress == u"~") {
        if (Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory))
          directory = documents->mDirectory;
      }
      path = UniversalPath(UniversalPath::kType_File, directory, URLStringStripAndDecode(mObject));
      return true;
    }
    unistring directory = separator + URLStringStripAndDecode(mAddress);
    if (!mPort.empty() && mPort != u"5003") directory += u":" + mPort;
    directory += separator;
    path = UniversalPath(UniversalPath::kType_QNNet, directory, URLStringStripAndDecode(mObject));
    return true;
  }
  return false;
}

void QNURLParser::SetFromUniversalPath(const UniversalPath& path) {
  const std::string url = path.GetAsURL();
  unistring text;
  (void)text.ConvertFromStdString(url, Unicode::kEncoding_UTF8);
  SetWithURLString(text);
}

unistring QNURLParser::URLCleaner(const unistring& url, bool utf8) {
  const size_t query = url.find(u'?');
  const unistring head = url.substr(0, query);
  std::string bytes;
  (void)head.ConvertToStdString(bytes, utf8 ? Unicode::kEncoding_UTF8 : Unicode::kEncoding_MacRoman);
  for (char& c : bytes)
    if (c == '+') c = ' ';
  unistring out;
  if (!out.ConvertFromUTF8URL(bytes)) out = head;
  if (query != unistring::npos) out += url.substr(query);
  return out;
}

}  // namespace Velmar
