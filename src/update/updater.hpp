#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "net/http_client.hpp"
#include "result.hpp"

namespace orvix_lib::update {

struct UpdaterConfig {
    std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}}
    std::string pubkey;    // base64 of a minisign .pub file
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
    std::filesystem::path app_dir;  // the installed application folder that an update replaces
};

// A newer release that a check found.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;

    // What the page receives: {version, notes, pub_date}.
    nlohmann::json page_value() const;
};

// The endpoint with its three markers filled in.
std::string release_url(const UpdaterConfig& config);

// Asks the endpoint for a release: none for 204 or a release that is not newer.
Result<std::optional<Release>> check(const net::Client& client, const UpdaterConfig& config);

// Downloads the package, verifies its signature with the built-in key before anything is written
// into place, unpacks it beside the application folder and swaps the two in one step; the old
// folder is removed only after the swap succeeded. The version named in the signature's trusted
// comment ("orvix 1.1.0 ...") must be the release's and newer than the running one.
Result<void> download_and_install(const net::Client& client, const UpdaterConfig& config, const Release& release);

// Semantic versions (major.minor.patch[-pre][+build], an optional leading "v"): whether `a` is
// newer than `b`; none when either does not parse.
std::optional<bool> is_newer(std::string_view a, std::string_view b);

}  // namespace orvix_lib::update
