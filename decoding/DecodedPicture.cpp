#include "decoding/DecodedPicture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <vector>

#include "decoding/Formats.h"
#include "picture/RowStrips.h"
#include "picture/StripLayout.h"
#include "picture/StripWorkers.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/FileIO.h"
#include "platform/system/SysUtils.h"

namespace decoding {

namespace {

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using ImageRef = std::unique_ptr<VipsImage, Unref>;
using SourceRef = std::unique_ptr<VipsSource, Unref>;

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

// The last thing libvips said went wrong, on one line, and forgets it.
std::string VipsReason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ';');
  return text.empty() ? "the decoder stopped" : text;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // The change time too: a rewrite can set the modification time back, but not that.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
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

// Decoded row y as blue, green, red bytes; false stops the decoding.
using RowFunction = std::function<bool(int y, const std::uint8_t* bgr)>;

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

}  // namespace

struct DecodedPicture::State {
  std::string fileName;
  std::unique_ptr<InputFile> file;
  struct stat identity {};
  const Format* format = nullptr;
  int pages = 1;
  picture::RowPlacement placement{0, 0, 1};

  [[noreturn]] void Unreadable(const std::string& reason) const {
    throw EFOpenError("Cannot read file " + Quoted(fileName) + (format ? std::string(" as ") + format->name : "") +
                      ": " + reason);
  }

  SourceRef Source() const {
    // Each decoding reads the file from its start.
    if (::lseek(file->Descriptor(), 0, SEEK_SET) != 0) Unreadable(SystemErrorText(errno));
    SourceRef source(vips_source_new_from_descriptor(file->Descriptor()));
    if (!source) Unreadable(VipsReason());
    return source;
  }

  ImageRef Load() const {
    const SourceRef source = Source();
    VipsImage* image = nullptr;
    if (format->load(source.get(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                     nullptr) != 0) {
      Unreadable(VipsReason());
    }
    return ImageRef(image);
  }

  void CheckUnchanged() const {
    struct stat now {};
    if (::stat(fileName.c_str(), &now) != 0 || !SameFile(now, identity)) {
      throw EFOpenError("Cannot read file " + Quoted(fileName) + ": it changed while it was read");
    }
  }

  // Decodes the picture from the top, handing each row to row until it says stop.
  void Decode(const RowFunction& row) const {
    ImageRef image = ToDisplayed(Load());
    if (!image) Unreadable(VipsReason());
    if (image->Xsize != placement.DecodedWidth() || image->Ysize != placement.DecodedHeight()) {
      Unreadable("its size changed while it was read");
    }
    Pull pull{&row, std::vector<std::uint8_t>(std::size_t{3} * static_cast<std::size_t>(image->Xsize)), nullptr, false};
    const int result = vips_sink_disc(image.get(), WriteRows, &pull);
    if (pull.error) {
      vips_error_clear();
      std::rethrow_exception(pull.error);
    }
    if (result != 0 && !pull.stopped) Unreadable(VipsReason());
    vips_error_clear();
    CheckUnchanged();
  }
};

std::unique_ptr<DecodedPicture> DecodedPicture::Open(const std::string& fileName) {
  StartLibvips();
  auto state = std::make_unique<State>();
  state->fileName = fileName;
  // Taken before opening, so that a change made in between shows later.
  if (::stat(fileName.c_str(), &state->identity) != 0) state->identity = {};
  state->file = std::make_unique<InputFile>(fileName, std::numeric_limits<std::size_t>::max());
  state->format = FindFormat(state->Source().get());
  if (!state->format) {
    const std::string extension = ExtensionOf(fileName);
    throw EInvalidGraphic("Cannot open " + Quoted(fileName) + ": " +
                          (extension.empty() ? std::string("the file name has no extension and")
                                             : "unknown picture file extension \"." + extension + "\" and") +
                          " no picture format we read in it; " + FormatsRead());
  }
  const ImageRef image = state->Load();
  state->pages = std::max(1, vips_image_get_n_pages(image.get()));
  state->placement = picture::RowPlacement(image->Xsize, image->Ysize, vips_image_get_orientation(image.get()));
  return std::unique_ptr<DecodedPicture>(new DecodedPicture(std::move(state)));
}

DecodedPicture::DecodedPicture(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodedPicture::~DecodedPicture() = default;

int DecodedPicture::Width() const { return state_->placement.ShownWidth(); }
int DecodedPicture::Height() const { return state_->placement.ShownHeight(); }
const char* DecodedPicture::FormatName() const { return state_->format->name; }
bool DecodedPicture::Turned() const { return state_->placement.Transposed(); }
int DecodedPicture::PagesLeftOut() const { return state_->pages - 1; }

TColor DecodedPicture::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return -1;
  const std::pair<int, int> decoded = state_->placement.Decoded(x, y);
  const int decodedX = decoded.first;
  const int decodedY = decoded.second;
  TColor colour = -1;
  state_->Decode([&](int row, const std::uint8_t* bgr) {
    if (row < decodedY) return true;
    const std::uint8_t* pixel = bgr + std::size_t{3} * static_cast<std::size_t>(decodedX);
    colour = static_cast<TColor>(pixel[2] | (pixel[1] << 8) | (pixel[0] << 16));
    return false;
  });
  return colour;
}

picture::Bounds DecodedPicture::KeptBounds(const picture::BorderColour& colour) const {
  const int width = state_->placement.DecodedWidth();
  const int height = state_->placement.DecodedHeight();
  if (colour.Matchless()) return picture::Bounds{0, 0, Width(), Height()};
  // In the decoded rows' own terms, then turned as they are shown: the
  // border is the same whichever way the picture stands.
  int left = width;
  int rightBorder = width;
  int firstMixed = height;
  int lastMixed = -1;
  state_->Decode([&](int y, const std::uint8_t* bgr) {
    int lead = 0;
    while (lead < width && colour.MatchesBgr(bgr + std::size_t{3} * static_cast<std::size_t>(lead))) ++lead;
    left = std::min(left, lead);
    if (lead == width) return true;
    firstMixed = std::min(firstMixed, y);
    lastMixed = y;
    int trail = 0;
    while (colour.MatchesBgr(bgr + std::size_t{3} * static_cast<std::size_t>(width - 1 - trail))) ++trail;
    rightBorder = std::min(rightBorder, trail);
    return true;
  });
  if (lastMixed < 0) throw picture::NothingLeftError(colour.Colour());
  return state_->placement.ShownBounds(picture::Bounds{left, firstMixed, width - rightBorder, lastMixed + 1});
}

void DecodedPicture::CutIntoStrips(const picture::Bounds& kept, const std::string& pathText,
                                   const picture::WarnFunction& warn, const picture::CutSettings& settings) const {
  const int stripWidth = settings.stripWidth;
  const picture::StripLayout layout(stripWidth, kept.right - kept.left, kept.bottom - kept.top);
  if (layout.Width() < stripWidth) warn(picture::NarrowWarning(stripWidth), "Fehler");
  const int group = picture::StripsInFlight(settings);
  for (int first = 0; first < layout.Strips(); first += group) {
    picture::RowStrips strips(state_->placement, kept, stripWidth, first, std::min(group, layout.Strips() - first),
                              pathText);
    state_->Decode([&](int y, const std::uint8_t* bgr) {
      strips.Row(y, bgr);
      return true;
    });
    strips.Commit(settings);
  }
}

}  // namespace decoding
