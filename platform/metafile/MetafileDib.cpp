// Bitmaps inside metafiles: a BMP file header is put in front of the bitmap
// and the BMP reader decodes it.
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/image/BmpFormat.h"
#include "platform/metafile/MetafileRecords.h"

namespace {

// A metafile's bitmaps are parts of a picture: one larger than this many
// pixels (64 MiB) is skipped rather than decoded, since compressed bits can
// promise far more pixels than the file holds.
constexpr std::int64_t kMaxDibPixels = std::int64_t{1} << 24;
constexpr std::size_t kFileHeaderSize = 14;

void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

}  // namespace

QImage DecodeDib(ByteView info, ByteView bits) {
  if (info.Size() < 12) return {};
  const std::uint32_t headerSize = info.U32(0);
  std::int64_t width;
  std::int64_t height;
  if (headerSize == 12) {
    width = info.U16(4);
    height = info.U16(6);
  } else {
    if (info.Size() < 16) return {};
    width = info.I32(4);
    height = std::abs(static_cast<std::int64_t>(info.I32(8)));
  }
  if (width <= 0 || height <= 0 || width * height > kMaxDibPixels) return {};
  const std::size_t total = kFileHeaderSize + info.Size() + bits.Size();
  if (total > 0xFFFFFFFFu) return {};
  std::vector<std::uint8_t> file(total);
  // file header
  file[0] = 'B';
  file[1] = 'M';
  Put32(&file[2], static_cast<std::uint32_t>(total));              // file size
  Put32(&file[6], 0);                                              // reserved
  Put32(&file[10], static_cast<std::uint32_t>(kFileHeaderSize + info.Size()));  // pixel data offset
  // bitmap header and colour table, then the bits
  std::memcpy(&file[kFileHeaderSize], info.Data(), info.Size());
  if (bits.Size()) std::memcpy(&file[kFileHeaderSize + info.Size()], bits.Data(), bits.Size());
  try {
    const PixelBuffer pixels = DecodeBmp(file.data(), file.size());
    if (pixels.Empty()) return {};
    QImage image(pixels.Width(), pixels.Height(), QImage::Format_RGBX8888);
    if (image.isNull()) return {};
    const auto rowBytes = static_cast<std::size_t>(pixels.Width()) * sizeof(Pixel);
    for (int y = 0; y < pixels.Height(); ++y) std::memcpy(image.scanLine(y), pixels.Row(y), rowBytes);
    return image;
  } catch (const std::exception&) {
    return {};  // an unreadable bitmap is left out of the picture
  }
}

QImage DecodePackedDib(ByteView packed) {
  const std::uint32_t headerSize = packed.U32(0);
  if (headerSize < 12 || !packed.Has(0, headerSize)) return {};
  const bool core = headerSize == 12;
  const std::uint32_t bitCount = core ? packed.U16(10) : packed.U16(14);
  const std::uint32_t compression = core ? 0 : packed.U32(16);
  const std::uint64_t used = core ? 0 : packed.U32(32);
  std::uint64_t colours = used;
  if (bitCount <= 8) colours = used ? std::min<std::uint64_t>(used, 256) : std::uint64_t{1} << bitCount;
  std::uint64_t masks = 0;
  if (headerSize == 40 && compression == 3) masks = 12;
  if (headerSize == 40 && compression == 6) masks = 16;
  const std::uint64_t bitsAt = headerSize + masks + colours * (core ? 3 : 4);
  if (bitsAt > packed.Size()) return {};
  return DecodeDib(packed.Sub(0, bitsAt), packed.Sub(bitsAt, packed.Size() - bitsAt));
}

QImage DecodeDibWithAlpha(ByteView info, ByteView bits) {
  const std::uint32_t headerSize = info.U32(0);
  if (headerSize < 40 || info.U16(14) != 32 || info.U32(16) != 0) return DecodeDib(info, bits);
  // Only 32-bit DIBs without masks keep their fourth byte as alpha.
  const std::int64_t width = info.I32(4);
  const std::int64_t rawHeight = info.I32(8);
  const std::int64_t height = std::abs(rawHeight);
  if (width <= 0 || height <= 0 || width * height > kMaxDibPixels) return {};
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  if (bits.Size() / rowBytes < static_cast<std::size_t>(height)) return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < image.height(); ++y) {
    // Blue, green, red, alpha in memory is a little-endian 0xAARRGGBB.
    const std::int64_t stored = rawHeight > 0 ? height - 1 - y : y;
    std::memcpy(image.scanLine(y), bits.Data() + static_cast<std::size_t>(stored) * rowBytes, rowBytes);
  }
  return image;
}

QImage DecodeDibMask(ByteView info, ByteView bits) {
  const std::uint32_t headerSize = info.U32(0);
  if (headerSize < 12 || !info.Has(0, headerSize)) return {};
  const bool core = headerSize == 12;
  const std::int64_t width = core ? info.U16(4) : info.I32(4);
  const std::int64_t rawHeight = core ? info.U16(6) : info.I32(8);
  const std::int64_t height = std::abs(rawHeight);
  const std::uint32_t bitCount = core ? info.U16(10) : info.U16(14);
  const std::uint32_t compression = core ? 0 : info.U32(16);
  if (bitCount != 1 || compression != 0 || width <= 0 || height <= 0 || width * height > kMaxDibPixels) return {};
  const auto rowBytes = static_cast<std::size_t>((width + 31) / 32 * 4);
  if (bits.Size() / rowBytes < static_cast<std::size_t>(height)) return {};
  // The bits say where the mask is set, whatever colours its table names.
  QImage mask(static_cast<int>(width), static_cast<int>(height), QImage::Format_Mono);
  if (mask.isNull()) return {};
  const auto copy = static_cast<std::size_t>(std::min<qsizetype>(mask.bytesPerLine(), static_cast<qsizetype>(rowBytes)));
  for (int y = 0; y < mask.height(); ++y) {
    const std::int64_t stored = rawHeight > 0 ? height - 1 - y : y;
    std::memcpy(mask.scanLine(y), bits.Data() + static_cast<std::size_t>(stored) * rowBytes, copy);
  }
  return mask;
}
