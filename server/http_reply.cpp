#include "http_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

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

}  // namespace

void reply_file(httplib::Response& res, const std::filesystem::path& file) {
    auto descriptor = std::make_shared<Descriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (descriptor->fd < 0 || ::fstat(descriptor->fd, &info) != 0) {
        reply_failure(res, {404, "Not found"});
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(
        static_cast<size_t>(info.st_size), std::string(content_type_for(file)),
        [descriptor](size_t offset, size_t length, httplib::DataSink& sink) {
            std::array<char, 64 * 1024> buffer;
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
