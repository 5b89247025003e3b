// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Driving the real main window in tests: a fresh current folder per test,
// pictures written by Qt's own BMP writer, and modal boxes answered by the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "tests/TempDir.h"

// What a message box showed when the test answered it.
struct BoxSeen {
  std::string caption;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttonCount = 0;
  bool applicationModal = false;
  std::optional<Qt::CursorShape> overrideCursor;  // the pointer forced while it was open
};

// While it lives, clicks OK on every message box that opens and records it;
// any other modal window (a file dialog) is handed to onOther, which must
// close it.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<void(QWidget*)> onOther = {}) : onOther_(std::move(onOther)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }

  std::vector<BoxSeen> boxes;
  int othersSeen = 0;

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || handling_) return;
    handling_ = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      BoxSeen seen;
      seen.caption = box->windowTitle().toStdString();
      seen.text = box->text().toStdString();
      seen.icon = box->icon();
      seen.buttonCount = static_cast<int>(box->buttons().size());
      seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
      if (const QCursor* cursor = QApplication::overrideCursor()) seen.overrideCursor = cursor->shape();
      boxes.push_back(seen);
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        box->reject();
      }
    } else {
      ++othersSeen;
      if (onOther_) {
        onOther_(modal);
      } else {
        modal->close();
      }
    }
    handling_ = false;
  }

  std::function<void(QWidget*)> onOther_;
  QTimer timer_;
  bool handling_ = false;
};

// Fails the running test and closes a modal window that nobody answered for a
// while, so that an unexpected box ends in a failure instead of a hang.
class UnansweredModalWatchdog {
 public:
  UnansweredModalWatchdog() {
    timer_.setInterval(250);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }

 private:
  static constexpr int kPatienceTicks = 40;

  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != watched_) {
      watched_ = modal;
      ticks_ = 0;
      return;
    }
    if (!modal || ++ticks_ < kPatienceTicks) return;
    std::string what = modal->windowTitle().toStdString();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) what += ": " + box->text().toStdString();
    ADD_FAILURE() << "a modal window was left unanswered (" << what << ")";
    modal->close();
    watched_ = nullptr;
  }

  QTimer timer_;
  QWidget* watched_ = nullptr;
  int ticks_ = 0;
};

// Runs each test in a fresh temporary current folder.
class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string IniPath() const { return Path("velmora.ini"); }

  TempDir dir_;

 private:
  std::filesystem::path previous_;
};

// A main window made on first use, in the test's own current folder, so that
// it starts with that folder's settings file.
class WithMainWindow : public InTempFolder {
 protected:
  void TearDown() override {
    form_.reset();
    InTempFolder::TearDown();
  }
  TForm1& Form() {
    if (!form_) form_ = std::make_unique<TForm1>();
    return *form_;
  }
  // Closes the window and starts a new one, as the next run of the program.
  void Restart() {
    form_.reset();
    Form();
  }

 private:
  std::unique_ptr<TForm1> form_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of key Image in section General as it stands in the file, read
// without our INI code; nothing when the file or the key is missing.
inline std::optional<std::string> StoredImageValue(const std::string& iniPath) {
  std::ifstream in(iniPath);
  if (!in) return std::nullopt;
  std::string line;
  bool inGeneral = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inGeneral = line == "[General]";
    } else if (inGeneral && line.rfind("Image=", 0) == 0) {
      std::string value = line.substr(6);
      // A value with blanks at an end is kept between double quotes.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

// Types the text key by key; letters beyond ASCII come as the text of a key
// that has no code of its own, as a keyboard layout delivers them.
inline void TypeKeys(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, static_cast<char>(c.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

// The colour value (0x00BBGGRR) of a Qt pixel.
inline int ColourValue(QRgb rgb) { return qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16); }

// Writes the picture as a 24-bit BMP with Qt's writer.
inline void SaveBmp(const QImage& image, const std::string& path) {
  ASSERT_TRUE(image.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(path), "BMP")) << path;
}
