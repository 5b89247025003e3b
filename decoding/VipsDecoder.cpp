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

  bool Decode(int descriptor, const char* format, const Header& header, const RowFunction& row,
              const FlawFunction& flaw, int threads, std::string& reason) const override {
    StartLibvips();
    HeardWarnings heard;
    ImageRef image = Load(descriptor, format, reason);
    if (!image) return false;
    if (image->Xsize != header.width || image->Ysize != header.height) {
      reason = "its size changed while it was read";
      return false;
    }
    bool decoded = false;
    const Format& known = *FormatNamed(format);
    if (IsJpeg(known)) {
      decoded = DecodeJpeg(descriptor, image.get(), row, flaw, threads, reason);
    } else {
      const Pulled pulled = ShowRows(image.get(), row, threads, reason);
      decoded = pulled != Pulled::kFailed;
      if (const char* loss = decoded ? LostPixels(known, TakeVipsWarnings()) : nullptr) {
        reason = loss;
        decoded = false;
      }
      // Only a decoding that read every row has come to the file's end.
      const std::string missing = pulled == Pulled::kAll && decoded ? MissingEndMark(descriptor, format) : "";
      if (!missing.empty() && flaw) flaw(missing);
    }
    vips_error_clear();
    return decoded;
  }

  std::string FormatsRead() const override { return decoding::FormatsRead(); }
};

}  // namespace

const Decoder& LibvipsDecoder() {
  static const VipsDecoder decoder;
  return decoder;
}

}  // namespace decoding
