// Builds a resource-text file ("QNStrs.dls") from a text table.
//
//   corvane_make_qnstrs <table.txt> <out/QNStrs.dls>
//
// The table holds one text per line: category, index, sub-index and the
// text, separated by tabs; "\t", "\n", "\\" and "\uXXXX" in the text stand
// for a tab, a line feed, a backslash and that UTF-16 unit; lines that are
// empty or start with "#" are notes.  Each text is stored through the
// engine's own keyed storage under the key DBResource::MakeKey gives, in
// stored-text form, so the engine reads the file exactly as it reads one
// that ships with the app.  The file is written beside the target and
// renamed over it when complete.  Exit status 0 on success.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace {

// UTF-8 to UTF-16 with the table's escapes; false on a bad escape or bad
// UTF-8.
bool MakeQNStrsDecode(const std::string& in, Velmar::unistring& out) {
  out.clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\\') {
      if (i + 1 >= in.size()) return false;
      char e = in[i + 1];
      if (e == 't') out.push_back(u'\t');
      else if (e == 'n') out.push_back(u'\n');
      else if (e == '\\') out.push_back(u'\\');
      else if (e == 'u' && i + 6 <= in.size()) {
        out.push_back(char16_t(std::stoul(in.substr(i + 2, 4), nullptr, 16)));
        i += 6;
        continue;
      } else {
        return false;
      }
      i += 2;
      continue;
    }
    uint32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else return false;
    if (i + len > in.size()) return false;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return true;
}

int MakeQNStrs(const std::string& tablePath, const std::string& outPath) {
  std::ifstream table(tablePath);
  if (!table) {
    std::cerr << "cannot read " << tablePath << "\n";
    return 1;
  }
  const std::string tmpPath = outPath + ".tmp";
  std::remove(tmpPath.c_str());
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(tmpPath);
  auto file = std::make_unique<Velmar::HBFile>(path);
  if (file->CreateOpen(nullptr, nullptr).code != 0) {
    std::cerr << "cannot create " << tmpPath << "\n";
    return 1;
  }
  int status = 0;
  {
    Velmar::HBPosition root(file.get());
    std::string line;
    int lineNo = 0;
    while (std::getline(table, line)) {
      ++lineNo;
      if (line.empty() || line[0] == '#') continue;
      size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
      Velmar::unistring text;
      if (t1 == std::string::npos || t2 == std::string::npos || t3 == std::string::npos ||
          !MakeQNStrsDecode(line.substr(t3 + 1), text)) {
        std::cerr << tablePath << ":" << lineNo << ": malformed line\n";
        status = 1;
        break;
      }
      uint32_t category = uint32_t(std::stoul(line.substr(0, t1)));
      uint64_t index = std::stoull(line.substr(t1 + 1, t2 - t1 - 1));
      uint32_t sub = uint32_t(std::stoul(line.substr(t2 + 1, t3 - t2 - 1)));
      Velmar::HBKey<48> key;
      Velmar::DBResource::MakeKey(key, category, index, sub);
      root.Put(key, text);
    }
  }
  if (file->Close().code != 0) status = 1;
  file.reset();
  if (status == 0 && std::rename(tmpPath.c_str(), outPath.c_str()) != 0) status = 1;
  if (status != 0) std::remove(tmpPath.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvane_make_qnstrs <table.txt> <QNStrs.dls>\n";
    return 2;
  }
  Velmar::HBEngine::Startup(false, 4096, nullptr, false, false, false);
  int status = MakeQNStrs(argv[1], argv[2]);
  Velmar::HBEngine::Shutdown();
  return status;
}
