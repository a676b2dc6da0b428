/*
 * Fills in a reply as JSON, as an error or as a stored file, whole or in part. Errors take the
 * JSON path, as an object with one "error" member. A file is opened and measured first, then
 * narrowed to the requested range, and its descriptor moves into the reply.
 */
#include "http_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "byte_ranges.hpp"
#include "file_paths.hpp"

namespace orvix_service {

using orvix_lib::util::UniqueFd;

void reply_json(Response& res, int status, const nlohmann::json& body) {
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; by default dump would
    // throw.
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void reply_failure(Response& res, const Failure& failure) {
    reply_json(res, failure.status, {{"error", failure.message}});
}

void reply_file(const Request& req, Response& res, const std::filesystem::path& file) {
    auto descriptor = std::make_shared<UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // Measured through the descriptor, so the size belongs to the opened file even if the path is
    // replaced meanwhile.
    if (!*descriptor || ::fstat(descriptor->get(), &info) != 0) {
        reply_failure(res, {404, "Not found"});
        return;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ByteSlice slice{0, size};
    const auto ranges = req.has_header("Range") ? parse_byte_ranges(req.get_header_value("Range")) : std::nullopt;
    // A request for several ranges gets the whole file.
    if (ranges && ranges->size() == 1) {
        const auto wanted = resolve_range(ranges->front(), size);
        if (!wanted) {
            // Survives reply_failure, which removes only Content-Type.
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            reply_failure(res, {416, "Range Not Satisfiable"});
            return;
        }
        slice = *wanted;
        res.status = 206;
        // The last position is inclusive: offset 100 and length 50 of 1000 give "bytes
        // 100-149/1000".
        res.set_header("Content-Range", "bytes " + std::to_string(slice.offset) + "-" +
                                            std::to_string(slice.offset + slice.length - 1) + "/" +
                                            std::to_string(size));
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_file({std::move(descriptor), slice.offset, slice.length}, content_type_for(file));
}

}  // namespace orvix_service
