/*
 * Holds the values fixed at build time and lets single ones be overridden by name. builtin() fills
 * a Settings from the build constants, and set() looks a name up in kFields and assigns through
 * the member pointer found there. A new setting therefore needs an entry in both places as well as
 * its member.
 */
#include "settings/settings.hpp"

#include <array>
#include <fmt/core.h>

#include "orvix/build_settings.hpp"

namespace orvix_lib {

namespace {

struct Field {
    std::string_view name;
    std::string Settings::*member;
};

constexpr std::array kFields{
    Field{"APP_IDENTIFIER", &Settings::app_identifier},
    Field{"SERVICE_BASE_URL", &Settings::service_base_url},
    Field{"FFMPEG_DOWNLOAD_BASE_URL", &Settings::ffmpeg_download_base_url},
    Field{"FFMPEG_ZIP_SHA256", &Settings::ffmpeg_zip_sha256},
    Field{"FFPROBE_ZIP_SHA256", &Settings::ffprobe_zip_sha256},
    Field{"KLING_API_BASE", &Settings::kling_api_base},
    Field{"FAL_QUEUE_BASE", &Settings::fal_queue_base},
    Field{"UPDATE_PUBKEY", &Settings::update_pubkey},
    Field{"MAKER_SITE_URL", &Settings::maker_site_url},
    Field{"SUPPORT_EMAIL", &Settings::support_email},
};

}  // namespace

// Built on the first call and shared from then on; the reference is const, so overrides go on a
// copy.
const Settings& Settings::builtin() {
    static const Settings settings{
        .app_identifier = build::APP_IDENTIFIER,
        .service_base_url = build::SERVICE_BASE_URL,
        .ffmpeg_download_base_url = build::FFMPEG_DOWNLOAD_BASE_URL,
        .ffmpeg_zip_sha256 = build::FFMPEG_ZIP_SHA256,
        .ffprobe_zip_sha256 = build::FFPROBE_ZIP_SHA256,
        .kling_api_base = build::KLING_API_BASE,
        .fal_queue_base = build::FAL_QUEUE_BASE,
        .update_pubkey = build::UPDATE_PUBKEY,
        .maker_site_url = build::MAKER_SITE_URL,
        .support_email = build::SUPPORT_EMAIL,
    };
    return settings;
}

std::string_view build_version() { return build::VERSION; }

Result<void> Settings::set(std::string_view name, std::string value) {
    for (const auto& field : kFields) {
        if (field.name == name) {
            // With "SERVICE_BASE_URL" this writes service_base_url. A name that matches no entry
            // changes nothing.
            this->*field.member = std::move(value);
            return {};
        }
    }
    return fail(fmt::format("unknown setting `{}`", name));
}

}  // namespace orvix_lib
