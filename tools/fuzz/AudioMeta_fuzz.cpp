// libFuzzer target: the MP3 (ID3) and MP4 tag readers on arbitrary bytes.
//
// Every getter runs on whatever loads; the readers clamp each size and
// offset taken from the bytes, so nothing may read outside them or
// allocate by an unchecked size.  The input goes to the readers in a buffer
// of exactly its length so an overread is caught.
//
//   scripts/fuzz AudioMeta_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Velmar/Support/Files/AudioMetadata.h"
#include "Velmar/Support/Files/ID3Metadata.h"
#include "Velmar/Support/Files/MP4Metadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace {

void Exercise(Velmar::IAudioMetadata* reader) {
  if (reader == nullptr) return;
  reader->GetTitle();
  reader->GetArtist();
  reader->GetAlbum();
  reader->GetYear();
  reader->GetComposer();
  reader->GetTrackInfo();
  reader->GetTrackCount();
  reader->GetGenre();
  Velmar::ByteBuffer picture;
  Velmar::QuadChar type;
  reader->GetCoverArtData(picture, type);
  reader->GetBitRate();
  reader->GetFrequency();
  reader->GetDuration();
  reader->IsBitRateVariable();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  {
    Velmar::ByteBuffer buffer(bytes, static_cast<uint32_t>(size), 0);
    std::unique_ptr<Velmar::IAudioMetadata> mp3(Velmar::ID3Metadata::Load(&buffer));
    Exercise(mp3.get());
  }
  {
    Velmar::ByteBuffer buffer(bytes, static_cast<uint32_t>(size), 0);
    std::unique_ptr<Velmar::IAudioMetadata> mp4(Velmar::MP4Metadata::Load(&buffer));
    Exercise(mp4.get());
  }
  return 0;
}
