#include "gui/table_look.hpp"

#include <QTextDocument>

#include <QFontDatabase>
#include <QHeaderView>

namespace corvantis {

QFont heading_font() {
  QString family = QFontDatabase::families().contains("Arial") ? "Arial" : "Sans Serif";
  QFont f(family, 10);
  f.setBold(true);
  return f;
}

QTreeWidget* style_table(QTreeWidget* tree, const QStringList& headings, const std::vector<int>& widths,
                         int visible_rows, const std::vector<int>& stretch) {
  tree->setColumnCount(static_cast<int>(headings.size()));
  tree->setHeaderLabels(headings);
  tree->setRootIsDecorated(false);
  tree->setSortingEnabled(false);
  tree->setUniformRowHeights(true);
  tree->header()->setFont(heading_font());
  tree->setStyleSheet("QTreeView::item { height: 25px; }");
  tree->header()->setStretchLastSection(false);
  for (int c = 0; c < headings.size(); ++c) {
    tree->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    tree->headerItem()->setTextAlignment(c, Qt::AlignCenter);
  }
  for (int c : stretch) tree->header()->setSectionResizeMode(c, QHeaderView::Stretch);
  if (visible_rows > 0) tree->setMinimumHeight(visible_rows * 25 + 30);
  return tree;
}

QTreeWidget* make_table(const QStringList& headings, const std::vector<int>& widths, int visible_rows,
                        const std::vector<int>& stretch) {
  return style_table(new QTreeWidget, headings, widths, visible_rows, stretch);
}

QString plain_tooltip(const QString& text) {
  return Qt::mightBeRichText(text) ? "<qt>" + text.toHtmlEscaped() + "</qt>" : text;
}

}  // namespace corvantis
