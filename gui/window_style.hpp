#pragma once
// The window's style: Fusion, with group-box titles given the width their text takes. Fusion
// measures a title that holds an emoji too short and cuts its last characters off.
#include <QProxyStyle>

namespace corvantis {

class WindowStyle : public QProxyStyle {
 public:
  WindowStyle();
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override;
};

}  // namespace corvantis
