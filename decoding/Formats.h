// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The picture formats velmora-cut reads through libvips besides its own four,
// and the setting up of libvips that keeps every other loader out.
#pragma once

#include <vips/vips.h>

#include <span>
#include <string>
#include <vector>

namespace decoding {

// A format we read: the libvips loader that reads it from a source.
struct Format {
  const char* loader;  // the class of the loader that reads it from a source
  const char* name;    // as messages and --json name it
  int (*load)(VipsSource* source, VipsImage** out, ...);
  // The loader's warnings that mean pixels were lost, ending in null; null
  // when none does. JPEG's pixels are judged by libjpeg's warnings instead.
  const char* const* losses;
};

// Every format we read.
std::span<const Format> Formats();

// The format whose loader recognises the source's content, or null when none
// of ours does (a PDF, an SVG or anything else libvips could read is refused
// as unknown: those loaders run complex code on untrusted input).
const Format* FindFormat(VipsSource* source);

// What the refusal of an unknown file adds after the file and its extension.
std::string FormatsRead();

// Starts libvips once for the process: no operation cache (a batch never
// reads a picture twice), and every loader and untrusted operation blocked
// but those of our formats.
void StartLibvips();

// Some loaders say why they stopped only in a warning (libvips' interlaced
// PNG reader among them), or that they lost pixels (the GIF loader). While a
// HeardWarnings lives, the warnings libvips gives on its thread, where the
// picture is decoded, are kept for the functions below; warnings given on
// other threads, libvips' own workers', are dropped.
class HeardWarnings {
 public:
  HeardWarnings();
  ~HeardWarnings();
  HeardWarnings(const HeardWarnings&) = delete;
  HeardWarnings& operator=(const HeardWarnings&) = delete;

  std::vector<std::string> texts;  // each once, the latest last

 private:
  HeardWarnings* outer_;
};

// The last warning heard on this thread, if any since last taken, and
// forgets them all.
std::string TakeVipsWarning();

// Every warning heard on this thread since last taken, and forgets them.
std::vector<std::string> TakeVipsWarnings();

// The first of the warnings that means the format's loader lost pixels, or null.
const char* LostPixels(const Format& format, const std::vector<std::string>& said);

}  // namespace decoding
