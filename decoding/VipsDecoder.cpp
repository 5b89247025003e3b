// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/VipsDecoder.h"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "decoding/Formats.h"

namespace decoding {

namespace {

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using ImageRef = std::unique_ptr<VipsImage, Unref>;
using SourceRef = std::unique_ptr<VipsSource, Unref>;

// The last thing libvips said went wrong, on one line, and forgets it.
std::string VipsReason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ';');
  return text.empty() ? "the decoder stopped" : text;
}

// Applies a new image in place of the old one, or says the step failed.
bool Step(ImageRef& image, int result, VipsImage*& out) {
  if (result != 0) return false;
  image.reset(out);
  return true;
}

// Colour conversions that leave the picture as 8- or 16-bit sRGB or grey,
// with or without alpha: what a viewer shows.
ImageRef ToDisplayed(ImageRef image) {
  const bool deep = image->BandFmt == VIPS_FORMAT_USHORT || image->Type == VIPS_INTERPRETATION_RGB16 ||
                    image->Type == VIPS_INTERPRETATION_GREY16;
  VipsImage* out = nullptr;
  bool converted = false;
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME)) {
    converted = Step(image, vips_icc_transform(image.get(), &out, "srgb", "embedded", TRUE, "intent",
                                               VIPS_INTENT_RELATIVE, "depth", deep ? 16 : 8, nullptr),
                     out);
    // A profile the colour engine cannot use is left out, as viewers do.
    if (!converted) vips_error_clear();
  }
  if (!converted) {
    switch (image->Type) {
      case VIPS_INTERPRETATION_B_W:
      case VIPS_INTERPRETATION_GREY16:
      case VIPS_INTERPRETATION_sRGB:
      case VIPS_INTERPRETATION_RGB:
      case VIPS_INTERPRETATION_RGB16:
      case VIPS_INTERPRETATION_MULTIBAND:
        break;
      default:  // CMYK, Lab, XYZ, scRGB...
        if (!Step(image, vips_colourspace(image.get(), &out,
                                          deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr),
                  out)) {
          return nullptr;
        }
    }
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT) {
    if (!Step(image, vips_cast(image.get(), &out, VIPS_FORMAT_UCHAR, nullptr), out)) return nullptr;
  }
  if (image->Bands > 4) {
    if (!Step(image, vips_extract_band(image.get(), &out, 0, "n", 4, nullptr), out)) return nullptr;
  }
  return image;
}

// Channel value in 8 bits, rounded.
inline std::uint32_t To8(std::uint32_t value, std::uint32_t max) {
  return max == 255 ? value : (value * 255 + 32767) / 65535;
}

// Pixels of `bands` channels (grey, grey and alpha, RGB, RGBA) as blue,
// green, red bytes, the transparent part over white.
template <typename T>
void ToBgr(const T* in, int bands, int count, std::uint8_t* out) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  if (bands == 3 && max == 255) {
    for (int i = 0; i < count; ++i, in += 3, out += 3) {
      out[0] = static_cast<std::uint8_t>(in[2]);
      out[1] = static_cast<std::uint8_t>(in[1]);
      out[2] = static_cast<std::uint8_t>(in[0]);
    }
    return;
  }
  const bool colour = bands >= 3;
  const bool alpha = bands == 2 || bands == 4;
  for (int i = 0; i < count; ++i, in += bands, out += 3) {
    std::uint64_t rgb[3] = {in[0], colour ? in[1] : in[0], colour ? in[2] : in[0]};
    if (alpha) {
      const std::uint64_t a = in[bands - 1];
      for (std::uint64_t& c : rgb) c = (c * a + max * (max - a) + max / 2) / max;
    }
    out[0] = static_cast<std::uint8_t>(To8(static_cast<std::uint32_t>(rgb[2]), static_cast<std::uint32_t>(max)));
    out[1] = static_cast<std::uint8_t>(To8(static_cast<std::uint32_t>(rgb[1]), static_cast<std::uint32_t>(max)));
    out[2] = static_cast<std::uint8_t>(To8(static_cast<std::uint32_t>(rgb[0]), static_cast<std::uint32_t>(max)));
  }
}

struct Pull {
  const RowFunction* row;
  std::vector<std::uint8_t> bgr;
  std::exception_ptr error;
  bool stopped = false;
};

int WriteRows(VipsRegion* region, VipsRect* area, void* a) {
  Pull& pull = *static_cast<Pull*>(a);
  try {
    VipsImage* image = region->im;
    for (int y = area->top; y < area->top + area->height; ++y) {
      const VipsPel* pixels = VIPS_REGION_ADDR(region, area->left, y);
      if (image->BandFmt == VIPS_FORMAT_USHORT) {
        ToBgr(reinterpret_cast<const std::uint16_t*>(pixels), image->Bands, area->width, pull.bgr.data());
      } else {
        ToBgr(pixels, image->Bands, area->width, pull.bgr.data());
      }
      if (!(*pull.row)(y, pull.bgr.data())) {
        pull.stopped = true;
        return -1;
      }
    }
    return 0;
  } catch (...) {
    pull.error = std::current_exception();
    return -1;
  }
}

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
  if (format->load(source.get(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                   nullptr) != 0) {
    reason = VipsReason();
    return nullptr;
  }
  return ImageRef(image);
}

class VipsDecoder final : public Decoder {
 public:
  bool Identify(int descriptor, const char*& format, std::string& reason) const override {
    StartLibvips();
    format = nullptr;
    const SourceRef source = Source(descriptor, reason);
    if (!source) return false;
    if (const Format* found = FindFormat(source.get())) format = found->name;
    return true;
  }

  bool ReadHeader(int descriptor, const char* format, Header& header, std::string& reason) const override {
    StartLibvips();
    const ImageRef image = Load(descriptor, format, reason);
    if (!image) return false;
    header.width = image->Xsize;
    header.height = image->Ysize;
    header.orientation = vips_image_get_orientation(image.get());
    header.pages = std::max(1, vips_image_get_n_pages(image.get()));
    return true;
  }

  bool Decode(int descriptor, const char* format, const Header& header, const RowFunction& row,
              std::string& reason) const override {
    StartLibvips();
    ImageRef image = Load(descriptor, format, reason);
    if (!image) return false;
    image = ToDisplayed(std::move(image));
    if (!image) {
      reason = VipsReason();
      return false;
    }
    if (image->Xsize != header.width || image->Ysize != header.height) {
      reason = "its size changed while it was read";
      return false;
    }
    Pull pull{&row, std::vector<std::uint8_t>(std::size_t{3} * static_cast<std::size_t>(image->Xsize)), nullptr, false};
    const int result = vips_sink_disc(image.get(), WriteRows, &pull);
    if (pull.error) {
      vips_error_clear();
      std::rethrow_exception(pull.error);
    }
    if (result != 0 && !pull.stopped) {
      reason = VipsReason();
      return false;
    }
    vips_error_clear();
    return true;
  }

  std::string FormatsRead() const override { return decoding::FormatsRead(); }
};

}  // namespace

const Decoder& LibvipsDecoder() {
  static const VipsDecoder decoder;
  return decoder;
}

}  // namespace decoding
