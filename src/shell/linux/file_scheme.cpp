/*
 * Answers the web view's requests for local files. The request's path first goes through the scope
 * rule, then the file and the request's Range header go to answer_file, and the resulting bytes
 * leave through answer_scheme_request. Refusals carry the same CORS headers as files, so the page
 * can read their status and text too.
 */
#include "shell/linux/file_scheme.hpp"

#include <string>

#include "files/content_type.hpp"
#include "files/file_slice.hpp"
#include "files/local_scope.hpp"
#include "shell/linux/page_scheme.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

// The caller owns the result until it passes it to answer_scheme_request, which takes it over;
// each way out of serve does that once.
SoupMessageHeaders* cors_headers() {
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string origin(kPageOrigin);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    return headers;
}

void serve(WebKitURISchemeRequest* request, const files::PathScope& scope) {
    auto* headers = cors_headers();
    const auto file = files::resolve_shown_file(webkit_uri_scheme_request_get_path(request), scope);
    if (!file) {
        answer_scheme_request(request, 403, file.error(), "text/plain; charset=utf-8", headers);
        return;
    }
    const char* range = nullptr;
    if (auto* asked = webkit_uri_scheme_request_get_http_headers(request)) {
        range = soup_message_headers_get_one(asked, "Range");
    }
    auto answer = files::answer_file(*file, range ? range : "");
    if (!answer) {
        answer_scheme_request(request, 404, answer.error(), "text/plain; charset=utf-8", headers);
        return;
    }
    // A plain 200 needs no Content-Range, while a partial answer such as 206 has to say which
    // bytes it holds.
    if (answer->status != 200) {
        soup_message_headers_replace(headers, "Content-Range", answer->content_range().c_str());
    }
    answer_scheme_request(request, answer->status, std::move(answer->body),
                          files::content_type_for(file->native()), headers);
}

}  // namespace

void register_file_scheme(WebKitWebContext* context, const files::PathScope& scope) {
    const std::string scheme(kFileScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            serve(request, *static_cast<const files::PathScope*>(data));
        },
        const_cast<files::PathScope*>(&scope), nullptr);
    // The page's origin has another scheme, so its fetches from here are cross-origin and need
    // this scheme enabled for CORS as well as the headers.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orvix_lib::shell::linux_gtk
