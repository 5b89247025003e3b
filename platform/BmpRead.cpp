/*
 * Throws FormatError for any input, without looking at the bytes.
 */
#include "platform/BmpFormat.h"
#include "platform/FormatError.h"

PixelBuffer DecodeBmp(const std::uint8_t*, std::size_t) { throw FormatError("BMP reading is not there yet"); }
