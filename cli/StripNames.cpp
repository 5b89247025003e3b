// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripNames.h"

#include <algorithm>
#include <charconv>

namespace cli {

namespace {

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension's length, its dot included; 0 for none.
std::size_t ExtensionLength(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || fileName == "..") return 0;
  return fileName.size() - dot;
}

std::string_view WithoutExtension(std::string_view path) {
  return path.substr(0, path.size() - ExtensionLength(FileNameOf(path)));
}

// As dirname(1) gives it: "." for a bare name, "/" at the root, trailing
// slashes left out.
std::string_view FolderOf(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "." : "/";
  const std::size_t slash = path.rfind('/', end);
  if (slash == std::string_view::npos) return ".";
  const std::size_t last = path.find_last_not_of('/', slash);
  return last == std::string_view::npos ? "/" : path.substr(0, last + 1);
}

int DigitsOf(int number) {
  int digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

}  // namespace

StripNames::StripNames() {
  std::string error;
  *this = *Parse(kDefault, error);
}

std::optional<StripNames> StripNames::Parse(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "it is empty";
    return std::nullopt;
  }
  if (text.back() == '/') {
    error = "it ends in '/', so it names folders, not files";
    return std::nullopt;
  }
  std::vector<Piece> pieces;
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
      const std::string_view width = inside.substr(std::min<std::size_t>(2, inside.size()));
      if (width == "auto") {
        piece.width = kAutoWidth;
      } else if (inside != "n") {
        const auto [end, failed] = std::from_chars(width.data(), width.data() + width.size(), piece.width);
        if (width.empty() || width.front() < '0' || width.front() > '9' || failed != std::errc() ||
            end != width.data() + width.size() || piece.width < 1 || piece.width > kMaxNumberWidth) {
          error = "the number's width in {" + std::string(inside) + "} is not auto nor from 1 to " +
                  std::to_string(kMaxNumberWidth);
          return std::nullopt;
        }
      }
    } else {
      error = "unknown field {" + std::string(inside) +
              "}: the fields are {}, {.}, {/}, {//}, {/.}, {n}, {n:WIDTH} and {n:auto}";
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
        const int width = piece.width == kAutoWidth ? DigitsOf(std::max(lastNumber, number)) : piece.width;
        name.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0');
        name += digits;
        break;
      }
    }
  }
  return name;
}

bool StripNames::Numbered() const {
  return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& piece) { return piece.field == Field::Number; });
}

}  // namespace cli
