// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "bench/PhotoPicture.h"

#include <vips/vips.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "decoding/Formats.h"

namespace bench {

namespace {

// Builds a synthetic photo as a chain of libvips operations and saves it to a file. Photo joins
// three bands from Channel, each a sum of scaled layers, and the pixels are mostly computed only
// when the saver asks for them. Each step passes through Made, which throws on failure and
// otherwise gives the new image to an ImageRef. An operation holds its own references to its
// inputs, so the intermediate ImageRefs may go when a function returns. PhotoPicture works as a
// cache in front of WritePhotoPicture, keyed by file name.
struct Unref {
  void operator()(VipsImage* image) const {
    if (image) g_object_unref(image);
  }
};
using ImageRef = std::unique_ptr<VipsImage, Unref>;

[[noreturn]] void Fail(const char* what) {
  // Copied before the buffer is cleared; clearing keeps this text out of the next failure's
  // message.
  std::string reason = vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(std::string("cannot make the picture (") + what + "): " + reason);
}

// Takes out by reference: it is read only once the call that sets it has run.
ImageRef Made(int result, VipsImage*& out, const char* what) {
  // Checked first, so that an image pointer from a failed call is not taken over.
  if (result != 0) Fail(what);
  return ImageRef(out);
}

// Gives in * scale + offset for each pixel. The closing nullptr ends libvips' list of optional
// arguments and must not be left out.
ImageRef Linear(const ImageRef& in, double scale, double offset) {
  VipsImage* out = nullptr;
  return Made(vips_linear1(in.get(), &out, scale, offset, nullptr), out, "linear");
}

ImageRef Sum(const std::vector<ImageRef>& terms) {
  std::vector<VipsImage*> images;
  // Borrowed pointers: terms keeps the images alive during the call.
  for (const ImageRef& term : terms) images.push_back(term.get());
  VipsImage* out = nullptr;
  return Made(vips_sum(images.data(), &out, static_cast<int>(images.size()), nullptr), out, "sum");
}

// One channel: large soft shapes, smaller ones, a ramp across the picture
// whose direction differs by channel, and noise of about 4 levels.
ImageRef Channel(int width, int height, int channel) {
  // One variable serves all the calls, since Made moves each image into an ImageRef before the
  // next call overwrites it.
  VipsImage* out = nullptr;
  // A cell is a sixth of the width but at least 64 pixels: 1000 for a width of 6000, 64 for 300.
  // Seeds are fixed and differ by layer and channel (0 to 2, 10 to 12, 20 to 22), so the channels
  // differ but a picture comes out the same each time.
  const ImageRef large = Made(vips_perlin(&out, width, height, "cell_size", std::max(64, width / 6), "seed",
                                          channel, nullptr),
                              out, "perlin");
  const ImageRef small = Made(vips_perlin(&out, width, height, "cell_size", 40, "seed", 10 + channel, nullptr), out,
                              "perlin");
  // Noise is slow to make: a band of it, made once and held in memory as
  // bytes, repeats down the picture, too far apart for a PNG's compressor to
  // find the repeat.
  const int noiseRows = std::min(height, 509);
  const ImageRef noiseMade =
      Made(vips_gaussnoise(&out, width, noiseRows, "mean", 0.0, "sigma", 4.0, "seed", 20 + channel, nullptr), out,
           "gaussnoise");
  // Signed bytes, as the noise lies on both sides of 0. At a width of 10000 the band takes 10000 *
  // 509 bytes, about 5 MB, a quarter of what floats would.
  const ImageRef noiseBytes = Made(vips_cast_char(noiseMade.get(), &out, nullptr), out, "cast");
  // Computes the band now. It returns an image rather than a status, so null is turned into -1 for
  // Made.
  out = vips_image_copy_memory(noiseBytes.get());
  const ImageRef noiseBand = Made(out ? 0 : -1, out, "copy_memory");
  // Rounds up, so the copies cover the height: for 6000 rows (6000 + 508) / 509 = 12 copies, 6108
  // rows, which the crop cuts back to 6000.
  const ImageRef noiseBands =
      Made(vips_replicate(noiseBand.get(), &out, 1, (height + noiseRows - 1) / noiseRows, nullptr), out, "replicate");
  const ImageRef noise = Made(vips_crop(noiseBands.get(), &out, 0, 0, width, height, nullptr), out, "crop");
  const ImageRef xy = Made(vips_xyz(&out, width, height, nullptr), out, "xyz");
  // Band 0 of the coordinate image is x and band 1 is y, so channel 1 ramps down the picture and
  // the others across it.
  const ImageRef along = Made(vips_extract_band(xy.get(), &out, channel == 1 ? 1 : 0, nullptr), out, "extract_band");
  const double span = channel == 1 ? height : width;
  const double ramp = channel == 2 ? -60.0 : 60.0;
  std::vector<ImageRef> terms;
  // The layers swing around 128 by up to 80, 20 and 30, so before noise a sum can reach 258 or -2,
  // hence the clipping in Photo.
  terms.push_back(Linear(large, 80.0, 128.0));
  terms.push_back(Linear(small, 20.0, 0.0));
  // Runs from -30 to nearly 30 over the span, or from 30 down for channel 2.
  terms.push_back(Linear(along, ramp / span, -ramp / 2));
  // Leaves the values as they are; it gives the list an image of its own, since the const noise
  // cannot be moved into it.
  terms.push_back(Linear(noise, 1.0, 0.0));
  return Sum(terms);
}

ImageRef Photo(int width, int height) {
  ImageRef channels[3] = {Channel(width, height, 0), Channel(width, height, 1), Channel(width, height, 2)};
  VipsImage* in[3] = {channels[0].get(), channels[1].get(), channels[2].get()};
  VipsImage* out = nullptr;
  const ImageRef joined = Made(vips_bandjoin(in, &out, 3, nullptr), out, "bandjoin");
  // The cast to 8 bits clips what the sum took past 0 or 255.
  const ImageRef bytes = Made(vips_cast_uchar(joined.get(), &out, nullptr), out, "cast");
  // Only labels the three bands as sRGB colour; the pixels stay the same.
  return Made(vips_copy(bytes.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), out, "copy");
}

}  // namespace

// Leaves encoding untouched when it returns false.
bool EncodingNamed(const std::string& name, Encoding& encoding) {
  static const std::pair<const char*, Encoding> kNames[] = {{"png", Encoding::Png},
                                                            {"interlaced-png", Encoding::InterlacedPng},
                                                            {"jpeg", Encoding::Jpeg},
                                                            {"progressive-jpeg", Encoding::ProgressiveJpeg},
                                                            {"webp", Encoding::WebP}};
  for (const auto& [text, value] : kNames) {
    if (name == text) {
      encoding = value;
      return true;
    }
  }
  return false;
}

const char* ExtensionOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::Png:
    case Encoding::InterlacedPng:
      return "png";
    case Encoding::Jpeg:
    case Encoding::ProgressiveJpeg:
      return "jpg";
    case Encoding::WebP:
      return "webp";
  }
  return "";
}

void WritePhotoPicture(const std::string& path, int width, int height, Encoding encoding) {
  // Our libvips start-up, so that the savers are set up as velmora-cut's loaders are.
  decoding::StartLibvips();
  const ImageRef photo = Photo(width, height);
  const char* file = path.c_str();
  int result = 0;
  // Most of the picture is computed inside the save call, so a failure while computing can also
  // surface as "save".
  switch (encoding) {
    case Encoding::Png:
      result = vips_pngsave(photo.get(), file, nullptr);
      break;
    case Encoding::InterlacedPng:
      result = vips_pngsave(photo.get(), file, "interlace", TRUE, nullptr);
      break;
    case Encoding::Jpeg:
      result = vips_jpegsave(photo.get(), file, "Q", 90, nullptr);
      break;
    case Encoding::ProgressiveJpeg:
      result = vips_jpegsave(photo.get(), file, "Q", 90, "interlace", TRUE, nullptr);
      break;
    case Encoding::WebP:
      result = vips_webpsave(photo.get(), file, "Q", 90, nullptr);
      break;
  }
  if (result != 0) Fail("save");
}

std::string PhotoPicture(const std::string& folder, int width, int height, Encoding encoding) {
  // Indexed by the enum's value, so the order must follow Encoding. The prefix keeps apart
  // encodings that share an extension, such as photo-800x600.png and interlaced-800x600.png.
  static const char* const kPrefixes[] = {"photo", "interlaced", "photo", "progressive", "photo"};
  const std::string name = std::string(kPrefixes[static_cast<int>(encoding)]) + "-" + std::to_string(width) + "x" +
                           std::to_string(height);
  const std::filesystem::path path = std::filesystem::path(folder) / (name + "." + ExtensionOf(encoding));
  // Only the name is checked: after a change to what Photo draws, files already in the folder are
  // still returned.
  if (std::filesystem::exists(path)) return path.string();
  // In the same folder, so that the rename stays within one file system.
  const std::filesystem::path making = std::filesystem::path(folder) / (name + ".making." + ExtensionOf(encoding));
  WritePhotoPicture(making.string(), width, height, encoding);
  std::filesystem::rename(making, path);
  return path.string();
}

}  // namespace bench
