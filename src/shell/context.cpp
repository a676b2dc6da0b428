/*
 * Assembles the application context from its built-in parts and compares two contexts by value.
 * The builders run one after another and the first failure ends the work; the parts are moved into
 * the context only once all of them have succeeded.
 */
#include "shell/context.hpp"

#include <fmt/core.h>
#include <source_location>
#include <string_view>

namespace orvix_lib::shell {

bool ApplicationContext::operator==(const ApplicationContext& other) const {
    // Two front-ends are compared by content; if either pointer is null, they are equal only when
    // both are.
    const bool same_assets = assets && other.assets ? *assets == *other.assets : assets == other.assets;
    return config == other.config && same_assets && default_window_icon == other.default_window_icon &&
           app_icon == other.app_icon && package_info == other.package_info && authority == other.authority;
}

}  // namespace orvix_lib::shell

namespace orvix_lib::run {

namespace {

// The message of a failed step, with the source line that ran it.
std::string at_place(const std::string& error, std::source_location place = std::source_location::current()) {
    // The default argument is evaluated where at_place is called, so the place is the line of the
    // failed step, not this one.
    std::string_view file = place.file_name();
    // Keeps the path from the last "/src/" on, without its leading slash: "/a/src/shell/x.cpp"
    // becomes "src/shell/x.cpp".
    if (const auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    return fmt::format("{} (at {}:{})", error, file, place.line());
}

}  // namespace

Result<shell::ApplicationContext> inner(shell::FrontEndAssets assets) {
    auto config = shell::build_app_configuration();
    if (!config) return fail(at_place(config.error()));
    auto boxed_assets = std::make_unique<const shell::FrontEndAssets>(std::move(assets));
    auto package_info = shell::build_package_identity();
    if (!package_info) return fail(at_place(package_info.error()));
    auto catalogues = shell::build_catalogues();
    auto grants = shell::build_permission_grants();
    if (!grants) return fail(at_place(grants.error()));
    shell::CommandAuthority authority(std::move(catalogues), std::move(*grants));
    return shell::ApplicationContext{
        .config = std::move(*config),
        .assets = std::move(boxed_assets),
        .default_window_icon = shell::default_window_icon(),
        .app_icon = std::nullopt,
        .package_info = std::move(*package_info),
        .authority = std::move(authority),
    };
}

}  // namespace orvix_lib::run
