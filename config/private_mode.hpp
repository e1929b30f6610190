#pragma once
// Files that hold keys are the user's alone: a file that others may read is made 0600.
#include <filesystem>
#include <string>

namespace corvantis {

// Makes `file` readable and writable by its owner only when others (group or world) may read
// or write it. Returns the WARNING to show when it changed the mode ("" when the mode was
// already private, or the file is not there or is not a regular file). Raises std::runtime_error, naming the file and
// the command that fixes it, when the mode cannot be changed.
std::string make_private(const std::filesystem::path& file, const std::string& what);

}  // namespace corvantis
