#pragma once
// The program's icon, the one the desktop entry names.
#include <QColor>
#include <QIcon>

#include "gui/palette_colours.hpp"

namespace corvantis {

// Returns the icon built into the program. Raises nothing.
QIcon program_icon();

// Returns the state to show: Error while an ERROR line has not been seen, Stopping while workers
// still sell after a stop, Paused when a daily limit holds every enabled account, Trading while
// trading runs, else Idle.
TrayState tray_state(bool trading, int live_workers, int enabled, int paused, bool error_unseen);

// Returns the program's icon with a dot in the state's colour in its lower right corner (none
// when idle): green trading, amber paused, blue stopping, red error. Raises nothing.
QIcon tray_icon(TrayState state);
// Returns the state's colour (invalid for Idle).
QColor tray_colour(TrayState state);

}  // namespace corvantis
