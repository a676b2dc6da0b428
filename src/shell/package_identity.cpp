/*
 * Fills the package's self-description from fixed texts and the built-in version, which is parsed
 * first, so a malformed version gives an error and no identity.
 */
#include "shell/package_identity.hpp"

#include "settings/settings.hpp"

namespace orvix_lib::shell {

Result<PackageIdentity> build_package_identity() {
    auto version = util::SemanticVersion::parse(build_version());
    if (!version) return fail("package version: " + version.error());
    return PackageIdentity{
        .product_name = "Orvix",
        .version = std::move(*version),
        .authors = "Quillmere",
        .description = "AI-powered video transitions \u2014 a Quillmere product",
        .package_name = "orvix",
    };
}

}  // namespace orvix_lib::shell
