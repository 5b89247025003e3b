// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The keys that press a focused button, and Enter in the path box.
#include <QVBoxLayout>

#include "app/Unit1.h"
#include "platform/system/SysUtils.h"
#include "tests/GuiHelpers.h"

namespace {

// Shows the window and waits until it has the keyboard.
void ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  // QApplication::focusWidget() stays null until the window is active, and the tests send their
  // keys to that widget. Both show() and activateWindow() only ask the window system, so the wait
  // has to follow them.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Each row says how many clicks one key must give. Qt sends the keypad's Enter with KeypadModifier
// set, so that modifier must not block the press as Shift and Ctrl do.
TEST(ButtonKeys, ReturnKeypadEnterAndSpacePressTheFocusedButtonOnce) {
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
  } cases[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, 1},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
      {"Space", Qt::Key_Space, Qt::NoModifier, 1},
      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, 0},
      {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 0},
      {"a letter", Qt::Key_A, Qt::NoModifier, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new TButton(&window);
    auto* second = new TButton(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    int firstClicks = 0;
    int secondClicks = 0;
    first->OnClick = [&](TObject* sender) {
      EXPECT_EQ(sender, first);
      ++firstClicks;
    };
    second->OnClick = [&](TObject*) { ++secondClicks; };
    ShowActive(window);
    // Focus starts on the second button and goes back by Shift+Tab, so the first one gets it
    // through the tab order, which follows the order of construction.
    second->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), first);

    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);

    // keyClick sends a press and a release, so a count of 1 also shows that the two did not click
    // once each.
    EXPECT_EQ(firstClicks, c.clicks);
    EXPECT_EQ(secondClicks, 0);
    EXPECT_FALSE(first->isDown());
  }
}

TEST(ButtonKeys, AnErrorFromAHandlerPressedByEnterIsShownInTheErrorBox) {
  QWidget window;
  auto* button = new TButton(&window);
  button->OnClick = [](TObject*) { throw Exception("Cannot write strip"); };
  ShowActive(window);
  button->setFocus(Qt::TabFocusReason);
  // The answerer must exist before the key is sent: a modal box would hold up keyClick until
  // something closes it.
  ModalAnswerer answerer;

  QTest::keyClick(button, Qt::Key_Return);

  ASSERT_EQ(answerer.boxes.size(), 1u);
  // The thrown text has no full stop; the box adds one.
  EXPECT_EQ(answerer.boxes[0].text, "Cannot write strip.");
}

class PathBoxKeys : public WithMainWindow {};

TEST_F(PathBoxKeys, EnterInThePathBoxPressesNothingWhileEnterOnOpenLoads) {
  const std::string path = Path("sword.bmp");
  SaveBmp(QImage(60, 50, QImage::Format_RGB32), path);
  ShowActive(Form());
  ModalAnswerer answerer;
  Form().Edit1->setFocus(Qt::TabFocusReason);
  TypeKeys(Form().Edit1, QString::fromStdString(path));
  // Read after the typing, so that the comparison below covers the Enter presses alone.
  const std::string stored = ReadText(IniPath());

  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                                       std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    // Focus must stay in the box, or the second key would go to another widget.
    EXPECT_EQ(QApplication::focusWidget(), Form().Edit1);
    EXPECT_EQ(Form().Image1->Picture().Graphic(), nullptr) << "a button was pressed";
  }
  EXPECT_EQ(answerer.othersSeen, 0) << "the open dialog was shown";
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(Form().Edit1->Text(), path);
  EXPECT_EQ(ReadText(IniPath()), stored);

  Form().Button4->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Form().Image1->Picture().Width(), 60);
  EXPECT_EQ(Form().Image1->Picture().Height(), 50);
}

}  // namespace
