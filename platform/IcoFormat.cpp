/*
 * Refuses every icon by throwing FormatError, without reading its bytes.
 */
#include "platform/IcoFormat.h"

#include "platform/FormatError.h"

QImage DecodeIco(const std::uint8_t*, std::size_t) { throw FormatError("icon reading is not there yet"); }
