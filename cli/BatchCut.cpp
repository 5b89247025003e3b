#include "cli/BatchCut.h"

#include <memory>
#include <new>
#include <ostream>

#include "cli/ShownNames.h"
#include "picture/BorderClearing.h"
#include "picture/ColourText.h"
#include "picture/StreamCut.h"
#include "picture/Strips.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/SysUtils.h"

namespace cli {

namespace {

constexpr const char* kProgram = "velmora-cut: ";

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// The line printed for a picture cut, without the name.
std::string CutLine(int width, int height, const std::string& cleared) {
  const int strips = width / picture::StripWidth + 1;
  return std::string(": ") + std::to_string(strips) + (strips == 1 ? " strip of " : " strips of ") +
         SizeText(picture::StripWidth, height) + " written, cut from " + SizeText(width, height) + cleared;
}

// What --clear-border reports after the size cut.
std::string ClearedText(int width, int height) {
  return " (border cleared from " + SizeText(width, height) + ")";
}

// The warning sink for one picture.
picture::WarnFunction Warner(const std::string& path, std::ostream& err) {
  return [&path, &err](const std::string& text, const std::string&) {
    err << kProgram << ShownName(path) << ": " << ShownMessage(text, path) << '\n';
  };
}

// Cuts an uncompressed BMP straight from its rows, as loading it whole and
// cutting it would; returns false for any other file, untouched.
bool CutStreamed(const std::string& path, const Options& options, std::ostream& out, std::ostream& err) {
  if (PictureExtension(path) != "bmp") return false;
  const std::unique_ptr<picture::StreamedBmp> bmp = picture::StreamedBmp::Open(path);
  if (!bmp) return false;
  picture::Bounds kept{0, 0, bmp->Width(), bmp->Height()};
  std::string cleared;
  if (options.clearBorder) {
    std::string colourText = options.colourText.value_or(picture::ColourText(clWhite));
    if (options.pick) colourText = picture::ColourText(bmp->PixelAt(options.pick->x, options.pick->y));
    kept = bmp->KeptBounds(colourText);
    cleared = ClearedText(bmp->Width(), bmp->Height());
  }
  bmp->CutIntoStrips(kept, path, Warner(path, err));
  if (!options.quiet) out << ShownName(path) << CutLine(kept.right - kept.left, kept.bottom - kept.top, cleared) << '\n';
  return true;
}

// Cuts one picture; throws what the loading, clearing or cutting raises.
void CutPicture(const std::string& path, const Options& options, std::ostream& out, std::ostream& err) {
  if (CutStreamed(path, options, out, err)) return;
  TPicture working;
  TPicture scratch;
  working.LoadFromFile(path);
  // The window cuts an icon or a metafile into empty strips; say so here.
  const char* withoutPixels = dynamic_cast<const TIcon*>(working.Graphic())       ? "an icon"
                              : dynamic_cast<const TMetafile*>(working.Graphic()) ? "a metafile"
                                                                                   : nullptr;
  std::string cleared;
  if (options.clearBorder) {
    std::string colourText = options.colourText.value_or(picture::ColourText(clWhite));
    if (options.pick) colourText = picture::ColourText(working.Canvas().Pixel(options.pick->x, options.pick->y));
    const int width = working.Width();
    const int height = working.Height();
    picture::ClearBorder(working, scratch, colourText);
    cleared = ClearedText(width, height);
  }
  if (withoutPixels) {
    err << kProgram << ShownName(path) << ": " << withoutPixels << " has no pixels to cut: its strips are empty files\n";
  }
  const int width = working.Width();
  picture::CutIntoStrips(working, scratch, path, Warner(path, err));
  if (!options.quiet) out << ShownName(path) << CutLine(width, working.Height(), cleared) << '\n';
}

}  // namespace

int CutPictures(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.colourText) {
    if (!TryStrToInt(*options.colourText)) {
      const std::string& text = *options.colourText;
      err << kProgram << (ShownName(text) == text ? "'" + text + "'" : ShownName(text))
          << " is not a colour number: the border colour is white ("
          << picture::ColourText(clWhite) << ")\n";
    }
  }
  int status = 0;
  for (const std::string& path : options.pictures) {
    try {
      CutPicture(path, options, out, err);
    } catch (const std::bad_alloc&) {
      err << kProgram << ShownName(path) << ": not enough memory for this picture\n";
      status = 1;
    } catch (const std::exception& error) {
      err << kProgram << ShownName(path) << ": " << ShownMessage(error.what(), path) << '\n';
      status = 1;
    }
    out.flush();
  }
  return status;
}

}  // namespace cli
