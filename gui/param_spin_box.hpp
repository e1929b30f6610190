#pragma once
// A spin box whose arrows step within a range while the text stays free: a typed value is
// taken as typed, and text that is not a number reads as no value.
#include <QAbstractSpinBox>
#include <optional>

namespace corvantis {

class ParamSpinBox : public QAbstractSpinBox {
  Q_OBJECT
 public:
  ParamSpinBox(double minimum, double maximum, double step, double initial, int width_chars, QWidget* parent = nullptr);
  // Returns the number in the text, or nothing when the text is not a number.
  std::optional<double> number() const;
  // Replaces the text as if typed.
  void setText(const QString& text);
  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  QString format(double value) const;
  double minimum_, maximum_, step_;
  int decimals_;
};

}  // namespace corvantis
