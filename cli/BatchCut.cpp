// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/BatchCut.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/JsonText.h"
#include "cli/Progress.h"
#include "cli/ShownNames.h"
#include "cli/StaleStrips.h"
#include "cli/StripClaims.h"
#include "cli/StripFolders.h"
#include "cli/StripNameClashes.h"
#include "cli/StripPlaces.h"
#include "decoding/DecodedPicture.h"
#include "picture/BorderClearing.h"
#include "picture/ColourText.h"
#include "picture/StreamCut.h"
#include "picture/StripLayout.h"
#include "picture/Strips.h"
#include "platform/graphics/Graphics.h"
#include "platform/image/PixelBuffer.h"
#include "platform/system/FileIO.h"
#include "platform/system/SysUtils.h"

namespace cli {

namespace {

constexpr const char* kProgram = "velmora-cut: ";

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// What became of one picture.
struct Report {
  std::size_t index = 0;  // among the pictures
  std::string path;
  std::string stem;  // strip names are built from it
  std::string format;    // "BMP", "PNG"..., once known
  int pagesLeftOut = 0;  // pages or frames after the first
  int stripWidth = 0;
  std::optional<int> loadedWidth;
  std::optional<int> loadedHeight;
  std::optional<picture::Bounds> kept;  // with --clear-border, once cleared
  std::optional<int> cutWidth;          // the size cut, once the cut is through
  std::optional<int> cutHeight;
  int strips = 0;  // strips that have their names
  int stripsCut = 0;  // the strips the cut gives, once known
  int stripsPlanned = 0;  // those of its whole width, as counted before the batch
  StaleStrips stale;
  bool staleRemoved = false;
  std::vector<std::string> warnings;  // as the window words them
  std::string error;                  // empty when the picture was cut
  std::string messages;               // for standard error, in the order they arose
};

// The counts the progress line shows, shared by the jobs.
struct Counters {
  std::atomic<long long> strips{0};
  std::atomic<std::size_t> bytes{0};
};

// A strip is written a band of rows at a time, so its pixels need fit in
// memory only where it is filled whole.
void CheckStripMemory(int stripWidth, int height) {
  if (height <= 0) return;
  const picture::StripLayout strip(stripWidth, stripWidth, height);
  const auto pixelBytes = static_cast<std::int64_t>(strip.RowBytes() * static_cast<std::size_t>(height));
  const std::int64_t free = PixelBuffer::MemoryLimit();
  if (pixelBytes > free) {
    throw EOutOfResources("strips of " + SizeText(stripWidth, height) + " pixels would take " +
                          std::to_string(pixelBytes >> 20) + " MiB of memory each, and " + std::to_string(free >> 20) +
                          " MiB is free");
  }
}

// The kind of picture each of our own extensions names, as --json gives it.
std::string OwnFormat(const std::string& extension) {
  if (extension == "bmp") return "BMP";
  if (extension == "ico") return "ICO";
  if (extension == "emf") return "EMF";
  if (extension == "wmf") return "WMF";
  return "";
}

// The path of strip `number` of the picture's `strips`, as --name says;
// nothing where it climbs out of the output folder.
std::optional<std::string> StripPathOf(const Options& options, const std::string& picture, const std::string& stem,
                                       int number, int strips) {
  if (options.stripNames.IsDefault()) return picture::StripFileName(stem, number);
  return StripPath(options.stripNames, options.outputDir, picture, number, strips);
}

std::string StripNameOf(const Options& options, const Report& report, int number, int strips) {
  return StripPathOf(options, report.path, report.stem, number, strips).value_or(report.stem);
}

// Every strip path of the picture at once, read backwards.
StripPattern PatternOf(const Options& options, const Report& report) {
  if (options.stripNames.IsDefault()) return StripPattern(options.stripNames.Marked(report.stem));
  return StripPatternOf(options.stripNames, options.outputDir, report.path).value_or(StripPattern(report.stem));
}

// A name in a message of the picture layer, which quotes its names.
std::string QuotedName(const std::string& name) {
  std::string shown = ShownName(name);
  if (shown != name) return shown;
  shown.insert(shown.begin(), '"');
  shown += '"';
  return shown;
}

// The width the picture is cut at, known from its headers where they hold
// it, or nothing where it cannot be read.
std::optional<int> WidthToCut(const std::string& path) {
  try {
    if (OwnFormat(PictureExtension(path)).empty()) return decoding::DecodedPicture::Open(path)->Width();
    if (const std::optional<int> width = TPicture::WidthFromHeaders(path)) return width;
    TPicture picture;
    picture.LoadFromFile(path);
    return picture.Width();
  } catch (const std::exception&) {
    return std::nullopt;  // its cut says why
  }
}

class PictureCut {
 public:
  PictureCut(const Options& options, Report& report, picture::CutSettings settings)
      : options_(options), report_(report), settings_(std::move(settings)) {}

  // Cuts the picture; throws what the loading, clearing or cutting raises.
  void Run() {
    const std::string own = OwnFormat(PictureExtension(report_.path));
    if (own.empty()) {
      CutDecoded();
    } else if (!CutStreamed(own)) {
      CutLoaded(own);
    }
  }

  // The warning sink for the picture.
  picture::WarnFunction Warner() {
    return [this](const std::string& text, const std::string&) {
      report_.warnings.push_back(text);
      Message(text);
    };
  }

  void Message(const std::string& text) {
    report_.messages += kProgram + ShownName(report_.path) + ": " + ShownMessage(text, report_.path) + '\n';
  }

 private:
  // What --last drop leaves out of a picture width pixels wide, said before
  // its cut; strips too large for a BMP file are refused by their layout here.
  void CheckLayout(int width, int height) {
    const picture::StripLayout layout = picture::CutLayout(settings_, width, height);
    report_.stripsCut = layout.Strips();
    if (settings_.last != picture::LastStrip::kDrop) return;
    if (layout.Strips() == 0) {
      throw EInvalidOperation("it is " + std::to_string(width) + " pixels wide, narrower than a strip of " +
                              std::to_string(settings_.stripWidth) + ": with --last drop there is no strip to cut");
    }
    if (const int left = layout.ColumnsLeftOut(); left > 0) {
      Warner()(std::to_string(left) + (left == 1 ? " column" : " columns") +
                   " past the last whole strip " + (left == 1 ? "is" : "are") + " left out",
               "");
    }
  }

  std::string BorderColourText(const std::function<TColor(int, int)>& pixelAt) const {
    if (options_.pick) return picture::ColourText(pixelAt(options_.pick->x, options_.pick->y));
    return options_.colourText.value_or(picture::ColourText(clWhite));
  }

  // Cuts an uncompressed BMP straight from its rows, as loading it whole and
  // cutting it would; returns false for any other file, untouched.
  bool CutStreamed(const std::string& format) {
    if (format != "BMP") return false;
    const std::unique_ptr<picture::StreamedBmp> bmp = picture::StreamedBmp::Open(report_.path);
    if (!bmp) return false;
    report_.format = format;
    report_.loadedWidth = bmp->Width();
    report_.loadedHeight = bmp->Height();
    picture::Bounds kept{0, 0, bmp->Width(), bmp->Height()};
    if (options_.clearBorder) {
      kept = bmp->KeptBounds(BorderColourText([&](int x, int y) { return bmp->PixelAt(x, y); }), options_.tolerance);
      report_.kept = kept;
    }
    CheckLayout(kept.right - kept.left, kept.bottom - kept.top);
    bmp->CutIntoStrips(kept, report_.stem, Warner(), settings_.budget.bandBytes, settings_);
    report_.cutWidth = kept.right - kept.left;
    report_.cutHeight = kept.bottom - kept.top;
    return true;
  }

  // Any other picture, read by its content: decoded a band of rows at a time,
  // once to find the border and once more to cut.
  void CutDecoded() {
    const std::unique_ptr<decoding::DecodedPicture> picture =
        decoding::DecodedPicture::Open(report_.path, Warner(), settings_.budget.threads);
    report_.format = picture->FormatName();
    report_.loadedWidth = picture->Width();
    report_.loadedHeight = picture->Height();
    report_.pagesLeftOut = picture->PagesLeftOut();
    if (report_.pagesLeftOut > 0) {
      const int pages = report_.pagesLeftOut + 1;
      Warner()("only the first of its " + std::to_string(pages) + " pages or frames is cut; " +
                   std::to_string(report_.pagesLeftOut) + (report_.pagesLeftOut == 1 ? " is" : " are") + " left out",
               "");
    }
    picture::Bounds kept{0, 0, picture->Width(), picture->Height()};
    if (options_.clearBorder) {
      const std::string colourText = BorderColourText([&](int x, int y) { return picture->PixelAt(x, y); });
      kept = picture->KeptBounds(picture::BorderColour(picture::ColourFromText(colourText), options_.tolerance));
      report_.kept = kept;
    }
    // Only a picture that stands sideways fills its strips whole in memory.
    if (picture->Turned()) CheckStripMemory(options_.stripWidth, kept.bottom - kept.top);
    CheckLayout(kept.right - kept.left, kept.bottom - kept.top);
    picture->CutIntoStrips(kept, report_.stem, Warner(), settings_);
    report_.cutWidth = kept.right - kept.left;
    report_.cutHeight = kept.bottom - kept.top;
  }

  void CutLoaded(const std::string& format) {
    TPicture working;
    TPicture scratch;
    working.LoadFromFile(report_.path);
    report_.format = format;
    report_.loadedWidth = working.Width();
    report_.loadedHeight = working.Height();
    // The window cuts an icon or a metafile into empty strips; say so here.
    const char* withoutPixels = dynamic_cast<const TIcon*>(working.Graphic())       ? "an icon"
                                : dynamic_cast<const TMetafile*>(working.Graphic()) ? "a metafile"
                                                                                     : nullptr;
    if (options_.clearBorder) {
      const std::string colourText = BorderColourText([&](int x, int y) { return working.Canvas().Pixel(x, y); });
      report_.kept = picture::ClearBorder(working, scratch, colourText, options_.tolerance);
    }
    if (withoutPixels) Message(std::string(withoutPixels) + " has no pixels to cut: its strips are empty files");
    const int width = working.Width();
    const int height = working.Height();
    CheckLayout(width, height);
    picture::CutIntoStrips(working, scratch, report_.stem, Warner(), settings_);
    report_.cutWidth = width;
    report_.cutHeight = height;
  }

  const Options& options_;
  Report& report_;
  picture::CutSettings settings_;
};

// Makes the folders below the output folder that the picture's strip goes to,
// as mkdir -p does; none for a picture that is not there to be cut.
void MakeStripFolder(const Report& report, const std::string& strip, StripFolders::Cut& folders) {
  if (!FileExists(report.path)) return;
  folders.Reach(strip);
}

// Cuts one picture and deals with the strips an earlier cut left; never throws.
void CutOne(const Options& options, Report& report, picture::CutSettings settings, Counters& counters,
            StripClaims& claims, StripFolders& folders) {
  // Dropped last, once the lock file is gone from the folders it may empty.
  StripFolders::Cut stripFolders(folders);
  settings.stripWritten = [&](std::size_t bytes) {
    ++report.strips;
    ++counters.strips;
    counters.bytes += bytes;
  };
  // Each strip's name is checked as it is given: the count is the real one
  // now, and the files may have changed since the batch began.
  settings.stripName = [&](int number, int strips) {
    if (const std::optional<std::string> refusal = claims.Settle(report.index, strips)) {
      throw EInvalidOperation(*refusal);
    }
    std::string name = StripNameOf(options, report, number, strips);
    if (const std::optional<std::string> refusal = claims.Refusal(report.index, name)) {
      throw EInvalidOperation("strip " + std::to_string(number) + " not written: " + *refusal);
    }
    if (options.outputDir) stripFolders.Reach(name);
    return name;
  };
  // And again as it takes its name: a folder may have become a link meanwhile.
  if (options.outputDir) {
    settings.stripNaming = [&](int number, int strips) {
      stripFolders.Reach(StripNameOf(options, report, number, strips));
    };
  }
  PictureCut cut(options, report, std::move(settings));
  if (!report.error.empty()) {  // refused before the batch began
    cut.Message(report.error);
    return;
  }
  const StripPattern pattern = PatternOf(options, report);
  // Held until the older strips are dealt with too: no other cut may remove
  // or replace the strips of this one meanwhile, nor this one theirs.
  std::optional<picture::StripsLock> lock;
  try {
    try {
      // A cut of the same strips takes the same lock, whatever their number's width.
      const std::string lockName = pattern.LockName();
      if (options.outputDir) MakeStripFolder(report, lockName, stripFolders);
      lock.emplace(lockName, QuotedName(StripNameOf(options, report, 1, std::max(1, report.stripsPlanned))));
      cut.Run();
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("not enough memory for this picture");
    }
  } catch (const std::exception& error) {
    report.error = error.what();
    cut.Message(report.error);
    return;
  }
  // A name without the number is every strip's: there is none past it.
  if (!options.stripNames.Numbered()) return;
  const WrittenStrips written{
      pattern, [&](int number) { return StripNameOf(options, report, number, report.stripsCut); }, report.strips,
      [&](const std::string& path) { return claims.Refusal(report.index, path); }};
  // What a killed cut of these strips left is ours under the lock.
  RemoveLeftovers(written);
  report.stale = FindStaleStrips(written);
  if (report.stale.count == 0) return;
  if (!options.removeStale) {
    cut.Message(StaleStripsText(report.stale));
    return;
  }
  report.error = RemoveStaleStrips(report.stale, written.refusal);
  for (const std::string& path : report.stale.paths) stripFolders.Removed(path);
  report.staleRemoved = report.error.empty();
  if (!report.error.empty()) cut.Message(report.error);
}

// Whether --clear-border found a border to crop; unknown until it has run.
std::optional<bool> BorderFound(const Report& report) {
  if (!report.kept) return std::nullopt;
  return *report.kept != picture::Bounds{0, 0, *report.loadedWidth, *report.loadedHeight};
}

// The sentence for a picture cut.
std::string CutLine(const Options& options, const Report& report) {
  const int strips = report.strips;
  std::string line = ShownName(report.path) + ": " + std::to_string(strips) + (strips == 1 ? " strip of " : " strips of ") +
                     SizeText(report.stripWidth, *report.cutHeight) + " written, cut from " +
                     SizeText(*report.cutWidth, *report.cutHeight);
  if (options.clearBorder) {
    line += BorderFound(report).value_or(false)
                ? " (border cleared from " + SizeText(*report.loadedWidth, *report.loadedHeight) + ")"
                : " (no border found)";
  }
  return line + '\n';
}

std::string JsonNumber(const std::optional<int>& value) { return value ? std::to_string(*value) : "null"; }

std::string JsonLine(const Options& options, const Report& report) {
  // A template's names are not built from a stem.
  const std::string stem = options.stripNames.IsDefault() ? JsonString(report.stem) : std::string("null");
  std::string json = "{\"path\":" + JsonString(report.path) + ",\"strip_stem\":" + stem +
                     ",\"format\":" + (report.format.empty() ? std::string("null") : JsonString(report.format)) +
                     ",\"pages_left_out\":" + std::to_string(report.pagesLeftOut) +
                     ",\"width\":" + JsonNumber(report.loadedWidth) + ",\"height\":" + JsonNumber(report.loadedHeight) +
                     ",\"kept\":";
  if (report.kept) {
    const picture::Bounds& kept = *report.kept;
    json += "{\"left\":" + std::to_string(kept.left) + ",\"top\":" + std::to_string(kept.top) +
            ",\"right\":" + std::to_string(kept.right) + ",\"bottom\":" + std::to_string(kept.bottom) + "}";
  } else {
    json += "null";
  }
  const std::optional<bool> borderFound = BorderFound(report);
  json += ",\"border_found\":" + std::string(!borderFound ? "null" : *borderFound ? "true" : "false");
  const auto strip = [&](int number) {
    return number < 1 || number > report.strips ? std::string("null")
                                                : JsonString(StripNameOf(options, report, number, report.stripsCut));
  };
  json += ",\"strip_width\":" + std::to_string(report.stripWidth) + ",\"strips\":" + std::to_string(report.strips) +
          ",\"first_strip\":" + strip(1) + ",\"last_strip\":" + strip(report.strips) + ",\"strip_paths\":[";
  for (int k = 1; k <= report.strips; ++k) {
    if (k > 1) json += ',';
    json += strip(k);
  }
  json += "]"
          ",\"older_strips\":" + std::to_string(report.stale.count) +
          ",\"older_strips_removed\":" + (report.staleRemoved ? "true" : "false") + ",\"warnings\":[";
  for (std::size_t i = 0; i < report.warnings.size(); ++i) {
    if (i > 0) json += ',';
    json += JsonString(report.warnings[i]);
  }
  json += "],\"error\":" + (report.error.empty() ? std::string("null") : JsonString(report.error)) + "}\n";
  return json;
}

// What must hold before anything is cut; the message when it does not.
std::optional<std::string> BatchError(const Options& options) {
  if (options.outputDir) {
    const std::string& dir = *options.outputDir;
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
      return "output folder " + ShownName(dir) + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "output folder " + ShownName(dir) + ": " + std::strerror(ENOTDIR);
  }
  return std::nullopt;
}

// Every picture's strips are claimed before anything is cut, each counted the
// strips of its whole width, which clearing its border can only lessen; a name
// given twice is the message that stops the batch. A picture whose strips
// would replace a picture of the batch, by its name or through a link, is
// refused.
std::optional<std::string> ClaimError(const Options& options, std::vector<StripPlace>& places,
                                      std::vector<int>& counts, StripClaims& claims) {
  for (std::size_t i = 0; i < options.pictures.size(); ++i) {
    if (!places[i].refusal.empty()) continue;
    const std::string& path = options.pictures[i];
    if (!StripPathOf(options, path, places[i].stem, 1, 1)) {
      places[i].refusal = "not cut: --name gives its strips a path that climbs out of " + ShownName(*options.outputDir);
      continue;
    }
    if (const std::optional<int> width = WidthToCut(path)) {
      counts[i] = picture::StripLayout::CountStrips(*width, options.stripWidth, options.overlap, options.last);
    }
  }
  for (std::size_t i = 0; i < options.pictures.size(); ++i) {
    if (!places[i].refusal.empty()) continue;
    const std::optional<NameClash> clash = claims.Claim(i, counts[i]);
    if (!clash) continue;
    if (!options.stripNames.IsDefault()) return ClashText(options.stripNames, claims, *clash);
    // The default names are alike only for one picture given twice.
    return ShownName(options.pictures[clash->first.picture]) + " and " + ShownName(options.pictures[i]) +
           " would both write their strips as " + ShownName(places[clash->first.picture].stem) + ".part1.bmp and on";
  }
  for (std::size_t i = 0; i < options.pictures.size(); ++i) {
    if (!places[i].refusal.empty()) continue;
    if (std::optional<std::string> refusal = claims.PictureRefusal(i, counts[i])) places[i].refusal = std::move(*refusal);
  }
  return std::nullopt;
}

}  // namespace

int CutPictures(const Options& options, const BatchOutput& output) {
  std::ostream& out = output.out;
  std::ostream& err = output.err;
  std::vector<StripPlace> places = PlaceStrips(options);
  std::vector<int> counts(options.pictures.size(), 0);
  StripClaims claims(
      options.pictures,
      [&](std::size_t picture, int number, int strips) {
        return StripPathOf(options, options.pictures[picture], places[picture].stem, number, strips);
      },
      !options.stripNames.IsDefault());
  std::optional<std::string> error = BatchError(options);
  if (!error) error = ClaimError(options, places, counts, claims);
  if (error) {
    err << kProgram << *error << '\n';
    return 2;
  }
  if (options.colourText && !TryStrToInt(*options.colourText)) {
    const std::string& text = *options.colourText;
    err << kProgram << (ShownName(text) == text ? "'" + text + "'" : ShownName(text))
        << " is not a colour number: the border colour is white (" << picture::ColourText(clWhite) << ")\n";
  }

  const int pictures = static_cast<int>(options.pictures.size());
  // Without -j, a picture a core; the budget shares the cores, the open
  // files and the memory among the pictures cut at once.
  picture::CutSettings settings;
  settings.budget = picture::MachineCutBudget(std::min(options.jobs > 0 ? options.jobs : pictures, pictures));
  const int jobs = settings.budget.jobs;
  settings.stripWidth = options.stripWidth;
  settings.overlap = options.overlap;
  settings.last = options.last;
  ReplacedFileReleaser releaser(settings.budget.replacedHeld, settings.budget.releaserThreads);
  settings.releaser = &releaser;
  StripFolders folders(options.outputDir);

  std::vector<Report> reports(options.pictures.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    reports[i].index = i;
    reports[i].path = options.pictures[i];
    reports[i].stripsPlanned = counts[i];
    reports[i].stem = places[i].stem;
    reports[i].error = places[i].refusal;
    reports[i].stripWidth = options.stripWidth;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done(reports.size(), 0);  // guarded by mutex, as are the three below
  int next = 0;
  int picturesDone = 0;
  std::string current;
  Counters counters;

  const auto work = [&] {
    for (;;) {
      int index = 0;
      {
        const std::lock_guard lock(mutex);
        if (next >= pictures) return;
        index = next++;
        current = options.pictures[static_cast<std::size_t>(index)];
      }
      changed.notify_all();
      CutOne(options, reports[static_cast<std::size_t>(index)], settings, counters, claims, folders);
      {
        const std::lock_guard lock(mutex);
        done[static_cast<std::size_t>(index)] = 1;
        ++picturesDone;
      }
      changed.notify_all();
    }
  };

  ProgressLine progress(err, output.progress && !options.quiet, output.columns);
  int status = 0;
  {
    std::vector<std::jthread> workers;
    for (int j = 0; j < jobs; ++j) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        if (workers.empty()) throw;  // fewer jobs, as long as there is one
        break;
      }
    }
    // Reports go out in the order of the pictures, each as soon as it and
    // all before it are done.
    for (int shown = 0; shown < pictures;) {
      ProgressState state;
      bool ready = false;
      {
        std::unique_lock lock(mutex);
        // Woken for the next report, or now and then to redraw the progress line.
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return done[static_cast<std::size_t>(shown)] != 0; });
        ready = done[static_cast<std::size_t>(shown)] != 0;
        state.picturesDone = picturesDone;
        state.current = current;
      }
      for (; ready && shown < pictures;) {
        const Report& report = reports[static_cast<std::size_t>(shown)];
        progress.Clear();
        err << report.messages;
        err.flush();
        if (options.json) {
          out << JsonLine(options, report);
        } else if (!options.quiet && report.cutWidth) {
          out << CutLine(options, report);
        }
        out.flush();
        if (!report.error.empty()) status = 1;
        ++shown;
        const std::lock_guard lock(mutex);
        ready = shown < pictures && done[static_cast<std::size_t>(shown)] != 0;
      }
      if (shown < pictures) {
        state.pictures = pictures;
        state.strips = counters.strips;
        state.bytes = counters.bytes;
        progress.Draw(state);
      }
    }
  }
  progress.Clear();
  return status;
}

}  // namespace cli
