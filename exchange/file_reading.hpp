#pragma once
// Reading a file that the program keeps (settings, keys, marks): only a regular file is read,
// and never more of it than its bound.
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvantis {

// Returns the whole content of `path`. The file is opened without blocking (a FIFO never holds
// the reader up) and checked before a byte is read. Raises std::runtime_error, with a Chinese
// message that names the fault, when it cannot be opened, is not a regular file (a device, a
// FIFO, a folder, a socket), or is larger than `max_bytes`.
std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Returns what `path` is when it is not a regular file ("符号链接", "设备文件", "命名管道",
// "目录", "套接字"), judged without following a symlink; "" for a regular file or nothing there.
std::string non_regular_kind(const std::filesystem::path& path);

}  // namespace corvantis
