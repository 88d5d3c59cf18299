// Velmar::UniversalPath: the engine's platform-neutral name of a file or a
// folder, and Velmar::FilePlatformSpec, the native (POSIX) form of one.
//
// A path is a plain value of three strings:
//   mType       a keyword saying what the path names ("file", "filemac",
//               "qnnet", ...); only the local file, image and movie types
//               have a native form;
//   mDirectory  zero or more elements, each followed by kCharPathSeparator
//               (U+E000).  A directory part that begins with the separator
//               is absolute (element 0 is the empty root); an element that
//               is exactly kCharParentDirectory (U+E001) steps up one level;
//   mName       the file name with its extension; empty for a folder.
// Because the separator and the parent marker are private-use characters,
// '/', '\\' and ':' may stand inside an element or a name.
//
// The string operations never touch the file system.  MakePlatformSpec and
// the command-line forms translate to and from POSIX text (UTF-8, at most
// 1024 bytes with the terminating zero); Exists, Delete, FreeSpace* and
// FindSupportOverrideFile ask the file system.
//
// Thread-safety: a path is a value; concurrent use of one object needs the
// caller's lock.  The type constants are built before main and only read.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

// Owns one heap-allocated, zero-terminated native path (`path`), null when
// empty.  Every assignment frees the previous text.
class FilePlatformSpec {
 public:
  FilePlatformSpec() = default;
  FilePlatformSpec(const FilePlatformSpec& other);
  FilePlatformSpec& operator=(const FilePlatformSpec& other);
  ~FilePlatformSpec();

  // Converts to UTF-8 into a buffer of 5 * length + 1 bytes, or 1024 bytes
  // when that exceeds 1023; text that does not fit is cut at a character
  // boundary.  Text that cannot be converted leaves an empty string.
  FilePlatformSpec& operator=(const unistring& text);
  // Copies the text with its terminating zero; null frees the path.
  FilePlatformSpec& operator=(const char* text);

  char* path = nullptr;
};

// True when both paths are null or byte-for-byte equal.
bool FilePlatformSpecEqual(const FilePlatformSpec& a, const FilePlatformSpec& b);

class UniversalPath {
 public:
  static constexpr char16_t kCharPathSeparator = 0xE000;
  static constexpr char16_t kCharParentDirectory = 0xE001;
  // Native text limit, terminating zero included.
  static constexpr size_t kMaxPlatformPathBytes = 1024;

  static const unistring kType_File;           // "file"
  static const unistring kType_FilePlatform;   // "filemac"
  static const unistring kType_Image;          // "image"
  static const unistring kType_ImagePlatform;  // "imagemac"
  static const unistring kType_Movie;          // "movie"
  static const unistring kType_MoviePlatform;  // "moviemac"
  static const unistring kType_QNNet;          // "qnnet"

  UniversalPath() = default;
  UniversalPath(const unistring& type, const unistring& directory,
                const unistring& name)
      : mType(type), mDirectory(directory), mName(name) {}

  // ---- Name and extension -------------------------------------------------

  // Index of the extension's '.', looking back over at most the last 13
  // code units of the name; the name's length when there is none.
  static size_t ExtensionLocation(const unistring& name);
  // The extension with its dot (".txt"); empty when there is none.
  unistring GetExtension() const;
  // Inserts text just before the extension (at the end when there is none),
  // then answers MakePlatformSpec's error for the changed path.  The name
  // stays changed whatever the answer.
  Error AppendToName(const unistring& text);

  // ---- Elements and shape -------------------------------------------------

  bool isFolder() const { return mName.empty(); }
  // The number of separators in the directory part.
  uint32_t CountPathElements() const;
  // Element `index` (from 0); empty when there is none.
  unistring GetPathElement(uint32_t index) const;
  // Replaces element `index`; nothing when there is no such element.
  void SetPathElement(uint32_t index, const unistring& text);
  // Appends name and a separator to the directory part; nothing when name
  // or the directory part is empty.  The name part is not touched.
  void SetToChild(const unistring& name);
  // A file path becomes its folder; a folder path loses its last element.
  // The root and the network root are their own parents.
  void SetToParent();

  // ---- Native form ----------------------------------------------------------

  // Fills spec with the POSIX path.  20302 when the type has no native
  // form (spec unchanged), 20301 when the text cannot be represented in at
  // most 1024 bytes (unpaired surrogate, U+0000, too long).  The flag has
  // no effect on this platform.
  Error MakePlatformSpec(FilePlatformSpec& spec, bool flag = false) const;
  // Reads native bytes into the path (type "filemac"); the form without
  // isFolder asks stat whether they name a folder.  20301 for bytes that
  // are not UTF-8, 20403 for a text that names nothing ("/", "").
  Error Set(const FilePlatformSpec& spec);
  Error Set(const FilePlatformSpec& spec, bool isFolder);
  static Error GetPlatformStrings(unistring& type, unistring& directory,
                                  unistring& name, const FilePlatformSpec& spec);
  static Error GetPlatformStrings(unistring& type, unistring& directory,
                                  unistring& name, const FilePlatformSpec& spec,
                                  bool isFolder);
  // Splits POSIX text: ".." becomes a parent marker, "." is dropped, an
  // empty segment adds a separator alone.  Nothing is resolved.
  static void TranslatePosixPath(unistring& directory, unistring& name,
                                 const unistring& posix, bool isFolder);

  // The native form as UTF-16 text, with a '/' added for a folder; empty
  // when the path has no native form.
  unistring GetCommandLineFormat() const;
  // The same as raw bytes, as handed to the platform's file streams.
  std::string GetOSCommandLineFormat() const;
  // True when the text converts to native bytes and Set reads them back.
  bool SetCommandLineFormat(const unistring& text);
  // The same for UTF-8 bytes; false when they are not valid UTF-8.
  bool SetCommandLineFormat(const std::string& text);

  // ---- File operations ----------------------------------------------------

  // False at once (isFolder untouched) for an empty directory part;
  // otherwise isFolder tells whether a folder or a file exists.
  bool Exists(bool& isFolder) const;
  // Deletes the file, or the folder with everything in it; 0 when nothing
  // exists at the path.
  Error Delete() const;
  // Free bytes for unprivileged users on the volume of the path.  A path
  // that does not exist yet is answered by its folder's volume.
  Error FreeSpace(int64_t& bytes) const;
  // FreeSpace with bytes set to 0 first.
  Error FreeSpaceOnLocalVol(int64_t& bytes) const;
  // Replaces the name by "<pid>_<thread>_<microseconds>.tmp", unique per
  // process, thread and microsecond.
  void MakeTempName();

  // The first existing file of that name in the executable's folder, the
  // app's folder, the Documents folder, then the development tree's
  // "Velmar" folder above the app's folder; an empty path when none.
  static UniversalPath FindSupportOverrideFile(const unistring& name);
  static UniversalPath FindSupportOverrideFile(const std::string& utf8Name);

  unistring mType;
  unistring mDirectory;
  unistring mName;
};

}  // namespace Velmar
