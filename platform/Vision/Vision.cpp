#include "platform/Vision/Vision.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <omp.h>
#include <zbar.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace Platform {
namespace Vision {

namespace {

std::atomic<PreferredLanguagesSource> sVisionLanguageSource{nullptr};

// The recogniser's name of a platform language code; empty when unknown.
std::string VisionTesseractName(const std::string& language) {
  static const struct {
    const char* platform;
    const char* tesseract;
  } kNames[] = {{"en", "eng"}, {"fr", "fra"}, {"it", "ita"}, {"de", "deu"},
                {"es", "spa"}, {"pt", "por"}, {"zh", "chi_sim"}, {"yue", "chi_tra"},
                {"ko", "kor"}, {"ja", "jpn"}, {"ru", "rus"}, {"uk", "ukr"},
                {"nl", "nld"}, {"sv", "swe"}};
  for (const auto& name : kNames) {
    if (language == name.platform) return name.tesseract;
  }
  return std::string();
}

bool VisionIsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the recognition data: TESSDATA_PREFIX, else the places the
// distribution installs it.
std::string VisionDataFolder() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
  for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata",
                             "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"}) {
    if (VisionIsFile(std::string(folder) + "/eng.traineddata") ||
        VisionIsFile(std::string(folder) + "/osd.traineddata")) {
      return folder;
    }
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::string VisionTrim(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A language tag from a locale setting: "de_CH.UTF-8" gives "de-CH".
std::string VisionTagFromLocale(std::string value) {
  const size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  for (char& c : value) {
    if (c == '_') c = '-';
  }
  if (value == "C" || value == "POSIX") return std::string();
  return value;
}

std::vector<std::string> VisionLocaleLanguages() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string all = list;
    size_t start = 0;
    while (start <= all.size()) {
      const size_t end = all.find(':', start);
      const std::string tag =
          VisionTagFromLocale(all.substr(start, end == std::string::npos ? std::string::npos
                                                                         : end - start));
      if (!tag.empty()) out.push_back(tag);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!out.empty()) return out;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value && *value) {
      const std::string tag = VisionTagFromLocale(value);
      if (!tag.empty()) {
        out.push_back(tag);
        break;
      }
    }
  }
  return out;
}

}  // namespace

bool HasTextRecognitionData(const std::string& language) {
  const std::string name = VisionTesseractName(language);
  return !name.empty() && VisionIsFile(VisionDataFolder() + "/" + name + ".traineddata");
}

bool RecognizeTextLines(const Bitmap& picture, const std::vector<std::string>& languages,
                        std::vector<std::string>& lines) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < size_t(picture.width) * size_t(picture.height) * 4) {
    return false;
  }
  std::string wanted;
  for (const std::string& language : languages) {
    if (!HasTextRecognitionData(language)) continue;
    if (!wanted.empty()) wanted += "+";
    wanted += VisionTesseractName(language);
  }
  if (wanted.empty()) return false;

  // The recogniser's parallel loops may shrink their thread teams to what
  // the machine has free: a small picture gains nothing from a team, and
  // on a busy machine waiting for one costs seconds.  Both settings are
  // this thread's own.
  omp_set_dynamic(1);
  omp_set_num_threads(1);
  tesseract::TessBaseAPI api;
  // Tesseract's own chatter stays off the process's output.
  api.SetVariable("debug_file", "/dev/null");
  // Word lists are not loaded: lines are read as they stand, and loading
  // them costs more than the recognition of a picture.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "load_punc_dawg",
                                    "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg"};
  std::vector<std::string> values(names.size(), "0");
  const std::string folder = VisionDataFolder();
  if (api.Init(folder.c_str(), wanted.c_str(), tesseract::OEM_TESSERACT_ONLY, nullptr, 0, &names,
               &values, false) != 0 &&
      api.Init(folder.c_str(), wanted.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names, &values,
               false) != 0) {
    return false;
  }
  api.SetVariable("user_defined_dpi", "300");
  api.SetImage(picture.pixels.data(), picture.width, picture.height, 4, picture.width * 4);
  if (api.Recognize(nullptr) != 0) {
    api.End();
    return false;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  std::vector<std::string> found;
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      const std::string line = VisionTrim(text.get());
      if (!line.empty()) found.push_back(line);
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  it.reset();
  api.End();
  if (found.empty()) return false;
  lines = std::move(found);
  return true;
}

bool DetectQRCodes(const Bitmap& picture, std::vector<std::string>& payloads) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < size_t(picture.width) * size_t(picture.height) * 4) {
    return false;
  }
  // Grey levels of the premultiplied pixels over white.
  std::vector<uint8_t> grey(size_t(picture.width) * size_t(picture.height));
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.Row(y);
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = row + size_t(x) * 4;
      const uint32_t white = 255u - p[3];
      const uint32_t luma = (p[0] * 299u + p[1] * 587u + p[2] * 114u) / 1000u + white;
      grey[size_t(y) * picture.width + x] = uint8_t(luma > 255 ? 255 : luma);
    }
  }
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The payload's own bytes (UTF-8 by convention), not ZBar's guess at a
  // legacy character set.
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::Image image(unsigned(picture.width), unsigned(picture.height), "Y800", grey.data(),
                    grey.size());
  if (scanner.scan(image) <= 0) return false;
  std::vector<std::string> found;
  for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) {
    found.push_back(symbol->get_data());
  }
  image.set_data(nullptr, 0);
  if (found.empty()) return false;
  payloads = std::move(found);
  return true;
}

std::vector<std::string> PreferredLanguages() {
  if (PreferredLanguagesSource source = sVisionLanguageSource.load()) return source();
  return VisionLocaleLanguages();
}

PreferredLanguagesSource SetPreferredLanguagesSource(PreferredLanguagesSource source) {
  return sVisionLanguageSource.exchange(source);
}

}  // namespace Vision
}  // namespace Platform
