// The pixels of a bitmap in memory.
#pragma once

#include <cstdint>
#include <memory>

// A pixel is the colour value 0x00BBGGRR with an opaque top byte: in memory the
// bytes R, G, B, 255, which Qt draws as it stands (QImage::Format_RGBX8888).
using Pixel = std::uint32_t;
inline constexpr Pixel kOpaque = 0xFF000000u;
inline constexpr Pixel kWhitePixel = 0xFFFFFFFFu;

inline constexpr Pixel PixelFromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return kOpaque | (Pixel{b} << 16) | (Pixel{g} << 8) | Pixel{r};
}
inline constexpr std::int32_t ColourValueOf(Pixel p) { return static_cast<std::int32_t>(p & 0x00FFFFFFu); }

class PixelBuffer {
 public:
  // Largest picture we hold: 2^28 pixels (1 GiB), and at most 2^16 on a side
  // beyond which no BMP or screen in practice goes.
  static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
  static constexpr int kMaxSide = 1 << 16;
  // Rows keep room for this many more pixels, so that padding a picture to a
  // whole number of strips widens it in place.
  static constexpr int kRowSlack = 64;

  PixelBuffer() = default;
  // Uninitialised pixels; throws EOutOfResources when the size is out of range.
  PixelBuffer(int width, int height);

  static bool SizeAllowed(std::int64_t width, std::int64_t height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Distance between the starts of two rows, in pixels.
  std::int64_t Stride() const { return stride_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  Pixel* Row(int y) { return data_.get() + y * stride_; }
  const Pixel* Row(int y) const { return data_.get() + y * stride_; }

  void Fill(Pixel value);
  // Changes the size without moving the pixels, filling new columns with
  // white: possible when the rows have room for the width and no rows are
  // added. Returns false, changing nothing, otherwise.
  bool ResizeInPlace(int width, int height);
  // A copy of the pixels that lie in both sizes, white elsewhere.
  PixelBuffer Resized(int width, int height) const;
  PixelBuffer Clone() const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::int64_t stride_ = 0;
  std::unique_ptr<Pixel[]> data_;
};
