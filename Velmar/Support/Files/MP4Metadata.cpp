#include "Velmar/Support/Files/MP4Metadata.h"

#include <algorithm>
#include <string>

#include "Velmar/Support/Files/AudioMetadataUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

using audiometa::ReadAt;
using audiometa::ReadRun;

namespace {

uint32_t MP4BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

unsigned char ByteAt(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

// ----- MP4_Atom -----

bool MP4_Atom::Init() {
  unsigned char h[16];
  if (!ReadAt(mBuffer, mOffset, 8, h)) return false;
  uint64_t size = MP4BigEndian32(h);
  unsigned char t[4] = {h[4], h[5], h[6], h[7]};
  if (t[0] == 0xA9) t[0] = '@';
  mType = QuadChar(uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 |
                   uint32_t(t[3]) << 24);
  mHeaderLength = 8;
  if (size == 1) {
    if (!ReadAt(mBuffer, uint64_t(mOffset) + 8, 8, h + 8)) return false;
    if (MP4BigEndian32(h + 8) != 0) return false;
    size = MP4BigEndian32(h + 12);
    mHeaderLength = 16;
    // A 64-bit size smaller than its own header names no atom.
    if (size < 16) return false;
  } else if (size == 0) {
    size = 4;
  }
  const uint64_t room = mBuffer->GetSize() - uint64_t(mOffset);
  mSize = static_cast<uint32_t>(std::min(size, room));
  return true;
}

MP4_Atom* MP4_Atom::FindAtom(ByteBuffer* buffer, uint64_t start, uint64_t end, QuadChar type) {
  end = std::min<uint64_t>(end, buffer->GetSize());
  for (uint64_t offset = start; offset < end;) {
    auto atom = std::make_unique<MP4_Atom>(buffer, static_cast<unsigned int>(offset));
    if (!atom->Init()) break;
    if (atom->mType == type) {
      // A child never reaches past its parent.
      atom->mSize = static_cast<uint32_t>(std::min<uint64_t>(atom->mSize, end - offset));
      return atom.release();
    }
    if (atom->mSize == 0) break;  // no progress: damaged
    offset += atom->mSize;
  }
  return nullptr;
}

MP4_Atom* MP4_Atom::FindChild(QuadChar type) const {
  return FindAtom(mBuffer, uint64_t(mOffset) + mHeaderLength, uint64_t(mOffset) + mSize, type);
}

std::string MP4_Atom::GetDataContent() const {
  std::unique_ptr<MP4_Atom> data(FindChild(kAtom_data));
  if (!data || data->mSize < 8) return std::string();
  return ReadRun(mBuffer, uint64_t(data->mOffset) + 8, data->mSize - 8);
}

unistring MP4_Atom::GetText() const {
  const std::string c = GetDataContent();
  if (c.size() < 8 || ByteAt(c, 0) != 0 || ByteAt(c, 3) != 1) return unistring();
  return unistring(c.substr(8), Unicode::kEncoding_UTF8);
}

unistring MP4_Atom::GetGenre() const {
  const std::string c = GetDataContent();
  if (c.empty()) return unistring();
  const unsigned char b = ByteAt(c, c.size() - 1);
  return ConvertID3v1GenreToString(b == 0 ? 0 : b - 1);
}

int MP4_Atom::GetTrackNumber() const {
  const std::string c = GetDataContent();
  return c.size() >= 5 ? ByteAt(c, c.size() - 5) : 0;
}

int MP4_Atom::GetTrackCount() const {
  const std::string c = GetDataContent();
  return c.size() >= 3 ? ByteAt(c, c.size() - 3) : 0;
}

bool MP4_Atom::GetPictureData(ByteBuffer& out, QuadChar& type) const {
  const std::string c = GetDataContent();
  if (c.size() < 8 || ByteAt(c, 0) != 0) return false;
  switch (ByteAt(c, 3)) {
    case 13: type = QuadChar::kType_JPEG; break;
    case 14: type = QuadChar::kType_PNG; break;
    case 27: type = QuadChar::kType_BMP; break;
    default: return false;
  }
  out.Reset(uint32_t{0});
  return out.Append(c.data() + 8, static_cast<uint32_t>(c.size() - 8)).code == 0;
}

// ----- MP4Metadata -----

MP4Metadata::~MP4Metadata() = default;

MP4Metadata* MP4Metadata::Load(ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  auto* reader = new MP4Metadata(buffer);
  if (reader->Init()) return reader;
  delete reader;
  return nullptr;
}

bool MP4Metadata::Init() {
  unsigned char ftyp[4];
  if (!ReadAt(mBuffer, 4, 4, ftyp) || std::string(reinterpret_cast<char*>(ftyp), 4) != "ftyp")
    return false;
  mMoov.reset(MP4_Atom::FindAtom(mBuffer, 0, mBuffer->GetSize(), kAtom_moov));
  if (!mMoov) return false;
  mMvhd.reset(mMoov->FindChild(kAtom_mvhd));
  std::unique_ptr<MP4_Atom> udta(mMoov->FindChild(kAtom_udta));
  std::unique_ptr<MP4_Atom> meta(udta ? udta->FindChild(kAtom_meta) : nullptr);
  mIlst.reset(meta ? meta->FindChild(kAtom_ilst) : nullptr);
  return mMvhd || mIlst;
}

uint32_t MP4Metadata::MovieHeaderNumber(unsigned int at) const {
  unsigned char n[4];
  if (!mMvhd || mMvhd->GetSize() < 8 + at + 4) return 0;
  if (!ReadAt(mBuffer, uint64_t(mMvhd->GetOffset()) + 8 + at, 4, n)) return 0;
  return MP4BigEndian32(n);
}

int MP4Metadata::GetFrequency() const { return static_cast<int>(MovieHeaderNumber(12)); }

float MP4Metadata::GetDurationInSeconds() const {
  const uint32_t scale = MovieHeaderNumber(12);
  if (scale == 0) return 0;
  return static_cast<float>(double(MovieHeaderNumber(16)) / scale);
}

int MP4Metadata::GetBitRate() const {
  std::unique_ptr<MP4_Atom> mdat(MP4_Atom::FindAtom(mBuffer, 0, mBuffer->GetSize(), kAtom_mdat));
  const float duration = GetDurationInSeconds();
  if (!mdat || mdat->GetSize() == 0 || !(duration > 0)) return 0;
  return static_cast<int>(static_cast<float>(mdat->GetSize() / 125) / duration);
}

IAudioTag* MP4Metadata::FindMetadata(QuadChar code) const {
  return mIlst ? mIlst->FindChild(code) : nullptr;
}

}  // namespace Velmar
