#include "platform/Folders/AppFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifndef CORVANE_RESOURCE_DIR
#define CORVANE_RESOURCE_DIR ""
#endif

namespace Platform {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AppFolders::Home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return StripTrailingSlash(h);
  if (passwd* pw = getpwuid(getuid())) {
    if (pw->pw_dir) return StripTrailingSlash(pw->pw_dir);
  }
  return {};
}

std::string AppFolders::Root() {
  std::string root = EnvOr("CORVANE_APP_ROOT", "");
  if (root.empty()) {
    std::string data = EnvOr("XDG_DATA_HOME", "");
    if (data.empty()) {
      std::string home = Home();
      if (home.empty()) return {};
      data = home + "/.local/share";
    }
    root = data + "/Tallyport";
  }
  return StripTrailingSlash(root);
}

std::string AppFolders::Get(AppFolder which) {
  std::string path;
  if (which == AppFolder::kBundle) {
    path = StripTrailingSlash(EnvOr("CORVANE_BUNDLE_DIR", CORVANE_RESOURCE_DIR));
    struct stat st {};
    return (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? path
                                                                                     : std::string();
  }
  std::string root = Root();
  if (root.empty()) return {};
  switch (which) {
    case AppFolder::kRoot: path = root; break;
    case AppFolder::kDocuments: path = root + "/Documents"; break;
    case AppFolder::kLibrary: path = root + "/Library"; break;
    case AppFolder::kCaches: path = root + "/Library/Caches"; break;
    case AppFolder::kApplicationSupport: path = root + "/Library/Application Support"; break;
    case AppFolder::kTemporary: path = root + "/tmp"; break;
    case AppFolder::kBundle: break;
  }
  return MakeFolders(path) ? path : std::string();
}

}  // namespace Platform
