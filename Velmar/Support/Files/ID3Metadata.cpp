#include "Velmar/Support/Files/ID3Metadata.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Velmar/Support/Files/AudioMetadataUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

using audiometa::ReadAt;
using audiometa::ReadRun;

namespace {

uint32_t ID3BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t Synchsafe32(const unsigned char* p) {
  return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
         (p[3] & 0x7F);
}

unistring Latin1(const std::string& bytes) {
  unistring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][Layer I, II, III][index 1..14].
const int kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// Sampling rates by version bits (00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1) and index.
const int kFrequencies[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// ID3v2 frame identifiers for a tag code: version 2.2, 2.3 (two), 2.4.
struct FrameIds {
  QuadChar code;
  const char* v22;
  const char* v23a;
  const char* v23b;
  const char* v24;
};
const FrameIds kFrameIds[] = {
    {kAtom_Title, "TT2", "TIT2", nullptr, "TIT2"},
    {kAtom_Artist, "TP1", "TPE1", nullptr, "TPE1"},
    {kAtom_Album, "TAL", "TALB", nullptr, "TALB"},
    {kAtom_Year, "TYE", "TYER", "TDRC", "TDRC"},
    {kAtom_Track, "TRK", "TRCK", nullptr, "TRCK"},
    {kAtom_GenreCode, "TCO", "TCON", nullptr, "TCON"},
    {kAtom_Composer, "TCM", "TCOM", nullptr, "TCOM"},
    {kAtom_CoverArt, "PIC", "APIC", nullptr, "APIC"},
};

bool AllDigits(const unistring& s) {
  if (s.empty()) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

void AddGenreToken(unistring token, unistring& genres, unistring& last) {
  if (token.size() >= 2 && token[0] == u'(' && token[1] == u'(') {
    token.erase(0, 1);
  } else if (token.size() >= 2 && token.front() == u'(' && token.back() == u')') {
    token = token.substr(1, token.size() - 2);
    if (token == u"RX") token = u"Remix";
    else if (token == u"CR") token = u"Cover";
  }
  if (AllDigits(token)) {
    uint32_t code = 0;
    if (token.size() > 5) return;  // far past the list
    for (char16_t c : token) code = code * 10 + (c - u'0');
    token = ConvertID3v1GenreToString(static_cast<unsigned short>(code));
  }
  if (token.empty() || token == last) return;
  if (!genres.empty()) genres.push_back(u'/');
  genres += token;
  last = token;
}

int NumberOf(const unistring& text) {
  uint32_t value = 0;
  if (!Unicode::StringToNumber(text, value)) return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

namespace audiometa {

bool ReadAt(const ByteBuffer* buffer, uint64_t offset, uint32_t length, void* dst) {
  if (buffer == nullptr || offset > buffer->GetSize() || length > buffer->GetSize() - offset)
    return false;
  return length == 0 ||
         buffer->Get(static_cast<char*>(dst), static_cast<uint32_t>(offset), length).code == 0;
}

std::string ReadRun(const ByteBuffer* buffer, uint64_t offset, uint64_t length) {
  if (buffer == nullptr || offset >= buffer->GetSize()) return std::string();
  length = std::min<uint64_t>(length, buffer->GetSize() - offset);
  std::string out(static_cast<size_t>(length), '\0');
  if (length != 0 &&
      buffer->Get(out.data(), static_cast<uint32_t>(offset), static_cast<uint32_t>(length)).code != 0)
    return std::string();
  return out;
}

}  // namespace audiometa

// ----- MPEGFrame -----

bool MPEGFrame::IsValidHeader(uint32_t h) {
  return h >= 0xFFE00000u && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 &&
         ((h >> 12) & 15) != 0 && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3 && (h & 3) != 2;
}

bool MPEGFrame::Init() {
  mLength = 0;
  mHeader = 0;
  if (!ReadAt(mBuffer, mOffset, 4, mBytes)) return false;
  mHeader = ID3BigEndian32(mBytes);
  if (!IsValid()) return false;
  mLength = CalculateSize();
  return true;
}

int MPEGFrame::LookupBitRateByIndex() const {
  if (!IsValid()) return 0;
  return kBitRates[IsMPEG1() ? 0 : 1][3 - Layer()][(mHeader >> 12) & 15];
}

int MPEGFrame::GetFrequency() const {
  if (!IsValid()) return 0;
  return kFrequencies[(mHeader >> 19) & 3][(mHeader >> 10) & 3];
}

int MPEGFrame::GetSamplesPerFrame() const {
  if (!IsValid()) return 0;
  if (Layer() == 3) return 384;
  if (IsMPEG1() || Layer() == 2) return 1152;
  return 576;
}

unsigned int MPEGFrame::CalculateSize(int frequency) const {
  const uint64_t rate = uint64_t(LookupBitRateByIndex()) * 1000;
  const uint64_t sr = frequency > 0 ? uint64_t(frequency) : uint64_t(GetFrequency());
  if (rate == 0 || sr == 0) return 0;
  const uint64_t padding = (mHeader >> 9) & 1;
  if (Layer() == 3) return static_cast<unsigned int>((12 * rate / sr + padding) * 4);
  const uint64_t coefficient = (IsMPEG1() || Layer() == 2) ? 144 : 72;
  return static_cast<unsigned int>(coefficient * rate / sr + padding);
}

bool MPEGFrame::IsXingFrame() {
  if (!IsValid()) return false;
  const unsigned int skip = IsMPEG1() ? (IsMono() ? 21 : 36) : (IsMono() ? 13 : 21);
  unsigned char x[16];
  if (!ReadAt(mBuffer, uint64_t(mOffset) + skip, 16, x)) return false;
  if (x[0] != 'X' || x[1] != 'i' || x[2] != 'n' || x[3] != 'g') return false;
  mXingFrames = ID3BigEndian32(x + 8);
  mXingBytes = ID3BigEndian32(x + 12);
  return true;
}

int MPEGFrame::GetXingBitRate() const {
  const int sr = GetFrequency();
  if (mXingFrames == 0 || sr == 0) return LookupBitRateByIndex();
  const double seconds = double(mXingFrames) * GetSamplesPerFrame() / sr;
  const double rate = double(mXingBytes) / seconds / 125.0;
  return rate > 2147483647.0 ? 2147483647 : static_cast<int>(rate);
}

int MPEGFrame::GetBitRate() const {
  return mXingFrames != 0 ? GetXingBitRate() : LookupBitRateByIndex();
}

float MPEGFrame::GetXingDurationInSeconds() const {
  const int sr = GetFrequency();
  if (sr == 0) return 0;
  return static_cast<float>(double(mXingFrames) * GetSamplesPerFrame() / sr);
}

MPEGFrame* MPEGFrame::GetNextFrame() const {
  if (mLength == 0 || uint64_t(mOffset) + mLength > 0xFFFFFFFFu) return nullptr;
  auto* next = new MPEGFrame(mBuffer, mOffset + mLength);
  if (next->Init()) return next;
  delete next;
  return nullptr;
}

// ----- ID3v1 -----

bool ID3v1_Header::Init() {
  if (mBuffer == nullptr || mBuffer->GetSize() < 128) return false;
  if (!ReadAt(mBuffer, mBuffer->GetSize() - 128, 128, mBytes)) return false;
  return mBytes[0] == 'T' && mBytes[1] == 'A' && mBytes[2] == 'G';
}

bool ID3v1_Frame::Init() {
  if (mBuffer == nullptr || mOffset > mBuffer->GetSize()) return false;
  return ReadAt(mBuffer, mBuffer->GetSize() - mOffset, mLength, mData);
}

unistring ID3v1_Frame::GetText() const {
  unistring text = Latin1(std::string(reinterpret_cast<const char*>(mData), mLength));
  CleanupTrailingWhitespace(text);
  return text;
}

unistring ID3v1_Frame::GetGenre() const {
  return mLength > 0 ? ConvertID3v1GenreToString(mData[0]) : unistring();
}

int ID3v1_Frame::GetTrackNumber() const {
  return (mLength >= 2 && mData[0] == 0) ? mData[1] : 0;
}

// ----- ID3v2 -----

bool ID3v2_Header::Init() {
  if (!ReadAt(mBuffer, mOffset, 10, mBytes)) return false;
  if (mBytes[0] != 'I' || mBytes[1] != 'D' || mBytes[2] != '3' || mBytes[3] > 4) return false;
  mSize = Synchsafe32(mBytes + 6);
  return true;
}

unsigned int ID3v2_Header::EndOfFrameArea() const {
  // The frame area runs from 10 to 10 + size; a size past the end of the
  // file is cut to the file.
  const uint64_t end = std::min<uint64_t>(uint64_t(mOffset) + 10 + mSize, mBuffer->GetSize());
  return end > mOffset ? static_cast<unsigned int>(end - mOffset) : 0;
}

bool ID3v2_Frame::Init(unsigned int end) {
  mHeaderLength = mVersion < 3 ? 6 : 10;
  if (uint64_t(mOffset) + mHeaderLength > end) return false;
  if (!ReadAt(mBuffer, mOffset, mHeaderLength, mHeader)) return false;
  if (mVersion < 3) {
    mFrameSize = uint32_t(mHeader[3]) << 16 | uint32_t(mHeader[4]) << 8 | mHeader[5];
  } else if (mVersion == 3) {
    mFrameSize = ID3BigEndian32(mHeader + 4);
  } else {
    mFrameSize = Synchsafe32(mHeader + 4);
    mFormatFlags = static_cast<uint16_t>(mHeader[8] << 8 | mHeader[9]);
  }
  mDataOffset = mOffset + mHeaderLength;
  const uint32_t room = end - mDataOffset;
  mDataLength = std::min(mFrameSize, room);
  if (mVersion >= 4 && (mFormatFlags & 0x0001)) {
    unsigned char len[4];
    if (mDataLength < 4 || !ReadAt(mBuffer, mDataOffset, 4, len)) {
      mDataLength = 0;
    } else {
      mDataOffset += 4;
      mDataLength = std::min(Synchsafe32(len), mDataLength - 4);
    }
  }
  return true;
}

bool ID3v2_Frame::MatchesType(QuadChar code) const {
  for (const FrameIds& ids : kFrameIds) {
    if (ids.code != code) continue;
    auto is = [this](const char* id) {
      return id != nullptr && std::equal(id, id + (mVersion < 3 ? 3 : 4), mHeader);
    };
    if (mVersion < 3) return is(ids.v22);
    if (mVersion == 3) return is(ids.v23a) || is(ids.v23b);
    return is(ids.v24);
  }
  return false;
}

unistring ID3v2_Frame::GetText() const {
  const std::string d = ReadRun(mBuffer, mDataOffset, mDataLength);
  if (d.size() < 2) return unistring();
  unistring text;
  switch (static_cast<unsigned char>(d[0])) {
    case 0:
      text = Latin1(d.substr(1));
      break;
    case 1: {
      if (d.size() < 3 || static_cast<unsigned char>(d[1]) != 0xFF ||
          static_cast<unsigned char>(d[2]) != 0xFE)
        return unistring();
      for (size_t i = 3; i + 1 < d.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(d[i]) |
                                                    static_cast<unsigned char>(d[i + 1]) << 8);
        if (unit == 0) break;
        text.push_back(unit);
      }
      break;
    }
    case 3:
      text = unistring(d.substr(1), Unicode::kEncoding_UTF8);
      break;
    default:
      return unistring();
  }
  CleanupTrailingWhitespace(text);
  return text;
}

int ID3v2_Frame::GetTrackNumber() const {
  const unistring text = GetText();
  return NumberOf(text.substr(0, text.find(u'/')));
}

int ID3v2_Frame::GetTrackCount() const {
  const unistring text = GetText();
  const size_t slash = text.find(u'/');
  return slash == unistring::npos ? 0 : NumberOf(text.substr(slash + 1));
}

unistring ID3v2_Frame::GetGenre() const {
  unistring text = GetText();
  unistring genres;
  unistring last;
  while (!text.empty() && text[0] == u'(') {
    const size_t close = text.find(u')');
    if (close == unistring::npos) break;
    AddGenreToken(text.substr(0, close + 1), genres, last);
    text.erase(0, close + 1);
  }
  if (!text.empty()) AddGenreToken(text, genres, last);
  return genres;
}

bool ID3v2_Frame::GetPictureData(ByteBuffer& out, QuadChar& type) const {
  const std::string d = ReadRun(mBuffer, mDataOffset, mDataLength);
  if (d.size() < 2) return false;
  const unsigned char encoding = static_cast<unsigned char>(d[0]);
  size_t pos = 1;
  type = QuadChar();
  if (mVersion < 3) {
    // Always three characters; the picture-type byte follows at once.
    const std::string format = d.substr(pos, 3);
    if (format == "PNG") type = QuadChar::kType_PNG;
    else if (format == "JPG") type = QuadChar::kType_JPEG;
    pos += 3;
  } else {
    const size_t zero = d.find('\0', pos);
    if (zero == std::string::npos) return false;
    const std::string mime = d.substr(pos, zero - pos);
    type = mime == "image/jpg" ? QuadChar::kType_JPEG
                               : QuadChar::GetTypeFromMime(unistring(mime, Unicode::kEncoding_UTF8));
    pos = zero + 1;
  }
  pos += 1;  // picture type
  if (pos > d.size()) return false;
  // The description.  Its byte length counts, so a description with
  // characters beyond ASCII does not shift the picture.
  if (encoding == 1) {
    size_t skip = 4;
    if (pos + 1 < d.size() && static_cast<unsigned char>(d[pos]) == 0xFF &&
        static_cast<unsigned char>(d[pos + 1]) == 0xFE) {
      size_t i = pos + 2;
      while (i + 1 < d.size() && (d[i] != 0 || d[i + 1] != 0)) i += 2;
      skip = i + 2 - pos;
    }
    pos += skip;
  } else {
    const size_t zero = d.find('\0', pos);
    pos = zero == std::string::npos ? d.size() : zero + 1;
  }
  if (pos >= d.size()) return false;
  std::string picture = d.substr(pos);
  if (mVersion >= 4 && (mFormatFlags & 0x0002)) {
    std::string plain;
    plain.reserve(picture.size());
    for (size_t i = 0; i < picture.size(); ++i) {
      if (picture[i] == 0 && i > 0 && static_cast<unsigned char>(picture[i - 1]) == 0xFF) continue;
      plain.push_back(picture[i]);
    }
    picture.swap(plain);
  }
  out.Reset(uint32_t{0});
  return out.Append(picture.data(), static_cast<uint32_t>(picture.size())).code == 0;
}

// ----- ID3Metadata -----

ID3Metadata::~ID3Metadata() = default;

ID3Metadata* ID3Metadata::Load(ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  auto* reader = new ID3Metadata(buffer);
  if (reader->Init()) return reader;
  delete reader;
  return nullptr;
}

MPEGFrame* ID3Metadata::GetValidMPEGFrameFromOffset(unsigned int offset) const {
  auto frame = std::make_unique<MPEGFrame>(mBuffer, offset);
  if (!frame->Init() || frame->GetSize() == 0) return nullptr;
  std::unique_ptr<MPEGFrame> next(frame->GetNextFrame());
  return next ? frame.release() : nullptr;
}

bool ID3Metadata::Init() {
  const uint32_t size = mBuffer->GetSize();
  auto v2 = std::make_unique<ID3v2_Header>(mBuffer, 0);
  if (v2->Init()) mID3v2 = std::move(v2);
  auto v1 = std::make_unique<ID3v1_Header>(mBuffer);
  if (v1->Init()) mID3v1 = std::move(v1);

  uint64_t start = 0;
  if (mID3v2) {
    start = uint64_t(mID3v2->GetHeaderSize()) + 10;
    while (start + 10 <= size) {
      ID3v2_Header more(mBuffer, static_cast<unsigned int>(start));
      if (!more.Init()) break;
      start += uint64_t(more.GetHeaderSize()) + 10;
    }
  }
  if (!mID3v1 && !mID3v2) return false;

  // Only offsets whose first byte is FF can start a frame; look for those
  // through the buffer's runs instead of asking byte by byte.
  for (uint64_t offset = start; offset + 4 <= size;) {
    uint32_t len = size - static_cast<uint32_t>(offset);
    const char* run = mBuffer->GetUnitPointerInternal(static_cast<uint32_t>(offset), &len);
    if (run == nullptr || len == 0) break;
    const void* ff = std::memchr(run, 0xFF, len);
    if (ff == nullptr) {
      offset += len;
      continue;
    }
    offset += static_cast<const char*>(ff) - run;
    if (offset + 4 > size) break;
    mFirstFrame.reset(GetValidMPEGFrameFromOffset(static_cast<unsigned int>(offset)));
    if (mFirstFrame) break;
    ++offset;
  }
  if (!mFirstFrame) return false;
  if (mFirstFrame->IsXingFrame()) {
    mXingFrame = std::move(mFirstFrame);
    mFirstFrame.reset(mXingFrame->GetNextFrame());
  }
  return true;
}

int ID3Metadata::GetBitRate() const {
  if (!mFirstFrame) return 0;
  return mXingFrame ? mXingFrame->GetBitRate() : mFirstFrame->GetBitRate();
}

int ID3Metadata::GetFrequency() const { return mFirstFrame ? mFirstFrame->GetFrequency() : 0; }

void ID3Metadata::ScanAllMPEGFrames() const {
  if (mScanned) return;
  mScanned = true;
  if (mBuffer->GetDataPointer() == nullptr) return;  // loads the whole file
  const uint32_t size = mBuffer->GetSize();
  const int frequency = mFirstFrame->GetFrequency();
  uint64_t offset = mFirstFrame->GetOffset();
  while (size >= 4 && offset < size - 4) {
    MPEGFrame frame(mBuffer, static_cast<unsigned int>(offset));
    if (!frame.Init()) break;
    ++mFrameCount;
    const unsigned int length = frame.CalculateSize(frequency);
    if (length == 0) break;
    offset += length;
  }
}

float ID3Metadata::GetDurationInSeconds() const {
  if (!mFirstFrame) return 0;
  if (mXingFrame) return mXingFrame->GetXingDurationInSeconds();
  ScanAllMPEGFrames();
  const int sr = mFirstFrame->GetFrequency();
  if (sr == 0) return 0;
  return static_cast<float>(uint64_t(mFrameCount) * mFirstFrame->GetSamplesPerFrame() / sr);
}

IAudioTag* ID3Metadata::FindMetadata(QuadChar code) const {
  if (mID3v2) {
    const unsigned int tag = mID3v2->GetOffset();
    const unsigned int end = tag + mID3v2->EndOfFrameArea();
    uint64_t offset = uint64_t(tag) + mID3v2->StartOfFrameArea();
    while (offset < end) {
      auto frame =
          std::make_unique<ID3v2_Frame>(mBuffer, static_cast<unsigned int>(offset),
                                        static_cast<short>(mID3v2->GetVersion()));
      if (!frame->Init(end)) break;
      if (frame->MatchesType(code)) return frame.release();
      offset = frame->GetNextOffset();
    }
    return nullptr;
  }
  if (mID3v1) {
    struct Field {
      QuadChar code;
      unsigned int back, length;
    };
    static const Field kFields[] = {{kAtom_Title, 125, 30}, {kAtom_Artist, 95, 30},
                                    {kAtom_Album, 65, 30},  {kAtom_Year, 35, 4},
                                    {kAtom_Track, 3, 2},    {kAtom_GenreCode, 1, 1}};
    for (const Field& f : kFields) {
      if (f.code != code) continue;
      auto frame = std::make_unique<ID3v1_Frame>(mBuffer, f.back, f.length);
      return frame->Init() ? frame.release() : nullptr;
    }
  }
  return nullptr;
}

}  // namespace Velmar
