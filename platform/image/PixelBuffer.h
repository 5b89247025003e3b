// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The pixels of a bitmap in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A pixel is the colour value 0x00BBGGRR with an opaque top byte: in memory the
// bytes R, G, B, 255, which Qt draws as it stands (QImage::Format_RGBX8888).
using Pixel = std::uint32_t;
inline constexpr Pixel kOpaque = 0xFF000000u;
inline constexpr Pixel kWhitePixel = 0xFFFFFFFFu;

inline constexpr Pixel PixelFromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return kOpaque | (Pixel{b} << 16) | (Pixel{g} << 8) | Pixel{r};
}
inline constexpr std::int32_t ColourValueOf(Pixel p) { return static_cast<std::int32_t>(p & 0x00FFFFFFu); }

// Gives back a pixel buffer's memory: mapped on its own when bytes is not 0.
struct PixelMemoryRelease {
  std::size_t bytes = 0;
  void operator()(std::uint32_t* pixels) const;
};

class PixelBuffer {
 public:
  // At most 2^16 pixels on a side, beyond which no BMP or screen in practice
  // goes; the pixels must fit in the memory the system has free (MemoryLimit).
  static constexpr int kMaxSide = 1 << 16;
  // Rows keep room for this many more pixels, so that padding a picture to a
  // whole number of strips widens it in place.
  static constexpr int kRowSlack = 64;

  PixelBuffer() = default;
  // Uninitialised pixels; throws EOutOfResources, naming the size and why,
  // unless CanHold(width, height).
  PixelBuffer(int width, int height);

  // A picture of this size may be loaded.
  static bool SizeAllowed(std::int64_t width, std::int64_t height);
  // Why it may not: "W x H pixels is larger than Velmora can hold: " and the
  // reason; nothing when it may.
  static std::optional<std::string> SizeRefusal(std::int64_t width, std::int64_t height);
  // The memory a buffer of this size takes, rows' slack and alignment included.
  static std::int64_t BytesFor(std::int64_t width, std::int64_t height);
  // The most bytes a new buffer may take: the memory available to the
  // process now, less a reserve for the rest of the program, unless a limit
  // was set. Buffers of up to kAlwaysAllowedBytes are made without asking.
  static std::int64_t MemoryLimit();
  // The limit a buffer of that many bytes is held to: MemoryLimit, or none
  // for one the system need not be asked about.
  static std::int64_t MemoryLimitFor(std::int64_t bytes);
  // Sets a fixed limit instead (0: the system's again), so that fuzzers and
  // tests meet the same limit on every machine.
  static void SetMemoryLimit(std::int64_t bytes);
  static constexpr std::int64_t kAlwaysAllowedBytes = std::int64_t{64} << 20;
  static constexpr std::int64_t kReservedBytes = std::int64_t{128} << 20;
  // A buffer of this size may be made: any picture that may be loaded,
  // widened by up to kRowSlack columns, so that every such picture can be
  // padded to whole strips even where its rows are copied.
  static bool CanHold(std::int64_t width, std::int64_t height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Distance between the starts of two rows, in pixels.
  std::int64_t Stride() const { return stride_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  Pixel* Row(int y) { return data_.get() + origin_ + y * stride_; }
  const Pixel* Row(int y) const { return data_.get() + origin_ + y * stride_; }

  void Fill(Pixel value);
  // Keeps the width x height rectangle whose top-left pixel is (left, top),
  // which must lie inside the pixels and hold at least one pixel, without
  // moving a pixel: the rows just start further into the memory.
  void Crop(int left, int top, int width, int height);
  // Changes the size without moving the pixels, filling new columns and rows
  // with white: possible when the memory has room for the new size. Returns
  // false, changing nothing, otherwise.
  bool ResizeInPlace(int width, int height);
  // A copy of the pixels that lie in both sizes, white elsewhere.
  PixelBuffer Resized(int width, int height) const;
  PixelBuffer Clone() const;

 private:
  using Memory = std::unique_ptr<Pixel[], PixelMemoryRelease>;
  static Memory AllocatePixels(std::size_t count);

  int width_ = 0;
  int height_ = 0;
  std::int64_t stride_ = 0;
  std::int64_t origin_ = 0;    // where row 0 starts, in pixels from the start of the memory
  std::int64_t capacity_ = 0;  // pixels in the memory
  Memory data_;
};
