// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/widgets/Controls.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/widgets/Forms.h"

QColor ToQColor(TColor colour) {
  if (colour < 0) return QColor(0, 0, 0);
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// ---- TEdit ----

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  // Like the system's edit box it takes no drops: a drop on it is the
  // window's.
  setAcceptDrops(false);
  connect(this, &QLineEdit::textChanged, [this] {
    // A change the program makes calls OnChange itself, so that its error
    // reaches the code that made the change.
    if (settingText_ || !OnChange) return;
    RunEventHandler([this] { OnChange(this); });
  });
}

std::string TEdit::Text() const { return FromQString(text()); }

void TEdit::SetText(const std::string& text) {
  const QString newText = ToQString(text);
  if (newText == this->text()) return;
  settingText_ = true;
  setText(newText);
  settingText_ = false;
  if (OnChange) OnChange(this);
}

void TEdit::focusInEvent(QFocusEvent* event) {
  // Qt selects the whole text when focus comes by the keyboard; without
  // AutoSelect the focus arrives as if by any other means.
  if (!autoSelect_ && event->reason() != Qt::OtherFocusReason && event->reason() != Qt::MouseFocusReason) {
    QFocusEvent plain(event->type(), Qt::OtherFocusReason);
    QLineEdit::focusInEvent(&plain);
    return;
  }
  QLineEdit::focusInEvent(event);
}

// ---- TButton ----

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, [this] {
    if (OnClick) RunEventHandler([this] { OnClick(this); });
  });
}

void TButton::keyPressEvent(QKeyEvent* event) {
  // Qt presses a button on Enter only inside a dialog; our windows are not
  // dialogs. Enter with Shift or Ctrl is left alone, and holding it down
  // presses once, as with Space.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || modifiers != Qt::NoModifier) {
    QPushButton::keyPressEvent(event);
    return;
  }
  event->accept();
  if (!event->isAutoRepeat()) click();
}

// ---- TLabel ----

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetCaption(const std::string& caption) {
  setText(ToQString(caption));
  FitToCaption();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  FitToCaption();
}

void TLabel::FitToCaption() {
  if (!autoSize_) return;
  const QFontMetrics metrics(font());
  resize(metrics.horizontalAdvance(text()), metrics.height());
}

// ---- TShape ----

void TShape::SetBrushColor(TColor colour) {
  if (colour == brushColor_) return;
  brushColor_ = colour;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(ToQColor(brushColor_));
  // A one-pixel pen draws right of and below the rectangle's line, so the
  // outline's last pixels lie one short of the size.
  painter.drawRect(0, 0, width() - 1, height() - 1);
}

// ---- TImage ----

TImage::TImage(QWidget* parent, int width, int height) : QWidget(parent), picture_(width, height) {
  resize(width, height);
  picture_.OnChange = [this] {
    shownCurrent_ = false;
    update();
  };
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  const TGraphic* graphic = picture_.Graphic();
  if (!graphic) return;
  const auto* bitmap = dynamic_cast<const TBitmap*>(graphic);
  if (!bitmap) {
    painter.setClipRect(rect());
    graphic->Draw(painter, 0, 0);
    return;
  }
  const QSize visible(std::min(bitmap->Width(), width()), std::min(bitmap->Height(), height()));
  if (!shownCurrent_ || shown_.size() != visible) {
    shown_ = QPixmap();
    if (bitmap->HasPixels() && !visible.isEmpty()) {
      const PixelBuffer& pixels = bitmap->Pixels();
      const QImage view(reinterpret_cast<const uchar*>(pixels.Row(0)), visible.width(), visible.height(),
                        static_cast<qsizetype>(pixels.Stride() * sizeof(::Pixel)), QImage::Format_RGBX8888);
      shown_ = QPixmap::fromImage(view);
    }
    shownCurrent_ = true;
  }
  if (!shown_.isNull()) painter.drawPixmap(0, 0, shown_);
}

void TImage::mousePressEvent(QMouseEvent* event) {
  if (!OnMouseDown) return;
  TMouseButton button = TMouseButton::mbLeft;
  if (event->button() == Qt::RightButton) button = TMouseButton::mbRight;
  if (event->button() == Qt::MiddleButton) button = TMouseButton::mbMiddle;
  if (event->button() != Qt::LeftButton && button == TMouseButton::mbLeft) return;
  const Qt::KeyboardModifiers keys = event->modifiers();
  const Qt::MouseButtons held = event->buttons();
  const TShiftState shift{keys.testFlag(Qt::ShiftModifier),
                          keys.testFlag(Qt::AltModifier),
                          keys.testFlag(Qt::ControlModifier),
                          held.testFlag(Qt::LeftButton),
                          held.testFlag(Qt::RightButton),
                          held.testFlag(Qt::MiddleButton),
                          event->type() == QEvent::MouseButtonDblClick};
  const QPoint at = event->position().toPoint();
  RunEventHandler([&] { OnMouseDown(this, button, shift, at.x(), at.y()); });
}
