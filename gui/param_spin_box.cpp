#include "gui/param_spin_box.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "gui/palette_colours.hpp"

namespace corvantis {
namespace {

// Plain decimals only: no exponent (1e5 would hide a number far out of range), no sign.
const QRegularExpression& partial_decimal() {
  static const QRegularExpression pattern("^\\s*\\d*(\\.\\d*)?\\s*$");
  return pattern;
}

QString plain(double v) { return QString::number(v, 'f', 6).remove(QRegularExpression("\\.?0+$")); }

}  // namespace

QString cleaned_number_text(const QString& text) {
  QString out;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0xFF10 && u <= 0xFF19) out += QChar(u - 0xFF10 + '0');  // full-width digits
    else if (u == 0xFF0E || u == 0x3002) out += '.';                  // full-width point, 。
    else if (u == ',' || u == 0xFF0C || u == '_' || u == 0x3000 || u == 0x00A0) continue;  // group marks, wide blanks
    else out += c;
  }
  // A unit after the number ("20 U", "5%", "1.5 s", "10 USDT") says what the field says already.
  static const QRegularExpression unit("\\s*(usdt|u|%|s|秒)\\s*$", QRegularExpression::CaseInsensitiveOption);
  out.remove(unit);
  return out.trimmed();
}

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

void ParamSpinBox::set_value(double value) {
  // "2" kept shows as "2.0", as the field writes its numbers; finer ones keep their digits.
  const QString shown = format(value);
  lineEdit()->setText(std::abs(shown.toDouble() - value) < 1e-9 ? shown : plain(value));
}

void ParamSpinBox::setText(const QString& text) {
  const QString clean = cleaned_number_text(text);
  lineEdit()->setText(partial_decimal().match(clean).hasMatch() ? clean : text);
}

void ParamSpinBox::mark() {
  const bool bad = !number().has_value();
  if (property("invalid").toBool() == bad) return;
  setProperty("invalid", bad);
  // The text turns red (a colour with contrast on either palette); the frame, the arrows and
  // the layout stay as they are.
  lineEdit()->setPalette(bad ? invalid_palette(palette()) : palette());
}

void ParamSpinBox::changeEvent(QEvent* event) {
  QAbstractSpinBox::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && property("invalid").toBool()) lineEdit()->setPalette(invalid_palette(palette()));
}

QPalette ParamSpinBox::invalid_palette(QPalette p) {
  p.setColor(QPalette::Text, is_dark(p) ? QColor("#ff7b72") : QColor("#c62828"));
  return p;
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
QValidator::State ParamSpinBox::validate(QString& input, int& pos) const {
  // Pasted "1,000", "20 U" or full-width digits are taken as the number they write.
  if (!partial_decimal().match(input).hasMatch()) {
    const QString clean = cleaned_number_text(input);
    if (!partial_decimal().match(clean).hasMatch()) return QValidator::Invalid;
    input = clean;
    pos = std::min<int>(pos, static_cast<int>(input.size()));
  }
  return in_range(input) ? QValidator::Acceptable : QValidator::Intermediate;
}

}  // namespace corvantis
