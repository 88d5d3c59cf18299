// Tag lists of schema items.
//
// Membership tests look for the whole entry "#tag " in the text, so a tag
// never matches the beginning or end of a longer tag.  Listing walks the
// entries: from each "#" to the next space (or the end of the text), the
// next search starting at that space.
#include "Velmar/Support/Utilities/DBObjectTags.h"

#include <functional>

using Velmar::unistring;

const unistring DBObjectTags::kPrimaryTag = u"^QNI*";
const unistring DBObjectTags::kPossibleSecondaryTag = u"^QNI_";
const unistring DBObjectTags::kDefaultObjectTag = u"_QNI_0";
const unistring DBObjectTags::kAutoCreatedObjectTag = u"_QNI_1";
const unistring DBObjectTags::kGUIDTagPrefix = u"^QNI%";
const unistring DBObjectTags::kSecondaryGUIDTagPrefix = u"^QNI_%_";

namespace {

unistring Entry(const unistring& tag) {
  unistring entry;
  entry.reserve(tag.size() + 2);
  entry.push_back(u'#');
  entry.append(tag);
  entry.push_back(u' ');
  return entry;
}

bool StartsWith(const unistring& text, const unistring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Calls `visit` with each tag of the list in order; stops when it returns
// false.
void ForEachTag(const unistring& list,
                const std::function<bool(const unistring&)>& visit) {
  size_t pos = 0;
  while (true) {
    const size_t hash = list.find(u'#', pos);
    if (hash == unistring::npos) return;
    const size_t space = list.find(u' ', hash + 1);
    const size_t end = space == unistring::npos ? list.size() : space;
    if (!visit(list.substr(hash + 1, end - hash - 1))) return;
    if (space == unistring::npos) return;
    pos = space;
  }
}

unistring FirstTagContaining(const unistring& list, const unistring& text) {
  unistring found;
  ForEachTag(list, [&](const unistring& tag) {
    if (tag.find(text) == unistring::npos) return true;
    found = tag;
    return false;
  });
  return found;
}

}  // namespace

void DBObjectTags::Add(const unistring& tag, unistring& list) {
  const unistring entry = Entry(tag);
  if (list.find(entry) == unistring::npos) list.append(entry);
}

void DBObjectTags::Remove(const unistring& tag, unistring& list) {
  const unistring entry = Entry(tag);
  const size_t at = list.find(entry);
  if (at != unistring::npos) list.erase(at, entry.size());
}

bool DBObjectTags::HasTag(const unistring& tag, const unistring& list) {
  return list.find(Entry(tag)) != unistring::npos;
}

bool DBObjectTags::HasTagPrefix(const unistring& prefix, const unistring& list) {
  unistring start = u"#";
  start.append(prefix);
  return list.find(start) != unistring::npos;
}

bool DBObjectTags::GetTagsWithPrefix(const unistring& text, const unistring& list,
                                     std::vector<unistring>& tags) {
  bool any = false;
  ForEachTag(list, [&](const unistring& tag) {
    if (text.empty() || tag.find(text) != unistring::npos) {
      tags.push_back(tag);
      any = true;
    }
    return true;
  });
  return any;
}

bool DBObjectTags::RemoveTagsWithPrefix(const unistring& text, unistring& list) {
  std::vector<unistring> found;
  if (!GetTagsWithPrefix(text, list, found)) return false;
  for (const unistring& tag : found) Remove(tag, list);
  return true;
}

void DBObjectTags::GetValues(const unistring& list, std::vector<unistring>& tags) {
  ForEachTag(list, [&](const unistring& tag) {
    tags.push_back(tag);
    return true;
  });
}

unistring DBObjectTags::GetValuesAsUnistring(const unistring& list) {
  unistring out;
  out.reserve(list.size());
  for (char16_t c : list) {
    if (c == u'#') continue;
    out.push_back(c == u' ' ? u'\r' : c);
  }
  return out;
}

unistring DBObjectTags::GetPrimaryGUIDIfAny(const unistring& list) {
  return FirstTagContaining(list, kGUIDTagPrefix);
}

unistring DBObjectTags::GetSecondaryGUIDIfAny(const unistring& list) {
  return FirstTagContaining(list, kSecondaryGUIDTagPrefix);
}

unistring DBObjectTags::GetSecondaryGUIDFromPrimaryGUID(const unistring& primary) {
  if (!StartsWith(primary, kGUIDTagPrefix)) return unistring();
  unistring secondary = kSecondaryGUIDTagPrefix;
  secondary.append(primary, kGUIDTagPrefix.size(), unistring::npos);
  return secondary;
}

bool DBObjectTags::GetAllGUIDTags(const unistring& list, std::vector<unistring>& tags) {
  const bool primary = GetTagsWithPrefix(kGUIDTagPrefix, list, tags);
  const bool secondary = GetTagsWithPrefix(kSecondaryGUIDTagPrefix, list, tags);
  return primary || secondary;
}

bool DBObjectTags::RemoveAllGUIDTags(const unistring& list, unistring& out) {
  bool dropped = false;
  ForEachTag(list, [&](const unistring& tag) {
    if (StartsWith(tag, kGUIDTagPrefix) || StartsWith(tag, kSecondaryGUIDTagPrefix)) {
      dropped = true;
    } else {
      Add(tag, out);
    }
    return true;
  });
  return dropped;
}
