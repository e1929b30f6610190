#include "gui/param_spin_box.hpp"

#include <QLineEdit>
#include <algorithm>
#include <cmath>

namespace corvantis {

ParamSpinBox::ParamSpinBox(double minimum, double maximum, double step, double initial, int width_chars, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), step_(step) {
  decimals_ = step < 0.1 - 1e-12 ? 2 : 1;
  lineEdit()->setText(QString::number(initial, 'f', 1));
  setMinimumWidth(fontMetrics().averageCharWidth() * width_chars + 30);
  setMaximumWidth(fontMetrics().averageCharWidth() * width_chars + 30);
}

std::optional<double> ParamSpinBox::number() const {
  bool ok = false;
  double v = lineEdit()->text().trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return v;
}

void ParamSpinBox::setText(const QString& text) { lineEdit()->setText(text); }

QString ParamSpinBox::format(double value) const { return QString::number(value, 'f', decimals_); }

void ParamSpinBox::stepBy(int steps) {
  double v = number().value_or(minimum_);
  v = std::clamp(v + steps * step_, minimum_, maximum_);
  lineEdit()->setText(format(v));
}

QAbstractSpinBox::StepEnabled ParamSpinBox::stepEnabled() const {
  std::optional<double> v = number();
  if (!v) return StepUpEnabled | StepDownEnabled;
  StepEnabled e = StepNone;
  if (*v < maximum_) e |= StepUpEnabled;
  if (*v > minimum_) e |= StepDownEnabled;
  return e;
}

QValidator::State ParamSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

}  // namespace corvantis
