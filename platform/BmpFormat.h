// The Windows BMP file format: reading every variant a Windows program reads,
// and writing 24-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PixelBuffer.h"

// Decodes a BMP file held in memory. Throws FormatError naming the first rule
// the file breaks. Alpha channels are not kept: pixels are opaque.
PixelBuffer DecodeBmp(const std::uint8_t* data, std::size_t size);

// The bytes of an uncompressed bottom-up 24-bit BMP file of the pixels.
std::vector<std::uint8_t> EncodeBmp24(const PixelBuffer& pixels);
