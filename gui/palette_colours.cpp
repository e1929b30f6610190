#include "gui/palette_colours.hpp"

#include <cmath>

namespace corvantis {
namespace {

double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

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

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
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
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

}  // namespace corvantis
