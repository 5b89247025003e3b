// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Builds a window and its controls from a form description.
#pragma once

#include <QWidget>

#include "platform/widgets/FormDescription.h"

// Sets up the window (caption, place, fixed client size, font, colour,
// title-bar buttons) and makes its controls in the description's order, with
// sizes scaled by the ratio of the font's height on this screen to its
// designed height, and the keyboard order given by their tab orders.
void BuildForm(QWidget& form, const FormDescription& description);

// The ratio by which sizes are scaled, as numerator and denominator.
struct LayoutScale {
  int numerator = 1;
  int denominator = 1;
  int operator()(int value) const;
};
LayoutScale ScaleForFont(const QFont& font, int designFontHeight);
