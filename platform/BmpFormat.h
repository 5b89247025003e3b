// The Windows BMP file format: reading every variant a Windows program reads,
// and writing 24-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/PixelBuffer.h"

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

// The bytes of an uncompressed bottom-up 24-bit BMP file of the pixels.
std::vector<std::uint8_t> EncodeBmp24(const PixelBuffer& pixels);
