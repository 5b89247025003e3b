// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The picture-open dialog behind "...", answered by the test.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QThreadPool>
#include <cstring>
#include <optional>
#include <set>

#include "app/Unit1.h"
#include "platform/image/BmpFormat.h"
#include "tests/GuiHelpers.h"

namespace {

const std::vector<std::string> kShownTypes = {"All (*.bmp;*.ico;*.emf;*.wmf)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                                              "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)"};

QComboBox* FileTypes(QFileDialog* dialog) {
  for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
    if (combo->count() == int(kShownTypes.size())) return combo;
  }
  return nullptr;
}

std::vector<std::string> TypeTexts(QComboBox* combo) {
  std::vector<std::string> texts;
  for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
  return texts;
}

// The names the file list shows.
std::set<std::string> Listed(QFileDialog* dialog) {
  std::set<std::string> names;
  auto* list = dialog->findChild<QListView*>("listView");
  if (!list || !list->model()) return names;
  const QModelIndex root = list->rootIndex();
  for (int row = 0; row < list->model()->rowCount(root); ++row) {
    names.insert(list->model()->index(row, 0, root).data().toString().toStdString());
  }
  return names;
}

// Waits for the list to show exactly these names; the dialog reads folders
// in the background.
void ExpectListed(QFileDialog* dialog, const std::set<std::string>& expected) {
  (void)QTest::qWaitFor([&] { return Listed(dialog) == expected; }, 5000);
  EXPECT_EQ(Listed(dialog), expected);
}

// Picks a file type as a person would, with the keyboard on the type list.
void ChooseType(QComboBox* types, int index) {
  types->setFocus();
  while (types->currentIndex() < index) QTest::keyClick(types, Qt::Key_Down);
  while (types->currentIndex() > index) QTest::keyClick(types, Qt::Key_Up);
}

// Clicks the name in the file list.
void ClickListed(QFileDialog* dialog, const std::string& name) {
  auto* list = dialog->findChild<QListView*>("listView");
  ASSERT_NE(list, nullptr);
  const QModelIndex root = list->rootIndex();
  for (int row = 0; row < list->model()->rowCount(root); ++row) {
    const QModelIndex item = list->model()->index(row, 0, root);
    if (item.data().toString().toStdString() != name) continue;
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    return;
  }
  ADD_FAILURE() << name << " is not listed";
}

void Press(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  QTest::mouseClick(buttons->button(which), Qt::LeftButton);
}

// Chooses the path in the dialog and presses Open.
void Choose(QFileDialog* dialog, const std::string& path) {
  // The name is typed into the name box, as a user would. A dialog that
  // offers the file chosen last time selects it in its list once it has read
  // the folder in the background, which may come after the typing, and a
  // file selected in the list wins over a typed name: type until the dialog
  // has held the wanted file as its choice for a while.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  auto* list = dialog->findChild<QListView*>("listView");
  ASSERT_TRUE(name && list);
  const QFileInfo file(QString::fromStdString(path));
  dialog->setDirectory(file.absolutePath());
  const QString wanted = file.fileName();
  for (int held = 0, tries = 0; held < 5 && tries < 200; ++tries) {
    if (dialog->selectedFiles() == QStringList{file.absoluteFilePath()}) {
      ++held;
    } else {
      list->selectionModel()->clearSelection();
      name->setFocus();
      name->selectAll();
      QTest::keyClicks(name, wanted);
      held = 0;
    }
    QTest::qWait(20);
  }
  ASSERT_EQ(dialog->selectedFiles(), QStringList{file.absoluteFilePath()});
  Press(dialog, QDialogButtonBox::Open);
}

class PictureDialog : public WithMainWindow {
 protected:  // Presses "..." and lets answer handle the dialog; returns the boxes seen after it.
  std::vector<BoxSeen> Browse(const std::function<void(QFileDialog*)>& answer) {
    bool answered = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      answered = true;
      if (!dialog) {
        ADD_FAILURE() << "a modal window that is no file dialog";
        modal->close();
        return;
      }
      answer(dialog);
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog was left open";
        dialog->reject();
      }
    });
    QTest::mouseClick(Form().Button1, Qt::LeftButton);
    EXPECT_TRUE(answered) << "no dialog opened";
    return answerer.boxes;
  }
  std::string CurrentDir() const { return std::filesystem::current_path().string(); }
};

TEST_F(PictureDialog, OffersTheFileTypesAndFiltersByThemAndCancelChangesNothing) {
  for (const char* name : {"a.bmp", "b.ico", "c.emf", "d.wmf", "e.txt", "F.BMP"}) std::ofstream(Path(name)) << "x";
  std::filesystem::create_directory(Path("sub"));
  Form();

  const auto boxes = Browse([&](QFileDialog* dialog) {
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    QComboBox* types = FileTypes(dialog);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(TypeTexts(types), kShownTypes);
    EXPECT_EQ(types->currentIndex(), 0);
    ExpectListed(dialog, {"a.bmp", "b.ico", "c.emf", "d.wmf", "F.BMP", "sub"});
    ChooseType(types, 1);
    ExpectListed(dialog, {"a.bmp", "F.BMP", "sub"});
    ChooseType(types, 3);
    ExpectListed(dialog, {"c.emf", "sub"});
    ChooseType(types, 0);
    ExpectListed(dialog, {"a.bmp", "b.ico", "c.emf", "d.wmf", "F.BMP", "sub"});
    dialog->selectFile("a.bmp");
    Press(dialog, QDialogButtonBox::Cancel);
  });

  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Form().Edit1->Text(), "");
  EXPECT_EQ(Form().Image1->Picture().Graphic(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
  EXPECT_EQ(CurrentDir(), dir_.path().string());
}

TEST_F(PictureDialog, ChosenFileIsLoadedStoredAndOfferedAgainWithItsType) {
  std::filesystem::create_directory(Path("pics"));
  const std::string sword = Path("pics/sword.bmp");
  SaveBmp(QImage(60, 50, QImage::Format_RGB32), sword);
  Form();

  Browse([&](QFileDialog* dialog) {
    ChooseType(FileTypes(dialog), 1);
    Choose(dialog, sword);
  });
  EXPECT_EQ(Form().Edit1->Text(), sword);
  EXPECT_EQ(StoredImageValue(IniPath()), sword);
  EXPECT_EQ(Form().Image1->Picture().Width(), 60);
  EXPECT_EQ(Form().Image1->Picture().Height(), 50);
  EXPECT_EQ(CurrentDir(), Path("pics"));

  Browse([&](QFileDialog* dialog) {
    EXPECT_EQ(FileTypes(dialog)->currentText().toStdString(), "Bitmaps (*.bmp)");
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(dialog->selectedFiles().first().toStdString(), sword);
    Press(dialog, QDialogButtonBox::Cancel);
  });
  EXPECT_EQ(Form().Edit1->Text(), sword);
  EXPECT_EQ(Form().Image1->Picture().Width(), 60);
}

TEST_F(PictureDialog, PreviewShowsTheSelectedPictureAndItsSize) {
  SaveBmp(QImage(300, 100, QImage::Format_RGB32), Path("wide.bmp"));
  std::ofstream(Path("bad.bmp")) << "BM but nothing else";
  Form();

  Browse([&](QFileDialog* dialog) {
    auto* preview = dialog->findChild<QWidget*>("picturePreview");
    auto* image = dialog->findChild<QLabel*>("previewImage");
    auto* size = dialog->findChild<QLabel*>("previewSize");
    ASSERT_TRUE(preview && image && size);
    EXPECT_TRUE(preview->isVisible());
    auto* list = dialog->findChild<QListView*>("listView");
    EXPECT_GT(preview->mapTo(dialog, QPoint(0, 0)).x(), list->mapTo(dialog, QPoint(0, 0)).x());

    ExpectListed(dialog, {"wide.bmp", "bad.bmp"});
    ClickListed(dialog, "wide.bmp");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !size->text().isEmpty(); }, 5000));
    EXPECT_EQ(size->text().toStdString(), "300 x 100");
    // Scaled down to fit, keeping its proportions.
    EXPECT_EQ(image->pixmap().size(), QSize(160, 53));

    ClickListed(dialog, "bad.bmp");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !size->text().isEmpty(); }, 5000));
    EXPECT_EQ(size->text().toStdString(), "Not a picture");
    EXPECT_TRUE(image->pixmap().isNull());
    Press(dialog, QDialogButtonBox::Cancel);
  });
}

// The pointer forced at each paint of a viewer that shows a picture.
class PointerAtPaint : public QObject {
 public:
  explicit PointerAtPaint(TImage* viewer) : viewer_(viewer) { viewer->installEventFilter(this); }
  std::vector<std::optional<Qt::CursorShape>> seen;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && viewer_->Picture().Width() > 0) {
      const QCursor* cursor = QApplication::overrideCursor();
      seen.push_back(cursor ? std::optional(cursor->shape()) : std::nullopt);
    }
    return false;
  }

 private:
  TImage* viewer_;
};

// Loading a big picture takes a while: the busy pointer shows from the press
// until the picture is on the screen, and the normal one while the dialog waits.
TEST_F(PictureDialog, BusyPointerFromThePressUntilThePictureIsShown) {
  const std::string path = Path("picture.bmp");
  SaveBmp(QImage(30, 20, QImage::Format_RGB32), path);
  for (const bool browse : {true, false}) {
    SCOPED_TRACE(browse ? "..." : "Open");
    Restart();
    Form().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    PointerAtPaint pointers(Form().Image1);
    std::optional<Qt::CursorShape> inDialog;
    if (browse) {
      const auto boxes = Browse([&](QFileDialog* dialog) {
        if (const QCursor* cursor = QApplication::overrideCursor()) inDialog = cursor->shape();
        Choose(dialog, path);
      });
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(inDialog, Qt::ArrowCursor);
    } else {
      Form().Edit1->SetText(path);
      QTest::mouseClick(Form().Button4, Qt::LeftButton);
    }
    ASSERT_EQ(Form().Image1->Picture().Width(), 30);
    ASSERT_FALSE(pointers.seen.empty()) << "the picture was never shown";
    EXPECT_EQ(pointers.seen.front(), Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// The process's peak resident memory in KiB since it was last reset.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A 24-bit BMP of 20000 x 12000 pixels (686 MiB), black: its rows are a hole
// in the file, so that making it costs nothing.
void WriteHugeBmp(const std::string& path) {
  constexpr int kWidth = 20000;
  constexpr std::int32_t kHeight = 12000;
  PixelBuffer row(kWidth, 1);
  row.Fill(PixelFromRgb(0, 0, 0));
  std::vector<std::uint8_t> file = EncodeBmp24(row);
  const std::size_t rowBytes = file.size() - 54;
  const auto imageBytes = static_cast<std::uint32_t>(rowBytes * kHeight);
  const std::uint32_t fileSize = imageBytes + 54;
  std::memcpy(&file[2], &fileSize, 4);
  std::memcpy(&file[22], &kHeight, 4);
  std::memcpy(&file[34], &imageBytes, 4);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 54);
  std::filesystem::resize_file(path, fileSize);
}

// The preview of a picture far larger than it reads only what it shows.
TEST_F(PictureDialog, PreviewOfAHugeBitmapReadsOnlyWhatItShows) {
  WriteHugeBmp(Path("huge.bmp"));
  Form();
  Browse([&](QFileDialog* dialog) {
    auto* image = dialog->findChild<QLabel*>("previewImage");
    auto* size = dialog->findChild<QLabel*>("previewSize");
    ASSERT_TRUE(image && size);
    ExpectListed(dialog, {"huge.bmp"});
    ResetPeakResident();
    const long before = PeakResidentKiB();
    ClickListed(dialog, "huge.bmp");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !size->text().isEmpty(); }, 5000));
    EXPECT_EQ(size->text().toStdString(), "20000 x 12000");
    EXPECT_EQ(image->pixmap().size(), QSize(160, 96));
    ASSERT_GT(before, 0);
    EXPECT_LT(PeakResidentKiB() - before, 32 * 1024) << "KiB more at the peak";
    Press(dialog, QDialogButtonBox::Cancel);
  });
}

// An RLE8 BMP of 20000 x 12000 green pixels, fileSize bytes long: after its
// headers and its one colour, a hole of zeros, each pair of which ends a row,
// so that making it costs nothing.
void WriteSparseRle(const std::string& path, std::uint32_t fileSize) {
  std::vector<std::uint8_t> head(58, 0);
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) head[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  head[0] = 'B';
  head[1] = 'M';
  put(2, fileSize);        // file size
  put(10, 58);             // pixel data offset
  put(14, 40);             // header size
  put(18, 20000);          // width
  put(22, 12000);          // height
  put(26, 1 | 8u << 16);   // planes, bits per pixel
  put(30, 1);              // RLE8
  put(34, fileSize - 58);  // image size
  put(46, 1);              // colours used
  put(54, 0x00FF00);       // the colour: blue, green, red, 0
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), 58);
  std::filesystem::resize_file(path, fileSize);
}

// The preview is made on a worker thread, reading RLE bitmaps a piece at a
// time however large, and no file that the loader reads whole beyond its
// limit: selecting a huge one leaves the dialog waiting on the user at once,
// memory stays small, and a newer selection's preview is the one shown.
TEST_F(PictureDialog, PreviewOfAHugeRleBitmapIsMadeAsideInLittleMemory) {
  struct Case {
    const char* name;
    std::uint32_t bytes;
    const char* size;
    QSize image;  // 0 x 0: none
  };
  const Case cases[] = {
      {"huge.bmp", (1u << 30) - (1u << 20), "20000 x 12000", QSize(160, 96)},
      {"beyond.bmp", 3u << 30, "20000 x 12000", QSize(160, 96)},
      {"beyond.emf", 3u << 30, "Too large to open", QSize(0, 0)},
  };
  for (const Case& c : cases) WriteSparseRle(Path(c.name), c.bytes);
  SaveBmp(QImage(300, 100, QImage::Format_RGB32), Path("wide.bmp"));
  Form();
  Browse([&](QFileDialog* dialog) {
    auto* image = dialog->findChild<QLabel*>("previewImage");
    auto* size = dialog->findChild<QLabel*>("previewSize");
    ASSERT_TRUE(image && size);
    ExpectListed(dialog, {"huge.bmp", "beyond.bmp", "beyond.emf", "wide.bmp"});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ResetPeakResident();
      const long before = PeakResidentKiB();
      ClickListed(dialog, c.name);
      EXPECT_TRUE(size->text().isEmpty()) << "the preview was made before the click returned";
      EXPECT_TRUE(QTest::qWaitFor([&] { return !size->text().isEmpty(); }, 10000));
      EXPECT_EQ(size->text().toStdString(), c.size);
      EXPECT_EQ(image->pixmap().size(), c.image);
      if (!c.image.isEmpty()) {
        EXPECT_EQ(image->pixmap().toImage().pixel(80, 48), qRgb(0, 255, 0));
      }
      ASSERT_GT(before, 0);
      EXPECT_LT(PeakResidentKiB() - before, 32 * 1024) << "KiB more at the peak";
    }

    ClickListed(dialog, "huge.bmp");
    ClickListed(dialog, "wide.bmp");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !size->text().isEmpty(); }, 10000));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(size->text().toStdString(), "300 x 100");
    Press(dialog, QDialogButtonBox::Cancel);
  });
}

TEST_F(PictureDialog, NameThatDoesNotLoadStaysInPathBoxAndSettings) {
  const std::string good = Path("good.bmp");
  SaveBmp(QImage(30, 30, QImage::Format_RGB32), good);
  std::ofstream(Path("broken.bmp")) << "BM broken";
  for (const std::string name : {"broken.bmp", "typed-but-missing.bmp"}) {
    SCOPED_TRACE(name);
    Form().Edit1->SetText(good);
    QTest::mouseClick(Form().Button4, Qt::LeftButton);
    ASSERT_EQ(Form().Image1->Picture().Width(), 30);

    const auto boxes = Browse([&](QFileDialog* dialog) { Choose(dialog, Path(name)); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_NE(boxes[0].text.find(name), std::string::npos) << boxes[0].text;
    EXPECT_EQ(Form().Edit1->Text(), Path(name));
    EXPECT_EQ(StoredImageValue(IniPath()), Path(name));
    EXPECT_EQ(Form().Image1->Picture().Width(), 30);
  }
}

}  // namespace
