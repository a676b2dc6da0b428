#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "shell/front_end_assets.hpp"

namespace orvix_lib::shell {

struct WindowSpec {
    std::string label = "main";
    std::string title = "Orvix";
    int width = 1200;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
};

struct WindowIcon {
    std::span<const std::uint8_t> rgba;  // rows top to bottom, not copied
    int width = 0;
    int height = 0;
};

// What the platform's shell takes from the application context: identity, the window, the permission
// check and the plug-ins' settings.
struct ShellSetup {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSpec window;
    std::optional<WindowIcon> icon;
    const FrontEndAssets* assets = nullptr;
    // The permission check of a shell or plug-in command: window label, webview label and the
    // calling page's URL. The error is the page's rejection text.
    std::function<Result<void>(std::string_view command, std::string_view window, std::string_view webview,
                               std::string_view page_url)>
        authorize;
    // Which local files the page may show (checked on the path as written and as resolved).
    std::function<bool(std::string_view path)> file_scope;
    // The URL opener's scope.
    std::function<bool(std::string_view url)> opener_allows;
    std::vector<std::string> deep_link_schemes;
    std::string update_endpoint;  // with {{target}}, {{arch}} and {{current_version}}
    std::string update_pubkey;    // base64 of a minisign public-key file
};

}  // namespace orvix_lib::shell
