// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripNames.h"

#include <algorithm>
#include <charconv>

#include "cli/ShownNames.h"
#include "picture/Strips.h"

namespace cli {

namespace {

// Reads a strip-name template into pieces, writes paths from them, and reads strip numbers back
// out of paths. Parse cuts the text into literals and fields, and Expand fills them in for one
// picture and number. Marked fills in all but the numbers, leaving each as two bytes that a
// StripPattern holds. Matches then walks that marked path beside a real one to recover the number,
// and LockName derives from it a lock name that is the same for every strip number.
std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension's length, its dot included; 0 for none.
std::size_t ExtensionLength(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  // In ".." the last dot is at index 1, so the test for a leading dot misses it and the name needs
  // its own.
  if (dot == std::string_view::npos || dot == 0 || fileName == "..") return 0;
  return fileName.size() - dot;
}

// The extension is measured on the file name alone, so a dot in a folder's name cuts nothing:
// "a.b/c" stays whole.
std::string_view WithoutExtension(std::string_view path) {
  return path.substr(0, path.size() - ExtensionLength(FileNameOf(path)));
}

// As dirname(1) gives it: "." for a bare name, "/" at the root, trailing
// slashes left out.
std::string_view FolderOf(std::string_view path) {
  // For "a//b/", end is 3 at the b, slash is 2, and the last character before the run of slashes
  // is at 0, which gives "a".
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "." : "/";
  const std::size_t slash = path.rfind('/', end);
  if (slash == std::string_view::npos) return ".";
  const std::size_t last = path.find_last_not_of('/', slash);
  return last == std::string_view::npos ? "/" : path.substr(0, last + 1);
}

// A number field in a marked path: kMark, then its width + 2 as one byte, as
// no path holds a NUL.
constexpr char kMark = '\0';
// Negative, so that ReadNumber applies neither of its width rules. With 2 added, auto is stored as
// 1, unpadded as 2 and width 3 as 5. The byte is therefore never NUL and, with widths up to 10,
// never '/', so searches for either cannot stop on it.
constexpr int kAutoCode = -1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the digits are what a field of that width writes for some number
// from 1, and which.
std::optional<int> ReadNumber(std::string_view digits, int width) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;  // 0 is no strip's
  const bool padded = first > 0;
  const auto length = static_cast<int>(digits.size());
  // At width 3, "007" gives 7 and "1234" gives 1234, but "07" is too short and "0007" has a zero
  // that the padding would not write. At width 0 any leading zero is refused.
  if (width == 0 && padded) return std::nullopt;
  if (width > 0 && length < width) return std::nullopt;
  if (width > 0 && length > width && padded) return std::nullopt;
  int number = 0;
  const std::string_view value = digits.substr(first);
  const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), number);
  // A value too large for an int fails here and counts as no number.
  if (failed != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Matches path from `at` against marked from `mark`, every field giving `number`.
bool Matches(std::string_view marked, std::size_t mark, std::string_view path, std::size_t at, int& number) {
  for (;;) {
    const std::size_t next = marked.find(kMark, mark);
    // After the last field next is npos, and substr cuts the oversized length down to the rest of
    // the pattern.
    const std::string_view literal = marked.substr(mark, next - mark);
    if (path.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    if (next == std::string_view::npos) return at == path.size();
    const int width = static_cast<unsigned char>(marked[next + 1]) - 2;
    std::size_t digits = 0;
    while (at + digits < path.size() && IsDigit(path[at + digits])) ++digits;
    // Shorter readings are tried first, and a longer one only when the rest does not fit. With two
    // unpadded fields side by side, "1212" first reads 1, finds no second 1, then reads 12 twice
    // and matches.
    for (std::size_t length = 1; length <= digits; ++length) {
      const std::optional<int> read = ReadNumber(path.substr(at, length), width);
      // A number of 0 means that no field has been read yet, which works because ReadNumber never
      // gives 0. After the first field, the others must agree with it.
      if (!read || (number != 0 && *read != number)) continue;
      // The recursion works on a copy, so a failed attempt leaves the caller's number as it was.
      int found = *read;
      if (Matches(marked, next + 2, path, at + length, found)) {
        number = found;
        return true;
      }
    }
    return false;
  }
}

int DigitsOf(int number) {
  int digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

}  // namespace

StripNames::StripNames() {
  // The result is dereferenced without a test, so kDefault must remain a template that Parse
  // accepts.
  std::string error;
  *this = *Parse(kDefault, error);
}

std::optional<StripNames> StripNames::Parse(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "it is empty";
    return std::nullopt;
  }
  // The part after the last slash is judged as written, before any braces are read: "out/" and
  // "out/.." are refused, as is a bare "..".
  const std::string_view last = text.substr(text.rfind('/') == std::string_view::npos ? 0 : text.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") {
    // Equal sizes mean that the text has no slash, so the whole of it is quoted instead of its
    // ending.
    error = (last.size() == text.size() ? "it is '" + std::string(text) + "'"
                                        : "it ends in '/" + std::string(last) + "'") +
            ", so it names folders, not files";
    return std::nullopt;
  }
  std::vector<Piece> pieces;
  // Text next to a literal joins it, so "a{{b" becomes the single piece "a{b" though it is added
  // in three parts.
  const auto addLiteral = [&pieces](std::string_view literal) {
    if (pieces.empty() || pieces.back().field != Field::Literal) pieces.push_back({});
    pieces.back().literal += literal;
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t brace = text.find_first_of("{}", at);
    addLiteral(text.substr(at, brace - at));
    if (brace == std::string_view::npos) break;
    // A doubled brace stands for itself.
    if (brace + 1 < text.size() && text[brace + 1] == text[brace]) {
      addLiteral(text.substr(brace, 1));
      at = brace + 2;
      continue;
    }
    if (text[brace] == '}') {
      error = "a '}' closes no '{' (write }} for a brace)";
      return std::nullopt;
    }
    const std::size_t close = text.find('}', brace);
    if (close == std::string_view::npos) {
      error = "a '{' is not closed (write {{ for a brace)";
      return std::nullopt;
    }
    const std::string_view inside = text.substr(brace + 1, close - brace - 1);
    Piece piece;
    if (inside.empty()) {
      piece.field = Field::Path;
    } else if (inside == ".") {
      piece.field = Field::WithoutExtension;
    } else if (inside == "/") {
      piece.field = Field::FileName;
    } else if (inside == "//") {
      piece.field = Field::Folder;
    } else if (inside == "/.") {
      piece.field = Field::FileNameWithoutExtension;
    } else if (inside == "n" || inside.starts_with("n:")) {
      piece.field = Field::Number;
      // For "n" alone the start is held to 1, which leaves an empty width and keeps the field
      // unpadded. "n:" leaves an empty width too, but is refused below.
      const std::string_view width = inside.substr(std::min<std::size_t>(2, inside.size()));
      if (width == "auto") {
        piece.width = kAutoWidth;
      } else if (inside != "n") {
        const auto [end, failed] = std::from_chars(width.data(), width.data() + width.size(), piece.width);
        // Emptiness is tested before front(), which needs a character. Conversion stops at the
        // first character that is no digit, so the test of end is what turns away "3x".
        if (width.empty() || width.front() < '0' || width.front() > '9' || failed != std::errc() ||
            end != width.data() + width.size() || piece.width < 1 || piece.width > kMaxNumberWidth) {
          error = "the number's width in " + ShownName("{" + std::string(inside) + "}") + " is not auto nor from 1 to " +
                  std::to_string(kMaxNumberWidth);
          return std::nullopt;
        }
      }
    } else {
      error = "unknown field " + ShownName("{" + std::string(inside) + "}") +
              ": the fields are {}, {.}, {/}, {//}, {/.}, {n}, {n:WIDTH} and {n:auto}";
      return std::nullopt;
    }
    pieces.push_back(std::move(piece));
    at = close + 1;
  }
  return StripNames(std::string(text), std::move(pieces));
}

std::string StripNames::Expand(const std::string& picturePath, int number, int lastNumber) const {
  const std::string_view path = picturePath;
  std::string name;
  for (const Piece& piece : pieces_) {
    switch (piece.field) {
      case Field::Literal:
        name += piece.literal;
        break;
      case Field::Path:
        name += path;
        break;
      case Field::WithoutExtension:
        name += WithoutExtension(path);
        break;
      case Field::FileName:
        name += FileNameOf(path);
        break;
      case Field::Folder:
        name += FolderOf(path);
        break;
      case Field::FileNameWithoutExtension:
        name += WithoutExtension(FileNameOf(path));
        break;
      case Field::Number: {
        const std::string digits = std::to_string(number);
        // With auto width, strip 3 of 12 is written "03". Taking the larger of the two numbers
        // keeps the width sufficient when number is past lastNumber.
        const int width = piece.width == kAutoWidth ? DigitsOf(std::max(lastNumber, number)) : piece.width;
        // Digits beyond the width are kept: 1234 at width 3 makes the difference negative, which
        // is raised to 0 before the conversion to an unsigned count.
        name.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0');
        name += digits;
        break;
      }
    }
  }
  return name;
}

std::string StripNames::Marked(const std::string& picturePath) const {
  std::string marked;
  for (const Piece& piece : pieces_) {
    if (piece.field != Field::Number) {
      // A template of this one piece lets Expand do the work, so marked and real paths cannot
      // differ outside their number fields. The two 1s go unused, as the piece is no number.
      StripNames literal(text_, {piece});
      marked += literal.Expand(picturePath, 1, 1);
      continue;
    }
    marked += kMark;
    marked += static_cast<char>((piece.width == kAutoWidth ? kAutoCode : piece.width) + 2);
  }
  return marked;
}

std::optional<int> StripNames::NumberOf(const std::string& picturePath, const std::string& name) const {
  return StripPattern(Marked(picturePath)).NumberOf(name);
}

std::optional<int> StripPattern::NumberOf(std::string_view path) const {
  // Without a field, an equal path would match with number still 0, which is no strip's number.
  if (marked_.find(kMark) == std::string::npos) return std::nullopt;
  int number = 0;
  if (!Matches(marked_, 0, path, 0, number)) return std::nullopt;
  return number;
}

bool StripPattern::SpelledOneWay() const {
  // Each step skips two bytes, the mark and its width.
  for (std::size_t mark = marked_.find(kMark); mark != std::string::npos; mark = marked_.find(kMark, mark + 2)) {
    if (static_cast<unsigned char>(marked_[mark + 1]) - 2 == kAutoCode) return false;
  }
  return true;
}

std::optional<std::string> StripPattern::Folder() const {
  const std::size_t slash = marked_.rfind('/');
  // Without a number field find gives npos, which is greater than any slash position, so such a
  // pattern still has its folder.
  if (slash != std::string::npos && marked_.find(kMark) < slash) return std::nullopt;
  return slash == std::string::npos ? std::string() : marked_.substr(0, slash + 1);
}

std::string StripPattern::LockName() const {
  const std::size_t mark = marked_.find(kMark);
  if (mark == std::string::npos) return picture::StripsLockName(marked_);
  // The folder ends at the last slash before the first number, so it is the same for all the
  // strips and so is the lock placed in it.
  const std::size_t slash = marked_.rfind('/', mark);
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = marked_.substr(0, nameAt);
  std::string rest = marked_.substr(nameAt);
  // The window's strips, STEM.part{n}.bmp at any width, share its lock.
  constexpr std::string_view kPart = ".part";
  constexpr std::string_view kBmp = ".bmp";
  const std::size_t at = mark - nameAt;
  // For "items/sword.bmp.part{n}.bmp" the folder is "items/" and at is 14; dropping the 5
  // characters of ".part" leaves "items/sword.bmp" for the lock. A second number, a later slash or
  // an empty stem, as in ".part{n}.bmp", goes to the general form below.
  if (rest.find(kMark, at + 1) == std::string::npos && rest.find('/') == std::string::npos &&
      std::string_view(rest).substr(0, at).ends_with(kPart) && rest.substr(at + 2) == kBmp &&
      at > kPart.size()) {
    return picture::StripsLockName(folder + rest.substr(0, at - kPart.size()));
  }
  std::string name;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // The width byte is skipped, so {n} and {n:3} come to the same lock name. A slash becomes "_"
    // to keep that name in the one folder: "out/{n}/a.bmp" gives "out/{n}_a.bmp".
    if (rest[i] == kMark) {
      name += "{n}";
      ++i;
    } else if (rest[i] == '/') {
      name += "_";
    } else {
      name += rest[i];
    }
  }
  return picture::StripsLockName(folder + name);
}

bool StripNames::Numbered() const {
  return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& piece) { return piece.field == Field::Number; });
}

}  // namespace cli
