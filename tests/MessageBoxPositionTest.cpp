// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Where the error box and the message box stand while they are open.
#include <QScreen>

#include "app/Unit1.h"
#include "platform/system/SysUtils.h"
#include "tests/GuiHelpers.h"

namespace {

// Runs show, which opens one message box, and returns the box's frame as it
// stood on the screen; the box is answered with OK.
QRect BoxFrame(const std::function<void()>& show) {
  QRect frame;
  QTimer timer;
  timer.setInterval(10);
  // The box is expected to run its own event loop, so show() does not return until the box is
  // answered. The timer fires inside that loop, and its slot must be connected and started before
  // show() is called.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // The frame is read before the click, because the click closes the box. If no box is ever
    // seen, the rectangle stays empty and the callers' ASSERT_FALSE reports it.
    frame = box->frameGeometry();
    box->button(QMessageBox::Ok)->click();
  });
  timer.start();
  show();
  return frame;
}

class MessageBoxPosition : public WithMainWindow {};

TEST_F(MessageBoxPosition, BoxesAreCentredOverTheMainWindowWhereverItStands) {
  const std::string narrow = Path("narrow.bmp");
  SaveBmp(QImage(30, 20, QImage::Format_RGB32), narrow);
  // Sixty numbered words make this box a different size from the short one, so centring is tested
  // for more than one size.
  std::string longText = "Cannot read";
  for (int word = 0; word < 60; ++word) longText += " word" + std::to_string(word);
  const struct {
    const char* name;
    std::function<void()> show;
  } boxes[] = {
      {"error box", [] { Application->ShowException(Exception("Cannot open x")); }},
      {"error box with a long text", [&] { Application->ShowException(Exception(longText)); }},
      {"message box", [] { Application->MessageBox("Dieses Bild ist nicht >=44 Pixel breit", "Fehler"); }},
      {"warning of Cut Image",
       [&] {
         Form().Edit1->SetText(narrow);
         QTest::mouseClick(Form().Button4, Qt::LeftButton);
         QTest::mouseClick(Form().Button2, Qt::LeftButton);
       }},
  };
  Form().show();
  for (const QPoint place : {QPoint(178, 135), QPoint(20, 240)}) {
    Form().move(place);
    Form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    // The frame is read again after each move, once the window is active, so both centres include
    // the window decorations.
    const QRect window = Form().frameGeometry();
    for (const auto& box : boxes) {
      SCOPED_TRACE(std::string(box.name) + " with the window at " + std::to_string(place.x()) + "," +
                   std::to_string(place.y()));
      const QRect frame = BoxFrame(box.show);
      ASSERT_FALSE(frame.isEmpty()) << "no box was shown";
      // Centres of rectangles of odd and even sizes differ by up to a pixel.
      EXPECT_LE(std::abs(frame.center().x() - window.center().x()), 1) << frame.center().x();
      EXPECT_LE(std::abs(frame.center().y() - window.center().y()), 1) << frame.center().y();
    }
  }
}

TEST_F(MessageBoxPosition, BoxOverAWindowHalfOffTheScreenStaysOnTheScreen) {
  Form().show();
  const QRect screen = Form().screen()->availableGeometry();
  // The window's corner is put 100 pixels from the right edge and 60 from the bottom. A box merely
  // centred on the window would run past the screen, so it has to be pushed back.
  Form().move(screen.right() - 100, screen.bottom() - 60);
  Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));

  const QRect frame = BoxFrame([] { Application->ShowException(Exception("Cannot open x")); });

  ASSERT_FALSE(frame.isEmpty()) << "no box was shown";
  EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

}  // namespace
