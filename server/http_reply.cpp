#include "http_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>

#include "file_paths.hpp"

namespace orvix_service {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void reply_failure(httplib::Response& res, const Failure& failure) {
    reply_json(res, failure.status, {{"error", failure.message}});
}

namespace {

struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

struct Slice {
    size_t offset = 0;
    size_t length = 0;
};

// The part of a file of `size` bytes that one parsed range names; none when it lies outside.
std::optional<Slice> resolve(const std::pair<ssize_t, ssize_t>& range, size_t size) {
    const auto [first, last] = range;
    if (first < 0) {  // the final `last` bytes
        if (last <= 0 || size == 0) return std::nullopt;
        const size_t n = std::min(static_cast<size_t>(last), size);
        return Slice{size - n, n};
    }
    if (static_cast<size_t>(first) >= size || (last >= 0 && last < first)) return std::nullopt;
    const size_t end = last < 0 ? size - 1 : std::min(static_cast<size_t>(last), size - 1);
    return Slice{static_cast<size_t>(first), end - static_cast<size_t>(first) + 1};
}

}  // namespace

void reply_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file) {
    auto descriptor = std::make_shared<Descriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (descriptor->fd < 0 || ::fstat(descriptor->fd, &info) != 0) {
        reply_failure(res, {404, "Not found"});
        return;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    Slice slice{0, size};
    if (req.ranges.size() == 1) {
        const auto wanted = resolve(req.ranges.front(), size);
        if (!wanted) {
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            reply_failure(res, {416, "Range Not Satisfiable"});
        } else {
            slice = *wanted;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(slice.offset) + "-" +
                                                std::to_string(slice.offset + slice.length - 1) + "/" +
                                                std::to_string(size));
        }
    }
    // httplib would cut the reply by the request's ranges once more, and it gets unsatisfiable and
    // multiple ranges wrong for streamed replies; the ranges are answered here instead. The request
    // object is httplib's own mutable one, handed to handlers as const.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (res.status == 416) return;

    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(
        slice.length, std::string(content_type_for(file)),
        [descriptor, start = slice.offset](size_t offset, size_t length, httplib::DataSink& sink) {
            std::array<char, 64 * 1024> buffer;
            offset += start;
            while (length > 0) {
                const ssize_t n =
                    ::pread(descriptor->fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
                if (n <= 0) return false;
                if (!sink.write(buffer.data(), static_cast<size_t>(n))) return false;
                offset += static_cast<size_t>(n);
                length -= static_cast<size_t>(n);
            }
            return true;
        });
}

}  // namespace orvix_service
