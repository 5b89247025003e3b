// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/DecodedPicture.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "decoding/Decoder.h"
#include "picture/RowStrips.h"
#include "picture/StripLayout.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/FileIO.h"
#include "platform/system/FileIdentity.h"
#include "platform/system/SysUtils.h"

namespace decoding {

namespace {

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

}  // namespace

struct DecodedPicture::State {
  std::string fileName;
  std::unique_ptr<InputFile> file;
  std::optional<FileIdentity> identity;  // none where the file could not be found
  const Decoder* decoder = nullptr;
  const char* format = nullptr;
  Header header;
  picture::RowPlacement placement{0, 0, 1};
  picture::WarnFunction warn;
  std::vector<std::string> flawsTold;

  [[noreturn]] void Unreadable(const std::string& reason) const {
    throw EFOpenError("Cannot read file " + Quoted(fileName) + (format ? std::string(" as ") + format : "") + ": " +
                      reason);
  }

  void CheckUnchanged() const {
    if (!identity || !identity->Unchanged(fileName)) {
      throw EFOpenError("Cannot read file " + Quoted(fileName) + ": it changed while it was read");
    }
  }

  // Decodes the picture from the top, handing each row to row until it says
  // stop. Its flaws are told only once it has decoded: a picture refused
  // gives its reason alone.
  void Decode(const RowFunction& row) {
    std::string reason;
    std::vector<std::string> flaws;
    const FlawFunction flaw = [&](const std::string& text) { flaws.push_back(text); };
    if (!decoder->Decode(file->Descriptor(), format, header, row, flaw, reason)) Unreadable(reason);
    CheckUnchanged();
    for (const std::string& text : flaws) {
      if (std::find(flawsTold.begin(), flawsTold.end(), text) != flawsTold.end()) continue;
      flawsTold.push_back(text);
      if (warn) warn("cut all the same, as no pixel is lost: " + text, "");
    }
  }
};

std::unique_ptr<DecodedPicture> DecodedPicture::Open(const std::string& fileName, picture::WarnFunction warn) {
  auto state = std::make_unique<State>();
  state->fileName = fileName;
  state->warn = std::move(warn);
  // Taken before opening, so that a change made in between shows later.
  state->identity = FileIdentity::Of(fileName);
  state->file = std::make_unique<InputFile>(fileName, std::numeric_limits<std::size_t>::max());
  try {
    state->decoder = &TheDecoder();
  } catch (const std::runtime_error& error) {
    throw EFOpenError("Cannot open " + Quoted(fileName) + ": " + error.what());
  }
  std::string reason;
  if (!state->decoder->Identify(state->file->Descriptor(), state->format, reason)) state->Unreadable(reason);
  if (!state->format) {
    const std::string extension = ExtensionOf(fileName);
    throw EInvalidGraphic("Cannot open " + Quoted(fileName) + ": " +
                          (extension.empty() ? std::string("the file name has no extension and")
                                             : "unknown picture file extension \"." + extension + "\" and") +
                          " no picture format we read in it; " + state->decoder->FormatsRead());
  }
  if (!state->decoder->ReadHeader(state->file->Descriptor(), state->format, state->header, reason)) {
    state->Unreadable(reason);
  }
  state->placement = picture::RowPlacement(state->header.width, state->header.height, state->header.orientation);
  return std::unique_ptr<DecodedPicture>(new DecodedPicture(std::move(state)));
}

DecodedPicture::DecodedPicture(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodedPicture::~DecodedPicture() = default;

int DecodedPicture::Width() const { return state_->placement.ShownWidth(); }
int DecodedPicture::Height() const { return state_->placement.ShownHeight(); }
const char* DecodedPicture::FormatName() const { return state_->format; }
bool DecodedPicture::Turned() const { return state_->placement.Transposed(); }
int DecodedPicture::PagesLeftOut() const { return state_->header.pages - 1; }

TColor DecodedPicture::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return -1;
  const std::pair<int, int> decoded = state_->placement.Decoded(x, y);
  const int decodedX = decoded.first;
  const int decodedY = decoded.second;
  TColor colour = -1;
  state_->Decode([&](int row, const std::uint8_t* bgr) {
    if (row < decodedY) return true;
    const std::uint8_t* pixel = bgr + std::size_t{3} * static_cast<std::size_t>(decodedX);
    colour = static_cast<TColor>(pixel[2] | (pixel[1] << 8) | (pixel[0] << 16));
    return false;
  });
  return colour;
}

picture::Bounds DecodedPicture::KeptBounds(const picture::BorderColour& colour) const {
  const int width = state_->placement.DecodedWidth();
  const int height = state_->placement.DecodedHeight();
  if (colour.Matchless()) return picture::Bounds{0, 0, Width(), Height()};
  // In the decoded rows' own terms, then turned as they are shown: the
  // border is the same whichever way the picture stands.
  int left = width;
  int rightBorder = width;
  int firstMixed = height;
  int lastMixed = -1;
  state_->Decode([&](int y, const std::uint8_t* bgr) {
    int lead = 0;
    while (lead < width && colour.MatchesBgr(bgr + std::size_t{3} * static_cast<std::size_t>(lead))) ++lead;
    left = std::min(left, lead);
    if (lead == width) return true;
    firstMixed = std::min(firstMixed, y);
    lastMixed = y;
    int trail = 0;
    while (colour.MatchesBgr(bgr + std::size_t{3} * static_cast<std::size_t>(width - 1 - trail))) ++trail;
    rightBorder = std::min(rightBorder, trail);
    return true;
  });
  if (lastMixed < 0) throw picture::NothingLeftError(colour.Colour());
  return state_->placement.ShownBounds(picture::Bounds{left, firstMixed, width - rightBorder, lastMixed + 1});
}

void DecodedPicture::CutIntoStrips(const picture::Bounds& kept, const std::string& pathText,
                                   const picture::WarnFunction& warn, const picture::CutSettings& settings) const {
  const int stripWidth = settings.stripWidth;
  const picture::StripLayout layout = picture::CutLayout(settings, kept.right - kept.left, kept.bottom - kept.top);
  if (layout.Width() < stripWidth) warn(picture::NarrowWarning(stripWidth), "Fehler");
  if (layout.Strips() == 0) return;
  // Every strip is in flight at once, whatever the open-file limit: the picture is decoded once.
  picture::RowStrips strips(state_->placement, kept, 0, layout.Strips(), pathText, settings);
  state_->Decode([&](int y, const std::uint8_t* bgr) {
    strips.Row(y, bgr);
    return true;
  });
  strips.Commit(settings);
}

}  // namespace decoding
