// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/graphics/Graphics.h"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/image/FormatError.h"
#include "platform/image/IcoFormat.h"
#include "platform/metafile/Metafile.h"
#include "platform/system/SysUtils.h"

// ---- TCanvas ----

TColor TCanvas::Pixel(int x, int y) const {
  // Outside the bitmap, or without pixels, the answer is -1 rather than an error.
  if (x < 0 || y < 0 || x >= bitmap_.Width() || y >= bitmap_.Height() || !bitmap_.HasPixels()) return -1;
  return ColourValueOf(bitmap_.Pixels().Row(y)[x]);
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect) {
  if (dest.Width() != sourceRect.Width() || dest.Height() != sourceRect.Height()) {
    throw EInvalidOperation("A rectangle copy needs rectangles of the same size");
  }
  const TBitmap& from = source.bitmap_;
  if (!from.HasPixels() || !bitmap_.HasPixels()) return;
  // Clip both rectangles to their bitmaps, moving the other along.
  const int dx = sourceRect.Left - dest.Left;
  // Adding dx and dy to a destination position gives the source position.
  const int dy = sourceRect.Top - dest.Top;
  const int left = std::max({dest.Left, 0, -dx});
  const int top = std::max({dest.Top, 0, -dy});
  // A destination 0 to 44 taken from source columns 88 to 132 of a bitmap 100 wide has dx 88, so
  // right becomes 12 and the remaining columns keep their old pixels.
  const int right = std::min({dest.Right, bitmap_.Width(), from.Width() - dx});
  const int bottom = std::min({dest.Bottom, bitmap_.Height(), from.Height() - dy});
  if (left >= right || top >= bottom) return;
  const PixelBuffer& in = from.Pixels();
  // If another bitmap shares these pixels, this takes a private copy first, so the other does not
  // change.
  PixelBuffer& out = bitmap_.MutablePixels();
  const auto bytes = static_cast<std::size_t>(right - left) * sizeof(::Pixel);
  for (int y = top; y < bottom; ++y) std::memcpy(out.Row(y) + left, in.Row(y + dy) + left + dx, bytes);
  bitmap_.Changed();
}

// ---- TBitmap ----

TBitmap::TBitmap() = default;

// The copy shares the pixels until one side writes, and starts without the original's OnChange.
TBitmap::TBitmap(const TBitmap& other) : TGraphic(), width_(other.width_), height_(other.height_), pixels_(other.pixels_) {}

// Shares the other's pixels but keeps this bitmap's own OnChange, which is told of the new
// content.
TBitmap& TBitmap::operator=(const TBitmap& other) {
  width_ = other.width_;
  height_ = other.height_;
  pixels_ = other.pixels_;
  Changed();
  return *this;
}

TBitmap::TBitmap(PixelBuffer pixels) : width_(pixels.Width()), height_(pixels.Height()) {
  if (!pixels.Empty()) pixels_ = std::make_shared<PixelBuffer>(std::move(pixels));
}

// Without pixels this gives one shared empty buffer, so callers can test Empty() and need no null
// check.
const PixelBuffer& TBitmap::Pixels() const {
  static const PixelBuffer kNone;
  return pixels_ ? *pixels_ : kNone;
}

// Every write to the pixels should go through here: a buffer with more than one owner is cloned
// before it is handed out, which is what makes sharing in copies work.
PixelBuffer& TBitmap::MutablePixels() {
  if (pixels_ && pixels_.use_count() > 1) pixels_ = std::make_shared<PixelBuffer>(pixels_->Clone());
  if (!pixels_) pixels_ = std::make_shared<PixelBuffer>();
  return *pixels_;
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  // A negative side is refused unless the other is zero: -5 x 10 throws, -5 x 0 goes on and leaves
  // no pixels.
  if ((width < 0 && height != 0) || (height < 0 && width != 0)) {
    throw EOutOfResources("Cannot make a bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels");
  }
  // Only the pixels go; the sizes are still stored below, so a bitmap of 132 x 0 reports a width
  // of 132.
  if (width <= 0 || height <= 0) {
    pixels_.reset();
  } else if (!pixels_) {
    PixelBuffer white(width, height);
    white.Fill(kWhitePixel);
    pixels_ = std::make_shared<PixelBuffer>(std::move(white));
  } else if (pixels_.use_count() > 1 || !pixels_->ResizeInPlace(width, height)) {
    // Reached when the buffer is shared or cannot be resized in place. Other owners keep the old
    // buffer at its old size.
    pixels_ = std::make_shared<PixelBuffer>(pixels_->Resized(width, height));
  }
  // Set after the pixels, so that a failed allocation above leaves the old width and height
  // standing.
  width_ = width;
  height_ = height;
  Changed();
}

void TBitmap::Crop(const TRect& rect) {
  // The rectangle is not clipped: one that reaches past an edge throws before anything changes.
  // Right and Bottom are exclusive and may equal the bitmap's size.
  if (rect.Left < 0 || rect.Top < 0 || rect.Right > width_ || rect.Bottom > height_ || rect.Width() < 0 ||
      rect.Height() < 0) {
    throw EInvalidOperation("A crop needs a rectangle inside the bitmap");
  }
  if (rect.Width() == 0 || rect.Height() == 0 || !pixels_) {
    pixels_.reset();
  } else if (pixels_.use_count() > 1) {
    // Copies just the kept part for this bitmap; cropping the shared buffer itself would change
    // the other owners' picture.
    PixelBuffer kept(rect.Width(), rect.Height());
    const auto bytes = static_cast<std::size_t>(rect.Width()) * sizeof(::Pixel);
    for (int y = 0; y < rect.Height(); ++y) std::memcpy(kept.Row(y), pixels_->Row(rect.Top + y) + rect.Left, bytes);
    pixels_ = std::make_shared<PixelBuffer>(std::move(kept));
  } else {
    pixels_->Crop(rect.Left, rect.Top, rect.Width(), rect.Height());
  }
  width_ = rect.Width();
  height_ = rect.Height();
  Changed();
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  // A bitmap without pixels is saved as a file of no bytes. Encoding finishes before the file is
  // touched, so running out of memory here leaves an earlier file alone.
  const std::vector<std::uint8_t> bytes = pixels_ ? EncodeBmp24(*pixels_) : std::vector<std::uint8_t>{};
  WriteWholeFile(fileName, bytes.data(), bytes.size());
}

void TBitmap::Draw(QPainter& painter, int x, int y) const {
  if (!pixels_) return;
  // The image is a view on the pixels, not a copy, so they must outlive it. Stride counts pixels
  // while QImage wants bytes, hence the multiplication.
  const QImage view(reinterpret_cast<const uchar*>(pixels_->Row(0)), pixels_->Width(), pixels_->Height(),
                    static_cast<qsizetype>(pixels_->Stride() * sizeof(::Pixel)), QImage::Format_RGBX8888);
  painter.drawImage(x, y, view);
}

std::unique_ptr<TGraphic> TBitmap::Clone() const { return std::make_unique<TBitmap>(*this); }

void TBitmap::Changed() const {
  if (OnChange) OnChange();
}

// ---- TIcon ----

void TIcon::LoadFromBytes(const std::uint8_t* data, std::size_t size) { image_ = DecodeIco(data, size); }

void TIcon::Draw(QPainter& painter, int x, int y) const { painter.drawImage(x, y, image_); }

// ---- TMetafile ----

void TMetafile::LoadFromBytes(const std::uint8_t* data, std::size_t size, bool enhanced) {
  // Decoded before the old rendering is dropped: if the data is refused, the earlier metafile and
  // its rendering both stay.
  image_ = std::make_shared<const MetafileImage>(enhanced ? MetafileImage::FromEmf(data, size)
                                                          : MetafileImage::FromWmf(data, size));
  rendered_.reset();
}

int TMetafile::Width() const { return image_ ? image_->Width() : 0; }
int TMetafile::Height() const { return image_ ? image_->Height() : 0; }

// Plays the metafile into an image of device pixels and keeps that image, so repainting with the
// same transform and visible area only copies it.
void TMetafile::Draw(QPainter& painter, int x, int y) const {
  if (!image_ || image_->Width() <= 0 || image_->Height() <= 0) return;
  // Qt applies the left factor first: the picture is moved to (x, y), then the painter's own
  // transform acts.
  const QTransform transform = QTransform::fromTranslate(x, y) * painter.transform();
  QRect device = transform.mapRect(QRectF(0, 0, image_->Width(), image_->Height())).toAlignedRect();
  // Cut to the target's area, so that a greatly enlarged metafile needs an image no larger than
  // the target.
  if (const QPaintDevice* target = painter.device()) device &= QRect(0, 0, target->width(), target->height());
  if (device.isEmpty()) return;
  if (!rendered_ || rendered_->transform != transform || rendered_->device != device) {
    rendered_ = Render(transform, device);
  }
  // A null image is kept like any other, so the allocation is not tried again until the transform
  // or the area changes.
  if (rendered_->image.isNull()) return;
  painter.save();
  // The image is already in device pixels; under the painter's transform it would be scaled and
  // moved a second time.
  painter.resetTransform();
  painter.drawImage(device.topLeft(), rendered_->image);
  painter.restore();
}

TMetafile::Rendered TMetafile::Render(const QTransform& transform, const QRect& device) const {
  ++plays_;
  Rendered rendered{QImage(device.size(), QImage::Format_ARGB32_Premultiplied), transform, device};
  if (rendered.image.isNull()) return rendered;  // too large to hold: drawn as nothing
  // A new QImage holds undefined pixels. Clearing it also lets the background show wherever the
  // metafile draws nothing.
  rendered.image.fill(Qt::transparent);
  {
    // The inner block ends this painter before the image it draws on is returned.
    QPainter painter(&rendered.image);
    // Moves the area's corner to the image's origin: with the area at (30, 20), a point that falls
    // on device pixel (35, 26) is drawn at (5, 6).
    painter.setTransform(transform * QTransform::fromTranslate(-device.x(), -device.y()));
    try {
      image_->Play(painter);
    } catch (...) {
      // Drawing happens inside the window's paint events, where nothing may
      // be thrown: what was drawn before the failure is shown.
    }
  }
  return rendered;
}

// ---- TPicture ----

std::string ExtensionOf(const std::string& fileName) {
  const auto slash = fileName.rfind('/');
  const auto dot = fileName.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/photo" has no extension, while
  // "a.b/photo.old.BMP" gives "BMP".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return fileName.substr(dot + 1);
}

std::string PictureExtension(const std::string& fileName) {
  std::string extension = ExtensionOf(fileName);
  for (char& c : extension) {
    // Only ASCII letters are lowered, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool IsPictureFileName(const std::string& fileName) {
  const std::string extension = PictureExtension(fileName);
  return extension == "bmp" || extension == "ico" || extension == "emf" || extension == "wmf";
}

TPicture::TPicture(int canvasWidth, int canvasHeight) : canvasWidth_(canvasWidth), canvasHeight_(canvasHeight) {}

TPicture::~TPicture() = default;

// An icon, a metafile or nothing at all is replaced by an empty bitmap, so asking for the bitmap
// discards any other graphic. Canvas() throws for those two instead.
TBitmap& TPicture::Bitmap() {
  if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) return *bitmap;
  SetGraphic(std::make_unique<TBitmap>());
  return static_cast<TBitmap&>(*graphic_);
}

TCanvas& TPicture::Canvas() {
  if (!graphic_) {
    auto bitmap = std::make_unique<TBitmap>();
    // Sized before SetGraphic connects it, so the picture reports one change, not two.
    bitmap->SetSize(canvasWidth_, canvasHeight_);
    SetGraphic(std::move(bitmap));
  }
  auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get());
  if (!bitmap) throw EInvalidOperation("Can only read the pixels of a bitmap, not of an icon or a metafile");
  return bitmap->Canvas();
}

std::size_t TPicture::MaxFileSize(const std::string& fileName) {
  // Bitmaps are read through ReadAt and need no limit here; the other kinds are loaded whole into
  // memory.
  return PictureExtension(fileName) == "bmp" ? std::numeric_limits<std::size_t>::max() : kMaxFileSize;
}

namespace {

void CheckPictureFileName(const std::string& fileName) {
  if (IsPictureFileName(fileName)) return;
  const std::string extension = PictureExtension(fileName);
  throw EInvalidGraphic("Cannot open \"" + fileName + "\": " +
                        (extension.empty() ? std::string("the file name has no extension")
                                           : "unknown picture file extension \"." + ExtensionOf(fileName) + "\"") +
                        "; Velmora opens .bmp, .ico, .emf and .wmf files");
}

// Runs read, turning a reader's refusal into the message naming the file.
template <typename Read>
auto ReadingPicture(const std::string& fileName, Read&& read) {
  // Errors of other types, such as those already naming the file, pass through unchanged.
  try {
    return read();
  } catch (const EOutOfResources& error) {
    throw EOutOfResources("Cannot open \"" + fileName + "\": " + error.what());
  } catch (const FormatError& error) {
    const std::string extension = PictureExtension(fileName);
    const char* kind = extension == "bmp" ? "bitmap" : extension == "ico" ? "icon" : extension == "emf"
                                                                                 ? "enhanced metafile"
                                                                                 : "metafile";
    throw EInvalidGraphic("\"" + fileName + "\" is not a valid " + kind + ": " + error.what());
  }
}

}  // namespace

void TPicture::LoadFromFile(const std::string& fileName) {
  CheckPictureFileName(fileName);
  const std::string extension = PictureExtension(fileName);
  const InputFile file(fileName, MaxFileSize(fileName));
  std::unique_ptr<TGraphic> graphic = ReadingPicture(fileName, [&]() -> std::unique_ptr<TGraphic> {
    if (extension == "bmp") {
      const auto readAt = [&file](std::size_t offset, std::uint8_t* buffer, std::size_t size) {
        return file.ReadAt(offset, buffer, size);
      };
      // An empty .bmp file opens as a bitmap without pixels, matching what SaveToFile writes for
      // one.
      return std::make_unique<TBitmap>(file.Size() == 0 ? PixelBuffer{} : ReadBmp(file.Size(), readAt));
    }
    const FileBytes bytes = file.ReadAll();
    if (extension == "ico") {
      auto icon = std::make_unique<TIcon>();
      icon->LoadFromBytes(bytes.data(), bytes.size());
      return icon;
    }
    auto metafile = std::make_unique<TMetafile>();
    metafile->LoadFromBytes(bytes.data(), bytes.size(), extension == "emf");
    return metafile;
  });
  // Reached only when decoding succeeded; after any error the picture still holds its earlier
  // graphic.
  SetGraphic(std::move(graphic));
}

std::optional<int> TPicture::WidthFromHeaders(const std::string& fileName) {
  CheckPictureFileName(fileName);
  const std::string extension = PictureExtension(fileName);
  const InputFile file(fileName, MaxFileSize(fileName));
  const ReadAtFunction readAt = [&file](std::size_t offset, std::uint8_t* buffer, std::size_t size) {
    return file.ReadAt(offset, buffer, size);
  };
  return ReadingPicture(fileName, [&]() -> std::optional<int> {
    // An empty file has width 0, the same as LoadFromFile would give it.
    if (extension == "bmp") return file.Size() == 0 ? 0 : BmpWidth(file.Size(), readAt);
    if (extension == "ico") return IcoWidth(file.Size(), readAt);
    // A metafile's headers, and mostly the record that sizes one without a placeable header.
    constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
    FileBytes head(std::min(file.Size(), kHeadBytes));
    // Shortened to the bytes really read, in case the file ends sooner than its size promised.
    head.resize(file.ReadAt(0, head.data(), head.size()));
    return MetafileImage::WidthFromHead(head.data(), head.size(), file.Size(), extension == "emf");
  });
}

void TPicture::Assign(const TPicture& other) {
  if (&other == this) return;
  // The clone is made before the old graphic is released. A cloned bitmap shares its pixels until
  // either side writes.
  SetGraphic(other.graphic_ ? other.graphic_->Clone() : nullptr);
}

void TPicture::Clear() { SetGraphic(nullptr); }

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  // A bitmap can be altered directly through Bitmap() or Canvas(), so its changes are passed on to
  // the picture's own OnChange. The callback holds this, so the picture must not move in memory
  // while it owns the bitmap.
  if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) bitmap->OnChange = [this] { Changed(); };
  Changed();
}

void TPicture::Changed() const {
  if (OnChange) OnChange();
}
