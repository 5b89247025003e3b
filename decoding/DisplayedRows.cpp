// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/DisplayedRows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "decoding/Formats.h"
#include "platform/system/BandWorkers.h"

namespace decoding {

std::string VipsReason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  const std::string warning = TakeVipsWarning();
  if (text.empty()) text = warning;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ';');
  return text.empty() ? "the decoder stopped" : text;
}

namespace {

using RegionRef = std::unique_ptr<VipsRegion, Unref>;

// Applies a new image in place of the old one, or says the step failed.
bool Step(ImageRef& image, int result, VipsImage*& out) {
  if (result != 0) return false;
  image.reset(out);
  return true;
}

// Channel value in 8 bits, rounded.
inline std::uint32_t To8(std::uint32_t value, std::uint32_t max) {
  return max == 255 ? value : (value * 255 + 32767) / 65535;
}

template <typename T>
void ToBgrOf(const T* in, int bands, int count, std::uint8_t* out) {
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

// Whether pictures in the colour space are shown as their values are.
bool ShownAsStored(VipsInterpretation type) {
  switch (type) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_MULTIBAND:
      return true;
    default:  // CMYK, Lab, XYZ, scRGB...
      return false;
  }
}

// The image converted as a viewer shows it: 8- or 16-bit sRGB or grey, with
// or without alpha. It is the image itself when that is so already; null
// when a conversion cannot be made (VipsReason says why).
ImageRef ToDisplayed(ImageRef image) {
  const bool deep = image->BandFmt == VIPS_FORMAT_USHORT || image->Type == VIPS_INTERPRETATION_RGB16 ||
                    image->Type == VIPS_INTERPRETATION_GREY16;
  VipsImage* out = nullptr;
  bool converted = false;
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME)) {
    converted = Step(image,
                     vips_icc_transform(image.get(), &out, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE,
                                        "depth", deep ? 16 : 8, nullptr),
                     out);
    // A profile the colour engine cannot use is left out, as viewers do.
    if (!converted) vips_error_clear();
  }
  if (!converted && !ShownAsStored(image->Type)) {
    if (!Step(image,
              vips_colourspace(image.get(), &out, deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr),
              out)) {
      return nullptr;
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

// Whether ToDisplayed may change the image.
bool MayConvert(VipsImage* image) {
  return !ShownAsStored(image->Type) || vips_image_get_typeof(image, VIPS_META_ICC_NAME) ||
         (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT) || image->Bands > 4;
}

// Pixels of `bands` channels of 8 bits, or 16 when `deep` (grey, grey and
// alpha, RGB, RGBA), as blue, green, red bytes, the transparent part over
// white.
void ToBgr(const void* pixels, int bands, bool deep, int count, std::uint8_t* bgr) {
  if (deep) {
    ToBgrOf(static_cast<const std::uint16_t*>(pixels), bands, count, bgr);
  } else {
    ToBgrOf(static_cast<const std::uint8_t*>(pixels), bands, count, bgr);
  }
}

// The band's rows, copied where libvips asks for them.
int CopyFromBand(VipsRegion* out, void*, void* a, void*, gboolean*) {
  const RowBand& band = *static_cast<const RowBand*>(a);
  const VipsRect& want = out->valid;
  if (want.top < band.top || want.top + want.height > band.top + band.count) {
    vips_error("velmora", "rows %d to %d were asked for while rows %d to %d were decoded", want.top,
               want.top + want.height - 1, band.top, band.top + band.count - 1);
    return -1;
  }
  const std::size_t pixelBytes = VIPS_IMAGE_SIZEOF_PEL(out->im);
  for (int y = want.top; y < want.top + want.height; ++y) {
    const std::uint8_t* from = band.pixels.data() + static_cast<std::size_t>(y - band.top) * band.rowBytes +
                               static_cast<std::size_t>(want.left) * pixelBytes;
    std::memcpy(VIPS_REGION_ADDR(out, want.left, y), from, static_cast<std::size_t>(want.width) * pixelBytes);
  }
  return 0;
}

// An image of `like`'s size, pixel format and metadata whose pixels are
// those the band holds when libvips asks for them.
ImageRef ImageOverBand(VipsImage* like, const RowBand& band) {
  ImageRef image(vips_image_new());
  if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, like, nullptr) != 0 ||
      vips_image_generate(image.get(), nullptr, CopyFromBand, nullptr, const_cast<RowBand*>(&band), nullptr) != 0) {
    return nullptr;
  }
  return image;
}

// Threads that share a band's conversion: the cut's, at most one a row.
int ConversionThreads(int threads) { return std::clamp(threads, 1, kBandRows); }

}  // namespace

// Converts bands of an image's rows to BGR, each band shared among the
// workers, which have a region of the image each; its rows come from a band
// that holds them all meanwhile, so no worker decodes.
class BandConverter {
 public:
  BandConverter(VipsImage* image, int threads)
      : image_(image),
        workers_(threads),
        regions_(static_cast<std::size_t>(workers_.Count())),
        rowBytes_(std::size_t{3} * static_cast<std::size_t>(image->Xsize)),
        bgr_(rowBytes_ * kBandRows) {}
  ~BandConverter() {
    workers_.Run([&](int part) {
      regions_[static_cast<std::size_t>(part)].reset();
      // libvips keeps buffers for each thread that computes pixels until it
      // says it is done; this thread goes on decoding.
      if (part != 0) vips_thread_shutdown();
    });
  }
  BandConverter(const BandConverter&) = delete;
  BandConverter& operator=(const BandConverter&) = delete;

  // Converts rows top to top + count - 1; false when libvips cannot.
  bool Convert(int top, int count) {
    top_ = top;
    count_ = count;
    std::atomic<bool> failed{false};
    workers_.Run([&](int part) {
      if (!ConvertShare(part)) failed = true;
    });
    return !failed;
  }

  const std::uint8_t* Row(int y) const { return bgr_.data() + static_cast<std::size_t>(y - top_) * rowBytes_; }

 private:
  // The rows of the band that worker `part` converts, through its own region.
  bool ConvertShare(int part) {
    const int parts = workers_.Count();
    const int from = top_ + count_ * part / parts;
    const int to = top_ + count_ * (part + 1) / parts;
    if (from == to) return true;
    RegionRef& region = regions_[static_cast<std::size_t>(part)];
    if (!region) region.reset(vips_region_new(image_));
    if (!region) return false;
    const VipsRect rows{0, from, image_->Xsize, to - from};
    if (vips_region_prepare(region.get(), &rows) != 0) return false;
    for (int y = from; y < to; ++y) {
      ToBgr(VIPS_REGION_ADDR(region.get(), 0, y), image_->Bands, image_->BandFmt == VIPS_FORMAT_USHORT, image_->Xsize,
            bgr_.data() + static_cast<std::size_t>(y - top_) * rowBytes_);
    }
    return true;
  }

  VipsImage* image_;
  BandWorkers workers_;
  std::vector<RegionRef> regions_;  // a worker's, made on its thread
  std::size_t rowBytes_;
  std::vector<std::uint8_t> bgr_;
  int top_ = 0;
  int count_ = 0;
};

ShownRows::ShownRows(VipsImage* like, RowBand& band, BandFill fill, int threads)
    : like_(like), band_(&band), fill_(std::move(fill)), threads_(threads) {}

ShownRows::ShownRows(VipsImage* loaded, int threads) : like_(loaded), band_(nullptr), threads_(threads) {}

ShownRows::~ShownRows() = default;

bool ShownRows::Start(std::string& reason) {
  if (!band_) {
    region_.reset(vips_region_new(like_));
    if (!region_) {
      reason = VipsReason();
      return false;
    }
    // The loader's rows, band by band on this thread.
    const auto decode = [this](int top, int count, std::string& why) {
      const VipsRect rows{0, top, like_->Xsize, count};
      if (vips_region_prepare(region_.get(), &rows) == 0) return true;
      why = VipsReason();
      return false;
    };
    // Nothing to convert: the rows go from the loader's own.
    if (!MayConvert(like_)) {
      fill_ = decode;
      return true;
    }
    ownBand_ = std::make_unique<RowBand>(like_);
    band_ = ownBand_.get();
    fill_ = [this, decode](int top, int count, std::string& why) {
      if (!decode(top, count, why)) return false;
      band_->top = top;
      band_->count = count;
      for (int y = top; y < top + count; ++y) {
        std::memcpy(band_->Row(y), VIPS_REGION_ADDR(region_.get(), 0, y), band_->rowBytes);
      }
      return true;
    };
  }
  plain_ = ImageOverBand(like_, *band_);
  shown_ = plain_ ? ToDisplayed(ImageRef(static_cast<VipsImage*>(g_object_ref(plain_.get())))) : nullptr;
  if (!shown_) {
    reason = VipsReason();
    return false;
  }
  if (shown_ != plain_) converter_ = std::make_unique<BandConverter>(shown_.get(), ConversionThreads(threads_));
  return true;
}

bool ShownRows::Advance(std::string& reason) {
  top_ += count_;
  count_ = std::min(kBandRows, like_->Ysize - top_);
  if (count_ <= 0) {
    count_ = 0;
    reason = "rows past the picture's last were asked for";
    return false;
  }
  if (!fill_(top_, count_, reason)) return false;
  if (converter_ && !converter_->Convert(top_, count_)) {
    reason = VipsReason();
    return false;
  }
  return true;
}

bool ShownRows::Next(int count, std::uint8_t* const* rows, std::string& reason) {
  const bool deep = like_->BandFmt == VIPS_FORMAT_USHORT;
  const std::size_t rowBytes = std::size_t{3} * static_cast<std::size_t>(like_->Xsize);
  for (int i = 0; i < count; ++i, ++next_) {
    if (next_ == top_ + count_ && !Advance(reason)) return false;
    if (converter_) {
      std::memcpy(rows[i], converter_->Row(next_), rowBytes);
    } else if (band_) {
      ToBgr(band_->Row(next_), like_->Bands, deep, like_->Xsize, rows[i]);
    } else {
      ToBgr(VIPS_REGION_ADDR(region_.get(), 0, next_), like_->Bands, deep, like_->Xsize, rows[i]);
    }
  }
  return true;
}

}  // namespace decoding
