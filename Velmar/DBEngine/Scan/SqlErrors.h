// NQL::ErrorToString, NQL::NonLocalizedStrings: the fixed English texts of
// SQL and engine errors.
//
// ExecuteSQL, file SQL queries and the web services' replies show an error as
// "ERROR: " followed by the line made here.  The line of a code begins with a
// blank so that it can follow a caller's own words: " (802): Unable to open
// file"; a code the table lacks reads "Quillon error", code 0 an empty
// message.  The templates are the SQL engine's own messages, rows 0 to 56;
// row 0 is the location suffix "(line:column)".
//
// Thread-safety: the tables are constants; every call builds a new text.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {
class DBError;
}

namespace NQL {

// " (code): message" for an engine error code.
Velmar::unistring ErrorToString(int32_t code);

// The best text for an error: the SQL error it carries (8309, 8310), else
// the engine's text for it when the engine knows one (even an empty one),
// else the line of its code.
Velmar::unistring ErrorToString(const Velmar::DBError& err);

// The template of an SQL message row; empty outside rows 0 to 56.
Velmar::unistring NonLocalizedStrings(int32_t row);

}  // namespace NQL
