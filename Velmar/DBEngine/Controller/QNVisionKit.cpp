#include "Velmar/DBEngine/Controller/QNVisionKit.h"

#include <memory>

#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "platform/Graphics/Graphics.h"
#include "platform/Vision/Vision.h"

namespace Velmar {

namespace {

constexpr int32_t kQNVisionKitNothingFound = 8;

// The decoded picture of the image bytes; false when they are no picture.
bool QNVisionKitDecode(const ByteBuffer& image, Platform::Bitmap& picture) {
  ImageDescriptor* descriptor = Image2D::CreateImageFromData(&image);
  if (descriptor == nullptr) return false;
  Image2D decoded(descriptor);
  Platform::ImageSource* source = decoded.GetImageDescriptorImage();
  return source != nullptr && source->CreateImage(picture);
}

bool QNVisionKitStartsWith(const unistring& text, const char16_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::vector<std::string> QNVisionKit::GetRecognitionLanguages(const unistring& language) {
  static const struct {
    const char16_t* prefix;
    const char* language;
  } kSingle[] = {{u"en", "en"}, {u"fr", "fr"}, {u"it", "it"},   {u"de", "de"},
                 {u"es", "es"}, {u"pt", "pt"}, {u"zh", "zh"},   {u"yue", "yue"},
                 {u"ko", "ko"}, {u"ja", "ja"}, {u"ru", "ru"},   {u"uk", "uk"}};
  for (const auto& rule : kSingle) {
    if (QNVisionKitStartsWith(language, rule.prefix)) return {rule.language};
  }
  if (QNVisionKitStartsWith(language, u"sv") || QNVisionKitStartsWith(language, u"nl")) {
    return {"en", "fr", "de", "it", "es", "pt", "uk"};
  }
  return {"zh", "ko", "ja", "yue", "en", "fr", "de", "it", "es", "pt", "uk"};
}

DBError QNVisionKit::GetLiveText(const ByteBuffer& image, const unistring& language,
                                 unistring& result) {
  unistring chosen = language;
  if (chosen.empty()) {
    const std::vector<std::string> preferred = Platform::Vision::PreferredLanguages();
    if (!preferred.empty()) chosen = unistring(preferred.front(), Unicode::kEncoding_UTF8);
  }
  Platform::Bitmap picture;
  if (!QNVisionKitDecode(image, picture)) return DBError(kQNVisionKitNothingFound);
  std::vector<std::string> lines;
  if (!Platform::Vision::RecognizeTextLines(picture, GetRecognitionLanguages(chosen), lines)) {
    return DBError(kQNVisionKitNothingFound);
  }
  for (const std::string& line : lines) {
    result += unistring(line, Unicode::kEncoding_UTF8);
    result += u"\n";
  }
  return DBError(0);
}

Error QNVisionKit::ReadQRCode(const ByteBuffer& image, unistring& result) {
  Platform::Bitmap picture;
  if (!QNVisionKitDecode(image, picture)) return Error(kQNVisionKitNothingFound);
  std::vector<std::string> payloads;
  if (!Platform::Vision::DetectQRCodes(picture, payloads)) return Error(kQNVisionKitNothingFound);
  result = unistring(payloads.front(), Unicode::kEncoding_UTF8);
  return Error(0);
}

}  // namespace Velmar
