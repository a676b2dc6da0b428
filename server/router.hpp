#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "host_names.hpp"
#include "http_message.hpp"

namespace orvix_service {

using Handler = std::function<void(const Request&, Response&)>;
// Looks at a request's head before any of its body is read; a failure is the whole reply.
// Otherwise it names who sends the request (an account; empty for nobody in particular): one
// sender's bodies wait behind other senders' once it holds its share of the turns and room.
using Admission = std::function<Outcome<std::string>(const Request&)>;

// The largest body that a route reads unless it says otherwise: far above any JSON request of
// this service, far below what would let many clients fill its memory.
inline constexpr size_t small_body_limit = 64 * 1024;

struct RouteRules {
    size_t max_body = small_body_limit;
    bool json_body = false;  // the body must be sent as application/json
    Admission admit;
    // The handler (and its admission) may wait long: on a mail server, a payment or a large frame.
    // It then runs on a pool of its own, never on the threads that serve every connection.
    bool blocking = false;
};

// A route whose body is one JSON object.
inline const RouteRules json_route{.max_body = small_body_limit, .json_body = true, .admit = {}};

// A route's path, matched segment by segment: literal segments and placeholders, each of which
// takes one segment or the rest of the path.
//   {segment}  one segment, not empty
//   {id}       one segment of 16 to 128 letters, digits, '-' and '_'
//   {rest}     all that follows, slashes included, not empty; only at the end
// Matching takes time in proportion to the path and no stack.
class PathPattern {
public:
    // A pattern that is not of this form is a mistake in the program: std::invalid_argument.
    explicit PathPattern(std::string_view pattern);

    // Whether the whole path matches; `captures` then holds the path and what each placeholder took.
    bool match(std::string_view path, PathCaptures* captures = nullptr) const;

private:
    enum class Kind { literal, segment, id, rest };
    struct Part {
        Kind kind;
        std::string text;  // a literal segment
    };
    std::vector<Part> parts_;
};

struct Route {
    std::string method;
    PathPattern pattern;
    Handler handler;
    RouteRules rules;
};

// The service's routes by method and path pattern (the whole path must match), and what happens
// around every handler: refusals without a body get an `error` text, exceptions become a 500,
// and each request is logged.
class Router {
public:
    // A request's line in the log: its status (0 when it got no answer) and, when the service ended
    // it short of the answer its route would give, why.
    using Logger = std::function<void(const Request&, int status, std::string_view why)>;
    using ErrorHandler = std::function<void(Response&)>;
    using ExceptionHandler = std::function<void(const Request&, Response&, std::exception_ptr)>;

    void get(const std::string& pattern, Handler handler, RouteRules rules = {});
    void post(const std::string& pattern, Handler handler, RouteRules rules = {});
    void options(const std::string& pattern, Handler handler, RouteRules rules = {});

    void set_logger(Logger logger) { logger_ = std::move(logger); }
    void set_error_handler(ErrorHandler handler) { error_handler_ = std::move(handler); }
    void set_exception_handler(ExceptionHandler handler) { exception_handler_ = std::move(handler); }
    void set_host_names(HostNames names) { host_names_ = std::move(names); }

    // A request whose Host names another site is refused (421) before any route runs. One without
    // Host, as HTTP/1.0 allows, was sent to this service's address and names no other. A target in
    // absolute form names its site itself, by a scheme that the service serves (400 otherwise).
    std::optional<Failure> check_host(const Request& req) const;

    // The route for a method and path (HEAD takes GET's routes); none when there is none.
    const Route* find(std::string_view method, std::string_view path) const;
    // Runs the route's handler on a complete request, then finish().
    void handle(const Route& route, Request& req, Response& res) const;
    // A refusal without a body gets its error text.
    void finish(Response& res) const;
    void log(const Request& req, int status, std::string_view why = {}) const;

private:
    void add(std::string method, const std::string& pattern, Handler handler, RouteRules rules);

    std::vector<Route> routes_;
    Logger logger_;
    ErrorHandler error_handler_;
    ExceptionHandler exception_handler_;
    std::optional<HostNames> host_names_;
};

}  // namespace orvix_service
