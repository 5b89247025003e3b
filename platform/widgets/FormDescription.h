// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A window's layout as data: the window's settings and one row per control.
#pragma once

#include <span>

enum class ControlClass { GroupBox, Image, Edit, Button, Shape, Label, OpenPictureDialog };

// Settings beyond place, size and caption.
enum ControlOption : unsigned {
  coNone = 0,
  coHidden = 1u << 0,
  coNoAutoSelect = 1u << 1,  // an edit box that keeps the caret where it is on focus
  coAutoSize = 1u << 2,      // a label that fits its caption
};

inline constexpr int kNoTabStop = -1;

struct ControlDescription {
  const char* name;
  ControlClass kind;
  const char* parent;  // the window's own name, or a group box's
  int left;
  int top;
  int width;
  int height;
  const char* caption;  // a caption, or an edit box's text
  int tabOrder;         // among the parent's controls, or kNoTabStop
  unsigned options;
};

struct FormDescription {
  const char* name;
  const char* caption;
  int left;  // the window's place on the screen, never scaled
  int top;
  int clientWidth;
  int clientHeight;
  int fontPoints;  // the system's sans-serif at this size
  // The font's height in pixels at which the sizes above were designed: the
  // layout is scaled by the ratio of the font's real height to this one.
  int designFontHeight;
  std::span<const ControlDescription> controls;
};
