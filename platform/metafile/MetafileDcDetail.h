// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the parts of MetafileDc share: its limits and the style constants of
// pens and brushes.
#pragma once

#include <QTransform>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace metafile_dc {

// Deeper saved states than this are not kept.
constexpr std::size_t kMaxSavedStates = 1024;
// A path collects at most this many elements.
constexpr int kMaxPathElements = 1'000'000;
// Text larger than this many pixels is drawn at this size: bigger glyphs
// only cost memory in the font cache.
constexpr int kMaxFontPixels = 2000;
// Pens wider than this many pixels are drawn this wide; Qt refuses pens of
// 32768 units or more.
constexpr double kMaxPenPixels = 30'000;
// Dashed lines longer than this many pixels are drawn solid, so that a line
// across the whole coordinate range does not become millions of dashes.
constexpr double kMaxDashedExtent = 100'000;
// Work on this many pixels one at a time (bitmaps, gradients, flood fills,
// masks) counts as one drawing call: both take about a microsecond.
constexpr std::int64_t kPixelsPerDraw = 256;
// The clip region "everything", in picture coordinates.
constexpr double kUniverse = 1e7;

// Pen styles.
constexpr std::uint32_t kPsDash = 1;
constexpr std::uint32_t kPsDot = 2;
constexpr std::uint32_t kPsDashDot = 3;
constexpr std::uint32_t kPsDashDotDot = 4;
constexpr std::uint32_t kPsNull = 5;
constexpr std::uint32_t kPsUserStyle = 7;
constexpr std::uint32_t kPsAlternate = 8;
constexpr std::uint32_t kPsEndCapSquare = 0x100;
constexpr std::uint32_t kPsEndCapFlat = 0x200;
constexpr std::uint32_t kPsJoinBevel = 0x1000;
constexpr std::uint32_t kPsJoinMiter = 0x2000;

// Brush styles.
constexpr std::uint32_t kBsSolid = 0;
constexpr std::uint32_t kBsNull = 1;
constexpr std::uint32_t kBsHatched = 2;

// The raster operation that leaves the destination alone.
constexpr int kR2Nop = 11;

inline double Determinant(const QTransform& t) { return t.m11() * t.m22() - t.m12() * t.m21(); }

}  // namespace metafile_dc
