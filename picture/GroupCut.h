// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cutting a picture's rows into strips a group of strips at a time: each
// worker thread takes the next group, fills its strips' rows from a span of
// every row, and writes them under temporary names, while this thread names
// them in order. The BMP read by rows and the picture in memory both cut
// through here, so their strips are the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "picture/StripLayout.h"
#include "picture/Strips.h"

namespace picture {

// Hands row i (0 is the top) of the picture as the blue, green, red bytes of
// the span of columns asked for.
using RowPut = std::function<void(int i, const std::uint8_t* bgr)>;
// Calls put for every row from `from` to `to` - 1, in any order, with the
// `columns` pixels from column x0. Each worker has one of its own.
using SpanReader = std::function<void(int x0, int columns, int from, int to, const RowPut& put)>;

// The memory the groups being filled take together, by default.
inline constexpr std::size_t kGroupBytes = std::size_t{40} << 20;

// Cuts the layout's picture into its strips named after pathText, reading it
// through readers made by makeReader (called on this thread, once a worker).
// Groups being filled take at most about groupBytes together; a strip larger
// than that is filled and written a band of rows at a time, so memory stays
// bounded whatever the strip's size. Stops at the first strip that cannot be
// saved: no later strip takes its name. Returns that strip's index, with its
// error, or the number of strips.
int CutGroups(const StripLayout& layout, const std::string& pathText, std::size_t groupBytes,
              const CutSettings& settings, const std::function<SpanReader()>& makeReader, std::exception_ptr& error);

}  // namespace picture
