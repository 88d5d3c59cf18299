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
#pragma once

#include <map>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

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

}  // namespace Velmar
