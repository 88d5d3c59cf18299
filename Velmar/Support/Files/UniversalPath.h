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
// Text forms: the user-entry form in which paths are stored as text
// ("file:/Users/pat/a%2Fb.txt", '/' and '%' light-URL-escaped, ".." for a
// parent marker); the portable POSIX, Windows and URL forms; and the
// native command-line form (POSIX text in UTF-8, at most 1024 bytes with
// the terminating zero), which alone reaches the operating system.
//
// The string operations never touch the file system.  The file
// operations (Exists, Delete, MoveTo, CopyTo, links, permissions, free
// space, duplicate names) and FindSupportOverrideFile do, through the
// native form.  File-name cleanup is in UniversalPathCleanup.cpp, the
// special locations in UniversalPathLocations.cpp, lists of paths in
// UniversalPathList.h.
//
// Thread-safety: a path is a value; concurrent use of one object needs the
// caller's lock.  The type constants are built before main and only read;
// the cloud-storage hooks are installed once at start-up.
#pragma once

#include <iosfwd>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DateTime;
class Directory;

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
  static const unistring kType_Size;           // "size"
  static const unistring kType_QNNet;          // "qnnet"
  static const unistring kType_Odbc;           // "odbc"
  static const unistring kType_Senbrook;       // "senbrook"
  static const unistring kType_OrventCanvas;   // "OrventCanvas"
  static const unistring kType_RemoteContainer;  // "remote"
  static const unistring kType_QNR;            // "qnr"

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
  unistring GetExtensionWithoutDot() const;
  // The name without its extension.
  unistring GetBasename() const;
  bool HasExtension() const;
  // name := basename + ext.  ext carries its dot (".json"); empty strips
  // the extension.
  void SetExtension(const unistring& ext);
  // name := base + the current extension.
  void SetBasename(const unistring& base);
  // Strips the extension when it equals ext ignoring case; answers whether
  // it did.
  bool RemoveExtensionIfMatch(const unistring& ext);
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
  // Removes element `index` with its separator; nothing when there is no
  // such element.  The root (element 0 of an absolute path) stays.
  void DeletePathElement(uint32_t index);
  // Well-formed: a name or a directory part ending in a separator (the
  // root alone is not a path; a network path needs a host and a share), no
  // separator or parent marker in the name, and for "qnnet" an absolute
  // path whose host, when all digits and dots, has exactly three dots.
  bool IsValid() const;
  // True when the directory part begins with a separator.
  bool IsAbsolute() const;
  // Appends name and a separator to the directory part; nothing when name
  // or the directory part is empty.  The name part is not touched.
  void SetToChild(const unistring& name);
  // A file path becomes its folder; a folder path loses its last element.
  // The root and the network root are their own parents.
  void SetToParent();
  // Appends a sub-path in '/' notation: "/sub/x.txt" adds the folder "sub"
  // and sets the name "x.txt"; a text without a leading '/' becomes the
  // name, each '/' turned into '_'.  Refuses (false, path unchanged) any
  // text containing "/.", an empty text and an invalid path; otherwise
  // answers whether the result is valid.
  bool AppendSubPath(const unistring& text);
  // The highest ancestor that is still valid: the top folder below the
  // root, or the share of a network path.  Empty for an invalid path.
  UniversalPath GetRootPath() const;
  // Whether other lies inside this folder (this path must be an absolute
  // folder path).  Directory parts are compared ignoring case.
  bool IsMyChild(const UniversalPath& other) const;
  // This path's directory elements below parent, separated by U+E000,
  // without the final separator; empty when parent's directory part is not
  // a prefix of this one.
  unistring GetChildSubPath(const UniversalPath& parent) const;

  // ---- Comparison -----------------------------------------------------------

  // Types equal after mapping the native file, image and movie types to the
  // portable ones; directory parts and names equal ignoring case.
  bool operator==(const UniversalPath& other) const;
  // Exact equality of type, folder and name (operator== ignores case).
  bool IsIdentical(const UniversalPath& other) const {
    return mType == other.mType && mDirectory == other.mDirectory && mName == other.mName;
  }
  bool operator!=(const UniversalPath& other) const { return !(*this == other); }
  // Collation order (UniversalPathCompare).
  bool operator<(const UniversalPath& other) const;
  bool operator>(const UniversalPath& other) const;
  // Same folder and same name ignoring case, after each name has lost ext
  // (RemoveExtensionIfMatch).  Types are not compared.
  bool SameFile(const UniversalPath& other, const unistring& ext) const;
  // All ignoring case: 0 same name, same folder; 2 same name, other folder;
  // 1 this name equals other's basename, same folder; 3 the same in another
  // folder; -1 none of these.
  int32_t CaseInsensitiveMatch(const UniversalPath& other) const;

  // ---- Resolution -------------------------------------------------------------

  // Makes an absolute path relative to the absolute folder of base: common
  // leading folders are dropped and one parent marker stands for each
  // folder of base left over; the native type suffix ("mac", "win",
  // "unix") is dropped and a "...net" type becomes "file".  Paths with no
  // folder in common stay absolute and unchanged (0).  20300, path
  // unchanged, when either directory part is empty or relative.
  Error SetRelativeTo(const UniversalPath& base);
  // Resolves a relative path against the absolute folder of base; leading
  // parent markers step up from base (never above the root).  A path of a
  // "qnnet" base takes that type.  20300, path unchanged, when this path is
  // already absolute or base's directory part is empty or relative.
  Error SetAbsoluteFrom(const UniversalPath& base);

  // ---- User-entry form ------------------------------------------------------------

  // Reads "type:dir/dir/name" (type "file" when there is no ':' or the text
  // is a drive path "/C:/..."; empty when it begins with '$'), light URL
  // decoding each part; "../" becomes a parent marker.  Answers IsValid;
  // the parsed parts stay even when the answer is false.
  bool SetUserEntryFormat(const unistring& text);
  unistring GetUserEntryFormat() const;

  // ---- Portable forms ----------------------------------------------------------
  // These work on the strings alone.  The root volume name is element 1 of
  // the root folder's path (empty on this platform), so an absolute path
  // read from POSIX text carries it as element 1 and "/Volumes/X/..." names
  // volume X.  "?" stands for a path without such a form: the getters write
  // it with error 5 and the setters refuse it.

  // 5 and "?" for a "qnnet" path and for a drive path [S C: S ...] (and a
  // network path whose host is not the root volume).
  Error GetPosixPath(unistring& text) const;
  // Reads "file:" + text as the user-entry form (so '%' escapes decode);
  // 5 for "?" (path unchanged) or a malformed text (the parse stays).
  Error SetWithPosixPath(const unistring& text);
  // 5 and "?" for a "qnnet" path and for an absolute path that is neither
  // a drive nor a network path.
  Error GetWinPath(unistring& text) const;
  Error SetWithWinPath(const unistring& text);
  // "file:///..." in UTF-8 with URL escapes, or "qnr://host/name" for a
  // "qnnet" path; empty for a path with an empty or relative folder.
  std::string GetAsURL() const;
  // "dir/dir/name" with URL escapes for a relative path of a "file..."
  // type; empty otherwise.
  std::string GetAsRelativeURL() const;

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
  // Set (spec), then SetRelativeTo the path of baseSpec; the first error.
  Error Set(const FilePlatformSpec& spec, const FilePlatformSpec& baseSpec);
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
  // Sets type "filemac" and splits the POSIX text (TranslatePosixPath) as
  // a folder or a file, as the caller says; no check, no file-system
  // access.
  void SetCommandLineFormat(const unistring& text, bool isFolder);
  // Set of the native bytes as they are; true on success.
  bool SetOSCommandLineFormat(const std::string& bytes);
  // Reads a "file:" URL ("file:///a/b%20c", "file://localhost/a"): false
  // for an empty text, another scheme or a URL without a path; otherwise
  // SetCommandLineFormat of its percent-decoded path.
  bool SetFromURL(const std::string& url);
  // The "file://" URL of the command-line form, percent-encoded, ending in
  // '/' when isFolder; empty when the path has no native form.  The first
  // form takes isFolder from the empty name.
  std::string CopyAsURL() const { return CopyAsURL(mName.empty()); }
  std::string CopyAsURL(bool isFolder) const;
  // The longest file name the file systems here take, in code units.
  static uint32_t PlatformGetMaximumFilenameLength() { return 255; }
  // At most 255 code units, no ':' and no control character below 0x20.
  static bool PlatformCheckName(const unistring& name);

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
  // Moves the file or folder into folder (created when missing), replacing
  // an entry of the same name there.  20404, nothing moved, when that entry
  // cannot be removed; the creation error when folder cannot be made.
  // Moving an entry into the folder it already is in does nothing (0); a
  // path without an entry name (the root) answers 20403.
  Error MoveTo(const Directory& folder) const;
  // Copies the file's contents to destination; 20405 when this file does
  // not exist (the destination is then left alone).  An existing destination is
  // deleted first with overwrite, and answers 20406 without.  A destination
  // that is this very file answers 20406 and is left alone (even with
  // overwrite, which would otherwise delete the source).  A copy that fails
  // part-way removes the partial destination.
  Error CopyTo(const UniversalPath& destination, bool overwrite) const;
  // Whether the path's own entry is a symbolic link (not followed).
  bool IsSoftlink() const;
  // Removes the path's entry itself (a link, not its target); 0 when
  // nothing is there.  A link whose target is missing is removed too.
  Error DeleteSoftlink() const;
  // chmod of the file or folder: 20405 when it does not exist.
  Error SetPermissions(uint32_t mode) const;
  // FreeSpace, lowered to the cloud storage's free space for a path that
  // the installed hooks place in cloud storage.  bytes is 0 on failure of
  // the local query and keeps the local figure when the cloud query fails.
  Error FreeSpaceOnVol(int64_t& bytes, bool flag) const;
  // sInFileBoxCall's answer; false without a hook.
  bool IsInFileBox() const;
  // Whether both entries exist and lie on the same device.
  bool IsSameVolume(const UniversalPath& other) const;

  // Hooks of a cloud-storage layer; null unless installed.  Install once
  // at start-up, before any thread calls FreeSpaceOnVol or IsInFileBox.
  using InFileBoxCall = bool (*)(const UniversalPath& path);
  using FileBoxFreeSpaceCall = Error (*)(int64_t& bytes, bool flag);
  static InFileBoxCall sInFileBoxCall;
  static FileBoxFreeSpaceCall sFileBoxFreeSpaceCall;

  // ---- File-name cleanup ------------------------------------------------------
  // Texts from records, users and other systems made acceptable to every
  // supported file system.  They edit text only.

  // A reserved device name before the first '.' gets a '_' in front; then
  // '/' -> '-', backslash -> '_', ':' -> '.', and CommonCleanup.
  static void CleanupFileName(unistring& name);
  // A relative folder path in '/' notation: no "." or ".." elements, ':'
  // only as the last unit, no blanks around '/', no empty elements, no
  // reserved device names as folders.
  static void CleanupRelativePath(unistring& text);
  // '*', '?', '"', '<', '>' and '|' become '_'.
  static void CommonCleanup(unistring& text);
  // Carriage returns become spaces; line feeds are removed.
  static void StripNonPrintingChars(unistring& text);
  // The text without its root (the ':' of a drive, whose letter stays as the
  // first folder; the two backslashes of a network path; one leading
  // backslash or '/'), with '/' separators, after CommonCleanup.
  static unistring ConvertAbsolutePathToRelativePath(const unistring& text);
  // "CON", "PRN", "AUX", "NUL", "COM0".."COM9", "LPT0".."LPT9", any case.
  static bool IsUnsupportedWindowsPathSegment(const unistring& text);
  static bool HasUnsupportedWindowsCharacters(const unistring& text);
  // Whether the text holds ':', the one character this platform refuses.
  static bool HasUnsupportedMacCharacters(const unistring& text);
  static bool IsMacAbsolutePath(const unistring& text);
  static bool IsWindowsAbsolutePath(const unistring& text);
  static bool IsWindowsUNCPath(const unistring& text);

  // ---- Special locations --------------------------------------------------------

  // Folders of the app's sandbox container layouts: the old
  // ".../Applications/<id>/..." and the current
  // ".../Containers/Data/Application/<id>/...".
  static const unistring kApplications;  // "Applications"
  static const unistring kContainers;    // "Containers/Data/Application"
  static const unistring kApplication;   // "Application"
  // The folder kinds (Directory::DirectoryType) searched for support
  // override files, in order: executable, application, documents.
  static const int32_t sSupportOverrideSearchDirectories[3];

  // Index of the container identifier element (after "Applications", old
  // layout, or else after "Application", current layout) with its text; -1
  // when the path has none.
  int32_t GetSandboxGUIDLocation(unistring& identifier, bool& oldLayout) const;
  // A stored path that pointed into an earlier container of the app (on a
  // device or in the simulator) is moved into the current one: its
  // identifier becomes that of the documents folder's container and, when
  // the layouts differ, the layout folders are exchanged and the type
  // becomes "file".  Other paths stay unchanged.
  void UpdateSandboxGUID();
  // The same against the given documents folder instead of the app's.
  void UpdateSandboxGUID(const UniversalPath& documentsFolder);

  // Backup folders are named "<name>_YYYY-MM-DD_HHMM" or by the timestamp
  // alone.  FormatBackupTimestamp turns "YYYY-MM-DD HH:MM:SS" into such a
  // timestamp in place; false when the text has another shape (the text
  // may then be partly changed).
  static bool FormatBackupTimestamp(unistring& text);
  // The remaining backup operations read dates (Velmar::DateTime).
  static bool GetDateTimeFromBackupTimestamp(const unistring& text, DateTime& dateTime);
  static bool GetDateTimeAndBackupNameFromDirectory(unistring& name, DateTime& dateTime);
  void GetBackupPaths(const unistring& prefix, std::map<DateTime, UniversalPath>& map) const;

  // The first existing file of that name in the executable's folder, the
  // app's folder, the Documents folder, then the development tree's
  // "Velmar" folder above the app's folder; an empty path when none.
  static UniversalPath FindSupportOverrideFile(const unistring& name);
  static UniversalPath FindSupportOverrideFile(const std::string& utf8Name);

  unistring mType;
  unistring mDirectory;
  unistring mName;
};

// The UTF-8 command-line form of a path, held for C stdio calls.
class StdioPath {
 public:
  explicit StdioPath(const UniversalPath& path) : mPath(path.GetOSCommandLineFormat()) {}
  const char* c_str() const { return mPath.c_str(); }
  const std::string& str() const { return mPath; }

 private:
  std::string mPath;
};

// A failure reported by the platform's file services (the stand-in for a
// Foundation error object): an error domain and a code.
struct PlatformError {
  std::string domain;
  int64_t code = 0;
};
extern const char* const kNSPOSIXErrorDomain;  // "NSPOSIXErrorDomain"
extern const char* const kNSCocoaErrorDomain;  // "NSCocoaErrorDomain"

// The engine error of a platform error: 0 for none; POSIX codes through
// ConvertUnixError; the Cocoa file codes (4/260 not found 20405; 255, 257,
// 513 no access 20402; 256/259 unreadable 20410; 258/514 bad name 20403;
// 512 write failure 20409; 640 out of space 809; 0 is 0); -1 otherwise.
Error ConvertNSError(const PlatformError* error);

// Duplicate names.  GetLastDupFileName leaves in result the first free
// name among: path with suffix inserted before the extension, then path
// with " 1", " 2", ... (without the suffix); a basename too long for the
// native form is shortened one user-perceived character at a time
// (CutBaseToFit).  A folder at a name makes it taken, like a file.  path
// comes back as the suffixed name when that is free, otherwise unchanged.
// MakeDupFileName sets path to the result.
void GetLastDupFileName(UniversalPath& path, UniversalPath& result, const unistring& suffix);
void MakeDupFileName(UniversalPath& path, const unistring& suffix);
// result := start with its basename shortened, one user-perceived
// character at a time, until suffix can be appended (AppendToName answers
// 0); false when even an empty basename does not fit.
bool CutBaseToFit(const UniversalPath& start, const unistring& suffix, UniversalPath& result);
// A path at which a file can be written: path itself when its file opens
// read-write, or its first free duplicate name (path is changed to it);
// a missing file is probed by creating and deleting it.
bool FindWritableFile(UniversalPath& path);

// Whether an absolute path has a Windows shape: a drive [S C: S ...] or a
// network path [S S ...].
bool IsWinAbsolutePath(const UniversalPath& path);

// Collation order of type, then directory part, then name; negative, 0 or
// positive.  Thread-safe.
int32_t UniversalPathCompare(const UniversalPath& a, const UniversalPath& b);

// The light URL coding of the user-entry form: '/' <-> "%2F", '%' <->
// "%25".  Decoding turns any '%' with two hexadecimal digits into the one
// code unit of that value and copies a malformed escape literally.
unistring URLLightEncode(const unistring& text);
unistring URLLightDecode(const unistring& text);

// Process-wide empty values.
extern const UniversalPath kSupport_EmptyUniversalPath;
extern const std::vector<UniversalPath> kSupport_EmptyUniversalPathList;

// Writes the path in its user-entry form (UTF-8).
std::ostream& operator<<(std::ostream& out, const UniversalPath& path);

}  // namespace Velmar
