// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The main window driven as a person would: typing, clicking, answering boxes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDropEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWindow>
#include <csignal>

#include "app/Unit1.h"
#include "platform/system/SysUtils.h"
#include "tests/GuiHelpers.h"

namespace {

// Sends keys, clicks and drags to the real window and checks what comes of them: the picture, the
// swatch and label, the message boxes, the settings file and the strips on disk. A typical test
// saves its pictures in a temporary folder, opens them through the path box and then presses the
// window's buttons; Restart stands for the next start. A box holds up the click that raised it, so
// a ModalAnswerer must exist before the click. Colours are compared as integers with red in the
// low byte, to which ColourValue turns Qt's values.
constexpr int kWhite = 0xFFFFFF;

// A picture whose content differs in every column and row and is never
// white, inside a white border of the given widths.
struct Bordered {
  int width, height;
  int left, top, right, bottom;

  // The left and top edges belong to the content, while width - right and height - bottom are the
  // first pixels past it.
  bool InContent(int x, int y) const { return x >= left && x < width - right && y >= top && y < height - bottom; }
  // Content colour by content coordinates.
  static QRgb Content(int x, int y) { return qRgb((x * 5) % 256, (40 + y * 3) % 256, 200); }

  QImage Image() const {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Content colours count from the content's own corner, so they can be compared unchanged
        // once the border is cleared.
        image.setPixel(x, y, InContent(x, y) ? Content(x - left, y - top) : qRgb(255, 255, 255));
      }
    }
    return image;
  }
  int ContentWidth() const { return width - left - right; }
  int ContentHeight() const { return height - top - bottom; }
};

// A picture of one colour with other colours at a few points.
QImage Plain(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class MainWindow : public WithMainWindow {
 protected:
  void Type(const std::string& text) { TypeKeys(Form().Edit1, QString::fromStdString(text)); }
  void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  // Takes picture coordinates too, since the viewer draws the picture unscaled from its top-left
  // corner.
  void ClickViewer(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(Form().Image1, button, {}, QPoint(x, y));
  }
  // Types the path into the empty path box and presses Open.
  void Open(const std::string& path) {
    Form().Edit1->clear();
    Type(path);
    Click(Form().Button4);
  }

  // Fetched from the form at each call, because Restart puts another form in place of the one
  // before.
  TPicture& Viewer() { return Form().Image1->Picture(); }
  int ViewerPixel(int x, int y) { return Viewer().Canvas().Pixel(x, y); }
  // The swatch's fill as drawn on the screen, inside its outline.
  int SwatchShown() {
    // grab paints the widget afresh, so this is the drawn colour and not just the stored
    // BrushColor.
    const QImage shown = Form().Shape1->grab().toImage();
    return ColourValue(shown.pixel(shown.width() / 2, shown.height() / 2));
  }
};

TEST_F(MainWindow, TypicalRunCropsThenCutsIntoStripsReadableByQt) {
  // The content is 100 - 5 - 6 = 89 wide and 60 - 4 - 3 = 53 high, which is two full strips and
  // one column of a third.
  const Bordered picture{100, 60, 5, 4, 6, 3};
  const std::string path = Path("sword.bmp");
  SaveBmp(picture.Image(), path);
  ModalAnswerer answerer;

  Type(path);
  Click(Form().Button4);
  ASSERT_EQ(Viewer().Width(), 100);
  ASSERT_EQ(Viewer().Height(), 60);

  ClickViewer(1, 1);
  EXPECT_EQ(Form().Label3->Caption(), "16777215");
  EXPECT_EQ(Form().Shape1->BrushColor(), kWhite);
  EXPECT_EQ(SwatchShown(), kWhite);

  Click(Form().Button3);
  ASSERT_EQ(Viewer().Width(), picture.ContentWidth());
  ASSERT_EQ(Viewer().Height(), picture.ContentHeight());
  for (const auto& [x, y] : {std::pair{0, 0}, {88, 52}, {37, 20}}) {
    EXPECT_EQ(ViewerPixel(x, y), ColourValue(Bordered::Content(x, y))) << x << "," << y;
  }

  Click(Form().Button2);
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(Viewer().Width(), 132);  // 89 padded to three strips
  for (int number = 1; number <= 3; ++number) {
    const QImage strip(QString::fromStdString(path + ".part" + std::to_string(number) + ".bmp"));
    ASSERT_FALSE(strip.isNull()) << "strip " << number;
    ASSERT_EQ(strip.size(), QSize(44, picture.ContentHeight()));
    for (int column = 0; column < 44; ++column) {
      // Strip 3 starts at x = 88, the last content column; its columns 1 to 43 are padding.
      const int x = (number - 1) * 44 + column;
      for (int y = 0; y < strip.height(); ++y) {
        const int expected = x < picture.ContentWidth() ? ColourValue(Bordered::Content(x, y)) : kWhite;
        ASSERT_EQ(ColourValue(strip.pixel(column, y)), expected) << "strip " << number << " at " << column << "," << y;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".part4.bmp"));
  EXPECT_EQ(StoredImageValue(IniPath()), path);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, NarrowPictureIsWarnedOfThenCutAll) {
  const std::string path = Path("narrow.bmp");
  SaveBmp(Plain(30, 20, qRgb(10, 20, 30)), path);
  ModalAnswerer answerer;
  Open(path);

  Click(Form().Button2);

  ASSERT_EQ(answerer.boxes.size(), 1u);
  const BoxSeen& box = answerer.boxes[0];
  EXPECT_EQ(box.text, "Dieses Bild ist nicht >=44 Pixel breit");
  EXPECT_EQ(box.caption, "Fehler");
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttonCount, 1);
  EXPECT_TRUE(box.applicationModal);
  // The cut shows the busy pointer; its box shows the normal one over it.
  EXPECT_EQ(box.overrideCursor, Qt::ArrowCursor);

  // The warning does not stop the cut: 30 columns are padded with 14 white ones to a full strip.
  const QImage strip(QString::fromStdString(path + ".part1.bmp"));
  ASSERT_EQ(strip.size(), QSize(44, 20));
  // The picture's last pixel: red 10, green 20 and blue 30 read from the low byte up give
  // 0x1E140A.
  EXPECT_EQ(ColourValue(strip.pixel(29, 19)), 0x1E140A);
  EXPECT_EQ(ColourValue(strip.pixel(30, 0)), kWhite);
  EXPECT_FALSE(std::filesystem::exists(path + ".part2.bmp"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// While velmora-cut holds the strips' lock file, Cut Image says so and
// writes none; once it lets go, the cut goes through and leaves no lock file.
TEST_F(MainWindow, CutWhileAnotherCutHoldsTheStripsShowsErrorAndWritesNone) {
  const std::string path = Path("held.bmp");
  const std::string lockFile = Path(".held.bmp.velmora-lock");
  SaveBmp(Plain(100, 20, qRgb(10, 20, 30)), path);
  ModalAnswerer answerer;
  Open(path);

  const int other = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  // flock belongs to the open file description, so this descriptor keeps the window out although
  // both are in one process.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  Click(Form().Button2);
  ::close(other);

  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.boxes[0].text,
            "Cannot cut into \"" + path + ".part1.bmp\" and on: another cut of these strips is running.");
  EXPECT_FALSE(std::filesystem::exists(path + ".part1.bmp"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  Click(Form().Button2);
  EXPECT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(path + ".part3.bmp"));
  // The test created this file and closing it left it there, so it is the second cut that removed
  // it.
  EXPECT_FALSE(std::filesystem::exists(lockFile));
}

TEST_F(MainWindow, FailingLoadShowsErrorBoxAndKeepsPicture) {
  const std::string good = Path("good.bmp");
  SaveBmp(Plain(50, 40, qRgb(0, 128, 0)), good);
  {
    // The unnamed stream is closed at the end of its statement, so the bytes are on file before
    // the window reads them.
    std::ofstream(Path("photo.jpg")) << "not looked at";
    // Has the two letters a bitmap starts with, but no usable header after them.
    std::ofstream(Path("broken.bmp")) << "BM this is no bitmap";
  }
  for (const std::string name : {"photo.jpg", "broken.bmp"}) {
    SCOPED_TRACE(name);
    ModalAnswerer answerer;
    // Loads the good picture anew in each round, so that what must be kept is known.
    Open(good);
    ASSERT_EQ(Viewer().Width(), 50);

    Open(Path(name));

    ASSERT_EQ(answerer.boxes.size(), 1u);
    const BoxSeen& box = answerer.boxes[0];
    EXPECT_EQ(box.caption, "Velmora");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttonCount, 1);
    EXPECT_TRUE(box.applicationModal);
    EXPECT_NE(box.text.find(name), std::string::npos) << box.text;
    EXPECT_EQ(box.text.back(), '.');
    EXPECT_EQ(Viewer().Width(), 50);
    EXPECT_EQ(Viewer().Height(), 40);
    EXPECT_EQ(ViewerPixel(10, 10), 0x008000);
    // The program goes on: the window still answers.
    ClickViewer(3, 3);
    EXPECT_EQ(Form().Label3->Caption(), "32768");
  }
}

TEST_F(MainWindow, OpenWithoutAFileDoesNothing) {
  std::filesystem::create_directory(Path("folder.bmp"));
  // Unlike a file that cannot be read as a picture, an empty path, a folder or a missing file
  // raises no box.
  for (const std::string& text : {std::string(), Path("folder.bmp"), Path("missing.bmp")}) {
    SCOPED_TRACE(text);
    ModalAnswerer answerer;
    Open(text);
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(Viewer().Graphic(), nullptr);
  }
}

// Drags the data over the window to the middle of the widget and drops it
// there, as the system's drag and drop hands it to the window; returns
// whether the window took the drop. The window handles the drop once the
// event loop runs.
bool DropOn(QWidget* widget, const QMimeData& data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
  QWidget* window = widget->window();
  window->show();
  // The native window that windowHandle returns must exist and be on the screen before it can take
  // the events.
  if (!QTest::qWaitForWindowExposed(window)) return false;
  QWindow* handle = window->windowHandle();
  // The events go to the window, which finds the child under this point, so the point is in window
  // coordinates.
  const QPoint at = widget->mapTo(window, widget->rect().center());
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &enter);
  QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  // As the platform does, a refused drag ends in a leave and not in a drop, so no half-done drag
  // is left for the next call.
  if (!move.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(handle, &leave);
    return false;
  }
  QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &drop);
  // Taking a file must never let the program it came from delete it.
  EXPECT_TRUE(!drop.isAccepted() || drop.dropAction() == Qt::CopyAction) << drop.dropAction();
  return drop.isAccepted();
}

// The caller owns the result and must keep it alive while the drag events point to it.
QMimeData* FilesData(const QList<QUrl>& urls) {
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

TEST_F(MainWindow, DroppedPictureGoesIntoThePathBoxAndIsOpened) {
  SaveBmp(Plain(60, 30, qRgb(0, 0, 200)), Path("sword.bmp"));
  // The byte E9 alone is no valid UTF-8, and the upper-case ending tests that the case of the
  // extension does not matter.
  std::filesystem::copy_file(Path("sword.bmp"), Path("caf\xE9 SHIELD.BMP"));
  const struct {
    std::string file;
    QUrl url;
    std::function<QWidget*(TForm1&)> target;
  } cases[] = {
      {Path("sword.bmp"), QUrl::fromLocalFile(QString::fromStdString(Path("sword.bmp"))),
       [](TForm1& form) { return form.Image1; }},
      // A name that is no UTF-8 comes percent-encoded byte by byte.
      {Path("caf\xE9 SHIELD.BMP"), QUrl("file://" + QString::fromStdString(Path("caf")) + "%E9%20SHIELD.BMP"),
       [](TForm1& form) { return form.Edit1; }},
      {Path("sword.bmp"), QUrl("file://" + QString::fromStdString(Path("sword.bmp"))),
       [](TForm1& form) { return form.Button2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toString().toStdString());
    ModalAnswerer answerer;
    // Begins with an empty viewer; otherwise the picture of the round before, also 60 wide, would
    // satisfy the wait below.
    Restart();
    Form().Edit1->clear();
    Type("typed before");
    const std::unique_ptr<QMimeData> data(FilesData({c.url}));

    ASSERT_TRUE(DropOn(c.target(Form()), *data));
    (void)QTest::qWaitFor([&] { return Viewer().Width() == 60; }, 5000);

    ASSERT_EQ(Viewer().Width(), 60);
    EXPECT_EQ(Viewer().Height(), 30);
    EXPECT_EQ(ViewerPixel(5, 5), 0xC80000);
    EXPECT_EQ(Form().Edit1->Text(), c.file);
    EXPECT_EQ(StoredImageValue(IniPath()), c.file);
    EXPECT_TRUE(answerer.boxes.empty());
  }
}

TEST_F(MainWindow, DropsOfAnythingButOnePictureFileAreIgnored) {
  SaveBmp(Plain(60, 30, qRgb(0, 0, 200)), Path("sword.bmp"));
  SaveBmp(Plain(20, 20, qRgb(0, 0, 200)), Path("shield.bmp"));
  std::ofstream(Path("notes.txt")) << "not a picture";
  std::filesystem::create_directory(Path("folder.bmp"));
  const auto file = [this](const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString(Path(name))); };
  // The address on another machine carries the path of a picture that exists here, so it has to be
  // refused for its host.
  const struct {
    const char* what;
    std::function<QMimeData*()> data;
  } cases[] = {
      {"two pictures", [&] { return FilesData({file("sword.bmp"), file("shield.bmp")}); }},
      {"a text file", [&] { return FilesData({file("notes.txt")}); }},
      {"a folder", [&] { return FilesData({file("folder.bmp")}); }},
      {"a missing file", [&] { return FilesData({file("missing.bmp")}); }},
      {"a web address", [&] { return FilesData({QUrl("https://velmora.example/sword.bmp")}); }},
      {"a file on another machine", [&] { return FilesData({QUrl("file://elsewhere" + file("sword.bmp").path())}); }},
      {"text naming a picture", [&] {
         auto* data = new QMimeData;
         data->setText(QString::fromStdString(Path("sword.bmp")));
         return data;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModalAnswerer answerer;
    Restart();
    Form().Edit1->clear();
    Type("typed before");
    const std::unique_ptr<QMimeData> data(c.data());

    // Tried over the path box, which as a line edit would take text by itself, and over the
    // viewer. The result is not checked, since what counts is that nothing changes.
    DropOn(Form().Edit1, *data);
    DropOn(Form().Image1, *data);
    // A drop is handled later from the event loop, so a wrong one needs this time to show.
    QTest::qWait(50);

    EXPECT_EQ(Form().Edit1->Text(), "typed before");
    EXPECT_EQ(StoredImageValue(IniPath()), "typed before");
    EXPECT_EQ(Viewer().Graphic(), nullptr);
    EXPECT_TRUE(answerer.boxes.empty());
  }
}

TEST_F(MainWindow, IconIsBuiltInAtEveryThemeSize) {
  Application->Initialize();
  const QIcon icon = Form().windowIcon();
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    // The size itself must be there, as pixmap could otherwise scale down a larger one.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    // Drawn, not blank: the picture's dark outline is there at every size.
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    int dark = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) dark += qAlpha(image.pixel(x, y)) == 255 && qGray(image.pixel(x, y)) < 80;
    }
    // The bound grows with the side and not the area, as an outline does: 16 of 256 pixels at size
    // 16.
    EXPECT_GE(dark, size) << "dark pixels";
  }
}

TEST_F(MainWindow, EveryKeystrokeStoresThePathBox) {
  Form();
  EXPECT_FALSE(std::filesystem::exists(IniPath())) << "nothing to store at the first start";

  std::string typed;
  for (const char c : std::string("/a b/x.bmp")) {
    QTest::keyClick(Form().Edit1, c);
    typed += c;
    ASSERT_EQ(StoredImageValue(IniPath()), typed);
  }
  QTest::keyClick(Form().Edit1, Qt::Key_Backspace);
  EXPECT_EQ(StoredImageValue(IniPath()), "/a b/x.bm");

  Form().Edit1->selectAll();
  QTest::keyClick(Form().Edit1, Qt::Key_Delete);
  EXPECT_EQ(StoredImageValue(IniPath()), "");
  Restart();
  EXPECT_EQ(Form().Edit1->Text(), "");
}

TEST_F(MainWindow, RememberedPathIsShownAtTheNextStartWithoutLoading) {
  const std::string path = Path("Grüße mit Leerzeichen.bmp");
  SaveBmp(Plain(50, 50, qRgb(1, 2, 3)), path);
  Type(path);
  Restart();

  EXPECT_EQ(Form().Edit1->Text(), path);
  // The file exists, so the viewer is empty because starting loads nothing, not because the path
  // is wrong.
  EXPECT_EQ(Viewer().Graphic(), nullptr);
  EXPECT_EQ(StoredImageValue(IniPath()), path);
  // The settings file stays where the window was made, whatever the dialog does.
  std::filesystem::create_directory(Path("elsewhere"));
  std::filesystem::current_path(Path("elsewhere"));
  Type("x");
  EXPECT_EQ(StoredImageValue(IniPath()), path + "x");
  EXPECT_FALSE(std::filesystem::exists(Path("elsewhere/velmora.ini")));
}

TEST_F(MainWindow, FailedWriteBackAtStartEndsTheConstructor) {
  // Gives the constructor a path to write back; with no file it would have nothing to store.
  std::ofstream(IniPath()) << "[General]\nImage=/pictures/sword.bmp\n";
  // A file size limit makes the write fail as a full disk would.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write fail with an error instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old;
  // Lowers the soft limit alone, since a process without privileges could not raise the hard one
  // again. Four bytes are fewer than the file needs.
  tiny.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &tiny);
  std::string message;
  try {
    TForm1 form;
  } catch (const Exception& error) {
    message = error.Message();
  }
  // Put back before the checks, whose own output may go to a file under the same limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  EXPECT_NE(message.find("velmora.ini"), std::string::npos) << message;
  EXPECT_EQ(StoredImageValue(IniPath()), "/pictures/sword.bmp");
}

// ---- picking the colour ----

struct PickCase {
  // Becomes part of the test's name, so googletest wants it unique and made of letters and digits.
  const char* name;
  bool loadPicture;  // a 20 x 10 picture: red at (3, 2), blue at (4, 2), green elsewhere
  QPoint at;
  Qt::MouseButton button;
  bool doubleClick;
  const char* caption;
  int swatch;  // the colour drawn
  // A pick in an empty viewer makes a picture of the viewer's own 385 x 241 pixels.
  QSize pictureAfter;
};

class ViewerPick : public MainWindow, public ::testing::WithParamInterface<PickCase> {};

TEST_P(ViewerPick, SetsSwatchAndLabel) {
  const PickCase& c = GetParam();
  if (c.loadPicture) {
    QImage image = Plain(20, 10, qRgb(0, 255, 0));
    image.setPixel(3, 2, qRgb(255, 0, 0));
    image.setPixel(4, 2, qRgb(0, 0, 255));
    SaveBmp(image, Path("p.bmp"));
    Open(Path("p.bmp"));
  }
  ModalAnswerer answerer;
  if (c.doubleClick) {
    ClickViewer(10, 5);  // picks green first
    // The second press of a double click arrives as its own kind of event.
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(c.at), Form().Image1->mapToGlobal(QPointF(c.at)),
                      c.button, c.button, Qt::NoModifier);
    // No plain press goes with it, so the red must come from the double-click event alone.
    QApplication::sendEvent(Form().Image1, &press);
  } else {
    ClickViewer(c.at.x(), c.at.y(), c.button);
  }

  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(Form().Label3->Caption(), c.caption);
  EXPECT_EQ(SwatchShown(), c.swatch);
  EXPECT_EQ(QSize(Viewer().Width(), Viewer().Height()), c.pictureAfter);
  // The label grows to its caption from a fixed left edge.
  const QRect label = Form().Label3->geometry();
  EXPECT_EQ(label.topLeft(), QPoint(8, 64));
  EXPECT_EQ(label.width(), QFontMetrics(Form().Label3->font()).horizontalAdvance(c.caption));
}

// The outcomes differ by place: on a pixel the swatch and label show its colour; in an empty
// viewer a white picture is made first; beside a smaller picture the label shows -1 and the swatch
// is drawn black. The button makes no difference. Blue 255 in the third byte is 255 * 65536 =
// 16711680.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerPick,
    ::testing::Values(
        PickCase{"EmptyViewerBecomesWhite", false, {5, 5}, Qt::LeftButton, false, "16777215", kWhite, {385, 241}},
        PickCase{"RedIsLowByte", true, {3, 2}, Qt::LeftButton, false, "255", 0x0000FF, {20, 10}},
        PickCase{"BlueIsThirdByte", true, {4, 2}, Qt::RightButton, false, "16711680", 0xFF0000, {20, 10}},
        PickCase{"MiddleButton", true, {3, 2}, Qt::MiddleButton, false, "255", 0x0000FF, {20, 10}},
        PickCase{"SecondPressOfDoubleClick", true, {3, 2}, Qt::LeftButton, true, "255", 0x0000FF, {20, 10}},
        PickCase{"OutsideSmallerPictureIsBlack", true, {100, 50}, Qt::LeftButton, false, "-1", 0, {20, 10}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainWindow, BorderColourPickedOutsideThePictureRemovesNothing) {
  Bordered picture{30, 30, 2, 2, 2, 2};
  SaveBmp(picture.Image(), Path("b.bmp"));
  Open(Path("b.bmp"));
  ClickViewer(200, 200);
  ASSERT_EQ(Form().Label3->Caption(), "-1");

  // No pixel has the colour -1, so no edge row or column counts as border.
  Click(Form().Button3);
  EXPECT_EQ(Viewer().Width(), 30);
  EXPECT_EQ(Viewer().Height(), 30);
  // Before any pick the label's "Color" means white, which clears the border.
  Restart();
  Open(Path("b.bmp"));
  Click(Form().Button3);
  EXPECT_EQ(Viewer().Width(), 26);
}

TEST_F(MainWindow, PickOnAnIconOrMetafileShowsErrorAndKeepsSwatchAndLabel) {
  SaveBmp(Plain(10, 10, qRgb(255, 0, 0)), Path("red.bmp"));
  for (const char* name : {"ico/good/pillow_hopper.ico", "wmf/good/libwmf__examples__ant.wmf",
                           "emf/good/emf__test-014.emf"}) {
    const std::string file = std::string(VELMORA_TESTDATA) + "/" + name;
    // Ends the whole test, not just this round, at the first file that is absent.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no test data at " << file;
    SCOPED_TRACE(name);
    // Picks red first, so that label and swatch have a known value to keep.
    Open(Path("red.bmp"));
    ClickViewer(1, 1);
    ASSERT_EQ(Form().Label3->Caption(), "255");

    ModalAnswerer answerer;
    Open(file);
    ASSERT_GT(Viewer().Width(), 0);
    const TGraphic* shown = Viewer().Graphic();
    ClickViewer(1, 1);

    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(Form().Label3->Caption(), "255");
    EXPECT_EQ(Form().Shape1->BrushColor(), 255);
    EXPECT_EQ(SwatchShown(), 0x0000FF);
    EXPECT_EQ(Viewer().Graphic(), shown);
  }
}

TEST_F(MainWindow, FailedBorderClearingRestoresThePointerAndKeepsThePicture) {
  // White all over, and white is the colour before any pick, so clearing would leave no pixel and
  // fails.
  SaveBmp(Plain(12, 8, qRgb(255, 255, 255)), Path("white.bmp"));
  Open(Path("white.bmp"));
  ModalAnswerer answerer;

  Click(Form().Button3);

  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Viewer().Width(), 12);
  EXPECT_EQ(Viewer().Height(), 8);
}

TEST_F(MainWindow, ViewerDrawsThePictureAtTopLeftCutOffAtItsEdges) {
  // Larger than the 385 x 241 viewer on both sides, so its last columns and rows are cut off.
  QImage large(400, 250, QImage::Format_RGB32);
  for (int y = 0; y < large.height(); ++y) {
    for (int x = 0; x < large.width(); ++x) large.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  }
  SaveBmp(large, Path("large.bmp"));
  Open(Path("large.bmp"));
  QImage shown = Form().Image1->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(385, 241));
  for (const QPoint at : {QPoint(0, 0), QPoint(384, 240), QPoint(200, 7)}) {
    EXPECT_EQ(ColourValue(shown.pixel(at)), ColourValue(large.pixel(at))) << at.x() << "," << at.y();
  }

  SaveBmp(Plain(20, 10, qRgb(255, 0, 0)), Path("small.bmp"));
  Open(Path("small.bmp"));
  shown = Form().Image1->grab().toImage();
  const int background = ColourValue(Form().Image1->palette().color(QPalette::Button).rgb());
  EXPECT_EQ(ColourValue(shown.pixel(19, 9)), 0x0000FF);
  // Just past the smaller picture the background must show, and no remains of the large one drawn
  // before it.
  EXPECT_EQ(ColourValue(shown.pixel(20, 9)), background);
  EXPECT_EQ(ColourValue(shown.pixel(19, 10)), background);
  EXPECT_EQ(ColourValue(shown.pixel(384, 240)), background);
}

// The viewer keeps what it shows between paints: every change of the
// picture must still show at the next one.
TEST_F(MainWindow, ViewerShowsEveryChangeOfThePicture) {
  // The content is 60 - 7 - 3 = 50 by 30 - 2 - 4 = 24 pixels, and the cut pads it to two strips,
  // 88 wide.
  const Bordered picture{60, 30, 7, 2, 3, 4};
  SaveBmp(picture.Image(), Path("framed.bmp"));
  Open(Path("framed.bmp"));
  ModalAnswerer answerer;
  const int background = ColourValue(Form().Image1->palette().color(QPalette::Button).rgb());
  // Each call paints the widget again, so it sees what the viewer shows after the latest change.
  const auto shownAt = [&](int x, int y) { return ColourValue(Form().Image1->grab().toImage().pixel(x, y)); };
  EXPECT_EQ(shownAt(0, 0), kWhite);
  EXPECT_EQ(shownAt(60, 0), background);

  Click(Form().Button3);
  EXPECT_EQ(shownAt(0, 0), ColourValue(Bordered::Content(0, 0)));
  EXPECT_EQ(shownAt(49, 23), ColourValue(Bordered::Content(49, 23)));
  EXPECT_EQ(shownAt(50, 0), background);

  Click(Form().Button2);
  EXPECT_EQ(shownAt(50, 0), kWhite) << "the padding is shown";
  EXPECT_EQ(shownAt(87, 23), kWhite);
  EXPECT_EQ(shownAt(88, 0), background);
  EXPECT_EQ(shownAt(0, 24), background);
}

// ---- the error box ----

TEST(ErrorBox, AddsAFullStopOnlyAfterBytesSortingAfterThePoint) {
  // The last byte decides. Letters, digits and the slash (0x2F) sort after the point (0x2E) and
  // get a full stop; the point itself, a space, the dash (0x2D), the bracket and the exclamation
  // mark do not. An empty message has no last byte and stays empty.
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"Cannot open x", "Cannot open x."},
      {"Error 7", "Error 7."},
      {"Done.", "Done."},
      {"Cannot write (disk full)", "Cannot write (disk full)"},
      {"Stop!", "Stop!"},
      {"Trailing space ", "Trailing space "},
      {"dash-", "dash-"},
      {"path/", "path/."},
      {"Grüße", "Grüße."},
      {"", ""},
  };
  for (const auto& c : cases) {
    ModalAnswerer answerer;
    Application->ShowException(Exception(c.message));
    ASSERT_EQ(answerer.boxes.size(), 1u) << c.message;
    EXPECT_EQ(answerer.boxes[0].text, c.shown) << c.message;
    EXPECT_EQ(answerer.boxes[0].caption, "Velmora");
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.boxes[0].buttonCount, 1);
  }
}

}  // namespace

// The local objects are destroyed in reverse order: the watchdog goes before the application, and
// the settings folder goes last.
int main(int argc, char** argv) {
  // The file dialog keeps its state in the user's settings; keep ours apart.
  const TempDir config;
  // Must be set before the application is made, so that Qt reads and writes its settings in the
  // temporary folder from the start.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString(config.path().string())));
  TApplication application(argc, argv);
  application.SetTitle("Velmora");
  UnansweredModalWatchdog watchdog;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
