// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/VipsDecoder.h"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "decoding/DisplayedRows.h"
#include "decoding/EndMarks.h"
#include "decoding/Formats.h"
#include "decoding/JpegRows.h"

namespace decoding {

namespace {

using SourceRef = std::unique_ptr<VipsSource, Unref>;

// A source reading the file from its start, or null, the reason told.
SourceRef Source(int descriptor, std::string& reason) {
  // Earlier calls may have moved the offset. libvips duplicates the descriptor, so the caller
  // still owns its own.
  if (::lseek(descriptor, 0, SEEK_SET) != 0) {
    reason = std::error_code(errno, std::generic_category()).message();
    return nullptr;
  }
  SourceRef source(vips_source_new_from_descriptor(descriptor));
  if (!source) reason = VipsReason();
  return source;
}

const Format* FormatNamed(const char* name) {
  for (const Format& format : Formats()) {
    if (name && std::strcmp(format.name, name) == 0) return &format;
  }
  return nullptr;
}

bool IsJpeg(const Format& format) { return format.load == vips_jpegload_source; }

// The picture's header, its pixels to be decoded in one pass from the top.
ImageRef Load(int descriptor, const char* formatName, std::string& reason) {
  const Format* format = FormatNamed(formatName);
  if (!format) {
    reason = "no decoder reads " + std::string(formatName ? formatName : "it");
    return nullptr;
  }
  const SourceRef source = Source(descriptor, reason);
  if (!source) return nullptr;
  VipsImage* image = nullptr;
  // libvips reads only a JPEG's header, which our own decoding judges again
  // with every warning weighed: a harmless one must not refuse it here.
  const VipsFailOn failOn = IsJpeg(*format) ? VIPS_FAIL_ON_NONE : VIPS_FAIL_ON_TRUNCATED;
  if (format->load(source.get(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn, nullptr) != 0) {
    reason = VipsReason();
    return nullptr;
  }
  return ImageRef(image);
}

// One decoding of the picture, through libvips or, for a JPEG, libjpeg.
class VipsDecoding final : public Decoding {
 public:
  VipsDecoding(int descriptor, const char* format, const FlawFunction& flaw, int threads)
      : descriptor_(descriptor), format_(format), flaw_(flaw), threads_(threads) {}

  bool Start(const Header& header, std::string& reason) {
    image_ = Load(descriptor_, format_, reason);
    if (!image_) return false;
    if (image_->Xsize != header.width || image_->Ysize != header.height) {
      reason = "its size changed while it was read";
      return false;
    }
    known_ = FormatNamed(format_);
    if (IsJpeg(*known_)) {
      jpeg_ = OpenJpeg(descriptor_, image_.get(), flaw_, threads_, reason);
      return jpeg_ != nullptr;
    }
    shown_ = std::make_unique<ShownRows>(image_.get(), threads_);
    return shown_->Start(reason);
  }

  bool Next(int count, std::uint8_t* const* rows, std::string& reason) override {
    return jpeg_ ? jpeg_->Next(count, rows, reason) : shown_->Next(count, rows, reason);
  }

  bool Finish(std::string& reason) override {
    bool decoded = true;
    if (jpeg_) {
      decoded = jpeg_->Finish(reason);
    } else {
      if (const char* loss = LostPixels(*known_, TakeVipsWarnings())) {
        reason = loss;
        decoded = false;
      }
      // Only a decoding that read every row has come to the file's end.
      const std::string missing = shown_->AllGiven() && decoded ? MissingEndMark(descriptor_, format_) : "";
      if (!missing.empty() && flaw_) flaw_(missing);
    }
    vips_error_clear();
    return decoded;
  }

 private:
  // First and last: the warnings of the whole decoding are heard.
  HeardWarnings heard_;
  int descriptor_;
  const char* format_;
  const FlawFunction& flaw_;
  int threads_;
  const Format* known_ = nullptr;
  ImageRef image_;
  std::unique_ptr<Decoding> jpeg_;
  std::unique_ptr<ShownRows> shown_;
};

class VipsDecoder final : public Decoder {
 public:
  bool Identify(int descriptor, const char*& format, std::string& reason) const override {
    StartLibvips();
    HeardWarnings heard;
    format = nullptr;
    const SourceRef source = Source(descriptor, reason);
    if (!source) return false;
    if (const Format* found = FindFormat(source.get())) format = found->name;
    return true;
  }

  bool ReadHeader(int descriptor, const char* format, Header& header, std::string& reason) const override {
    StartLibvips();
    HeardWarnings heard;
    const ImageRef image = Load(descriptor, format, reason);
    if (!image) return false;
    header.width = image->Xsize;
    header.height = image->Ysize;
    header.orientation = vips_image_get_orientation(image.get());
    header.pages = std::max(1, vips_image_get_n_pages(image.get()));
    return true;
  }

  std::unique_ptr<Decoding> Open(int descriptor, const char* format, const Header& header, const FlawFunction& flaw,
                                 int threads, std::string& reason) const override {
    StartLibvips();
    auto decoding = std::make_unique<VipsDecoding>(descriptor, format, flaw, threads);
    if (!decoding->Start(header, reason)) {
      vips_error_clear();
      return nullptr;
    }
    return decoding;
  }

  // The qualified name reaches the namespace's function; the bare one would call this method again
  // without end.
  std::string FormatsRead() const override { return decoding::FormatsRead(); }
};

}  // namespace

const Decoder& LibvipsDecoder() {
  static const VipsDecoder decoder;
  return decoder;
}

}  // namespace decoding
