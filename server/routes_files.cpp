// Frame upload and the files that the service hands out: stored frames, FFmpeg archives and
// release packages.
#include "file_paths.hpp"
#include "http_reply.hpp"
#include "image_data.hpp"
#include "json_body.hpp"
#include "service.hpp"

namespace orvix_service {

namespace {

// Serves the file that the request's captured path names inside root; 404 for anything else.
Handler serve_from(std::filesystem::path root) {
    return [root = std::move(root)](const Request& req, Response& res) {
        const auto file = locate_under(root, req.matches.size() > 1 ? req.matches[1].str() : req.path.substr(1));
        if (!file) return reply_failure(res, {404, "Not found"});
        reply_file(req, res, *file);
    };
}

}  // namespace

void Service::add_file_routes(Router& router) {
    // Frames travel as base64 text inside JSON: this is the largest such body plus room for the
    // rest. Only a signed-in user may send that much; anyone else is refused before the body.
    const RouteRules frame_upload{
        .max_body = 28 * 1024 * 1024,
        .json_body = true,
        .admit = [this](const Request& req) -> Outcome<std::string> {
            auto user = accounts_.authenticate(req.get_header_value("Authorization"));
            if (!user) return std::unexpected(user.error());
            return std::to_string(user->id);
        },
        // Decoding and storing a frame of many megabytes takes a while.
        .blocking = true,
    };
    router.post("/upload-frame", [this](const Request& req, Response& res) {
        auto user = accounts_.authenticate(req.get_header_value("Authorization"));
        if (!user) return reply_failure(res, user.error());
        auto body = parse_object(req.body);
        if (!body) return reply_failure(res, body.error());
        auto uri = string_member(*body, "frame_base64");
        if (!uri) return reply_failure(res, uri.error());
        auto image = decode_image_data_uri(*uri);
        if (!image) return reply_failure(res, image.error());
        auto stored = frames_.store(*user, *image);
        if (!stored) return reply_failure(res, stored.error());
        reply_json(res, 200, {{"url", public_url_ + "/files/" + *stored}});
    }, frame_upload);

    router.get("/files/{rest}", serve_from(files_.root()));
    router.get("/releases/{rest}", serve_from(releases_.root()));
    // The archives of the first-use FFmpeg installation, when an operator has put them in place.
    router.get("/ffmpeg7intel.zip", serve_from(data_dir_ / "downloads"));
    router.get("/ffprobe7intel.zip", serve_from(data_dir_ / "downloads"));
}

}  // namespace orvix_service
