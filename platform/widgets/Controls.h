// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The window controls the program is written against, as thin Qt widgets:
// each carries the properties and events the program uses and nothing more.
#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/graphics/Graphics.h"
#include "platform/widgets/QtStrings.h"

using TObject = QObject;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The shift keys and mouse buttons held while an event happened.
struct TShiftState {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  bool left = false;
  bool right = false;
  bool middle = false;
  bool doubleClick = false;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;

// A colour value (0x00BBGGRR) as Qt's colour; a negative value is black.
QColor ToQColor(TColor colour);

class TEdit : public QLineEdit {
 public:
  explicit TEdit(QWidget* parent);

  std::string Text() const;
  // Fires OnChange only when the text really changes; an error raised by
  // OnChange comes back to the caller.
  void SetText(const std::string& text);
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }

  TNotifyEvent OnChange;

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool autoSelect_ = true;
  bool settingText_ = false;
};

class TButton : public QPushButton {
 public:
  explicit TButton(QWidget* parent);

  std::string Caption() const { return FromQString(text()); }
  void SetCaption(const std::string& caption) { setText(ToQString(caption)); }

  TNotifyEvent OnClick;

 protected:
  // Enter, on the main keys or the keypad, presses the focused button as
  // Space does.
  void keyPressEvent(QKeyEvent* event) override;
};

class TGroupBox : public QGroupBox {
 public:
  explicit TGroupBox(QWidget* parent) : QGroupBox(parent) {}

  std::string Caption() const { return FromQString(title()); }
  void SetCaption(const std::string& caption) { setTitle(ToQString(caption)); }
};

// A caption on a transparent background; with AutoSize it fits its text,
// keeping its left edge.
class TLabel : public QLabel {
 public:
  explicit TLabel(QWidget* parent);

  std::string Caption() const { return FromQString(text()); }
  void SetCaption(const std::string& caption);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

 private:
  void FitToCaption();

  bool autoSize_ = false;
};

// A rectangle filled with the brush colour and outlined by a black pen one
// pixel wide.
class TShape : public QWidget {
 public:
  explicit TShape(QWidget* parent) : QWidget(parent) {}

  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TColor brushColor_ = clWhite;
};

// Shows its picture at its top-left corner at natural size, cut off at its
// edges, over the button-face background.
class TImage : public QWidget {
 public:
  // The picture's canvas, made on the first pixel access of an empty picture,
  // has the control's size.
  TImage(QWidget* parent, int width, int height);

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }

  // Draws the control now, not when the event loop next gets to it.
  void Repaint() { repaint(); }

  TMouseEvent OnMouseDown;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Also gets the second press of a double click, which Qt passes on here.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TPicture picture_;
  // The part of a bitmap the control shows, in the screen's own format: made
  // once per change of the picture, so that a paint only copies it.
  QPixmap shown_;
  bool shownCurrent_ = false;
};
