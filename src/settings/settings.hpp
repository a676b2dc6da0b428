#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib {

// The build settings as one value. Library functions take it so that tests and the headless
// runner can point them at loopback peers; the application itself only ever uses builtin().
struct Settings {
    std::string app_identifier;
    std::string service_base_url;
    std::string ffmpeg_download_base_url;
    std::string ffmpeg_zip_sha256;
    std::string ffprobe_zip_sha256;
    std::string kling_api_base;
    std::string fal_queue_base;
    std::string update_pubkey;
    std::string maker_site_url;
    std::string support_email;

    static const Settings& builtin();

    // Overrides one setting by its build-setting name (for example "SERVICE_BASE_URL").
    Result<void> set(std::string_view name, std::string value);

    bool operator==(const Settings&) const = default;
};

// The program's own version, fixed when it is built. It is read here, beside the settings, so that
// one compilation unit alone carries everything a build fixes.
std::string_view build_version();

}  // namespace orvix_lib
