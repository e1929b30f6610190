#include "gui/window_style.hpp"

#include <QStyleFactory>
#include <QStyleOptionGroupBox>

namespace corvantis {

WindowStyle::WindowStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

QRect WindowStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                  const QWidget* widget) const {
  QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
  if (control != CC_GroupBox || part != SC_GroupBoxLabel) return rect;
  const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
  if (box == nullptr || box->text.isEmpty()) return rect;
  QFont font = widget ? widget->font() : QFont();
  font.setBold(true);  // the widest the title is ever drawn
  const int needed = QFontMetrics(font).horizontalAdvance(box->text) + QFontMetrics(font).averageCharWidth() / 2;
  if (rect.width() < needed) rect.setWidth(needed);
  return rect;
}

int WindowStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returned) const {
  if (hint == SH_LineEdit_PasswordCharacter) return '*';
  return QProxyStyle::styleHint(hint, option, widget, returned);
}

}  // namespace corvantis
