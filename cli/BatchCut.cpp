#include "cli/BatchCut.h"

#include <new>
#include <ostream>

#include "picture/BorderClearing.h"
#include "picture/ColourText.h"
#include "picture/Strips.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/SysUtils.h"

namespace cli {

namespace {

constexpr const char* kProgram = "velmora-cut: ";

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// Cuts one picture; throws what the loading, clearing or cutting raises.
void CutPicture(const std::string& path, const Options& options, std::ostream& out, std::ostream& err) {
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
    cleared = " (border cleared from " + SizeText(width, height) + ")";
  }
  if (withoutPixels) {
    err << kProgram << path << ": " << withoutPixels << " has no pixels to cut: its strips are empty files\n";
  }
  const int width = working.Width();
  const int height = working.Height();
  picture::CutIntoStrips(working, scratch, path, [&](const std::string& text, const std::string&) {
    err << kProgram << path << ": " << text << '\n';
  });
  if (options.quiet) return;
  const int strips = width / picture::StripWidth + 1;
  out << path << ": " << strips << (strips == 1 ? " strip of " : " strips of ")
      << SizeText(picture::StripWidth, working.Height()) << " written, cut from " << SizeText(width, height)
      << cleared << '\n';
}

}  // namespace

int CutPictures(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.colourText) {
    if (!TryStrToInt(*options.colourText)) {
      err << kProgram << "'" << *options.colourText << "' is not a colour number: the border colour is white ("
          << picture::ColourText(clWhite) << ")\n";
    }
  }
  int status = 0;
  for (const std::string& path : options.pictures) {
    try {
      CutPicture(path, options, out, err);
    } catch (const std::bad_alloc&) {
      err << kProgram << path << ": not enough memory for this picture\n";
      status = 1;
    } catch (const std::exception& error) {
      err << kProgram << path << ": " << error.what() << '\n';
      status = 1;
    }
    out.flush();
  }
  return status;
}

}  // namespace cli
