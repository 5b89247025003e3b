// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Text records of enhanced metafiles drawn the way the plain character path
// draws the same text: glyph indices, advances that also move up, strings
// of one byte each, and records that carry several strings.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/metafile/Metafile.h"
#include "tests/ImageDifferences.h"
#include "tests/MetafileWriter.h"

// The GUI application that fonts need comes from the other metafile tests
// linked into this program.

namespace {

using namespace metafile_writer;
using Bytes = std::vector<std::uint8_t>;

constexpr QRgb kBackground = 0xFFFF00FF;
constexpr std::uint32_t kGreenRef = 0x00FF00;
constexpr const char* kFace = "DejaVu Sans";

// Record types.
constexpr std::uint32_t kExtTextOutA = 83;
constexpr std::uint32_t kExtTextOutW = 84;
constexpr std::uint32_t kPolyTextOutA = 96;
constexpr std::uint32_t kPolyTextOutW = 97;
constexpr std::uint32_t kSmallTextOut = 108;

// Text options.
constexpr std::uint32_t kOpaque = 0x2;
constexpr std::uint32_t kClipped = 0x4;
constexpr std::uint32_t kGlyphIndex = 0x10;
constexpr std::uint32_t kNoRect = 0x100;
constexpr std::uint32_t kSmallChars = 0x200;
constexpr std::uint32_t kPdy = 0x2000;


// The glyphs of the test face for a string, as the player picks the face.
std::vector<std::uint16_t> Glyphs(const QString& text) {
  QFont font;
  font.setFamilies({QString::fromLatin1(kFace)});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(24);
  std::vector<std::uint16_t> glyphs;
  for (const quint32 glyph : QRawFont::fromFont(font).glyphIndexesForString(text)) {
    glyphs.push_back(static_cast<std::uint16_t>(glyph));
  }
  return glyphs;
}

// A metafile's bytes played at natural size over the background colour.
QImage Played(const Bytes& bytes, bool enhanced) {
  const MetafileImage metafile = enhanced ? MetafileImage::FromEmf(bytes.data(), bytes.size())
                                          : MetafileImage::FromWmf(bytes.data(), bytes.size());
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  metafile.Play(painter);
  painter.end();
  return image;
}

struct TextState {
  std::uint32_t align = 0;
  bool opaqueBk = false;
  std::int32_t escapement = 0;
};

// A 192 x 96 pixel picture, one unit a pixel, with a 24-pixel font selected,
// black text on a green background, and then the given text records.
QImage Draw(const TextState& state, const std::function<void(EmfWriter&)>& text) {
  EmfWriter emf(5080, 2540);
  emf.Raw(82, EmfFont(1, -24, kFace, state.escapement)).Record(37, {1});
  emf.Record(22, {state.align}).Record(18, {state.opaqueBk ? 2u : 1u}).Record(25, {kGreenRef}).Record(24, {0});
  text(emf);
  return Played(emf.Finish(), true);
}

QImage DrawStrings(const TextState& state, std::uint32_t type, const std::vector<EmfString>& strings) {
  return Draw(state, [&](EmfWriter& emf) {
    if (type == kPolyTextOutA || type == kPolyTextOutW) {
      emf.Raw(type, EmfTextPayload(strings, type == kPolyTextOutW, true));
    } else if (type == kSmallTextOut) {
      for (const EmfString& s : strings) emf.Raw(type, EmfSmallTextPayload(s));
    } else {
      for (const EmfString& s : strings) emf.Raw(type, EmfTextPayload({s}, type == kExtTextOutW, false));
    }
  });
}

// The box around the pixels not of the background.
QRect Ink(const QImage& image) {
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != kBackground) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

// ---- glyph indices ----

struct GlyphCase {
  const char* name;
  TextState state;
  std::uint32_t options;
  QRect rect;
  std::vector<std::int32_t> dx;
};

void PrintTo(const GlyphCase& c, std::ostream* out) { *out << c.name; }

class GlyphIndices : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphIndices, DrawTheSameInkAsTheirCharacters) {
  const GlyphCase& c = GetParam();
  const EmfString chars{96, 48, c.options, c.rect, Units(u"Hxy"), c.dx};
  EmfString glyphs = chars;
  glyphs.options |= kGlyphIndex;
  glyphs.units = Glyphs(QStringLiteral("Hxy"));
  ASSERT_EQ(glyphs.units.size(), 3u);
  ASSERT_NE(glyphs.units[0], u'H') << "glyphs and characters must differ for the test to tell them apart";

  const QImage expected = DrawStrings(c.state, kExtTextOutW, {chars});
  const QImage image = DrawStrings(c.state, kExtTextOutW, {glyphs});
  const QRect ink = Ink(expected);
  ASSERT_GT(ink.width(), 10) << c.name << ": the characters drew nothing";
  EXPECT_EQ(Ink(image), ink) << c.name;
  EXPECT_LE(Differences(image, expected), 8) << c.name;
  if (c.options & kClipped) {
    EXPECT_TRUE(c.rect.contains(ink)) << c.name << ": ink outside the clip";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, GlyphIndices,
    ::testing::Values(GlyphCase{"OwnAdvances", {}, 0, {}, {}},
                      GlyphCase{"GivenAdvances", {}, 0, {}, {30, 30, 30}},
                      GlyphCase{"RightBaseline", {2 | 24, false, 0}, 0, {}, {}},
                      GlyphCase{"CentredOnOpaqueBackground", {6, true, 0}, 0, {}, {}},
                      GlyphCase{"TurnedByEscapement", {0, false, 900}, 0, {}, {}},
                      GlyphCase{"Clipped", {}, kClipped, QRect(100, 40, 20, 40), {}},
                      GlyphCase{"OpaqueBox", {}, kOpaque | kClipped, QRect(90, 44, 60, 30), {24, 24, 24}}),
    [](const ::testing::TestParamInfo<GlyphCase>& param) { return std::string(param.param.name); });

TEST(MetafileGlyphIndices, PastTheFontsLastGlyphDrawNothing) {
  std::vector<std::uint16_t> units = Glyphs(QStringLiteral("H"));
  units.push_back(0xFFF0);
  units.push_back(units[0]);
  const QImage image = DrawStrings({}, kExtTextOutW, {{40, 30, kGlyphIndex, {}, units, {30, 30, 30}}});
  const QImage expected = DrawStrings({}, kExtTextOutW, {{40, 30, 0, {}, Units(u"H H"), {30, 30, 30}}});
  ASSERT_FALSE(Ink(expected).isEmpty());
  EXPECT_LE(Differences(image, expected), 8);
}

// An empty string, or one of glyphs past the font's last, draws nothing,
// underlined or not.
TEST(MetafileGlyphIndices, RunsWithoutGlyphsDrawNothingEvenUnderlined) {
  for (const std::vector<std::uint16_t>& units : {std::vector<std::uint16_t>{}, {0xFFF0, 0xFFF1}}) {
    SCOPED_TRACE(units.size());
    EmfWriter emf(5080, 2540);
    Bytes font = EmfFont(1, -24, kFace);
    font[25] = 1;  // underlined
    emf.Raw(82, font).Record(37, {1});
    emf.Raw(kExtTextOutW, EmfTextPayload({{40, 30, kGlyphIndex, {}, units, {}}}, true, false));
    const QImage image = Played(emf.Finish(), true);
    EXPECT_TRUE(Ink(image).isEmpty()) << Ink(image).width();
  }
}

// ---- advances that also move up ----

TEST(MetafileTextAdvances, PairsMoveTheNextCharacterAlongAndUp) {
  const QImage image =
      DrawStrings({}, kExtTextOutW, {{40, 40, kPdy, {}, Units(u"Hx"), {30, 20, 0, 0}}});
  const QImage expected =
      DrawStrings({}, kExtTextOutW, {{40, 40, 0, {}, Units(u"H"), {}}, {70, 20, 0, {}, Units(u"x"), {}}});
  ASSERT_FALSE(Ink(expected).isEmpty());
  EXPECT_LE(Differences(image, expected), 8);
}

// ---- Windows metafiles ----

// A 192 x 96 pixel picture, one unit a pixel, with a 24-pixel font selected
// and black text on a transparent background.
QImage DrawWmf(const std::vector<EmfString>& strings) {
  WmfWriter wmf(WmfWriter::Box{0, 0, 192, 96, 96});
  wmf.Raw(0x02FB, WmfFont(-24, kFace)).Record(0x012D, {0}).Record(0x0102, {1});
  for (const EmfString& s : strings) wmf.Raw(0x0A32, WmfTextParams(s));
  return Played(wmf.Finish(), false);
}

TEST(MetafileWmfText, GlyphIndicesAndPairedAdvancesDrawAsTheirCharacters) {
  // The capital A with grave is a glyph from 0x80 to 0x9F, bytes that are
  // no characters of their own in the Western code page.
  const std::vector<std::uint16_t> glyphs = Glyphs(QStringLiteral(u"H\u00C0y"));
  ASSERT_EQ(glyphs.size(), 3u);
  ASSERT_TRUE(glyphs[1] >= 0x80 && glyphs[1] < 0xA0) << glyphs[1];
  ASSERT_LT(glyphs[2], 256);

  // Given advances, as the character path kerns "Ay" and glyphs do not.
  const QImage expected = DrawWmf({{40, 30, 0, {}, Units(u"H\u00C0y"), {20, 20, 20}}});
  ASSERT_GT(Ink(expected).width(), 20);
  EXPECT_LE(Differences(DrawWmf({{40, 30, kGlyphIndex, {}, glyphs, {20, 20, 20}}}), expected), 8) << "glyph indices";

  const QImage paired = DrawWmf({{40, 50, kPdy, {}, Units(u"Hxy"), {30, 20, 30, -20, 0, 0}}});
  const QImage apart = DrawWmf({{40, 50, 0, {}, Units(u"H"), {}}, {70, 30, 0, {}, Units(u"x"), {}},
                                {100, 50, 0, {}, Units(u"y"), {}}});
  EXPECT_LE(Differences(paired, apart), 8) << "paired advances";
}

// ---- the width a font asks for ----

// Liberation Mono has Courier New's advance, 1229 of 2048 units to the em:
// being of fixed pitch, that is also its average character width.
constexpr const char* kMonoFace = "Liberation Mono";
constexpr double kMonoAdvance = 40 * 1229.0 / 2048;  // at 40 pixels to the em
// Arial's average character width is 904 of 2048 units to the em, taken
// from its lower-case letters; Liberation Sans has Arial's advances.
constexpr double kArialAverage = 256 * 904.0 / 2048;  // at 256 pixels to the em

struct WidthCase {
  const char* name;
  bool enhanced;
  const char* face;
  std::int16_t height;
  std::int16_t width;  // lfWidth, against the face's own width (0)
  double stretch;      // the stretch along the baseline that width asks for
  const char16_t* text;
  std::vector<std::int32_t> dx;  // none: the glyphs' own advances
  bool glyphIndices = false;
  std::int16_t escapement = 0;  // 0 or 900: along x, or up
};

void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

// The text on its baseline from (100, 170) in a 1200 x 240 picture, one
// unit a pixel, black on a transparent background.
QImage DrawWidth(const WidthCase& c, std::int16_t width) {
  std::vector<std::uint16_t> units = Units(c.text);
  if (c.glyphIndices) {
    QFont font;
    font.setFamilies({QString::fromLatin1(c.face)});
    font.setPixelSize(-c.height);
    units.clear();
    for (const quint32 glyph : QRawFont::fromFont(font).glyphIndexesForString(QString::fromUtf16(c.text))) {
      units.push_back(static_cast<std::uint16_t>(glyph));
    }
  }
  const EmfString s{100, 170, c.glyphIndices ? kGlyphIndex : 0u, {}, units, c.dx};
  if (c.enhanced) {
    EmfWriter emf(31750, 6350);
    emf.Raw(82, EmfFont(1, c.height, c.face, c.escapement, width)).Record(37, {1});
    emf.Record(22, {24}).Record(18, {1});  // baseline alignment, transparent background
    emf.Raw(kExtTextOutW, EmfTextPayload({s}, true, false));
    return Played(emf.Finish(), true);
  }
  WmfWriter wmf(WmfWriter::Box{0, 0, 1200, 240, 96});
  wmf.Raw(0x02FB, WmfFont(c.height, c.face, width, c.escapement)).Record(0x012D, {0});
  wmf.Record(0x012E, {24}).Record(0x0102, {1});
  wmf.Raw(0x0A32, WmfTextParams(s));
  return Played(wmf.Finish(), false);
}

class FontWidth : public ::testing::TestWithParam<WidthCase> {};

// The ink of each glyph stretches along the baseline from the glyph's
// origin; the origins move with it unless the record gives the advances.
TEST_P(FontWidth, StretchesTheGlyphsAlongTheBaseline) {
  const WidthCase& c = GetParam();
  const QRect natural = Ink(DrawWidth(c, 0));
  const QRect ink = Ink(DrawWidth(c, c.width));
  ASSERT_GT(natural.width(), 10) << "the face drew nothing";
  const bool up = c.escapement == 900;
  // Along the baseline from the reference point, and across it.
  const auto along = [&](const QRect& r) {
    return up ? std::pair(170 - r.bottom() - 1, 170 - r.top()) : std::pair(r.left() - 100, r.right() + 1 - 100);
  };
  const auto across = [&](const QRect& r) {
    return up ? std::pair(r.left(), r.right()) : std::pair(r.top(), r.bottom());
  };
  const auto [start, end] = along(natural);
  const double advance = QString::fromUtf16(c.text).size() > 1 ? kMonoAdvance : 0;
  const double lastOrigin = c.dx.empty() ? advance : c.dx[0];
  const double lastStretched = c.dx.empty() ? advance * c.stretch : c.dx[0];
  const auto [gotStart, gotEnd] = along(ink);
  EXPECT_NEAR(gotStart, start * c.stretch, 1.5);
  EXPECT_NEAR(gotEnd, lastStretched + (end - lastOrigin) * c.stretch, 1.5);
  EXPECT_NEAR(across(ink).first, across(natural).first, 1);
  EXPECT_NEAR(across(ink).second, across(natural).second, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, FontWidth,
    ::testing::Values(
        WidthCase{"EmfDoubled", true, kMonoFace, -40, 48, 48 / kMonoAdvance, u"HH", {}},
        WidthCase{"EmfHalved", true, kMonoFace, -40, 12, 12 / kMonoAdvance, u"HH", {}},
        WidthCase{"NegativeTakenAsItsSize", true, kMonoFace, -40, -48, 48 / kMonoAdvance, u"HH", {}},
        WidthCase{"WmfDoubled", false, kMonoFace, -40, 48, 48 / kMonoAdvance, u"HH", {}},
        WidthCase{"GivenAdvancesStay", true, kMonoFace, -40, 48, 48 / kMonoAdvance, u"HH", {40, 40}},
        WidthCase{"WmfGivenAdvancesStay", false, kMonoFace, -40, 48, 48 / kMonoAdvance, u"HH", {40, 40}},
        WidthCase{"GlyphIndices", true, kMonoFace, -40, 48, 48 / kMonoAdvance, u"HH", {}, true},
        WidthCase{"TurnedUpByEscapement", true, kMonoFace, -40, 36, 36 / kMonoAdvance, u"HH", {}, false, 900},
        WidthCase{"WmfTurnedUpByEscapement", false, kMonoFace, -40, 36, 36 / kMonoAdvance, u"HH", {}, false, 900},
        // Measured from the lower-case letters, Arial's own average width
        // leaves its glyphs as they are.
        WidthCase{"ArialsOwnAverageKeepsTheGlyphs", true, "Arial", -256, 113, 113 / kArialAverage, u"x", {}},
        // Twenty times as wide at 1000 pixels would be wider than the
        // largest font the player draws, 2000 pixels.
        WidthCase{"NoWiderThanTheLargestFont", true, kMonoFace, -1000, 12002, 2, u".", {}}),
    [](const ::testing::TestParamInfo<WidthCase>& param) { return std::string(param.param.name); });

// ---- small and poly text records ----

struct RecordCase {
  const char* name;
  std::uint32_t type;
  // Written as characters; those with kGlyphIndex become glyphs when the
  // test runs, once there are fonts.
  std::vector<EmfString> strings;
  // The same text as one EXTTEXTOUTW each.
  std::vector<EmfString> expected;
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class TextRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(TextRecords, DrawAsExtTextOutDrawsTheirStrings) {
  const RecordCase& c = GetParam();
  const TextState state{0, true, 0};
  const QImage expected = DrawStrings(state, kExtTextOutW, c.expected);
  ASSERT_GT(Ink(expected).width(), 20) << c.name;
  std::vector<EmfString> strings = c.strings;
  for (EmfString& s : strings) {
    if (s.options & kGlyphIndex) {
      s.units = Glyphs(QString::fromUtf16(reinterpret_cast<const char16_t*>(s.units.data()),
                                          static_cast<qsizetype>(s.units.size())));
    }
  }
  EXPECT_LE(Differences(DrawStrings(state, c.type, strings), expected), 8) << c.name;
}

const QRect kBox(90, 20, 80, 40);

INSTANTIATE_TEST_SUITE_P(
    Metafile, TextRecords,
    ::testing::Values(
        RecordCase{"SmallWide", kSmallTextOut, {{20, 30, 0, kBox, Units(u"H\u00E9\u20AC"), {}}},
                   {{20, 30, 0, kBox, Units(u"H\u00E9\u20AC"), {}}}},
        // One byte a character keeps its low byte: 0x80 is U+0080, not a euro.
        RecordCase{"SmallChars", kSmallTextOut, {{20, 30, kSmallChars, kBox, Units(u"H\u00E9\u0080"), {}}},
                   {{20, 30, 0, kBox, Units(u"H\u00E9\u0080"), {}}}},
        RecordCase{"SmallNoRect", kSmallTextOut, {{20, 30, kNoRect, {}, Units(u"Hey"), {}}},
                   {{20, 30, kNoRect, {}, Units(u"Hey"), {}}}},
        RecordCase{"SmallCharsNoRect", kSmallTextOut, {{20, 30, kSmallChars | kNoRect, {}, Units(u"Hey"), {}}},
                   {{20, 30, kNoRect, {}, Units(u"Hey"), {}}}},
        RecordCase{"SmallOpaqueClipped", kSmallTextOut, {{100, 30, kOpaque | kClipped, kBox, Units(u"Hey you"), {}}},
                   {{100, 30, kOpaque | kClipped, kBox, Units(u"Hey you"), {}}}},
        RecordCase{"SmallGlyphs", kSmallTextOut, {{20, 30, kGlyphIndex | kNoRect, {}, Units(u"Hey"), {}}},
                   {{20, 30, kNoRect, {}, Units(u"Hey"), {}}}},
        RecordCase{"PolyWide", kPolyTextOutW,
                   {{10, 10, 0, {}, Units(u"Ab"), {}},
                    {100, 50, kNoRect, {}, Units(u"Cd"), {20, 20}},
                    {40, 60, kOpaque, QRect(30, 55, 30, 30), Units(u"E"), {}}},
                   {{10, 10, 0, {}, Units(u"Ab"), {}},
                    {100, 50, kNoRect, {}, Units(u"Cd"), {20, 20}},
                    {40, 60, kOpaque, QRect(30, 55, 30, 30), Units(u"E"), {}}}},
        // Narrow strings are in the Western code page: 0x80 is the euro.
        RecordCase{"PolyNarrow", kPolyTextOutA,
                   {{10, 10, 0, {}, {'A', 0x80}, {}}, {100, 50, kNoRect, {}, Units(u"Cd"), {20, 20}}},
                   {{10, 10, 0, {}, Units(u"A\u20AC"), {}}, {100, 50, kNoRect, {}, Units(u"Cd"), {20, 20}}}},
        RecordCase{"ExtNarrowGlyphs", kExtTextOutA, {{20, 30, kGlyphIndex, {}, Units(u"Hey"), {}}},
                   {{20, 30, 0, {}, Units(u"Hey"), {}}}}),
    [](const ::testing::TestParamInfo<RecordCase>& param) { return std::string(param.param.name); });

TEST(MetafileTextRecords, OpaqueBoxOfSmallTextIsFilled) {
  const QImage image = DrawStrings({}, kSmallTextOut, {{100, 30, kOpaque, kBox, Units(u"H"), {}}});
  EXPECT_EQ(image.pixel(kBox.right() - 2, kBox.bottom() - 2), 0xFF00FF00u);
  EXPECT_EQ(image.pixel(kBox.left() - 2, kBox.top() - 2), kBackground);
}

// Counts and offsets that point past their record draw nothing and read
// nothing outside it.
TEST(MetafileTextRecords, DamagedRecordsDrawNothing) {
  const QImage image = Draw({}, [](EmfWriter& emf) {
    std::vector<std::uint8_t> poly = EmfTextPayload({{10, 10, 0, {}, Units(u"Ab"), {5, 5}}}, true, true);
    Set32(poly, 28, 1000000);  // strings, with none of them in the record
    emf.Raw(kPolyTextOutW, std::vector<std::uint8_t>(poly.begin(), poly.begin() + 32 + 20));
    std::vector<std::uint8_t> offsets = EmfTextPayload({{10, 10, 0, {}, Units(u"Ab"), {5, 5}}}, true, true);
    Set32(offsets, 32 + 12, 0x7FFFFFF0);  // string offset
    Set32(offsets, 32 + 36, 0xFFFFFFF0);  // advances offset
    emf.Raw(kPolyTextOutW, offsets);
    std::vector<std::uint8_t> small = EmfSmallTextPayload({10, 10, 0, {}, Units(u"Ab"), {}});
    Set32(small, 8, 0xFFFFFFFF);  // characters
    emf.Raw(kSmallTextOut, small);
    emf.Raw(kSmallTextOut, {1, 0, 0, 0});
    emf.Raw(kPolyTextOutA, {});
  });
  EXPECT_TRUE(Ink(image).isEmpty());
}


// ---- kerning ----

// The ink of text drawn straight with the test face, kerned or not.
QRect PainterInk(const QString& text, bool kerning) {
  QFont font;
  font.setFamilies({QString::fromLatin1(kFace)});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(24);
  font.setKerning(kerning);
  QImage image(400, 96, QImage::Format_ARGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  painter.setFont(font);
  painter.drawText(20, 60, text);
  painter.end();
  return Ink(image);
}

// ExtTextOut moves on by each character's own advance, so pairs that a font
// kerns, such as "AV", are not drawn closer together.
TEST(MetafileTextKerning, PairsTheFontKernsKeepTheirOwnAdvances) {
  const QString text = QStringLiteral("AVAVAV");
  const int unkerned = PainterInk(text, false).width();
  ASSERT_GE(unkerned - PainterInk(text, true).width(), 4) << "the face must kern the pairs for the test to tell";
  const QImage image = DrawStrings({}, kExtTextOutW, {{4, 30, kNoRect, {}, Units(u"AVAVAV"), {}}});
  EXPECT_NEAR(Ink(image).width(), unkerned, 1);
}

}  // namespace
