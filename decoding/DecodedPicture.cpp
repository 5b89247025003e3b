// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/DecodedPicture.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "decoding/DecodedBands.h"
#include "decoding/Decoder.h"
#include "picture/StripBands.h"
#include "picture/StripLayout.h"
#include "picture/TurnedStrips.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/FileIO.h"
#include "platform/system/FileIdentity.h"
#include "platform/system/SysUtils.h"

namespace decoding {

namespace {

// Opens a picture through the Decoder and answers for its size, its pixels, the rectangle inside
// its border and its strips. Open fills a State with the file, its format, header and placement,
// which the later calls share. Whatever needs pixels starts a new Pull, which decodes from the top
// again and passes the rows on one after another. A Pull must be finished before its result
// counts, since Finish is where an incomplete decoding or a changed file throws. Decoded
// coordinates are turned into shown ones, and back, by the placement.
std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

// The rows of a decoded picture's two bands in hand, 4 MiB each: big enough
// that each strip gets a few large writes, small enough to stay out of the
// way; less where the budget's band bytes are fewer.
constexpr std::size_t kDecodedBandBytes = std::size_t{8} << 20;

}  // namespace

// The const methods of DecodedPicture can still change this through their pointer, as Tell does
// when it adds to flawsTold.
struct DecodedPicture::State {
  std::string fileName;
  std::unique_ptr<InputFile> file;
  std::optional<FileIdentity> identity;  // none where the file could not be found
  const Decoder* decoder = nullptr;
  // Null until Identify sets it, and until then Unreadable leaves the format out of its message.
  const char* format = nullptr;
  Header header;
  // Holds no real size until Open has read the header and replaces it.
  picture::RowPlacement placement{0, 0, 1};
  picture::WarnFunction warn;
  int threads = 1;  // that share each band's colour conversion
  // Kept here and not in Pull, so that a flaw met again in a later decoding of the same picture is
  // not told twice.
  std::vector<std::string> flawsTold;

  [[noreturn]] void Unreadable(const std::string& reason) const {
    throw EFOpenError("Cannot read file " + Quoted(fileName) + (format ? std::string(" as ") + format : "") + ": " +
                      reason);
  }

  void CheckUnchanged() const {
    // A file without an identity counts as changed, as there is nothing to compare it with.
    if (!identity || !identity->Unchanged(fileName)) {
      throw EFOpenError("Cannot read file " + Quoted(fileName) + ": it changed while it was read");
    }
  }

  // Tells the flaws of a decoding that succeeded, each once.
  void Tell(const std::vector<std::string>& flaws) {
    for (const std::string& text : flaws) {
      if (std::find(flawsTold.begin(), flawsTold.end(), text) != flawsTold.end()) continue;
      flawsTold.push_back(text);
      // The flaw is already recorded at this point, whether or not there is a function to tell it
      // to.
      if (warn) warn("cut all the same, as no pixel is lost: " + text, "");
    }
  }
};

namespace {

// One decoding of the picture from the top. Its flaws are told only once it
// has finished: a picture refused gives its reason alone.
class Pull final : public DecodedRows {
 public:
  // The body runs after flaws_ and flaw_ are built, so the decoder can report a flaw while it is
  // still opening.
  explicit Pull(DecodedPicture::State& state) : state_(state) {
    std::string reason;
    decoding_ = state.decoder->Open(state.file->Descriptor(), state.format, state.header, flaw_, state.threads, reason);
    if (!decoding_) state.Unreadable(reason);
  }

  void Next(int count, std::uint8_t* const* rows) override {
    std::string reason;
    if (!decoding_->Next(count, rows, reason)) state_.Unreadable(reason);
  }
  void Finish() override {
    std::string reason;
    if (!decoding_->Finish(reason)) state_.Unreadable(reason);
    // Comes before Tell, so a file that changed throws before any flaw is told.
    state_.CheckUnchanged();
    state_.Tell(flaws_);
  }
  void CheckUnchanged() const override { state_.CheckUnchanged(); }

 private:
  DecodedPicture::State& state_;
  std::vector<std::string> flaws_;
  // Captures this, so a Pull has to stay where it was built. Declared before decoding_, it is
  // destroyed after it and is there for as long as the decoding is.
  const FlawFunction flaw_ = [this](const std::string& text) { flaws_.push_back(text); };
  std::unique_ptr<Decoding> decoding_;
};

}  // namespace

std::unique_ptr<DecodedPicture> DecodedPicture::Open(const std::string& fileName, picture::WarnFunction warn,
                                                     int threads) {
  auto state = std::make_unique<State>();
  state->fileName = fileName;
  state->warn = std::move(warn);
  state->threads = threads;
  // Taken before opening, so that a change made in between shows later.
  state->identity = FileIdentity::Of(fileName);
  state->file = std::make_unique<InputFile>(fileName, std::numeric_limits<std::size_t>::max());
  try {
    state->decoder = &TheDecoder();
  } catch (const std::runtime_error& error) {
    // Thrown again as an open error, so that the message names the file.
    throw EFOpenError("Cannot open " + Quoted(fileName) + ": " + error.what());
  }
  std::string reason;
  // A false result is a failure with a reason. Success with format still null means that nothing
  // in the file was recognised, which gets the longer message below.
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
// A header with 3 pages gives 2, and one with a single page gives 0.
int DecodedPicture::PagesLeftOut() const { return state_->header.pages - 1; }

TColor DecodedPicture::PixelAt(int x, int y) const {
  // -1 stands for a point outside the picture, and is returned without decoding anything.
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return -1;
  // x and y are as shown, so they are turned into the decoder's own row and column first.
  const auto [decodedX, decodedY] = state_->placement.Decoded(x, y);
  std::vector<std::uint8_t> row(std::size_t{3} * static_cast<std::size_t>(state_->placement.DecodedWidth()));
  std::uint8_t* const rows[] = {row.data()};
  Pull pull(*state_);
  // The rows down to it, and no further.
  for (int decoded = 0; decoded <= decodedY; ++decoded) pull.Next(1, rows);
  pull.Finish();
  const std::uint8_t* pixel = row.data() + std::size_t{3} * static_cast<std::size_t>(decodedX);
  // The bytes are blue, green, red, and red goes lowest: 0x10, 0x20, 0x30 become 0x102030.
  return static_cast<TColor>(pixel[2] | (pixel[1] << 8) | (pixel[0] << 16));
}

picture::Bounds DecodedPicture::KeptBounds(const picture::BorderColour& colour) const {
  const int width = state_->placement.DecodedWidth();
  const int height = state_->placement.DecodedHeight();
  // A colour that can match nothing leaves no border to find, so the whole picture is kept without
  // decoding it.
  if (colour.Matchless()) return picture::Bounds{0, 0, Width(), Height()};
  // In the decoded rows' own terms, then turned as they are shown: the
  // border is the same whichever way the picture stands.
  int left = width;
  int rightBorder = width;
  int firstMixed = height;
  // Stays -1 if no row has a pixel of another colour.
  int lastMixed = -1;
  std::vector<std::uint8_t> row(std::size_t{3} * static_cast<std::size_t>(width));
  std::uint8_t* const rows[] = {row.data()};
  const std::uint8_t* bgr = row.data();
  Pull pull(*state_);
  for (int y = 0; y < height; ++y) {
    pull.Next(1, rows);
    int lead = 0;
    while (lead < width && colour.MatchesBgr(bgr + std::size_t{3} * static_cast<std::size_t>(lead))) ++lead;
    // A row wholly of the border colour has lead equal to width, so it never narrows the result.
    left = std::min(left, lead);
    // Such a row must be skipped: the count from the right has no bound of its own, and stops only
    // because some pixel in the row does not match.
    if (lead == width) continue;
    firstMixed = std::min(firstMixed, y);
    lastMixed = y;
    int trail = 0;
    while (colour.MatchesBgr(bgr + std::size_t{3} * static_cast<std::size_t>(width - 1 - trail))) ++trail;
    rightBorder = std::min(rightBorder, trail);
  }
  pull.Finish();
  // Tested after Finish, so a picture that cannot be read properly is reported as that and not as
  // empty.
  if (lastMixed < 0) throw picture::NothingLeftError(colour.Colour());
  // Right and bottom are exclusive. In a picture 10 wide with borders of 2 and 3, left is 2 and
  // right is 7; mixed rows 1 to 5 give top 1 and bottom 6.
  return state_->placement.ShownBounds(picture::Bounds{left, firstMixed, width - rightBorder, lastMixed + 1});
}

void DecodedPicture::CutIntoStrips(const picture::Bounds& kept, const std::string& pathText,
                                   const picture::WarnFunction& warn, const picture::CutSettings& settings) const {
  const int stripWidth = settings.stripWidth;
  const picture::StripLayout layout = picture::CutLayout(settings, kept.right - kept.left, kept.bottom - kept.top);
  if (layout.Width() < stripWidth) warn(picture::NarrowWarning(stripWidth), "Fehler");
  // Returns before a Pull is made, so a cut without strips decodes nothing.
  if (layout.Strips() == 0) return;
  // Every strip is in flight at once, whatever the open-file limit: the picture is decoded once.
  Pull pull(*state_);
  // Holds pull by reference, which is sound because pull is declared first and outlives the strips
  // and the call to Commit.
  const std::function<void()> verify = [&pull] { pull.CheckUnchanged(); };
  // With the axes swapped, a decoded row is a column of the picture shown and cannot be served as
  // a band. TurnedStrips is given all the decoded rows instead, those outside the kept rectangle
  // included, each with its index.
  if (Turned()) {
    picture::TurnedStrips strips(state_->placement, kept, pathText, settings);
    std::vector<std::uint8_t> row(std::size_t{3} * static_cast<std::size_t>(state_->placement.DecodedWidth()));
    std::uint8_t* const rows[] = {row.data()};
    for (int y = 0; y < state_->placement.DecodedHeight(); ++y) {
      pull.Next(1, rows);
      strips.Row(y, row.data());
    }
    // Finishing first means that a decoding that fails throws before Commit is reached.
    pull.Finish();
    strips.Commit(settings, verify);
    return;
  }
  // No Finish is needed on this path, as DecodedBands calls it once the last kept row is loaded,
  // or in Verify at the latest.
  DecodedBands bands(pull, state_->placement, kept);
  std::exception_ptr error;
  // The smaller limit wins: a budget of 2 MiB replaces the usual 8 MiB. A failure comes back
  // through error and is thrown again below, so the caller sees the original exception.
  picture::CutInBands(layout, pathText, settings, bands, std::min(kDecodedBandBytes, settings.budget.bandBytes), error);
  if (error) std::rethrow_exception(error);
}

}  // namespace decoding
