#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::util {

// Whether the operating system gives the path's metadata, symbolic links followed: a folder
// counts, a dangling link does not, and permission bits are never looked at.
bool exists(const std::filesystem::path& path);

// A path as text, its bytes read as UTF-8 with ill-formed sequences replaced.
std::string path_text(const std::filesystem::path& path);

// The whole content of a file; the failure is the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes all of `bytes` to an open descriptor, resuming after short writes.
Result<void> write_all(int fd, std::string_view bytes);

// Creates or truncates the file (ordinary permissions of a new file) and writes `bytes` to it.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvix_lib::util
