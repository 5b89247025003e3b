// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/ColourText.h"

#include "platform/system/SysUtils.h"

namespace picture {

std::string ColourText(TColor colour) { return std::to_string(colour); }

TColor ColourFromText(const std::string& text) { return StrToIntDef(text, clWhite); }

}  // namespace picture
