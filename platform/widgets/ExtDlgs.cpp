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
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <limits>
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

// Shows the selected picture scaled down to fit, and its size.
class PicturePreview : public QWidget {
 public:
  static constexpr int kSide = 160;

  PicturePreview() {
    setObjectName(QStringLiteral("picturePreview"));
    auto* layout = new QVBoxLayout(this);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("previewImage"));
    image_->setFixedSize(kSide, kSide);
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

  void Show(const QString& path) {
    image_->clear();
    size_->clear();
    if (!QFileInfo(path).isFile()) return;
    if (PictureExtension(FromQString(path)) == "bmp") {
      ShowBitmap(FromQString(path));
      return;
    }
    TPicture picture;
    try {
      picture.LoadFromFile(FromQString(path));
    } catch (const std::exception&) {
      size_->setText(QStringLiteral("Not a picture"));
      return;
    }
    size_->setText(QStringLiteral("%1 x %2").arg(picture.Width()).arg(picture.Height()));
    if (picture.Graphic() && picture.Width() > 0 && picture.Height() > 0) {
      image_->setPixmap(Thumbnail(*picture.Graphic()));
    }
  }

 private:
  // A bitmap of any size shows at once: only the rows the preview shows are read.
  void ShowBitmap(const std::string& fileName) {
    BmpPreview preview;
    try {
      const InputFile file(fileName, std::numeric_limits<std::size_t>::max());
      preview = ReadBmpPreview(
          file.Size(),
          [&file](std::size_t offset, std::uint8_t* buffer, std::size_t size) {
            return file.ReadAt(offset, buffer, size);
          },
          kSide, kSide);
    } catch (const std::exception&) {
      size_->setText(QStringLiteral("Not a picture"));
      return;
    }
    size_->setText(QStringLiteral("%1 x %2").arg(preview.width).arg(preview.height));
    const PixelBuffer& pixels = preview.pixels;
    if (pixels.Empty()) return;
    const QImage view(reinterpret_cast<const uchar*>(pixels.Row(0)), pixels.Width(), pixels.Height(),
                      static_cast<qsizetype>(pixels.Stride() * sizeof(Pixel)), QImage::Format_RGBX8888);
    image_->setPixmap(QPixmap::fromImage(view));
  }

  static QPixmap Thumbnail(const TGraphic& graphic) {
    const double scale = std::min({1.0, double(kSide) / graphic.Width(), double(kSide) / graphic.Height()});
    const int width = std::max(1, int(graphic.Width() * scale));
    const int height = std::max(1, int(graphic.Height() * scale));
    QImage thumbnail(width, height, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    graphic.Draw(painter, 0, 0);
    painter.end();
    return QPixmap::fromImage(thumbnail);
  }

  QLabel* image_;
  QLabel* size_;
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
