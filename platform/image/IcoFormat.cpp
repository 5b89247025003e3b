// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading icon files: the directory, the choice of the image shown, and that
// image, either a PNG file or a device-independent bitmap with its mask.
#include "platform/image/IcoFormat.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/EmbeddedPicture.h"
#include "platform/image/FormatError.h"
#include "platform/image/PixelBuffer.h"

namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Windows loads icons at 32 x 32 unless asked for another size.
constexpr int kStandardSize = 32;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint32_t Get32BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

bool IsPng(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

// The bytes of an icon file from offset on, at least count of them where the
// file holds them: the whole file in memory, or the parts of it read.
using BytesAt = std::function<const std::uint8_t*(std::size_t offset, std::size_t count)>;

// An image's first bytes: enough for its header, whether a PNG's or a DIB's.
constexpr std::size_t kImageHeadSize = std::max<std::size_t>(kInfoHeaderSize, 24);

// One image of the directory; number counts from 1 as the user would.
struct IconEntry {
  int number = 0;
  int width = 0;  // from the directory, where 0 means 256
  int height = 0;
  // At least its first min(size, kImageHeadSize) bytes; all of them when
  // the file is held in memory.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

std::vector<IconEntry> ReadDirectory(std::size_t size, const BytesAt& at) {
  if (size < kDirectoryHeaderSize) throw FormatError("the file is too short to be an icon");
  const std::uint8_t* data = at(0, std::min(size, sizeof kPngSignature));
  const std::uint16_t reserved = Get16(data);
  if (reserved != 0) {
    if (IsPng(data, size)) throw FormatError("the file is a PNG picture, not an icon");
    throw FormatError("the reserved field is " + std::to_string(reserved) + ", not 0");
  }
  // Cursors hold their images the same way; their hot spot does not matter here.
  const std::uint16_t type = Get16(data + 2);
  if (type != 1 && type != 2) {
    throw FormatError("type " + std::to_string(type) + " is neither an icon (1) nor a cursor (2)");
  }
  const std::uint16_t count = Get16(data + 4);
  if (count == 0) throw FormatError("the icon holds no images");
  const std::size_t directoryEnd = kDirectoryHeaderSize + count * kEntrySize;
  if (size < directoryEnd) throw FormatError("the file ends inside the icon directory");

  const std::uint8_t* directory = at(kDirectoryHeaderSize, directoryEnd - kDirectoryHeaderSize);
  std::vector<IconEntry> entries;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* field = directory + static_cast<std::size_t>(i) * kEntrySize;
    IconEntry entry;
    entry.number = i + 1;
    entry.width = field[0] == 0 ? 256 : field[0];
    entry.height = field[1] == 0 ? 256 : field[1];
    const std::uint32_t bytes = Get32(field + 8);
    const std::uint32_t offset = Get32(field + 12);
    const std::string name = "image " + std::to_string(entry.number);
    if (bytes == 0) throw FormatError(name + " has no data");
    if (offset < directoryEnd) throw FormatError(name + " starts inside the icon directory");
    if (std::uint64_t{offset} + bytes > size) throw FormatError(name + " runs past the end of the file");
    entry.data = at(offset, std::min<std::size_t>(bytes, kImageHeadSize));
    entry.size = bytes;
    entries.push_back(entry);
  }
  return entries;
}

// Bits per pixel as the image itself says; PNG images count as 32.
int BitsOf(const IconEntry& entry) {
  if (IsPng(entry.data, entry.size)) return 32;
  return entry.size >= 16 ? Get16(entry.data + 14) : 0;
}

// The image closest in size to the standard one, and among those the one with
// the most colours; the first of equals.
const IconEntry& ChooseImage(const std::vector<IconEntry>& entries) {
  const auto distance = [](const IconEntry& e) {
    return std::abs(e.width - kStandardSize) + std::abs(e.height - kStandardSize);
  };
  const IconEntry* best = &entries.front();
  for (const IconEntry& entry : entries) {
    const int d = distance(entry);
    const int bestDistance = distance(*best);
    if (d < bestDistance || (d == bestDistance && BitsOf(entry) > BitsOf(*best))) best = &entry;
  }
  return *best;
}

// The size a PNG image states, checked before Qt allocates for it.
QSize PngImageSize(const IconEntry& entry) {
  if (entry.size < 24 || std::memcmp(entry.data + 12, "IHDR", 4) != 0) {
    throw FormatError("the PNG image " + std::to_string(entry.number) + " has no header");
  }
  const std::uint32_t width = Get32BigEndian(entry.data + 16);
  const std::uint32_t height = Get32BigEndian(entry.data + 20);
  if (const auto refusal = PixelBuffer::SizeRefusal(width, height)) throw FormatError("the PNG image of " + *refusal);
  return QSize(static_cast<int>(width), static_cast<int>(height));
}

QImage DecodePngImage(const IconEntry& entry) {
  PngImageSize(entry);
  const QImage image = ReadEmbeddedPicture(entry.data, entry.size, "PNG", "the PNG image " + std::to_string(entry.number));
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The bitmap header of a DIB image, whose height counts the colour image and
// the mask below it.
struct IconDib {
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // twice the image's height
  std::uint32_t planes = 0;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t coloursUsed = 0;
  std::size_t size = 0;  // bytes in the directory entry

  std::int64_t Rows() const { return height / 2; }
  std::size_t PaletteEntries() const {
    if (bitCount > 8) return 0;
    return coloursUsed != 0 ? coloursUsed : std::size_t{1} << bitCount;
  }
  std::int64_t ColourRowBytes() const { return (width * bitCount + 31) / 32 * 4; }
  std::int64_t MaskRowBytes() const { return (width + 31) / 32 * 4; }
  std::int64_t ColourEnd() const {
    return headerSize + static_cast<std::int64_t>(PaletteEntries()) * 4 + ColourRowBytes() * Rows();
  }
  std::int64_t MaskEnd() const { return ColourEnd() + MaskRowBytes() * Rows(); }
};

IconDib ReadDibHeader(const IconEntry& entry) {
  if (entry.size < kInfoHeaderSize) {
    throw FormatError("image " + std::to_string(entry.number) + " ends inside its header");
  }
  const std::uint8_t* p = entry.data;
  IconDib dib;
  dib.headerSize = Get32(p);
  dib.width = static_cast<std::int32_t>(Get32(p + 4));
  dib.height = static_cast<std::int32_t>(Get32(p + 8));
  dib.planes = Get16(p + 12);
  dib.bitCount = Get16(p + 14);
  dib.compression = Get32(p + 16);
  dib.coloursUsed = Get32(p + 32);
  dib.size = entry.size;
  return dib;
}

// The first rule the image's header breaks, checked before anything is
// allocated. Its own size counts, not the directory's.
std::optional<std::string> FirstBrokenRule(const IconDib& dib) {
  const std::string bits = std::to_string(dib.bitCount);
  if (dib.headerSize < kInfoHeaderSize || dib.headerSize > dib.size) {
    return "image header size " + std::to_string(dib.headerSize) + " is not valid";
  }
  if (dib.width <= 0) return "width " + std::to_string(dib.width) + " is not a valid size";
  if (dib.Rows() <= 0) return "height " + std::to_string(dib.height) + " is not a valid size";
  if (dib.planes != 1) return "the number of planes is " + std::to_string(dib.planes) + ", not 1";
  if (dib.bitCount != 1 && dib.bitCount != 4 && dib.bitCount != 8 && dib.bitCount != 24 && dib.bitCount != 32) {
    return "bit count " + bits + " is not an icon bit depth";
  }
  if (dib.compression != 0) return "compression " + std::to_string(dib.compression) + " is not used in icons";
  // The largest picture a pixel buffer holds; beyond it a file is a decompression bomb or damaged.
  if (auto refusal = PixelBuffer::SizeRefusal(dib.width, dib.Rows())) return refusal;
  // A byte indexes at most 256 colours; a larger count is damage.
  if (dib.coloursUsed > 256 && dib.bitCount <= 8) {
    return "a palette of " + std::to_string(dib.coloursUsed) + " colours is more than 256";
  }
  const auto size = static_cast<std::int64_t>(dib.size);
  // A 32-bit image may leave its mask out: its alpha says what is transparent.
  if (size < (dib.bitCount == 32 ? dib.ColourEnd() : dib.MaskEnd())) return "the file ends inside the icon's pixels";
  return std::nullopt;
}

QImage DecodeDibImage(const IconEntry& entry) {
  const IconDib dib = ReadDibHeader(entry);
  if (const auto broken = FirstBrokenRule(dib)) throw FormatError(*broken);

  const int width = static_cast<int>(dib.width);
  const int height = static_cast<int>(dib.Rows());
  QImage image(width, height, QImage::Format_ARGB32);
  if (image.isNull()) throw FormatError("there is no memory for a " + std::to_string(width) + " x " +
                                        std::to_string(height) + " icon");

  std::vector<QRgb> palette(256, qRgb(0, 0, 0));  // indices past the palette show black
  const std::uint8_t* entryBytes = entry.data + dib.headerSize;
  for (std::size_t i = 0; i < std::min<std::size_t>(dib.PaletteEntries(), 256); ++i, entryBytes += 4) {
    palette[i] = qRgb(entryBytes[2], entryBytes[1], entryBytes[0]);
  }
  const std::uint8_t* colours = entry.data + dib.headerSize + dib.PaletteEntries() * 4;
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = colours + (height - 1 - y) * dib.ColourRowBytes();  // rows run bottom-up
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      switch (dib.bitCount) {
        case 32:
          out[x] = qRgba(in[4 * x + 2], in[4 * x + 1], in[4 * x], in[4 * x + 3]);
          anyAlpha = anyAlpha || in[4 * x + 3] != 0;
          break;
        case 24: out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]); break;
        case 8: out[x] = palette[in[x]]; break;
        case 4: out[x] = palette[(x & 1) ? in[x / 2] & 0xF : in[x / 2] >> 4]; break;
        default: out[x] = palette[(in[x / 8] >> (7 - x % 8)) & 1]; break;
      }
    }
  }
  if (anyAlpha) return image;
  // A 32-bit image with no alpha and no mask is opaque.
  if (static_cast<std::int64_t>(dib.size) < dib.MaskEnd()) {
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) out[x] |= 0xFF000000u;
    }
    return image;
  }
  // Otherwise the mask says which pixels are transparent: a 1 bit each.
  const std::uint8_t* mask = entry.data + dib.ColourEnd();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = mask + (height - 1 - y) * dib.MaskRowBytes();
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const bool transparent = (in[x / 8] >> (7 - x % 8)) & 1;
      out[x] = transparent ? (out[x] & 0x00FFFFFFu) : (out[x] | 0xFF000000u);
    }
  }
  return image;
}

}  // namespace

QImage DecodeIco(const std::uint8_t* data, std::size_t size) {
  const std::vector<IconEntry> entries =
      ReadDirectory(size, [data](std::size_t offset, std::size_t) { return data + offset; });
  const IconEntry& chosen = ChooseImage(entries);
  return IsPng(chosen.data, chosen.size) ? DecodePngImage(chosen) : DecodeDibImage(chosen);
}

int IcoWidth(std::size_t fileSize, const ReadAtFunction& readAt) {
  // The directory and mostly the images' headers lie in the first bytes.
  constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  std::deque<FileBytes> parts;  // read further on, kept while the entries point into them
  const std::vector<IconEntry> entries = ReadDirectory(fileSize, [&](std::size_t offset, std::size_t count) {
    if (offset + count <= head.size()) return static_cast<const std::uint8_t*>(head.data() + offset);
    FileBytes& part = parts.emplace_back(count);
    if (readAt(offset, part.data(), count) < count) throw FormatError(kFileShrunk);
    return static_cast<const std::uint8_t*>(part.data());
  });
  const IconEntry& chosen = ChooseImage(entries);
  // The width its decoder gives it.
  if (IsPng(chosen.data, chosen.size)) return PngImageSize(chosen).width();
  const IconDib dib = ReadDibHeader(chosen);
  if (const auto broken = FirstBrokenRule(dib)) throw FormatError(*broken);
  return static_cast<int>(dib.width);
}
