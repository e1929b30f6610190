#pragma once
// A spin box for one strategy parameter: its arrows step within the range, typing takes only
// what may still become a number in the range, and a field whose text is not such a number
// is marked (and named by its label when the window asks why it cannot start).
#include <QAbstractSpinBox>
#include <optional>

namespace corvantis {

// Returns `text` as a plain number where it writes one another way: full-width digits and point
// as ASCII, group marks (",", "，", "_") and wide blanks dropped, a unit at the end ("U", "USDT",
// "%", "s", "秒") dropped.
QString cleaned_number_text(const QString& text);

class ParamSpinBox : public QAbstractSpinBox {
  Q_OBJECT
 public:
  ParamSpinBox(double minimum, double maximum, double step, double initial, int width_chars, QWidget* parent = nullptr);
  // Returns the number in the text when it lies in the range; nothing otherwise.
  std::optional<double> number() const;
  // Shows a kept number as the field writes numbers ("2.0"; more decimals where it has them).
  void set_value(double value);
  // Replaces the text as if typed (text from a file may be out of range: it is then marked).
  void setText(const QString& text);
  void stepBy(int steps) override;
  // The text colour of a field whose text is not a number in its range.
  static QPalette invalid_palette(QPalette palette);
  // Returns what the field accepts, e.g. "1 到 10000 之间的数字".
  QString range_text() const;
  // The label shown before the field, without its colon (set by the window; used in messages).
  QString name;

 protected:
  StepEnabled stepEnabled() const override;
  void changeEvent(QEvent* event) override;
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  QString format(double value) const;
  // Returns the number `text` holds when it is a plain decimal in the range; nothing otherwise.
  std::optional<double> in_range(const QString& text) const;
  void mark();
  double minimum_, maximum_, step_;
  int decimals_;
};

}  // namespace corvantis
