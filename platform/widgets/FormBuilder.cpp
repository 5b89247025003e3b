// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/widgets/FormBuilder.h"

#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/widgets/Controls.h"
#include "platform/widgets/QtStrings.h"
#include "platform/widgets/ExtDlgs.h"
#include "platform/system/SysUtils.h"

// Turns a table of control descriptions into a live window. BuildForm sets up the window, makes
// the controls in table order and then links their keyboard order. The ratio of the real font's
// height to the height the layout was designed for scales the client size and control rectangles,
// but not the window's position on the screen. A map from name to object, filled as controls are
// made, serves both to find parents and to build the tab chain, so a parent must be listed before
// its children.
int LayoutScale::operator()(int value) const {
  // Rounds halves away from zero, as sizes scaled by a ratio always were.
  const long long product = static_cast<long long>(value) * numerator;
  // Integer division cuts towards zero, so half the divisor is added on the product's own side. At
  // a ratio of 3/2, 5 gives (15 + 1) / 2 = 8 and -5 gives (-15 - 1) / 2 = -8.
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

LayoutScale ScaleForFont(const QFont& font, int designFontHeight) {
  const int height = QFontMetrics(font).height();
  // A design height of zero must not become the divisor, so the default scale is used instead.
  if (height <= 0 || designFontHeight <= 0) return {};
  return {height, designFontHeight};
}

namespace {

QFont WindowFont(int points) {
  QFont font(QStringLiteral("Sans Serif"), points);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The parent owns the object returned, and the scaled rectangle is relative to that parent. A null
// caption counts as empty.
QObject* MakeControl(const ControlDescription& control, QWidget* parent, const LayoutScale& scale) {
  const QRect place(scale(control.left), scale(control.top), scale(control.width), scale(control.height));
  const std::string caption = control.caption ? control.caption : "";
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlClass::GroupBox: {
      auto* box = new TGroupBox(parent);
      box->SetCaption(caption);
      widget = box;
      break;
    }
    case ControlClass::Image:
      widget = new TImage(parent, place.width(), place.height());
      break;
    case ControlClass::Edit: {
      auto* edit = new TEdit(parent);
      edit->setText(ToQString(caption));
      edit->SetAutoSelect((control.options & coNoAutoSelect) == 0);
      widget = edit;
      break;
    }
    case ControlClass::Button: {
      auto* button = new TButton(parent);
      button->SetCaption(caption);
      widget = button;
      break;
    }
    case ControlClass::Shape:
      widget = new TShape(parent);
      break;
    case ControlClass::Label: {
      auto* label = new TLabel(parent);
      // The rectangle must be set before AutoSize, which then shrinks or widens the label to its
      // caption.
      label->setGeometry(place);
      label->SetCaption(caption);
      label->SetAutoSize((control.options & coAutoSize) != 0);
      widget = label;
      break;
    }
    case ControlClass::OpenPictureDialog: {
      // The dialog is a plain QObject without a place in the window, so it returns before the
      // widget-only steps below.
      auto* dialog = new TOpenPictureDialog(parent);
      dialog->setObjectName(QString::fromLatin1(control.name));
      return dialog;
    }
  }
  widget->setObjectName(QString::fromLatin1(control.name));
  // A label already has its place; setting it again would undo the fit to its caption.
  if (control.kind != ControlClass::Label) widget->setGeometry(place);
  // An explicit hide lasts when the window is shown; other children appear with it.
  if (control.options & coHidden) widget->setVisible(false);
  return widget;
}

// The controls of one parent that take part in the keyboard order, sorted by
// their tab order, with each group box's own controls where the box stands.
void CollectTabChain(const FormDescription& description, const std::string& parent,
                     const std::map<std::string, QObject*>& made, std::vector<QWidget*>& chain) {
  std::vector<const ControlDescription*> children;
  for (const ControlDescription& control : description.controls) {
    if (parent == control.parent && control.tabOrder != kNoTabStop) children.push_back(&control);
  }
  // Controls with equal tab orders keep their order in the table.
  std::stable_sort(children.begin(), children.end(),
                   [](const auto* a, const auto* b) { return a->tabOrder < b->tabOrder; });
  for (const ControlDescription* control : children) {
    auto* widget = qobject_cast<QWidget*>(made.at(control->name));
    if (control->kind == ControlClass::GroupBox) {
      // The box itself is not added: with an edit at 0, a box at 1 and a button at 2, the chain is
      // the edit, the box's controls, the button.
      CollectTabChain(description, control->name, made, chain);
    } else if (widget && (widget->focusPolicy() & Qt::TabFocus)) {
      chain.push_back(widget);
    }
  }
}

}  // namespace

void BuildForm(QWidget& form, const FormDescription& description) {
  form.setObjectName(QString::fromLatin1(description.name));
  form.setWindowTitle(ToQString(description.caption));
  // A fixed window with the close button and the system menu only.
  form.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint);
  // Set before the scale is measured from it and before the children, which inherit it.
  form.setFont(WindowFont(description.fontPoints));
  QPalette palette = form.palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  form.setPalette(palette);
  form.setAutoFillBackground(true);

  const LayoutScale scale = ScaleForFont(form.font(), description.designFontHeight);
  form.move(description.left, description.top);
  form.setFixedSize(scale(description.clientWidth), scale(description.clientHeight));

  std::map<std::string, QObject*> made;
  // Lets top-level controls name the form as their parent.
  made[description.name] = &form;
  for (const ControlDescription& control : description.controls) {
    const auto parent = made.find(control.parent);
    QWidget* parentWidget = parent == made.end() ? nullptr : qobject_cast<QWidget*>(parent->second);
    // Also reached when the named parent is not a widget, such as a dialog.
    if (!parentWidget) {
      throw EInvalidOperation(std::string("The control ") + control.name + " comes before its parent " +
                              control.parent);
    }
    made[control.name] = MakeControl(control, parentWidget, scale);
  }

  std::vector<QWidget*> chain;
  CollectTabChain(description, description.name, made, chain);
  // Links neighbours pairwise, first to second, then second to third; fewer than two widgets need
  // no link.
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}
