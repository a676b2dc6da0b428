/*
 * Finds the newest release a client can update to by reading the disk afresh on each call. Every
 * folder's manifest passes a chain of filters: it parses, its version is newer than the client's
 * and than the best so far, and it has a package for the platform. A folder that fails one is
 * skipped without an error, so a broken release does not hide the others. The survivor's package
 * names then become URLs.
 */
#include "releases.hpp"

#include <fstream>

#include "util/semver.hpp"

namespace orvix_service {

namespace {

std::optional<nlohmann::json> read_manifest(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line treats like a missing manifest.
    auto manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
    return manifest;
}

bool has_package(const nlohmann::json& entry) {
    return entry.is_object() && entry.contains("url") && entry["url"].is_string() && entry.contains("signature") &&
           entry["signature"].is_string();
}

}  // namespace

Outcome<std::optional<nlohmann::json>> ReleaseShelf::newer_than(std::string_view target, std::string_view arch,
                                                                 std::string_view current) const {
    using orvix_lib::util::SemanticVersion;
    const auto newer = [](const SemanticVersion& a, const SemanticVersion& b) {
        return orvix_lib::util::compare_precedence(a, b) > 0;
    };
    const auto running = SemanticVersion::parse(current);
    if (!running) return refuse(400, "Invalid version: " + std::string(current.substr(0, 64)));
    const std::string platform = std::string(target) + "-" + std::string(arch);

    std::optional<SemanticVersion> best_version;
    std::optional<nlohmann::json> best;
    std::string best_folder;
    std::error_code ec;
    // If the folder cannot be opened, the error code form yields an empty iteration, so the answer
    // is "nothing newer" instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
        if (!entry.is_directory(ec)) continue;
        auto manifest = read_manifest(entry.path() / "manifest.json");
        if (!manifest || !manifest->contains("version") || !(*manifest)["version"].is_string()) continue;
        const auto version = SemanticVersion::parse((*manifest)["version"].get<std::string>());
        // The comparison is strict, so of two folders with equal precedence the first one met
        // stays.
        if (!version || !newer(*version, *running) || (best_version && !newer(*version, *best_version))) continue;
        const auto platforms = manifest->find("platforms");
        // A package at the manifest's top level counts for any platform. Testing this before the
        // candidate becomes the best matters: with 1.0.0 running, a 1.2.0 without a fitting
        // package leaves 1.1.0 as the answer.
        const bool offered = (platforms != manifest->end() && platforms->is_object() && platforms->contains(platform) &&
                              has_package((*platforms)[platform])) ||
                             has_package(*manifest);
        if (!offered) continue;
        best_version = *version;
        best = std::move(manifest);
        best_folder = entry.path().filename().string();
    }
    if (!best) return std::optional<nlohmann::json>();

    // publish-release writes package names relative to the release's folder; clients need URLs.
    const auto absolute = [&](nlohmann::json& package) {
        if (!has_package(package)) return;
        const std::string url = package["url"];
        // In folder "1.1.0", "app.zip" becomes public_url_ + "/releases/1.1.0/app.zip"; a value
        // that already holds "://" is kept.
        if (url.find("://") == std::string::npos) package["url"] = public_url_ + "/releases/" + best_folder + "/" + url;
    };
    absolute(*best);
    if (auto platforms = best->find("platforms"); platforms != best->end() && platforms->is_object())
        for (auto& [name, package] : platforms->items()) absolute(package);
    return best;
}

}  // namespace orvix_service
