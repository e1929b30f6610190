#pragma once
// Shared by the fuzz targets: quiet standard streams and a private temporary folder.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace corvantis::fuzz {

// Sends std::cout and std::cerr nowhere for the life of the process: failure lines are part
// of what is fuzzed, but writing them would only slow the run down.
inline void silence_streams() {
  static std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());
  std::cerr.rdbuf(sink.rdbuf());
}

// Returns a folder of this process's own under the temporary folder (created once).
inline const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("corvantis-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace corvantis::fuzz
