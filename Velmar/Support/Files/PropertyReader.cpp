#include "Velmar/Support/Files/PropertyReader.h"

#include "Velmar/Support/Text/Text.h"

#include <exception>
#include <fstream>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

void PropertyReader::ParsePropertyString(const std::string& line, Properties& properties,
                                         char separator, char comment, char quote,
                                         const std::string& whitespace) {
  std::string text = line.substr(0, line.find(comment));
  if (text.empty()) return;
  text = text.substr(0, text.find('\r'));
  const size_t start = text.find_first_not_of(whitespace);
  if (start == std::string::npos) return;
  const size_t sep = text.find(separator, start);
  if (sep == std::string::npos) return;

  std::string key = text.substr(start, sep - start);
  key = key.substr(0, key.find_first_of(whitespace));
  if (key.empty()) return;

  std::string value = text.substr(sep + 1);
  const size_t first = value.find_first_not_of(whitespace);
  if (first == std::string::npos) {
    value.clear();
  } else {
    value = value.substr(first, value.find_last_not_of(whitespace) - first + 1);
  }
  const size_t open = value.find(quote);
  if (open != std::string::npos) {
    value = value.substr(open + 1);
    const size_t close = value.rfind(quote);
    if (close != std::string::npos) value.resize(close);
  }
  properties[key] = value;
}

Error PropertyReader::ReadPropertyFile(const UniversalPath& path, Properties& properties,
                                       char separator, char comment, char quote,
                                       const std::string& whitespace) {
  Error result = 0;
  const std::string native = path.GetOSCommandLineFormat();
  std::ifstream in(native, std::ios_base::in | std::ios_base::binary);
  if (in.is_open()) {
    try {
      std::string line;
      while (std::getline(in, line, '\n')) {
        ParsePropertyString(line, properties, separator, comment, quote, whitespace);
      }
    } catch (const std::exception&) {
      result = -1;
      if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
        auto* msg = new DebugStreamMsg;
        gDebugger.MessagePrefix(msg->mStream);
        msg->mStream << "PropertyReader::ReadPropertyFile got an exception, file " << native
                     << '\n';
        gDebugger.Out(msg);
      }
    }
    return result;
  }

  // The stream does not say why it failed; opening through File does.
  File file(path, File::Fork(0));
  result = file.Open(File::Permission(0), 0);
  if (result.code == 0) {
    file.Close();
    result = in.eof() ? 20401 : 20402;
    if (gDebugger.IsPrintable(Debug::kFiles)) {
      auto* msg = new DebugStreamMsg;
      gDebugger.MessagePrefix(msg->mStream);
      msg->mStream << "PropertyReader::ReadPropertyFile stream open error " << result.code
                   << ", file " << native << '\n';
      gDebugger.Out(msg);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// PropertyList

namespace {
constexpr char16_t kPropertyCR = 0x000D;
constexpr char16_t kEquals = 0x003D;
}  // namespace

PropertyList::PropertyList(const PropertyListOptions& options, Text& text)
    : mText(&text),
      mGroupPrefix(options.mGroupPrefix),
      mGroupSuffix(options.mGroupSuffix),
      mGroupEnd(options.mGroupEnd) {}

unistring PropertyList::MakeDelimitedGroupName(const unistring& name) const {
  return mGroupPrefix + name + mGroupSuffix;
}

unistring PropertyList::Chars(unsigned start, unsigned end) const {
  unistring out;
  if (end > start) mText->GetBuffer().Get(out, start, end - start);
  return out;
}

unsigned PropertyList::FindLiteralAtBeginningOfLine(const unistring& literal, unsigned start) const {
  const TextBuffer& b = mText->GetBuffer();
  const auto n = static_cast<unsigned>(literal.size());
  while (start <= b.GetLength()) {
    const unsigned p = b.FindLiteral(literal.data(), start, n);
    if (p == TextBuffer::kNotFound || p > b.GetLength()) return kNotFound;
    if (p == 0 || *b.GetPointer(p - 1, 1) == kPropertyCR) return p;
    start = p + 1;
  }
  return kNotFound;
}

unsigned PropertyList::FindEndOfLine(LineBreakSide side, unsigned start) const {
  const TextBuffer& b = mText->GetBuffer();
  const char16_t cr = kPropertyCR;
  const unsigned p = b.FindLiteral(&cr, start, 1);
  if (p == TextBuffer::kNotFound || p >= b.GetLength()) return b.GetLength();
  return side == kAfterLineBreak ? p + 1 : p;
}

int PropertyList::FindProperty(const unistring& group, const unistring& key,
                               unsigned& position) const {
  position = mText->GetLength();
  if (position == 0) return 0;
  bool exists = false;
  unsigned from = 0;
  if (!group.empty()) {
    const unistring header = MakeDelimitedGroupName(group);
    const unsigned h = FindLiteralAtBeginningOfLine(header, 0);
    if (h == kNotFound) return 0;
    const unsigned e = FindLiteralAtBeginningOfLine(mGroupEnd, h + static_cast<unsigned>(header.size()));
    if (e != kNotFound) position = e;
    exists = true;
    from = h + static_cast<unsigned>(group.size());
  }
  unistring line = key;
  line.push_back(kEquals);
  const unsigned k = FindLiteralAtBeginningOfLine(line, from);
  if (k != kNotFound && k < position) {
    position = k;
    return 2;
  }
  return exists ? 1 : 0;
}

unistring PropertyList::GetProperty(const unistring& group, const unistring& key) const {
  unsigned p = 0;
  if (FindProperty(group, key, p) != 2) return unistring();
  const unsigned start = p + static_cast<unsigned>(key.size()) + 1;
  return Chars(start, FindEndOfLine(kBeforeLineBreak, start));
}

void PropertyList::AddOrModifyProperty(const unistring& group, const unistring& key,
                                       const unistring& value) {
  unsigned h = 0;
  const int r = FindProperty(group, key, h);
  if (r == 2) {
    const unsigned start = h + static_cast<unsigned>(key.size()) + 1;
    const unsigned end = FindEndOfLine(kBeforeLineBreak, start);
    mText->Replace(value.data(), static_cast<unsigned>(value.size()), start, end - start);
    return;
  }
  unistring s;
  if (h > 0 && Chars(h - 1, h)[0] != kPropertyCR) s.push_back(kPropertyCR);
  const unistring property = key + unistring(1, kEquals) + value + unistring(1, kPropertyCR);
  if (r == 0) {
    if (h > 0) {
      // Close the group before unless the text already ends with an
      // end-marker line.
      unistring marker(1, kPropertyCR);
      marker += mGroupEnd;
      const unsigned found = mText->GetBuffer().FindPrevLiteral(marker.data(), h, static_cast<unsigned>(marker.size()));
      bool closed = false;
      if (found != TextBuffer::kNotFound) {
        const unsigned lineEnd = FindEndOfLine(kAfterLineBreak, found + 1);
        closed = lineEnd == h;
      }
      if (!closed) s += mGroupEnd + unistring(1, kPropertyCR);
    }
    s += MakeDelimitedGroupName(group) + unistring(1, kPropertyCR);
    s += property;
    s += mGroupEnd + unistring(1, kPropertyCR);
  } else {
    s += property;
  }
  mText->Insert(s.data(), h, static_cast<unsigned>(s.size()));
}

int PropertyList::RemoveProperty(const unistring& group, const unistring& key) {
  unsigned p = 0;
  const int r = FindProperty(group, key, p);
  if (r == 2) mText->Delete(p, FindEndOfLine(kAfterLineBreak, p) - p);
  return r;
}

void PropertyList::RemoveGroup(const unistring& group) {
  if (mText->GetLength() == 0 || group.empty()) return;
  const unistring header = MakeDelimitedGroupName(group);
  const unsigned h = FindLiteralAtBeginningOfLine(header, 0);
  if (h == kNotFound) return;
  const unsigned e = FindLiteralAtBeginningOfLine(mGroupEnd, h + static_cast<unsigned>(header.size()));
  const unsigned end = e == kNotFound ? mText->GetLength() : FindEndOfLine(kAfterLineBreak, e);
  mText->Delete(h, end - h);
}

}  // namespace Velmar
