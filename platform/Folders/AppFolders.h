// The app's folders: the stand-in for the platform's sandbox containers.
//
// Every folder lives under one root, the app's data container.  The root is
// the folder named by the environment variable CORVANE_APP_ROOT when it is
// set (tests point it at a temporary folder), else
// $XDG_DATA_HOME/Tallyport, else $HOME/.local/share/Tallyport.  Inside it:
//   Documents/                  the user's files (shown by the launch center)
//   Library/                    private app data
//   Library/Caches/             data that may be purged
//   Library/Application Support/
//   tmp/                        temporary files
// The bundle folder (resources shipped with the app, read-only) is
// CORVANE_BUNDLE_DIR when set, else the build's resource folder.
//
// Get creates the folder (and its parents) on first use, owner-only.
// Thread-safe.
#pragma once

#include <string>

namespace Platform {

enum class AppFolder {
  kRoot,
  kDocuments,
  kLibrary,
  kCaches,
  kApplicationSupport,
  kTemporary,
  kBundle,
};

class AppFolders {
 public:
  // Absolute POSIX path of the folder, without a trailing "/".  Empty when
  // the folder does not exist and cannot be created.
  static std::string Get(AppFolder which);
  // The root as it is now resolved from the environment.
  static std::string Root();
  // The user's home folder ($HOME, else the password database), or empty.
  static std::string Home();
};

// Creates `path` and missing parents with `mode`; true when it exists as a
// folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0700);

}  // namespace Platform
