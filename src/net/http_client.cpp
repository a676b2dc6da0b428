#include "net/http_client.hpp"
#include "util/handle.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <fmt/core.h>

namespace orvix_lib::net {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A field name is a token (RFC 9110): letters, digits and these marks.
bool is_token(std::string_view name) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
    });
}

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// curl sends a header as it is given: CR or LF would let a value smuggle in headers of its own,
// NUL cuts it short, other control characters go out raw. Such a request fails before anything
// goes out. The value is never quoted back: it may be a secret.
std::optional<std::string> header_fault(const Header& header) {
    if (!is_token(header.name)) return fmt::format("invalid header name `{}`", header.name);
    if (header.value.find_first_of("\r\n") != std::string::npos) {
        return fmt::format("invalid value for header `{}`: it holds a line break", header.name);
    }
    if (std::ranges::any_of(header.value, is_control)) {
        return fmt::format("invalid value for header `{}`: it holds a control character", header.name);
    }
    return std::nullopt;
}

constexpr const char* kProtocols = "http,https";

// The scheme of an absolute URL in lower case; empty for a relative one.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(byte));
    }
    return scheme;
}

// curl_global_init runs once per process; its outcome stays for every later client.
CURLcode global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

using EasyPtr = util::Handle<CURL, curl_easy_cleanup>;
using SlistPtr = util::Handle<curl_slist, curl_slist_free_all>;

// What one transfer collects: the head of the response under way, whether the final response's
// head is complete, and where its body goes.
struct Transfer {
    Response head;
    bool head_done = false;
    bool aborted = false;
    Sink* sink = nullptr;
    std::string* body = nullptr;
    std::string location;  // of the last redirect, for naming a scheme that is refused

    bool is_final() const {
        const bool redirect = head.status >= 300 && head.status < 400 && head.header("Location").has_value();
        // curl follows every redirect (or fails), so a redirect is never the final response.
        return head.status >= 200 && !redirect;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new response begins: an interim one, a redirect hop or the final one.
        t.head.headers.clear();
        const auto space = line.find(' ');
        t.head.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return length;
    }
    if (line.empty()) {
        if (const auto location = t.head.header("Location"); location && !t.is_final()) t.location = *location;
        if (t.is_final() && !t.head_done) {
            t.head_done = true;
            if (t.sink && !t.sink->head(t.head)) {
                t.aborted = true;
                return 0;
            }
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        t.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t.sink) {
        if (!t.sink->data(std::string_view(data, length))) {
            t.aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        t.body->append(data, length);
    }
    return length;
}

// The transfer handle of this thread, reset for each request. A new handle costs more than a
// small request on a kept-alive connection (curl builds a transfer engine for every fresh handle).
// A request started from inside another one's callback gets a handle of its own. The handle
// leaves the connection pool after each request, so a pool may go while threads live on.
class ThreadHandle {
public:
    ThreadHandle() {
        if (!cached().in_use && cached().easy) {
            cached().in_use = true;
            handle_ = cached().easy.get();
            curl_easy_reset(handle_);
        } else {
            own_.reset(curl_easy_init());
            handle_ = own_.get();
        }
    }
    ~ThreadHandle() {
        if (handle_) curl_easy_setopt(handle_, CURLOPT_SHARE, nullptr);
        if (!own_ && handle_) cached().in_use = false;
    }
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    CURL* get() const { return handle_; }

private:
    struct Cached {
        EasyPtr easy{curl_easy_init()};
        bool in_use = false;
    };
    static Cached& cached() {
        thread_local Cached slot;
        return slot;
    }

    EasyPtr own_;
    CURL* handle_ = nullptr;
};

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

struct Client::Pool {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Pool() = default;
    ~Pool() {
        if (share) curl_share_cleanup(share);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::expected<void, std::string> open() {
        if (const CURLcode code = global_init(); code != CURLE_OK) {
            return std::unexpected(fmt::format("curl_global_init failed: {}", curl_easy_strerror(code)));
        }
        share = curl_share_init();
        if (!share) return std::unexpected(std::string("curl_share_init failed"));
        for (const CURLSHcode code : {
                 curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock),
                 curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock),
                 curl_share_setopt(share, CURLSHOPT_USERDATA, this),
                 curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
                 curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
                 curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
             }) {
            if (code != CURLSHE_OK) {
                return std::unexpected(fmt::format("curl_share_setopt failed: {}", curl_share_strerror(code)));
            }
        }
        return {};
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

std::expected<Client, std::string> Client::create() {
    auto pool = std::make_shared<Pool>();
    if (auto opened = pool->open(); !opened) return std::unexpected(std::move(opened.error()));
    return Client(std::move(pool));
}

Client::Client() {
    auto created = create();
    if (!created) throw std::runtime_error("The HTTP client cannot be created: " + created.error());
    pool_ = std::move(created->pool_);
}

Client::Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

std::expected<Response, Error> Client::send(const Request& request) const {
    return send_impl(request, nullptr);
}

std::expected<Response, Error> Client::send(const Request& request, Sink& sink) const {
    return send_impl(request, &sink);
}

std::expected<Response, Error> Client::send_impl(const Request& request, Sink* sink) const {
    for (const auto& header : request.headers) {
        if (auto fault = header_fault(header)) return std::unexpected(Error{Error::Stage::send, std::move(*fault)});
    }

    ThreadHandle easy;
    if (!easy) return std::unexpected(Error{Error::Stage::send, "could not create a transfer"});
    CURL* h = easy.get();

    SlistPtr headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            headers.release();
            headers.reset(next);
        }
    };
    for (const auto& header : request.headers) {
        // "Name;" is curl's way to send a header whose value is empty.
        add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // curl would otherwise hold a large body back for a "100 Continue" that many servers never send.
    add_header("Expect:");

    Transfer transfer;
    transfer.sink = sink;
    std::string body;
    transfer.body = &body;
    std::array<char, CURL_ERROR_SIZE> error{};

    curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Every URL comes from outside (a reply's video address, a release manifest): another protocol
    // would let one make this program talk to any local service, in the first request or a redirect.
    if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) != CURLE_OK) {
        return std::unexpected(Error{Error::Stage::send, "the HTTP library cannot be limited to http and https"});
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 64L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    // Large bodies stream through a sink; a big receive buffer halves the system calls there but
    // costs a fresh half-megabyte mapping per request, which small replies do not repay.
    if (sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // A redirect keeps the method only for 307 and 308, as browsers do.
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string message = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
        if (code == CURLE_UNSUPPORTED_PROTOCOL) {
            const std::string scheme = scheme_of(transfer.location.empty() ? request.url : transfer.location);
            if (!scheme.empty()) {
                message = fmt::format("unsupported URL scheme \"{}\": only http and https are allowed", scheme);
            }
        }
        Error::Stage stage = transfer.aborted ? Error::Stage::aborted
                             : transfer.head_done ? Error::Stage::body
                                                  : Error::Stage::send;
        return std::unexpected(Error{stage, std::move(message)});
    }
    if (!transfer.head_done) {
        // A reply without a blank line after its head (HTTP/0.9 and the like) still ends here.
        transfer.head_done = true;
        if (sink && !sink->head(transfer.head)) return std::unexpected(Error{Error::Stage::aborted, "aborted"});
    }
    transfer.head.body = std::move(body);
    return std::move(transfer.head);
}

}  // namespace orvix_lib::net
