#include "media/ffmpeg.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <optional>
#include <sys/stat.h>

#include <fmt/core.h>

#include "net/reason_phrase.hpp"
#include "store/data_dir.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/utf8_text.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::media {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kSystemPlaces{"/usr/local/bin/", "/opt/homebrew/bin/", "/usr/bin/",
                                                        "/bin/"};

// The search order for a program: the bin folder's copy, the system folders, and last the bare
// name, which the search path finds when the program is run.
constexpr size_t kPlaceCount = 1 + kSystemPlaces.size() + 1;

// Place i of the search order for `name`, as text; none for the bin folder when it cannot be found.
std::optional<std::string> search_place(std::string_view name, size_t i, const Settings& settings) {
    std::string place;
    if (i == 0) {
        auto bin = ffmpeg_bin_dir(settings);
        if (!bin) return std::nullopt;
        place = (*bin / name).native();
    } else if (i <= kSystemPlaces.size()) {
        place = kSystemPlaces[i - 1];
        place += name;
    } else {
        place = name;
    }
    return place;
}

bool same_hex(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Receives the archive: stops at a status outside 2xx before any byte is kept, and hashes the
// body as it arrives.
class ArchiveSink : public net::Sink {
public:
    bool head(const net::Response& head) override {
        status = head.status;
        return status >= 200 && status <= 299;
    }
    bool data(std::string_view chunk) override {
        body.append(chunk);
        digest.update(chunk);
        return true;
    }

    int status = 0;
    std::string body;
    util::Sha256 digest;
};

// The first line of a program's output: up to the first line feed, without a carriage return
// just before it.
std::string first_line(const std::string& output) {
    std::string text = util::lossy_utf8(output);
    if (const auto end = text.find('\n'); end != std::string::npos) {
        text.resize(end);
        if (text.ends_with('\r')) text.pop_back();
    }
    return text;
}

}  // namespace

Result<fs::path> ffmpeg_bin_dir(const Settings& settings) {
    auto data = store::app_data_dir(settings);
    if (!data) return fail("Could not determine local data directory");
    return *data / "bin";
}

std::string resolve_bin(std::string_view name, const Settings& settings) {
    for (size_t i = 0; i + 1 < kPlaceCount; ++i) {
        if (const auto place = search_place(name, i, settings); place && util::exists(*place)) {
            return util::lossy_utf8(*place);
        }
    }
    return std::string(name);
}

Result<std::string> check_ffmpeg_status(const Settings& settings) {
    // The answer asks only whether some place has each program, not which place comes first: the
    // path that resolve_bin gives exists exactly when one of the places does (the bare name of its
    // fallback is tested against the current folder, so a program only on PATH counts as
    // missing). Each check starts where the program was found last, so while nothing changes it
    // costs one look per program.
    static std::atomic<size_t> ffmpeg_found{0};
    static std::atomic<size_t> ffprobe_found{0};
    const auto places_of = [&settings](std::string_view name) {
        return [&settings, name](size_t i) { return search_place(name, i, settings); };
    };
    const bool ready = util::any_exists(kPlaceCount, places_of("ffmpeg"), ffmpeg_found) &&
                       util::any_exists(kPlaceCount, places_of("ffprobe"), ffprobe_found);
    return ready ? "ready" : "missing";
}

Result<void> download_and_extract_zip(const net::Client& client, const std::string& url,
                                      const std::string& expected_sha256, const fs::path& destination,
                                      const std::string& name) {
    ArchiveSink sink;
    auto sent = client.send({.method = "GET", .url = url, .headers = {}, .body = {}}, sink);
    if (!sent) {
        switch (sent.error().stage) {
            case net::Error::Stage::send:
                return fail(fmt::format("Failed to download {}: {}", name, sent.error().message));
            case net::Error::Stage::body:
                return fail(fmt::format("Failed to read {} download: {}", name, sent.error().message));
            case net::Error::Stage::aborted:
                return fail(fmt::format("Download failed for {} (HTTP {})", name, net::status_text(sink.status)));
        }
    }

    if (!same_hex(util::hex_encode(sink.digest.finish()), expected_sha256)) {
        return fail(fmt::format("SHA-256 mismatch for {}.zip", name));
    }

    const fs::path archive = destination / (name + ".zip");
    if (auto written = util::write_whole_file(archive, sink.body); !written) {
        return fail(fmt::format("Failed to write {}.zip: {}", name, written.error()));
    }
    sink.body = std::string();  // the archive can be large; unzip reads it from disk

    auto unzip = util::run_process("unzip", {"-o", util::path_text(archive), "-d", util::path_text(destination)});
    if (!unzip) return fail(fmt::format("Failed to unzip {}: {}", name, unzip.error()));
    if (!unzip->succeeded()) return fail(fmt::format("Unzip failed for {}: {}", name, util::lossy_utf8(unzip->err)));

    std::error_code ignored;
    fs::remove(archive, ignored);

    if (!util::exists(destination / name)) return fail(fmt::format("{} not found after extraction", name));
    return {};
}

Result<std::string> install_ffmpeg(const AppState& state, const Settings& settings) {
    auto bin = ffmpeg_bin_dir(settings);
    if (!bin) return fail(bin.error());

    std::error_code error;
    fs::create_directories(*bin, error);
    if (error) return fail(fmt::format("Failed to create bin dir: {}", error.message()));

    struct Program {
        std::string name;
        std::string path;
        const std::string& digest;
    };
    const std::array<Program, 2> programs{{
        {"ffmpeg", "/ffmpeg7intel.zip", settings.ffmpeg_zip_sha256},
        {"ffprobe", "/ffprobe7intel.zip", settings.ffprobe_zip_sha256},
    }};
    for (const auto& program : programs) {
        auto done = download_and_extract_zip(state.client, settings.ffmpeg_download_base_url + program.path,
                                             program.digest, *bin, program.name);
        if (!done) return fail(done.error());
    }

    for (const auto& program : programs) {
        const fs::path path = *bin / program.name;
        if (!util::exists(path)) continue;
        if (::chmod(path.c_str(), 0755) != 0) {
            return fail(fmt::format("Failed to set permissions on {}: {}", program.name,
                                    util::last_os_error_text()));
        }
    }

    auto version = util::run_process(util::path_text(*bin / "ffmpeg"), {"-version"});
    if (!version) return fail(fmt::format("FFmpeg verification failed: {}", version.error()));
    if (!version->succeeded()) return fail("Downloaded FFmpeg binary failed to run");
    if (version->out.empty()) return "FFmpeg installed";
    return first_line(version->out);
}

}  // namespace orvix_lib::media
