// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/image/EmbeddedPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <mutex>
#include <string_view>

#include "platform/image/FormatError.h"
#include "platform/image/PixelBuffer.h"

namespace {

// Qt's own limit (128 MB by default) would refuse pictures we can hold. It
// is one setting for the whole process, so it is only ever raised, to what
// this read may take: our own limit is checked before each read.
void RaiseQtAllocationLimit(std::int64_t bytes) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const int mb = static_cast<int>(std::min<std::int64_t>(INT_MAX, (bytes >> 20) + 1));
  if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < mb) {
    QImageReader::setAllocationLimit(mb);
  }
}

std::string SizeText(const QSize& size) {
  return std::to_string(size.width()) + " x " + std::to_string(size.height()) + " pixels";
}

// Qt's reader of format over the bytes, which buffer holds without a copy.
void OpenReader(QBuffer& buffer, QImageReader& reader, const std::uint8_t* data, std::size_t size,
                const char* format) {
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  buffer.open(QIODevice::ReadOnly);
  reader.setDevice(&buffer);
  reader.setFormat(format);
  reader.setDecideFormatFromContent(false);
}

}  // namespace

QSize EmbeddedPictureSize(const std::uint8_t* data, std::size_t size, const char* format) {
  if (size > static_cast<std::size_t>(INT_MAX)) return {};
  QBuffer buffer;
  QImageReader reader;
  OpenReader(buffer, reader, data, size, format);
  return reader.size();
}

QImage ReadEmbeddedPicture(const std::uint8_t* data, std::size_t size, const char* format, const std::string& what) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw FormatError(what + " is too large");
  QBuffer buffer;
  QImageReader reader;
  OpenReader(buffer, reader, data, size, format);
  const QSize stated = reader.size();
  if (stated.isValid()) {
    if (const auto refusal = PixelBuffer::SizeRefusal(stated.width(), stated.height())) {
      throw FormatError(what + " of " + *refusal);
    }
  }
  // Qt's JPEG reader decodes to 32 bits a pixel at most, and leaves the
  // format it would choose unset when the header is damaged: only PNG is asked.
  const bool png = std::string_view(format) == "PNG";
  const QImage::Format qtFormat = png && stated.isValid() ? reader.imageFormat() : QImage::Format_Invalid;
  const int bits = qtFormat == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(qtFormat).bitsPerPixel();
  // Qt's image, its conversion and our pixels are all held for a moment.
  const std::int64_t decodedBytes = stated.isValid() ? std::int64_t{stated.width()} * stated.height() * bits / 8 : 0;
  const std::int64_t heldBytes = stated.isValid() ? decodedBytes + PixelBuffer::BytesFor(stated.width(), stated.height()) : 0;
  const std::int64_t limit = PixelBuffer::MemoryLimitFor(heldBytes);
  if (heldBytes > limit) {
    throw FormatError(what + " of " + SizeText(stated) + " at " + std::to_string(bits) +
                      " bits each is larger than Velmora can hold: it takes " + std::to_string(decodedBytes >> 20) +
                      " MiB decoded, and " + std::to_string(limit >> 20) + " MiB is free");
  }
  RaiseQtAllocationLimit(decodedBytes);
  QImage image;
  if (reader.read(&image)) return image;
  // Qt says only that it could not read the picture when memory ran out.
  if (stated.isValid() && qtFormat != QImage::Format_Invalid && QImage(stated, qtFormat).isNull()) {
    throw FormatError(what + " cannot be read: there is not enough memory for its " + SizeText(stated));
  }
  throw FormatError(what + " cannot be read: " + reader.errorString().toStdString());
}
