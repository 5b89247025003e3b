// The Windows BMP file format: reading every variant a Windows program reads,
// and writing 24-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/image/PixelBuffer.h"

// Decodes a BMP file held in memory. Throws FormatError naming the first rule
// the file breaks. Alpha channels are not kept: pixels are opaque.
PixelBuffer DecodeBmp(const std::uint8_t* data, std::size_t size);

// Reads up to size bytes from offset of a file into buffer, returning how
// many it read: fewer only where the file ends. Called from several threads.
using ReadAtFunction = std::function<std::size_t(std::size_t offset, std::uint8_t* buffer, std::size_t size)>;

// Decodes a BMP file of fileSize bytes as DecodeBmp does, reading it through
// readAt. Uncompressed rows are read a band at a time, a band on each core,
// so that a large file is never held whole.
PixelBuffer ReadBmp(std::size_t fileSize, const ReadAtFunction& readAt);

// A BMP file's picture scaled down to fit maxWidth x maxHeight (never up),
// each pixel the nearest of the picture's, with the picture's own size. Of an
// uncompressed file only the headers and the rows shown are read; small and
// compressed files are decoded whole. An empty file gives an empty preview.
struct BmpPreview {
  int width = 0;
  int height = 0;
  PixelBuffer pixels;
};
BmpPreview ReadBmpPreview(std::size_t fileSize, const ReadAtFunction& readAt, int maxWidth, int maxHeight);

// The bytes of an uncompressed bottom-up 24-bit BMP file of the pixels.
std::vector<std::uint8_t> EncodeBmp24(const PixelBuffer& pixels);
// The same for pictures side by side in the pixels, each columns wide:
// files[i] gets the columns from left + i * columns, which must all lie in the
// pixels. The files' memory is reused; empty pixels give files of no bytes.
// One pass over the rows for all the pictures is far quicker than one pass
// for each, as a pass over short pieces of long rows waits on memory.
void EncodeBmp24Columns(const PixelBuffer& pixels, int left, int columns, std::span<std::vector<std::uint8_t>> files);
