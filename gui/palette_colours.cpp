/*
 * Chooses text colours to suit a light or dark palette and switches the whole program between the
 * two. Each colour function asks is_dark about the palette it is given, so callers must pass the
 * current one and ask again after a change. For labels, TextColourKeeper does that by itself,
 * listening for palette changes. A switch by use_dark_palette thus recolours kept labels without
 * further calls.
 */
#include "gui/palette_colours.hpp"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <cmath>
#include <optional>

namespace corvantis {
namespace {

// WCAG relative luminance: each channel is made linear first, then weighted by how bright the eye
// finds it; the weights add up to 1.
double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Re-colours one label's text whenever its palette changes.
class TextColourKeeper : public QObject {
 public:
  // The label is the parent, so Qt deletes the keeper along with it and label_ does not outlive
  // its target.
  TextColourKeeper(QLabel* label, std::function<QColor(const QPalette&)> colour)
      : QObject(label), label_(label), colour_(std::move(colour)) {
    label->installEventFilter(this);
    apply();
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) apply();
    // The event is only observed; returning true would keep it from the label itself.
    return false;
  }

 private:
  void apply() {
    QPalette palette = label_->palette();
    const QColor wanted = colour_(palette);
    // setPalette below raises another PaletteChange, which comes back here and must find the
    // colour already set. The colour function must therefore not depend on WindowText in a way
    // that changes its answer.
    if (palette.color(QPalette::WindowText) == wanted) return;  // setting it again would loop
    palette.setColor(QPalette::WindowText, wanted);
    label_->setPalette(palette);
  }
  QLabel* label_;
  std::function<QColor(const QPalette&)> colour_;
};

}  // namespace

// Judged by Base, the background of text views: #1e1e1e has a lightness of about 0.12 and counts
// as dark, white has 1.
bool is_dark(const QPalette& palette) { return palette.color(QPalette::Base).lightnessF() < 0.5; }

QColor level_colour(const std::string& level, const QPalette& palette) {
  const bool dark = is_dark(palette);
  if (level == "SUCCESS") return dark ? QColor("#5fd068") : QColor("green");
  if (level == "ERROR") return dark ? QColor("#ff7b72") : QColor("red");
  if (level == "TRADE") return dark ? QColor("#79b8ff") : QColor("blue");
  if (level == "WARNING") return dark ? QColor("#e3b341") : QColor("#a65200");
  return {};
}

QColor status_colour(const QPalette& palette) { return is_dark(palette) ? QColor("#79b8ff") : QColor("blue"); }

QColor status_colour(const QPalette& palette, TrayState state) {
  const bool dark = is_dark(palette);
  if (state == TrayState::Trading) return dark ? QColor("#5fd068") : QColor("#116329");
  if (state == TrayState::Paused) return dark ? QColor("#e3b341") : QColor("#7d4e00");
  // Idle, Stopping and Error all share the plain blue.
  return status_colour(palette);
}

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of arguments does not matter. Black and white
  // give 1.05 / 0.05 = 21; equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette dark_palette() {
  QPalette p;
  const QColor window("#2d2d2d"), base("#1e1e1e"), text("#e6e6e6"), disabled("#808080");
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor("#ff7b72"));
  p.setColor(QPalette::Link, QColor("#79b8ff"));
  p.setColor(QPalette::Highlight, QColor("#2f5f9e"));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, disabled);
  // Must follow the calls above: setColor without a group sets all groups, and would overwrite the
  // disabled grey.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

QColor dim_text_colour(const QPalette& palette) { return is_dark(palette) ? QColor("#a8a8a8") : QColor("#595959"); }

void use_dark_palette(bool on) {
  static std::optional<QPalette> desktop;
  // The state is read from the palette in use, not from a flag, so a second "on" cannot save the
  // dark palette as the desktop's.
  const bool dark_now = QApplication::palette() == dark_palette();
  if (on && !dark_now) {
    desktop = QApplication::palette();
    QApplication::setPalette(dark_palette());
  } else if (!on && dark_now) {
    // With nothing saved, as when the program was already dark before the first call, a default
    // palette is used.
    QApplication::setPalette(desktop ? *desktop : QPalette());
  }
}

void keep_text_colour(QLabel* label, std::function<QColor(const QPalette&)> colour) {
  // Not a leak: the constructor hands the object to the label and applies the colour at once.
  new TextColourKeeper(label, std::move(colour));
}

}  // namespace corvantis
