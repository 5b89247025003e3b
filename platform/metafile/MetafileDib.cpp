// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Bitmaps inside metafiles: a BMP file header is put in front of the bitmap
// and the BMP reader decodes it.
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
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

// What a DIB's header says of its shape; fields past the header read as 0.
struct DibShape {
  bool core = false;  // the 12-byte header of OS/2 1.x
  std::int64_t width = 0;
  std::int64_t rawHeight = 0;  // negative when the rows run top-down
  std::uint32_t bitCount = 0;
  std::uint32_t compression = 0;

  std::int64_t Height() const { return std::abs(rawHeight); }
  // Whether the size is one a metafile's bitmap may have.
  bool Allowed() const { return width > 0 && rawHeight != 0 && width * Height() <= kMaxDibPixels; }
  // The image row y of a picture is the stored row Stored(y).
  std::int64_t Stored(int y) const { return rawHeight > 0 ? rawHeight - 1 - y : y; }
};

DibShape ShapeOf(ByteView info) {
  DibShape shape;
  shape.core = info.U32(0) == 12;
  shape.width = shape.core ? info.U16(4) : info.I32(4);
  shape.rawHeight = shape.core ? info.U16(6) : info.I32(8);
  shape.bitCount = shape.core ? info.U16(10) : info.U16(14);
  shape.compression = shape.core ? 0 : info.U32(16);
  return shape;
}

}  // namespace

std::int64_t DibPixels(ByteView info) {
  const DibShape shape = ShapeOf(info);
  return shape.Allowed() ? shape.width * shape.Height() : 0;
}

std::int64_t Bitmap16Pixels(ByteView bitmap) {
  const std::int64_t width = bitmap.I16(2);
  const std::int64_t height = bitmap.I16(4);
  return width > 0 && height > 0 && width * height <= kMaxDibPixels ? width * height : 0;
}

QImage DecodeDib(ByteView info, ByteView bits) {
  const DibShape shape = ShapeOf(info);
  if (info.Size() < (shape.core ? 12u : 16u) || !shape.Allowed()) return {};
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
    auto pixels = std::make_unique<PixelBuffer>(DecodeBmp(file.data(), file.size()));
    if (pixels->Empty()) return {};
    // The image takes the decoded pixels over rather than copying them.
    PixelBuffer* held = pixels.get();
    QImage image(reinterpret_cast<uchar*>(held->Row(0)), held->Width(), held->Height(),
                 static_cast<qsizetype>(held->Stride() * sizeof(Pixel)), QImage::Format_RGBX8888,
                 [](void* buffer) { delete static_cast<PixelBuffer*>(buffer); }, held);
    if (image.isNull()) return {};
    pixels.release();
    return image;
  } catch (const std::exception&) {
    return {};  // an unreadable bitmap is left out of the picture
  }
}

QImage DecodePackedDib(ByteView packed) {
  const std::uint32_t headerSize = packed.U32(0);
  if (headerSize < 12 || !packed.Has(0, headerSize)) return {};
  const DibShape shape = ShapeOf(packed);
  const std::uint64_t used = shape.core ? 0 : packed.U32(32);
  std::uint64_t colours = used;
  if (shape.bitCount <= 8) colours = used ? std::min<std::uint64_t>(used, 256) : std::uint64_t{1} << shape.bitCount;
  std::uint64_t masks = 0;
  if (headerSize == 40 && shape.compression == 3) masks = 12;
  if (headerSize == 40 && shape.compression == 6) masks = 16;
  const std::uint64_t bitsAt = headerSize + masks + colours * (shape.core ? 3 : 4);
  if (bitsAt > packed.Size()) return {};
  return DecodeDib(packed.Sub(0, bitsAt), packed.Sub(bitsAt, packed.Size() - bitsAt));
}

QImage DecodeDibWithAlpha(ByteView info, ByteView bits) {
  const DibShape shape = ShapeOf(info);
  if (info.U32(0) < 40 || shape.bitCount != 32 || shape.compression != 0) return DecodeDib(info, bits);
  // Only 32-bit DIBs without masks keep their fourth byte as alpha.
  if (!shape.Allowed()) return {};
  const auto rowBytes = static_cast<std::size_t>(shape.width) * 4;
  if (bits.Size() / rowBytes < static_cast<std::size_t>(shape.Height())) return {};
  QImage image(static_cast<int>(shape.width), static_cast<int>(shape.Height()), QImage::Format_ARGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < image.height(); ++y) {
    // Blue, green, red, alpha in memory is a little-endian 0xAARRGGBB.
    std::memcpy(image.scanLine(y), bits.Data() + static_cast<std::size_t>(shape.Stored(y)) * rowBytes, rowBytes);
  }
  return image;
}

QImage DecodeDibMask(ByteView info, ByteView bits) {
  const std::uint32_t headerSize = info.U32(0);
  if (headerSize < 12 || !info.Has(0, headerSize)) return {};
  const DibShape shape = ShapeOf(info);
  if (shape.bitCount != 1 || shape.compression != 0 || !shape.Allowed()) return {};
  const auto rowBytes = static_cast<std::size_t>((shape.width + 31) / 32 * 4);
  if (bits.Size() / rowBytes < static_cast<std::size_t>(shape.Height())) return {};
  // The bits say where the mask is set, whatever colours its table names.
  QImage mask(static_cast<int>(shape.width), static_cast<int>(shape.Height()), QImage::Format_Mono);
  if (mask.isNull()) return {};
  const auto copy = static_cast<std::size_t>(std::min<qsizetype>(mask.bytesPerLine(), static_cast<qsizetype>(rowBytes)));
  for (int y = 0; y < mask.height(); ++y) {
    std::memcpy(mask.scanLine(y), bits.Data() + static_cast<std::size_t>(shape.Stored(y)) * rowBytes, copy);
  }
  return mask;
}

QImage DecodeBitmap16(ByteView bitmap, QColor zero, QColor one) {
  const std::int64_t width = bitmap.I16(2);
  const std::int64_t height = bitmap.I16(4);
  const int planes = bitmap.U8(8);
  const int bitsPixel = bitmap.U8(9);
  constexpr std::size_t kHeaderSize = 10;
  if (Bitmap16Pixels(bitmap) == 0 || planes != 1) return {};
  if (bitsPixel != 1 && bitsPixel != 4 && bitsPixel != 8 && bitsPixel != 16 && bitsPixel != 24 && bitsPixel != 32) {
    return {};
  }
  // Rows are padded to whole 16-bit words; some writers claim wider rows in
  // the header than they store, so its row width is not used.
  const std::size_t widthBytes = static_cast<std::size_t>((width * bitsPixel + 15) / 16 * 2);
  const ByteView bits = bitmap.Sub(kHeaderSize, widthBytes * static_cast<std::uint64_t>(height));
  if (bits.Size() == 0) return {};
  // A device's bitmap has no colour table: one bit takes the colours of the
  // device it is drawn on, four and eight bits the system's fixed colours.
  static constexpr QRgb kSystemColours[20] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
      0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  const auto system = [](unsigned index, bool sixteen) -> QRgb {
    if (sixteen) {
      // The sixteen colours are the first eight fixed ones, then the last eight.
      static constexpr unsigned kSixteen[16] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19};
      return kSystemColours[kSixteen[index & 15]] | 0xFF000000;
    }
    if (index < 10) return kSystemColours[index] | 0xFF000000;
    if (index >= 246) return kSystemColours[index - 236] | 0xFF000000;
    return 0xFF000000;  // the palette's free entries hold nothing of their own
  };
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < image.height(); ++y) {
    // Rows are stored top row first.
    const std::size_t row = static_cast<std::size_t>(y) * widthBytes;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const auto at = static_cast<std::size_t>(x);
      switch (bitsPixel) {
        case 1: out[x] = ((bits.U8(row + at / 8) >> (7 - at % 8)) & 1) ? one.rgb() : zero.rgb(); break;
        case 4: out[x] = system((bits.U8(row + at / 2) >> (at % 2 ? 0 : 4)) & 15, true); break;
        case 8: out[x] = system(bits.U8(row + at), false); break;
        case 16: {
          const unsigned v = bits.U16(row + at * 2);
          const auto five = [](unsigned c) { return static_cast<int>((c & 31) * 255 / 31); };
          out[x] = qRgb(five(v >> 10), five(v >> 5), five(v));
          break;
        }
        case 24: out[x] = qRgb(bits.U8(row + at * 3 + 2), bits.U8(row + at * 3 + 1), bits.U8(row + at * 3)); break;
        default: out[x] = qRgb(bits.U8(row + at * 4 + 2), bits.U8(row + at * 4 + 1), bits.U8(row + at * 4)); break;
      }
    }
  }
  return image;
}
