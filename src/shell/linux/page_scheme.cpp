/*
 * Serves the application's page from files embedded in the program. A request's path is looked up
 * among the assets, the Brotli data found there is decompressed in memory, and
 * answer_scheme_request wraps the bytes in a stream with a status, type and headers. That last
 * function is also the way out for other schemes, which can add headers of their own.
 */
#include "shell/linux/page_scheme.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

#include "files/content_type.hpp"
#include "net/reason_phrase.hpp"

namespace orvix_lib::shell::linux_gtk {

std::optional<std::string> embedded_file(const FrontEndAssets& assets, std::string_view path) {
    const auto* found = assets.get(path);
    if (!found) return std::nullopt;
    std::string plain(found->plain_size, '\0');
    size_t size = plain.size();
    // The size goes in as the room in the buffer and comes back as the number of bytes written.
    // Data that is damaged, or whose length differs from the recorded plain size, counts as no
    // file, so the page gets a 404 rather than a cut-off script.
    const auto status = BrotliDecoderDecompress(found->brotli.size(),
                                                reinterpret_cast<const uint8_t*>(found->brotli.data()), &size,
                                                reinterpret_cast<uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != plain.size()) return std::nullopt;
    return plain;
}

void answer_scheme_request(WebKitURISchemeRequest* request, int status, std::string body,
                           std::string_view content_type, SoupMessageHeaders* extra_headers) {
    const auto size = body.size();
    // The bytes own the string from here on; its buffer does not move with the pointer.
    auto* owner = new std::string(std::move(body));
    auto* bytes = g_bytes_new_with_free_func(owner->data(), owner->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owner);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, and the response below holds one to the
    // stream, so dropping ours here frees nothing still in use.
    g_bytes_unref(bytes);

    auto* response = webkit_uri_scheme_response_new(stream, gint64(size));
    g_object_unref(stream);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_status(response, guint(status), std::string(net::reason_phrase(status)).c_str());
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Headers passed in belong to the response after this call, so a caller must neither free them
    // nor use them for a second answer.
    auto* headers = extra_headers ? extra_headers : soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void register_page_scheme(WebKitWebContext* context, const FrontEndAssets& assets) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            std::string path = webkit_uri_scheme_request_get_path(request);
            // Replaced before the lookup, so that the content type further down is also chosen
            // from the .html name.
            if (path.empty() || path == "/") path = "/index.html";
            auto plain = embedded_file(*static_cast<const FrontEndAssets*>(data), path);
            if (!plain) {
                answer_scheme_request(request, 404, "Not Found", "text/plain; charset=utf-8");
                return;
            }
            answer_scheme_request(request, 200, std::move(*plain), files::content_type_for(path));
        },
        const_cast<FrontEndAssets*>(&assets), nullptr);
}

}  // namespace orvix_lib::shell::linux_gtk
