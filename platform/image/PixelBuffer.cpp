#include "platform/image/PixelBuffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/system/SysUtils.h"

bool PixelBuffer::SizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxPixels;
}

PixelBuffer::PixelBuffer(int width, int height) : width_(width), height_(height) {
  if (!SizeAllowed(width, height)) {
    throw EOutOfResources("A bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large or has no pixels");
  }
  stride_ = (width + kRowSlack + 15) / 16 * 16;  // 64-byte aligned rows
  data_ = std::make_unique_for_overwrite<Pixel[]>(static_cast<std::size_t>(stride_ * height));
}

void PixelBuffer::Fill(Pixel value) {
  for (int y = 0; y < height_; ++y) std::fill_n(Row(y), width_, value);
}

bool PixelBuffer::ResizeInPlace(int width, int height) {
  if (width > stride_ || height > height_ || !SizeAllowed(width, height)) return false;
  if (width > width_) {
    for (int y = 0; y < height; ++y) std::fill(Row(y) + width_, Row(y) + width, kWhitePixel);
  }
  width_ = width;
  height_ = height;
  return true;
}

PixelBuffer PixelBuffer::Resized(int width, int height) const {
  PixelBuffer result(width, height);
  const int keptWidth = std::min(width, width_);
  const int keptHeight = std::min(height, height_);
  for (int y = 0; y < height; ++y) {
    Pixel* row = result.Row(y);
    int x = 0;
    if (y < keptHeight) {
      std::memcpy(row, Row(y), static_cast<std::size_t>(keptWidth) * sizeof(Pixel));
      x = keptWidth;
    }
    std::fill(row + x, row + width, kWhitePixel);
  }
  return result;
}

PixelBuffer PixelBuffer::Clone() const {
  if (Empty()) return {};
  PixelBuffer copy(width_, height_);
  for (int y = 0; y < height_; ++y) {
    std::memcpy(copy.Row(y), Row(y), static_cast<std::size_t>(width_) * sizeof(Pixel));
  }
  return copy;
}
