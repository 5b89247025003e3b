// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Drawing a metafile of 10,000 ordinary records (lines, polygons,
// rectangles, ellipses, text, pens and brushes) into a picture.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "platform/metafile/Metafile.h"
#include "tests/MetafileWriter.h"

namespace {

using metafile_writer::EmfWriter;

// Builds one EMF drawing in memory with the test writer and times playing it onto a raster image.
// OrdinaryDrawing cycles through ten kinds of step by the counter i and ends on exactly kRecords
// records. BM_DrawMetafile parses the bytes once, before the loop, so the measured part is
// clearing the image and playing the records.
constexpr int kRecords = 10'000;

// Negative values keep their 32 bits, so U(-1) is 0xFFFFFFFF.
std::uint32_t U(int value) { return static_cast<std::uint32_t>(value); }

// An 800 x 600 picture of kRecords records, the header and end included.
std::vector<std::uint8_t> OrdinaryDrawing() {
  // The size is in hundredths of a millimetre at 96 pixels an inch: 800 / 96 * 25.4 = 211.67 mm
  // across and 600 / 96 * 25.4 = 158.75 mm down.
  EmfWriter emf(21167, 15875);
  int records = 2;
  int i = 0;
  // Ten steps add 17 records. Near the end, i = 5877 brings the count to 9,995; the five left are
  // fewer than the 6 of case 0, so five single records follow and the loop stops at 10,000. A step
  // that adds more than 6 would need a larger guard.
  while (records < kRecords) {
    // Keeps x in 0 to 759 and y in 0 to 559, so that a 40 x 30 shape still fits the 800 x 600
    // picture.
    const int x = (i * 37) % 760;
    const int y = (i * 53) % 560;
    // The last few records are all single ones, so that the count comes out exact.
    switch (kRecords - records < 6 ? 6 : i % 10) {
      case 0:  // a new pen and brush, the old ones deleted
        // Handles 2 and 3 serve each round anew, as both are given up before the case ends.
        emf.Record(38, {2, 0, U(i % 3), 0, U(i * 4099 % 0xFFFFFF)}).Record(37, {2});
        emf.Record(39, {3, 0, U(i * 7919 % 0xFFFFFF), 0}).Record(37, {3});
        emf.Record(40, {2}).Record(40, {3});
        records += 6;
        break;
      case 1:
        emf.Record(27, {U(x), U(y)}).Record(54, {U(x + 30), U(y + 25)});
        records += 2;
        break;
      case 2: {
        // The casts lose nothing: the largest coordinate is 759 + 35 = 794, and the smallest, -5,
        // fits a signed 16-bit value.
        const auto sx = static_cast<std::int16_t>(x);
        const auto sy = static_cast<std::int16_t>(y);
        emf.Points16(86, {sx, sy, static_cast<std::int16_t>(sx + 30), sy, static_cast<std::int16_t>(sx + 35),
                          static_cast<std::int16_t>(sy + 20), static_cast<std::int16_t>(sx + 10),
                          static_cast<std::int16_t>(sy + 30), static_cast<std::int16_t>(sx - 5),
                          static_cast<std::int16_t>(sy + 15)});
        records += 1;
        break;
      }
      case 3: emf.Record(43, {U(x), U(y), U(x + 40), U(y + 30)}), records += 1; break;
      case 4: emf.Record(42, {U(x), U(y), U(x + 36), U(y + 24)}), records += 1; break;
      case 5: {
        const auto sx = static_cast<std::int16_t>(x);
        const auto sy = static_cast<std::int16_t>(y);
        emf.Points16(87, {sx, sy, static_cast<std::int16_t>(sx + 8), static_cast<std::int16_t>(sy + 12),
                          static_cast<std::int16_t>(sx + 16), sy, static_cast<std::int16_t>(sx + 24),
                          static_cast<std::int16_t>(sy + 12), static_cast<std::int16_t>(sx + 32), sy});
        records += 1;
        break;
      }
      case 6: emf.Record(24, {U(i * 31 % 0xFFFFFF)}), records += 1; break;
      case 7:
        // Of the steps that reach this case every fifth is text (i = 7, 57, 107), the others
        // rounded rectangles.
        if (i % 50 == 7) {
          emf.TextW(x, y, "Velmora 123");
        } else {
          emf.Record(44, {U(x), U(y), U(x + 30), U(y + 20), 8, 8});
        }
        records += 1;
        break;
      // Saves the state and narrows the clip; the next step, the default case, restores it. The
      // two stay paired, or clips would pile up.
      case 8: emf.Record(33, {}).Record(30, {U(x), U(y), U(x + 200), U(y + 200)}), records += 2; break;
      default: emf.Record(34, {U(-1)}), records += 1; break;
    }
    ++i;
  }
  return emf.Finish();
}

void BM_DrawMetafile(benchmark::State& state) {
  // Text needs a GUI application for its fonts.
  static std::unique_ptr<QGuiApplication> app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "velmora_bench";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
  const std::vector<std::uint8_t> bytes = OrdinaryDrawing();
  const MetafileImage metafile = MetafileImage::FromEmf(bytes.data(), bytes.size());
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::white);
    // The painter ends with each iteration, before the next fill touches the image.
    QPainter painter(&image);
    metafile.Play(painter);
  }
  state.counters["records"] = kRecords;
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DrawMetafile)->Unit(benchmark::kMillisecond);

}  // namespace
