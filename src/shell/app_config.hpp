#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "settings/settings.hpp"
#include "util/url.hpp"

namespace orvix_lib::shell {

enum class TitleBarStyle { standard, transparent, overlay };
enum class ScrollBarStyle { system_default, fluent_overlay };

// One window as the shell creates it. Every member is spelled out, also those that keep the
// shell's defaults, so that nothing about the window depends on a default chosen elsewhere.
struct WindowSettings {
    std::string label{};
    std::string page{};  // the first document of the embedded front-end
    std::string title{};
    double width = 800;
    double height = 600;
    std::optional<double> min_width{};
    std::optional<double> min_height{};
    bool create = true;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool link_previews = true;

    std::optional<double> x{};
    std::optional<double> y{};
    bool center = false;
    std::optional<double> max_width{};
    std::optional<double> max_height{};
    std::optional<bool> prevent_overflow{};
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    TitleBarStyle title_bar_style = TitleBarStyle::standard;
    bool hidden_title = false;
    std::optional<std::pair<double, double>> traffic_light_position{};
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier{};
    std::optional<std::string> window_class_name{};
    std::optional<std::string> parent{};
    std::optional<std::string> theme{};  // none: follow the system's appearance
    std::optional<std::string> background_color{};
    std::optional<std::string> window_effects{};
    std::optional<std::string> user_agent{};
    std::optional<std::string> proxy_url{};
    std::optional<std::string> additional_browser_args{};
    bool incognito = false;
    std::optional<std::string> data_directory{};
    std::optional<std::string> data_store_identifier{};
    std::optional<bool> devtools{};
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool disable_input_accessory_view = false;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::system_default;
    std::optional<std::string> background_throttling{};

    bool operator==(const WindowSettings&) const = default;
};

// Which local paths the page may show through the shell's local-file URL scheme.
struct FileScope {
    std::vector<std::string> allow{};  // glob patterns
    std::vector<std::string> deny{};
    // Unset: the platform's default, under which wildcards never match a leading dot.
    std::optional<bool> require_literal_leading_dot{};

    // Deny patterns win over allow patterns; a pattern that does not compile matches nothing.
    bool allows(std::string_view path) const;

    bool operator==(const FileScope&) const = default;
};

struct SecuritySettings {
    std::optional<std::string> csp{};
    std::optional<std::string> dev_csp{};
    bool freeze_prototype = false;
    FileScope asset_scope{};
    bool isolation_frame = false;  // false: the page calls native commands directly
    std::vector<std::string> inline_capabilities{};
    std::map<std::string, std::string> headers{};

    bool operator==(const SecuritySettings&) const = default;
};

// Where the front-end comes from when the program is built.
struct BuildLocations {
    util::Url dev_url{};
    std::string frontend_dist{};

    bool operator==(const BuildLocations&) const = default;
};

// Each plug-in's settings, handed to it under its name; a plug-in without an entry gets none.
using PluginSettings = std::map<std::string, nlohmann::json>;

inline constexpr std::string_view kDeepLinkPlugin = "deep-link";
inline constexpr std::string_view kUpdaterPlugin = "updater";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDeepLinkScheme = "orvix";

// The updater fills these into its endpoint on this build.
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdatePath = "/update/{{target}}/{{arch}}/{{current_version}}";

struct AppConfiguration {
    std::string product_name{};
    std::string version{};
    std::string identifier{};
    std::vector<WindowSettings> windows{};
    SecuritySettings security{};
    std::optional<std::string> tray_icon{};
    bool global_page_interface = false;
    bool macos_private_api = false;
    BuildLocations build{};
    std::vector<std::string> bundle_icons{};
    PluginSettings plugins{};

    bool operator==(const AppConfiguration&) const = default;
};

// The configuration of this application from the build settings. Fails only when one of the
// built-in texts that are parsed (the development server's URL) does not parse.
Result<AppConfiguration> build_app_configuration(const Settings& settings = Settings::builtin());

// The endpoint template with its three markers filled in.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version);

}  // namespace orvix_lib::shell
