// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace cli {

namespace {

enum class OptionId { ClearBorder, Pick, Colour, Tolerance, Quiet, Width, OutputDir, RemoveStale, Json, Jobs, Help, Version };

struct LongOption {
  std::string_view name;
  OptionId id;
  bool takesValue;
};

// "--color" is there for those who spell it so.
constexpr LongOption kLongOptions[] = {
    {"clear-border", OptionId::ClearBorder, false},
    {"pick", OptionId::Pick, true},
    {"colour", OptionId::Colour, true},
    {"color", OptionId::Colour, true},
    {"tolerance", OptionId::Tolerance, true},
    {"quiet", OptionId::Quiet, false},
    {"width", OptionId::Width, true},
    {"output-dir", OptionId::OutputDir, true},
    {"remove-stale", OptionId::RemoveStale, false},
    {"json", OptionId::Json, false},
    {"jobs", OptionId::Jobs, true},
    {"help", OptionId::Help, false},
    {"version", OptionId::Version, false},
};

struct ShortOption {
  char letter;
  OptionId id;
  bool takesValue;
};

constexpr ShortOption kShortOptions[] = {
    {'q', OptionId::Quiet, false}, {'w', OptionId::Width, true},   {'o', OptionId::OutputDir, true},
    {'j', OptionId::Jobs, true},   {'h', OptionId::Help, false},   {'V', OptionId::Version, false},
};

const ShortOption* FindShortOption(char letter) {
  for (const ShortOption& option : kShortOptions) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// The long option a name stands for: the exact name, else the one option
// that all names beginning with it belong to. Null when there is none.
const LongOption* FindLongOption(std::string_view name, bool& ambiguous) {
  ambiguous = false;
  const LongOption* found = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) return &option;
    if (!option.name.starts_with(name)) continue;
    if (found && found->id != option.id) ambiguous = true;
    found = found ? found : &option;
  }
  return ambiguous ? nullptr : found;
}

bool ParseInt(std::string_view text, int& value) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<PickPoint> ParsePickPoint(std::string_view text) {
  const auto comma = text.find(',');
  PickPoint point;
  if (comma == std::string_view::npos || !ParseInt(text.substr(0, comma), point.x) ||
      !ParseInt(text.substr(comma + 1), point.y)) {
    return std::nullopt;
  }
  return point;
}

// A whole number from 1 to most, without sign or spaces.
std::optional<int> ParseCount(std::string_view text, int most) {
  int value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9' || !ParseInt(text, value) || value < 1 ||
      value > most) {
    return std::nullopt;
  }
  return value;
}

CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::UsageError;
  result.error = std::move(error);
  return result;
}

CommandLine Just(CommandLine::Action action) {
  CommandLine result;
  result.action = action;
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  Options& options = result.options;

  // Applies one option; returns false with a usage error set when it fails.
  const auto apply = [&](OptionId id, const std::string& shownName, const std::string& value) {
    switch (id) {
      case OptionId::ClearBorder:
        options.clearBorder = true;
        break;
      case OptionId::Pick:
        options.pick = ParsePickPoint(value);
        if (!options.pick) {
          result = UsageError("invalid pixel '" + value + "' for " + shownName + ": give it as X,Y, for example 0,0");
          return false;
        }
        break;
      case OptionId::Colour:
        options.colourText = value;
        break;
      case OptionId::Tolerance: {
        int tolerance = -1;
        if (!value.empty() && value.front() >= '0' && value.front() <= '9' && ParseInt(value, tolerance) &&
            tolerance <= kMaxTolerance) {
          options.tolerance = tolerance;
          break;
        }
        result = UsageError("invalid tolerance '" + value + "' for " + shownName + ": give a number from 0 to " +
                            std::to_string(kMaxTolerance));
        return false;
      }
      case OptionId::Quiet:
        options.quiet = true;
        break;
      case OptionId::Width:
        if (const std::optional<int> width = ParseCount(value, kMaxStripWidth)) {
          options.stripWidth = *width;
          break;
        }
        result = UsageError("invalid strip width '" + value + "' for " + shownName + ": give a number from 1 to " +
                            std::to_string(kMaxStripWidth));
        return false;
      case OptionId::OutputDir:
        if (value.empty()) {
          result = UsageError("empty folder name for " + shownName);
          return false;
        }
        options.outputDir = value;
        break;
      case OptionId::RemoveStale:
        options.removeStale = true;
        break;
      case OptionId::Json:
        options.json = true;
        break;
      case OptionId::Jobs:
        if (const std::optional<int> jobs = ParseCount(value, kMaxJobs)) {
          options.jobs = *jobs;
          break;
        }
        result = UsageError("invalid number of jobs '" + value + "' for " + shownName + ": give a number from 1 to " +
                            std::to_string(kMaxJobs));
        return false;
      case OptionId::Help:
        result = Just(CommandLine::Action::ShowHelp);
        return false;
      case OptionId::Version:
        result = Just(CommandLine::Action::ShowVersion);
        return false;
    }
    return true;
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      options.pictures.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument.starts_with("--")) {
      const auto equals = argument.find('=');
      const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      bool ambiguous = false;
      const LongOption* option = FindLongOption(name, ambiguous);
      if (ambiguous) return UsageError("option '--" + name + "' is ambiguous");
      if (!option) return UsageError("unrecognized option '--" + name + "'");
      const std::string shownName = "--" + std::string(option->name);
      std::string value;
      if (option->takesValue) {
        if (equals != std::string::npos) {
          value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];
        } else {
          return UsageError("option '" + shownName + "' requires an argument");
        }
      } else if (equals != std::string::npos) {
        return UsageError("option '" + shownName + "' doesn't allow an argument");
      }
      if (!apply(option->id, shownName, value)) return result;
    } else {
      // A cluster of one-letter options, such as -qh; one that takes a value
      // takes the rest of the cluster, or else the next argument (-w10, -w 10).
      for (std::size_t at = 1; at < argument.size(); ++at) {
        const char letter = argument[at];
        const ShortOption* option = FindShortOption(letter);
        if (!option) return UsageError(std::string("invalid option -- '") + letter + "'");
        std::string value;
        if (option->takesValue) {
          if (at + 1 < argument.size()) {
            value = argument.substr(at + 1);
          } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
          } else {
            return UsageError(std::string("option requires an argument -- '") + letter + "'");
          }
          at = argument.size();
        }
        if (!apply(option->id, std::string("-") + letter, value)) return result;
      }
    }
  }

  if (options.pick && options.colourText) return UsageError("--pick and --colour cannot be used together");
  if ((options.pick || options.colourText) && !options.clearBorder) {
    return UsageError(std::string(options.pick ? "--pick" : "--colour") +
                      " chooses the colour of the border to clear: add --clear-border");
  }
  if (options.tolerance > 0 && !options.clearBorder) {
    return UsageError("--tolerance says how near the border's colour a pixel may be: add --clear-border");
  }
  if (options.pictures.empty()) return UsageError("no picture given");
  return result;
}

std::string HelpText() {
  return R"(Usage: velmora-cut [OPTION]... PICTURE...
Cut each PICTURE into vertical strips 44 pixels wide (or N with --width) and
as high as the picture, saved as 24-bit BMP files named PICTURE.part1.bmp,
PICTURE.part2.bmp and so on, beside the picture (or in DIR with --output-dir).
Before cutting, the picture is padded with white at the right to
(width div 44 + 1) strips, so the last strip always has some white at its
right, and a picture whose width is a multiple of 44 gets a last strip that is
all white. Existing strip files of those names are replaced.

Pictures are BMP (.bmp), icon (.ico), enhanced metafile (.emf) and Windows
metafile (.wmf) files, chosen by the extension in any case, read as the
window reads them. Icons and metafiles have no pixels to cut: their strips are
written as empty files, as the window does. Files of any other name are
recognised by their content: PNG, JPEG, TIFF, WebP, GIF, HEIF/AVIF and
JPEG XL pictures are read as a viewer shows them: colours converted to sRGB
with the picture's own ICC profile, a photo turned upright as its EXIF
orientation says, 16-bit channels rounded to 8, grey and palette pictures
made RGB, and transparent pixels laid over white. Of a picture with several
pages or frames, the first is cut, with a warning naming how many were left
out. Such pictures are decoded a band of rows at a time and never held whole;
their strips are named only once the whole picture is decoded, so a damaged
file leaves none.

Options:
      --clear-border  before cutting, crop away the picture's border: the
                      columns at the left and right and the rows at the top
                      and bottom that are entirely of one colour, white unless
                      --pick or --colour names another
      --pick X,Y      clear the border of the colour of pixel X,Y of the
                      loaded picture (0,0 is its top-left corner); a point
                      outside the picture gives -1, a colour no pixel has
      --colour TEXT   clear the border of the colour TEXT, a number
                      0x00BBGGRR in decimal (16777215 is white, 255 pure red)
                      or in hexadecimal after "$" ($FF is pure red); anything
                      else means white. --color is the same.
      --tolerance N   with --clear-border, a pixel belongs to the border when
                      none of its red, green and blue values differs from the
                      border colour's by more than N (0 to 255; default 0,
                      the colour alone)
  -w, --width N       strips N pixels wide, from 1 to 65536, instead of 44;
                      the picture is padded to (width div N + 1) strips
  -o, --output-dir DIR  write the strips below the folder DIR, at the
                      picture's own path as cp --parents copies it:
                      DIR/sword.bmp.part1.bmp for sword.bmp,
                      DIR/items/sword.bmp.part1.bmp for items/sword.bmp, and
                      DIR/home/ann/sword.bmp.part1.bmp for /home/ann/sword.bmp;
                      DIR must exist, folders below it are made as needed, and
                      a picture whose path climbs out of the current folder
                      with ".." is not cut
      --remove-stale  after a picture's strips are all written, remove the
                      strips of an earlier cut numbered past them (without it
                      they are only warned of)
      --json          print one JSON object per picture instead of the line
                      below, even with --quiet
  -j, --jobs N        cut N pictures at once (default: one per core)
  -q, --quiet         print no line for each picture cut and no progress;
                      warnings and errors are still printed
  -h, --help          show this help and exit
  -V, --version       show the version and exit
      --              end of options: every argument after it is a picture
Options may also come after or between the pictures; long options may be
shortened to any unique beginning.

For each picture cut, one line on standard output gives the number of strips,
their size and the size of the picture cut; lines and messages come in the
order the pictures were given, whatever --jobs. A picture narrower than a
strip is warned of on standard error and cut all the same. When a picture
cannot be read, is entirely of the border colour, or one of its strips cannot
be written, the reason is printed on standard error with the file's name, the
strips already written stay, and velmora-cut goes on with the next picture.
Strips numbered past the last one written (n + 2, n + 3, ... as long as they
follow each other) are strips of an earlier cut: they are warned of, or
removed with --remove-stale. A picture that has a file of its strips' names
(PICTURE.partK.bmp, any K) that is also one of the pictures given, by any name
or link, is not cut, so that no cut replaces or removes a picture of the
batch: the message names both, and the others are cut. A cut holds its
strips from start to end (the hidden file .PICTURE.velmora-lock beside them
says so, and goes when the cut ends): while another cut of the same strips
runs, in velmora-cut or the window, a picture is not cut, the message says
another cut of its strips is running, and nothing of the other cut's is
replaced or removed. When standard error is a terminal, a progress line is
drawn there while the batch runs.

Exit status: 0 when every picture was cut, 1 when any picture failed, 2 for
a mistake in the command line, a missing output folder, or two pictures that
would write the same strips, such as a.bmp and ./a.bmp (then nothing is cut).

Example: cut every BMP picture below items/, clearing white borders, but not
the strips of an earlier run:
  find items -name '*.bmp' ! -name '*.part*.bmp' -exec velmora-cut --clear-border {} +
)";
}

std::string VersionText() { return "velmora-cut (Velmora) " VELMORA_VERSION "\n"; }

}  // namespace cli
