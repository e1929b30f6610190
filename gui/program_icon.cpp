#include "gui/program_icon.hpp"

// Resources of a static library are registered by hand, outside any namespace.
static void register_resources() { Q_INIT_RESOURCE(corvantis); }

namespace corvantis {

QIcon program_icon() {
  static const bool registered = (register_resources(), true);
  (void)registered;
  return QIcon(":/corvantis.png");
}

}  // namespace corvantis
