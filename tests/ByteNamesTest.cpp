// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// File names are bytes: names that are not UTF-8 pass through the path box,
// the settings file and the strips unchanged; and what is not a file at all
// is refused, not waited on.
#include <sys/stat.h>

#include <QBuffer>
#include <filesystem>
#include <fstream>

#include "app/Unit1.h"
#include "platform/widgets/QtStrings.h"
#include "tests/GuiHelpers.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Text conversion

struct BytesCase {
  const char* name;
  std::string bytes;
  // A byte that is not part of valid UTF-8 is held as the lone surrogate U+DC00 plus the byte, so
  // E9 becomes U+DCE9.
  std::u16string shown;  // what Qt holds
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

class ByteTextTest : public testing::TestWithParam<BytesCase> {};

// The row EncodedSurrogate shows why surrogates written in UTF-8 must not be decoded. ED B3 A9
// would give U+DCE9, the same as the lone byte E9, and would come back as one byte instead of
// three. So each of the three is held by itself.
TEST_P(ByteTextTest, EveryByteStringComesBackUnchanged) {
  const BytesCase& c = GetParam();
  const QString text = ToQString(c.bytes);
  EXPECT_EQ(text, QString::fromStdU16String(c.shown));
  EXPECT_EQ(FromQString(text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteTextTest,
    testing::Values(
        BytesCase{"Ascii", "/home/ann/p.bmp", u"/home/ann/p.bmp"},
        BytesCase{"Utf8", "/d\xC3\xA9/\xE6\x97\xA5/\xF0\x9F\x98\x80.bmp", u"/d\u00E9/\u65E5/\U0001F600.bmp"},
        BytesCase{"Latin1", "/home/ann/d\xE9/p\xE9.bmp", u"/home/ann/d\xDCE9/p\xDCE9.bmp"},
        BytesCase{"EveryHighByteAlone", "\x80\xBF\xC0\xC1\xF5\xFF", u"\xDC80\xDCBF\xDCC0\xDCC1\xDCF5\xDCFF"},
        BytesCase{"CutSequence", "a\xE6\x97", u"a\xDCE6\xDC97"},
        BytesCase{"CutSequenceBeforeAscii", "\xE6\x97/", u"\xDCE6\xDC97/"},
        BytesCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", u"\xDCC0\xDCAF\xDCE0\xDC80\xDCAF"},
        BytesCase{"EncodedSurrogate", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
        BytesCase{"BeyondUnicode", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        BytesCase{"Nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const testing::TestParamInfo<BytesCase>& row) { return std::string(row.param.name); });

TEST(ByteTextTest, SurrogatesThatHoldNoByteBecomeTheReplacementCharacter) {
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(FromQString(QString::fromStdU16String(u"a\xD800" "b")), "a\xEF\xBF\xBD" "b");
  // U+DC41 would stand for the byte 41, but that is ASCII and is never held as a surrogate, so the
  // reverse conversion does not accept it.
  EXPECT_EQ(FromQString(QString::fromStdU16String(u"\xDC41")), "\xEF\xBF\xBD");
}

// ---------------------------------------------------------------------------
// The window

// A BMP of the picture, written by its bytes: Qt's own file names cannot reach it.
void SaveBmpAt(const QImage& image, const std::string& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP"));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is looked for or loaded.
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
  ASSERT_TRUE(fs::exists(path));
}

QImage Plain(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(10, 20, 30));
  return image;
}

class ByteNames : public WithMainWindow {
 protected:
  // The path in picture is worked out when the fixture is constructed, before this runs. The
  // folder must be made before the picture is written, since ofstream creates no folders.
  void SetUp() override {
    WithMainWindow::SetUp();
    fs::create_directory(Path("d\xE9"));
    SaveBmpAt(Plain(100, 20), picture);
  }
  // E9 would begin a three-byte sequence in UTF-8, but a slash and a full stop follow it here, so
  // neither is valid UTF-8.
  const std::string picture = Path("d\xE9/p\xE9.bmp");  // Latin-1 bytes
};

TEST_F(ByteNames, RememberedPathIsKeptOpenedAndCutByItsBytes) {
  for (const char* lineBreak : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineBreak[0] == '\n' ? "LF" : "CR LF");
    const std::string ini = std::string("[General]") + lineBreak + "Image=" + picture + lineBreak;
    std::ofstream(IniPath(), std::ios::binary) << ini;
    // The settings file is written first, so that the restarted window finds this path in it.
    Restart();
    EXPECT_EQ(ReadText(IniPath()), ini) << "start-up changed the settings file";
    EXPECT_EQ(Form().Edit1->Text(), picture);

    ModalAnswerer answerer;
    QTest::mouseClick(Form().Button4, Qt::LeftButton);
    // The message reads boxes[0] only when the check fails, and then there is at least one box.
    ASSERT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text;
    ASSERT_EQ(Form().Image1->Picture().Width(), 100);

    QTest::mouseClick(Form().Button2, Qt::LeftButton);
    EXPECT_TRUE(answerer.boxes.empty());
    for (int number = 1; number <= 3; ++number) {
      EXPECT_TRUE(fs::exists(picture + ".part" + std::to_string(number) + ".bmp")) << number;
    }
    EXPECT_EQ(ReadText(IniPath()), ini);
    for (const auto& entry : fs::directory_iterator(Path("d\xE9"))) {
      // rfind with position 0 can match only at the very start, so this tests that the name begins
      // with the picture's full path.
      EXPECT_EQ(entry.path().string().rfind(picture, 0), 0u) << entry.path() << " is named after another path";
      // The strips are removed so that those of the LF round cannot satisfy the checks of the CR
      // LF round.
      if (entry.path() != picture) fs::remove(entry.path());
    }
  }
}

// Open checks that something other than a folder is there, then the picture
// loader refuses what is not a file without waiting on it.
TEST_F(ByteNames, FifoAtThePathGivesTheErrorBoxAndKeepsThePicture) {
  const std::string fifo = Path("waiting.bmp");
  // Opening a FIFO to read normally blocks until a writer opens it, and here none ever does, so a
  // loader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ModalAnswerer answerer;
  Form().Edit1->SetText(picture);
  // A real picture is loaded first, so that the width of 100 at the end can show that the refusal
  // left it in place.
  QTest::mouseClick(Form().Button4, Qt::LeftButton);
  ASSERT_EQ(Form().Image1->Picture().Width(), 100);

  Form().Edit1->SetText(fifo);
  QTest::mouseClick(Form().Button4, Qt::LeftButton);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_NE(answerer.boxes[0].text.find(fifo), std::string::npos) << answerer.boxes[0].text;
  EXPECT_NE(answerer.boxes[0].text.find("FIFO"), std::string::npos) << answerer.boxes[0].text;
  EXPECT_EQ(Form().Image1->Picture().Width(), 100);
}

}  // namespace
