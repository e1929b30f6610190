#pragma once
// Writing config.json: two-space indentation, UTF-8 as is, key order kept, platform line
// endings, replaced atomically and readable only by the user.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace corvantis {

// Returns the file text of `doc` (no line break after the final "}").
// Raises std::invalid_argument for text that is not valid UTF-8.
std::string config_file_text(const nlohmann::ordered_json& doc);

// Writes `doc` to a temporary file beside `path` (mode 0600), flushes it to disk and renames it
// over `path`. `before_rename` runs just before the rename (tests simulate a failure there).
// Raises std::runtime_error on any failure; the old file is then left as it was.
void write_config_file(const std::filesystem::path& path, const nlohmann::ordered_json& doc,
                       const std::function<void()>& before_rename = {});

}  // namespace corvantis
