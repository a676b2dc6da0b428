#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

namespace orvix_lib::files {

// The file-system plug-in's scope: empty at start; each file or folder that the user picks in a
// dialog or drops onto the window joins it, and a folder opens what is inside it. Safe to use
// from any thread.
class PickedPaths {
public:
    void add(const std::filesystem::path& path);
    // Whether the file (resolved: "..", symbolic links) is a picked path or inside a picked folder.
    bool allows(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
};

}  // namespace orvix_lib::files
