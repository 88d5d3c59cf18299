// Velmar::QNVisionKit: reads the text an image shows and the payload of a
// QR code in it, for the calculation functions that look into container
// pictures.
//
// Both operations are synchronous and keep no state: the image bytes are
// decoded and handed to the platform's image analysis (platform/Vision)
// for the duration of the call.  The caller keeps the buffer valid and
// unchanged until the call returns.
//
// Recognition languages follow the language text (the first matching
// prefix): "en", "fr", "it", "de", "es", "pt", "zh", "yue", "ko", "ja",
// "ru", "uk" each select that language alone; "sv" and "nl" select seven
// Western languages; anything else all eleven.  An empty text takes the
// user's first preferred language.
//
// Thread-safety: calls from several threads share nothing.
#pragma once

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class ByteBuffer;

class QNVisionKit {
 public:
  // Appends each recognised line of text, followed by "\n", to `result`
  // (callers pass an empty text).  8, leaving `result` as it was, when
  // nothing was recognised or the image cannot be read.
  static DBError GetLiveText(const ByteBuffer& image, const unistring& language,
                             unistring& result);
  // The payload of the first QR code of the image; 8, leaving `result` as
  // it was, when there is none or the image cannot be read.
  static Error ReadQRCode(const ByteBuffer& image, unistring& result);
  // The recognition languages of a (non-empty) language text, in order.
  static std::vector<std::string> GetRecognitionLanguages(const unistring& language);
};

}  // namespace Velmar
