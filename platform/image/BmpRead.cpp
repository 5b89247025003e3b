// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading BMP files: the Windows headers from 40 to 124 bytes, the OS/2 ones,
// palettes of 1 to 8 bits, 16 and 32 bits with any colour masks, 24 bits,
// RLE4, RLE8 and OS/2 RLE24, and JPEG or PNG pictures held inside a BMP.
// Here the whole picture is read, in bands on every core, or a preview of it.
#include <QImage>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/image/BmpFormat.h"
#include "platform/image/BmpHeader.h"
#include "platform/image/BmpRle.h"
#include "platform/image/BmpRowDecoder.h"
#include "platform/system/Cores.h"
#include "platform/system/FileIO.h"
#include "platform/image/EmbeddedPicture.h"
#include "platform/image/FormatError.h"

using namespace bmp_read;

namespace {

const char* EmbeddedFormat(const BmpHeader& h) { return h.compression == kJpeg ? "JPEG" : "PNG"; }

// The bytes of the embedded picture, from the pixel data's offset.
std::size_t EmbeddedLength(const BmpHeader& h) {
  std::size_t length = h.fileSize - h.dataOffset;
  if (h.imageSize != 0 && h.imageSize < length) length = h.imageSize;
  return length;
}

// A JPEG or PNG file held whole inside the BMP, meant for printers.
PixelBuffer DecodeEmbedded(const BmpHeader& h, const std::uint8_t* data) {
  const char* format = EmbeddedFormat(h);
  const std::size_t length = EmbeddedLength(h);
  const QImage image = ReadEmbeddedPicture(data + h.dataOffset, length, format,
                                           std::string("the embedded ") + format + " picture");
  if (!PixelBuffer::SizeAllowed(image.width(), image.height())) {
    throw FormatError("the embedded picture of " + std::to_string(image.width()) + " x " +
                      std::to_string(image.height()) + " pixels is larger than Velmora can hold");
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGBX8888);
  PixelBuffer out(rgb.width(), rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    std::memcpy(out.Row(y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * sizeof(Pixel));
  }
  return out;
}

// A bitmap holding a JPEG or PNG, read whole: rare and mostly small. Beyond
// 1 GiB such a file is damaged or a bomb.
FileBytes ReadEmbeddingFile(std::size_t fileSize, const ReadAtFunction& readAt) {
  constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  if (fileSize > kMaxBytes) {
    throw FormatError("a bitmap holding a JPEG or PNG picture of " + std::to_string(fileSize >> 20) +
                      " MiB is larger than Velmora reads (" + std::to_string(kMaxBytes >> 20) + " MiB)");
  }
  FileBytes bytes(fileSize);
  bytes.resize(readAt(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

PixelBuffer DecodeBmp(const std::uint8_t* data, std::size_t size) {
  const BmpHeader h = ParseHeader(data, size, size);
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  if (IsEmbedded(h)) return DecodeEmbedded(h, data);

  PixelBuffer out(static_cast<int>(h.width), static_cast<int>(Rows(h)));
  const std::uint8_t* pixels = data + h.dataOffset;
  if (IsRle(h)) {
    RleBytes input(pixels, size - h.dataOffset);
    DecodeRleInto(h, data, input, out);
  } else {
    RowDecoder(h, data).Decode(pixels, 0, Rows(h), out);
  }
  return out;
}

std::optional<int> BmpWidth(std::size_t fileSize, const ReadAtFunction& readAt) {
  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  // As ReadBmp reads it: a file shorter than the head is all there is.
  const BmpHeader h = ParseHeader(head.data(), head.size(), head.size() < kHeadBytes ? head.size() : fileSize);
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  if (!IsEmbedded(h)) return static_cast<int>(h.width);
  // An embedded picture has the size its own header gives.
  if (h.dataOffset >= head.size()) return std::nullopt;
  const QSize size = EmbeddedPictureSize(head.data() + h.dataOffset,
                                         std::min(EmbeddedLength(h), head.size() - h.dataOffset), EmbeddedFormat(h));
  if (!size.isValid()) return std::nullopt;
  return size.width();
}

PixelBuffer ReadBmp(std::size_t fileSize, const ReadAtFunction& readAt) {
  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  if (head.size() < kHeadBytes) return DecodeBmp(head.data(), head.size());  // the whole file
  const BmpHeader h = ParseHeader(head.data(), head.size(), fileSize);
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  if (IsEmbedded(h)) {
    const FileBytes bytes = ReadEmbeddingFile(fileSize, readAt);
    return DecodeBmp(bytes.data(), bytes.size());
  }

  PixelBuffer out(static_cast<int>(h.width), static_cast<int>(Rows(h)));
  if (IsRle(h)) {
    // The runs are read a chunk at a time: only the pixels need the memory.
    RleBytes input(readAt, h.dataOffset, fileSize);
    DecodeRleInto(h, head.data(), input, out);
    return out;
  }
  const RowDecoder decoder(h, head.data());
  const std::int64_t rowBytes = RowBytes(h);
  const std::int64_t rows = Rows(h);
  // Reads and decodes the file's rows first to end - 1, a cache-sized chunk at a time.
  const auto band = [&](std::int64_t first, std::int64_t end) {
    const std::int64_t chunkRows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kChunkBytes) / rowBytes);
    FileBytes chunk(static_cast<std::size_t>(std::min(chunkRows, end - first) * rowBytes));
    for (std::int64_t r = first; r < end; r += chunkRows) {
      const std::int64_t count = std::min(chunkRows, end - r);
      const std::int64_t lastRow = r + count == rows ? (h.width * h.bitCount + 7) / 8 : rowBytes;
      const auto needed = static_cast<std::size_t>((count - 1) * rowBytes + lastRow);
      if (readAt(h.dataOffset + static_cast<std::size_t>(r * rowBytes), chunk.data(), needed) < needed) {
        throw FormatError("the file ends inside the pixel data");  // it shrank since it was opened
      }
      decoder.Decode(chunk.data(), r, count, out);
    }
  };

  // Bands of rows on every core; small pictures are not worth a thread.
  const std::int64_t bands = std::clamp<std::int64_t>(
      rows * rowBytes / static_cast<std::int64_t>(kBandBytes), 1,
      std::min<std::int64_t>(rows, AvailableCores()));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
  const auto runBand = [&](std::int64_t i) {
    try {
      band(rows * i / bands, rows * (i + 1) / bands);
    } catch (...) {
      errors[static_cast<std::size_t>(i)] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::int64_t i = 1; i < bands; ++i) {
      try {
        workers.emplace_back(runBand, i);
      } catch (const std::system_error&) {
        runBand(i);  // no thread to be had: this one does the band
      }
    }
    runBand(0);
  }  // the workers are joined here
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return out;
}

namespace {

// Picture coordinate of a preview's pixel i of count: the middle of its span.
int Sampled(int i, int count, int size) {
  return static_cast<int>((2 * std::int64_t{i} + 1) * size / (2 * std::int64_t{count}));
}

}  // namespace

BmpPreview ReadBmpPreview(std::size_t fileSize, const ReadAtFunction& readAt, int maxWidth, int maxHeight) {
  BmpPreview preview;
  if (fileSize == 0) return preview;
  // The preview's size for a picture of width x height; false when it has no pixels.
  const auto start = [&](std::int64_t width, std::int64_t height) {
    preview.width = static_cast<int>(width);
    preview.height = static_cast<int>(height);
    if (width <= 0 || height <= 0) return false;
    const double scale = std::min({1.0, double(maxWidth) / double(width), double(maxHeight) / double(height)});
    preview.pixels = PixelBuffer(std::max(1, int(double(width) * scale)), std::max(1, int(double(height) * scale)));
    return true;
  };
  // Fills preview row y from a row of the picture.
  const auto sample = [&](int y, const Pixel* row) {
    Pixel* out = preview.pixels.Row(y);
    const int width = preview.pixels.Width();
    for (int x = 0; x < width; ++x) out[x] = row[Sampled(x, width, preview.width)];
  };

  if (const std::unique_ptr<BmpRowReader> rows = BmpRowReader::Open(fileSize, readAt)) {
    // Stored row by row: only the rows shown are read.
    if (!start(rows->Width(), rows->Height())) return preview;
    FileBytes span;
    std::vector<Pixel> decoded(static_cast<std::size_t>(preview.width));
    for (int y = 0; y < preview.pixels.Height(); ++y) {
      const int pictureRow = Sampled(y, preview.pixels.Height(), preview.height);
      rows->Decode(rows->ReadSpan(pictureRow, 0, preview.width, span), 0, preview.width, decoded.data());
      sample(y, decoded.data());
    }
    return preview;
  }

  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  const BmpHeader h = ParseHeader(head.data(), head.size(), fileSize);
  if (IsRle(h)) {
    // Decoded a row at a time as the file is read, keeping the rows shown:
    // a small file can hold a picture far larger than memory, and a large
    // one is never held whole.
    if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
    if (head.size() < std::min(fileSize, kHeadBytes)) throw FormatError(kFileShrunk);
    if (!start(h.width, Rows(h))) return preview;
    // The rows come bottom first, so the preview fills from its last row up.
    int y = preview.pixels.Height() - 1;
    RleBytes input(readAt, h.dataOffset, fileSize);
    DecodeRleRows(h, head.data(), input, [&](std::int64_t fileRow, std::int64_t count, const Pixel* row) {
      const std::int64_t top = ImageRow(h, fileRow + count - 1);
      for (; y >= 0 && Sampled(y, preview.pixels.Height(), preview.height) >= top; --y) sample(y, row);
    });
    return preview;
  }
  // An embedded JPEG or PNG: decoded whole.
  const FileBytes bytes = ReadEmbeddingFile(fileSize, readAt);
  const PixelBuffer whole = DecodeBmp(bytes.data(), bytes.size());
  if (!start(whole.Width(), whole.Height())) return preview;
  for (int y = 0; y < preview.pixels.Height(); ++y) sample(y, whole.Row(Sampled(y, preview.pixels.Height(), preview.height)));
  return preview;
}
