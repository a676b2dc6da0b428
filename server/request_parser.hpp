#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>

#include "http_message.hpp"

namespace orvix_service {

// Beast's HTTP/1.1 request parser, writing the head straight into a Request and the body, as it is
// decoded (Content-Length or chunked), into the request's `body` or nowhere: a refused request's
// body is read and dropped. The fields of a chunked body's trailer are dropped too.
class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    explicit RequestParser(Request& request);

    const std::string& target() const { return target_; }
    int version() const { return version_; }

    // Past `keep` bytes of body nothing more is kept (the request is then refused); past `read`
    // the parser fails with body_limit.
    void limit_body(std::uint64_t keep, std::uint64_t read) {
        keep_ = keep;
        read_ = read;
    }
    // Keeps nothing more of the body; what was kept is let go.
    void drop_body();
    bool body_past_limit() const { return received_ > keep_; }

private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version, boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override { header_done_ = true; }
    void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code& ec) override {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(boost::beast::error_code&) override {}

    Request& request_;
    std::string target_;
    int version_ = 11;
    bool header_done_ = false;
    bool keeping_ = true;
    std::uint64_t keep_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace orvix_service
