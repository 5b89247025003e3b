/*
 * Refuses both kinds of metafile with a FormatError, and lets a TMetafile that holds no image
 * report a size of 0 x 0 and draw nothing.
 */
#include "platform/Metafile.h"

#include <QPainter>

#include "platform/FormatError.h"
#include "platform/Graphics.h"

// Metafile reading is not there yet: both kinds are recognised and refused.
MetafileImage MetafileImage::FromEmf(const std::uint8_t*, std::size_t) {
  throw FormatError("enhanced metafiles cannot be read yet");
}

MetafileImage MetafileImage::FromWmf(const std::uint8_t*, std::size_t) {
  throw FormatError("Windows metafiles cannot be read yet");
}

void MetafileImage::Play(QPainter&) const {}

void TMetafile::LoadFromBytes(const std::uint8_t* data, std::size_t size, bool enhanced) {
  // A throw from the decoder comes before the assignment, so image_ keeps what it held.
  image_ = std::make_shared<const MetafileImage>(enhanced ? MetafileImage::FromEmf(data, size)
                                                          : MetafileImage::FromWmf(data, size));
}

int TMetafile::Width() const { return image_ ? image_->Width() : 0; }
int TMetafile::Height() const { return image_ ? image_->Height() : 0; }

void TMetafile::Draw(QPainter& painter, int x, int y) const {
  if (!image_) return;
  // save and restore keep the translation out of whatever the caller draws next.
  painter.save();
  painter.translate(x, y);
  image_->Play(painter);
  painter.restore();
}
