/*
 * Gives tests a folder of their own and helpers that write and read whole files. A `TempDir` owns
 * its folder and deletes it with its contents, so paths made with `/` lead somewhere only while
 * the object lives.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvantis::test {

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the XXXXXX in place, so it needs a string it can write to.
    std::string dir = (std::filesystem::temp_directory_path() / "corvantis-XXXXXX").string();
    path_ = ::mkdtemp(dir.data());
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file the user's alone (0600), as the program keeps its own.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  {
    // The inner block closes the stream, so the text is written out before the permissions change.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

inline std::string data_file(const std::string& relative) {
  return read_file(std::filesystem::path(CORVANTIS_TEST_DATA_DIR) / relative);
}

}  // namespace corvantis::test
