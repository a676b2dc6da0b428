#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "files/local_scope.hpp"

namespace orvix_lib::shell::linux_gtk {

// The local-file scheme: orvix-asset://localhost/<percent-encoded absolute path>. It serves
// images and fetches of the files the scope allows, with Range support and CORS for the page.
inline constexpr std::string_view kFileScheme = "orvix-asset";
inline constexpr std::string_view kFileSchemeBase = "orvix-asset://localhost/";

// The scope outlives the web context.
void register_file_scheme(WebKitWebContext* context, const files::PathScope& scope);

}  // namespace orvix_lib::shell::linux_gtk
