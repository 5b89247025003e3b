// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What velmora-cut asks of the decoders of the formats libvips reads (PNG,
// JPEG, TIFF, WebP, GIF, HEIF/AVIF, JPEG XL). They live in a module of their
// own, velmora-decoding.so, loaded the first time a picture needs them: a cut
// of BMPs, icons and metafiles then never maps libvips and the hundred
// libraries it brings, which took most of a short run's time.
//
// Nothing of libvips shows here, so that velmora-cut builds without its
// headers' types; the module and the program are built together, and the
// module refuses to load into a program of another build.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace decoding {

// A flaw the decoder found that lost no pixel, in the decoder's words.
using FlawFunction = std::function<void(const std::string& text)>;

// What a picture's header says, the size as its rows are stored.
struct Header {
  int width = 0;
  int height = 0;
  int orientation = 1;  // as EXIF numbers them, 1 standing upright
  int pages = 1;
};

// One decoding of a picture, pulled a band of rows at a time from the top,
// as a viewer shows it (sRGB, 8 bits a channel, transparent parts over
// white). It runs on the calling thread alone, so its outcome does not
// depend on how many threads there are; only the colour conversion of a
// band already decoded is shared among threads. Each call that fails
// returns false with the decoder's reason, on one line, and none may follow.
class Decoding {
 public:
  virtual ~Decoding() = default;

  // Decodes the next `count` rows into rows[0] to rows[count - 1], each the
  // header's width of blue, green, red bytes.
  virtual bool Next(int count, std::uint8_t* const* rows, std::string& reason) = 0;

  // Ends the decoding: true when the decoder lost no pixel of the rows given
  // and, had it given every row, saw all of the picture's data. Flaws that
  // lose none go to the decoding's `flaw`, each kind once, as they are found.
  virtual bool Finish(std::string& reason) = 0;
};

// Each call reads the open file `descriptor` from its start, and on failure
// returns false (or null) with the decoder's reason, on one line.
class Decoder {
 public:
  virtual ~Decoder() = default;

  // The name of the format whose decoder recognises the file's content
  // ("PNG", "JPEG"...), as messages and --json give it; null in `format`
  // when none of ours does.
  virtual bool Identify(int descriptor, const char*& format, std::string& reason) const = 0;

  virtual bool ReadHeader(int descriptor, const char* format, Header& header, std::string& reason) const = 0;

  // Starts decoding the picture from the top; the colour conversion of each
  // band is shared among `threads` threads, the calling one among them. A
  // picture whose size is no longer `header`'s is refused. `flaw` must
  // outlive the decoding.
  virtual std::unique_ptr<Decoding> Open(int descriptor, const char* format, const Header& header,
                                         const FlawFunction& flaw, int threads, std::string& reason) const = 0;

  // What the refusal of an unknown file adds after the file and its extension.
  virtual std::string FormatsRead() const = 0;
};

// The decoder, loaded on the first call. Throws std::runtime_error, saying
// why, when it cannot be had.
const Decoder& TheDecoder();

// The module's one entry point. It gives its decoder only to a program of
// its own version and of this interface, which changes with the class above.
inline constexpr const char* kModuleEntry = "velmora_decoder";
inline constexpr int kInterface = 4;
using ModuleEntry = const Decoder* (*)(int interface, const char* version);

}  // namespace decoding
