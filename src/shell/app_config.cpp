/*
 * Assembles the application's configuration from fixed constants and a few values taken from
 * Settings, and holds two further pieces: the file scope check and the filling in of update
 * addresses. build_app_configuration gathers the window, security and plugin parts from the local
 * builders. The identifier and the updater's endpoint and key come from the settings passed in,
 * the version from the build itself.
 */
#include "shell/app_config.hpp"

#include "util/glob.hpp"

namespace orvix_lib::shell {

namespace {

constexpr std::string_view kProductName = "Orvix";
constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";

WindowSettings main_window() {
    return WindowSettings{
        .label = std::string(kMainWindow),
        .page = "index.html",
        .title = std::string(kProductName),
        .width = 1200,
        .height = 800,
        .min_width = 900,
        .min_height = 600,
    };
}

SecuritySettings security() {
    return SecuritySettings{
        .asset_scope = FileScope{.allow = {"**"}},
    };
}

PluginSettings plugins(const Settings& settings) {
    PluginSettings table;
    // Nested braces decide the JSON shape: this gives {"desktop": {"schemes": [scheme]}}, with the
    // innermost pair an array of one.
    table.emplace(kDeepLinkPlugin, nlohmann::json{{"desktop", {{"schemes", {kDeepLinkScheme}}}}});
    table.emplace(kUpdaterPlugin,
                  nlohmann::json{{"endpoints", {settings.service_base_url + std::string(kUpdatePath)}},
                                 {"pubkey", settings.update_pubkey}});
    return table;
}

// The search resumes behind the inserted text, so a value that contains the marker is not expanded
// again. The marker must not be empty, or the search would never end.
void replace_all(std::string& text, std::string_view marker, std::string_view value) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

}  // namespace

bool FileScope::allows(std::string_view path) const {
    const util::GlobOptions options{.literal_leading_dot = require_literal_leading_dot.value_or(true)};
    const auto any_matches = [&](const std::vector<std::string>& patterns) {
        for (const auto& pattern : patterns) {
            const auto glob = util::Glob::compile(pattern);
            // A pattern that does not compile matches nothing.
            if (glob && glob->matches(path, options)) return true;
        }
        return false;
    };
    // Deny wins over allow, and an empty allow list admits no path.
    return !any_matches(deny) && any_matches(allow);
}

Result<AppConfiguration> build_app_configuration(const Settings& settings) {
    auto dev_url = util::Url::parse(kDevServerUrl);
    if (!dev_url) return fail("development server URL: " + dev_url.error());
    return AppConfiguration{
        .product_name = std::string(kProductName),
        .version = std::string(build_version()),
        .identifier = settings.app_identifier,
        .windows = {main_window()},
        .security = security(),
        .build = BuildLocations{.dev_url = std::move(*dev_url), .frontend_dist = "../dist"},
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"},
        .plugins = plugins(settings),
    };
}

std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

}  // namespace orvix_lib::shell
