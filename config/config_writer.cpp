/*
 * Serialises the configuration and swaps it in through a sibling temporary file, so a reader of
 * the path finds the old text or the new, not a mixture. The text is built before the folder is
 * touched, so a serialisation error leaves the disk unchanged. Once the temporary exists, a failed
 * system call up to the rename goes through one handler that deletes it and throws.
 */
#include "config/config_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "exchange/json_text.hpp"

namespace corvantis {

std::string config_file_text(const nlohmann::ordered_json& doc) {
#ifdef _WIN32
  return json_indented_utf8(doc, "\r\n");
#else
  return json_indented_utf8(doc, "\n");
#endif
}

// Removes temporary files of this writer's pattern ("config.json." and six characters) that a
// process killed before its rename left behind; they hold the sealed keys.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    // The 7 is the dot plus six characters: for "config.json" (11), only names 18 long match.
    if (file.size() == name.size() + 7 && file.starts_with(name + ".") && entry.is_regular_file(ec))
      std::filesystem::remove(entry.path(), ec);
  }
}

void write_config_file(const std::filesystem::path& path, const nlohmann::ordered_json& doc,
                       const std::function<void()>& before_rename) {
  const std::string text = config_file_text(doc);
  std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  remove_stale_temporaries(dir, path.filename().string());
  std::string temp = (dir / (path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + dir.string() + ": " + std::strerror(errno));
  auto fail = [&](const std::string& what) {
    // Saved first, because close and unlink may overwrite errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(what + ": " + std::strerror(err));
  };
  if (::fchmod(fd, 0600) != 0) fail("cannot restrict " + temp);
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + temp);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot flush " + temp);
  if (::close(fd) != 0) {
    // With -1 here, fail does not close the descriptor a second time.
    fd = -1;
    fail("cannot close " + temp);
  }
  fd = -1;
  try {
    if (before_rename) before_rename();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace " + path.string());
  // Syncing the folder makes the rename itself durable; the new file is already in place, so
  // errors here are ignored.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace corvantis
