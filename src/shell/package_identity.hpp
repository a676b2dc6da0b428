#pragma once

#include <string>

#include "result.hpp"
#include "util/semver.hpp"

namespace orvix_lib::shell {

// What the package says about itself: the About panel and the updater's running version.
struct PackageIdentity {
    std::string product_name{};
    util::SemanticVersion version{};
    std::string authors{};
    std::string description{};
    std::string package_name{};

    bool operator==(const PackageIdentity&) const = default;
};

// Fails only when the built-in version text does not parse.
Result<PackageIdentity> build_package_identity();

}  // namespace orvix_lib::shell
