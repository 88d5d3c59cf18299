// Platform::Vision: the stand-in for the platform's image-analysis
// framework: text recognition and QR-code detection on a decoded picture,
// and the user's preferred languages that choose the recognisers.
//
// On Linux the text recogniser is Tesseract and the code reader ZBar.
// Recognition languages are named by their short platform codes ("en",
// "fr", "de", "zh", "yue", ...); a language whose recognition data is not
// installed is skipped, and when none is left nothing is recognised.
//
// The preferred languages come from the process's locale settings
// (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), most preferred first, as
// BCP 47 tags ("de-CH"); a process may install its own source instead
// (tests do, through PreferredLanguagesScope).
//
// Thread-safety: recognition and detection keep no shared state and may
// run on several threads at once; install the language source before
// other threads ask for it.
#pragma once

#include <string>
#include <vector>

#include "platform/Graphics/Graphics.h"

namespace Platform {
namespace Vision {

// The text lines of the picture, top to bottom, in the first of the
// languages that have recognition data (with the others as alternatives).
// False when no language has data or the picture cannot be analysed.
bool RecognizeTextLines(const Bitmap& picture, const std::vector<std::string>& languages,
                        std::vector<std::string>& lines);
// Whether recognition data is installed for the language.
bool HasTextRecognitionData(const std::string& language);

// The payloads of the QR codes found in the picture, in the order found.
// False when there is none.
bool DetectQRCodes(const Bitmap& picture, std::vector<std::string>& payloads);

// The user's preferred languages, most preferred first; may be empty.
std::vector<std::string> PreferredLanguages();

using PreferredLanguagesSource = std::vector<std::string> (*)();
// Replaces the source of PreferredLanguages (null: the locale settings);
// returns the previous one.
PreferredLanguagesSource SetPreferredLanguagesSource(PreferredLanguagesSource source);

// Installs a source for one scope and puts the previous one back.
class PreferredLanguagesScope {
 public:
  explicit PreferredLanguagesScope(PreferredLanguagesSource source)
      : mPrevious(SetPreferredLanguagesSource(source)) {}
  ~PreferredLanguagesScope() { SetPreferredLanguagesSource(mPrevious); }
  PreferredLanguagesScope(const PreferredLanguagesScope&) = delete;
  PreferredLanguagesScope& operator=(const PreferredLanguagesScope&) = delete;

 private:
  PreferredLanguagesSource mPrevious;
};

}  // namespace Vision
}  // namespace Platform
