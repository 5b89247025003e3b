// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Photo-like pictures for the benchmarks, made with libvips a band of rows at
// a time: soft shapes at two scales, a gradient and sensor-like noise in each
// channel, so that a PNG does not compress to nothing and a JPEG decodes like
// a real photo's.
#pragma once

#include <string>

namespace bench {

enum class Encoding { Png, InterlacedPng, Jpeg, ProgressiveJpeg, WebP };

// The encoding of a name as the scripts give it ("png", "interlaced-png",
// "jpeg", "progressive-jpeg", "webp"); false when there is none of that name.
bool EncodingNamed(const std::string& name, Encoding& encoding);
// The file name extension of pictures in the encoding, without the dot.
const char* ExtensionOf(Encoding encoding);

// Writes the picture to path; throws std::runtime_error with libvips' reason.
void WritePhotoPicture(const std::string& path, int width, int height, Encoding encoding);

// The picture of that size and encoding in folder, made only when it is not
// there yet (it is written under another name first, so an interrupted
// making leaves none).
std::string PhotoPicture(const std::string& folder, int width, int height, Encoding encoding);

}  // namespace bench
