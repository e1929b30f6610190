/*
 * Draws the icons for the window and the tray. The run's counts pick a state, the state gives a
 * colour, and the colour is painted as a dot over the built-in picture; a state without a colour
 * gets the bare picture.
 */
#include "gui/program_icon.hpp"

#include <QPainter>
#include <QPixmap>

// Resources of a static library are registered by hand, outside any namespace.
static void register_resources() { Q_INIT_RESOURCE(corvantis); }

namespace corvantis {

QIcon program_icon() {
  // The static's initialiser registers the resources once, before the first read of the path
  // below.
  static const bool registered = (register_resources(), true);
  (void)registered;
  return QIcon(":/corvantis.png");
}

TrayState tray_state(bool trading, int live_workers, int enabled, int paused, bool error_unseen) {
  if (error_unseen) return TrayState::Error;
  if (!trading && live_workers > 0) return TrayState::Stopping;
  // Without enabled > 0, having no enabled accounts would show as paused, since 0 >= 0.
  if (trading && enabled > 0 && paused >= enabled) return TrayState::Paused;
  return trading ? TrayState::Trading : TrayState::Idle;
}

QColor tray_colour(TrayState state) {
  switch (state) {
    case TrayState::Trading: return QColor("#2ea043");
    case TrayState::Paused: return QColor("#d29922");
    case TrayState::Stopping: return QColor("#1f6feb");
    case TrayState::Error: return QColor("#da3633");
    case TrayState::Idle: break;
  }
  return {};
}

QIcon tray_icon(TrayState state) {
  const QColor colour = tray_colour(state);
  if (!colour.isValid()) return program_icon();
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap picture = program_icon().pixmap(side, side);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double dot = side * 0.5, edge = std::max(1.0, side / 16.0);
    painter.setPen(QPen(Qt::white, edge));  // a ring that parts the dot from any tray's colour
    painter.setBrush(colour);
    // At side 32 the dot is 16 and the pen 2: the rectangle spans 15 to 31, and the pen's outer
    // half ends at 32, the picture's edge.
    painter.drawEllipse(QRectF(side - dot - edge / 2, side - dot - edge / 2, dot, dot));
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace corvantis
