// Peak resident memory of loading a 10000 x 6000 24-bit BMP and cutting it
// into strips, as a multiple of the picture's size at 32 bits per pixel.
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/Strips.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/graphics/Graphics.h"

int main() {
  constexpr int kWidth = 10000;
  constexpr int kHeight = 6000;
  std::string folder = (std::filesystem::temp_directory_path() / "velmora-memory-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  const std::string path = folder + "/picture.bmp";
  {
    // The file is written row by row so that making it does not count.
    PixelBuffer row(kWidth, 1);
    for (int x = 0; x < kWidth; ++x) row.Row(0)[x] = PixelFromRgb(static_cast<std::uint8_t>(x), 90, 200);
    std::vector<std::uint8_t> header = EncodeBmp24(row);
    const std::size_t rowBytes = header.size() - 54;
    const auto imageBytes = static_cast<std::uint32_t>(rowBytes * kHeight);
    const std::uint32_t fileSize = imageBytes + 54;
    std::memcpy(&header[2], &fileSize, 4);
    std::memcpy(&header[22], &kHeight, 4);
    std::memcpy(&header[34], &imageBytes, 4);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), file);
    for (int y = 1; y < kHeight; ++y) std::fwrite(header.data() + 54, 1, rowBytes, file);
    std::fclose(file);
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);

  TPicture working;
  TPicture scratch;
  working.LoadFromFile(path);
  picture::CutIntoStrips(working, scratch, path, [](const std::string&, const std::string&) {});

  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::filesystem::remove_all(folder);
  const double pixelBytes = 4.0 * kWidth * kHeight;
  const double ratio = static_cast<double>(after.ru_maxrss) * 1024.0 / pixelBytes;
  std::printf("Peak resident memory of loading and cutting a %d x %d picture: %.0f MiB = %.2f x its 32-bit size "
              "(before: %.0f MiB)\n",
              kWidth, kHeight, static_cast<double>(after.ru_maxrss) / 1024.0, ratio,
              static_cast<double>(before.ru_maxrss) / 1024.0);
  return ratio <= 2.5 ? 0 : 1;
}
