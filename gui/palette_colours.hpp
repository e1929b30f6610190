#pragma once
// The window's fixed colours (log levels, the status line) on light and dark palettes: the
// named colours on a light palette; on a dark one, variants that keep a contrast of at least
// 4.5:1 (WCAG AA) against the text background.
#include <QColor>
#include <QPalette>
#include <functional>
#include <string>

class QLabel;

namespace corvantis {

// What the run is doing, as the status line's colour and the tray icon show it.
enum class TrayState { Idle, Trading, Paused, Stopping, Error };

// Returns true when the palette's text background is dark.
bool is_dark(const QPalette& palette);
// Returns the colour of a log line of `level`, or an invalid colour for the default text colour.
QColor level_colour(const std::string& level, const QPalette& palette);
// Returns the status line's colour (blue, or its variant on a dark palette).
QColor status_colour(const QPalette& palette);
// Returns the status line's colour in `state`: green trading, amber all paused, blue otherwise;
// at 4.5:1 on the window of either palette.
QColor status_colour(const QPalette& palette, TrayState state);
// Returns the WCAG contrast ratio of two colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);
// Returns a dark palette (Fusion's roles), for a window asked to be dark and for tests.
QPalette dark_palette();
// Returns a grey for secondary text, dimmer than the text yet at 4.5:1 on the window.
QColor dim_text_colour(const QPalette& palette);
// Puts the dark palette on the whole program (on), or gives back the palette that was in use
// before the first switch to dark, the desktop's own (off). Either does nothing when already so.
void use_dark_palette(bool on);
// Colours `label`'s text with `colour` of its palette, now and after every palette change,
// through the palette (a style sheet would freeze the label's other colours).
void keep_text_colour(QLabel* label, std::function<QColor(const QPalette&)> colour);

}  // namespace corvantis
