#include "picture/Strips.h"

namespace picture {

std::string StripFileName(const std::string& pathText, int number) {
  return pathText + ".part" + std::to_string(number) + ".bmp";
}

void CutIntoStrips(TPicture& working, TPicture& scratch, const std::string& pathText, const WarnFunction& warn) {
  const int width = working.Width();
  if (width < StripWidth) warn("Dieses Bild ist nicht >=44 Pixel breit", "Fehler");
  const int lastStrip = width / StripWidth;

  TBitmap& source = working.Bitmap();
  source.SetWidth((lastStrip + 1) * StripWidth);
  const int height = source.Height();

  TBitmap& strip = scratch.Bitmap();
  strip.SetHeight(height);
  strip.SetWidth(StripWidth);

  for (int k = 0; k <= lastStrip; ++k) {
    strip.Canvas().CopyRect(TRect{0, 0, StripWidth, height}, source.Canvas(),
                            TRect{k * StripWidth, 0, (k + 1) * StripWidth, height});
    strip.SaveToFile(StripFileName(pathText, k + 1));
  }
}

}  // namespace picture
