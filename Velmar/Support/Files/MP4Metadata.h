// Velmar::MP4Metadata: the tags and audio facts of an MP4 (M4A) file.
//
// The file is a tree of atoms (Velmar::MP4_Atom): each starts with a
// big-endian 32-bit size and a four-character type.  The reader finds the
// top-level "moov" atom, the movie header "mvhd" in it (time scale and
// duration) and the item list moov/udta/meta/ilst, whose children are the
// tags; each tag's value sits in a child "data" atom.
//
// Sizes read from the file are clamped to the enclosing atom and to the
// file, so a damaged file gives absent tags, never an out-of-range read or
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

class MP4_Atom : public IAudioTag {
 public:
  MP4_Atom(ByteBuffer* buffer, unsigned int offset) : mBuffer(buffer), mOffset(offset) {}

  // Reads the header; false when it cannot be read or its size does not
  // fit in 32 bits.  A size of 0 makes a 4-byte atom (it steps over the
  // version word that opens "meta").
  bool Init();
  // The first child of `type`, or null; the caller deletes it.
  MP4_Atom* FindChild(QuadChar type) const;
  // The first atom of `type` among those from `start` to `end`.
  static MP4_Atom* FindAtom(ByteBuffer* buffer, uint64_t start, uint64_t end, QuadChar type);

  QuadChar GetType() const { return mType; }
  unsigned int GetOffset() const { return mOffset; }
  // The size, cut to the end of the file.
  uint32_t GetSize() const { return mSize; }
  unsigned int GetHeaderLength() const { return mHeaderLength; }

  // The getters of an item atom answer for its "data" child.
  unistring GetText() const override;
  unistring GetGenre() const override;
  int GetTrackNumber() const override;
  int GetTrackCount() const override;
  bool GetPictureData(ByteBuffer& out, QuadChar& type) const override;

 private:
  // The content of the "data" child: from its offset + 8 to its end.
  std::string GetDataContent() const;

  ByteBuffer* mBuffer;
  unsigned int mOffset;
  QuadChar mType;
  uint32_t mSize = 0;
  unsigned int mHeaderLength = 8;
};

class MP4Metadata : public IAudioMetadata {
 public:
  // A new reader, or null unless bytes 4 to 7 are "ftyp" and a movie header
  // or an item list was found.  `buffer` must outlive the reader.
  static MP4Metadata* Load(ByteBuffer* buffer);
  ~MP4Metadata() override;

  int GetBitRate() const override;
  int GetFrequency() const override;
  float GetDurationInSeconds() const override;
  IAudioTag* FindMetadata(QuadChar code) const override;

 private:
  explicit MP4Metadata(ByteBuffer* buffer) : mBuffer(buffer) {}
  bool Init();
  // The big-endian 32-bit number at `at` bytes into the movie header's
  // content; 0 without a header.
  uint32_t MovieHeaderNumber(unsigned int at) const;

  ByteBuffer* mBuffer;
  std::unique_ptr<MP4_Atom> mIlst;
  std::unique_ptr<MP4_Atom> mMoov;
  std::unique_ptr<MP4_Atom> mMvhd;
};

}  // namespace Velmar
