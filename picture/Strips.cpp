// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/Strips.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "picture/StripBands.h"
#include "picture/StripLayout.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/system/LockFile.h"
#include "platform/system/SysUtils.h"

namespace picture {

namespace {

// The working picture's rows, in memory.
class PixelRows final : public BandSource {
 public:
  explicit PixelRows(const PixelBuffer& pixels) : pixels_(pixels) {}
  RowFormat Format() const override { return RowFormat::kPixels; }
  // The rows are in memory already: a band of them costs nothing to hold,
  // so bands are as tall as a strip's piece allows, mostly the whole strip.
  std::size_t RowBytes() const override { return 0; }
  void Load(int from, int to, int, std::vector<const std::uint8_t*>& rows) override {
    for (int y = from; y < to; ++y) rows[static_cast<std::size_t>(y - from)] = reinterpret_cast<const std::uint8_t*>(pixels_.Row(y));
  }
  // The window holds the picture still while it is cut.
  void Verify() override {}

 private:
  const PixelBuffer& pixels_;
};

// A picture without pixels gives empty strip files, as saving an empty
// bitmap does; returns the index of the first that fails, or count.
int WriteEmptyStrips(const std::string& pathText, int count, const CutSettings& settings, std::exception_ptr& error) {
  for (int k = 0; k < count; ++k) {
    try {
      PendingFile file(settings.stripName ? settings.stripName(k + 1, count) : StripFileName(pathText, k + 1), nullptr,
                       0, Flush::kNo, HiddenName::kOfTheFile);
      if (settings.stripNaming) settings.stripNaming(k + 1, count);
      file.Commit();
      if (settings.stripWritten) settings.stripWritten(0);
    } catch (...) {
      error = std::current_exception();
      return k;
    }
  }
  return count;
}

}  // namespace

std::string StripFileName(const std::string& pathText, int number) {
  return pathText + ".part" + std::to_string(number) + ".bmp";
}

std::string StripsLockName(const std::string& pathText) { return HiddenNameBeside(pathText, "lock"); }

namespace {

// The window's first strip, in the quotes its messages give a name.
std::string QuotedFirstStrip(const std::string& pathText) {
  std::string quoted(1, '"');
  quoted += StripFileName(pathText, 1);
  quoted += '"';
  return quoted;
}

}  // namespace

StripsLock::StripsLock(const std::string& pathText)
    : StripsLock(StripsLockName(pathText), QuotedFirstStrip(pathText)) {}

StripsLock::StripsLock(const std::string& lockName, const std::string& firstStrip) {
  try {
    file_ = LockFile::TryHold(lockName);
  } catch (const EFCreateError& error) {
    const std::string folder = std::filesystem::path(lockName).parent_path().string();
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    // The user asked for the strips, not for the hidden file beside them: the
    // message names the first, with the lock's reason.
    const std::string lockPart = "\"" + lockName + "\": ";
    const std::string message = error.Message();
    const std::size_t reason = message.find(lockPart);
    if (reason == std::string::npos) throw;
    std::string named = "Cannot create file ";
    named += firstStrip;
    named += ": ";
    named += message.substr(reason + lockPart.size());
    throw EFCreateError(named);
  }
  if (!file_) {
    std::string message = "Cannot cut into ";
    message += firstStrip;
    message += " and on: another cut of these strips is running";
    throw EFCreateError(message);
  }
}

StripsLock::~StripsLock() = default;

StripLayout CutLayout(const CutSettings& settings, int width, int height) {
  return StripLayout(settings.stripWidth, width, height, settings.overlap, settings.last);
}

std::string NarrowWarning(int stripWidth) {
  return "Dieses Bild ist nicht >=" + std::to_string(stripWidth) + " Pixel breit";
}

void CutIntoStrips(TPicture& working, TPicture& scratch, const std::string& pathText, const WarnFunction& warn,
                   const CutSettings& settings) {
  const int stripWidth = settings.stripWidth;
  const int width = working.Width();
  if (width < stripWidth) warn(NarrowWarning(stripWidth), "Fehler");
  const int lastStrip = width / stripWidth;

  TBitmap& source = working.Bitmap();
  const int height = source.Height();
  // The window's strips are the settings' defaults; velmora-cut may ask for
  // others. Laid out first: strips too large leave the pictures as they were.
  const StripLayout layout = CutLayout(settings, width, height);
  TBitmap& strip = scratch.Bitmap();
  // The scratch picture may share the working picture's pixels (after a
  // crop): it lets go of them first so that the padding widens in place.
  strip = TBitmap();
  // The working picture keeps its padding, as the window shows it; strips
  // wider than the room its rows keep are padded as they are written.
  const int padded = (lastStrip + 1) * stripWidth;
  if (PixelBuffer::CanHold(padded, height) || height == 0) source.SetWidth(padded);
  // Both sides at once: the scratch picture never passes through a size that
  // mixes the old picture's width with the new one's height.
  strip.SetSize(stripWidth, height);

  // Each strip is encoded straight from the working picture; only the last
  // one tried is left in the scratch picture.
  std::exception_ptr error;
  const PixelBuffer& pixels = source.Pixels();
  PixelRows rows(pixels);
  const int tried = pixels.Empty() ? WriteEmptyStrips(pathText, layout.Strips(), settings, error)
                                   : CutInBands(layout, pathText, settings, rows, settings.budget.bandBytes, error);
  const int last = std::min(tried, lastStrip);
  strip.Canvas().CopyRect(TRect{0, 0, stripWidth, height}, source.Canvas(),
                          TRect{last * stripWidth, 0, (last + 1) * stripWidth, height});
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
