// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the metafile tests share: playing a metafile at natural size, the
// picture it should give as rectangles of colour, and the records most
// drawings start with.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/metafile/Metafile.h"
#include "tests/MetafileWriter.h"

namespace metafile_checks {

using metafile_writer::EmfWriter;
using Bytes = std::vector<std::uint8_t>;

// The colour of pixels the metafile leaves alone: the viewer's background.
constexpr QRgb kBackground = 0xFFFF00FF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// COLORREF values: 0x00BBGGRR.
constexpr std::uint32_t kRedRef = 0x0000FF;
constexpr std::uint32_t kGreenRef = 0x00FF00;
constexpr std::uint32_t kBlueRef = 0xFF0000;

inline std::uint32_t F(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline std::uint32_t U(std::int32_t value) { return static_cast<std::uint32_t>(value); }

inline MetafileImage Load(const Bytes& bytes, bool enhanced) {
  return enhanced ? MetafileImage::FromEmf(bytes.data(), bytes.size())
                  : MetafileImage::FromWmf(bytes.data(), bytes.size());
}

// Plays a metafile at natural size over the background colour.
inline QImage Render(const MetafileImage& metafile) {
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  metafile.Play(painter);
  return image;
}

inline bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40 &&
         std::abs(qBlue(a) - qBlue(b)) <= 40;
}

// Rectangles filled in order over the background give the expected picture.
struct Area {
  QRect rect;
  QRgb colour;
};

// Pixels that differ from the expected picture, leaving out those within a
// pixel of a rectangle's edge, where rounding may go either way.
inline int Mismatches(const QImage& image, const std::vector<Area>& areas) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb expected = kBackground;
      bool edge = false;
      for (const Area& area : areas) {
        if (area.rect.contains(x, y)) expected = area.colour;
        if (area.rect.adjusted(-1, -1, 1, 1).contains(x, y) && !area.rect.adjusted(1, 1, -1, -1).contains(x, y)) {
          edge = true;
        }
      }
      if (!edge && !Near(image.pixel(x, y), expected)) ++count;
    }
  }
  return count;
}

// A red brush in slot 1 and no pen, selected.
inline EmfWriter& RedFillNoPen(EmfWriter& emf) {
  return emf.Record(39, {1, 0, kRedRef, 0}).Record(37, {1}).Record(37, {0x80000008});
}

inline EmfWriter& EmfRect(EmfWriter& emf, int left, int top, int right, int bottom) {
  return emf.Record(43, {U(left), U(top), U(right), U(bottom)});
}

}  // namespace metafile_checks
