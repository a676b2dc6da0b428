#include "ffmpeg_engine.hpp"

#include <random>

#include <fmt/core.h>

#include "transition_graph.hpp"
#include "upscale_graph.hpp"

namespace orvix_service {

namespace fs = std::filesystem;
using orvix_lib::fail;

namespace {

// A "file:" URL, so that no name is taken for another protocol, and an image name holding '%' is
// not taken for a numbered sequence (see the image inputs below).
std::string file_url(const fs::path& path) { return "file:" + path.string(); }

std::vector<std::string> quiet_overwrite() { return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"}; }

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

// A still picture read once, whatever its name; the graph repeats it.
void add_image_input(std::vector<std::string>& args, const fs::path& image, int fps) {
    append(args, {"-f", "image2", "-pattern_type", "none", "-framerate", std::to_string(fps), "-i", file_url(image)});
}

void add_mp4_output(std::vector<std::string>& args, EncoderEffort effort) {
    append(args, {"-c:v", "libx264", "-preset", std::string(effort.preset), "-crf", std::to_string(effort.crf),
                  "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
}

// A hidden name beside the output, unique to this call, so that readers of the folder never see a
// half-written video and two renders into one folder never meet.
fs::path partial_name(const fs::path& output) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return output.parent_path() / fmt::format(".{}.{:016x}.part", output.filename().string(), random());
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The first line of ffmpeg's complaint, without its "[component @ 0x...] " prefix, with the
// files it names given as words: the message goes to a user, who has no business with the
// service's folders.
// A file that ffmpeg is given, and the words that stand for it in a failure's message.
struct NamedFile {
    std::string path;
    std::string_view words;
};

std::string reason_from(std::string_view err, const std::vector<NamedFile>& files) {
    std::string line;
    size_t start = 0;
    while (start < err.size() && line.empty()) {
        const size_t end = std::min(err.find('\n', start), err.size());
        line = std::string(err.substr(start, end - start));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        start = end + 1;
    }
    if (line.starts_with('[')) {
        const size_t close = line.find("] ");
        if (close != std::string::npos && line.find(" @ ") < close) line.erase(0, close + 2);
    }
    for (const auto& file : files) {
        // A bare name says nothing about the service's folders, and could match inside other words.
        if (file.path.find('/') == std::string::npos) continue;
        replace_all(line, file_url(file.path), file.words);
        replace_all(line, file.path, file.words);
    }
    constexpr size_t longest = 300;
    if (line.size() > longest) line = line.substr(0, longest) + "...";
    return line;
}

// Runs ffmpeg with `args` and the output's partial name last; the output appears only when ffmpeg
// succeeded, and a failure leaves nothing behind.
Result<void> produce(RenderProcesses& processes, const fs::path& ffmpeg, std::vector<std::string> args,
                     const fs::path& output, std::string_view failure, std::vector<NamedFile> files) {
    const fs::path partial = partial_name(output);
    args.push_back(file_url(partial));
    files.push_back({partial.string(), "the output"});
    files.push_back({output.string(), "the output"});

    auto run = processes.run(ffmpeg.string(), args);
    std::error_code ec;
    if (run && run->succeeded()) {
        // ffmpeg made the file as the umask has it; a user's video is for the service alone.
        fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (!ec) fs::rename(partial, output, ec);
        if (!ec) return {};
        fs::remove(partial, ec);
        return fail(fmt::format("{}: the finished video could not be stored", failure));
    }
    fs::remove(partial, ec);
    if (!run) return fail(fmt::format("{}: ffmpeg could not be started ({})", failure, run.error()));

    std::string reason = reason_from(run->err, files);
    if (reason.empty()) {
        reason = run->exit_code ? fmt::format("ffmpeg ended with status {}", *run->exit_code) : "ffmpeg was stopped";
    }
    return fail(fmt::format("{}: {}", failure, reason));
}

}  // namespace

FfmpegEngine::FfmpegEngine(fs::path ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}

Result<void> FfmpegEngine::render_transition(const TransitionJob& job, const fs::path& output) {
    if (job.duration_seconds < 1) return fail("Rendering failed: the duration must be at least one second");
    const VideoFormat format = video_format(job.tier, job.aspect_ratio);
    const int frame_count = job.duration_seconds * format.fps;

    auto args = quiet_overwrite();
    add_image_input(args, job.first_frame, format.fps);
    add_image_input(args, job.last_frame, format.fps);
    append(args, {"-filter_complex", transition_graph(format, frame_count, camera_move_for(job.prompt)), "-map", "[v]",
                  "-frames:v", std::to_string(frame_count), "-an"});
    add_mp4_output(args, encoder_effort(job.tier));
    return produce(processes_, ffmpeg_, std::move(args), output, "Rendering failed",
                   {{job.first_frame.string(), "the first frame"}, {job.last_frame.string(), "the last frame"}});
}

Result<void> FfmpegEngine::upscale(const UpscaleJob& job, const fs::path& output) {
    auto graph = upscale_graph(job.upscaler, job.target);
    if (!graph) return fail(graph.error());

    auto args = quiet_overwrite();
    // Audio, when the video has any, is kept as it is.
    append(args, {"-i", file_url(job.video), "-map", "0:v:0", "-map", "0:a?", "-vf", *graph, "-c:a", "copy"});
    add_mp4_output(args, {"veryfast", 18});
    return produce(processes_, ffmpeg_, std::move(args), output, "Upscaling failed", {{job.video.string(), "the video"}});
}

void FfmpegEngine::abandon() { processes_.end_all(); }

std::unique_ptr<VideoEngine> make_ffmpeg_engine(fs::path ffmpeg) { return std::make_unique<FfmpegEngine>(std::move(ffmpeg)); }

}  // namespace orvix_service
