#include "gui/param_spin_box.hpp"

#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace corvantis {
namespace {

// Plain decimals only: no exponent (1e5 would hide a number far out of range), no sign.
const QRegularExpression& partial_decimal() {
  static const QRegularExpression pattern("^\\s*\\d*(\\.\\d*)?\\s*$");
  return pattern;
}

QString plain(double v) { return QString::number(v, 'f', 6).remove(QRegularExpression("\\.?0+$")); }

}  // namespace

ParamSpinBox::ParamSpinBox(double minimum, double maximum, double step, double initial, int width_chars, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), step_(step) {
  decimals_ = step < 0.1 - 1e-12 ? 2 : 1;
  lineEdit()->setText(QString::number(initial, 'f', 1));
  setMinimumWidth(fontMetrics().averageCharWidth() * width_chars + 30);
  setMaximumWidth(fontMetrics().averageCharWidth() * width_chars + 30);
  setToolTip("可填 " + range_text());
  connect(lineEdit(), &QLineEdit::textChanged, this, [this] { mark(); });
}

QString ParamSpinBox::range_text() const { return plain(minimum_) + " 到 " + plain(maximum_) + " 之间的数字"; }

std::optional<double> ParamSpinBox::in_range(const QString& text) const {
  if (!partial_decimal().match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  // A hair of slack: "0.1" typed is the 0.1 of the range's end.
  if (!ok || v < minimum_ - 1e-9 || v > maximum_ + 1e-9) return std::nullopt;
  return v;
}

std::optional<double> ParamSpinBox::number() const { return in_range(lineEdit()->text()); }

void ParamSpinBox::setText(const QString& text) { lineEdit()->setText(text); }

void ParamSpinBox::mark() {
  const bool bad = !number().has_value();
  if (property("invalid").toBool() == bad) return;
  setProperty("invalid", bad);
  setStyleSheet(bad ? "QAbstractSpinBox { border: 2px solid #d62728; }" : "");
}

QString ParamSpinBox::format(double value) const { return QString::number(value, 'f', decimals_); }

void ParamSpinBox::stepBy(int steps) {
  bool ok = false;
  double v = lineEdit()->text().trimmed().toDouble(&ok);
  if (!ok) v = minimum_;
  v = std::clamp(v + steps * step_, minimum_, maximum_);
  lineEdit()->setText(format(v));
}

QAbstractSpinBox::StepEnabled ParamSpinBox::stepEnabled() const {
  bool ok = false;
  const double v = lineEdit()->text().trimmed().toDouble(&ok);
  if (!ok) return StepUpEnabled | StepDownEnabled;
  StepEnabled e = StepNone;
  if (v < maximum_) e |= StepUpEnabled;
  if (v > minimum_) e |= StepDownEnabled;
  return e;
}

// Letters, signs and exponents are refused as typed; digits that make a number past the range
// are kept as intermediate (the field is marked) so a value can be typed over digit by digit.
QValidator::State ParamSpinBox::validate(QString& input, int&) const {
  if (!partial_decimal().match(input).hasMatch()) return QValidator::Invalid;
  return in_range(input) ? QValidator::Acceptable : QValidator::Intermediate;
}

}  // namespace corvantis
