// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The Windows icon (.ico) file format.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>

#include "platform/image/BmpFormat.h"

// Decodes the image of an icon file that is shown as the picture, as a
// QImage::Format_ARGB32 with the icon's transparency. Throws FormatError
// naming the first rule the file breaks.
QImage DecodeIco(const std::uint8_t* data, std::size_t size);

// The width DecodeIco gives the image shown, from the icon's directory and
// that image's header alone, read through readAt from a file of fileSize
// bytes. Throws FormatError as DecodeIco does for any of them that breaks a rule.
int IcoWidth(std::size_t fileSize, const ReadAtFunction& readAt);
