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

}  // namespace cli
