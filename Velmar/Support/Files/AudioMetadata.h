// Velmar::IAudioMetadata and Velmar::IAudioTag: the common face of the
// readers of descriptive tags in audio files (title, artist, album, year,
// track, genre, composer) and of the facts of the audio stream (bit rate,
// sampling rate, duration).
//
// A reader answers FindMetadata with a new tag object for a four-character
// code (the kAtom_ constants below); the shared getters of this base turn
// those tags into texts and numbers and ask the fallback reader, when one is
// set, for what this one lacks.  Readers never report errors: what cannot
// be read is absent (the empty text, 0).
//
// The unit also holds the ID3v1 genre list (ConvertID3v1GenreToString) and
// CleanupTrailingWhitespace, shared by the readers.
//
// Thread-safety: a reader, its tags and its byte buffer are used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

class ByteBuffer;
class Image2D;
class PListMetadata;
class PListTag;

// Tag codes.  The first byte A9 of an MP4 atom type reads as '@'.
inline constexpr QuadChar kAtom_ftyp("ftyp");
inline constexpr QuadChar kAtom_moov("moov");
inline constexpr QuadChar kAtom_mvhd("mvhd");
inline constexpr QuadChar kAtom_mdat("mdat");
inline constexpr QuadChar kAtom_udta("udta");
inline constexpr QuadChar kAtom_meta("meta");
inline constexpr QuadChar kAtom_ilst("ilst");
inline constexpr QuadChar kAtom_data("data");
inline constexpr QuadChar kAtom_Title("@nam");
inline constexpr QuadChar kAtom_Artist("@ART");
inline constexpr QuadChar kAtom_Album("@alb");
inline constexpr QuadChar kAtom_Year("@day");
inline constexpr QuadChar kAtom_Track("trkn");
inline constexpr QuadChar kAtom_TrackCount("trkc");
inline constexpr QuadChar kAtom_GenreText("@gen");
inline constexpr QuadChar kAtom_GenreCode("gnre");
inline constexpr QuadChar kAtom_Composer("@wrt");
inline constexpr QuadChar kAtom_CoverArt("covr");

// The name of an ID3v1 genre code (0..125, with the Winamp extensions);
// the empty text for any other code.
unistring ConvertID3v1GenreToString(unsigned short code);

// Removes trailing NUL characters and spaces.
void CleanupTrailingWhitespace(unistring& text);

// One tag found in a file; owned by whoever asked for it.
class IAudioTag {
 public:
  virtual ~IAudioTag() = default;
  virtual unistring GetText() const = 0;
  virtual unistring GetGenre() const = 0;
  virtual int GetTrackNumber() const = 0;
  virtual int GetTrackCount() const = 0;
  // The picture of a cover-art tag: its bytes copied into `out` (replacing
  // its content) and its type (kType_None when unknown).  False when the
  // tag holds no picture.
  virtual bool GetPictureData(ByteBuffer& out, QuadChar& type) const = 0;
  // The picture of a cover-art tag as a new image (the caller deletes it),
  // loaded without a path and with the file's own orientation; null when
  // the tag holds no picture or it cannot be read.
  virtual Image2D* GetImage() const;
};

class IAudioMetadata {
 public:
  IAudioMetadata() = default;
  IAudioMetadata(const IAudioMetadata&) = delete;
  IAudioMetadata& operator=(const IAudioMetadata&) = delete;
  virtual ~IAudioMetadata() = default;

  virtual unistring GetTitle() const;
  virtual unistring GetArtist() const;
  virtual unistring GetAlbum() const;
  // Without the fallback.  A timestamp of the form 2004-05-06T07:08:09Z is
  // cut to its date.
  virtual unistring GetYear() const;
  virtual int GetTrackNumber() const;
  virtual int GetTrackCount() const;
  // "3/12", "3", or empty when the number is 0.
  virtual unistring GetTrackInfo() const;
  virtual unistring GetGenre() const;
  virtual unistring GetComposer() const;
  // The cover art's picture bytes and type; false when there is none.
  virtual bool GetCoverArtData(ByteBuffer& out, QuadChar& type) const;
  // The cover-art tag's image (the caller deletes it); without the tag, the
  // fallback's.
  virtual Image2D* GetCoverArtImage() const;
  // An elapsed time of GetDurationInSeconds() rounded to whole seconds.
  virtual DateTime GetDuration() const;
  virtual bool IsBitRateVariable() const { return false; }
  virtual int GetBitRate() const = 0;    // kbit/s
  virtual int GetFrequency() const = 0;  // Hz
  virtual float GetDurationInSeconds() const = 0;
  // `fallback` is not owned and must outlive this reader (null for none).
  virtual void SetFallbackMetadata(IAudioMetadata* fallback) { mFallback = fallback; }
  // A new tag for `code`, or null; the caller deletes it.
  virtual IAudioTag* FindMetadata(QuadChar code) const = 0;
  // Whether the track tag also holds the track count.
  virtual bool TrackTagsAreCombined() const { return true; }

 protected:
  // FindMetadata(code)->GetText(), empty without the tag.
  unistring GetTextTag(QuadChar code) const;
  // The text of the tag, else the fallback's answer.
  unistring GetTextWithFallback(QuadChar code, unistring (IAudioMetadata::*getter)() const) const;

  IAudioMetadata* mFallback = nullptr;
};

// The track properties of a property list stored beside audio: title,
// artist, album, genre, track number and count, composer and artwork under
// their property-list keys.  The stream facts are all 0.
class PListAudioMetadata : public IAudioMetadata {
 public:
  // A reader over `data`, which must outlive it; null without data.
  static PListAudioMetadata* Load(ByteBuffer* data);
  ~PListAudioMetadata() override;

  int GetBitRate() const override { return 0; }
  int GetFrequency() const override { return 0; }
  float GetDurationInSeconds() const override { return 0; }
  IAudioTag* FindMetadata(QuadChar code) const override;
  bool TrackTagsAreCombined() const override { return false; }

 private:
  explicit PListAudioMetadata(PListMetadata* list) : mList(list) {}
  PListMetadata* mList;
};

// One property-list value as an audio tag; owns its PListTag.
class PListAudioTag : public IAudioTag {
 public:
  explicit PListAudioTag(PListTag* tag);
  ~PListAudioTag() override;

  unistring GetText() const override;
  unistring GetGenre() const override { return GetText(); }
  int GetTrackNumber() const override;
  int GetTrackCount() const override { return GetTrackNumber(); }
  // The value's Base64 data, of no particular type.
  bool GetPictureData(ByteBuffer& out, QuadChar& type) const override;

 private:
  PListTag* mTag;
};

}  // namespace Velmar
