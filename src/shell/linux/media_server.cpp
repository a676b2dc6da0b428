/*
 * Streams local files over HTTP from a loopback port, on threads apart from the GTK one.
 * MediaServer::start draws a random token, binds the port and only then starts the listening
 * thread; port and token together make the base URL. A request has to begin with the token and
 * pass the scope rule before its file is opened. Handlers only read the prefix and the scope,
 * which are set before listening begins and need no lock.
 */
#include "shell/linux/media_server.hpp"

#include <fmt/core.h>
#include <httplib.h>
#include <openssl/rand.h>

#include <fstream>
#include <thread>

#include "files/content_type.hpp"
#include "files/local_scope.hpp"
#include "shell/linux/page_scheme.hpp"
#include "util/encoding.hpp"

namespace orvix_lib::shell::linux_gtk {

struct MediaServer::Impl {
    httplib::Server server;
    std::thread thread;
    std::string prefix;  // "/<token>/"
    const files::PathScope* scope = nullptr;
};

namespace {

void serve(const MediaServer::Impl& impl, const httplib::Request& request, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", std::string(kPageOrigin));
    response.set_header("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    // The raw target: the server's own decoding would let an encoded "/" or "." slip past the rule.
    std::string_view target = request.target;
    target = target.substr(0, target.find('?'));
    if (!target.starts_with(impl.prefix)) {
        response.status = 404;
        return;
    }
    // With the prefix "/T/", the target "/T/home/u/a%20b.mp4?t=1" has lost its query above and
    // reaches the scope rule as "/home/u/a%20b.mp4", still percent-encoded.
    const auto path = files::resolve_shown_file("/" + std::string(target.substr(impl.prefix.size())), *impl.scope);
    if (!path) {
        response.status = 403;
        response.set_content(path.error(), "text/plain; charset=utf-8");
        return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(*path, error);
    if (error) {
        response.status = 404;
        return;
    }
    response.set_header("Accept-Ranges", "bytes");
    // Shared because the provider has to be copyable and a stream is not. Each response opens its
    // own, so parallel requests do not move each other's read position.
    auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
    // The server cuts the requested range out of what the provider streams.
    response.set_content_provider(size, std::string(files::content_type_for(path->native())),
                                  [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                      char buffer[256 * 1024];
                                      // A read that came up short leaves the stream failed, and
                                      // the next seek would then do nothing. The server calls
                                      // again until the length is served: 600 KiB go out as 256,
                                      // 256 and 88.
                                      file->clear();
                                      file->seekg(std::streamoff(offset));
                                      file->read(buffer, std::streamsize(std::min(length, sizeof buffer)));
                                      const auto got = file->gcount();
                                      if (got <= 0) return false;
                                      return sink.write(buffer, size_t(got));
                                  });
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::start(const files::PathScope& scope) {
    unsigned char random[24];
    if (RAND_bytes(random, sizeof random) != 1) return fail("no random bytes for the media token");
    auto impl = std::make_unique<Impl>();
    impl->scope = &scope;
    impl->prefix = "/" + util::base64url_encode({reinterpret_cast<const char*>(random), sizeof random}) + "/";
    impl->server.set_tcp_nodelay(true);
    // The raw pointer stays good when the unique_ptr moves into the MediaServer, since the Impl
    // itself does not move.
    impl->server.Get(".*", [raw = impl.get()](const httplib::Request& request, httplib::Response& response) {
        serve(*raw, request, response);
    });
    const int port = impl->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("the media server cannot listen on 127.0.0.1");
    impl->thread = std::thread([raw = impl.get()] { raw->server.listen_after_bind(); });
    auto base = fmt::format("http://127.0.0.1:{}{}", port, impl->prefix);
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl), std::move(base)));
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl, std::string base_url)
    : impl_(std::move(impl)), base_url_(std::move(base_url)) {}

MediaServer::~MediaServer() {
    // Stopping makes the listening call return, so the join can end; both come before impl_ is
    // freed, because the thread still uses the server.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace orvix_lib::shell::linux_gtk
