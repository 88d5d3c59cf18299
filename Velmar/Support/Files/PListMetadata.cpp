#include "Velmar/Support/Files/PListMetadata.h"

#include <cstdlib>

#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"

namespace Velmar {

ByteBuffer* PListTag::GetDataValue() const {
  std::string text;
  text.reserve(mValue.size());
  for (char c : mValue) {
    if (c != '\n' && c != '\t') text.push_back(c);
  }
  int length = 0;
  unsigned char* bytes =
      ConversionUtils::ConvertFromBase64(text.data(), static_cast<uint32_t>(text.size()), length);
  if (!bytes) return nullptr;
  auto* buffer = new ByteBuffer(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(length), 0);
  std::free(bytes);
  return buffer;
}

PListMetadata* PListMetadata::Load(ByteBuffer* data) { return new PListMetadata(data); }

PListTag* PListMetadata::FindMetadata(const std::string& key) const {
  if (!mLoaded) {
    mLoaded = true;
    if (mData) {
      const char* bytes = mData->GetDataPointer();
      if (bytes) mText.assign(bytes, mData->GetSize());
    }
  }
  const std::string keyElement = "<key>" + key + "</key>";
  size_t at = mText.find(keyElement);
  if (at == std::string::npos) return nullptr;
  size_t open = mText.find('<', at + keyElement.size());
  if (open == std::string::npos) return nullptr;
  size_t close = mText.find('>', open);
  if (close == std::string::npos) return nullptr;
  std::string tag = mText.substr(open + 1, close - open - 1);
  size_t end = mText.find("</" + tag + ">", close);
  if (end == std::string::npos) return nullptr;
  std::string value = mText.substr(close + 1, end - close - 1);
  return new PListTag(tag, value);
}

}  // namespace Velmar
