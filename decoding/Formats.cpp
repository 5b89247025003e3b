// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/Formats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decoding/DisplayedRows.h"

namespace decoding {

namespace {

// libnsgif's errors, in its own words. Whichever ends the decoding of a
// frame, libvips' GIF loader passes it on only as a warning and leaves the
// rest of the frame undecoded: each one loses pixels.
constexpr const char* kGifLosses[] = {
    "Invalid frame data",  // damaged LZW data, as a file zeroed from some point on gives
    "Unexpected end of GIF source data",
    "Invalid source data",
    "Frame can't be displayed",
    "Requested frame does not exist",
    "Out of memory",
    nullptr,
};

// Every format read, and nothing else: libvips' other loaders (PDF through
// poppler, SVG through librsvg, ImageMagick, MATLAB, FITS, OpenSlide,
// OpenEXR, CSV, raw and vips files) stay blocked. JPEG XL's loader is marked
// untrusted by libvips 8.14; it is let through on purpose, as the format is
// asked for, and it is fuzzed here with the rest.
constexpr Format kFormats[] = {
    // clang-format off
    {"VipsForeignLoadPngSource", "PNG", vips_pngload_source, nullptr},
    {"VipsForeignLoadJpegSource", "JPEG", vips_jpegload_source, nullptr},
    {"VipsForeignLoadTiffSource", "TIFF", vips_tiffload_source, nullptr},
    {"VipsForeignLoadWebpSource", "WebP", vips_webpload_source, nullptr},
    {"VipsForeignLoadNsgifSource", "GIF", vips_gifload_source, kGifLosses},
    {"VipsForeignLoadHeifSource", "HEIF/AVIF", vips_heifload_source, nullptr},
    {"VipsForeignLoadJxlSource", "JPEG XL", vips_jxlload_source, nullptr},
    // clang-format on
};

// libvips sizes the row caches of its sequential loaders from its tile
// height, 128 rows by default; ours is the height of the bands we pull, 16
// rows, which measured no slower and holds an eighth of the rows. libvips
// takes the setting only as one of its command-line options.
void UseShortTiles() {
  GOptionContext* context = g_option_context_new(nullptr);
  GOptionGroup* options = g_option_group_new("vips", "", "", nullptr, nullptr);
  vips_add_option_entries(options);
  g_option_context_set_main_group(context, options);  // the context owns it now
  g_option_context_set_help_enabled(context, FALSE);
  char program[] = "velmora-cut";
  std::string tileHeight = "--vips-tile-height=" + std::to_string(kBandRows);
  char* arguments[] = {program, tileHeight.data(), nullptr};
  char** argv = arguments;
  int argc = 2;
  // Should it be refused, the default only costs memory.
  g_option_context_parse(context, &argc, &argv, nullptr);
  g_option_context_free(context);
}

// libvips knows a TIFF only once libtiff has read its first directory, which
// usually stands at the end of the file: a TIFF cut short is still one by its
// first four bytes, and is refused for what it lacks, not as unknown.
const char* TiffByItsMark(VipsSource* source) {
  const unsigned char* mark = vips_source_sniff(source, 4);
  vips_error_clear();
  if (!mark) return nullptr;
  const bool intel = mark[0] == 'I' && mark[1] == 'I' && (mark[2] == 42 || mark[2] == 43) && mark[3] == 0;
  const bool motorola = mark[0] == 'M' && mark[1] == 'M' && mark[2] == 0 && (mark[3] == 42 || mark[3] == 43);
  return intel || motorola ? "VipsForeignLoadTiffSource" : nullptr;
}

// The warnings of the decoding running on this thread, if any. A plain
// pointer, with no destructor: a thread-local object with one is registered
// with the C library by each thread that first touches it, libvips' own
// workers too, whose warnings no one reads, and LeakSanitizer took the
// registrations of workers that outlive a picture for leaks.
constinit thread_local HeardWarnings* heard = nullptr;

// Each text once, the last given at the back; a loader that repeats itself
// over a large picture keeps only the latest few.
void Keep(std::vector<std::string>& texts, const char* message) {
  constexpr std::size_t kMostKept = 16;
  const auto same = std::find(texts.begin(), texts.end(), message);
  if (same != texts.end()) texts.erase(same);
  if (texts.size() == kMostKept) texts.erase(texts.begin());
  texts.emplace_back(message);
}

}  // namespace

HeardWarnings::HeardWarnings() : outer_(heard) { heard = this; }
HeardWarnings::~HeardWarnings() { heard = outer_; }

std::string TakeVipsWarning() {
  if (!heard || heard->texts.empty()) return {};
  std::string last = heard->texts.back();
  heard->texts.clear();
  return last;
}

std::vector<std::string> TakeVipsWarnings() {
  return heard ? std::exchange(heard->texts, {}) : std::vector<std::string>{};
}

const char* LostPixels(const Format& format, const std::vector<std::string>& said) {
  if (!format.losses) return nullptr;
  for (const std::string& text : said) {
    for (const char* const* loss = format.losses; *loss; ++loss) {
      if (text == *loss) return *loss;
    }
  }
  return nullptr;
}

std::span<const Format> Formats() { return kFormats; }

void StartLibvips() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (VIPS_INIT("velmora-cut") != 0) throw std::runtime_error("libvips cannot start: " + std::string(vips_error_buffer()));
    vips_cache_set_max(0);
    // Rows are pulled on the cutting thread (DisplayedRows.h), so libvips
    // starts no pool of workers; its concurrency only sizes the row caches
    // of its sequential loaders for that many workers: 69 MiB a PNG 30000
    // pixels wide at 15, 9 MiB at 1. Jobs decode in parallel instead.
    vips_concurrency_set(1);
    UseShortTiles();
    // A decoder's complaints reach the user as the error that stops it, as the
    // reason for refusing a picture that lost pixels, or not at all.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
                        if ((level & G_LOG_LEVEL_WARNING) && message && heard) Keep(heard->texts, message);
                      },
                      nullptr);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const Format& format : kFormats) vips_operation_block_set(format.loader, FALSE);
  });
}

const Format* FindFormat(VipsSource* source) {
  const char* loader = vips_foreign_find_load_source(source);
  vips_error_clear();
  if (!loader) loader = TiffByItsMark(source);
  if (!loader) return nullptr;
  for (const Format& format : kFormats) {
    if (std::strcmp(format.loader, loader) == 0) return &format;
  }
  return nullptr;
}

std::string FormatsRead() {
  std::string text = "velmora-cut opens .bmp, .ico, .emf and .wmf files, and ";
  const std::size_t count = sizeof kFormats / sizeof kFormats[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " and " : ", ";
    text += kFormats[i].name;
  }
  return text + " pictures";
}

}  // namespace decoding
