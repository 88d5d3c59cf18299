// Velmar::PropertyReader: reads "key = value" property files into a map.
//
// Each line holds one property: a key, a separator and a value.  The
// caller chooses the separator, the comment character (everything from it
// to the end of the line is dropped, also inside quotes), the quote
// character (a value in quotes keeps its inner blanks) and the whitespace
// characters.  Lines may end in LF or CR LF.  Malformed lines (no
// separator, empty key) are skipped silently; a later line with the same
// key replaces the earlier value.  All characters are single bytes.
//
//   std::map<std::string, std::string> props;
//   Error err = PropertyReader::ReadPropertyFile(path, props, '=', '#', '"',
//                                                StdStrWhiteSpaces);
//
// Stateless; safe to use from any thread.
//
// Velmar::PropertyList edits grouped "key=value" lines inside a styled text
// in place.  Lines are separated by carriage returns.  A group starts with a
// header line (prefix + name + suffix), holds property lines and ends with
// a line that starts with the end marker; a group without an end marker
// reaches to the end of the text.  The list does not own the text, which
// must outlive it; like the text, it belongs to one thread at a time.
#pragma once

#include <map>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class Text;
class UniversalPath;


class PropertyReader {
 public:
  using Properties = std::map<std::string, std::string>;

  // Parses one line into `properties`; lines that hold no property change
  // nothing.
  static void ParsePropertyString(const std::string& line, Properties& properties, char separator,
                                  char comment, char quote, const std::string& whitespace);

  // Reads the file at `path` line by line (lines separated by LF).  Returns
  // 0, the error of opening the file when it cannot be opened (20401 or
  // 20402 when it opens through File but not as a stream), or -1 when
  // reading failed part way.  Properties read before a failure stay in the
  // map.
  static Error ReadPropertyFile(const UniversalPath& path, Properties& properties, char separator,
                                char comment, char quote, const std::string& whitespace);
};

// The delimiters of a PropertyList's groups.
struct PropertyListOptions {
  unistring mGroupPrefix;
  unistring mGroupSuffix;
  unistring mGroupEnd;
  void SetOptions(const unistring& prefix, const unistring& suffix, const unistring& end) {
    mGroupPrefix = prefix;
    mGroupSuffix = suffix;
    mGroupEnd = end;
  }
};

class PropertyList {
 public:
  // Where FindEndOfLine stops: at the carriage return or just after it.
  enum LineBreakSide { kBeforeLineBreak = 0, kAfterLineBreak = 1 };
  static constexpr unsigned kNotFound = 0xFFFFFFFFu;

  PropertyList(const PropertyListOptions& options, Text& text);

  unistring MakeDelimitedGroupName(const unistring& name) const;
  // The first position at or after `start` where `literal` begins a line;
  // kNotFound when there is none.
  unsigned FindLiteralAtBeginningOfLine(const unistring& literal, unsigned start) const;
  // The next carriage return at or after `start` (plus 1 for
  // kAfterLineBreak); the text length when there is none.
  unsigned FindEndOfLine(LineBreakSide side, unsigned start) const;
  // 2 when the property exists (`position` is its line's start), 1 when only
  // the group exists (`position` is its end-marker line, or the text end),
  // 0 when neither does (`position` is the text end).  An empty group name
  // searches the whole text.
  int FindProperty(const unistring& group, const unistring& key, unsigned& position) const;
  // The value, or an empty string.
  unistring GetProperty(const unistring& group, const unistring& key) const;
  // Changes the value, or adds the property (and the group) when missing.
  void AddOrModifyProperty(const unistring& group, const unistring& key, const unistring& value);
  // Deletes the property's line; returns FindProperty's answer.
  int RemoveProperty(const unistring& group, const unistring& key);
  // Deletes the group from its header through its end-marker line.
  void RemoveGroup(const unistring& group);

 private:
  unistring Chars(unsigned start, unsigned end) const;

  Text* mText;  // not owned
  unistring mGroupPrefix;
  unistring mGroupSuffix;
  unistring mGroupEnd;
};

}  // namespace Velmar
