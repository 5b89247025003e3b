// Bitmaps and raster operations: a bitmap stretched onto a rectangle, and
// rectangles painted with the brush.
#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

namespace {

// The composition for a ternary raster operation's index (its third byte).
// Returns false for operations that draw nothing.
bool RopMode(std::uint32_t rop, bool hasSource, QPainter::CompositionMode* mode, bool* usesSource) {
  *usesSource = hasSource;
  *mode = QPainter::CompositionMode_SourceOver;
  switch ((rop >> 16) & 0xFF) {
    case 0xAA: return false;
    case 0xCC: break;
    case 0x88: *mode = QPainter::RasterOp_SourceAndDestination; break;
    case 0xEE: *mode = QPainter::RasterOp_SourceOrDestination; break;
    case 0x66: *mode = QPainter::RasterOp_SourceXorDestination; break;
    case 0x33: *mode = QPainter::RasterOp_NotSource; break;
    case 0x44: *mode = QPainter::RasterOp_SourceAndNotDestination; break;
    case 0x11: *mode = QPainter::RasterOp_NotSourceAndNotDestination; break;
    case 0xBB: *mode = QPainter::RasterOp_NotSourceOrDestination; break;
    case 0x55: *mode = QPainter::RasterOp_NotDestination; break;
    case 0xF0:
    case 0x00:
    case 0xFF: *usesSource = false; break;
    case 0x5A:
      *mode = QPainter::RasterOp_SourceXorDestination;
      *usesSource = false;
      break;
    default: break;
  }
  return true;
}

}  // namespace

void MetafileDc::Bitmap(const QRectF& dst, const QImage& image, const QRectF& src, std::uint32_t rop) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, !image.isNull(), &mode, &usesSource)) return;
  if (!usesSource) {
    PatBlt(dst, rop);
    return;
  }
  if (inPath_ || src.width() == 0 || src.height() == 0 || dst.width() == 0 || dst.height() == 0) return;
  // Map the source rectangle onto the destination, mirroring for negative sizes.
  const double sx = dst.width() / src.width();
  const double sy = dst.height() / src.height();
  const QTransform place(sx, 0, 0, sy, dst.x() - src.x() * sx, dst.y() - src.y() * sy);
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    painter.setTransform(place * Total() * origin_);
    painter.setCompositionMode(mode);
    painter.drawImage(src, image, src);
  });
}

void MetafileDc::PatBlt(const QRectF& dst, std::uint32_t rop) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, false, &mode, &usesSource) || inPath_) return;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    const QTransform transform = Total() * origin_;
    painter.setTransform(transform);
    QBrush brush;
    switch ((rop >> 16) & 0xFF) {
      case 0x00: brush = QBrush(Qt::black); break;
      case 0xFF: brush = QBrush(Qt::white); break;
      default: brush = MakeBrush(state_.brush, transform); break;
    }
    painter.setCompositionMode(mode);
    painter.fillRect(dst.normalized(), brush);
  });
}
