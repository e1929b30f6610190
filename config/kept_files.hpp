#pragma once
// The files beside config.json that the program must keep: no output of any command may
// replace them.
#include <filesystem>
#include <vector>

#include "exchange/file_output.hpp"

namespace corvantis {

// Returns config.json at `config_path`, the order journal beside it with its -wal, -shm,
// -journal and .in-use files, the folder's lock file and the master key file. Raises nothing.
std::vector<KeptFile> kept_files(const std::filesystem::path& config_path);

}  // namespace corvantis
