#include "router.hpp"

namespace orvix_service {

void Router::add(std::string method, const std::string& pattern, Handler handler, RouteRules rules) {
    routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), std::move(rules)});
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

const Route* Router::find(std::string_view method, const std::string& path) const {
    if (method == "HEAD") method = "GET";
    for (const auto& route : routes_)
        if (route.method == method && std::regex_match(path, route.pattern)) return &route;
    return nullptr;
}

void Router::handle(const Route& route, Request& req, Response& res) const {
    try {
        std::regex_match(req.path, req.matches, route.pattern);
        route.handler(req, res);
    } catch (...) {
        res = Response{};
        if (exception_handler_) exception_handler_(req, res, std::current_exception());
        else res.status = 500;
    }
    finish(res);
}

void Router::finish(Response& res) const {
    if (res.status >= 400 && !res.has_content() && error_handler_) error_handler_(res);
}

void Router::log(const Request& req, const Response& res) const {
    if (logger_) logger_(req, res);
}

}  // namespace orvix_service
