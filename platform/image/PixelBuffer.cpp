// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/image/PixelBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>

#include "platform/system/AvailableMemory.h"
#include "platform/system/SysUtils.h"

namespace {

// 0 while the system's free memory decides.
std::atomic<std::int64_t> setLimit{0};

// Must stay a power of two: AllocatePixels rounds addresses with the mask ~(kHugePage - 1).
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Buffers from this size on are mapped on their own, in huge pages where the
// system offers them: a big picture's first touch then faults a few hundred
// times instead of a few hundred thousand.
constexpr std::size_t kMappedBytes = std::size_t{16} << 20;

}  // namespace

std::int64_t PixelBuffer::MemoryLimit() {
  const std::int64_t set = setLimit.load(std::memory_order_relaxed);
  if (set > 0) return set;
  const std::optional<std::int64_t> available = AvailableMemory();
  // A system that does not say is trusted to refuse the mapping itself.
  if (!available) return std::numeric_limits<std::int64_t>::max();
  // Never below the always allowed size, even when the reserve eats up what is free: 150 MiB
  // available less 128 leaves 22, so 64 MiB is returned.
  return std::max<std::int64_t>(kAlwaysAllowedBytes, *available - kReservedBytes);
}

// A negative limit counts as 0 and so hands the decision back to the system.
void PixelBuffer::SetMemoryLimit(std::int64_t bytes) { setLimit.store(std::max<std::int64_t>(0, bytes)); }

std::int64_t PixelBuffer::BytesFor(std::int64_t width, std::int64_t height) {
  // A row is rounded up to a multiple of 16 pixels: width 100 gives 179 / 16 * 16 = 176 pixels, or
  // 704 bytes. The constructor computes its stride the same way, and the two must agree or the
  // limit is checked against the wrong size.
  return (width + kRowSlack + 15) / 16 * 16 * height * static_cast<std::int64_t>(sizeof(Pixel));
}

std::int64_t PixelBuffer::MemoryLimitFor(std::int64_t bytes) {
  // A set limit binds small buffers too; only the system's own limit is skipped for them.
  if (setLimit.load(std::memory_order_relaxed) == 0 && bytes <= kAlwaysAllowedBytes) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return MemoryLimit();
}

namespace {

bool Fits(std::int64_t bytes) { return bytes <= PixelBuffer::MemoryLimitFor(bytes); }

// Rounds up, so one byte over 64 MiB reads as 65 MiB.
std::string MiB(std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

std::optional<std::string> PixelBuffer::SizeRefusal(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels is not a size a picture can have";
  }
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels is larger than Velmora can hold: ";
  // The sides are checked before BytesFor multiplies them, which keeps the product far inside 64
  // bits.
  if (width > kMaxSide || height > kMaxSide) return size + "a side may have at most " + std::to_string(kMaxSide) + " pixels";
  const std::int64_t bytes = BytesFor(width, height);
  const std::int64_t limit = MemoryLimitFor(bytes);
  if (bytes <= limit) return std::nullopt;
  return size + "its pixels take " + MiB(bytes) + " of memory, and " + MiB(limit) + " is free for them";
}

bool PixelBuffer::SizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && Fits(BytesFor(width, height));
}

bool PixelBuffer::CanHold(std::int64_t width, std::int64_t height) {
  // The slack columns are already counted in a loadable picture's memory.
  return width > 0 && height > 0 && width <= kMaxSide + kRowSlack && height <= kMaxSide &&
         Fits(BytesFor(std::max<std::int64_t>(1, width - kRowSlack), height));
}

PixelBuffer::PixelBuffer(int width, int height) : width_(width), height_(height) {
  if (!CanHold(width, height)) {
    // SizeRefusal looks at the free memory again and may find enough this time, hence the fallback
    // text.
    throw EOutOfResources("A bitmap of " + SizeRefusal(width, height).value_or(std::to_string(width) + " x " +
                                                                               std::to_string(height) + " pixels is too large"));
  }
  stride_ = (width + kRowSlack + 15) / 16 * 16;  // 64-byte aligned rows
  capacity_ = stride_ * height;
  data_ = AllocatePixels(static_cast<std::size_t>(capacity_));
}

// Small buffers come from new[], large ones from mmap; the deleter's byte count, 0 for new[],
// records which, so that the release matches.
PixelBuffer::Memory PixelBuffer::AllocatePixels(std::size_t count) {
  const std::size_t bytes = count * sizeof(Pixel);
  if (bytes < kMappedBytes) return Memory(new Pixel[count], PixelMemoryRelease{});
  // Whole huge pages, starting on one, so that every page of the buffer can be huge.
  const std::size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // One huge page more than needed, so that an aligned start lies inside wherever the system puts
  // the mapping.
  void* raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    throw EOutOfResources("Not enough memory for a bitmap of " + std::to_string(bytes >> 20) + " MiB");
  }
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // For 16 MiB mapped at address 3 MiB, the range is 3 to 21 MiB: the start moves to 4, and the
  // pieces 3 to 4 and 20 to 21 are given back.
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + mapped + kHugePage;
  if (end > aligned + mapped) munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
  madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);  // a hint: without huge pages it still works
  return Memory(reinterpret_cast<Pixel*>(aligned), PixelMemoryRelease{mapped});
}

void PixelMemoryRelease::operator()(Pixel* pixels) const {
  if (bytes == 0) {
    delete[] pixels;
  } else {
    munmap(pixels, bytes);
  }
}

void PixelBuffer::Fill(Pixel value) {
  for (int y = 0; y < height_; ++y) std::fill_n(Row(y), width_, value);
}

void PixelBuffer::Crop(int left, int top, int width, int height) {
  // Added to the old origin, so crops of a cropped buffer add up. Stride and capacity stay those
  // of the whole memory.
  origin_ += std::int64_t{top} * stride_ + left;
  width_ = width;
  height_ = height;
}

bool PixelBuffer::ResizeInPlace(int width, int height) {
  if (width <= 0 || height <= 0 || width > stride_) return false;
  // The last row must end inside the memory. With stride 176 and 10 rows, Crop(10, 2, ...) puts
  // the origin at 362; 8 rows then leave room for a width of 166.
  if (origin_ + std::int64_t{height - 1} * stride_ + width > capacity_) return false;
  const int keptHeight = std::min(height, height_);
  // The uncovered columns may hold cropped-away or uninitialised pixels. This needs the old
  // width_, so the members change only afterwards.
  if (width > width_) {
    for (int y = 0; y < keptHeight; ++y) std::fill(Row(y) + width_, Row(y) + width, kWhitePixel);
  }
  for (int y = keptHeight; y < height; ++y) std::fill_n(Row(y), width, kWhitePixel);
  width_ = width;
  height_ = height;
  return true;
}

PixelBuffer PixelBuffer::Resized(int width, int height) const {
  PixelBuffer result(width, height);
  const int keptWidth = std::min(width, width_);
  const int keptHeight = std::min(height, height_);
  // The new buffer starts uninitialised, so each row is written across its full width.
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
  // The sized constructor throws for an empty size, so an empty buffer is copied as a default one.
  if (Empty()) return {};
  PixelBuffer copy(width_, height_);
  // Row by row, because a cropped or resized source can have another stride than its copy, whose
  // origin is 0.
  for (int y = 0; y < height_; ++y) {
    std::memcpy(copy.Row(y), Row(y), static_cast<std::size_t>(width_) * sizeof(Pixel));
  }
  return copy;
}
