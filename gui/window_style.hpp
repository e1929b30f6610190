#pragma once
// The window's style: Fusion, with group-box titles given the width their text takes (Fusion
// measures a title that holds an emoji too short and cuts its last characters off), and "*" for
// the characters of a hidden key (without a style sheet, which would freeze the field's colours).
#include <QProxyStyle>

namespace corvantis {

class WindowStyle : public QProxyStyle {
 public:
  WindowStyle();
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returned = nullptr) const override;
};

}  // namespace corvantis
