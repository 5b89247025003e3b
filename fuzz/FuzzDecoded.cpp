// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Feeds any bytes, as a file, to the pictures libvips decodes for
// velmora-cut: found by content, their border found and their strips
// written. They may be refused, but must never crash, hang, leak or take
// memory without bound.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "decoding/DecodedPicture.h"
#include "picture/Strips.h"

namespace {

// Pictures past this many pixels are only opened: their strips, however
// correct, would take the fuzzer's time and disk.
constexpr long long kMaxPixelsCut = 1 << 22;

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  folder = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = folder + "/input";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    const auto picture = decoding::DecodedPicture::Open(path);
    if (static_cast<long long>(picture->Width()) * picture->Height() > kMaxPixelsCut) return 0;
    picture->PixelAt(picture->Width() / 2, picture->Height() / 2);
    const picture::Bounds kept = picture->KeptBounds(picture::BorderColour(0x00FFFFFF, 8));
    picture::CutSettings settings;
    settings.stripWidth = 16;
    settings.budget.stripsInFlight = 128;
    picture->CutIntoStrips(kept, path, [](const std::string&, const std::string&) {}, settings);
  } catch (const std::exception&) {
  }
  // The strips of this input, if any, go before the next.
  for (int k = 1; std::filesystem::remove(picture::StripFileName(path, k)); ++k) {
  }
  return 0;
}
