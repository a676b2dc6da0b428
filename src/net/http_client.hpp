#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix_lib::net {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
};

struct Response {
    int status = 0;
    std::vector<Header> headers;  // of the final response, after redirects
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Where a call failed. A transport failure before the final response's head arrived is `send`
// (nothing or only part of the request went out, or no answer came); a failure while the body
// streamed in is `body`; `aborted` means the caller's sink asked to stop.
struct Error {
    enum class Stage { send, body, aborted };
    Stage stage;
    std::string message;
};

// Receives a streamed response: the head once the final response's headers are in, then the body
// in pieces. Returning false from either stops the transfer with Stage::aborted.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool head(const Response& head) = 0;
    virtual bool data(std::string_view chunk) = 0;
};

// The one HTTP client of the process. Copies are cheap and share one connection pool (connections,
// DNS answers and TLS sessions), so any number of threads may send through it at once. It keeps the
// library's defaults: no time limits, up to 10 redirects, "Accept: */*" unless a request sets its
// own, the environment's proxy variables and the system trust store. It speaks http and https only,
// redirects included, and refuses a header that is not a valid field before anything is sent.
class Client {
public:
    // Sets up the library and the pool; fails with the library's reason when it cannot.
    static std::expected<Client, std::string> create();
    // As create(), for callers that cannot go on without a client: throws std::runtime_error.
    Client();

    std::expected<Response, Error> send(const Request& request) const;
    std::expected<Response, Error> send(const Request& request, Sink& sink) const;

private:
    std::expected<Response, Error> send_impl(const Request& request, Sink* sink) const;

    struct Pool;
    explicit Client(std::shared_ptr<Pool> pool);
    std::shared_ptr<Pool> pool_;
};

}  // namespace orvix_lib::net
