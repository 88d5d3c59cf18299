// DBObjectTags: reading and editing the tag list of a schema item.
//
// Catalog members (fields, tables, layouts, ...) carry a tag list: a short
// text made of entries, each "#", the tag and one space, so the list with
// the tags a and b is "#a #b " and the empty text is the empty list.  Tags
// are compared exactly (UTF-16 code units, case-sensitive), keep the order
// in which they were added, and hold neither "#" nor a space (such a tag
// would not read back as one tag).  Two kinds of GUID tag identify an item
// across files: a primary one, kGUIDTagPrefix followed by an identifier,
// and the secondary one of the same item, the same identifier behind
// kSecondaryGUIDTagPrefix.
//
// All operations are static and hold no state besides the constants; they
// are safe on different lists from any thread.  A list shared between
// threads is guarded by its owner.
#pragma once

#include <vector>

#include "Velmar/Support/Core/unistring.h"

class DBObjectTags {
 public:
  DBObjectTags() = delete;

  // Marks a field as its table's primary key; a copy of the item carries
  // kPossibleSecondaryTag instead.
  static const Velmar::unistring kPrimaryTag;            // "^QNI*"
  // Marks a field as a possible key.
  static const Velmar::unistring kPossibleSecondaryTag;  // "^QNI_"
  // Marks a default item; a copy of the item loses it.
  static const Velmar::unistring kDefaultObjectTag;      // "_QNI_0"
  // Marks an item that template directives created.
  static const Velmar::unistring kAutoCreatedObjectTag;  // "_QNI_1"
  // Begins a primary GUID tag.
  static const Velmar::unistring kGUIDTagPrefix;           // "^QNI%"
  // Begins a secondary GUID tag.
  static const Velmar::unistring kSecondaryGUIDTagPrefix;  // "^QNI_%_"

  // Appends the tag's entry unless the list already holds it.
  static void Add(const Velmar::unistring& tag, Velmar::unistring& list);
  // Removes the first entry of the tag; a list without it is unchanged.
  static void Remove(const Velmar::unistring& tag, Velmar::unistring& list);
  static bool HasTag(const Velmar::unistring& tag, const Velmar::unistring& list);
  // Whether some tag begins with `prefix`; an empty prefix asks whether the
  // list has any tag.
  static bool HasTagPrefix(const Velmar::unistring& prefix,
                           const Velmar::unistring& list);

  // Appends, in list order, every tag that contains `text` anywhere (every
  // tag when `text` is empty); true when at least one was appended.
  static bool GetTagsWithPrefix(const Velmar::unistring& text,
                                const Velmar::unistring& list,
                                std::vector<Velmar::unistring>& tags);
  // Removes every tag that GetTagsWithPrefix finds; true when there was one.
  static bool RemoveTagsWithPrefix(const Velmar::unistring& text,
                                   Velmar::unistring& list);

  // Appends every tag of the list in order.  Text before the first "#" is
  // skipped; the last tag runs to the end of the text when no space ends it.
  static void GetValues(const Velmar::unistring& list,
                        std::vector<Velmar::unistring>& tags);
  // The list with every "#" removed and every space replaced by a carriage
  // return: "#a #b " gives "a\rb\r".
  static Velmar::unistring GetValuesAsUnistring(const Velmar::unistring& list);

  // The first tag that contains kGUIDTagPrefix (kSecondaryGUIDTagPrefix),
  // or empty.
  static Velmar::unistring GetPrimaryGUIDIfAny(const Velmar::unistring& list);
  static Velmar::unistring GetSecondaryGUIDIfAny(const Velmar::unistring& list);
  // "^QNI%" + id gives "^QNI_%_" + id; a text that does not begin with
  // kGUIDTagPrefix gives empty.
  static Velmar::unistring GetSecondaryGUIDFromPrimaryGUID(
      const Velmar::unistring& primary);
  // Appends the primary GUID tags, then the secondary ones; true when
  // either was found.
  static bool GetAllGUIDTags(const Velmar::unistring& list,
                             std::vector<Velmar::unistring>& tags);
  // Adds every tag of `list` that does not begin with a GUID prefix to
  // `out` (with Add); true when at least one GUID tag was dropped.
  static bool RemoveAllGUIDTags(const Velmar::unistring& list,
                                Velmar::unistring& out);
};
