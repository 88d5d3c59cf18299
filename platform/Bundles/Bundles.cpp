#include "platform/Bundles/Bundles.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>

#include "Velmar/Support/Core/PlatformQueries.h"

namespace Platform {

std::unique_ptr<Bundle> Bundle::CreateFromFolder(const std::string& folder) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return std::unique_ptr<Bundle>(new Bundle(folder));
}

Bundle::~Bundle() { UnloadExecutable(); }

bool Bundle::GetInfoString(const std::string& key, std::string& value) const {
  return CopyBundleInfoString(mFolder, key, value);
}

bool Bundle::LoadExecutable(std::string& description, int& code) {
  if (mHandle != nullptr) return true;
  std::string executable;
  if (!GetInfoString("CFBundleExecutable", executable) || executable.empty() ||
      executable.find('/') != std::string::npos) {
    description = "The bundle names no executable";
    code = 4;
    return false;
  }
  const std::string path = mFolder + "/" + executable;
  ::dlerror();
  mHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (mHandle == nullptr) {
    const char* text = ::dlerror();
    description = text ? text : "The executable could not be loaded";
    code = 4;
    return false;
  }
  return true;
}

void* Bundle::GetFunctionPointerForName(const char* name) const {
  if (mHandle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(mHandle, name);
}

void Bundle::UnloadExecutable() {
  if (mHandle == nullptr) return;
  ::dlclose(mHandle);
  mHandle = nullptr;
}

}  // namespace Platform
