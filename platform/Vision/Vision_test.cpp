// Text recognition and QR-code detection on pictures drawn here: QR codes
// made by libqrencode and lines of text drawn with cairo.
#include "platform/Vision/Vision.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {
namespace Vision_test {
namespace {

using namespace Platform::Vision;

// The QR code of the text, 8 pixels a module, with a quiet zone of 4.
Bitmap VisionTestQRCode(const std::string& text) {
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  EXPECT_NE(code, nullptr);
  const int32_t scale = 8, margin = 4;
  const int32_t side = (code->width + 2 * margin) * scale;
  Bitmap picture;
  EXPECT_TRUE(picture.Allocate(side, side));
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const int32_t mx = x / scale - margin, my = y / scale - margin;
      const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                        (code->data[my * code->width + mx] & 1);
      uint8_t* p = picture.Row(y) + size_t(x) * 4;
      p[0] = p[1] = p[2] = dark ? 0 : 255;
      p[3] = 255;
    }
  }
  QRcode_free(code);
  return picture;
}

// Black lines of text on white, drawn large with a sans-serif face.
Bitmap VisionTestText(const std::vector<std::string>& lines) {
  // Cairo finds its faces through fontconfig, whose caches live until exit;
  // release them there so that they do not read as leaks.
  static std::once_flag sFontconfig;
  std::call_once(sFontconfig, [] {
    if (FcInit() == FcTrue) std::atexit(FcFini);
  });
  const int32_t width = 260, lineHeight = 44;
  const int32_t height = lineHeight * int32_t(lines.size() + 1);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 30);
  for (size_t i = 0; i < lines.size(); ++i) {
    cairo_move_to(cr, 16, lineHeight * double(i + 1));
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_surface_flush(surface);
  Bitmap picture;
  EXPECT_TRUE(picture.Allocate(width, height));
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* s = data + size_t(y) * stride + size_t(x) * 4;  // B G R x
      uint8_t* p = picture.Row(y) + size_t(x) * 4;
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      p[3] = 255;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Cairo's font caches hold fontconfig patterns; give them back.
  cairo_debug_reset_static_data();
  return picture;
}

TEST(Vision, QRCodesAreReadAndAbsenceIsReported) {
  std::vector<std::string> payloads{"left as it was"};
  ASSERT_TRUE(DetectQRCodes(VisionTestQRCode("Quillon 42 \xC3\xA9t\xC3\xA9"), payloads));
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], "Quillon 42 \xC3\xA9t\xC3\xA9");

  std::vector<std::string> none{"kept"};
  EXPECT_FALSE(DetectQRCodes(VisionTestText({"NO CODE HERE"}), none));
  EXPECT_EQ(none, std::vector<std::string>{"kept"});
  Bitmap empty;
  EXPECT_FALSE(DetectQRCodes(empty, none));
}

TEST(Vision, LinesOfTextAreRecognisedInOrder) {
  if (!HasTextRecognitionData("en")) GTEST_SKIP() << "no English recognition data installed";
  std::vector<std::string> lines;
  ASSERT_TRUE(RecognizeTextLines(VisionTestText({"Invoice 2041", "Due 318", "Paid"}), {"en"},
                                 lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Invoice 2041", "Due 318", "Paid"}));

  // Languages without data are skipped; with none left nothing is read.
  std::vector<std::string> kept{"kept"};
  EXPECT_FALSE(RecognizeTextLines(VisionTestText({"HELLO"}), {"xx"}, kept));
  EXPECT_EQ(kept, std::vector<std::string>{"kept"});
  EXPECT_FALSE(HasTextRecognitionData("xx"));
  Bitmap blank;
  ASSERT_TRUE(blank.Allocate(200, 100));
  std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
  EXPECT_FALSE(RecognizeTextLines(blank, {"en"}, kept)) << "nothing to read";
}

std::vector<std::string> VisionTestSwissGerman() { return {"de-CH", "en-GB"}; }

TEST(Vision, PreferredLanguagesComeFromAnInstalledSource) {
  {
    PreferredLanguagesScope scope(&VisionTestSwissGerman);
    EXPECT_EQ(PreferredLanguages(), (std::vector<std::string>{"de-CH", "en-GB"}));
  }
  for (const std::string& tag : PreferredLanguages()) {
    EXPECT_EQ(tag.find_first_of("_.@"), std::string::npos) << tag;
  }
}

}  // namespace
}  // namespace Vision_test
}  // namespace Platform
