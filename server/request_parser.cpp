#include "request_parser.hpp"

#include <boost/beast/http/error.hpp>
#include <limits>

namespace orvix_service {

namespace http = boost::beast::http;

RequestParser::RequestParser(Request& request) : request_(request) {
    // The head's own limits are kept before any of it comes here; the body's are kept below. (Beast
    // 1.74 compares a declared length with an unset limit as with zero: the limit is set, out of reach.)
    header_limit(256 * 1024);
    body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::drop_body() {
    keeping_ = false;
    std::string().swap(request_.body);
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int version, boost::beast::error_code&) {
    request_.method.assign(method.data(), method.size());
    target_.assign(target.data(), target.size());
    version_ = version;
}

void RequestParser::on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                                  boost::beast::error_code&) {
    if (header_done_) return;
    request_.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
    received_ += body.size();
    if (received_ > read_) {
        ec = http::error::body_limit;
        return 0;
    }
    if (keeping_ && received_ > keep_) drop_body();
    if (keeping_) request_.body.append(body.data(), body.size());
    return body.size();
}

}  // namespace orvix_service
