// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Feeds any bytes to the BMP and icon readers: they may refuse them, but must
// never crash, hang, leak or allocate without bound; a picture they read has
// the width its headers alone give.
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/image/BmpFormat.h"
#include "platform/image/FormatError.h"
#include "platform/image/PixelBuffer.h"
#include "platform/image/IcoFormat.h"
#include "platform/system/SysUtils.h"

namespace {

// Qt's image plugins warn about every damaged PNG or JPEG; the fuzzer's log
// needs none of it.
void Silent(QtMsgType, const QMessageLogContext&, const QString&) {}

// The width read from the headers alone, which velmora-cut counts strips
// by, where there is one: nothing when they break a rule.
template <typename Width>
std::optional<int> HeaderWidth(Width&& width) {
  try {
    return width();
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// A picture that decodes has the width its headers gave, where they gave one.
void CheckSameWidth(const std::optional<int>& fromHeaders, int decoded) {
  if (fromHeaders && *fromHeaders != decoded) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Within the fuzzer's memory limit whatever this machine has free.
  PixelBuffer::SetMemoryLimit(std::int64_t{1} << 30);
  qInstallMessageHandler(Silent);
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    DecodeBmp(data, size);
  } catch (const FormatError&) {
  } catch (const EOutOfResources&) {
  }
  // The same bytes as the start of a file long enough to be read a band of
  // rows at a time, the rest of it zeros.
  const std::size_t fileSize = size + (std::size_t{64} << 10);
  const ReadAtFunction padded = [&](std::size_t offset, std::uint8_t* buffer, std::size_t wanted) {
    const std::size_t got = std::min(wanted, fileSize - std::min(offset, fileSize));
    const std::size_t fromData = offset < size ? std::min(got, size - offset) : 0;
    if (fromData > 0) std::memcpy(buffer, data + offset, fromData);
    std::memset(buffer + fromData, 0, got - fromData);
    return got;
  };
  const std::optional<int> bmpWidth = HeaderWidth([&] { return BmpWidth(fileSize, padded); });
  try {
    CheckSameWidth(bmpWidth, ReadBmp(fileSize, padded).Width());
  } catch (const FormatError&) {
  } catch (const EOutOfResources&) {
  }
  // The open dialog's preview, which reads compressed pictures a row at a time.
  try {
    ReadBmpPreview(size, [&](std::size_t offset, std::uint8_t* buffer, std::size_t wanted) {
      const std::size_t got = offset < size ? std::min(wanted, size - offset) : 0;
      if (got > 0) std::memcpy(buffer, data + offset, got);
      return got;
    }, 160, 160);
  } catch (const FormatError&) {
  } catch (const EOutOfResources&) {
  }
  const ReadAtFunction exact = [&](std::size_t offset, std::uint8_t* buffer, std::size_t wanted) {
    const std::size_t got = offset < size ? std::min(wanted, size - offset) : 0;
    if (got > 0) std::memcpy(buffer, data + offset, got);
    return got;
  };
  const std::optional<int> icoWidth = HeaderWidth([&] { return std::optional<int>(IcoWidth(size, exact)); });
  try {
    CheckSameWidth(icoWidth, DecodeIco(data, size).width());
  } catch (const FormatError&) {
  } catch (const EOutOfResources&) {
  }
  return 0;
}
