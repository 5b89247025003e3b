// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cutting the working picture into numbered strips of StripWidth pixels.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "picture/CutBudget.h"
#include "picture/StripLayout.h"
#include "platform/graphics/Graphics.h"

class LockFile;
class ReplacedFileReleaser;

namespace picture {

inline constexpr int StripWidth = 44;

// Shows a modal message with one OK button and returns when it is dismissed.
using WarnFunction = std::function<void(const std::string& text, const std::string& caption)>;

// pathText + ".part" + number + ".bmp".
std::string StripFileName(const std::string& pathText, int number);

// The hidden file beside the strips that a cut of them holds while it runs:
// "." + the file name of pathText + ".velmora-lock", or, where that name would
// be too long for the folder, one made from a hash of it.
std::string StripsLockName(const std::string& pathText);

// Holds the strips named after pathText for one cut, the window's or
// velmora-cut's: until it is dropped, no other cut of them, in this process or
// another, writes or removes them.
class StripsLock {
 public:
  // Throws EFCreateError naming the strips when another cut holds them, and
  // naming the first strip, with the reason, when the lock file cannot be
  // made. Where the strips' folder is
  // missing there is nothing to hold: the cut fails at its first strip.
  explicit StripsLock(const std::string& pathText);
  // The same for strips of any names, held through the lock file lockName;
  // the message names firstStrip, as it is to be shown.
  StripsLock(const std::string& lockName, const std::string& firstStrip);
  ~StripsLock();
  StripsLock(const StripsLock&) = delete;
  StripsLock& operator=(const StripsLock&) = delete;

 private:
  std::unique_ptr<LockFile> file_;
};

// How a cut may differ from the window's, which takes the defaults.
struct CutSettings {
  int stripWidth = StripWidth;  // 1 or more
  // Columns each strip shares with the one before, below stripWidth.
  int overlap = 0;
  LastStrip last = LastStrip::kPad;
  // The name of strip `number` (from 1) of `strips`; null for
  // StripFileName(pathText, number).
  std::function<std::string(int number, int strips)> stripName;
  // The threads, band bytes and open files the cut may take; by default the
  // window's, one job's on this machine, asked of the system as the settings are made.
  CutBudget budget = MachineCutBudget(1);
  // Called just before strip `number` of `strips` takes its name; what it
  // throws fails that strip. Null for nothing.
  std::function<void(int number, int strips)> stripNaming;
  // Called on the cutting thread each time a strip has its name, with its size in bytes.
  std::function<void(std::size_t bytes)> stripWritten;
  // Lets go of the files the strips replace; null for one of the cut's own,
  // sized by the budget.
  // A batch shares one, so that its threads start once, not once a picture.
  ReplacedFileReleaser* releaser = nullptr;
};

// The strips a cut of a picture width x height gives, as the settings ask.
StripLayout CutLayout(const CutSettings& settings, int width, int height);

// The warning for a picture narrower than a strip.
std::string NarrowWarning(int stripWidth = StripWidth);

// Pads the working picture at the right with white to (W div 44 + 1) strips
// and saves each strip, through the scratch picture, as a BMP named after
// pathText. A picture narrower than a strip is warned of first, then cut all
// the same. Stops at the first strip that cannot be saved; those before stay.
// With settings, the strips are settings.stripWidth wide instead of 44.
void CutIntoStrips(TPicture& working, TPicture& scratch, const std::string& pathText, const WarnFunction& warn,
                   const CutSettings& settings = {});

}  // namespace picture
