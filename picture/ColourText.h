// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Colour values as text, as the window's label shows them.
#pragma once

#include <string>

#include "platform/graphics/Graphics.h"

namespace picture {

// The signed decimal text of a colour value: "16777215" for white, "-1" for a
// point outside the picture.
std::string ColourText(TColor colour);

// The colour a text names: an integer in decimal or as "$" and hexadecimal,
// after optional leading spaces and a sign; white for anything else, such as
// the label's first caption "Color".
TColor ColourFromText(const std::string& text);

}  // namespace picture
