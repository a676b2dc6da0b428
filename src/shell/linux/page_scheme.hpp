#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/front_end_assets.hpp"

namespace orvix_lib::shell::linux_gtk {

// The scheme of the application's own page; only pages served from it are the application's.
inline constexpr std::string_view kPageScheme = "orvix-app";
inline constexpr std::string_view kPageOrigin = "orvix-app://localhost";
inline constexpr std::string_view kStartPage = "orvix-app://localhost/index.html";

// The plain bytes of one embedded page file, decompressed; none when no file has that path.
std::optional<std::string> embedded_file(const FrontEndAssets& assets, std::string_view path);

// Serves the embedded page files through the page scheme, decompressed, with their types. The
// assets outlive the web context.
void register_page_scheme(WebKitWebContext* context, const FrontEndAssets& assets);

// Answers a scheme request with bytes and a Content-Type, set both on the response and in its
// headers (WebKit otherwise shows JavaScript a null type), plus any extra headers.
void answer_scheme_request(WebKitURISchemeRequest* request, int status, std::string body,
                           std::string_view content_type, SoupMessageHeaders* extra_headers = nullptr);

}  // namespace orvix_lib::shell::linux_gtk
