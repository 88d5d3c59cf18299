// Platform queries: what platform-neutral engine code asks the operating
// system about fonts, the device's vendor identifier, the interface
// appearance and bundle versions, plus percent-escaping and the
// autorelease-pool wrapper.
//
// The styled-text font manager, the machine information, image thumbnails,
// plug-in version checks and the app's system-appearance value call these.
// They answer through the platform stand-ins (platform/Fonts,
// platform/Interface), so tests can install fakes there.  Results named
// Copy or Create are new values owned by the caller.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "platform/Fonts/Fonts.h"

// The platform's font family names, sorted with compareStrings.
std::vector<Velmar::unistring> CopyAvailableFontFamilyNames();
// Case-insensitive comparison (-1, 0, 1); the context is not used.
int compareStrings(const Velmar::unistring& a, const Velmar::unistring& b, void* context);
// For each family (platform order) and each of its fonts (platform order),
// a descriptor made from the font name with size 0; names for which no
// descriptor can be made are skipped.
std::vector<Platform::FontDescriptor> CopyAvailableFontDescriptors();
// The device's identifier for the vendor without "-" (32 hex digits).
Velmar::unistring CopyIdentifierForVendor();
// `text` percent-encoded (UTF-8 bytes, upper-case hex digits), leaving
// unencoded the characters allowed in a URL path, ":;?" and, when given,
// each character of `extra`.  Empty when `text` is not valid UTF-16.
Velmar::unistring URLCreateStringByAddingPercentEscapes(const Velmar::unistring& text,
                                                        const Velmar::unistring* extra);
// True when the main screen's interface style is dark.
bool IsDarkAppearance();
// "Aqua" for a light style, "DarkAqua" for a dark one, else empty.
Velmar::unistring CopyEffectiveAppearance();
// Calls `function` with `context` inside an autorelease pool and returns
// its result.  This platform has no autorelease pools: a plain call.
void* CallInsideAutoReleasePool(void* (*function)(void*), void* context);
// The "CFBundleVersion" value of the XML "Info.plist" in `bundleFolder`;
// empty when the folder or the file cannot be read, the file is not an XML
// property list, or the key is missing.  Never fails.
Velmar::unistring CopyBundleVersion(const Velmar::unistring& bundleFolder);
// The string value of `key` in the top-level dictionary of the XML
// "Info.plist" in `bundleFolder` (a native path); false when the file
// cannot be read or holds no such string.
bool CopyBundleInfoString(const std::string& bundleFolder, const std::string& key,
                          std::string& value);
