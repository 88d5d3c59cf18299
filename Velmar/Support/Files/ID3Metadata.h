// Velmar::ID3Metadata: the tags and audio facts of an MP3 file.
//
// Tags come from the first ID3v2 tag (versions 2.2 to 2.4) at the start of
// the file or, without one, from the 128-byte ID3v1 block at its end.  The
// audio facts come from the MPEG audio frames (Velmar::MPEGFrame): the first
// frame is the first offset past the tags holding a valid frame header that
// is followed by another valid header where the first frame ends.  A Xing
// frame in that place gives the frame and byte counts of a variable bit-rate
// file; without one, the duration comes from counting the frames once.
//
// Every size and offset read from the file is clamped to the bytes that are
// there, so a damaged file gives absent tags, never an out-of-range read or
// an allocation sized by the file.  The byte buffer is not owned and must
// outlive the reader and its tags.
//
// Thread-safety: one thread at a time (reads move the buffer's window).
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Files/AudioMetadata.h"

namespace Velmar {

class ByteBuffer;

// One MPEG audio frame header at an offset of a buffer.
class MPEGFrame {
 public:
  MPEGFrame(ByteBuffer* buffer, unsigned int offset) : mBuffer(buffer), mOffset(offset) {}

  // Reads and tests the 4-byte header and computes the frame length.
  bool Init();
  // Whether `header` (read big-endian) is a valid frame header.
  static bool IsValidHeader(uint32_t header);
  bool IsValid() const { return IsValidHeader(mHeader); }
  // The frame length of this header; with `frequency` not 0, computed with
  // that sampling rate instead of the header's.
  unsigned int CalculateSize(int frequency = 0) const;
  int LookupBitRateByIndex() const;  // kbit/s from the tables
  int GetFrequency() const;          // Hz
  int GetSamplesPerFrame() const;
  // The Xing rate when this is a Xing frame with a frame count, else the
  // table's.
  int GetBitRate() const;
  int GetXingBitRate() const;
  float GetXingDurationInSeconds() const;
  // Tests for a Xing header and keeps its counts.
  bool IsXingFrame();
  // A new frame where this one ends when that one is valid, else null.
  MPEGFrame* GetNextFrame() const;
  unsigned int GetOffset() const { return mOffset; }
  unsigned int GetSize() const { return mLength; }
  uint32_t GetHeader() const { return mHeader; }
  uint32_t GetXingFrameCount() const { return mXingFrames; }
  uint32_t GetXingByteCount() const { return mXingBytes; }

 private:
  bool IsMPEG1() const { return (mHeader >> 19) & 1; }
  int Layer() const { return (mHeader >> 17) & 3; }  // 3 = Layer I, 2 = II, 1 = III
  bool IsMono() const { return ((mHeader >> 6) & 3) == 3; }

  unsigned char mBytes[4] = {0, 0, 0, 0};
  uint32_t mHeader = 0;
  ByteBuffer* mBuffer;
  unsigned int mOffset;
  unsigned int mLength = 0;
  uint32_t mXingFrames = 0;
  uint32_t mXingBytes = 0;
};

// The ID3v1 block: the last 128 bytes of the file, starting "TAG".
class ID3v1_Header {
 public:
  explicit ID3v1_Header(ByteBuffer* buffer) : mBuffer(buffer) {}
  bool Init();

 private:
  unsigned char mBytes[128] = {};
  ByteBuffer* mBuffer;
};

// One field of the ID3v1 block; `offset` counts back from the end of the
// file.
class ID3v1_Frame : public IAudioTag {
 public:
  ID3v1_Frame(ByteBuffer* buffer, unsigned int offset, unsigned int length)
      : mBuffer(buffer), mOffset(offset), mLength(length > 30 ? 30 : length) {}
  bool Init();
  unistring GetText() const override;
  unistring GetGenre() const override;
  // The second byte of the track field when its first is 0 (read unsigned).
  int GetTrackNumber() const override;
  int GetTrackCount() const override { return 0; }
  bool GetPictureData(ByteBuffer&, QuadChar&) const override { return false; }

 private:
  ByteBuffer* mBuffer;
  unsigned int mOffset;
  unsigned int mLength;
  unsigned char mData[30] = {};
};

// An ID3v2 tag header at an offset of the file.
class ID3v2_Header {
 public:
  ID3v2_Header(ByteBuffer* buffer, unsigned int offset) : mBuffer(buffer), mOffset(offset) {}
  // Reads the 10 bytes; false unless they start "ID3" with a version of at
  // most 4.
  bool Init();
  int GetVersion() const { return mBytes[3]; }
  // The synchsafe size: the tag without its 10-byte header.
  uint32_t GetHeaderSize() const { return mSize; }
  unsigned int GetOffset() const { return mOffset; }
  unsigned int StartOfFrameArea() const { return 10; }
  // Relative to the tag's start, clamped to the end of the file.
  unsigned int EndOfFrameArea() const;

 private:
  unsigned char mBytes[10] = {};
  ByteBuffer* mBuffer;
  unsigned int mOffset;
  uint32_t mSize = 0;
};

// One frame of an ID3v2 tag.
class ID3v2_Frame : public IAudioTag {
 public:
  ID3v2_Frame(ByteBuffer* buffer, unsigned int offset, short version)
      : mBuffer(buffer), mOffset(offset), mVersion(version) {}
  // Reads the header; the data is clamped to `end` (an absolute offset,
  // normally the end of the tag).  False when no header could be read.
  bool Init(unsigned int end);
  bool MatchesType(QuadChar code) const;
  // Where the next frame starts.
  uint64_t GetNextOffset() const { return uint64_t(mOffset) + mHeaderLength + mFrameSize; }

  unistring GetText() const override;
  unistring GetGenre() const override;
  int GetTrackNumber() const override;
  int GetTrackCount() const override;
  bool GetPictureData(ByteBuffer& out, QuadChar& type) const override;

 private:
  unsigned char mHeader[10] = {};
  uint16_t mFormatFlags = 0;
  ByteBuffer* mBuffer;
  unsigned int mOffset;
  short mVersion;
  unsigned int mHeaderLength = 10;
  uint32_t mFrameSize = 0;
  unsigned int mDataOffset = 0;
  unsigned int mDataLength = 0;
};

class ID3Metadata : public IAudioMetadata {
 public:
  // A new reader, or null when the buffer holds neither tag or no pair of
  // audio frames.  `buffer` must outlive the reader.
  static ID3Metadata* Load(ByteBuffer* buffer);
  ~ID3Metadata() override;

  bool IsBitRateVariable() const override { return mXingFrame != nullptr; }
  int GetBitRate() const override;
  int GetFrequency() const override;
  float GetDurationInSeconds() const override;
  IAudioTag* FindMetadata(QuadChar code) const override;
  bool TrackTagsAreCombined() const override { return true; }

  // The first valid frame at `offset` that is followed by another valid
  // frame, or null.
  MPEGFrame* GetValidMPEGFrameFromOffset(unsigned int offset) const;
  const MPEGFrame* GetFirstFrame() const { return mFirstFrame.get(); }

 private:
  explicit ID3Metadata(ByteBuffer* buffer) : mBuffer(buffer) {}
  bool Init();
  // Counts the frames from the first one (once).
  void ScanAllMPEGFrames() const;

  ByteBuffer* mBuffer;
  std::unique_ptr<ID3v1_Header> mID3v1;
  std::unique_ptr<ID3v2_Header> mID3v2;
  std::unique_ptr<MPEGFrame> mFirstFrame;
  std::unique_ptr<MPEGFrame> mXingFrame;
  mutable uint32_t mFrameCount = 0;
  mutable bool mScanned = false;
};

}  // namespace Velmar
