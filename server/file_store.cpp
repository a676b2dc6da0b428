#include "file_store.hpp"

#include <fstream>

#include "file_paths.hpp"
#include "secrets.hpp"

namespace orvix_service {

Outcome<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return internal("Cannot create " + path.parent_path().string() + ": " + ec.message());
    const auto partial = path.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::filesystem::remove(partial, ec);
            return internal("Cannot write " + path.string());
        }
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return internal("Cannot store " + path.string());
    }
    return {};
}

std::string FileStore::new_frame_name(const Image& image) {
    return "frames/" + random_secret(18) + "." + std::string(image.extension);
}

Outcome<void> FileStore::save_frame(const std::string& relative, const Image& image) {
    return write_whole_file(root_ / relative, image.bytes);
}

std::optional<std::filesystem::path> FileStore::locate(std::string_view relative) const {
    return locate_under(root_, relative);
}

}  // namespace orvix_service
