#include "transition_graph.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/core.h>

namespace orvix_service {

namespace {

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool has_any(const std::vector<std::string>& words, std::initializer_list<std::string_view> wanted) {
    return std::ranges::any_of(words, [&](const std::string& w) { return std::ranges::find(wanted, w) != wanted.end(); });
}

bool has_pair(const std::vector<std::string>& words, std::string_view first, std::string_view second) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == first && words[i + 1] == second) return true;
    return false;
}

// Which edge of the zoomed picture a stream's window keeps to while it zooms: the window's
// centre then travels away from (or towards) the picture's centre, which reads as a pan or tilt.
enum class Anchor { centre, left, right, top, bottom };

// One stream's part of a move. The first picture zooms from rest to `zoom` extra as it fades out;
// the last picture zooms from `zoom` extra to rest as it fades in, so both are framed as they are
// at the clip's two ends.
struct StreamMove {
    double zoom = 0;
    Anchor anchor = Anchor::centre;
};

struct Plan {
    StreamMove first;
    StreamMove last;
    bool focus_pull = false;
};

Plan plan_for(CameraMove move) {
    switch (move) {
        case CameraMove::dolly_forward: return {{0.30, Anchor::centre}, {}, false};
        case CameraMove::zoom_out: return {{}, {0.30, Anchor::centre}, false};
        // The window's centre moves the same way in both pictures: right for a pan, up for a crane.
        case CameraMove::pan_left_to_right: return {{0.20, Anchor::right}, {0.20, Anchor::left}, false};
        case CameraMove::crane_up: return {{0.20, Anchor::top}, {0.20, Anchor::bottom}, false};
        case CameraMove::tilt_down: return {{0.20, Anchor::bottom}, {0.20, Anchor::top}, false};
        case CameraMove::rack_focus: return {{}, {}, true};
        case CameraMove::gentle_drift: return {{0.08, Anchor::centre}, {0.08, Anchor::centre}, false};
    }
    return {};
}

// A filter graph takes ',' ';' '[' ']' '\'' and '\\' as its own syntax.
std::string escape_graph(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ',' || c == ';' || c == '[' || c == ']' || c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Smoothstep of the clip's progress n/(frames-1): at rest (no speed) on the first and last frame.
std::string eased_progress(int frame_count) {
    const std::string p = fmt::format("(n/{})", std::max(frame_count - 1, 1));
    return fmt::format("({0}*{0}*(3-2*{0}))", p);
}

// The still picture scaled to cover the output, centre-cropped and repeated for every frame.
std::string still(int input, const VideoFormat& f, int frame_count) {
    return fmt::format(
        "[{0}:v]scale={1}:{2}:force_original_aspect_ratio=increase:flags=lanczos,crop={1}:{2},setsar=1,"
        "format=yuv420p,loop=loop={3}:size=1,setpts=N/({4}*TB)",
        input, f.width, f.height, frame_count - 1, f.fps);
}

// Zooms by scaling the whole picture each frame and cropping the output's size out of it. The crop
// recomputes the scaled size from the frame number, as its own input-size variables keep the
// first frame's size. The scaler is set up anew for every frame (its size changes), so it gets
// one thread: starting a pool of threads per frame took twice as long as the scaling itself.
std::string camera(const StreamMove& move, bool fading_out, const VideoFormat& f, int frame_count) {
    if (move.zoom <= 0) return {};
    const std::string s = eased_progress(frame_count);
    const std::string zoom = fading_out ? fmt::format("(1+{}*{})", move.zoom, s) : fmt::format("(1+{}*(1-{}))", move.zoom, s);
    const std::string scaled_w = fmt::format("(2*trunc({}*{}/2))", f.width, zoom);
    const std::string scaled_h = fmt::format("(2*trunc({}*{}/2))", f.height, zoom);
    const std::string spare_w = fmt::format("({}-{})", scaled_w, f.width);
    const std::string spare_h = fmt::format("({}-{})", scaled_h, f.height);
    std::string x = spare_w + "/2";
    std::string y = spare_h + "/2";
    switch (move.anchor) {
        case Anchor::centre: break;
        case Anchor::left: x = "0"; break;
        case Anchor::right: x = spare_w; break;
        case Anchor::top: y = "0"; break;
        case Anchor::bottom: y = spare_h; break;
    }
    return fmt::format(",scale=w={}:h={}:eval=frame:flags=bicubic:threads=1,crop={}:{}:x={}:y={}", escape_graph(scaled_w),
                       escape_graph(scaled_h), f.width, f.height, escape_graph(x), escape_graph(y));
}

// A focus pull: the blend goes soft towards the middle and sharp again. The blur's strength is
// set for every frame by a command list, since its options hold no per-frame expression; the end
// frames bypass it so that they stay exactly the pictures.
std::string focus_pull(const VideoFormat& f, int frame_count) {
    const double strongest = f.height / 60.0;
    std::string commands;
    for (int i = 1; i + 1 < frame_count; ++i) {
        const double bend = std::sin(std::numbers::pi * i / (frame_count - 1));
        const double sigma = std::max(0.5, strongest * bend * bend);
        commands += fmt::format("{:.4f}-{:.4f} gblur sigma {:.3f};", (i - 0.5) / f.fps, (i + 0.5) / f.fps, sigma);
    }
    return fmt::format(",sendcmd=c={},gblur=sigma=0.5:enable={}", escape_graph(commands),
                       escape_graph(fmt::format("between(n,1,{})", frame_count - 2)));
}

}  // namespace

VideoFormat video_format(Tier tier, AspectRatio aspect_ratio) {
    const bool full_hd = tier == Tier::cinematic || tier == Tier::cinematic_pro;
    const int short_side = full_hd ? 1080 : 720;
    const int long_side = full_hd ? 1920 : 1280;
    const int fps = tier == Tier::fast ? 24 : 30;
    switch (aspect_ratio) {
        case AspectRatio::landscape_16_9: return {long_side, short_side, fps};
        case AspectRatio::portrait_9_16: return {short_side, long_side, fps};
        case AspectRatio::square_1_1: return {short_side, short_side, fps};
    }
    return {long_side, short_side, fps};
}

EncoderEffort encoder_effort(Tier tier) {
    switch (tier) {
        case Tier::fast: return {"veryfast", 23};
        case Tier::balanced: return {"veryfast", 20};
        case Tier::cinematic: return {"medium", 19};
        case Tier::cinematic_pro: return {"slow", 16};
    }
    return {"veryfast", 20};
}

CameraMove camera_move_for(std::string_view prompt) {
    const auto words = words_of(prompt);
    // Most specific first: "rack focus pull" is no pull-back, "zoom out" no zoom in.
    if (has_any(words, {"rack", "focus", "refocus", "defocus"})) return CameraMove::rack_focus;
    if (has_pair(words, "zoom", "out") || has_pair(words, "zooms", "out") || has_pair(words, "zooming", "out") ||
        has_pair(words, "pull", "back") || has_pair(words, "pulls", "back") || has_pair(words, "pulling", "back") ||
        has_pair(words, "dolly", "out"))
        return CameraMove::zoom_out;
    if (has_any(words, {"crane", "cranes", "craning", "rise", "rises", "rising"})) return CameraMove::crane_up;
    if (has_any(words, {"tilt", "tilts", "tilting"})) return CameraMove::tilt_down;
    if (has_any(words, {"pan", "pans", "panning"})) return CameraMove::pan_left_to_right;
    if (has_any(words, {"dolly", "push", "pushes", "pushing", "forward", "zoom", "zooms", "zooming"}))
        return CameraMove::dolly_forward;
    return CameraMove::gentle_drift;
}

std::string transition_graph(const VideoFormat& format, int frame_count, CameraMove move) {
    const Plan plan = plan_for(move);
    std::string graph = still(0, format, frame_count) + camera(plan.first, true, format, frame_count) + "[a];";
    // The blend: the last picture, its opacity rising frame by frame from none on the first frame to
    // full on the last, laid over the first. (Integer work on one plane; a cross-fade filter that
    // mixes every plane in floating point takes three times as long.)
    graph += still(1, format, frame_count) + camera(plan.last, false, format, frame_count) +
             fmt::format(",format=yuva420p,fade=t=in:s=0:n={}:alpha=1[b];", frame_count - 1);
    graph += "[a][b]overlay=format=yuv420";
    if (plan.focus_pull) graph += focus_pull(format, frame_count);
    graph += ",setsar=1,format=yuv420p[v]";
    return graph;
}

}  // namespace orvix_service
