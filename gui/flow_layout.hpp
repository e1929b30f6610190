#pragma once
// Lays widgets out from left to right like words in a line, going on in a new line where the
// width ends: a row of fields wraps on a narrow window instead of pressing them together.
#include <QLayout>
#include <QList>

namespace corvantis {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0, int line_spacing = 4);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  // The height follows the width through the minimum (the height the items took at the last
  // width given), not through height-for-width, which would make a scroll area around the
  // window's content as tall as its every part's preferred height.
  bool hasHeightForWidth() const override { return false; }
  // Returns the height the items take laid out in `width`.
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  // The widest item (and the margins): narrower, an item would be cut.
  QSize minimumSize() const override;

 private:
  // Places the items in `rect` (only measures, when `place` is false); returns the height used.
  int arrange(const QRect& rect, bool place) const;
  QList<QLayoutItem*> items_;
  int spacing_, line_spacing_;
  int height_ = -1;  // what the items took at the last width (-1: none yet, one line)
};

}  // namespace corvantis
