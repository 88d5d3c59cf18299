#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "platform/Graphics/Graphics.h"

namespace Platform {

namespace {

void SilentPoppler(const std::string&, void*) {}

}  // namespace

struct PDFDocument::Impl {
  std::vector<char> bytes;  // poppler reads from them for the document's life
  std::unique_ptr<poppler::document> document;
};

PDFDocument::~PDFDocument() = default;

std::unique_ptr<PDFDocument> PDFDocument::CreateWithData(const void* data, size_t length) {
  if (!data || length < 5 || length > static_cast<size_t>(INT_MAX)) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(SilentPoppler, nullptr); });
  auto impl = std::make_unique<Impl>();
  impl->bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
  impl->document.reset(poppler::document::load_from_raw_data(
      impl->bytes.data(), static_cast<int>(impl->bytes.size())));
  if (!impl->document || impl->document->is_locked()) return nullptr;
  std::unique_ptr<PDFDocument> doc(new PDFDocument);
  doc->mImpl = std::move(impl);
  return doc;
}

int PDFDocument::GetPageCount() const { return mImpl->document->pages(); }

bool PDFDocument::GetMediaBox(int index, double& x, double& y, double& width,
                              double& height) const {
  if (index < 0 || index >= GetPageCount()) return false;
  std::unique_ptr<poppler::page> page(mImpl->document->create_page(index));
  if (!page) return false;
  poppler::rectf box = page->page_rect(poppler::media_box);
  x = box.x();
  y = box.y();
  width = box.width();
  height = box.height();
  return width > 0 && height > 0;
}

bool PDFDocument::DrawPage(int index, int32_t width, int32_t height, double scale,
                           Bitmap& out) const {
  if (index < 0 || index >= GetPageCount() || scale <= 0) return false;
  if (!out.Allocate(width, height)) return false;
  std::unique_ptr<poppler::page> page(mImpl->document->create_page(index));
  if (!page) return false;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0x00FFFFFF);  // transparent: the page draws itself
  const double dpi = 72.0 * scale;
  poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, width, height);
  if (!image.is_valid() || image.format() != poppler::image::format_argb32) return false;
  const int32_t w = std::min(width, image.width());
  const int32_t h = std::min(height, image.height());
  const char* data = image.const_data();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * image.bytes_per_row());
    uint8_t* d = out.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t v;
      std::memcpy(&v, s + x * 4, 4);  // native-endian premultiplied 0xAARRGGBB
      d[x * 4 + 0] = static_cast<uint8_t>(v >> 16);
      d[x * 4 + 1] = static_cast<uint8_t>(v >> 8);
      d[x * 4 + 2] = static_cast<uint8_t>(v);
      d[x * 4 + 3] = static_cast<uint8_t>(v >> 24);
    }
  }
  return true;
}

}  // namespace Platform
