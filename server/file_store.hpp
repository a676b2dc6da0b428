#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "image_data.hpp"

namespace orvix_service {

// The files folder: uploaded frames (and rendered videos) that clients fetch under /files/.
class FileStore {
public:
    explicit FileStore(std::filesystem::path root) : root_(std::move(root)) {}

    // A fresh unguessable name for a frame, relative to the folder ("frames/<name>.<extension>").
    static std::string new_frame_name(const Image& image);
    // Stores a frame under the name that new_frame_name() gave.
    Outcome<void> save_frame(const std::string& relative, const Image& image);
    // The stored file that a request path names, never anything outside the folder.
    std::optional<std::filesystem::path> locate(std::string_view relative) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Writes the bytes under a temporary name and renames it into place, so no reader ever sees
// half a file. The file, and any folder made for it, is the service's user's alone.
Outcome<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvix_service
