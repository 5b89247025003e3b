// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Holds the pixel memory limit at a fixed size for a test's life, so that
// what counts as too large does not depend on the machine's free memory.
#pragma once

#include <cstdint>

#include "platform/image/PixelBuffer.h"

class FixedMemoryLimit {
 public:
  explicit FixedMemoryLimit(std::int64_t bytes = std::int64_t{1} << 30) { PixelBuffer::SetMemoryLimit(bytes); }
  ~FixedMemoryLimit() { PixelBuffer::SetMemoryLimit(0); }
  FixedMemoryLimit(const FixedMemoryLimit&) = delete;
  FixedMemoryLimit& operator=(const FixedMemoryLimit&) = delete;
};
