// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Objects: the table of pens, brushes, fonts and regions a file creates,
// the stock objects, and the Qt pens and brushes they become.
#include <algorithm>
#include <cmath>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

namespace {

MetaBrush SolidBrush(QColor colour) {
  MetaBrush brush;
  brush.colour = colour;
  return brush;
}

MetaPen SolidPen(QColor colour) {
  MetaPen pen;
  pen.colour = colour;
  return pen;
}

}  // namespace

void MetafileDc::SetObject(std::uint32_t index, MetaObject object) { objects_[index] = std::move(object); }

void MetafileDc::AddObject(MetaObject object, int slotCount) {
  int slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.top();
    freeSlots_.pop();
  } else if (nextSlot_ < slotCount) {
    slot = nextSlot_++;
  } else {
    return;  // a full table refuses the object, as the system does
  }
  objects_[static_cast<std::uint32_t>(slot)] = std::move(object);
}

void MetafileDc::SelectObject(std::uint32_t index) {
  if (index & 0x80000000u) {
    SelectStockObject(index & 0x7FFFFFFFu);
    return;
  }
  const MetaObject* object = Object(index);
  if (!object) return;
  if (const auto* pen = std::get_if<MetaPen>(object)) state_.pen = *pen;
  if (const auto* brush = std::get_if<MetaBrush>(object)) state_.brush = *brush;
  if (const auto* font = std::get_if<MetaFont>(object)) state_.font = *font;
  if (const auto* region = std::get_if<MetaRegion>(object)) SelectLogicalClipRegion(*region, gdi::kRgnCopy);
  painterDirty_ = true;
}

void MetafileDc::SelectStockObject(std::uint32_t which) {
  switch (which) {
    case 0: state_.brush = SolidBrush(Qt::white); break;
    case 1: state_.brush = SolidBrush(QColor(0xC0, 0xC0, 0xC0)); break;
    case 2: state_.brush = SolidBrush(QColor(0x80, 0x80, 0x80)); break;
    case 3: state_.brush = SolidBrush(QColor(0x40, 0x40, 0x40)); break;
    case 4: state_.brush = SolidBrush(Qt::black); break;
    case 5: state_.brush = MetaBrush{kBsNull, Qt::white, 0, {}}; break;
    case 6: state_.pen = SolidPen(Qt::white); break;
    case 7: state_.pen = SolidPen(Qt::black); break;
    case 8: state_.pen = MetaPen{kPsNull, 0, Qt::black, {}, false, std::nullopt}; break;
    case 18: state_.brush = SolidBrush(Qt::white); break;
    case 19: state_.pen = SolidPen(Qt::black); break;
    case 10:
    case 11:
    case 16: state_.font = MetaFont{16, 0, 400, false, false, false, 0, 0x31, QStringLiteral("Monospace")}; break;
    case 12:
    case 13:
    case 14:
    case 17: state_.font = MetaFont{16, 0, 400, false, false, false, 0, 0x22, QString()}; break;
    default: return;
  }
  painterDirty_ = true;
}

void MetafileDc::DeleteObject(std::uint32_t index) {
  const auto found = objects_.find(index);
  if (found == objects_.end()) return;
  objects_.erase(found);
  // Slots handed out by AddObject become free again.
  if (index < static_cast<std::uint32_t>(nextSlot_)) freeSlots_.push(static_cast<int>(index));
}

const MetaObject* MetafileDc::Object(std::uint32_t index) const {
  const auto found = objects_.find(index);
  return found == objects_.end() ? nullptr : &found->second;
}

// ---- Qt's pens and brushes ----

bool MetafileDc::PenTooWideForQt() const {
  return state_.pen.width >= kMaxPenPixels && (state_.pen.style & 0xF) != kPsNull && state_.rop2 != kR2Nop;
}

QPen MetafileDc::MakePen(const QTransform& painterTransform, bool widthInPixels) const {
  const MetaPen& pen = state_.pen;
  const std::uint32_t kind = pen.style & 0xF;
  if (kind == kPsNull || state_.rop2 == kR2Nop) return Qt::NoPen;
  QColor colour = pen.colour;
  if (state_.rop2 == 1) colour = Qt::black;
  if (state_.rop2 == 16) colour = Qt::white;
  QPen result(colour);
  const double scale = std::sqrt(std::abs(Determinant(painterTransform)));
  const double pixels = pen.width * scale;
  double width = 0;  // Qt's one-pixel cosmetic pen
  if (pixels > 1.5) width = std::min(pixels, kMaxPenPixels) / (widthInPixels ? 1.0 : scale);
  result.setWidthF(width);
  if (pen.brush && state_.rop2 != 1 && state_.rop2 != 16) {
    QBrush stroke = MakeBrush(*pen.brush, painterTransform);
    bool invertible = false;
    const QTransform toPixels = painterTransform.inverted(&invertible);
    if (state_.opaqueBk && stroke.style() != Qt::SolidPattern && stroke.style() != Qt::TexturePattern && invertible) {
      // Qt fills a hatch's gaps with the background in fills but not in
      // strokes: the gaps go into a tile of the hatch instead.
      QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
      tile.fill(state_.bkColour);
      QPainter(&tile).fillRect(tile.rect(), stroke);
      stroke = QBrush(tile);
      stroke.setTransform(toPixels);
    }
    result.setBrush(stroke);
  }
  switch (pen.style & 0xF00) {
    case kPsEndCapSquare: result.setCapStyle(Qt::SquareCap); break;
    case kPsEndCapFlat: result.setCapStyle(Qt::FlatCap); break;
    default: result.setCapStyle(width > 0 ? Qt::RoundCap : Qt::FlatCap); break;
  }
  switch (pen.style & 0xF000) {
    case kPsJoinBevel: result.setJoinStyle(Qt::BevelJoin); break;
    case kPsJoinMiter: result.setJoinStyle(Qt::MiterJoin); break;
    default: result.setJoinStyle(Qt::RoundJoin); break;
  }
  // A pen made by CreatePen wider than one unit draws its dashes solid.
  const bool solidDashes = pen.simple && pen.width > 1 && kind >= kPsDash && kind <= kPsDashDotDot;
  // Dash lengths in units of the pen's width, as Qt takes them.
  switch (solidDashes ? 0u : kind) {
    case kPsDash: result.setDashPattern({18, 6}); break;
    case kPsDot: result.setDashPattern({3, 3}); break;
    case kPsDashDot: result.setDashPattern({9, 6, 3, 6}); break;
    case kPsDashDotDot: result.setDashPattern({9, 3, 3, 3, 3, 3}); break;
    case kPsAlternate: result.setDashPattern({1, 1}); break;
    case kPsUserStyle: {
      QList<qreal> dashes;
      // Qt counts dashes in pen widths, and a one-pixel pen's in pixels: the
      // entries of a geometric pen are logical units, of a cosmetic one pixels.
      double unit = pen.width > 0 ? pen.width : 1;
      if (width == 0 && pen.width > 0 && scale > 0) unit = 1 / scale;
      for (const qreal length : pen.dashes) dashes.append(std::max(length / unit, 0.1));
      if (dashes.size() % 2) dashes.append(dashes.back());
      if (!dashes.isEmpty()) result.setDashPattern(dashes);
      break;
    }
    default: break;
  }
  return result;
}

QBrush MetafileDc::MakeBrush(const MetaBrush& brush, const QTransform& painterTransform) const {
  switch (brush.style) {
    case kBsSolid: return QBrush(brush.colour);
    case kBsNull: return Qt::NoBrush;
    case kBsHatched: {
      static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,  Qt::VerPattern,   Qt::FDiagPattern,
                                                    Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      return QBrush(brush.colour, brush.hatch < 6 ? kHatches[brush.hatch] : Qt::SolidPattern);
    }
    default: {
      if (brush.pattern.isNull()) return QBrush(brush.colour);
      QBrush texture(brush.pattern);
      // Patterns stay aligned to the picture's pixels, unscaled.
      bool invertible = false;
      const QTransform inverse = painterTransform.inverted(&invertible);
      if (invertible) texture.setTransform(inverse);
      return texture;
    }
  }
}
