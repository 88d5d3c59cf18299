// Test helpers of the file layer's tests: a temporary folder that removes
// itself, native-path conversions, and a forked-child runner.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar::testing {

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    mPath = made ? made : "";
    ::chmod(mPath.c_str(), 0755);  // children that drop root may traverse it
  }
  ~TempFolder() {
    if (!mPath.empty()) {
      ::nftw(mPath.c_str(),
             [](const char* p, const struct stat*, int type, struct FTW*) {
               return (type == FTW_DP) ? ::rmdir(p) : ::unlink(p);
             },
             16, FTW_DEPTH | FTW_PHYS);
    }
  }
  // Native path of an entry inside the folder.
  std::string Native(const std::string& rel = "") const {
    return rel.empty() ? mPath + "/" : mPath + "/" + rel;
  }
  UniversalPath Path(const std::string& rel) const {
    UniversalPath p;
    p.SetCommandLineFormat(Native(rel));
    return p;
  }

 private:
  std::string mPath;
};

inline void WriteNative(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs body in a forked child and answers its exit status (body's return
// value), or -1 when the child did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace Velmar::testing
