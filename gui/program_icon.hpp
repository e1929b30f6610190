#pragma once
// The program's icon, the one the desktop entry names.
#include <QIcon>

namespace corvantis {

// Returns the icon built into the program. Raises nothing.
QIcon program_icon();

}  // namespace corvantis
