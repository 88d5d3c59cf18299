// libFuzzer target: picture loading, properties and thumbnails on arbitrary
// bytes, and property-list lookups on the same bytes.
//
// Every decoder takes untrusted input: loading and thumbnails either work
// or fail cleanly, never read outside the bytes or allocate by a size no
// picture of this length could hold.
//
//   scripts/fuzz Image2D_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Files/PListMetadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  {
    Velmar::ByteBuffer buffer(bytes, static_cast<uint32_t>(size), 0);
    std::unique_ptr<Velmar::Image2D> image(Velmar::Image2D::LoadImage(
        buffer, Velmar::QuadChar(), nullptr, -1, nullptr));
    if (image) {
      short h = 0, v = 0;
      image->GetDPI(h, v);
      image->GetLatitude();
      image->GetModificationTime();
      Velmar::CoordSize asked(16, 16);
      void* out = nullptr;
      unsigned int length = 0;
      if (image->CreateThumbnail(Velmar::QuadChar::kType_PNG, 1, &out, &asked, length).code == 0) {
        std::free(out);
      }
    }
  }
  {
    Velmar::ByteBuffer buffer(bytes, static_cast<uint32_t>(size), 0);
    Velmar::PListMetadata list(&buffer);
    std::unique_ptr<Velmar::PListTag> tag(list.FindMetadata("artwork"));
    if (tag) delete tag->GetDataValue();
  }
  return 0;
}
