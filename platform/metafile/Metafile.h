// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Enhanced (EMF) and Windows (WMF) metafiles: their header, their size in
// pixels, and playing their records onto a QPainter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/metafile/MetafileRecords.h"

class QPainter;

class MetafileImage {
 public:
  // Parse and check a file held in memory. Throw FormatError naming the first
  // rule the file breaks.
  static MetafileImage FromEmf(const std::uint8_t* data, std::size_t size);
  static MetafileImage FromWmf(const std::uint8_t* data, std::size_t size);

  // The width FromEmf or FromWmf gives a file of fileSize bytes, from its
  // first headSize bytes alone; nothing where they do not hold it (a Windows
  // metafile without a placeable header, sized by a record further on).
  // Throws FormatError as they do for a header that breaks a rule.
  static std::optional<int> WidthFromHead(const std::uint8_t* head, std::size_t headSize, std::size_t fileSize,
                                          bool enhanced);

  // Size in pixels on a 96-pixel-per-inch screen.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Plays the records at natural size with the top-left corner at (0, 0).
  // Returns the work it took, in drawing calls with clip work counted by its
  // size; a file that asks for more than kWorkBudget is drawn only so far.
  std::size_t Play(QPainter& painter) const;
  static constexpr std::size_t kWorkBudget = 2'000'000;

 private:
  bool enhanced_ = false;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> bytes_;  // the whole file
  EmfLayout emf_;
  WmfLayout wmf_;
};
