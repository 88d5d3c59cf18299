// Text and QR codes read out of encoded pictures (PNG made here with cairo
// and libqrencode), the language table, and the errors of pictures that
// hold nothing.
#include "Velmar/DBEngine/Controller/QNVisionKit.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "platform/Vision/Vision.h"

namespace Velmar {
namespace QNVisionKit_test {
namespace {

cairo_status_t QNVisionKitTestAppend(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string QNVisionKitTestPNG(cairo_surface_t* surface) {
  std::string png;
  EXPECT_EQ(cairo_surface_write_to_png_stream(surface, QNVisionKitTestAppend, &png),
            CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
  return png;
}

// A PNG of lines of black text on white.
std::string QNVisionKitTestTextPNG(const std::vector<std::string>& lines) {
  static std::once_flag sFontconfig;
  std::call_once(sFontconfig, [] {
    if (FcInit() == FcTrue) std::atexit(FcFini);
  });
  const int width = 260, lineHeight = 44;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, lineHeight * int(lines.size() + 1));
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
  cairo_destroy(cr);
  std::string png = QNVisionKitTestPNG(surface);
  cairo_debug_reset_static_data();
  return png;
}

// A PNG of the QR code of the text.
std::string QNVisionKitTestQRPNG(const std::string& text) {
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  EXPECT_NE(code, nullptr);
  const int scale = 6, margin = 4, side = (code->width + 2 * margin) * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (code->data[y * code->width + x] & 1) {
        cairo_rectangle(cr, (x + margin) * scale, (y + margin) * scale, scale, scale);
      }
    }
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  QRcode_free(code);
  return QNVisionKitTestPNG(surface);
}

TEST(QNVisionKit, LanguageTable) {
  using L = std::vector<std::string>;
  const L western = {"en", "fr", "de", "it", "es", "pt", "uk"};
  const L all = {"zh", "ko", "ja", "yue", "en", "fr", "de", "it", "es", "pt", "uk"};
  const struct {
    const char16_t* text;
    L languages;
  } cases[] = {{u"de-CH", {"de"}}, {u"en", {"en"}},     {u"yue-HK", {"yue"}}, {u"zh-Hant", {"zh"}},
               {u"uk-UA", {"uk"}}, {u"nl-BE", western}, {u"sv", western},     {u"pl-PL", all},
               {u"", all}};
  for (const auto& c : cases) {
    EXPECT_EQ(QNVisionKit::GetRecognitionLanguages(c.text), c.languages)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

TEST(QNVisionKit, QRCodePayloadOrEight) {
  const std::string png = QNVisionKitTestQRPNG("https://example.com/q?id=7");
  ByteBuffer image(png.data(), uint32_t(png.size()), 0);
  unistring result = u"kept";
  ASSERT_EQ(QNVisionKit::ReadQRCode(image, result).code, 0);
  EXPECT_EQ(result, u"https://example.com/q?id=7");

  const std::string plain = QNVisionKitTestTextPNG({"no code"});
  ByteBuffer noCode(plain.data(), uint32_t(plain.size()), 0);
  result = u"kept";
  EXPECT_EQ(QNVisionKit::ReadQRCode(noCode, result).code, 8);
  EXPECT_EQ(result, u"kept");
  ByteBuffer garbage("not a picture at all");
  EXPECT_EQ(QNVisionKit::ReadQRCode(garbage, result).code, 8);
  EXPECT_EQ(result, u"kept");
}

std::vector<std::string> QNVisionKitTestEnglishFirst() { return {"en-US", "fr-FR"}; }

TEST(QNVisionKit, LiveTextEndsEveryLineWithALineFeed) {
  if (!Platform::Vision::HasTextRecognitionData("en")) GTEST_SKIP() << "no English data";
  const std::string png = QNVisionKitTestTextPNG({"Invoice 2041", "Due 318", "Paid"});
  ByteBuffer image(png.data(), uint32_t(png.size()), 0);

  // An empty language text follows the first preferred language.
  Platform::Vision::PreferredLanguagesScope scope(&QNVisionKitTestEnglishFirst);
  unistring result;
  ASSERT_EQ(QNVisionKit::GetLiveText(image, unistring(), result).code, 0);
  EXPECT_EQ(result, u"Invoice 2041\nDue 318\nPaid\n");

  // Languages without recognition data: nothing recognised, text untouched.
  if (!Platform::Vision::HasTextRecognitionData("ko")) {
    unistring kept = u"kept";
    EXPECT_EQ(QNVisionKit::GetLiveText(image, u"ko-KR", kept).code, 8);
    EXPECT_EQ(kept, u"kept");
  }
  ByteBuffer garbage("not a picture at all");
  unistring kept = u"kept";
  EXPECT_EQ(QNVisionKit::GetLiveText(garbage, u"en", kept).code, 8);
  EXPECT_EQ(kept, u"kept");
}

}  // namespace
}  // namespace QNVisionKit_test
}  // namespace Velmar
