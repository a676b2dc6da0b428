// Generation and upscale jobs: submitting them and polling their state.
#include "http_reply.hpp"
#include "job_orders.hpp"
#include "json_body.hpp"
#include "service.hpp"

namespace orvix_service {

namespace {

using nlohmann::json;

// Holds its own user and body, so a handler can use both after the parsing results are gone.
struct SignedRequest {
    User user;
    json body;
};

// The bearer's user and the body's object, or the refusal to answer with.
Outcome<SignedRequest> signed_request(Accounts& accounts, const Request& req) {
    // The token is checked before the body is parsed, so a caller who is not signed in gets the
    // authentication error even when the body is malformed too.
    auto user = accounts.authenticate(req.get_header_value("Authorization"));
    if (!user) return std::unexpected(user.error());
    auto body = parse_object(req.body);
    if (!body) return std::unexpected(body.error());
    return SignedRequest{std::move(*user), std::move(*body)};
}

// An upscale's two handles: its status URL and its response URL, both naming the job.
std::string upscale_url(std::string_view public_url, std::string_view id) {
    // An empty id yields the common prefix with its trailing slash, which upscale_id relies on.
    return std::string(public_url) + "/upscale/jobs/" + std::string(id);
}

// The job that both handles name, or none when they are not two handles of the same job.
std::optional<std::string> upscale_id(std::string_view public_url, std::string_view status_url,
                                      std::string_view response_url) {
    // The handles must start with the current public URL; ones issued under a different public URL
    // no longer match.
    const std::string prefix = upscale_url(public_url, "");
    if (!response_url.starts_with(prefix)) return std::nullopt;
    const std::string id(response_url.substr(prefix.size()));
    // Without the slash test, a response URL ending in `/jobs/ab/status` would give the id
    // `ab/status`, and a status URL ending in `/jobs/ab/status/status` would then agree with it.
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    // The status URL is rebuilt from the id and compared whole: for id `ab` it must end in
    // `/upscale/jobs/ab/status`, with nothing before or after that differs.
    if (status_url != upscale_url(public_url, id) + "/status") return std::nullopt;
    return id;
}

}  // namespace

void Service::add_job_routes(Router& router) {
    // Both poll routes capture this lambda by value, because the handlers are called after this
    // function has returned and its locals are gone.
    const auto poll_reply = [this](Response& res, const Outcome<JobStatus>& status) {
        if (!status) return reply_failure(res, status.error());
        // The three keys are present in every successful poll, with null where there is no value.
        // A job's own error travels in `error` under status 200; only a failed lookup becomes an
        // HTTP error.
        reply_json(res, 200,
                   {{"status", status->state},
                    {"video_url", status->output ? json(public_url_ + "/files/" + *status->output) : json(nullptr)},
                    {"error", status->error ? json(*status->error) : json(nullptr)}});
    };

    router.post("/generate", [this](const Request& req, Response& res) {
        auto request = signed_request(accounts_, req);
        if (!request) return reply_failure(res, request.error());
        auto order = read_generation_order(request->body, public_url_, files_);
        if (!order) return reply_failure(res, order.error());
        // The order is flattened to text for storage and its price is worked out from its
        // contents. The last member stays empty here, while an upscale puts its video there.
        auto id = jobs_.submit(request->user, {JobKind::generate, parameters_text(*order), generation_cost(*order), {}});
        if (!id) return reply_failure(res, id.error());
        // Waking comes after a successful submit, so a worker that wakes up finds the job already
        // queued.
        workers_.wake();
        reply_json(res, 200, {{"generation_id", *id}, {"status", "queued"}});
    }, json_route);

    router.post("/generate/poll", [this, poll_reply](const Request& req, Response& res) {
        auto request = signed_request(accounts_, req);
        if (!request) return reply_failure(res, request.error());
        auto id = string_member(request->body, "generation_id");
        if (!id) return reply_failure(res, id.error());
        poll_reply(res, jobs_.status(request->user, JobKind::generate, *id));
    }, json_route);

    router.post("/upscale", [this](const Request& req, Response& res) {
        auto request = signed_request(accounts_, req);
        if (!request) return reply_failure(res, request.error());
        auto order = read_upscale_order(request->body, public_url_);
        if (!order) return reply_failure(res, order.error());
        // Unlike a generation, an upscale has one fixed cost whatever the order contains.
        auto id = jobs_.submit(request->user, {JobKind::upscale, parameters_text(*order), upscale_cost, order->video});
        if (!id) return reply_failure(res, id.error());
        workers_.wake();
        // The client gets no bare id, only these two URLs; it sends both back to `/upscale/poll`,
        // where upscale_id recovers the id from them.
        const std::string response_url = upscale_url(public_url_, *id);
        reply_json(res, 200, {{"response_url", response_url}, {"status", "queued"}, {"status_url", response_url + "/status"}});
    }, json_route);

    router.post("/upscale/poll", [this, poll_reply](const Request& req, Response& res) {
        auto request = signed_request(accounts_, req);
        if (!request) return reply_failure(res, request.error());
        auto status_url = string_member(request->body, "status_url");
        if (!status_url) return reply_failure(res, status_url.error());
        auto response_url = string_member(request->body, "response_url");
        if (!response_url) return reply_failure(res, response_url.error());
        const auto id = upscale_id(public_url_, *status_url, *response_url);
        // Handles that are well-formed strings but do not belong together are answered as a job
        // that was not found, not as a bad request.
        if (!id) return reply_failure(res, {404, "Upscale job not found"});
        poll_reply(res, jobs_.status(request->user, JobKind::upscale, *id));
    }, json_route);
}

}  // namespace orvix_service
