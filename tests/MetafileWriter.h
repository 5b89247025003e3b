// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Writers of small enhanced and Windows metafiles, record by record, for
// tests, benchmarks and the fuzzing corpus.
#pragma once

#include <QRect>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace metafile_writer {

inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

inline void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 24-bit bottom-up DIB (header, then rows padded to 4 bytes) of colours
// given top row first as 0x00BBGGRR.
struct Dib {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> bits;
};

inline Dib MakeDib24(int width, int height, const std::vector<std::uint32_t>& topDown) {
  Dib dib;
  std::vector<std::uint8_t>& h = dib.header;
  Put32(h, 40);                                     // header size
  Put32(h, static_cast<std::uint32_t>(width));      // width
  Put32(h, static_cast<std::uint32_t>(height));     // height: positive, rows run bottom-up
  Put16(h, 1);                                      // planes
  Put16(h, 24);                                     // bits per pixel
  Put32(h, 0);                                      // no compression
  Put32(h, 0);                                      // image size
  Put32(h, 0);                                      // x pixels per metre
  Put32(h, 0);                                      // y pixels per metre
  Put32(h, 0);                                      // colours used
  Put32(h, 0);                                      // important colours
  for (int y = height - 1; y >= 0; --y) {
    std::size_t rowBytes = 0;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = topDown[static_cast<std::size_t>(y * width + x)];
      dib.bits.push_back(static_cast<std::uint8_t>(c >> 16));  // blue
      dib.bits.push_back(static_cast<std::uint8_t>(c >> 8));   // green
      dib.bits.push_back(static_cast<std::uint8_t>(c));        // red
      rowBytes += 3;
    }
    for (; rowBytes % 4; ++rowBytes) dib.bits.push_back(0);
  }
  return dib;
}

// An enhanced metafile. The frame is in 0.01 mm; the reference device has
// 96 pixels per inch, so one logical unit in MM_TEXT is one picture pixel
// when the frame is a whole number of pixels (2540 / 96 units each).
class EmfWriter {
 public:
  explicit EmfWriter(std::int32_t frameRight = 2540, std::int32_t frameBottom = 2540, std::int32_t frameLeft = 0,
                     std::int32_t frameTop = 0) {
    Put32(bytes_, 1);    // type: header
    Put32(bytes_, 88);   // size
    for (int i = 0; i < 4; ++i) Put32(bytes_, 0);  // bounds, unused by readers
    Put32(bytes_, static_cast<std::uint32_t>(frameLeft));    // frame, 0.01 mm
    Put32(bytes_, static_cast<std::uint32_t>(frameTop));
    Put32(bytes_, static_cast<std::uint32_t>(frameRight));
    Put32(bytes_, static_cast<std::uint32_t>(frameBottom));
    Put32(bytes_, 0x464D4520);  // signature " EMF"
    Put32(bytes_, 0x10000);     // version
    Put32(bytes_, 0);           // file size, set by Finish
    Put32(bytes_, 0);           // record count, set by Finish
    Put16(bytes_, 16);          // object slots
    Put16(bytes_, 0);           // reserved
    Put32(bytes_, 0);           // description length
    Put32(bytes_, 0);           // description offset
    Put32(bytes_, 0);           // palette entries
    Put32(bytes_, 960);         // reference device, pixels
    Put32(bytes_, 960);
    Put32(bytes_, 254);         // reference device, millimetres
    Put32(bytes_, 254);
    records_ = 1;
  }

  // A record of 32-bit fields.
  EmfWriter& Record(std::uint32_t type, std::initializer_list<std::uint32_t> fields) {
    return Raw(type, [&] {
      std::vector<std::uint8_t> payload;
      for (const std::uint32_t field : fields) Put32(payload, field);
      return payload;
    }());
  }

  // A record with its payload as bytes, padded to 4.
  EmfWriter& Raw(std::uint32_t type, std::vector<std::uint8_t> payload) {
    while (payload.size() % 4) payload.push_back(0);
    Put32(bytes_, type);
    Put32(bytes_, static_cast<std::uint32_t>(payload.size() + 8));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    ++records_;
    return *this;
  }

  // Polygon-like records of 16-bit points: bounds, count, points.
  EmfWriter& Points16(std::uint32_t type, std::initializer_list<std::int16_t> xy) {
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 4; ++i) Put32(payload, 0);
    Put32(payload, static_cast<std::uint32_t>(xy.size() / 2));
    for (const std::int16_t v : xy) Put16(payload, static_cast<std::uint16_t>(v));
    return Raw(type, payload);
  }

  // STRETCHDIBITS of part of a DIB onto a destination rectangle; the source
  // y counts from the bottom row of a bottom-up DIB.
  EmfWriter& StretchDib(const Dib& dib, QRect src, int x, int y, int width, int height) {
    const int srcWidth = src.width();
    const int srcHeight = src.height();
    std::vector<std::uint8_t> p;
    for (int i = 0; i < 4; ++i) Put32(p, 0);                   // bounds
    Put32(p, static_cast<std::uint32_t>(x));                   // destination x, y
    Put32(p, static_cast<std::uint32_t>(y));
    Put32(p, static_cast<std::uint32_t>(src.x()));             // source x, y, width, height
    Put32(p, static_cast<std::uint32_t>(src.y()));
    Put32(p, static_cast<std::uint32_t>(srcWidth));
    Put32(p, static_cast<std::uint32_t>(srcHeight));
    Put32(p, 80);                                              // header offset and size
    Put32(p, static_cast<std::uint32_t>(dib.header.size()));
    Put32(p, static_cast<std::uint32_t>(80 + dib.header.size()));  // bits offset and size
    Put32(p, static_cast<std::uint32_t>(dib.bits.size()));
    Put32(p, 0);                                               // colours are RGB
    Put32(p, 0x00CC0020);                                      // source copy
    Put32(p, static_cast<std::uint32_t>(width));               // destination width, height
    Put32(p, static_cast<std::uint32_t>(height));
    p.insert(p.end(), dib.header.begin(), dib.header.end());
    p.insert(p.end(), dib.bits.begin(), dib.bits.end());
    return Raw(81, p);
  }

  // EXTTEXTOUTW at (x, y) of ASCII text, without a rectangle or advances.
  EmfWriter& TextW(int x, int y, const char* text) {
    std::vector<std::uint8_t> p;
    std::uint32_t count = 0;
    while (text[count]) ++count;
    for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
    Put32(p, 1);                              // graphics mode
    Put32(p, 0);                              // x and y scale
    Put32(p, 0);
    Put32(p, static_cast<std::uint32_t>(x));  // reference point
    Put32(p, static_cast<std::uint32_t>(y));
    Put32(p, count);                          // characters
    Put32(p, 76);                             // string offset
    Put32(p, 0);                              // options
    for (int i = 0; i < 4; ++i) Put32(p, 0);  // rectangle
    Put32(p, 0);                              // no advances
    for (std::uint32_t i = 0; i < count; ++i) Put16(p, static_cast<std::uint8_t>(text[i]));
    return Raw(84, p);
  }

  // Adds the end record and fills in the header's totals.
  std::vector<std::uint8_t> Finish() {
    Record(14, {0, 16, 20});
    std::vector<std::uint8_t> out = bytes_;
    Set32(out, 48, static_cast<std::uint32_t>(out.size()));
    Set32(out, 52, records_);
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t records_ = 0;
};

// A Windows metafile, with a placeable header when given a bounding box.
class WmfWriter {
 public:
  struct Box {
    std::int16_t left, top, right, bottom;
    std::uint16_t unitsPerInch;
  };

  explicit WmfWriter(std::optional<Box> box = std::nullopt) : box_(box) {}

  // A record of 16-bit parameter words, in the order they are stored.
  WmfWriter& Record(std::uint16_t function, std::initializer_list<std::int32_t> words) {
    std::vector<std::uint8_t> params;
    for (const std::int32_t w : words) Put16(params, static_cast<std::uint32_t>(w) & 0xFFFF);
    return Raw(function, params);
  }

  WmfWriter& Raw(std::uint16_t function, std::vector<std::uint8_t> params) {
    if (params.size() % 2) params.push_back(0);
    const auto words = static_cast<std::uint32_t>(3 + params.size() / 2);
    Put32(records_, words);
    Put16(records_, function);
    records_.insert(records_.end(), params.begin(), params.end());
    maxRecord_ = std::max(maxRecord_, words);
    return *this;
  }

  // STRETCHDIB of a whole DIB onto a destination rectangle.
  WmfWriter& StretchDib(const Dib& dib, int srcWidth, int srcHeight, int x, int y, int width, int height) {
    std::vector<std::uint8_t> p;
    Put32(p, 0x00CC0020);  // source copy
    for (const int w : {0, srcHeight, srcWidth, 0, 0, height, width, y, x}) {
      Put16(p, static_cast<std::uint32_t>(w) & 0xFFFF);  // colour use, source and destination
    }
    p.insert(p.end(), dib.header.begin(), dib.header.end());
    p.insert(p.end(), dib.bits.begin(), dib.bits.end());
    return Raw(0x0F43, p);
  }

  std::vector<std::uint8_t> Finish() {
    Record(0x0000, {});
    std::vector<std::uint8_t> out;
    if (box_) {
      Put32(out, 0x9AC6CDD7);  // key
      Put16(out, 0);           // handle
      for (const std::int16_t v : {box_->left, box_->top, box_->right, box_->bottom}) {
        Put16(out, static_cast<std::uint16_t>(v));
      }
      Put16(out, box_->unitsPerInch);
      Put32(out, 0);  // reserved
      std::uint16_t checksum = 0;
      for (std::size_t i = 0; i < 20; i += 2) checksum ^= static_cast<std::uint16_t>(out[i] | out[i + 1] << 8);
      Put16(out, checksum);
    }
    Put16(out, 1);       // type: in memory
    Put16(out, 9);       // header size in words
    Put16(out, 0x300);   // version
    Put32(out, static_cast<std::uint32_t>(9 + records_.size() / 2));  // size in words
    Put16(out, 16);      // object slots
    Put32(out, maxRecord_);
    Put16(out, 0);       // unused
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
  }

 private:
  std::optional<Box> box_;
  std::vector<std::uint8_t> records_;
  std::uint32_t maxRecord_ = 3;
};

// ---- bitmaps with transparency and masks, and the records that take them ----

// A DIB with the 40-byte header of a bottom-up, uncompressed picture, and
// nothing after it yet.
inline Dib DibWithHeader(int width, int height, std::uint16_t bitsPerPixel) {
  Dib dib;
  std::vector<std::uint8_t>& h = dib.header;
  Put32(h, 40);                                  // header size
  Put32(h, static_cast<std::uint32_t>(width));   // width
  Put32(h, static_cast<std::uint32_t>(height));  // height: rows run bottom-up
  Put16(h, 1);                                   // planes
  Put16(h, bitsPerPixel);                        // bits per pixel
  for (int i = 0; i < 6; ++i) Put32(h, 0);       // no compression, sizes, colours
  return dib;
}

// An RLE8 DIB of width x height pixels whose bits end at once: every pixel
// is left at the first colour of its table, so a few bytes stand for the
// whole picture.
inline Dib MakeEmptyRle8(int width, int height, std::uint32_t colourRef) {
  Dib dib = DibWithHeader(width, height, 8);
  Set32(dib.header, 16, 1);       // RLE8
  Set32(dib.header, 20, 2);       // image size
  Set32(dib.header, 32, 1);       // colours used
  Put32(dib.header, colourRef);   // colour table
  dib.bits = {0, 1};              // end of bitmap
  return dib;
}

// A 32-bit bottom-up DIB of colours 0xAARRGGBB given top row first; the
// alpha byte is stored as the fourth byte of each pixel.
inline Dib MakeDib32(int width, int height, const std::vector<std::uint32_t>& topDown) {
  Dib dib = DibWithHeader(width, height, 32);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) Put32(dib.bits, topDown[static_cast<std::size_t>(y * width + x)]);
  }
  return dib;
}

// A 1-bit bottom-up DIB, black for 0 and white for 1, of bits given top row first.
inline Dib MakeDib1(int width, int height, const std::vector<int>& topDown) {
  Dib dib = DibWithHeader(width, height, 1);
  std::vector<std::uint8_t>& h = dib.header;
  Put32(h, 0x000000);                            // colour table: black, white
  Put32(h, 0xFFFFFF);
  const std::size_t rowBytes = static_cast<std::size_t>((width + 31) / 32 * 4);
  for (int y = height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      if (topDown[static_cast<std::size_t>(y * width + x)]) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    dib.bits.insert(dib.bits.end(), row.begin(), row.end());
  }
  return dib;
}

// Appends a DIB's header and bits to a record payload and fills in the four
// fields at `fieldAt` (payload offsets) that name them, counted from the
// record's start, 8 bytes before the payload.
inline void AppendDib(std::vector<std::uint8_t>& payload, std::size_t fieldAt, const Dib& dib) {
  const auto headerAt = static_cast<std::uint32_t>(payload.size() + 8);
  Set32(payload, fieldAt, headerAt);
  Set32(payload, fieldAt + 4, static_cast<std::uint32_t>(dib.header.size()));
  Set32(payload, fieldAt + 8, static_cast<std::uint32_t>(headerAt + dib.header.size()));
  Set32(payload, fieldAt + 12, static_cast<std::uint32_t>(dib.bits.size()));
  payload.insert(payload.end(), dib.header.begin(), dib.header.end());
  payload.insert(payload.end(), dib.bits.begin(), dib.bits.end());
}

// The payload of the records laid out as STRETCHBLT (ALPHABLEND and
// TRANSPARENTBLT too): destination, the operation field, source, and its bitmap.
inline std::vector<std::uint8_t> StretchBltPayload(QRect dst, std::uint32_t operation, QRect src, const Dib& dib) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
  for (const int v : {dst.x(), dst.y(), dst.width(), dst.height()}) Put32(p, static_cast<std::uint32_t>(v));
  Put32(p, operation);  // raster operation, blend function or transparent colour
  Put32(p, static_cast<std::uint32_t>(src.x()));  // source x, y
  Put32(p, static_cast<std::uint32_t>(src.y()));
  for (const std::uint32_t v : {0x3F800000u, 0u, 0u, 0x3F800000u, 0u, 0u}) Put32(p, v);  // source transform
  Put32(p, 0);  // source background colour
  Put32(p, 0);  // colours are RGB
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // header and bits, set below
  Put32(p, static_cast<std::uint32_t>(src.width()));  // source width, height
  Put32(p, static_cast<std::uint32_t>(src.height()));
  AppendDib(p, 76, dib);
  return p;
}

// MASKBLT: the source at (srcX, srcY) onto dst through a mask whose pixel
// (maskX, maskY) lies on the source's first pixel.
inline std::vector<std::uint8_t> MaskBltPayload(QRect dst, std::uint32_t rop4, QPoint src, const Dib& dib,
                                                QPoint maskAt, const Dib& mask) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
  for (const int v : {dst.x(), dst.y(), dst.width(), dst.height()}) Put32(p, static_cast<std::uint32_t>(v));
  Put32(p, rop4);                                 // foreground and background operations
  Put32(p, static_cast<std::uint32_t>(src.x()));  // source x, y
  Put32(p, static_cast<std::uint32_t>(src.y()));
  for (const std::uint32_t v : {0x3F800000u, 0u, 0u, 0x3F800000u, 0u, 0u}) Put32(p, v);  // source transform
  Put32(p, 0);                                    // source background colour
  Put32(p, 0);                                    // colours are RGB
  for (int i = 0; i < 4; ++i) Put32(p, 0);        // source header and bits, set below
  Put32(p, static_cast<std::uint32_t>(maskAt.x()));  // mask x, y
  Put32(p, static_cast<std::uint32_t>(maskAt.y()));
  Put32(p, 0);                                    // mask colours are RGB
  for (int i = 0; i < 4; ++i) Put32(p, 0);        // mask header and bits, set below
  AppendDib(p, 76, dib);
  AppendDib(p, 104, mask);
  return p;
}

// PLGBLT: the source rectangle onto the parallelogram of its top-left,
// top-right and bottom-left corners, through a mask when one is given.
inline std::vector<std::uint8_t> PlgBltPayload(const QPoint (&corners)[3], QRect src, const Dib& dib,
                                               const Dib* mask = nullptr) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
  for (const QPoint& c : corners) {
    Put32(p, static_cast<std::uint32_t>(c.x()));
    Put32(p, static_cast<std::uint32_t>(c.y()));
  }
  for (const int v : {src.x(), src.y(), src.width(), src.height()}) Put32(p, static_cast<std::uint32_t>(v));
  for (const std::uint32_t v : {0x3F800000u, 0u, 0u, 0x3F800000u, 0u, 0u}) Put32(p, v);  // source transform
  Put32(p, 0);                              // source background colour
  Put32(p, 0);                              // colours are RGB
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // source header and bits, set below
  Put32(p, 0);                              // mask x, y
  Put32(p, 0);
  Put32(p, 0);                              // mask colours are RGB
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // mask header and bits, set below (none: zero)
  AppendDib(p, 88, dib);
  if (mask) AppendDib(p, 116, *mask);
  return p;
}

// GRADIENTFILL: vertices as x, y and a 0x00RRGGBB colour (each channel
// stored as 16 bits), then the indices of the rectangles or triangles.
struct GradientVertex {
  int x;
  int y;
  std::uint32_t rgb;
};

inline std::vector<std::uint8_t> GradientFillPayload(std::uint32_t mode, const std::vector<GradientVertex>& vertices,
                                                     const std::vector<std::uint32_t>& indices) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
  Put32(p, static_cast<std::uint32_t>(vertices.size()));
  Put32(p, static_cast<std::uint32_t>(indices.size() / (mode == 2 ? 3 : 2)));  // rectangles or triangles
  Put32(p, mode);
  for (const GradientVertex& v : vertices) {
    Put32(p, static_cast<std::uint32_t>(v.x));
    Put32(p, static_cast<std::uint32_t>(v.y));
    Put16(p, ((v.rgb >> 16) & 0xFF) * 0x101);  // red, green, blue, alpha
    Put16(p, ((v.rgb >> 8) & 0xFF) * 0x101);
    Put16(p, (v.rgb & 0xFF) * 0x101);
    Put16(p, 0);
  }
  for (const std::uint32_t i : indices) Put32(p, i);
  return p;
}

// An old device-dependent bitmap: its header, then its rows top row first,
// each padded to an even number of bytes. Pixels are given top row first:
// 0 or 1 for one bit, 0x00BBGGRR for 24 bits.
inline std::vector<std::uint8_t> MakeBitmap16(int width, int height, int bitsPixel,
                                              const std::vector<std::uint32_t>& topDown) {
  const std::size_t widthBytes = static_cast<std::size_t>((width * bitsPixel + 15) / 16 * 2);
  std::vector<std::uint8_t> b;
  Put16(b, 0);                                   // type
  Put16(b, static_cast<std::uint32_t>(width));   // width
  Put16(b, static_cast<std::uint32_t>(height));  // height
  Put16(b, static_cast<std::uint32_t>(widthBytes));
  b.push_back(1);                                // planes
  b.push_back(static_cast<std::uint8_t>(bitsPixel));
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(widthBytes, 0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = topDown[static_cast<std::size_t>(y * width + x)];
      const auto at = static_cast<std::size_t>(x);
      if (bitsPixel == 1) {
        if (c) row[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
      } else {
        row[at * 3] = static_cast<std::uint8_t>(c >> 16);     // blue
        row[at * 3 + 1] = static_cast<std::uint8_t>(c >> 8);  // green
        row[at * 3 + 2] = static_cast<std::uint8_t>(c);       // red
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Parameter words of a Windows metafile record, then bytes after them.
inline std::vector<std::uint8_t> WordsThen(std::initializer_list<std::int32_t> words,
                                           const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> p;
  for (const std::int32_t w : words) Put16(p, static_cast<std::uint32_t>(w) & 0xFFFF);
  p.insert(p.end(), bytes.begin(), bytes.end());
  return p;
}

}  // namespace metafile_writer

// ---- text records ----
namespace metafile_writer {

// EXTCREATEFONTINDIRECTW of a plain font in `slot`; a negative height is the
// character height, a width of 0 the face's own.
inline std::vector<std::uint8_t> EmfFont(std::uint32_t slot, std::int32_t height, const char* face,
                                         std::int32_t escapement = 0, std::int32_t width = 0) {
  std::vector<std::uint8_t> p;
  Put32(p, slot);
  Put32(p, static_cast<std::uint32_t>(height));
  Put32(p, static_cast<std::uint32_t>(width));         // average character width
  Put32(p, static_cast<std::uint32_t>(escapement));    // escapement and orientation
  Put32(p, static_cast<std::uint32_t>(escapement));
  Put32(p, 400);                                       // weight
  Put32(p, 0);                                         // italic, underline, strike-out, charset
  Put32(p, 0x22000000);                                // precisions, quality, pitch and family
  bool ended = false;
  for (int i = 0; i < 32; ++i) {
    ended = ended || !face[i];
    Put16(p, ended ? 0u : static_cast<std::uint8_t>(face[i]));
  }
  return p;
}

// One string of a text record; the rectangle is left out with ETO_NO_RECT.
struct EmfString {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t options = 0;
  QRect rect;
  std::vector<std::uint16_t> units;  // characters or glyph indices; bytes in the narrow records
  std::vector<std::int32_t> dx;      // none, one per unit, or x, y pairs
};

// A rectangle as left, top, right, bottom, the right and bottom edges
// outside it.
inline void PutRect32(std::vector<std::uint8_t>& out, const QRect& rect) {
  for (const int v : {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()}) {
    Put32(out, static_cast<std::uint32_t>(v));
  }
}

inline std::vector<std::uint16_t> Units(const char16_t* text) {
  std::vector<std::uint16_t> units;
  for (; *text; ++text) units.push_back(*text);
  return units;
}

// EXTTEXTOUT (one string) or POLYTEXTOUT, wide or narrow; the payload of
// record type 83, 84, 96 or 97.
inline std::vector<std::uint8_t> EmfTextPayload(const std::vector<EmfString>& strings, bool wide, bool poly) {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
  Put32(p, 1);                              // graphics mode
  Put32(p, 0);                              // x and y scale
  Put32(p, 0);
  if (poly) Put32(p, static_cast<std::uint32_t>(strings.size()));
  std::size_t data = p.size() + 8;  // offsets count from the record's start
  for (const EmfString& s : strings) data += (s.options & 0x100) ? 24 : 40;
  std::vector<std::uint8_t> tail;
  for (const EmfString& s : strings) {
    const std::size_t stringAt = data + tail.size();
    for (const std::uint16_t unit : s.units) {
      if (wide) {
        Put16(tail, unit);
      } else {
        tail.push_back(static_cast<std::uint8_t>(unit));
      }
    }
    while (tail.size() % 4) tail.push_back(0);
    const std::size_t dxAt = s.dx.empty() ? 0 : data + tail.size();
    for (const std::int32_t d : s.dx) Put32(tail, static_cast<std::uint32_t>(d));
    Put32(p, static_cast<std::uint32_t>(s.x));
    Put32(p, static_cast<std::uint32_t>(s.y));
    Put32(p, static_cast<std::uint32_t>(s.units.size()));
    Put32(p, static_cast<std::uint32_t>(stringAt));
    Put32(p, s.options);
    if (!(s.options & 0x100)) {
      PutRect32(p, s.rect);
    }
    Put32(p, static_cast<std::uint32_t>(dxAt));
  }
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

// SMALLTEXTOUT (record type 108): no advances; one byte a character with
// ETO_SMALL_CHARS (0x200).
inline std::vector<std::uint8_t> EmfSmallTextPayload(const EmfString& s) {
  std::vector<std::uint8_t> p;
  Put32(p, static_cast<std::uint32_t>(s.x));
  Put32(p, static_cast<std::uint32_t>(s.y));
  Put32(p, static_cast<std::uint32_t>(s.units.size()));
  Put32(p, s.options);
  Put32(p, 1);  // graphics mode
  Put32(p, 0);  // x and y scale
  Put32(p, 0);
  if (!(s.options & 0x100)) {
    PutRect32(p, s.rect);
  }
  for (const std::uint16_t unit : s.units) {
    if (s.options & 0x200) {
      p.push_back(static_cast<std::uint8_t>(unit));
    } else {
      Put16(p, unit);
    }
  }
  return p;
}


// CREATEFONTINDIRECT parameters of a plain font; a negative height is the
// character height, a width of 0 the face's own.
inline std::vector<std::uint8_t> WmfFont(std::int16_t height, const char* face, std::int16_t width = 0,
                                         std::int16_t escapement = 0) {
  std::vector<std::uint8_t> p;
  for (const int w : {static_cast<int>(height), static_cast<int>(width), static_cast<int>(escapement),
                      static_cast<int>(escapement), 400}) {
    Put16(p, static_cast<std::uint32_t>(w) & 0xFFFF);  // height, width, escapement, orientation, weight
  }
  for (int i = 0; i < 7; ++i) p.push_back(0);  // italic to quality
  p.push_back(0x22);                           // pitch and family
  bool ended = false;
  for (int i = 0; i < 32; ++i) {
    ended = ended || !face[i];
    p.push_back(ended ? 0 : static_cast<std::uint8_t>(face[i]));
  }
  return p;
}

// EXTTEXTOUT parameters; the rectangle is there with ETO_OPAQUE or
// ETO_CLIPPED, the units are bytes and the advances 16-bit.
inline std::vector<std::uint8_t> WmfTextParams(const EmfString& s) {
  std::vector<std::uint8_t> p;
  Put16(p, static_cast<std::uint32_t>(s.y) & 0xFFFF);
  Put16(p, static_cast<std::uint32_t>(s.x) & 0xFFFF);
  Put16(p, static_cast<std::uint32_t>(s.units.size()));
  Put16(p, s.options);
  if (s.options & 0x6) {
    for (const int v : {s.rect.left(), s.rect.top(), s.rect.left() + s.rect.width(), s.rect.top() + s.rect.height()}) {
      Put16(p, static_cast<std::uint32_t>(v) & 0xFFFF);
    }
  }
  for (const std::uint16_t unit : s.units) p.push_back(static_cast<std::uint8_t>(unit));
  if (p.size() % 2) p.push_back(0);
  for (const std::int32_t d : s.dx) Put16(p, static_cast<std::uint32_t>(d) & 0xFFFF);
  return p;
}
}  // namespace metafile_writer
