// libFuzzer target: the two readers of localisation string files.
//
// The first byte chooses the form (even: XML, odd: ".strings"); the rest is
// written to a file of that form in a temporary folder and parsed.  A read
// answers 0 or 20408 and never crashes; whatever pairs it read write out
// and read back unchanged in the XML form (which escapes line ends).
//
//   FUZZ_SECONDS=60 scripts/fuzz DotStrings_fuzz
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Velmar/Support/Locale/DotStrings.h"

namespace {

// Texts the XML form does not carry unchanged: the two non-characters
// (written as "?"), the private marker of a CDATA section, and surrogates
// (kept out of the check, as lone ones cannot be written in UTF-8).
bool Survives(const Velmar::unistring& text) {
  for (char16_t c : text) {
    if (c >= 0xFFFE || c == 0xE006 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/dotstrings_fuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  return folder;
}

Velmar::UniversalPath PathOf(const std::string& name) {
  Velmar::UniversalPath p;
  p.SetCommandLineFormat(Velmar::unistring(Folder() + "/" + name, Unicode::kEncoding_UTF8), false);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool xml = (data[0] & 1) == 0;
  const std::string file = Folder() + (xml ? "/in.xml" : "/in.strings");
  unlink((Folder() + "/in.xml").c_str());
  unlink((Folder() + "/in.strings").c_str());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                              static_cast<std::streamsize>(size - 1));

  Velmar::DotStringsManager in(PathOf("in"));
  const Velmar::Error err = in.ParseFile();
  if (err.code != 0 && err.code != 20408) std::abort();
  if (in.GetMapSize() == 0) return 0;

  Velmar::DotStringsManager out(PathOf("out"));
  for (const Velmar::unistring& key : in.GetMapKeys(Velmar::unistring())) {
    const Velmar::unistring value = in.GetMapValue(key);
    if (!key.empty() && !value.empty() && Survives(value) && Survives(key)) {
      out.AddToMap(key, value);
    }
  }
  if (out.GetMapSize() == 0) return 0;
  if (out.WriteFile(Velmar::DotStringsManager::kFileKind_XML).code != 0) std::abort();
  Velmar::DotStringsManager back(PathOf("out"));
  if (back.ParseFile().code != 0) std::abort();
  for (const Velmar::unistring& key : out.GetMapKeys(Velmar::unistring())) {
    if (back.GetMapValue(key) != out.GetMapValue(key)) std::abort();
  }
  return 0;
}
