// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The paths of a picture's strips, from a template of the picture's path and
// the strip's number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A template, read once. Its fields, as GNU parallel names a path's parts:
//   {}    the picture's path as given     items/sword.bmp
//   {.}   without its extension           items/sword
//   {/}   its file name                   sword.bmp
//   {//}  its folder, "." for none        items
//   {/.}  its file name without extension sword
//   {n}   the strip's number from 1; {n:3} zero-padded to 3 digits;
//         {n:auto} zero-padded to the digits of the picture's last strip
// and {{ and }} for braces. Everything else is taken as it is, byte for byte.
// An extension is what follows the file name's last dot, but the dot that
// begins a hidden file's name: ".x" has none.
class StripNames {
 public:
  static constexpr std::string_view kDefault = "{}.part{n}.bmp";
  static constexpr int kMaxNumberWidth = 10;  // the digits of the largest int

  // kDefault: PICTURE.part1.bmp, PICTURE.part2.bmp...
  StripNames();

  // The template text means, or nothing and why not in `error`.
  static std::optional<StripNames> Parse(std::string_view text, std::string& error);

  // The path of strip `number` of the picture at picturePath, whose strips
  // are numbered 1 to lastNumber.
  std::string Expand(const std::string& picturePath, int number, int lastNumber) const;

  // The strip number whose path Expand gives as `name` for the picture, or
  // nothing: {n} reads digits without a leading zero, {n:W} exactly W digits
  // or more without a leading zero, {n:auto} any digits.
  std::optional<int> NumberOf(const std::string& picturePath, const std::string& name) const;

  // Expand's path with each number field left as a mark, for StripPattern.
  std::string Marked(const std::string& picturePath) const;

  const std::string& Text() const { return text_; }
  bool IsDefault() const { return text_ == kDefault; }
  // Whether the strip's number is in the name: without it a picture has one
  // strip's name, and no older strips past it.
  bool Numbered() const;

 private:
  enum class Field { Literal, Path, WithoutExtension, FileName, Folder, FileNameWithoutExtension, Number };
  static constexpr int kAutoWidth = -1;
  struct Piece {
    Field field = Field::Literal;
    std::string literal;
    int width = 0;  // of Number: 0 unpadded, or kAutoWidth
  };

  StripNames(std::string text, std::vector<Piece> pieces) : text_(std::move(text)), pieces_(std::move(pieces)) {}

  std::string text_;
  std::vector<Piece> pieces_;
};

// A picture's strip paths as a whole: the path of any strip with its number
// fields marked (StripNames::Marked, or a path made from one), read backwards.
class StripPattern {
 public:
  explicit StripPattern(std::string marked) : marked_(std::move(marked)) {}

  std::optional<int> NumberOf(std::string_view path) const;
  // Whether each number has one path only: no {n:auto}, whose padding varies.
  bool SpelledOneWay() const;
  // What every strip's path begins with up to its file name ("" or
  // "DIR/"), or nothing where the number is in a folder's name.
  std::optional<std::string> Folder() const;
  // The lock file that every cut of these strips takes, whatever the
  // number's width: picture::StripsLockName(STEM) for STEM.part{n}.bmp, as
  // the window's, else a hidden name beside the strips in the deepest
  // folder before the number.
  std::string LockName() const;

 private:
  std::string marked_;
};

}  // namespace cli
