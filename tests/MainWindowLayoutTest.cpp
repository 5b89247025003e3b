// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The main window's layout as built on this screen, against its design.
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/Unit1.h"
#include "platform/widgets/FormBuilder.h"
#include "platform/system/SysUtils.h"
#include "tests/GuiHelpers.h"

namespace {

// Compares the main window, as built and shown here, with the numbers of its design, and tries the
// scaling and the form builder on small descriptions of their own. The MainWindowLayout tests each
// make a TForm1 and read its geometry, flags and focus through Qt; the LayoutScale and FormBuilder
// tests need no main window. Control places are relative to the parent, so the parent's name is
// checked along with the numbers. The expected pixels hold for a font 13 pixels high, which the
// first test asserts.
class MainWindowLayout : public InTempFolder {};

// Tries each class that has a caption here; the rest, such as Image1 and Shape1, give an empty
// string, which is what the table below expects of them.
std::string CaptionOf(const QWidget* widget) {
  if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title().toStdString();
  if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->text().toStdString();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
  return "";
}

TEST_F(MainWindowLayout, EveryControlIsAtItsDesignedPlace) {
  TForm1 form;
  const int fontHeight = QFontMetrics(form.font()).height();
  ASSERT_EQ(fontHeight, 13) << "the sizes below hold for the 13-pixel font of a 96 dpi screen";

  const struct {
    const char* name;
    const char* parent;
    QRect place;
    const char* caption;
    bool visible;
  } controls[] = {
      {"Image2", "Form1", {8, 320, 105, 105}, "", false},
      {"GroupBox1", "Form1", {0, 0, 401, 265}, "Image", true},
      {"Image1", "GroupBox1", {8, 16, 385, 241}, "", true},
      {"Edit1", "Form1", {0, 272, 393, 21}, "", true},
      {"Button1", "Form1", {400, 272, 35, 21}, "...", true},
      {"Button2", "Form1", {0, 296, 505, 21}, "Cut Image", true},
      {"GroupBox2", "Form1", {408, 0, 97, 265}, "Command", true},
      {"Shape1", "GroupBox2", {4, 32, 89, 25}, "", true},
      {"Button3", "GroupBox2", {4, 88, 89, 17}, "Clear Border", true},
      {"Button4", "Form1", {440, 272, 67, 21}, "Open", true},
  };
  // A child counts as visible once its window is shown, so this must come before the isVisible
  // checks. Image2 stays hidden; its place at y = 320 lies below the window's 319 pixels.
  form.show();
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = form.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.parent);
    EXPECT_EQ(widget->geometry(), c.place);
    EXPECT_EQ(CaptionOf(widget), c.caption);
    EXPECT_EQ(widget->isVisible(), c.visible);
  }
  // Labels fit their captions from their designed top-left corner.
  for (const auto& [label, topLeft, caption] : {std::tuple{form.Label1, QPoint(10, 16), "Transparent :"},
                                                std::tuple{form.Label3, QPoint(8, 64), "Color"}}) {
    EXPECT_EQ(label->parentWidget(), form.GroupBox2);
    EXPECT_EQ(label->Caption(), caption);
    EXPECT_EQ(label->geometry(), QRect(topLeft, QSize(QFontMetrics(label->font()).horizontalAdvance(caption), 13)));
  }
  EXPECT_EQ(form.Shape1->BrushColor(), 0xFFFFFF);
  EXPECT_EQ(form.OpenPictureDialog1->parent(), &form);
  form.close();
}

TEST_F(MainWindowLayout, WindowIsFixedWithCloseButtonOnly) {
  TForm1 form;
  EXPECT_EQ(form.windowTitle(), "Velmora");
  EXPECT_EQ(form.pos(), QPoint(178, 135));
  EXPECT_EQ(form.size(), QSize(509, 319));
  EXPECT_EQ(form.minimumSize(), QSize(509, 319));
  EXPECT_EQ(form.maximumSize(), QSize(509, 319));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // Equal minimum and maximum sizes make Qt clamp the request back to 509 x 319.
  form.resize(700, 500);
  EXPECT_EQ(form.size(), QSize(509, 319));
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
  EXPECT_TRUE(form.autoFillBackground());
}

TEST_F(MainWindowLayout, TabKeyFollowsTheDesignedOrderWithoutSelectingThePath) {
  TForm1 form;
  // With an empty box there would be nothing to select, and the check in the loop would prove
  // nothing.
  form.Edit1->setText("/some/path.bmp");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Starts on the last control, so the first Tab wraps round to Edit1 and six presses go once
  // through all five and back.
  form.Button4->setFocus();

  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
    if (QApplication::focusWidget() == form.Edit1) {
      EXPECT_FALSE(form.Edit1->hasSelectedText());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Edit1", "Button1", "Button2", "Button3", "Button4", "Edit1"}));
  form.close();
}

TEST(LayoutScale, RoundsLikeTheDesignScaling) {
  // Multiplies by 16 / 13 and rounds to the nearest: 319 becomes 393 where cutting off would give
  // 392.
  const LayoutScale larger{16, 13};
  EXPECT_EQ(larger(509), 626);  // 626.46
  EXPECT_EQ(larger(319), 393);  // 392.6
  EXPECT_EQ(larger(13), 16);
  EXPECT_EQ(larger(0), 0);
  EXPECT_EQ(larger(-13), -16);
  const LayoutScale same{13, 13};
  EXPECT_EQ(same(385), 385);
}

TEST(FormBuilder, BiggerFontScalesControlsAndClientButNotPlace) {
  const ControlDescription controls[] = {
      {"Box", ControlClass::GroupBox, "Big", 10, 20, 130, 65, "Box", 0, coNone},
      {"Go", ControlClass::Button, "Box", 4, 8, 26, 13, "Go", 0, coNone},
  };
  const FormDescription description{"Big", "Big", 30, 40, 260, 130, 16, 13, controls};
  QWidget form;
  BuildForm(form, description);
  const int height = QFontMetrics(form.font()).height();
  // At 13 pixels scaled sizes equal designed ones and the test could not tell them apart.
  ASSERT_GT(height, 13);
  // Adding 6, half of 13 rounded down, before the division rounds to the nearest: at a height of
  // 16, 4 gives 70 / 13 = 5, not 4.
  const auto scaled = [&](int v) { return (v * height + 6) / 13; };

  EXPECT_EQ(form.pos(), QPoint(30, 40));
  EXPECT_EQ(form.size(), QSize(scaled(260), scaled(130)));
  EXPECT_EQ(form.findChild<QWidget*>("Box")->geometry(), QRect(scaled(10), scaled(20), scaled(130), scaled(65)));
  EXPECT_EQ(form.findChild<QWidget*>("Go")->geometry(), QRect(scaled(4), scaled(8), scaled(26), scaled(13)));
}

TEST(FormBuilder, ControlBeforeItsParentIsRefused) {
  // A parent must stand before its children in the list; here Go comes before its Box.
  const ControlDescription controls[] = {
      {"Go", ControlClass::Button, "Box", 4, 8, 26, 13, "Go", 0, coNone},
      {"Box", ControlClass::GroupBox, "Form", 10, 20, 130, 65, "Box", 0, coNone},
  };
  const FormDescription description{"Form", "Form", 0, 0, 100, 100, 8, 13, controls};
  QWidget form;
  EXPECT_THROW(BuildForm(form, description), Exception);
}

}  // namespace
