// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/widgets/Forms.h"

#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <iostream>

#include "platform/widgets/QtStrings.h"
#include "platform/widgets/FormBuilder.h"
#include "platform/system/SysUtils.h"

TApplication* Application = nullptr;

namespace {

// Message boxes show the normal pointer even while a command shows the busy one.
class NormalCursorWhileOpen {
 public:
  NormalCursorWhileOpen() : overridden_(QApplication::overrideCursor() != nullptr) {
    if (overridden_) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~NormalCursorWhileOpen() {
    if (overridden_) QApplication::restoreOverrideCursor();
  }
  NormalCursorWhileOpen(const NormalCursorWhileOpen&) = delete;
  NormalCursorWhileOpen& operator=(const NormalCursorWhileOpen&) = delete;

 private:
  bool overridden_;
};

// The window a box belongs to: the one the user is working in, else the main
// window while it is shown. Right after an earlier box closes no window is
// active yet, and the next box still belongs over the main window.
QWidget* BoxOwner() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  TForm* mainForm = Application ? Application->MainForm() : nullptr;
  if (mainForm && mainForm->isVisible()) return mainForm;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && dynamic_cast<TForm*>(window)) return window;
  }
  return nullptr;
}

// A message box centred over its owner, kept on the owner's screen.
class CentredMessageBox : public QMessageBox {
 public:
  CentredMessageBox(Icon icon, const QString& caption, const QString& text, QWidget* owner)
      : QMessageBox(icon, caption, text, QMessageBox::Ok, owner) {}

 protected:
  void showEvent(QShowEvent* event) override {
    // The box takes its final size here, after Qt has placed it by the size it
    // had before, which puts it low and to the right of the owner's centre.
    QMessageBox::showEvent(event);
    QWidget* owner = parentWidget();
    if (!owner) return;
    const QRect ownerFrame = owner->window()->frameGeometry();
    // The box has no frame yet; it will get one like its owner's.
    const QSize frame = size() + (ownerFrame.size() - owner->window()->size());
    QPoint topLeft(ownerFrame.x() + (ownerFrame.width() - frame.width()) / 2,
                   ownerFrame.y() + (ownerFrame.height() - frame.height()) / 2);
    if (const QScreen* screen = owner->screen()) {
      const QRect room = screen->availableGeometry();
      topLeft.setX(std::max(room.left(), std::min(topLeft.x(), room.right() + 1 - frame.width())));
      topLeft.setY(std::max(room.top(), std::min(topLeft.y(), room.bottom() + 1 - frame.height())));
    }
    move(topLeft);
  }
};

void ShowModalBox(QMessageBox::Icon icon, const std::string& text, const std::string& caption) {
  NormalCursorWhileOpen normalCursor;
  CentredMessageBox box(icon, ToQString(caption), ToQString(text), BoxOwner());
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void ShowError(const std::string& message) {
  if (Application) {
    Application->ShowException(Exception(message));
  } else {
    std::cerr << ErrorBoxText(message) << '\n';
  }
}

// The names of the files a drag carries; none unless every item is a file on
// this machine.
std::vector<std::string> DraggedFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  std::vector<std::string> files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile() || !url.host().isEmpty()) return {};
    // The path's own bytes: toLocalFile() turns a name that is not UTF-8
    // into replacement characters.
    files.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
  }
  return files;
}

// Whether the window takes the drag: files, copied, never moved away from
// the program they come from.
bool TakesDrag(const TForm& form, const QDropEvent& event) {
  return form.OnDropFiles && event.possibleActions().testFlag(Qt::CopyAction) &&
         !DraggedFiles(event.mimeData()).empty();
}

}  // namespace

// ---- errors raised by event handlers ----

void RunEventHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowError(error.what());
  } catch (...) {
    ShowError("An unknown error occurred");
  }
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
    return message + ".";
  }
  return message;
}

// ---- TForm ----

TForm::TForm(const FormDescription& description) : QWidget(nullptr) {
  BuildForm(*this, description);
  setAcceptDrops(true);
}

void TForm::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void TForm::dragMoveEvent(QDragMoveEvent* event) {
  if (!TakesDrag(*this, *event)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TForm::dropEvent(QDropEvent* event) {
  if (!TakesDrag(*this, *event)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Handled once the drop is over, so that an error box does not keep the
  // program the files came from waiting for the drop to end.
  QTimer::singleShot(0, this, [this, files = DraggedFiles(event->mimeData())] {
    if (OnDropFiles) RunEventHandler([&] { OnDropFiles(this, files); });
  });
}

QObject* TForm::FindComponent(const char* name) const {
  return findChild<QObject*>(QString::fromLatin1(name));
}

void TForm::ThrowMissingControl(const char* name) const {
  throw EInvalidOperation(std::string("The window ") + FromQString(objectName()) + " has no control " + name +
                          " of the expected class");
}

// ---- TApplication ----

TApplication::TApplication(int& argc, char** argv) : qt_(BeforeQt(argc), argv) { Application = this; }

int& TApplication::BeforeQt(int& argc) {
  // Windows scale their own layout by their font's height on the screen; Qt's
  // scaling on top would scale them twice and draw pictures at more than one
  // screen pixel per picture pixel.
  if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  return argc;
}

TApplication::~TApplication() {
  forms_.clear();
  Application = nullptr;
}

void TApplication::Initialize() {
  // Lets the desktop match the windows to velmora.desktop and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
  // The windows' own icon, from the PNG files built into the program under
  // :/icons: Qt draws the theme's SVG only with a plugin that may be missing.
  QIcon icon;
  for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
    icon.addFile(file.filePath());
  }
  QApplication::setWindowIcon(icon);
}

void TApplication::Run() {
  if (TForm* mainForm = MainForm()) {
    mainForm->show();
    QApplication::exec();
  }
}

void TApplication::ShowException(const std::exception& error) {
  ShowModalBox(QMessageBox::Critical, ErrorBoxText(error.what()), title_);
}

void TApplication::ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    ShowException(caught);
  } catch (...) {
    ShowException(Exception("An unknown error occurred"));
  }
}

void TApplication::MessageBox(const std::string& text, const std::string& caption) {
  ShowModalBox(QMessageBox::NoIcon, text, caption);
}

// ---- TBusyCursor ----

TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }
