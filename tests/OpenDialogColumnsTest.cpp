// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The open dialog's detail view: every file's size shown whole, no sideways scrolling.
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "app/Unit1.h"
#include "tests/GuiHelpers.h"

namespace {

class OpenDialogColumns : public WithMainWindow {};

TEST_F(OpenDialogColumns, SizeColumnHoldsEverySizeAndTheColumnsFitTheView) {
  // From a few bytes to the widest texts: "1023 bytes", "28.40 KiB", "1,023.99 MiB".
  const std::vector<std::pair<std::string, std::uintmax_t>> files = {
      {"dot.bmp", 58}, {"bytes.bmp", 1023}, {"sword.bmp", 29082}, {"large.bmp", 1048575}, {"huge.bmp", 1073731584}};
  for (const auto& [name, size] : files) {
    std::ofstream(Path(name)).put('x');
    std::filesystem::resize_file(Path(name), size);  // sparse: no disk is used
  }
  Form();

  bool checked = false;
  ModalAnswerer answerer([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setViewMode(QFileDialog::Detail);
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    const auto rows = [&] { return tree->model()->rowCount(tree->rootIndex()); };
    (void)QTest::qWaitFor([&] { return rows() == int(files.size()); }, 5000);
    ASSERT_EQ(rows(), int(files.size()));
    QTest::qWait(50);  // lets the view lay out its rows and scroll bars

    QHeaderView* header = tree->header();
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.font = tree->font();
    for (int row = 0; row < rows(); ++row) {
      const QModelIndex size = tree->model()->index(row, 1, tree->rootIndex());
      SCOPED_TRACE(size.data().toString().toStdString());
      // The width the item needs to show its text without eliding it.
      EXPECT_LE(tree->itemDelegate()->sizeHint(option, size).width(), header->sectionSize(1));
    }
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    int right = 0;
    for (int column = 0; column < header->count(); ++column) {
      if (!header->isSectionHidden(column)) right = std::max(right, header->sectionViewportPosition(column) + header->sectionSize(column));
    }
    EXPECT_LE(right, tree->viewport()->width());
    EXPECT_LE(dialog->frameGeometry().width(), dialog->screen()->availableGeometry().width());
    checked = true;
    dialog->reject();
  });
  QTest::mouseClick(Form().Button1, Qt::LeftButton);
  EXPECT_TRUE(checked);
}

}  // namespace
