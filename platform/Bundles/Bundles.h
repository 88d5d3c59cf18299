// Platform::Bundle: the stand-in for the platform's code bundles, as the
// plug-in loader uses them.
//
// A bundle is a folder holding an XML "Info.plist" (with at least
// "CFBundleExecutable", the file name of the shared object in the same
// folder, and usually "CFBundleSignature" and "CFBundleVersion") and that
// shared object.  Loading maps the shared object with dlopen (RTLD_NOW |
// RTLD_LOCAL); a function is found by its exported C name.  A bundle that
// goes away unloads its code.
//
// Thread-safety: one bundle object is used by one thread at a time; the
// caller serialises loading and unloading against calls into the code.
#pragma once

#include <memory>
#include <string>

namespace Platform {

class Bundle {
 public:
  // Null when `folder` (a native path) is not a folder.
  static std::unique_ptr<Bundle> CreateFromFolder(const std::string& folder);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::string& GetFolder() const { return mFolder; }
  // A top-level string of the Info.plist; false when there is none.
  bool GetInfoString(const std::string& key, std::string& value) const;
  // Maps the executable.  On failure `description` tells why (the
  // platform's own text) and `code` is a number for it.
  bool LoadExecutable(std::string& description, int& code);
  bool IsExecutableLoaded() const { return mHandle != nullptr; }
  // The address of an exported function, null when it is missing or the
  // code is not loaded.
  void* GetFunctionPointerForName(const char* name) const;
  void UnloadExecutable();
  // A number that names the loaded code (0 when none).
  uintptr_t GetHandleValue() const { return reinterpret_cast<uintptr_t>(mHandle); }

 private:
  explicit Bundle(const std::string& folder) : mFolder(folder) {}
  std::string mFolder;
  void* mHandle = nullptr;
};

}  // namespace Platform
