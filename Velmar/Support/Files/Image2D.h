// Velmar::Image2D: the engine's handle on one picture.
//
// A picture is loaded from a file or from bytes held in a ByteBuffer and
// reads, once, its pixel size, resolution, orientation, frame count,
// transparency, camera make and model, capture dates and GPS position
// through the platform's image source.  It makes encoded thumbnails (PNG or
// JPEG) of pictures and of the first page of PDF documents, and can make a
// colour-inverted copy.  A PListMetadata that came with the picture fills
// gaps in the camera make, model and dates; the picture's own properties
// win.
//
// Sizes are as displayed: a sideways orientation (5 to 8) exchanges width
// with height and the two resolutions.  The process-wide ImageConstraint,
// installed once by the app at start, limits thumbnail sizes and the
// pictures that may be decoded; without one the limits are 32,768 × 32,768
// and everything may be rendered.
//
// Loaders return null on every failure.  An image is used by one thread at
// a time; after loading it changes only through SetDPI and
// SetPhotoOrientation (which are const, as the stored view of a picture
// may be adjusted by its readers).
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/Coord.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Platform {
class ImageSource;
struct Bitmap;
struct ImageProperties;
}  // namespace Platform

namespace Velmar {

class ByteBuffer;
class PListMetadata;

// 1 to 8 are the EXIF orientations (5 to 8 sideways); -1 means "use the
// orientation stored in the file"; 0 means none.
using PhotoOrientation = int32_t;

// The platform objects behind one image, owned by it.
struct ImageDescriptor {
  // Set only for pictures made from raw pixels.
  Platform::Bitmap* image = nullptr;
  Platform::ImageSource* source = nullptr;
  // The properties of the source's first image (owned by the source).
  const Platform::ImageProperties* properties = nullptr;
};

// Limits the app sets on decoded pictures and thumbnails.
class ImageConstraint {
 public:
  virtual ~ImageConstraint() = default;
  // The size to use for a thumbnail asked at `requested`; `constrained` is
  // set when the size was reduced.
  virtual CoordSize ConstrainThumbnailDimensions(const CoordSize& requested, QuadChar type,
                                                 bool& constrained) = 0;
  virtual CoordSize MaximumThumbnailDimensions(QuadChar type) = 0;
  virtual bool ImageSizeCanBeRendered(uint32_t byteCount, QuadChar type) = 0;
};

class Image2D {
 public:
  // ---- loading (null on failure) ----
  static Image2D* LoadImage(const UniversalPath& path);
  static Image2D* LoadImageWithDescriptor(const UniversalPath& path, const QuadChar& type);
  static Image2D* LoadImageWithoutDescriptor(const UniversalPath& path, const QuadChar& type);
  // The image takes the buffer; it is deleted with the image, or at once
  // when loading fails.
  static Image2D* LoadImage(std::unique_ptr<ByteBuffer> data, const QuadChar& type,
                            const UniversalPath* path, PhotoOrientation orientation,
                            PListMetadata* metadata);
  // The caller's buffer must outlive the image.
  static Image2D* LoadImage(ByteBuffer& data, const QuadChar& type, const UniversalPath* path,
                            PhotoOrientation orientation, PListMetadata* metadata);
  static Image2D* Internal_LoadImage(ByteBuffer* data, bool owned, const QuadChar& type,
                                     const UniversalPath* path, PhotoOrientation orientation,
                                     PListMetadata* metadata);
  // A picture over the caller's pixels (8 bits per component; alpha,
  // premultiplied and last, when bitsPerPixel is above 31).  No properties
  // are read.
  static Image2D* LoadBitmap(unsigned short bitsPerPixel, const CoordSize& size,
                             unsigned int bytesPerRow, const char* pixels);
  // This platform has no file icons: always null.
  static Image2D* LoadFileIconImage(const UniversalPath& path, CoordSize size);

  Image2D(ByteBuffer* data, bool owned, const QuadChar& type, const UniversalPath* path,
          PhotoOrientation orientation, PListMetadata* metadata);
  explicit Image2D(ImageDescriptor* descriptor);
  virtual ~Image2D();

  Image2D(const Image2D&) = delete;
  Image2D& operator=(const Image2D&) = delete;

  static ImageDescriptor* CreateImageFromData(const ByteBuffer* data);

  // ---- properties ----
  QuadChar GetType() const { return mType; }
  const UniversalPath& GetPath() const { return mPath; }
  ByteBuffer* GetDataBuffer() const { return mDataBuffer; }
  uint32_t GetFrameCount() const { return mFrameCount; }
  int32_t GetIntrinsicOrientation() const { return mIntrinsicOrientation; }
  PhotoOrientation GetPhotoOrientation() const { return mPhotoOrientation; }
  bool HasAlpha() const { return mHasAlpha; }
  const unistring& GetCameraMake() const { return mCameraMake; }
  const unistring& GetCameraModel() const { return mCameraModel; }
  CoordSize GetDimensions() const { return CoordSize(mWidth, mHeight); }
  // False unless both resolutions lie in [1, 32000) (a BMP whose horizontal
  // resolution is below 10 counts only when its vertical one is at least
  // 10); the answers are rounded.
  bool GetDPI(short& horizontal, short& vertical) const;
  void SetDPI(short horizontal, short vertical) const;
  void SetPhotoOrientation(PhotoOrientation orientation) const;
  static bool IsSideways(PhotoOrientation orientation) {
    return orientation >= 5 && orientation <= 8;
  }
  // Empty when absent, else printed with "%lf".
  unistring GetLatitude() const;
  unistring GetLongitude() const;
  DateTime GetCreationTime() const { return mEarliest; }
  // Empty unless later than the creation time.
  DateTime GetModificationTime() const;
  Platform::ImageSource* GetImageDescriptorImage() const {
    return mDescriptor ? mDescriptor->source : nullptr;
  }

  // ---- thumbnails and derived pictures ----
  // Encoded bytes (malloc'ed, the caller frees them) of a thumbnail of
  // `*size` (updated to the size used) in `type` (PNG, else JPEG).  The
  // scale has no effect.  SVG pictures succeed with no bytes.
  Error CreateThumbnail(QuadChar type, float scale, void** bytes, CoordSize* size,
                        unsigned int& length) const;
  Error CreateThumbnailWithOutAutoReleasePool(QuadChar type, void** bytes, CoordSize* size,
                                              unsigned int& length) const;
  Error CreateSVGThumbnail(QuadChar type, void** bytes, CoordSize* size,
                           unsigned int& length) const;
  Error CreatePDFThumbnail(QuadChar type, void** bytes, CoordSize* size,
                           unsigned int& length) const;
  // A new image with inverted colours, or null.
  Image2D* InvertImage() const;

  // ---- the process-wide constraint ----
  static void SetConstraint(ImageConstraint* constraint);
  static CoordSize ConstrainThumbnailDimensions(const CoordSize& requested, QuadChar type,
                                                bool& constrained);
  static CoordSize MaximumThumbnailDimensions(QuadChar type);
  static bool ImageSizeCanBeRendered(unsigned int byteCount, QuadChar type);

  // Removes trailing zero units, then trailing spaces.
  static void CleanupTrailingWhitespace(unistring& text);
  // A metadata timestamp ("2021:03:04 12:34:56", "2021-03-04 12:34:56 UTC",
  // fractions dropped) as a date-time; empty when it does not parse.
  static DateTime ConvertTimestampToDateTime(const unistring& text);

 private:
  Error ReadImageProperties();
  Error ReadPDFProperties();
  Error ReadSVGProperties();
  void SetCurrentOrientation();
  void MinMaxTimestamp(const unistring& text);
  Error Internal_CreateThumbnail(QuadChar type, void** bytes, CoordSize* size,
                                 unsigned int& length) const;
  Error Internal_CreatePDFThumbnail(QuadChar type, void** bytes, CoordSize* size,
                                    unsigned int& length) const;
  // The picture's bytes: the data buffer loaded whole, else the file.
  bool GetAllBytes(std::string& out) const;
  static void* CallForAutoRelease(void* context);

  int32_t mIntrinsicOrientation = 0;
  mutable PhotoOrientation mPhotoOrientation = -1;
  mutable int32_t mWidth = 0;
  mutable int32_t mHeight = 0;
  mutable double mHorizontalResolution = 0;
  mutable double mVerticalResolution = 0;
  uint32_t mFrameCount = 1;
  bool mHasLatitude = false;
  double mLatitude = 0;
  bool mHasLongitude = false;
  double mLongitude = 0;
  DateTime mEarliest;
  DateTime mLatest;
  unistring mCameraMake;
  unistring mCameraModel;
  bool mHasAlpha = false;
  QuadChar mType;
  UniversalPath mPath;
  PListMetadata* mMetadata = nullptr;
  bool mOwnsDataBuffer = false;
  ByteBuffer* mDataBuffer = nullptr;
  ImageDescriptor* mDescriptor = nullptr;

  static ImageConstraint* sConstraint;
};

}  // namespace Velmar
