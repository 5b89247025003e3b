#include "platform/image/EmbeddedPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <climits>
#include <string_view>

#include "platform/image/FormatError.h"
#include "platform/image/PixelBuffer.h"

namespace {

// What our largest picture takes at 32 bits a pixel: 1 GiB. Qt may decode
// into a wider format (16 bits a channel), which must fit this all the same.
constexpr std::int64_t kMaxDecodedBytes = PixelBuffer::kMaxPixels * 4;
constexpr int kQtAllocationLimitMb = static_cast<int>(kMaxDecodedBytes >> 20);

// Qt's limit (128 MB by default) would refuse pictures we can hold. It is one
// setting for the whole process, so it is raised once, never lowered: our
// own limit is checked before each read.
void RaiseQtAllocationLimit() {
  static const bool raised = [] {
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < kQtAllocationLimitMb) {
      QImageReader::setAllocationLimit(kQtAllocationLimitMb);
    }
    return true;
  }();
  (void)raised;
}

std::string SizeText(const QSize& size) {
  return std::to_string(size.width()) + " x " + std::to_string(size.height()) + " pixels";
}

}  // namespace

QImage ReadEmbeddedPicture(const std::uint8_t* data, std::size_t size, const char* format, const std::string& what) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw FormatError(what + " is too large");
  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  const QSize stated = reader.size();
  if (stated.isValid() && !PixelBuffer::SizeAllowed(stated.width(), stated.height())) {
    throw FormatError(what + " of " + SizeText(stated) + " is larger than Velmora can hold");
  }
  // Qt's JPEG reader decodes to 32 bits a pixel at most, and leaves the
  // format it would choose unset when the header is damaged: only PNG is asked.
  const bool png = std::string_view(format) == "PNG";
  const QImage::Format qtFormat = png && stated.isValid() ? reader.imageFormat() : QImage::Format_Invalid;
  const int bits = qtFormat == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(qtFormat).bitsPerPixel();
  if (stated.isValid() && std::int64_t{stated.width()} * stated.height() * bits / 8 > kMaxDecodedBytes) {
    throw FormatError(what + " of " + SizeText(stated) + " at " + std::to_string(bits) +
                      " bits each is larger than Velmora can hold");
  }
  RaiseQtAllocationLimit();
  QImage image;
  if (reader.read(&image)) return image;
  // Qt says only that it could not read the picture when memory ran out.
  if (stated.isValid() && qtFormat != QImage::Format_Invalid && QImage(stated, qtFormat).isNull()) {
    throw FormatError(what + " cannot be read: there is not enough memory for its " + SizeText(stated));
  }
  throw FormatError(what + " cannot be read: " + reader.errorString().toStdString());
}
