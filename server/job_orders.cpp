/*
 * Checks the JSON of generation and upscale requests and turns it into orders, prices them, writes
 * them as JSON text for storage, reads that text back and builds the engine's jobs from them.
 * Requests and stored generation orders pass through the same read_settings, so both obey the same
 * tables. The two differ in their files: a request names them by URL, which own_file cuts down to
 * a path inside the files folder, while stored text already holds that path. Failures come back as
 * values: a refusal naming the fault for a request, one general error for stored text.
 */
#include "job_orders.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "json_body.hpp"

namespace orvix_service {

using nlohmann::json;

namespace {

// `model` is the name that clients send and stored orders keep. An order stored under a name that
// later leaves the table reads back as damaged.
struct TierRow {
    std::string_view model;
    Tier tier;
    std::int64_t cost_5;
    std::int64_t cost_10;
};

// Credits by tier for the two durations; the page shows the same table before a run.
constexpr std::array<TierRow, 4> tiers{{
    {"fast", Tier::fast, 2, 4},
    {"balanced", Tier::balanced, 3, 5},
    {"cinematic", Tier::cinematic, 4, 6},
    {"cinematic-pro", Tier::cinematic_pro, 6, 10},
}};

// Pairs the text of a request with the engine's value; an order keeps both, the text for storing
// and the value for the job.
struct RatioRow {
    std::string_view text;
    AspectRatio ratio;
};

constexpr std::array<RatioRow, 3> ratios{{
    {"16:9", AspectRatio::landscape_16_9},
    {"9:16", AspectRatio::portrait_9_16},
    {"1:1", AspectRatio::square_1_1},
}};

// The refusals in read_upscale_order spell these names out again, so a change here needs one
// there.
constexpr std::array<std::string_view, 4> upscalers{"topaz", "crystal", "bytedance", "realesrgan"};
constexpr std::array<std::string_view, 2> targets{"2k", "4k"};

// `field` picks the column that is compared, which lets one search serve both tables. The result
// points into `rows`, so the table must outlive it; null means that no row has the key.
template <class Row>
const Row* find_row(const auto& rows, std::string_view key, std::string_view Row::*field) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.*field == key; });
    return it == rows.end() ? nullptr : &*it;
}

bool one_of(const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A client's text echoed in a refusal, cut short so that a long one cannot bloat the reply.
std::string echo(std::string_view text) { return std::string(text.substr(0, 64)); }

// Everything of a generation but its frames; a request body and a stored order share it.
Outcome<GenerationOrder> read_settings(const json& object) {
    // Members are checked one after another and the first fault is returned, so a body with
    // several faults is told of one at a time.
    GenerationOrder order;
    auto model = string_member(object, "model");
    if (!model) return std::unexpected(model.error());
    const auto* tier = find_row<TierRow>(tiers, *model, &TierRow::model);
    if (!tier) return refuse(400, "Unknown model: " + echo(*model) + ". Choose fast, balanced, cinematic or cinematic-pro");
    order.model = *model;
    order.tier = tier->tier;

    auto duration = string_member(object, "duration");
    if (!duration) return std::unexpected(duration.error());
    if (*duration != "5" && *duration != "10") return refuse(400, "Field `duration` must be \"5\" or \"10\"");
    order.duration = *duration;

    auto aspect = string_member(object, "aspect_ratio");
    if (!aspect) return std::unexpected(aspect.error());
    const auto* ratio = find_row<RatioRow>(ratios, *aspect, &RatioRow::text);
    if (!ratio) return refuse(400, "Field `aspect_ratio` must be \"16:9\", \"9:16\" or \"1:1\"");
    order.aspect_ratio = *aspect;
    order.ratio = ratio->ratio;

    auto prompt = string_member(object, "prompt");
    if (!prompt) return std::unexpected(prompt.error());
    order.prompt = std::move(*prompt);
    auto negative = optional_string_member(object, "negative_prompt");
    if (!negative) return std::unexpected(negative.error());
    order.negative_prompt = std::move(*negative);

    // Absent and null both leave cfg_scale unset, which is not the same as 0. parameters_text
    // writes an unset value as null, so it comes back unset here.
    if (const auto it = object.find("cfg_scale"); it != object.end() && !it->is_null()) {
        if (!it->is_number()) return refuse(400, "Field `cfg_scale` must be a number or null");
        order.cfg_scale = it->get<double>();
    }
    return order;
}

// The path inside the files folder that a URL of this service names under `folder`, as long as it
// is one plain name there; nothing else is taken.
Outcome<std::string> own_file(const json& object, const char* key, std::string_view public_url, std::string_view folder,
                              std::string_view what) {
    auto url = string_member(object, key);
    if (!url) return std::unexpected(url.error());
    const std::string prefix = std::string(public_url) + "/files/" + std::string(folder) + "/";
    // The name is cut out before the prefix is checked. The min keeps substr from throwing when
    // the URL is shorter than the prefix; such a URL then fails starts_with below. With the folder
    // "frames", a URL ending in "/files/frames/a.png" yields "frames/a.png", and one ending in
    // "/files/frames/x/a.png" is refused for its slash.
    const std::string_view name = std::string_view(*url).substr(std::min(prefix.size(), url->size()));
    if (!url->starts_with(prefix) || name.empty() || name.find('/') != std::string_view::npos)
        return refuse(400, "Field `" + std::string(key) + "` must be the URL of " + std::string(what) + " of this service");
    return std::string(folder) + "/" + std::string(name);
}

// A malformed or foreign URL gives 400, a well-formed one whose file is gone gives 404. `key` is
// the request's member name and appears in both messages.
Outcome<std::string> stored_frame(const json& object, const char* key, std::string_view public_url,
                                  const FileStore& files) {
    auto frame = own_file(object, key, public_url, "frames", "a frame uploaded to");
    if (!frame) return frame;
    if (!files.locate(*frame)) return refuse(404, "Frame not found: `" + std::string(key) + "`");
    return frame;
}

// Every fault in stored text ends in this one message; which member was wrong is not passed on.
std::unexpected<std::string> damaged() { return orvix_lib::fail("The job's stored parameters are damaged"); }

}  // namespace

// The price follows the model's name, not order.tier. An order from read_settings has a name in
// the table, so 0 is left for orders filled in some other way. "balanced" costs 5 credits for "10"
// and 3 for "5".
std::int64_t generation_cost(const GenerationOrder& order) {
    const auto* tier = find_row<TierRow>(tiers, order.model, &TierRow::model);
    if (!tier) return 0;
    return order.duration == "10" ? tier->cost_10 : tier->cost_5;
}

// The settings come first, so the file store is asked about frames only when the rest of the body
// is sound. The members end in _base64 but are read as URLs.
Outcome<GenerationOrder> read_generation_order(const json& body, std::string_view public_url, const FileStore& files) {
    auto order = read_settings(body);
    if (!order) return order;
    auto first = stored_frame(body, "first_frame_base64", public_url, files);
    if (!first) return std::unexpected(first.error());
    auto last = stored_frame(body, "last_frame_base64", public_url, files);
    if (!last) return std::unexpected(last.error());
    order->first_frame = std::move(*first);
    order->last_frame = std::move(*last);
    return order;
}

Outcome<UpscaleOrder> read_upscale_order(const json& body, std::string_view public_url) {
    UpscaleOrder order;
    auto upscaler = string_member(body, "upscaler");
    if (!upscaler) return std::unexpected(upscaler.error());
    if (!one_of(upscalers, *upscaler))
        return refuse(400, "Unknown upscaler: " + echo(*upscaler) + ". Choose topaz, crystal, bytedance or realesrgan");
    auto target = string_member(body, "target");
    if (!target) return std::unexpected(target.error());
    if (!one_of(targets, *target)) return refuse(400, "Unknown target: " + echo(*target) + ". Choose 2k or 4k");
    // Only the form of the URL is checked here; unlike a frame, the video is not looked up in the
    // file store.
    auto video = own_file(body, "video_url", public_url, videos_folder, "a video made by");
    if (!video) return std::unexpected(video.error());
    order.video = std::move(*video);
    order.upscaler = std::move(*upscaler);
    order.target = std::move(*target);
    return order;
}

// The settings keep the member names of a request because read_settings reads them back; the
// frames get names of their own, as they hold paths instead of URLs. With the replace handler,
// invalid UTF-8 in a text becomes a replacement character, where dump would otherwise throw.
std::string parameters_text(const GenerationOrder& order) {
    return json{{"aspect_ratio", order.aspect_ratio},
                {"cfg_scale", order.cfg_scale ? json(*order.cfg_scale) : json(nullptr)},
                {"duration", order.duration},
                {"first_frame", order.first_frame},
                {"last_frame", order.last_frame},
                {"model", order.model},
                {"negative_prompt", order.negative_prompt ? json(*order.negative_prompt) : json(nullptr)},
                {"prompt", order.prompt}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string parameters_text(const UpscaleOrder& order) {
    return json{{"target", order.target}, {"upscaler", order.upscaler}, {"video", order.video}}.dump();
}

Result<GenerationOrder> stored_generation_order(std::string_view text) {
    // With exceptions off, text that does not parse yields a discarded value, which is not an
    // object, so the next line catches it together with valid JSON of another kind.
    const auto object = json::parse(text, nullptr, false);
    if (!object.is_object()) return damaged();
    auto order = read_settings(object);
    auto first = string_member(object, "first_frame");
    auto last = string_member(object, "last_frame");
    // All three results are tested before any is used. Whether the frames still exist is not asked
    // here, unlike for a request.
    if (!order || !first || !last) return damaged();
    order->first_frame = std::move(*first);
    order->last_frame = std::move(*last);
    return std::move(*order);
}

Result<UpscaleOrder> stored_upscale_order(std::string_view text) {
    const auto object = json::parse(text, nullptr, false);
    if (!object.is_object()) return damaged();
    auto video = string_member(object, "video");
    auto upscaler = string_member(object, "upscaler");
    auto target = string_member(object, "target");
    // The names are not held against `upscalers` and `targets` again, so a stored order stays
    // readable when one of them is dropped from the lists.
    if (!video || !upscaler || !target) return damaged();
    return UpscaleOrder{std::move(*video), std::move(*upscaler), std::move(*target)};
}

// The paths in an order must be relative: joining an absolute one with `/` would discard
// files_root. The duration turns from text into a number, 10 for "10" and 5 for anything else, the
// same split that generation_cost makes.
TransitionJob transition_job(const GenerationOrder& order, const std::filesystem::path& files_root) {
    return TransitionJob{files_root / order.first_frame, files_root / order.last_frame, order.prompt,
                         order.duration == "10" ? 10 : 5, order.ratio, order.tier};
}

UpscaleJob upscale_job(const UpscaleOrder& order, const std::filesystem::path& files_root) {
    return UpscaleJob{files_root / order.video, order.upscaler, order.target};
}

}  // namespace orvix_service
