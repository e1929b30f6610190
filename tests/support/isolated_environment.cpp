// Every test process works in a home of its own: the master key file goes to a temporary
// configuration folder and no desktop keyring or display of the user is touched.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedEnvironment {
  IsolatedEnvironment() {
    if (std::getenv("CORVANTIS_KEEP_SESSION") == nullptr) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      if (std::getenv("CORVANTIS_TEST_XVFB") == nullptr) ::unsetenv("DISPLAY");  // a private Xvfb may stay
    }
    std::string dir = (std::filesystem::temp_directory_path() / "corvantis-test-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr) ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::unsetenv("REAL_EXEC_DIR");
    ::unsetenv("TRADING_API_ORIGIN");
    ::unsetenv("MARKET_API_ORIGIN");
  }
};

const IsolatedEnvironment isolated_environment;

}  // namespace
