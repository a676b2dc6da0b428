#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::util {

// Whether the operating system gives the path's metadata, symbolic links followed: a folder
// counts, a dangling link does not, and permission bits are never looked at.
bool exists(const std::filesystem::path& path);
// The same for a path's text, without building a path from it.
bool exists(const std::string& path);

// Whether any of `count` places exists (as `exists` tells), where `place(i)` gives the i-th (a
// path or its text), or none when it has no path. `last` remembers where one was found: while it
// is still there a check costs one look, and once it has gone every place is looked at again.
template <class Place>
bool any_exists(size_t count, const Place& place, std::atomic<size_t>& last) {
    const size_t remembered = last.load(std::memory_order_relaxed);
    if (remembered < count) {
        if (const auto path = place(remembered); path && util::exists(*path)) return true;
    }
    for (size_t i = 0; i < count; ++i) {
        if (i == remembered) continue;
        if (const auto path = place(i); path && util::exists(*path)) {
            last.store(i, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// A path as text, its bytes read as UTF-8 with ill-formed sequences replaced.
std::string path_text(const std::filesystem::path& path);

// The whole content of a file; the failure is the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes all of `bytes` to an open descriptor, resuming after short writes.
Result<void> write_all(int fd, std::string_view bytes);

// Creates or truncates the file (ordinary permissions of a new file) and writes `bytes` to it.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvix_lib::util
