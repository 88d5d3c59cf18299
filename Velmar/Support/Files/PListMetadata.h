// Velmar::PListMetadata and Velmar::PListTag: values looked up in a property
// list in XML form held in a ByteBuffer (the metadata of a photo taken from
// the device's library, or the track properties stored beside audio).
//
// The lookup is textual: the first "<key>name</key>" is found and the
// element after it is taken as its value, tag name and raw text (no entity
// decoding).  An empty element (a lone true or false) is never found.  The
// property list is copied into text once, at the first lookup.
//
// Not thread-safe: one reader at a time.
#pragma once

#include <memory>
#include <string>

namespace Velmar {

class ByteBuffer;

class PListTag {
 public:
  PListTag(std::string& tag, std::string& value) : mTag(tag), mValue(value) {}

  const std::string& GetTag() const { return mTag; }
  std::string GetTextValue() const { return mValue; }
  // A new buffer with the value decoded from Base64 after every line feed
  // and tab is removed; the caller deletes it.  Null when the value is not
  // Base64.
  ByteBuffer* GetDataValue() const;

 private:
  std::string mTag;
  std::string mValue;
};

class PListMetadata {
 public:
  // `data` is not owned and must outlive this object.
  explicit PListMetadata(ByteBuffer* data) : mData(data) {}
  static PListMetadata* Load(ByteBuffer* data);

  // A new tag (the caller deletes it) for `key`, or null.
  PListTag* FindMetadata(const std::string& key) const;

 private:
  ByteBuffer* mData;
  mutable bool mLoaded = false;
  mutable std::string mText;
};

}  // namespace Velmar
