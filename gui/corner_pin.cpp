#include "gui/corner_pin.hpp"

#include <QEvent>

namespace corvantis {

CornerPin::CornerPin(QWidget* pinned, QAbstractScrollArea* area, Place place)
    : QObject(area), pinned_(pinned), area_(area), place_(place) {
  area_->installEventFilter(this);
  pinned_->installEventFilter(this);
}

bool CornerPin::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((watched == area_ || watched == pinned_) && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::LayoutRequest))
    place();
  return false;
}

void CornerPin::place() {
  const QRect view = area_->viewport()->geometry();
  QSize size = pinned_->sizeHint();
  if (place_ == AcrossTheTop) {
    const int width = std::max(0, view.width() - 12);
    size = QSize(width, pinned_->hasHeightForWidth() ? pinned_->heightForWidth(width) : size.height());
  }
  if (pinned_->size() != size) pinned_->resize(size);  // (a Resize of its own: placed again, at the same size)
  if (place_ == BottomRight)
    pinned_->move(view.right() + 1 - size.width() - 6, view.bottom() + 1 - size.height() - 4);
  else
    pinned_->move(view.left() + 6, view.top() + 6);
  pinned_->raise();
}

}  // namespace corvantis
