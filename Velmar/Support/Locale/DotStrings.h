// Velmar::DotStringsManager: a localisation string file.
//
// Keeps a map from string identifiers to texts, ordered by the
// identifiers' code units, and reads and writes it as a file in one of two
// forms:
//   - XML (".xml"): UTF-8 with a byte-order mark, then for each entry a line
//     feed, one <DynamicTemplateString> block (identifier, source text,
//     target text and a comment) and a line feed.  Tabs, line feeds and
//     carriage returns inside values are written as <TAB/>, <LF/> and
//     <CR/>.  Reading takes the target text, the translation.
//   - ".strings": UTF-8 with a byte-order mark, then one line per entry:
//     "identifier" = "text";  with nothing escaped.  Reading skips // and
//     /* */ comments.
// Template packages and object transfer replace the user-visible names of
// a solution by identifiers (SetValueToMap, DeriveStringID) and put
// translated texts back; one file per language is named by the language's
// two-letter code (GetLanguageFile).  Reading adds to the map; a pair whose
// identifier is already present keeps its first text.
//
// Errors: 20405 when neither file exists, the file layer's error when the
// file exists but cannot be opened, 20408 when reading fails part-way (the
// pairs read before stay), 20409 for AddToMap of a present identifier, 2
// for the XML form of an empty map, -1 for the ".strings" form of an empty
// map (unless write-when-empty is set).
//
// Thread-safety: one thread at a time; users hold managers by shared
// pointers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/DotStringsStrings.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

class Text;

class DotStringsManager {
 public:
  // File kinds of GetLanguageFile and WriteFile.
  enum FileKind : int32_t {
    kFileKind_Both = 0,  // WriteFile only: the ".strings" form, then the XML form
    kFileKind_XML = 1,
    kFileKind_Strings = 2,
    kFileKind_JSON = 3,  // GetLanguageFile only
  };

  DotStringsManager();
  explicit DotStringsManager(const UniversalPath& path);
  ~DotStringsManager();
  DotStringsManager(const DotStringsManager&) = delete;
  DotStringsManager& operator=(const DotStringsManager&) = delete;

  // The language code of `type` ("es" for Catalan and Spanish, "nl", "fr",
  // "de", "it", "ja", "pt", "sv", "zh", "ko", else "en") followed by the
  // extension of `kind` (1 ".xml", 2 ".strings", 3 ".json", else none).
  static unistring GetLanguageFile(Locale::Type type, int32_t kind);

  // Reads the ".xml" file of the path's name, or when it does not exist the
  // ".strings" file, into the map.  The path's extension is left at the
  // form looked for last.
  Error ParseFile();
  // Kind 0 writes both forms (the path ends at ".xml" and the answer is the
  // XML step's), 1 only the XML form, 2 only the ".strings" form.
  Error WriteFile(int32_t kind);

  // 20409 (map unchanged) when the identifier is already present.
  Error AddToMap(const unistring& identifier, const unistring& text);
  // False when the identifier is absent.
  bool UpdateMapValue(const unistring& identifier, const unistring& text);
  // The identifier's text, or empty.
  unistring GetMapValue(const unistring& identifier) const;
  bool HasMapKey(const unistring& identifier) const;
  // The first identifier whose text equals `text` ignoring case, or empty.
  unistring GetMapKey(const unistring& text) const;
  bool HasMapValue(const unistring& text) const;
  // All identifiers (empty filter), or those whose text equals the filter
  // ignoring case.
  std::vector<unistring> GetMapKeys(const unistring& filter) const;
  // All texts in identifier order (empty filter), or the text of the first
  // identifier that equals the filter ignoring case.
  std::vector<unistring> GetMapValues(const unistring& filter) const;
  // `text` itself when it is an identifier; otherwise the last identifier
  // in order that occurs in `text`; empty when none.
  unistring ContainsMapKeyInString(const unistring& text) const;

  // Without a manager or with an empty text: `text`.  Otherwise adds
  // (identifier without trailing spaces, or DeriveStringID of it when
  // `derive`, text) and answers the identifier, which callers write where
  // the text was.  A present identifier keeps its first text.
  static unistring SetValueToMap(const unistring& identifier, const unistring& text, bool derive,
                                 DotStringsManager* manager);
  // `prefix` followed by the MD5 digest of the text's UTF-16 code units
  // (high byte first) as 32 upper-case hexadecimal digits.
  static unistring DeriveStringID(const unistring& prefix, const unistring& text);

  // XML entities, with tab, line feed and carriage return as <TAB/>, <LF/>
  // and <CR/>; and back.
  static unistring ConvertToXMLEntitiesWS(const unistring& text);
  static unistring ConvertFromXMLEntitiesWS(const unistring& text);
  // The comment of a block: the identifier's prefix (up to its last ".",
  // or its last "::" for "::" identifiers without "::text.") and the text
  // with <, > and quotation marks as "_" and trailing spaces removed;
  // empty for an identifier without ".".
  static unistring GetRefIDComment(const unistring& escapedText,
                                   const unistring& escapedIdentifier);

  // The two forms in memory (without the byte-order mark).
  void WriteBufferXML(Text& out) const;
  void WriteBufferStrings(Text& out) const;

  const UniversalPath& GetPath() const { return mPath; }
  void SetPath(const UniversalPath& path) { mPath = path; }
  // False stops WriteFile from producing the ".strings" form.
  void SetStringsOutput(bool on) { mStringsOutput = on; }
  // True lets an empty map still produce a ".strings" file.
  void SetWriteWhenEmpty(bool on) { mWriteWhenEmpty = on; }
  size_t GetMapSize() const { return mMap->size(); }

 private:
  Error ParseXML(const std::string& posixPath);
  Error ParseStrings(const std::string& posixPath);
  Error WriteForm(const unistring& extension, const unistring& content);
  unistring BuildXML() const;
  unistring BuildStrings() const;

  UniversalPath mPath;
  std::unique_ptr<std::map<unistring, unistring>> mMap;
  bool mStringsOutput = true;
  bool mWriteWhenEmpty = false;
};

}  // namespace Velmar
