#include "media/frames.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>

#include "media/ffmpeg.hpp"
#include "util/encoding.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/utf8_text.hpp"

namespace orvix_lib::media {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kImageExtensions{"jpg", "jpeg", "png", "webp", "bmp", "tif", "tiff"};
constexpr off_t kSmallestFrame = 1000;

// The extension of the path's last component as written: the text after its last ".", none when
// the name has no "." or only a leading one. Trailing "/" and "/." do not end the name.
std::optional<std::string_view> extension(std::string_view path) {
    for (;;) {
        while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
        if (path.size() > 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Lower-cased for comparison with the ASCII names of the tables. Unicode lower-casing gives the
// same verdict: no other character lower-cases to a letter of those names on its own.
std::string lowered_extension(std::string_view path) {
    std::string text(extension(path).value_or(""));
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view mime_type(std::string_view path) {
    const std::string ext = lowered_extension(path);
    if (ext == "png") return "image/png";
    if (ext == "bmp") return "image/bmp";
    if (ext == "webp") return "image/webp";
    return "image/jpeg";
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A decimal number, an optional sign, exponent, "inf" and "nan" included; nothing else around it.
std::optional<double> parse_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

Result<void> run_ffmpeg(const Settings& settings, const std::vector<std::string>& args) {
    auto run = util::run_process(resolve_bin("ffmpeg", settings), args);
    if (!run) return fail(fmt::format("FFmpeg failed: {}", run.error()));
    if (!run->succeeded()) return fail(fmt::format("FFmpeg error: {}", util::lossy_utf8(run->err)));
    return {};
}

// The output path as ffmpeg's last argument. Its image writer reads "%" in a name as a pattern
// ("50% off" is not the folder it writes to); with -update it writes to the name as given.
void add_output(std::vector<std::string>& args, const std::string& output) {
    if (output.find('%') != std::string::npos) {
        args.push_back("-update");
        args.push_back("1");
    }
    args.push_back(util::path_argument(output));
}

bool exists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

// "HH:MM:SS.fraction", as Matroska files give a stream's length.
std::optional<double> parse_clock(std::string_view text) {
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const auto hours = parse_number(text.substr(0, first));
    const auto minutes = parse_number(text.substr(first + 1, second - first - 1));
    const auto seconds = parse_number(text.substr(second + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *hours * 3600 + *minutes * 60 + *seconds;
}

// The length of the clip's own video stream, which ends before the container when the sound runs
// on: the stream's duration, or the DURATION tag that Matroska files carry instead.
std::optional<double> video_stream_duration(const std::string& input, const Settings& settings) {
    auto probe = util::run_process(resolve_bin("ffprobe", settings),
                                   {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=duration:stream_tags=DURATION", "-of", "default=noprint_wrappers=1",
                                    util::path_argument(input)});
    if (!probe) return std::nullopt;
    const std::string printed = util::lossy_utf8(probe->out);
    std::optional<double> tagged;
    for (std::string_view rest = printed; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        constexpr std::string_view kDuration = "duration=", kTag = "TAG:DURATION=";
        if (line.starts_with(kDuration)) {
            if (auto seconds = parse_number(line.substr(kDuration.size())); seconds && *seconds > 0) return seconds;
        } else if (line.starts_with(kTag)) {
            tagged = parse_clock(line.substr(kTag.size()));
        }
    }
    return tagged;
}

// Decodes from `seek` (or the start) to the end of the video, overwriting the output with each
// picture, so that the last one stays.
Result<void> keep_last_decoded(const std::string& input, const std::string& output,
                               std::optional<double> seek, const Settings& settings) {
    std::vector<std::string> args{"-y"};
    if (seek) {
        args.push_back("-ss");
        args.push_back(fmt::format("{:.3f}", *seek));
    }
    args.push_back("-i");
    args.push_back(util::path_argument(input));
    for (const char* arg : {"-update", "1", "-q:v", "2"}) args.push_back(arg);
    args.push_back(util::path_argument(output));
    return run_ffmpeg(settings, args);
}

Result<void> check_frame(std::string_view label, const std::string& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return fail(fmt::format("Frame not found for {}: {}", label, path));
    if (info.st_size < kSmallestFrame) {
        return fail(fmt::format("Frame too small for {} ({}B): {}", label, info.st_size, path));
    }
    return {};
}

// One clip's frame file: a still image copied under `stem` with its own extension, or a video's
// frame taken out by `extract` into "{stem}.jpg".
template <class Extract>
Result<std::string> clip_frame(const std::string& clip, const std::string& stem, std::string_view copy_failure,
                               Extract&& extract) {
    if (is_image(clip)) {
        std::string target = fmt::format("{}.{}", stem, *extension(clip));
        std::error_code error;
        fs::copy_file(clip, target, fs::copy_options::overwrite_existing, error);
        if (error) return fail(fmt::format("{}: {}", copy_failure, error.message()));
        return target;
    }
    std::string target = stem + ".jpg";
    if (auto done = extract(target); !done) return fail(done.error());
    return target;
}

// Enough for every run that one minute could start from one folder.
constexpr int kMostFreshFolders = 1000;

// Creates the first free of `name`, "{name}-2", "{name}-3", ... after the missing folders above it.
// mkdir fails for a name that exists, so of two runs that reach for one name only one gets it;
// testing for the name first and creating it after would let both take it.
Result<std::string> make_fresh_folder(std::string name) {
    // "run/" is the folder "run": the number goes on the name, not below it.
    while (name.size() > 1 && name.ends_with('/')) name.pop_back();
    if (const auto slash = name.rfind('/'); slash != std::string::npos && slash > 0) {
        std::error_code error;
        fs::create_directories(name.substr(0, slash), error);
        if (error) return fail(error.message());
    }
    for (int number = 1; number <= kMostFreshFolders; ++number) {
        std::string candidate = number == 1 ? name : fmt::format("{}-{}", name, number);
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return fail(util::last_os_error_text());
    }
    return fail(util::os_error_text(EEXIST));
}

}  // namespace

std::string to_json_text(const FrameResult& frames) {
    return "{\"first_frame_path\":" + util::json_quote(frames.first_frame_path) +
           ",\"last_frame_path\":" + util::json_quote(frames.last_frame_path) +
           ",\"first_frame_base64\":" + util::json_quote(frames.first_frame_base64) +
           ",\"last_frame_base64\":" + util::json_quote(frames.last_frame_base64) + "}";
}

bool is_image(const std::string& path) {
    if (!extension(path)) return false;
    return std::ranges::find(kImageExtensions, lowered_extension(path)) != kImageExtensions.end();
}

Result<void> extract_last_frame(const std::string& input, const std::string& output, const Settings& settings) {
    auto probe = util::run_process(resolve_bin("ffprobe", settings),
                                   {"-v", "error", "-show_entries", "format=duration", "-of",
                                    "default=noprint_wrappers=1:nokey=1", util::path_argument(input)});
    if (!probe) return fail(fmt::format("ffprobe failed (is FFmpeg installed?): {}", probe.error()));

    const std::string printed = util::lossy_utf8(probe->out);
    const std::string_view duration_text = trim(printed);
    const auto duration = parse_number(duration_text);
    if (!duration) return fail(fmt::format("Failed to parse duration: {}", duration_text));

    // Stay just inside the end: seeking to the very end finds no frame to decode.
    double seek = *duration - 0.05;
    if (!(seek >= 0.0)) seek = 0.0;  // also catches NaN
    // Only a file written by this run tells that the seek found a picture, and a frame from an
    // earlier run must not pass for this one's.
    ::unlink(output.c_str());
    std::vector<std::string> args{"-y", "-ss", fmt::format("{:.3f}", seek), "-i", util::path_argument(input),
                                  "-frames:v", "1", "-q:v", "2"};
    add_output(args, output);
    if (auto done = run_ffmpeg(settings, args); !done || exists(output)) return done;

    // The seek landed after the last picture: the sound runs on past the video, or the last frame
    // began more than 0.05 s before the end (below 20 frames a second). The last second of the
    // video stream itself holds it; a stream of unknown length, or slower than a frame a second,
    // is decoded whole.
    const auto video = video_stream_duration(input, settings);
    if (video && *video > 1.0) {
        if (auto done = keep_last_decoded(input, output, *video - 1.0, settings); !done || exists(output)) return done;
    }
    return keep_last_decoded(input, output, std::nullopt, settings);
}

Result<void> extract_first_frame(const std::string& input, const std::string& output, const Settings& settings) {
    ::unlink(output.c_str());  // a frame from an earlier run must not pass for this one's
    std::vector<std::string> args{"-y", "-i", util::path_argument(input), "-frames:v", "1", "-q:v", "2"};
    add_output(args, output);
    return run_ffmpeg(settings, args);
}

Result<std::string> file_to_base64_uri(const std::string& path) {
    auto content = util::read_whole_file(path);
    if (!content) return fail(fmt::format("Failed to read {}: {}", path, content.error()));
    return fmt::format("data:{};base64,{}", mime_type(path), util::base64_encode(*content));
}

Result<FrameResult> extract_frames(const Settings& settings, const std::string& clip_a, const std::string& clip_b,
                                   const std::string& output_dir, OutputFolder folder) {
    std::string dir = output_dir;
    if (folder == OutputFolder::fresh) {
        auto made = make_fresh_folder(output_dir);
        if (!made) return fail(fmt::format("Failed to create output dir: {}", made.error()));
        dir = std::move(*made);
    } else {
        std::error_code error;
        fs::create_directories(output_dir, error);
        if (error) return fail(fmt::format("Failed to create output dir: {}", error.message()));
    }

    // Joined as text: the answer names the files exactly as the page's folder was written.
    auto frame_a = clip_frame(clip_a, dir + "/frame_a_last", "Failed to copy image A",
                              [&](const std::string& target) { return extract_last_frame(clip_a, target, settings); });
    if (!frame_a) return fail(frame_a.error());
    auto frame_b = clip_frame(clip_b, dir + "/frame_b_first", "Failed to copy image B",
                              [&](const std::string& target) { return extract_first_frame(clip_b, target, settings); });
    if (!frame_b) return fail(frame_b.error());

    if (auto checked = check_frame("Clip A", *frame_a); !checked) return fail(checked.error());
    if (auto checked = check_frame("Clip B", *frame_b); !checked) return fail(checked.error());

    auto uri_a = file_to_base64_uri(*frame_a);
    if (!uri_a) return fail(uri_a.error());
    auto uri_b = file_to_base64_uri(*frame_b);
    if (!uri_b) return fail(uri_b.error());

    return FrameResult{std::move(*frame_a), std::move(*frame_b), std::move(*uri_a), std::move(*uri_b)};
}

}  // namespace orvix_lib::media
