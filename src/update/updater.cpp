/*
 * Finds and installs a newer release of the application. check() fetches a JSON manifest and turns
 * it into a Release only when its version is newer than the running one. download_and_install()
 * takes that Release through download, signature check, version check, unpacking and swap, in that
 * order, so nothing is unpacked until the signature and the version it names have passed. The
 * package and its unpacked files live in a Scratch folder whose destructor removes it on every
 * return; after a successful swap that takes the old application with it.
 */
#include "update/updater.hpp"

#include <fmt/core.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "net/reason_phrase.hpp"
#include "shell/app_config.hpp"
#include "update/folder_swap.hpp"
#include "update/minisign.hpp"
#include "util/process.hpp"
#include "util/semver.hpp"

namespace orvix_lib::update {

namespace {

// A missing member, a null and a value of another type all come back as none. So does a parent
// that is not an object, such as a platform entry that is a plain string.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Writes a response body to a file. head() keeps the status even when it refuses the response, so
// that download_and_install() can name it in its message; 0 means that no head arrived.
class FileSink : public net::Sink {
public:
    explicit FileSink(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    bool head(const net::Response& head) override {
        status_ = head.status;
        return status_ >= 200 && status_ < 300 && bool(out_);
    }
    bool data(std::string_view chunk) override {
        out_.write(chunk.data(), std::streamsize(chunk.size()));
        return bool(out_);
    }
    bool close() {
        out_.close();
        return !out_.fail();
    }
    int status() const { return status_; }

private:
    std::ofstream out_;
    int status_ = 0;
};

// Scratch space beside the application folder, so the final swap stays on one file system.
class Scratch {
public:
    explicit Scratch(const std::filesystem::path& app_dir) {
        auto pattern = (app_dir.parent_path() / ("." + app_dir.filename().string() + "-update-XXXXXX")).string();
        // mkdtemp replaces the X's inside the buffer and creates the folder: for /opt/app the
        // pattern is /opt/.app-update-XXXXXX. On failure path_ stays empty, which the caller must
        // test.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A package holds the application folder itself (as release tools pack it, named after the
// folder) or only the folder's contents; either way, the folder to put in place.
std::filesystem::path application_folder(const std::filesystem::path& unpacked) {
    std::error_code error;
    std::filesystem::directory_iterator entries(unpacked, error);
    if (error || entries == std::filesystem::directory_iterator()) return unpacked;
    // Copied because the increment below moves the iterator off this entry.
    const auto only = *entries;
    if (++entries != std::filesystem::directory_iterator()) return unpacked;
    // is_directory follows symbolic links, so the second test is what keeps a lone link to a
    // folder from being taken as the application folder.
    return only.is_directory(error) && !only.is_symlink(error) ? only.path() : unpacked;
}

// The version that a signed package names in its trusted comment, as the release tool writes it:
// "orvix 1.1.0 linux-x86_64", the word after the package's name.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kPackage = "orvix ";
    if (!trusted_comment.starts_with(kPackage)) return std::nullopt;
    const std::string_view rest = trusted_comment.substr(kPackage.size());
    // Without a second space find() gives npos and the whole rest is the version. Two spaces after
    // the name give an empty version, which counts as none.
    const std::string_view version = rest.substr(0, rest.find(' '));
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

// The manifest's version is not signed: only the version in the signature says what the package
// is. It must be the release that was offered, and newer than what runs, or an old signed package
// behind a manifest that claims a newer version would take the application backwards.
Result<void> check_signed_version(std::string_view trusted_comment, const UpdaterConfig& config,
                                  const Release& release) {
    const auto version = signed_version(trusted_comment);
    if (!version) return fail("The update was refused: its signature names no version");
    // Compared as text, so "v1.1.0" and "1.1.0" differ here although is_newer() treats them alike.
    if (*version != release.version) {
        return fail(fmt::format("The update was refused: the signed package is version {}, not the release's {}",
                                *version, release.version));
    }
    const auto newer = is_newer(*version, config.current_version);
    // A version that does not parse is refused like one that is not newer.
    if (!newer || !*newer) {
        return fail(fmt::format("The update was refused: version {} is not newer than the running {}", *version,
                                config.current_version));
    }
    return {};
}

}  // namespace

// One leading "v" is dropped from each side before parsing. Equal precedence gives false, so the
// running version does not count as an update.
std::optional<bool> is_newer(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view text) { return text.starts_with('v') ? text.substr(1) : text; };
    const auto left = util::SemanticVersion::parse(strip(a));
    const auto right = util::SemanticVersion::parse(strip(b));
    if (!left || !right) return std::nullopt;
    return util::compare_precedence(*left, *right) == std::strong_ordering::greater;
}

nlohmann::json Release::page_value() const {
    return {{"version", version}, {"notes", notes ? nlohmann::json(*notes) : nullptr},
            {"pub_date", pub_date ? nlohmann::json(*pub_date) : nullptr}};
}

std::string release_url(const UpdaterConfig& config) {
    return shell::fill_update_endpoint(config.endpoint, config.target, config.arch, config.current_version);
}

Result<std::optional<Release>> check(const net::Client& client, const UpdaterConfig& config) {
    auto response = client.send({.method = "GET", .url = release_url(config), .headers = {}, .body = {}});
    if (!response) return fail(fmt::format("Could not fetch a valid release JSON from the remote: {}", response.error().message));
    // 204 lies within the 2xx range but has no body, so it has to be caught before the parse.
    if (response->status == 204) return std::optional<Release>{};
    if (response->status < 200 || response->status >= 300) {
        return fail(fmt::format("Could not fetch a valid release JSON from the remote: {}", net::status_text(response->status)));
    }
    // The false turns parse exceptions off: malformed text gives a discarded value, which is not
    // an object and so fails the next test.
    const auto manifest = nlohmann::json::parse(response->body, nullptr, false);
    if (!manifest.is_object()) return fail("The release JSON from the remote is not a JSON object");
    const auto version = text_member(manifest, "version");
    if (!version) return fail("The release JSON has no version");
    const auto newer = is_newer(*version, config.current_version);
    if (!newer) return fail(fmt::format("The release version {} is not a semantic version", *version));
    // Returning here, before the platform lookup, means that a release which is not newer and has
    // no package for this platform is no error.
    if (!*newer) return std::optional<Release>{};

    const auto platform_key = config.target + "-" + config.arch;
    // Two layouts are read: url and signature under platforms["linux-x86_64"], or at the top level
    // when there is no platforms object. The pointer refers into manifest and is valid only while
    // that lives.
    const nlohmann::json* source = &manifest;
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        const auto entry = platforms->find(platform_key);
        if (entry == platforms->end()) return fail(fmt::format("The release has no package for {}", platform_key));
        source = &*entry;
    }
    Release release;
    release.version = *version;
    release.notes = text_member(manifest, "notes");
    release.pub_date = text_member(manifest, "pub_date");
    auto url = text_member(*source, "url");
    auto signature = text_member(*source, "signature");
    if (!url || !signature) return fail(fmt::format("The release for {} has no url or signature", platform_key));
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return std::optional<Release>(std::move(release));
}

Result<void> download_and_install(const net::Client& client, const UpdaterConfig& config, const Release& release) {
    // The key and the folder are checked before the request, so a bad setup costs no download.
    const auto key = parse_public_key(config.pubkey);
    if (!key) return fail(fmt::format("The update cannot be verified: {}", key.error()));
    if (config.app_dir.empty() || !std::filesystem::is_directory(config.app_dir)) {
        return fail("The installed application folder cannot be found");
    }
    Scratch scratch(config.app_dir);
    if (scratch.path().empty()) return fail("The update cannot be unpacked beside the application");
    const auto package = scratch.path() / "package.tar.gz";
    FileSink sink(package);
    auto response = client.send({.method = "GET", .url = release.url, .headers = {}, .body = {}}, sink);
    // close() stands first in the condition so that it runs on every path: it flushes the file
    // that verify_file() reads next and reveals a late write error.
    if (!sink.close() || !response) {
        if (sink.status() != 0 && (sink.status() < 200 || sink.status() >= 300)) {
            return fail(fmt::format("Download request failed with status: {}", net::status_text(sink.status())));
        }
        return fail(fmt::format("The update download failed: {}", response ? "cannot write the package" : response.error().message));
    }
    const auto trusted = verify_file(*key, release.signature, package);
    if (!trusted) return fail(fmt::format("The update was refused: {}", trusted.error()));
    // The trusted comment means something only once verify_file() has accepted it, so this check
    // cannot move up.
    if (auto checked = check_signed_version(*trusted, config, release); !checked) return fail(checked.error());
    const auto unpacked = scratch.path() / "app";
    std::filesystem::create_directory(unpacked);
    // --no-same-owner gives the files to the user who runs tar, even when that is root, rather
    // than to the owners recorded in the package.
    const auto untar = util::run_process("tar", {"-xzf", package.string(), "-C", unpacked.string(), "--no-same-owner"});
    if (!untar || !untar->succeeded()) return fail("The update package cannot be unpacked");
    const auto folder = application_folder(unpacked);
    // One step: the new folder takes the old one's name and the old one moves into the scratch
    // space, so the application is never missing; the scratch space goes with the old folder.
    if (auto swapped = exchange_folders(folder, config.app_dir); !swapped) {
        return fail(fmt::format("The update cannot be put in place: {}", swapped.error()));
    }
    return {};
}

}  // namespace orvix_lib::update
