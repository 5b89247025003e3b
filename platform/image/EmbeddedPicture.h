// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// PNG and JPEG pictures held whole inside BMP and icon files.
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the bytes with Qt's reader for format ("PNG" or "JPEG"). A picture
// larger than a PixelBuffer may hold is refused from its header, before
// anything is allocated; any other picture is read whatever Qt's own
// allocation limit. Throws FormatError starting with what ("the embedded PNG
// picture") and saying what stopped the read.
QImage ReadEmbeddedPicture(const std::uint8_t* data, std::size_t size, const char* format, const std::string& what);

// The size ReadEmbeddedPicture reads the picture at, from its header: the
// first bytes of the picture are enough. Not valid where they do not hold it.
QSize EmbeddedPictureSize(const std::uint8_t* data, std::size_t size, const char* format);
