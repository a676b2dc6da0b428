/*
 * Stores frames under the root folder and finds them again by relative name. A frame is named
 * first and saved under that name afterwards.
 */
#include "file_store.hpp"

#include "file_paths.hpp"
#include "private_files.hpp"
#include "secrets.hpp"

namespace orvix_service {

Outcome<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto folder = create_private_folders(path.parent_path()); !folder) return internal(folder.error());
    // The partial file is beside its target, so the rename stays within one folder and replaces
    // the target in one step.
    const auto partial = path.string() + ".part";
    std::error_code ec;
    if (auto written = write_private_file(partial, bytes); !written) {
        std::filesystem::remove(partial, ec);
        return internal(written.error());
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return internal("Cannot store " + path.string());
    }
    return {};
}

std::string FileStore::new_frame_name(const Image& image) {
    // The extension comes without its dot, which is added here.
    return "frames/" + random_secret(18) + "." + std::string(image.extension);
}

Outcome<void> FileStore::save_frame(const std::string& relative, const Image& image) {
    return write_whole_file(root_ / relative, image.bytes);
}

std::optional<std::filesystem::path> FileStore::locate(std::string_view relative) const {
    return locate_under(root_, relative);
}

}  // namespace orvix_service
