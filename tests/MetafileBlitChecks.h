// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the tests of bitmaps and fills in metafiles share: playing one as
// the window does, the picture expected of it, and the bitmaps several of
// them draw.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/metafile/Metafile.h"
#include "tests/MetafileWriter.h"

namespace metafile_blit_checks {

using metafile_writer::Dib;
using metafile_writer::MakeDib1;
using metafile_writer::MakeDib24;
using metafile_writer::MakeDib32;
using Bytes = std::vector<std::uint8_t>;

constexpr QRgb kBackground = 0xFFFF00FF;  // the viewer's colour where nothing is drawn
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kBlack = 0xFF000000;

// COLORREF values: 0x00BBGGRR.
constexpr std::uint32_t kRedRef = 0x0000FF;
constexpr std::uint32_t kGreenRef = 0x00FF00;
constexpr std::uint32_t kBlueRef = 0xFF0000;
constexpr std::uint32_t kBlackRef = 0x000000;
constexpr std::uint32_t kBackgroundRef = 0xFF00FF;

constexpr std::uint32_t kSourceCopy = 0x00CC0020;
constexpr std::uint32_t kNullBrush = 0x80000005;
constexpr std::uint32_t kNullPen = 0x80000008;

inline std::uint32_t U(int value) { return static_cast<std::uint32_t>(value); }

// Drawn onto a premultiplied picture, as the window draws: Qt takes its
// fastest ways to scale bitmaps onto those.
inline QImage Render(const Bytes& bytes, bool enhanced, std::size_t* work = nullptr) {
  const MetafileImage metafile = enhanced ? MetafileImage::FromEmf(bytes.data(), bytes.size())
                                          : MetafileImage::FromWmf(bytes.data(), bytes.size());
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(kBackground);
  QPainter painter(&image);
  const std::size_t done = metafile.Play(painter);
  if (work) *work = done;
  return image;
}

// What a pixel should be; none where rounding may go either way.
using Expected = std::function<std::optional<QRgb>(int x, int y)>;

// The pixels further than `tolerance` in some channel from what is expected.
inline int Mismatches(const QImage& image, const Expected& expected, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const std::optional<QRgb> want = expected(x, y);
      if (!want) continue;
      const QRgb got = image.pixel(x, y);
      if (std::abs(qRed(got) - qRed(*want)) > tolerance || std::abs(qGreen(got) - qGreen(*want)) > tolerance ||
          std::abs(qBlue(got) - qBlue(*want)) > tolerance) {
        ++count;
      }
    }
  }
  return count;
}

// A picture split into areas: the first that holds the pixel gives its
// colour; pixels within a pixel of an area's edge are not judged.
inline Expected Areas(std::vector<std::pair<QRect, QRgb>> areas) {
  return [areas](int x, int y) -> std::optional<QRgb> {
    for (const auto& [rect, colour] : areas) {
      if (rect.adjusted(-1, -1, 1, 1).contains(x, y) && !rect.adjusted(1, 1, -1, -1).contains(x, y)) {
        return std::nullopt;
      }
    }
    for (const auto& [rect, colour] : areas) {
      if (rect.contains(x, y)) return colour;
    }
    return kBackground;
  };
}

// The blend function: operation, flags, constant opacity, per-pixel alpha.
inline std::uint32_t Blend(int constant, bool perPixel) { return U(constant) << 16 | (perPixel ? 1u << 24 : 0u); }

// Two pixels side by side, premultiplied: opaque red and red at half opacity.
inline Dib OpaqueAndHalfRed() { return MakeDib32(2, 1, {0xFFFF0000, 0x80800000}); }

// An 8 x 8 red bitmap whose left half its mask keeps.
inline Dib RedSquare() { return MakeDib24(8, 8, std::vector<std::uint32_t>(64, kRedRef)); }
inline Dib LeftHalfMask(int size) {
  std::vector<int> bits;
  for (int i = 0; i < size * size; ++i) bits.push_back(i % size < size / 2);
  return MakeDib1(size, size, bits);
}

constexpr std::int32_t Lo(std::uint32_t ref) { return static_cast<std::int32_t>(ref & 0xFFFF); }
constexpr std::int32_t Hi(std::uint32_t ref) { return static_cast<std::int32_t>(ref >> 16); }

}  // namespace metafile_blit_checks
