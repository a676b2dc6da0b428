#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace orvix_service {

// The releases folder: one folder per release holding manifest.json (written by publish-release)
// and the signed package it names.
class ReleaseShelf {
public:
    ReleaseShelf(std::filesystem::path root, std::string public_url)
        : root_(std::move(root)), public_url_(std::move(public_url)) {}

    // The manifest of the newest release above `current` that has a package for target and arch,
    // with its package URLs made absolute; none when there is no newer one. 400 for a current
    // version that is not a semantic version.
    Outcome<std::optional<nlohmann::json>> newer_than(std::string_view target, std::string_view arch,
                                                      std::string_view current) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::string public_url_;
};

}  // namespace orvix_service
