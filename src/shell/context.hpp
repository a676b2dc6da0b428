#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "result.hpp"
#include "shell/app_config.hpp"
#include "shell/command_authority.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/package_identity.hpp"
#include "shell/window_icon.hpp"

namespace orvix_lib::shell {

// Everything fixed at build time that the shell needs before it opens its window. Built once
// per process; the shell owns it from then on.
struct ApplicationContext {
    AppConfiguration config{};
    std::unique_ptr<const FrontEndAssets> assets{};
    std::optional<ImageView> default_window_icon{};
    std::optional<std::vector<std::uint8_t>> app_icon{};
    PackageIdentity package_info{};
    CommandAuthority authority;

    bool operator==(const ApplicationContext& other) const;
};

}  // namespace orvix_lib::shell

namespace orvix_lib::run {

// Builds the application context from built-in constants and the front-end it takes over.
// Fails only when a built-in text does not parse (a fault of the build); the error names the
// step and the place.
Result<shell::ApplicationContext> inner(shell::FrontEndAssets assets);

}  // namespace orvix_lib::run
