// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>

#include "cli/ShownNames.h"

namespace cli {

namespace {

// Turns the arguments of a run into a CommandLine: options and pictures to cut, a request for help
// or the version, or a one-line error. The table of options feeds getopt's tables, the list in the
// help and the lookup of what getopt returns. ParseCommandLine loops over getopt_long and hands
// each option to Apply, which checks its value alone; once all are read, CheckTogether checks the
// rules that span several options. The first error ends the parse. getopt's state is global, so a
// mutex lets one parse run at a time.
enum class OptionId {
  ClearBorder,
  Pick,
  Colour,
  Tolerance,
  Width,
  Last,
  Overlap,
  OutputDir,
  Name,
  RemoveStale,
  Json,
  Jobs,
  Quiet,
  Help,
  Version,
};

// One spelling of an option. Two entries may share an id, as colour and color do; without a letter
// they then share getopt's value too, so getopt takes --colo as the first of them instead of
// calling it ambiguous.
struct OptionEntry {
  const char* name;
  char letter;            // '\0' when there is only the long name
  const char* valueName;  // null when the option takes no value
  OptionId id;
  // The option's lines of --help, after its names; null for a second
  // spelling, which the first one's text names.
  const char* help;
};

// Every option, in the order --help lists them: getopt's table, its short
// options and the help's list are all made from this one.
constexpr OptionEntry kOptions[] = {
    {"clear-border", '\0', nullptr, OptionId::ClearBorder,
     "before cutting, crop away the picture's border: the\n"
     "columns at the left and right and the rows at the top\n"
     "and bottom that are entirely of one colour, white unless\n"
     "--pick or --colour names another"},
    {"pick", '\0', "X,Y", OptionId::Pick,
     "clear the border of the colour of pixel X,Y of the\n"
     "loaded picture (0,0 is its top-left corner); a point\n"
     "outside the picture gives -1, a colour no pixel has"},
    {"colour", '\0', "TEXT", OptionId::Colour,
     "clear the border of the colour TEXT, a number\n"
     "0x00BBGGRR in decimal (16777215 is white, 255 pure red)\n"
     "or in hexadecimal after \"$\" ($FF is pure red); anything\n"
     "else means white. --color is the same."},
    {"color", '\0', "TEXT", OptionId::Colour, nullptr},
    {"tolerance", '\0', "N", OptionId::Tolerance,
     "with --clear-border, a pixel belongs to the border when\n"
     "none of its red, green and blue values differs from the\n"
     "border colour's by more than N (0 to 255; default 0,\n"
     "the colour alone)"},
    {"width", 'w', "N", OptionId::Width,
     "strips N pixels wide, from 1 to 65536, instead of 44;\n"
     "the picture is padded to (width div N + 1) strips, as\n"
     "long as --last and --overlap are not given"},
    {"last", '\0', "MODE", OptionId::Last,
     "what becomes of the columns at the right that fill no\n"
     "whole strip: pad (the default) fills the last strip\n"
     "out with white, and a picture that fills its strips\n"
     "gets one more, all white; fit pads the last strip only\n"
     "to its width, never giving an all-white one; keep\n"
     "leaves it narrower, unpadded; drop leaves those columns\n"
     "out, saying how many"},
    {"overlap", '\0', "N", OptionId::Overlap,
     "each strip shares its first N columns with the end of\n"
     "the one before, from 0 (the default) to one less than\n"
     "the strip width"},
    {"output-dir", 'o', "DIR", OptionId::OutputDir,
     "write the strips below the folder DIR, at the\n"
     "picture's own path as cp --parents copies it:\n"
     "DIR/sword.bmp.part1.bmp for sword.bmp,\n"
     "DIR/items/sword.bmp.part1.bmp for items/sword.bmp, and\n"
     "DIR/home/ann/sword.bmp.part1.bmp for /home/ann/sword.bmp;\n"
     "DIR must exist, folders below it are made as needed, and\n"
     "with the default names a picture whose path climbs out\n"
     "of the current folder with \"..\" is not cut"},
    {"name", '\0', "TEMPLATE", OptionId::Name,
     "name the strips by TEMPLATE instead of {}.part{n}.bmp:\n"
     "{} is the picture's path, {.} that without extension,\n"
     "{/} its file name, {//} its folder, {/.} its file name\n"
     "without extension, {n} the strip's number, {n:3} that\n"
     "with at least 3 digits, {n:auto} with as many as the\n"
     "picture's last strip has, and {{ and }} are braces;\n"
     "with --output-dir the name goes below DIR as the\n"
     "picture's path would. Strips of one name, or a strip\n"
     "named as a picture given, stop the batch; a template\n"
     "that names a folder is refused."},
    {"remove-stale", '\0', nullptr, OptionId::RemoveStale,
     "after a picture's strips are all written, remove the\n"
     "strips of an earlier cut that the template's names\n"
     "read back as (without it they are only warned of)"},
    {"json", '\0', nullptr, OptionId::Json,
     "print one JSON object per picture instead of the line\n"
     "below, even with --quiet"},
    {"jobs", 'j', "N", OptionId::Jobs,
     "cut N pictures at once (default and most: one per\n"
     "core the process may use)"},
    {"quiet", 'q', nullptr, OptionId::Quiet,
     "print no line for each picture cut and no progress;\n"
     "warnings and errors are still printed"},
    {"help", 'h', nullptr, OptionId::Help, "show this help and exit"},
    {"version", 'V', nullptr, OptionId::Version, "show the version and exit"},
};

// getopt's value for an option: its letter, or past every letter.
int ValueOf(const OptionEntry& entry) { return entry.letter != '\0' ? entry.letter : 256 + static_cast<int>(entry.id); }

// The value must be one that ValueOf gives for some entry, as the search result is used without a
// check for the end. Where two spellings share a value, the first in the table is found: 258 gives
// colour, not color.
const OptionEntry& EntryOfValue(int value) {
  return *std::find_if(std::begin(kOptions), std::end(kOptions),
                       [value](const OptionEntry& entry) { return ValueOf(entry) == value; });
}

// The two descriptions getopt_long takes. The names in longOptions are pointers to the literals in
// kOptions, not copies.
struct GetoptTables {
  std::string shortOptions;
  std::vector<option> longOptions;
};

// Made on the first call and only read afterwards.
const GetoptTables& Tables() {
  static const GetoptTables tables = [] {
    // "-": pictures come back in place as option 1, so that options may
    // follow them whatever POSIXLY_CORRECT says. ":": a missing value is told
    // apart from an unknown option.
    GetoptTables made{"-:", {}};
    // One long option is added for each entry, in the order of kOptions and with none skipped:
    // ParseCommandLine uses the index getopt_long gives back as an index into kOptions.
    for (const OptionEntry& entry : kOptions) {
      made.longOptions.push_back({entry.name, entry.valueName ? required_argument : no_argument, nullptr, ValueOf(entry)});
      if (entry.letter == '\0') continue;
      // A colon after a letter tells getopt that it takes a value. With the entries above, the
      // whole string becomes "-:w:o:j:qhV".
      made.shortOptions += entry.letter;
      if (entry.valueName) made.shortOptions += ':';
    }
    // getopt_long is given no length; it stops at this entry of zeros.
    made.longOptions.push_back({nullptr, 0, nullptr, 0});
    return made;
  }();
  return tables;
}

// The options whose long names begin with name; an exact name alone.
std::vector<const OptionEntry*> LongOptionsFor(std::string_view name) {
  std::vector<const OptionEntry*> found;
  for (const OptionEntry& entry : kOptions) {
    // An exact name wins over entries found before it, as it does in getopt.
    if (entry.name == name) return {&entry};
    // Matches stay in table order, so "o" gives overlap, then output-dir.
    if (std::string_view(entry.name).starts_with(name)) found.push_back(&entry);
  }
  return found;
}

// A value in an error, in quotes, or as ShownName quotes it when it would
// break the line.
std::string Quoted(const std::string& value) {
  std::string shown = ShownName(value);
  return shown == value ? "'" + value + "'" : shown;
}

// Our wording for what getopt refused in argument, "--name[=value]" or a
// cluster of letters: getopt's own messages are turned off.
std::string RefusalOf(const std::string& argument, int returned, int letter) {
  // In a cluster only the letter says which option is meant: for "-qx" the error names 'x', not
  // the whole argument.
  if (!argument.starts_with("--")) {
    if (returned == ':') return std::string("option requires an argument -- '") + char(letter) + "'";
    return std::string("invalid option -- '") + char(letter) + "'";
  }
  // For "--widht=5" the '=' is at 7, so 5 characters from 2 on give "widht". Without '=', find
  // returns npos, and npos - 2 is still far past the end, where substr stops by itself.
  const std::string name = argument.substr(2, argument.find('=') - 2);
  const std::vector<const OptionEntry*> found = LongOptionsFor(name);
  // An unknown or ambiguous name leaves no letter.
  if (letter == 0) {
    // With no letter, the number of matches tells the two cases apart: none means an unknown name,
    // several an ambiguous one. "--o" lists '--overlap' and '--output-dir'.
    if (found.empty()) return "unrecognized option " + Quoted("--" + name);
    std::string error = "option " + Quoted("--" + name) + " is ambiguous; possibilities:";
    for (const OptionEntry* entry : found) error += std::string(" '--") + entry->name + "'";
    return error;
  }
  // The error shows the full name even when a shortened one was typed: "--wid" without a value is
  // reported as '--width'. If both spellings of an option match, the first is shown.
  const std::string shown = std::string("--") + (found.empty() ? EntryOfValue(letter) : *found.front()).name;
  if (returned == ':') return "option '" + shown + "' requires an argument";
  // What is left is a value given to an option that takes none, such as --quiet=1.
  return "option '" + shown + "' doesn't allow an argument";
}

// Reads all of text as a decimal int, with an optional sign. Empty text, spaces, trailing
// characters as in "12a" and numbers too large for an int all give false.
bool ParseInt(std::string_view text, int& value) {
  // from_chars takes a '-' but no '+', so the plus is removed here. A digit must follow it, or
  // "+-5" would be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so the end has to be
  // compared as well.
  return error == std::errc() && end == text.data() + text.size();
}

// Splits at the first comma, so "3,4,5" fails on the ",5" left over in the second part. Signs are
// allowed: "-1,0" is accepted here, as whether the point lies in the picture is not known yet.
std::optional<PickPoint> ParsePickPoint(std::string_view text) {
  const auto comma = text.find(',');
  PickPoint point;
  if (comma == std::string_view::npos || !ParseInt(text.substr(0, comma), point.x) ||
      !ParseInt(text.substr(comma + 1), point.y)) {
    return std::nullopt;
  }
  return point;
}

// A whole number from least to most, without sign or spaces.
std::optional<int> ParseNumber(std::string_view text, int least, int most) {
  int value = 0;
  // The first character is tested before ParseInt, which would let signs through: "+5" and "-0"
  // are refused though their values may be in range, while "007" gives 7. A number that overflows
  // an int fails in ParseInt and is refused like one above most.
  if (text.empty() || text.front() < '0' || text.front() > '9' || !ParseInt(text, value) || value < least ||
      value > most) {
    return std::nullopt;
  }
  return value;
}

// The options in the result are the defaults; nothing read before the error is passed on.
CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::UsageError;
  result.error = std::move(error);
  return result;
}

// For an action that needs no options: those read so far are dropped.
CommandLine Just(CommandLine::Action action) {
  CommandLine result;
  result.action = action;
  return result;
}

// Applies one option, given as shownName; the error when its value is wrong.
std::optional<std::string> Apply(OptionId id, const std::string& shownName, const std::string& value,
                                 Options& options) {
  const std::string quoted = Quoted(value);
  // An option given again replaces its earlier value, so --width 10 --width 20 leaves 20. The
  // options that take no value come with an empty one, which their cases ignore.
  switch (id) {
    case OptionId::ClearBorder:
      options.clearBorder = true;
      break;
    case OptionId::Pick:
      options.pick = ParsePickPoint(value);
      if (!options.pick) return "invalid pixel " + quoted + " for " + shownName + ": give it as X,Y, for example 0,0";
      break;
    case OptionId::Colour:
      // Kept as typed, with no check, since text that is no number is allowed and means white.
      // Even an empty text counts as given in CheckTogether, because the optional is then set.
      options.colourText = value;
      break;
    case OptionId::Tolerance:
      // Each numeric case leaves the switch from inside its if; getting past the if means the
      // value was refused.
      if (const std::optional<int> tolerance = ParseNumber(value, 0, kMaxTolerance)) {
        options.tolerance = *tolerance;
        break;
      }
      return "invalid tolerance " + quoted + " for " + shownName + ": give a number from 0 to " +
             std::to_string(kMaxTolerance);
    case OptionId::Width:
      if (const std::optional<int> width = ParseNumber(value, 1, kMaxStripWidth)) {
        options.stripWidth = *width;
        break;
      }
      return "invalid strip width " + quoted + " for " + shownName + ": give a number from 1 to " +
             std::to_string(kMaxStripWidth);
    case OptionId::Last:
      if (const std::optional<LastStrip> last = LastStripOfWord(value)) {
        options.last = *last;
        break;
      }
      return "invalid value " + quoted + " for " + shownName + ": give pad, fit, keep or drop";
    case OptionId::Overlap:
      // How far below the width is checked once the width is known.
      if (const std::optional<int> overlap = ParseNumber(value, 0, kMaxStripWidth - 1)) {
        options.overlap = *overlap;
        break;
      }
      return "invalid overlap " + quoted + " for " + shownName +
             ": give a number from 0 to one less than the strip width";
    case OptionId::Name: {
      std::string why;
      // Parse gives its reason through why, which ends the error below.
      if (std::optional<StripNames> names = StripNames::Parse(value, why)) {
        options.stripNames = std::move(*names);
        break;
      }
      return "invalid template " + quoted + " for " + shownName + ": " + why;
    }
    case OptionId::OutputDir:
      // Only the empty name, as in --output-dir=, is refused here; whether the folder exists is
      // not looked at while parsing.
      if (value.empty()) return "empty folder name for " + shownName;
      options.outputDir = value;
      break;
    case OptionId::RemoveStale:
      options.removeStale = true;
      break;
    case OptionId::Json:
      options.json = true;
      break;
    case OptionId::Jobs:
      // The range starts at 1, so the 0 in Options that stands for one job a core can only come
      // from leaving the option out.
      if (const std::optional<int> jobs = ParseNumber(value, 1, kMaxJobs)) {
        options.jobs = *jobs;
        break;
      }
      return "invalid number of jobs " + quoted + " for " + shownName + ": give a number from 1 to " +
             std::to_string(kMaxJobs);
    case OptionId::Quiet:
      options.quiet = true;
      break;
    case OptionId::Help:
    // ParseCommandLine returns for these two before it calls Apply; they are listed so that the
    // switch covers every id.
    case OptionId::Version:
      break;
  }
  return std::nullopt;
}

// What the options ask, once all are read; the first thing wrong in them.
std::optional<std::string> CheckTogether(const Options& options) {
  // These checks wait until all options are read, so their order in the arguments does not matter:
  // --pick 0,0 may come before --clear-border.
  if (options.pick && options.colourText) return "--pick and --colour cannot be used together";
  if ((options.pick || options.colourText) && !options.clearBorder) {
    return std::string(options.pick ? "--pick" : "--colour") +
           " chooses the colour of the border to clear: add --clear-border";
  }
  // Only the value is looked at, so an explicit --tolerance 0 without --clear-border passes, being
  // the default.
  if (options.tolerance > 0 && !options.clearBorder) {
    return "--tolerance says how near the border's colour a pixel may be: add --clear-border";
  }
  // Apply could not compare these, as --width may follow --overlap. With the default width of 44,
  // an overlap of 44 is refused and 43 is the most; with a width of 1 only 0 is left.
  if (options.overlap >= options.stripWidth) {
    return "overlap " + std::to_string(options.overlap) + " for --overlap is not below the strip width " +
           std::to_string(options.stripWidth) + ": give a number from 0 to " + std::to_string(options.stripWidth - 1);
  }
  // Checked last, so a mistake in the options is reported before a missing picture.
  if (options.pictures.empty()) return "no picture given";
  return std::nullopt;
}

// The list of options in --help, one or more lines each.
std::string OptionsHelp() {
  // Columns before the help text. The names take 6 for the letter or its blank, then the long name
  // and value: "--clear-border" ends at 20 and just fits with its two spaces.
  constexpr std::size_t kTextColumn = 22;
  std::string text;
  for (const OptionEntry& entry : kOptions) {
    // The second spelling gets no lines of its own.
    if (!entry.help) continue;
    std::string line = entry.letter != '\0' ? std::string("  -") + entry.letter + ", " : std::string(6, ' ');
    line += std::string("--") + entry.name;
    if (entry.valueName) line += std::string(" ") + entry.valueName;
    // Names too long for the column still get two spaces, which pushes their first line of text to
    // the right: "-o, --output-dir DIR" ends at 22, so its text starts after 24 columns and only
    // the lines below it line up at 22.
    line += line.size() + 2 <= kTextColumn ? std::string(kTextColumn - line.size(), ' ') : std::string(2, ' ');
    for (std::string_view rest = entry.help; !rest.empty();) {
      // The last line has no newline; min turns the npos that find returns into the rest's length.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      text += line;
      text.append(rest.substr(0, end)) += '\n';
      // The first line carried the option's names; the others start with blanks up to the text
      // column.
      line.assign(kTextColumn, ' ');
      // Skips the newline as well. On the last line end + 1 would go one past the rest, which
      // remove_prefix does not allow, hence the min.
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  // "--" is handled by getopt itself and has no entry in the table, so its line is written here,
  // spaced by hand to the same column 22.
  return text + "      --              end of options: every argument after it is a picture\n";
}

}  // namespace

// Gives the action Cut only when getopt, Apply and CheckTogether all found nothing wrong; each
// other way out returns a fresh CommandLine without the options read so far.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  // getopt keeps its place in globals: one parse at a time.
  static std::mutex getoptInUse;
  const std::lock_guard lock(getoptInUse);
  const GetoptTables& tables = Tables();

  // getopt wants a program name first and may write into the strings.
  std::vector<std::string> words = {"velmora-cut"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must not grow or change its strings
  // from here on: moving a short string moves its characters too.
  for (std::string& word : words) argv.push_back(word.data());
  // Ends the array as main's argv ends; argc, taken from words, does not count it.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  CommandLine result;
  Options& options = result.options;
  opterr = 0;
  optind = 0;  // 0, not 1: glibc then forgets the last parse's place in a cluster too
  for (;;) {
    // The argument getopt is in, whether it starts it or goes on in a cluster.
    const int current = std::max(optind, 1);
    // getopt_long sets index only for a long option, so a value still at -1 below means that a
    // letter was used.
    int index = -1;
    // Returns -1 at the end or at "--", 1 for a picture, '?' or ':' for a refusal, and otherwise
    // the value ValueOf gave the option.
    const int returned = getopt_long(argc, argv.data(), tables.shortOptions.c_str(), tables.longOptions.data(), &index);
    if (returned == -1) break;
    if (returned == 1) {
      options.pictures.emplace_back(optarg);
      continue;
    }
    if (returned == '?' || returned == ':') return UsageError(RefusalOf(words[current], returned, optopt));
    // The long options are in the order of kOptions, so index fits both. A letter has no index and
    // is looked up by its value.
    const OptionEntry& entry = index >= 0 ? kOptions[index] : EntryOfValue(returned);
    // Errors name the option in the form used, letter or long name, but a shortened long name is
    // shown in full.
    const std::string shownName = index >= 0 ? std::string("--") + entry.name : std::string("-") + entry.letter;
    // Ends the parse at once, so no picture is needed and later mistakes go unseen: "--help
    // --bogus" shows the help, while "--bogus --help" is an error.
    if (entry.id == OptionId::Help) return Just(CommandLine::Action::ShowHelp);
    if (entry.id == OptionId::Version) return Just(CommandLine::Action::ShowVersion);
    // optarg is null for an option without a value, and a std::string must not be made from null.
    if (const std::optional<std::string> error = Apply(entry.id, shownName, optarg ? optarg : "", options)) {
      return UsageError(*error);
    }
  }
  // What follows "--".
  options.pictures.insert(options.pictures.end(), words.begin() + std::min(optind, argc), words.end());

  // Runs after the pictures behind "--" are added, or they would be missing from its check for at
  // least one picture.
  if (const std::optional<std::string> error = CheckTogether(options)) return UsageError(*error);
  return result;
}

// The options' list is made from kOptions and put between two fixed texts. Numbers such as the 44
// here, and the limits in the table's help, are typed into the text, not taken from Options or the
// kMax constants, so a change there has to be made here too.
std::string HelpText() {
  return R"(Usage: velmora-cut [OPTION]... PICTURE...
Cut each PICTURE into vertical strips 44 pixels wide (or N with --width) and
as high as the picture, saved as 24-bit BMP files named PICTURE.part1.bmp,
PICTURE.part2.bmp and so on, beside the picture (or in DIR with --output-dir,
or as --name says). Before cutting, the picture is padded with white at the
right to (width div 44 + 1) strips, so the last strip always has some white at
its right, and a picture whose width is a multiple of 44 gets a last strip that
is all white (--last says otherwise). Existing strip files of those names are
replaced.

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
)" + OptionsHelp() + R"(Options may also come after or between the pictures; long options may be
shortened to any unique beginning.

For each picture cut, one line on standard output gives the number of strips,
their size and the size of the picture cut; lines and messages come in the
order the pictures were given, whatever --jobs. A picture narrower than a
strip is warned of on standard error and cut all the same. When a picture
cannot be read, is entirely of the border colour, or one of its strips cannot
be written, the reason is printed on standard error with the file's name, the
strips already written stay, and velmora-cut goes on with the next picture.
Files whose names read back as a picture's strips, other than those written
(numbers past the last one as long as they follow each other, and any of
another digit count), are strips of an earlier cut: they are warned of, or
removed with --remove-stale. No cut replaces or removes a picture of the
batch, by any name or link, nor a strip another picture of the batch writes:
a picture whose strips would replace one of the pictures is not cut, the
message names both, and the others are cut. A cut holds its strips from start
to end (the hidden file .PICTURE.velmora-lock beside them says so, and goes
when the cut ends): while another cut of the same strips runs, in velmora-cut
or the window, a picture is not cut, the message says another cut of its
strips is running, and nothing of the other cut's is replaced or removed. When standard error is a terminal, a progress line is
drawn there while the batch runs.

Exit status: 0 when every picture was cut, 1 when any picture failed, 2 for
a mistake in the command line, a missing output folder, or two pictures that
would write the same strips, such as a.bmp and ./a.bmp, or strips that --name
names alike or as a picture given (then nothing is cut).

Example: cut every BMP picture below items/, clearing white borders, but not
the strips of an earlier run:
  find items -name '*.bmp' ! -name '*.part*.bmp' -exec velmora-cut --clear-border {} +
)";
}

// VELMORA_VERSION has to be a macro for a string literal, as it is joined with its neighbours at
// compile time.
std::string VersionText() { return "velmora-cut (Velmora) " VELMORA_VERSION "\n"; }

}  // namespace cli
