// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The main window's layout: its settings and its controls in order.
#pragma once

#include "platform/widgets/FormDescription.h"

namespace unit1 {

// Each row names its parent, and a parent's row stands before those of its children; left and top
// count from the parent, so Button3 at 4, 88 lies inside GroupBox2. Tab orders count separately
// within each parent, which is why GroupBox1 and Button3 both have 0. The names must match the
// strings TForm1's constructor passes to FindControl. Image2 is hidden and only lends its picture
// to the cutting and border-clearing commands.
inline constexpr ControlDescription kControls[] = {
    // name, class, parent, left, top, width, height, caption, tab order, options
    {"Image2", ControlClass::Image, "Form1", 8, 320, 105, 105, nullptr, kNoTabStop, coHidden},
    {"GroupBox1", ControlClass::GroupBox, "Form1", 0, 0, 401, 265, "Image", 0, coNone},
    {"Image1", ControlClass::Image, "GroupBox1", 8, 16, 385, 241, nullptr, kNoTabStop, coNone},
    {"Edit1", ControlClass::Edit, "Form1", 0, 272, 393, 21, "", 1, coNoAutoSelect},
    {"Button1", ControlClass::Button, "Form1", 400, 272, 35, 21, "...", 2, coNone},
    {"Button2", ControlClass::Button, "Form1", 0, 296, 505, 21, "Cut Image", 3, coNone},
    {"GroupBox2", ControlClass::GroupBox, "Form1", 408, 0, 97, 265, "Command", 4, coNone},
    {"Shape1", ControlClass::Shape, "GroupBox2", 4, 32, 89, 25, nullptr, kNoTabStop, coNone},
    {"Label1", ControlClass::Label, "GroupBox2", 10, 16, 63, 13, "Transparent :", kNoTabStop, coAutoSize},
    {"Label3", ControlClass::Label, "GroupBox2", 8, 64, 24, 13, "Color", kNoTabStop, coAutoSize},
    {"Button3", ControlClass::Button, "GroupBox2", 4, 88, 89, 17, "Clear Border", 0, coNone},
    {"Button4", ControlClass::Button, "Form1", 440, 272, 67, 21, "Open", 5, coNone},
    {"OpenPictureDialog1", ControlClass::OpenPictureDialog, "Form1", 0, 0, 0, 0, nullptr, kNoTabStop, coNone},
};

// The name is the parent that the top-level rows above give, so change them together. The client
// area just holds the visible controls: Button4 ends at 440 + 67 = 507 of 509, Button2 at 296 + 21
// = 317 of 319.
inline constexpr FormDescription kForm1{
    .name = "Form1",
    .caption = "Velmora",
    .left = 178,
    .top = 135,
    .clientWidth = 509,
    .clientHeight = 319,
    .fontPoints = 8,
    .designFontHeight = 13,
    .controls = kControls,
};

}  // namespace unit1
