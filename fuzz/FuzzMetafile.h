// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Feeds any bytes to a metafile reader and plays what it accepts into a small
// picture: the reader may refuse them, but neither it nor the player may
// crash, hang, leak or allocate without bound.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/image/FormatError.h"
#include "platform/image/PixelBuffer.h"
#include "platform/metafile/Metafile.h"

namespace fuzz_metafile {

// Qt warns about every damaged embedded PNG; the fuzzer's log needs none of it.
inline void Silent(QtMsgType, const QMessageLogContext&, const QString&) {}

// Text needs a GUI application for its fonts.
inline void Initialize() {
  // Within the fuzzer's memory limit whatever this machine has free.
  PixelBuffer::SetMemoryLimit(std::int64_t{1} << 30);
  qInstallMessageHandler(Silent);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "fuzz_metafile";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

inline void Run(const std::uint8_t* data, std::size_t size, bool enhanced) {
  try {
    const MetafileImage metafile =
        enhanced ? MetafileImage::FromEmf(data, size) : MetafileImage::FromWmf(data, size);
    // Its width as its first 64 KiB alone give it, which velmora-cut counts
    // strips by, is the loaded picture's.
    const std::optional<int> fromHead =
        MetafileImage::WidthFromHead(data, std::min(size, std::size_t{64} << 10), size, enhanced);
    if (fromHead && *fromHead != metafile.Width()) __builtin_trap();
    if (metafile.Width() <= 0 || metafile.Height() <= 0) return;
    // The whole drawing, shrunk into a small picture.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(64.0 / metafile.Width(), 64.0 / metafile.Height());
    metafile.Play(painter);
  } catch (const FormatError&) {
  }
}

}  // namespace fuzz_metafile
