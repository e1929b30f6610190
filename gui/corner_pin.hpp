#pragma once
// Keeps a small widget over a scroll area's view (a hint, a confirmation), where it takes no
// room from the view's content: in its lower right corner, or across its top.
#include <QAbstractScrollArea>
#include <QObject>
#include <QWidget>

namespace corvantis {

class CornerPin : public QObject {
 public:
  enum Place { BottomRight, AcrossTheTop };
  // Places `pinned` (a child of `area`) and keeps it there as either changes size; owned by `area`.
  CornerPin(QWidget* pinned, QAbstractScrollArea* area, Place place);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* pinned_;
  QAbstractScrollArea* area_;
  Place place_;
};

}  // namespace corvantis
