// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/widgets/ExtDlgs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QThreadPool>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <cmath>

#include "platform/widgets/Controls.h"
#include "platform/widgets/QtStrings.h"
#include "platform/graphics/Graphics.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"

namespace {

struct FileType {
  const char* description;
  const char* patterns;
};

constexpr std::array<FileType, 5> kFileTypes{{
    {"All", "*.bmp;*.ico;*.emf;*.wmf"},
    {"Bitmaps", "*.bmp"},
    {"Icons", "*.ico"},
    {"Enhanced Metafiles", "*.emf"},
    {"Metafiles", "*.wmf"},
}};

// The entry as the user sees it: "All (*.bmp;*.ico;*.emf;*.wmf)".
QString ShownFilter(const FileType& type) {
  return QString::fromLatin1(type.description) + " (" + QString::fromLatin1(type.patterns) + ")";
}

// Qt splits a filter's patterns on spaces only, so it is given the patterns
// that way and the entry's text is then put back as shown.
QString QtFilter(const FileType& type) {
  return QString::fromLatin1(type.description) + " (" + QString::fromLatin1(type.patterns).replace(';', ' ') + ")";
}

// The dialog's list of file types: the combo box that holds Qt's filters.
QComboBox* FileTypeList(const QFileDialog& dialog, const QStringList& qtFilters) {
  for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
    if (combo->count() != qtFilters.size()) continue;
    bool same = true;
    for (int i = 0; i < combo->count() && same; ++i) same = combo->itemText(i) == qtFilters[i];
    if (same) return combo;
  }
  return nullptr;
}

// What the preview shows of a file: its picture scaled down to fit, if it
// has one, and its size or why it has none.
struct PreviewContent {
  QImage image;
  QString size;
};

// Thrown by a read once the preview it is for is no longer wanted.
struct PreviewDropped {};

constexpr int kPreviewSide = 160;

QImage Thumbnail(const TGraphic& graphic) {
  const double scale = std::min({1.0, double(kPreviewSide) / graphic.Width(), double(kPreviewSide) / graphic.Height()});
  const int width = std::max(1, int(graphic.Width() * scale));
  const int height = std::max(1, int(graphic.Height() * scale));
  QImage thumbnail(width, height, QImage::Format_ARGB32_Premultiplied);
  thumbnail.fill(Qt::transparent);
  QPainter painter(&thumbnail);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.scale(scale, scale);
  graphic.Draw(painter, 0, 0);
  painter.end();
  return thumbnail;
}

// The preview of a file, made on a worker thread. Files are refused beyond
// the size the picture loader takes; bitmap reads stop, throwing
// PreviewDropped, once `wanted` turns false.
PreviewContent MakePreview(const QString& path, const std::atomic<bool>& wanted) {
  PreviewContent content;
  const QFileInfo info(path);
  if (!info.isFile()) return content;
  const std::string fileName = FromQString(path);
  if (static_cast<std::uint64_t>(info.size()) > TPicture::MaxFileSize(fileName)) {
    content.size = QStringLiteral("Too large to open");
    return content;
  }
  try {
    if (PictureExtension(fileName) == "bmp") {
      // A bitmap shows at once however large: only the rows the preview shows
      // are read, or an RLE file's bytes a piece at a time.
      const InputFile file(fileName, TPicture::MaxFileSize(fileName));
      const BmpPreview preview = ReadBmpPreview(
          file.Size(),
          [&](std::size_t offset, std::uint8_t* buffer, std::size_t size) {
            if (!wanted) throw PreviewDropped{};
            return file.ReadAt(offset, buffer, size);
          },
          kPreviewSide, kPreviewSide);
      content.size = QStringLiteral("%1 x %2").arg(preview.width).arg(preview.height);
      const PixelBuffer& pixels = preview.pixels;
      if (!pixels.Empty()) {
        content.image = QImage(reinterpret_cast<const uchar*>(pixels.Row(0)), pixels.Width(), pixels.Height(),
                               static_cast<qsizetype>(pixels.Stride() * sizeof(Pixel)), QImage::Format_RGBX8888)
                            .copy();
      }
      return content;
    }
    TPicture picture;
    picture.LoadFromFile(fileName);
    content.size = QStringLiteral("%1 x %2").arg(picture.Width()).arg(picture.Height());
    if (picture.Graphic() && picture.Width() > 0 && picture.Height() > 0) content.image = Thumbnail(*picture.Graphic());
  } catch (const std::exception&) {
    content = {QImage(), QStringLiteral("Not a picture")};
  }
  return content;
}

// A preview being made, for the widget that asked for it until the widget
// goes away or asks for a newer one.
class PreviewRequest {
 public:
  const std::atomic<bool>& Wanted() const { return wanted_; }
  // Once this returns, Deliver hands nothing over.
  void Drop() {
    const std::lock_guard lock(mutex_);
    wanted_ = false;
  }
  // Runs show on receiver's thread, unless the preview is no longer wanted.
  void Deliver(QObject* receiver, std::function<void()> show) {
    const std::lock_guard lock(mutex_);
    if (wanted_) QMetaObject::invokeMethod(receiver, std::move(show), Qt::QueuedConnection);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> wanted_{true};
};

// Shows the selected picture scaled down to fit, and its size. The preview
// is made on a worker thread, so that the dialog answers while a large file
// is read; a newer selection drops the older one's.
class PicturePreview : public QWidget {
 public:
  PicturePreview() {
    setObjectName(QStringLiteral("picturePreview"));
    auto* layout = new QVBoxLayout(this);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("previewImage"));
    image_->setFixedSize(kPreviewSide, kPreviewSide);
    image_->setAlignment(Qt::AlignCenter);
    image_->setFrameShape(QFrame::StyledPanel);
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("previewSize"));
    size_->setAlignment(Qt::AlignCenter);
    size_->setTextFormat(Qt::PlainText);
    layout->addWidget(image_);
    layout->addWidget(size_);
    layout->addStretch();
  }
  ~PicturePreview() override {
    if (request_) request_->Drop();
  }

  void Show(const QString& path) {
    image_->clear();
    size_->clear();
    if (request_) request_->Drop();
    request_ = std::make_shared<PreviewRequest>();
    QThreadPool::globalInstance()->start([this, request = request_, path] {
      if (!request->Wanted()) return;
      PreviewContent content;
      try {
        content = MakePreview(path, request->Wanted());
      } catch (const PreviewDropped&) {
        return;
      }
      request->Deliver(this, [this, request, content = std::move(content)] {
        if (!request->Wanted()) return;
        size_->setText(content.size);
        if (!content.image.isNull()) image_->setPixmap(QPixmap::fromImage(content.image));
      });
    });
  }

 private:
  QLabel* image_;
  QLabel* size_;
  std::shared_ptr<PreviewRequest> request_;
};

// The dialog waits for the user: it shows the normal pointer while it is
// open, even when the caller shows the busy one until it opens.
int ExecWithNormalPointer(QDialog& dialog) {
  struct NormalPointer {
    const bool busy = QApplication::overrideCursor() != nullptr;
    NormalPointer() {
      if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalPointer() {
      if (busy) QApplication::restoreOverrideCursor();
    }
  } normal;
  return dialog.exec();
}

// Qt sizes the detail view's size column for its header, too narrow for
// "28.40 KiB", and its columns overflow the view beside the preview. The size
// column gets room for the widest size text, and the name column takes what
// is left of a view kept wide enough for a short name beside the others.
void FitDetailColumns(QFileDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!tree) return;
  QHeaderView* header = tree->header();
  if (header->count() < 2) return;
  // Text is laid out at fractional widths, and an item has a focus margin and
  // one pixel more on either side of it.
  const QFontMetricsF metrics(tree->font());
  const int textMargins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
  const auto needed = [&](const QString& text) { return int(std::ceil(metrics.horizontalAdvance(text))) + textMargins; };
  int sizeWidth = std::max(header->sectionSizeHint(1), needed(QStringLiteral("1023 bytes")));
  // The widest number in each unit, "1,023.99 KiB" up to TiB.
  for (qint64 unit = 1024; unit <= qint64(1) << 40; unit *= 1024) {
    sizeWidth = std::max(sizeWidth, needed(QLocale::system().formattedDataSize(1023 * unit + unit * 99 / 100)));
  }
  header->resizeSection(1, sizeWidth);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);

  int othersWidth = 0;
  for (int column = 1; column < header->count(); ++column) {
    if (!header->isSectionHidden(column)) othersWidth += header->sectionSize(column);
  }
  const int nameWidth = needed(QString(16, QLatin1Char('w')));
  tree->setMinimumWidth(nameWidth + othersWidth + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width());
}

}  // namespace

bool TOpenPictureDialog::Execute() {
  auto* owner = qobject_cast<QWidget*>(parent());
  QFileDialog dialog(owner ? owner->window() : nullptr, QStringLiteral("Open"));
  // Qt's own dialog looks and behaves the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setWindowModality(Qt::ApplicationModal);

  QStringList qtFilters;
  for (const FileType& type : kFileTypes) qtFilters << QtFilter(type);
  dialog.setNameFilters(qtFilters);
  const int typeIndex = std::clamp(filterIndex_, 1, int(kFileTypes.size())) - 1;
  dialog.selectNameFilter(qtFilters[typeIndex]);
  if (QComboBox* types = FileTypeList(dialog, qtFilters)) {
    for (int i = 0; i < types->count(); ++i) types->setItemText(i, ShownFilter(kFileTypes[i]));
  }

  if (fileName_.empty()) {
    dialog.setDirectory(QDir::currentPath());
  } else {
    dialog.selectFile(ToQString(fileName_));
  }

  auto* preview = new PicturePreview;
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
  } else {
    preview->setParent(&dialog);
  }
  FitDetailColumns(dialog);
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                   [preview](const QString& path) { preview->Show(path); });

  if (ExecWithNormalPointer(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;

  const QFileInfo file(chosen.first());
  fileName_ = FromQString(file.absoluteFilePath());
  const QString shownType = dialog.selectedNameFilter();
  for (int i = 0; i < int(kFileTypes.size()); ++i) {
    if (shownType == ShownFilter(kFileTypes[i]) || shownType == qtFilters[i]) filterIndex_ = i + 1;
  }
  QDir::setCurrent(file.absolutePath());
  return true;
}
