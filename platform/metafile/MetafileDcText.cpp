// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Text: fonts realized at the size the mapping gives them, and strings
// placed by the text alignment.
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

namespace {

constexpr quint32 kNoGlyph = 0xFFFFFFFF;

// Windows' common faces and the free faces made with the same widths, so
// that lines of text keep their lengths.
QString MetricCompatibleFace(const QString& face) {
  static const struct {
    const char* windows;
    const char* free;
  } kFaces[] = {
      {"Arial", "Liberation Sans"},     {"Helvetica", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"},
      {"Times", "Liberation Serif"},    {"Courier New", "Liberation Mono"}, {"Courier", "Liberation Mono"},
      {"Calibri", "Carlito"},           {"Cambria", "Caladea"},
  };
  for (const auto& f : kFaces) {
    if (face.compare(QLatin1String(f.windows), Qt::CaseInsensitive) == 0) return QString::fromLatin1(f.free);
  }
  return face;
}

// Text asked to be more than this many times narrower or wider than its
// face is drawn at that limit.
constexpr double kMaxStretch = 100;

// A face's average character width as the system gives it: the lower-case
// letters and the space weighted by how often English uses them. Newer
// faces' own tables average every glyph instead, so the free faces made to
// the widths of Windows' ones would give other figures than the originals;
// from the advances they share, this gives the same.
double AverageCharWidth(const QRawFont& raw, const QFont& font) {
  static constexpr int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3,  6,  35, 20, 56,
                                       56, 17, 4,  49, 56,  71, 31, 10, 18, 3,  18, 2,  166};
  const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("abcdefghijklmnopqrstuvwxyz "));
  if (glyphs.size() != 27 || glyphs.contains(0)) return QFontMetricsF(font).averageCharWidth();
  const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
  double sum = 0;
  for (qsizetype i = 0; i < advances.size(); ++i) sum += kWeights[i] * advances[i].x();
  return sum / 1000;
}

}  // namespace

QFont MetafileDc::RealizeFont(double pixelsPerUnit, double* ascent, double* descent) {
  const MetaFont& f = state_.font;
  double emPixels = 12;
  if (f.height < 0) emPixels = -static_cast<double>(f.height) * pixelsPerUnit;
  if (f.height > 0) emPixels = f.height * pixelsPerUnit;  // a cell height, corrected below
  const int pixels = static_cast<int>(std::clamp(std::lround(emPixels), 1L, static_cast<long>(kMaxFontPixels)));
  if (pixels == realizedPixels_ && f == realizedFor_) {
    *ascent = realizedAscent_;
    *descent = realizedDescent_;
    return realized_;
  }
  QFont font;
  if (!f.face.isEmpty()) font.setFamilies({MetricCompatibleFace(f.face), f.face});
  switch (f.pitchAndFamily & 0xF0) {
    case 0x10: font.setStyleHint(QFont::Serif); break;
    case 0x30: font.setStyleHint(QFont::Monospace); break;
    case 0x40: font.setStyleHint(QFont::Cursive); break;
    case 0x50: font.setStyleHint(QFont::Decorative); break;
    default: font.setStyleHint(QFont::SansSerif); break;
  }
  font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight == 0 ? 400 : f.weight, 1, 1000)));
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  font.setStrikeOut(f.strikeOut);
  font.setPixelSize(pixels);
  // ExtTextOut moves on by each character's own advance: no kerning pairs.
  font.setKerning(false);
  if (f.height > 0) {
    // A positive height is the whole cell: shrink the font until it fits.
    const QFontMetricsF metrics(font);
    const double cell = metrics.ascent() + metrics.descent();
    if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * pixels / cell))));
  }
  const QFontMetricsF metrics(font);
  realizedFor_ = f;
  realizedPixels_ = pixels;
  realized_ = font;
  realizedAscent_ = *ascent = metrics.ascent();
  realizedDescent_ = *descent = metrics.descent();
  realizedRaw_ = QRawFont();
  realizedAverage_ = -1;
  return font;
}

const QRawFont& MetafileDc::RealizedGlyphs(int* glyphCount) {
  if (!realizedRaw_.isValid()) {
    realizedRaw_ = QRawFont::fromFont(realized_);
    // Fonts without the table that counts their glyphs are left to the
    // font engine.
    const QByteArray maxp = realizedRaw_.fontTable("maxp");
    const auto byte = [&](int i) { return static_cast<int>(static_cast<std::uint8_t>(maxp[i])); };
    realizedGlyphCount_ = maxp.size() >= 6 ? byte(4) << 8 | byte(5) : 0x10000;
  }
  *glyphCount = realizedGlyphCount_;
  return realizedRaw_;
}

double MetafileDc::RealizedAverageWidth() {
  if (realizedAverage_ < 0) {
    int glyphCount = 0;
    realizedAverage_ = AverageCharWidth(RealizedGlyphs(&glyphCount), realized_);
  }
  return realizedAverage_;
}

void MetafileDc::Text(QPointF reference, const QString& text, std::uint32_t options, const std::optional<QRectF>& box,
                      const std::vector<double>& dx) {
  if (inPath_) return;
  const State& s = state_;
  const bool updateCurrent = s.textAlign & 1;
  if (updateCurrent) reference = s.current;
  const QTransform total = Total() * origin_;

  const double xScale = std::hypot(total.m11(), total.m12());
  const double yScale = std::hypot(total.m21(), total.m22());
  double ascent = 0;
  double descent = 0;
  const QFont font = RealizeFont(yScale, &ascent, &descent);
  // A width asked for stretches the glyphs along the baseline. Positions
  // below are in the stretched font's units: pixels divided by the stretch.
  double stretch = 1;
  if (s.font.width != 0 && RealizedAverageWidth() > 0) {
    const double asked = std::abs(static_cast<double>(s.font.width)) * xScale / RealizedAverageWidth();
    // Glyphs stretched wider than the largest font would cost the font
    // cache more memory than that font does.
    const double widest = static_cast<double>(kMaxFontPixels) / std::max(1, font.pixelSize());
    stretch = std::clamp(asked, 1 / kMaxStretch, std::min(kMaxStretch, widest));
  }

  const bool glyphs = options & gdi::kEtoGlyphIndex;
  QRawFont raw;
  QList<quint32> indexes;
  if (glyphs) {
    int glyphCount = 0;
    raw = RealizedGlyphs(&glyphCount);
    // Indices past the font's last glyph take no room and draw nothing.
    indexes.reserve(text.size());
    for (const QChar unit : text) indexes.append(unit.unicode() < glyphCount ? unit.unicode() : kNoGlyph);
  }

  // Where each character starts from the reference point, in pixels along
  // and across the baseline (up is negative).
  std::vector<QPointF> starts;
  double width = 0;
  if (!dx.empty() || glyphs) {
    const bool pairs = options & gdi::kEtoPdy;
    const std::size_t step = pairs ? 2 : 1;
    QList<QPointF> own;
    if (dx.empty()) {
      QList<quint32> known = indexes;
      for (quint32& index : known) index = index == kNoGlyph ? 0 : index;
      own = raw.advancesForGlyphIndexes(known);
      for (qsizetype i = 0; i < own.size(); ++i) own[i] = indexes[i] == kNoGlyph ? QPointF() : own[i];
    }
    starts.reserve(static_cast<std::size_t>(text.size()));
    double rise = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      starts.emplace_back(width, -rise);
      const std::size_t at = static_cast<std::size_t>(i) * step;
      if (dx.empty()) {
        width += i < own.size() ? own[i].x() : 0;
      } else {
        width += at < dx.size() ? dx[at] * xScale / stretch : 0;
        if (pairs && at + 1 < dx.size()) rise += dx[at + 1] * yScale;
      }
    }
  } else if (!text.isEmpty()) {
    width = QFontMetricsF(font).horizontalAdvance(text);
  }

  double x = 0;
  switch (s.textAlign & 6) {
    case 6: x = -width / 2; break;
    case 2: x = -width; break;
    default: break;
  }
  double baseline = ascent;  // top alignment
  switch (s.textAlign & 24) {
    case 24: baseline = 0; break;
    case 8: baseline = -descent; break;
    default: break;
  }

  // Text stays upright when a mapping only flips the y axis; it turns with
  // the world transform and its own escapement.
  double angle = std::abs(total.m12()) < 1e-9 ? 0 : qRadiansToDegrees(std::atan2(total.m12(), total.m11()));
  angle -= s.font.escapement / 10.0;
  const QPointF at = total.map(reference);
  QTransform placement;
  placement.translate(at.x(), at.y());
  placement.rotate(angle);
  placement.scale(stretch, 1);

  const bool drawn = Paint(Canvas::kPicture, [&](QPainter& painter) {
    if (box && (options & gdi::kEtoOpaque)) {
      painter.setTransform(total);
      painter.fillRect(*box, s.bkColour);
    }
    if (box && (options & gdi::kEtoClipped)) {
      painter.setTransform(total);
      painter.setClipRect(box->normalized(), Qt::IntersectClip);
    }
    painter.setTransform(placement);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBackgroundMode(Qt::TransparentMode);
    if (s.opaqueBk && width > 0) painter.fillRect(QRectF(x, baseline - ascent, width, ascent + descent), s.bkColour);
    painter.setFont(font);
    painter.setPen(s.textColour);
    if (glyphs) {
      QList<quint32> shown;
      QList<QPointF> positions;
      for (qsizetype i = 0; i < indexes.size(); ++i) {
        if (indexes[i] == kNoGlyph) continue;
        shown.append(indexes[i]);
        positions.append(starts[static_cast<std::size_t>(i)]);
      }
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes(shown);
      run.setPositions(positions);
      run.setUnderline(font.underline());
      run.setStrikeOut(font.strikeOut());
      // Qt cannot underline a run without glyphs.
      if (!shown.isEmpty()) painter.drawGlyphRun(QPointF(x, baseline), run);
    } else if (starts.empty()) {
      painter.drawText(QPointF(x, baseline), text);
    } else {
      for (qsizetype i = 0; i < text.size(); ++i) {
        painter.drawText(QPointF(x, baseline) + starts[static_cast<std::size_t>(i)], QString(text[i]));
      }
    }
  });
  if (!drawn) return;
  if (updateCurrent && xScale > 0) state_.current = reference + QPointF(width * stretch / xScale, 0);
}
