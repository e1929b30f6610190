#include "gui/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace corvantis {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int line_spacing)
    : QLayout(parent), spacing_(spacing), line_spacing_(line_spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const int height = arrange(rect, true);
  if (height != height_) {
    height_ = height;
    invalidate();  // the parent lays out again with the new height
  }
}

QSize FlowLayout::sizeHint() const {
  // All in one line.
  int width = 0, height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += (width > 0 ? spacing_ : 0) + hint.width();
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), std::max(height_, height + m.top() + m.bottom()));
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  size += QSize(m.left() + m.right(), m.top() + m.bottom());
  return QSize(size.width(), std::max(size.height(), height_));
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  // Line by line: each item at its size hint, vertically centred in its line.
  QList<QLayoutItem*> line;
  int y = area.y(), line_width = 0, line_height = 0;
  auto finish_line = [&] {
    int x = area.x();
    for (QLayoutItem* item : line) {
      const QSize hint = item->sizeHint();
      if (place) item->setGeometry(QRect(QPoint(x, y + (line_height - hint.height()) / 2), hint));
      x += hint.width() + spacing_;
    }
    if (!line.isEmpty()) y += line_height + line_spacing_;
    line.clear();
    line_width = line_height = 0;
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    if (!line.isEmpty() && line_width + spacing_ + hint.width() > area.width()) finish_line();
    line_width += (line.isEmpty() ? 0 : spacing_) + hint.width();
    line_height = std::max(line_height, hint.height());
    line << item;
  }
  finish_line();
  const int used = y - area.y() - (y > area.y() ? line_spacing_ : 0);
  return used + m.top() + m.bottom();
}

}  // namespace corvantis
