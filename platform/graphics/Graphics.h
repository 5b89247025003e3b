// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The picture classes the program is written against: a picture holding
// nothing, a bitmap, an icon or a metafile, and the canvas through which a
// bitmap's pixels are read and copied.
#pragma once

#include <QImage>
#include <QRect>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/image/PixelBuffer.h"

class QPainter;
class MetafileImage;

// A colour value: 0x00BBGGRR, or -1 for a point outside a picture.
using TColor = std::int32_t;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clBlack = 0;

// Right and bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Draws at natural size with the top-left corner at (x, y).
  virtual void Draw(QPainter& painter, int x, int y) const = 0;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
};

class TBitmap;

// Pixel access to a bitmap.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
  // The colour value at (x, y), or -1 outside the bitmap.
  TColor Pixel(int x, int y) const;
  // A plain copy of source's sourceRect onto dest, which must be of the same
  // size; the parts outside either bitmap are left out.
  void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

 private:
  TBitmap& bitmap_;
};

// A bitmap of the display's depth (24 bits). Copies share their pixels until
// either is changed.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);
  explicit TBitmap(PixelBuffer pixels);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  // Keeps the pixels inside both sizes; new columns and rows are white. A size
  // of 0 leaves no pixels; a negative size with a non-zero other one fails.
  void SetSize(int width, int height);
  // Keeps only the rectangle, which must lie inside the bitmap; pixels that no
  // copy shares are not moved.
  void Crop(const TRect& rect);

  TCanvas& Canvas() { return canvas_; }
  bool HasPixels() const { return pixels_ != nullptr; }
  const PixelBuffer& Pixels() const;
  // The pixels for writing, no longer shared with any copy.
  PixelBuffer& MutablePixels();

  // Writes a BMP file; a bitmap without pixels gives a file of 0 bytes.
  void SaveToFile(const std::string& fileName) const;

  void Draw(QPainter& painter, int x, int y) const override;
  std::unique_ptr<TGraphic> Clone() const override;

  // Called after every change of size or pixels.
  std::function<void()> OnChange;
  void Changed() const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<PixelBuffer> pixels_;  // null when the bitmap has no pixels
  TCanvas canvas_{*this};
};

// An icon: the image of an .ico file shown as the picture, drawn over the
// background through its transparent parts.
class TIcon : public TGraphic {
 public:
  void LoadFromBytes(const std::uint8_t* data, std::size_t size);
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  void Draw(QPainter& painter, int x, int y) const override;
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TIcon>(*this); }
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};

// An enhanced (.emf) or Windows (.wmf) metafile. Its records are played once
// into a picture of the part of it that a painter shows, and repaints draw
// that picture: a file that takes long to play does so once per load.
class TMetafile : public TGraphic {
 public:
  void LoadFromBytes(const std::uint8_t* data, std::size_t size, bool enhanced);
  int Width() const override;
  int Height() const override;
  void Draw(QPainter& painter, int x, int y) const override;
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TMetafile>(*this); }
  // How many times the records were played.
  int Plays() const { return plays_; }

 private:
  // The metafile played for one placement on one device.
  struct Rendered {
    QImage image;
    QTransform transform;  // where the metafile's (0, 0) went, and its scale
    QRect device;          // the device pixels the image covers
  };
  Rendered Render(const QTransform& transform, const QRect& device) const;

  std::shared_ptr<const MetafileImage> image_;
  // Caches filled by the const Draw.
  mutable std::optional<Rendered> rendered_;
  mutable int plays_ = 0;
};

// The extension by which TPicture::LoadFromFile chooses the kind of picture:
// the text after the last "." of the file's name, in lower case.
std::string PictureExtension(const std::string& fileName);
// The text after the last "." of the file's name (not of its folders), as written.
std::string ExtensionOf(const std::string& fileName);
// Whether TPicture::LoadFromFile knows the kind of picture by that extension.
bool IsPictureFileName(const std::string& fileName);

// What a picture viewer holds: nothing, a bitmap, an icon or a metafile.
class TPicture {
 public:
  // canvasWidth x canvasHeight is the size of the white bitmap made on the
  // first pixel access while the picture holds nothing (the viewer's size).
  TPicture(int canvasWidth = 0, int canvasHeight = 0);
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Files read whole (icons, metafiles, compressed bitmaps) larger than this
  // are refused before they are read; an uncompressed bitmap is read a band
  // of rows at a time, and only its pixels must fit in memory.
  static constexpr std::size_t kMaxFileSize = std::size_t{1} << 30;
  // The largest file LoadFromFile reads by that name's extension.
  static std::size_t MaxFileSize(const std::string& fileName);

  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  const TGraphic* Graphic() const { return graphic_.get(); }

  // The picture as a bitmap: anything else is first replaced by an empty one.
  TBitmap& Bitmap();
  // Pixel access: an empty picture first becomes a white bitmap of the canvas
  // size; an icon or a metafile fails with EInvalidOperation.
  TCanvas& Canvas();
  // Loads by the file name's extension; on failure the picture is unchanged.
  void LoadFromFile(const std::string& fileName);
  // The width LoadFromFile gives the picture, read from the file's headers
  // alone, without its pixels or records; nothing where they do not hold it.
  // Throws as LoadFromFile does for a file whose headers break a rule.
  static std::optional<int> WidthFromHeaders(const std::string& fileName);
  // Becomes a copy of other; later changes to either do not show in the other.
  void Assign(const TPicture& other);
  void Clear();

  // Called after every change of the picture or its pixels.
  std::function<void()> OnChange;

 private:
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  void Changed() const;

  int canvasWidth_;
  int canvasHeight_;
  std::unique_ptr<TGraphic> graphic_;
};
