// Internal to the storage engine: one-line debug output by debug bit.
//
//   if (HBLogOn(14)) HBLog(14, "text " + std::to_string(n));
#pragma once

#include <string>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

bool HBLogOn(unsigned bit);
void HBLog(unsigned bit, const std::string& text);
// UTF-8 of a text for log lines.
std::string HBUtf8(const unistring& text);

}  // namespace Velmar
