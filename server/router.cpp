/*
 * Compiles route patterns into lists of parts, picks the route for a request and runs its handler.
 * Routes are tried in the order they were added, so an earlier pattern wins over a later one that
 * also matches. Choosing and running are separate steps: find() only tests patterns, and handle()
 * matches the chosen one again to fill the request's captures.
 */
#include "router.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvix_service {

namespace {

bool id_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Splits the pattern at its slashes into parts_, one part per segment. "/files/{id}" becomes the
// literal "files" and an id part.
PathPattern::PathPattern(std::string_view pattern) {
    if (!pattern.starts_with('/')) throw std::invalid_argument("a route pattern begins with '/'");
    // The root pattern has no parts; match() takes an empty list to mean exactly "/".
    if (pattern == "/") return;
    size_t start = 1;
    for (;;) {
        // With no further slash, find() gives npos, which min() turns into the end of the pattern.
        const size_t slash = std::min(pattern.find('/', start), pattern.size());
        const std::string_view segment = pattern.substr(start, slash - start);
        // This also rejects a trailing slash: in "/a/" the segment after the last slash is empty.
        if (segment.empty()) throw std::invalid_argument("a route pattern has no empty segment");
        if (!parts_.empty() && parts_.back().kind == Kind::rest)
            throw std::invalid_argument("{rest} ends a route pattern");
        if (segment == "{segment}") parts_.push_back({Kind::segment, {}});
        else if (segment == "{id}") parts_.push_back({Kind::id, {}});
        else if (segment == "{rest}") parts_.push_back({Kind::rest, {}});
        else if (segment.find_first_of("{}") != std::string_view::npos)
            throw std::invalid_argument("unknown placeholder in a route pattern");
        else parts_.push_back({Kind::literal, std::string(segment)});
        if (slash == pattern.size()) return;
        start = slash + 1;
    }
}

// Walks path and parts together, with start at the first character of the current segment.
// Captures are cleared first and filled on the way, so after a failed match they may hold a
// partial result; only a true return makes them meaningful.
bool PathPattern::match(std::string_view path, PathCaptures* captures) const {
    if (!path.starts_with('/')) return false;
    if (captures) {
        captures->clear();
        captures->push_back({std::string(path)});
    }
    if (parts_.empty()) return path == "/";
    size_t start = 1;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const Part& part = parts_[i];
        if (part.kind == Kind::rest) {
            // For "/files/{rest}", the path "/files/" leaves start at 7, its size, so nothing
            // remains to take and the match fails.
            if (start >= path.size()) return false;
            if (captures) captures->push_back({std::string(path.substr(start))});
            return true;
        }
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        switch (part.kind) {
            case Kind::literal:
                if (segment != part.text) return false;
                break;
            case Kind::segment:
                if (segment.empty()) return false;
                break;
            case Kind::id:
                if (segment.size() < 16 || segment.size() > 128 || !std::ranges::all_of(segment, id_character))
                    return false;
                break;
            case Kind::rest:
                break;
        }
        // Literals take no slot: index 0 is the whole path, and placeholders follow from 1 in
        // pattern order.
        if (part.kind != Kind::literal && captures) captures->push_back({std::string(segment)});
        const bool last = i + 1 == parts_.size();
        // After the last part the path must end too, so a further segment or a trailing slash
        // fails the match.
        if (last) return slash == path.size();
        // The path ran out while parts remain, as "/a" does against "/a/{id}".
        if (slash == path.size()) return false;
        start = slash + 1;
    }
    return false;
}

void Router::add(std::string method, const std::string& pattern, Handler handler, RouteRules rules) {
    routes_.push_back({std::move(method), PathPattern(pattern), std::move(handler), std::move(rules)});
}

void Router::get(const std::string& pattern, Handler handler, RouteRules rules) {
    add("GET", pattern, std::move(handler), std::move(rules));
}

void Router::post(const std::string& pattern, Handler handler, RouteRules rules) {
    add("POST", pattern, std::move(handler), std::move(rules));
}

void Router::options(const std::string& pattern, Handler handler, RouteRules rules) {
    add("OPTIONS", pattern, std::move(handler), std::move(rules));
}

// The pointer refers into routes_, so adding a route afterwards may invalidate it.
const Route* Router::find(std::string_view method, std::string_view path) const {
    if (method == "HEAD") method = "GET";
    for (const auto& route : routes_)
        if (route.method == method && route.pattern.match(path)) return &route;
    return nullptr;
}

// Without configured host names every request passes.
std::optional<Failure> Router::check_host(const Request& req) const {
    if (!host_names_) return std::nullopt;
    // The target's site is the request's, whatever Host says (RFC 9112, section 3.2.2); the rules
    // for Host itself (one, and one in every HTTP/1.1 request) still hold.
    if (req.site) {
        if (!host_names_->serves_scheme(req.site->scheme))
            return Failure{400, "This service is not reached by " + req.site->scheme + " URLs"};
        if (host_names_->named_by(*req.site)) return std::nullopt;
    } else if (!req.has_header("Host") || host_names_->named_by(req.get_header_value("Host"))) {
        return std::nullopt;
    }
    return Failure{421, "This service does not answer for the host that the request names"};
}

void Router::handle(const Route& route, Request& req, Response& res) const {
    try {
        route.pattern.match(req.path, &req.matches);
        route.handler(req, res);
    } catch (...) {
        // Whatever the handler had written before it threw is discarded, so no half-built reply is
        // mixed with the error.
        res = Response{};
        if (exception_handler_) exception_handler_(req, res, std::current_exception());
        else res.status = 500;
    }
    finish(res);
}

void Router::finish(Response& res) const {
    // A body that a handler gave its own refusal is left as it is.
    if (res.status >= 400 && !res.has_content() && error_handler_) error_handler_(res);
}

void Router::log(const Request& req, int status, std::string_view why) const {
    if (logger_) logger_(req, status, why);
}

}  // namespace orvix_service
